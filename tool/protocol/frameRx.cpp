// SPDX-License-Identifier: MIT
// The receiver (frameRx.h): the port read, the filing of each answer that
// fits, and the pacing around the parser.
#include "frameRx.h"

#include "ackTableTool.h"
#include "commandCatalogue.h"
#include "uartLink.h"

namespace quillon {
void Receiver::sendsNote()
{
    const SentFrame last = sent_.last();
    if (last.count == sendsNoted_) return;
    // The frame sent before did not come back: no echo so far.
    if (!lastEchoed_) {
        echoRun_ = 0;
        suspectsReport();
    }
    lastEchoed_ = false;
    sendsNoted_ = last.count;
    parser_.frameSent(last.at);
}

void Receiver::suspectsReport()
{
    const unsigned n = suspectCount_;
    suspectCount_ = 0;
    RecvEvents* events = events_.load(std::memory_order_acquire);
    if (events == nullptr) return;
    for (unsigned i = 0; i < n; ++i)
        events->answerMisfit(suspects_[i].cmd, suspects_[i].mode, true, suspects_[i].at);
}

// Files a verified frame whose segment count is not 0 when it fits its row;
// a frame that does not is reported.
void Receiver::answerFile(const INT8U* frame, unsigned n, const COMMFORAT& rec, RecvClock::time_point at)
{
    const INT8U cmd = rec.ucCmd;
    const INT8U mode = rec.ucDatBuf[0];
    RecvEvents* events = events_.load(std::memory_order_acquire);
    const int row = orvan::catalogueRowOf(cmd, mode);
    if (row >= 0) {
        const unsigned want = orvan::outputRow(static_cast<unsigned>(row)) ? sent_.outputAsked()
                                                                           : orvan::kCatalogue[row].answerLen;
        if (rec.ucCmdInf.ucPdatLen - 1u == want) {
            if (events != nullptr) events->answerFiled(static_cast<unsigned>(row), rec, at);
            table_.answerFile(rec);
            return;
        }
    }
    if (!lastEchoed_ && sent_.isLast(frame, n)) {
        lastEchoed_ = true;
        if (++echoRun_ >= kEchoEvidence) {
            suspectCount_ = 0;
            if (events != nullptr) events->echoHeard();
        } else if (suspectCount_ < kEchoEvidence) {
            suspects_[suspectCount_++] = {cmd, mode, at};
            if (events != nullptr) events->echoSuspect(cmd, mode, at);
        }
        return;
    }
    if (events == nullptr) return;
    bool known = false;
    for (const orvan::CommandRow& r : orvan::kCatalogue) known = known || r.cmd == cmd;
    events->answerMisfit(cmd, mode, known, at);
}

bool Receiver::answerHeaderFits(const INT8U* head, unsigned n) const
{
    if (n < 2) return true;  // nothing of the header is there yet
    const INT8U cmd = head[1];
    for (unsigned i = 0; i < orvan::kCatalogueRows; ++i) {
        const orvan::CommandRow& row = orvan::kCatalogue[i];
        if (row.cmd != cmd) continue;
        if (n > 4 && !orvan::anyModeCommand(cmd) && row.mode != head[4]) continue;
        const unsigned want = orvan::outputRow(i) ? sent_.outputAsked() : row.answerLen;
        if (n > 2 && head[2] != want + 1u) continue;
        return true;
    }
    return false;
}

void Receiver::badFrameSeen()
{
    if (RecvEvents* events = events_.load(std::memory_order_acquire)) events->badFrameSeen();
}

void Receiver::junkDropped(unsigned n)
{
    if (RecvEvents* events = events_.load(std::memory_order_acquire)) events->junkDropped(n);
}

void Receiver::frameTaken(const INT8U* frame, unsigned n, const COMMFORAT& rec, RecvClock::time_point at)
{
    // Before the filing, so that the sender's next frame sees what this one
    // taught.
    pacer_.answerSeen(frame, n, at, sent_.last(), parser_.readsSinceEmpty(), parser_.byteTime());
    // A segment count of 0 describes no transfer: the frame is passed over.
    if (rec.ucSegPar.ucAllDatSegSize != 0) answerFile(frame, n, rec, at);
    if (FrameTrace* t = trace()) t->frameReceived(frame, n);
}

bool Receiver::feed(const INT8U* bytes, unsigned n, RecvClock::time_point at)
{
    sendsNote();
    return parser_.feed(bytes, n, at);
}

bool Receiver::quietCheck(RecvClock::time_point now)
{
    sendsNote();
    return parser_.quietCheck(now);
}

RecvClock::time_point Receiver::giveUpAt()
{
    sendsNote();
    return parser_.giveUpAt();
}

bool Receiver::poll()
{
    parser_.lineRateSet(link_.rate());
    // The quiet rule is applied at the moment the read began. The bytes it
    // brings count as arrived when it returned: the read waits for commLock
    // while a frame is written, and the frame is recorded as sent before
    // that lock is let go, so an answer to the frame is never stamped
    // before the frame's own sending (and one that was there before it is).
    const RecvClock::time_point now = RecvClock::now();
    const INT32U n = link_.read();
    const RecvClock::time_point read = RecvClock::now();
    lastRead_ = n <= kReadMax ? n : kReadMax;
    bool taken = false;
    if (n > 0) taken = feed(link_.readBuf(), lastRead_, read);
    if (quietCheck(now)) taken = true;
    // A full read is followed by another at once; the alarm is judged by
    // the last.
    if (pacer_.alarmToJudge() && lastRead_ < kReadMax)
        pacer_.alarmJudge(n > 0, taken, parser_.pendingBytes(), parser_.pending());
    return taken;
}

void Receiver::frameSent(const INT8U* bytes, unsigned n, RecvClock::time_point at)
{
    const RecvClock::time_point alarmAt = pacer_.alarmFor(bytes, n, at, byteTimeAt(link_.rate()));
    if (alarmAt == RecvClock::time_point::max()) {
        sent_.note(bytes, n, at, RecvClock::time_point{});
    } else {
        // Set before the frame is recorded: an alarm that fell for the frame
        // before, and rings before this setting replaces it, is then known
        // stale.
        link_.alarmSet(alarmAt);
        sent_.note(bytes, n, at, alarmAt);
    }
    if (RecvEvents* events = events_.load(std::memory_order_acquire))
        events->requestSent(frameKey(bytes, n), at);
}

RecvClock::time_point Receiver::alarmAwaitedUntil(RecvClock::time_point now)
{
    return pacer_.awaitedUntil(now, parser_.pending() > 0, sent_.last());
}

bool Receiver::alarmRang()
{
    return pacer_.alarmRang(sent_.last());
}

void Receiver::pacingReset()
{
    pacer_.reset(sent_.last());
    link_.alarmSet(RecvClock::time_point::max());
}

}  // namespace quillon
