/* SPDX-License-Identifier: MIT */
// The record of one run of quillon-run: what every output of the runner (the
// summary, the JSON lines, the JUnit report, the HTML report, the metrics
// file) describes, and the verdict.
//
// The engine's outcomes feed it (through the runner's RunObserver and its
// LinkEvents) from the test and receiver threads; an output takes a
// snapshot() and writes that, so two outputs of one run never disagree and
// a new output needs no counters of its own. Every call is thread-safe (one
// mutex, held only to update or copy); none blocks on I/O.
//
// Everything in it is of fixed size however long the run:
// - per command (in order of first use): exchanges, answers, error answers,
//   unanswered waits (and of those, the ones the window counts and logs as
//   time-outs, with the log's message), misfit answers, and the answer times
//   as exact summary figures (min, median, 99th percentile, max, sum) and a
//   histogram of AnswerTimes buckets;
// - the run cut into intervals of equal length from its start: per interval
//   and command, the same counts and an AnswerTimes histogram (median and
//   99th percentile per interval). There are at most maxIntervals of them;
//   when the run outgrows them, the interval length doubles and neighbours
//   are merged, so a 24-hour run with the defaults (1 s, 1440) has intervals
//   of 64 s;
// - the first maxEvents events (time-outs, error and misfit answers, link
//   losses and returns, the echo, the lost log record), each with its time,
//   its command and the log's message; later ones are counted only;
// - link losses with when they were lost and restored (the first 1000);
// - the module's identity as read, the run's facts, its start and end, and
//   whether it was interrupted.
// Times of the run are seconds since its start (the steady clock); the
// wall-clock start is in the facts.
#ifndef QUILLON_RUNRECORD_H
#define QUILLON_RUNRECORD_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "actionStep.h"
#include "exchangeResult.h"
#include "kvTypes.h"

namespace quillon {

// The runner's exit statuses. When more than one applies, the first of
// these in this order is given: kExitInterrupted (a second stop request
// ends the process at once), kExitPortNotOpened, kExitLogNotWritten (a
// timeout log record is only written for a failed exchange, so this run
// failed as well), kExitModuleFailed, kExitOutputNotWritten (a report, the
// trace, standard output or the run's rows of the results database not
// written in full, in a run that passed otherwise), kExitPassed.
constexpr int kExitPassed = 0;
constexpr int kExitModuleFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPortNotOpened = 3;
constexpr int kExitLogNotWritten = 4;
constexpr int kExitOutputNotWritten = 5;
constexpr int kExitInterrupted = 130;

// A histogram of answer times in fixed buckets, ten a decade (1, 1.25, 1.6,
// 2, 2.5, 3.15, 4, 5, 6.3, 8 times a power of ten): bucket 0 holds times
// below 10 us, bucket b (1 to kBuckets - 2) times from upperUs(b - 1) up to
// (not including) upperUs(b), the last one 10 s and more. Every bound a
// Prometheus histogram of 0.5 ms to 5 s wants (0.5, 1, 2, 5 times a power of
// ten) is a bucket edge.
class AnswerTimes {
public:
    static constexpr int kBuckets = 62;
    // The upper edge of bucket b in microseconds; infinity for the last.
    static double upperUs(int b);
    static int bucketOf(std::int64_t us);

    void add(std::int64_t us);
    void merge(const AnswerTimes& other);
    std::uint64_t count() const { return count_; }
    std::int64_t minUs() const { return minUs_; }
    std::int64_t maxUs() const { return maxUs_; }
    std::int64_t sumUs() const { return sumUs_; }
    std::uint32_t inBucket(int b) const { return buckets_[static_cast<std::size_t>(b)]; }
    // The q-quantile (0..1), interpolated in its bucket and kept within min
    // and max; 0 with no time.
    double quantileUs(double q) const;

private:
    std::array<std::uint32_t, kBuckets> buckets_{};
    std::uint64_t count_ = 0;
    std::int64_t minUs_ = 0, maxUs_ = 0, sumUs_ = 0;
};

// How an exchange ended.
enum class Outcome {
    answered,     // an answer, status 0
    errorAnswer,  // an answer with the module's error flag set
    unanswered,   // no answer in time
};

// What the runner knows of its run before it starts.
struct RunFacts {
    std::string host;     // this computer's name
    std::string port;     // "COM3"
    std::string device;   // "/dev/ttyUSB0"
    INT32U rate = 0;      // bit/s
    std::string version;  // of the program
    std::chrono::system_clock::time_point start{};
};

// The module's identity as the run read it (UTF-8, no line ends): each
// field the last text shown after an answer without the error flag; "" when
// none came.
struct ModuleIdentity {
    std::string deviceType, hardwareVersion, softwareVersion, productCode, serialNumber, revision, name;
    std::string nodeState, nodeId, bitRateIndex, bitRate;
};

class RunRecord {
public:
    struct Config {
        std::chrono::milliseconds interval{1000};  // the first interval length
        std::size_t maxIntervals = 1440;
        std::size_t maxEvents = 1000;
    };
    using Clock = std::chrono::steady_clock;

    // The whole run's figures of one command.
    struct Command {
        INT8U cmd = 0, mode = 0;
        std::string name;     // "device type"; "" for a command not in the cycle
        std::string message;  // the log's message of its time-outs (UTF-8), "" when none was logged
        // exchanges: requests sent and decided; unanswered: of those, the
        // ones whose own answer did not come in time (late ones included);
        // late: answers that came after their wait gave up; misfitted:
        // exchanges that got a frame in place of an answer and no answer;
        // misfits: such frames; unasked: answers no request waited for;
        // slow: answers in time but slower than the run's limit.
        std::uint64_t exchanges = 0, errors = 0, unanswered = 0, logged = 0, misfits = 0;
        std::uint64_t late = 0, misfitted = 0, unasked = 0, slow = 0;
        std::int64_t slowestUs = 0;  // the slowest of the slow answers
        std::int64_t limitUs = 0;    // the answer time limit of the command; 0 none
        AnswerTimes times;           // answers in time, error answers included
        // Order statistics of the answer times (nearest rank), microseconds
        // (0 with no answer): exact while timesExact, else within 1 %.
        std::int64_t minUs = 0, medianUs = 0, p99Us = 0, maxUs = 0;
        bool timesExact = true;
        double waitSeconds = 0;  // time spent waiting, answered or not
        std::uint64_t failed() const { return errors + unanswered + misfitted + slow; }
        std::string label() const;  // "0x01/1 device type"
    };
    // One command in one interval.
    struct IntervalCommand {
        std::uint64_t exchanges = 0, errors = 0, unanswered = 0, misfits = 0;
        AnswerTimes times;
    };
    struct Interval {
        double start = 0;                            // seconds since the run's start
        std::vector<IntervalCommand> commands;       // by index into Snapshot::commands; may be shorter
        std::uint64_t badFrames = 0, junkBytes = 0;  // the line's faults in it
    };
    enum class EventKind {
        timeout,
        errorAnswer,
        misfit,
        linkLost,
        linkRestored,
        echo,
        logWriteFailed,
        lateAnswer,
        unaskedAnswer,
        slowAnswer
    };
    struct Event {
        double at = 0;  // seconds since the start
        EventKind kind = EventKind::timeout;
        INT8U cmd = 0, mode = 0;  // for the kinds of a command
        std::string message;      // timeout: the log's message; logWriteFailed: path and reason
    };
    struct LinkLoss {
        double lostAt = 0;
        double restoredAt = -1;  // -1: not restored
    };
    struct Snapshot {
        RunFacts facts;
        ModuleIdentity identity;
        double seconds = 0;  // of the run so far, or in all once ended
        bool ended = false;
        bool interrupted = false;
        std::string openError;  // not "": the port did not open, and why
        long cycles = 0;
        std::vector<Command> commands;
        double intervalSeconds = 1;
        std::vector<Interval> intervals;
        std::vector<Event> events;
        std::uint64_t eventsLeftOut = 0;
        std::vector<LinkLoss> linkLosses;
        std::uint64_t linkLossesLeftOut = 0;
        bool echo = false;
        std::uint64_t badFrames = 0, junkBytes = 0;  // the line's faults
        long maxLineFaults = -1;  // more bad frames and junk bytes fail the run; -1 no bound
        // The last network time answered without the error flag.
        bool netTimeRead = false;
        INT32U netTimeMs = 0;
        INT16U netTimeDays = 0;
        std::string logPath, logError;    // the first log record that could not be written, and why
        std::uint64_t outputDropped = 0;  // lines of standard output left out (a blocked reader)
        std::uint64_t logLost = 0;        // timeout log records not written
        // The actions in the order given, each as far as it has come.
        std::vector<ActionStep> actions;

        std::uint64_t exchanges() const;
        std::uint64_t errors() const;
        std::uint64_t unanswered() const;
        std::uint64_t logged() const;  // the window's count of time-outs (written to the log or lost)
        std::uint64_t misfits() const;
        std::uint64_t late() const;
        std::uint64_t unasked() const;
        std::uint64_t slow() const;
        std::uint64_t failedExchanges() const;
    };

    RunRecord() : RunRecord(Config{}) {}
    explicit RunRecord(Config config);
    ~RunRecord();

    void factsSet(const RunFacts& facts, Clock::time_point start = Clock::now());
    // Answer time limits in microseconds: `all` for every command (0:
    // none) and per catalogue row (0: `all`). Before the run.
    void answerLimitsSet(std::int64_t all, const std::vector<std::pair<unsigned, std::int64_t>>& rows);
    void lineFaultBoundSet(long maxFaults);
    // Feeds, from any thread. An exchange as the engine decided it
    // (exchangeResult.h); its answer's data, when it had the module's
    // identity or network time and no error flag, is kept as the module's.
    void exchange(const ExchangeResult& result, Clock::time_point at = Clock::now());
    // The same from its outcome alone, answered at `latency` (records made
    // without an engine: tests, benchmarks).
    void exchange(INT8U cmd, INT8U mode, Outcome outcome, std::chrono::microseconds latency,
                  Clock::time_point at = Clock::now());
    // The last unanswered exchange of (cmd, mode) was counted and logged
    // with `message`.
    void timeoutLogged(INT8U cmd, INT8U mode, const std::string& message);
    void misfit(INT8U cmd, INT8U mode, Clock::time_point at = Clock::now());
    void unasked(unsigned row, Clock::time_point at = Clock::now());
    void badFrame(Clock::time_point at = Clock::now());
    void junk(unsigned n, Clock::time_point at = Clock::now());
    // True the first time: the caller says it once.
    bool echoHeard(Clock::time_point at = Clock::now());
    // True the first time.
    bool logWriteFailed(const std::string& path, const std::string& reason,
                        Clock::time_point at = Clock::now());
    void linkLost(Clock::time_point at = Clock::now());
    void linkRestored(Clock::time_point at = Clock::now());
    void cycleDone();
    void openFailed(const std::string& why);
    void outputDropped(std::uint64_t lines);
    // The timeout log record of a counted time-out was not written.
    void logRecordLost();
    void interrupted();
    void ended(Clock::time_point at = Clock::now());
    // The run's actions, in their order, before the run starts; then each
    // as it comes on: `begun` is when it started (its step's at).
    void actionsSet(const std::vector<ActionStep>& actions);
    void actionSet(std::size_t index, ActionStep step, Clock::time_point begun);

    // The counts of all commands so far, without copying the rest.
    struct Totals {
        std::uint64_t exchanges = 0, errors = 0, unanswered = 0, logged = 0, misfits = 0;
        std::uint64_t late = 0, unasked = 0, slow = 0, badFrames = 0, junkBytes = 0;
    };
    Totals totals() const;
    // The counts since the last call (since the start for the first): a
    // cycle's, when called once a cycle; they add up to totals().
    Totals totalsSinceLast();
    // Exchanges that failed (error answers and unanswered waits) so far;
    // lock-free, for a bound on failures.
    std::uint64_t failedExchanges() const { return failed_.load(); }
    long cycles() const { return cycles_.load(); }

    Snapshot snapshot() const;
    // The last network time read, ISO 8601 as a JSON value ("null" while
    // none was read, or its hour is beyond 0 to 23).
    std::string netTimeIso() const;
    // The last network time read, as numbers; false while none was.
    bool netTime(INT32U& ms, INT16U& days) const;
    // The data of the last answer in time without the error flag of each
    // catalogue row (by row; zeros past its bytes, all zeros while none
    // came): what the runner shows of the module, never an answer that came
    // before its request, late or unasked.
    using AnswerData = std::array<INT8U, MAXDATLEN>;
    std::vector<AnswerData> lastAnswers() const;

private:
    // An exchange's facts without a copy of its bytes.
    struct Exchange {
        unsigned row = 0;
        INT8U cmd = 0, mode = 0;
        ExchangeStatus status = ExchangeStatus::none;
        Clock::time_point sentAt{}, answeredAt{};
        const INT8U* data = nullptr;
        unsigned dataLen = 0;
        std::chrono::microseconds answerTime() const
        {
            if (answeredAt == Clock::time_point{} || answeredAt < sentAt) return std::chrono::microseconds(0);
            return std::chrono::duration_cast<std::chrono::microseconds>(answeredAt - sentAt);
        }
    };
    void exchangeOf(const Exchange& r, Clock::time_point at);
    struct State;
    mutable std::mutex lock_;
    std::unique_ptr<State> state_;
    std::atomic<std::uint64_t> failed_{0};
    Totals lastTotals_;  // under lock_
    std::atomic<long> cycles_{0};
};

// What fails a run, decided here only: a port that did not open, a time-out
// (the network time's too, a late answer's), an error answer, a misfit
// answer, an answer no request asked for, an answer slower than its limit,
// an echoing line, more line faults than the bound, a lost link, a log
// record that could not be written, an action that failed or did not run.
struct Verdict {
    bool passed = false;
    int exitStatus = kExitModuleFailed;
    std::vector<std::string> reasons;  // one line each, e.g. "3 exchanges unanswered"
};
Verdict verdictOf(const RunRecord::Snapshot& run);

// The status of a runner of several stations: the first of the stations'
// statuses in the order above (kExitInterrupted, kExitPortNotOpened,
// kExitLogNotWritten, kExitModuleFailed, kExitOutputNotWritten,
// kExitPassed); a status of none of these but kExitPassed comes before
// kExitPassed, so that no failure is lost; kExitPassed when there are none.
int worstExitStatus(const std::vector<int>& statuses);

// A network time (milliseconds since midnight, days since 1 January 1984)
// in ISO 8601 as a JSON value; "null" for an hour beyond 0 to 23.
std::string netTimeIsoOf(INT32U ms, INT16U days);

// The report name of a command of the cycle ("device type"), "" for others.
const char* commandName(INT8U cmd, INT8U mode);

}  // namespace quillon

#endif  // QUILLON_RUNRECORD_H
