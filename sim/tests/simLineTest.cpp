// SPDX-License-Identifier: MIT
// The module's receiver on byte streams built here: a command whose data
// holds whole frames is taken whole in every split of the stream, and
// nothing of its inside is taken as a command of its own.
#include <gtest/gtest.h>

#include <vector>

#include "simLine.h"

using orvan::sim::Clock;
using orvan::sim::LineReceiver;
using Bytes = std::vector<INT8U>;

namespace {

Bytes wire(INT8U cmd, const Bytes& payload)
{
    Bytes f{FRAMEHEADER, cmd, static_cast<INT8U>(payload.size()), 0x11};
    f.insert(f.end(), payload.begin(), payload.end());
    INT8U x = 0;
    for (INT8U b : f) x ^= b;
    f.push_back(x);
    return f;
}

// Feeds `stream` in pieces of `piece` bytes, all at one instant, and returns
// what the receiver took.
std::vector<LineReceiver::Event> take(const Bytes& stream, size_t piece)
{
    LineReceiver rx(std::chrono::milliseconds(100));
    const Clock::time_point t = Clock::now();
    std::vector<LineReceiver::Event> got;
    for (size_t at = 0; at < stream.size(); at += piece) {
        const size_t n = std::min(piece, stream.size() - at);
        std::vector<Clock::time_point> times(n, t);
        rx.feed(stream.data() + at, n, times.data());
        LineReceiver::Event ev;
        while (rx.next(t, ev)) got.push_back(ev);
    }
    return got;
}

}  // namespace

TEST(SimLineReceiver, CommandWhoseDataHoldsFramesIsTakenWholeInEverySplit)
{
    // An input-buffer write whose 96 data bytes hold an identity read, a
    // baud change and the start of a frame reaching past the data's end.
    Bytes data(96, 0x33);
    const Bytes read = wire(0x01, {0x01});
    const Bytes baud = wire(0x18, {0x00, 0x03});
    const Bytes cutOff{FRAMEHEADER, 0x16, 0x02};
    Bytes inner;
    for (const Bytes* part : {&read, &baud, &cutOff}) inner.insert(inner.end(), part->begin(), part->end());
    std::copy(inner.begin(), inner.end(), data.end() - static_cast<std::ptrdiff_t>(inner.size()));
    Bytes payload(1 + data.size(), 0x00);  // mode 0, then the data
    std::copy(data.begin(), data.end(), payload.begin() + 1);
    Bytes stream = wire(0x10, payload);
    const Bytes next = wire(0x16, {0x01});
    stream.insert(stream.end(), next.begin(), next.end());

    for (size_t piece : {stream.size(), size_t{1}, size_t{7}, size_t{64}, size_t{96}}) {
        SCOPED_TRACE(piece);
        const auto got = take(stream, piece);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].kind, LineReceiver::Kind::frame);
        EXPECT_EQ(got[0].rec.ucCmd, 0x10);
        EXPECT_EQ(got[0].rec.ucCmdInf.ucPdatLen, 97);
        EXPECT_EQ(Bytes(got[0].rec.ucDatBuf + 1, got[0].rec.ucDatBuf + 97), data);
        EXPECT_EQ(got[1].kind, LineReceiver::Kind::frame);
        EXPECT_EQ(got[1].rec.ucCmd, 0x16);
    }
}
