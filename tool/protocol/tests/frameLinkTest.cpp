// SPDX-License-Identifier: MIT
// One exchange through the real link: an answer written on the line is read
// by uartRecvPoll and filed into the table; and what receiving costs in
// allocations.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "ackTableTool.h"
#include "frameRx.h"
#include "frameTx.h"
#include "ptyPort.h"

// Allocations made by a thread while it counts them (every operator new of
// this program goes through here).
thread_local bool allocCounting = false;
thread_local unsigned long allocCount = 0;
// Through pointers, so that the compiler does not pair the C library's
// functions with the operators it sees replaced.
void* (*volatile rawAlloc)(std::size_t) = std::malloc;
void (*volatile rawFree)(void*) = std::free;

void* operator new(std::size_t n)
{
    if (allocCounting) ++allocCount;
    if (void* p = rawAlloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    rawFree(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    rawFree(p);
}

namespace quillon {
namespace {

TEST_F(PtyPort, AnswerWrittenOnTheLineIsFiled)
{
    ackTableReset();
    recvReset();
    const Bytes answer{0x7E, 0x16, 0x02, 0x11, 0x01, 0x05, 0x7F};
    const std::uint32_t before = filingCount();
    ASSERT_EQ(write(master_, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (filingCount() == before && std::chrono::steady_clock::now() < deadline) {
        uartRecvPoll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(filingCount(), before + 1);
    EXPECT_EQ(ackStatusGet(0x16, 1), 0);
    INT8U data = 0;
    EXPECT_EQ(ackDataGet(0x16, 1, &data, 1), 1);
    EXPECT_EQ(data, 0x05);
    EXPECT_EQ(recvPending(), 0u);
}

// The receive path allocates nothing: waits for bytes and for the rest of a
// frame, reads, the parse and the filing of answers that come whole, split,
// behind noise, behind a false start the line gives up, and after a false
// start that fits an answer, which the line holds and gives up once the tool
// has sent its next frame.
TEST_F(PtyPort, ReceivingAllocatesNothing)
{
    ackTableReset();
    recvReset();
    const Bytes answer{0x7E, 0x16, 0x02, 0x11, 0x01, 0x05, 0x7F};
    // Noise, then a start byte claiming 69 bytes whose header fits no answer.
    Bytes stream{0x00, 0x7E, 0x05, 0x40, 0x11};
    stream.insert(stream.end(), answer.begin(), answer.end());
    // Noise, then a start byte with the header of the output buffer's answer.
    Bytes held{0x00, 0x7E, 0x11, 0x61, 0x11, 0x00};
    held.insert(held.end(), answer.begin(), answer.end());
    const std::uint32_t before = filingCount();
    unsigned long allocs = 0;
    // Polls until `done` or for at most 20 s, counting what the polls allocate.
    const auto pollUntil = [&](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            allocCounting = true;
            uartWaitFor(std::chrono::milliseconds(10), WaitFor::bytes);
            uartRecvPoll();
            allocCounting = false;
        }
    };
    for (int round = 0; round < 3; ++round) {
        const unsigned filed = before + 2u * static_cast<unsigned>(round);
        ASSERT_EQ(write(master_, stream.data(), 3), 3);
        allocCounting = true;
        uartWaitFor(std::chrono::milliseconds(100), WaitFor::bytes);
        uartRecvPoll();
        uartWaitFor(std::chrono::microseconds(200), WaitFor::wakeOnly);
        allocCounting = false;
        ASSERT_EQ(write(master_, stream.data() + 3, stream.size() - 3),
                  static_cast<ssize_t>(stream.size() - 3));
        pollUntil([&] { return filingCount() != filed; });
        ASSERT_EQ(filingCount(), filed + 1);

        ASSERT_EQ(write(master_, held.data(), held.size()), static_cast<ssize_t>(held.size()));
        // Held once the line has been quiet: the answer that came with the
        // false start is never taken from it.
        pollUntil([] { return recvPending() > 0 && recvGiveUpAt() == RecvClock::time_point::max(); });
        ASSERT_EQ(filingCount(), filed + 1);
        ASSERT_EQ(cmdFrameSend(nullptr, 0x16, 1, 1), 1);
        ASSERT_EQ(write(master_, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
        pollUntil([&] { return filingCount() != filed + 1; });
        allocs += allocCount;
        allocCount = 0;
    }
    EXPECT_EQ(filingCount(), before + 6);
    EXPECT_EQ(allocs, 0u);
}

}  // namespace
}  // namespace quillon
