/* SPDX-License-Identifier: MIT */
// Inside the serial link: what the portable part (uartLink.cpp: the session,
// its events, open, close, the retry of a vanished device, and the read,
// write and wait loops) shares with the platform files the build chooses
// (uartLinkPosix.cpp or uartLinkWin32.cpp, and uartLinkRemote*.cpp). Each
// makes, for every link, a port object that owns the port handle and its
// settings and supplies the primitives the loops are made of: read some,
// write some, wait for room or bytes, the wake and the alarm, open and
// release. Everything of a link is guarded by its commLock unless it says
// otherwise.
#ifndef QUILLON_UARTLINKPORT_H
#define QUILLON_UARTLINKPORT_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "uartLink.h"

namespace quillon::linkcore {

using Clock = std::chrono::steady_clock;

constexpr auto kRetryPeriod = std::chrono::seconds(1);
constexpr std::size_t kDevicePathMax = 256;
constexpr std::size_t kEventQueueMax = 16;
constexpr std::size_t kMessageMax = 320;

enum class EventKind { lost, restored, message };

struct PendingEvent {
    EventKind kind;
    INT8U port;
    char device[kDevicePathMax];
    char text[kMessageMax];  // of a message
};

// The port session: what was opened, and what a lost device is retried with.
struct Session {
    INT8U port = 0;
    INT32U rate = 0;
    char device[kDevicePathMax] = {};
    bool lost = false;             // the device vanished; being retried
    bool retryable = false;        // a vanished device may come back under its path
    unsigned long generation = 0;  // counts the handles this link has opened
    Clock::time_point nextRetry{};
    PendingEvent queue[kEventQueueMax];
    std::size_t queued = 0;
};

// What the waits of one link wait on. openCount changes on every open and
// close (the port's open and release call Core::openCountBump); wakePending
// is a wake not yet taken; arrivals counts what a remote connection
// delivered. Guarded by `mutex`, which is taken after commLock, never before
// it. Shared with what may outlive the link: a remote connection whose
// close was never confirmed, whose callbacks may still come.
struct Waits {
    std::mutex mutex;
    std::condition_variable cv;
    unsigned long openCount = 0;
    bool wakePending = false;
    unsigned long arrivals = 0;
};

// A write that stops making progress for this long (flow control holding the
// line, a peer that never reads) gives up rather than hold the frame forever.
constexpr auto kWriteStall = std::chrono::milliseconds(1000);

// What a read or write primitive returns instead of a count.
constexpr long kGone = -1;    // the device has vanished
constexpr long kGiveUp = -2;  // the write cannot go on; nothing is to be retried

// A wait for received bytes on the open port, begun under commLock.
struct PortWatch {
    unsigned long generation = 0;  // of the port it watches
    unsigned long seen = 0;        // openCount when it began
    int fds[3] = {-1, -1, -1};     // what the platform polls, if it polls
    unsigned long arrivals = 0;    // the remote link's count of arrivals when it began
};
enum class WatchBegin { none, ready, watching, gone };
enum class WatchEnd { readable, ended, quiet, hungUp };
enum class Woke { timeout, wake, alarm };

class Core;

// The primitives of one kind of port on one link, each with the state of its
// own handle: the platform file's for the machine's own serial devices
// (LocalPort, made by localPortMake), the remote link's (uartLinkRemote*.cpp,
// remotePortMake) for a port on another machine named by a URL. The
// session's open uses the one its device calls for, and every later call on
// that handle goes to the same one. Those "under commLock" need the link's
// commLock held; the waits must not hold it.
class Port {
public:
    virtual ~Port() = default;
    // Reads what has arrived of the open port, at most `max` bytes, without
    // waiting: the count (0 when nothing waits), or kGone. Under commLock.
    virtual long readSome(INT8U* into, std::size_t max) = 0;
    // Hands the open port's driver what it takes of `n` bytes now, without
    // waiting: the count (0 when it takes nothing yet), kGone, or kGiveUp (a
    // write that failed otherwise). Under commLock.
    virtual long writeSome(const INT8U* bytes, std::size_t n) = 0;
    // Discards what the driver still holds of a frame given up. Under commLock.
    virtual void writeDiscard() = 0;
    // A wait for room to write: begun under commLock (its token needs no lock
    // afterwards), then waited without it for a short while (at most 20 ms);
    // false when the device hung up.
    virtual int roomWaitBegin() = 0;
    virtual bool roomWait(int token) = 0;
    // A wait for received bytes: watchBegin under commLock says whether
    // there is a port (none), bytes already waiting (ready), the device gone
    // (gone), or a wait to make (watching): then watchWait, without
    // commLock, until bytes (readable), a wake (taken), a close or an open
    // (ended), the device's hang-up (hungUp), or `deadline` or a slice of the
    // wait (quiet). hungUp, under commLock, looks at the hang-up again.
    virtual WatchBegin watchBegin(PortWatch& watch) = 0;
    virtual WatchEnd watchWait(PortWatch& watch, Clock::time_point deadline) = 0;
    virtual bool hungUp() = 0;
    // Opens and configures the device at `rate` and takes it as the session's
    // port; false when the device is missing or held by someone else, with the
    // system's error code (for failureOf) in `error`. Configuration failures
    // are said and do not stop the open. With `retake` (the retry of a lost
    // device) only the device the last open took is opened; anything else now
    // under its name is neither opened nor set. Under commLock.
    virtual bool handleOpen(const char* device, INT32U rate, bool retake, int& error) = 0;
    // Closes the session's port (if any), waking every wait on it.
    virtual void handleRelease() = 0;
    // True while the session holds an open port handle.
    virtual bool handleValid() = 0;
    // Whether a vanished device may come back under this name.
    virtual bool deviceRetryable(const char* device) = 0;
    // Why the open of `device` failed with `error`, for the open's failure
    // event.
    virtual OpenFailure failureOf(const std::string& device, int error) = 0;
};

// The machine's own port, and with it the link's wake and alarm, which a
// wait on the local port polls beside the port.
class LocalPort : public Port {
public:
    // Says that the next release is that of a reopen of `device` (a new rate):
    // when it is the device open now, a platform that puts the settings it
    // found back at release may leave them to that reopen, so that nothing
    // arriving in between meets them (a POSIX terminal's echo would send the
    // module's answers back to it as commands).
    virtual void reopenAhead(const char* device) = 0;
    // Removes the lock file this link took, if any; under commLock.
    virtual void lockRelease() = 0;
    // The wake and the alarm. wakeRaise and wakeClear are called under the
    // waits' mutex as a wake becomes pending and is taken. sleep sleeps at
    // most `timeout`, never looking at the port, until a wake (taken) or,
    // with `alarm`, the alarm falls due (taken).
    virtual void wakeRaise() = 0;
    virtual void wakeClear() = 0;
    virtual void alarmSet(Clock::time_point at) = 0;
    virtual Woke sleep(std::chrono::microseconds timeout, bool alarm) = 0;
};

// Each platform file makes the ports of a link: the local one
// (uartLinkPosix.cpp, uartLinkWin32.cpp) and the remote one
// (uartLinkRemoteGensio.cpp, uartLinkRemoteNone.cpp). Neither outlives `link`.
std::unique_ptr<LocalPort> localPortMake(Core& link);
std::unique_ptr<Port> remotePortMake(Core& link);

// One link: the session, its locks, the read buffer, the waits' state, the
// receiver of its events and its ports. Everything but `waits`, the atomics
// and the locks themselves is guarded by commLock.
class Core {
public:
    Core();
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // Taken around every port read, every frame write, every open and close.
    std::recursive_mutex commLock;
    // Number of the port named by the most recent open, failed or not.
    std::atomic<INT8U> portNumber{0};
    // Bytes of the last read; only the receiver thread touches it.
    INT8U readBuf[kReadMax] = {};
    Session session;
    // Serialises the frames of a write; taken before commLock, never while
    // holding it.
    std::mutex frameWriteLock;
    std::shared_ptr<Waits> waits = std::make_shared<Waits>();
    std::atomic<LinkEvents*> events{nullptr};
    // Set with the first queued event, so the many calls with nothing to
    // report skip the second lock.
    std::atomic<bool> eventsQueued{false};
    std::unique_ptr<LocalPort> local;
    std::unique_ptr<Port> remote;
    // The port of the session (the local one until a remote port is opened).
    Port* current = nullptr;

    Port& port() { return *current; }
    // Queues one of the link's own messages for LinkEvents::linkMessage.
    void say(const char* text);
    void queueEvent(EventKind kind, const char* text = "");
    // Hands out the queued events. Called once this call's own hold of
    // commLock has ended, from the entry points that their callers call
    // without holding it (open, close, read, wait). A write runs inside
    // the frame writer's hold, so what it finds waits for one of these.
    void deliverEvents();
    // The device is gone: drop the handle, report it once, retry it later.
    void linkLostMark();
    // Reopens a vanished device when its retry is due.
    void retryIfDue();
    void openCountBump();
    // Takes a pending wake; true when there was one. The first under
    // waits->mutex.
    bool wakeTakeLocked();
    bool wakeTake();
};

// Whether `device` names a port on another machine ("rfc2217://HOST:PORT",
// "tcp://HOST:PORT"), by its scheme alone.
bool remoteDeviceIs(const std::string& device);
// Why the port map may not name the remote `device`: "" when it may.
std::string remoteDeviceProblem(const std::string& device);

// What the platform file provides besides its port, none of it of a link.
//
// Once for each thread that waits, before its first wait.
void portThreadPrepare();
// The device a QUILLON_COM<n> variable names, in the platform's form.
std::string portDeviceNamed(const char* name);
// Why the port map may not name `device` ("the device must be ..."); ""
// when it may: an absolute path on POSIX, a COM name on Windows.
std::string portDeviceProblem(const std::string& device);
// The device of port n (1 .. 255) when no variable names one.
std::string portDeviceDefault(INT8U port);
// The lock file of another live process that holds `device`, as "lock file
// /var/lock/LCK..ttyUSB0 of PID 1234 (minicom)"; "" when none (Windows has
// no lock files).
std::string portLockHolder(const std::string& device);

}  // namespace quillon::linkcore

#endif  // QUILLON_UARTLINKPORT_H
