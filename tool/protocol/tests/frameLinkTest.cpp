// One exchange through the real link: an answer written on the line is read
// by uartRecvPoll and filed into the table.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "ackTableTool.h"
#include "frameRx.h"
#include "ptyPort.h"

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

}  // namespace
}  // namespace quillon
