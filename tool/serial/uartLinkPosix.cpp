// SPDX-License-Identifier: MIT
// The serial link's port on a POSIX terminal device: for each link, the fd,
// its settings, reads, writes and waits, and the link's wake and alarm.
// Everything that touches the fd is done under the link's commLock.
//
// Waiting without the lock: each open port has its poll set (the port fd,
// the link's close eventfd and its wake eventfd), made at open and dropped
// at close. A wait for bytes takes a copy of it under commLock and counts
// itself among the port's pollers before it lets the lock go; a close
// writes the close eventfd while anyone polls the port and closes the fd
// only once every poller has left poll, so a wait never polls a closed fd
// or one whose number a reopen gave to another file. The eventfds and the
// alarm's timer live as long as the link; were the close eventfd missing
// (no descriptor left when the link was made), a close would wait for the
// pollers' own time-outs instead (the receiver's are at most 50 ms).
#include "uartLinkPort.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#if defined(__linux__)
#include <linux/serial.h>
#include <sys/prctl.h>
#endif

namespace quillon {

using namespace linkcore;

namespace {

// The USB device above a serial device, from sysfs: its vendor and product
// ("0403:6001"), its serial number ("" when it has none) and the port it is
// plugged into (the device's name on the bus, "1-1.2"). `model` is "" when
// the serial device is no USB adapter.
struct UsbIdentity {
    std::string model;
    std::string serial;
    std::string port;
};

// What identifies the device the last open took, so that a retry after its
// loss retakes only that device: its device number, the USB identity of an
// adapter, and when the path is a symbolic link, the link itself (which a
// renewal of the link replaces).
struct DeviceIdentity {
    dev_t rdev = 0;
    UsbIdentity usb;
    bool viaLink = false;
    dev_t linkDev = 0;
    ino_t linkIno = 0;
    timespec linkChanged{};
};

timespec timespecOf(std::chrono::microseconds d)
{
    if (d < std::chrono::microseconds::zero()) d = std::chrono::microseconds::zero();
    return timespec{static_cast<time_t>(d.count() / 1'000'000),
                    static_cast<long>(d.count() % 1'000'000) * 1000};
}

bool speedFor(INT32U rate, speed_t& speed)
{
    switch (rate) {
        case 50:
            speed = B50;
            return true;
        case 75:
            speed = B75;
            return true;
        case 110:
            speed = B110;
            return true;
        case 134:
            speed = B134;
            return true;
        case 150:
            speed = B150;
            return true;
        case 200:
            speed = B200;
            return true;
        case 300:
            speed = B300;
            return true;
        case 600:
            speed = B600;
            return true;
        case 1200:
            speed = B1200;
            return true;
        case 1800:
            speed = B1800;
            return true;
        case 2400:
            speed = B2400;
            return true;
        case 4800:
            speed = B4800;
            return true;
        case 9600:
            speed = B9600;
            return true;
        case 19200:
            speed = B19200;
            return true;
        case 38400:
            speed = B38400;
            return true;
        case 57600:
            speed = B57600;
            return true;
        case 115200:
            speed = B115200;
            return true;
        case 230400:
            speed = B230400;
            return true;
        case 460800:
            speed = B460800;
            return true;
        case 500000:
            speed = B500000;
            return true;
        case 576000:
            speed = B576000;
            return true;
        case 921600:
            speed = B921600;
            return true;
        case 1000000:
            speed = B1000000;
            return true;
        default:
            return false;
    }
}

// Raw 8N1 at `rate`, receiver on, parity checking off, no input or output
// processing; modem control (CLOCAL, HUPCL) and hardware flow control
// (CRTSCTS) stay as the port had them. Software flow control (IXON, IXOFF,
// IXANY) is switched off: the line is binary and every frame carries the
// segment byte 0x11, which is XON, so the driver would swallow it from every
// answer. Linux ports and pseudo-terminals start with IXON set. False when
// the port refused the settings.
bool lineSettingsApply(int fd, INT32U rate)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    t.c_iflag &=
        ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | INPCK | IMAXBEL | IXON | IXOFF | IXANY);
#ifdef IUCLC
    t.c_iflag &= ~IUCLC;
#endif
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
#ifdef CMSPAR
    t.c_cflag &= ~CMSPAR;
#endif
    t.c_cflag |= CS8 | CREAD;
    // With O_NONBLOCK an empty read then fails with EAGAIN, so a read of 0
    // bytes means end of file (a hung-up device), never "nothing yet".
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    speed_t speed;
    bool rateOk = speedFor(rate, speed);
    if (rateOk && (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0)) rateOk = false;
    if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
    return rateOk;
}

// Sets the driver's low-latency flag; true when this link set it (it was
// clear and the driver took the request), so that the release clears it.
bool lowLatencyRequest(int fd)
{
#if defined(__linux__) && defined(TIOCGSERIAL) && defined(ASYNC_LOW_LATENCY)
    serial_struct ss{};
    if (ioctl(fd, TIOCGSERIAL, &ss) != 0) return false;
    if ((ss.flags & ASYNC_LOW_LATENCY) != 0) return false;
    ss.flags |= ASYNC_LOW_LATENCY;
    return ioctl(fd, TIOCSSERIAL, &ss) == 0;
#else
    (void)fd;
    return false;
#endif
}

void lowLatencyClear(int fd)
{
#if defined(__linux__) && defined(TIOCGSERIAL) && defined(ASYNC_LOW_LATENCY)
    serial_struct ss{};
    if (ioctl(fd, TIOCGSERIAL, &ss) != 0) return;
    ss.flags &= ~ASYNC_LOW_LATENCY;
    (void)ioctl(fd, TIOCSSERIAL, &ss);
#else
    (void)fd;
#endif
}

// Unix98 pseudo-terminal slaves.
bool isPtyMajor(unsigned int m)
{
    return m >= 136 && m <= 143;
}

std::string sysfsLine(const std::string& file)
{
    std::string text;
    if (FILE* f = std::fopen(file.c_str(), "r")) {
        char line[256] = {};
        if (std::fgets(line, sizeof line, f) != nullptr) text = line;
        std::fclose(f);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The USB device above character device `rdev`: the nearest folder up its
// sysfs path that has a vendor number.
UsbIdentity usbIdentityOf(dev_t rdev)
{
    const std::string node =
        "/sys/dev/char/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
    char real[PATH_MAX];
    if (realpath(node.c_str(), real) == nullptr) return {};
    for (std::string dir = real; dir.size() > 1; dir = dir.substr(0, dir.rfind('/'))) {
        if (access((dir + "/idVendor").c_str(), F_OK) != 0) continue;
        UsbIdentity id;
        id.model = sysfsLine(dir + "/idVendor") + ":" + sysfsLine(dir + "/idProduct");
        id.serial = sysfsLine(dir + "/serial");
        id.port = dir.substr(dir.rfind('/') + 1);
        return id;
    }
    return {};
}

// Whether the USB device now above `rdev` is the adapter that was lost: of
// the same make, and with the same serial number, or, for an adapter that
// has none, in the same USB port (any other adapter of its make looks the
// same, down to its by-id name).
bool isLostAdapter(const DeviceIdentity& taken, dev_t rdev)
{
    const UsbIdentity now = usbIdentityOf(rdev);
    if (now.model != taken.usb.model) return false;
    return taken.usb.serial.empty() ? now.serial.empty() && now.port == taken.usb.port
                                    : now.serial == taken.usb.serial;
}

DeviceIdentity identityOf(const char* path, const struct stat& opened)
{
    DeviceIdentity id;
    id.rdev = opened.st_rdev;
    id.usb = usbIdentityOf(opened.st_rdev);
    struct stat l {};
    if (lstat(path, &l) == 0 && S_ISLNK(l.st_mode)) {
        id.viaLink = true;
        id.linkDev = l.st_dev;
        id.linkIno = l.st_ino;
        id.linkChanged = l.st_ctim;
    }
    return id;
}

// Whether the character device `path` names now is the one that was lost.
// Decided from the names alone, before the device is opened: an open can
// already raise the modem lines of a port that belongs to someone else.
// - A link made anew since (the simulator restarted, udev's by-id link of a
//   replugged adapter) names the device now meant, whatever it is; only a
//   lost USB adapter without a serial number must come back in its own USB
//   port, since every adapter of its make has the same by-id name.
// - Otherwise a pseudo-terminal never is: its number goes to the next
//   terminal anyone opens, so an old link to it names another program's.
// - Otherwise the same device number, and for a USB adapter the same adapter
//   (another adapter can get the lost one's number).
bool isLostDevice(const DeviceIdentity& taken, const char* path, const struct stat& named)
{
    struct stat l {};
    if (taken.viaLink && lstat(path, &l) == 0 && S_ISLNK(l.st_mode) &&
        (l.st_dev != taken.linkDev || l.st_ino != taken.linkIno ||
         l.st_ctim.tv_sec != taken.linkChanged.tv_sec || l.st_ctim.tv_nsec != taken.linkChanged.tv_nsec))
        return taken.usb.model.empty() || !taken.usb.serial.empty() || isLostAdapter(taken, named.st_rdev);
    if (isPtyMajor(major(named.st_rdev))) return false;
    if (named.st_rdev != taken.rdev) return false;
    return taken.usb.model.empty() || isLostAdapter(taken, named.st_rdev);
}

// UUCP lock files, as the usual serial tools take them (minicom, cu, tio,
// picocom): "LCK..<name>" in /var/lock, where <name> is the last part of the
// device's path, holding the owner's PID in ASCII, 10 characters and a line
// end. A lock whose process has gone is stale and removed. The folder can
// be given with QUILLON_LOCK_DIR (the tests' own).
//
// The lock files that links of this process hold now. Process-wide, as the
// lock files themselves are: each holds the process's PID, so a lock of this
// process's PID is another link's of this process (held) when it is listed
// here, and otherwise one this process failed to remove (stale).
std::mutex heldHereLock;
std::set<std::string> heldHere;
// Taken around a link's look at a lock file and its taking of it.
std::mutex deviceLockTaking;

bool heldHereHas(const std::string& file)
{
    std::lock_guard<std::mutex> g(heldHereLock);
    return heldHere.count(file) != 0;
}

std::string lockDir()
{
    const char* given = std::getenv("QUILLON_LOCK_DIR");
    return given != nullptr && given[0] != '\0' ? given : "/var/lock";
}

std::string lockFileOf(const std::string& path)
{
    return lockDir() + "/LCK.." + path.substr(path.rfind('/') + 1);
}

// The lock files that other tools may have taken for `device`: under the name
// it is given by and under the device that name resolves to.
std::vector<std::string> lockFilesOf(const std::string& device)
{
    std::vector<std::string> files{lockFileOf(deviceResolved(device))};
    if (const std::string given = lockFileOf(device); given != files[0]) files.push_back(given);
    return files;
}

// The PID a lock file holds: in ASCII or, from old UUCP tools, as a 4-byte
// binary number; 0 when it holds none that can be read, -1 when there is no
// lock file. Four bytes of digits (or blanks) and a line end ("100\n") are
// the ASCII form of a short PID, not a binary one.
long lockPidOf(const std::string& file)
{
    // Without waiting: a FIFO in the lock's place is held by nobody's PID.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? -1 : 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return 0;
    }
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    const auto ascii4 = [&] {
        if (text[3] != '\n') return false;
        bool digit = false;
        for (int i = 0; i < 3; ++i) {
            if (text[i] >= '0' && text[i] <= '9') {
                digit = true;
            } else if (text[i] != ' ') {
                return false;
            }
        }
        return digit;
    };
    if (n == 4 && !ascii4()) {
        std::int32_t binary = 0;
        std::memcpy(&binary, text, sizeof binary);
        return binary > 0 ? binary : 0;
    }
    if (n <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return pid > 0 && end != text ? pid : 0;
}

bool processAlive(long pid)
{
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

enum class LockTake { taken, notTaken, held };

// Takes the lock file: written beside it and linked to its name, so that it
// appears whole or not at all, and never over another's. A stale lock (its
// process gone) is removed first, and so is one of this process's own that
// no link of it holds. A lock folder that cannot be written is no failure:
// the lock is not taken.
LockTake lockTake(const std::string& file)
{
    const long self = static_cast<long>(getpid());
    for (int attempt = 0; attempt < 2; ++attempt) {
        const long pid = lockPidOf(file);
        if (pid == 0 || (pid > 0 && pid != self && processAlive(pid))) return LockTake::held;
        if (pid == self && heldHereHas(file)) return LockTake::held;
        if (pid > 0 && ::unlink(file.c_str()) != 0 && errno != ENOENT) return LockTake::held;
        const std::string temp = lockDir() + "/LTMP." + std::to_string(self);
        // A new file: whatever had the name (a link, a FIFO) goes first.
        (void)::unlink(temp.c_str());
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return LockTake::notTaken;
        char text[16];
        const int n = std::snprintf(text, sizeof text, "%10ld\n", self);
        const bool written = ::write(fd, text, static_cast<std::size_t>(n)) == n;
        ::close(fd);
        const bool linked = written && ::link(temp.c_str(), file.c_str()) == 0;
        const int linkError = errno;
        ::unlink(temp.c_str());
        if (linked) return LockTake::taken;
        if (!written || linkError != EEXIST) return LockTake::notTaken;
    }
    return LockTake::held;
}

// Removes the lock a link took (`taken`, "" when none), if it still holds
// this process's PID.
void lockFileRemove(std::string& taken)
{
    if (taken.empty()) return;
    if (lockPidOf(taken) == static_cast<long>(getpid())) ::unlink(taken.c_str());
    {
        std::lock_guard<std::mutex> g(heldHereLock);
        heldHere.erase(taken);
    }
    taken.clear();
}

// Takes the device's lock for a link, into `taken`: false (errno EBUSY) when
// another live process, or another link of this one, holds a lock of it.
bool deviceLock(const char* path, std::string& taken)
{
    const std::vector<std::string> files = lockFilesOf(path);
    for (std::size_t i = 1; i < files.size(); ++i) {
        const long pid = lockPidOf(files[i]);
        if (pid == 0 || (pid > 0 && pid != static_cast<long>(getpid()) && processAlive(pid)) ||
            (pid == static_cast<long>(getpid()) && heldHereHas(files[i]))) {
            errno = EBUSY;
            return false;
        }
    }
    // Taken and listed under the one lock, so that two links of this process
    // cannot both find the file stale.
    std::lock_guard<std::mutex> g(deviceLockTaking);
    switch (lockTake(files[0])) {
        case LockTake::held:
            errno = EBUSY;
            return false;
        case LockTake::taken: {
            taken = files[0];
            std::lock_guard<std::mutex> h(heldHereLock);
            heldHere.insert(taken);
            return true;
        }
        case LockTake::notTaken:
            return true;
    }
    return true;
}

bool errnoMeansGone(int e)
{
    return e == EIO || e == ENXIO || e == ENODEV || e == EBADF || e == EPIPE;
}

// The local port of one link.
class PosixPort final : public LocalPort {
public:
    explicit PosixPort(Core& link)
        : link_(link),
          wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          closeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          alarmFd_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK))
    {
    }
    ~PosixPort() override
    {
        for (const int fd : {wakeFd_, closeFd_, alarmFd_})
            if (fd >= 0) ::close(fd);
    }
    PosixPort(const PosixPort&) = delete;
    PosixPort& operator=(const PosixPort&) = delete;

    long readSome(INT8U* into, std::size_t max) override;
    long writeSome(const INT8U* bytes, std::size_t n) override;
    void writeDiscard() override;
    int roomWaitBegin() override;
    bool roomWait(int token) override;
    WatchBegin watchBegin(PortWatch& watch) override;
    WatchEnd watchWait(PortWatch& watch, Clock::time_point deadline) override;
    bool hungUp() override;
    bool handleOpen(const char* device, INT32U rate, bool retake, int& error) override;
    void handleRelease() override;
    bool handleValid() override { return handle_ >= 0; }
    bool deviceRetryable(const char* device) override;
    OpenFailure failureOf(const std::string& device, int error) override
    {
        return openFailureOf(device, error);
    }
    void reopenAhead(const char* device) override;
    void lockRelease() override { lockFileRemove(lockTaken_); }
    void wakeRaise() override;
    void wakeClear() override;
    void alarmSet(Clock::time_point at) override;
    Woke sleep(std::chrono::microseconds timeout, bool alarm) override;

private:
    int deviceOpen(const char* path, INT32U rate, bool retake);
    void pollersEnd();
    void pollerLeave();

    Core& link_;
    // The eventfd that ends a wait polling the port when a wake is asked
    // for: written and drained only under the waits' mutex, as wakePending is
    // set and taken, so it is readable exactly while a wake is pending.
    const int wakeFd_;
    // Readable only while a close waits for the pollers to leave.
    const int closeFd_;
    // The alarm of WaitFor::alarm: a timer descriptor on the monotonic
    // clock, which steady_clock reads, set from any thread without waking
    // the waiter; readable once it has fallen due. Were it missing, an alarm
    // wait would last its whole time-out.
    const int alarmFd_;
    // Waits polling the port fd right now; guarded by the waits' mutex.
    unsigned pollers_ = 0;

    // The rest is guarded by commLock.
    //
    // The fd of the open port, -1 when none, and its poll set: the port, the
    // close eventfd, the wake eventfd.
    int handle_ = -1;
    pollfd pollSet_[3] = {{-1, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    // What the open changed, put back by the release so that the port is as
    // it was for the next program: the terminal settings found, and whether
    // the low-latency flag was set by this link.
    termios foundSettings_{};
    bool foundSettingsValid_ = false;
    bool lowLatencySet_ = false;
    // A release that a reopen of the same device follows (reopenAhead)
    // leaves the settings as they are: the found ones, canonical input with
    // echo on a fresh terminal, would echo whatever the module sends until
    // the reopen has set the line again. They are kept, with the device they
    // belong to, for that reopen, and go back at a later release.
    bool reopenAhead_ = false;
    bool foundKept_ = false;
    dev_t foundKeptRdev_ = 0;
    // The device the last open took.
    DeviceIdentity taken_;
    // The lock file this link took, "" when none.
    std::string lockTaken_;
};

// Opens and configures the device; the fd, or -1 with errno set when the
// device is missing, held by someone else (EBUSY) or no terminal (ENOTTY).
// A retake (the retry of a lost device) opens only the lost device, and
// fails with ENODEV for any other.
//
// Only a terminal is ever written to or set: anything else (a regular file,
// a block device, a FIFO, a socket, /dev/null) is refused before the first
// byte. What the path names is looked at before it is opened, so that no
// file but a character device is opened at all, and again on the open fd,
// which cannot change under the link; O_NONBLOCK keeps the open of a FIFO
// that took the path meanwhile from blocking.
int PosixPort::deviceOpen(const char* path, INT32U rate, bool retake)
{
    struct stat named {};
    if (::stat(path, &named) != 0) return -1;
    if (!S_ISCHR(named.st_mode)) {
        errno = ENOTTY;
        return -1;
    }
    if (retake && !isLostDevice(taken_, path, named)) {
        errno = ENODEV;
        return -1;
    }
    if (!deviceLock(path, lockTaken_)) return -1;
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const auto refuse = [this, &fd](int error) {
        if (fd >= 0) ::close(fd);
        lockRelease();
        errno = error;
        return -1;
    };
    if (fd < 0) return refuse(errno);
    struct stat opened {};
    termios found{};
    if (fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || tcgetattr(fd, &found) != 0)
        return refuse(ENOTTY);
    // The path was given to another device between the look and the open.
    if (retake && opened.st_rdev != named.st_rdev) return refuse(ENODEV);
    // The flock refuses a second open also where TIOCEXCL does not (root, or
    // another fd of this same process).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return refuse(EBUSY);
    (void)ioctl(fd, TIOCEXCL);

    const bool kept = foundKept_ && opened.st_rdev == foundKeptRdev_;
    foundKept_ = false;
    if (!kept) {
        foundSettings_ = found;
        foundSettingsValid_ = true;
    }
    if (!lineSettingsApply(fd, rate)) link_.say("串口设置出错!\n");
    // Driver queue sizes cannot be set on a POSIX terminal: nothing to do.
    if (tcflush(fd, TCIOFLUSH) != 0) link_.say("设置参数出错\n");
    const bool latency = lowLatencyRequest(fd);
    lowLatencySet_ = latency || (kept && lowLatencySet_);
    (void)tcflush(fd, TCIOFLUSH);
    return fd;
}

// Under commLock, before the port fd is closed: ends every wait polling it
// and returns once they have all left poll. The pollers take no commLock on
// their way out, so this cannot wait for its own caller.
void PosixPort::pollersEnd()
{
    Waits& waits = *link_.waits;
    std::unique_lock<std::mutex> w(waits.mutex);
    if (pollers_ == 0) return;
    (void)eventfd_write(closeFd_, 1);
    waits.cv.wait(w, [this] { return pollers_ == 0; });
    eventfd_t drained = 0;
    (void)eventfd_read(closeFd_, &drained);
}

void PosixPort::pollerLeave()
{
    Waits& waits = *link_.waits;
    {
        std::lock_guard<std::mutex> w(waits.mutex);
        --pollers_;
    }
    waits.cv.notify_all();
}

bool PosixPort::handleOpen(const char* device, INT32U rate, bool retake, int& error)
{
    const int fd = deviceOpen(device, rate, retake);
    if (fd < 0) {
        error = errno;
        return false;
    }
    struct stat opened {};
    if (!retake && fstat(fd, &opened) == 0) taken_ = identityOf(device, opened);
    handle_ = fd;
    pollSet_[0].fd = fd;
    pollSet_[1].fd = closeFd_;
    pollSet_[2].fd = wakeFd_;
    ++link_.session.generation;
    link_.session.lost = false;
    link_.openCountBump();
    return true;
}

void PosixPort::reopenAhead(const char* device)
{
    struct stat named {};
    struct stat open {};
    reopenAhead_ = handle_ >= 0 && ::stat(device, &named) == 0 && S_ISCHR(named.st_mode) &&
                   fstat(handle_, &open) == 0 && named.st_rdev == open.st_rdev;
}

void PosixPort::handleRelease()
{
    if (handle_ >= 0) {
        // The waits go first, so that the settings found are put back the
        // moment before the close: a byte that arrives after them meets the
        // echo of a fresh terminal.
        pollersEnd();
        struct stat open {};
        foundKept_ = reopenAhead_ && foundSettingsValid_ && fstat(handle_, &open) == 0;
        foundKeptRdev_ = foundKept_ ? open.st_rdev : 0;
        (void)tcflush(handle_, TCIOFLUSH);
        if (!foundKept_) {
            if (foundSettingsValid_) (void)tcsetattr(handle_, TCSANOW, &foundSettings_);
            if (lowLatencySet_) lowLatencyClear(handle_);
            foundSettingsValid_ = false;
            lowLatencySet_ = false;
        }
        (void)ioctl(handle_, TIOCNXCL);
        (void)flock(handle_, LOCK_UN);
        ::close(handle_);
        handle_ = -1;
        pollSet_[0].fd = -1;
        lockRelease();
    }
    reopenAhead_ = false;
    link_.openCountBump();
}

// A path that names a pseudo-terminal slave itself (not a link to one) never
// gets its device back: the number is handed to the next program that asks
// for a terminal, and a retry would take that program's terminal.
bool PosixPort::deviceRetryable(const char* path)
{
    struct stat st {};
    if (lstat(path, &st) != 0) return true;
    if (!S_ISCHR(st.st_mode)) return true;
    return !isPtyMajor(major(st.st_rdev));
}

long PosixPort::readSome(INT8U* into, std::size_t max)
{
    // The fd does not block: the read takes what has arrived and fails with
    // EAGAIN when nothing has. A read of 0 bytes is the end of the device (a
    // hang-up).
    ssize_t r;
    do {
        r = ::read(handle_, into, max);
    } while (r < 0 && errno == EINTR);
    if (r > 0) return static_cast<long>(r);
    return r == 0 || errnoMeansGone(errno) ? kGone : 0;
}

long PosixPort::writeSome(const INT8U* bytes, std::size_t n)
{
    for (;;) {
        const ssize_t w = ::write(handle_, bytes, n);
        if (w >= 0) return static_cast<long>(w);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return errnoMeansGone(errno) ? kGone : kGiveUp;
    }
}

void PosixPort::writeDiscard()
{
    (void)tcflush(handle_, TCOFLUSH);
}

// The room is waited for on a dup of the fd, which a close of the port
// cannot turn into another file.
int PosixPort::roomWaitBegin()
{
    return fcntl(handle_, F_DUPFD_CLOEXEC, 0);
}

bool PosixPort::roomWait(int room)
{
    if (room < 0) return true;
    pollfd p{room, POLLOUT, 0};
    const int pr = poll(&p, 1, 20);
    ::close(room);
    return !(pr == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0);
}

// Under commLock and the waits' mutex: a copy of the port's poll set, and
// the wait counted among the port's pollers until watchWait leaves.
WatchBegin PosixPort::watchBegin(PortWatch& watch)
{
    std::lock_guard<std::mutex> w(link_.waits->mutex);
    if (handle_ < 0) {
        watch.seen = link_.waits->openCount;
        return WatchBegin::none;
    }
    watch.generation = link_.session.generation;
    watch.seen = link_.waits->openCount;
    for (int i = 0; i < 3; ++i) watch.fds[i] = pollSet_[i].fd;
    ++pollers_;
    return WatchBegin::watching;
}

// The port, its close and the wake.
WatchEnd PosixPort::watchWait(PortWatch& watch, Clock::time_point deadline)
{
    pollfd p[3] = {{watch.fds[0], POLLIN, 0}, {watch.fds[1], POLLIN, 0}, {watch.fds[2], POLLIN, 0}};
    const timespec ts =
        timespecOf(std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()));
    int pr;
    do {
        pr = ppoll(p, 3, &ts, nullptr);
    } while (pr < 0 && errno == EINTR);
    pollerLeave();
    if (pr <= 0) return WatchEnd::quiet;
    if ((p[2].revents & POLLIN) != 0 && link_.wakeTake()) return WatchEnd::ended;
    if ((p[1].revents & POLLIN) != 0) return WatchEnd::ended;  // closed under us
    if ((p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return WatchEnd::hungUp;
    return (p[0].revents & POLLIN) != 0 ? WatchEnd::readable : WatchEnd::quiet;
}

bool PosixPort::hungUp()
{
    pollfd q{handle_, POLLIN, 0};
    return poll(&q, 1, 0) == 1 && (q.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void PosixPort::wakeRaise()
{
    if (wakeFd_ >= 0) (void)eventfd_write(wakeFd_, 1);
}

void PosixPort::wakeClear()
{
    eventfd_t drained = 0;
    if (wakeFd_ >= 0) (void)eventfd_read(wakeFd_, &drained);
}

void PosixPort::alarmSet(Clock::time_point at)
{
    if (alarmFd_ < 0) return;
    itimerspec when{};
    if (at != Clock::time_point::max()) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
        // A time of zero would clear the timer instead of setting it.
        when.it_value =
            ns > 0 ? timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)}
                   : timespec{0, 1};
    }
    // Setting the timer also drops an expiry not yet read.
    (void)timerfd_settime(alarmFd_, TFD_TIMER_ABSTIME, &when, nullptr);
}

// The wake eventfd and, for an alarm, the timer; never the port.
Woke PosixPort::sleep(std::chrono::microseconds timeout, bool alarm)
{
    pollfd p[2] = {{wakeFd_, POLLIN, 0}, {alarm ? alarmFd_ : -1, POLLIN, 0}};
    const timespec ts = timespecOf(timeout);
    int pr;
    do {
        pr = ppoll(p, 2, &ts, nullptr);
    } while (pr < 0 && errno == EINTR);
    if (pr <= 0) return Woke::timeout;
    if ((p[0].revents & POLLIN) != 0 && link_.wakeTake()) return Woke::wake;
    if ((p[1].revents & POLLIN) == 0) return Woke::timeout;
    std::uint64_t expiries = 0;
    // Another thread may have set the timer again between the poll and
    // this read: then nothing is read and the alarm is not yet due.
    return ::read(p[1].fd, &expiries, sizeof expiries) == static_cast<ssize_t>(sizeof expiries)
               ? Woke::alarm
               : Woke::timeout;
}

}  // namespace

std::unique_ptr<LocalPort> linkcore::localPortMake(Core& link)
{
    return std::make_unique<PosixPort>(link);
}

std::string linkcore::portLockHolder(const std::string& device)
{
    for (const std::string& file : lockFilesOf(device)) {
        const long pid = lockPidOf(file);
        if (pid < 0 || pid == static_cast<long>(getpid()) || (pid > 0 && !processAlive(pid))) continue;
        if (pid == 0) return "lock file " + file;
        std::string name;
        if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "r")) {
            char line[64] = {};
            if (std::fgets(line, sizeof line, f) != nullptr) name = line;
            std::fclose(f);
        }
        while (!name.empty() && name.back() == '\n') name.pop_back();
        return "lock file " + file + " of PID " + std::to_string(pid) +
               (name.empty() ? "" : " (" + name + ")");
    }
    return "";
}

std::string linkcore::portDeviceNamed(const char* name)
{
    return name;
}

std::string linkcore::portDeviceProblem(const std::string& device)
{
    return device[0] == '/' ? "" : "the device must be an absolute path, not " + device;
}

std::string linkcore::portDeviceDefault(INT8U port)
{
    return "/dev/ttyS" + std::to_string(port - 1);
}

// A wait that sleeps until the rest of a frame is due must end when it is
// due: the default timer slack of Linux lets it end up to 50 us late, which
// every answer would pay.
void linkcore::portThreadPrepare()
{
#if defined(__linux__) && defined(PR_SET_TIMERSLACK)
    thread_local bool tightened = false;
    if (tightened) return;
    tightened = true;
    (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

}  // namespace quillon
