// SPDX-License-Identifier: MIT
// The reassembly rule (frameParser.h). Each read parses everything in the
// buffer that can be decided, so after a read the buffer is either empty or
// starts with the start byte of a frame whose length is plausible and whose
// bytes have not all arrived.
#include "frameParser.h"

#include <algorithm>
#include <cstring>

#include "frameCodec.h"

namespace quillon {

static_assert(orvan::kFrameMax < kRecvBufSize, "a waiting frame leaves room for a read");

namespace {

constexpr INT32U kSlowestRate = 1200;
constexpr unsigned kBitsPerByte = 10;  // start bit, 8 data bits, stop bit

}  // namespace

RecvClock::duration byteTimeAt(INT32U rate)
{
    if (rate == 0) rate = kSlowestRate;
    return std::chrono::duration_cast<RecvClock::duration>(
        std::chrono::nanoseconds(1'000'000'000LL * kBitsPerByte / rate));
}

// Removes the first n bytes of the buffer.
void FrameParser::frontDrop(unsigned n)
{
    heldLen_ = 0;  // the frame at the front is no longer the one held
    if (n >= len_) {
        len_ = 0;
        return;
    }
    std::memmove(buf_, buf_ + n, len_ - n);
    len_ -= n;
}

void FrameParser::junkDrop(unsigned n)
{
    const unsigned dropped = n < len_ ? n : len_;
    frontDrop(n);
    if (dropped > 0) sink_.junkDropped(dropped);
}

// Drops everything before the first start byte; empties the buffer when
// there is none. True when a start byte is now at the front.
bool FrameParser::frontSync()
{
    const void* hit = std::memchr(buf_, FRAMEHEADER, len_);
    if (hit == nullptr) {
        junkDrop(len_);
        return false;
    }
    if (hit != buf_) junkDrop(static_cast<unsigned>(static_cast<const INT8U*>(hit) - buf_));
    return true;
}

// Looks at the frame at the front (a start byte is there) and consumes what
// can be decided.
FrameParser::Front FrameParser::frontFrameTake()
{
    const orvan::DecodeResult r = orvan::frameDecode(buf_, len_, rec_);
    switch (r.status) {
        case orvan::DecodeStatus::ok:
            break;
        case orvan::DecodeStatus::incomplete:
            return Front::waiting;
        case orvan::DecodeStatus::badCheck:
            sink_.badFrameSeen();
            junkDrop(1);
            return Front::dropped;
        case orvan::DecodeStatus::badStart:
        case orvan::DecodeStatus::badLength:
            junkDrop(1);
            return Front::dropped;
    }
    const unsigned frameLen = static_cast<unsigned>(r.frameLen);
    sink_.frameTaken(buf_, frameLen, rec_, lastArrival_);
    frontDrop(frameLen);
    return Front::taken;
}

bool FrameParser::analyse()
{
    bool taken = false;
    while (frontSync()) {
        const Front f = frontFrameTake();
        if (f == Front::taken) taken = true;
        if (f == Front::waiting) break;
    }
    return taken;
}

// Appends one read's bytes and parses. What does not fit behind the frame
// waiting at the front goes in after that frame has been completed and
// judged: a parse leaves fewer than kFrameMax bytes, so room for the rest of
// any frame is always there.
bool FrameParser::feed(const INT8U* bytes, unsigned n, RecvClock::time_point at)
{
    if (bytes == nullptr || n == 0) return false;
    // A quiet that fell before these bytes came is ruled on first.
    bool taken = quietCheck(at);
    lastArrival_ = at;
    if (len_ == 0) readsSinceEmpty_ = 0;
    ++readsSinceEmpty_;
    while (n > 0) {
        const unsigned room = kRecvBufSize - len_;
        const unsigned piece = n < room ? n : room;
        std::memcpy(buf_ + len_, bytes, piece);
        len_ += piece;
        if (analyse()) taken = true;
        bytes += piece;
        n -= piece;
    }
    return taken;
}

// Bytes the frame waiting at the front still needs: counted against the
// smallest frame while its length byte has not arrived. 0 when none waits.
unsigned FrameParser::frontMissing() const
{
    if (len_ == 0) return 0;
    const unsigned frameLen = len_ < 3 ? orvan::kFrameOverhead + 1 : buf_[2] + orvan::kFrameOverhead;
    return frameLen > len_ ? frameLen - len_ : 0;
}

// The moment from which the line counts as quiet for the frame at the front:
// its last byte's arrival; for a held frame, the sending of the tool's next
// frame when that came later (an answer to it is due no sooner).
RecvClock::time_point FrameParser::quietFrom() const
{
    return heldLen_ == 0 ? lastArrival_ : std::max(lastArrival_, sentAt_);
}

void FrameParser::frameSent(RecvClock::time_point at)
{
    sentAt_ = at;
    if (heldLen_ > 0) sentSinceHold_ = true;
}

bool FrameParser::quietCheck(RecvClock::time_point now)
{
    bool taken = false;
    while (len_ > 0) {
        if (heldLen_ > 0 && !sentSinceHold_) break;
        if (now - quietFrom() <= missingLineTime() + kQuietMargin) break;
        if (heldLen_ == 0) {
            if (!sink_.answerHeaderFits(buf_, len_)) {
                // A stray start: the search goes on from the next byte.
                junkDrop(1);
                if (analyse()) taken = true;
                continue;
            }
            // Held: what has come of it will never be looked at for frames
            // of its own; the rest may still complete it.
            heldLen_ = len_;
            sentSinceHold_ = false;
            break;
        }
        // Given up with every byte it had before the quiet; the parse goes
        // on from the first byte that came after.
        junkDrop(heldLen_);
        if (analyse()) taken = true;
    }
    return taken;
}

RecvClock::time_point FrameParser::nearlyCompleteAt() const
{
    if (len_ == 0) return RecvClock::time_point::max();
    // The last byte the last read took arrived, on average, half a byte
    // before that read; the ones still missing but one follow a byte time
    // apart.
    const unsigned missing = frontMissing();
    return lastArrival_ + byteTime() * (missing > 0 ? missing - 1 : 0) - byteTime() / 2;
}

RecvClock::time_point FrameParser::giveUpAt() const
{
    if (len_ == 0 || (heldLen_ > 0 && !sentSinceHold_)) return RecvClock::time_point::max();
    return quietFrom() + missingLineTime() + kQuietMargin;
}

void FrameParser::reset()
{
    len_ = 0;
    rec_ = COMMFORAT{};
    lastArrival_ = {};
    readsSinceEmpty_ = 0;
    heldLen_ = 0;
    sentSinceHold_ = false;
    sentAt_ = {};
}

}  // namespace quillon
