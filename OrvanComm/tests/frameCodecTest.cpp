// SPDX-License-Identifier: MIT
// Wire encoding of the UART frame: packing, check byte, and decoding of
// good and damaged frames.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "frameCodec.h"

namespace {

using Bytes = std::vector<INT8U>;

// The buffer is four bytes larger than the largest frame, so the capacity check never refuses a
// record here. A refused record gives length 0 and so an empty result.
Bytes encode(const COMMFORAT& rec)
{
    Bytes out(orvan::kFrameMax + 4, 0xEE);
    out.resize(orvan::frameEncode(rec, out.data(), out.size()));
    return out;
}

// The length passed on counts the mode byte, hence size + 1. With empty data it is 1, and
// commandBuild then never reads the data pointer, which may be null for an empty vector.
Bytes command(INT8U cmd, INT8U mode, const Bytes& data)
{
    COMMFORAT rec{};
    EXPECT_TRUE(orvan::commandBuild(rec, cmd, mode, data.data(), data.size() + 1));
    return encode(rec);
}

// The record is shared with C code of the firmware: its fields in this order,
// one byte each, no padding.
TEST(FrameRecord, FieldsInOrderWithoutPadding)
{
    EXPECT_EQ(offsetof(COMMFORAT, ucFrameHeader), 0u);
    EXPECT_EQ(offsetof(COMMFORAT, ucCmd), 1u);
    EXPECT_EQ(offsetof(COMMFORAT, ucCmdInf), 2u);
    EXPECT_EQ(offsetof(COMMFORAT, ucSegPar), 3u);
    EXPECT_EQ(offsetof(COMMCMDINFO, ucErr), 0u);
    EXPECT_EQ(offsetof(COMMCMDINFO, ucAllDatSegSize), 1u);
    EXPECT_EQ(offsetof(COMMCMDINFO, ucReserve), 2u);
    EXPECT_EQ(offsetof(COMMCMDINFO, ucDatSegNum), 3u);
    // Three single bytes plus the four of COMMCMDINFO put the payload at 7. On the wire those four
    // are packed into one byte, so a record can't be sent as it lies in memory.
    EXPECT_EQ(offsetof(COMMFORAT, ucDatBuf), 7u);
    // The check byte directly follows the data area; the acknowledge table's longest row depends
    // on this, as its last byte is ucCRC.
    EXPECT_EQ(offsetof(COMMFORAT, ucCRC), 7u + MAXDATLEN);
    EXPECT_EQ(sizeof(COMMFORAT), 8u + MAXDATLEN);
}

TEST(FrameEncode, CommandFramesOnTheWire)
{
    // The last wire byte is the XOR of all before it. For the first case: 0x7E ^ 0x01 ^ 0x01 ^
    // 0x11 ^ 0x01 = 0x6E.
    const struct {
        const char* why;
        INT8U cmd, mode;
        Bytes data, wire;
    } cases[] = {
        {"read device type", 0x01, 1, {}, {0x7E, 0x01, 0x01, 0x11, 0x01, 0x6E}},
        {"read 96 bytes of the output buffer", 0x11, 0, {0x60}, {0x7E, 0x11, 0x02, 0x11, 0x00, 0x60, 0x1C}},
        {"start byte inside the data goes out unchanged",
         0x15,
         0,
         {0x7E, 0x7E},
         {0x7E, 0x15, 0x03, 0x11, 0x00, 0x7E, 0x7E, 0x79}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(command(c.cmd, c.mode, c.data), c.wire);
    }
}

TEST(FrameEncode, LongestCommandCoversEveryByteWithTheCheck)
{
    // The mode byte takes the first payload place, which leaves MAXDATLEN - 1 for data.
    Bytes data(MAXDATLEN - 1);
    for (size_t i = 0; i < data.size(); ++i) data[i] = INT8U(i * 7 + 3);
    const Bytes wire = command(0x10, 0, data);
    ASSERT_EQ(wire.size(), MAXDATLEN + 5u);
    EXPECT_EQ(wire[2], MAXDATLEN);
    INT8U x = 0;
    // The XOR is worked out here without xorCheck, so a fault in that helper can't hide itself.
    // The loop stops before the check byte.
    for (size_t i = 0; i + 1 < wire.size(); ++i) x ^= wire[i];
    EXPECT_EQ(wire.back(), x);
}

TEST(FrameEncode, SegmentByteKeepsOnlyItsBits)
{
    const struct {
        INT8U err, segSize, reserve, segNum, packed;
    } cases[] = {
        {0, 1, 0, 1, 0x11}, {1, 5, 1, 3, 0xDB}, {0, 9, 0, 1, 0x11}, {3, 15, 2, 15, 0xF7}, {0, 0, 0, 0, 0x00},
    };
    // Values too wide for their field are masked and don't spill into a neighbour: size 9 & 7 = 1
    // gives 0x11 again. {1, 5, 1, 3} packs as 0x80 | 0x50 | 0x08 | 0x03 = 0xDB.
    for (const auto& c : cases) {
        EXPECT_EQ(orvan::segByteEncode({c.err, c.segSize, c.reserve, c.segNum}), c.packed)
            << int(c.err) << ' ' << int(c.segSize) << ' ' << int(c.reserve) << ' ' << int(c.segNum);
    }
}

TEST(FrameEncode, RefusesLengthsTheRecordCannotCarry)
{
    COMMFORAT rec{};
    INT8U out[orvan::kFrameMax + 8];
    for (unsigned n : {0u, MAXDATLEN + 1u, 255u}) {
        rec.ucCmdInf.ucPdatLen = INT8U(n);
        EXPECT_EQ(orvan::frameEncode(rec, out, sizeof out), 0u) << n;
    }
    rec.ucCmdInf.ucPdatLen = 4;
    // A payload of 4 needs 4 + 5 = 9 bytes, one more than the capacity given.
    EXPECT_EQ(orvan::frameEncode(rec, out, 8), 0u) << "output too small";
    // The null data pointer is harmless in both calls because the length is refused before
    // anything is read.
    EXPECT_FALSE(orvan::commandBuild(rec, 0x10, 0, nullptr, 0));
    EXPECT_FALSE(orvan::commandBuild(rec, 0x10, 0, nullptr, MAXDATLEN + 1));
}

TEST(FrameDecode, VerifiedFrameFillsTheRecord)
{
    const struct {
        const char* why;
        Bytes wire;
        INT8U err;
    } cases[] = {
        {"plain answer", {0x7E, 0x16, 0x02, 0x11, 0x01, 0x05, 0x7F}, 0},
        {"error flag", {0x7E, 0x16, 0x02, 0x91, 0x01, 0x05, 0xFF}, 1},
        {"reserve bit ignored", {0x7E, 0x16, 0x02, 0x19, 0x01, 0x05, 0x77}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        COMMFORAT rec;
        // The filler makes leftovers visible: without the clearing in frameDecode, ucDatBuf[2]
        // would still read 0xAB below.
        std::memset(&rec, 0xAB, sizeof rec);
        const auto r = orvan::frameDecode(c.wire.data(), c.wire.size(), rec);
        ASSERT_EQ(r.status, orvan::DecodeStatus::ok);
        EXPECT_EQ(r.frameLen, 7u);
        EXPECT_EQ(rec.ucFrameHeader, 0x7E);
        EXPECT_EQ(rec.ucCmd, 0x16);
        EXPECT_EQ(rec.ucCmdInf.ucPdatLen, 2);
        EXPECT_EQ(rec.ucSegPar.ucErr, c.err);
        EXPECT_EQ(rec.ucSegPar.ucAllDatSegSize, 1);
        // The third case sets bit 3 on the wire (0x19). The check byte still covers that bit, 0x7F
        // ^ 0x08 = 0x77, though decoding drops it.
        EXPECT_EQ(rec.ucSegPar.ucReserve, 0);
        EXPECT_EQ(rec.ucSegPar.ucDatSegNum, 1);
        EXPECT_EQ(rec.ucDatBuf[0], 1);
        EXPECT_EQ(rec.ucDatBuf[1], 5);
        EXPECT_EQ(rec.ucDatBuf[2], 0) << "record cleared past the payload";
        EXPECT_EQ(rec.ucCRC, c.wire.back());
    }
}

TEST(FrameDecode, DamagedOrPartialFramesAreReportedAndLeaveTheRecord)
{
    // Four bytes are enough, since the length is judged before the frame's completeness. The
    // reported frameLen is (MAXDATLEN + 1) + 5.
    Bytes tooLong = {0x7E, 0x11, INT8U(MAXDATLEN + 1), 0x11};
    const struct {
        const char* why;
        Bytes wire;
        orvan::DecodeStatus status;
        size_t frameLen;
    } cases[] = {
        {"wrong check byte", {0x7E, 0x16, 0x02, 0x11, 0x01, 0x05, 0x7E}, orvan::DecodeStatus::badCheck, 7},
        {"one byte missing", {0x7E, 0x16, 0x02, 0x11, 0x01, 0x05}, orvan::DecodeStatus::incomplete, 7},
        {"length byte not yet there", {0x7E, 0x16}, orvan::DecodeStatus::incomplete, 0},
        {"no start byte", {0x00, 0x7E, 0x16, 0x02, 0x11, 0x01, 0x05, 0x7F}, orvan::DecodeStatus::badStart, 0},
        {"empty", {}, orvan::DecodeStatus::badStart, 0},
        {"no payload", {0x7E, 0x16, 0x00, 0x11, 0x79}, orvan::DecodeStatus::badLength, 5},
        {"payload larger than the record", tooLong, orvan::DecodeStatus::badLength, MAXDATLEN + 6u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        COMMFORAT rec;
        std::memset(&rec, 0xAB, sizeof rec);
        // The decoder looks only at the front and doesn't search for a start byte, so the good
        // frame behind the 0x00 gives badStart. The frame without payload has a matching check
        // byte, which leaves its length as the only reason to refuse it.
        const auto r = orvan::frameDecode(c.wire.data(), c.wire.size(), rec);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.frameLen, c.frameLen);
        // None of the wires carries 0xAB as its command, so this value shows that the record was
        // not written.
        EXPECT_EQ(rec.ucCmd, 0xAB);
    }
}

TEST(FrameDecode, EncodedFramesDecodeBackToTheirRecord)
{
    for (unsigned n : {1u, 2u, 97u, unsigned(MAXDATLEN)}) {
        // MAXDATLEN depends on the build and may be below 97.
        if (n > MAXDATLEN) continue;
        COMMFORAT rec{};
        rec.ucFrameHeader = FRAMEHEADER;
        rec.ucCmd = INT8U(n);
        rec.ucCmdInf.ucPdatLen = INT8U(n);
        // ucReserve must be 0 here: the encoder would send a 1, but the decoder leaves the field 0
        // and the comparison would fail.
        rec.ucSegPar = {1, 5, 0, 3};
        // The payload begins with the start byte's own value, 0x7E, which must pass through as
        // plain data.
        for (unsigned i = 0; i < n; ++i) rec.ucDatBuf[i] = INT8U(0x7E + i);
        const Bytes wire = encode(rec);
        COMMFORAT back;
        ASSERT_EQ(orvan::frameDecode(wire.data(), wire.size(), back).status, orvan::DecodeStatus::ok) << n;
        // frameEncode puts the check byte only into the output, so it is copied into the record
        // before comparing.
        rec.ucCRC = wire.back();
        // Comparing raw memory works because the record has no padding and the bytes past the
        // payload are zero on both sides.
        EXPECT_EQ(std::memcmp(&rec, &back, sizeof rec), 0) << n;
    }
}

}  // namespace
