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
    sendsNoted_ = last.count;
    parser_.frameSent(last.at);
}

// Files a verified frame whose segment count is not 0 when it fits its row;
// a frame that does not is reported.
void Receiver::answerFile(const INT8U* frame, unsigned n, const COMMFORAT& rec)
{
    const INT8U cmd = rec.ucCmd;
    const INT8U mode = rec.ucDatBuf[0];
    const int row = orvan::catalogueRowOf(cmd, mode);
    if (row < 0) return;  // no row expects it: dropped
    const unsigned want =
        orvan::outputRow(static_cast<unsigned>(row)) ? sent_.outputAsked() : orvan::kCatalogue[row].answerLen;
    if (rec.ucCmdInf.ucPdatLen - 1u == want) {
        table_.answerFile(rec);
        return;
    }
    RecvEvents* events = events_.load(std::memory_order_acquire);
    if (events == nullptr) return;
    if (sent_.isLast(frame, n))
        events->echoHeard();
    else
        events->answerMisfit(cmd, mode);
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

void Receiver::frameTaken(const INT8U* frame, unsigned n, const COMMFORAT& rec, RecvClock::time_point at)
{
    // Before the filing, so that the sender's next frame sees what this one
    // taught.
    pacer_.answerSeen(frame, n, at, sent_.last(), parser_.readsSinceEmpty(), parser_.byteTime());
    // A segment count of 0 describes no transfer: the frame is passed over.
    if (rec.ucSegPar.ucAllDatSegSize != 0) answerFile(frame, n, rec);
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
    parser_.lineRateSet(uartPortRate());
    // Every byte this read takes was there when it began.
    const RecvClock::time_point now = RecvClock::now();
    const INT32U n = uartDatRead();
    lastRead_ = n <= kReadMax ? n : kReadMax;
    bool taken = false;
    if (n > 0) taken = feed(readBuf, lastRead_, now);
    if (quietCheck(now)) taken = true;
    // A full read is followed by another at once; the alarm is judged by
    // the last.
    if (pacer_.alarmToJudge() && lastRead_ < kReadMax)
        pacer_.alarmJudge(n > 0, taken, parser_.pendingBytes(), parser_.pending());
    return taken;
}

void Receiver::frameSent(const INT8U* bytes, unsigned n, RecvClock::time_point at)
{
    const RecvClock::time_point alarmAt = pacer_.alarmFor(bytes, n, at, byteTimeAt(uartPortRate()));
    if (alarmAt == RecvClock::time_point::max()) {
        sent_.note(bytes, n, at, RecvClock::time_point{});
        return;
    }
    // Set before the frame is recorded: an alarm that fell for the frame
    // before, and rings before this setting replaces it, is then known stale.
    uartAlarmSet(alarmAt);
    sent_.note(bytes, n, at, alarmAt);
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
    uartAlarmSet(RecvClock::time_point::max());
}

}  // namespace quillon
