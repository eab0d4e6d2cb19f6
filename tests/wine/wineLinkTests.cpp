// SPDX-License-Identifier: MIT
// The Windows link under wine, its COM port a pty of the test: the test
// holds the master side (the "module") and drives the link through
// quillon_link_probe.exe line by line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "wineSession.h"

namespace quillon::wine {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 20s;

struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;
    Pty()
    {
        // With the settings of a fresh terminal (canonical input, echo,
        // XON/XOFF on), all of which the link must take care of.
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
    }
    ~Pty()
    {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
    void put(const std::vector<unsigned char>& bytes) const
    {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What the link wrote: until `n` bytes came or `patience` ran out.
    std::vector<unsigned char> take(std::size_t n, std::chrono::milliseconds patience = kPatience) const
    {
        std::vector<unsigned char> got;
        const auto end = std::chrono::steady_clock::now() + patience;
        while (got.size() < n && std::chrono::steady_clock::now() < end) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) continue;
            unsigned char buf[4096];
            const ssize_t r = ::read(master, buf, sizeof buf);
            if (r > 0) got.insert(got.end(), buf, buf + r);
        }
        return got;
    }
};

std::string hexOf(const std::vector<unsigned char>& bytes)
{
    std::string s;
    char cell[4];
    for (unsigned char b : bytes) {
        std::snprintf(cell, sizeof cell, " %02X", b);
        s += cell;
    }
    return s;
}

// The bytes of a "reads K ... | XX XX" answer, as hexOf gives them.
std::string bytesRead(const std::string& answer)
{
    const std::size_t bar = answer.find('|');
    return bar == std::string::npos ? "(" + answer + ")" : answer.substr(bar + 1);
}

std::vector<unsigned char> everyByte()
{
    std::vector<unsigned char> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
    return all;
}

class WineLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(prefixReady(error)) << error;
        dir = std::filesystem::temp_directory_path() / ("quillon-winelink-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(probe.start(windowsProgram("quillon_link_probe"), {}, dir.string(), true));
    }
    void TearDown() override
    {
        probe.send("quit");
        EXPECT_EQ(probe.wait(kPatience), 0) << probe.err();
        // Every wine process has ended before the ptys go away.
        serverEnd();
        for (int n : mapped) comMap(n, "");
        ptys.clear();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // A pty mapped as COMn.
    Pty& port(int n)
    {
        ptys.push_back(std::make_unique<Pty>());
        comMap(n, ptys.back()->path);
        mapped.push_back(n);
        return *ptys.back();
    }
    // Sends a command; the probe's next line that is not an event.
    std::string ask(const std::string& command)
    {
        EXPECT_TRUE(probe.send(command));
        for (std::string l;;) {
            if (!probe.line(l, kPatience)) return "(no answer to " + command + ")";
            if (l.rfind("event ", 0) == 0)
                events.push_back(l);
            else
                return l;
        }
    }

    std::filesystem::path dir;
    Program probe;
    std::vector<std::unique_ptr<Pty>> ptys;
    std::vector<int> mapped;
    std::vector<std::string> events;
};

TEST_F(WineLink, PortZeroAndMissingPortsFailWithTheBoxAndLeaveTheLinkClosed)
{
    struct Case {
        const char* open;
        const char* event;
    };
    const Case cases[] = {
        {"open 0 115200", "event failed 0 "},
        {"open 16 115200", "event failed 16 \\\\.\\COM16"},
        {"open 255 9600", "event failed 255 \\\\.\\COM255"},
    };
    for (const Case& c : cases) {
        events.clear();
        EXPECT_EQ(ask(c.open), "open 0") << c.open;
        EXPECT_EQ(events, std::vector<std::string>{c.event}) << c.open;
        EXPECT_EQ(ask("read"), "read 0");
        EXPECT_EQ(ask("write 7E 19 01 11 01 76"), "write 0");
        EXPECT_EQ(ask("wait 20"), "wait 0");
    }
}

TEST_F(WineLink, PortsBelowAndAboveTenOpenThroughTheSameNameForm)
{
    const std::vector<unsigned char> frame = {0x7E, 0x19, 0x01, 0x11, 0x01, 0x76};
    // Not COM1 to COM4: wine maps those to the machine's own /dev/ttyS0 to
    // /dev/ttyS3 whenever its server starts.
    for (int n : {5, 9, 10, 15, 20}) {
        Pty& pty = port(n);
        EXPECT_EQ(ask("open " + std::to_string(n) + " 115200"), "open 1") << "COM" << n;
        EXPECT_EQ(ask("write" + hexOf(frame)), "write 6") << "COM" << n;
        EXPECT_EQ(pty.take(frame.size()), frame) << "COM" << n;
    }
    EXPECT_TRUE(events.empty());
}

TEST_F(WineLink, ReadsTakeAtMost96WaitingBytesAndNeverWait)
{
    Pty& pty = port(5);
    ASSERT_EQ(ask("open 5 115200"), "open 1");
    EXPECT_EQ(ask("read"), "read 0") << "nothing waiting";
    EXPECT_EQ(ask("wait 30"), "wait 0");
    std::vector<unsigned char> bytes = everyByte();
    bytes.resize(200);
    pty.put(bytes);
    EXPECT_EQ(ask("wait 2000"), "wait 1");
    std::this_thread::sleep_for(200ms);  // all 200 bytes in the queue
    EXPECT_EQ(ask("collect 200 5000"), "reads 96 96 8 |" + hexOf(bytes));
    EXPECT_EQ(ask("read"), "read 0");
}

TEST_F(WineLink, EveryByteValuePassesBothWaysXonAndXoffIncluded)
{
    Pty& pty = port(6);
    ASSERT_EQ(ask("open 6 57600"), "open 1");
    const std::vector<unsigned char> all = everyByte();
    // Received: an XOFF (0x13) among them must not stop what follows.
    pty.put(all);
    EXPECT_EQ(ask("collect 256 5000").substr(0, 7), "reads 9");
    pty.put(all);
    const std::string got = ask("collect 256 5000");
    EXPECT_EQ(got.substr(got.find('|')), "|" + hexOf(all));
    // Sent: twice, so that output after the first XOFF is seen too.
    EXPECT_EQ(ask("write" + hexOf(all)), "write 256");
    EXPECT_EQ(ask("write" + hexOf(all)), "write 256");
    std::vector<unsigned char> twice = all;
    twice.insert(twice.end(), all.begin(), all.end());
    EXPECT_EQ(pty.take(twice.size()), twice);
}

TEST_F(WineLink, ReopenAtANewRateWhileTheReceiverReadsUsesOnlyOpenPorts)
{
    Pty& pty = port(8);
    ASSERT_EQ(ask("open 8 115200"), "open 1");
    EXPECT_EQ(ask("reopen 9600 20"), "reopened 20 fails 0") << "no read or write met a closed port";
    // A close purges what the driver still held, so a frame written just
    // before a reopen may not all arrive; the port after the last reopen
    // is the new one and takes a frame whole.
    const std::vector<unsigned char> frame = {0x7E, 0x19, 0x01, 0x11, 0x01, 0x76};
    EXPECT_LE(pty.take(20 * frame.size(), std::chrono::milliseconds(500)).size(), 20 * frame.size());
    EXPECT_EQ(ask("write" + hexOf(frame)), "write 6");
    EXPECT_EQ(pty.take(frame.size()), frame);
    termios t{};
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_TRUE(events.empty());
}

TEST_F(WineLink, CloseGivesThePortBackWithTheSettingsItHadBefore)
{
    Pty& pty = port(7);
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    before.c_iflag |= IXON | IXOFF;
    cfsetispeed(&before, B2400);
    cfsetospeed(&before, B2400);
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &before), 0);
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);

    ASSERT_EQ(ask("open 7 115200"), "open 1");
    termios during{};
    ASSERT_EQ(tcgetattr(pty.slave, &during), 0);
    EXPECT_EQ(cfgetospeed(&during), B115200);
    EXPECT_EQ(during.c_iflag & (IXON | IXOFF), 0u) << "software flow control off while open";
    EXPECT_EQ(ask("open 7 19200"), "open 1") << "a reopen puts back, then changes again";
    EXPECT_EQ(ask("close"), "closed");

    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(cfgetospeed(&after), B2400);
    EXPECT_EQ(after.c_iflag & (IXON | IXOFF), IXON | IXOFF);
}

// A module that stops reading: the pty's queue fills and the line is held.
// Each write still returns within its bounded time (nothing is left of a
// frame that did not go out whole), and once the module reads again the next
// frame goes out whole.
TEST_F(WineLink, AWriteToALineThatIsHeldGivesUpInBoundedTime)
{
    Pty& pty = port(9);
    ASSERT_EQ(ask("open 9 115200"), "open 1");
    std::vector<unsigned char> big(2048);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i % 251);
    const std::string command = "write" + hexOf(big);
    std::string answer;
    int writes = 0;
    // A pty queues some tens of kilobytes; far more than that is written.
    for (; writes < 400; ++writes) {
        answer = ask(command);
        if (answer.rfind("(no answer", 0) == 0)
            answer = "(no answer within " + std::to_string(kPatience.count()) + " s)";
        if (answer != "write 2048") break;
    }
    EXPECT_EQ(answer, "write 0") << "after " << writes << " frames";
    EXPECT_GT(writes, 0);

    // The module reads again: what the driver had taken, then a whole frame.
    pty.take(std::size_t(-1), std::chrono::milliseconds(1500));
    const std::vector<unsigned char> frame = {0x7E, 0x16, 0x01, 0x11, 0x01, 0x79};
    EXPECT_EQ(ask("write" + hexOf(frame)), "write 6");
    EXPECT_EQ(pty.take(frame.size()), frame);
    EXPECT_TRUE(events.empty()) << "a held line is not a lost device";
}

// Two links of one program, each on its own COM port: each link's frames go
// only to its own port and it reads only its own; waits, wakes, alarms,
// closes and opens of one do not end the other's wait; a device that
// vanishes is lost on its own link while the other's exchanges go on, and
// restored there when it comes back.
TEST_F(WineLink, TwoLinksOnTwoPortsKeepToTheirOwnPortWaitsAndLosses)
{
    Pty& a = port(5);
    Pty& b = port(6);
    ASSERT_EQ(ask("use 0"), "using 0");
    ASSERT_EQ(ask("open 5 9600"), "open 1");
    ASSERT_EQ(ask("use 1"), "using 1");
    ASSERT_EQ(ask("open 6 19200"), "open 1");
    termios ta{}, tb{};
    ASSERT_EQ(tcgetattr(a.slave, &ta), 0);
    ASSERT_EQ(tcgetattr(b.slave, &tb), 0);
    EXPECT_EQ(cfgetospeed(&ta), B9600);
    EXPECT_EQ(cfgetospeed(&tb), B19200);

    const std::vector<unsigned char> toA = {0x7E, 0x01, 0x01, 0x11, 0x01, 0x6E};
    const std::vector<unsigned char> toB = {0x7E, 0x16, 0x01, 0x11, 0x01, 0x79};
    const std::vector<unsigned char> fromB = {0x7E, 0x16, 0x02, 0x11, 0x01, 0x05, 0x7F};
    ASSERT_EQ(ask("use 0"), "using 0");
    EXPECT_EQ(ask("write" + hexOf(toA)), "write 6");
    EXPECT_EQ(a.take(toA.size()), toA);
    EXPECT_TRUE(b.take(1, std::chrono::milliseconds(200)).empty()) << "the other link's frame";
    ASSERT_EQ(ask("use 1"), "using 1");
    EXPECT_EQ(ask("write" + hexOf(toB)), "write 6");
    EXPECT_EQ(b.take(toB.size()), toB);
    EXPECT_TRUE(a.take(1, std::chrono::milliseconds(200)).empty()) << "the other link's frame";
    b.put(fromB);
    EXPECT_EQ(bytesRead(ask("collect 7 5000")), hexOf(fromB));
    a.put(toA);
    EXPECT_EQ(ask("read"), "read 0") << "the other port's bytes";
    ASSERT_EQ(ask("use 0"), "using 0");
    EXPECT_EQ(bytesRead(ask("collect 6 5000")), hexOf(toA));

    // A wait of the second link, and everything that ends a wait done to the
    // first.
    for (const char* kind : {"bytes", "wake", "alarm"}) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(ask("use 1"), "using 1");
        ASSERT_EQ(ask(std::string("watch ") + kind + " 20000"), "watching");
        ASSERT_EQ(ask("use 0"), "using 0");
        EXPECT_EQ(ask("wake"), "woken");
        EXPECT_EQ(ask("alarm 0"), "alarm set");
        EXPECT_EQ(ask("close"), "closed");
        EXPECT_EQ(ask("open 5 9600"), "open 1");
        a.put({0x7E});
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(ask("watched"), "watch running") << "ended by the other link";
        // The first link's own wake and alarm are still there for it.
        EXPECT_EQ(ask("wait 20000"), "wait 0") << "its wake";
        EXPECT_EQ(bytesRead(ask("collect 1 5000")), " 7E");
        ASSERT_EQ(ask("use 1"), "using 1");
        if (std::string(kind) == "bytes") {
            b.put({0x7E});
            EXPECT_EQ(ask("unwatch"), "watch 1");
            EXPECT_EQ(bytesRead(ask("collect 1 5000")), " 7E");
        } else if (std::string(kind) == "wake") {
            EXPECT_EQ(ask("wake"), "woken");
            EXPECT_EQ(ask("unwatch"), "watch 0");
        } else {
            EXPECT_EQ(ask("alarm 10"), "alarm set");
            EXPECT_EQ(ask("unwatch"), "watch 1");
        }
    }
    ASSERT_EQ(ask("use 0"), "using 0");
    ASSERT_EQ(ask("watch alarm 20000"), "watching");
    EXPECT_EQ(ask("unwatch"), "watch 1") << "the first link's alarm, due since";
    EXPECT_TRUE(events.empty());

    // The first port's device vanishes; the second link goes on.
    ::close(a.master);
    a.master = -1;
    bool lost = false;
    for (int i = 0; i < 50 && !lost; ++i) {
        ask("collect 1 100");
        for (const std::string& e : events) lost = lost || e == "event lost 5 \\\\.\\COM5";
        ASSERT_EQ(ask("use 1"), "using 1");
        EXPECT_EQ(ask("write" + hexOf(toB)), "write 6");
        EXPECT_EQ(b.take(toB.size()), toB);
        b.put(fromB);
        EXPECT_EQ(bytesRead(ask("collect 7 5000")), hexOf(fromB));
        ASSERT_EQ(ask("use 0"), "using 0");
    }
    EXPECT_TRUE(lost) << "events:" << [&] {
        std::string all;
        for (const std::string& e : events) all += "\n" + e;
        return all;
    }();
    for (const std::string& e : events) EXPECT_EQ(e.find(" 6 "), std::string::npos) << e;

    // A device comes back under the first port's name: restored there.
    Pty& back = port(5);
    bool restored = false;
    for (int i = 0; i < 50 && !restored; ++i) {
        ask("collect 1 100");
        for (const std::string& e : events) restored = restored || e == "event restored 5 \\\\.\\COM5";
    }
    EXPECT_TRUE(restored);
    EXPECT_EQ(ask("write" + hexOf(toA)), "write 6");
    EXPECT_EQ(back.take(toA.size()), toA);
    EXPECT_TRUE(b.take(1, std::chrono::milliseconds(200)).empty()) << "the other link's frame";
    for (const std::string& e : events) EXPECT_EQ(e.find(" 6 "), std::string::npos) << e;
}

}  // namespace
}  // namespace quillon::wine
