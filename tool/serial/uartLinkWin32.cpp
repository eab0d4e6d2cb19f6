// SPDX-License-Identifier: MIT
// The serial link's port on Windows: for each link, a COM device handle, its
// settings, the primitives of uartLinkPort.h on it and the link's alarm.
// Everything that touches the handle is done under the link's commLock.
//
// Waiting for bytes polls the receive queue (ClearCommError) once a
// millisecond without the lock, on a condition variable that an open, a
// close and uartWaitWake end at once. While a port is open the system timer
// runs at 1 ms (timeBeginPeriod), so that a 1 ms sleep of the wait, of the
// receiver and of the acknowledge wait lasts about 1 ms rather than a whole
// default tick of up to 15.6 ms.
//
// The steps are those of the Win32 serial interface: CreateFileA,
// Get/SetCommState, SetupComm (2048, 2048), PurgeComm, SetCommTimeouts (5 ms
// between bytes read, at most 1 s for a write), ClearCommError for the bytes
// waiting, ReadFile of at most 96 of them with an overlapped record on the
// synchronous handle (a read still pending is waited for 100 ms and its bytes
// are not used), WriteFile, SetCommMask(0) and CloseHandle at close. What it
// does not do:
// - it never waits in WaitCommEvent: uartWaitReadable looks at the receive
//   queue once a millisecond instead, with the system timer raised to 1 ms
//   (timeBeginPeriod) while a port is open, so that a run's 1 ms sleeps are
//   not stretched to the default tick of up to 15.6 ms;
// - a vanished device is found only by a call that fails (ClearCommError,
//   ReadFile, WriteFile): Windows has no hang-up to poll for;
// - it cannot tell who holds a port: a held port fails to open as busy.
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
constexpr DWORD kWriteStallMs = static_cast<DWORD>(kWriteStall.count());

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
bool lineSettingsApply(HANDLE h, INT32U rate, DCB& foundState, bool& foundStateValid)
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

// Under the link's commLock: the receive queue's state; false when the port
// no longer answers (the device has gone).
bool portStatus(HANDLE h, COMSTAT& stat)
{
    DWORD errors = 0;
    return ClearCommError(h, &errors, &stat) != 0;
}

// The local port of one link.
class WinPort final : public LocalPort {
public:
    explicit WinPort(Core& link) : link_(link) {}
    ~WinPort() override = default;
    WinPort(const WinPort&) = delete;
    WinPort& operator=(const WinPort&) = delete;

    long readSome(INT8U* into, std::size_t max) override;
    long writeSome(const INT8U* bytes, std::size_t n) override;
    // A frame is given up only before any of it was handed over: nothing of
    // it is in the driver.
    void writeDiscard() override {}
    int roomWaitBegin() override { return -1; }
    // Room is looked for again in a millisecond.
    bool roomWait(int) override
    {
        Sleep(1);
        return true;
    }
    WatchBegin watchBegin(PortWatch& watch) override;
    WatchEnd watchWait(PortWatch& watch, Clock::time_point deadline) override;
    bool hungUp() override { return false; }
    bool handleOpen(const char* device, INT32U rate, bool retake, int& error) override;
    void handleRelease() override;
    bool handleValid() override { return handle_ != INVALID_HANDLE_VALUE; }
    // A COM name stays with its port: an adapter plugged in again comes back
    // under the same name.
    bool deviceRetryable(const char*) override { return true; }
    OpenFailure failureOf(const std::string& device, int error) override
    {
        return openFailureOf(device, error);
    }
    // A COM port has no echo: its settings go back at every release.
    void reopenAhead(const char*) override {}
    void lockRelease() override {}
    void wakeRaise() override {}
    void wakeClear() override {}
    void alarmSet(Clock::time_point at) override;
    Woke sleep(std::chrono::microseconds timeout, bool alarm) override;

private:
    HANDLE deviceOpen(const char* device, INT32U rate);

    Core& link_;
    // The open port, INVALID_HANDLE_VALUE when none; the read completion
    // event; the settings found at open, put back at close. Guarded by
    // commLock.
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    HANDLE readEvent_ = nullptr;
    DCB foundState_{};
    bool foundStateValid_ = false;
    COMMTIMEOUTS foundTimeouts_{};
    bool foundTimeoutsValid_ = false;
    // This link's request of the 1 ms system timer (the system counts the
    // requests of the process).
    bool timerRaised_ = false;
    // The alarm of WaitFor::alarm; time_point::max() when none is set.
    // Guarded by the waits' mutex; a new alarm notifies their condition, so
    // that its wait looks again.
    Clock::time_point alarmAt_ = Clock::time_point::max();
};

// Opens and configures the device; the handle, or INVALID_HANDLE_VALUE with
// the last error set when it is missing, held by another program or not a
// serial port (ERROR_BAD_DEVICE).
//
// Only a COM port is ever written to or set. A name that is no COM name is
// never opened: a file that is there is refused as no serial port. A COM
// name is refused unless its handle is a character device that reports a
// line state (GetCommState), before anything is set or written.
HANDLE WinPort::deviceOpen(const char* device, INT32U rate)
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
    foundStateValid_ = false;
    foundTimeoutsValid_ = false;
    if (!lineSettingsApply(h, rate, foundState_, foundStateValid_)) link_.say("串口设置出错!\n");
    if (!SetupComm(h, kQueueSize, kQueueSize)) link_.say("设置串口缓冲区失败！\n");
    bool purged = false;
    purge(h, purged);
    if (!purged) link_.say("设置参数出错\n");
    // Every write ends within kWriteStallMs, taken whole or not (a line that
    // flow control or a full queue holds): a port whose writes cannot be
    // bounded so is not used, as the link could then hang in a write for good.
    COMMTIMEOUTS t{};
    foundTimeoutsValid_ = GetCommTimeouts(h, &foundTimeouts_) != 0;
    t.ReadIntervalTimeout = kReadIntervalMs;
    t.WriteTotalTimeoutConstant = kWriteStallMs;
    if (!SetCommTimeouts(h, &t)) {
        const DWORD error = GetLastError();
        if (foundStateValid_) (void)SetCommState(h, &foundState_);
        CloseHandle(h);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    purge(h, purged);
    return h;
}

// A COM name stays with its port (Windows gives a USB adapter the same name
// each time it comes back), so a retake opens whatever the name now is.
bool WinPort::handleOpen(const char* device, INT32U rate, bool, int& error)
{
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (ev == nullptr) {
        error = static_cast<int>(GetLastError());
        return false;
    }
    HANDLE h = deviceOpen(device, rate);
    if (h == INVALID_HANDLE_VALUE) {
        error = static_cast<int>(GetLastError());
        CloseHandle(ev);
        return false;
    }
    handle_ = h;
    readEvent_ = ev;
    ++link_.session.generation;
    link_.session.lost = false;
    if (!timerRaised_) timerRaised_ = timeBeginPeriod(1) == TIMERR_NOERROR;
    link_.openCountBump();
    return true;
}

void WinPort::handleRelease()
{
    if (handle_ != INVALID_HANDLE_VALUE) {
        (void)SetCommMask(handle_, 0);
        bool purged = false;
        purge(handle_, purged);
        // What this link changed goes back as it was found, so that the port
        // is as before for the next program.
        if (foundStateValid_) (void)SetCommState(handle_, &foundState_);
        if (foundTimeoutsValid_) (void)SetCommTimeouts(handle_, &foundTimeouts_);
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        foundStateValid_ = false;
        foundTimeoutsValid_ = false;
    }
    if (readEvent_ != nullptr) {
        CloseHandle(readEvent_);
        readEvent_ = nullptr;
    }
    if (timerRaised_) {
        timeEndPeriod(1);
        timerRaised_ = false;
    }
    link_.openCountBump();
}

long WinPort::readSome(INT8U* into, std::size_t max)
{
    COMSTAT stat{};
    if (!portStatus(handle_, stat)) return kGone;
    if (stat.cbInQue == 0) return 0;
    const DWORD want = stat.cbInQue < max ? stat.cbInQue : static_cast<DWORD>(max);
    OVERLAPPED ov{};
    ov.hEvent = readEvent_;
    ResetEvent(readEvent_);
    DWORD read = 0;
    if (ReadFile(handle_, into, want, &read, &ov)) return static_cast<long>(read);
    if (GetLastError() != ERROR_IO_PENDING) return kGone;
    // Bytes that this read delivers after the wait are not used.
    (void)WaitForSingleObject(readEvent_, kPendingReadWaitMs);
    return 0;
}

// The frame is handed over whole, and only when the transmit queue can take
// it and no flow control holds the line, so that WriteFile returns at once;
// until then it takes nothing. A line held after the look (or a driver that
// reports no queue) ends WriteFile at its time-out with the frame taken in
// part: as on POSIX, the write fails, what the driver still holds of it is
// discarded, and the port stays.
long WinPort::writeSome(const INT8U* bytes, std::size_t n)
{
    if (n > kQueueSize) return kGiveUp;
    COMSTAT stat{};
    if (!portStatus(handle_, stat)) return kGone;
    const bool held = stat.fCtsHold || stat.fDsrHold || stat.fRlsdHold || stat.fXoffHold;
    if (held || stat.cbOutQue + n > kQueueSize) return 0;
    DWORD done = 0;
    if (!WriteFile(handle_, bytes, static_cast<DWORD>(n), &done, nullptr)) {
        const DWORD e = GetLastError();
        if (e != ERROR_TIMEOUT && e != ERROR_SEM_TIMEOUT && e != ERROR_COUNTER_TIMEOUT) return kGone;
        done = 0;
    }
    if (done == n) return static_cast<long>(n);
    (void)PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR);
    return kGiveUp;
}

// Windows has no hang-up to wait for: the receive queue is looked at once a
// millisecond, the wait ending early on an open, a close or a wake.
WatchBegin WinPort::watchBegin(PortWatch& watch)
{
    COMSTAT stat{};
    if (!portStatus(handle_, stat)) return WatchBegin::gone;
    if (stat.cbInQue > 0) return WatchBegin::ready;
    std::lock_guard<std::mutex> w(link_.waits->mutex);
    watch.generation = link_.session.generation;
    watch.seen = link_.waits->openCount;
    return WatchBegin::watching;
}

WatchEnd WinPort::watchWait(PortWatch& watch, Clock::time_point deadline)
{
    Waits& waits = *link_.waits;
    const Clock::time_point until = std::min(deadline, Clock::now() + std::chrono::milliseconds(1));
    std::unique_lock<std::mutex> w(waits.mutex);
    const bool changed =
        waits.cv.wait_until(w, until, [&] { return waits.openCount != watch.seen || waits.wakePending; });
    if (link_.wakeTakeLocked()) return WatchEnd::ended;
    return changed ? WatchEnd::ended : WatchEnd::quiet;
}

void WinPort::alarmSet(Clock::time_point at)
{
    {
        std::lock_guard<std::mutex> w(link_.waits->mutex);
        alarmAt_ = at;
    }
    link_.waits->cv.notify_all();
}

Woke WinPort::sleep(std::chrono::microseconds timeout, bool alarm)
{
    Waits& waits = *link_.waits;
    const Clock::time_point deadline = Clock::now() + timeout;
    std::unique_lock<std::mutex> w(waits.mutex);
    if (!alarm) {
        waits.cv.wait_until(w, deadline, [&] { return waits.wakePending; });
        return link_.wakeTakeLocked() ? Woke::wake : Woke::timeout;
    }
    for (;;) {
        if (link_.wakeTakeLocked()) return Woke::wake;
        const Clock::time_point now = Clock::now();
        if (alarmAt_ <= now) {
            alarmAt_ = Clock::time_point::max();
            return Woke::alarm;
        }
        if (now >= deadline) return Woke::timeout;
        const Clock::time_point seenAlarm = alarmAt_;
        waits.cv.wait_until(w, std::min(deadline, alarmAt_),
                            [&] { return waits.wakePending || alarmAt_ != seenAlarm; });
    }
}

}  // namespace

std::unique_ptr<LocalPort> linkcore::localPortMake(Core& link)
{
    return std::make_unique<WinPort>(link);
}

std::string linkcore::portLockHolder(const std::string&)
{
    return "";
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

void linkcore::portThreadPrepare() {}

}  // namespace quillon
