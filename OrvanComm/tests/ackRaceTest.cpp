// A filing thread and a taking thread on the same table, as the receiver
// thread and the test thread use it: no filed status is lost, and no copy
// ever mixes the bytes of two answers.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "tableUnderTest.h"

namespace {

// Generous: the filings below finish in well under a second on a plain build.
constexpr auto kGiveUp = std::chrono::seconds(45);

bool uniform(const INT8U* b, unsigned n)
{
    for (unsigned i = 1; i < n; ++i) {
        if (b[i] != b[0]) return false;
    }
    return true;
}

// Each answer is filed only after the previous one was taken, so every filed
// status must be seen by exactly one take, with its own data complete.
TEST(AckRace, EveryFiledStatusIsTakenOnceWithItsData)
{
    constexpr unsigned kAnswers = 20000;
    std::atomic<unsigned> taken{0};
    std::atomic<bool> stop{false};
    std::thread filer([&] {
        for (unsigned k = 1; k <= kAnswers && !stop; ++k) {
            ut::answerFile(ut::answer(0x14, 1, k & 1, INT8U(k)));
            while (taken.load() < k && !stop) std::this_thread::yield();
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + kGiveUp;
    unsigned bad = 0;
    while (taken.load() < kAnswers && std::chrono::steady_clock::now() < deadline) {
        const INT8U s = ut::statusGet(0x14, 1);
        if (s == 0xFF) continue;
        const unsigned k = taken.load() + 1;
        std::array<INT8U, 4> buf{};
        ut::dataGet(0x14, 1, buf.data(), 4);
        if (s != (k & 1) || buf != std::array<INT8U, 4>{INT8U(k), INT8U(k), INT8U(k), INT8U(k)}) ++bad;
        taken.store(k);
    }
    stop = true;
    filer.join();
    EXPECT_EQ(taken.load(), kAnswers) << "a filed status was lost";
    EXPECT_EQ(bad, 0u);
}

// Answers follow each other without waiting while copies run all the time:
// each copy of the longest row must hold one answer's bytes only.
TEST(AckRace, CopiesNeverMixTwoAnswers)
{
    constexpr unsigned kAnswers = 200000;
    std::atomic<bool> done{false};
    std::thread filer([&] {
        for (unsigned k = 1; k <= kAnswers; ++k) ut::answerFile(ut::answer(0x11, 0, 0, INT8U(k)));
        done = true;
    });
    unsigned copies = 0, mixed = 0, statuses = 0;
    std::array<INT8U, MAXDATLEN> buf{};
    while (!done.load()) {
        if (ut::statusGet(0x11, 0) != 0xFF) ++statuses;
        ASSERT_EQ(ut::dataGet(0x11, 0, buf.data(), MAXDATLEN), MAXDATLEN);
        if (!uniform(buf.data(), MAXDATLEN)) ++mixed;
        ++copies;
    }
    filer.join();
    EXPECT_EQ(mixed, 0u) << "of " << copies << " copies";
    EXPECT_GT(statuses, 0u);
    ut::dataGet(0x11, 0, buf.data(), MAXDATLEN);
    EXPECT_TRUE(uniform(buf.data(), MAXDATLEN));
    EXPECT_EQ(buf[0], INT8U(kAnswers));
}

}  // namespace
