// SPDX-License-Identifier: MIT
// Pellmod on an ARM core with its interrupt-safe Sync: a timer signal plays
// the UART receive interrupt and files answers at arbitrary points of the
// main loop, which takes statuses and copies data the whole time, as the
// firmware's main loop does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <array>
#include <chrono>

#include "tableUnderTest.h"

#if defined(__arm__)

namespace {

// Shared with the handler, which only reads and writes these plain flags.
volatile sig_atomic_t filed = 0;      // answers filed by the handler
volatile sig_atomic_t acked = 0;      // answers the main loop has taken
volatile sig_atomic_t streaming = 0;  // file without waiting for the take

void receiveInterrupt(int)
{
    if (!streaming && acked != filed) return;  // previous answer not taken yet
    const int k = filed + 1;
    cmdCodeFind(ut::answer(streaming ? 0x11 : 0x16, streaming ? 0 : 1, k & 1, INT8U(k)));
    filed = k;
}

class IrqFiling : public ::testing::Test {
protected:
    void SetUp() override
    {
        filed = 0;
        acked = 0;
        struct sigaction sa {};
        sa.sa_handler = receiveInterrupt;
        sigemptyset(&sa.sa_mask);
        ASSERT_EQ(sigaction(SIGALRM, &sa, nullptr), 0);
    }
    void start()
    {
        const itimerval every{{0, 100}, {0, 100}};
        ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
    }
    void TearDown() override
    {
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        signal(SIGALRM, SIG_IGN);
        streaming = 0;
    }
    static bool running(std::chrono::steady_clock::time_point deadline)
    {
        return std::chrono::steady_clock::now() < deadline;
    }
};

constexpr auto kGiveUp = std::chrono::seconds(30);

TEST_F(IrqFiling, EveryAnswerFiledByTheInterruptIsTakenOnce)
{
    constexpr int kAnswers = 2000;
    start();
    const auto deadline = std::chrono::steady_clock::now() + kGiveUp;
    int bad = 0;
    while (acked < kAnswers && running(deadline)) {
        const INT8U s = ackStatusGet(0x16, 1);
        if (s == 0xFF) continue;
        const int k = acked + 1;
        INT8U b = 0;
        ackDataGet(0x16, 1, &b, 1);
        if (s != (k & 1) || b != INT8U(k) || filed != k) ++bad;
        acked = k;
    }
    EXPECT_EQ(acked, kAnswers) << "a filed status was lost";
    EXPECT_EQ(bad, 0);
}

TEST_F(IrqFiling, CopiesInterruptedByAFilingNeverMixAnswers)
{
    constexpr int kAnswers = 3000;
    streaming = 1;
    start();
    const auto deadline = std::chrono::steady_clock::now() + kGiveUp;
    long copies = 0, mixed = 0;
    std::array<INT8U, MAXDATLEN> buf{};
    while (filed < kAnswers && running(deadline)) {
        ackStatusGet(0x11, 0);
        ackDataGet(0x11, 0, buf.data(), MAXDATLEN);
        for (unsigned i = 1; i < MAXDATLEN; ++i) {
            if (buf[i] != buf[0]) {
                ++mixed;
                break;
            }
        }
        ++copies;
    }
    EXPECT_GE(filed, kAnswers);
    EXPECT_EQ(mixed, 0) << "of " << copies << " copies";
}

}  // namespace

#endif
