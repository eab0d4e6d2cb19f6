/* SPDX-License-Identifier: MIT */
// Inside the serial link: what the portable part (uartLink.cpp: the session,
// its events, open, close, the retry of a vanished device, and the read,
// write and wait loops) shares with the one platform file the build chooses
// (uartLinkPosix.cpp, uartLinkWin32.cpp), which owns the port handle and its
// settings and supplies the primitives the loops are made of: read some,
// write some, wait for room or bytes, the wake and the alarm, open and
// release. Everything here is guarded by commLock unless it says otherwise.
#ifndef QUILLON_UARTLINKPORT_H
#define QUILLON_UARTLINKPORT_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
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
    const struct PortPrimitives* primitives = nullptr;  // of the open (null: local)
    PendingEvent queue[kEventQueueMax];
    std::size_t queued = 0;
};
extern Session session;

// Serialises the frames of uartPortWrite; taken before commLock, never
// while holding it.
extern std::mutex frameWriteLock;

// Queues one of the link's own messages for LinkEvents::linkMessage.
void say(const char* text);

// Hands out the queued events. Called once this call's own hold of commLock
// has ended, from the entry points that their callers call without holding it
// (uartPortOpen, uartPortClose, uartDatRead, uartWaitReadable). uartPortWrite
// runs inside uartFrameWrite's hold, so what it finds waits for one of these.
void deliverEvents();

// The device is gone: drop the handle, report it once, retry it later.
void linkLostMark();

// Reopens a vanished device when its retry is due.
void retryIfDue();

// Waking the waits. openCount changes on every open and close (the
// platform's open and release call openCountBump); wakePending is a
// uartWaitWake not yet taken. Guarded by waitMutex, which is taken after
// commLock, never before it.
extern std::mutex waitMutex;
extern std::condition_variable waitCv;
extern unsigned long openCount;
extern bool wakePending;
void openCountBump();
// Takes a pending wake; true when there was one. The first under waitMutex.
bool wakeTakeLocked();
bool wakeTake();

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

// The primitives of one kind of port. The platform file's are for the
// machine's own serial devices (localPort); the remote link's
// (uartLinkRemote*.cpp) for a port on another machine named by a URL
// (remotePort). The session's open uses the set its device calls for, and
// every later call on that handle goes to the same set. Those "under
// commLock" need it held; the waits must not hold it.
struct PortPrimitives {
    long (*readSome)(INT8U* into, std::size_t max);
    long (*writeSome)(const INT8U* bytes, std::size_t n);
    void (*writeDiscard)();
    int (*roomWaitBegin)();
    bool (*roomWait)(int token);
    WatchBegin (*watchBegin)(PortWatch& watch);
    WatchEnd (*watchWait)(PortWatch& watch, Clock::time_point deadline);
    bool (*hungUp)();
    bool (*handleOpen)(const char* device, INT32U rate, bool retake, int& error);
    void (*handleRelease)();
    bool (*handleValid)();
    bool (*deviceRetryable)(const char* device);
    // Why the open of `device` failed with `error`, for the open's failure
    // event.
    OpenFailure (*failureOf)(const std::string& device, int error);
};
extern const PortPrimitives localPort;
extern const PortPrimitives remotePort;
// The set of the session's port (localPort until a remote port is opened).
// Under commLock.
const PortPrimitives& port();

// Whether `device` names a port on another machine ("rfc2217://HOST:PORT",
// "tcp://HOST:PORT"), by its scheme alone.
bool remoteDeviceIs(const std::string& device);
// Why the port map may not name the remote `device`: "" when it may.
std::string remoteDeviceProblem(const std::string& device);

// The local port's primitives, provided by the platform file; each does what
// its PortPrimitives member says.
//
// Reads what has arrived of the open port, at most `max` bytes, without
// waiting: the count (0 when nothing waits), or kGone. Under commLock.
long portReadSome(INT8U* into, std::size_t max);
// Hands the open port's driver what it takes of `n` bytes now, without
// waiting: the count (0 when it takes nothing yet), kGone, or kGiveUp (a
// write that failed otherwise). Under commLock.
long portWriteSome(const INT8U* bytes, std::size_t n);
// Discards what the driver still holds of a frame given up. Under commLock.
void portWriteDiscard();
// A wait for room to write: begun under commLock (its token needs no lock
// afterwards), then waited without it for a short while (at most 20 ms);
// false when the device hung up.
int portRoomWaitBegin();
bool portRoomWait(int token);
// A wait for received bytes: portWatchBegin under commLock says whether
// there is a port (none), bytes already waiting (ready), the device gone
// (gone), or a wait to make (watching): then portWatchWait, without
// commLock, until bytes (readable), a wake (taken), a close or an open
// (ended), the device's hang-up (hungUp), or `deadline` or a slice of the
// wait (quiet). portHungUp, under commLock, looks at the hang-up again.
WatchBegin portWatchBegin(PortWatch& watch);
WatchEnd portWatchWait(PortWatch& watch, Clock::time_point deadline);
bool portHungUp();
// The wake and the alarm. portWakeRaise and portWakeClear are called under
// waitMutex as a wake becomes pending and is taken. portSleep sleeps at most
// `timeout`, never looking at the port, until a wake (taken) or, with
// `alarm`, the alarm falls due (taken).
void portWakeRaise();
void portWakeClear();
void portAlarmSet(Clock::time_point at);
Woke portSleep(std::chrono::microseconds timeout, bool alarm);
// Once for each thread that waits, before its first wait.
void portThreadPrepare();

// Opening and closing.
//
// Opens and configures the device at `rate` and takes it as the session's
// port; false when the device is missing or held by someone else, with the
// system's error code (for openFailureOf) in `error`. Configuration failures
// are printed and do not stop the open. With `retake` (the retry of a lost
// device) only the device the last open took is opened; anything else now
// under its name is neither opened nor set.
bool portHandleOpen(const char* device, INT32U rate, bool retake, int& error);
// Closes the session's port (if any), waking every wait on it.
void portHandleRelease();
// Says that the next release is that of a reopen of `device` (a new rate):
// when it is the device open now, a platform that puts the settings it
// found back at release may leave them to that reopen, so that nothing
// arriving in between meets them (a POSIX terminal's echo would send the
// module's answers back to it as commands).
void portReopenAhead(const char* device);
// True while the session holds an open port handle.
bool portHandleValid();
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
// Removes the lock file this process took, if any; under commLock.
void portLockRelease();
// Whether a vanished device may come back under this name.
bool portDeviceRetryable(const char* device);

}  // namespace quillon::linkcore

#endif  // QUILLON_UARTLINKPORT_H
