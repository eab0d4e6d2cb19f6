// SPDX-License-Identifier: MIT
#include "runRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "commandCatalogue.h"
#include "engine.h"
#include "gbkText.h"
#include "testWindow.h"

namespace quillon {
namespace {

using Clock = std::chrono::steady_clock;

// The steps of one decade, from which bucketEdges() builds every finite bucket edge. They must
// stay in ascending order and below 10, because bucketOf() finds a bucket by binary search over
// the resulting edges.
constexpr double kMantissas[10] = {1.0, 1.25, 1.6, 2.0, 2.5, 3.15, 4.0, 5.0, 6.3, 8.0};

// The answer times of one command for its order statistics: every time
// while there are at most kExact of them (the statistics exact), then a
// histogram of log-linear bins: 1 us wide up to kLinearUs, then each 1 %
// wider than the one before (a time is known within half a per cent of its
// bin's middle), up to kTopUs; 1,900 bins of 4 bytes.
class OrderStats {
public:
    static constexpr std::size_t kExact = 1024;
    static constexpr std::int64_t kLinearUs = 100;
    static constexpr std::int64_t kTopUs = 1'000'000'000;  // 1000 s

    // Stores times one by one until the 1,025th arrives. That one moves all of them into bins and
    // releases the exact list, and from then on a time only adds to its bin, so memory stops
    // growing. There is no way back to exact times.
    void add(std::int64_t us)
    {
        // Without the upper bound a very long time would give a bin number past the end of bins_,
        // which is sized by binOf(kTopUs). A negative time would become a huge index.
        us = std::clamp<std::int64_t>(us, 0, kTopUs);
        ++count_;
        if (bins_.empty()) {
            exact_.push_back(us);
            if (exact_.size() <= kExact) return;
            bins_.assign(binOf(kTopUs) + 1, 0);
            // exact_ already holds the time being added, so this loop counts it too and the early
            // return below keeps it from being counted twice.
            for (const std::int64_t t : exact_) ++bins_[binOf(t)];
            exact_.clear();
            exact_.shrink_to_fit();
            return;
        }
        ++bins_[binOf(us)];
    }
    // Empty bins_ is the mark of the exact phase, which add() and ranked() test as well. The bins
    // are never emptied once assigned.
    bool exact() const { return bins_.empty(); }
    // The k-th smallest time, k from 1 to the count; within 1 % once binned.
    std::int64_t ranked(std::uint64_t k, std::int64_t lo, std::int64_t hi) const
    {
        if (count_ == 0) return 0;
        // A caller's rank may round to 0 or beyond the count. Either would index outside the list
        // below at k - 1.
        k = std::clamp<std::uint64_t>(k, 1, count_);
        if (bins_.empty()) {
            // nth_element reorders its range, and this method is const, so it works on a copy of
            // at most kExact times.
            std::vector<std::int64_t> v = exact_;
            std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k - 1), v.end());
            return v[k - 1];
        }
        std::uint64_t seen = 0;
        for (std::size_t b = 0; b < bins_.size(); ++b) {
            seen += bins_[b];
            if (seen >= k) return std::clamp(middleOf(b), lo, hi);
        }
        return hi;
    }

private:
    // Below 100 us the time is its own bin number. Above that the bin is 100 plus the number of 1
    // % steps from 100 us: for 200 us, log(2) / log(1.01) is about 69.7, so the bin is 169.
    static std::size_t binOf(std::int64_t us)
    {
        if (us < kLinearUs) return static_cast<std::size_t>(us);
        return static_cast<std::size_t>(kLinearUs) +
               static_cast<std::size_t>(std::log(static_cast<double>(us) / kLinearUs) / std::log(1.01));
    }
    // The inverse of binOf(), giving the geometric middle of a bin. Bin 169 starts at 100 *
    // 1.01^69, about 198.7 us, and half a step more rounds to 200 us. The two functions must use
    // the same growth factor and the same linear limit.
    static std::int64_t middleOf(std::size_t b)
    {
        if (b < static_cast<std::size_t>(kLinearUs)) return static_cast<std::int64_t>(b);
        const double low = kLinearUs * std::pow(1.01, static_cast<double>(b - kLinearUs));
        return static_cast<std::int64_t>(std::llround(low * std::sqrt(1.01)));
    }

    // Holds times only until the first binning; afterwards it is empty and bins_ has them. The
    // count_ below covers both phases.
    std::vector<std::int64_t> exact_;
    std::vector<std::uint32_t> bins_;
    std::uint64_t count_ = 0;
};

// The text of a module's value from its answer's data: a four-byte field as
// one number, its last byte first; a one-byte field as that byte; the name
// as its bytes up to the first zero (GBK).
std::string valueText(const INT8U* data, unsigned len, bool name)
{
    char text[16];
    if (name)
        return gbkToUtf8(std::string(reinterpret_cast<const char*>(data),
                                     strnlen(reinterpret_cast<const char*>(data), len)));
    if (len >= 4) {
        std::snprintf(text, sizeof text, "0x%02x%02x%02x%02x", data[3], data[2], data[1], data[0]);
    } else if (len >= 1) {
        std::snprintf(text, sizeof text, "0x%02x", data[0]);
    } else {
        return "";
    }
    return text;
}

}  // namespace

namespace {

// The buckets' upper edges, worked out once.
const std::array<double, AnswerTimes::kBuckets>& bucketEdges()
{
    // A function-local static is initialised once even if several threads arrive together, so the
    // table needs no lock of its own.
    static const std::array<double, AnswerTimes::kBuckets> edges = [] {
        std::array<double, AnswerTimes::kBuckets> e{};
        for (int b = 0; b < AnswerTimes::kBuckets; ++b) {
            if (b >= AnswerTimes::kBuckets - 1) {
                // With infinity as the last edge, the search in bucketOf() always finds an edge
                // above the time and never returns kBuckets, which would be out of range for
                // buckets_.
                e[static_cast<std::size_t>(b)] = std::numeric_limits<double>::infinity();
                continue;
            }
            // Edge k (bucket k's upper edge) is 10 us times mantissa k % 10
            // times 10 to the k / 10.
            double decade = 10.0;
            // For b = 13 the loop runs once, so the decade is 100 and the mantissa kMantissas[3]
            // is 2.0, which makes the edge 200 us.
            for (int i = 0; i < b / 10; ++i) decade *= 10.0;
            e[static_cast<std::size_t>(b)] = decade * kMantissas[b % 10];
        }
        return e;
    }();
    return edges;
}

}  // namespace

double AnswerTimes::upperUs(int b)
{
    return bucketEdges()[static_cast<std::size_t>(std::clamp(b, 0, kBuckets - 1))];
}

// An edge belongs to the bucket above it: 9 us falls in bucket 0, while 10 us is not below the
// first edge and falls in bucket 1. A negative time would also land in bucket 0.
int AnswerTimes::bucketOf(std::int64_t us)
{
    const std::array<double, kBuckets>& edges = bucketEdges();
    // The first bucket whose upper edge is above us.
    return static_cast<int>(std::upper_bound(edges.begin(), edges.end(), static_cast<double>(us)) -
                            edges.begin());
}

void AnswerTimes::add(std::int64_t us)
{
    if (us < 0) us = 0;
    ++buckets_[static_cast<std::size_t>(bucketOf(us))];
    // The first time has to replace the minimum outright. minUs_ starts at 0, so taking std::min
    // with it would leave the minimum at 0 for good.
    minUs_ = count_ == 0 ? us : std::min(minUs_, us);
    maxUs_ = count_ == 0 ? us : std::max(maxUs_, us);
    sumUs_ += us;
    ++count_;
}

// Adds the other histogram bucket by bucket, which loses nothing because both use the same fixed
// edges. intervalAt() relies on this when it joins neighbouring intervals.
void AnswerTimes::merge(const AnswerTimes& other)
{
    // An empty histogram has a minimum and maximum of 0 that stand for no time at all, and they
    // must not enter the comparison below.
    if (other.count_ == 0) return;
    for (std::size_t b = 0; b < buckets_.size(); ++b) buckets_[b] += other.buckets_[b];
    minUs_ = count_ == 0 ? other.minUs_ : std::min(minUs_, other.minUs_);
    maxUs_ = count_ == 0 ? other.maxUs_ : std::max(maxUs_, other.maxUs_);
    sumUs_ += other.sumUs_;
    count_ += other.count_;
}

// Finds the bucket that holds the wanted rank and interpolates in it as if its times were evenly
// spread. For 21, 22 and 24 us, all in the bucket from 20 to 25, the median has rank 1 of 0 to 2,
// and the range narrows to 21 to 24, giving 22.5 us.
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
            // Narrowing the bucket to the real minimum and maximum tightens the estimate, and in
            // the last bucket it also replaces the infinite upper edge with a finite one.
            const double lo = std::max(b == 0 ? 0.0 : upperUs(b - 1), static_cast<double>(minUs_));
            const double hi = std::min(upperUs(b), static_cast<double>(maxUs_));
            // A lone time in a bucket has no spread to interpolate over, and n - 1 would divide by
            // zero, so the middle is taken.
            const double within = n > 1 ? (rank - seen) / (n - 1) : 0.5;
            return std::clamp(lo + (hi - lo) * within, static_cast<double>(minUs_),
                              static_cast<double>(maxUs_));
        }
        seen += n;
    }
    return static_cast<double>(maxUs_);
}

// Turns the catalogue's null for a command without a report name into "", so the result can be
// assigned to a std::string.
const char* commandName(INT8U cmd, INT8U mode)
{
    const char* name = orvan::reportName(cmd, mode);
    return name != nullptr ? name : "";
}

// Command 0x01 in mode 1 gives "0x01/1" followed by a space and its name, or just "0x01/1" without
// a trailing space when it has no name.
std::string RunRecord::Command::label() const
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x/%u", cmd, mode);
    return name.empty() ? std::string(text) : std::string(text) + " " + name;
}

// Everything the record's lock_ guards, apart from lastTotals_, which stays in RunRecord. The
// methods in here take no lock themselves: the RunRecord method that calls them must already hold
// it, and a lock taken here would deadlock.
struct RunRecord::State {
    struct CommandState {
        Command figures;
        OrderStats order;
    };
    // The last answer in time without the error flag of a catalogue row:
    // the module's facts (identity, node, network time) and what is shown.
    struct Fact {
        bool have = false;
        unsigned len = 0;
        AnswerData data{};
    };

    explicit State(Config c) : config(c), width(c.interval)
    {
        // With a limit of 0 the merging loop in intervalAt() could never end, since every slot
        // number is at least 0. The width is corrected below for a similar reason, as offsets are
        // divided by it.
        if (config.maxIntervals < 2) config.maxIntervals = 2;
        if (width <= Clock::duration::zero()) width = std::chrono::seconds(1);
    }

    double since(Clock::time_point at) const { return std::chrono::duration<double>(at - start).count(); }

    // Returns the command's place in `commands`, adding it on first use. The index never changes
    // afterwards, so intervals use it too. Adding a command may move the others in memory, so a
    // reference into `commands` must be taken after this call, not before.
    std::size_t commandIndex(INT8U cmd, INT8U mode)
    {
        // Looked up in the keys (command << 8 | mode), side by side, rather
        // than across the commands' large states: every exchange does this.
        const unsigned key = static_cast<unsigned>(cmd) << 8 | mode;
        for (std::size_t i = 0; i < commandKeys.size(); ++i) {
            if (commandKeys[i] == key) return i;
        }
        // commandKeys and commands grow together, and entry i of both is the same command. Adding
        // to only one would make every later lookup return the wrong figures.
        commandKeys.push_back(key);
        CommandState c;
        c.figures.cmd = cmd;
        c.figures.mode = mode;
        c.figures.name = commandName(cmd, mode);
        commands.push_back(std::move(c));
        return commands.size() - 1;
    }

    // The interval `at` falls in; doubles the interval length while the run
    // has outgrown the intervals.
    Interval& intervalAt(Clock::time_point at)
    {
        // A time before the start counts as the start, so it lands in the first interval instead
        // of becoming a huge slot number.
        const auto offset = std::max(Clock::duration::zero(), at - start);
        std::size_t slot = static_cast<std::size_t>(offset / width);
        // With a limit of 4 and a width of 1 s, a time at 5 s asks for slot 5. The intervals merge
        // in pairs into at most 2, the width becomes 2 s and the slot becomes 2. After a long
        // silence this may repeat several times before the slot fits.
        while (slot >= config.maxIntervals) {
            // Rounding up gives an unpaired last interval a place of its own.
            std::vector<Interval> merged((intervals.size() + 1) / 2);
            for (std::size_t i = 0; i < intervals.size(); ++i) {
                Interval& into = merged[i / 2];
                const Interval& from = intervals[i];
                // An interval's command list only reaches as far as the highest command index seen
                // in it, so the two neighbours may differ in length.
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
                into.badFrames += from.badFrames;
                into.junkBytes += from.junkBytes;
            }
            intervals = std::move(merged);
            width *= 2;
            slot = static_cast<std::size_t>(offset / width);
        }
        while (intervals.size() <= slot) intervals.emplace_back();
        return intervals[slot];
    }
    // The same for command `index`.
    IntervalCommand& intervalOf(Clock::time_point at, std::size_t index)
    {
        std::vector<IntervalCommand>& cmds = intervalAt(at).commands;
        // Commands that first appear late in the run are missing from the list until needed. The
        // reference returned is good only until the next call that may resize or merge intervals.
        if (cmds.size() <= index) cmds.resize(index + 1);
        return cmds[index];
    }
    std::int64_t limitOf(unsigned row) const
    {
        std::int64_t limit = allLimit;
        for (const auto& [r, us] : rowLimits)
            if (r == row) limit = us;
        return limit;
    }

    // Keeps the first maxEvents events and counts the rest, so a failing line can't grow the
    // record without end. Callers update their own counters separately, and these stay complete
    // when events are left out.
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
    std::vector<ActionStep> actions;
    std::vector<CommandState> commands;
    // Kept in step with `commands` by commandIndex().
    std::vector<unsigned> commandKeys;  // of each command, in its order
    std::vector<Interval> intervals;
    std::vector<Event> events;
    std::uint64_t eventsLeftOut = 0;
    std::vector<LinkLoss> linkLosses;
    std::uint64_t linkLossesLeftOut = 0;
    bool linkDown = false;
    bool echo = false;
    std::string logPath, logError;
    std::uint64_t outputDropped = 0;
    std::uint64_t badFrames = 0, junkBytes = 0;
    long maxLineFaults = -1;
    std::int64_t allLimit = 0;
    std::vector<std::pair<unsigned, std::int64_t>> rowLimits;
    // Indexed by catalogue row, not by the order of first use that `commands` has.
    std::array<Fact, orvan::kCatalogueRows> facts_{};
    std::uint64_t logLost = 0;
};

RunRecord::RunRecord(Config config) : state_(std::make_unique<State>(config)) {}
// Defined here because destroying the unique_ptr needs the complete State, which the header only
// declares.
RunRecord::~RunRecord() = default;

// Moves the zero point of the run's times. Events and link losses are stored as seconds from the
// start and are not recalculated, so this belongs before the first feed.
void RunRecord::factsSet(const RunFacts& facts, Clock::time_point start)
{
    std::lock_guard<std::mutex> hold(lock_);
    state_->facts = facts;
    state_->start = start;
}

void RunRecord::answerLimitsSet(std::int64_t all, const std::vector<std::pair<unsigned, std::int64_t>>& rows)
{
    std::lock_guard<std::mutex> hold(lock_);
    state_->allLimit = all;
    state_->rowLimits = rows;
}

void RunRecord::lineFaultBoundSet(long maxFaults)
{
    std::lock_guard<std::mutex> hold(lock_);
    state_->maxLineFaults = maxFaults;
}

// Builds an exchange whose request went out `latency` before `at`. No data is attached, so it
// never changes the module's facts.
void RunRecord::exchange(INT8U cmd, INT8U mode, Outcome outcome, std::chrono::microseconds latency,
                         Clock::time_point at)
{
    Exchange r;
    const int row = orvan::catalogueRowOf(cmd, mode);
    // A command outside the catalogue gets the row one past the end. exchangeOf() then skips the
    // facts and applies the general limit to it.
    r.row = row >= 0 ? static_cast<unsigned>(row) : orvan::kCatalogueRows;
    r.cmd = cmd;
    r.mode = mode;
    r.status = outcome == Outcome::answered      ? ExchangeStatus::answered
               : outcome == Outcome::errorAnswer ? ExchangeStatus::errorFlag
                                                 : ExchangeStatus::none;
    r.sentAt = at - latency;
    if (r.status != ExchangeStatus::none) r.answeredAt = at;
    exchangeOf(r, at);
}

void RunRecord::exchange(const ExchangeResult& result, Clock::time_point at)
{
    Exchange r;
    r.row = result.row;
    r.cmd = result.cmd;
    r.mode = result.mode;
    r.status = result.status;
    r.sentAt = result.sentAt;
    r.answeredAt = result.answeredAt;
    // Only a pointer is passed on, which is enough because exchangeOf() copies the bytes it keeps
    // before it returns.
    r.data = result.data.data();
    r.dataLen = result.dataLen;
    exchangeOf(r, at);
}

// The common path of both exchange() overloads. A late answer only adds to its own count. Any
// other result counts as an exchange and adds its waiting time; then no answer or a misfit ends
// the matter, while an answer, with or without the error flag, goes on to the answer times and the
// limit check.
void RunRecord::exchangeOf(const Exchange& r, Clock::time_point at)
{
    std::lock_guard<std::mutex> hold(lock_);
    State& s = *state_;
    const std::size_t index = s.commandIndex(r.cmd, r.mode);
    // Both references stay valid to the end, since nothing below adds a command or an interval.
    State::CommandState& c = s.commands[index];
    IntervalCommand& in = s.intervalOf(at, index);
    if (r.status == ExchangeStatus::late) {
        // Its exchange was counted as unanswered when its wait gave up.
        ++c.figures.late;
        s.event(at, EventKind::lateAnswer, r.cmd, r.mode,
                std::to_string(r.answerTime().count() / 1000) + " ms after its request");
        return;
    }
    ++c.figures.exchanges;
    ++in.exchanges;
    const std::chrono::microseconds waited =
        r.answeredAt != Clock::time_point{}
            ? r.answerTime()
            : std::chrono::duration_cast<std::chrono::microseconds>(at - r.sentAt);
    // Clamped because `at` may lie before the request was sent, and a negative wait would reduce
    // the total.
    c.figures.waitSeconds += static_cast<double>(std::max<std::int64_t>(0, waited.count())) / 1e6;
    if (r.status == ExchangeStatus::none) {
        ++c.figures.unanswered;
        ++in.unanswered;
        // failed_ is atomic so that failedExchanges() can read it without the lock. It is raised
        // here for the same cases that Command::failed() adds up.
        failed_.fetch_add(1);
        s.event(at, EventKind::timeout, r.cmd, r.mode, "");
        return;
    }
    if (r.status == ExchangeStatus::misfit) {
        // Counts the exchange, whereas misfit() counts the frames and records their event. One
        // exchange can therefore have several misfits but is one failure.
        ++c.figures.misfitted;
        failed_.fetch_add(1);
        return;
    }
    if (r.status == ExchangeStatus::errorFlag) {
        ++c.figures.errors;
        ++in.errors;
        failed_.fetch_add(1);
        s.event(at, EventKind::errorAnswer, r.cmd, r.mode, "");
    } else if (r.row < s.facts_.size() && r.dataLen > 0) {
        // Keeps the newest data for the row, which snapshot(), netTime() and lastAnswers() read.
        State::Fact& f = s.facts_[r.row];
        f.have = true;
        f.len = std::min<unsigned>(r.dataLen, static_cast<unsigned>(f.data.size()));
        // Clearing first removes the tail of a longer earlier answer, so bytes past len read as
        // zero.
        f.data = {};
        std::memcpy(f.data.data(), r.data, f.len);
    }
    const std::int64_t us = r.answerTime().count();
    // The same time goes to three places: the run's histogram, the interval's histogram and the
    // order statistics. The first two can be merged; the last gives the median and the 99th
    // percentile of the run.
    c.figures.times.add(us);
    in.times.add(us);
    c.order.add(us);
    const std::int64_t limit = r.row < orvan::kCatalogueRows ? s.limitOf(r.row) : s.allLimit;
    c.figures.limitUs = limit;
    // A limit of 0 means none, and an answer exactly at the limit is still in time. An error
    // answer that is also slow counts once as each, just as Command::failed() adds them.
    if (limit > 0 && us > limit) {
        ++c.figures.slow;
        c.figures.slowestUs = std::max(c.figures.slowestUs, us);
        failed_.fetch_add(1);
        // For 12,345 us the message is "12.3 ms"; the digits after the first are cut off, not
        // rounded.
        s.event(at, EventKind::slowAnswer, r.cmd, r.mode,
                std::to_string(us / 1000) + "." + std::to_string(us % 1000 / 100) + " ms");
    }
}

// Runs after exchange() has recorded the timeout with an empty message, and fills that message in.
void RunRecord::timeoutLogged(INT8U cmd, INT8U mode, const std::string& message)
{
    std::lock_guard<std::mutex> hold(lock_);
    State& s = *state_;
    Command& c = s.commands[s.commandIndex(cmd, mode)].figures;
    ++c.logged;
    c.message = message;
    // The search goes backwards and stops at the newest timeout of this command, so messages of
    // older ones are left as they are.
    for (auto e = s.events.rbegin(); e != s.events.rend(); ++e) {
        if (e->kind == EventKind::timeout && e->cmd == cmd && e->mode == mode) {
            if (e->message.empty()) e->message = message;
            break;
        }
    }
}

void RunRecord::unasked(unsigned row, Clock::time_point at)
{
    // Checked before kCatalogue is indexed by the row; a row outside the catalogue is dropped
    // without being counted.
    if (row >= orvan::kCatalogueRows) return;
    std::lock_guard<std::mutex> hold(lock_);
    State& s = *state_;
    const orvan::CommandRow& r = orvan::kCatalogue[row];
    ++s.commands[s.commandIndex(r.cmd, r.mode)].figures.unasked;
    s.event(at, EventKind::unaskedAnswer, r.cmd, r.mode, "");
}

void RunRecord::badFrame(Clock::time_point at)
{
    std::lock_guard<std::mutex> hold(lock_);
    ++state_->badFrames;
    ++state_->intervalAt(at).badFrames;
}

void RunRecord::junk(unsigned n, Clock::time_point at)
{
    std::lock_guard<std::mutex> hold(lock_);
    state_->junkBytes += n;
    state_->intervalAt(at).junkBytes += n;
}

// Counts a frame that came in place of an answer, for the run and for its interval. It leaves
// failed_ alone, since the exchange itself is judged in exchangeOf().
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
    // A stored path marks that a failure is already kept, so only the first path and reason are
    // reported.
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
    // Repeated reports of the same outage are ignored until linkRestored() clears the flag, so
    // each outage counts once.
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
    // Once a loss has been left out of the list, the last entry belongs to an earlier outage with
    // its own return time, which must not be overwritten.
    if (s.linkLossesLeftOut == 0 && !s.linkLosses.empty()) s.linkLosses.back().restoredAt = s.since(at);
}

void RunRecord::cycleDone()
{
    cycles_.fetch_add(1);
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
    // A step that was not run keeps the time it came with. For the others the start is converted
    // to seconds of the run, and never below 0.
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
    // The first end counts; a later call can't lengthen the run.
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
        t.late += c.figures.late;
        t.unasked += c.figures.unasked;
        t.slow += c.figures.slow;
    }
    t.badFrames = state_->badFrames;
    t.junkBytes = state_->junkBytes;
    return t;
}

RunRecord::Totals RunRecord::totalsSinceLast()
{
    // totals() takes lock_ itself and std::mutex is not recursive, so it has to be called before
    // the lock is taken here.
    const Totals now = totals();
    std::lock_guard<std::mutex> hold(lock_);
    const Totals& was = lastTotals_;
    Totals d;
    d.exchanges = now.exchanges - was.exchanges;
    d.errors = now.errors - was.errors;
    d.unanswered = now.unanswered - was.unanswered;
    d.logged = now.logged - was.logged;
    d.misfits = now.misfits - was.misfits;
    d.late = now.late - was.late;
    d.unasked = now.unasked - was.unasked;
    d.slow = now.slow - was.slow;
    d.badFrames = now.badFrames - was.badFrames;
    d.junkBytes = now.junkBytes - was.junkBytes;
    lastTotals_ = now;
    return d;
}

// Copies the record under one lock, so that all its parts belong to the same moment, and works out
// what is not stored directly: the order statistics, the interval starts and the module's facts as
// text.
RunRecord::Snapshot RunRecord::snapshot() const
{
    std::lock_guard<std::mutex> hold(lock_);
    const State& s = *state_;
    Snapshot out;
    out.facts = s.facts;
    out.actions = s.actions;
    // A running record is measured up to now, an ended one up to its fixed end, so later snapshots
    // of it give the same duration.
    out.seconds = std::max(0.0, s.since(s.endedFlag ? s.end : Clock::now()));
    out.ended = s.endedFlag;
    out.interrupted = s.interruptedFlag;
    out.openError = s.openError;
    out.cycles = cycles_.load();
    for (const State::CommandState& c : s.commands) {
        Command f = c.figures;
        const std::uint64_t answers = f.times.count();
        if (answers > 0) {
            f.minUs = f.times.minUs();
            f.maxUs = f.times.maxUs();
            f.timesExact = c.order.exact();
            // Nearest rank: the smallest time at or above the share of them.
            const auto rank = [&](double q) {
                // With 5 answers the median asks for rank ceil(2.5) = 3, and the 99th percentile
                // for ceil(4.95) = 5, the largest.
                return c.order.ranked(static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(answers))),
                                      f.minUs, f.maxUs);
            };
            f.medianUs = rank(0.5);
            f.p99Us = rank(0.99);
        }
        f.limitUs = f.limitUs > 0 ? f.limitUs : 0;
        out.commands.push_back(std::move(f));
    }
    out.intervalSeconds = std::chrono::duration<double>(s.width).count();
    out.intervals = s.intervals;
    // Starts are derived from the current width because merging changes them: after one doubling
    // from 1 s, interval 3 starts at 6 s.
    for (std::size_t i = 0; i < out.intervals.size(); ++i)
        out.intervals[i].start = static_cast<double>(i) * out.intervalSeconds;
    out.events = s.events;
    out.eventsLeftOut = s.eventsLeftOut;
    out.linkLosses = s.linkLosses;
    out.linkLossesLeftOut = s.linkLossesLeftOut;
    out.echo = s.echo;
    out.badFrames = s.badFrames;
    out.junkBytes = s.junkBytes;
    out.maxLineFaults = s.maxLineFaults;
    // The module's facts from its answers' data.
    ModuleIdentity& id = out.identity;
    // Leaves the text "" when the command has no row or no usable answer has come. Only identity
    // mode 7 is read as text; the other fields are shown as hexadecimal numbers.
    const auto fact = [&](INT8U cmd, INT8U mode, std::string& into) {
        const int row = orvan::catalogueRowOf(cmd, mode);
        if (row < 0 || !s.facts_[static_cast<unsigned>(row)].have) return;
        const State::Fact& f = s.facts_[static_cast<unsigned>(row)];
        into = valueText(f.data.data(), f.len, cmd == orvan::kCmdIdentityRead && mode == 7);
    };
    fact(orvan::kCmdIdentityRead, 1, id.deviceType);
    fact(orvan::kCmdIdentityRead, 2, id.softwareVersion);
    fact(orvan::kCmdIdentityRead, 3, id.hardwareVersion);
    fact(orvan::kCmdIdentityRead, 4, id.productCode);
    fact(orvan::kCmdIdentityRead, 5, id.revision);
    fact(orvan::kCmdIdentityRead, 6, id.serialNumber);
    fact(orvan::kCmdIdentityRead, 7, id.name);
    fact(orvan::kCmdNodeState, 1, id.nodeState);
    fact(orvan::kCmdNodeId, 1, id.nodeId);
    fact(orvan::kCmdBitRateIndex, 1, id.bitRateIndex);
    fact(orvan::kCmdBitRate, 1, id.bitRate);
    {
        // The row is used as an index directly, so the catalogue must contain the network time in
        // mode 1. netTime() depends on the same.
        const State::Fact& t = s.facts_[static_cast<unsigned>(orvan::catalogueRowOf(orvan::kCmdNetTime, 1))];
        if (t.have && t.len >= 6) {
            // Six bytes, low byte first: 80 EE 36 00 is 3,600,000 ms, one hour past midnight, and
            // the last two are the days. Each byte is widened to INT32U before shifting, because a
            // shift by 24 in a plain int could reach the sign bit.
            out.netTimeRead = true;
            out.netTimeMs = static_cast<INT32U>(t.data[0]) | static_cast<INT32U>(t.data[1]) << 8 |
                            static_cast<INT32U>(t.data[2]) << 16 | static_cast<INT32U>(t.data[3]) << 24;
            out.netTimeDays = static_cast<INT16U>(t.data[4] | t.data[5] << 8);
        }
    }
    out.logPath = s.logPath;
    out.logError = s.logError;
    out.outputDropped = s.outputDropped;
    out.logLost = s.logLost;
    return out;
}

bool RunRecord::netTime(INT32U& ms, INT16U& days) const
{
    std::lock_guard<std::mutex> hold(lock_);
    const State::Fact& t =
        state_->facts_[static_cast<unsigned>(orvan::catalogueRowOf(orvan::kCmdNetTime, 1))];
    // ms and days are left untouched when there is no complete network time.
    if (!t.have || t.len < 6) return false;
    ms = static_cast<INT32U>(t.data[0]) | static_cast<INT32U>(t.data[1]) << 8 |
         static_cast<INT32U>(t.data[2]) << 16 | static_cast<INT32U>(t.data[3]) << 24;
    days = static_cast<INT16U>(t.data[4] | t.data[5] << 8);
    return true;
}

std::vector<RunRecord::AnswerData> RunRecord::lastAnswers() const
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<AnswerData> out(state_->facts_.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = state_->facts_[i].data;
    return out;
}

std::string RunRecord::netTimeIso() const
{
    INT32U ms = 0;
    INT16U days = 0;
    return netTime(ms, days) ? netTimeIsoOf(ms, days) : "null";
}

std::string netTimeIsoOf(INT32U ms, INT16U days)
{
    // 86,400,000 ms is a full day, so any value from there on has no valid hour.
    if (ms >= 24u * 3600000u) return "null";
    const INT32U date = dayToDate(days);
    char text[40];
    // The quotes are part of the result, so it can go into JSON as it stands, like the bare null.
    // A time of 3,661,000 ms gives 01:01:01; fractions of a second are dropped.
    std::snprintf(text, sizeof text, "\"%04u-%02u-%02uT%02u:%02u:%02u\"", static_cast<unsigned>(date >> 16),
                  static_cast<unsigned>((date >> 8) & 0xFF), static_cast<unsigned>(date & 0xFF),
                  static_cast<unsigned>(ms / 3600000), static_cast<unsigned>(ms % 3600000 / 60000),
                  static_cast<unsigned>(ms % 60000 / 1000));
    return text;
}

namespace {

// Sums one counter, chosen by a pointer to member, over all commands. The snapshot's count methods
// below share it, so their figures are taken from the copied commands and not from the live
// record.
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
std::uint64_t RunRecord::Snapshot::late() const
{
    return total(commands, &Command::late);
}
std::uint64_t RunRecord::Snapshot::unasked() const
{
    return total(commands, &Command::unasked);
}
std::uint64_t RunRecord::Snapshot::slow() const
{
    return total(commands, &Command::slow);
}
std::uint64_t RunRecord::Snapshot::failedExchanges() const
{
    std::uint64_t n = 0;
    for (const Command& c : commands) n += c.failed();
    return n;
}

// Collects every reason the run failed for, and passes it only if there is none. The exit status
// is then chosen from the kind of failure, so a new kind of failure needs a reason here to have an
// effect.
Verdict verdictOf(const RunRecord::Snapshot& run)
{
    Verdict v;
    const auto reason = [&](std::uint64_t n, const char* one, const char* many) {
        if (n == 0) return;
        v.reasons.push_back(std::to_string(n) + " " + (n == 1 ? one : many));
    };
    if (!run.openError.empty()) v.reasons.push_back(run.openError);
    // A port that did not open already explains why nothing was exchanged, so the second reason
    // would add nothing.
    if (run.openError.empty() && run.exchanges() == 0) v.reasons.push_back("no exchange was made");
    reason(run.unanswered(), "exchange unanswered", "exchanges unanswered");
    reason(run.errors(), "error answer", "error answers");
    reason(run.misfits(), "misfit answer", "misfit answers");
    reason(run.unasked(), "answer no request asked for", "answers no request asked for");
    reason(run.slow(), "answer slower than its limit", "answers slower than their limit");
    // A negative bound switches the check off and must be tested before the cast to unsigned,
    // while 0 allows no fault. With a bound of 3, two bad frames and two junk bytes make 4 and
    // fail the run.
    if (run.maxLineFaults >= 0 &&
        run.badFrames + run.junkBytes > static_cast<std::uint64_t>(run.maxLineFaults)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "%llu bad frames and %llu junk bytes, beyond the %ld line faults allowed",
                      static_cast<unsigned long long>(run.badFrames),
                      static_cast<unsigned long long>(run.junkBytes), run.maxLineFaults);
        v.reasons.push_back(text);
    }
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

// Follows the rank in kOrder, not the numeric size: statuses 5 and 1 give 1, and 1 and 3 give 3.
int worstExitStatus(const std::vector<int>& statuses)
{
    static constexpr int kOrder[] = {kExitInterrupted, kExitPortNotOpened, kExitLogNotWritten,
                                     kExitModuleFailed, kExitOutputNotWritten};
    for (const int worst : kOrder)
        for (const int s : statuses)
            if (s == worst) return worst;
    // Reached only when no ranked status is present. The first other nonzero status is returned,
    // so 0 and 2 give 2.
    for (const int s : statuses)
        if (s != kExitPassed) return s;
    return kExitPassed;
}

}  // namespace quillon
