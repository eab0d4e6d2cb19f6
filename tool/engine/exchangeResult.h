/* SPDX-License-Identifier: MIT */
// What became of one exchange, as the engine hands it to its observers: the
// facts of the line (when the request left, when its answer came, its
// bytes), decided by when things happened, not by what a wait took from the
// acknowledge table.
//
// An answer belongs to a request only if it arrived after that request had
// gone out whole and before its wait gave up. The acknowledge table keeps a
// filed answer until a wait takes it, so a wait can take an answer that came
// before its own request (an answer sent twice, a module ahead of the tool,
// a module that streams answers unasked): the window shows that answer as
// the table says, but the exchange had no answer of its own unless its own
// answer still comes within its time.
#ifndef QUILLON_EXCHANGERESULT_H
#define QUILLON_EXCHANGERESULT_H

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "uartComm.h"

namespace quillon {

enum class ExchangeStatus : std::uint8_t {
    answered,   // its own answer came in time, without the error flag
    errorFlag,  // its own answer came in time, with the module's error flag
    late,       // its own answer came after its wait gave up (handed out a second time; see below)
    misfit,     // no answer that fits came in time, but a frame in place of one did
    none,       // nothing came in time
};

struct ExchangeResult {
    using Clock = std::chrono::steady_clock;
    unsigned row = 0;         // catalogue row (commandCatalogue.h)
    INT8U cmd = 0, mode = 0;  // as sent
    // When the request's last byte had been handed to the line, and when the
    // answer's last byte had arrived (the read that brought it began; {} for
    // none). For a misfit, when the frame in place of the answer came.
    Clock::time_point sentAt{}, answeredAt{};
    ExchangeStatus status = ExchangeStatus::none;
    // The answer's data, the bytes after its mode byte (answered, errorFlag,
    // late).
    unsigned dataLen = 0;
    std::array<INT8U, MAXDATLEN> data{};

    // From the request's last byte on the line to the answer's last byte
    // off it; 0 without an answer.
    std::chrono::microseconds answerTime() const
    {
        if (answeredAt == Clock::time_point{} || answeredAt < sentAt) return std::chrono::microseconds(0);
        return std::chrono::duration_cast<std::chrono::microseconds>(answeredAt - sentAt);
    }
};

// Where the ledger hands what it decides. Called on the thread that decided
// it (the waiting thread, or the receiver's), with no lock of the ledger held.
class ExchangeSink {
public:
    virtual ~ExchangeSink() = default;
    // Once an exchange, when decided. An exchange handed out as none or
    // misfit whose own answer still comes before the next request of its row
    // is handed out again, with status late: its first status stands (it was
    // not answered in time), the second adds that an answer did come.
    virtual void exchangeDone(const ExchangeResult& result) = 0;
    // An answer that fits a row for which no request was waiting (an answer
    // sent twice, a stream of answers nobody asked for).
    virtual void answerUnasked(unsigned row) = 0;
    // A frame in place of an answer (answerMisfit of the receive path), put
    // down to the command that was waiting for an answer: (cmd, mode) of
    // that request, or of the frame when none was.
    virtual void misfitHeard(INT8U cmd, INT8U mode) = 0;
};

// Rows of the tool's acknowledge table (the catalogue's).
constexpr unsigned kLedgerRows = 27;

// The requests waiting for answers and what came for them, one slot a
// catalogue row; owned by the engine of the station. Every call is
// thread-safe.
class ExchangeLedger {
public:
    using Clock = ExchangeResult::Clock;
    explicit ExchangeLedger(ExchangeSink& sink) : sink_(sink) {}

    // Forgets every request (a new run).
    void reset();
    // The sender: the request of `row` (sent as cmd, mode) has gone out whole
    // at `sentAt`, before any answer to it can be read (frameRx.h). An
    // earlier request of the row still undecided is decided now.
    void requestSent(unsigned row, INT8U cmd, INT8U mode, Clock::time_point sentAt);
    // The wait for the request of `row` began at `start` and gives up at
    // `deadline`. When no request of the row was recorded as sent since its
    // last wait (the send failed), the request counts as sent at `start`.
    void waitBegan(unsigned row, INT8U cmd, INT8U mode, Clock::time_point start, Clock::time_point deadline);
    // The wait of `row` ended having taken `status` (0xFF: nothing). Its own
    // answer, if one came, decides it; a wait that took an answer older than
    // its request stays undecided until its own answer comes or its time is
    // up (settle).
    void waitEnded(unsigned row, INT8U status);
    // Receive path: an answer fitting `row` arrived at `at` (before it is
    // filed), and a frame in place of an answer.
    void answerArrived(unsigned row, const COMMFORAT& rec, Clock::time_point at);
    void misfitArrived(INT8U cmd, INT8U mode, bool known, Clock::time_point at);
    // A frame that may be an echo or a misfit (frameRx.h): its request is
    // decided as having had a misfit unless its answer comes; not counted.
    void misfitSuspected(INT8U cmd, INT8U mode, Clock::time_point at);
    // Decides the requests whose time is up by `now`; with `wait`, first
    // waits until every undecided request is decided or its time is up.
    void settle(bool wait);

private:
    enum class Phase : std::uint8_t {
        idle,          // no request waits: an answer now is unasked
        sent,          // sent, its wait not yet begun
        waiting,       // its wait is on
        undecided,     // its wait took an older answer; its own may still come until the deadline
        awaitingLate,  // handed out as none or misfit; an answer now is late
    };
    struct Slot {
        Phase phase = Phase::idle;
        ExchangeResult result;  // row, cmd, mode, sentAt; the answer once one came
        Clock::time_point deadline{};
        bool answered = false;  // its own answer came (in result)
        bool waited = false;    // a wait began for it: it is an exchange
        bool misfit = false;    // a frame in place of an answer came in time
    };
    // Fills `out` with what `s` is decided as and leaves the slot's phase
    // accordingly.
    void decide(Slot& s, ExchangeStatus status, ExchangeResult& out);
    // The slot a frame in place of an answer belongs to, or null.
    Slot* misfitSlot(INT8U cmd, INT8U mode, bool known);
    // Marks the slot as having had a misfit when the frame came in its wait.
    void misfitMark(Slot& s, Clock::time_point at);

    ExchangeSink& sink_;
    std::mutex lock_;
    std::condition_variable decided_;
    std::array<Slot, kLedgerRows> slots_{};
    unsigned lastOpened_ = kLedgerRows;  // the row last sent, kLedgerRows for none
};

}  // namespace quillon

#endif  // QUILLON_EXCHANGERESULT_H
