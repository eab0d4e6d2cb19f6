// SPDX-License-Identifier: MIT
// The serial link on real pseudo-terminals: the test holds the master side
// (the "module") and maps a port number to the slave path. Each case has a
// link of its own.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <linux/loop.h>
#include <linux/serial.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "uartLink.h"

using namespace quillon;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Generous limit for anything the test waits for.
constexpr auto kPatience = 10s;

// The link of the case under way: each case makes its own (SerialLink).
Link* caseLink = nullptr;

Link& theLink()
{
    return *caseLink;
}

struct Pty {
    int master = -1;
    int slave = -1;  // the test's own fd on the slave, for queries
    std::string path;

    Pty()
    {
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
    }
    ~Pty() { closeAll(); }
    void closeAll()
    {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
        master = slave = -1;
    }
    int waiting() const
    {
        int n = -1;
        ioctl(slave, FIONREAD, &n);
        return n;
    }
    // Reads what the link wrote, up to `n` bytes, waiting at most kPatience.
    std::vector<INT8U> drain(std::size_t n, std::chrono::milliseconds idle = kPatience) const
    {
        std::vector<INT8U> got;
        INT8U buf[4096];
        auto deadline = std::chrono::steady_clock::now() + idle;
        while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) != 1 || (p.revents & POLLIN) == 0) continue;
            ssize_t r = ::read(master, buf, sizeof buf);
            if (r > 0) got.insert(got.end(), buf, buf + r);
        }
        return got;
    }
};

struct Recorder : LinkEvents {
    std::mutex m;
    int failed = 0, lost = 0, restored = 0, shared = 0;
    std::vector<std::string> sharedWith;  // of the last openShared
    INT8U port = 0;
    std::string device;
    OpenFailure::Reason reason = OpenFailure::Reason::other;  // of the last failed open
    std::string detail;                                       // and its detail
    // A callback made while the link's commLock is held by another thread would show
    // here as a lock that cannot be taken.
    bool lockFreeInCallbacks = true;

    void note(int& counter, INT8U p, const std::string& d)
    {
        std::thread probe([this] {
            if (theLink().commLock().try_lock())
                theLink().commLock().unlock();
            else
                lockFreeInCallbacks = false;
        });
        probe.join();
        std::lock_guard<std::mutex> g(m);
        ++counter;
        port = p;
        device = d;
    }
    void openFailed(INT8U p, const std::string& d) override { note(failed, p, d); }
    void openFailReason(INT8U, const std::string&, const OpenFailure& why) override
    {
        std::lock_guard<std::mutex> g(m);
        reason = why.reason;
        detail = why.detail;
    }
    void openShared(INT8U, const std::string&, const std::vector<std::string>& holders) override
    {
        std::lock_guard<std::mutex> g(m);
        ++shared;
        sharedWith = holders;
    }
    void linkLost(INT8U p, const std::string& d) override { note(lost, p, d); }
    void linkRestored(INT8U p, const std::string& d) override { note(restored, p, d); }
    int get(const int& counter)
    {
        std::lock_guard<std::mutex> g(m);
        return counter;
    }
};

std::string fileBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void mapPort(INT8U port, const std::string& path)
{
    setenv(("QUILLON_COM" + std::to_string(port)).c_str(), path.c_str(), 1);
}

// True when the link's side of the pty cannot take more: the master has not
// read and its input queue is full.
bool pollOutFull(int master)
{
    int queued = 0;
    return ioctl(master, FIONREAD, &queued) == 0 && queued > 0;
}

template <typename Pred>
bool eventually(Pred pred)
{
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Runs theLink().waitReadable(limitMs) on a thread of its own, calls `during` once
// that thread has begun, and returns what the wait returned when it ended.
template <typename During>
bool waitThrough(int limitMs, During during)
{
    std::atomic<bool> waiting{false}, done{false};
    bool readable = true;
    std::thread waiter([&] {
        waiting = true;
        readable = theLink().waitReadable(limitMs);
        done = true;
    });
    const bool began = eventually([&] { return waiting.load(); });
    EXPECT_TRUE(began);
    if (began) during();
    EXPECT_TRUE(eventually([&] { return done.load(); }));
    waiter.join();
    return readable;
}

// Calls the link the way the receiver thread does, until pred holds.
template <typename Pred>
bool pollLinkUntil(Pred pred, std::vector<INT8U>* bytes = nullptr)
{
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        theLink().waitReadable(20);
        INT32U n = theLink().read();
        if (bytes != nullptr) bytes->insert(bytes->end(), theLink().readBuf(), theLink().readBuf() + n);
    }
    return true;
}

class SerialLink : public ::testing::Test {
protected:
    Recorder rec;
    fs::path dir;
    fs::path locks;
    // The case's own link, ended before what it tells.
    Link link_;

    void SetUp() override
    {
        caseLink = &link_;
        theLink().eventsSet(&rec);
        char tmpl[] = "/tmp/quillon-serial-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // No port map of the user's: the mapping is the environment's and
        // the defaults.
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        // The UUCP lock files go to a folder of the test's own.
        locks = dir / "lock";
        fs::create_directory(locks);
        setenv("QUILLON_LOCK_DIR", locks.c_str(), 1);
    }
    void TearDown() override
    {
        theLink().close();
        theLink().eventsSet(nullptr);
        caseLink = nullptr;
        fs::remove_all(dir);
    }
};

TEST_F(SerialLink, ReadsAtMost96WaitingBytesAndNeverWaits)
{
    Pty pty;
    mapPort(2, pty.path);
    ASSERT_TRUE(theLink().portOpen(2, 115200));

    EXPECT_EQ(theLink().read(), 0u) << "nothing has arrived";
    EXPECT_FALSE(theLink().waitReadable(20));

    INT8U out[200];
    for (int i = 0; i < 200; ++i) out[i] = static_cast<INT8U>(i * 7 + 1);
    // XON, XOFF, ^C, CR and DEL must pass unchanged like any other byte.
    const INT8U special[] = {0x11, 0x13, 0x03, 0x0D, 0x7F, 0x00, 0xFF};
    std::copy(std::begin(special), std::end(special), out);
    ASSERT_EQ(::write(pty.master, out, sizeof out), 200);
    ASSERT_TRUE(eventually([&] { return pty.waiting() == 200; }));

    EXPECT_TRUE(theLink().waitReadable(1000));
    std::vector<INT8U> got;
    for (INT32U expected : {96u, 96u, 8u}) {
        INT32U n = theLink().read();
        EXPECT_EQ(n, expected);
        got.insert(got.end(), theLink().readBuf(), theLink().readBuf() + n);
    }
    EXPECT_EQ(got, std::vector<INT8U>(out, out + 200));
    EXPECT_EQ(theLink().read(), 0u);
    EXPECT_EQ(rec.get(rec.lost), 0);
}

TEST_F(SerialLink, SetsRaw8N1KeepsHardwareFlowControlAndPutsTheFoundSettingsBackAtClose)
{
    struct Case {
        INT32U rate;
        speed_t speed;
        bool flowBefore;
    };
    const Case cases[] = {
        {1200, B1200, true},
        {9600, B9600, false},
        {115200, B115200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Pty pty;
        termios t{};
        ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
        // A cooked 7E2 line, with or without hardware flow control and modem
        // control.
        t.c_iflag |= IXANY;
        t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB;
        t.c_iflag |= ICRNL | INPCK | ISTRIP;
        t.c_oflag |= OPOST;
        t.c_lflag |= ICANON | ECHO | ISIG;
        if (c.flowBefore) {
            t.c_cflag = (t.c_cflag | CRTSCTS) & ~CLOCAL;
            t.c_iflag |= IXON | IXOFF;
        } else {
            t.c_cflag = (t.c_cflag & ~CRTSCTS) | CLOCAL;
            t.c_iflag &= ~(IXON | IXOFF);
        }
        cfsetispeed(&t, B2400);
        cfsetospeed(&t, B2400);
        ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &t), 0);
        termios found{};
        ASSERT_EQ(tcgetattr(pty.slave, &found), 0);

        mapPort(3, pty.path);
        ASSERT_TRUE(theLink().portOpen(3, c.rate));
        termios a{};
        ASSERT_EQ(tcgetattr(pty.slave, &a), 0);
        EXPECT_EQ(cfgetispeed(&a), c.speed);
        EXPECT_EQ(cfgetospeed(&a), c.speed);
        EXPECT_EQ(a.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(a.c_cflag & (PARENB | CSTOPB), 0u);
        EXPECT_NE(a.c_cflag & CREAD, 0u);
        EXPECT_EQ(a.c_iflag & (ICRNL | INPCK | ISTRIP), 0u);
        EXPECT_EQ(a.c_oflag & OPOST, 0u);
        EXPECT_EQ(a.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ((a.c_cflag & CRTSCTS) != 0, c.flowBefore);
        EXPECT_EQ((a.c_cflag & CLOCAL) != 0, !c.flowBefore);
        // Software flow control would eat the segment byte 0x11 (XON).
        EXPECT_EQ(a.c_iflag & (IXON | IXOFF | IXANY), 0u);

        // A reopen and the close leave the line as the link found it.
        ASSERT_TRUE(theLink().portOpen(3, 57600));
        theLink().close();
        termios after{};
        ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
        EXPECT_EQ(cfgetospeed(&after), B2400);
        EXPECT_EQ(after.c_cflag, found.c_cflag);
        EXPECT_EQ(after.c_iflag, found.c_iflag);
        EXPECT_EQ(after.c_oflag, found.c_oflag);
        EXPECT_EQ(after.c_lflag, found.c_lflag);
    }
}

// The UART named by QUILLON_TEST_UART when its driver keeps a low-latency
// flag, or "". Only a UART given so: the test reconfigures it, and the
// machine's own serial ports are never the tests' to touch.
std::string lowLatencyUart(int& flags)
{
    const char* given = std::getenv("QUILLON_TEST_UART");
    if (given == nullptr || *given == '\0') return "";
    const std::string path = given;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "";
    serial_struct ss{};
    const bool ok = ioctl(fd, TIOCGSERIAL, &ss) == 0 && ss.type != PORT_UNKNOWN;
    ::close(fd);
    if (!ok) return "";
    flags = ss.flags;
    return path;
}

bool lowLatencyOn(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    serial_struct ss{};
    const bool on = fd >= 0 && ioctl(fd, TIOCGSERIAL, &ss) == 0 && (ss.flags & ASYNC_LOW_LATENCY) != 0;
    if (fd >= 0) ::close(fd);
    return on;
}

void lowLatencyPut(const std::string& path, bool on)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    serial_struct ss{};
    ASSERT_EQ(ioctl(fd, TIOCGSERIAL, &ss), 0);
    ss.flags = on ? (ss.flags | ASYNC_LOW_LATENCY) : (ss.flags & ~ASYNC_LOW_LATENCY);
    ASSERT_EQ(ioctl(fd, TIOCSSERIAL, &ss), 0);
    ::close(fd);
}

TEST_F(SerialLink, LowLatencyFlagIsPutBackAtCloseAndAtAReopen)
{
    int found = 0;
    const std::string uart = lowLatencyUart(found);
    if (uart.empty())
        GTEST_SKIP()
            << "QUILLON_TEST_UART names no UART whose driver has a low-latency flag (a bench UART the "
               "test may reconfigure, e.g. QUILLON_TEST_UART=/dev/ttyS0)";
    mapPort(11, uart);
    for (bool before : {false, true}) {
        SCOPED_TRACE(before ? "flag set before" : "flag clear before");
        lowLatencyPut(uart, before);
        ASSERT_TRUE(theLink().portOpen(11, 9600));
        EXPECT_TRUE(lowLatencyOn(uart)) << "set while the link has the port";
        ASSERT_TRUE(theLink().portOpen(11, 115200));
        EXPECT_TRUE(lowLatencyOn(uart));
        theLink().close();
        EXPECT_EQ(lowLatencyOn(uart), before) << "as found, after a reopen and the close";
    }
    lowLatencyPut(uart, (found & ASYNC_LOW_LATENCY) != 0);
}

TEST_F(SerialLink, HoldsThePortExclusivelyUntilClosed)
{
    Pty pty;
    mapPort(4, pty.path);
    ASSERT_TRUE(theLink().portOpen(4, 9600));
    int excl = 0;
    ASSERT_EQ(ioctl(pty.slave, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 1) << "other tools must see the port as busy";
    int other = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    if (other >= 0) {  // only root gets past the exclusive mode
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
    }

    theLink().close();
    EXPECT_FALSE(theLink().isOpen());
    ASSERT_EQ(ioctl(pty.slave, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 0);
    other = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

// Holds the device the way another serial tool would: open plus flock.
int holdDevice(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(SerialLink, HeldPortFailsToOpenAndTheLinkStaysClosed)
{
    const INT8U data[] = {0x7E, 0x01, 0x01, 0x11, 0x01, 0x6E};
    for (bool byChild : {false, true}) {
        SCOPED_TRACE(byChild ? "held by another process" : "held by another fd of this process");
        Pty pty;
        mapPort(5, pty.path);
        int holder = -1;
        pid_t child = -1;
        int release[2] = {-1, -1};
        if (!byChild) {
            holder = holdDevice(pty.path);
            ASSERT_GE(holder, 0);
        } else {
            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            ASSERT_EQ(pipe(release), 0);
            child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                char c = holdDevice(pty.path) >= 0 ? 'y' : 'n';
                (void)!::write(ready[1], &c, 1);
                (void)!::read(release[0], &c, 1);
                _exit(0);
            }
            char c = 0;
            ASSERT_EQ(::read(ready[0], &c, 1), 1);
            ::close(ready[0]);
            ::close(ready[1]);
            ASSERT_EQ(c, 'y');
        }

        int failedBefore = rec.get(rec.failed);
        EXPECT_FALSE(theLink().portOpen(5, 9600));
        EXPECT_EQ(rec.get(rec.failed), failedBefore + 1);
        EXPECT_EQ(rec.reason, OpenFailure::Reason::busy);
        EXPECT_EQ(rec.port, 5);
        EXPECT_EQ(rec.device, pty.path);
        EXPECT_TRUE(rec.lockFreeInCallbacks);
        EXPECT_EQ(theLink().portNumber().load(), 5);
        EXPECT_FALSE(theLink().isOpen());
        EXPECT_EQ(theLink().read(), 0u);
        EXPECT_EQ(theLink().write(data, sizeof data), 0u);

        if (holder >= 0) ::close(holder);
        if (child > 0) {
            char c = 'x';
            (void)!::write(release[1], &c, 1);
            waitpid(child, nullptr, 0);
            ::close(release[0]);
            ::close(release[1]);
        }
        // Free again: the next open succeeds and writes go out.
        EXPECT_TRUE(theLink().portOpen(5, 9600));
        EXPECT_EQ(theLink().write(data, sizeof data), sizeof data);
        EXPECT_EQ(pty.drain(sizeof data), std::vector<INT8U>(data, data + sizeof data));
        theLink().close();
    }
}

std::string lockText(long pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    return text;
}

// A process that has ended and been reaped: its PID names no process.
pid_t deadPid()
{
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// UUCP lock files of other serial tools (minicom takes only those) are
// honoured: a live process's lock keeps the port shut and the device as it
// was; a dead one's is removed. The link's own lock holds its PID as the
// other tools write it, and goes at close.
TEST_F(SerialLink, LockFilesOfLiveProcessesAreHonouredStaleOnesReplacedOwnRemovedAtClose)
{
    Pty pty;
    const std::string number = pty.path.substr(pty.path.rfind('/') + 1);
    const fs::path link = dir / "bench-port";
    fs::create_symlink(pty.path, link);
    const fs::path deviceLock = locks / ("LCK.." + number);
    const fs::path linkLock = locks / "LCK..bench-port";
    const std::string live = lockText(1);  // init never ends
    const struct {
        const char* what;
        fs::path file;
        std::string content;
        bool opens;
        std::string says;  // in the reason of a failed open
    } cases[] = {
        {"the device's, of a live process", deviceLock, live, false,
         "held by another program: lock file " + deviceLock.string() + " of PID 1 ("},
        {"the link name's, of a live process", linkLock, live, false,
         "held by another program: lock file " + linkLock.string() + " of PID 1 ("},
        {"a lock that names no process", deviceLock, "garbage\n", false,
         "held by another program: lock file " + deviceLock.string()},
        {"of a process that has ended", deviceLock, lockText(deadPid()), true, ""},
        {"none", "", "", true, ""},
    };
    mapPort(18, link.string());
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.file.empty()) std::ofstream(c.file, std::ios::binary) << c.content;
        EXPECT_EQ(theLink().portOpen(18, 9600), c.opens);
        if (!c.opens) {
            EXPECT_EQ(rec.reason, OpenFailure::Reason::busy);
            EXPECT_EQ(rec.detail.rfind(c.says, 0), 0u) << rec.detail;
            EXPECT_EQ(fileBytes(c.file), c.content) << "another's lock stays";
            termios after{};
            ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
            EXPECT_EQ(after.c_lflag, before.c_lflag) << "the device was not set";
            EXPECT_EQ(after.c_iflag, before.c_iflag);
            fs::remove(c.file);
            continue;
        }
        EXPECT_EQ(fileBytes(deviceLock), lockText(getpid()))
            << "the link's own lock, in place of any stale one";
        EXPECT_FALSE(fs::exists(linkLock));
        ASSERT_TRUE(theLink().portOpen(18, 115200)) << "a reopen takes its own lock again";
        EXPECT_EQ(fileBytes(deviceLock), lockText(getpid()));
        theLink().close();
        EXPECT_FALSE(fs::exists(deviceLock)) << "removed at close";
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(locks), fs::directory_iterator()), 0)
        << "no temporary file is left";
}

// Another program reading the port takes answers away: the open says who.
TEST_F(SerialLink, OpenWarnsOfOtherProgramsThatHaveTheDeviceOpen)
{
    Pty pty;
    mapPort(19, pty.path);
    ASSERT_TRUE(theLink().portOpen(19, 9600));
    EXPECT_EQ(rec.get(rec.shared), 0) << "the test's own descriptors are this process's";
    theLink().close();

    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {        // like `cat DEVICE`: open, no lock of any kind
        ::close(release[1]);  // ends with the test, whatever happens to it
        char c = ::open(pty.path.c_str(), O_RDONLY | O_NOCTTY) >= 0 ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    const bool held = ::read(ready[0], &c, 1) == 1 && c == 'y';
    const bool opened = held && theLink().portOpen(19, 9600);
    theLink().close();
    (void)!::write(release[1], &c, 1);
    waitpid(reader, nullptr, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
    ASSERT_TRUE(held);
    EXPECT_TRUE(opened) << "a warning, not a failure";
    EXPECT_EQ(rec.get(rec.shared), 1);
    ASSERT_EQ(rec.sharedWith.size(), 1u);
    EXPECT_EQ(rec.sharedWith[0].rfind("PID " + std::to_string(reader) + " (", 0), 0u) << rec.sharedWith[0];
}

TEST_F(SerialLink, MapsPortNumbersToDevices)
{
    unsetenv("QUILLON_COM1");
    unsetenv("QUILLON_COM10");
    unsetenv("QUILLON_COM20");
    setenv("QUILLON_COM12", "/tmp/some-adapter", 1);
    setenv("QUILLON_COM13", "", 1);
    setenv("QUILLON_COM0", "/tmp/never-used", 1);
    const struct {
        INT8U port;
        const char* path;
    } cases[] = {
        {1, "/dev/ttyS0"},
        {10, "/dev/ttyS9"},
        {20, "/dev/ttyS19"},
        {12, "/tmp/some-adapter"},  // the environment names another device
        {13, "/dev/ttyS12"},        // an empty variable maps nothing
        {0, ""},                    // no selection: no device at all
    };
    for (const auto& c : cases) EXPECT_EQ(portDevicePath(c.port), c.path) << int(c.port);
}

TEST_F(SerialLink, PortZeroAndMissingDevicesFailAndCloseThePreviousPort)
{
    Pty pty;
    mapPort(3, pty.path);
    const fs::path absent = dir / "absent";
    mapPort(6, absent.string());

    ASSERT_TRUE(theLink().portOpen(3, 9600));
    EXPECT_FALSE(theLink().portOpen(0, 9600));
    EXPECT_EQ(theLink().portNumber().load(), 0);
    EXPECT_EQ(rec.get(rec.failed), 1);
    EXPECT_EQ(rec.reason, OpenFailure::Reason::noDevice);
    EXPECT_EQ(rec.port, 0);
    EXPECT_FALSE(theLink().isOpen()) << "the open closes the previous port first";

    EXPECT_FALSE(theLink().portOpen(6, 9600));
    EXPECT_EQ(theLink().portNumber().load(), 6);
    EXPECT_EQ(rec.get(rec.failed), 2);
    EXPECT_EQ(rec.reason, OpenFailure::Reason::notPresent);
    EXPECT_FALSE(fs::exists(absent)) << "an open never creates a file";
}

TEST_F(SerialLink, ConfigurationFailuresArePrintedAndTheOpenSucceeds)
{
    // A terminal that takes every setting but a rate it has no speed for.
    Pty pty;
    mapPort(8, pty.path);
    testing::internal::CaptureStdout();
    bool opened = theLink().portOpen(8, 12345);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(opened);
    EXPECT_EQ(printed, "串口设置出错!\n");
    EXPECT_EQ(rec.get(rec.failed), 0);
}

// Whatever is no terminal is refused before a byte is written or a setting
// made: the open fails with the reason, and the file keeps its bytes.
TEST_F(SerialLink, OnlyATerminalIsOpenedAsThePortAndAnythingElseIsLeftUntouched)
{
    const std::string content(300, '\x5A');
    const fs::path file = dir / "image";
    std::ofstream(file, std::ios::binary) << content;
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The FIFO's reader, to see whether anything was written into it.
    const int fifoReader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifoReader, 0);
    const fs::path socketPath = dir / "socket";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(sock, 1), 0);
    const fs::path link = dir / "to-image";
    fs::create_symlink(file, link);

    const struct {
        std::string device;
        std::string detail;
    } cases[] = {
        {file.string(), "not a serial port: regular file"},
        {link.string(), "not a serial port: regular file"},
        {fifo.string(), "not a serial port: FIFO"},
        {socketPath.string(), "not a serial port: socket"},
        {dir.string(), "not a serial port: directory"},
        {"/dev/null", "not a serial port: not a terminal"},
    };
    const INT8U frame[] = {0x7E, 0x01, 0x01, 0x11, 0x01, 0x6E};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        mapPort(15, c.device);
        const int failedBefore = rec.get(rec.failed);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(theLink().portOpen(15, 9600));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no setting was tried";
        EXPECT_EQ(rec.get(rec.failed), failedBefore + 1);
        EXPECT_EQ(rec.reason, OpenFailure::Reason::notSerial);
        EXPECT_EQ(rec.detail, c.detail);
        EXPECT_FALSE(theLink().isOpen());
        EXPECT_EQ(theLink().write(frame, sizeof frame), 0u);
    }
    EXPECT_EQ(fileBytes(file), content);
    char b;
    EXPECT_EQ(::read(fifoReader, &b, 1), 0) << "nothing was written into the FIFO";
    ::close(fifoReader);
    ::close(sock);
}

// A loop device over an image of the test's own, where the test may make
// one (root and a free loop device); -1 otherwise.
struct LoopDevice {
    int fd = -1;
    std::string path;
    explicit LoopDevice(const fs::path& image)
    {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0) return;
        const int n = ioctl(control, LOOP_CTL_GET_FREE);
        ::close(control);
        if (n < 0) return;
        const std::string name = "/dev/loop" + std::to_string(n);
        const int loop = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
        const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
        const bool set = loop >= 0 && backing >= 0 && ioctl(loop, LOOP_SET_FD, backing) == 0;
        if (backing >= 0) ::close(backing);
        if (!set) {
            if (loop >= 0) ::close(loop);
            return;
        }
        fd = loop;
        path = name;
    }
    ~LoopDevice()
    {
        if (fd < 0) return;
        (void)ioctl(fd, LOOP_CLR_FD, 0);
        ::close(fd);
    }
};

TEST_F(SerialLink, ABlockDeviceIsRefusedAndItsBytesStayAsTheyWere)
{
    const fs::path image = dir / "disk.img";
    std::string content(64 * 1024, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + 7);
    std::ofstream(image, std::ios::binary) << content;
    LoopDevice loop(image);
    if (loop.fd < 0) GTEST_SKIP() << "cannot make a loop device here (needs root and a free loop device)";

    mapPort(16, loop.path);
    EXPECT_FALSE(theLink().portOpen(16, 115200));
    EXPECT_EQ(rec.reason, OpenFailure::Reason::notSerial);
    EXPECT_EQ(rec.detail, "not a serial port: block device");
    const INT8U frame[] = {0x7E, 0x01, 0x01, 0x11, 0x01, 0x6E};
    EXPECT_EQ(theLink().write(frame, sizeof frame), 0u);
    theLink().close();
    std::string read(content.size(), '\0');
    ASSERT_EQ(pread(loop.fd, read.data(), read.size(), 0), static_cast<ssize_t>(read.size()));
    EXPECT_EQ(read, content) << "the device as seen through the loop device";
    EXPECT_EQ(fileBytes(image), content);
}

TEST_F(SerialLink, FailedWriteReturnsZeroAndReleasesTheLock)
{
    Pty pty;
    mapPort(9, pty.path);
    ASSERT_TRUE(theLink().portOpen(9, 9600));
    pty.closeAll();  // the device vanishes

    const INT8U data[] = {1, 2, 3, 4};
    EXPECT_EQ(theLink().write(data, sizeof data), 0u);
    bool taken = false;
    std::thread other([&] {
        taken = theLink().commLock().try_lock();
        if (taken) theLink().commLock().unlock();
    });
    other.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(theLink().write(data, sizeof data), 0u);

    // The loss is reported once, from a call made without the link's commLock held.
    EXPECT_EQ(theLink().read(), 0u);
    EXPECT_EQ(rec.get(rec.lost), 1);
    EXPECT_EQ(rec.device, pty.path);
    EXPECT_TRUE(rec.lockFreeInCallbacks);
    // A pseudo-terminal's own path is not retried: its number goes to the
    // next terminal anyone opens.
    EXPECT_FALSE(theLink().isOpen());
}

TEST_F(SerialLink, WriteFinishesAFrameWhenTheQueueIsFull)
{
    Pty pty;
    mapPort(10, pty.path);
    ASSERT_TRUE(theLink().portOpen(10, 115200));
    // Far more than the pseudo-terminal queues, so the write is partial.
    std::vector<INT8U> frame(256 * 1024);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<INT8U>(i % 251);

    std::vector<INT8U> got;
    std::thread module([&] { got = pty.drain(frame.size()); });
    EXPECT_EQ(theLink().write(frame.data(), frame.size()), frame.size());
    module.join();
    EXPECT_EQ(got, frame);

    // A peer that never reads: the write gives up, fails and frees the lock.
    EXPECT_EQ(theLink().write(frame.data(), frame.size()), 0u);
    bool taken = false;
    std::thread other([&] {
        taken = theLink().commLock().try_lock();
        if (taken) theLink().commLock().unlock();
    });
    other.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(rec.get(rec.lost), 0) << "a full queue is not a vanished device";
}

TEST_F(SerialLink, VanishedDeviceIsLostOnceAndRestoredWhenItComesBack)
{
    auto pty = std::make_unique<Pty>();
    const fs::path link = dir / "module";
    fs::create_symlink(pty->path, link);
    mapPort(7, link.string());
    ASSERT_TRUE(theLink().portOpen(7, 57600));

    pty->closeAll();  // the adapter is unplugged
    ASSERT_TRUE(pollLinkUntil([&] { return rec.get(rec.lost) == 1; }));
    EXPECT_EQ(rec.port, 7);
    EXPECT_EQ(rec.device, link.string());
    EXPECT_TRUE(theLink().isOpen()) << "still open while the device is retried";
    // No busy loop: the wait does not report a dead device as readable.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(theLink().waitReadable(20));
        EXPECT_EQ(theLink().read(), 0u);
    }
    EXPECT_EQ(rec.get(rec.lost), 1);

    // A new device appears under the same path.
    auto again = std::make_unique<Pty>();
    const fs::path fresh = dir / "module.new";
    fs::create_symlink(again->path, fresh);
    fs::rename(fresh, link);
    ASSERT_TRUE(pollLinkUntil([&] { return rec.get(rec.restored) == 1; }));
    EXPECT_EQ(rec.get(rec.lost), 1);
    EXPECT_EQ(rec.get(rec.failed), 0) << "a restore shows no box";
    EXPECT_TRUE(rec.lockFreeInCallbacks);

    termios a{};
    ASSERT_EQ(tcgetattr(again->slave, &a), 0);
    EXPECT_EQ(cfgetispeed(&a), static_cast<speed_t>(B57600));
    const INT8U answer[] = {0x7E, 0x01, 0x05, 0x11};
    ASSERT_EQ(::write(again->master, answer, sizeof answer), 4);
    std::vector<INT8U> got;
    ASSERT_TRUE(pollLinkUntil([&] { return got.size() >= 4; }, &got));
    EXPECT_EQ(got, std::vector<INT8U>(answer, answer + 4));

    theLink().close();
    EXPECT_FALSE(theLink().isOpen());
}

// A link left behind by a module that died names a pty number the next
// terminal takes: the retry must leave that terminal alone (no bytes, no
// settings), and retakes only once the link is made anew.
TEST_F(SerialLink, RetryNeverTakesAnotherTerminalUnderAStaleLinkButARenewedOne)
{
    auto lost = std::make_unique<Pty>();
    const std::string number = lost->path;
    const fs::path link = dir / "module";
    fs::create_symlink(number, link);
    mapPort(17, link.string());
    ASSERT_TRUE(theLink().portOpen(17, 115200));
    lost->closeAll();
    ASSERT_TRUE(pollLinkUntil([&] { return rec.get(rec.lost) == 1; }));

    // Another program's terminal gets the number; the link is not touched.
    std::vector<std::unique_ptr<Pty>> others;
    while (others.size() < 64 && (others.empty() || others.back()->path != number))
        others.push_back(std::make_unique<Pty>());
    if (others.back()->path != number)
        GTEST_SKIP() << "the pty number " << number << " was not handed out again";
    Pty& other = *others.back();
    termios before{};
    ASSERT_EQ(tcgetattr(other.slave, &before), 0);
    ASSERT_NE(before.c_lflag & (ICANON | ECHO), 0u) << "a fresh terminal, canonical with echo";

    const INT8U frame[] = {0x7E, 0x01, 0x01, 0x11, 0x01, 0x6E};
    const auto end = std::chrono::steady_clock::now() + 2500ms;  // two retries and more
    while (std::chrono::steady_clock::now() < end) {
        EXPECT_EQ(theLink().write(frame, sizeof frame), 0u);
        theLink().waitReadable(20);
        EXPECT_EQ(theLink().read(), 0u);
    }
    EXPECT_EQ(rec.get(rec.restored), 0);
    EXPECT_TRUE(other.drain(1, 200ms).empty()) << "nothing was written to the other terminal";
    termios after{};
    ASSERT_EQ(tcgetattr(other.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    int excl = 0;
    ASSERT_EQ(ioctl(other.slave, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 0) << "not taken exclusively either";

    // The module starts again on that number and makes its link anew.
    const fs::path fresh = dir / "module.new";
    fs::create_symlink(number, fresh);
    fs::rename(fresh, link);
    ASSERT_TRUE(pollLinkUntil([&] { return rec.get(rec.restored) == 1; }));
    EXPECT_EQ(theLink().write(frame, sizeof frame), sizeof frame);
    EXPECT_EQ(other.drain(sizeof frame), std::vector<INT8U>(frame, frame + sizeof frame));
}

TEST_F(SerialLink, CloseEndsTheRetrying)
{
    auto pty = std::make_unique<Pty>();
    const fs::path link = dir / "module";
    fs::create_symlink(pty->path, link);
    mapPort(11, link.string());
    ASSERT_TRUE(theLink().portOpen(11, 9600));
    pty->closeAll();
    ASSERT_TRUE(pollLinkUntil([&] { return rec.get(rec.lost) == 1; }));
    theLink().close();
    EXPECT_FALSE(theLink().isOpen());

    // A device back under the path is not taken by a closed link.
    Pty back;
    const fs::path fresh = dir / "module.new";
    fs::create_symlink(back.path, fresh);
    fs::rename(fresh, link);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(theLink().waitReadable(500));
        EXPECT_EQ(theLink().read(), 0u);
    }
    EXPECT_EQ(rec.get(rec.restored), 0);
    EXPECT_FALSE(theLink().isOpen());
}

// Also run under the thread sanitizer.
class SerialLinkThreads : public SerialLink {};

TEST_F(SerialLinkThreads, ReopenWhileReadingAndWritingUsesOnlyOpenPorts)
{
    Pty a, b;
    mapPort(3, a.path);
    mapPort(4, b.path);
    ASSERT_TRUE(theLink().portOpen(3, 9600));

    std::atomic<bool> stop{false};
    std::mutex gotMutex;
    std::vector<INT8U> got;
    std::thread reader([&] {
        while (!stop) {
            theLink().waitReadable(10);
            INT32U n = theLink().read();
            std::lock_guard<std::mutex> g(gotMutex);
            got.insert(got.end(), theLink().readBuf(), theLink().readBuf() + n);
        }
    });
    constexpr int kFrames = 300;
    const INT8U frame[8] = {0x7E, 1, 2, 3, 4, 5, 6, 7};
    int written = 0;
    std::thread writer([&] {
        for (int i = 0; i < kFrames; ++i)
            if (theLink().write(frame, sizeof frame) == sizeof frame) ++written;
    });
    for (int i = 0; i < 40; ++i) {
        // Pairs of opens of one port, as a baud change reopens the same device.
        theLink().portOpen(i % 4 < 2 ? 4 : 3, i % 3 == 0 ? 115200 : 9600);
        std::this_thread::yield();
    }
    writer.join();
    ASSERT_TRUE(theLink().portOpen(4, 19200));

    const INT8U answer[] = {0x7E, 0x22, 0x33};
    ASSERT_EQ(::write(b.master, answer, sizeof answer), 3);
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> g(gotMutex);
        return got.size() >= 3 && std::equal(answer, answer + 3, got.end() - 3);
    }));
    stop = true;
    reader.join();

    EXPECT_EQ(written, kFrames) << "a write never meets a closed port";
    EXPECT_EQ(rec.get(rec.lost), 0) << "no read or write ran on a closed fd";
    EXPECT_EQ(rec.get(rec.failed), 0);
    // Every frame went out whole on one port or the other (a reopen purges
    // the queues, so frames still queued at that moment are dropped whole).
    std::vector<INT8U> outA = a.drain(kFrames * 8, 300ms);
    std::vector<INT8U> outB = b.drain(kFrames * 8, 300ms);
    EXPECT_EQ(outA.size() % 8, 0u);
    EXPECT_EQ(outB.size() % 8, 0u);
    EXPECT_LE(outA.size() + outB.size(), kFrames * 8u);
    for (std::size_t i = 0; i < outA.size(); ++i) EXPECT_EQ(outA[i], frame[i % 8]);
    for (std::size_t i = 0; i < outB.size(); ++i) EXPECT_EQ(outB[i], frame[i % 8]);
}

TEST_F(SerialLinkThreads, AReopenSendsNothingBackOfWhatTheModuleSendsMeanwhile)
{
    // The settings the link finds are a fresh terminal's: canonical input,
    // echo. The module sends answers all the while the port is reopened at
    // new rates, as when the rate is changed during a run.
    Pty pty;
    mapPort(3, pty.path);
    ASSERT_EQ(fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK), 0);
    ASSERT_TRUE(theLink().portOpen(3, 115200));
    std::atomic<bool> stop{false};
    std::thread module([&] {
        const INT8U answer[] = {0x7E, 0x19, 0x07, 0x11, 0x01, 0x18, 0xDD, 0x16, 0x05, 0x59, 0x3D, 0xC2};
        while (!stop) {
            if (::write(pty.master, answer, sizeof answer) < 0) std::this_thread::yield();  // full
            std::this_thread::sleep_for(100us);
        }
    });
    std::thread reader([&] {
        while (!stop) {
            theLink().waitReadable(10);
            (void)theLink().read();
        }
    });
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(theLink().portOpen(3, i % 2 == 0 ? 9600 : 115200));
    stop = true;
    module.join();
    reader.join();

    // The link wrote nothing: a byte here is the terminal's echo of the
    // module's own answer, which the module would take for a command.
    EXPECT_EQ(pty.drain(1, 300ms), std::vector<INT8U>{});
    theLink().close();
    termios t{};
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    EXPECT_NE(t.c_lflag & ECHO, 0u) << "the close puts the settings found back";
    EXPECT_NE(t.c_lflag & ICANON, 0u);
}

TEST_F(SerialLinkThreads, AStalledWriteLetsTheReaderInAndTheNextFrameGoesOutWhole)
{
    Pty pty;
    mapPort(12, pty.path);
    ASSERT_TRUE(theLink().portOpen(12, 115200));
    // Far more than the pseudo-terminal queues: the module does not read, so
    // the write stalls with part of the frame taken.
    std::vector<INT8U> big(256 * 1024, 0x55);
    std::atomic<bool> returned{false};
    INT32U result = 1;
    std::thread writer([&] {
        result = theLink().write(big.data(), big.size());
        returned.store(true);
    });
    ASSERT_TRUE(eventually([&] { return pty.waiting() == 0 && pollOutFull(pty.master); }));

    // While it waits for room, the module's answer is read.
    const INT8U answer[] = {0x7E, 0x19, 0x01, 0x11, 0x01, 0x76};
    ASSERT_EQ(::write(pty.master, answer, sizeof answer), static_cast<ssize_t>(sizeof answer));
    INT32U got = 0;
    ASSERT_TRUE(eventually([&] { return (got = theLink().read()) != 0 || returned.load(); }));
    EXPECT_FALSE(returned.load()) << "the reader had to wait for the stalled write to give up";
    EXPECT_EQ(got, sizeof answer);
    writer.join();
    EXPECT_EQ(result, 0u) << "a frame that did not go out whole is a failed write";

    // The module reads again: the next frame arrives whole after what the
    // driver had already taken of the cut one.
    const std::vector<INT8U> taken = pty.drain(big.size(), std::chrono::milliseconds(300));
    EXPECT_LT(taken.size(), big.size());
    const INT8U next[] = {0x7E, 0x16, 0x01, 0x11, 0x01, 0x79};
    EXPECT_EQ(theLink().write(next, sizeof next), sizeof next);
    EXPECT_EQ(pty.drain(sizeof next), std::vector<INT8U>(next, next + sizeof next));
    EXPECT_EQ(rec.get(rec.lost), 0);
}

TEST_F(SerialLinkThreads, WaitEndsWhenThePortIsClosedOrOpened)
{
    Pty pty;
    mapPort(12, pty.path);
    for (bool startOpen : {true, false}) {
        SCOPED_TRACE(startOpen ? "closed under the wait" : "opened under the wait");
        if (startOpen) {
            ASSERT_TRUE(theLink().portOpen(12, 9600));
        }
        EXPECT_FALSE(waitThrough(60000, [&] {
            std::this_thread::sleep_for(50ms);  // let it reach its poll
            if (startOpen) {
                theLink().close();
            } else {
                ASSERT_TRUE(theLink().portOpen(12, 9600));
            }
        }));
        theLink().close();
    }
}

TEST_F(SerialLinkThreads, WakeEndsThePendingWaitOrTheNextOneOnce)
{
    Pty pty;
    mapPort(13, pty.path);
    for (bool portOpen : {true, false}) {
        for (bool wakeFirst : {false, true}) {
            SCOPED_TRACE(std::string(portOpen ? "port open" : "no port") +
                         (wakeFirst ? ", woken before the wait" : ", woken during the wait"));
            if (portOpen) {
                ASSERT_TRUE(theLink().portOpen(13, 9600));
            }
            if (wakeFirst) theLink().waitWake();
            EXPECT_FALSE(waitThrough(20000, [&] {
                if (!wakeFirst) {
                    std::this_thread::sleep_for(50ms);  // let it reach its poll
                    theLink().waitWake();
                }
            }));

            // The wake was taken: the next wait waits for bytes again.
            if (portOpen) {
                const INT8U byte = 0x7E;
                std::thread module([&] {
                    std::this_thread::sleep_for(100ms);
                    EXPECT_EQ(::write(pty.master, &byte, 1), 1);
                });
                EXPECT_TRUE(theLink().waitReadable(20000));
                module.join();
                EXPECT_EQ(theLink().read(), 1u);
            }
            theLink().close();
        }
    }
}

}  // namespace

namespace {

// The alarm a receiver sleeps on while the sender knows when an answer will
// be nearly complete: set from another thread during the wait, it ends the
// wait (true) and never before its time; bytes on the port and a later
// alarm do not end it; a wake does (false); an alarm that fell due with no
// wait under way is taken by the next wait at once, and once only.
TEST_F(SerialLinkThreads, AlarmEndsItsWaitAtItsTimeAndBytesDoNot)
{
    Pty pty;
    mapPort(14, pty.path);
    ASSERT_TRUE(theLink().portOpen(14, 9600));
    using Clock = std::chrono::steady_clock;
    const auto alarmWait = [] {
        return theLink().waitFor(std::chrono::duration_cast<std::chrono::microseconds>(kPatience),
                                 WaitFor::alarm);
    };

    for (bool bytesFirst : {false, true}) {
        SCOPED_TRACE(bytesFirst ? "bytes arrive before the alarm" : "only the alarm");
        std::atomic<std::int64_t> alarmAt{0};
        std::thread sender([&] {
            std::this_thread::sleep_for(50ms);  // let it reach its poll
            const Clock::time_point at = Clock::now() + 200ms;
            alarmAt.store(at.time_since_epoch().count());
            theLink().alarmSet(at);
            if (bytesFirst) {
                const INT8U bytes[3] = {0x7E, 0x01, 0x05};
                EXPECT_EQ(::write(pty.master, bytes, sizeof bytes), 3);
            }
        });
        EXPECT_TRUE(alarmWait());
        const auto endedAt = Clock::now().time_since_epoch().count();
        sender.join();
        EXPECT_GE(endedAt, alarmAt.load()) << "the wait ended before its alarm";
        if (bytesFirst) {
            EXPECT_EQ(theLink().read(), 3u);
        }
    }

    // Set again before it is due, the later time holds.
    const Clock::time_point later = Clock::now() + 150ms;
    theLink().alarmSet(Clock::now() + 20ms);
    theLink().alarmSet(later);
    EXPECT_TRUE(alarmWait());
    EXPECT_GE(Clock::now(), later);

    // Due before any wait: taken at once by the next, then no more.
    theLink().alarmSet(Clock::now());
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(alarmWait());
    EXPECT_FALSE(theLink().waitFor(50ms, WaitFor::alarm));

    // Cleared: the wait lasts its time-out.
    theLink().alarmSet(Clock::now() + 10ms);
    theLink().alarmSet(Clock::time_point::max());
    EXPECT_FALSE(theLink().waitFor(100ms, WaitFor::alarm));

    // A wake ends it, the alarm still set.
    theLink().alarmSet(Clock::now() + 60s);
    std::thread waker([] {
        std::this_thread::sleep_for(50ms);
        theLink().waitWake();
    });
    EXPECT_FALSE(alarmWait());
    waker.join();
    theLink().alarmSet(Clock::time_point::max());
    theLink().close();
}

}  // namespace

namespace {

// Several links in one process, each with its own pty: what one link does
// (its frames, its reads, its waits, wakes and alarm, a vanished device,
// its lock) is nothing to the other.
class SerialLinks : public SerialLink {
protected:
    // Link events of one link.
    struct Events : LinkEvents {
        std::atomic<int> failed{0}, lost{0}, restored{0};
        std::mutex m;
        OpenFailure::Reason reason = OpenFailure::Reason::other;
        void openFailed(INT8U, const std::string&) override { ++failed; }
        void openFailReason(INT8U, const std::string&, const OpenFailure& why) override
        {
            std::lock_guard<std::mutex> g(m);
            reason = why.reason;
        }
        void linkLost(INT8U, const std::string&) override { ++lost; }
        void linkRestored(INT8U, const std::string&) override { ++restored; }
    };

    // What `link` reads until it has `n` bytes or kPatience has passed.
    static std::vector<INT8U> readOn(Link& link, std::size_t n)
    {
        std::vector<INT8U> got;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
            (void)link.waitReadable(20);
            const INT32U r = link.read();
            got.insert(got.end(), link.readBuf(), link.readBuf() + r);
        }
        return got;
    }
    // Whether the module's side of `pty` receives anything within 100 ms.
    static bool hearsAnything(const Pty& pty)
    {
        pollfd p{pty.master, POLLIN, 0};
        return poll(&p, 1, 100) == 1;
    }
};

TEST_F(SerialLinks, EachLinkWritesAndReadsOnlyItsOwnPort)
{
    Pty a, b;
    Link one, two;
    ASSERT_TRUE(one.deviceOpen(1, a.path, 9600));
    ASSERT_TRUE(two.deviceOpen(2, b.path, 19200));
    EXPECT_EQ(one.portNumber().load(), 1);
    EXPECT_EQ(two.portNumber().load(), 2);
    EXPECT_EQ(one.rate(), 9600u);
    EXPECT_EQ(two.rate(), 19200u);
    termios ta{}, tb{};
    ASSERT_EQ(tcgetattr(a.slave, &ta), 0);
    ASSERT_EQ(tcgetattr(b.slave, &tb), 0);
    EXPECT_EQ(cfgetospeed(&ta), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetospeed(&tb), static_cast<speed_t>(B19200));

    const std::vector<INT8U> toA{0x7E, 0x01, 0x01, 0x11, 0x01, 0x6E};
    const std::vector<INT8U> toB{0x7E, 0x16, 0x01, 0x11, 0x01, 0x79};
    EXPECT_EQ(one.write(toA.data(), toA.size()), toA.size());
    EXPECT_EQ(a.drain(toA.size()), toA);
    EXPECT_FALSE(hearsAnything(b)) << "the other link's frame";
    EXPECT_EQ(two.write(toB.data(), toB.size()), toB.size());
    EXPECT_EQ(b.drain(toB.size()), toB);
    EXPECT_FALSE(hearsAnything(a)) << "the other link's frame";

    const std::vector<INT8U> fromA{0x7E, 0x01, 0x05, 0x11, 0x01, 0x91, 0x01, 0x02, 0x00, 0x7A};
    const std::vector<INT8U> fromB{0x7E, 0x16, 0x02, 0x11, 0x01, 0x05, 0x7F};
    ASSERT_EQ(::write(a.master, fromA.data(), fromA.size()), static_cast<ssize_t>(fromA.size()));
    ASSERT_EQ(::write(b.master, fromB.data(), fromB.size()), static_cast<ssize_t>(fromB.size()));
    EXPECT_EQ(readOn(two, fromB.size()), fromB);
    EXPECT_EQ(readOn(one, fromA.size()), fromA);
    EXPECT_EQ(two.read(), 0u) << "nothing of the other port";
}

TEST_F(SerialLinks, WaitsWakesAndAlarmsOfOneLinkLeaveTheOthersAlone)
{
    Pty a, b;
    Link one, two;
    ASSERT_TRUE(one.deviceOpen(1, a.path, 9600));
    ASSERT_TRUE(two.deviceOpen(2, b.path, 9600));
    using Clock = std::chrono::steady_clock;
    const auto patience = std::chrono::duration_cast<std::chrono::microseconds>(kPatience);

    for (WaitFor what : {WaitFor::bytes, WaitFor::wakeOnly, WaitFor::alarm}) {
        SCOPED_TRACE(what == WaitFor::bytes ? "bytes" : what == WaitFor::wakeOnly ? "wake only" : "alarm");
        std::atomic<bool> ended{false};
        bool result = false;
        std::thread waiter([&] {
            result = two.waitFor(patience, what);
            ended = true;
        });
        std::this_thread::sleep_for(50ms);  // let it reach its poll
        // Everything that ends a wait, done to the other link.
        one.waitWake();
        one.alarmSet(Clock::now());
        one.close();
        ASSERT_TRUE(one.deviceOpen(1, a.path, 9600));
        const INT8U byte = 0x7E;
        ASSERT_EQ(::write(a.master, &byte, 1), 1);
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(ended.load()) << "ended by the other link";
        // Then its own.
        switch (what) {
            case WaitFor::bytes:
                ASSERT_EQ(::write(b.master, &byte, 1), 1);
                break;
            case WaitFor::wakeOnly:
                two.waitWake();
                break;
            case WaitFor::alarm:
                two.alarmSet(Clock::now() + 10ms);
                break;
        }
        EXPECT_TRUE(eventually([&] { return ended.load(); }));
        waiter.join();
        EXPECT_EQ(result, what != WaitFor::wakeOnly);
        if (what == WaitFor::bytes) {
            EXPECT_EQ(readOn(two, 1), std::vector<INT8U>{byte});
        }
        // The other link's wake is still its own, taken by its next wait
        // (at once), and its alarm fell due for its next alarm wait.
        EXPECT_FALSE(one.waitFor(patience, WaitFor::bytes));
        EXPECT_TRUE(one.waitFor(patience, WaitFor::alarm));
        EXPECT_EQ(readOn(one, 1), std::vector<INT8U>{byte});
    }
}

TEST_F(SerialLinks, AVanishedDeviceIsLostAndRestoredOnItsLinkOnlyWhileTheOtherGoesOn)
{
    auto pty = std::make_unique<Pty>();
    Pty b;
    const fs::path link = dir / "module";
    fs::create_symlink(pty->path, link);
    Events eventsOne, eventsTwo;
    Link one, two;
    one.eventsSet(&eventsOne);
    two.eventsSet(&eventsTwo);
    ASSERT_TRUE(one.deviceOpen(3, link.string(), 57600));
    ASSERT_TRUE(two.deviceOpen(4, b.path, 57600));

    // The other link's exchanges, one a round: its frame out, an answer in.
    const std::vector<INT8U> frame{0x7E, 0x16, 0x01, 0x11, 0x01, 0x79};
    const std::vector<INT8U> answer{0x7E, 0x16, 0x02, 0x11, 0x01, 0x05, 0x7F};
    int rounds = 0;
    const auto otherRound = [&] {
        EXPECT_EQ(two.write(frame.data(), frame.size()), frame.size());
        EXPECT_EQ(b.drain(frame.size()), frame);
        EXPECT_EQ(::write(b.master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
        EXPECT_EQ(readOn(two, answer.size()), answer);
        ++rounds;
    };

    pty->closeAll();  // the first link's adapter is unplugged
    const auto until = [&](const std::atomic<int>& counter) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (counter.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            (void)one.waitReadable(20);
            (void)one.read();
            otherRound();
        }
        return counter.load() == 1;
    };
    ASSERT_TRUE(until(eventsOne.lost));
    EXPECT_TRUE(one.isOpen()) << "retried";
    for (int i = 0; i < 3; ++i) otherRound();

    auto again = std::make_unique<Pty>();
    const fs::path fresh = dir / "module.new";
    fs::create_symlink(again->path, fresh);
    fs::rename(fresh, link);
    ASSERT_TRUE(until(eventsOne.restored));
    EXPECT_GE(rounds, 4);
    EXPECT_EQ(eventsTwo.lost.load(), 0);
    EXPECT_EQ(eventsTwo.restored.load(), 0);
    EXPECT_EQ(eventsOne.lost.load(), 1);
    EXPECT_TRUE(two.isOpen());

    // The restored link is the first one's again, the other's untouched.
    EXPECT_EQ(one.write(frame.data(), frame.size()), frame.size());
    EXPECT_EQ(again->drain(frame.size()), frame);
    EXPECT_FALSE(hearsAnything(b));
    otherRound();
}

// Two links of one process must not both take one device: the second's
// open fails as held, and the lock file the first took stays until it
// closes.
TEST_F(SerialLinks, ASecondLinkOnTheSameDeviceFailsAsHeldAndLeavesTheFirstsLock)
{
    Pty pty;
    const fs::path lock = locks / ("LCK.." + pty.path.substr(pty.path.rfind('/') + 1));
    Events eventsOne, eventsTwo;
    Link one, two;
    one.eventsSet(&eventsOne);
    two.eventsSet(&eventsTwo);
    ASSERT_TRUE(one.deviceOpen(5, pty.path, 9600));
    ASSERT_EQ(fileBytes(lock), lockText(getpid()));

    EXPECT_FALSE(two.deviceOpen(6, pty.path, 9600));
    EXPECT_EQ(eventsTwo.failed.load(), 1);
    EXPECT_EQ(eventsTwo.reason, OpenFailure::Reason::busy);
    EXPECT_EQ(fileBytes(lock), lockText(getpid())) << "the first link's lock stays";
    const std::vector<INT8U> frame{0x7E, 0x01, 0x01, 0x11, 0x01, 0x6E};
    EXPECT_EQ(one.write(frame.data(), frame.size()), frame.size());
    EXPECT_EQ(pty.drain(frame.size()), frame);

    one.close();
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_TRUE(two.deviceOpen(6, pty.path, 9600)) << "free once the first has closed it";
    EXPECT_EQ(fileBytes(lock), lockText(getpid()));
    two.close();
    EXPECT_FALSE(fs::exists(lock));
}

}  // namespace
