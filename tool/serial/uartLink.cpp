// The serial port link: the session, its events, open, close and the retry
// of a vanished device. The port itself (handle, settings, reads, writes and
// waits) belongs to the platform file.
//
// All state here is process-wide and belongs to the link; everything that
// touches the port is done under commLock. Events for the owner of the link
// are queued under the lock and handed out only after it is released.
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "uartLinkPort.h"

namespace quillon {

std::recursive_mutex commLock;
std::atomic<INT8U> commPortNumber{0};
INT8U readBuf[kReadMax];

namespace linkcore {

Session session;
std::mutex frameWriteLock;

namespace {

std::atomic<LinkEvents*> linkEvents{nullptr};
// Set with the first queued event, so the many calls with nothing to report
// skip the second lock.
std::atomic<bool> eventsQueued{false};

void copyPath(char (&dst)[kDevicePathMax], const std::string& src)
{
    std::size_t n = src.size() < kDevicePathMax - 1 ? src.size() : kDevicePathMax - 1;
    src.copy(dst, n);
    dst[n] = '\0';
}

void queueEvent(EventKind kind)
{
    if (session.queued == kEventQueueMax) return;
    eventsQueued.store(true);
    PendingEvent& e = session.queue[session.queued++];
    e.kind = kind;
    e.port = session.port;
    std::copy(std::begin(session.device), std::end(session.device), std::begin(e.device));
}

}  // namespace

void say(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void deliverEvents()
{
    if (!eventsQueued.load()) return;
    PendingEvent out[kEventQueueMax];
    std::size_t n;
    {
        std::lock_guard<std::recursive_mutex> g(commLock);
        eventsQueued.store(false);
        n = session.queued;
        std::copy(session.queue, session.queue + n, out);
        session.queued = 0;
    }
    LinkEvents* ev = linkEvents.load();
    if (ev == nullptr) return;
    for (std::size_t i = 0; i < n; ++i) {
        std::string device(out[i].device);
        if (out[i].kind == EventKind::lost)
            ev->linkLost(out[i].port, device);
        else
            ev->linkRestored(out[i].port, device);
    }
}

void linkLostMark()
{
    portHandleRelease();
    session.lost = session.retryable;
    session.nextRetry = Clock::now() + kRetryPeriod;
    queueEvent(EventKind::lost);
}

void retryIfDue()
{
    if (!session.lost || portHandleValid()) return;
    Clock::time_point now = Clock::now();
    if (now < session.nextRetry) return;
    int error = 0;
    if (!portHandleOpen(session.device, session.rate, true, error)) {
        session.nextRetry = now + kRetryPeriod;
        return;
    }
    session.lost = false;
    queueEvent(EventKind::restored);
}

}  // namespace linkcore

void linkEventsSet(LinkEvents* events)
{
    linkcore::linkEvents.store(events);
}

bool uartPortOpen(INT8U port, INT32U rate)
{
    using namespace linkcore;
    std::string path;
    bool opened = false;
    int error = 0;
    {
        std::lock_guard<std::recursive_mutex> g(commLock);
        portHandleRelease();
        session.lost = false;
        commPortNumber.store(port);
        path = portDevicePath(port);
        session.port = port;
        session.rate = rate;
        copyPath(session.device, path);
        if (!path.empty() && path.size() < kDevicePathMax) {
            session.retryable = portDeviceRetryable(path.c_str());
            opened = portHandleOpen(path.c_str(), rate, false, error);
        }
    }
    deliverEvents();
    LinkEvents* ev = linkEvents.load();
    if (!opened && ev != nullptr) {
        ev->openFailReason(port, path, openFailureOf(path, error));
        ev->openFailed(port, path);
    }
    if (opened && ev != nullptr) {
        const std::vector<std::string> holders = deviceHolders(path);
        if (!holders.empty()) ev->openShared(port, path, holders);
    }
    return opened;
}

void uartPortClose()
{
    {
        std::lock_guard<std::recursive_mutex> g(commLock);
        linkcore::portHandleRelease();
        linkcore::session.lost = false;
    }
    linkcore::deliverEvents();
}

bool uartPortIsOpen()
{
    std::lock_guard<std::recursive_mutex> g(commLock);
    return linkcore::portHandleValid() || linkcore::session.lost;
}

INT32U uartPortRate()
{
    std::lock_guard<std::recursive_mutex> g(commLock);
    return linkcore::portHandleValid() || linkcore::session.lost ? linkcore::session.rate : 0;
}

}  // namespace quillon
