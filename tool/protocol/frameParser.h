/* SPDX-License-Identifier: MIT */
// Reassembly of the bytes read from the port into verified frames: the
// rule that decides which bytes are a frame, in one object per line (its
// buffer, the last arrival, the line rate) that is given the time on every
// call. A parser belongs to one thread; it hands every verified frame to its
// sink, asks the sink whether a header could begin an answer, and knows
// nothing of rows, the sender or the pacing.
//
// The rule, applied to the buffer from its front whenever bytes arrive:
//   1. Bytes in front of the first start byte (0x7E) are noise: dropped.
//   2. A start byte whose length byte N cannot describe a frame of this tool
//      (N = 0 or N above 128) is a false start: that byte alone is dropped
//      and the search goes on from the next one.
//   3. A frame whose N + 5 bytes are all there is judged. Its check byte
//      matches: the frame is taken and removed whole; nothing inside it is
//      ever looked at as a frame of its own. The check fails: its start byte
//      alone is dropped and the search goes on from the next byte.
//   4. A frame whose length byte is plausible but whose bytes have not all
//      arrived waits at the front, whatever comes behind it, until rule 3
//      can judge it. When the line has been quiet, no byte read, for longer
//      than its missing bytes need at the port's rate plus kQuietMargin, the
//      sink is asked whether its header (the bytes of it there are, up to
//      its mode byte) could begin an answer the tool would file:
//        - it cannot: it is a stray start. Its start byte alone is dropped
//          and the search goes on from the next byte, as in rule 3;
//        - it can: it is held. The bytes it has so far are never looked at
//          for frames of their own, and the bytes that follow may still
//          complete it (a frame the line paused in is then taken whole,
//          late). Once the tool has sent a frame after that, what comes
//          answers that frame: when the line has then been quiet past the
//          same limit (counted from the sending when that was later than
//          the last byte), the held frame is given up with every byte that
//          came before the quiet, and the parse goes on from the first byte
//          that came after it.
//   5. Nothing is thrown away unjudged: at most 132 bytes ever wait, and a
//      read that does not fit the rest of the buffer is taken in two parts,
//      so the frame waiting at the front is completed and judged first.
//
// Why rule 4 holds a frame rather than giving up its start byte alone: a
// stray start byte and the answer behind it, then silence, look on the line
// exactly like a frame that paused after that many bytes, its payload holding
// what looks like an answer. Searching on from the next byte would forge
// answers out of such payloads (process data may hold any bytes). What tells
// the two apart is the header: an answer the module sent and the line paused
// in has the header of an answer the tool files (its command, its mode once
// that byte is there, the length of that answer), and a stray start byte
// followed by noise or by another frame almost never does. So a waiting frame
// whose header fits no answer is searched on at the quiet, and the answer
// behind the stray start is taken at once; a waiting frame whose header fits
// one is held, and its bytes before the quiet are no source of frames unless
// the bytes it claims complete it and its check fails (rule 3).
//
// The trade-off: a frame whose header fits no answer and that the line
// paused in (a frame the tool never files: an unknown command, a length no
// answer has) has its payload searched like that of a damaged frame (rule 3),
// so a frame inside it may be taken; such a payload is no weaker a source
// than the payload of a frame whose check byte was hit on the line. And a
// stray start byte whose header happens to fit an answer (its next bytes
// happen to be a command, a length and a mode the tool expects) holds the
// answers that had come behind it before the line went quiet: they are lost
// (their senders time out), and what comes after the quiet is recovered when
// the bytes it claims are complete (its check fails, rule 3) or at the quiet
// after the tool's next frame.
//
// What that guarantees:
//   - Only complete frames with a matching check byte are taken, each once,
//     in the order they arrived.
//   - Every frame the module sent is taken, whatever its payload holds and
//     however long the line pauses inside it (when it fits no answer: as
//     long as the line does not pause in it), as long as the tool sends no
//     frame while it pauses and no bytes that are not a frame (noise, a
//     damaged frame) in front of it happen to form, together with its own
//     bytes, a complete frame whose check byte matches (no receiver can tell
//     such bytes from a frame).
//   - A frame that exists only inside the payload of a frame that arrives
//     whole and verified, or of a frame whose header fits an answer and that
//     the line paused in while no frame was sent, is never taken.
//   - A stray start byte or a corrupted length byte holds the frames behind
//     it back until the bytes it claims are there (at most 133 from the
//     start byte) or, when its header fits no answer, until the line has
//     been quiet past the limit; then they are taken as if it had not been
//     there. When its header fits an answer, frames that had come before the
//     line went quiet behind it are dropped with it; those that come after
//     are taken at the latest at the quiet after the tool's next frame.
#ifndef QUILLON_FRAMEPARSER_H
#define QUILLON_FRAMEPARSER_H

#include <chrono>

#include "uartComm.h"

namespace quillon {

constexpr unsigned kRecvBufSize = 200;

using RecvClock = std::chrono::steady_clock;

// How much longer than its missing bytes need on the line a frame is waited
// for once the line has gone quiet (a USB adapter holds bytes back for up to
// its latency timer, a busy machine delays a sender).
constexpr std::chrono::milliseconds kQuietMargin{100};

// Line time of one byte (start bit, 8 data bits, stop bit) at `rate` bit/s;
// 0: not known, counted as 1200, the slowest rate the tool offers.
RecvClock::duration byteTimeAt(INT32U rate);

// Where a parser hands each frame it takes, on the parsing thread.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // The n bytes of a verified frame, decoded into `rec` (cleared past the
    // payload); `at` is when the read that completed it was made.
    virtual void frameTaken(const INT8U* frame, unsigned n, const COMMFORAT& rec,
                            RecvClock::time_point at) = 0;
    // Whether the first n bytes of a frame (a start byte, n from 1 up to the
    // whole frame but its check byte) could begin an answer the tool would
    // file: its command, its length and, once it is there, its mode byte
    // those of an answer it expects (rule 4).
    virtual bool answerHeaderFits(const INT8U* head, unsigned n) const = 0;
    // The line's faults as the rule meets them: a frame whose bytes were all
    // there and whose check byte did not match, and bytes thrown away that
    // were part of no frame taken (noise, false and stray starts, the bytes
    // of a damaged or given-up frame), n at a time.
    virtual void badFrameSeen() {}
    virtual void junkDropped(unsigned /*n*/) {}
};

class FrameParser {
public:
    explicit FrameParser(FrameSink& sink) : sink_(sink) {}
    FrameParser(const FrameParser&) = delete;
    FrameParser& operator=(const FrameParser&) = delete;

    // The bytes one read brought at `at` (any count): a quiet that fell
    // before them is ruled on first (rule 4), then they are parsed. True
    // when a frame was taken.
    bool feed(const INT8U* bytes, unsigned n, RecvClock::time_point at);
    // Rule 4 at `now`: drops the start byte of the waiting frame at the
    // front, or holds it, when the line has been quiet past the limit; gives
    // a held frame up when the tool has sent a frame since and the line has
    // been quiet past the limit again, and parses what follows. True when a frame was taken.
    bool quietCheck(RecvClock::time_point now);
    // The tool sent a frame at `at` (what ends a hold, rule 4).
    void frameSent(RecvClock::time_point at);
    // Rules 1 to 3 on what is buffered; never holds or gives a frame up.
    // True when a frame was taken.
    bool analyse();

    // The line rate (bit/s) rule 4 counts with; 0: not known (1200).
    void lineRateSet(INT32U rate) { lineRate_ = rate; }
    RecvClock::duration byteTime() const { return byteTimeAt(lineRate_); }

    // When rule 4 will judge the frame waiting at the front, or give up the
    // one it holds, if no byte comes before; time_point::max() when none
    // waits or the frame held waits for the tool's next frame.
    RecvClock::time_point giveUpAt() const;
    // When the frame waiting at the front will have all its bytes but the
    // last if they keep the line's pace from the last read that brought
    // bytes; time_point::max() when none waits. A receiver can sleep until
    // then without looking at the port, and let the port wake it for the
    // last byte, which is so taken the moment it arrives.
    RecvClock::time_point nearlyCompleteAt() const;

    // Bytes waiting, the first of them.
    unsigned pending() const { return len_; }
    const INT8U* pendingBytes() const { return buf_; }
    // Reads that brought bytes since the buffer was last empty, the last one
    // included.
    unsigned readsSinceEmpty() const { return readsSinceEmpty_; }
    // Empty, as made; the line rate is kept.
    void reset();

private:
    enum class Front { taken, dropped, waiting };
    void frontDrop(unsigned n);
    // frontDrop of bytes that are part of no frame taken.
    void junkDrop(unsigned n);
    bool frontSync();
    Front frontFrameTake();
    unsigned frontMissing() const;
    RecvClock::duration missingLineTime() const { return byteTime() * frontMissing(); }
    RecvClock::time_point quietFrom() const;

    FrameSink& sink_;
    INT8U buf_[kRecvBufSize] = {};
    unsigned len_ = 0;
    COMMFORAT rec_{};
    // When the last read that brought bytes was made, and the rate the
    // missing bytes of a waiting frame are counted at.
    RecvClock::time_point lastArrival_{};
    INT32U lineRate_ = 0;
    unsigned readsSinceEmpty_ = 0;
    // The frame at the front that waited through a quiet line (rule 4): how
    // many of its bytes had come before the quiet (0: none waits so),
    // whether the tool has sent a frame since, and when it last did.
    unsigned heldLen_ = 0;
    bool sentSinceHold_ = false;
    RecvClock::time_point sentAt_{};
};

}  // namespace quillon

#endif  // QUILLON_FRAMEPARSER_H
