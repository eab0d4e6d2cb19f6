// The serial link's port on Windows: a COM device handle, its settings,
// reads, writes and waits. Everything that touches the handle is done under
// commLock.
//
// Waiting for bytes polls the receive queue (ClearCommError) once a
// millisecond without the lock, on a condition variable that an open, a
// close and uartWaitWake end at once. While a port is open the system timer
// runs at 1 ms (timeBeginPeriod), so that a 1 ms sleep of the wait, of the
// receiver and of the acknowledge wait lasts about 1 ms rather than a whole
// default tick of up to 15.6 ms.
#include <windows.h>

// After windows.h, whose types it uses.
#include <mmsystem.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <string>

#include "uartLinkPort.h"

namespace quillon {

using namespace linkcore;

namespace {

constexpr DWORD kQueueSize = 2048;
constexpr DWORD kReadIntervalMs = 5;
constexpr DWORD kPendingReadWaitMs = 100;
// A write that stops making progress for this long (flow control holding the
// line) gives up rather than hold the line forever.
constexpr int kWriteStallMs = 1000;

// The open port, INVALID_HANDLE_VALUE when none; the read completion event;
// the settings found at open, put back at close. Guarded by commLock.
HANDLE commHandle = INVALID_HANDLE_VALUE;
HANDLE readEvent = nullptr;
DCB foundState{};
bool foundStateValid = false;
COMMTIMEOUTS foundTimeouts{};
bool foundTimeoutsValid = false;
bool timerRaised = false;

// Wakes a uartWaitFor: openCount changes on every open and close;
// wakePending is a uartWaitWake not yet taken. Guarded by waitMutex.
std::mutex waitMutex;
std::condition_variable waitCv;
unsigned long openCount = 0;
bool wakePending = false;
// The alarm of WaitFor::alarm; time_point::max() when none is set. Guarded
// by waitMutex.
Clock::time_point alarmAt = Clock::time_point::max();

void openCountBump()
{
    {
        std::lock_guard<std::mutex> g(waitMutex);
        ++openCount;
    }
    waitCv.notify_all();
}

// Under waitMutex: takes a pending wake; true when there was one.
bool wakeTakeLocked()
{
    if (!wakePending) return false;
    wakePending = false;
    return true;
}

bool wakeTake()
{
    std::lock_guard<std::mutex> w(waitMutex);
    return wakeTakeLocked();
}

// The number n of a device name "\\.\COMn" or "COMn" with n in 1 .. 255; 0
// for any other name (a file, a pipe, a printer), which the link never opens.
int comNumberOf(const char* device)
{
    const char* p = device;
    if (std::strncmp(p, "\\\\.\\", 4) == 0) p += 4;
    if (_strnicmp(p, "COM", 3) != 0) return 0;
    p += 3;
    if (*p < '1' || *p > '9') return 0;
    int n = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        n = n * 10 + (*p - '0');
        if (n > 255) return 0;
    }
    return n;
}

// Rate, 8N1, binary, parity checking off; the rest as the port reported it,
// except software flow control: the line is binary and every frame carries
// the segment byte 0x11, which is XON, so the driver would swallow it from
// every answer and a received 0x13 would stop the output for good.
bool lineSettingsApply(HANDLE h, INT32U rate)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) return false;
    foundState = dcb;
    foundStateValid = true;
    dcb.BaudRate = rate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    return SetCommState(h, &dcb) != 0;
}

void purge(HANDLE h, bool& ok)
{
    ok = PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR) != 0;
}

// Opens and configures the device; the handle, or INVALID_HANDLE_VALUE with
// the last error set when it is missing, held by another program or not a
// serial port (ERROR_BAD_DEVICE).
//
// Only a COM port is ever written to or set. A name that is no COM name is
// never opened: a file that is there is refused as no serial port. A COM
// name is refused unless its handle is a character device that reports a
// line state (GetCommState), before anything is set or written.
HANDLE deviceOpen(const char* device, INT32U rate)
{
    const int n = comNumberOf(device);
    if (n == 0) {
        SetLastError(GetFileAttributesA(device) == INVALID_FILE_ATTRIBUTES ? ERROR_FILE_NOT_FOUND
                                                                           : ERROR_BAD_DEVICE);
        return INVALID_HANDLE_VALUE;
    }
    const std::string name = "\\\\.\\COM" + std::to_string(n);
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return h;
    DCB state{};
    state.DCBlength = sizeof state;
    if (GetFileType(h) != FILE_TYPE_CHAR || !GetCommState(h, &state)) {
        CloseHandle(h);
        SetLastError(ERROR_BAD_DEVICE);
        return INVALID_HANDLE_VALUE;
    }
    foundStateValid = false;
    foundTimeoutsValid = false;
    if (!lineSettingsApply(h, rate)) say("串口设置出错!\n");
    if (!SetupComm(h, kQueueSize, kQueueSize)) say("设置串口缓冲区失败！\n");
    bool purged = false;
    purge(h, purged);
    if (!purged) say("设置参数出错\n");
    COMMTIMEOUTS t{};
    foundTimeoutsValid = GetCommTimeouts(h, &foundTimeouts) != 0;
    t.ReadIntervalTimeout = kReadIntervalMs;
    (void)SetCommTimeouts(h, &t);
    purge(h, purged);
    return h;
}

}  // namespace

// A COM name stays with its port (Windows gives a USB adapter the same name
// each time it comes back), so a retake opens whatever the name now is.
bool linkcore::portHandleOpen(const char* device, INT32U rate, bool, int& error)
{
    HANDLE h = deviceOpen(device, rate);
    if (h == INVALID_HANDLE_VALUE) {
        error = static_cast<int>(GetLastError());
        return false;
    }
    commHandle = h;
    readEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ++session.generation;
    session.lost = false;
    if (!timerRaised) timerRaised = timeBeginPeriod(1) == TIMERR_NOERROR;
    openCountBump();
    return true;
}

void linkcore::portHandleRelease()
{
    if (commHandle != INVALID_HANDLE_VALUE) {
        (void)SetCommMask(commHandle, 0);
        bool purged = false;
        purge(commHandle, purged);
        // What this link changed goes back as it was found, so that the port
        // is as before for the next program.
        if (foundStateValid) (void)SetCommState(commHandle, &foundState);
        if (foundTimeoutsValid) (void)SetCommTimeouts(commHandle, &foundTimeouts);
        CloseHandle(commHandle);
        commHandle = INVALID_HANDLE_VALUE;
        foundStateValid = false;
        foundTimeoutsValid = false;
    }
    if (readEvent != nullptr) {
        CloseHandle(readEvent);
        readEvent = nullptr;
    }
    if (timerRaised) {
        timeEndPeriod(1);
        timerRaised = false;
    }
    openCountBump();
}

bool linkcore::portDeviceRetryable(const char*)
{
    // A COM name stays with its port: an adapter plugged in again comes back
    // under the same name.
    return true;
}

std::string linkcore::portLockHolder(const std::string&)
{
    return "";
}

bool linkcore::portHandleValid()
{
    return commHandle != INVALID_HANDLE_VALUE;
}

std::string linkcore::portDeviceNamed(const char* name)
{
    const int n = comNumberOf(name);
    // A name that is no COM port is kept as given: its open fails.
    return n == 0 ? std::string(name) : "\\\\.\\COM" + std::to_string(n);
}

std::string linkcore::portDeviceProblem(const std::string& device)
{
    return comNumberOf(device.c_str()) != 0
               ? ""
               : "the device must be a COM port (COM7 or \\\\.\\COM7), not " + device;
}

std::string linkcore::portDeviceDefault(INT8U port)
{
    return "\\\\.\\COM" + std::to_string(port);
}

namespace {

// Under commLock: the receive queue's state; false (and the device marked
// lost) when the port no longer answers.
bool portStatus(COMSTAT& stat)
{
    DWORD errors = 0;
    if (ClearCommError(commHandle, &errors, &stat)) return true;
    linkLostMark();
    return false;
}

}  // namespace

INT32U uartDatRead()
{
    INT32U got = 0;
    {
        std::lock_guard<std::recursive_mutex> g(commLock);
        retryIfDue();
        COMSTAT stat{};
        if (commHandle != INVALID_HANDLE_VALUE && portStatus(stat) && stat.cbInQue > 0) {
            const DWORD want = stat.cbInQue < kReadMax ? stat.cbInQue : static_cast<DWORD>(kReadMax);
            OVERLAPPED ov{};
            ov.hEvent = readEvent;
            if (readEvent != nullptr) ResetEvent(readEvent);
            DWORD read = 0;
            if (ReadFile(commHandle, readBuf, want, &read, &ov)) {
                got = read;
            } else if (GetLastError() == ERROR_IO_PENDING) {
                // Bytes that this read delivers after the wait are not used.
                (void)WaitForSingleObject(readEvent, kPendingReadWaitMs);
            } else {
                linkLostMark();
            }
        }
    }
    deliverEvents();
    return got;
}

INT32U uartPortWrite(const INT8U* bytes, std::size_t n, FrameWritten written)
{
    if (bytes == nullptr || n == 0 || n > kQueueSize) return 0;
    std::lock_guard<std::mutex> frame(frameWriteLock);
    unsigned long generation = 0;
    bool first = true;
    // The frame is handed over only when the transmit queue can take it
    // whole and no flow control holds the line, so that WriteFile returns at
    // once; until then commLock is let go between looks.
    const Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(kWriteStallMs);
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> g(commLock);
            if (first) {
                retryIfDue();
                generation = session.generation;
                first = false;
            }
            if (commHandle == INVALID_HANDLE_VALUE || session.generation != generation) return 0;
            COMSTAT stat{};
            if (!portStatus(stat)) return 0;
            const bool held = stat.fCtsHold || stat.fDsrHold || stat.fRlsdHold || stat.fXoffHold;
            if (!held && stat.cbOutQue + n <= kQueueSize) {
                DWORD done = 0;
                if (!WriteFile(commHandle, bytes, static_cast<DWORD>(n), &done, nullptr)) {
                    linkLostMark();
                    return 0;
                }
                if (done != n) return 0;
                if (written != nullptr) written(bytes, n);
                return static_cast<INT32U>(n);
            }
            if (Clock::now() >= giveUp) return 0;
        }
        Sleep(1);
    }
}

void uartWaitWake()
{
    {
        std::lock_guard<std::mutex> w(waitMutex);
        wakePending = true;
    }
    waitCv.notify_all();
}

void uartAlarmSet(Clock::time_point at)
{
    {
        std::lock_guard<std::mutex> w(waitMutex);
        alarmAt = at;
    }
    waitCv.notify_all();
}

bool uartWaitFor(std::chrono::microseconds timeout, WaitFor what)
{
    if (timeout < std::chrono::microseconds::zero()) timeout = std::chrono::microseconds::zero();
    if (wakeTake()) return false;
    const Clock::time_point deadline = Clock::now() + timeout;
    if (what == WaitFor::wakeOnly) {
        std::unique_lock<std::mutex> w(waitMutex);
        waitCv.wait_until(w, deadline, [] { return wakePending; });
        (void)wakeTakeLocked();
        return false;
    }
    if (what == WaitFor::alarm) {
        // A new alarm notifies the condition, so the wait looks at it again.
        std::unique_lock<std::mutex> w(waitMutex);
        for (;;) {
            if (wakeTakeLocked()) return false;
            const Clock::time_point now = Clock::now();
            if (alarmAt <= now) {
                alarmAt = Clock::time_point::max();
                return true;
            }
            if (now >= deadline) return false;
            const Clock::time_point seenAlarm = alarmAt;
            waitCv.wait_until(w, std::min(deadline, alarmAt),
                              [&] { return wakePending || alarmAt != seenAlarm; });
        }
    }
    for (;;) {
        bool open = false;
        bool waiting = false;
        unsigned long seen;
        {
            std::lock_guard<std::recursive_mutex> g(commLock);
            retryIfDue();
            COMSTAT stat{};
            if (commHandle != INVALID_HANDLE_VALUE && portStatus(stat)) {
                open = true;
                waiting = stat.cbInQue > 0;
            }
            std::lock_guard<std::mutex> w(waitMutex);
            seen = openCount;
        }
        deliverEvents();
        if (waiting) return true;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return false;
        // With a port: look again in a millisecond. Without: sleep until an
        // open, the deadline or a due retry.
        Clock::time_point until = deadline;
        if (open) {
            until = std::min(deadline, now + std::chrono::milliseconds(1));
        } else {
            std::lock_guard<std::recursive_mutex> g(commLock);
            if (session.lost && session.nextRetry < until) until = session.nextRetry;
        }
        std::unique_lock<std::mutex> w(waitMutex);
        const bool changed = waitCv.wait_until(w, until, [&] { return openCount != seen || wakePending; });
        if (wakeTakeLocked()) return false;
        if (changed) return false;
        if (!open && until == deadline) return false;
    }
}

}  // namespace quillon
