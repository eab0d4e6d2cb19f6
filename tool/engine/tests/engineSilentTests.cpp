// Whole cycles in which no answer comes: a port that failed to open, and a
// module that stays silent. Each takes one cycle of time-outs, about 33 s.
#include <gtest/gtest.h>

#include <optional>

#include "ackTableTool.h"
#include "engineTestSupport.h"
#include "frameRx.h"
#include "gbkText.h"

namespace quillon::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kLong = 100s;

class RecordingEvents : public LinkEvents {
public:
    void openFailed(INT8U port, const std::string& device) override
    {
        std::lock_guard<std::mutex> hold(lock);
        failures.emplace_back(port, device);
    }
    void linkLost(INT8U, const std::string&) override {}
    void linkRestored(INT8U, const std::string&) override {}
    std::mutex lock;
    std::vector<std::pair<int, std::string>> failures;
};

class SilentCycle : public InTempDir {
protected:
    void SetUp() override
    {
        InTempDir::SetUp();
        ackTableReset();
        recvReset();
        linkEventsSet(&events);
        recorder.emplace(window, 1);
        runObserverSet(&*recorder);
    }
    void TearDown() override
    {
        testRunStop();
        EXPECT_TRUE(testRunWait(kLong));
        runObserverSet(nullptr);
        uartPortClose();
        linkEventsSet(nullptr);
        InTempDir::TearDown();
    }

    RecordingEvents events;
    FakeWindow window;
    std::optional<CycleRecorder> recorder;
};

TEST_F(SilentCycle, FailedOpenStillRunsAndEveryWaitTimesOut)
{
    const std::string device = (dir_ / "no-such-port").string();
    portMap(12, device);
    ASSERT_TRUE(testRunStart(&window, 12, 9600));
    EXPECT_TRUE(testRunActive());
    {
        std::lock_guard<std::mutex> hold(events.lock);
        ASSERT_EQ(events.failures.size(), 1u);
        EXPECT_EQ(events.failures[0], std::make_pair(12, device));
    }
    ASSERT_TRUE(testRunWait(kLong));

    ASSERT_EQ(recorder->cycles().size(), 1u);
    EXPECT_EQ(window.timeoutCount.load(), 13);
    EXPECT_EQ(window.shown().timeouts, "13");
    const std::string log = fileBytes("testCOM12.txt");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 13) << "the log bears the failed port's number";
}

}  // namespace
}  // namespace quillon::test
