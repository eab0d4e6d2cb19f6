// SPDX-License-Identifier: MIT
// The tool's own link, transmit path, receive path and table against the
// simulated module: every command of the catalogue goes out through
// cmdFrameSend, comes back through uartRecvPoll and is taken from the table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ackTableTool.h"
#include "frameRx.h"
#include "frameTx.h"
#include "simProcess.h"
#include "uartLink.h"

namespace {

using namespace std::chrono_literals;

constexpr INT8U kPort = 17;

// Waits for the answer to (cmd, mode) as a sender would, but for up to 3 s.
INT8U answerWait(INT8U cmd, INT8U mode)
{
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    for (;;) {
        const std::uint32_t seen = quillon::filingCount();
        const INT8U s = quillon::ackStatusGet(cmd, mode);
        if (s != 0xFF || std::chrono::steady_clock::now() > deadline) return s;
        quillon::filingWait(seen, 5ms);
    }
}

class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() / ("quillon-cat-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        link_ = (dir_ / "module").string();
        ASSERT_TRUE(sim_.start({"--link", link_})) << sim_.errorText();
        setenv(("QUILLON_COM" + std::to_string(kPort)).c_str(), link_.c_str(), 1);
        ASSERT_TRUE(quillon::uartPortOpen(kPort, 115200));
        receiver_ = std::thread([this] {
            while (!stop_) {
                quillon::uartWaitReadable(1);
                quillon::uartRecvPoll();
            }
        });
    }
    void TearDown() override
    {
        linkStop();
        if (sim_.running()) {
            EXPECT_TRUE(sim_.stop());
        }
        std::filesystem::remove_all(dir_);
    }
    void linkStop()
    {
        stop_ = true;
        if (receiver_.joinable()) receiver_.join();
        quillon::uartPortClose();
    }

    std::filesystem::path dir_;
    std::string link_;
    orvan::simtest::SimProcess sim_;
    std::atomic<bool> stop_{false};
    std::thread receiver_;
};

struct Exchange {
    INT8U cmd, mode;
    std::vector<INT8U> data;  // after the mode byte
    INT8U status;             // expected status of the answer
    unsigned rowLen;          // bytes ackDataGet hands out for the row
    const char* what;
};

TEST_F(CatalogueTest, EveryCommandIsAnsweredAndFiledIntoItsRow)
{
    const std::vector<INT8U> pattern(96, 0x5A);
    const Exchange table[] = {
        {0x01, 1, {}, 0, 4, "device type"},
        {0x01, 2, {}, 0, 4, "software version"},
        {0x01, 3, {}, 0, 4, "hardware version"},
        {0x01, 4, {}, 0, 4, "product code"},
        {0x01, 5, {}, 0, 4, "revision"},
        {0x01, 6, {}, 0, 4, "serial number"},
        {0x01, 7, {}, 0, 11, "name"},
        {0x02, 4, {0x44, 0x33, 0x22, 0x11}, 0, 1, "write product code"},
        {0x02, 7, {'B', 'E', 'N', 'C', 'H', 0, 0, 0, 0, 0, 0}, 0, 1, "write name"},
        {0x10, 0, pattern, 0, 1, "input buffer"},
        {0x11, 0, {0x60}, 0, 128, "output buffer"},
        {0x12, 1, {}, 0, 1, "node ID"},
        {0x13, 1, {}, 0, 1, "bit-rate index"},
        {0x14, 1, {}, 0, 4, "bit-rate value"},
        {0x15, 0, {0x11, 0x22, 0x33, 0x44, 0x55}, 0, 1, "emergency code"},
        {0x16, 1, {}, 0, 1, "node state"},
        {0x18, 7, {}, 0xFF, 0, "no such baud mode: no answer"},
        {0x18, 0, {7}, 0, 1, "baud change to 115200"},
        {0x18, 0, {8}, 1, 1, "baud index out of range: error flag"},
        {0x19, 1, {}, 0, 6, "network time"},
    };
    for (const Exchange& x : table) {
        SCOPED_TRACE(x.what);
        ASSERT_EQ(quillon::cmdFrameSend(x.data.empty() ? nullptr : x.data.data(), x.cmd, x.mode,
                                        static_cast<INT32U>(x.data.size() + 1)),
                  1);
        EXPECT_EQ(answerWait(x.cmd, x.mode), x.status);
        INT8U buf[128] = {};
        EXPECT_EQ(quillon::ackDataGet(x.cmd, x.mode, buf, sizeof buf), x.rowLen);
    }

    // What was written is what the module reports afterwards.
    ASSERT_EQ(quillon::cmdFrameSend(nullptr, 0x01, 4, 1), 1);
    ASSERT_EQ(answerWait(0x01, 4), 0);
    INT8U code[4] = {};
    quillon::ackDataGet(0x01, 4, code, 4);
    EXPECT_EQ(std::vector<INT8U>(code, code + 4), (std::vector<INT8U>{0x44, 0x33, 0x22, 0x11}));

    ASSERT_EQ(quillon::cmdFrameSend(nullptr, 0x01, 7, 1), 1);
    ASSERT_EQ(answerWait(0x01, 7), 0);
    char name[12] = {};
    quillon::ackDataGet(0x01, 7, reinterpret_cast<INT8U*>(name), 11);
    EXPECT_STREQ(name, "BENCH");

    const INT8U ask = 0x60;
    ASSERT_EQ(quillon::cmdFrameSend(&ask, 0x11, 0, 2), 1);
    ASSERT_EQ(answerWait(0x11, 0), 0);
    INT8U out[96] = {};
    quillon::ackDataGet(0x11, 0, out, 96);
    EXPECT_EQ(std::vector<INT8U>(out, out + 96), pattern) << "the output buffer echoes the input";

    // The tool has no row for (0x18, 7), so only the module can tell that it
    // left that one unanswered, and that it took every other frame as sent.
    linkStop();
    ASSERT_TRUE(sim_.stop()) << sim_.errorText();
    const unsigned long sent = std::size(table) + 3;
    EXPECT_EQ(sim_.count("received"), sent);
    EXPECT_EQ(sim_.count("bad_input"), 1u);
    EXPECT_EQ(sim_.count("answered"), sent - 1);
}

}  // namespace
