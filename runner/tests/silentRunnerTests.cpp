// SPDX-License-Identifier: MIT
// quillon-run against a silent module: a cycle of the tool's own waits, 13
// of 2.5 s and the network time's 250 ms (about 33 s: the one silent cycle
// the tests run at real time), in the summary, the log and the JUnit report;
// and cycles of shortened waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "junitRead.h"
#include "runnerProcess.h"
#include "simProcess.h"

namespace quillon::test {
namespace {

TEST(SilentRunner, TimeoutsExitOne)
{
    char pattern[] = "/tmp/quillon-runner-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start({"--silent"})) << sim.errorText();
    {
        RunnerProcess p(dir);
        ASSERT_TRUE(
            p.start({"--com", "3", "--device", sim.devicePath(), "--cycles", "1", "--junit", "r.xml"}));
        EXPECT_EQ(p.wait(std::chrono::seconds(100)), 1) << p.err();
        EXPECT_NE(p.out().find("timeouts 13"), std::string::npos) << "the window's count" << p.out();
        // The summary's total is its column's sum, the network time's too;
        // the window's count is the log's.
        EXPECT_NE(p.out().find("timeouts: 14\n"), std::string::npos) << p.out();
        EXPECT_NE(p.out().find("logged timeouts: 13\n"), std::string::npos) << p.out();
    }
    std::ifstream log(dir + "/testCOM3.txt", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 13);

    // Fourteen failing cases, each with its count and the log's message; the
    // network time, which the window does not count, fails as well.
    const JunitReport report = junitRead(dir + "/r.xml");
    ASSERT_TRUE(report.wellFormed);
    EXPECT_EQ(report.tests, 14);
    EXPECT_EQ(report.failures, 14);
    ASSERT_EQ(report.cases.size(), 14u);
    EXPECT_EQ(report.cases[0].failure, "1 of 1 waits timed out: 读取设备类型超时！");
    EXPECT_EQ(report.cases[7].failure, "1 of 1 waits timed out: 读取Orvan-LK420输出缓冲区超时！");
    EXPECT_EQ(report.cases[8].failure, "1 of 1 waits timed out: 读取设状态超时！");
    EXPECT_EQ(report.cases[12].failure, "1 of 1 waits timed out: 读取Orvan-LK420输入缓冲区超时！");
    EXPECT_EQ(report.cases[13].name, "0x19/1 network time");
    EXPECT_EQ(report.cases[13].failure, "1 of 1 waits timed out");
    for (const JunitCase& c : report.cases) EXPECT_TRUE(c.failed) << c.name;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// Tests of the whole program shorten its waits from outside: the run still
// fails every exchange, and says that its waits were not the tool's.
TEST(SilentRunner, WaitsShortenedForATestStillFailEveryExchangeAndSaySo)
{
    char pattern[] = "/tmp/quillon-runner-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start({"--silent"})) << sim.errorText();
    {
        RunnerProcess p(dir, {{"QUILLON_TEST_WAIT_DIVISOR", "50"}});
        ASSERT_TRUE(p.start({"--device", sim.devicePath(), "--cycles", "2"}));
        EXPECT_EQ(p.wait(std::chrono::seconds(100)), 1) << p.err();
        EXPECT_NE(p.out().find("timeouts: 28\n"), std::string::npos) << p.out();
        EXPECT_NE(p.err().find("QUILLON_TEST_WAIT_DIVISOR=50: every answer wait lasts 1/50 of its time"),
                  std::string::npos)
            << p.err();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace quillon::test
