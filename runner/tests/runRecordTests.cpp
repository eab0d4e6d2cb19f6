// SPDX-License-Identifier: MIT
// The run record as its writers and the verdict see it: the verdict for
// each way a run can fail, the answer-time figures, the bounded intervals,
// and feeds from several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "commandCatalogue.h"
#include "junitReport.h"
#include "runRecord.h"
#include "runReport.h"
#include "testWindow.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using Clock = RunRecord::Clock;

// Each case starts from a fresh record with one answered exchange and then feeds a single kind of
// fault, so a failed verdict can only come from that fault. A run that recorded no exchange must
// fail as well, which the last check covers.
TEST(RunVerdict, EachFaultFailsTheRunWithItsStatus)
{
    // `why` names the case in a failure message. `reason` must equal one whole entry of the
    // verdict's reasons, so a change in wording or in singular and plural ("1 exchange", "2 error
    // answers") fails the case.
    struct Case {
        const char* why;
        void (*feed)(RunRecord&);
        int status;
        const char* reason;  // "" when it passes
    };
    const Case cases[] = {
        {"answers only", [](RunRecord&) {}, kExitPassed, ""},
        {"a time-out", [](RunRecord& r) { r.exchange(0x01, 1, Outcome::unanswered, 2500ms); },
         kExitModuleFailed, "1 exchange unanswered"},
        {"the network time, which the window does not count",
         [](RunRecord& r) { r.exchange(0x19, 1, Outcome::unanswered, 250ms); }, kExitModuleFailed,
         "1 exchange unanswered"},
        {"error answers",
         [](RunRecord& r) {
             r.exchange(0x16, 1, Outcome::errorAnswer, 2ms);
             r.exchange(0x16, 1, Outcome::errorAnswer, 2ms);
         },
         kExitModuleFailed, "2 error answers"},
        {"a misfit answer", [](RunRecord& r) { r.misfit(0x11, 0); }, kExitModuleFailed, "1 misfit answer"},
        {"an echo", [](RunRecord& r) { r.echoHeard(); }, kExitModuleFailed,
         "the line carries back what is sent"},
        {"a lost link, even restored",
         [](RunRecord& r) {
             // The loss is fed together with its restoration because a restored link must not take
             // back the failure.
             r.linkLost();
             r.linkRestored();
         },
         kExitModuleFailed, "1 link loss"},
        {"a lost log record, after a time-out",
         [](RunRecord& r) {
             // With both faults in the record, the exit status has to be that of the unwritten
             // log, not that of the time-out.
             r.exchange(0x01, 1, Outcome::unanswered, 2500ms);
             r.logWriteFailed("testCOM3.txt", "Permission denied");
         },
         kExitLogNotWritten, "timeout log not written: testCOM3.txt: Permission denied"},
        {"a port that did not open",
         [](RunRecord& r) { r.openFailed("打开失败: COM3 (/dev/x): not present"); }, kExitPortNotOpened,
         "打开失败: COM3 (/dev/x): not present"},
    };
    for (const Case& c : cases) {
        RunRecord record;
        // Without this answered exchange the "answers only" case would fail as a run that tested
        // nothing.
        record.exchange(0x01, 2, Outcome::answered, 3ms);
        c.feed(record);
        const Verdict v = verdictOf(record.snapshot());
        EXPECT_EQ(v.exitStatus, c.status) << c.why;
        EXPECT_EQ(v.passed, c.status == kExitPassed) << c.why;
        if (*c.reason != '\0') {
            // Stops the test on an empty list, because the message of the next check calls front()
            // on it.
            ASSERT_FALSE(v.reasons.empty()) << c.why;
            EXPECT_NE(std::find(v.reasons.begin(), v.reasons.end(), c.reason), v.reasons.end())
                << c.why << ": " << v.reasons.front();
        }
    }
    RunRecord none;
    EXPECT_EQ(verdictOf(none.snapshot()).exitStatus, kExitModuleFailed)
        << "a run without an exchange tested nothing";
}

// The worst status wins wherever it stands in the list: in the middle in the fourth case, last in
// the fifth. An empty list counts as passed.
TEST(RunVerdict, SeveralStationsHaveTheWorstStatusOfTheirs)
{
    struct Case {
        std::vector<int> statuses;
        int status;
    };
    const Case cases[] = {
        {{}, kExitPassed},
        {{kExitPassed, kExitPassed}, kExitPassed},
        {{kExitPassed, kExitModuleFailed}, kExitModuleFailed},
        {{kExitModuleFailed, kExitPortNotOpened, kExitOutputNotWritten}, kExitPortNotOpened},
        {{kExitLogNotWritten, kExitInterrupted}, kExitInterrupted},
        // A status outside the known order is a failure still.
        {{kExitPassed, kExitUsage}, kExitUsage},
    };
    for (const Case& c : cases) EXPECT_EQ(worstExitStatus(c.statuses), c.status) << c.statuses.size();
}

TEST(RunRecordFigures, AnswerTimesAndCountsPerCommand)
{
    RunRecord record;
    // Answer times of 100, 200, ... 10000 us, so each order statistic below can be worked out by
    // hand.
    for (int i = 1; i <= 100; ++i)
        record.exchange(0x01, 1, Outcome::answered, std::chrono::microseconds(i * 100));
    record.exchange(0x01, 1, Outcome::unanswered, 2500ms);
    // Adds the log's message to the time-out already recorded and is no event of its own: the
    // snapshot below has two events, this time-out and the error answer.
    record.timeoutLogged(0x01, 1, "读取设备类型超时！");
    record.exchange(0x01, 1, Outcome::errorAnswer, 5ms);
    const RunRecord::Snapshot s = record.snapshot();
    ASSERT_EQ(s.commands.size(), 1u);
    const RunRecord::Command& c = s.commands[0];
    EXPECT_EQ(c.label(), "0x01/1 device type");
    // 100 answers, one time-out and one error answer make 102 exchanges. The time-out has no
    // answer time, which leaves 101 times.
    EXPECT_EQ(c.exchanges, 102u);
    EXPECT_EQ(c.unanswered, 1u);
    EXPECT_EQ(c.logged, 1u);
    EXPECT_EQ(c.errors, 1u);
    EXPECT_EQ(c.message, "读取设备类型超时！");
    ASSERT_EQ(s.events.size(), 2u);
    EXPECT_EQ(s.events[0].message, "读取设备类型超时！") << "the time-out carries the log's message";
    EXPECT_EQ(s.events[1].kind, RunRecord::EventKind::errorAnswer);
    EXPECT_EQ(c.minUs, 100);
    // The median of 101 times has rank ceil(50.5) = 51. Fifty times run from 100 to 5000 us and
    // the error answer's 5000 us is the 51st. The 99th percentile has rank ceil(99.99) = 100; the
    // extra time shifts the ranks by one, so that is 9900 us and not 10000.
    EXPECT_EQ(c.medianUs, 5000) << "101 answers: 100 us .. 10 ms and one of 5 ms";
    EXPECT_EQ(c.p99Us, 9900);
    EXPECT_EQ(c.maxUs, 10000);
    EXPECT_EQ(c.times.count(), 101u) << "an error answer is an answer time too";
    EXPECT_EQ(record.failedExchanges(), 2u);

    // The coarse histogram's edges take the Prometheus bounds of a serial
    // line, and its quantiles stay within their bucket.
    for (double edge : {500.0, 1000.0, 2000.0, 5000.0, 1e6, 5e6}) {
        bool found = false;
        // The comparison is exact, so a bucket bound that is off by a rounding error counts as not
        // found. The last bucket is left out of the search.
        for (int b = 0; b < AnswerTimes::kBuckets - 1; ++b) found = found || AnswerTimes::upperUs(b) == edge;
        EXPECT_TRUE(found) << edge;
    }
    // The coarse histogram knows only the bucket of a time, so its median may be off by up to 25
    // %, here 3750 to 6250 us. The median checked above has to be exact.
    EXPECT_NEAR(c.times.quantileUs(0.5), 5000, 5000 * 0.25);
}

// Min, median, 99th percentile and max are nearest-rank order statistics of
// the answer times: exact while a command has had few answers, within 1 %
// for any run after that (the figures printed are the worst relative errors
// seen).
TEST(RunRecordFigures, OrderStatisticsAreExactThenWithinOnePerCent)
{
    // The fixed seed repeats the same times on every run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937_64 rng(7);
    // Times of a serial line: mostly near 2 ms, a tail to 2.5 s, a few
    // below 100 us.
    std::lognormal_distribution<double> line(std::log(2000.0), 0.8);
    double worst = 0;
    // 1024 and 1025 lie on either side of the count up to which the figures are exact. The
    // smallest sizes test the rounding of the rank: with two times the median is the smaller one.
    for (const std::size_t n : {1u, 2u, 3u, 9u, 1024u, 1025u, 5000u, 200000u}) {
        RunRecord record;
        std::vector<std::int64_t> times;
        for (std::size_t i = 0; i < n; ++i) {
            // The lower limit of 30 us also keeps the expected values above zero, and the relative
            // error below divides by them.
            const std::int64_t us =
                std::clamp<std::int64_t>(static_cast<std::int64_t>(line(rng)), 30, 2500000);
            times.push_back(us);
            record.exchange(0x01, 1, Outcome::answered, std::chrono::microseconds(us));
        }
        std::sort(times.begin(), times.end());
        const auto nearest = [&](double q) {
            // The rank counts from 1 and the index from 0. For 9 times the median has rank
            // ceil(4.5) = 5, index 4, and the 99th percentile has rank ceil(8.91) = 9, index 8.
            return times[static_cast<std::size_t>(std::ceil(q * static_cast<double>(n))) - 1];
        };
        const RunRecord::Command c = record.snapshot().commands.at(0);
        SCOPED_TRACE(n);
        // Min and max have to be exact for every size, also where the median and the percentile
        // are only near.
        EXPECT_EQ(c.minUs, times.front());
        EXPECT_EQ(c.maxUs, times.back());
        EXPECT_EQ(c.timesExact, n <= 1024);
        if (c.timesExact) {
            EXPECT_EQ(c.medianUs, nearest(0.5));
            EXPECT_EQ(c.p99Us, nearest(0.99));
            continue;
        }
        for (const auto& [got, want] :
             {std::pair{c.medianUs, nearest(0.5)}, std::pair{c.p99Us, nearest(0.99)}}) {
            // For an expected 2000 us, anything from 1980 to 2020 us passes.
            const double error = std::abs(static_cast<double>(got - want)) / static_cast<double>(want);
            EXPECT_LE(error, 0.01) << got << " for " << want;
            worst = std::max(worst, error);
        }
    }
    std::printf("order statistics from the histogram: worst relative error %.3f %%\n", worst * 100);
}

// The labels the reports give each command: named by its command and exact
// mode; an identity write in any mode; no name for the codes and modes the
// cycle does not use.
TEST(RunRecordFigures, EachCommandIsLabelledByItsCodeModeAndName)
{
    // Each pair of code and mode may stand here only once, because the number of commands in the
    // snapshot is compared with the number of cases.
    const std::pair<std::pair<INT8U, INT8U>, const char*> cases[] = {
        {{0x01, 1}, "0x01/1 device type"},
        {{0x01, 2}, "0x01/2 software version"},
        {{0x01, 3}, "0x01/3 hardware version"},
        {{0x01, 4}, "0x01/4 product code"},
        {{0x01, 5}, "0x01/5 revision"},
        {{0x01, 6}, "0x01/6 serial number"},
        {{0x01, 7}, "0x01/7 name"},
        {{0x01, 8}, "0x01/8"},
        {{0x02, 1}, "0x02/1 identity write"},
        {{0x02, 7}, "0x02/7 identity write"},
        {{0x02, 9}, "0x02/9 identity write"},
        {{0x10, 0}, "0x10/0 input buffer"},
        {{0x10, 3}, "0x10/3"},
        {{0x11, 0}, "0x11/0 output buffer"},
        {{0x12, 0}, "0x12/0"},
        {{0x12, 1}, "0x12/1 node ID"},
        {{0x13, 1}, "0x13/1 bit-rate index"},
        {{0x14, 1}, "0x14/1 bit-rate value"},
        {{0x15, 0}, "0x15/0"},
        {{0x16, 1}, "0x16/1 node state"},
        {{0x17, 0}, "0x17/0"},
        {{0x18, 0}, "0x18/0 baud change"},
        {{0x19, 1}, "0x19/1 network time"},
        {{0x20, 1}, "0x20/1"},
    };
    RunRecord record;
    for (const auto& [key, label] : cases) record.exchange(key.first, key.second, Outcome::answered, 1ms);
    const RunRecord::Snapshot s = record.snapshot();
    ASSERT_EQ(s.commands.size(), std::size(cases));
    for (const auto& [key, label] : cases) {
        // A local of its own: clang does not let a lambda capture a structured binding.
        const std::pair<INT8U, INT8U> wanted = key;
        // Looks the command up by code and mode, so the test does not depend on the order of the
        // commands in the snapshot.
        const auto c = std::find_if(s.commands.begin(), s.commands.end(), [&](const RunRecord::Command& c) {
            return c.cmd == wanted.first && c.mode == wanted.second;
        });
        ASSERT_NE(c, s.commands.end()) << label;
        EXPECT_EQ(c->label(), label);
    }
}

TEST(RunRecordIntervals, StayBoundedAndKeepTheirSums)
{
    // Intervals of 10 ms at first, at most 8 of them, and at most 4 events kept.
    RunRecord record({std::chrono::milliseconds(10), 8, 4});
    const Clock::time_point start = Clock::now();
    // Sets the start of the run, from which interval starts and event times are counted. The
    // exchanges below carry their own times after it, so the test does not have to wait for a
    // second to pass.
    record.factsSet({}, start);
    // 1000 exchanges 1 ms apart: 1 s in 10 ms intervals is 100 of them;
    // 8 allowed, so the length doubles to 160 ms (7 intervals).
    for (int i = 0; i < 1000; ++i) {
        // Every tenth exchange is a time-out, beginning with the first: 100 time-outs and 900
        // answers.
        record.exchange(0x16, 1, i % 10 == 0 ? Outcome::unanswered : Outcome::answered,
                        std::chrono::microseconds(1000 + i), start + std::chrono::milliseconds(i));
    }
    const RunRecord::Snapshot s = record.snapshot();
    EXPECT_LE(s.intervals.size(), 8u);
    // The length doubles from 10 over 20, 40 and 80 to 160 ms. At 80 ms the 1000 exchanges would
    // still need 13 intervals; at 160 ms they need 7.
    EXPECT_DOUBLE_EQ(s.intervalSeconds, 0.16);
    std::uint64_t exchanges = 0, unanswered = 0, answers = 0;
    for (std::size_t i = 0; i < s.intervals.size(); ++i) {
        EXPECT_DOUBLE_EQ(s.intervals[i].start, i * 0.16);
        ASSERT_EQ(s.intervals[i].commands.size(), 1u);
        const RunRecord::IntervalCommand& c = s.intervals[i].commands[0];
        // Summing over all intervals shows that joining them neither loses an exchange nor counts
        // one twice.
        exchanges += c.exchanges;
        unanswered += c.unanswered;
        answers += c.times.count();
        EXPECT_GE(c.times.quantileUs(0.99), c.times.quantileUs(0.5));
    }
    EXPECT_EQ(exchanges, 1000u);
    EXPECT_EQ(unanswered, 100u);
    EXPECT_EQ(answers, 900u);
    // The first interval holds the exchanges at 0 to 159 ms, gathered from sixteen of the first 10
    // ms intervals.
    EXPECT_EQ(s.intervals[0].commands[0].exchanges, 160u);
    ASSERT_EQ(s.events.size(), 4u) << "the first four time-outs";
    EXPECT_EQ(s.eventsLeftOut, 96u);
    EXPECT_EQ(s.events[1].kind, RunRecord::EventKind::timeout);
    // The second time-out is the exchange at 10 ms. The event has the time given to exchange(),
    // without the duration added.
    EXPECT_DOUBLE_EQ(s.events[1].at, 0.01);
}

TEST(RunRecordIntervals, EventsAreCappedAndCounted)
{
    // Only the event limit of 3 matters here: of five error answers three are kept and two are
    // counted as left out.
    RunRecord record({std::chrono::milliseconds(1000), 1440, 3});
    for (int i = 0; i < 5; ++i) record.exchange(0x12, 1, Outcome::errorAnswer, 1ms);
    const RunRecord::Snapshot s = record.snapshot();
    EXPECT_EQ(s.events.size(), 3u);
    EXPECT_EQ(s.eventsLeftOut, 2u);
    EXPECT_EQ(s.events[0].kind, RunRecord::EventKind::errorAnswer);
    EXPECT_EQ(s.events[0].cmd, 0x12);
}

TEST(RunRecordThreads, FeedsFromSeveralThreadsAllCount)
{
    RunRecord record;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&record, t] {
            for (int i = 0; i < 2000; ++i) {
                // Each thread feeds a command code of its own, 0x10 to 0x13. Even rounds are error
                // answers, 1000 per thread.
                record.exchange(static_cast<INT8U>(0x10 + t), 0,
                                i % 2 ? Outcome::answered : Outcome::errorAnswer, 1ms);
                // Comes in rounds 0, 100, ... 1900, so 20 times per thread and 80 in all. All
                // threads hit the same command here, which is also the one the second thread
                // feeds.
                if (i % 100 == 0) record.misfit(0x11, 0);
            }
        });
    }
    // Takes snapshots and builds reports while the writers may still be feeding. The text is
    // dropped, since the counts are not final yet.
    for (int i = 0; i < 50; ++i) (void)junitXml(record.snapshot());
    // The totals hold only after every writer has ended, so the joins come before the last
    // snapshot.
    for (std::thread& t : threads) t.join();
    const RunRecord::Snapshot s = record.snapshot();
    EXPECT_EQ(s.exchanges(), 8000u);
    EXPECT_EQ(s.errors(), 4000u);
    EXPECT_EQ(s.misfits(), 80u);
    // The 80 misfits are not among the failed exchanges.
    EXPECT_EQ(record.failedExchanges(), 4000u);
}

// The module's facts are the data of its answers in time without the error
// flag, as numbers; nothing is read back from what a window showed.
TEST(RunRecordIdentity, OnlyWhatAnAnswerInTimeCarried)
{
    RunRecord record;
    // Builds a result as an exchange would deliver it, answered 2 ms after sending whatever its
    // status is. `data` has to fit into the result's own array, because the copy does not check
    // its length.
    const auto result = [](INT8U cmd, INT8U mode, ExchangeStatus status, std::vector<INT8U> data) {
        ExchangeResult r;
        r.row = static_cast<unsigned>(orvan::catalogueRowOf(cmd, mode));
        r.cmd = cmd;
        r.mode = mode;
        r.status = status;
        r.sentAt = ExchangeResult::Clock::now();
        r.answeredAt = r.sentAt + 2ms;
        r.dataLen = static_cast<unsigned>(data.size());
        std::copy(data.begin(), data.end(), r.data.begin());
        return r;
    };
    // Numbers come low byte first: 40 E2 01 00 reads as 0x0001e240.
    record.exchange(result(0x01, 6, ExchangeStatus::answered, {0x40, 0xE2, 0x01, 0x00}));
    record.exchange(result(0x01, 7, ExchangeStatus::late, {'O', 'r', 'v', 'a', 'n', 0, 0, 0, 0, 0, 0}));
    record.exchange(result(0x12, 1, ExchangeStatus::answered, {0x03}));
    // Fed after the good answer on purpose: the node ID must stay 0x03 and not become 0x07.
    record.exchange(result(0x12, 1, ExchangeStatus::errorFlag, {0x07}));
    record.exchange(result(0x01, 1, ExchangeStatus::answered, {0x91, 0x01, 0x02, 0x00}));
    record.exchange(result(0x01, 1, ExchangeStatus::none, {}));
    // Low byte first, the first four bytes are 45296789 ms after midnight, 12:34:56.789, and the
    // last two are 14669 days after 1 January 1984, which is 29 February 2024. The text expected
    // below drops the milliseconds and includes its quotation marks.
    record.exchange(result(0x19, 1, ExchangeStatus::answered, {0x95, 0x2C, 0xB3, 0x02, 0x4D, 0x39}));
    const RunRecord::Snapshot s = record.snapshot();
    EXPECT_EQ(s.identity.serialNumber, "0x0001e240");
    EXPECT_EQ(s.identity.name, "") << "a late answer is no answer of the run";
    EXPECT_EQ(s.identity.nodeId, "0x03") << "an error answer's data is not the module's";
    EXPECT_EQ(s.identity.deviceType, "0x00020191");
    EXPECT_EQ(record.netTimeIso(), "\"2024-02-29T12:34:56\"");
    ASSERT_EQ(s.commands.size(), 5u);
    // Index 1 is 0x01/7, the second command fed, although 0x01/1 was fed later: the check relies
    // on that order.
    EXPECT_EQ(s.commands[1].late, 1u);
    EXPECT_EQ(s.commands[1].exchanges, 0u) << "a late answer adds to an exchange already counted";
}

}  // namespace
}  // namespace quillon
