// SPDX-License-Identifier: MIT
// The serial port link: the session, its events, open, close, the retry of
// a vanished device, and the read, write and wait loops, made of the
// primitives of the platform file (uartLinkPort.h).
//
// All state here is process-wide and belongs to the link; everything that
// touches the port is done under commLock. Events for the owner of the link
// are queued under the lock and handed out only after it is released.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <thread>

#include "uartLinkPort.h"

namespace quillon {

std::recursive_mutex commLock;
std::atomic<INT8U> commPortNumber{0};
INT8U readBuf[kReadMax];

namespace linkcore {

Session session;
std::mutex frameWriteLock;
std::mutex waitMutex;
std::condition_variable waitCv;
unsigned long openCount = 0;
bool wakePending = false;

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

void queueEvent(EventKind kind, const char* text = "")
{
    if (session.queued == kEventQueueMax) return;
    eventsQueued.store(true);
    PendingEvent& e = session.queue[session.queued++];
    e.kind = kind;
    e.port = session.port;
    std::copy(std::begin(session.device), std::end(session.device), std::begin(e.device));
    std::snprintf(e.text, sizeof e.text, "%s", text);
}

}  // namespace

const PortPrimitives& port()
{
    return session.primitives != nullptr ? *session.primitives : localPort;
}

void say(const char* text)
{
    queueEvent(EventKind::message, text);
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
    for (std::size_t i = 0; i < n; ++i) {
        const std::string device(out[i].device);
        switch (out[i].kind) {
            case EventKind::lost:
                if (ev != nullptr) ev->linkLost(out[i].port, device);
                break;
            case EventKind::restored:
                if (ev != nullptr) ev->linkRestored(out[i].port, device);
                break;
            case EventKind::message:
                if (ev != nullptr)
                    ev->linkMessage(out[i].text);
                else
                    LinkEvents::printMessage(out[i].text);
                break;
        }
    }
}

void openCountBump()
{
    {
        std::lock_guard<std::mutex> g(waitMutex);
        ++openCount;
    }
    waitCv.notify_all();
}

bool wakeTakeLocked()
{
    if (!wakePending) return false;
    wakePending = false;
    portWakeClear();
    return true;
}

bool wakeTake()
{
    std::lock_guard<std::mutex> w(waitMutex);
    return wakeTakeLocked();
}

void linkLostMark()
{
    port().handleRelease();
    session.lost = session.retryable;
    session.nextRetry = Clock::now() + kRetryPeriod;
    queueEvent(EventKind::lost);
}

void retryIfDue()
{
    if (!session.lost || port().handleValid()) return;
    Clock::time_point now = Clock::now();
    if (now < session.nextRetry) return;
    int error = 0;
    if (!port().handleOpen(session.device, session.rate, true, error)) {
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
    return uartDeviceOpen(port, std::string(), rate);
}

bool uartDeviceOpen(INT8U port, const std::string& device, INT32U rate)
{
    using namespace linkcore;
    std::string path;
    bool opened = false;
    int error = 0;
    OpenFailure failure;
    const PortPrimitives* primitives = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(commLock);
        path = portDevicePath(port, device);
        // Only the machine's own devices have settings a reopen takes over.
        if (&linkcore::port() == &localPort && !remoteDeviceIs(path) && !path.empty() &&
            path.size() < kDevicePathMax)
            portReopenAhead(path.c_str());
        linkcore::port().handleRelease();
        session.lost = false;
        commPortNumber.store(port);
        session.port = port;
        session.rate = rate;
        copyPath(session.device, path);
        session.primitives = remoteDeviceIs(path) ? &remotePort : &localPort;
        primitives = session.primitives;
        if (!path.empty() && path.size() < kDevicePathMax) {
            session.retryable = primitives->deviceRetryable(path.c_str());
            opened = primitives->handleOpen(path.c_str(), rate, false, error);
        }
        if (!opened) failure = primitives->failureOf(path, error);
    }
    deliverEvents();
    LinkEvents* ev = linkEvents.load();
    if (!opened && ev != nullptr) {
        ev->openFailReason(port, path, failure);
        ev->openFailed(port, path);
    }
    if (opened && ev != nullptr && primitives == &localPort) {
        const std::vector<std::string> holders = deviceHolders(path);
        if (!holders.empty()) ev->openShared(port, path, holders);
    }
    return opened;
}

void uartPortClose()
{
    {
        std::lock_guard<std::recursive_mutex> g(commLock);
        linkcore::port().handleRelease();
        linkcore::session.lost = false;
    }
    linkcore::deliverEvents();
}

void uartLockLeave()
{
    // The link may be in the middle of a retry: it holds commLock only for
    // moments, so a short wait finds it free.
    std::unique_lock<std::recursive_mutex> g(commLock, std::defer_lock);
    for (int i = 0; i < 50 && !g.try_lock(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (g.owns_lock()) linkcore::portLockRelease();
}

INT32U uartDatRead()
{
    using namespace linkcore;
    INT32U got = 0;
    {
        std::lock_guard<std::recursive_mutex> g(commLock);
        retryIfDue();
        if (port().handleValid()) {
            const long r = port().readSome(readBuf, kReadMax);
            if (r == kGone)
                linkLostMark();
            else if (r > 0)
                got = static_cast<INT32U>(r);
        }
    }
    deliverEvents();
    return got;
}

INT32U uartPortWrite(const INT8U* bytes, std::size_t n, FrameWritten written, void* context)
{
    using namespace linkcore;
    if (bytes == nullptr || n == 0) return 0;
    std::lock_guard<std::mutex> frame(frameWriteLock);
    std::size_t done = 0;
    unsigned long generation = 0;
    Clock::time_point giveUp = Clock::now() + kWriteStall;
    for (bool first = true;; first = false) {
        int room = -1;
        const PortPrimitives* waiting = nullptr;  // the set the room is waited with
        {
            std::lock_guard<std::recursive_mutex> g(commLock);
            if (first) {
                retryIfDue();
                generation = session.generation;
            }
            // The port closed or changed while this frame waited for room.
            if (!port().handleValid() || session.generation != generation) return 0;
            while (done < n) {
                const long w = port().writeSome(bytes + done, n - done);
                if (w == kGone) linkLostMark();
                if (w < 0) return 0;
                if (w == 0) break;
                done += static_cast<std::size_t>(w);
                giveUp = Clock::now() + kWriteStall;
            }
            if (done == n) {
                if (written != nullptr) written(context, bytes, n);
                return static_cast<INT32U>(n);
            }
            if (Clock::now() >= giveUp) {
                port().writeDiscard();
                return 0;
            }
            waiting = &port();
            room = waiting->roomWaitBegin();
        }
        // The rest waits for room without commLock.
        if (!waiting->roomWait(room)) {
            std::lock_guard<std::recursive_mutex> g(commLock);
            if (port().handleValid() && session.generation == generation) linkLostMark();
            return 0;
        }
    }
}

void uartWaitWake()
{
    using namespace linkcore;
    {
        std::lock_guard<std::mutex> w(waitMutex);
        if (!wakePending) {
            wakePending = true;
            portWakeRaise();
        }
    }
    waitCv.notify_all();
}

void uartAlarmSet(std::chrono::steady_clock::time_point at)
{
    linkcore::portAlarmSet(at);
}

namespace {

using linkcore::Clock;

// No port: sleeps until an open or close, a wake, or `until`; true when a
// wake ended it (taken).
bool sleepUntilOpenChanges(Clock::time_point until, unsigned long seen)
{
    using namespace linkcore;
    std::unique_lock<std::mutex> w(waitMutex);
    waitCv.wait_until(w, until, [&] { return openCount != seen || wakePending; });
    return wakeTakeLocked();
}

// WaitFor::bytes.
bool waitForBytes(std::chrono::microseconds timeout)
{
    using namespace linkcore;
    const Clock::time_point deadline = Clock::now() + timeout;
    {
        std::lock_guard<std::recursive_mutex> g(commLock);
        retryIfDue();
    }
    deliverEvents();
    for (;;) {
        PortWatch watch;
        WatchBegin begun;
        bool retrying;
        Clock::time_point retryAt;
        const PortPrimitives* watching = nullptr;  // the set the wait is made with
        {
            std::lock_guard<std::recursive_mutex> g(commLock);
            watching = &port();
            begun = port().handleValid() ? port().watchBegin(watch) : WatchBegin::none;
            if (begun == WatchBegin::gone) linkLostMark();
            if (begun != WatchBegin::watching) {
                std::lock_guard<std::mutex> w(waitMutex);
                watch.seen = openCount;
            }
            retrying = session.lost;
            retryAt = session.nextRetry;
        }
        deliverEvents();
        if (begun == WatchBegin::ready) return true;

        if (begun != WatchBegin::watching) {
            // No port: sleep until an open, the deadline or a due retry.
            if (sleepUntilOpenChanges(retrying && retryAt < deadline ? retryAt : deadline, watch.seen))
                return false;
            if (retrying && Clock::now() >= retryAt) {
                {
                    std::lock_guard<std::recursive_mutex> g(commLock);
                    retryIfDue();
                }
                deliverEvents();
            }
            return false;
        }

        switch (watching->watchWait(watch, deadline)) {
            case WatchEnd::readable:
                return true;
            case WatchEnd::ended:
                return false;
            case WatchEnd::hungUp: {
                std::lock_guard<std::recursive_mutex> g(commLock);
                // Only if the port is still the one that hung up.
                if (port().handleValid() && session.generation == watch.generation && port().hungUp())
                    linkLostMark();
            }
                deliverEvents();
                return false;
            case WatchEnd::quiet:
                if (Clock::now() >= deadline) return false;
                break;
        }
    }
}

// WaitFor::wakeOnly.
bool waitForWake(std::chrono::microseconds timeout)
{
    (void)linkcore::portSleep(timeout, false);
    return false;
}

// WaitFor::alarm.
bool waitForAlarm(std::chrono::microseconds timeout)
{
    return linkcore::portSleep(timeout, true) == linkcore::Woke::alarm;
}

}  // namespace

bool uartWaitFor(std::chrono::microseconds timeout, WaitFor what)
{
    if (timeout < std::chrono::microseconds::zero()) timeout = std::chrono::microseconds::zero();
    if (linkcore::wakeTake()) return false;
    linkcore::portThreadPrepare();
    switch (what) {
        case WaitFor::bytes:
            return waitForBytes(timeout);
        case WaitFor::wakeOnly:
            return waitForWake(timeout);
        case WaitFor::alarm:
            return waitForAlarm(timeout);
    }
    return false;
}

bool uartPortIsOpen()
{
    std::lock_guard<std::recursive_mutex> g(commLock);
    return linkcore::port().handleValid() || linkcore::session.lost;
}

INT32U uartPortRate()
{
    std::lock_guard<std::recursive_mutex> g(commLock);
    return linkcore::port().handleValid() || linkcore::session.lost ? linkcore::session.rate : 0;
}

}  // namespace quillon
