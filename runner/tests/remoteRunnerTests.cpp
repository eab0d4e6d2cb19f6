// SPDX-License-Identifier: MIT
// quillon-run on a port of another machine: the simulated module's
// pseudo-terminal served by Debian's ser2net on loopback, as a bench's
// computer serves its adapters.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "junitRead.h"
#include "loopbackListener.h"
#include "runnerProcess.h"
#include "runnerTest.h"
#include "ser2netServer.h"
#include "simProcess.h"

namespace quillon::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLong = 60s;

using RemoteRunner = RunnerTest;

// Waits until the runner's standard error says `text`.
bool errorSays(RunnerProcess& p, const std::string& text)
{
    const auto end = Clock::now() + kLong;
    while (p.err().find(text) == std::string::npos && Clock::now() < end) std::this_thread::sleep_for(10ms);
    return p.err().find(text) != std::string::npos;
}

// The frames of a trace in their direction, without their times.
std::vector<std::string> framesOf(const std::string& trace, const char* dir)
{
    std::vector<std::string> frames;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find(std::string(" ") + dir + " ");
        if (at != std::string::npos) frames.push_back(line.substr(at + 4));
    }
    return frames;
}

TEST_F(RemoteRunner, ARunThroughSer2netIsTheRunOnTheLocalPty)
{
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.errorText();
    RunnerProcess& local = run({"--cycles", "3", "--trace", "local.txt", sim.devicePath()});
    ASSERT_EQ(local.wait(kLong), 0) << local.err();
    const std::string localTrace = fileText("local.txt");

    Ser2net server(sim.devicePath(), freePort());
    RunnerProcess& p = run({"--cycles", "3", "--json", "--trace", "remote.txt",
                            "rfc2217://127.0.0.1:" + std::to_string(server.port)});
    ASSERT_EQ(p.wait(kLong), 0) << p.err();
    const std::string remoteTrace = fileText("remote.txt");
    EXPECT_EQ(framesOf(remoteTrace, "TX"), framesOf(localTrace, "TX"));
    EXPECT_EQ(framesOf(remoteTrace, "RX").size(), framesOf(localTrace, "RX").size());
    // The answers are the module's own: the identity cells of each cycle.
    EXPECT_NE(p.out().find("LK420-EVB"), std::string::npos) << p.out();
    EXPECT_NE(p.err().find("exchanges: 42\n"), std::string::npos) << p.err();
}

TEST_F(RemoteRunner, Ser2netGoneAndBackIsALostAndRestoredLink)
{
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.errorText();
    Ser2net server(sim.devicePath(), freePort());
    const std::string device = "rfc2217://127.0.0.1:" + std::to_string(server.port);
    RunnerProcess& p = run({"--json", "--junit", "r.xml", device});
    ASSERT_TRUE(p.waitOutput([](const std::string& out) { return !out.empty(); }, kLong)) << p.err();
    server.stop();
    ASSERT_TRUE(errorSays(p, "link lost")) << p.err();
    std::this_thread::sleep_for(3s);
    server.start();
    ASSERT_TRUE(errorSays(p, "link restored")) << p.err();
    p.signal(SIGTERM);
    // A lost link fails the run, as an unplugged adapter does.
    EXPECT_EQ(p.wait(kLong), 1) << p.err();
    EXPECT_NE(p.err().find("link lost: COM1 (" + device + ")"), std::string::npos) << p.err();
    EXPECT_NE(p.err().find("link restored: COM1 (" + device + ")"), std::string::npos) << p.err();
    EXPECT_NE(p.err().find("  1 link loss\n"), std::string::npos) << p.err();
    const JunitReport report = junitRead(dir + "/r.xml");
    ASSERT_TRUE(report.wellFormed) << fileText("r.xml");
    ASSERT_FALSE(report.cases.empty());
    EXPECT_EQ(report.cases[0].name, "link");
    EXPECT_NE(report.cases[0].error.find("restored"), std::string::npos) << report.cases[0].error;
}

TEST_F(RemoteRunner, Ser2netThatNeverComesBackFailsTheRunWithinItsBound)
{
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.errorText();
    Ser2net server(sim.devicePath(), freePort());
    RunnerProcess& p =
        run({"--seconds", "4", "--json", "rfc2217://127.0.0.1:" + std::to_string(server.port)});
    ASSERT_TRUE(p.waitOutput([](const std::string& out) { return !out.empty(); }, kLong)) << p.err();
    const auto stopped = Clock::now();
    server.stop();
    EXPECT_EQ(p.wait(kLong), 1) << p.err();
    EXPECT_LT(Clock::now() - stopped, 15s);
    EXPECT_NE(p.err().find(", not restored\n"), std::string::npos) << p.err();
}

TEST_F(RemoteRunner, ARefusingServerExitsThreeNamingItAndWhy)
{
    const unsigned nobody = freePort();
    RunnerProcess& p = run({"--cycles", "1", "rfc2217://127.0.0.1:" + std::to_string(nobody)});
    EXPECT_EQ(p.wait(kLong), 3) << p.err();
    EXPECT_NE(p.err().find("127.0.0.1 port " + std::to_string(nobody)), std::string::npos) << p.err();
    EXPECT_NE(p.err().find("refused"), std::string::npos) << p.err();
}

// The runner's baud change sets the far port's rate: the paced module, which
// answers no faster than the rate ser2net set on its terminal, is slow in
// the cycles at 9600 bit/s and fast again after the change back.
TEST_F(RemoteRunner, ABaudChangeTo9600AndBackReachesTheFarTerminal)
{
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start({"--pace"})) << sim.errorText();
    Ser2net server(sim.devicePath(), freePort());
    RunnerProcess& p = run({"rfc2217://127.0.0.1:" + std::to_string(server.port), "--cycles", "4", "--trace",
                            "t.txt", "--baud-change", "9600", "--baud-change", "115200@3"});
    ASSERT_EQ(p.wait(kLong), 0) << p.err() << p.out();
    EXPECT_NE(p.out().find("action: baud change to 9600 bit/s: passed"), std::string::npos) << p.out();
    EXPECT_NE(p.out().find("action: baud change to 115200 bit/s at cycle 3: passed"), std::string::npos)
        << p.out();
    // The output buffer's answer (about 100 bytes) takes more than 80 ms on
    // the line at 9600 bit/s, about 9 ms at 115200.
    const BufferReads reads = bufferReadsTraced("t.txt", 0.080);
    EXPECT_EQ(reads.answered, 4);
    EXPECT_EQ(reads.slow, 2) << "the reads at 9600 bit/s";
}

// A remote port in the port map: opened by its number, listed without being
// connected to; a malformed one is said with its line.
TEST_F(RemoteRunner, ThePortMapNamesRemotePorts)
{
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.errorText();
    Ser2net server(sim.devicePath(), freePort());
    std::filesystem::create_directories(dir + "/config/quillon");
    std::ofstream(dir + "/config/quillon/ports") << "COM3 = rfc2217://127.0.0.1:" << server.port << "\n"
                                                 << "COM4 = tcp://bench-7\n"
                                                 << "COM5 = rfc2217://[fd00::7]:3003\n";
    RunnerProcess& p = run({"--com", "3", "--cycles", "1"});
    ASSERT_EQ(p.wait(kLong), 0) << p.err();
    EXPECT_NE(p.err().find("ports:2: "), std::string::npos) << p.err();
    EXPECT_NE(p.err().find("tcp://bench-7: no :PORT after the host"), std::string::npos) << p.err();

    RunnerProcess& list = run({"--list-ports"});
    ASSERT_EQ(list.wait(kLong), 0) << list.err();
    EXPECT_NE(list.out().find("COM3 = rfc2217://127.0.0.1:" + std::to_string(server.port)), std::string::npos)
        << list.out();
    EXPECT_NE(list.out().find("COM5 = rfc2217://[fd00::7]:3003  ("), std::string::npos) << list.out();
    EXPECT_NE(list.out().find("on another machine, not looked at"), std::string::npos) << list.out();
}

// A proxy on loopback that holds every chunk 50 ms in each direction; a
// new connection ends the one before it.
struct SlowProxy {
    int listener = -1;
    unsigned port = 0;
    unsigned to;
    std::atomic<bool> stop{false};
    std::thread thread;
    explicit SlowProxy(unsigned target) : to(target)
    {
        listener = loopbackListener(port, 2);
        thread = std::thread([this] { serve(); });
    }
    ~SlowProxy()
    {
        stop.store(true);
        thread.join();
        ::close(listener);
    }
    void serve()
    {
        struct Held {
            Clock::time_point due;
            int to;
            std::vector<char> bytes;
        };
        std::deque<Held> held;
        int client = -1;
        int server = -1;
        const auto end = [&] {
            if (client >= 0) ::close(client);
            if (server >= 0) ::close(server);
            client = server = -1;
            held.clear();
        };
        while (!stop.load()) {
            pollfd p[3] = {{listener, POLLIN, 0}, {client, POLLIN, 0}, {server, POLLIN, 0}};
            (void)poll(p, 3, 1);
            if ((p[0].revents & POLLIN) != 0) {
                end();
                client = accept(listener, nullptr, nullptr);
                server = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(static_cast<uint16_t>(to));
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) end();
                continue;
            }
            for (int i = 1; i < 3; ++i) {
                if (p[i].fd < 0 || (p[i].revents & (POLLIN | POLLHUP)) == 0) continue;
                char buf[4096];
                const ssize_t r = ::read(p[i].fd, buf, sizeof buf);
                if (r <= 0) {
                    end();
                    break;
                }
                held.push_back(
                    {Clock::now() + 50ms, i == 1 ? server : client, std::vector<char>(buf, buf + r)});
            }
            while (!held.empty() && held.front().due <= Clock::now()) {
                (void)!::write(held.front().to, held.front().bytes.data(), held.front().bytes.size());
                held.pop_front();
            }
        }
        end();
    }
};

// A row of the summary's table of commands: its counts and answer times
// (ms), by the command's code ("0x01/1").
struct CommandFigures {
    int waits = 0, timeouts = 0, late = 0;
    double min = -1, median = -1;
};
std::map<std::string, CommandFigures> commandTable(const std::string& summary)
{
    std::map<std::string, CommandFigures> rows;
    std::istringstream in(summary);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("0x", 0) != 0) continue;
        std::istringstream cells(line);
        std::vector<std::string> c;
        for (std::string cell; cells >> cell;) c.push_back(cell);
        // code, the name's words, waits timeouts late errors misfits min median p99 max
        if (c.size() < 11) continue;
        const auto at = [&](std::size_t fromEnd) { return std::atof(c[c.size() - fromEnd].c_str()); };
        CommandFigures f;
        f.waits = static_cast<int>(at(9));
        f.timeouts = static_cast<int>(at(8));
        f.late = static_cast<int>(at(7));
        f.min = at(4);
        f.median = at(3);
        rows[c[0]] = f;
    }
    return rows;
}

// The same module through ser2net and a proxy that holds each way 50 ms:
// every command's answers come about 100 ms later than on the local pty (at
// least the proxy's two ways, and well under twice that on a busy machine),
// and nothing that the local run answered in time is a timeout.
TEST_F(RemoteRunner, ASlowNetworkAddsItsDelayToEveryAnswerAndNothingTimesOut)
{
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.errorText();
    RunnerProcess& local = run({"--cycles", "3", "--json", sim.devicePath()});
    ASSERT_EQ(local.wait(kLong), 0) << local.err();
    const auto near = commandTable(local.err());

    Ser2net server(sim.devicePath(), freePort());
    SlowProxy proxy(server.port);
    RunnerProcess& p = run({"--cycles", "3", "--json", "rfc2217://127.0.0.1:" + std::to_string(proxy.port)});
    ASSERT_EQ(p.wait(kLong), 0) << p.err();
    EXPECT_NE(p.err().find("timeouts: 0\nlate answers: 0\n"), std::string::npos) << p.err();
    const auto far = commandTable(p.err());
    ASSERT_EQ(far.size(), near.size()) << p.err();
    ASSERT_GE(near.size(), 10u) << local.err();
    for (const auto& [code, n] : near) {
        SCOPED_TRACE(code);
        ASSERT_EQ(far.count(code), 1u) << p.err();
        const CommandFigures& f = far.at(code);
        EXPECT_EQ(f.waits, n.waits);
        EXPECT_EQ(f.timeouts, 0);
        EXPECT_EQ(f.late, 0);
        EXPECT_GE(f.min, 100.0) << p.err();
        EXPECT_GE(f.median - n.median, 100.0) << local.err() << p.err();
        EXPECT_LT(f.median - n.median, 200.0) << local.err() << p.err();
    }
}

}  // namespace
}  // namespace quillon::test
