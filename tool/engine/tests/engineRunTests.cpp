// SPDX-License-Identifier: MIT
// Runs of the engine against a module of the test on a pseudo-terminal: the
// texts of a cycle, the order of the exchanges, late answers, stop and start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <optional>
#include <thread>

#include "engineTestSupport.h"
#include "gbkText.h"
#include "ptyModule.h"
#include "station.h"

namespace quillon::test {
namespace {

using namespace std::chrono_literals;

constexpr INT8U kPort = 9;
constexpr auto kLong = 60s;

std::vector<INT8U> outputPattern()
{
    std::vector<INT8U> out(96);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<INT8U>(255 - 3 * i);
    return out;
}

// The answers of a module that knows every command of the cycle.
std::vector<INT8U> answerData(const Command& c)
{
    switch (c.cmd) {
        case 0x01:
            switch (c.mode) {
                case 1:
                    return {0x91, 0x01, 0x02, 0x00};  // device type
                case 2:
                    return {0x02, 0x00, 0x03, 0x00};  // software version
                case 3:
                    return {0x03, 0x00, 0x01, 0x00};  // hardware version
                case 4:
                    return {0x44, 0x33, 0x22, 0x11};  // product code
                case 5:
                    return {0x05, 0x00, 0x00, 0x00};  // revision
                case 6:
                    return {0x78, 0x56, 0x34, 0x12};  // serial number
                case 7:
                    return {'L', 'K', '4', '2', '0', '-', 'A', 'B', 'C', 'D', 'E'};  // 11 bytes
            }
            break;
        case 0x11:
            return outputPattern();
        case 0x16:
            return {0x05};
        case 0x12:
            return {0x21};
        case 0x13:
            return {0x07};
        case 0x14:
            return {0x20, 0xA1, 0x07, 0x00};
        case 0x10:
            return {0x00};  // the write's status
        case 0x19:
            return {0x95, 0x2C, 0xB3, 0x02, 0x4D, 0x39};
    }
    return {};
}

std::vector<Answer> answerAll(const Command& c, std::size_t)
{
    return {Answer{answerData(c)}};
}

// (cmd, mode) of the fourteen exchanges of one cycle, in their order.
const std::vector<std::pair<int, int>> kCycleOrder = {
    {0x01, 1}, {0x01, 2}, {0x01, 3}, {0x01, 4}, {0x01, 5}, {0x01, 6}, {0x01, 7},
    {0x11, 0}, {0x16, 1}, {0x12, 1}, {0x13, 1}, {0x14, 1}, {0x10, 0}, {0x19, 1},
};

std::vector<std::pair<int, int>> pairsOf(const std::vector<Command>& commands)
{
    std::vector<std::pair<int, int>> out;
    for (const Command& c : commands) out.emplace_back(c.cmd, c.mode);
    return out;
}

std::string hex(INT8U b)
{
    char t[8];
    std::snprintf(t, sizeof t, "0x%02x", b);
    return t;
}

class EngineRun : public RunTest {
protected:
    EngineRun() { runEndLimit = kLong; }
    // Starts a module with `handler` and a run on it at `rate` that stops
    // itself after `cycles` cycles (0: never). The module outlives the run's
    // end in TearDown.
    void start(PtyModule::Handler handler, int cycles, INT32U rate = 115200)
    {
        module.emplace(std::move(handler));
        ASSERT_TRUE(module->ok());
        portMap(kPort, module->path());
        recorder.emplace(window, cycles, station->engine());
        station->engine().observerSet(&*recorder);
        ASSERT_TRUE(station->engine().runStart(&window, kPort, rate));
    }

    std::optional<CycleRecorder> recorder;
    std::optional<PtyModule> module;
};

TEST_F(EngineRun, AnsweringModuleShowsEveryTextOfTheCycle)
{
    // The device type comes with the module's error flag: shown like any
    // answer, and no timeout.
    start(
        [](const Command& c, std::size_t) {
            return std::vector<Answer>{Answer{answerData(c), c.cmd == 0x01 && c.mode == 1}};
        },
        1);
    ASSERT_TRUE(station->engine().runWait(kLong));

    ASSERT_EQ(recorder->cycles().size(), 1u);
    const Shown s = recorder->cycles()[0];
    const std::array<std::string, 7> devInfo = {
        "0x00020191\n", "0x00010003\n", "0x00030002\n", "0x11223344\n", "0x12345678\n", "0x00000005\n",
        "LK420-ABCD\n",  // the name is cut to 10 bytes
    };
    EXPECT_EQ(s.devInfo, devInfo) << "mode 2 goes to row 2, mode 3 to row 1";
    const std::array<std::string, 4> nodeInfo = {"0x05", "0x21", "0x07", "0x0007a120"};
    EXPECT_EQ(s.nodeInfo, nodeInfo);
    EXPECT_EQ(s.netTime, utf8ToGbk("2024年2月29日,12时34分56秒"));
    for (std::size_t i = 0; i < 96; ++i) EXPECT_EQ(s.output[i], hex(outputPattern()[i])) << "output " << i;
    EXPECT_EQ(s.timeouts, "");
    EXPECT_EQ(window.timeoutCount.load(), 0);

    // The exchanges go out in the cycle's order; the input pattern shown is
    // the one written, consecutive bytes from a drawn base.
    const std::vector<Command> commands = module->commands();
    ASSERT_EQ(pairsOf(commands), kCycleOrder);
    EXPECT_EQ(commands[7].data, std::vector<INT8U>{96}) << "the output read asks for 96 bytes";
    const std::vector<INT8U>& written = commands[12].data;
    ASSERT_EQ(written.size(), 96u);
    for (std::size_t i = 0; i < 96; ++i) {
        EXPECT_EQ(written[i], static_cast<INT8U>(written[0] + i)) << "input " << i;
        EXPECT_EQ(s.input[i], hex(written[i])) << "input " << i;
    }
    for (std::size_t i : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 10u, 11u, 13u}) {
        EXPECT_TRUE(commands[i].data.empty()) << "exchange " << i << " sends the mode byte alone";
    }
}

// Process data is any bytes a CANopen master put there: here the output
// buffer holds a whole node-state answer of another value, and the real
// node-state answer comes behind a stray start byte that claims a long frame
// of no answer's header (what line noise makes). The output-buffer answer
// (102 bytes, more than one read) is shown as sent, the node state is the one
// the module answered, and nothing times out. When the stray start's header
// is that of an answer (here the output buffer's), the node-state answer that
// came with it before the line went quiet could be that frame's payload: it
// is never taken, its wait times out, and the next answer is taken as usual.
TEST_F(EngineRun, ProcessDataHoldingAFrameIsShownAsSentAndAStrayStartCostsAtMostTheAnswerWithIt)
{
    struct Stray {
        const char* what;
        std::vector<INT8U> bytes;
        std::array<std::string, 4> nodeInfo;
        int timeouts;
    };
    const Stray strays[] = {
        {"a header of no answer", {FRAMEHEADER, 0x05, 0x40}, {"0x05", "0x21", "0x07", "0x0007a120"}, 0},
        {"the output buffer's header",
         {FRAMEHEADER, 0x11, 0x61, 0x11, 0x00},
         {"0x00", "0x21", "0x07", "0x0007a120"},
         1},
    };
    const std::vector<INT8U> fake = PtyModule::frame(0x16, 1, {0x09}, false);
    std::vector<INT8U> process = outputPattern();
    std::copy(fake.begin(), fake.end(), process.begin() + 40);
    for (const Stray& st : strays) {
        SCOPED_TRACE(st.what);
        stationRenew();
        window.timeoutCount.store(0);
        start(
            [&process, &st](const Command& c, std::size_t) {
                if (c.cmd == 0x11) return std::vector<Answer>{Answer{process}};
                Answer a{answerData(c)};
                if (c.cmd == 0x16) a.noiseBefore = st.bytes;
                return std::vector<Answer>{a};
            },
            1);
        ASSERT_TRUE(station->engine().runWait(kLong));

        ASSERT_EQ(recorder->cycles().size(), 1u);
        const Shown s = recorder->cycles()[0];
        for (std::size_t i = 0; i < 96; ++i) EXPECT_EQ(s.output[i], hex(process[i])) << "output " << i;
        EXPECT_EQ(s.nodeInfo, st.nodeInfo);
        EXPECT_EQ(s.timeouts, st.timeouts == 0 ? "" : std::to_string(st.timeouts));
        EXPECT_EQ(window.timeoutCount.load(), st.timeouts);
        station->engine().observerSet(nullptr);
        station->link().close();
        module.reset();  // its handler uses this case's state
    }
}

// The line pauses 150 ms inside the output-buffer answer, after 60 of its
// bytes, which hold a whole node-state answer of another value. The answer
// is taken whole once its rest comes: the output buffer is shown as sent,
// the node state is the one the module answered, and nothing times out.
TEST_F(EngineRun, PauseInsideAnAnswerForgesNothingFromItsPayload)
{
    const std::vector<INT8U> fake = PtyModule::frame(0x16, 1, {0x09}, false);
    std::vector<INT8U> process = outputPattern();
    std::copy(fake.begin(), fake.end(), process.begin() + 40);
    // The module's own copy: it outlives this body (TearDown ends it), and
    // nothing the thread sanitizer sees orders its reads before the stack
    // is reused.
    start(
        [process](const Command& c, std::size_t) {
            if (c.cmd != 0x11) return answerAll(c, 0);
            Answer a{process};
            a.cutAfter = 60;
            a.restAfter = 150ms;
            return std::vector<Answer>{a};
        },
        1);
    ASSERT_TRUE(station->engine().runWait(kLong));

    ASSERT_EQ(recorder->cycles().size(), 1u);
    const Shown s = recorder->cycles()[0];
    for (std::size_t i = 0; i < 96; ++i) EXPECT_EQ(s.output[i], hex(process[i])) << "output " << i;
    EXPECT_EQ(s.nodeInfo[0], "0x05");
    EXPECT_EQ(window.timeoutCount.load(), 0);
}

// Edges of the receive path, each in a run of one cycle against a module
// that answers everything, but one answer as the row says. The frame that
// stops half way and the one whose length byte claims 30 bytes more than it
// has each cost their own answer (one timeout) and nothing else: the wait for
// the bytes they claim ends once the tool has sent its next frame and the
// line has been quiet. The port reopened
// at another rate in the middle of an answer (as a baud change does) loses
// nothing: the rest of the frame is read from the new port and filed whole.
TEST_F(EngineRun, ReceivePathEdgesCostAtMostTheirOwnAnswer)
{
    struct Edge {
        const char* what;
        INT8U cmd;  // the answer shaped
        std::size_t cutAfter;
        int restAfterMs;     // -1: the rest never comes
        int lengthByte;      // -1: as encoded
        bool reopenBetween;  // the port reopened at 9600 bit/s between the two parts
        int timeouts;
    };
    const Edge edges[] = {
        {"the output-buffer answer stops after 50 of its 102 bytes", 0x11, 50, -1, -1, false, 1},
        {"the output-buffer answer's length byte says 127, not 97", 0x11, 0, -1, 127, false, 1},
        {"the device-type answer is cut by a reopen at a new rate", 0x01, 4, 60, -1, true, 0},
    };
    for (const Edge& e : edges) {
        SCOPED_TRACE(e.what);
        stationRenew();
        window.timeoutCount.store(0);
        start(
            [e](const Command& c, std::size_t) {
                Answer a{answerData(c)};
                if (c.cmd == e.cmd && (c.cmd != 0x01 || c.mode == 1)) {
                    a.cutAfter = e.cutAfter;
                    a.restAfter = std::chrono::milliseconds(e.restAfterMs);
                    a.lengthByte = e.lengthByte;
                }
                return std::vector<Answer>{a};
            },
            1);
        if (e.reopenBetween) {
            ASSERT_TRUE(module->waitCommands(1, kLong));
            std::this_thread::sleep_for(30ms);
            ASSERT_TRUE(station->link().portOpen(kPort, 9600));
        }
        ASSERT_TRUE(station->engine().runWait(kLong));
        ASSERT_EQ(recorder->cycles().size(), 1u);
        const Shown s = recorder->cycles()[0];
        EXPECT_EQ(s.devInfo[0], "0x00020191\n");
        const std::array<std::string, 4> nodeInfo = {"0x05", "0x21", "0x07", "0x0007a120"};
        EXPECT_EQ(s.nodeInfo, nodeInfo);
        EXPECT_EQ(s.netTime, utf8ToGbk("2024年2月29日,12时34分56秒"));
        EXPECT_EQ(window.timeoutCount.load(), e.timeouts);
        station->engine().runStop();
        ASSERT_TRUE(station->engine().runWait(kLong));
        station->engine().observerSet(nullptr);
        station->link().close();
    }
}

// A module whose answers come at the line's pace, a byte at a time, lets
// the receiver sleep on the sender's alarm between answers. Whatever the
// module does once that is so, every answer it sends is taken: answers that
// come late, whole at once, of another length, none at all for one command,
// or a port reopened at another rate.
//
// The module keeps the pace until the alarm is in use at the start of a
// cycle. On a busy machine the receiver may read some answers whole, and the
// alarm comes into use only after more paced cycles. The line runs at 19200
// bit/s: an answer spans several milliseconds, so it is read paced unless
// the receiver is held off the processor that long, and the input buffer's
// frame takes longer on the line than the receiver's idle limit.
TEST_F(EngineRun, AfterPacedAnswersEveryAnswerIsStillTakenWhateverTheModuleDoes)
{
    constexpr INT32U kRate = 19200;
    constexpr auto kByte = std::chrono::microseconds(10'000'000 / kRate);
    constexpr std::size_t kCycle = 14;
    constexpr std::size_t kFirstSwitch = 2 * kCycle;  // at least two whole paced cycles
    constexpr std::size_t kLastSwitch = 40 * kCycle;
    constexpr std::size_t kNotYet = SIZE_MAX;
    enum class Then { paced, late, whole, otherLengths, oneDropped, reopened };
    struct Case {
        const char* what;
        Then then;
        int timeouts;
    };
    const Case cases[] = {
        {"the answers keep the line's pace", Then::paced, 0},
        {"the answers come 30 ms late", Then::late, 0},
        {"the answers come whole at once", Then::whole, 0},
        {"the name and the output buffer come first shorter, then as long as asked", Then::otherLengths, 0},
        {"the device type goes unanswered once", Then::oneDropped, 1},
        {"the port is reopened at 9600 bit/s", Then::reopened, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        stationRenew();
        window.timeoutCount.store(0);
        std::atomic<bool> alarmUsed{false};
        std::atomic<std::size_t> switchedAt{kNotYet};
        start(
            [&](const Command& c, std::size_t index) {
                Answer a{answerData(c)};
                a.byteTime = kByte;
                if (switchedAt.load() == kNotYet) {
                    const bool cycleStart = index % kCycle == 0 && index >= kFirstSwitch;
                    if (!cycleStart) return std::vector<Answer>{a};
                    alarmUsed.store(station->receiver().alarmInUse());
                    if (!alarmUsed.load() && index < kLastSwitch) return std::vector<Answer>{a};
                    switchedAt.store(index);
                }
                switch (k.then) {
                    case Then::paced:
                    case Then::reopened:
                        break;
                    case Then::late:
                        a.delay = 30ms;
                        break;
                    case Then::whole:
                        a.byteTime = {};
                        break;
                    case Then::otherLengths:
                        if ((c.cmd == 0x01 && c.mode == 7) || c.cmd == 0x11) {
                            // A misfit, not filed, then the answer that fits,
                            // once the misfit's bytes are on the line.
                            Answer shorter = a;
                            shorter.data = {'S', 'H', 'O', 'R', 'T', 0};
                            if (c.cmd == 0x11)
                                shorter.data = std::vector<INT8U>(a.data.begin(), a.data.begin() + 40);
                            a.delay = std::chrono::ceil<std::chrono::milliseconds>(
                                kByte * static_cast<long>(shorter.data.size() + 7));
                            return std::vector<Answer>{shorter, a};
                        }
                        break;
                    case Then::oneDropped:
                        if (c.cmd == 0x01 && c.mode == 1 && index == switchedAt.load())
                            return std::vector<Answer>{};
                        break;
                }
                return std::vector<Answer>{a};
            },
            0, kRate);
        const auto giveUp = std::chrono::steady_clock::now() + kLong;
        while (switchedAt.load() == kNotYet && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(1ms);
        ASSERT_NE(switchedAt.load(), kNotYet);
        const std::size_t switchCycle = switchedAt.load() / kCycle;
        if (k.then == Then::reopened) {
            ASSERT_TRUE(module->waitCommands(switchedAt.load() + 3, kLong));
            ASSERT_TRUE(station->link().portOpen(kPort, 9600));
        }
        // The cycle of the switch and the one after it run whole.
        ASSERT_TRUE(recorder->waitCycles(switchCycle + 2, kLong));
        station->engine().runStop();
        ASSERT_TRUE(station->engine().runWait(kLong));
        EXPECT_TRUE(alarmUsed.load()) << "the alarm was not in use after " << switchCycle << " paced cycles";
        const std::vector<Shown> cycles = recorder->cycles();
        ASSERT_GE(cycles.size(), switchCycle + 2);
        const Shown& last = cycles.back();
        EXPECT_EQ(last.devInfo[0], "0x00020191\n");
        EXPECT_EQ(last.devInfo[6], "LK420-ABCD\n");
        EXPECT_EQ(last.output[39], hex(outputPattern()[39]));
        EXPECT_EQ(last.output[40], hex(outputPattern()[40]));
        const std::array<std::string, 4> nodeInfo = {"0x05", "0x21", "0x07", "0x0007a120"};
        EXPECT_EQ(last.nodeInfo, nodeInfo);
        EXPECT_EQ(last.netTime, utf8ToGbk("2024年2月29日,12时34分56秒"));
        EXPECT_EQ(window.timeoutCount.load(), k.timeouts);
        station->engine().observerSet(nullptr);
        station->link().close();
        module.reset();  // its handler uses this case's state
    }
}

// A module whose answers to three commands carry one byte too few or too
// many (the output buffer: 95 of the 96 asked for). Nothing of them is filed
// or shown: those three waits time out, each is reported as a misfit of its
// command, and the rest of the cycle is shown as the module answered it.
TEST_F(EngineRun, AnswersOfTheWrongLengthAreNotShownAndTheirWaitsTimeOut)
{
    start(
        [](const Command& c, std::size_t) {
            std::vector<INT8U> data = answerData(c);
            if (c.cmd == 0x01 && c.mode == 1) data.pop_back();  // 3 bytes
            if (c.cmd == 0x16) data.push_back(0x05);            // 2 bytes
            if (c.cmd == 0x11) data.pop_back();                 // 95 bytes
            return std::vector<Answer>{Answer{data}};
        },
        1);
    ASSERT_TRUE(station->engine().runWait(kLong));

    ASSERT_EQ(recorder->cycles().size(), 1u);
    const Shown s = recorder->cycles()[0];
    EXPECT_EQ(s.devInfo[0], "0x00000000\n");
    EXPECT_EQ(s.devInfo[1], "0x00010003\n");
    EXPECT_EQ(s.nodeInfo[0], "0x00");
    EXPECT_EQ(s.nodeInfo[1], "0x21");
    for (const std::string& cell : s.output) EXPECT_EQ(cell, "0x00");
    EXPECT_EQ(s.netTime, utf8ToGbk("2024年2月29日,12时34分56秒"));
    EXPECT_EQ(window.timeoutCount.load(), 3);
    const std::vector<std::pair<int, int>> misfits = {{0x01, 1}, {0x11, 0}, {0x16, 1}};
    EXPECT_EQ(recorder->misfits(), misfits);
    for (const auto& w : recorder->waits()) {
        const bool misfit =
            std::find(misfits.begin(), misfits.end(), std::make_pair(w.cmd, w.mode)) != misfits.end();
        EXPECT_EQ(w.status, misfit ? 0xFF : 0) << w.cmd << "/" << w.mode;
    }
    EXPECT_EQ(recorder->echoes.load(), 0);
    EXPECT_EQ(window.echoNotices.load(), 0);
}

// A line that hears itself (a half-duplex adapter): every command comes back
// byte for byte, and the module's answer follows 20 ms later. The echoes are
// never taken for answers: the cycle shows the module's values, no wait
// times out, and the echo is told once to the observer and the window.
TEST_F(EngineRun, EchoedCommandsAreNotTakenForAnswersAndAreToldOnce)
{
    start(
        [](const Command& c, std::size_t) {
            Answer echo{c.data};  // the module's frame of the command's own bytes is the command
            Answer answer{answerData(c)};
            answer.delay = 20ms;
            return std::vector<Answer>{echo, answer};
        },
        1);
    ASSERT_TRUE(station->engine().runWait(kLong));

    ASSERT_EQ(recorder->cycles().size(), 1u);
    const Shown s = recorder->cycles()[0];
    EXPECT_EQ(s.devInfo[0], "0x00020191\n");
    const std::array<std::string, 4> nodeInfo = {"0x05", "0x21", "0x07", "0x0007a120"};
    EXPECT_EQ(s.nodeInfo, nodeInfo);
    for (std::size_t i = 0; i < 96; ++i) EXPECT_EQ(s.output[i], hex(outputPattern()[i])) << "output " << i;
    EXPECT_EQ(s.netTime, utf8ToGbk("2024年2月29日,12时34分56秒"));
    EXPECT_EQ(window.timeoutCount.load(), 0);
    EXPECT_EQ(recorder->echoes.load(), 1);
    EXPECT_EQ(window.echoNotices.load(), 1);
    EXPECT_TRUE(recorder->misfits().empty());
}

TEST_F(EngineRun, NameStopsAtItsFirstZeroByte)
{
    start(
        [](const Command& c, std::size_t) {
            if (c.cmd == 0x01 && c.mode == 7)
                return std::vector<Answer>{Answer{{'O', 'K', 0, 'x', 'y', 'z', 'w', 'v', 'u', 't', 's'}}};
            return answerAll(c, 0);
        },
        1);
    ASSERT_TRUE(station->engine().runWait(kLong));
    EXPECT_EQ(window.shown().devInfo[6], "OK\n");
}

TEST_F(EngineRun, LateAnswerSatisfiesTheNextCyclesWait)
{
    // The first device-type request is answered after its wait has given up;
    // the second is never answered, so only the late answer can satisfy it.
    start(
        [](const Command& c, std::size_t) {
            if (c.cmd != 0x01 || c.mode != 1) return answerAll(c, 0);
            static std::atomic<int> asked{0};
            if (asked.fetch_add(1) > 0) return std::vector<Answer>{};
            return std::vector<Answer>{Answer{{0x44, 0x33, 0x22, 0x11}, false, 3000ms}};
        },
        2);
    ASSERT_TRUE(station->engine().runWait(kLong));

    const std::vector<Shown> cycles = recorder->cycles();
    ASSERT_EQ(cycles.size(), 2u);
    EXPECT_EQ(cycles[0].devInfo[0], "0x00000000\n") << "a row never answered shows zeros";
    EXPECT_EQ(cycles[0].timeouts, "1");
    EXPECT_EQ(cycles[1].devInfo[0], "0x11223344\n");
    EXPECT_EQ(cycles[1].timeouts, "1") << "the second wait took the late answer";
    EXPECT_EQ(window.timeoutCount.load(), 1);

    const std::string log = fileBytes("testCOM9.txt");
    EXPECT_EQ(log.size(), utf8ToGbk("读取设备类型超时！").size() + 20);
    EXPECT_EQ(log.substr(18), utf8ToGbk("读取设备类型超时！") + "\r\n");
}

TEST_F(EngineRun, ALogRecordThatCannotBeWrittenIsToldOnceARun)
{
    // The node state is never answered: a timeout a cycle, whose record
    // finds a folder where the log should be.
    ASSERT_TRUE(std::filesystem::create_directory("testCOM9.txt"));
    const auto silentNodeState = [](const Command& c, std::size_t) {
        return c.cmd == 0x16 ? std::vector<Answer>{} : answerAll(c, 0);
    };
    start(silentNodeState, 2);
    ASSERT_TRUE(station->engine().runWait(kLong));
    EXPECT_EQ(window.timeoutCount.load(), 2);
    const std::string path = (std::filesystem::current_path() / "testCOM9.txt").string();
    ASSERT_EQ(window.logFailures().size(), 1u) << "two records lost, told once";
    EXPECT_EQ(window.logFailures()[0].rfind(path + ": ", 0), 0u) << window.logFailures()[0];

    // The next run tells it again, once.
    recorder.emplace(window, 2, station->engine());
    station->engine().observerSet(&*recorder);
    ASSERT_TRUE(station->engine().runStart(&window, kPort, 115200));
    ASSERT_TRUE(station->engine().runWait(kLong));
    EXPECT_EQ(window.timeoutCount.load(), 4);
    EXPECT_EQ(window.logFailures().size(), 2u);
}

TEST_F(EngineRun, StopEndsTheRunAtTheEndOfTheCycleInProgress)
{
    // The node state answers late, so that the stop comes in mid-cycle.
    start(
        [](const Command& c, std::size_t) {
            std::vector<Answer> a = answerAll(c, 0);
            if (c.cmd == 0x16) a[0].delay = 300ms;
            return a;
        },
        0);
    ASSERT_TRUE(module->waitCommands(9, kLong));  // the node state was asked for
    station->engine().runStop();
    ASSERT_TRUE(station->engine().runWait(kLong));
    EXPECT_FALSE(station->engine().runActive());

    EXPECT_EQ(recorder->cycles().size(), 1u);
    EXPECT_EQ(pairsOf(module->commands()), kCycleOrder)
        << "the cycle finished, and nothing was sent after it";
    EXPECT_EQ(window.timeoutCount.load(), 0);
}

TEST_F(EngineRun, StartIsRefusedWhileTheLastRunEnds)
{
    start(
        [](const Command& c, std::size_t) {
            std::vector<Answer> a = answerAll(c, 0);
            if (c.cmd == 0x19) a[0].delay = 200ms;  // each cycle ends with a slow answer
            return a;
        },
        0);
    ASSERT_TRUE(module->waitCommands(kCycleOrder.size() + 1, kLong));  // the second cycle has begun
    station->engine().runStop();
    EXPECT_TRUE(station->engine().runActive());
    EXPECT_FALSE(station->engine().runStart(&window, kPort, 115200)) << "a thread of the run has not ended";
    ASSERT_TRUE(station->engine().runWait(kLong));
    EXPECT_FALSE(station->engine().runActive());
    const std::size_t sent = module->commands().size();
    EXPECT_EQ(sent % kCycleOrder.size(), 0u) << "the refused start sent nothing";

    // A stop pressed while no run is active does not carry over.
    station->engine().runStop();
    const std::size_t before = recorder->cycles().size();
    ASSERT_TRUE(station->engine().runStart(&window, kPort, 115200));
    EXPECT_TRUE(recorder->waitCycles(before + 2, kLong)) << "the new run goes on until it is stopped";
    EXPECT_TRUE(station->engine().runActive());
}

TEST_F(EngineRun, ObserverSeesEveryWaitAndEveryCycle)
{
    // Each wait is reported once, in the order of the exchanges, and a stop
    // from the cycle report ends the run after exactly that cycle.
    start(answerAll, 3);
    ASSERT_TRUE(station->engine().runWait(kLong));

    std::vector<CycleRecorder::Wait> expected;
    for (int i = 0; i < 3; ++i) {
        for (auto [cmd, mode] : kCycleOrder) expected.push_back({cmd, mode, 0});
    }
    EXPECT_EQ(recorder->waits(), expected);
    EXPECT_EQ(recorder->cycles().size(), 3u);
    EXPECT_EQ(module->commands().size(), 3 * kCycleOrder.size());
}

// A window that carries out each display operation on a thread of its own
// while the caller waits, as the real window does. Before it shows a count
// it logs a timeout of its own (as a baud change on the window's thread
// may): if the engine held its log lock while showing the count, that would
// never finish.
class ThreadedWindow : public TestWindow {
public:
    // Logs its own timeouts with `engine`.
    explicit ThreadedWindow(Engine& engine) : engine_(engine), thread_([this] { run(); }) {}
    ~ThreadedWindow() override
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void listCellSet(int, int, const std::string&) override
    {
        carry([] {});
    }
    void timeoutsTextSet(const std::string& text) override
    {
        if (std::this_thread::get_id() == thread_.get_id()) return;  // the window's own log call
        carry([this, text] {
            engine_.timeoutLogWrite(this, "设置串口波特率超时！");
            shownCount = text;
        });
    }
    void netTimeTextSet(const std::string&) override
    {
        carry([] {});
    }

    std::atomic<bool> stuck{false};
    std::string shownCount;  // window thread only, read after the run

private:
    void carry(std::function<void()> op)
    {
        auto task = std::make_shared<std::packaged_task<void()>>(std::move(op));
        std::future<void> done = task->get_future();
        {
            std::lock_guard<std::mutex> hold(lock_);
            queue_.push_back([task] { (*task)(); });
        }
        changed_.notify_all();
        if (done.wait_for(20s) != std::future_status::ready) stuck.store(true);
    }
    void run()
    {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            changed_.wait(hold, [this] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;
            std::function<void()> op = std::move(queue_.front());
            queue_.pop_front();
            hold.unlock();
            op();
            hold.lock();
        }
    }
    Engine& engine_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    bool stop_ = false;
    std::thread thread_;
};

TEST_F(EngineRun, DisplayIsCarriedOutWithNoEngineLockHeld)
{
    // The node state is never answered: one timeout in the cycle.
    module.emplace([](const Command& c, std::size_t) {
        return c.cmd == 0x16 ? std::vector<Answer>{} : answerAll(c, 0);
    });
    ASSERT_TRUE(module->ok());
    portMap(kPort, module->path());
    ThreadedWindow threaded(station->engine());
    struct StopAfterOne : RunObserver {
        explicit StopAfterOne(Engine& engine) : engine(engine) {}
        void cycleDone() override { engine.runStop(); }
        void waitDone(INT8U, INT8U, INT8U, std::chrono::microseconds) override {}
        Engine& engine;
    } observer(station->engine());
    station->engine().observerSet(&observer);
    ASSERT_TRUE(station->engine().runStart(&threaded, kPort, 115200));
    ASSERT_TRUE(station->engine().runWait(kLong));
    station->engine().observerSet(nullptr);

    EXPECT_FALSE(threaded.stuck.load());
    EXPECT_EQ(threaded.timeoutCount.load(), 2);
    EXPECT_EQ(threaded.shownCount, "1");
    const std::string log = fileBytes("testCOM9.txt");
    EXPECT_EQ(log.size(),
              utf8ToGbk("设置串口波特率超时！").size() + utf8ToGbk("读取设状态超时！").size() + 40);
    EXPECT_EQ(threaded.logOffset, log.size());
}

// Stations in one process, each with its own module on its own pty, run at
// the same time: each module hears only its own station's cycle, in the
// cycle's order; each station shows its own module's values; a module that
// vanishes is lost and restored on its station only, while the other's
// cycles go on.
class TwoStations : public InTempDir {
protected:
    struct Side {
        // Counts the station's cycles and its link's losses and restores.
        struct Counts : RunObserver, LinkEvents {
            std::mutex m;
            std::condition_variable changed;
            int cycles = 0, lost = 0, restored = 0;
            void cycleDone() override { bump(cycles); }
            void openFailed(INT8U, const std::string&) override {}
            void linkLost(INT8U, const std::string&) override { bump(lost); }
            void linkRestored(INT8U, const std::string&) override { bump(restored); }
            void bump(int& n)
            {
                std::lock_guard<std::mutex> g(m);
                ++n;
                changed.notify_all();
            }
            int get(const int& n)
            {
                std::lock_guard<std::mutex> g(m);
                return n;
            }
            bool waitFor(const int& n, int atLeast)
            {
                std::unique_lock<std::mutex> g(m);
                return changed.wait_for(g, kLong, [&] { return n >= atLeast; });
            }
        };
        // A module that gives the serial number `serial`.
        static PtyModule::Handler answering(INT8U serial)
        {
            return [serial](const Command& c, std::size_t) {
                std::vector<INT8U> data = answerData(c);
                if (c.cmd == 0x01 && c.mode == 6) data = {serial, 0, 0, 0};
                return std::vector<Answer>{Answer{data}};
            };
        }
        // What the station tells, made before it and so ended after it.
        FakeWindow window;
        Counts counts;
        // The station waits a tenth of each answer wait: a vanished module's
        // timeouts pass quickly.
        Station station{10};
    };

    void TearDown() override
    {
        for (Side* s : {&one, &two}) {
            s->station.engine().runStop();
            EXPECT_TRUE(s->station.engine().runWait(kLong));
        }
        InTempDir::TearDown();
    }

    static void begin(Side& side, INT8U port, const std::string& device)
    {
        side.station.engine().observerSet(&side.counts);
        side.station.link().eventsSet(&side.counts);
        side.station.engine().deviceSet(device);
        ASSERT_TRUE(side.station.engine().runStart(&side.window, port, 115200));
    }
    // Whether the commands are whole cycles in the cycle's order (the last
    // one may be cut short).
    static bool cyclesInOrder(const std::vector<Command>& commands)
    {
        for (std::size_t i = 0; i < commands.size(); ++i)
            if (std::make_pair<int, int>(commands[i].cmd, commands[i].mode) !=
                kCycleOrder[i % kCycleOrder.size()])
                return false;
        return true;
    }

    Side one, two;
};

TEST_F(TwoStations, EachRunsOnItsOwnModuleAndAVanishedModuleIsLostOnItsStationOnly)
{
    auto moduleOne = std::make_unique<PtyModule>(Side::answering(0x11));
    PtyModule moduleTwo(Side::answering(0x22));
    ASSERT_TRUE(moduleOne->ok());
    ASSERT_TRUE(moduleTwo.ok());
    const std::filesystem::path link = std::filesystem::current_path() / "module-one";
    std::filesystem::create_symlink(moduleOne->path(), link);
    begin(one, 3, link.string());
    begin(two, 4, moduleTwo.path());

    ASSERT_TRUE(one.counts.waitFor(one.counts.cycles, 2));
    ASSERT_TRUE(two.counts.waitFor(two.counts.cycles, 2));
    EXPECT_EQ(one.window.shown().devInfo[4], "0x00000011\n");
    EXPECT_EQ(two.window.shown().devInfo[4], "0x00000022\n");
    EXPECT_EQ(one.window.timeoutCount.load(), 0);
    EXPECT_EQ(two.window.timeoutCount.load(), 0);

    // The first module vanishes; the second station's cycles go on.
    const std::vector<Command> heardBefore = moduleOne->commands();
    moduleOne.reset();
    ASSERT_TRUE(one.counts.waitFor(one.counts.lost, 1));
    const int twoAtLoss = two.counts.get(two.counts.cycles);
    ASSERT_TRUE(two.counts.waitFor(two.counts.cycles, twoAtLoss + 2));
    EXPECT_EQ(one.counts.get(one.counts.restored), 0);

    // It comes back under its name.
    auto again = std::make_unique<PtyModule>(Side::answering(0x33));
    ASSERT_TRUE(again->ok());
    const std::filesystem::path fresh = std::filesystem::current_path() / "module-one.new";
    std::filesystem::create_symlink(again->path(), fresh);
    std::filesystem::rename(fresh, link);
    ASSERT_TRUE(one.counts.waitFor(one.counts.restored, 1));
    const int oneAtRestore = one.counts.get(one.counts.cycles);
    ASSERT_TRUE(one.counts.waitFor(one.counts.cycles, oneAtRestore + 2));
    EXPECT_EQ(one.window.shown().devInfo[4], "0x00000033\n");
    EXPECT_EQ(two.window.shown().devInfo[4], "0x00000022\n");
    EXPECT_EQ(one.counts.get(one.counts.lost), 1);
    EXPECT_EQ(two.counts.get(two.counts.lost), 0);
    EXPECT_EQ(two.counts.get(two.counts.restored), 0);
    EXPECT_EQ(two.window.timeoutCount.load(), 0) << "the other station's module answered throughout";
    EXPECT_GT(one.window.timeoutCount.load(), 0) << "the vanished module's waits";

    for (Side* s : {&one, &two}) {
        s->station.engine().runStop();
        EXPECT_TRUE(s->station.engine().runWait(kLong));
    }
    // Each module heard its own station's cycles alone; a module that came
    // back hears a cycle from where its station had got to.
    EXPECT_TRUE(cyclesInOrder(heardBefore));
    EXPECT_GE(heardBefore.size(), 2 * kCycleOrder.size());
    EXPECT_TRUE(cyclesInOrder(moduleTwo.commands()));
    EXPECT_GE(moduleTwo.commands().size(), 4 * kCycleOrder.size());
    EXPECT_FALSE(again->commands().empty());
    // Each station's timeouts are logged under its own port.
    EXPECT_EQ(std::filesystem::exists("testCOM3.txt"), one.window.timeoutCount.load() > 0);
    EXPECT_FALSE(std::filesystem::exists("testCOM4.txt"));
}

}  // namespace
}  // namespace quillon::test
