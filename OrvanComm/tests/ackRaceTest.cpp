// SPDX-License-Identifier: MIT
// A filing thread and a taking thread on the same table, as the receiver
// thread and the test thread use it: no filed status is lost, and no copy
// ever mixes the bytes of two answers.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "tableUnderTest.h"

namespace {

// How long the taker keeps looking for a status it knows was filed before it
// calls it lost. It counts from that moment, not from the start: the whole
// run may take much longer on a busy machine.
constexpr auto kLostAfter = std::chrono::seconds(60);

bool uniform(const INT8U* b, unsigned n)
{
    for (unsigned i = 1; i < n; ++i) {
        if (b[i] != b[0]) return false;
    }
    return true;
}

// Each answer is filed only after the previous one was taken, so every filed
// status must be seen by exactly one take, with its own data complete. Both
// threads yield while they wait: on a machine with fewer free cores than
// threads the other one needs the core to make progress.
TEST(AckRace, EveryFiledStatusIsTakenOnceWithItsData)
{
    constexpr unsigned kAnswers = 20000;
    std::atomic<unsigned> filed{0}, taken{0};
    std::atomic<bool> stop{false};
    std::thread filer([&] {
        for (unsigned k = 1; k <= kAnswers && !stop; ++k) {
            ut::answerFile(ut::answer(0x14, 1, k & 1, INT8U(k)));
            filed.store(k);
            while (taken.load() < k && !stop) std::this_thread::yield();
        }
    });
    std::optional<std::chrono::steady_clock::time_point> filedSince;  // the awaited answer's filing seen
    unsigned bad = 0;
    while (taken.load() < kAnswers) {
        const unsigned k = taken.load() + 1;
        const bool wasFiled = filed.load() >= k;  // read before the take looks
        const INT8U s = ut::statusGet(0x14, 1);
        if (s == 0xFF) {
            const auto now = std::chrono::steady_clock::now();
            if (wasFiled && !filedSince) filedSince = now;
            if (filedSince && now - *filedSince > kLostAfter) break;
            std::this_thread::yield();
            continue;
        }
        std::array<INT8U, 4> buf{};
        ut::dataGet(0x14, 1, buf.data(), 4);
        if (s != (k & 1) || buf != std::array<INT8U, 4>{INT8U(k), INT8U(k), INT8U(k), INT8U(k)}) ++bad;
        taken.store(k);
        filedSince.reset();
    }
    stop = true;
    filer.join();
    EXPECT_EQ(taken.load(), kAnswers) << "the status of answer " << taken.load() + 1 << " was filed and lost";
    EXPECT_EQ(bad, 0u);
}

// Answers follow each other without waiting while copies run all the time:
// each copy of the longest row must hold one answer's bytes only. The filer
// files on (past kAnswers if need be) until the copier has made kCopies
// copies after the first filing, so the two overlap however the threads are
// scheduled.
TEST(AckRace, CopiesNeverMixTwoAnswers)
{
    constexpr unsigned kAnswers = 200000;
    constexpr unsigned kCopies = 10000;
    std::atomic<bool> done{false};
    std::atomic<unsigned> filed{0}, copiesAmidFilings{0};
    std::thread filer([&] {
        for (unsigned k = 1; k <= kAnswers || copiesAmidFilings.load() < kCopies; ++k) {
            ut::answerFile(ut::answer(0x11, 0, 0, INT8U(k)));
            filed.store(k);
        }
        done = true;
    });
    unsigned copies = 0, mixed = 0, statuses = 0;
    std::array<INT8U, MAXDATLEN> buf{};
    while (!done.load()) {
        const bool amidFilings = filed.load() > 0;
        if (ut::statusGet(0x11, 0) != 0xFF) ++statuses;
        ASSERT_EQ(ut::dataGet(0x11, 0, buf.data(), MAXDATLEN), MAXDATLEN);
        if (!uniform(buf.data(), MAXDATLEN)) ++mixed;
        ++copies;
        if (amidFilings) copiesAmidFilings.fetch_add(1);
    }
    filer.join();
    EXPECT_EQ(mixed, 0u) << "of " << copies << " copies";
    EXPECT_GT(statuses, 0u);
    ut::dataGet(0x11, 0, buf.data(), MAXDATLEN);
    EXPECT_TRUE(uniform(buf.data(), MAXDATLEN));
    EXPECT_EQ(buf[0], INT8U(filed.load()));
}

}  // namespace
