// SPDX-License-Identifier: MIT
// The transmit path on a real pseudo-terminal: the link opens the slave end
// as a COM port, the test reads the master end.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "frameRx.h"
#include "frameTx.h"
#include "ptyPort.h"
#include "uartLink.h"

namespace quillon {
namespace {

Bytes withCheck(Bytes f)
{
    INT8U x = 0;
    for (INT8U b : f) x ^= b;
    f.push_back(x);
    return f;
}

// One frame the refused calls before it must not have been written ahead of.
const Bytes kMarker{0x7E, 0x01, 0x01, 0x11, 0x01, 0x6E};
void markerSend()
{
    cmdFrameSend(nullptr, 0x01, 1, 1);
}

TEST_F(PtyPort, CommandFramesGoOutByteForByte)
{
    Bytes input(96);
    for (int i = 0; i < 96; ++i) input[i] = static_cast<INT8U>(i * 7);
    Bytes inFrame{0x7E, 0x10, 0x61, 0x11, 0x00};
    inFrame.insert(inFrame.end(), input.begin(), input.end());
    inFrame = withCheck(inFrame);

    const INT8U emcy[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
    const INT8U seven[2] = {0x7E, 0x7E};
    const INT8U outLen = 0x60;
    struct Row {
        const char* reason;
        INT8U cmd, mode;
        const INT8U* data;
        INT32U len;
        Bytes wire;
    } rows[] = {
        {"identity read, no data", 0x01, 1, nullptr, 1, {0x7E, 0x01, 0x01, 0x11, 0x01, 0x6E}},
        {"output-buffer read", 0x11, 0, &outLen, 2, {0x7E, 0x11, 0x02, 0x11, 0x00, 0x60, 0x1C}},
        {"input-buffer write, 102 bytes", 0x10, 0, input.data(), 97, inFrame},
        {"emergency code, 11 bytes", 0x15, 0, emcy, 6,
         withCheck({0x7E, 0x15, 0x06, 0x11, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55})},
        {"0x7E data bytes unchanged", 0x02, 3, seven, 3,
         withCheck({0x7E, 0x02, 0x03, 0x11, 0x03, 0x7E, 0x7E})},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.reason);
        EXPECT_EQ(cmdFrameSend(r.data, r.cmd, r.mode, r.len), 1);
        EXPECT_EQ(masterRead(r.wire.size()), r.wire);
    }
    EXPECT_EQ(inFrame.size(), 102u);
}

TEST_F(PtyPort, LengthsTheRecordCannotCarryAreRefused)
{
    Bytes big(300, 0x55);
    for (INT32U len : {0u, 129u, 255u, 256u, 70000u}) {
        SCOPED_TRACE(len);
        EXPECT_EQ(cmdFrameSend(big.data(), 0x10, 0, len), 0);
    }
    // Data bytes promised but none given.
    EXPECT_EQ(cmdFrameSend(nullptr, 0x15, 0, 6), 0);

    COMMFORAT rec{};
    rec.ucFrameHeader = 0x7E;
    rec.ucCmd = 0x10;
    for (INT8U n : {INT8U{0}, INT8U{129}, INT8U{255}}) {
        rec.ucCmdInf.ucPdatLen = n;
        EXPECT_EQ(uartFrameWrite(rec), 0u);
    }
    // Nothing of the refused frames reached the line before this one.
    markerSend();
    EXPECT_EQ(masterRead(kMarker.size()), kMarker);
}

TEST_F(PtyPort, RecordIsEncodedWithItsSegmentParameters)
{
    COMMFORAT rec{};
    rec.ucFrameHeader = 0x7E;
    rec.ucCmd = 0x01;
    rec.ucCmdInf.ucPdatLen = 1;
    rec.ucSegPar = {1, 5, 1, 3};
    rec.ucDatBuf[0] = 0x02;
    rec.ucDatBuf[1] = 0x99;  // past N: not sent
    const COMMFORAT copy = rec;
    EXPECT_EQ(uartFrameWrite(rec), 6u);
    EXPECT_EQ(masterRead(6), withCheck({0x7E, 0x01, 0x01, 0xDB, 0x02}));
    EXPECT_EQ(std::memcmp(&copy, &rec, sizeof rec), 0);

    rec.ucSegPar = {0, 9, 0, 1};  // only the low three bits of the count
    EXPECT_EQ(uartFrameWrite(rec), 6u);
    EXPECT_EQ(masterRead(6), withCheck({0x7E, 0x01, 0x01, 0x11, 0x02}));
}

TEST_F(PtyPort, ObserverSeesEachSentFrame)
{
    struct Sent : FrameTrace {
        void frameSent(const INT8U* b, unsigned n) override { frames.emplace_back(b, b + n); }
        void frameReceived(const INT8U*, unsigned) override {}
        std::vector<Bytes> frames;
    } sent;
    frameTraceSet(&sent);
    markerSend();
    cmdFrameSend(nullptr, 0x10, 0, 200);  // refused: not reported
    uartPortClose();
    markerSend();  // failed: not reported
    frameTraceSet(nullptr);
    ASSERT_EQ(sent.frames.size(), 1u);
    EXPECT_EQ(sent.frames[0], kMarker);
}

TEST_F(PtyPort, FailedWriteReturnsZeroAndFreesTheLock)
{
    uartPortClose();
    EXPECT_EQ(cmdFrameSend(nullptr, 0x01, 1, 1), 0);
    COMMFORAT rec{};
    rec.ucFrameHeader = 0x7E;
    rec.ucCmd = 0x16;
    rec.ucCmdInf.ucPdatLen = 1;
    rec.ucDatBuf[0] = 1;
    EXPECT_EQ(uartFrameWrite(rec), 0u);

    // Another thread can take the lock (a recursive lock would let this one).
    bool free = false;
    std::thread other([&] {
        free = commLock.try_lock();
        if (free) commLock.unlock();
    });
    other.join();
    EXPECT_TRUE(free);
}

}  // namespace
}  // namespace quillon
