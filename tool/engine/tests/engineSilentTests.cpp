// SPDX-License-Identifier: MIT
// Whole cycles in which no answer comes: a port that failed to open, a line
// that echoes and a module that stays silent. What they check is which waits
// time out and what is counted, logged and shown, so their waits are
// shortened (1/50: a cycle in under a second); the runner's silent-module
// test (runner/tests) keeps a cycle of the tool's own waits, 2.5 s and the
// network time's 250 ms.
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "engineTestSupport.h"
#include "gbkText.h"
#include "ptyModule.h"
#if QUILLON_HAVE_SIM
#include "simProcess.h"
#endif

namespace quillon::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kLong = 100s;
constexpr unsigned kWaitsShortened = 50;

class RecordingEvents : public LinkEvents {
public:
    void openFailed(INT8U port, const std::string& device) override
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            failures.emplace_back(port, device);
        }
        // What the window's box lets the operator do: press Start again
        // while the first start waits in its open.
        if (TestWindow* window = std::exchange(startAgainOn, nullptr))
            startsAgain.push_back(engine->runStart(window, port, 9600));
    }
    void linkLost(INT8U, const std::string&) override {}
    void linkRestored(INT8U, const std::string&) override {}
    std::mutex lock;
    std::vector<std::pair<int, std::string>> failures;
    TestWindow* startAgainOn = nullptr;
    Engine* engine = nullptr;  // that starts again
    std::vector<bool> startsAgain;
};

class SilentCycle : public RunTest {
protected:
    SilentCycle() { runEndLimit = kLong; }
    void SetUp() override
    {
        RunTest::SetUp();
        station->engine().waitDivisorSet(kWaitsShortened);
        events.engine = &station->engine();
        station->link().eventsSet(&events);
        recorder.emplace(window, 1, station->engine());
        station->engine().observerSet(&*recorder);
    }
    void TearDown() override
    {
        RunTest::TearDown();
        station->link().eventsSet(nullptr);
    }

    RecordingEvents events;
    std::optional<CycleRecorder> recorder;
};

TEST_F(SilentCycle, FailedOpenStillRunsAndEveryWaitTimesOut)
{
    const std::string device = (dir_ / "no-such-port").string();
    portMap(12, device);
    events.startAgainOn = &window;
    ASSERT_TRUE(station->engine().runStart(&window, 12, 9600));
    EXPECT_TRUE(station->engine().runActive());
    {
        std::lock_guard<std::mutex> hold(events.lock);
        ASSERT_EQ(events.failures.size(), 1u);
        EXPECT_EQ(events.failures[0], std::make_pair(12, device));
    }
    EXPECT_EQ(events.startsAgain, std::vector<bool>{false}) << "a start within a start is refused";
    ASSERT_TRUE(station->engine().runWait(kLong));

    ASSERT_EQ(recorder->cycles().size(), 1u);
    EXPECT_EQ(window.timeoutCount.load(), 13);
    EXPECT_EQ(window.shown().timeouts, "13");
    const std::string log = fileBytes("testCOM12.txt");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 13) << "the log bears the failed port's number";
}

// TX looped to RX, no module: every frame the tool writes comes back. No
// echo is taken for an answer: every wait of the cycle times out, nothing
// the echoes carry is shown (the output-buffer read's own 0x60 among them),
// and the observer and the window are told once that the line echoes.
TEST_F(SilentCycle, LoopedLineIsToldOnceAndEveryWaitTimesOut)
{
    PtyModule loop([](const Command& c, std::size_t) { return std::vector<Answer>{Answer{c.data}}; });
    ASSERT_TRUE(loop.ok());
    portMap(5, loop.path());
    ASSERT_TRUE(station->engine().runStart(&window, 5, 115200));
    ASSERT_TRUE(station->engine().runWait(kLong));

    ASSERT_EQ(recorder->cycles().size(), 1u);
    EXPECT_EQ(loop.commands().size(), 14u);
    const std::vector<CycleRecorder::Wait> waits = recorder->waits();
    EXPECT_EQ(waits.size(), 14u);
    for (const auto& w : waits) EXPECT_EQ(w.status, 0xFF) << w.cmd << "/" << w.mode;
    EXPECT_EQ(window.timeoutCount.load(), 13);
    const Shown s = window.shown();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s.devInfo[static_cast<std::size_t>(i)], "0x00000000\n") << i;
    for (const std::string& cell : s.output) EXPECT_EQ(cell, "0x00");
    EXPECT_EQ(s.netTime, "");
    EXPECT_EQ(recorder->echoes.load(), 1);
    EXPECT_EQ(window.echoNotices.load(), 1);
    EXPECT_TRUE(recorder->misfits().empty());
}

#if QUILLON_HAVE_SIM
// 23:59:58 on the 31st.
void lateClock(std::tm* now)
{
    *now = std::tm{};
    now->tm_mday = 31;
    now->tm_hour = 23;
    now->tm_min = 59;
    now->tm_sec = 58;
}

TEST_F(SilentCycle, SilentModuleLogsThirteenTimeoutsInTheirOrder)
{
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start({"--silent"})) << sim.errorText();
    portMap(4, sim.devicePath());
    station->engine().logClockSet(lateClock);
    ASSERT_TRUE(station->engine().runStart(&window, 4, 115200));
    ASSERT_TRUE(station->engine().runWait(kLong));
    station->engine().logClockSet(nullptr);

    const char* const messages[] = {
        "读取设备类型超时！",
        "读取软件版本超时！",
        "读取硬件版本超时！",
        "读取设备代码超时！",
        "读取设备修订码超时！",
        "读取设备SN超时！",
        "读取设备名称超时！",
        "读取Orvan-LK420输出缓冲区超时！",
        "读取设状态超时！",
        "读取节点ID超时！",
        "读取波特率索引超时！",
        "读取波特率值超时！",
        "读取Orvan-LK420输入缓冲区超时！",
    };
    std::string expected;
    int count = 0;
    for (const char* m : messages) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%4d 31-23:59.58 :", ++count);
        expected += stamp + utf8ToGbk(m) + "\r\n";
    }
    EXPECT_EQ(fileBytes("testCOM4.txt"), expected) << "the network time is skipped without a record";
    EXPECT_EQ(window.logOffset, expected.size());
    EXPECT_EQ(window.timeoutCount.load(), 13);

    const Shown s = window.shown();
    EXPECT_EQ(s.timeouts, "13");
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s.devInfo[static_cast<std::size_t>(i)], "0x00000000\n") << i;
    EXPECT_EQ(s.devInfo[6], "\n");
    const std::array<std::string, 4> nodeInfo = {"0x00", "0x00", "0x00", "0x00000000"};
    EXPECT_EQ(s.nodeInfo, nodeInfo);
    for (const std::string& cell : s.output) EXPECT_EQ(cell, "0x00");
    EXPECT_EQ(s.netTime, "");
    EXPECT_TRUE(sim.stop());
    EXPECT_EQ(sim.count("received"), 14u);
    EXPECT_EQ(sim.count("answered"), 0u);
}
#endif

}  // namespace
}  // namespace quillon::test
