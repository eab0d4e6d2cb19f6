// SPDX-License-Identifier: MIT
// The acknowledge table's behaviour, the same cases for the tool's table and
// the firmware's (one executable each, see tableUnderTest.h).
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "frameCodec.h"
#include "tableUnderTest.h"

#if defined(ACKTEST_PELLMOD)
#include "uartSendDouble.h"
#endif

namespace {

using ut::kAllRows;
using ut::kRows;

struct RowState {
    INT8U status;
    std::vector<INT8U> data;
};

std::vector<RowState> tableRead()
{
    std::vector<RowState> rows;
    for (unsigned i = 0; i < kRows; ++i) {
        RowState s{ut::statusGet(kAllRows[i].cmd, kAllRows[i].mode), std::vector<INT8U>(255, 0xAA)};
        s.data.resize(ut::dataGet(kAllRows[i].cmd, kAllRows[i].mode, s.data.data(), 255));
        rows.push_back(s);
    }
    return rows;
}

// The table as the program found it, read before any test runs.
const std::vector<RowState> kAtStart = tableRead();

// Brings every row back to its start state through the operations alone.
class AckTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (unsigned i = 0; i < kRows; ++i) {
            ut::answerFile(ut::answer(kAllRows[i].cmd, kAllRows[i].mode, 0, 0));
            ut::statusGet(kAllRows[i].cmd, kAllRows[i].mode);
        }
    }
};

TEST(AckTableStart, EveryRowUnansweredWithZeroData)
{
    ASSERT_EQ(kAtStart.size(), kRows);
    for (unsigned i = 0; i < kRows; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kAtStart[i].status, 0xFF);
        EXPECT_EQ(kAtStart[i].data, std::vector<INT8U>(kAllRows[i].len, 0));
    }
}

// Each row files into its own data area of its own length: an offset or a
// length wrong in the table would show as one row's bytes in another.
TEST_F(AckTable, EveryRowKeepsItsOwnAnswer)
{
    for (unsigned i = 0; i < kRows; ++i) {
        ASSERT_EQ(ut::answerFile(ut::answer(kAllRows[i].cmd, kAllRows[i].mode, i & 1, INT8U(i + 1))), TRUE);
    }
    for (unsigned i = 0; i < kRows; ++i) {
        SCOPED_TRACE(i);
        std::array<INT8U, 255> buf{};
        EXPECT_EQ(ut::statusGet(kAllRows[i].cmd, kAllRows[i].mode), i & 1);
        ASSERT_EQ(ut::dataGet(kAllRows[i].cmd, kAllRows[i].mode, buf.data(), 255), kAllRows[i].len);
        for (unsigned k = 0; k < kAllRows[i].len; ++k) ASSERT_EQ(buf[k], i + 1) << "byte " << k;
    }
}

TEST_F(AckTable, FiledAnswerIsTakenOnceAndItsDataStays)
{
    const struct {
        const char* why;
        std::vector<INT8U> wire;
        INT8U status;
    } cases[] = {
        {"answer without error", {0x7E, 0x16, 0x02, 0x11, 0x01, 0x05, 0x7F}, 0},
        {"answer with the module's error flag", {0x7E, 0x16, 0x02, 0x91, 0x01, 0x05, 0xFF}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        COMMFORAT rec;
        ASSERT_EQ(orvan::frameDecode(c.wire.data(), c.wire.size(), rec).status, orvan::DecodeStatus::ok);
        EXPECT_EQ(ut::answerFile(rec), TRUE);
        EXPECT_EQ(ut::statusGet(0x16, 1), c.status);
        EXPECT_EQ(ut::statusGet(0x16, 1), 0xFF);
        std::array<INT8U, 4> buf{};
        EXPECT_EQ(ut::dataGet(0x16, 1, buf.data(), 4), 1);
        EXPECT_EQ(buf[0], 0x05);
    }
}

TEST_F(AckTable, SecondAnswerBeforeTakeReplacesFirst)
{
    ut::answerFile(ut::answer(0x14, 1, 1, 0x11));
    ut::answerFile(ut::answer(0x14, 1, 0, 0x22));
    EXPECT_EQ(ut::statusGet(0x14, 1), 0);
    EXPECT_EQ(ut::statusGet(0x14, 1), 0xFF);
    std::array<INT8U, 4> buf{};
    ut::dataGet(0x14, 1, buf.data(), 4);
    EXPECT_EQ(buf, (std::array<INT8U, 4>{0x22, 0x22, 0x22, 0x22}));
}

TEST_F(AckTable, InputAndOutputBufferRowsMatchAnyMode)
{
    const struct {
        INT8U cmd, filedMode, takenMode;
    } cases[] = {{0x10, 7, 3}, {0x10, 0, 0xFF}, {0x11, 0x60, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.cmd) << " mode " << int(c.filedMode));
        EXPECT_EQ(ut::answerFile(ut::answer(c.cmd, c.filedMode, 0, 0x5A)), TRUE);
        EXPECT_EQ(ut::statusGet(c.cmd, c.takenMode), 0);
        INT8U b = 0;
        EXPECT_EQ(ut::dataGet(c.cmd, c.takenMode, &b, 1), 1);
        EXPECT_EQ(b, 0x5A);
    }
}

// Answers no row expects are dropped and change nothing; a take or a copy
// for such a pair finds nothing either.
TEST_F(AckTable, PairsWithoutRowChangeNothing)
{
    std::vector<std::pair<INT8U, INT8U>> noRow = {{0x12, 2}, {0x01, 0}, {0x01, 8},
                                                  {0x16, 0}, {0x00, 0}, {0x1A, 1}};
    if (kRows == 24) noRow.insert(noRow.end(), {{0x17, 0}, {0x18, 0}, {0x19, 1}});
    for (const auto& [cmd, mode] : noRow) {
        SCOPED_TRACE(testing::Message() << std::hex << int(cmd) << " mode " << int(mode));
        EXPECT_EQ(ut::answerFile(ut::answer(cmd, mode, 1, 0x77)), FALSE);
        EXPECT_EQ(ut::statusGet(cmd, mode), 0xFF);
        std::array<INT8U, 8> buf{};
        buf.fill(0xC3);
        EXPECT_EQ(ut::dataGet(cmd, mode, buf.data(), 8), 0);
        EXPECT_EQ(buf[0], 0xC3);
    }
    const auto after = tableRead();
    for (unsigned i = 0; i < kRows; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(after[i].status, 0xFF);
        EXPECT_EQ(after[i].data, std::vector<INT8U>(kAllRows[i].len, 0));
    }
}

TEST_F(AckTable, CopyIsTheSmallerOfRowAndAskedLength)
{
    COMMFORAT name = ut::answer(0x01, 7, 0, 0);
    for (unsigned i = 1; i <= 11; ++i) name.ucDatBuf[i] = INT8U('A' + i - 1);
    ut::answerFile(name);
    const struct {
        INT8U asked, copied;
    } cases[] = {{20, 11}, {11, 11}, {10, 10}, {1, 1}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.asked));
        std::array<INT8U, 21> buf{};
        buf.fill(0xEE);
        EXPECT_EQ(ut::dataGet(0x01, 7, buf.data(), c.asked), c.copied);
        for (unsigned k = 0; k < buf.size(); ++k) {
            EXPECT_EQ(buf[k], k < c.copied ? INT8U('A' + k) : 0xEE) << "byte " << k;
        }
    }
    EXPECT_EQ(ut::dataGet(0x01, 7, nullptr, 0), 0);
}

// The output-buffer row is as long as the record's data area: it takes the
// bytes after the mode byte and then ucCRC, and nothing past the record.
TEST_F(AckTable, OutputBufferRowEndsWithTheCheckByte)
{
    COMMFORAT rec = ut::answer(0x11, 0, 0, 0);
    for (unsigned i = 1; i < MAXDATLEN; ++i) rec.ucDatBuf[i] = INT8U(i);
    rec.ucCRC = 0xC5;
    ASSERT_EQ(ut::answerFile(rec), TRUE);
    std::array<INT8U, 255> buf{};
    ASSERT_EQ(ut::dataGet(0x11, 0, buf.data(), 255), MAXDATLEN);
    for (unsigned i = 0; i + 1 < MAXDATLEN; ++i) ASSERT_EQ(buf[i], i + 1) << "byte " << i;
    EXPECT_EQ(buf[MAXDATLEN - 1], 0xC5);
    EXPECT_EQ(buf[MAXDATLEN], 0);
}

// A short answer still fills the whole row from the decode record, which the
// codec clears: the bytes past the payload are zeros, not an older answer's.
TEST_F(AckTable, ShortAnswerFillsTheRowFromTheClearedRecord)
{
    ut::answerFile(ut::answer(0x01, 1, 0, 0x99));
    const INT8U wire[] = {0x7E, 0x01, 0x02, 0x11, 0x01, 0x42, 0x2F};
    COMMFORAT rec = ut::answer(0x01, 1, 0, 0x99);
    ASSERT_EQ(orvan::frameDecode(wire, sizeof wire, rec).status, orvan::DecodeStatus::ok);
    ut::answerFile(rec);
    std::array<INT8U, 4> buf{};
    ut::dataGet(0x01, 1, buf.data(), 4);
    EXPECT_EQ(buf, (std::array<INT8U, 4>{0x42, 0, 0, 0}));
}

#if defined(ACKTEST_PELLMOD)
TEST(Pellmod, SendHandsTheCallToTheUartLayer)
{
    INT8U code[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
    const struct {
        int result;
    } cases[] = {{11}, {0}, {-1}};
    for (const auto& c : cases) {
        uartSendDouble::reset(c.result);
        EXPECT_EQ(usrCmdDataSend(0x15, 0, code, 5), static_cast<INT32U>(c.result));
        const auto& call = uartSendDouble::last();
        EXPECT_EQ(call.count, 1u);
        EXPECT_EQ(call.cmd, 0x15);
        EXPECT_EQ(call.mode, 0);
        EXPECT_EQ(call.uart, 0);
        EXPECT_EQ(call.dat, code);
        EXPECT_EQ(call.len, 6u);
    }
}
#endif

}  // namespace
