// quillon-run against a silent module: a cycle of time-outs (about 33 s).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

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
        ASSERT_TRUE(p.start({"--com", "3", "--device", sim.devicePath(), "--cycles", "1"}));
        EXPECT_EQ(p.wait(std::chrono::seconds(100)), 1) << p.err();
        EXPECT_NE(p.out().find("timeouts 13"), std::string::npos) << p.out();
        EXPECT_NE(p.out().find("unanswered waits: 14\n"), std::string::npos)
            << "the network time too" << p.out();
    }
    std::ifstream log(dir + "/testCOM3.txt", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 13);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace quillon::test
