// SPDX-License-Identifier: MIT
#include "runRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "commandCatalogue.h"
#include "gbkText.h"
#include "testWindow.h"

namespace quillon {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kMantissas[10] = {1.0, 1.25, 1.6, 2.0, 2.5, 3.15, 4.0, 5.0, 6.3, 8.0};

// Answer times of the whole run per command: 1 us buckets below 10 ms,
// 1 ms buckets above (up to 20 s).
constexpr std::int64_t kFineUs = 10000;
constexpr std::size_t kFineBuckets = 20000;

std::size_t fineOf(std::int64_t us)
{
    if (us < 0) us = 0;
    if (us < kFineUs) return static_cast<std::size_t>(us);
    return std::min<std::size_t>(kFineBuckets - 1, static_cast<std::size_t>(kFineUs + (us - kFineUs) / 1000));
}

std::int64_t fineUs(std::size_t bucket)
{
    if (bucket < static_cast<std::size_t>(kFineUs)) return static_cast<std::int64_t>(bucket);
    return kFineUs + (static_cast<std::int64_t>(bucket) - kFineUs) * 1000;
}

}  // namespace

double AnswerTimes::upperUs(int b)
{
    if (b >= kBuckets - 1) return std::numeric_limits<double>::infinity();
    // Edge k (bucket k's upper edge) is 10 us times mantissa k % 10 times
    // 10 to the k / 10.
    double decade = 10.0;
    for (int i = 0; i < b / 10; ++i) decade *= 10.0;
    return decade * kMantissas[b % 10];
}

int AnswerTimes::bucketOf(std::int64_t us)
{
    const double t = static_cast<double>(us);
    int lo = 0;
    int hi = kBuckets - 1;
    // The first bucket whose upper edge is above t.
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (t < upperUs(mid)) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

void AnswerTimes::add(std::int64_t us)
{
    if (us < 0) us = 0;
    ++buckets_[static_cast<std::size_t>(bucketOf(us))];
    minUs_ = count_ == 0 ? us : std::min(minUs_, us);
    maxUs_ = count_ == 0 ? us : std::max(maxUs_, us);
    sumUs_ += us;
    ++count_;
}

void AnswerTimes::merge(const AnswerTimes& other)
{
    if (other.count_ == 0) return;
    for (std::size_t b = 0; b < buckets_.size(); ++b) buckets_[b] += other.buckets_[b];
    minUs_ = count_ == 0 ? other.minUs_ : std::min(minUs_, other.minUs_);
    maxUs_ = count_ == 0 ? other.maxUs_ : std::max(maxUs_, other.maxUs_);
    sumUs_ += other.sumUs_;
    count_ += other.count_;
}

double AnswerTimes::quantileUs(double q) const
{
    if (count_ == 0) return 0;
    q = std::clamp(q, 0.0, 1.0);
    // The rank of the quantile among the times, 0-based, as a fraction.
    const double rank = q * static_cast<double>(count_ - 1);
    double seen = 0;
    for (int b = 0; b < kBuckets; ++b) {
        const double n = buckets_[static_cast<std::size_t>(b)];
        if (n > 0 && rank < seen + n) {
            const double lo = std::max(b == 0 ? 0.0 : upperUs(b - 1), static_cast<double>(minUs_));
            const double hi = std::min(upperUs(b), static_cast<double>(maxUs_));
            const double within = n > 1 ? (rank - seen) / (n - 1) : 0.5;
            return std::clamp(lo + (hi - lo) * within, static_cast<double>(minUs_),
                              static_cast<double>(maxUs_));
        }
        seen += n;
    }
    return static_cast<double>(maxUs_);
}

const char* commandName(INT8U cmd, INT8U mode)
{
    const char* name = orvan::reportName(cmd, mode);
    return name != nullptr ? name : "";
}

std::string RunRecord::Command::label() const
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x/%u", cmd, mode);
    return name.empty() ? std::string(text) : std::string(text) + " " + name;
}

struct RunRecord::State {
    struct CommandState {
        Command figures;
        std::vector<std::uint32_t> fine;  // kFineBuckets once the first answer came
    };

    explicit State(Config c) : config(c), width(c.interval)
    {
        if (config.maxIntervals < 2) config.maxIntervals = 2;
        if (width <= Clock::duration::zero()) width = std::chrono::seconds(1);
    }

    double since(Clock::time_point at) const { return std::chrono::duration<double>(at - start).count(); }

    std::size_t commandIndex(INT8U cmd, INT8U mode)
    {
        for (std::size_t i = 0; i < commands.size(); ++i) {
            if (commands[i].figures.cmd == cmd && commands[i].figures.mode == mode) return i;
        }
        CommandState c;
        c.figures.cmd = cmd;
        c.figures.mode = mode;
        c.figures.name = commandName(cmd, mode);
        commands.push_back(std::move(c));
        return commands.size() - 1;
    }

    // The interval `at` falls in, for command `index`; doubles the interval
    // length while the run has outgrown the intervals.
    IntervalCommand& intervalOf(Clock::time_point at, std::size_t index)
    {
        const auto offset = std::max(Clock::duration::zero(), at - start);
        std::size_t slot = static_cast<std::size_t>(offset / width);
        while (slot >= config.maxIntervals) {
            std::vector<Interval> merged((intervals.size() + 1) / 2);
            for (std::size_t i = 0; i < intervals.size(); ++i) {
                Interval& into = merged[i / 2];
                const Interval& from = intervals[i];
                if (into.commands.size() < from.commands.size()) into.commands.resize(from.commands.size());
                for (std::size_t k = 0; k < from.commands.size(); ++k) {
                    IntervalCommand& a = into.commands[k];
                    const IntervalCommand& b = from.commands[k];
                    a.exchanges += b.exchanges;
                    a.errors += b.errors;
                    a.unanswered += b.unanswered;
                    a.misfits += b.misfits;
                    a.times.merge(b.times);
                }
            }
            intervals = std::move(merged);
            width *= 2;
            slot = static_cast<std::size_t>(offset / width);
        }
        while (intervals.size() <= slot) intervals.emplace_back();
        std::vector<IntervalCommand>& cmds = intervals[slot].commands;
        if (cmds.size() <= index) cmds.resize(index + 1);
        return cmds[index];
    }

    void event(Clock::time_point at, EventKind kind, INT8U cmd, INT8U mode, std::string message)
    {
        if (events.size() >= config.maxEvents) {
            ++eventsLeftOut;
            return;
        }
        events.push_back({since(at), kind, cmd, mode, std::move(message)});
    }

    Config config;
    Clock::duration width;
    RunFacts facts;
    Clock::time_point start = Clock::now();
    Clock::time_point end{};
    bool endedFlag = false;
    bool interruptedFlag = false;
    std::string openError;
    ModuleIdentity identity;
    std::vector<ActionStep> actions;
    std::vector<CommandState> commands;
    std::vector<Interval> intervals;
    std::vector<Event> events;
    std::uint64_t eventsLeftOut = 0;
    std::vector<LinkLoss> linkLosses;
    std::uint64_t linkLossesLeftOut = 0;
    bool linkDown = false;
    bool echo = false;
    std::string logPath, logError;
    std::uint64_t outputDropped = 0;
    std::uint64_t logLost = 0;
    std::size_t lastUnanswered = 0;    // command index + 1 of the last unanswered exchange, 0 none
    std::size_t lastTimeoutEvent = 0;  // its event's index + 1, 0 none
    bool lastAnswered = false;         // the last exchange was answered without the error flag
};

RunRecord::RunRecord(Config config) : state_(std::make_unique<State>(config)) {}
RunRecord::~RunRecord() = default;

void RunRecord::factsSet(const RunFacts& facts, Clock::time_point start)
{
    std::lock_guard<std::mutex> hold(lock_);
    state_->facts = facts;
    state_->start = start;
}

void RunRecord::exchange(INT8U cmd, INT8U mode, Outcome outcome, std::chrono::microseconds latency,
                         Clock::time_point at)
{
    std::lock_guard<std::mutex> hold(lock_);
    State& s = *state_;
    const std::size_t index = s.commandIndex(cmd, mode);
    State::CommandState& c = s.commands[index];
    IntervalCommand& in = s.intervalOf(at, index);
    ++c.figures.exchanges;
    ++in.exchanges;
    c.figures.waitSeconds += static_cast<double>(latency.count()) / 1e6;
    s.lastAnswered = outcome == Outcome::answered;
    s.lastUnanswered = 0;
    s.lastTimeoutEvent = 0;
    if (outcome == Outcome::unanswered) {
        ++c.figures.unanswered;
        ++in.unanswered;
        failed_.fetch_add(1);
        s.lastUnanswered = index + 1;
        s.event(at, EventKind::timeout, cmd, mode, "");
        s.lastTimeoutEvent = s.eventsLeftOut == 0 ? s.events.size() : 0;
        return;
    }
    if (outcome == Outcome::errorAnswer) {
        ++c.figures.errors;
        ++in.errors;
        failed_.fetch_add(1);
        s.event(at, EventKind::errorAnswer, cmd, mode, "");
    }
    const std::int64_t us = latency.count();
    c.figures.times.add(us);
    in.times.add(us);
    if (c.fine.empty()) c.fine.assign(kFineBuckets, 0);
    ++c.fine[fineOf(us)];
}

void RunRecord::timeoutLogged(const std::string& message)
{
    std::lock_guard<std::mutex> hold(lock_);
    State& s = *state_;
    if (s.lastUnanswered == 0) return;
    Command& c = s.commands[s.lastUnanswered - 1].figures;
    ++c.logged;
    c.message = message;
    s.lastUnanswered = 0;
    if (s.lastTimeoutEvent > 0) s.events[s.lastTimeoutEvent - 1].message = message;
    s.lastTimeoutEvent = 0;
}

void RunRecord::misfit(INT8U cmd, INT8U mode, Clock::time_point at)
{
    std::lock_guard<std::mutex> hold(lock_);
    State& s = *state_;
    const std::size_t index = s.commandIndex(cmd, mode);
    ++s.commands[index].figures.misfits;
    ++s.intervalOf(at, index).misfits;
    s.event(at, EventKind::misfit, cmd, mode, "");
}

bool RunRecord::echoHeard(Clock::time_point at)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (state_->echo) return false;
    state_->echo = true;
    state_->event(at, EventKind::echo, 0, 0, "");
    return true;
}

bool RunRecord::logWriteFailed(const std::string& path, const std::string& reason, Clock::time_point at)
{
    std::lock_guard<std::mutex> hold(lock_);
    State& s = *state_;
    if (!s.logPath.empty()) return false;
    s.logPath = path;
    s.logError = reason;
    s.event(at, EventKind::logWriteFailed, 0, 0, path + ": " + reason);
    return true;
}

void RunRecord::linkLost(Clock::time_point at)
{
    std::lock_guard<std::mutex> hold(lock_);
    State& s = *state_;
    if (s.linkDown) return;
    s.linkDown = true;
    s.event(at, EventKind::linkLost, 0, 0, "");
    if (s.linkLosses.size() >= 1000) {
        ++s.linkLossesLeftOut;
        return;
    }
    s.linkLosses.push_back({s.since(at), -1});
}

void RunRecord::linkRestored(Clock::time_point at)
{
    std::lock_guard<std::mutex> hold(lock_);
    State& s = *state_;
    if (!s.linkDown) return;
    s.linkDown = false;
    s.event(at, EventKind::linkRestored, 0, 0, "");
    if (s.linkLossesLeftOut == 0 && !s.linkLosses.empty()) s.linkLosses.back().restoredAt = s.since(at);
}

void RunRecord::cycleDone()
{
    cycles_.fetch_add(1);
}

void RunRecord::cellShown(int listId, int row, const std::string& gbk)
{
    if (listId != IDC_LIST_DEVINFO && listId != IDC_LIST_NODEINFO) return;
    std::lock_guard<std::mutex> hold(lock_);
    State& s = *state_;
    if (!s.lastAnswered) return;
    ModuleIdentity& id = s.identity;
    // By the rows the catalogue shows each field in.
    std::string* const devFields[orvan::kIdentityRows] = {
        &id.deviceType,  &id.hardwareVersion, &id.softwareVersion,
        &id.productCode, &id.serialNumber,    &id.revision,
        &id.name};
    std::string* const nodeFields[orvan::kNodeRows] = {&id.nodeState, &id.nodeId, &id.bitRateIndex,
                                                       &id.bitRate};
    const auto within = [row](unsigned rows) { return row >= 0 && static_cast<unsigned>(row) < rows; };
    if (listId == IDC_LIST_DEVINFO && within(orvan::kIdentityRows)) *devFields[row] = gbkLineToUtf8(gbk);
    if (listId == IDC_LIST_NODEINFO && within(orvan::kNodeRows)) *nodeFields[row] = gbkLineToUtf8(gbk);
}

void RunRecord::openFailed(const std::string& why)
{
    std::lock_guard<std::mutex> hold(lock_);
    state_->openError = why;
}

void RunRecord::logRecordLost()
{
    std::lock_guard<std::mutex> hold(lock_);
    ++state_->logLost;
}

void RunRecord::outputDropped(std::uint64_t lines)
{
    std::lock_guard<std::mutex> hold(lock_);
    state_->outputDropped += lines;
}

void RunRecord::actionsSet(const std::vector<ActionStep>& actions)
{
    std::lock_guard<std::mutex> hold(lock_);
    state_->actions = actions;
}

void RunRecord::actionSet(std::size_t index, ActionStep step, Clock::time_point begun)
{
    std::lock_guard<std::mutex> hold(lock_);
    State& s = *state_;
    if (index >= s.actions.size()) return;
    if (step.outcome != ActionStep::Outcome::notRun) step.at = std::max(0.0, s.since(begun));
    s.actions[index] = std::move(step);
}

void RunRecord::interrupted()
{
    std::lock_guard<std::mutex> hold(lock_);
    state_->interruptedFlag = true;
}

void RunRecord::ended(Clock::time_point at)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (state_->endedFlag) return;
    state_->endedFlag = true;
    state_->end = at;
}

RunRecord::Totals RunRecord::totals() const
{
    std::lock_guard<std::mutex> hold(lock_);
    Totals t;
    for (const State::CommandState& c : state_->commands) {
        t.exchanges += c.figures.exchanges;
        t.errors += c.figures.errors;
        t.unanswered += c.figures.unanswered;
        t.logged += c.figures.logged;
        t.misfits += c.figures.misfits;
    }
    return t;
}

RunRecord::Snapshot RunRecord::snapshot() const
{
    std::lock_guard<std::mutex> hold(lock_);
    const State& s = *state_;
    Snapshot out;
    out.facts = s.facts;
    out.identity = s.identity;
    out.actions = s.actions;
    out.seconds = std::max(0.0, s.since(s.endedFlag ? s.end : Clock::now()));
    out.ended = s.endedFlag;
    out.interrupted = s.interruptedFlag;
    out.openError = s.openError;
    out.cycles = cycles_.load();
    for (const State::CommandState& c : s.commands) {
        Command f = c.figures;
        const std::uint64_t answers = f.times.count();
        if (answers > 0) {
            const auto rankUs = [&](std::uint64_t k) {
                std::uint64_t seen = 0;
                for (std::size_t b = 0; b < c.fine.size(); ++b) {
                    seen += c.fine[b];
                    if (seen > k) return std::clamp(fineUs(b), f.times.minUs(), f.times.maxUs());
                }
                return f.times.maxUs();
            };
            f.minUs = f.times.minUs();
            f.maxUs = f.times.maxUs();
            f.medianUs = rankUs((answers - 1) / 2);
            // The nearest rank: the smallest time at or above 99 % of them.
            f.p99Us = rankUs(static_cast<std::uint64_t>(std::ceil(0.99 * static_cast<double>(answers))) - 1);
        }
        out.commands.push_back(std::move(f));
    }
    out.intervalSeconds = std::chrono::duration<double>(s.width).count();
    out.intervals = s.intervals;
    for (std::size_t i = 0; i < out.intervals.size(); ++i)
        out.intervals[i].start = static_cast<double>(i) * out.intervalSeconds;
    out.events = s.events;
    out.eventsLeftOut = s.eventsLeftOut;
    out.linkLosses = s.linkLosses;
    out.linkLossesLeftOut = s.linkLossesLeftOut;
    out.echo = s.echo;
    out.logPath = s.logPath;
    out.logError = s.logError;
    out.outputDropped = s.outputDropped;
    out.logLost = s.logLost;
    return out;
}

namespace {

template <typename Field>
std::uint64_t total(const std::vector<RunRecord::Command>& commands, Field field)
{
    std::uint64_t n = 0;
    for (const RunRecord::Command& c : commands) n += c.*field;
    return n;
}

}  // namespace

std::uint64_t RunRecord::Snapshot::exchanges() const
{
    return total(commands, &Command::exchanges);
}
std::uint64_t RunRecord::Snapshot::errors() const
{
    return total(commands, &Command::errors);
}
std::uint64_t RunRecord::Snapshot::unanswered() const
{
    return total(commands, &Command::unanswered);
}
std::uint64_t RunRecord::Snapshot::logged() const
{
    return total(commands, &Command::logged);
}
std::uint64_t RunRecord::Snapshot::misfits() const
{
    return total(commands, &Command::misfits);
}

Verdict verdictOf(const RunRecord::Snapshot& run)
{
    Verdict v;
    const auto reason = [&](std::uint64_t n, const char* one, const char* many) {
        if (n == 0) return;
        v.reasons.push_back(std::to_string(n) + " " + (n == 1 ? one : many));
    };
    if (!run.openError.empty()) v.reasons.push_back(run.openError);
    if (run.openError.empty() && run.exchanges() == 0) v.reasons.push_back("no exchange was made");
    reason(run.unanswered(), "exchange unanswered", "exchanges unanswered");
    reason(run.errors(), "error answer", "error answers");
    reason(run.misfits(), "misfit answer", "misfit answers");
    if (run.echo) v.reasons.push_back("the line carries back what is sent");
    reason(run.linkLosses.size() + run.linkLossesLeftOut, "link loss", "link losses");
    if (!run.logError.empty())
        v.reasons.push_back("timeout log not written: " + run.logPath + ": " + run.logError);
    for (const ActionStep& a : run.actions) {
        if (a.outcome == ActionStep::Outcome::passed) continue;
        // Still pending at the end: the run ended before it could be run or
        // verified.
        const std::string why =
            a.outcome == ActionStep::Outcome::pending && a.detail.empty() ? std::string("not run") : a.detail;
        v.reasons.push_back(a.name + ": " + (a.outcome == ActionStep::Outcome::failed ? "failed: " : "") +
                            why);
    }
    v.passed = v.reasons.empty();
    if (v.passed) {
        v.exitStatus = kExitPassed;
    } else if (!run.openError.empty()) {
        v.exitStatus = kExitPortNotOpened;
    } else if (!run.logError.empty()) {
        v.exitStatus = kExitLogNotWritten;
    } else {
        v.exitStatus = kExitModuleFailed;
    }
    return v;
}

}  // namespace quillon
