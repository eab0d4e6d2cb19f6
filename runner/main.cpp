// SPDX-License-Identifier: MIT
// quillon-run: the test engine without a window. Runs cycles against the
// module on one port and shows them live, or as JSON lines, then a summary;
// every output is a writer of the run's record (runRecord.h), which also
// gives the verdict.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "actions.h"
#include "engine.h"
#include "frameRx.h"
#include "htmlReport.h"
#include "junitReport.h"
#include "logFile.h"
#include "metricsFile.h"
#include "outputFile.h"
#include "outputs.h"
#include "portListing.h"
#include "quillonVersion.h"
#include "resultsDb.h"
#include "runArgs.h"
#include "runPlatform.h"
#include "runRecord.h"
#include "runReport.h"
#include "station.h"
#include "uartLink.h"

namespace {

using namespace quillon;
using Clock = std::chrono::steady_clock;

class RunnerLinkEvents : public LinkEvents {
public:
    explicit RunnerLinkEvents(RunRecord& record) : record_(record) {}
    void openFailed(INT8U, const std::string&) override { failed.store(true); }
    void openFailReason(INT8U port, const std::string& device, const OpenFailure& why) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        reason_ = "COM" + std::to_string(port) + " (" + (device.empty() ? "no device" : device) +
                  "): " + why.detail;
    }
    std::string reason() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return reason_;
    }
    void openShared(INT8U port, const std::string& device, const std::vector<std::string>& holders) override
    {
        std::string who;
        for (const std::string& h : holders) who += (who.empty() ? "" : ", ") + h;
        std::fprintf(stderr,
                     "quillon-run: warning: COM%d (%s) is also open in %s, which can take the answers\n",
                     port, device.c_str(), who.c_str());
    }
    void linkLost(INT8U port, const std::string& device) override
    {
        record_.linkLost();
        std::fprintf(stderr, "link lost: COM%d (%s)\n", port, device.c_str());
    }
    void linkRestored(INT8U port, const std::string& device) override
    {
        record_.linkRestored();
        std::fprintf(stderr, "link restored: COM%d (%s)\n", port, device.c_str());
    }
    std::atomic<bool> failed{false};

private:
    RunRecord& record_;
    mutable std::mutex lock_;
    std::string reason_;
};

// "打开失败", then which device and why, on the standard error.
void openFailureShow(const RunnerLinkEvents& events)
{
    std::fputs("打开失败\n", stderr);
    const std::string reason = events.reason();
    if (!reason.empty()) std::fprintf(stderr, "quillon-run: %s\n", reason.c_str());
}

// Feeds the engine's outcomes into the record; the JSON lines, and the
// plain line of each cycle where the output is no terminal, go to the
// output writer.
class RunnerObserver : public RunObserver {
public:
    RunnerObserver(RunRecord& record, RunnerWindow& window, OutputWriter& out, const RunArgs& args,
                   ActionRunner& actions, Clock::time_point start)
        : record_(record),
          window_(window),
          actions_(actions),
          out_(out),
          limit_(args.cycles),
          maxFailures_(args.maxFailures),
          json_(args.json),
          lines_(!args.json && !stdoutIsTerminal()),
          start_(start)
    {
    }
    void runBegun() override { actions_.runBegun(); }
    void cycleDone() override
    {
        record_.cycleDone();
        const long n = record_.cycles();
        const RunRecord::Totals cycle = record_.totalsSinceLast();
        const WindowTexts shown = answeredTexts(record_, window_.texts());
        if (json_)
            out_.put(cycleJson(n, shown, window_.timeoutCount.load(), cycle, netTimeShown(record_),
                               record_.netTimeIso()) +
                     "\n");
        // A baud change is verified by this cycle, or made before the next.
        actions_.cycleDone(n);
        if (lines_) {
            const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
            out_.put(liveLine(shown, n, seconds > 0 ? n / seconds : 0));
        }
        if (limit_ > 0 && n >= limit_) testRunStop();
    }
    void exchangeDone(const ExchangeResult& result) override
    {
        record_.exchange(result);
        // The bound on failures holds at the failure itself: no further
        // exchange goes out.
        if (maxFailures_ > 0 && record_.failedExchanges() >= static_cast<std::uint64_t>(maxFailures_))
            testRunStopAfterExchange();
    }
    void waitDone(INT8U cmd, INT8U mode, INT8U, std::chrono::microseconds) override
    {
        // The time-out the window logs next on this thread is this wait's.
        lastWait() = {cmd, mode};
    }
    void timeoutLogged(const std::string& message) override
    {
        record_.timeoutLogged(lastWait().first, lastWait().second, message);
    }
    void answerMisfit(INT8U cmd, INT8U mode) override { record_.misfit(cmd, mode); }
    void answerUnasked(unsigned row) override { record_.unasked(row); }
    void badFrameSeen() override { record_.badFrame(); }
    void junkDropped(unsigned n) override { record_.junk(n); }
    void echoHeard() override
    {
        if (record_.echoHeard())
            std::fputs("quillon-run: the line carries back what is sent (an echo, not a module's answer)\n",
                       stderr);
    }
    void logRecordLost() override { record_.logRecordLost(); }
    void logWriteFailed(const std::string& path, const std::string& reason) override
    {
        if (record_.logWriteFailed(path, reason))
            std::fprintf(stderr, "quillon-run: cannot write %s: %s\n", path.c_str(), reason.c_str());
    }

private:
    static std::pair<INT8U, INT8U>& lastWait()
    {
        thread_local std::pair<INT8U, INT8U> wait{0, 0};
        return wait;
    }
    RunRecord& record_;
    RunnerWindow& window_;
    ActionRunner& actions_;
    OutputWriter& out_;
    const long limit_;
    const long maxFailures_;
    const bool json_;
    const bool lines_;
    const Clock::time_point start_;
};

// Redraws the view in place on a terminal, through the output writer: a
// view it had to leave out is drawn anew the next time. Elsewhere the
// observer writes one plain line a cycle, and this shows nothing.
class LiveOutput {
public:
    LiveOutput(const RunRecord& record, RunnerWindow& window, OutputWriter& out, std::string port)
        : record_(record), window_(window), out_(out), port_(std::move(port)), tty_(stdoutIsTerminal())
    {
    }
    void show(long cycles, double seconds)
    {
        if (!tty_) return;
        const double perSecond = seconds > 0 ? cycles / seconds : 0;
        std::string view = liveView(answeredTexts(record_, window_.texts()), cycles, perSecond, port_);
        std::string out;
        if (lines_ > 0) out += "\x1b[" + std::to_string(lines_) + "A";
        int lines = 0;
        std::size_t begin = 0;
        for (std::size_t nl; (nl = view.find('\n', begin)) != std::string::npos; begin = nl + 1) {
            out += "\x1b[2K" + view.substr(begin, nl + 1 - begin);
            ++lines;
        }
        if (out_.put(std::move(out))) lines_ = lines;
    }

private:
    const RunRecord& record_;
    RunnerWindow& window_;
    OutputWriter& out_;
    std::string port_;
    bool tty_;
    int lines_ = 0;
};

// The engine's hooks for one run: set on construction; on destruction the
// port is closed and the hooks cleared, whichever way the run ended.
class RunHooks {
public:
    RunHooks(FrameTrace* trace, LinkEvents* events)
    {
        frameTraceSet(trace);
        linkEventsSet(events);
    }
    ~RunHooks()
    {
        uartPortClose();
        frameTraceSet(nullptr);
        linkEventsSet(nullptr);
    }
    RunHooks(const RunHooks&) = delete;
    RunHooks& operator=(const RunHooks&) = delete;
};

// The run's observer for as long as it lives.
class ObserverHook {
public:
    explicit ObserverHook(RunObserver* observer) { runObserverSet(observer); }
    ~ObserverHook() { runObserverSet(nullptr); }
    ObserverHook(const ObserverHook&) = delete;
    ObserverHook& operator=(const ObserverHook&) = delete;
};

// The command line; a status when the runner has nothing more to do.
std::optional<int> argumentsRead(int argc, char** argv, RunArgs& args)
{
    std::string error;
    const std::vector<std::string> typed = argumentsUtf8(argc, argv);
    if (!runArgsParse(std::vector<std::string>(argv + 1, argv + argc), args, error, &typed)) {
        std::fprintf(stderr, "quillon-run: %s\nTry 'quillon-run --help' for more information.\n",
                     error.c_str());
        return kExitUsage;
    }
    if (args.help) {
        std::fputs(kRunUsage, stdout);
        return kExitPassed;
    }
    if (args.version) {
        std::printf("quillon-run %s\n", kQuillonVersion);
        return kExitPassed;
    }
    for (const std::string& problem : portMapLoad().problems) std::fprintf(stderr, "%s\n", problem.c_str());
    if (args.listPorts) {
        std::fputs(portListing().c_str(), stdout);
        return kExitPassed;
    }
    return std::nullopt;
}

// A second stop request: the reports of what ran, then the end at once.
[[noreturn]] void leaveNow(RunRecord& record, Outputs& outputs)
{
    std::fputs("quillon-run: interrupted again, leaving now\n", stderr);
    record.interrupted();
    record.ended();
    outputs.traceAbandon();
    outputs.reportsWrite(record);
    uartLockLeave();
    exitNow(kExitInterrupted);
}

// Runs the cycles until the limit, a bound or a stop request; the record
// holds what happened.
void runCycles(const RunArgs& args, RunRecord& record, Outputs& outputs, OutputWriter& out)
{
    const Clock::time_point start = Clock::now();
    RunnerLinkEvents events(record);
    RunHooks hooks(outputs.trace(start), &events);
    // The device given is the station's, whatever its port number maps to.
    windowStation().engine().deviceSet(args.device);
    const std::string device = portDevicePath(args.com, args.device);
    const std::string portName =
        "COM" + std::to_string(args.com) + " (" + device + ") " + std::to_string(args.baud) + " bit/s";
    record.factsSet({hostName(), "COM" + std::to_string(args.com), device, args.baud, kQuillonVersion,
                     std::chrono::system_clock::now()},
                    start);

    RunnerWindow window;
    window.logDir = args.logDir;
    // The actions are steps of the record from the start; whatever of them
    // has not come to an end when the run does is settled on the way out.
    ActionRunner actions(args.actions, record, window, args.com, args.actionsOnly,
                         args.continueAfterFailedAction);
    actions.declare();
    struct ActionsFinish {
        ActionRunner& actions;
        ~ActionsFinish() { actions.finish(); }
    } actionsFinish{actions};

    // The port is tried before the run: a port that cannot be opened ends
    // the runner before any cycle.
    if (!uartDeviceOpen(args.com, args.device, args.baud)) {
        openFailureShow(events);
        record.openFailed("打开失败: " + events.reason());
        record.ended();
        return;
    }

    RunnerObserver observer(record, window, out, args, actions, start);
    const ObserverHook observing(&observer);
    LiveOutput live(record, window, out, portName);
    if (!testRunStart(&window, args.com, args.baud)) {
        std::fputs("quillon-run: the run could not be started\n", stderr);
        record.ended();
        return;
    }
    outputs.liveWrite(record, true);

    const Clock::time_point bound =
        args.seconds > 0
            ? start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(args.seconds))
            : Clock::time_point::max();
    bool stopping = false;     // the run was asked to end
    bool interrupted = false;  // by a stop request
    const auto stop = [&] {
        stopping = true;
        testRunStopAfterExchange();
    };
    // Ends as soon as the run has ended; stop requests and bounds wait for
    // the next look at most a tenth of a second later.
    while (!testRunWait(std::chrono::milliseconds(100))) {
        if (stopRequestTake()) {
            if (interrupted) leaveNow(record, outputs);
            std::fputs("quillon-run: stopping after the exchange in progress\n", stderr);
            interrupted = true;
            record.interrupted();
            stop();
        }
        if (!stopping && (events.failed.load() || Clock::now() >= bound)) stop();
        outputs.liveWrite(record, false);
        if (!args.json)
            live.show(record.cycles(), std::chrono::duration<double>(Clock::now() - start).count());
    }
    record.ended();
    if (events.failed.load()) {
        openFailureShow(events);
        record.openFailed("打开失败: " + events.reason());
    }
    if (!args.json) live.show(record.cycles(), record.snapshot().seconds);
}

// The summary and the reports of the record, then the verdict's status.
int report(const RunArgs& args, const RunRecord& record, Outputs& outputs, OutputWriter& out)
{
    const RunRecord::Snapshot run = record.snapshot();
    const Verdict verdict = verdictOf(run);
    outputs.reportsWrite(record);
    outputs.traceEnd();
    // A port that did not open made no run to sum up: 打开失败 and why
    // have been said.
    const std::string summary = run.openError.empty() || run.exchanges() > 0 ? summaryText(run, verdict) : "";
    if (args.json) {
        std::fwrite(summary.data(), 1, summary.size(), stderr);
        std::fflush(stderr);
    } else {
        out.putAlways(summary);
    }
    // Standard output may be a pipe nobody reads: a stop request then ends
    // the waiting for it.
    while (!out.drain(std::chrono::milliseconds(100))) {
        if (stopRequestTake()) {
            std::fputs("quillon-run: standard output is not read, leaving now\n", stderr);
            exitNow(kExitInterrupted);
        }
    }
    return outputs.statusWith(verdict.exitStatus, out, args.json);
}

// --history SERIAL, --last N: the runs the results database holds.
int resultsQuery(const RunArgs& args)
{
    std::string error;
    const std::unique_ptr<ResultsDb> db = ResultsDb::open(args.resultsDb, true, error);
    RunQuery query;
    query.serial = args.history;
    if (args.last > 0) {
        query.host = hostName();
        if (args.com > 0) query.port = "COM" + std::to_string(args.com);
        query.limit = args.last;
    }
    std::string text;
    if (!db || !db->runsList(query, text, error)) {
        std::fprintf(stderr, "quillon-run: cannot read %s: %s\n", args.resultsDb.c_str(), error.c_str());
        return kExitUsage;
    }
    std::fputs(text.c_str(), stdout);
    return kExitPassed;
}

std::string absolutePath(const std::string& path)
{
    if (path.empty()) return path;
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(path, ec);
    return ec ? path : whole.lexically_normal().string();
}

// The results database, through the checks every output goes through (a
// regular file or nothing yet; never a device, a folder or another user's
// link), and never the port or the file of another output of the run.
std::unique_ptr<ResultsDb> resultsDbOpen(const RunArgs& args, std::string& error)
{
    OutputTarget target;
    if (!outputCheck(args.resultsDb, OutputUse::appended, target, error)) return nullptr;
    const std::string logName = "testCOM" + std::to_string(args.com) + ".txt";
    const std::string log =
        args.logDir.empty() ? logName : (std::filesystem::path(args.logDir) / logName).string();
    for (const std::string* other : {&args.trace, &args.junit, &args.report, &args.metrics, &log}) {
        OutputTarget t;
        std::string ignored;
        if (other->empty() || !outputCheck(*other, OutputUse::appended, t, ignored)) continue;
        if (!t.identity.empty() && t.identity == target.identity) {
            error = "it is the file of another output, " + *other;
            return nullptr;
        }
    }
    const std::string port = fileIdentity(portDevicePath(args.com, args.device));
    if (!port.empty() && port == fileIdentity(target.path)) {
        error = "it is the port's device";
        return nullptr;
    }
    return ResultsDb::open(target.path, false, error);
}

// The run into the results database; the exit status after it: a run that
// passed otherwise and could not be added gives kExitOutputNotWritten.
int resultsStore(ResultsDb& db, const RunArgs& args, const RunRecord& record, int status)
{
    const RunRecord::Snapshot run = record.snapshot();
    RunFiles files;
    files.junit = absolutePath(args.junit);
    files.report = absolutePath(args.report);
    files.metrics = absolutePath(args.metrics);
    files.trace = absolutePath(args.trace);
    const std::string log = "testCOM" + std::to_string(args.com) + ".txt";
    files.log = absolutePath(args.logDir.empty() ? log : (std::filesystem::path(args.logDir) / log).string());
    std::string error;
    if (db.runAdd(run, verdictOf(run), files, error)) return status;
    std::fprintf(stderr, "quillon-run: cannot add the run to %s: %s\n", args.resultsDb.c_str(),
                 error.c_str());
    return status == kExitPassed ? kExitOutputNotWritten : status;
}

}  // namespace

int main(int argc, char** argv)
{
    RunArgs args;
    if (const std::optional<int> done = argumentsRead(argc, argv, args)) return *done;
    if (const unsigned divisor = waitDivisor(); divisor != 1)
        std::fprintf(
            stderr,
            "quillon-run: warning: %s=%u: every answer wait lasts 1/%u of its time (for tests only)\n",
            kWaitDivisorVariable, divisor, divisor);
    // Before any thread starts: the threads inherit the signal mask.
    stopRequestsCatch();

    if (args.query()) return resultsQuery(args);

    // The database is made or checked before the port is opened, and before
    // the other outputs are made: a database that cannot be used leaves
    // them as they were.
    std::unique_ptr<ResultsDb> db;
    if (!args.resultsDb.empty()) {
        std::string error;
        db = resultsDbOpen(args, error);
        if (!db) {
            std::fprintf(stderr, "quillon-run: cannot use %s as the results database: %s\n",
                         args.resultsDb.c_str(), error.c_str());
            return kExitUsage;
        }
    }
    Outputs outputs;
    if (!outputs.open(args)) return kExitUsage;
    RunRecord record;
    record.answerLimitsSet(args.maxAnswerUs, args.rowAnswerUs);
    record.lineFaultBoundSet(args.maxLineFaults);
    OutputWriter out(stdout, &record);

    runCycles(args, record, outputs, out);

    const int status = report(args, record, outputs, out);
    return db ? resultsStore(*db, args, record, status) : status;
}
