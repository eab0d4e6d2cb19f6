// Receive path: reassembly of the bytes read from the port into verified
// frames, each filed into the tool's acknowledge table. Runs on the receiver
// thread alone.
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
//      than its missing bytes need at the port's rate plus kQuietMargin, it
//      is held: the bytes it has so far are never looked at for frames of
//      their own, and the bytes that follow may still complete it (a frame
//      the line paused in is then taken whole, late). Once the tool has sent
//      a frame after that, what comes answers that frame: when the line has
//      then been quiet past the same limit (counted from the sending when
//      that was later than the last byte), the held frame is given up with
//      every byte that came before the quiet, and the parse goes on from the
//      first byte that came after it.
//   5. Nothing is thrown away unjudged: at most 132 bytes ever wait, and a
//      read that does not fit the rest of the buffer is taken in two parts,
//      so the frame waiting at the front is completed and judged first.
//
// A frame taken is filed into its row only when it is an answer that fits
// it:
//   - a segment count of 0 describes no transfer: passed over;
//   - its data (the N - 1 bytes after the mode byte) must be exactly as long
//     as its row's, and for the output-buffer read (0x11) as long as the
//     count the last such read sent asked for (96 until one was sent). An
//     answer shorter or longer is a misfit: not filed, reported, and its
//     wait goes on. A row filled from bytes the answer never carried would
//     show a module's value that it never sent;
//   - a frame that does not fit and is byte for byte the frame last sent is
//     the line carrying back what the tool sent (a loop, an adapter that
//     hears itself): an echo, reported as such rather than as a misfit. A
//     frame that fits is filed even when it equals the frame sent: a
//     module's answer can be one (the baud change to index 0, answered with
//     status 0), and an echoing line shows itself on every other command.
//
// Why rule 4 holds a frame rather than giving up its start byte alone: a
// stray start byte and the answer behind it, then silence, look on the line
// exactly like a frame that paused after that many bytes, its payload holding
// what looks like an answer. Searching on from the next byte would forge
// answers out of such payloads (process data may hold any bytes). So bytes
// that came before a quiet inside a plausible frame are never a source of
// frames: the answer behind a stray start byte is lost when the line goes
// quiet right after it (its sender times out), and only what comes after the
// quiet is recovered: when the bytes the false start claims are complete
// (its check fails, rule 3), or at the quiet after the tool's next frame.
//
// What that guarantees:
//   - Only complete frames with a matching check byte are taken, each once,
//     in the order they arrived.
//   - Every frame the module sent is taken, whatever its payload holds and
//     however long the line pauses inside it, as long as the tool sends no
//     frame while it pauses and no bytes that are not a frame (noise, a
//     damaged frame) in front of it happen to form, together with its own
//     bytes, a complete frame whose check byte matches (no receiver can tell
//     such bytes from a frame).
//   - A frame that exists only inside the payload of a frame that arrives
//     whole and verified, or that the line paused in while no frame was
//     sent, is never taken.
//   - A stray start byte or a corrupted length byte holds the frames behind
//     it back until the bytes it claims are there (at most 133 from the
//     start byte); then they are taken as if it had not been there. Frames
//     that had come before the line went quiet behind it are dropped with
//     it; those that come after are taken at the latest at the quiet after
//     the tool's next frame.
#ifndef QUILLON_FRAMERX_H
#define QUILLON_FRAMERX_H

#include <chrono>
#include <cstdint>

#include "uartComm.h"

namespace quillon {

constexpr unsigned kRecvBufSize = 200;

using RecvClock = std::chrono::steady_clock;

// How much longer than its missing bytes need on the line a frame is waited
// for once the line has gone quiet (a USB adapter holds bytes back for up to
// its latency timer, a busy machine delays a sender).
constexpr std::chrono::milliseconds kQuietMargin{100};

// One read of the port into the reassembly buffer, every frame that can be
// decided parsed and filed, and the frame waiting at the front given up when
// the line has been quiet for too long (rule 4). 1 when a frame was taken.
int uartRecvPoll();

// Bytes the last uartRecvPoll read from the port; kReadMax (96) means more
// may be waiting.
unsigned recvLastRead();

// Parses what can be decided now (rules 1 to 3); never gives a waiting frame
// up. 1 when a frame was taken.
int frameAnalyse();

// Feeds bytes as if one read had brought them at `at` (tests and fuzzing;
// any count): the part of uartRecvPoll after its read.
int recvBytesFeed(const INT8U* bytes, unsigned n, RecvClock::time_point at = RecvClock::now());

// Rule 4 at `now`: holds the waiting frame at the front when the line has
// been quiet past the limit; gives a held frame up when the tool has sent a
// frame since and the line has been quiet past the limit again, and parses
// what follows. 1 when a frame was taken.
int recvQuietCheck(RecvClock::time_point now);

// When rule 4 will hold the frame waiting at the front, or give up the one
// it holds, if no byte comes before; time_point::max() when none waits or
// the frame held waits for the tool's next frame.
RecvClock::time_point recvGiveUpAt();

// When the frame waiting at the front will have all its bytes but the last
// if they keep the line's pace from the last read that brought bytes;
// time_point::max() when none waits. A receiver can sleep until then
// without looking at the port, and let the port wake it for the last byte,
// which is so taken the moment it arrives.
RecvClock::time_point recvNearlyCompleteAt();

// Answer pacing. The receiver learns how the module's answers arrive: how
// long the answer to each command is, and whether answers come at the
// line's pace a few bytes a read (a UART whose bytes are handed over as they
// arrive, as a pseudo-terminal or a small FIFO does) or whole at once (a
// USB adapter's packet, a peer that does not keep the line's pace). Once
// eight answers in a row have come at the line's pace, a few bytes a read,
// the sender sets the link's alarm (uartAlarmSet) for about when the answer
// to the frame it sent will be complete, and the receiver, with no frame
// begun, sleeps on that alarm instead of watching the port
// (recvAlarmAwaitedUntil). At the alarm it reads what has come; what is
// still missing, normally the last byte, it waits for on the port. So an
// answer's bytes arriving one by one wake it once or twice instead of once a
// read. The alarm of each answer is steered so that only about one in five
// finds the answer already whole (taken at the alarm, a little after its
// last byte); the others are taken the moment their last byte arrives, so
// the median time an answer takes is that of its last byte. Alarms that find
// nothing (a late module, an answer lost), or a whole answer even at the
// earliest alarm (a peer faster than the line), two in a row, make the
// receiver watch the port again until the answers show their pace anew.

// Called by the sender with each frame gone out whole, before any answer to
// it can be read (the link's FrameWritten).
void recvFrameSent(const INT8U* bytes, unsigned n);

// With no frame begun: the moment until which the receiver sleeps on the
// alarm rather than watching the port; a moment not after `now` when it
// watches the port. Receiver thread.
RecvClock::time_point recvAlarmAwaitedUntil(RecvClock::time_point now);

// The receiver's alarm wait ended with the alarm. True when the alarm was
// that of the frame last sent, whose answer is still awaited: the next
// uartRecvPoll judges what the alarm found. False for an alarm that fell
// while the receiver was taking that answer from the port: nothing is
// judged, and the receiver sleeps on the alarm again. Receiver thread.
bool recvAlarmRang();

// Whether the alarm is in use (the sender sets it for its frames).
bool recvAlarmInUse();

// Forgets what was learned of the answers: a new run starts by watching the
// port. Receiver thread, before the run's first frame is sent.
void recvPacingReset();

// The line rate (bit/s) rule 4 counts with; uartRecvPoll takes it from the
// port. 0: not known, counted as 1200, the slowest rate the tool offers.
void recvLineRateSet(INT32U rate);

// Bytes waiting in the reassembly buffer, the first of them, and a reset to
// empty (tests and fuzzing; receiver thread only).
unsigned recvPending();
const INT8U* recvPendingBytes();
void recvReset();

// Count of answers filed so far, and a wait for the next: returns when the
// count differs from `seen` or after `timeout`. Lets a waiter take an answer
// as soon as it is filed instead of at its next poll tick.
std::uint32_t filingCount();
void filingWait(std::uint32_t seen, std::chrono::microseconds timeout);

// What the receive path tells its owner of the verified frames it took but
// did not file. Called on the thread that parses (the receiver's), before
// the frame's trace.
class RecvEvents {
public:
    virtual ~RecvEvents() = default;
    // An answer to (cmd, mode) whose data is shorter or longer than its row.
    virtual void answerMisfit(INT8U cmd, INT8U mode) = 0;
    // A frame that does not fit, byte for byte the frame last sent.
    virtual void echoHeard() = 0;
};
// Null: none.
void recvEventsSet(RecvEvents* events);

// Observer of every frame put on the line or verified off it.
class FrameTrace {
public:
    virtual ~FrameTrace() = default;
    virtual void frameSent(const INT8U* bytes, unsigned n) = 0;
    virtual void frameReceived(const INT8U* bytes, unsigned n) = 0;
};
// Null: none. The observer is called on the sending or receiving thread:
// frameSent while commLock is held (so a frame is reported before its answer
// can be read), frameReceived for every verified frame, after its filing.
void frameTraceSet(FrameTrace* trace);
FrameTrace* frameTraceGet();

}  // namespace quillon

#endif  // QUILLON_FRAMERX_H
