// SPDX-License-Identifier: MIT
#include "simModule.h"

#include <string.h>

namespace orvan::sim {

namespace {

// CANopen bit timing table: index to bit rate; index 5 is reserved.
constexpr std::uint32_t kCanBitRate[] = {1000000, 800000, 500000, 250000, 125000, 0, 50000, 20000, 10000};
// The table has nine entries, so the indexes run from 0 to 8. Command 0x13 checks against this
// count before it looks up a rate.
constexpr size_t kCanBitRateCount = sizeof kCanBitRate / sizeof kCanBitRate[0];

// Node states a module reports: boot-up, stopped, operational, pre-operational.
bool nodeStateValid(INT8U s)
{
    // These are also the only states command 0x17 accepts; 0x01, for one, is refused there.
    return s == 0x00 || s == 0x04 || s == 0x05 || s == 0x7F;
}

// Least significant byte first, whatever the host's byte order: 500000 (0x0007A120) goes out as 20
// A1 07 00.
void putLe32(INT8U* out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out[i] = static_cast<INT8U>(v >> (8 * i));
}

// Reverses putLe32. Each byte is widened before its shift, since a plain INT8U would be promoted
// to signed int and a high top byte shifted by 24 would reach the sign bit. Four readable bytes
// are needed, which the n == 5 checks in handle() stand for.
std::uint32_t getLe32(const INT8U* in)
{
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

}  // namespace

const char* verdictText(Verdict v)
{
    switch (v) {
        case Verdict::answer:
            return "answer";
        case Verdict::unknownCmd:
            return "unknown command";
        case Verdict::unknownMode:
            return "unknown mode";
        case Verdict::badLength:
            return "wrong length";
    }
    return "?";
}

// Splits Unix time into milliseconds since midnight UTC and days since 1984. For example,
// 441849601 s and 500000000 ns is day 5114 with 1 s left over, which gives ms = 1500 and days =
// 5114 - 5113 = 1.
TimeOfDay timeOfDayFromUnix(std::int64_t sec, std::int64_t nsec)
{
    // 1970-01-01 to 1984-01-01: 14 years, three of them leap years.
    constexpr std::int64_t kDaysTo1984 = 14 * 365 + 3;
    const std::int64_t day = sec / 86400;
    const std::int64_t msOfDay = (sec % 86400) * 1000 + nsec / 1000000;
    TimeOfDay t{};
    t.ms = static_cast<std::uint32_t>(msOfDay);
    // A clock set before 1984 reports day 0, as a negative difference would wrap in the unsigned
    // field.
    t.days = static_cast<std::uint16_t>(day >= kDaysTo1984 ? day - kDaysTo1984 : 0);
    return t;
}

// The start values must agree with each other: bit-rate index 2 stands for 500000 in kCanBitRate.
// Modes 1 to 6 index ident_ directly, so its entry 0 only fills the place; mode 7 is kept in
// name_.
SimModule::SimModule()
    : ident_{0, 0x00020191, 0x00020003, 0x00010002, 0x000001A4, 0x00010000, 0x0001E240},
      name_{'L', 'K', '4', '2', '0', '-', 'E', 'V', 'B', 0, 0},
      nodeState_(0x05),
      nodeId_(0x03),
      bitRateIndex_(2),
      bitRateValue_(500000),
      baudIndex_(kBaudIndexMax),
      input_{},
      output_{},
      emergency_{},
      emergencyCount_(0)
{
}

// n counts the data bytes without the mode byte, so a 4-byte value gives a payload length of 5.
// ans is cleared before req is read, so the two must be different objects.
void SimModule::answerBuild(COMMFORAT& ans, const COMMFORAT& req, bool err, const INT8U* data, size_t n) const
{
    ans = COMMFORAT{};
    ans.ucFrameHeader = FRAMEHEADER;
    ans.ucCmd = req.ucCmd;
    ans.ucCmdInf.ucPdatLen = static_cast<INT8U>(n + 1);
    ans.ucSegPar.ucErr = err ? 1 : 0;
    ans.ucSegPar.ucAllDatSegSize = 1;
    ans.ucSegPar.ucReserve = 0;
    ans.ucSegPar.ucDatSegNum = 1;
    ans.ucDatBuf[0] = req.ucDatBuf[0];
    if (n > 0) memcpy(ans.ucDatBuf + 1, data, n);
}

// Each case checks mode, then length, and only then changes state, so any verdict other than
// answer leaves both the module and ans untouched. A refusal is not such a verdict: it still
// builds an answer, with the error flag set.
Verdict SimModule::handle(const COMMFORAT& req, bool refuse, const TimeOfDay& now, COMMFORAT& ans)
{
    const INT8U mode = req.ucDatBuf[0];
    const size_t n = req.ucCmdInf.ucPdatLen;  // mode byte included
    const INT8U* data = req.ucDatBuf + 1;
    // Zero filled, so a command that writes nothing here answers with status 0, meaning done.
    INT8U out[kProcessBufSize] = {};
    size_t outLen = 1;   // most answers carry one status byte
    bool status = true;  // the one byte is a status, not a value read
    bool err = refuse;

    switch (req.ucCmd) {
        case 0x01:  // identity read
            if (mode < 1 || mode > 7) return Verdict::unknownMode;
            if (n != 1) return Verdict::badLength;
            if (mode == 7) {
                memcpy(out, name_, kNameSize);
                outLen = kNameSize;
            } else {
                putLe32(out, ident_[mode]);
                outLen = 4;
            }
            status = false;
            break;
        case 0x02:  // identity write
            if (mode < 1 || mode > 7) return Verdict::unknownMode;
            if (n != (mode == 7 ? 1 + kNameSize : 5)) return Verdict::badLength;
            // With ignoreWrites_ set the answer still reports status 0; only a later read shows
            // that the old value stayed.
            if (!err && !ignoreWrites_) {
                if (mode == 7)
                    memcpy(name_, data, kNameSize);
                else
                    ident_[mode] = getLe32(data);
            }
            break;
        case 0x10:  // input buffer write; the output buffer echoes it
            if (mode != 0) return Verdict::unknownMode;
            if (n < 2) return Verdict::badLength;
            if (!err) {
                // A short write replaces only the leading bytes. After 5 bytes and then 2, bytes 2
                // to 4 are still those of the first write, and the echo carries them too.
                memcpy(input_, data, n - 1);
                memcpy(output_, input_, kProcessBufSize);
            }
            break;
        case 0x11: {  // output buffer read: as many bytes as asked, up to the buffer
            if (mode != 0) return Verdict::unknownMode;
            if (n != 2) return Verdict::badLength;
            // Asking for more than the buffer holds shortens the answer and is not an error.
            outLen = data[0] < kProcessBufSize ? data[0] : kProcessBufSize;
            memcpy(out, output_, outLen);
            status = false;
            break;
        }
        case 0x12:  // node ID: mode 1 reads, mode 0 sets (1 .. 127)
            if (mode > 1) return Verdict::unknownMode;
            if (mode == 1) {
                if (n != 1) return Verdict::badLength;
                out[0] = nodeId_;
                status = false;
            } else if (n == 2) {
                if (data[0] < 1 || data[0] > 127) err = true;
                if (!err) nodeId_ = data[0];
            } else if (n != 1) {
                // A mode byte alone (n == 1) is accepted: nothing is set and the answer is an
                // ordinary status.
                return Verdict::badLength;
            }
            break;
        case 0x13:  // CAN bit-rate index: mode 1 reads, mode 0 sets
            if (mode > 1) return Verdict::unknownMode;
            if (mode == 1) {
                if (n != 1) return Verdict::badLength;
                out[0] = bitRateIndex_;
                status = false;
            } else if (n == 2) {
                // The range test has to come first, as it guards the table lookup. The reserved
                // index 5 is caught by its zero rate.
                if (data[0] >= kCanBitRateCount || kCanBitRate[data[0]] == 0) err = true;
                if (!err) {
                    // Index and rate change together, so after index 3 command 0x14 reads back
                    // 250000.
                    bitRateIndex_ = data[0];
                    bitRateValue_ = kCanBitRate[data[0]];
                }
            } else if (n != 1) {
                return Verdict::badLength;
            }
            break;
        case 0x14:  // CAN bit-rate value: mode 1 reads (4 bytes), mode 0 sets
            if (mode > 1) return Verdict::unknownMode;
            if (mode == 1) {
                if (n != 1) return Verdict::badLength;
                putLe32(out, bitRateValue_);
                outLen = 4;
                status = false;
            } else if (n == 5) {
                // The value is stored as given, with no table lookup, and bitRateIndex_ keeps its
                // setting.
                if (!err) bitRateValue_ = getLe32(data);
            } else if (n != 1) {
                return Verdict::badLength;
            }
            break;
        case 0x15:  // emergency code, 5 bytes
            if (mode != 0) return Verdict::unknownMode;
            if (n != 6) return Verdict::badLength;
            // Unlike the other writes, this one does not look at err: a refused emergency is still
            // stored and counted, and shows in the summary.
            memcpy(emergency_, data, sizeof emergency_);
            ++emergencyCount_;
            break;
        case 0x16:  // node state read
            if (mode != 1) return Verdict::unknownMode;
            if (n != 1) return Verdict::badLength;
            out[0] = nodeState_;
            status = false;
            break;
        case 0x17:  // node state command: an optional new state
            if (mode != 0) return Verdict::unknownMode;
            if (n == 2) {
                if (!nodeStateValid(data[0])) err = true;
                if (!err) nodeState_ = data[0];
            } else if (n != 1) {
                return Verdict::badLength;
            }
            break;
        case 0x18:  // UART baud change, index 0 .. 7
            if (mode != 0) return Verdict::unknownMode;
            if (n != 2) return Verdict::badLength;
            if (data[0] > kBaudIndexMax) err = true;
            // Only the index is remembered. The simulator's pacing takes its rate from the port's
            // termios settings, not from here.
            if (!err) baudIndex_ = data[0];
            break;
        case 0x19:  // network time, TIME_OF_DAY
            if (mode != 1) return Verdict::unknownMode;
            if (n != 1) return Verdict::badLength;
            // Six bytes, milliseconds first: 1500 ms on day 1 is DC 05 00 00 01 00.
            putLe32(out, now.ms);
            out[4] = static_cast<INT8U>(now.days);
            out[5] = static_cast<INT8U>(now.days >> 8);
            outLen = 6;
            status = false;
            break;
        default:
            return Verdict::unknownCmd;
    }
    // A refused command answers with status 1; a refused read keeps its data.
    if (err && status) out[0] = 1;
    // err also goes into the segment byte's error flag, the one sign by which the host can tell a
    // refused read from a good one.
    answerBuild(ans, req, err, out, outLen);
    return Verdict::answer;
}

}  // namespace orvan::sim
