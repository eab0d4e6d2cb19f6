// SPDX-License-Identifier: MIT
// The simulated module as the tool meets it: a child process, its device
// opened raw, frames built with the shared codec.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "simProcess.h"

using namespace orvan;
using namespace orvan::simtest;
using Bytes = std::vector<INT8U>;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kAnswerMs = 5000;  // generous: the machines are shared
constexpr int kQuietMs = 400;    // how long "no answer" is watched for

// A running module with the device open.
struct Module {
    SimProcess sim;
    SlaveLink link;

    ::testing::AssertionResult up(const std::vector<std::string>& args = {}, speed_t speed = B115200)
    {
        if (!sim.start(args)) return ::testing::AssertionFailure() << sim.errorText();
        if (!link.open(sim.devicePath(), speed))
            return ::testing::AssertionFailure() << "cannot open " << sim.devicePath();
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult down()
    {
        link.close();
        if (!sim.stop()) return ::testing::AssertionFailure() << sim.errorText();
        return ::testing::AssertionSuccess();
    }

    bool send(INT8U cmd, INT8U mode, const Bytes& data = {})
    {
        return link.command(cmd, mode, data.empty() ? nullptr : data.data(), data.size() + 1);
    }
    // Sends a command and takes the next verified frame.
    bool ask(INT8U cmd, INT8U mode, const Bytes& data, COMMFORAT& ans)
    {
        return send(cmd, mode, data) && link.receive(ans, kAnswerMs);
    }
    // Sends a command and collects the raw bytes of an answer of N payload
    // bytes; empty when they did not all come.
    Bytes askRaw(INT8U cmd, INT8U mode, const Bytes& data, size_t n)
    {
        if (!send(cmd, mode, data)) return {};
        Bytes raw = link.collect(kAnswerMs, n + kFrameOverhead);
        link.discard();
        return raw;
    }
    // True when nothing at all arrives for a while.
    bool quiet()
    {
        const bool none = link.collect(kQuietMs, 1).empty();
        link.discard();
        return none;
    }
};

Bytes answerData(const COMMFORAT& ans)
{
    return Bytes(ans.ucDatBuf + 1, ans.ucDatBuf + ans.ucCmdInf.ucPdatLen);
}

Bytes pattern(size_t n, INT8U base)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<INT8U>(base + i);
    return b;
}

Bytes encoded(INT8U cmd, INT8U mode, const Bytes& data)
{
    COMMFORAT rec{};
    INT8U frame[kFrameMax];
    if (!commandBuild(rec, cmd, mode, data.data(), data.size() + 1)) return {};
    return Bytes(frame, frame + frameEncode(rec, frame, sizeof frame));
}

std::string tempDir()
{
    std::string t = (std::filesystem::temp_directory_path() / "orvan-sim-test-XXXXXX").string();
    return mkdtemp(t.data()) ? t : std::string();
}

}  // namespace

// Every command of the catalogue, answered with its length, segment byte
// 0x11, its own command code and mode byte and a correct check byte.
TEST(SimCatalogue, EveryCommandAnsweredWithItsLength)
{
    struct Case {
        const char* what;
        INT8U cmd, mode;
        Bytes data;
        size_t n;      // answer payload, mode byte included
        Bytes prefix;  // expected first answer data bytes
    };
    const Case cases[] = {
        {"device type", 0x01, 1, {}, 5, {0x91, 0x01, 0x02, 0x00}},
        {"software version", 0x01, 2, {}, 5, {}},
        {"hardware version", 0x01, 3, {}, 5, {}},
        {"product code", 0x01, 4, {}, 5, {}},
        {"revision", 0x01, 5, {}, 5, {}},
        {"serial number", 0x01, 6, {}, 5, {}},
        {"name, zero-filled to 11", 0x01, 7, {}, 12, {'L', 'K', '4', '2', '0', '-', 'E', 'V', 'B', 0, 0}},
        {"node ID", 0x12, 1, {}, 2, {}},
        {"bit-rate index", 0x13, 1, {}, 2, {0x02}},
        {"bit-rate value", 0x14, 1, {}, 5, {0x20, 0xA1, 0x07, 0x00}},
        {"node state operational", 0x16, 1, {}, 2, {0x05}},
        {"network time", 0x19, 1, {}, 7, {}},
        {"output buffer, 96 asked", 0x11, 0, {0x60}, 97, {}},
        {"output buffer, capped at the frame", 0x11, 0, {0xFF}, 128, {}},
        {"output buffer, none asked", 0x11, 0, {0x00}, 1, {}},
        {"input buffer write", 0x10, 0, pattern(96, 0xF0), 2, {0x00}},
        {"node ID, mode 0", 0x12, 0, {}, 2, {0x00}},
        {"bit-rate index, mode 0", 0x13, 0, {}, 2, {0x00}},
        {"bit-rate value, mode 0", 0x14, 0, {}, 2, {0x00}},
        {"emergency code", 0x15, 0, {0x11, 0x22, 0x33, 0x44, 0x55}, 2, {0x00}},
        {"node state command", 0x17, 0, {}, 2, {0x00}},
        {"baud change to index 7", 0x18, 0, {0x07}, 2, {0x00}},
        {"identity write", 0x02, 4, {0xA4, 0x01, 0x00, 0x00}, 2, {0x00}},
        {"name write", 0x02, 7, Bytes(11, 'x'), 2, {0x00}},
    };
    Module m;
    ASSERT_TRUE(m.up());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes raw = m.askRaw(c.cmd, c.mode, c.data, c.n);
        ASSERT_EQ(raw.size(), c.n + kFrameOverhead);
        EXPECT_EQ(raw[0], 0x7E);
        EXPECT_EQ(raw[1], c.cmd);
        EXPECT_EQ(raw[2], c.n);
        EXPECT_EQ(raw[3], 0x11);
        EXPECT_EQ(raw[4], c.mode);
        COMMFORAT ans{};
        ASSERT_EQ(frameDecode(raw.data(), raw.size(), ans).status, DecodeStatus::ok);
        const Bytes data = answerData(ans);
        ASSERT_GE(data.size(), c.prefix.size());
        EXPECT_EQ(Bytes(data.begin(), data.begin() + static_cast<long>(c.prefix.size())), c.prefix);
    }
    ASSERT_TRUE(m.down());
    EXPECT_EQ(m.sim.count("received"), std::size(cases));
    EXPECT_EQ(m.sim.count("answered"), std::size(cases));
    EXPECT_EQ(m.sim.count("bad_input"), 0u);
    EXPECT_EQ(m.sim.count("emergencies"), 1u);
}

// Mode m of command 0x02 writes the field that mode m of 0x01 reads.
TEST(SimState, IdentityWriteChangesLaterRead)
{
    Module m;
    ASSERT_TRUE(m.up());
    for (INT8U mode = 1; mode <= 7; ++mode) {
        SCOPED_TRACE(mode);
        const Bytes value = mode == 7 ? Bytes{'N', 'e', 'w', 'N', 'a', 'm', 'e', 0, 0, 0, 0}
                                      : Bytes{static_cast<INT8U>(0x10 + mode), 0x32, 0x54, 0x76};
        COMMFORAT ans{};
        ASSERT_TRUE(m.ask(0x02, mode, value, ans));
        EXPECT_EQ(ans.ucSegPar.ucErr, 0);
        ASSERT_TRUE(m.ask(0x01, mode, {}, ans));
        EXPECT_EQ(answerData(ans), value);
    }
    // The other fields kept their values: the device type is still mode 1's.
    COMMFORAT ans{};
    ASSERT_TRUE(m.ask(0x01, 1, {}, ans));
    EXPECT_EQ(answerData(ans), (Bytes{0x11, 0x32, 0x54, 0x76}));
}

TEST(SimState, OutputBufferEchoesTheLastInput)
{
    Module m;
    ASSERT_TRUE(m.up());
    COMMFORAT ans{};
    ASSERT_TRUE(m.ask(0x11, 0, {0x60}, ans));
    EXPECT_EQ(answerData(ans), Bytes(96, 0)) << "output starts empty";
    for (INT8U base : {0xF0, 0x07}) {
        SCOPED_TRACE(static_cast<int>(base));
        const Bytes in = pattern(96, base);
        ASSERT_TRUE(m.ask(0x10, 0, in, ans));
        ASSERT_TRUE(m.ask(0x11, 0, {0x60}, ans));
        EXPECT_EQ(answerData(ans), in);
    }
    ASSERT_TRUE(m.ask(0x11, 0, {10}, ans));
    EXPECT_EQ(answerData(ans), pattern(10, 0x07));
}

TEST(SimState, NetworkTimeIsTimeOfDayFromTheHostClock)
{
    Module m;
    ASSERT_TRUE(m.up());
    COMMFORAT ans{};
    ASSERT_TRUE(m.ask(0x19, 1, {}, ans));
    const time_t now = time(nullptr);
    const Bytes d = answerData(ans);
    ASSERT_EQ(d.size(), 6u);
    const long ms = d[0] | d[1] << 8 | d[2] << 16 | static_cast<long>(d[3]) << 24;
    const long days = d[4] | d[5] << 8;
    // Days since 1 January 1984 and milliseconds since midnight, UTC; a
    // midnight between the answer and the clock read is allowed for.
    const long nowMs = static_cast<long>(now % 86400) * 1000;
    const long nowDays = static_cast<long>(now / 86400) - 5113;
    const long diffMs = (nowDays - days) * 86400000L + nowMs - ms;
    EXPECT_GT(diffMs, -60000);
    EXPECT_LT(diffMs, 60000);
    EXPECT_LT(ms, 86400000);
}

TEST(SimState, BaudChangeAcceptsIndexZeroToSevenOnly)
{
    Module m;
    ASSERT_TRUE(m.up());
    for (int index : {0, 7, 8, 0xFF}) {
        SCOPED_TRACE(index);
        const Bytes raw = m.askRaw(0x18, 0, {static_cast<INT8U>(index)}, 2);
        ASSERT_EQ(raw.size(), 7u);
        EXPECT_EQ(raw[3], index <= 7 ? 0x11 : 0x91);
        EXPECT_EQ(raw[5], index <= 7 ? 0 : 1);
    }
    ASSERT_TRUE(m.down());
    EXPECT_EQ(m.sim.count("errors"), 2u);
}

// Bad input is not answered and is counted; the receiver then finds the
// next frame by its start byte.
TEST(SimReceiver, BadInputUnansweredCountedAndResynchronised)
{
    Bytes badCheck = encoded(0x01, 1, {});
    badCheck.back() ^= 0x01;
    const Bytes good = encoded(0x16, 1, {});
    Bytes strayStart = {0x7E};  // a start byte in front of a real frame
    strayStart.insert(strayStart.end(), good.begin(), good.end());
    Bytes junkFirst = {0x00, 0xFF, 0x55};  // junk alone is skipped, not counted
    junkFirst.insert(junkFirst.end(), good.begin(), good.end());

    struct Case {
        const char* what;
        Bytes bytes;
        bool answered;
        unsigned bad;
    };
    const Case cases[] = {
        {"unknown command", encoded(0x20, 0, {}), false, 1},
        {"unknown identity mode", encoded(0x01, 8, {}), false, 1},
        {"unknown node state mode", encoded(0x16, 0, {}), false, 1},
        {"identity read with data", encoded(0x01, 1, {0x00}), false, 1},
        {"identity write one byte short", encoded(0x02, 1, {1, 2, 3}), false, 1},
        {"name write of 10 bytes", encoded(0x02, 7, Bytes(10, 'a')), false, 1},
        {"output read without its count", encoded(0x11, 0, {}), false, 1},
        {"baud change without its index", encoded(0x18, 0, {}), false, 1},
        {"wrong check byte", badCheck, false, 1},
        {"length byte 0", {0x7E, 0x01, 0x00, 0x11, 0x6E}, false, 1},
        {"stray start byte before a frame", strayStart, true, 1},
        {"junk before a frame", junkFirst, true, 0},
    };
    Module m;
    ASSERT_TRUE(m.up());
    unsigned bad = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(m.link.write(c.bytes));
        bad += c.bad;
        if (c.answered) {
            COMMFORAT ans{};
            ASSERT_TRUE(m.link.receive(ans, kAnswerMs));
            EXPECT_EQ(ans.ucCmd, 0x16);
        } else {
            EXPECT_TRUE(m.quiet());
        }
        // The module still answers the next good command, and only that.
        COMMFORAT ans{};
        ASSERT_TRUE(m.ask(0x12, 1, {}, ans));
        EXPECT_EQ(ans.ucCmd, 0x12);
        EXPECT_EQ(m.link.skipped(), 0u);
    }
    ASSERT_TRUE(m.down());
    EXPECT_EQ(m.sim.count("bad_input"), bad);
    EXPECT_EQ(m.sim.count("answered"), std::size(cases) + 2);
}

// A frame split over writes is assembled; one whose bytes stop coming for
// 100 ms is given up and the line is read on.
TEST(SimReceiver, SplitFrameAssembledAndStalledFrameGivenUp)
{
    Module m;
    ASSERT_TRUE(m.up());
    const Bytes f = encoded(0x01, 1, {});
    ASSERT_TRUE(m.link.write(f.data(), 3));
    usleep(20 * 1000);
    ASSERT_TRUE(m.link.write(f.data() + 3, f.size() - 3));
    COMMFORAT ans{};
    ASSERT_TRUE(m.link.receive(ans, kAnswerMs));
    EXPECT_EQ(ans.ucCmd, 0x01);

    // A start byte promising a 69-byte frame (a length the record can carry,
    // so only the idle gap ends the wait), then silence, then a real command.
    const Bytes stall = {0x7E, 0x01, 0x40, 0x11};
    ASSERT_TRUE(m.link.write(stall));
    EXPECT_TRUE(m.quiet());
    ASSERT_TRUE(m.ask(0x16, 1, {}, ans));
    EXPECT_EQ(ans.ucCmd, 0x16);
    ASSERT_TRUE(m.down());
    EXPECT_EQ(m.sim.count("bad_input"), 1u);
}

// The tool closes and reopens the device (a baud change does): the module
// lives on and answers at the new rate.
TEST(SimLine, SurvivesCloseAndReopen)
{
    Module m;
    ASSERT_TRUE(m.up());
    COMMFORAT ans{};
    ASSERT_TRUE(m.ask(0x16, 1, {}, ans));
    for (speed_t speed : {B9600, B115200}) {
        m.link.close();
        usleep(50 * 1000);  // long enough for the module to see the hang-up
        ASSERT_TRUE(m.link.open(m.sim.devicePath(), speed));
        ASSERT_TRUE(m.ask(0x16, 1, {}, ans));
        EXPECT_EQ(answerData(ans), Bytes{0x05});
    }
    ASSERT_TRUE(m.down());
}

// An answer still held back when the device closes is lost with the line;
// it does not turn up in the next session.
TEST(SimLine, AnswerPendingAtCloseIsNotDeliveredLater)
{
    Module m;
    ASSERT_TRUE(m.up({"--delay", "300"}));
    ASSERT_TRUE(m.send(0x01, 1));
    usleep(50 * 1000);
    m.link.close();
    usleep(400 * 1000);
    ASSERT_TRUE(m.link.open(m.sim.devicePath()));
    EXPECT_TRUE(m.quiet());
    COMMFORAT ans{};
    ASSERT_TRUE(m.ask(0x16, 1, {}, ans));
    EXPECT_EQ(ans.ucCmd, 0x16);
    ASSERT_TRUE(m.down());
    EXPECT_EQ(m.sim.count("lost"), 1u);
    EXPECT_EQ(m.sim.count("answered"), 1u);
}

TEST(SimFaults, SilentAndDropOneNeverAnswer)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--silent"}, {"--drop", "1"}}) {
        SCOPED_TRACE(args[0]);
        Module m;
        ASSERT_TRUE(m.up(args));
        for (INT8U mode = 1; mode <= 7; ++mode) ASSERT_TRUE(m.send(0x01, mode));
        EXPECT_TRUE(m.quiet());
        ASSERT_TRUE(m.down());
        EXPECT_EQ(m.sim.count("received"), 7u);
        EXPECT_EQ(m.sim.count("dropped"), 7u);
        EXPECT_EQ(m.sim.count("answered"), 0u);
    }
}

// Commands that arrived before the stop signal count in the summary, also
// when the module was not scheduled between their arrival and the signal
// (held stopped here, so that both are waiting when it runs again).
TEST(SimSummary, CountsCommandsThatArrivedBeforeTheStop)
{
    Module m;
    ASSERT_TRUE(m.up({"--silent"}));
    ASSERT_TRUE(m.send(0x01, 1));
    EXPECT_TRUE(m.quiet());
    ASSERT_EQ(kill(m.sim.pid(), SIGSTOP), 0);
    for (INT8U mode = 2; mode <= 6; ++mode) ASSERT_TRUE(m.send(0x01, mode));
    ASSERT_EQ(kill(m.sim.pid(), SIGTERM), 0);
    ASSERT_EQ(kill(m.sim.pid(), SIGCONT), 0);
    ASSERT_TRUE(m.sim.stop()) << m.sim.errorText();
    EXPECT_EQ(m.sim.count("received"), 6u);
    m.link.close();
}

// The faults drawn depend on the seed alone: the same seed drops the same
// commands, another seed others.
TEST(SimFaults, DropIsReproducibleBySeed)
{
    auto dropPattern = [](const char* seed) {
        std::string answered;
        Module m;
        EXPECT_TRUE(m.up({"--drop", "0.5", "--seed", seed}));
        for (int i = 0; i < 40; ++i) {
            COMMFORAT ans{};
            EXPECT_TRUE(m.send(0x16, 1));
            // An answer, when there is one, comes at once; 150 ms is plenty.
            answered += m.link.receive(ans, 150) ? '1' : '0';
        }
        EXPECT_TRUE(m.down());
        return answered;
    };
    const std::string a = dropPattern("7");
    EXPECT_EQ(dropPattern("7"), a);
    EXPECT_NE(dropPattern("8"), a);
    EXPECT_NE(a.find('0'), std::string::npos);
    EXPECT_NE(a.find('1'), std::string::npos);
}

TEST(SimFaults, CorruptOneSpoilsTheCheckByteOnly)
{
    Module m;
    ASSERT_TRUE(m.up({"--corrupt", "1"}));
    for (INT8U mode = 1; mode <= 7; ++mode) {
        SCOPED_TRACE(mode);
        const size_t n = mode == 7 ? 12 : 5;
        const Bytes raw = m.askRaw(0x01, mode, {}, n);
        ASSERT_EQ(raw.size(), n + kFrameOverhead);
        EXPECT_EQ(raw[1], 0x01);
        EXPECT_EQ(raw[4], mode);
        EXPECT_NE(raw.back(), xorCheck(raw.data(), raw.size() - 1));
    }
    ASSERT_TRUE(m.down());
    EXPECT_EQ(m.sim.count("corrupted"), 7u);
}

TEST(SimFaults, NoiseOnePutsJunkBetweenDecodableAnswers)
{
    Module m;
    ASSERT_TRUE(m.up({"--noise", "1"}));
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const INT8U mode = static_cast<INT8U>(1 + i % 7);
        COMMFORAT ans{};
        ASSERT_TRUE(m.ask(0x01, mode, {}, ans));
        EXPECT_EQ(ans.ucCmd, 0x01);
        EXPECT_EQ(ans.ucDatBuf[0], mode);
        EXPECT_EQ(ans.ucCmdInf.ucPdatLen, mode == 7 ? 12 : 5);
    }
    // At least two junk bytes came before every answer.
    EXPECT_GE(m.link.skipped(), 40u);
    ASSERT_TRUE(m.down());
    EXPECT_EQ(m.sim.count("noise"), 20u);
}

// A misfit takes the answer's place: by turns one data byte short (the rest
// as the answer would be) and of a command code no catalogue has.
TEST(SimFaults, MisfitOneSendsShortAndUnknownAnswersInTurn)
{
    Module m;
    ASSERT_TRUE(m.up({"--misfit", "1"}));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        COMMFORAT ans{};
        ASSERT_TRUE(m.ask(0x14, 1, {}, ans));
        if (i % 2 == 0) {
            EXPECT_EQ(ans.ucCmd, 0x14);
            EXPECT_EQ(ans.ucCmdInf.ucPdatLen, 4) << "the bit-rate value answer is 5 bytes";
            EXPECT_EQ(answerData(ans), (Bytes{0x20, 0xA1, 0x07})) << "500000, its last byte missing";
        } else {
            EXPECT_EQ(ans.ucCmd, 0x1F);
            EXPECT_EQ(ans.ucCmdInf.ucPdatLen, 5);
            EXPECT_EQ(ans.ucDatBuf[0], 1);
        }
    }
    ASSERT_TRUE(m.down());
    EXPECT_EQ(m.sim.count("misfit_length"), 2u);
    EXPECT_EQ(m.sim.count("misfit_unknown"), 2u);
    EXPECT_EQ(m.sim.count("answered"), 4u);
}

TEST(SimFaults, ErrorOneSetsTheFlagAndRefusesWrites)
{
    Module m;
    ASSERT_TRUE(m.up({"--error", "1"}));
    COMMFORAT ans{};
    ASSERT_TRUE(m.ask(0x02, 1, {0x78, 0x56, 0x34, 0x12}, ans));
    EXPECT_EQ(ans.ucSegPar.ucErr, 1);
    EXPECT_EQ(answerData(ans), Bytes{0x01});
    const Bytes raw = m.askRaw(0x01, 1, {}, 5);
    ASSERT_EQ(raw.size(), 10u);
    EXPECT_EQ(raw[3], 0x91);
    EXPECT_EQ(Bytes(raw.begin() + 5, raw.begin() + 9), (Bytes{0x91, 0x01, 0x02, 0x00}))
        << "write was refused";
    ASSERT_TRUE(m.down());
    EXPECT_EQ(m.sim.count("errors"), 2u);
}

TEST(SimFaults, DelayHoldsEachAnswerBack)
{
    Module m;
    ASSERT_TRUE(m.up({"--delay", "300"}));
    for (int i = 0; i < 2; ++i) {
        const auto t0 = Clock::now();
        COMMFORAT ans{};
        ASSERT_TRUE(m.ask(0x16, 1, {}, ans));
        EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(290));
    }
}

// At 1200 bit/s a byte takes 8.3 ms on the line, and an exchange takes its
// request and its answer: 7 + 102 bytes for an output read, 102 + 7 for an
// input write, about 0.9 s either way.
TEST(SimFaults, PaceTakesAtLeastTheLineTime)
{
    const struct {
        const char* what;
        INT8U cmd;
        Bytes data;
        INT8U answerN;
    } cases[] = {
        {"output read: the answer's time", 0x11, {0x60}, 97},
        {"input write: the request's time", 0x10, pattern(96, 0), 2},
    };
    Module m;
    ASSERT_TRUE(m.up({"--pace"}, B1200));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto t0 = Clock::now();
        COMMFORAT ans{};
        ASSERT_TRUE(m.ask(c.cmd, 0, c.data, ans));
        EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(800));
        EXPECT_EQ(ans.ucCmdInf.ucPdatLen, c.answerN);
    }
}

TEST(SimCommandLine, LinkMadeReplacedAndRemoved)
{
    const std::string dir = tempDir();
    ASSERT_FALSE(dir.empty());
    const std::string link = dir + "/orvan";
    ASSERT_EQ(symlink("/nonexistent", link.c_str()), 0);
    {
        Module m;
        ASSERT_TRUE(m.up({"--link", link}));
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), m.sim.devicePath());
        // The link serves as the device.
        SlaveLink viaLink;
        ASSERT_TRUE(viaLink.open(link));
        ASSERT_TRUE(viaLink.command(0x16, 1));
        COMMFORAT ans{};
        EXPECT_TRUE(viaLink.receive(ans, kAnswerMs));
        viaLink.close();
        ASSERT_TRUE(m.down());
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    }
    // A regular file is not replaced.
    const std::string file = dir + "/plain";
    {
        FILE* f = fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("keep", f);
        fclose(f);
    }
    SimProcess sim;
    EXPECT_FALSE(sim.start({"--link", file}));
    EXPECT_EQ(sim.exitStatus(), 1);
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    std::filesystem::remove_all(dir);
}

TEST(SimCommandLine, BadArgumentsGiveOneLineAPointerToTheHelpAndStatusTwo)
{
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> bad = {
        {{"--drop", "1.5"}, "invalid argument '1.5' for '--drop': needs a probability from 0 to 1"},
        {{"--noise", "-0.1"}, "invalid argument '-0.1' for '--noise': needs a probability from 0 to 1"},
        {{"--error", "x"}, "invalid argument 'x' for '--error': needs a probability from 0 to 1"},
        {{"--misfit", "2"}, "invalid argument '2' for '--misfit': needs a probability from 0 to 1"},
        {{"--corrupt"}, "option '--corrupt' requires an argument"},
        {{"--delay", "-1"},
         "invalid argument '-1' for '--delay': needs a whole number of milliseconds (0 .. 3600000)"},
        {{"--seed", "abc"}, "invalid argument 'abc' for '--seed': needs a non-negative whole number"},
        {{"--no-such-option"}, "unrecognized option '--no-such-option'"},
        {{"--link", ""}, "invalid argument '' for '--link': needs a path"},
        {{"--pace=1"}, "option '--pace' doesn't allow an argument"},
        {{"-x"}, "invalid option -- 'x'"},
        {{"stray"}, "extra operand 'stray'"},
        {{"--", "--pace"}, "extra operand '--pace'"},
        {{"--d", "1"}, "option '--d' is ambiguous; possibilities: '--delay' '--drop'"},
        {{"--dr", "2"}, "invalid argument '2' for '--drop': needs a probability from 0 to 1"},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        SimProcess sim;
        EXPECT_FALSE(sim.start(c.args));
        EXPECT_EQ(sim.exitStatus(), 2);
        EXPECT_EQ(sim.stderrText(),
                  "orvan-sim: " + c.says + "\nTry 'orvan-sim --help' for more information.\n");
    }
    // -h and --help are no error: the usage with the exit statuses on
    // standard output, status 0.
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        SimProcess help;
        ASSERT_TRUE(help.start({option}));
        EXPECT_EQ(help.devicePath(), "usage: orvan-sim [OPTION]...");
        ASSERT_TRUE(help.waitExit(kAnswerMs));
        EXPECT_EQ(help.exitStatus(), 0);
        EXPECT_NE(help.output().find("--pace"), std::string::npos);
        EXPECT_NE(help.output().find("Exit status:\n  0  "), std::string::npos) << help.output();
    }
}

TEST(SimCommandLine, TraceShowsFramesAndEmergencyOnStandardError)
{
    Module m;
    ASSERT_TRUE(m.up({"--trace"}));
    EXPECT_EQ(m.sim.devicePath().rfind("/dev/", 0), 0u);
    COMMFORAT ans{};
    ASSERT_TRUE(m.ask(0x01, 1, {}, ans));
    ASSERT_TRUE(m.ask(0x15, 0, {0x11, 0x22, 0x33, 0x44, 0x55}, ans));
    // SIGINT ends the module as SIGTERM does, with its summary.
    ASSERT_EQ(kill(m.sim.pid(), SIGINT), 0);
    ASSERT_TRUE(m.down());
    const std::string err = m.sim.stderrText();
    EXPECT_NE(err.find("in  7E 01 01 11 01 6E"), std::string::npos) << err;
    EXPECT_NE(err.find("out 7E 01 05 11 01 91 01 02 00 F8"), std::string::npos) << err;
    EXPECT_NE(err.find("emergency code 11 22 33 44 55"), std::string::npos) << err;
    EXPECT_EQ(m.sim.count("answered"), 2u);
}
