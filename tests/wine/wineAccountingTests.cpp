// SPDX-License-Identifier: MIT
// quillon-run.exe under wine against the same modules of the test on
// pseudo-terminals (mapped as its COM port) as the Linux runner's accounting
// cases (accountingCases.h): the same counts, answer times and verdicts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "accountingCases.h"
#include "wineSession.h"

namespace quillon::wine {
namespace {

using namespace quillon::test;
using namespace quillon::test::accounting;

constexpr int kCom = 8;

TEST(WineAccounting, OnlyAnAnswerAfterItsOwnRequestAndInTimeCounts)
{
    std::string error;
    ASSERT_TRUE(prefixReady(error)) << error;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("quillon-wineacc-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    for (const Case& c : cases()) {
        if (!caseChosen(c)) continue;
        SCOPED_TRACE(c.why);
        const CaseModule module(c);
        const std::string& device = module.device;
        ASSERT_FALSE(device.empty());
        comMap(kCom, device);
        std::vector<std::string> args = {"--com", std::to_string(kCom), "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Program run;
        ASSERT_TRUE(run.start(windowsProgram("quillon-run"), args, dir.string(), true));
        const int status = run.wait(kLong);
        // No wine process holds the device when its module goes.
        serverEnd();
        caseCheck(c, status, run.rest(), run.err());
    }
    comMap(kCom, "");
    std::error_code ec;
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace quillon::wine
