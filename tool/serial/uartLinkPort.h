// Inside the serial link: what the portable part (uartLink.cpp: the session,
// its events, open, close and the retry of a vanished device) shares with the
// one platform file the build chooses (uartLinkPosix.cpp, uartLinkWin32.cpp),
// which owns the port handle, its settings, reads, writes and waits.
// Everything here is guarded by commLock unless it says otherwise.
#ifndef QUILLON_UARTLINKPORT_H
#define QUILLON_UARTLINKPORT_H

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

#include "uartLink.h"

namespace quillon::linkcore {

using Clock = std::chrono::steady_clock;

constexpr auto kRetryPeriod = std::chrono::seconds(1);
constexpr std::size_t kDevicePathMax = 256;
constexpr std::size_t kEventQueueMax = 8;

enum class EventKind { lost, restored };

struct PendingEvent {
    EventKind kind;
    INT8U port;
    char device[kDevicePathMax];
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
extern Session session;

// Serialises the frames of uartPortWrite; taken before commLock, never
// while holding it.
extern std::mutex frameWriteLock;

// Prints one of the link's own messages on standard output.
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

// Provided by the platform file.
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
// Whether a vanished device may come back under this name.
bool portDeviceRetryable(const char* device);

}  // namespace quillon::linkcore

#endif  // QUILLON_UARTLINKPORT_H
