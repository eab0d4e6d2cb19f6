// The receive parser, fed through recvBytesFeed: one table of byte streams,
// each run whole, byte by byte and in random splits, and checked through what
// it filed into the tool's acknowledge table.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ackTableTool.h"
#include "frameRx.h"

namespace quillon {
namespace {

using Bytes = std::vector<INT8U>;

// (command, mode) of every row of the tool's table, to prove nothing else
// was filed. 0x10 and 0x11 match any mode.
const INT8U kRows[kAckRows][2] = {
    {0x01, 1}, {0x01, 2}, {0x01, 3}, {0x01, 4}, {0x01, 5}, {0x01, 6}, {0x01, 7}, {0x02, 1}, {0x02, 2},
    {0x02, 3}, {0x02, 4}, {0x02, 5}, {0x02, 6}, {0x02, 7}, {0x10, 0}, {0x11, 0}, {0x12, 0}, {0x12, 1},
    {0x13, 0}, {0x13, 1}, {0x14, 0}, {0x14, 1}, {0x15, 0}, {0x16, 1}, {0x17, 0}, {0x18, 0}, {0x19, 1},
};

// A frame on the wire, check byte computed here.
Bytes wire(INT8U cmd, INT8U seg, const Bytes& payload)
{
    Bytes f{0x7E, cmd, static_cast<INT8U>(payload.size()), seg};
    f.insert(f.end(), payload.begin(), payload.end());
    INT8U x = 0;
    for (INT8U b : f) x ^= b;
    f.push_back(x);
    return f;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes filler(std::size_t n, INT8U first = 0x20)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<INT8U>(first + i % 64);  // never 0x7E
    return b;
}

// The 133-byte answer to the output-buffer read: mode 0, then 127 bytes.
Bytes outputAnswer()
{
    Bytes p{0x00};
    for (int i = 1; i < 128; ++i) p.push_back(static_cast<INT8U>(i));
    return wire(0x11, 0x11, p);
}

struct Filed {
    INT8U cmd;
    INT8U mode;
    INT8U status;
    Bytes data;  // the row's data from its first byte on
};

struct Case {
    const char* reason;
    std::vector<Bytes> reads;  // fed as given when !rechunk
    bool rechunk;              // the outcome holds for any split of the stream
    std::vector<Filed> filed;
    unsigned filings;  // answers filed in all
    unsigned pending;  // bytes left in the buffer
};

const Bytes kAns16{0x7E, 0x16, 0x02, 0x11, 0x01, 0x05, 0x7F};
const Bytes kAns12 = wire(0x12, 0x11, {0x01, 0x2A});

std::vector<Case> cases()
{
    const Bytes bad10 = [] {
        Bytes f = wire(0x01, 0x11, filler(10));
        f.back() ^= 0xFF;
        return f;
    }();
    // A frame with a bad check byte whose payload holds a whole good frame.
    const Bytes badHolding = [] {
        Bytes f = wire(0x01, 0x11, kAns16 + Bytes{0x00, 0x00, 0x00});
        f.back() ^= 0xFF;
        return f;
    }();
    const Bytes out = outputAnswer();
    Bytes outData(out.begin() + 5, out.begin() + 132);
    outData.push_back(out.back());  // the row's last byte comes from the check byte
    const Bytes name =
        wire(0x01, 0x11, Bytes{0x07} + Bytes{'O', 'r', 'v', 'a', 'n', '-', 'L', 'K', '4', '2', '0'});
    const Bytes noise50 = filler(50, 0x80);

    return {
        {"an answer in one read is filed and consumed", {kAns16}, true, {{0x16, 1, 0, {0x05}}}, 1, 0},
        {"the error flag becomes status 1",
         {{0x7E, 0x16, 0x02, 0x91, 0x01, 0x05, 0xFF}},
         true,
         {{0x16, 1, 1, {0x05}}},
         1,
         0},
        {"bit 3 of the segment byte is ignored",
         {{0x7E, 0x16, 0x02, 0x19, 0x01, 0x05, 0x77}},
         true,
         {{0x16, 1, 0, {0x05}}},
         1,
         0},
        {"segment count 0: verified, not filed, removed so the next answer is filed",
         {Bytes{0x7E, 0x16, 0x02, 0x01, 0x01, 0x05, 0x6F} + kAns12},
         true,
         {{0x12, 1, 0, {0x2A}}},
         1,
         0},
        {"two answers back to back",
         {kAns16 + kAns12},
         true,
         {{0x16, 1, 0, {0x05}}, {0x12, 1, 0, {0x2A}}},
         2,
         0},
        {"noise in front of an answer is dropped",
         {Bytes{0x00, 0xFF} + kAns16},
         true,
         {{0x16, 1, 0, {0x05}}},
         1,
         0},
        {"noise between two answers does not hold the second back",
         {kAns16 + Bytes{0x00} + kAns12},
         true,
         {{0x16, 1, 0, {0x05}}, {0x12, 1, 0, {0x2A}}},
         2,
         0},
        {"a wrong check byte does not hold back the answer behind it",
         {bad10 + kAns16},
         true,
         {{0x16, 1, 0, {0x05}}},
         1,
         0},
        {"a wrong check byte drops only its start byte: an answer inside it is found",
         {badHolding},
         true,
         {{0x16, 1, 0, {0x05}}},
         1,
         0},
        {"a start byte with N = 0 is a false start",
         {Bytes{0x7E, 0x05, 0x00, 0x11, 0x6A} + kAns16},
         true,
         {{0x16, 1, 0, {0x05}}},
         1,
         0},
        {"a start byte with N above 128 is a false start",
         {Bytes{0x7E, 0x05, 0x81, 0x11} + kAns16},
         true,
         {{0x16, 1, 0, {0x05}}},
         1,
         0},
        {"a plausible but incomplete false start does not hold back a complete answer",
         {Bytes{0x7E, 0x05, 0x40, 0x11} + kAns16},
         true,
         {{0x16, 1, 0, {0x05}}},
         1,
         0},
        {"an incomplete frame waits at the front for its remaining bytes",
         {Bytes{0x7E, 0x11, 0x40, 0x11, 0x00} + filler(20)},
         true,
         {},
         0,
         25},
        {"a stream without a start byte leaves the buffer empty", {filler(30)}, true, {}, 0, 0},
        {"an answer no row expects is dropped", {wire(0x12, 0x11, {0x02, 0x01})}, true, {}, 0, 0},
        {"command 0x10 files whatever its mode",
         {wire(0x10, 0x11, {0x07, 0x00})},
         true,
         {{0x10, 3, 0, {0x00}}},
         1,
         0},
        {"the largest answer (N = 128) is filed whole, its check byte last",
         {out},
         true,
         {{0x11, 0, 0, outData}},
         1,
         0},
        {"a shorter answer after a longer one leaves no stale bytes in the row",
         {name + wire(0x01, 0x11, {0x07, 'Q'})},
         true,
         {{0x01, 7, 0, Bytes{'Q'} + Bytes(10, 0x00)}},
         2,
         0},
        {"exactly 200 bytes buffered are kept: the frame begun in the first read completes",
         {Bytes(out.begin(), out.begin() + 104), Bytes(out.begin() + 104, out.end()) + name + noise50},
         false,
         {{0x11, 0, 0, outData}, {0x01, 7, 0, {'O', 'r', 'v', 'a', 'n', '-', 'L', 'K', '4', '2', '0'}}},
         2,
         0},
        {"more than 200 bytes: the old ones are thrown away, the new ones parsed",
         {Bytes(out.begin(), out.begin() + 105),
          Bytes(out.begin() + 105, out.end()) + name + filler(51, 0x80)},
         false,
         {{0x01, 7, 0, {'O', 'r', 'v', 'a', 'n', '-', 'L', 'K', '4', '2', '0'}}},
         1,
         0},
    };
}

// Splits of one stream into reads of at most 96 bytes.
enum class Split { whole, byteByByte, random };

std::vector<Bytes> chunked(const std::vector<Bytes>& reads, Split how, unsigned seed)
{
    Bytes all;
    for (const Bytes& r : reads) all = all + r;
    if (how == Split::whole) return {all};
    std::vector<Bytes> out;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> len(1, 96);
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t n = how == Split::byteByByte ? 1 : std::min(len(rng), all.size() - at);
        out.emplace_back(all.begin() + at, all.begin() + at + n);
        at += n;
    }
    return out;
}

void feed(const std::vector<Bytes>& reads)
{
    for (const Bytes& r : reads) recvBytesFeed(r.data(), static_cast<unsigned>(r.size()));
}

void expectOutcome(const Case& c, std::uint32_t filingsBefore)
{
    EXPECT_EQ(filingCount() - filingsBefore, c.filings);
    EXPECT_EQ(recvPending(), c.pending);
    for (const Filed& f : c.filed) {
        EXPECT_EQ(ackStatusGet(f.cmd, f.mode), f.status) << "row " << int(f.cmd) << "/" << int(f.mode);
        Bytes got(f.data.size(), 0xEE);
        ackDataGet(f.cmd, f.mode, got.data(), static_cast<INT8U>(got.size()));
        EXPECT_EQ(got, f.data) << "row " << int(f.cmd) << "/" << int(f.mode);
    }
    for (const auto& row : kRows)
        EXPECT_EQ(ackStatusGet(row[0], row[1]), 0xFF)
            << "unexpected filing in row " << int(row[0]) << "/" << int(row[1]);
}

TEST(FrameRx, CaseTableInEveryChunking)
{
    struct Chunking {
        const char* name;
        Split how;
        unsigned seed;
    };
    const Chunking chunkings[] = {
        {"whole", Split::whole, 0},     {"byte by byte", Split::byteByByte, 0},
        {"random 1", Split::random, 1}, {"random 2", Split::random, 2},
        {"random 3", Split::random, 3},
    };
    for (const Case& c : cases()) {
        for (const Chunking& k : chunkings) {
            if (!c.rechunk && k.how != Split::whole) continue;
            SCOPED_TRACE(std::string(c.reason) + " [" + (c.rechunk ? k.name : "reads as given") + "]");
            ackTableReset();
            recvReset();
            const std::uint32_t before = filingCount();
            feed(c.rechunk ? chunked(c.reads, k.how, k.seed) : c.reads);
            expectOutcome(c, before);
        }
    }
}

TEST(FrameRx, SplitFrameIsFiledOnlyWithItsLastByte)
{
    ackTableReset();
    recvReset();
    const std::uint32_t before = filingCount();
    for (std::size_t i = 0; i + 1 < kAns16.size(); ++i) {
        EXPECT_EQ(recvBytesFeed(&kAns16[i], 1), 0);
        EXPECT_EQ(recvPending(), i + 1);
        EXPECT_EQ(filingCount(), before);
    }
    EXPECT_EQ(recvBytesFeed(&kAns16.back(), 1), 1);
    EXPECT_EQ(filingCount(), before + 1);
    EXPECT_EQ(ackStatusGet(0x16, 1), 0);
}

TEST(FrameRx, FeedReportsWhetherAFrameWasTaken)
{
    recvReset();
    const Bytes segZero{0x7E, 0x16, 0x02, 0x01, 0x01, 0x05, 0x6F};
    const Bytes bad{0x7E, 0x16, 0x02, 0x11, 0x01, 0x05, 0x7D};
    const Bytes noise{0x00, 0x01};
    EXPECT_EQ(recvBytesFeed(kAns16.data(), 7), 1);
    EXPECT_EQ(recvBytesFeed(segZero.data(), 7), 1);  // passed over, still taken
    EXPECT_EQ(recvBytesFeed(bad.data(), 7), 0);
    EXPECT_EQ(recvBytesFeed(noise.data(), 2), 0);
    EXPECT_EQ(recvBytesFeed(nullptr, 5), 0);
    EXPECT_EQ(recvPending(), 0u);
}

TEST(FrameRx, FeedLargerThanTheBufferArrivesAsSeveralReads)
{
    ackTableReset();
    recvReset();
    Bytes stream;
    for (int i = 0; i < 40; ++i) stream = stream + kAns12;  // 280 bytes
    const std::uint32_t before = filingCount();
    recvBytesFeed(stream.data(), static_cast<unsigned>(stream.size()));
    EXPECT_EQ(filingCount() - before, 40u);
}

class Recorder : public FrameTrace {
public:
    void frameSent(const INT8U* b, unsigned n) override { sent.emplace_back(b, b + n); }
    void frameReceived(const INT8U* b, unsigned n) override
    {
        received.emplace_back(b, b + n);
        filingsSeen.push_back(filingCount());
    }
    std::vector<Bytes> sent, received;
    std::vector<std::uint32_t> filingsSeen;
};

TEST(FrameRx, ObserverSeesEveryVerifiedFrameAfterItsFiling)
{
    Recorder rec;
    frameTraceSet(&rec);
    recvReset();
    const Bytes stream = Bytes{0x00} + kAns16 + Bytes{0x7E, 0x05, 0x00} + kAns12;
    const std::uint32_t before = filingCount();
    recvBytesFeed(stream.data(), static_cast<unsigned>(stream.size()));
    frameTraceSet(nullptr);
    ASSERT_EQ(rec.received.size(), 2u);
    EXPECT_EQ(rec.received[0], kAns16);
    EXPECT_EQ(rec.received[1], kAns12);
    EXPECT_EQ(rec.filingsSeen, (std::vector<std::uint32_t>{before + 1, before + 2}));
    EXPECT_TRUE(rec.sent.empty());
}

TEST(FrameRx, FilingWaitWakesOnAFiling)
{
    recvReset();
    const std::uint32_t seen = filingCount();
    std::uint32_t after = seen;
    // A lost wake-up would leave the waiter asleep for far longer than the
    // test's time limit.
    std::thread waiter([&] {
        filingWait(seen, std::chrono::minutes(10));
        after = filingCount();
    });
    recvBytesFeed(kAns16.data(), 7);
    waiter.join();
    EXPECT_NE(after, seen);

    // Returns at once when the count already moved on.
    filingWait(seen, std::chrono::minutes(10));
}

}  // namespace
}  // namespace quillon
