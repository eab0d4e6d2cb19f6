// SPDX-License-Identifier: MIT
// Fuzz target of the receive parser. The input describes what a sender put
// on the line: whole frames (any payload, frames inside payloads among them),
// noise between them and damaged frames, with pauses; the stream goes through
// recvBytesFeed in chunks, as the port would deliver it, and what the parser
// takes is checked against what was sent. The sanitizers catch every read or
// write out of bounds.
//
// Input layout:
//   byte 0: chunking, by its value modulo 4
//     0  length-prefixed chunks: each chunk is preceded by a byte L and is
//        L % 96 + 1 bytes long (lets the fuzzer place chunk boundaries)
//     1  one byte per chunk
//     2  pseudo-random chunk lengths 1 .. 96, seeded by byte 1
//     3  chunks of 96 bytes, the largest port read
//   byte 1: the seed of chunking 2 and of the gaps between chunks; its value
//     modulo 8 picks the line rate (1200 .. 115200 bit/s)
//   bytes 2 ..: segments, each a control byte c and what it needs:
//     c & 3 = 0  a whole frame: command, length byte (N = its value % 128 + 1),
//                segment byte, then N payload bytes
//     c & 3 = 1  a whole frame whose payload is made of complete frames
//                (command, length % 12 + 1, segment byte, payload each),
//                the last one cut off where the payload ends
//     c & 3 = 2  noise: a length L (L % 24 + 1 bytes), then the bytes
//     c & 3 = 3  a damaged frame: a frame as for c & 3 = 0 or 1 (by bit 2),
//                then a byte d: d % 3 = 0 cuts it off after d / 3 bytes (a
//                frame that stops half way), 1 replaces its length byte by
//                the next input byte, 2 changes one byte (the next two input
//                bytes give where and how)
//     c & 0x40   with a whole frame (c & 3 = 0 or 1): the frame is an
//                answer the tool files, and the line is quiet for 10 s
//                inside it, after byte p (the next input byte modulo its
//                length - 1, plus 1): a module that pauses in an answer. Its
//                command byte picks the row (the first of that command, or
//                one by its value), which gives the command, the length and,
//                but for 0x10 and 0x11, the mode byte. A frame whose header
//                fits no answer is, when the line pauses in it, a stray start
//                to the parser (frameParser.h, rule 4), so the sender pauses
//                only in answers
//     c & 0x80   the line is quiet for 10 s after the segment
//   Input bytes that run out read as 0. The line ends with 133 noise bytes
//   0x00, which complete any frame still waiting.
//
// Bytes that are not part of a whole frame are noise to the oracle. Noise in
// which a complete frame with a matching check byte begins is no noise to
// any receiver (it is a frame), so the target turns every start byte in
// noise at which such a frame would begin into 0x7D before feeding.
//
// The oracle, which knows nothing of how the parser works:
//   - The frames taken are exactly the whole frames of the stream, in order,
//     byte for byte: every one of them is taken, whatever its payload holds
//     and however long the line pauses inside it, and nothing else (no frame
//     from inside a payload, also of a frame the line paused in, no noise).
//   - The filing counter rises by exactly the number of frames taken with a
//     segment count other than 0, a (command, mode) of the catalogue and
//     data as long as the catalogue's answer.
//   - After every feed the buffer holds only the newest bytes fed, fewer than
//     133, and they are empty or begin with an undecided frame: a start byte,
//     a length of 1 .. 128 once it is there, fewer bytes than it promises.
//   - After the last quiet the buffer is empty.
// Gaps between chunks shorter than the quiet margin never cost a frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ackTableTool.h"
#include "frameRx.h"
#include "uartLink.h"

namespace {

using quillon::FrameTrace;
using quillon::RecvClock;
using Bytes = std::vector<INT8U>;

constexpr unsigned kReadMax = 96;
constexpr unsigned kLargestFrame = 133;
constexpr std::size_t kStreamMax = 4096;
constexpr INT32U kRates[8] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

void check(bool ok)
{
    if (!ok) std::abort();
}

// The data length (after the mode byte) of the answers the tool's table
// expects, -1 for the others; 0x10 and 0x11 take any mode, and the
// output-buffer read is answered with the 96 bytes the tool asks for.
int answerLength(INT8U cmd, INT8U mode)
{
    switch (cmd) {
        case 0x01:
            return mode >= 1 && mode <= 6 ? 4 : mode == 7 ? 11 : -1;
        case 0x02:
            return mode >= 1 && mode <= 7 ? 1 : -1;
        case 0x10:
            return 1;
        case 0x11:
            return 96;
        case 0x12:
        case 0x13:
            return mode <= 1 ? 1 : -1;
        case 0x14:
            return mode == 0 ? 1 : mode == 1 ? 4 : -1;
        case 0x15:
        case 0x17:
        case 0x18:
            return mode == 0 ? 1 : -1;
        case 0x16:
            return mode == 1 ? 1 : -1;
        case 0x19:
            return mode == 1 ? 6 : -1;
        default:
            return -1;
    }
}

// The answers of the tool's table: (command, mode, data length); 0x10 and
// 0x11 take any mode (-1).
struct AnswerRow {
    INT8U cmd;
    int mode;
    std::size_t dataLen;
};
constexpr AnswerRow kAnswerRows[] = {
    {0x01, 1, 4},  {0x01, 2, 4},   {0x01, 3, 4}, {0x01, 4, 4}, {0x01, 5, 4}, {0x01, 6, 4}, {0x01, 7, 11},
    {0x02, 1, 1},  {0x02, 2, 1},   {0x02, 3, 1}, {0x02, 4, 1}, {0x02, 5, 1}, {0x02, 6, 1}, {0x02, 7, 1},
    {0x10, -1, 1}, {0x11, -1, 96}, {0x12, 0, 1}, {0x12, 1, 1}, {0x13, 0, 1}, {0x13, 1, 1}, {0x14, 0, 1},
    {0x14, 1, 4},  {0x15, 0, 1},   {0x16, 1, 1}, {0x17, 0, 1}, {0x18, 0, 1}, {0x19, 1, 6},
};
constexpr std::size_t kAnswerRowCount = sizeof kAnswerRows / sizeof kAnswerRows[0];

// Length of the complete frame with a matching check byte at p, or 0.
std::size_t verifiedAt(const INT8U* p, std::size_t avail)
{
    if (avail < 6 || p[0] != 0x7E) return 0;
    const std::size_t n = p[2];
    if (n < 1 || n > 128 || avail < n + 5) return 0;
    INT8U x = 0;
    for (std::size_t i = 0; i < n + 4; ++i) x ^= p[i];
    return x == p[n + 4] ? n + 5 : 0;
}

// An answer the table takes: a transfer (segment count not 0) of a
// catalogued (command, mode) whose data is as long as the catalogue says.
bool fileable(const INT8U* frame)
{
    return ((frame[3] >> 4) & 7) != 0 && answerLength(frame[1], frame[4]) == frame[2] - 1;
}

// The input, read forward; 0 once it is used up.
struct Input {
    const INT8U* p;
    const INT8U* end;
    INT8U next() { return p < end ? *p++ : 0; }
    bool done() const { return p >= end; }
};

void frameAppend(Bytes& out, INT8U cmd, INT8U seg, const Bytes& payload)
{
    const std::size_t at = out.size();
    out.push_back(0x7E);
    out.push_back(cmd);
    out.push_back(static_cast<INT8U>(payload.size()));
    out.push_back(seg);
    out.insert(out.end(), payload.begin(), payload.end());
    INT8U x = 0;
    for (std::size_t i = at; i < out.size(); ++i) x ^= out[i];
    out.push_back(x);
}

// A frame from the input; its payload raw, or made of frames. An answer's
// command byte picks its row (the first of its command, or one by its value
// when no row has it), which gives its command, its length and its mode.
Bytes frameMake(Input& in, bool framesInside, bool answer = false)
{
    INT8U cmd = in.next();
    std::size_t n = in.next() % 128 + 1;
    const INT8U seg = in.next();
    const AnswerRow* row = nullptr;
    if (answer) {
        for (const AnswerRow& r : kAnswerRows)
            if (row == nullptr && r.cmd == cmd) row = &r;
        if (row == nullptr) row = &kAnswerRows[cmd % kAnswerRowCount];
        cmd = row->cmd;
        n = row->dataLen + 1;
    }
    Bytes payload;
    if (!framesInside) {
        for (std::size_t i = 0; i < n; ++i) payload.push_back(in.next());
    } else {
        while (payload.size() < n) {
            const INT8U innerCmd = in.next();
            const std::size_t innerN = in.next() % 12 + 1;
            const INT8U innerSeg = in.next();
            Bytes inner;
            for (std::size_t i = 0; i < innerN; ++i) inner.push_back(in.next());
            frameAppend(payload, innerCmd, innerSeg, inner);
        }
        payload.resize(n);
    }
    if (row != nullptr && row->mode >= 0) payload[0] = static_cast<INT8U>(row->mode);
    Bytes f;
    frameAppend(f, cmd, seg, payload);
    return f;
}

// What the sender put on the line.
struct Line {
    Bytes bytes;
    std::vector<bool> whole;         // byte i belongs to a whole frame
    std::vector<Bytes> frames;       // the whole frames, in order
    std::vector<std::size_t> quiet;  // stream offsets after which the line is quiet
};

Line lineMake(Input& in)
{
    Line line;
    while (!in.done() && line.bytes.size() < kStreamMax) {
        const INT8U c = in.next();
        Bytes seg;
        bool whole = false;
        switch (c & 3) {
            case 0:
            case 1:
                seg = frameMake(in, (c & 3) == 1, (c & 0x40) != 0);
                whole = true;
                if ((c & 0x40) != 0)
                    line.quiet.push_back(line.bytes.size() + in.next() % (seg.size() - 1) + 1);
                break;
            case 2: {
                const std::size_t len = in.next() % 24 + 1;
                for (std::size_t i = 0; i < len; ++i) seg.push_back(in.next());
                break;
            }
            default: {
                seg = frameMake(in, (c & 4) != 0);
                const INT8U d = in.next();
                if (d % 3 == 0) {
                    seg.resize(d / 3 % seg.size());
                } else if (d % 3 == 1) {
                    seg[2] = in.next();
                } else {
                    const std::size_t where = in.next() % seg.size();
                    seg[where] ^= static_cast<INT8U>(in.next() | 1);
                }
                // A damage that leaves the frame as it was leaves it whole.
                whole = !seg.empty() && verifiedAt(seg.data(), seg.size()) == seg.size();
                break;
            }
        }
        if (whole) line.frames.push_back(seg);
        line.bytes.insert(line.bytes.end(), seg.begin(), seg.end());
        line.whole.insert(line.whole.end(), seg.size(), whole);
        if ((c & 0x80) != 0) line.quiet.push_back(line.bytes.size());
    }
    line.bytes.insert(line.bytes.end(), kLargestFrame, 0x00);
    line.whole.insert(line.whole.end(), kLargestFrame, false);
    // No complete frame with a matching check byte begins in noise.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t q = 0; q < line.bytes.size(); ++q) {
            if (line.whole[q] || line.bytes[q] != 0x7E) continue;
            if (verifiedAt(line.bytes.data() + q, line.bytes.size() - q) == 0) continue;
            line.bytes[q] = 0x7D;
            changed = true;
        }
    }
    return line;
}

// Checks each frame the parser reports against the next whole frame sent.
class Reports : public FrameTrace {
public:
    void frameSent(const INT8U*, unsigned) override { std::abort(); }
    void frameReceived(const INT8U* b, unsigned n) override
    {
        check(expected != nullptr && taken < expected->size());
        const Bytes& want = (*expected)[taken++];
        check(want.size() == n && std::memcmp(want.data(), b, n) == 0);
        if (fileable(b)) ++fileableTaken;
    }
    const std::vector<Bytes>* expected = nullptr;
    std::size_t taken = 0;
    std::uint32_t fileableTaken = 0;
};

Reports reports;

void bufferCheck(const quillon::Receiver& rx, const Line& line, std::size_t fedUpTo)
{
    const unsigned left = rx.pending();
    const INT8U* waiting = rx.pendingBytes();
    check(left < kLargestFrame && left <= fedUpTo);
    check(std::memcmp(waiting, line.bytes.data() + fedUpTo - left, left) == 0);
    if (left == 0) return;
    check(waiting[0] == 0x7E);
    if (left >= 3) check(waiting[2] >= 1 && waiting[2] <= 128 && left < waiting[2] + 5u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    static bool checked = false;
    if (!checked) {
        // The sender's answers are those the oracle files.
        for (const AnswerRow& r : kAnswerRows)
            check(answerLength(r.cmd, static_cast<INT8U>(r.mode < 0 ? 0x5A : r.mode)) ==
                  static_cast<int>(r.dataLen));
        checked = true;
    }
    // A fresh station's table and receiver for each input.
    quillon::AckTable table;
    quillon::Link link;
    quillon::Receiver rx(table, link);
    rx.traceSet(&reports);

    const unsigned how = data[0] % 4;
    std::uint32_t rng = 0x9E3779B9u ^ data[1];
    rx.lineRateSet(kRates[data[1] % 8]);
    Input in{data + 2, data + size};
    // Chunking 0 takes its chunk lengths from the front of the segments.
    Input lengths{data + 2, data + size};
    const Line line = lineMake(in);
    reports.expected = &line.frames;
    reports.taken = 0;
    reports.fileableTaken = 0;

    const auto random = [&rng] {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        return rng;
    };
    const std::uint32_t before = table.filings();
    RecvClock::time_point t{};
    std::size_t at = 0;
    std::size_t quietNext = 0;
    while (at < line.bytes.size()) {
        std::size_t n = 0;
        switch (how) {
            case 0:
                n = static_cast<std::size_t>(lengths.next() % kReadMax) + 1;
                break;
            case 1:
                n = 1;
                break;
            case 2:
                n = random() % kReadMax + 1;
                break;
            default:
                n = kReadMax;
                break;
        }
        // A chunk never reaches across a quiet line.
        while (quietNext < line.quiet.size() && line.quiet[quietNext] <= at) ++quietNext;
        std::size_t until = line.bytes.size();
        if (quietNext < line.quiet.size()) until = line.quiet[quietNext];
        if (n > until - at) n = until - at;

        // A gap shorter than the margin: nothing may be given up for it.
        t += std::chrono::milliseconds(random() % 60);
        rx.quietCheck(t);
        bufferCheck(rx, line, at);
        rx.feed(line.bytes.data() + at, static_cast<unsigned>(n), t);
        at += n;
        bufferCheck(rx, line, at);
        if (at == until && quietNext < line.quiet.size()) {
            t += std::chrono::seconds(10);
            rx.quietCheck(t);
            bufferCheck(rx, line, at);
        }
    }
    t += std::chrono::seconds(10);
    rx.quietCheck(t);

    check(reports.taken == line.frames.size());
    check(table.filings() - before == reports.fileableTaken);
    check(rx.pending() == 0);
    reports.expected = nullptr;
    return 0;
}
