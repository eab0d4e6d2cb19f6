/* SPDX-License-Identifier: MIT */
// Receive path: the receiver of the tool, which reads the port, feeds what
// it read to its parser (frameParser.h: which bytes are a frame), files each
// answer that fits its row into the tool's acknowledge table and paces its
// reads by the answers' pace (answerPacing.h). The receiver thread owns the
// one receiver the functions below act on; the senders only tell it of each
// frame they send.
//
// A frame taken is filed into its row only when it is an answer that fits
// it:
//   - a segment count of 0 describes no transfer: passed over;
//   - its data (the N - 1 bytes after the mode byte) must be exactly as long
//     as the command catalogue's answer to it (commandCatalogue.h), the
//     row's length, and for the output-buffer read (0x11) as long as the
//     count the last such read sent asked for (96 until one was sent). An
//     answer shorter or longer is a misfit: not filed, reported, and its
//     wait goes on. A row filled from bytes the answer never carried would
//     show a module's value that it never sent;
//   - a frame that does not fit and is byte for byte the frame last sent
//     looks like the line carrying back what the tool sent (a loop, an
//     adapter that hears itself). One such frame is no evidence: a module's
//     answer one byte short can equal its request (7E 13 01 11 01 7C).
//     Such a frame is held back as a suspect; when kEchoEvidence frames
//     sent in a row each came back so (answers between them or not), which
//     no module does, the line echoes: the suspects were the echo, and so
//     is every frame that comes back so from then on. When a frame sent did
//     not come back before the next one went out, the suspects are reported
//     as misfits after all. A frame that fits is filed even when it equals
//     the frame sent: a module's answer can be one (the baud change to index
//     0, answered with status 0).
//   - a verified frame of a command no row has is reported too: it came in
//     place of an answer.
//
// The same rows tell the parser which waiting frames the line paused in
// could be answers (frameParser.h, rule 4): a header fits when some row has
// its command, its mode once the mode byte is there, and a payload of that
// row's length plus the mode byte (for the output-buffer read the count last
// asked for), as far as those bytes are there.
#ifndef QUILLON_FRAMERX_H
#define QUILLON_FRAMERX_H

#include <atomic>
#include <chrono>
#include <cstdint>

#include "answerPacing.h"
#include "frameParser.h"
#include "sentFrame.h"
#include "uartComm.h"

namespace quillon {

// Frames in a row that are each byte for byte the frame just sent, from
// which the line counts as echoing.
constexpr unsigned kEchoEvidence = 3;

// What the receive path tells its owner of the verified frames it took and
// of what it threw away. Called on the thread that parses (the receiver's),
// before the frame's trace; `at` is when the read that completed the frame
// was made (its last byte had arrived by then).
class RecvEvents {
public:
    virtual ~RecvEvents() = default;
    // The sender: a frame of command and mode `key` (frameKey) has gone out
    // whole at `at`; called on the sending thread, before any answer to it
    // can be read. The default ignores it.
    virtual void requestSent(unsigned /*key*/, RecvClock::time_point /*at*/) {}
    // A frame held back as an echo suspect (it equals the frame just sent
    // and fits no row): told at once so that the request it came for is not
    // taken for unanswered; counted later as answerMisfit, or as the echo.
    virtual void echoSuspect(INT8U /*cmd*/, INT8U /*mode*/, RecvClock::time_point /*at*/) {}
    // An answer that fits catalogue row `row`, just before it is filed (its
    // status is set after this returns). The default ignores it.
    virtual void answerFiled(unsigned /*row*/, const COMMFORAT& /*rec*/, RecvClock::time_point /*at*/) {}
    // A verified frame that is no answer the tool files: of a known command
    // (`known`) whose length or mode fits no row, or of a command no row
    // has. Not filed.
    virtual void answerMisfit(INT8U cmd, INT8U mode, bool known, RecvClock::time_point at) = 0;
    // The line echoes (kEchoEvidence frames in a row came back as sent);
    // told again for every later frame that came back so.
    virtual void echoHeard() = 0;
    // A frame whose check byte did not match; bytes that were part of no
    // frame taken (frameParser.h).
    virtual void badFrameSeen() {}
    virtual void junkDropped(unsigned /*n*/) {}
};

class AckTable;
class Link;

// Observer of every frame put on the line or verified off it.
class FrameTrace {
public:
    virtual ~FrameTrace() = default;
    virtual void frameSent(const INT8U* bytes, unsigned n) = 0;
    virtual void frameReceived(const INT8U* bytes, unsigned n) = 0;
};

// One parser, one pacer and the record of the frames sent, filing into its
// station's acknowledge table. Its calls are the receiver thread's, but for
// frameSent (the senders') and alarmInUse.
class Receiver : private FrameSink {
public:
    // Reads, waits and sets its alarm on `link`; both outlive it.
    Receiver(AckTable& table, Link& link) : parser_(*this), table_(table), link_(link) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // The link it reads, and its senders write on.
    Link& link() { return link_; }

    // One read of the port (Link::read), parsed and filed, and the quiet
    // rule applied at the moment the read began. True when a frame was taken.
    bool poll();
    // Bytes the last poll read from the port; kReadMax (96) means more may
    // be waiting.
    unsigned lastRead() const { return lastRead_; }
    // Feeds bytes as if one read had brought them at `at` (any count): what
    // poll does after its read.
    bool feed(const INT8U* bytes, unsigned n, RecvClock::time_point at);
    bool quietCheck(RecvClock::time_point now);
    bool analyse() { return parser_.analyse(); }
    RecvClock::time_point giveUpAt();
    RecvClock::time_point nearlyCompleteAt() const { return parser_.nearlyCompleteAt(); }

    // The sender, with each frame gone out whole at `at`, before any answer
    // to it can be read: recorded, and the link's alarm set for its answer
    // while the alarm is in use.
    void frameSent(const INT8U* bytes, unsigned n, RecvClock::time_point at);
    SentFrame lastSent() const { return sent_.last(); }

    RecvClock::time_point alarmAwaitedUntil(RecvClock::time_point now);
    bool alarmRang();
    bool alarmInUse() const { return pacer_.inUse(); }
    void pacingReset();

    void lineRateSet(INT32U rate) { parser_.lineRateSet(rate); }
    unsigned pending() const { return parser_.pending(); }
    const INT8U* pendingBytes() const { return parser_.pendingBytes(); }
    void reset() { parser_.reset(); }

    // Reports the frames held back as echo suspects as misfits (the end of
    // a run: no more frames will be sent to tell).
    void suspectsFlush() { suspectsReport(); }
    // Null: none.
    void eventsSet(RecvEvents* events) { events_.store(events, std::memory_order_release); }
    // Null: none. Called on the sending or receiving thread: frameSent while
    // commLock is held (so a frame is reported before its answer can be
    // read), frameReceived for every verified frame, after its filing.
    void traceSet(FrameTrace* trace) { trace_.store(trace, std::memory_order_release); }
    FrameTrace* trace() const { return trace_.load(std::memory_order_acquire); }

private:
    void frameTaken(const INT8U* frame, unsigned n, const COMMFORAT& rec, RecvClock::time_point at) override;
    bool answerHeaderFits(const INT8U* head, unsigned n) const override;
    void badFrameSeen() override;
    void junkDropped(unsigned n) override;
    void answerFile(const INT8U* frame, unsigned n, const COMMFORAT& rec, RecvClock::time_point at);
    // Tells the parser of frames sent since it was last told.
    void sendsNote();

    FrameParser parser_;
    AckTable& table_;
    Link& link_;
    AnswerPacer pacer_;
    SentFrames sent_;
    std::atomic<RecvEvents*> events_{nullptr};
    std::atomic<FrameTrace*> trace_{nullptr};
    unsigned lastRead_ = 0;
    unsigned sendsNoted_ = 0;
    // Frames sent in a row that came back as sent; whether the one last
    // sent did; the suspects held back (echoes or misfits).
    struct Suspect {
        INT8U cmd, mode;
        RecvClock::time_point at;
    };
    void suspectsReport();
    unsigned echoRun_ = 0;
    bool lastEchoed_ = false;
    Suspect suspects_[kEchoEvidence] = {};
    unsigned suspectCount_ = 0;
};

// The receiver's calls, on the receiver of the window's station (defined by
// the station adapter, tool/engine/stationAdapter.cpp).
//
// One read of the port into the reassembly buffer, every frame that can be
// decided parsed and filed, and the quiet rule applied. 1 when a frame was
// taken.
int uartRecvPoll();
unsigned recvLastRead();
// Parses what can be decided now (rules 1 to 3); never holds or gives a
// frame up. 1 when a frame was taken.
int frameAnalyse();
// The receiver's feed and quiet rule, for tests: true when a frame was taken.
bool recvBytesFeed(const INT8U* bytes, unsigned n, RecvClock::time_point at = RecvClock::now());
bool recvQuietCheck(RecvClock::time_point now);
RecvClock::time_point recvGiveUpAt();
RecvClock::time_point recvNearlyCompleteAt();
// Called by the sender with each frame gone out whole, before any answer to
// it can be read (the link's FrameWritten).
void recvFrameSent(const INT8U* bytes, unsigned n);
// With no frame begun: the moment until which the receiver sleeps on the
// alarm rather than watching the port; a moment not after `now` when it
// watches the port.
RecvClock::time_point recvAlarmAwaitedUntil(RecvClock::time_point now);
// The receiver's alarm wait ended with the alarm. True when the alarm was
// that of the frame last sent, whose answer is still awaited: the next
// uartRecvPoll judges what the alarm found. False for an alarm that fell
// while the receiver was taking that answer from the port: nothing is
// judged, and the receiver sleeps on the alarm again.
bool recvAlarmRang();
// Whether the alarm is in use (the sender sets it for its frames).
bool recvAlarmInUse();
// Forgets what was learned of the answers: a new run starts by watching the
// port. Receiver thread, before the run's first frame is sent.
void recvPacingReset();
// The line rate (bit/s) the quiet rule counts with; uartRecvPoll takes it
// from the port. 0: not known, counted as 1200.
void recvLineRateSet(INT32U rate);
// Bytes waiting in the reassembly buffer, the first of them, and a reset to
// empty (the line rate is kept).
unsigned recvPending();
const INT8U* recvPendingBytes();
void recvReset();
// Null: none.
void recvEventsSet(RecvEvents* events);

// Count of answers filed so far into the window's station's table, and a
// wait for the next (AckTable::filings, AckTable::filingWait).
std::uint32_t filingCount();
void filingWait(std::uint32_t seen, std::chrono::microseconds timeout);

// The trace of the window's station's receiver (Receiver::traceSet).
void frameTraceSet(FrameTrace* trace);
FrameTrace* frameTraceGet();

}  // namespace quillon

#endif  // QUILLON_FRAMERX_H
