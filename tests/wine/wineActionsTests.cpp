// SPDX-License-Identifier: MIT
// quillon-run.exe's actions under wine against the simulated module on a
// mapped COM port: each identity field written and read back (a Chinese
// name too, as typed), a module that keeps its old values, the emergency
// code byte for byte, a baud change to 9600 and back, and values refused
// before anything is sent. The Windows runner has no results database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "simProcess.h"
#include "wineSession.h"

namespace quillon::wine {
namespace {

using namespace std::chrono_literals;

// Bounds one whole run of the program, from its start to its exit, in `run`.
constexpr auto kRunLimit = 240s;
// Above COM4, since wine maps COM1 to COM4 to the machine's own serial ports whenever its server
// starts. `run` passes the same number to `comLink` and `--com`, so module and runner meet on one
// port.
constexpr int kCom = 7;

// A frame in the trace's notation, its check byte the XOR of every byte
// before it.
std::string frameText(const std::vector<unsigned>& body)
{
    // The lead byte counts towards the check too, so the XOR starts from it. For the body 18 02 11
    // 00 03 it runs 7E, 66, 64, 75, 75, 76, which gives "7E 18 02 11 00 03 76".
    unsigned check = 0x7E;
    std::string text = "7E";
    // Room for a space, two digits and the terminating null, so each body value must fit in one
    // byte.
    char hex[4];
    for (const unsigned b : body) {
        std::snprintf(hex, sizeof hex, " %02X", b);
        text += hex;
        check ^= b;
    }
    std::snprintf(hex, sizeof hex, " %02X", check);
    return text + hex;
}

// The frames the runner logged as sent, in file order. A trace that cannot be opened gives an
// empty list, so callers check for that before they use `front()`.
std::vector<std::string> sentFrames(const std::filesystem::path& trace)
{
    std::ifstream in(trace);
    std::vector<std::string> frames;
    for (std::string line; std::getline(in, line);) {
        // `getline` on Linux strips only the line feed. A carriage return left from a Windows line
        // ending would make every exact comparison of a frame fail.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t at = line.find(" TX ");
        if (at != std::string::npos) frames.push_back(line.substr(at + 4));
    }
    return frames;
}

// Compares whole frames, check byte included, and says nothing about their order.
bool has(const std::vector<std::string>& frames, const std::string& frame)
{
    return std::find(frames.begin(), frames.end(), frame) != frames.end();
}

struct Result {
    int status = -1;
    std::string out, err;
};

class WineActions : public ::testing::Test {
protected:
    // `base` becomes the runner's working directory, so the relative "t.txt" in the arguments is
    // the file that `sentFrames` opens. The process id keeps test processes running side by side
    // apart.
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(prefixReady(error)) << error;
        base = std::filesystem::temp_directory_path() / ("quillon-wineact-" + std::to_string(getpid()));
        std::filesystem::create_directories(base);
    }
    void TearDown() override
    {
        serverEnd();
        comMap(kCom, "");
        // With an error code, a directory that cannot be removed does not throw out of the
        // teardown.
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
    }
    // quillon-run.exe --com 7 `args` against a module started with `simArgs`
    // on COM7; the module's summary in `sim` once it has stopped.
    Result run(const std::vector<std::string>& simArgs, const std::vector<std::string>& args,
               orvan::simtest::SimProcess& sim)
    {
        // The checks in here are EXPECT, because gtest's ASSERT macros need a function that
        // returns void. After a failed start the run therefore goes on, and the caller's check of
        // `status` ends the test.
        Result r;
        std::vector<std::string> linked = simArgs;
        linked.insert(linked.end(), {"--link", comLink(kCom)});
        // The module comes first, so that the device behind the COM port is there when the runner
        // opens it.
        EXPECT_TRUE(sim.start(linked)) << sim.errorText();
        std::vector<std::string> all = {"--com", std::to_string(kCom)};
        all.insert(all.end(), args.begin(), args.end());
        Program p;
        EXPECT_TRUE(p.start(windowsProgram("quillon-run"), all, base.string(), true));
        r.status = p.wait(kRunLimit);
        // Wine's processes end before the module does, so none of them still holds the device when
        // it goes.
        serverEnd();
        EXPECT_TRUE(sim.stop());
        r.out = p.rest();
        r.err = p.err();
        return r;
    }
    std::filesystem::path base;
};

TEST_F(WineActions, EachFieldIsWrittenAndReadBack)
{
    struct Case {
        std::string field, value;
        // The second byte counts the mode byte and the data: 5 for a four-byte number, 0x0C for a
        // name padded with zeros to 11 bytes. Numbers go out lowest byte first, so 65539
        // (0x00010003) becomes 03 00 01 00.
        std::vector<unsigned> frame;  // after 7E, without the check byte
        // Numbers are expected as eight lowercase hex digits whichever notation was typed, names
        // in quotes.
        std::string shown;
    };
    // 名称 in GBK: C3 FB B3 C6.
    const std::vector<Case> cases = {
        {"device-type", "0x12345678", {0x02, 0x05, 0x11, 0x01, 0x78, 0x56, 0x34, 0x12}, "0x12345678"},
        {"hardware-version", "0x1A2b", {0x02, 0x05, 0x11, 0x03, 0x2B, 0x1A, 0, 0}, "0x00001a2b"},
        {"software-version", "65539", {0x02, 0x05, 0x11, 0x02, 0x03, 0x00, 0x01, 0x00}, "0x00010003"},
        {"product-code", "0xFFFFFFFF", {0x02, 0x05, 0x11, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}, "0xffffffff"},
        {"serial-number", "4294967294", {0x02, 0x05, 0x11, 0x06, 0xFE, 0xFF, 0xFF, 0xFF}, "0xfffffffe"},
        {"revision", "0", {0x02, 0x05, 0x11, 0x05, 0, 0, 0, 0}, "0x00000000"},
        {"name",
         "名称A",
         {0x02, 0x0C, 0x11, 0x07, 0xC3, 0xFB, 0xB3, 0xC6, 0x41, 0, 0, 0, 0, 0, 0},
         "\"名称A\""},
    };
    std::vector<std::string> args = {"--actions-only", "--trace", "t.txt"};
    // All fields go into a single run, one option each.
    for (const Case& c : cases) args.insert(args.end(), {"--write-identity", c.field + "=" + c.value});
    orvan::simtest::SimProcess sim;
    const Result r = run({}, args, sim);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const std::vector<std::string> sent = sentFrames(base / "t.txt");
    for (const Case& c : cases) {
        EXPECT_TRUE(has(sent, frameText(c.frame))) << c.field << ": " << frameText(c.frame);
        EXPECT_NE(
            r.out.find("action: write " + c.field + " " + c.shown + ", read back " + c.shown + ": passed"),
            std::string::npos)
            << c.field << "\n"
            << r.out;
    }
    // One write and one read-back per field, 14 frames for the seven. Equality also rules out
    // repeats and cycle frames, and the module's own count must agree with the trace.
    EXPECT_EQ(sent.size(), 2 * cases.size());
    EXPECT_EQ(sim.count("received"), 2 * cases.size());
}

TEST_F(WineActions, AModuleThatKeepsItsOldValuesFailsTheWriteNamingBothValues)
{
    orvan::simtest::SimProcess sim;
    // The value written is one above the 0x0001e240 that the module goes on reporting, so only the
    // read-back can reveal the failure.
    const Result r =
        run({"--ignore-writes"}, {"--cycles", "2", "--write-identity", "serial-number=0x0001e241"}, sim);
    // Status 1 stands for an action that ran and failed; options refused up front give 2.
    ASSERT_EQ(r.status, 1) << r.err << r.out;
    EXPECT_NE(r.out.find("action: write serial-number 0x0001e241, read back 0x0001e240: failed (read back "
                         "0x0001e240, written 0x0001e241)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("cycles: 0"), std::string::npos) << "the cycles do not run\n" << r.out;
    // The write and its read-back, with nothing from the two cycles asked for.
    EXPECT_EQ(sim.count("received"), 2u);
}

TEST_F(WineActions, TheEmergencyCodeGoesOutByteForByteAsTheWindowSendsIt)
{
    orvan::simtest::SimProcess sim;
    const Result r =
        run({"--trace"}, {"--cycles", "1", "--trace", "t.txt", "--emergency", "11 22 33 44 55"}, sim);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const std::vector<std::string> sent = sentFrames(base / "t.txt");
    ASSERT_FALSE(sent.empty());
    // The action precedes the cycle, so its frame is the first in the trace. The length 06 covers
    // the mode byte 00 and the five code bytes.
    EXPECT_EQ(sent.front(), "7E 15 06 11 00 11 22 33 44 55 6D");
    EXPECT_EQ(sim.count("emergencies"), 1u);
    // The module's own report of the bytes, so the test does not rest on the runner's trace alone.
    EXPECT_NE(sim.stderrText().find("emergency code 11 22 33 44 55"), std::string::npos);
}

TEST_F(WineActions, ABaudChangeTo9600AndBackRunsTheCyclesAtEachRate)
{
    orvan::simtest::SimProcess sim;
    const Result r =
        run({"--pace"},
            {"--cycles", "4", "--trace", "t.txt", "--baud-change", "9600", "--baud-change", "115200@3"}, sim);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("action: baud change to 9600 bit/s: passed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("action: baud change to 115200 bit/s at cycle 3: passed"), std::string::npos)
        << r.out;
    const std::vector<std::string> sent = sentFrames(base / "t.txt");
    ASSERT_FALSE(sent.empty());
    // The rate travels as an index, 03 for 9600 and 07 for 115200. The change without "@" comes
    // ahead of every cycle.
    EXPECT_EQ(sent.front(), "7E 18 02 11 00 03 76");
    EXPECT_TRUE(has(sent, "7E 18 02 11 00 07 72"));
    // Two baud changes plus four cycles of 14 frames, 58 in all. A frame lost or repeated around a
    // change of rate would alter the sum.
    EXPECT_EQ(sim.count("received"), 2u + 4u * 14u);
}

TEST_F(WineActions, WhatCannotBeDoneIsRefusedBeforeAnythingIsSent)
{
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // The first name holds an emoji, which GBK cannot encode. The second has six characters of two
    // bytes each, 12 in all and one over the limit.
    const std::vector<Case> cases = {
        {{"--write-identity", "name=A\xF0\x9F\x98\x80"}, "invalid name 'A"},
        {{"--write-identity", "name=名字名字名字"}, "12 bytes in GBK, the module takes at most 11"},
        {{"--results-db", "r.db", "--cycles", "1"},
         "cannot use r.db as the results database: the results database is not available in this build of "
         "quillon-run (no SQLite on Windows)"},
    };
    for (const Case& c : cases) {
        orvan::simtest::SimProcess sim;
        // A valid write stands ahead of the bad option in each case. The runner must therefore
        // check all its options before acting, or this write would reach the module and raise its
        // count above 0.
        std::vector<std::string> args = {"--write-identity", "serial-number=1", "--trace", "t.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = run({}, args, sim);
        EXPECT_EQ(r.status, 2) << c.says << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(sim.count("received"), 0u) << c.says;
        // The cases share `base`, so a file left by one of them would fail the later ones as well.
        EXPECT_FALSE(std::filesystem::exists(base / "t.txt")) << c.says;
        EXPECT_FALSE(std::filesystem::exists(base / "r.db")) << c.says;
    }
}

}  // namespace
}  // namespace quillon::wine
