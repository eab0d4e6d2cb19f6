// SPDX-License-Identifier: MIT
// quillon-run's actions against the simulated module: identity writes read
// back, the emergency code and the baud change as they reach the line, a
// module that keeps its old values, and values refused before anything is
// sent.
#include <gtest/gtest.h>
#include <iconv.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "junitRead.h"
#include "runnerTest.h"
#include "simProcess.h"

namespace quillon::test {
namespace {

using namespace std::chrono_literals;
using Actions = RunnerTest;

// Given to each wait on the runner in these tests, so it has to cover the slowest run here: four
// cycles, two of them paced at 9600 bit/s.
constexpr auto kLong = 60s;

// A frame as the line carries it, in the trace's notation: 7E, the bytes,
// and their check byte (the XOR of every byte before it, 7E included).
std::string frameText(const std::vector<unsigned>& body)
{
    // The start byte is part of the check, so the XOR begins with it. For the body 18 02 11 00 03
    // it goes 7E, 66, 64, 75, 75, 76, and the text ends in 76.
    unsigned check = 0x7E;
    std::string text = "7E";
    for (const unsigned b : body) {
        // Room for a space, two digits and the terminating null, so a body value must not exceed
        // 0xFF. A larger one would be cut in the text but still go whole into the check.
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", b);
        text += hex;
        check ^= b;
    }
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", check);
    return text + hex;
}

// The frames of one direction of a trace file ("TX" or "RX"), without times.
std::vector<std::string> traceFrames(const std::string& trace, const std::string& dir)
{
    std::vector<std::string> frames;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        // The spaces on both sides make the direction match as a word of its own. The offset then
        // skips it and both spaces: in a line holding " TX 7E 18" the frame starts four characters
        // after the match, at 7E. Lines without the direction are dropped.
        const std::size_t at = line.find(" " + dir + " ");
        if (at != std::string::npos) frames.push_back(line.substr(at + dir.size() + 2));
    }
    return frames;
}

// `utf8` in GBK, as the timeout log holds it.
std::string gbkOf(const std::string& utf8)
{
    // An empty result stands for failure, either no converter or a character without a GBK form. A
    // caller has to rule it out before searching for the result, since an empty string is found in
    // any text.
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "";
    // Two output bytes for each input byte always suffice: a GBK character takes at most two
    // bytes, and a UTF-8 character takes at least one.
    std::string in = utf8, out(utf8.size() * 2, '\0');
    char* from = in.data();
    char* to = out.data();
    std::size_t left = in.size(), room = out.size();
    // iconv moves both pointers and counts down left and room as it converts, which is why they
    // are variables of their own and not the strings' sizes.
    const bool done = iconv(cd, &from, &left, &to, &room) != static_cast<std::size_t>(-1);
    // Closed before the result is looked at, so that the failure path releases the converter too.
    iconv_close(cd);
    if (!done) return "";
    // What remains in room was not written. Ten Chinese characters are 30 bytes of UTF-8, so out
    // starts at 60; 20 bytes are written, room ends at 40 and the string is cut to 20.
    out.resize(out.size() - room);
    return out;
}

// Compares whole frames as text, check byte included, so an expected frame needs upper-case digits
// and single spaces as frameText writes them.
bool contains(const std::vector<std::string>& frames, const std::string& frame)
{
    for (const std::string& f : frames)
        if (f == frame) return true;
    return false;
}

// One run writes all seven fields, and each is then looked for in three places: the trace, the
// printed action lines and the JUnit report. A second run against the same simulated module shows
// that the values stayed.
TEST_F(Actions, EachFieldIsWrittenAsTheWindowWritesItAndReadBack)
{
    struct Case {
        std::string field, value;
        // Not derivable from the row in the identity list: serial-number has mode 6 but row 4,
        // hardware-version mode 3 but row 1.
        unsigned mode;                // of the write and of its read-back
        // Numbers go low byte first, so 65539, which is 0x00010003, becomes 03 00 01 00. The name
        // fills eleven bytes, padded with zeros.
        std::vector<unsigned> bytes;  // after the mode byte
        std::string shown;            // read back, and in the next cycle's identity list
        int listRow;                  // of the window's identity list
    };
    // The values mix hexadecimal in either case with decimal, and include both ends of the 32-bit
    // range, 0 and 0xFFFFFFFF. Whatever the input form, a number is shown as 0x and eight
    // lower-case digits.
    const std::vector<Case> cases = {
        {"device-type", "0x12345678", 1, {0x78, 0x56, 0x34, 0x12}, "0x12345678", 0},
        {"hardware-version", "0x1A2b", 3, {0x2B, 0x1A, 0, 0}, "0x00001a2b", 1},
        {"software-version", "65539", 2, {0x03, 0x00, 0x01, 0x00}, "0x00010003", 2},
        {"product-code", "0xFFFFFFFF", 4, {0xFF, 0xFF, 0xFF, 0xFF}, "0xffffffff", 3},
        {"serial-number", "4294967294", 6, {0xFE, 0xFF, 0xFF, 0xFF}, "0xfffffffe", 4},
        {"revision", "0", 5, {0, 0, 0, 0}, "0x00000000", 5},
        {"name", "ABC", 7, {0x41, 0x42, 0x43, 0, 0, 0, 0, 0, 0, 0, 0}, "ABC", 6},
    };
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.errorText();
    std::vector<std::string> args = {sim.devicePath(), "--actions-only", "--trace",
                                     "t.txt",          "--junit",        "r.xml"};
    for (const Case& c : cases) {
        args.push_back("--write-identity");
        args.push_back(c.field + "=" + c.value);
    }
    RunnerProcess& p = run(args);
    ASSERT_EQ(p.wait(kLong), 0) << p.err() << p.out();

    const std::vector<std::string> sent = traceFrames(fileText("t.txt"), "TX");
    const JunitReport report = junitRead(dir + "/r.xml");
    ASSERT_TRUE(report.wellFormed);
    for (const Case& c : cases) {
        // The second byte counts the mode byte and the data, hence the added one: 5 for a
        // four-byte number, 0x0C for the eleven-byte name.
        std::vector<unsigned> write = {0x02, static_cast<unsigned>(c.bytes.size() + 1), 0x11, c.mode};
        write.insert(write.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_TRUE(contains(sent, frameText(write))) << c.field << ": " << frameText(write);
        // The read-back request carries the mode alone, so its length byte is 1. For mode 1 the
        // frame is 7E 01 01 11 01 6E.
        EXPECT_TRUE(contains(sent, frameText({0x01, 0x01, 0x11, c.mode}))) << c.field << ": its read-back";
        // The printed action line puts a name in quotes and leaves numbers bare. The JUnit output
        // checked below has no quotes in either case.
        const std::string quoted = c.field == "name" ? "\"" + c.shown + "\"" : c.shown;
        EXPECT_NE(
            p.out().find("action: write " + c.field + " " + quoted + ", read back " + quoted + ": passed"),
            std::string::npos)
            << c.field << "\n"
            << p.out();
        // Without this flag a report lacking the field's case would pass, because the loop would
        // then check nothing.
        bool found = false;
        for (const JunitCase& jc : report.cases) {
            if (jc.name != "write " + c.field) continue;
            found = true;
            EXPECT_FALSE(jc.failed) << jc.failure;
            EXPECT_NE(jc.output.find("read back: " + c.shown), std::string::npos) << jc.output;
        }
        EXPECT_TRUE(found) << c.field;
    }
    // The two frames the window's own table gives.
    EXPECT_TRUE(contains(sent, "7E 02 05 11 01 78 56 34 12 61"));
    // Written out as literal text, so that a mistake in frameText cannot hide by appearing in both
    // the expected and the built frame.
    EXPECT_TRUE(contains(sent, "7E 02 0C 11 07 41 42 43 00 00 00 00 00 00 00 00 26"));
    // Nothing but the actions and their read-backs.
    EXPECT_EQ(sent.size(), 2 * cases.size());
    EXPECT_NE(p.out().find("cycles: 0\n"), std::string::npos);

    // The module keeps what was written: the next run's cycle reads it.
    RunnerProcess& next = run({sim.devicePath(), "--cycles", "1", "--json"});
    ASSERT_EQ(next.wait(kLong), 0) << next.err();
    // The output of a single cycle has to parse as one JSON document. If it does not, the object
    // and the array are empty, the rows read as empty strings and the comparisons below fail.
    const QJsonObject cycle = QJsonDocument::fromJson(QByteArray::fromStdString(next.out())).object();
    const QJsonArray devInfo = cycle["devInfo"].toArray();
    for (const Case& c : cases) EXPECT_EQ(devInfo[c.listRow].toString().toStdString(), c.shown) << c.field;
    EXPECT_TRUE(sim.stop());
}

// The simulated module ignores writes, so the read-back differs from the value written. The run is
// made twice, once stopping at the failed action and once continuing after it.
TEST_F(Actions, AModuleThatKeepsItsOldValuesFailsTheWriteNamingBothValues)
{
    struct Case {
        bool continueAfter;
        long cycles;  // that then run
        const char* secondAction;
    };
    for (const Case& c : {Case{false, 0, "not run"}, Case{true, 2, "failed"}}) {
        orvan::simtest::SimProcess sim;
        ASSERT_TRUE(sim.start({"--ignore-writes"})) << sim.errorText();
        std::vector<std::string> args = {sim.devicePath(),
                                         "--cycles",
                                         "2",
                                         "--junit",
                                         "r.xml",
                                         "--write-identity",
                                         "serial-number=0x0001e241",
                                         "--write-identity",
                                         "name=LK421"};
        if (c.continueAfter) args.push_back("--continue-after-failed-action");
        RunnerProcess& p = run(args);
        // The status is 1 in both runs: continuing lets the later action and the cycles go ahead
        // but does not turn the failure into a success.
        ASSERT_EQ(p.wait(kLong), 1) << p.err() << p.out();
        const std::string out = p.out();
        const std::string serial = "read back 0x0001e240, written 0x0001e241";
        EXPECT_NE(
            out.find("action: write serial-number 0x0001e241, read back 0x0001e240: failed (" + serial + ")"),
            std::string::npos)
            << out;
        EXPECT_NE(out.find("write serial-number: failed: " + serial), std::string::npos) << "a reason\n"
                                                                                         << out;
        EXPECT_NE(out.find("cycles: " + std::to_string(c.cycles) + "\n"), std::string::npos) << out;
        // Without continuing, the second action ends in "not run" and has no read-back part. With
        // it, the name is tried as well, reads back as LK420-EVB and fails in its turn.
        EXPECT_NE(out.find(std::string("action: write name \"LK421\"") +
                           (c.continueAfter ? ", read back \"LK420-EVB\": " : ": ") + c.secondAction),
                  std::string::npos)
            << out;
        const JunitReport report = junitRead(dir + "/r.xml");
        ASSERT_TRUE(report.wellFormed);
        ASSERT_FALSE(report.cases.empty());
        bool found = false;
        for (const JunitCase& jc : report.cases) {
            if (jc.name != "write serial-number") continue;
            found = true;
            EXPECT_TRUE(jc.failed);
            EXPECT_EQ(jc.failure, serial);
        }
        EXPECT_TRUE(found);
        EXPECT_TRUE(sim.stop());
    }
}

TEST_F(Actions, TheEmergencyCodeGoesOutAsTheWindowSendsIt)
{
    struct Case {
        const char* text;
        std::vector<unsigned> code;
    };
    // The same five bytes spaced and run together, then single digits and mixed case. A lone digit
    // between spaces is a whole byte, so B becomes 0x0B.
    const std::vector<Case> cases = {
        {"11 22 33 44 55", {0x11, 0x22, 0x33, 0x44, 0x55}},
        {"1122334455", {0x11, 0x22, 0x33, 0x44, 0x55}},
        {"1 2 3 4 5", {0x01, 0x02, 0x03, 0x04, 0x05}},
        {"a0 B 0c Dd 7f", {0xA0, 0x0B, 0x0C, 0xDD, 0x7F}},
    };
    for (const Case& c : cases) {
        orvan::simtest::SimProcess sim;
        // This trace option belongs to the simulated module; the runner's own, given below, writes
        // t.txt. The code is thus checked both as sent and as received.
        ASSERT_TRUE(sim.start({"--trace"})) << sim.errorText();
        RunnerProcess& p =
            run({sim.devicePath(), "--cycles", "1", "--trace", "t.txt", "--emergency", c.text});
        ASSERT_EQ(p.wait(kLong), 0) << c.text << "\n" << p.err() << p.out();
        std::vector<unsigned> frame = {0x15, 0x06, 0x11, 0x00};
        frame.insert(frame.end(), c.code.begin(), c.code.end());
        const std::vector<std::string> sent = traceFrames(fileText("t.txt"), "TX");
        // front() on an empty vector is undefined, so a trace without sent frames has to end the
        // test here.
        ASSERT_FALSE(sent.empty());
        // Before the cycle, once.
        EXPECT_EQ(sent.front(), frameText(frame)) << c.text;
        EXPECT_EQ(std::count(sent.begin(), sent.end(), frameText(frame)), 1) << c.text;
        char heard[64];
        std::snprintf(heard, sizeof heard, "emergency code %02X %02X %02X %02X %02X", c.code[0], c.code[1],
                      c.code[2], c.code[3], c.code[4]);
        ASSERT_TRUE(sim.stop());
        EXPECT_EQ(sim.count("emergencies"), 1u) << c.text;
        EXPECT_NE(sim.stderrText().find(heard), std::string::npos) << c.text;
        // Adding 15 skips "emergency code ", leaving the five bytes in the form the runner prints
        // them.
        EXPECT_NE(p.out().find(std::string("action: emergency code ") + (heard + 15) + ": passed (sent"),
                  std::string::npos)
            << p.out();
    }
    // The window's initial text, byte for byte.
    EXPECT_EQ(frameText({0x15, 0x06, 0x11, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}),
              "7E 15 06 11 00 11 22 33 44 55 6D");
}

// The first change names no cycle and comes before cycle 1; the second comes before cycle 3.
// Cycles 1 and 2 therefore run at 9600 bit/s, cycles 3 and 4 at 115200.
TEST_F(Actions, ABaudChangeTo9600AndBackRunsTheCyclesAtEachRate)
{
    orvan::simtest::SimProcess sim;
    // Paced: the module answers no faster than the rate its line is set to.
    ASSERT_TRUE(sim.start({"--pace"})) << sim.errorText();
    RunnerProcess& p = run({sim.devicePath(), "--cycles", "4", "--trace", "t.txt", "--junit", "r.xml",
                            "--baud-change", "9600", "--baud-change", "115200@3"});
    ASSERT_EQ(p.wait(kLong), 0) << p.err() << p.out();
    const std::string out = p.out();
    EXPECT_NE(
        out.find("action: baud change to 9600 bit/s: passed (the first cycle at the new rate answered all"),
        std::string::npos)
        << out;
    EXPECT_NE(
        out.find("action: baud change to 115200 bit/s at cycle 3: passed (the first cycle at the new rate"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("cycles: 4\n"), std::string::npos);

    // The window's frames (index 3, then 7), the first before any cycle.
    const std::vector<std::string> sent = traceFrames(fileText("t.txt"), "TX");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "7E 18 02 11 00 03 76");
    EXPECT_TRUE(contains(sent, "7E 18 02 11 00 07 72"));

    // The output buffer's answer (about 100 bytes) takes its time on the
    // line at 9600 bit/s: more than 80 ms from request to answer in the
    // two cycles at that rate.
    const BufferReads reads = bufferReadsTraced("t.txt", 0.080);
    // Checked beside the slow count, so that two slow reads mean two out of four and not two with
    // others unanswered.
    EXPECT_EQ(reads.answered, 4);
    EXPECT_EQ(reads.slow, 2) << "the reads at 9600 bit/s";
    const JunitReport report = junitRead(dir + "/r.xml");
    ASSERT_TRUE(report.wellFormed);
    EXPECT_EQ(report.failures, 0);
    EXPECT_TRUE(sim.stop());
}

TEST_F(Actions, ABaudChangeTheModuleDoesNotAnswerFailsTheRunBeforeTheCycles)
{
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start({"--silent"})) << sim.errorText();
    RunnerProcess& p = run({sim.devicePath(), "--cycles", "2", "--baud-change", "9600"});
    ASSERT_EQ(p.wait(kLong), 1) << p.err() << p.out();
    EXPECT_NE(p.out().find("action: baud change to 9600 bit/s: failed (no answer to the baud change"),
              std::string::npos)
        << p.out();
    EXPECT_NE(p.out().find("cycles: 0\n"), std::string::npos) << p.out();
    // Logged as the window logs it.
    const std::string message = gbkOf("设置串口波特率超时！");
    // An empty message would be found in any log, so a failed conversion must stop the test before
    // the search.
    ASSERT_FALSE(message.empty());
    EXPECT_NE(fileText("testCOM1.txt").find(message), std::string::npos);
    EXPECT_TRUE(sim.stop());
}

// Each case pairs a good write with one bad option and expects the whole command line to be
// refused: status 2, no frame received and no trace file.
TEST_F(Actions, AValueTheModuleCannotTakeIsRefusedBeforeAnythingIsSent)
{
    struct Case {
        std::string option, value, says;
    };
    // The name limit counts GBK bytes, not characters: twelve letters and six Chinese characters
    // are both 12 bytes, one too many. The numbers lie just outside 32 bits, with nine hexadecimal
    // digits or 4294967296, or are negative.
    const std::vector<Case> cases = {
        {"--write-identity", "name=A\xF0\x9F\x98\x80", "a character of it has no GBK form"},
        {"--write-identity", "name=ABCDEFGHIJKL", "12 bytes in GBK, the module takes at most 11"},
        {"--write-identity", "name=\xe5\x90\x8d\xe5\xad\x97\xe5\x90\x8d\xe5\xad\x97\xe5\x90\x8d\xe5\xad\x97",
         "12 bytes in GBK, the module takes at most 11"},
        {"--write-identity", "serial-number=0x123456789",
         "(0x and 1 to 8 hexadecimal digits, or 0 to 4294967295)"},
        {"--write-identity", "serial-number=4294967296",
         "(0x and 1 to 8 hexadecimal digits, or 0 to 4294967295)"},
        {"--write-identity", "revision=-1", "(0x and 1 to 8 hexadecimal digits, or 0 to 4294967295)"},
        {"--write-identity", "colour=1", "FIELD one of device-type, hardware-version, software-version"},
        {"--emergency", "11 22 zz", "five bytes of hexadecimal digits"},
        {"--emergency", "11 22 33 44 55 66", "five bytes of hexadecimal digits"},
        {"--baud-change", "300", "RATE or RATE@CYCLE"},
        {"--baud-change", "9600@0", "RATE or RATE@CYCLE"},
    };
    for (const Case& c : cases) {
        orvan::simtest::SimProcess sim;
        ASSERT_TRUE(sim.start()) << sim.errorText();
        // An acceptable action before the refused one: nothing of either goes out.
        RunnerProcess& p = run(
            {sim.devicePath(), "--write-identity", "serial-number=1", c.option, c.value, "--trace", "t.txt"});
        // Status 2 marks a refused command line, as against 1 for an action that failed on the
        // module.
        EXPECT_EQ(p.wait(kLong), 2) << c.value;
        EXPECT_NE(p.err().find(c.says), std::string::npos) << c.value << "\n" << p.err();
        EXPECT_NE(p.err().find("Try 'quillon-run --help' for more information."), std::string::npos);
        const std::string err = p.err();
        // Two line ends mean one line with the reason and one with the hint, and nothing else on
        // standard error.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
        ASSERT_TRUE(sim.stop());
        // A fresh module is started for each case, so this count covers that case alone.
        EXPECT_EQ(sim.count("received"), 0u) << c.value;
        EXPECT_FALSE(std::filesystem::exists(dir + "/t.txt")) << c.value;
    }
}

}  // namespace
}  // namespace quillon::test
