// SPDX-License-Identifier: MIT
#include "simLine.h"

#include <string.h>

#include <algorithm>

namespace orvan::sim {

// Shifts buf_ and at_ together, so at_[i] stays the arrival time of buf_[i]; junk_ is left to the
// caller.
void LineReceiver::drop(size_t n)
{
    n = std::min(n, len_);
    memmove(buf_, buf_ + n, len_ - n);
    std::move(at_ + n, at_ + len_, at_);
    len_ -= n;
}

void LineReceiver::feed(const INT8U* bytes, size_t n, const Clock::time_point* doneAt)
{
    // Only the newest kCapacity bytes of an oversized block can fit: of 1500, the first 476 are
    // skipped and counted as junk.
    if (n > kCapacity) {
        junk_ += n - kCapacity;
        bytes += n - kCapacity;
        doneAt += n - kCapacity;
        n = kCapacity;
    }
    // With 1000 bytes held and 100 arriving, the oldest 76 go, even if they begin a frame.
    if (len_ + n > kCapacity) {
        const size_t over = len_ + n - kCapacity;
        junk_ += over;
        drop(over);
    }
    memcpy(buf_ + len_, bytes, n);
    std::copy(doneAt, doneAt + n, at_ + len_);
    len_ += n;
}

void LineReceiver::rawCopy(Event& ev, size_t n) const
{
    ev.rawLen = std::min({n, len_, kRawMax});
    memcpy(ev.raw, buf_, ev.rawLen);
}

bool LineReceiver::next(Clock::time_point now, Event& ev)
{
    const INT8U* start = static_cast<const INT8U*>(memchr(buf_, FRAMEHEADER, len_));
    const size_t skip = start ? static_cast<size_t>(start - buf_) : len_;
    junk_ += skip;
    drop(skip);
    if (len_ == 0) return false;

    const DecodeResult r = frameDecode(buf_, len_, ev.rec);
    switch (r.status) {
        case DecodeStatus::ok:
            ev.kind = Kind::frame;
            ev.why = r.status;
            ev.doneAt = at_[r.frameLen - 1];
            rawCopy(ev, r.frameLen);
            drop(r.frameLen);
            return true;
        case DecodeStatus::incomplete:
            // The gap runs from the newest byte held, so each arrival restarts it; a paced stamp
            // still ahead of now also keeps the frame waiting.
            if (now - at_[len_ - 1] < idleGap_) return false;
            [[fallthrough]];
        case DecodeStatus::badLength:
        case DecodeStatus::badCheck:
        case DecodeStatus::badStart:
            // Not a frame here: move one byte on and hunt again.
            ev.kind = Kind::bad;
            ev.why = r.status;
            ev.doneAt = at_[len_ - 1];
            // Without a frame length from the decoder, everything held is copied, up to kRawMax.
            rawCopy(ev, r.frameLen ? r.frameLen : len_);
            drop(1);
            return true;
    }
    return false;
}

Clock::time_point LineReceiver::idleDeadline() const
{
    // Relies on next() having run since the last feed(), which leaves a start byte at the front or
    // nothing.
    if (len_ == 0 || buf_[0] != FRAMEHEADER) return Clock::time_point::max();
    return at_[len_ - 1] + idleGap_;
}

}  // namespace orvan::sim
