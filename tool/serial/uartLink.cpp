// SPDX-License-Identifier: MIT
// The serial port link: the session, its events, open, close, the retry of
// a vanished device, and the read, write and wait loops, made of the
// primitives of the link's port objects (uartLinkPort.h).
//
// All state here belongs to one link; everything that touches its port is
// done under its commLock. Events for the owner of the link are queued under
// the lock and handed out only after it is released.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <thread>

#include "uartLinkPort.h"

namespace quillon {

namespace linkcore {

namespace {

// A path that does not fit is cut to kDevicePathMax - 1 characters without notice, so deviceOpen
// checks the length itself before it opens anything.
void copyPath(char (&dst)[kDevicePathMax], const std::string& src)
{
    std::size_t n = src.size() < kDevicePathMax - 1 ? src.size() : kDevicePathMax - 1;
    src.copy(dst, n);
    // std::string::copy writes no terminator.
    dst[n] = '\0';
}

}  // namespace

Core::Core() : local(localPortMake(*this)), remote(remotePortMake(*this)), current(local.get()) {}

Core::~Core()
{
    std::lock_guard<std::recursive_mutex> g(commLock);
    port().handleRelease();
}

void Core::queueEvent(EventKind kind, const char* text)
{
    // A full queue drops the new event and keeps the older ones.
    if (session.queued == kEventQueueMax) return;
    eventsQueued.store(true);
    PendingEvent& e = session.queue[session.queued++];
    e.kind = kind;
    // Port and device are copied now because deviceOpen overwrites the session before it delivers
    // what is queued; a loss must still name the old device.
    e.port = session.port;
    std::copy(std::begin(session.device), std::end(session.device), std::begin(e.device));
    std::snprintf(e.text, sizeof e.text, "%s", text);
}

void Core::say(const char* text)
{
    queueEvent(EventKind::message, text);
}

// Empties the queue into a local array under commLock, then calls the receiver without it. The
// lock is recursive, so a caller that still holds it would keep it held through the callbacks.
void Core::deliverEvents()
{
    if (!eventsQueued.load()) return;
    PendingEvent out[kEventQueueMax];
    std::size_t n;
    {
        std::lock_guard<std::recursive_mutex> g(commLock);
        // Cleared under the same lock as the copy, so an event queued later raises the flag again
        // and is not missed.
        eventsQueued.store(false);
        n = session.queued;
        std::copy(session.queue, session.queue + n, out);
        session.queued = 0;
    }
    LinkEvents* ev = events.load();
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

// The count changes under the mutex that sleepUntilOpenChanges checks it with, so a sleeper cannot
// miss the change between its check and its sleep.
void Core::openCountBump()
{
    {
        std::lock_guard<std::mutex> g(waits->mutex);
        ++waits->openCount;
    }
    waits->cv.notify_all();
}

// The caller holds waits->mutex. The flag and the local port's wake signal are cleared together,
// so one wake ends one wait.
bool Core::wakeTakeLocked()
{
    if (!waits->wakePending) return false;
    waits->wakePending = false;
    local->wakeClear();
    return true;
}

bool Core::wakeTake()
{
    std::lock_guard<std::mutex> w(waits->mutex);
    return wakeTakeLocked();
}

// Called with commLock held. Only a device found retryable at its open becomes lost; any other is
// simply closed from here on, though the lost event is queued in both cases.
void Core::linkLostMark()
{
    port().handleRelease();
    session.lost = session.retryable;
    session.nextRetry = Clock::now() + kRetryPeriod;
    queueEvent(EventKind::lost);
}

// Called with commLock held, and does nothing unless a lost device's retry time has come. A failed
// attempt queues no lost or restored event itself and moves the next one a kRetryPeriod on,
// counted from before the attempt.
void Core::retryIfDue()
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

using linkcore::Clock;
using linkcore::Core;

Link::Link() : core_(std::make_unique<Core>()) {}

// Defined here, where Core is a complete type, as the unique_ptr needs to delete it.
Link::~Link() = default;

void Link::eventsSet(LinkEvents* events)
{
    core_->events.store(events);
}

bool Link::portOpen(INT8U port, INT32U rate)
{
    return deviceOpen(port, std::string(), rate);
}

// One hold of commLock covers the release of the old port and the open of the new one, so no read
// or write falls between them. The outcome is kept in locals and reported after the unlock, behind
// events already queued.
bool Link::deviceOpen(INT8U port, const std::string& device, INT32U rate)
{
    using namespace linkcore;
    Core& c = *core_;
    std::string path;
    bool opened = false;
    int error = 0;
    OpenFailure failure;
    Port* primitives = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(c.commLock);
        path = portDevicePath(port, device);
        // Only the machine's own devices have settings a reopen takes over.
        if (c.current == c.local.get() && !remoteDeviceIs(path) && !path.empty() &&
            path.size() < kDevicePathMax)
            c.local->reopenAhead(path.c_str());
        // The old port goes first, whatever follows: a failed open leaves the link closed, not on
        // its previous port. This must also precede the change of current, or the release would
        // reach the wrong port object.
        c.port().handleRelease();
        c.session.lost = false;
        c.portNumber.store(port);
        c.session.port = port;
        c.session.rate = rate;
        copyPath(c.session.device, path);
        c.current = remoteDeviceIs(path) ? c.remote.get() : c.local.get();
        primitives = c.current;
        // An empty path, or one with no room for its terminator, is not tried. The session would
        // hold a cut copy of a long path, and a retry would then open another name.
        if (!path.empty() && path.size() < kDevicePathMax) {
            c.session.retryable = primitives->deviceRetryable(path.c_str());
            opened = primitives->handleOpen(path.c_str(), rate, false, error);
        }
        if (!opened) failure = primitives->failureOf(path, error);
    }
    c.deliverEvents();
    LinkEvents* ev = c.events.load();
    if (!opened && ev != nullptr) {
        ev->openFailReason(port, path, failure);
        ev->openFailed(port, path);
    }
    if (opened && ev != nullptr && primitives == c.local.get()) {
        const std::vector<std::string> holders = deviceHolders(path);
        if (!holders.empty()) ev->openShared(port, path, holders);
    }
    return opened;
}

void Link::close()
{
    Core& c = *core_;
    {
        std::lock_guard<std::recursive_mutex> g(c.commLock);
        c.port().handleRelease();
        // Ends the retries too, so isOpen turns false even if the device was lost at the time.
        c.session.lost = false;
    }
    c.deliverEvents();
}

void Link::lockLeave()
{
    // The link may be in the middle of a retry: it holds commLock only for
    // moments, so a short wait finds it free.
    std::unique_lock<std::recursive_mutex> g(core_->commLock, std::defer_lock);
    // At most 50 tries 2 ms apart, about 100 ms in all. If commLock is still taken then, the lock
    // file is left in place.
    for (int i = 0; i < 50 && !g.try_lock(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (g.owns_lock()) core_->local->lockRelease();
}

INT32U Link::read()
{
    using namespace linkcore;
    Core& c = *core_;
    INT32U got = 0;
    {
        std::lock_guard<std::recursive_mutex> g(c.commLock);
        // Comes before the read so that a device restored here can deliver bytes in the same call.
        c.retryIfDue();
        if (c.port().handleValid()) {
            const long r = c.port().readSome(c.readBuf, kReadMax);
            if (r == kGone)
                c.linkLostMark();
            else if (r > 0)
                got = static_cast<INT32U>(r);
        }
    }
    c.deliverEvents();
    return got;
}

INT32U Link::write(const INT8U* bytes, std::size_t n, FrameWritten written, void* context)
{
    using namespace linkcore;
    Core& c = *core_;
    if (bytes == nullptr || n == 0) return 0;
    // Held for the whole frame and taken before commLock. A thread that came here holding commLock
    // while another frame waits for room would block both, since that frame needs commLock to go
    // on.
    std::lock_guard<std::mutex> frame(c.frameWriteLock);
    std::size_t done = 0;
    unsigned long generation = 0;
    Clock::time_point giveUp = Clock::now() + kWriteStall;
    for (bool first = true;; first = false) {
        int room = -1;
        Port* waiting = nullptr;  // the port the room is waited with
        {
            std::lock_guard<std::recursive_mutex> g(c.commLock);
            // Only the first pass may reopen a lost device, and it notes the generation after
            // that. Later passes compare against it, so the rest of a frame cannot go to a port
            // opened meanwhile.
            if (first) {
                c.retryIfDue();
                generation = c.session.generation;
            }
            // The port closed or changed while this frame waited for room.
            if (!c.port().handleValid() || c.session.generation != generation) return 0;
            while (done < n) {
                // Continues where the last write stopped: of 10 bytes, if 4 are taken and then 0,
                // done is 4 and the next pass offers the other 6.
                const long w = c.port().writeSome(bytes + done, n - done);
                if (w == kGone) c.linkLostMark();
                if (w < 0) return 0;
                if (w == 0) break;
                done += static_cast<std::size_t>(w);
                // The limit counts from the last progress, not from the start, so a slow frame
                // that keeps moving may take longer than kWriteStall in total.
                giveUp = Clock::now() + kWriteStall;
            }
            if (done == n) {
                if (written != nullptr) written(context, bytes, n);
                return static_cast<INT32U>(n);
            }
            // Checked only after a write was tried, so room that appears at the last moment is
            // still used.
            if (Clock::now() >= giveUp) {
                c.port().writeDiscard();
                return 0;
            }
            waiting = &c.port();
            room = waiting->roomWaitBegin();
        }
        // The rest waits for room without commLock.
        if (!waiting->roomWait(room)) {
            std::lock_guard<std::recursive_mutex> g(c.commLock);
            // The port may have been closed or replaced during the wait; without the generation
            // check a healthy new port would be marked lost.
            if (c.port().handleValid() && c.session.generation == generation) c.linkLostMark();
            return 0;
        }
    }
}

// Takes waits->mutex but not commLock, so it need not wait for port work. Wakes not yet taken
// merge into one.
void Link::waitWake()
{
    linkcore::Waits& w = *core_->waits;
    {
        std::lock_guard<std::mutex> g(w.mutex);
        if (!w.wakePending) {
            w.wakePending = true;
            core_->local->wakeRaise();
        }
    }
    // wakeRaise signals the local port object; this reaches a wait that sleeps on the condition
    // variable because no port is open.
    w.cv.notify_all();
}

void Link::alarmSet(std::chrono::steady_clock::time_point at)
{
    core_->local->alarmSet(at);
}

namespace {

// No port: sleeps until an open or close, a wake, or `until`; true when a
// wake ended it (taken).
bool sleepUntilOpenChanges(Core& c, Clock::time_point until, unsigned long seen)
{
    linkcore::Waits& waits = *c.waits;
    std::unique_lock<std::mutex> w(waits.mutex);
    // The caller read `seen` before it let go of commLock, so an open or close that came in
    // between ends this sleep at once.
    waits.cv.wait_until(w, until, [&] { return waits.openCount != seen || waits.wakePending; });
    return c.wakeTakeLocked();
}

// WaitFor::bytes.
bool waitForBytes(Core& c, std::chrono::microseconds timeout)
{
    using namespace linkcore;
    // Set once, so further rounds share the one time-out.
    const Clock::time_point deadline = Clock::now() + timeout;
    {
        std::lock_guard<std::recursive_mutex> g(c.commLock);
        c.retryIfDue();
    }
    c.deliverEvents();
    for (;;) {
        PortWatch watch;
        WatchBegin begun;
        bool retrying;
        Clock::time_point retryAt;
        Port* watching = nullptr;  // the port the wait is made with
        {
            std::lock_guard<std::recursive_mutex> g(c.commLock);
            watching = &c.port();
            begun = watching->handleValid() ? watching->watchBegin(watch) : WatchBegin::none;
            if (begun == WatchBegin::gone) c.linkLostMark();
            if (begun != WatchBegin::watching) {
                // Nested inside commLock; code that holds waits->mutex must therefore not ask for
                // commLock, or the two could block each other.
                std::lock_guard<std::mutex> w(c.waits->mutex);
                watch.seen = c.waits->openCount;
            }
            retrying = c.session.lost;
            retryAt = c.session.nextRetry;
        }
        c.deliverEvents();
        if (begun == WatchBegin::ready) return true;

        if (begun != WatchBegin::watching) {
            // No port: sleep until an open, the deadline or a due retry.
            if (sleepUntilOpenChanges(c, retrying && retryAt < deadline ? retryAt : deadline, watch.seen))
                return false;
            // The sleep may also have ended early on an open or close. retryIfDue checks the
            // session again, as it may have changed while unlocked.
            if (retrying && Clock::now() >= retryAt) {
                {
                    std::lock_guard<std::recursive_mutex> g(c.commLock);
                    c.retryIfDue();
                }
                c.deliverEvents();
            }
            return false;
        }

        switch (watching->watchWait(watch, deadline)) {
            case WatchEnd::readable:
                return true;
            case WatchEnd::ended:
                return false;
            case WatchEnd::hungUp: {
                std::lock_guard<std::recursive_mutex> g(c.commLock);
                // Only if the port is still the one that hung up.
                if (c.port().handleValid() && c.session.generation == watch.generation && c.port().hungUp())
                    c.linkLostMark();
            }
                c.deliverEvents();
                return false;
            case WatchEnd::quiet:
                if (Clock::now() >= deadline) return false;
                break;
        }
    }
}

}  // namespace

bool Link::waitFor(std::chrono::microseconds timeout, WaitFor what)
{
    Core& c = *core_;
    if (timeout < std::chrono::microseconds::zero()) timeout = std::chrono::microseconds::zero();
    // A wake left from before this call ends it at once, even if bytes are waiting.
    if (c.wakeTake()) return false;
    linkcore::portThreadPrepare();
    switch (what) {
        case WaitFor::bytes:
            return waitForBytes(c, timeout);
        case WaitFor::wakeOnly:
            (void)c.local->sleep(timeout, false);
            return false;
        case WaitFor::alarm:
            // The second argument lets the alarm end the sleep; a time-out or a wake gives false.
            return c.local->sleep(timeout, true) == linkcore::Woke::alarm;
    }
    return false;
}

bool Link::waitReadable(int timeoutMs)
{
    return waitFor(std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs), WaitFor::bytes);
}

bool Link::isOpen()
{
    std::lock_guard<std::recursive_mutex> g(core_->commLock);
    return core_->port().handleValid() || core_->session.lost;
}

INT32U Link::rate()
{
    std::lock_guard<std::recursive_mutex> g(core_->commLock);
    // session.rate keeps its value after a close or a failed open, so it is reported only under
    // the condition isOpen uses.
    return core_->port().handleValid() || core_->session.lost ? core_->session.rate : 0;
}

std::recursive_mutex& Link::commLock()
{
    return core_->commLock;
}

std::atomic<INT8U>& Link::portNumber()
{
    return core_->portNumber;
}

// The array belongs to the Core, so the reference is good only as long as this Link. read leaves
// old bytes behind the count it returns.
INT8U (&Link::readBuf())[kReadMax]
{
    return core_->readBuf;
}

}  // namespace quillon
