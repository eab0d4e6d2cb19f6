/* SPDX-License-Identifier: MIT */
// The serial port link: a Link is one port, opened by number and rate, read
// without ever waiting for bytes that have not arrived, written one frame at
// a time, all under its recursive lock (commLock). Each station owns one
// (station.h); links share nothing, so a process drives as many ports as it
// has links. The free functions below act on the window station's link.
//
// Port numbers map to devices as portMap.h says: QUILLON_COM<n>, the user's
// port map, or /dev/ttyS<n-1> (\\.\COM<n> on Windows, where a mapped name
// must be a COM name, "COM7" or "\\.\COM7"; any other name fails to open).
//
// The port is held exclusively (TIOCEXCL, an advisory flock and the UUCP lock
// file /var/lock/LCK..<name> that other serial tools take and honour; share
// mode 0 on Windows). A lock file of another live process, or of another
// link of this one, makes the open fail as held; a stale one (its process
// gone) is removed. It is raw 8N1 with the
// receiver on; modem control and hardware flow control stay as the port had
// them, software flow control is off (the segment byte 0x11 of every frame is
// XON; on Windows fOutX and fInX are cleared, as a port may report them set).
// What the open changed (the line settings, the driver's low-latency flag, on
// Windows the DCB and the time-outs) is put back when the port is closed,
// also before a reopen. A device that vanishes is reported once (linkLost)
// and reopened at the same rate about once a second from later reads, writes
// and waits (linkRestored); uartPortClose or the next uartPortOpen ends that.
// Only the device that was lost is retaken (on POSIX: the same character
// device, and for a USB adapter the same serial number; or whatever a link
// made anew since names), never another terminal that now answers to an old
// name, and nothing of a device is set before that is known.
#ifndef QUILLON_UARTLINK_H
#define QUILLON_UARTLINK_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvTypes.h"
#include "portMap.h"
#include "serialDevices.h"

namespace quillon {

constexpr std::size_t kReadMax = 96;

// What the link reports to whoever runs it. Never called while commLock is
// held. The link depends on no toolkit: a window or a runner implements this.
// linkLost and linkRestored come from uartDatRead, uartWaitReadable,
// uartPortOpen or uartPortClose, on the thread that called them, which must
// not hold commLock itself; a loss or restore that uartPortWrite meets (inside
// uartFrameWrite's hold) is reported by the next of those calls.
class LinkEvents {
public:
    virtual ~LinkEvents() = default;
    // A port failed to open: show the box "打开失败" titled "警告". Called on
    // the thread that called uartPortOpen, which returns once this returns.
    virtual void openFailed(INT8U port, const std::string& device) = 0;
    // Why it failed; called just before openFailed, on the same thread.
    virtual void openFailReason(INT8U, const std::string&, const OpenFailure&) {}
    // The port opened, but other programs have its device open too and can
    // take the module's answers from it: `holders` are "PID 1234 (cat)"
    // items. Called on the thread that called uartPortOpen, before it
    // returns; not for the reopen of a vanished device.
    virtual void openShared(INT8U, const std::string&, const std::vector<std::string>&) {}
    // The open port's device vanished (read or write failed for good).
    virtual void linkLost(INT8U port, const std::string& device) = 0;
    // The vanished device is back and was reopened at the same rate.
    virtual void linkRestored(INT8U port, const std::string& device) = 0;
    // One of the link's own messages, a whole line: the port refused its
    // settings ("串口设置出错!") and the like, during an open or the reopen of
    // a vanished device. Delivered like linkLost; printed on standard output
    // unless a receiver shows it elsewhere (with no receiver set, too).
    virtual void linkMessage(const std::string& text) { printMessage(text); }
    // Prints a message of the link on standard output.
    static void printMessage(const std::string& text)
    {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
};

namespace linkcore {
class Core;
}

// Called with a frame that has gone out whole, and the context the write
// was given, while commLock is still held: nothing of the port (no answer
// to it) can be read before this returns.
using FrameWritten = void (*)(void* context, const INT8U* bytes, std::size_t n);

// What a wait is for: received bytes, only its own end, or the alarm.
enum class WaitFor { bytes, wakeOnly, alarm };

// One port link. Each member does what the free function named beside it
// below says, on this link alone (its port, its lock, its waits and alarm,
// its events). Destroying it closes its port; every thread that uses it
// must have ended by then.
class Link {
public:
    Link();
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    void eventsSet(LinkEvents* events);                                   // linkEventsSet
    bool portOpen(INT8U port, INT32U rate);                               // uartPortOpen
    bool deviceOpen(INT8U port, const std::string& device, INT32U rate);  // uartDeviceOpen
    void close();                                                         // uartPortClose
    void lockLeave();                                                     // uartLockLeave
    INT32U read();                                                        // uartDatRead, into readBuf()
    INT32U write(const INT8U* bytes, std::size_t n, FrameWritten written = nullptr,
                 void* context = nullptr);                          // uartPortWrite
    bool waitFor(std::chrono::microseconds timeout, WaitFor what);  // uartWaitFor
    bool waitReadable(int timeoutMs);                               // uartWaitReadable
    void waitWake();                                                // uartWaitWake
    void alarmSet(std::chrono::steady_clock::time_point at);        // uartAlarmSet
    bool isOpen();                                                  // uartPortIsOpen
    INT32U rate();                                                  // uartPortRate
    std::recursive_mutex& commLock();                               // commLock
    std::atomic<INT8U>& portNumber();                               // commPortNumber
    INT8U (&readBuf())[kReadMax];                                   // readBuf

private:
    std::unique_ptr<linkcore::Core> core_;
};

// The window station's link (station.h), by the names the window uses;
// defined with the station (tool/engine/stationAdapter.cpp).
//
// Sets the receiver of link events (null: none). Set it before the first
// open; the object must outlive every later port operation.
void linkEventsSet(LinkEvents* events);

// Taken around every port read, every frame write, every open and close.
extern std::recursive_mutex& commLock;
// Number of the port named by the most recent uartPortOpen, failed or not.
extern std::atomic<INT8U>& commPortNumber;
// Bytes of the last uartDatRead; only the receiver thread touches it.
extern INT8U (&readBuf)[kReadMax];

// Closes what is open, then opens port `port` at `rate` bit/s, raw 8N1.
// True when the port is open; false after the openFailed event.
bool uartPortOpen(INT8U port, INT32U rate);
// The same with the device given instead of the one port `port` maps to (a
// path on POSIX; on Windows a COM name, "COM7" or "\\.\COM7"); `port` is
// the number the open records (commPortNumber) and reports.
bool uartDeviceOpen(INT8U port, const std::string& device, INT32U rate);
void uartPortClose();
// For a process that ends at once (a second Ctrl-C): removes the UUCP lock
// file the link took for its port, without closing the port or waiting
// for the link's threads (the lock is waited for a moment at most).
void uartLockLeave();

// Copies up to 96 bytes that have already arrived into readBuf; returns the
// count, 0 when nothing waits, no port is open or the read failed.
INT32U uartDatRead();

// Writes the n bytes of one frame; returns n once the driver has taken every
// byte, 0 on failure (no port, device gone, stalled). Frames of two threads
// never interleave: a second writer waits for the first frame to end.
//
// commLock is held for each write the driver takes, not while the write waits
// for room: a frame the driver takes only in part (hardware flow control
// holding the line, a full queue) is finished as room appears, and meanwhile
// the receiver reads and other callers open and close. So call it without
// holding commLock yourself (uartFrameWrite does), or the wait holds them out.
//
// After a second without progress the write gives up and returns 0. The
// caller then sees a failed send, as for a vanished port; what the driver
// still holds of that frame is discarded, but its first bytes may already be
// on the line: the module sees a cut frame, which its parser drops by its
// check byte, and the next frame goes out whole after it. A port reopened or
// closed while a frame waits for room ends that write with 0 too, and
// nothing of it goes to the new port.
INT32U uartPortWrite(const INT8U* bytes, std::size_t n, FrameWritten written = nullptr,
                     void* context = nullptr);

// Waits at most `timeout` without holding commLock.
// - WaitFor::bytes: true when received bytes are (probably) waiting; false
//   after the time-out or, early, on an open, a close, a lost device or
//   uartWaitWake. Sleeps the whole time when no port is open. A wait never
//   polls a closed or reused descriptor: a close ends the waits polling the
//   port first and closes it only once they have let go of it.
// - WaitFor::wakeOnly: does not look at the port at all; only uartWaitWake
//   ends it early. Returns false. A receiver that knows how long the rest of
//   a frame takes on the line sleeps here, so that its bytes arriving one by
//   one do not wake it.
// - WaitFor::alarm: does not look at the port either; ends when the alarm
//   set by uartAlarmSet falls due, also when another thread set it after the
//   wait began, and returns true, the alarm then being taken. An alarm that
//   fell due while no such wait was under way is taken by the next one, at
//   once. uartWaitWake ends it early (false). A receiver whose next bytes are
//   the answer to a command not yet sent sleeps here, and the sender sets the
//   alarm for about when that answer is complete.
bool uartWaitFor(std::chrono::microseconds timeout, WaitFor what);

// Sets the alarm that WaitFor::alarm waits for to `at`, replacing any alarm
// not yet taken (one already due and not taken is dropped);
// time_point::max() clears it. From any thread, also while commLock is held.
void uartAlarmSet(std::chrono::steady_clock::time_point at);

// uartWaitFor(timeoutMs, WaitFor::bytes).
bool uartWaitReadable(int timeoutMs);

// Ends the pending uartWaitFor at once (it returns false); with none
// pending, the next one returns false at once. From any thread; holds no lock
// a wait needs for long. The receiver's owner calls it with its stop request.
void uartWaitWake();

// True while a port is open (also while a vanished device is being retried).
bool uartPortIsOpen();

// The rate (bit/s) the open port was opened at; 0 while none is open.
INT32U uartPortRate();

}  // namespace quillon

#endif  // QUILLON_UARTLINK_H
