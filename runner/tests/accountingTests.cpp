// SPDX-License-Identifier: MIT
// quillon-run's accounting against a module of the test on a pseudo-terminal
// whose every answer's timing and bytes are chosen per request (the cases:
// accountingCases.h).
#include <gtest/gtest.h>

#include <memory>

#include "accountingCases.h"
#include "runnerTest.h"

namespace quillon::test {
namespace {

using namespace accounting;

using Accounting = RunnerTest;

TEST_F(Accounting, OnlyAnAnswerAfterItsOwnRequestAndInTimeCounts)
{
    for (const Case& c : cases()) {
        if (!caseChosen(c)) continue;
        SCOPED_TRACE(c.why);
        const CaseModule module(c);
        const std::string& device = module.device;
        ASSERT_FALSE(device.empty());
        std::vector<std::string> args = {"--com", "3", "--device", device, "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunnerProcess& p = run(args);
        const int status = p.wait(kLong);
        caseCheck(c, status, p.out(), p.err());
        process.reset();
    }
}

}  // namespace
}  // namespace quillon::test
