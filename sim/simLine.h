/* SPDX-License-Identifier: MIT */
// The module's UART receiver: bytes in, verified command frames out. It
// hunts for the start byte, skips one byte past a start byte that does not
// begin a valid frame (so a real frame behind a stray 0x7E is still found),
// and gives up on a frame whose bytes stop coming for an idle gap.
#ifndef ORVAN_SIM_LINE_H
#define ORVAN_SIM_LINE_H

#include <stddef.h>

#include <chrono>

#include "frameCodec.h"

namespace orvan::sim {

using Clock = std::chrono::steady_clock;

class LineReceiver {
public:
    static constexpr size_t kCapacity = 1024;
    // Largest span a start byte can claim: N = 255.
    static constexpr size_t kRawMax = 255 + kFrameOverhead;

    enum class Kind { none, frame, bad };
    struct Event {
        Kind kind = Kind::none;
        DecodeStatus why = DecodeStatus::ok;  // for bad: what was wrong
        COMMFORAT rec{};                      // for frame: the decoded command
        Clock::time_point doneAt{};           // when its last byte came off the line
        INT8U raw[kRawMax];                   // the bytes, for the trace
        size_t rawLen = 0;
    };

    explicit LineReceiver(Clock::duration idleGap) : idleGap_(idleGap) {}

    // Appends bytes; doneAt[i] is when byte i finished arriving. When the
    // buffer is full the oldest bytes make room.
    void feed(const INT8U* bytes, size_t n, const Clock::time_point* doneAt);
    // Forgets every byte not yet taken.
    void clear() { len_ = 0; }

    // Takes the next frame or piece of bad input from the front, if any.
    // now decides whether an incomplete frame has waited past the idle gap.
    bool next(Clock::time_point now, Event& ev);

    // When an incomplete frame at the front will be given up (time_point::max
    // when none waits).
    Clock::time_point idleDeadline() const;

    // Bytes skipped in the hunt for a start byte.
    unsigned long junkBytes() const { return junk_; }

private:
    void drop(size_t n);
    void rawCopy(Event& ev, size_t n) const;

    Clock::duration idleGap_;
    INT8U buf_[kCapacity];
    Clock::time_point at_[kCapacity];
    size_t len_ = 0;
    unsigned long junk_ = 0;
};

}  // namespace orvan::sim

#endif  // ORVAN_SIM_LINE_H
