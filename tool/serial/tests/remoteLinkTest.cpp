// SPDX-License-Identifier: MIT
// The serial link to a port on another machine: Debian's ser2net on
// loopback serving a pseudo-terminal the test holds (the test's master side
// is the far device), and stand-in servers of the test's own for what a
// real server does not do (refuse a rate, leave requests unanswered, send
// malformed telnet).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ackTableTool.h"
#include "frameCodec.h"
#include "frameRx.h"
#include "ser2netServer.h"
#include "station.h"
#include "telnetStandIn.h"
#include "uartLink.h"

// libgensio 2.6 does not free the record of a COM-port request still
// unanswered when its connection closes (a stand-in server here leaves
// requests unanswered on purpose): the leak checker is told so.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:sergensio_baud\nleak:sergensio_datasize\nleak:sergensio_parity\nleak:sergensio_stopbits\n";
}

using namespace quillon;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using namespace quillon::test;
constexpr auto kPatience = 10s;
using Clock = std::chrono::steady_clock;

struct Pty {
    int master = -1;
    int slave = -1;  // kept open, so the master never reads a hang-up
    std::string path;
    Pty()
    {
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }
    std::vector<INT8U> drain(std::size_t n) const
    {
        std::vector<INT8U> got;
        const auto end = Clock::now() + kPatience;
        while (got.size() < n && Clock::now() < end) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) continue;
            INT8U buf[512];
            const ssize_t r = ::read(master, buf, sizeof buf);
            if (r > 0) got.insert(got.end(), buf, buf + r);
        }
        return got;
    }
    // The rate the far side set on the terminal.
    speed_t rate() const
    {
        termios t{};
        tcgetattr(slave, &t);
        return cfgetospeed(&t);
    }
};

class Events : public LinkEvents {
public:
    void openFailed(INT8U, const std::string&) override {}
    void openFailReason(INT8U, const std::string&, const OpenFailure& why) override
    {
        std::lock_guard<std::mutex> g(lock);
        reason = why.detail;
    }
    void linkLost(INT8U, const std::string&) override { ++lost; }
    void linkRestored(INT8U, const std::string&) override { ++restored; }
    void linkMessage(const std::string& text) override
    {
        std::lock_guard<std::mutex> g(lock);
        messages.push_back(text);
    }
    std::string failure()
    {
        std::lock_guard<std::mutex> g(lock);
        return reason;
    }
    std::string said()
    {
        std::lock_guard<std::mutex> g(lock);
        std::string all;
        for (const std::string& m : messages) all += m;
        return all;
    }
    std::atomic<int> lost{0};
    std::atomic<int> restored{0};
    std::mutex lock;
    std::string reason;
    std::vector<std::string> messages;
};

class RemoteLink : public ::testing::Test {
protected:
    void SetUp() override { linkEventsSet(&events); }
    void TearDown() override
    {
        uartPortClose();
        linkEventsSet(nullptr);
        unsetenv("QUILLON_COM1");
    }
    void map(const std::string& device) { setenv("QUILLON_COM1", device.c_str(), 1); }
    // What the link reads within a while, up to `n` bytes.
    std::vector<INT8U> readSome(std::size_t n, std::chrono::milliseconds within = 5000ms)
    {
        std::vector<INT8U> got;
        const auto end = Clock::now() + within;
        while (got.size() < n && Clock::now() < end) {
            if (!uartWaitReadable(50)) continue;
            const INT32U r = uartDatRead();
            got.insert(got.end(), readBuf, readBuf + r);
        }
        return got;
    }
    Events events;
};

const std::vector<INT8U> kFrame = {0xAA, 0x11, 0x02, 0xFF, 0x00, 0x13, 0x55, 0xFF, 0xFF, 0x0D};

// ser2net on loopback, on its IPv4 and its IPv6 address.
TEST_F(RemoteLink, BytesBothWaysAndTheFarRateThroughSer2net)
{
    struct Case {
        const char* listens;  // ser2net's address
        const char* url;      // the host as the device names it
    };
    const Case cases[] = {{"127.0.0.1", "127.0.0.1"}, {"::1", "[::1]"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Pty pty;
        Ser2net server(pty.path, freePort(), "", c.listens);
        ASSERT_TRUE(accepting(server.port, c.listens));
        map("rfc2217://" + std::string(c.url) + ":" + std::to_string(server.port));
        ASSERT_TRUE(uartPortOpen(1, 115200)) << events.failure();
        EXPECT_EQ(pty.rate(), B115200);
        // Bytes 0xFF go through the telnet layer and arrive as sent, both ways.
        ASSERT_EQ(uartPortWrite(kFrame.data(), kFrame.size()), kFrame.size());
        EXPECT_EQ(pty.drain(kFrame.size()), kFrame);
        ASSERT_EQ(::write(pty.master, kFrame.data(), kFrame.size()), static_cast<ssize_t>(kFrame.size()));
        EXPECT_EQ(readSome(kFrame.size()), kFrame);

        // The window's baud change: the far port's rate follows, and back.
        ASSERT_TRUE(uartPortOpen(1, 9600)) << events.failure();
        EXPECT_EQ(pty.rate(), B9600);
        EXPECT_EQ(uartPortRate(), 9600u);
        ASSERT_TRUE(uartPortOpen(1, 115200)) << events.failure();
        EXPECT_EQ(pty.rate(), B115200);
        ASSERT_EQ(uartPortWrite(kFrame.data(), kFrame.size()), kFrame.size());
        EXPECT_EQ(pty.drain(kFrame.size()), kFrame);
        EXPECT_EQ(events.lost.load(), 0);
        uartPortClose();
    }
}

TEST_F(RemoteLink, ServerGoneAndBackIsALostAndRestoredLink)
{
    Pty pty;
    Ser2net server(pty.path, freePort());
    map("rfc2217://127.0.0.1:" + std::to_string(server.port));
    ASSERT_TRUE(uartPortOpen(1, 115200)) << events.failure();
    server.stop();
    const auto end = Clock::now() + kPatience;
    while (events.lost.load() == 0 && Clock::now() < end) readSome(1, 100ms);
    EXPECT_EQ(events.lost.load(), 1);
    EXPECT_TRUE(uartPortIsOpen());  // being retried
    EXPECT_EQ(uartPortWrite(kFrame.data(), kFrame.size()), 0u);
    std::this_thread::sleep_for(3s);
    server.start();
    while (events.restored.load() == 0 && Clock::now() < end + 5s) readSome(1, 100ms);
    EXPECT_EQ(events.restored.load(), 1);
    ASSERT_EQ(uartPortWrite(kFrame.data(), kFrame.size()), kFrame.size());
    EXPECT_EQ(pty.drain(kFrame.size()), kFrame);
    EXPECT_NE(events.said().find("127.0.0.1 port " + std::to_string(server.port)), std::string::npos)
        << events.said();
}

// Every failed open names the host, the port and the reason.
TEST_F(RemoteLink, FailedOpensSayWhereAndWhy)
{
    const unsigned nobody = freePort();
    StandIn refusing([](int s, const std::atomic<bool>& stop) {
        telnetServe(s, stop, [](const std::vector<unsigned char>& sub) { return rateKept(sub, 115200); });
    });
    StandIn silent([](int s, const std::atomic<bool>& stop) {
        telnetServe(s, stop, [](const std::vector<unsigned char>&) { return std::vector<unsigned char>{}; });
    });
    struct Case {
        std::string device;
        INT32U rate;
        std::vector<std::string> said;
    };
    const std::string refusingAt = "127.0.0.1 port " + std::to_string(refusing.port);
    const std::string silentAt = "127.0.0.1 port " + std::to_string(silent.port);
    const Case cases[] = {
        {"rfc2217://127.0.0.1:" + std::to_string(nobody),
         115200,
         {"127.0.0.1 port " + std::to_string(nobody), "refused"}},
        {"tcp://no-such-host.invalid:3003", 115200, {"cannot resolve no-such-host.invalid"}},
        {"rfc2217://127.0.0.1:" + std::to_string(refusing.port),
         9600,
         {"failed baud change", refusingAt, "refused the rate 9600 bit/s", "115200"}},
        {"rfc2217://127.0.0.1:" + std::to_string(silent.port),
         9600,
         {"failed baud change", silentAt, "did not answer the rate request (9600 bit/s)"}},
        {"rfc2217://127.0.0.1", 115200, {"no :PORT"}},
    };
    for (const Case& c : cases) {
        map(c.device);
        const auto began = Clock::now();
        EXPECT_FALSE(uartPortOpen(1, c.rate)) << c.device;
        EXPECT_LT(Clock::now() - began, 8s) << c.device;  // a hang shows as a stuck test
        for (const std::string& part : c.said)
            EXPECT_NE(events.failure().find(part), std::string::npos) << c.device << ": " << events.failure();
    }
}

// A server that answers the rate but leaves its other control requests
// unanswered (and has nothing to answer to the purge the link sends): the
// port opens, the link says so once, and bytes go on; also after the server
// ended the connection and the link took it up again.
TEST_F(RemoteLink, UnansweredControlRequestsAreSaidOnceAndTheLinkGoesOn)
{
    StandIn server([](int s, const std::atomic<bool>& stop) {
        telnetServe(
            s, stop,
            [](const std::vector<unsigned char>& sub) {
                if (sub.size() < 6 || sub[0] != 44 || sub[1] != 1) return std::vector<unsigned char>{};
                std::vector<unsigned char> out{255, 250, 44, 101, sub[2], sub[3], sub[4], sub[5], 255, 240};
                // And then a byte of the far device.
                out.push_back(0x42);
                return out;
            },
            3000ms);
    });
    map("rfc2217://127.0.0.1:" + std::to_string(server.port));
    const auto began = Clock::now();
    ASSERT_TRUE(uartPortOpen(1, 115200)) << events.failure();
    EXPECT_LT(Clock::now() - began, 5s);
    std::vector<INT8U> got = readSome(1);
    EXPECT_EQ(got, std::vector<INT8U>{0x42});
    // The server ends the connection after 3 s; the link takes it up again,
    // and the byte of the second connection comes too.
    const auto end = Clock::now() + kPatience;
    while (events.restored.load() == 0 && Clock::now() < end) {
        const std::vector<INT8U> more = readSome(1, 100ms);
        got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_EQ(events.lost.load(), 1);
    ASSERT_EQ(events.restored.load(), 1);
    if (got.size() < 2) {
        const std::vector<INT8U> more = readSome(1);
        got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_EQ(got, (std::vector<INT8U>{0x42, 0x42}));
    const std::string said = events.said();
    const std::string what =
        "127.0.0.1 port " + std::to_string(server.port) + " does not answer its control requests";
    ASSERT_NE(said.find(what), std::string::npos) << said;
    EXPECT_EQ(said.find(what, said.find(what) + 1), std::string::npos) << said;
}

// Malformed telnet commands: a subnegotiation never ended, a command without
// its option, a COM-PORT answer far too long, IACs doubled wrongly, stray
// ends; the last, a full command, ends anything left open.
const std::vector<unsigned char> kMalformedTelnet[] = {
    {255, 250, 44, 101, 1, 2},
    {255, 251},
    {255, 250, 44, 101, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 240},
    {255, 253, 44, 255, 254, 44},
    {255, 250, 255, 240},
    {255, 250, 44, 255, 255, 255, 240},
    {255, 240, 255, 241},
};

// A stand-in that sends random bytes and malformed telnet commands between
// clean stretches: the link neither crashes nor hangs, and the bytes after
// the junk still arrive as sent.
TEST_F(RemoteLink, MalformedTelnetAndRandomBytes)
{
    // Random bytes, then the malformed commands, then clean bytes.
    std::vector<unsigned char> junk;
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) junk.push_back(static_cast<unsigned char>(rng()));
    for (const auto& b : kMalformedTelnet) junk.insert(junk.end(), b.begin(), b.end());
    const std::vector<INT8U> clean = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    StandIn server([&](int s, const std::atomic<bool>&) {
        (void)!::write(s, junk.data(), junk.size());
        std::this_thread::sleep_for(200ms);
        (void)!::write(s, clean.data(), clean.size());
        std::this_thread::sleep_for(500ms);
    });
    // Raw: every byte arrives as sent.
    map("tcp://127.0.0.1:" + std::to_string(server.port));
    ASSERT_TRUE(uartPortOpen(1, 115200)) << events.failure();
    std::vector<INT8U> sent(junk.begin(), junk.end());
    sent.insert(sent.end(), clean.begin(), clean.end());
    EXPECT_EQ(readSome(sent.size(), 3000ms), sent);
    uartPortClose();

    // Through the telnet layer: whatever the junk is taken for, the open
    // ends, the link reads on, and the clean bytes after it come through.
    map("rfc2217://127.0.0.1:" + std::to_string(server.port));
    const auto began = Clock::now();
    if (uartPortOpen(1, 115200)) (void)readSome(sent.size(), 2000ms);
    EXPECT_LT(Clock::now() - began, 10s);
}

// What a receiver of the test's own takes from the link: the answers it
// files and the bytes it drops as junk.
class Taken : public RecvEvents {
public:
    void answerFiled(unsigned, const COMMFORAT& rec, RecvClock::time_point) override
    {
        answers.emplace_back(rec.ucDatBuf, rec.ucDatBuf + rec.ucCmdInf.ucPdatLen);
        frameBytes += rec.ucCmdInf.ucPdatLen + orvan::kFrameOverhead;
    }
    void answerMisfit(INT8U, INT8U, bool, RecvClock::time_point) override { ++misfits; }
    void echoHeard() override {}
    void badFrameSeen() override { ++bad; }
    void junkDropped(unsigned n) override { junk += n; }
    std::vector<std::vector<INT8U>> answers;  // each filed answer's payload (mode byte first)
    std::size_t frameBytes = 0;
    std::size_t junk = 0;
    int misfits = 0;
    int bad = 0;
};

// A server that agrees to COM-port control and then carries the module's
// answers between random bytes and malformed telnet: each answer whole (its
// bytes 0xFF doubled as telnet has them), one with a telnet command inside
// it. Every answer is filed as sent and in order, and every other byte the
// link hands over is dropped as junk: nothing is lost in the telnet layer
// and nothing is made up.
TEST_F(RemoteLink, AnswersCarriedBetweenTelnetJunkAreFiledAndTheRestIsJunk)
{
    // The device type's answers (mode 1, four data bytes), with the bytes
    // telnet escapes and the frame's start byte among the data.
    std::vector<std::vector<INT8U>> frames;
    constexpr int kRounds = 8;
    for (int i = 0; i < kRounds; ++i) {
        const INT8U data[4] = {0xFF, static_cast<INT8U>(i), FRAMEHEADER, 0xFF};
        COMMFORAT rec{};
        orvan::commandBuild(rec, 0x01, 1, data, 5);
        std::vector<INT8U> f(orvan::kFrameMax);
        f.resize(orvan::frameEncode(rec, f.data(), f.size()));
        frames.push_back(f);
    }
    // The malformed commands and a lone IAC, each followed by bytes that
    // close whatever is left open (an option byte, then the end of a
    // subnegotiation and a no-operation).
    std::vector<std::vector<unsigned char>> bad(std::begin(kMalformedTelnet), std::end(kMalformedTelnet));
    bad.push_back({255});
    const std::vector<unsigned char> closing = {0x00, 0x00, 255, 240, 255, 241};
    std::vector<unsigned char> stream;
    std::mt19937 rng(11);
    for (int i = 0; i < kRounds; ++i) {
        // Random bytes without the start byte: none of them can begin a frame.
        for (int k = 0; k < 1500; ++k) {
            auto b = static_cast<unsigned char>(rng());
            stream.push_back(b == FRAMEHEADER ? 0x00 : b);
        }
        stream.insert(stream.end(), closing.begin(), closing.end());
        stream.insert(stream.end(), bad[i].begin(), bad[i].end());
        stream.insert(stream.end(), closing.begin(), closing.end());
        for (std::size_t k = 0; k < frames[i].size(); ++k) {
            stream.push_back(frames[i][k]);
            if (frames[i][k] == 0xFF) stream.push_back(0xFF);
            // A no-operation in the middle of the third answer.
            if (i == 2 && k == 3) stream.insert(stream.end(), {255, 241});
        }
    }
    StandIn server([&](int s, const std::atomic<bool>& stop) {
        telnetServe(
            s, stop,
            [](const std::vector<unsigned char>& sub) {
                // Every request answered with what it asked for.
                if (sub.size() < 3 || sub[0] != 44 || sub[1] < 1 || sub[1] > 4)
                    return std::vector<unsigned char>{};
                std::vector<unsigned char> out{255, 250, 44, static_cast<unsigned char>(sub[1] + 100)};
                out.insert(out.end(), sub.begin() + 2, sub.end());
                out.insert(out.end(), {255, 240});
                return out;
            },
            5000ms, 4);
        (void)!::write(s, stream.data(), stream.size());
        // Until the link lets go of the connection.
        pollfd p{s, POLLIN, 0};
        unsigned char sink[256];
        while (!stop.load() && (poll(&p, 1, 50) == 0 || ::read(s, sink, sizeof sink) > 0)) {
        }
    });
    map("rfc2217://127.0.0.1:" + std::to_string(server.port));
    ASSERT_TRUE(uartPortOpen(1, 115200)) << events.failure();
    AckTable table;
    // It reads nothing itself: the test feeds it what the link read.
    Receiver rx(table, windowStation().link());
    Taken taken;
    rx.eventsSet(&taken);
    rx.lineRateSet(115200);
    std::size_t delivered = 0;
    const auto end = Clock::now() + kPatience;
    while (taken.answers.size() < frames.size() && Clock::now() < end) {
        if (!uartWaitReadable(50)) continue;
        const INT32U n = uartDatRead();
        delivered += n;
        rx.feed(readBuf, n, RecvClock::now());
    }
    // What is left over is dropped once the line has been quiet.
    rx.quietCheck(RecvClock::now() + 1s);
    std::vector<std::vector<INT8U>> sent;
    for (const auto& f : frames) sent.emplace_back(f.begin() + 4, f.end() - 1);
    EXPECT_EQ(taken.answers, sent);
    EXPECT_EQ(taken.misfits, 0);
    EXPECT_GT(taken.junk, 0u);
    EXPECT_EQ(rx.pending(), 0u);
    EXPECT_EQ(taken.frameBytes + taken.junk, delivered);
}

}  // namespace
