/* SPDX-License-Identifier: MIT */
// What the sender records of each frame it puts on the line, for the
// receiver: the moment, the length, the command and mode, the alarm set for
// its answer, and the frame's bytes (the echo check).
#ifndef QUILLON_SENTFRAME_H
#define QUILLON_SENTFRAME_H

#include <cstring>
#include <mutex>

#include "commandCatalogue.h"
#include "frameCodec.h"
#include "frameParser.h"

namespace quillon {

// The command code and mode byte of a frame; 0 for a frame too short to
// carry a mode byte.
inline unsigned frameKey(const INT8U* frame, unsigned n)
{
    return n > 4 ? static_cast<unsigned>(frame[1]) << 8 | frame[4] : 0;
}

struct SentFrame {
    RecvClock::time_point at{};       // when it had gone out whole
    RecvClock::time_point alarmAt{};  // when the alarm set for its answer falls; {}: none set
    unsigned count = 0;               // frames sent so far, this one included
    unsigned length = 0;
    unsigned key = 0;  // frameKey
};

// The record of the frame last sent: written by the senders (the test
// thread, the window's thread) with each frame, read by the receiver. Its
// lock is held for one copy in or out.
class SentFrames {
public:
    void note(const INT8U* bytes, unsigned n, RecvClock::time_point at, RecvClock::time_point alarmAt)
    {
        std::lock_guard<std::mutex> hold(lock_);
        last_.at = at;
        last_.alarmAt = alarmAt;
        ++last_.count;
        last_.length = n;
        last_.key = frameKey(bytes, n);
        bytesLen_ = n <= sizeof bytes_ ? n : 0;
        std::memcpy(bytes_, bytes, bytesLen_);
        // 7E 11 02 seg 00 count check: the output-buffer read asks for `count`.
        if (n == orvan::kFrameOverhead + 2 && bytes[1] == orvan::kCmdOutputRead) outputAsked_ = bytes[5];
    }
    SentFrame last() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return last_;
    }
    // Whether the n bytes are those of the frame last sent.
    bool isLast(const INT8U* bytes, unsigned n) const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return n == bytesLen_ && std::memcmp(bytes, bytes_, n) == 0;
    }
    // How many bytes the last output-buffer read sent asked for; 96, the
    // count the tool asks, until one was sent.
    unsigned outputAsked() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return outputAsked_;
    }

private:
    mutable std::mutex lock_;
    SentFrame last_;
    INT8U bytes_[orvan::kFrameMax] = {};
    unsigned bytesLen_ = 0;
    unsigned outputAsked_ = orvan::kBufferBytes;
};

}  // namespace quillon

#endif  // QUILLON_SENTFRAME_H
