// SPDX-License-Identifier: MIT
// Runs of the engine against the simulated module: the texts of its known
// identity and node state, the echo of the input buffer into the output
// buffer, and the network time of the host's clock.
#include <gtest/gtest.h>

#include <ctime>
#include <optional>

#include "engineTestSupport.h"
#include "gbkText.h"
#include "simProcess.h"

namespace quillon::test {
namespace {

using namespace std::chrono_literals;

// "%d年%d月%d日," of the UTC date at t.
std::string utcDateText(std::time_t t)
{
    std::tm cal{};
    gmtime_r(&t, &cal);
    char text[64];
    std::snprintf(text, sizeof text, "%d年%d月%d日,", cal.tm_year + 1900, cal.tm_mon + 1, cal.tm_mday);
    return text;
}

class EngineSim : public RunTest {
protected:
    orvan::simtest::SimProcess sim;
};

TEST_F(EngineSim, AnsweringModuleShowsItsIdentityNodeStateAndTime)
{
    ASSERT_TRUE(sim.start()) << sim.errorText();
    portMap(5, sim.devicePath());
    CycleRecorder recorder(window, 2, station->engine());
    station->engine().observerSet(&recorder);
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(station->engine().runStart(&window, 5, 115200));
    ASSERT_TRUE(station->engine().runWait(60s));
    const std::time_t after = std::time(nullptr);

    const std::vector<Shown> cycles = recorder.cycles();
    ASSERT_EQ(cycles.size(), 2u);
    const std::array<std::string, 7> devInfo = {
        "0x00020191\n", "0x00010002\n", "0x00020003\n", "0x000001a4\n",
        "0x0001e240\n", "0x00010000\n", "LK420-EVB\n",
    };
    const std::array<std::string, 4> nodeInfo = {"0x05", "0x03", "0x02", "0x0007a120"};
    for (const Shown& s : cycles) {
        EXPECT_EQ(s.devInfo, devInfo) << "hardware version (mode 3) in row 1, software (mode 2) in row 2";
        EXPECT_EQ(s.nodeInfo, nodeInfo);
        const std::string time = gbkToUtf8(s.netTime);
        EXPECT_TRUE(time.rfind(utcDateText(before), 0) == 0 || time.rfind(utcDateText(after), 0) == 0)
            << time;
        EXPECT_NE(time.find("时"), std::string::npos) << time;
    }
    // The module echoes the input buffer into its output buffer: the first
    // cycle reads zeros, the second what the first wrote.
    for (std::size_t i = 0; i < 96; ++i) {
        EXPECT_EQ(cycles[0].output[i], "0x00") << i;
        EXPECT_EQ(cycles[1].output[i], cycles[0].input[i]) << i;
    }
    EXPECT_NE(cycles[0].input, cycles[1].input) << "each cycle draws a new base";
    EXPECT_EQ(window.timeoutCount.load(), 0);

    station->engine().observerSet(nullptr);
    ASSERT_TRUE(sim.stop());
    EXPECT_EQ(sim.count("received"), 28u);
    EXPECT_EQ(sim.count("answered"), 28u);
}

}  // namespace
}  // namespace quillon::test
