/* SPDX-License-Identifier: MIT */
// Wire encoding of the UART frame: the one codec used by the tool, the
// simulated module and the tests. Header-only, no allocation, no library
// beyond the record itself.
#ifndef ORVAN_FRAMECODEC_H
#define ORVAN_FRAMECODEC_H

#include <stddef.h>

#include "uartComm.h"

namespace orvan {

// Bytes a frame adds around its payload: start, cmd, N, segment byte, check.
constexpr size_t kFrameOverhead = 5;
// Largest frame this build's record can carry.
constexpr size_t kFrameMax = MAXDATLEN + kFrameOverhead;

inline INT8U segByteEncode(const COMMCMDINFO& seg)
{
    return static_cast<INT8U>(((seg.ucErr & 1u) << 7) | ((seg.ucAllDatSegSize & 7u) << 4) |
                              ((seg.ucReserve & 1u) << 3) | (seg.ucDatSegNum & 7u));
}

// The receive side ignores bit 3: ucReserve is left 0.
inline COMMCMDINFO segByteDecode(INT8U b)
{
    COMMCMDINFO seg{};
    seg.ucErr = static_cast<INT8U>((b >> 7) & 1u);
    seg.ucAllDatSegSize = static_cast<INT8U>((b >> 4) & 7u);
    seg.ucReserve = 0;
    seg.ucDatSegNum = static_cast<INT8U>(b & 7u);
    return seg;
}

inline INT8U xorCheck(const INT8U* bytes, size_t n)
{
    INT8U x = 0;
    for (size_t i = 0; i < n; ++i) x = static_cast<INT8U>(x ^ bytes[i]);
    return x;
}

// Encodes the record into out (at least N + 5 bytes) and returns N + 5.
// Returns 0, writing nothing, when N is 0 or above MAXDATLEN.
inline size_t frameEncode(const COMMFORAT& rec, INT8U* out, size_t cap)
{
    const size_t n = rec.ucCmdInf.ucPdatLen;
    if (n == 0 || n > MAXDATLEN || cap < n + kFrameOverhead) return 0;
    out[0] = rec.ucFrameHeader;
    out[1] = rec.ucCmd;
    out[2] = static_cast<INT8U>(n);
    out[3] = segByteEncode(rec.ucSegPar);
    for (size_t i = 0; i < n; ++i) out[4 + i] = rec.ucDatBuf[i];
    out[4 + n] = xorCheck(out, n + 4);
    return n + kFrameOverhead;
}

enum class DecodeStatus {
    ok,          // a verified frame was decoded; it spans N + 5 bytes
    incomplete,  // the length byte promises more bytes than are there
    badStart,    // byte 0 is not the start byte
    badLength,   // N is 0 or does not fit the record (N > MAXDATLEN)
    badCheck,    // the check byte does not match
};

struct DecodeResult {
    DecodeStatus status;
    size_t frameLen;  // N + 5 when N is known (every status but badStart)
};

// Checks the frame at the front of bytes and, when it verifies, decodes it
// into rec. rec is cleared first, so nothing of an earlier frame survives in
// it past the payload.
inline DecodeResult frameDecode(const INT8U* bytes, size_t len, COMMFORAT& rec)
{
    if (len == 0 || bytes[0] != FRAMEHEADER) return {DecodeStatus::badStart, 0};
    if (len < 3) return {DecodeStatus::incomplete, 0};
    const size_t n = bytes[2];
    const size_t frameLen = n + kFrameOverhead;
    if (n == 0 || n > MAXDATLEN) return {DecodeStatus::badLength, frameLen};
    if (len < frameLen) return {DecodeStatus::incomplete, frameLen};
    if (xorCheck(bytes, n + 4) != bytes[4 + n]) return {DecodeStatus::badCheck, frameLen};
    rec = COMMFORAT{};
    rec.ucFrameHeader = FRAMEHEADER;
    rec.ucCmd = bytes[1];
    rec.ucCmdInf.ucPdatLen = static_cast<INT8U>(n);
    rec.ucSegPar = segByteDecode(bytes[3]);
    for (size_t i = 0; i < n; ++i) rec.ucDatBuf[i] = bytes[4 + i];
    rec.ucCRC = bytes[4 + n];
    return {DecodeStatus::ok, frameLen};
}

// A command record as the host sends it: segment byte 0x11, mode byte first.
// data may be null when len is 1. Returns false, leaving rec alone, when len
// cannot be carried (0 or above MAXDATLEN).
inline bool commandBuild(COMMFORAT& rec, INT8U cmd, INT8U mode, const INT8U* data, size_t len)
{
    if (len == 0 || len > MAXDATLEN) return false;
    rec.ucFrameHeader = FRAMEHEADER;
    rec.ucCmd = cmd;
    rec.ucCmdInf.ucPdatLen = static_cast<INT8U>(len);
    rec.ucSegPar.ucErr = 0;
    rec.ucSegPar.ucAllDatSegSize = 1;
    rec.ucSegPar.ucReserve = 0;
    rec.ucSegPar.ucDatSegNum = 1;
    rec.ucDatBuf[0] = mode;
    for (size_t i = 1; i < len; ++i) rec.ucDatBuf[i] = data[i - 1];
    return true;
}

}  // namespace orvan

#endif  // ORVAN_FRAMECODEC_H
