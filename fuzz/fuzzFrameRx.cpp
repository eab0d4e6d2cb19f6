// Fuzz target of the receive parser. The input is a chunking choice and a
// byte stream; the stream goes through recvBytesFeed chunk by chunk, as the
// port would deliver it, and every feed is checked against a small model of
// what the parser must do. The sanitizers catch every read or write out of
// bounds.
//
// Input layout:
//   byte 0: chunking, by its value modulo 4
//     0  length-prefixed chunks: each chunk is preceded by a byte L and is
//        L % 96 + 1 bytes long (lets the fuzzer place chunk boundaries)
//     1  one byte per chunk
//     2  pseudo-random chunk lengths 1 .. 96, seeded by byte 1
//     3  chunks of 96 bytes, the largest port read
//   byte 1: the seed of chunking 2 (read in every chunking, used by one)
//   bytes 2 ..: the stream
//
// What the model guarantees and the target checks, for every feed:
//   A. Taking a frame the parser must take: when the buffer is empty before
//      the feed and the chunk begins with a complete frame (start byte 0x7E,
//      length N of 1 .. 128, N + 5 bytes present, matching check byte),
//      that frame is the first one the parser reports in this feed; if its
//      segment count is not 0 and its (command, mode) is in the catalogue
//      below, its row holds an answer afterwards.
//   B. Nothing invented: every frame reported is a verified frame of the
//      shape above and occurs byte for byte in the stream fed so far.
//   C. Filing matches reporting: the filing counter rises by exactly the
//      number of reported frames with a segment count other than 0 and a
//      (command, mode) in the catalogue.
//   D. Nothing decidable is kept: afterwards the buffer is empty or holds
//      only the start of a frame still incomplete: a start byte, a length N
//      of 1 .. 128 when the length byte is there, fewer than N + 5 bytes, and
//      no later start byte that begins a complete verified frame. So fewer
//      than 133 bytes ever wait.
//   E. What waits is the newest part of the stream: the buffer's bytes are
//      the last bytes fed, in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ackTableTool.h"
#include "frameRx.h"

namespace {

using quillon::FrameTrace;

constexpr unsigned kReadMax = 96;
constexpr unsigned kLargestFrame = 133;

// The answers the tool's table expects; 0x10 and 0x11 take any mode.
bool catalogued(INT8U cmd, INT8U mode)
{
    switch (cmd) {
        case 0x01:
        case 0x02:
            return mode >= 1 && mode <= 7;
        case 0x10:
        case 0x11:
            return true;
        case 0x12:
        case 0x13:
        case 0x14:
            return mode <= 1;
        case 0x15:
        case 0x17:
        case 0x18:
            return mode == 0;
        case 0x16:
        case 0x19:
            return mode == 1;
        default:
            return false;
    }
}

// Length of the verified frame at p, or 0.
std::size_t verifiedAt(const INT8U* p, std::size_t avail)
{
    if (avail < 6 || p[0] != 0x7E) return 0;
    const std::size_t n = p[2];
    if (n < 1 || n > 128 || avail < n + 5) return 0;
    INT8U x = 0;
    for (std::size_t i = 0; i < n + 4; ++i) x ^= p[i];
    return x == p[n + 4] ? n + 5 : 0;
}

bool segmented(const INT8U* frame)
{
    return ((frame[3] >> 4) & 7) != 0;
}

class Reports : public FrameTrace {
public:
    void frameSent(const INT8U*, unsigned) override { std::abort(); }
    void frameReceived(const INT8U* b, unsigned n) override { frames.emplace_back(b, b + n); }
    std::vector<std::vector<INT8U>> frames;
};

Reports reports;
// Every byte fed since the start of the input, in order.
std::vector<INT8U> fed;

void check(bool ok)
{
    if (!ok) std::abort();
}

void feedChecked(const INT8U* chunk, std::size_t n)
{
    const bool wasEmpty = quillon::recvPending() == 0;
    const std::size_t must = wasEmpty ? verifiedAt(chunk, n) : 0;
    const bool mustFile = must != 0 && segmented(chunk) && catalogued(chunk[1], chunk[4]);
    if (mustFile) quillon::ackStatusGet(chunk[1], chunk[4]);  // empty its row

    reports.frames.clear();
    fed.insert(fed.end(), chunk, chunk + n);
    const std::uint32_t before = quillon::filingCount();
    quillon::recvBytesFeed(chunk, static_cast<unsigned>(n));
    const std::uint32_t filed = quillon::filingCount() - before;

    // A.
    if (must != 0) {
        check(!reports.frames.empty());
        check(reports.frames[0].size() == must && std::memcmp(reports.frames[0].data(), chunk, must) == 0);
        if (mustFile) check(quillon::ackStatusGet(chunk[1], chunk[4]) != 0xFF);
    }
    // B and C.
    std::uint32_t fileable = 0;
    for (const std::vector<INT8U>& f : reports.frames) {
        check(verifiedAt(f.data(), f.size()) == f.size());
        check(memmem(fed.data(), fed.size(), f.data(), f.size()) != nullptr);
        if (segmented(f.data()) && catalogued(f[1], f[4])) ++fileable;
    }
    check(filed == fileable);
    // D.
    const unsigned left = quillon::recvPending();
    const INT8U* waiting = quillon::recvPendingBytes();
    check(left < kLargestFrame);
    if (left > 0) {
        check(waiting[0] == 0x7E);
        if (left >= 3) check(waiting[2] >= 1 && waiting[2] <= 128 && left < waiting[2] + 5u);
        for (unsigned q = 1; q < left; ++q) check(verifiedAt(waiting + q, left - q) == 0);
    }
    // E.
    check(left <= fed.size() && std::memcmp(waiting, fed.data() + fed.size() - left, left) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    static bool traced = false;
    if (!traced) {
        quillon::frameTraceSet(&reports);
        traced = true;
    }
    quillon::recvReset();
    quillon::ackTableReset();
    fed.clear();

    const unsigned how = data[0] % 4;
    std::uint32_t rng = 0x9E3779B9u ^ data[1];
    const INT8U* p = data + 2;
    const INT8U* end = data + size;
    while (p < end) {
        std::size_t n = 0;
        switch (how) {
            case 0:
                n = static_cast<std::size_t>(*p++ % kReadMax) + 1;
                break;
            case 1:
                n = 1;
                break;
            case 2:
                rng ^= rng << 13;
                rng ^= rng >> 17;
                rng ^= rng << 5;
                n = rng % kReadMax + 1;
                break;
            default:
                n = kReadMax;
                break;
        }
        if (n > static_cast<std::size_t>(end - p)) n = static_cast<std::size_t>(end - p);
        if (n == 0) break;
        feedChecked(p, n);
        p += n;
    }
    return 0;
}
