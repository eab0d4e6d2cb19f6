// SPDX-License-Identifier: MIT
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
#include "commandCatalogue.h"
#include "frameRx.h"
#include "uartLink.h"

namespace quillon {
namespace {

using Bytes = std::vector<INT8U>;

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

// The real answer to the output-buffer read (102 bytes on the wire, more
// than one read of 96): mode 0, then 96 bytes of process data that hold
// `inner` from data byte `at` on, filler around it.
Bytes processDataAnswer(const Bytes& inner, std::size_t at)
{
    Bytes data = filler(96, 0x21);
    std::copy(inner.begin(), inner.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
    return wire(0x11, 0x11, Bytes{0x00} + data);
}

// What row 0x11 holds after `answer` was filed: its 96 data bytes.
Bytes processData(const Bytes& answer)
{
    return Bytes(answer.begin() + 5, answer.begin() + 101);
}

struct Filed {
    INT8U cmd;
    INT8U mode;
    INT8U status;
    Bytes data;  // the row's data from its first byte on
};

using Pair = std::pair<int, int>;

struct Case {
    const char* reason;
    std::vector<Bytes> reads;  // fed as given, and rechunked when rechunk
    bool rechunk;              // the outcome holds for any split of the stream
    std::vector<Filed> filed;
    unsigned filings;             // answers filed in all
    unsigned pending;             // bytes left in the buffer
    bool quietAfter = false;      // the line then stays quiet for a long time
    INT8U asked = 96;             // what the output-buffer read sent before asked for
    Bytes sent{};                 // the frame sent last, before the reads
    std::vector<Pair> misfits{};  // reported, in order
    unsigned echoes = 0;          // reported
};

// The tool's frame of (cmd, mode, data), as cmdFrameSend puts it on the line.
Bytes command(INT8U cmd, const Bytes& payload)
{
    return wire(cmd, 0x11, payload);
}

// Keeps what a receiver reports of the frames it did not file.
class Reports : public RecvEvents {
public:
    void answerMisfit(INT8U cmd, INT8U mode, bool, RecvClock::time_point) override
    {
        misfits.emplace_back(cmd, mode);
    }
    void echoHeard() override { ++echoes; }
    void badFrameSeen() override { ++badFrames; }
    void junkDropped(unsigned n) override { junk += n; }
    std::vector<Pair> misfits;
    unsigned echoes = 0;
    unsigned badFrames = 0, junk = 0;
};

// A fresh receiver for one case, on a line of `rate` bit/s, whose reports
// are kept; the output-buffer read it last saw sent asked for 96 bytes.
struct FreshRx {
    explicit FreshRx(INT32U rate = 115200)
    {
        rx.lineRateSet(rate);
        rx.eventsSet(&reports);
        outputAsk(96);
    }
    int feed(const INT8U* bytes, unsigned n, RecvClock::time_point at = RecvClock::now())
    {
        return rx.feed(bytes, n, at);
    }
    int quiet(RecvClock::time_point now) { return rx.quietCheck(now); }
    // The tool has sent `frame`.
    void sent(const Bytes& frame, RecvClock::time_point at = RecvClock::now())
    {
        rx.frameSent(frame.data(), static_cast<unsigned>(frame.size()), at);
    }
    // An output-buffer read asking for `count` bytes has gone out.
    void outputAsk(INT8U count) { sent(command(0x11, {0x00, count})); }
    unsigned pending() const { return rx.pending(); }

    AckTable table;
    Link link;
    Receiver rx{table, link};
    Reports reports;
};

const Bytes kAns16{0x7E, 0x16, 0x02, 0x11, 0x01, 0x05, 0x7F};
const Bytes kAns12 = wire(0x12, 0x11, {0x01, 0x2A});
// A stray start byte whose header is that of the answer to an output-buffer
// read of 96 bytes (N = 97, mode 0): it claims 102 bytes.
const Bytes kStrayFit{0x7E, 0x11, 0x61, 0x11, 0x00};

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
    const Bytes ownCmd = wire(0x11, 0x11, {0x00, 0xAA, 0xBB});
    const Bytes pdOne = processDataAnswer(kAns16, 10);
    const Bytes pdMany = processDataAnswer(kAns16 + kAns12 + ownCmd + name, 3);
    const Bytes pdAcross = processDataAnswer(kAns12, 88);  // wire bytes 93 .. 99
    const Bytes pdTail = processDataAnswer(Bytes{0x7E, 0x16, 0x02, 0x11}, 92);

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
        {"a plausible false start holds the answer behind it while its bytes may still come",
         {Bytes{0x7E, 0x05, 0x40, 0x11} + kAns16},
         true,
         {},
         0,
         11},
        {"a plausible false start is given up once the line has been quiet: the answer is filed",
         {Bytes{0x7E, 0x05, 0x40, 0x11} + kAns16},
         true,
         {{0x16, 1, 0, {0x05}}},
         1,
         0,
         true},
        {"a stray start whose header fits an answer (the output buffer, 96 bytes asked) and the answer "
         "behind it, then quiet: held together, the answer never taken from it",
         {kStrayFit + kAns16},
         true,
         {},
         0,
         12,
         true},
        {"the same stray start when the read sent asked for 95 bytes fits no answer: the answer is filed",
         {kStrayFit + kAns16},
         true,
         {{0x16, 1, 0, {0x05}}},
         1,
         0,
         true,
         95},
        {"a lone start byte, then quiet: held, any answer may begin so",
         {Bytes{0x00, 0x7E}},
         true,
         {},
         0,
         1,
         true},
        {"a start byte and a command no answer has, then quiet: given up",
         {Bytes{0x00, 0x7E, 0x05}},
         true,
         {},
         0,
         0,
         true},
        {"a false start is judged once the bytes it claims are there: the answers in them are filed",
         {Bytes{0x7E, 0x05, 0x0A, 0x11} + kAns16 + kAns12},
         true,
         {{0x16, 1, 0, {0x05}}, {0x12, 1, 0, {0x2A}}},
         2,
         0},
        {"an answer whose length byte was corrupted upwards does not cost the next answer",
         {Bytes{0x7E, 0x16, 0x12, 0x11, 0x01, 0x05, 0x7F} + kAns12 + kAns16},
         true,
         {{0x12, 1, 0, {0x2A}}, {0x16, 1, 0, {0x05}}},
         2,
         0,
         true},
        {"an answer whose length byte was corrupted upwards does not cost the answers behind it once the "
         "bytes it claims are there",
         {Bytes{0x7E, 0x16, 0x12, 0x11, 0x01, 0x05, 0x7F} + kAns12 + kAns16 + kAns12},
         true,
         {{0x12, 1, 0, {0x2A}}, {0x16, 1, 0, {0x05}}},
         3,
         0,
         true},
        {"process data holding an answer of another row: the whole answer is filed, the inner one never",
         {pdOne},
         true,
         {{0x11, 0, 0, processData(pdOne)}},
         1,
         0},
        {"process data holding answers back to back, one of them of its own command",
         {pdMany},
         true,
         {{0x11, 0, 0, processData(pdMany)}},
         1,
         0},
        {"process data holding an answer across the boundary of the port's 96-byte read",
         {Bytes(pdAcross.begin(), pdAcross.begin() + 96), Bytes(pdAcross.begin() + 96, pdAcross.end())},
         true,
         {{0x11, 0, 0, processData(pdAcross)}},
         1,
         0},
        {"process data holding a frame that reaches past its end, then the next answer",
         {pdTail + kAns16},
         true,
         {{0x11, 0, 0, processData(pdTail)}, {0x16, 1, 0, {0x05}}},
         2,
         0},
        {"an incomplete frame waits at the front for its remaining bytes",
         {Bytes{0x7E, 0x11, 0x40, 0x11, 0x00} + filler(20)},
         true,
         {},
         0,
         25},
        {"a stream without a start byte leaves the buffer empty", {filler(30)}, true, {}, 0, 0},
        {"a known command in a mode no row has is not filed: a misfit",
         {wire(0x12, 0x11, {0x02, 0x01})},
         true,
         {},
         0,
         0,
         false,
         96,
         {},
         {{0x12, 2}}},
        {"command 0x10 files whatever its mode",
         {wire(0x10, 0x11, {0x07, 0x00})},
         true,
         {{0x10, 3, 0, {0x00}}},
         1,
         0},
        {"the largest answer (N = 128), 127 bytes asked for, is filed whole, its check byte last",
         {out},
         true,
         {{0x11, 0, 0, outData}},
         1,
         0,
         false,
         127},
        {"a shorter answer after a longer one is a misfit: the row keeps the longer one",
         {name + wire(0x01, 0x11, {0x07, 'Q'})},
         true,
         {{0x01, 7, 0, {'O', 'r', 'v', 'a', 'n', '-', 'L', 'K', '4', '2', '0'}}},
         1,
         0,
         false,
         96,
         {},
         {{0x01, 7}}},
        // Answers whose data is not as long as their row's: none is filed,
        // each is reported, and an answer that fits behind them is filed.
        {"misfits: shorter, longer, without data, and the output buffer other than asked",
         {wire(0x01, 0x11, {0x01, 0x91, 0x01, 0x02}) + wire(0x16, 0x11, {0x01, 0x05, 0x00}) +
          wire(0x19, 0x11, {0x01}) + wire(0x10, 0x11, {0x00}) + processDataAnswer({}, 0) + kAns12},
         true,
         {{0x12, 1, 0, {0x2A}}},
         1,
         0,
         false,
         95,
         {},
         {{0x01, 1}, {0x16, 1}, {0x19, 1}, {0x10, 0}, {0x11, 0}}},
        {"the output buffer: 96 bytes answer a read that asked for 96, and the largest frame does not",
         {processDataAnswer({}, 0) + out},
         true,
         {{0x11, 0, 0, processData(processDataAnswer({}, 0))}},
         1,
         0,
         false,
         96,
         {},
         {{0x11, 0}}},
        {"a command that was not the last one sent coming back is a misfit",
         {command(0x16, {0x01})},
         true,
         {},
         0,
         0,
         false,
         96,
         command(0x12, {0x01}),
         {{0x16, 1}}},
        {"an answer that fits is filed even when it equals the frame sent (baud index 0, status 0)",
         {command(0x18, {0x00, 0x00})},
         true,
         {{0x18, 0, 0, {0x00}}},
         1,
         0,
         false,
         96,
         command(0x18, {0x00, 0x00})},
        {"exactly 200 bytes buffered are kept: the frame begun in the first read completes",
         {Bytes(out.begin(), out.begin() + 104), Bytes(out.begin() + 104, out.end()) + name + noise50},
         false,
         {{0x11, 0, 0, outData}, {0x01, 7, 0, {'O', 'r', 'v', 'a', 'n', '-', 'L', 'K', '4', '2', '0'}}},
         2,
         0,
         false,
         127},
        {"a read that does not fit behind a waiting frame completes that frame first: nothing is lost",
         {Bytes(out.begin(), out.begin() + 105),
          Bytes(out.begin() + 105, out.end()) + name + filler(51, 0x80)},
         true,
         {{0x11, 0, 0, outData}, {0x01, 7, 0, {'O', 'r', 'v', 'a', 'n', '-', 'L', 'K', '4', '2', '0'}}},
         2,
         0,
         false,
         127},
    };
}

// Splits of one stream into reads of at most 96 bytes.
enum class Split { asGiven, whole, byteByByte, random };

std::vector<Bytes> chunked(const std::vector<Bytes>& reads, Split how, unsigned seed)
{
    if (how == Split::asGiven) return reads;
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

void expectOutcome(const Case& c, std::uint32_t filingsBefore, FreshRx& rx)
{
    EXPECT_EQ(rx.reports.misfits, c.misfits);
    EXPECT_EQ(rx.reports.echoes, c.echoes);
    EXPECT_EQ(rx.table.filings() - filingsBefore, c.filings);
    EXPECT_EQ(rx.pending(), c.pending);
    for (const Filed& f : c.filed) {
        EXPECT_EQ(rx.table.statusTake(f.cmd, f.mode), f.status) << "row " << int(f.cmd) << "/" << int(f.mode);
        Bytes got(f.data.size(), 0xEE);
        rx.table.dataCopy(f.cmd, f.mode, got.data(), static_cast<INT8U>(got.size()));
        EXPECT_EQ(got, f.data) << "row " << int(f.cmd) << "/" << int(f.mode);
    }
    // Every row of the tool's table: nothing else was filed.
    for (const orvan::CommandRow& row : orvan::kCatalogue)
        EXPECT_EQ(rx.table.statusTake(row.cmd, row.mode), 0xFF)
            << "unexpected filing in row " << int(row.cmd) << "/" << int(row.mode);
}

TEST(FrameRx, CaseTableInEveryChunking)
{
    struct Chunking {
        const char* name;
        Split how;
        unsigned seed;
    };
    const Chunking chunkings[] = {
        {"reads as given", Split::asGiven, 0},  {"whole", Split::whole, 0},
        {"byte by byte", Split::byteByByte, 0}, {"random 1", Split::random, 1},
        {"random 2", Split::random, 2},         {"random 3", Split::random, 3},
    };
    for (const Case& c : cases()) {
        for (const Chunking& k : chunkings) {
            if (!c.rechunk && k.how != Split::asGiven) continue;
            SCOPED_TRACE(std::string(c.reason) + " [" + k.name + "]");
            FreshRx rx;
            rx.outputAsk(c.asked);
            if (!c.sent.empty()) rx.sent(c.sent);
            const std::uint32_t before = rx.table.filings();
            const RecvClock::time_point t0 = RecvClock::now();
            for (const Bytes& r : chunked(c.reads, k.how, k.seed))
                rx.feed(r.data(), static_cast<unsigned>(r.size()), t0);
            if (c.quietAfter) rx.quiet(t0 + std::chrono::seconds(10));
            expectOutcome(c, before, rx);
        }
    }
}

// The line's own figures: a frame whose bytes all came and whose check byte
// is wrong is a bad frame; every byte that is part of no frame taken is
// junk, whatever the rule that threw it away. The answers among them are
// filed all the same.
TEST(FrameRx, BadFramesAndJunkBytesAreCountedExactly)
{
    const Bytes bad7 = [] {
        Bytes f = kAns16;
        f.back() ^= 0x02;
        return f;
    }();
    struct LineCase {
        const char* reason;
        Bytes line;
        unsigned filings, badFrames, junk;
    };
    const LineCase table[] = {
        {"a clean line", kAns16 + kAns12, 2, 0, 0},
        {"noise in front and between", Bytes{0x00, 0xFF, 0x13} + kAns16 + Bytes{0x55, 0xAA} + kAns12, 2, 0,
         5},
        {"a bad check byte: the frame is bad and its 7 bytes are junk", kAns16 + bad7 + kAns12, 2, 1, 7},
        {"a false start (length 0) and a burst without any start byte",
         Bytes{0x7E, 0x16, 0x00} + kAns16 + filler(20, 0x80) + kAns12, 2, 0, 23},
    };
    for (const LineCase& c : table) {
        SCOPED_TRACE(c.reason);
        FreshRx rx;
        const std::uint32_t before = rx.table.filings();
        for (const INT8U b : c.line) rx.feed(&b, 1, RecvClock::now());
        EXPECT_EQ(rx.table.filings() - before, c.filings);
        EXPECT_EQ(rx.reports.badFrames, c.badFrames);
        EXPECT_EQ(rx.reports.junk, c.junk);
        EXPECT_EQ(rx.pending(), 0u);
    }
}

// A module's answer one byte short can be its request byte for byte (7E 13
// 01 11 01 7C): one such frame among answers is a misfit, told once the next
// frame sent shows the line does not carry back what is sent. A line that
// hears itself carries back every frame, a module's answers between them or
// not: three frames sent in a row coming back is an echo, and none of them
// a misfit.
TEST(FrameRx, OnlyFramesSentInARowComingBackAreAnEcho)
{
    const Bytes ask13 = command(0x13, {0x01});
    const Bytes ask16 = command(0x16, {0x01});
    const Bytes ask12 = command(0x12, {0x01});
    {
        SCOPED_TRACE("one answer equal to its request");
        FreshRx rx;
        rx.sent(ask13);
        rx.feed(ask13.data(), static_cast<unsigned>(ask13.size()));
        rx.sent(ask16);
        rx.feed(kAns16.data(), static_cast<unsigned>(kAns16.size()));
        rx.sent(ask12);
        rx.feed(kAns12.data(), static_cast<unsigned>(kAns12.size()));
        EXPECT_EQ(rx.reports.misfits, (std::vector<Pair>{{0x13, 1}}));
        EXPECT_EQ(rx.reports.echoes, 0u);
    }
    {
        SCOPED_TRACE("a line that hears itself, answers between");
        FreshRx rx;
        for (const auto& [ask, answer] :
             {std::pair{ask16, kAns16}, std::pair{ask12, kAns12}, std::pair{ask16, kAns16}}) {
            rx.sent(ask);
            rx.feed(ask.data(), static_cast<unsigned>(ask.size()));
            rx.feed(answer.data(), static_cast<unsigned>(answer.size()));
        }
        EXPECT_TRUE(rx.reports.misfits.empty());
        EXPECT_EQ(rx.reports.echoes, 1u);
        EXPECT_GT(rx.table.filings(), 0u);
    }
}

TEST(FrameRx, SplitFrameIsFiledOnlyWithItsLastByte)
{
    FreshRx rx;
    const std::uint32_t before = rx.table.filings();
    for (std::size_t i = 0; i + 1 < kAns16.size(); ++i) {
        EXPECT_EQ(rx.feed(&kAns16[i], 1), 0);
        EXPECT_EQ(rx.pending(), i + 1);
        EXPECT_EQ(rx.table.filings(), before);
    }
    EXPECT_EQ(rx.feed(&kAns16.back(), 1), 1);
    EXPECT_EQ(rx.table.filings(), before + 1);
    EXPECT_EQ(rx.table.statusTake(0x16, 1), 0);
}

// The line going quiet, at the slowest and the fastest rate: a frame whose
// bytes keep coming is never given up, however slowly they come; a stray
// start byte holds the answer behind it only for as long as the bytes it
// claims could still be on their way, plus the margin.
TEST(FrameRx, QuietLineEndsTheWaitOnlyWhenTheMissingBytesCannotBeComing)
{
    using std::chrono::milliseconds;
    struct Rate {
        INT32U rate;
        milliseconds byteTime;  // rounded up
    };
    for (const Rate& r : {Rate{1200, milliseconds(9)}, Rate{115200, milliseconds(1)}}) {
        SCOPED_TRACE(r.rate);

        // The largest answer, a byte each byte time, the parser asked to give
        // up between every two bytes.
        FreshRx rx(r.rate);
        rx.outputAsk(127);
        const Bytes out = outputAnswer();
        RecvClock::time_point t = RecvClock::now();
        for (INT8U b : out) {
            rx.feed(&b, 1, t);
            t += r.byteTime;
            rx.quiet(t);
        }
        EXPECT_EQ(rx.table.statusTake(0x11, 0), 0);

        // A stray start byte claiming 128 bytes whose header fits no answer,
        // then an answer, then quiet.
        FreshRx strayRx(r.rate);
        const Bytes stray = Bytes{0x7E, 0x05, 0x80} + kAns16;
        t = RecvClock::now();
        strayRx.feed(stray.data(), static_cast<unsigned>(stray.size()), t);
        const auto missingTime = r.byteTime * (128 + 5 - stray.size());
        strayRx.quiet(t + kQuietMargin / 2);
        EXPECT_EQ(strayRx.table.statusTake(0x16, 1), 0xFF) << "given up within the margin";
        EXPECT_EQ(strayRx.rx.giveUpAt() > t + kQuietMargin, true);
        strayRx.quiet(t + missingTime + kQuietMargin + milliseconds(1));
        EXPECT_EQ(strayRx.table.statusTake(0x16, 1), 0) << "not given up once its bytes could have come";
        EXPECT_EQ(strayRx.pending(), 0u);

        // A stray start byte whose header fits an answer (it claims 102
        // bytes), quiet, the tool's next frame, its answer, then quiet.
        FreshRx heldRx(r.rate);
        t = RecvClock::now();
        heldRx.feed(kStrayFit.data(), static_cast<unsigned>(kStrayFit.size()), t);
        heldRx.quiet(t + r.byteTime * 102 + kQuietMargin + milliseconds(1));
        EXPECT_EQ(heldRx.rx.giveUpAt(), RecvClock::time_point::max())
            << "held: waits for the tool's next frame";
        t += r.byteTime * 102 + kQuietMargin + milliseconds(2);
        heldRx.sent(command(0x16, {0x01}), t);
        t += milliseconds(2);
        heldRx.feed(kAns16.data(), static_cast<unsigned>(kAns16.size()), t);
        const auto heldMissingTime = r.byteTime * (97 + 5 - kStrayFit.size() - kAns16.size());
        heldRx.quiet(t + kQuietMargin / 2);
        EXPECT_EQ(heldRx.table.statusTake(0x16, 1), 0xFF) << "given up within the margin";
        EXPECT_EQ(heldRx.rx.giveUpAt() > t + kQuietMargin, true);
        heldRx.quiet(t + heldMissingTime + kQuietMargin + milliseconds(1));
        EXPECT_EQ(heldRx.table.statusTake(0x16, 1), 0) << "still held after its bytes could have come";
        EXPECT_EQ(heldRx.pending(), 0u);
    }
}

// Rule 4 with the time given, at 115200 bit/s: what a quiet line and the
// tool's next frame do to a frame that waits. No frame is ever taken from
// the bytes a frame had when the line went quiet in it.
TEST(FrameRx, QuietLineHoldsTheWaitingFrameAndTheToolsNextFrameEndsTheHold)
{
    struct Step {
        enum Kind { feed, quiet, send } kind;
        int atMs;
        Bytes bytes{};  // fed, or the frame sent
    };
    struct TimedCase {
        const char* reason;
        std::vector<Step> steps;
        std::vector<Filed> filed;
        unsigned filings;
        unsigned pending;
    };
    const Bytes pd = processDataAnswer(kAns16 + kAns12, 10);  // the answers at wire bytes 15 .. 30
    const Bytes pdHead(pd.begin(), pd.begin() + 60);
    const Bytes pdTail(pd.begin() + 60, pd.end());
    const Bytes pdEarly(pd.begin(), pd.begin() + 12);  // paused before the answers it holds
    const Bytes pdLate(pd.begin() + 12, pd.end());
    const Bytes stray{0x7E, 0x05, 0x40, 0x11};  // fits no answer
    // Fits the network-time answer and claims 12 bytes: itself and one answer.
    const Bytes strayShort{0x7E, 0x19, 0x07, 0x11, 0x01};
    const Bytes next16 = command(0x16, {0x01});
    const Bytes next12 = command(0x12, {0x01});
    using S = Step;
    const TimedCase cases[] = {
        {"a 150 ms pause inside a frame whose payload holds answers: the frame is taken whole, late",
         {{S::feed, 0, pdHead}, {S::quiet, 120}, {S::quiet, 149}, {S::feed, 150, pdTail}},
         {{0x11, 0, 0, processData(pd)}},
         1,
         0},
        {"the same pause before the answers the payload holds, and quiet checks for seconds",
         {{S::feed, 0, pdEarly},
          {S::quiet, 120},
          {S::quiet, 1000},
          {S::quiet, 2000},
          {S::feed, 2400, pdLate}},
         {{0x11, 0, 0, processData(pd)}},
         1,
         0},
        {"a stray start that fits no answer and an answer, then quiet: the answer is taken",
         {{S::feed, 0, stray + kAns16}, {S::quiet, 50}, {S::quiet, 200}},
         {{0x16, 1, 0, {0x05}}},
         1,
         0},
        {"a stray start that fits an answer and an answer, quiet, the next frame and its answer: only the "
         "second is taken",
         {{S::feed, 0, kStrayFit + kAns16},
          {S::quiet, 200},
          {S::send, 300, next12},
          {S::feed, 310, kAns12},
          {S::quiet, 350},
          {S::quiet, 500}},
         {{0x12, 1, 0, {0x2A}}},
         1,
         0},
        {"held with no frame sent since: never given up, however long the quiet",
         {{S::feed, 0, kStrayFit},
          {S::send, 50, next16},
          {S::quiet, 200},
          {S::feed, 300, kAns16},
          {S::quiet, 10000}},
         {},
         0,
         12},
        {"held, then the tool's next frame: the quiet counts from the sending, not from the last byte",
         {{S::feed, 0, kStrayFit + kAns16}, {S::quiet, 200}, {S::send, 1000, next12}, {S::quiet, 1050}},
         {},
         0,
         12},
        {"held, then the tool's next frame and no answer: given up once quiet past the limit after it",
         {{S::feed, 0, kStrayFit + kAns16}, {S::quiet, 200}, {S::send, 1000, next12}, {S::quiet, 1200}},
         {},
         0,
         0},
        {"an answer after the quiet that completes what a false start claims: its check fails, the answer "
         "is taken",
         {{S::feed, 0, strayShort}, {S::quiet, 200}, {S::feed, 300, kAns16}},
         {{0x16, 1, 0, {0x05}}},
         1,
         0},
        {"a frame whose rest never comes: the answer to the tool's next frame is taken at the quiet after it",
         {{S::feed, 0, pdHead},
          {S::quiet, 200},
          {S::send, 2600, next16},
          {S::feed, 2610, kAns16},
          {S::quiet, 2700},
          {S::quiet, 2800}},
         {{0x16, 1, 0, {0x05}}},
         1,
         0},
    };
    for (const TimedCase& c : cases) {
        SCOPED_TRACE(c.reason);
        FreshRx rx;
        rx.outputAsk(96);
        const std::uint32_t before = rx.table.filings();
        const RecvClock::time_point t0 = RecvClock::now();
        for (const Step& st : c.steps) {
            const RecvClock::time_point at = t0 + std::chrono::milliseconds(st.atMs);
            switch (st.kind) {
                case Step::feed:
                    rx.feed(st.bytes.data(), static_cast<unsigned>(st.bytes.size()), at);
                    break;
                case Step::quiet:
                    rx.quiet(at);
                    break;
                case Step::send:
                    rx.sent(st.bytes, at);
                    break;
            }
        }
        Case expect{c.reason, {}, false, c.filed, c.filings, c.pending};
        expectOutcome(expect, before, rx);
    }
}

// The hint a receiver sleeps by: for a frame whose bytes keep the line's
// pace, read in any pieces, the moment it names is never after the frame's
// last byte arrives (the receiver is awake for it) and, once the length byte
// is in, not more than three byte times before it (the sleep is worth
// having).
TEST(FrameRx, NearlyCompleteHintNeverOversleepsAPacedFrame)
{
    const RecvClock::duration bt = std::chrono::nanoseconds(1'000'000'000LL * 10 / 115200);
    const Bytes out = outputAnswer();
    std::mt19937 rng(7);
    for (int trial = 0; trial < 20; ++trial) {
        FreshRx rx;
        rx.outputAsk(127);
        const RecvClock::time_point t0 = RecvClock::now();
        const RecvClock::time_point last = t0 + bt * static_cast<long>(out.size() - 1);
        std::size_t at = 0;
        while (at < out.size()) {
            const std::size_t n = std::min<std::size_t>(
                std::uniform_int_distribution<std::size_t>(1, 40)(rng), out.size() - at);
            // Read right when the piece's last byte has arrived.
            rx.feed(&out[at], static_cast<unsigned>(n), t0 + bt * static_cast<long>(at + n - 1));
            at += n;
            if (at == out.size()) break;
            const RecvClock::time_point hint = rx.rx.nearlyCompleteAt();
            EXPECT_LE(hint, last) << "after " << at << " bytes";
            if (at >= 3 && out.size() - at > 1) {
                EXPECT_GE(hint, last - 3 * bt) << "after " << at << " bytes";
            }
        }
        EXPECT_EQ(rx.table.statusTake(0x11, 0), 0);
        EXPECT_EQ(rx.rx.nearlyCompleteAt(), RecvClock::time_point::max());
    }
}

TEST(FrameRx, FeedReportsWhetherAFrameWasTaken)
{
    FreshRx rx;
    const Bytes segZero{0x7E, 0x16, 0x02, 0x01, 0x01, 0x05, 0x6F};
    const Bytes bad{0x7E, 0x16, 0x02, 0x11, 0x01, 0x05, 0x7D};
    const Bytes noise{0x00, 0x01};
    EXPECT_EQ(rx.feed(kAns16.data(), 7), 1);
    EXPECT_EQ(rx.feed(segZero.data(), 7), 1);  // passed over, still taken
    EXPECT_EQ(rx.feed(bad.data(), 7), 0);
    EXPECT_EQ(rx.feed(noise.data(), 2), 0);
    EXPECT_EQ(rx.feed(nullptr, 5), 0);
    EXPECT_EQ(rx.pending(), 0u);
}

TEST(FrameRx, FeedLargerThanTheBufferArrivesAsSeveralReads)
{
    FreshRx rx;
    Bytes stream;
    for (int i = 0; i < 40; ++i) stream = stream + kAns12;  // 280 bytes
    const std::uint32_t before = rx.table.filings();
    rx.feed(stream.data(), static_cast<unsigned>(stream.size()));
    EXPECT_EQ(rx.table.filings() - before, 40u);
}

class Recorder : public FrameTrace {
public:
    void frameSent(const INT8U* b, unsigned n) override { sent.emplace_back(b, b + n); }
    void frameReceived(const INT8U* b, unsigned n) override
    {
        received.emplace_back(b, b + n);
        filingsSeen.push_back(table->filings());
    }
    const AckTable* table = nullptr;
    std::vector<Bytes> sent, received;
    std::vector<std::uint32_t> filingsSeen;
};

TEST(FrameRx, ObserverSeesEveryVerifiedFrameAfterItsFiling)
{
    Recorder rec;
    FreshRx rx;
    rx.rx.traceSet(&rec);
    rec.table = &rx.table;
    const Bytes stream = Bytes{0x00} + kAns16 + Bytes{0x7E, 0x05, 0x00} + kAns12;
    const std::uint32_t before = rx.table.filings();
    rx.feed(stream.data(), static_cast<unsigned>(stream.size()));
    rx.rx.traceSet(nullptr);
    ASSERT_EQ(rec.received.size(), 2u);
    EXPECT_EQ(rec.received[0], kAns16);
    EXPECT_EQ(rec.received[1], kAns12);
    EXPECT_EQ(rec.filingsSeen, (std::vector<std::uint32_t>{before + 1, before + 2}));
    EXPECT_TRUE(rec.sent.empty());
}

TEST(FrameRx, FilingWaitWakesOnAFiling)
{
    FreshRx rx;
    const std::uint32_t seen = rx.table.filings();
    std::uint32_t after = seen;
    // A lost wake-up would leave the waiter asleep for far longer than the
    // test's time limit.
    std::thread waiter([&] {
        rx.table.filingWait(seen, std::chrono::minutes(10));
        after = rx.table.filings();
    });
    rx.feed(kAns16.data(), 7);
    waiter.join();
    EXPECT_NE(after, seen);

    // Returns at once when the count already moved on.
    rx.table.filingWait(seen, std::chrono::minutes(10));
}

// Two stations' receive paths in one process: each answer goes into its own
// receiver's table and wakes only that table's waiters; neither touches the
// table of the window's station.
TEST(FrameRx, EachReceiverFilesIntoItsOwnTable)
{
    ackTableReset();
    AckTable first;
    AckTable second;
    Link firstLink;
    Link secondLink;
    Receiver a(first, firstLink);
    Receiver b(second, secondLink);
    const std::uint32_t windowFilings = filingCount();
    EXPECT_TRUE(a.feed(kAns16.data(), static_cast<unsigned>(kAns16.size()), RecvClock::now()));
    EXPECT_TRUE(b.feed(kAns12.data(), static_cast<unsigned>(kAns12.size()), RecvClock::now()));
    EXPECT_EQ(first.filings(), 1u);
    EXPECT_EQ(second.filings(), 1u);
    EXPECT_EQ(first.statusTake(0x16, 1), 0);
    EXPECT_EQ(first.statusTake(0x12, 1), 0xFF) << "the other receiver's answer";
    EXPECT_EQ(second.statusTake(0x12, 1), 0);
    EXPECT_EQ(second.statusTake(0x16, 1), 0xFF) << "the other receiver's answer";
    INT8U data = 0;
    EXPECT_EQ(second.dataCopy(0x12, 1, &data, 1), 1);
    EXPECT_EQ(data, 0x2A);
    EXPECT_EQ(filingCount(), windowFilings);
    EXPECT_EQ(ackStatusGet(0x16, 1), 0xFF);
    EXPECT_EQ(ackStatusGet(0x12, 1), 0xFF);
}

}  // namespace
}  // namespace quillon
