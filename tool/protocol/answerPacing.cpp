// SPDX-License-Identifier: MIT
// Answer pacing (answerPacing.h).
#include "answerPacing.h"

#include <algorithm>

namespace quillon {
namespace {

// An answer's shape is kept as key << 16 | (lag + kLagBias) << 8 | length in
// a slot picked by the key; 0 when nothing is known. The lag is when its
// alarm falls, in sixteenths of a byte time after the moment all its bytes
// are due at the line's pace (the module's own delay and the scatter of its
// bytes move it).
//
// The lag is steered so that about one alarm in five finds the answer
// already whole (one wake for it; otherwise the last byte wakes the receiver
// once more): found whole, it moves 4 earlier; one byte missing, 1 later;
// more missing, 4 later. A whole answer waits at the alarm for at most the
// time by which the alarm is later than its last byte, and since that is so
// for fewer than half of the answers, the median time an answer takes is
// that of its last byte.
constexpr int kFirstLag = -8;  // half a byte before the last byte is due
constexpr int kEarliestLag = -16;
constexpr int kLatestLag = 32;
constexpr int kLagBias = 64;

constexpr unsigned kPacedToUse = 8;
constexpr unsigned kMissesToDrop = 2;
constexpr auto kAlarmIdle = std::chrono::milliseconds(20);

}  // namespace

AnswerPacer::AnswerPacer()
{
    for (auto& e : shapes_) e.store(0, std::memory_order_relaxed);
}

std::atomic<std::uint32_t>& AnswerPacer::shapeSlot(unsigned key)
{
    return shapes_[(key >> 8 ^ (key & 0xFF) * 37u) % kShapeSlots];
}

const std::atomic<std::uint32_t>& AnswerPacer::shapeSlot(unsigned key) const
{
    return shapes_[(key >> 8 ^ (key & 0xFF) * 37u) % kShapeSlots];
}

AnswerPacer::AnswerShape AnswerPacer::shapeOf(unsigned key) const
{
    const std::uint32_t e = shapeSlot(key).load(std::memory_order_relaxed);
    if (key == 0 || e >> 16 != key) return AnswerShape{0, kFirstLag};
    return {e & 0xFF, static_cast<int>(e >> 8 & 0xFF) - kLagBias};
}

void AnswerPacer::shapeStore(unsigned key, AnswerShape shape)
{
    const int lag = std::clamp(shape.lag, kEarliestLag, kLatestLag);
    shapeSlot(key).store(key << 16 | static_cast<unsigned>(lag + kLagBias) << 8 | (shape.length & 0xFF),
                         std::memory_order_relaxed);
}

RecvClock::time_point AnswerPacer::alarmFor(const INT8U* frame, unsigned n, RecvClock::time_point now,
                                            RecvClock::duration byteTime) const
{
    if (!inUse()) return RecvClock::time_point::max();
    // The answer is complete once the frame and the answer have taken their
    // time on the line; unknown, the answer is counted as the smallest frame.
    AnswerShape shape = shapeOf(frameKey(frame, n));
    if (shape.length == 0) shape.length = orvan::kFrameOverhead + 1;
    return now + byteTime * (n + shape.length) + byteTime * shape.lag / 16;
}

void AnswerPacer::answerSeen(const INT8U* frame, unsigned n, RecvClock::time_point at, const SentFrame& sent,
                             unsigned reads, RecvClock::duration byteTime)
{
    const unsigned key = frameKey(frame, n);
    takenKey_ = key;
    if (key == 0) return;
    AnswerShape shape = shapeOf(key);
    shape.length = n;
    shapeStore(key, shape);
    alarmAwaitedUntil_ = at + kAlarmIdle;
    if (key != sent.key) return;
    spentCount_ = sent.count;
    if (inUse()) return;
    // At the line's pace the answer is complete no sooner than the command
    // and the answer have taken on the line; a read a byte or two early is
    // still that pace.
    const RecvClock::time_point due = sent.at + byteTime * (sent.length + n);
    const bool paced = at + byteTime * 2 >= due;
    if (paced && reads >= 2) {
        if (++pacedStreak_ >= kPacedToUse) {
            alarmMisses_ = 0;
            inUse_.store(true, std::memory_order_relaxed);
        }
    } else {
        pacedStreak_ = 0;
    }
}

// Part of the answer or all of it is what the alarm is for, and steers that
// answer's lag; nothing at all is a miss, and the port is watched for the
// answer, as is a whole answer at the earliest lag (a peer faster than the
// line).
void AnswerPacer::alarmJudge(bool bytesCame, bool frameTaken, const INT8U* pending, unsigned pendingLen)
{
    alarmJustRang_ = false;
    if (!inUse()) return;
    bool miss = false;
    if (pendingLen > 0) {
        alarmMisses_ = 0;
        const unsigned key = frameKey(pending, pendingLen);
        AnswerShape shape = shapeOf(key);
        const unsigned frameLen = pendingLen >= 3 ? pending[2] + orvan::kFrameOverhead : 0;
        if (key != 0 && frameLen == shape.length && frameLen > pendingLen) {
            shape.lag += frameLen == pendingLen + 1 ? 1 : 4;
            shapeStore(key, shape);
        }
    } else if (frameTaken) {
        AnswerShape shape = shapeOf(takenKey_);
        if (takenKey_ != 0 && shape.lag > kEarliestLag) {
            alarmMisses_ = 0;
            shape.lag -= 4;
            shapeStore(takenKey_, shape);
        } else {
            miss = true;
        }
    } else {
        miss = !bytesCame;
        alarmAwaitedUntil_ = RecvClock::time_point{};
    }
    if (miss && ++alarmMisses_ >= kMissesToDrop) {
        pacedStreak_ = 0;
        inUse_.store(false, std::memory_order_relaxed);
    }
}

RecvClock::time_point AnswerPacer::awaitedUntil(RecvClock::time_point now, bool frameBegun,
                                                const SentFrame& last) const
{
    if (frameBegun || !inUse()) return now;
    // A frame whose answer is awaited is slept on until its alarm, however
    // long the answer takes on a slow line.
    if (last.count == spentCount_) return alarmAwaitedUntil_;
    if (last.alarmAt == RecvClock::time_point{}) return alarmAwaitedUntil_;
    return std::max(alarmAwaitedUntil_, last.alarmAt + kAlarmIdle);
}

bool AnswerPacer::alarmRang(const SentFrame& last)
{
    if (last.count == spentCount_) return false;
    spentCount_ = last.count;
    alarmJustRang_ = true;
    return true;
}

void AnswerPacer::reset(const SentFrame& last)
{
    inUse_.store(false, std::memory_order_relaxed);
    for (auto& e : shapes_) e.store(0, std::memory_order_relaxed);
    pacedStreak_ = 0;
    alarmMisses_ = 0;
    takenKey_ = 0;
    alarmJustRang_ = false;
    alarmAwaitedUntil_ = RecvClock::time_point{};
    spentCount_ = last.count;
}

}  // namespace quillon
