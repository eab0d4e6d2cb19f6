// SPDX-License-Identifier: MIT
// The ledger of requests and their answers (exchangeResult.h).
#include "exchangeResult.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ackTable.h"
#include "commandCatalogue.h"

namespace quillon {

// Keeps one slot for each catalogue row and moves it through its phases as the sender, the waiting
// thread and the receive path report what happened and when. A request normally goes from sent to
// waiting, and is decided when its wait ends, when an answer comes past the deadline, when settle
// finds its time up or when the row is sent again. All slots are shared under one lock. Results
// are gathered in locals while it is held and go to the sink after its release, so a sink may call
// back into the ledger. The row numbers index the slot array directly, hence the size check.
static_assert(kLedgerRows == orvan::kCatalogueRows, "one slot a catalogue row");

namespace {

// The answer's data after its mode byte.
void dataTake(ExchangeResult& r, const COMMFORAT& rec)
{
    // The length counts the mode byte, so 5 gives 4 data bytes. A length of 0 is tested first
    // because subtracting 1u from it would wrap to a huge count.
    const unsigned n = rec.ucCmdInf.ucPdatLen > 0 ? rec.ucCmdInf.ucPdatLen - 1u : 0u;
    r.dataLen = std::min<unsigned>(n, MAXDATLEN - 1);
    std::memcpy(r.data.data(), rec.ucDatBuf + 1, r.dataLen);
}

}  // namespace

// Drops open requests without handing them to the sink. An answer still on its way from before the
// reset finds an idle slot and counts as unasked.
void ExchangeLedger::reset()
{
    std::lock_guard<std::mutex> hold(lock_);
    slots_ = {};
    lastOpened_ = kLedgerRows;
}

// Call with the lock held. The status goes only into the copy in `out`, and the slot keeps its
// result. Every status but answered and errorFlag leaves the slot in awaitingLate, so callers that
// decide late must set it to idle themselves.
void ExchangeLedger::decide(Slot& s, ExchangeStatus status, ExchangeResult& out)
{
    out = s.result;
    out.status = status;
    // A misfit keeps its time, as that says when the frame in place of the answer came.
    if (status == ExchangeStatus::none) {
        out.answeredAt = {};
        out.dataLen = 0;
    }
    s.phase = status == ExchangeStatus::answered || status == ExchangeStatus::errorFlag ? Phase::idle
                                                                                        : Phase::awaitingLate;
    // Wakes a settle that sleeps until a deadline, so that it looks again at what is still
    // undecided.
    decided_.notify_all();
}

void ExchangeLedger::requestSent(unsigned row, INT8U cmd, INT8U mode, Clock::time_point sentAt)
{
    if (row >= kLedgerRows) return;
    ExchangeResult earlier;
    bool handOut = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        Slot& s = slots_[row];
        // A request that was sent but never waited for is overwritten without a result.
        if ((s.phase == Phase::waiting || s.phase == Phase::undecided) && s.waited) {
            decide(s, s.misfit ? ExchangeStatus::misfit : ExchangeStatus::none, earlier);
            handOut = true;
        }
        s = Slot{};
        s.phase = Phase::sent;
        s.result.row = row;
        s.result.cmd = cmd;
        s.result.mode = mode;
        s.result.sentAt = sentAt;
        // The deadline is unknown until the wait begins. Until then the maximum lets any later
        // arrival pass the time checks.
        s.deadline = Clock::time_point::max();
        lastOpened_ = row;
    }
    if (handOut) sink_.exchangeDone(earlier);
}

void ExchangeLedger::waitBegan(unsigned row, INT8U cmd, INT8U mode, Clock::time_point start,
                               Clock::time_point deadline)
{
    if (row >= kLedgerRows) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        Slot& s = slots_[row];
        if (s.phase == Phase::sent && !s.waited) {
            s.phase = Phase::waiting;
            s.waited = true;
            s.deadline = deadline;
            return;
        }
    }
    // Nothing went out for it: the request counts as sent now.
    requestSent(row, cmd, mode, start);
    // requestSent takes and releases the lock itself, so the lock must be free before that call
    // and is taken anew here.
    std::lock_guard<std::mutex> hold(lock_);
    Slot& s = slots_[row];
    s.phase = Phase::waiting;
    s.waited = true;
    s.deadline = deadline;
}

void ExchangeLedger::waitEnded(unsigned row, INT8U status)
{
    if (row >= kLedgerRows) return;
    ExchangeResult out[2]{};
    unsigned n = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        Slot& s = slots_[row];
        // An answer past the deadline may already have decided this exchange while the wait was
        // still returning. Going on would hand it out twice.
        if (s.phase != Phase::waiting) return;
        if (s.answered && s.result.answeredAt <= s.deadline) {
            decide(s, s.result.status, out[n++]);
        } else if (s.answered) {
            // Its answer came before its wait began, but after the wait's time.
            const ExchangeResult answer = s.result;
            decide(s, s.misfit ? ExchangeStatus::misfit : ExchangeStatus::none, out[n++]);
            s.result = answer;
            decide(s, ExchangeStatus::late, out[n++]);
            s.phase = Phase::idle;
        } else if (status == orvan::kNoAnswer) {
            decide(s, s.misfit ? ExchangeStatus::misfit : ExchangeStatus::none, out[n++]);
        } else {
            // Took an answer older than the request: its own may still come.
            s.phase = Phase::undecided;
            return;
        }
    }
    for (unsigned i = 0; i < n; ++i) sink_.exchangeDone(out[i]);
}

void ExchangeLedger::answerArrived(unsigned row, const COMMFORAT& rec, Clock::time_point at)
{
    if (row >= kLedgerRows) return;
    const ExchangeStatus flagged =
        rec.ucSegPar.ucErr != 0 ? ExchangeStatus::errorFlag : ExchangeStatus::answered;
    ExchangeResult out[2]{};
    unsigned n = 0;
    bool unasked = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The comparison is strict: an answer stamped at exactly the send time is not taken as
        // this request's own.
        Slot& s = slots_[row];
        // Only an answer that arrived after its request went out is its own.
        const bool after = at > s.result.sentAt;
        switch (s.phase) {
            case Phase::sent:
            case Phase::waiting:
                // Only the first answer is kept; a second one before the wait ends is unasked and
                // leaves the stored one untouched.
                if (!after || s.answered) {
                    unasked = true;
                    break;
                }
                if (s.phase == Phase::sent || at <= s.deadline) {
                    // Decided when the wait ends.
                    s.answered = true;
                    s.result.status = flagged;
                    s.result.answeredAt = at;
                    dataTake(s.result, rec);
                    break;
                }
                // With a deadline of 50 ms, an answer at 60 ms gives two results, none or misfit
                // and then late. The first is decided before the answer's time is stored, so a
                // misfit keeps the time of its own frame.
                decide(s, s.misfit ? ExchangeStatus::misfit : ExchangeStatus::none, out[n++]);
                s.result.answeredAt = at;
                dataTake(s.result, rec);
                decide(s, ExchangeStatus::late, out[n++]);
                s.phase = Phase::idle;
                break;
            case Phase::undecided:
                if (!after) {
                    unasked = true;
                    break;
                }
                s.result.answeredAt = at;
                dataTake(s.result, rec);
                if (at <= s.deadline) {
                    decide(s, flagged, out[n++]);
                } else {
                    decide(s, s.misfit ? ExchangeStatus::misfit : ExchangeStatus::none, out[n++]);
                    s.result.answeredAt = at;
                    dataTake(s.result, rec);
                    decide(s, ExchangeStatus::late, out[n++]);
                    s.phase = Phase::idle;
                }
                break;
            case Phase::awaitingLate:
                if (!after) {
                    unasked = true;
                    break;
                }
                s.result.answeredAt = at;
                dataTake(s.result, rec);
                decide(s, ExchangeStatus::late, out[n++]);
                // Late is told once per request; a further answer is unasked.
                s.phase = Phase::idle;
                break;
            case Phase::idle:
                unasked = true;
                break;
        }
    }
    for (unsigned i = 0; i < n; ++i) sink_.exchangeDone(out[i]);
    if (unasked) sink_.answerUnasked(row);
}

// Call with the lock held, and use the pointer only while it is. An exact row is returned in
// whatever phase it is, so callers check the phase. Otherwise only the row last sent is
// considered: a frame of a known command must match its command, one of an unknown command need
// not.
ExchangeLedger::Slot* ExchangeLedger::misfitSlot(INT8U cmd, INT8U mode, bool known)
{
    const auto open = [](const Slot& s) {
        return s.phase == Phase::sent || s.phase == Phase::waiting || s.phase == Phase::undecided;
    };
    // The row of the frame's command and mode; else a request of the same
    // command that waits; else the request last sent while it waits.
    const int exact = orvan::catalogueRowOf(cmd, mode);
    if (exact >= 0) return &slots_[static_cast<unsigned>(exact)];
    if (lastOpened_ >= kLedgerRows || !open(slots_[lastOpened_])) return nullptr;
    if (!known || slots_[lastOpened_].result.cmd == cmd) return &slots_[lastOpened_];
    return nullptr;
}

void ExchangeLedger::misfitMark(Slot& s, Clock::time_point at)
{
    if (s.phase != Phase::sent && s.phase != Phase::waiting && s.phase != Phase::undecided) return;
    // Only the first such frame within the request's time sets the mark and the time.
    if (at > s.result.sentAt && at <= s.deadline && !s.misfit) {
        s.misfit = true;
        s.result.answeredAt = at;
    }
}

void ExchangeLedger::misfitArrived(INT8U cmd, INT8U mode, bool known, Clock::time_point at)
{
    INT8U ofCmd = cmd, ofMode = mode;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (Slot* s = misfitSlot(cmd, mode, known)) {
            // An idle slot may hold an old request or none, so the frame's own command and mode
            // are reported then.
            if (s->phase != Phase::idle) {
                ofCmd = s->result.cmd;
                ofMode = s->result.mode;
            }
            misfitMark(*s, at);
        }
    }
    sink_.misfitHeard(ofCmd, ofMode);
}

void ExchangeLedger::misfitSuspected(INT8U cmd, INT8U mode, Clock::time_point at)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Passing true keeps the frame from being put down to a request of another command.
    if (Slot* s = misfitSlot(cmd, mode, true)) misfitMark(*s, at);
}

void ExchangeLedger::settle(bool wait)
{
    std::vector<ExchangeResult> out;
    {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            const Clock::time_point now = Clock::now();
            Clock::time_point next = Clock::time_point::max();
            for (Slot& s : slots_) {
                if (s.phase != Phase::undecided) continue;
                if (s.deadline <= now) {
                    out.emplace_back();
                    decide(s, s.misfit ? ExchangeStatus::misfit : ExchangeStatus::none, out.back());
                } else {
                    next = std::min(next, s.deadline);
                }
            }
            if (!wait || next == Clock::time_point::max()) break;
            // Sleeps to the nearest deadline with the lock released, so answers can still decide
            // slots. With deadlines at 20 and 50 ms and no answer, it wakes at each and decides
            // one slot each time.
            decided_.wait_until(hold, next);
        }
    }
    for (const ExchangeResult& r : out) sink_.exchangeDone(r);
}

}  // namespace quillon
