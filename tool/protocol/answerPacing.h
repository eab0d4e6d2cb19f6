/* SPDX-License-Identifier: MIT */
// Answer pacing: the receiver learns how the module's answers arrive: how
// long the answer to each command is, and whether answers come at the
// line's pace a few bytes a read (a UART whose bytes are handed over as they
// arrive, as a pseudo-terminal or a small FIFO does) or whole at once (a
// USB adapter's packet, a peer that does not keep the line's pace). Once
// eight answers in a row have come at the line's pace, a few bytes a read,
// the sender sets the link's alarm (uartAlarmSet) for about when the answer
// to the frame it sent will be complete, and the receiver, with no frame
// begun, sleeps on that alarm instead of watching the port
// (awaitedUntil). At the alarm it reads what has come; what is
// still missing, normally the last byte, it waits for on the port. So an
// answer's bytes arriving one by one wake it once or twice instead of once a
// read. The alarm of each answer is steered so that only about one in five
// finds the answer already whole (taken at the alarm, a little after its
// last byte); the others are taken the moment their last byte arrives, so
// the median time an answer takes is that of its last byte. Alarms that find
// nothing (a late module, an answer lost), or a whole answer even at the
// earliest alarm (a peer faster than the line), two in a row, make the
// receiver watch the port again until the answers show their pace anew.
//
// One pacer belongs to one receiver; it reads no clock and no port: every
// call is given the time and what the receiver saw.
#ifndef QUILLON_ANSWERPACING_H
#define QUILLON_ANSWERPACING_H

#include <atomic>
#include <cstdint>

#include "frameParser.h"
#include "sentFrame.h"

namespace quillon {

class AnswerPacer {
public:
    AnswerPacer();
    AnswerPacer(const AnswerPacer&) = delete;
    AnswerPacer& operator=(const AnswerPacer&) = delete;

    // Sender's side, any thread: when the alarm for the answer to the n
    // bytes of `frame`, gone out whole at `now` on a line of `byteTime` a
    // byte, is to fall; time_point::max() while the alarm is not in use.
    RecvClock::time_point alarmFor(const INT8U* frame, unsigned n, RecvClock::time_point now,
                                   RecvClock::duration byteTime) const;
    // Whether the alarm is in use. Any thread.
    bool inUse() const { return inUse_.load(std::memory_order_relaxed); }

    // The rest is the receiver's. A verified frame of n bytes taken from a
    // read made at `at`, `reads` reads after the buffer was last empty, on a
    // line of `byteTime` a byte, with `sent` the frame last sent: its length
    // is learned, and when it answers that frame, how it came decides
    // whether the alarm is used.
    void answerSeen(const INT8U* frame, unsigned n, RecvClock::time_point at, const SentFrame& sent,
                    unsigned reads, RecvClock::duration byteTime);
    // The receiver's alarm wait ended with the alarm, `last` the frame last
    // sent. True when the alarm was that of the frame last sent, whose
    // answer is still awaited: the read that follows is judged
    // (alarmJudge). False for an alarm that fell while the receiver was
    // taking that answer from the port.
    bool alarmRang(const SentFrame& last);
    // Whether the next read follows an alarm that is to be judged.
    bool alarmToJudge() const { return alarmJustRang_; }
    // After the read that followed an alarm: whether bytes came, whether a
    // frame was taken, and what waits in the buffer.
    void alarmJudge(bool bytesCame, bool frameTaken, const INT8U* pending, unsigned pendingLen);
    // With no frame begun (`frameBegun` false): the moment until which the
    // receiver sleeps on the alarm rather than watching the port; a moment
    // not after `now` when it watches the port.
    RecvClock::time_point awaitedUntil(RecvClock::time_point now, bool frameBegun,
                                       const SentFrame& last) const;
    // Forgets what was learned: the port is watched until the answers show
    // their pace anew. `last` the frame last sent.
    void reset(const SentFrame& last);

private:
    // What is known of the answer to one command and mode: its frame
    // length, and its alarm's lag (see answerPacing.cpp).
    struct AnswerShape {
        unsigned length = 0;
        int lag;
    };
    static constexpr unsigned kShapeSlots = 256;
    std::atomic<std::uint32_t>& shapeSlot(unsigned key);
    const std::atomic<std::uint32_t>& shapeSlot(unsigned key) const;
    AnswerShape shapeOf(unsigned key) const;
    void shapeStore(unsigned key, AnswerShape shape);

    // Written by the receiver, read by the senders.
    std::atomic<bool> inUse_{false};
    std::atomic<std::uint32_t> shapes_[kShapeSlots];
    // The receiver's alone: answers in a row that came at the line's pace,
    // a few bytes a read; alarms in a row that found nothing or a whole
    // answer; the key of the frame last taken; whether the next read follows
    // an alarm; until when the receiver sleeps on the alarm; the count of
    // the frame sent whose alarm is spent (its answer was taken or its alarm
    // rang: an alarm that rings for a spent frame is stale).
    unsigned pacedStreak_ = 0;
    unsigned alarmMisses_ = 0;
    unsigned takenKey_ = 0;
    bool alarmJustRang_ = false;
    RecvClock::time_point alarmAwaitedUntil_{};
    unsigned spentCount_ = 0;
};

}  // namespace quillon

#endif  // QUILLON_ANSWERPACING_H
