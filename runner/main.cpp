// SPDX-License-Identifier: MIT
// quillon-run: the test engine without a window. Runs cycles against the
// module on each port it is given, each on a station of its own (stationRun.h),
// and shows them live, or as JSON lines, then a summary; every output is a
// writer of the stations' run records (runRecord.h), which also give the
// verdict.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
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

#include "engine.h"
#include "logFile.h"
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
#include "stationRun.h"
#include "uartLink.h"

namespace {

using namespace quillon;
using Clock = std::chrono::steady_clock;
using Stations = std::vector<std::unique_ptr<StationRun>>;

// Redraws the view of the stations in place on a terminal, through the
// output writer: a view it had to leave out is drawn anew the next time.
// Elsewhere the stations' observers write one plain line a cycle, and this
// shows nothing.
class LiveOutput {
public:
    LiveOutput(const Stations& stations, OutputWriter& out)
        : stations_(stations), out_(out), tty_(stdoutIsTerminal())
    {
    }
    void show(double seconds)
    {
        if (!tty_) return;
        // One station's whole view, or a line for each of several (a view
        // each would not fit a terminal).
        std::string view;
        if (stations_.size() == 1) {
            view = stations_.front()->view(seconds);
        } else {
            view = "quillon-run  " + std::to_string(stations_.size()) + " stations\n";
            for (const std::unique_ptr<StationRun>& s : stations_) view += s->line(seconds);
        }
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
    const Stations& stations_;
    OutputWriter& out_;
    bool tty_;
    int lines_ = 0;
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

std::vector<const RunRecord*> recordsOf(const Stations& stations)
{
    std::vector<const RunRecord*> records;
    for (const std::unique_ptr<StationRun>& s : stations) records.push_back(&s->record());
    return records;
}

// A second stop request: the reports of what ran, then the end at once.
// The runs still going are the ones it interrupts.
[[noreturn]] void leaveNow(const Stations& stations, const std::vector<StationRun*>& running,
                           Outputs& outputs)
{
    std::fputs("quillon-run: interrupted again, leaving now\n", stderr);
    for (StationRun* s : running) {
        s->record().interrupted();
        s->record().ended();
    }
    outputs.traceAbandon();
    outputs.reportsWrite(recordsOf(stations));
    for (const std::unique_ptr<StationRun>& s : stations) s->lockLeave();
    exitNow(kExitInterrupted);
}

// Runs the cycles of every station until the limit, a bound or a stop
// request; their records hold what happened. A station whose port does not
// open or whose run does not start has ended; the others go on.
void runCycles(const RunArgs& args, const Stations& stations, Outputs& outputs, OutputWriter& out,
               Clock::time_point start)
{
    std::vector<StationRun*> running;
    for (const std::unique_ptr<StationRun>& s : stations)
        if (s->open(outputs.trace(start, stations.size() > 1 ? s->port() : ""))) running.push_back(s.get());
    if (running.empty()) return;
    LiveOutput live(stations, out);
    for (std::size_t i = 0; i < running.size();) {
        if (running[i]->start())
            ++i;
        else
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (running.empty()) return;
    outputs.liveWrite(recordsOf(stations), true);

    const Clock::time_point bound =
        args.seconds > 0
            ? start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(args.seconds))
            : Clock::time_point::max();
    bool interrupted = false;  // by a stop request
    // Ends as soon as every run has ended; stop requests and bounds wait
    // for the next look at most a tenth of a second later.
    for (;;) {
        // The first run still going is waited for; the others are looked at.
        for (std::size_t i = 0; i < running.size();) {
            if (running[i]->wait(std::chrono::milliseconds(i == 0 ? 100 : 0))) {
                running[i]->end();
                running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
        if (running.empty()) break;
        if (stopRequestTake()) {
            if (interrupted) leaveNow(stations, running, outputs);
            std::fputs("quillon-run: stopping after the exchange in progress\n", stderr);
            interrupted = true;
            // A station whose run has ended already was not interrupted.
            for (StationRun* s : running) {
                s->record().interrupted();
                s->stop();
            }
        }
        for (StationRun* s : running) s->check(bound);
        outputs.liveWrite(recordsOf(stations), false);
        if (!args.json) live.show(std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (!args.json) live.show(stations.front()->record().snapshot().seconds);
}

// The summary and the reports of the records, then the verdict's status:
// of several stations, the worst of theirs (worstExitStatus).
int report(const RunArgs& args, const Stations& stations, Outputs& outputs, OutputWriter& out)
{
    std::vector<RunRecord::Snapshot> runs;
    std::vector<Verdict> verdicts;
    std::vector<int> statuses;
    for (const std::unique_ptr<StationRun>& s : stations) {
        runs.push_back(s->record().snapshot());
        verdicts.push_back(verdictOf(runs.back()));
        statuses.push_back(verdicts.back().exitStatus);
    }
    outputs.reportsWrite(recordsOf(stations));
    outputs.traceEnd();
    std::string summary;
    if (runs.size() > 1) {
        summary = stationsSummaryText(runs, verdicts);
    } else if (runs.front().openError.empty() || runs.front().exchanges() > 0) {
        // A port that did not open made no run to sum up: 打开失败 and why
        // have been said.
        summary = summaryText(runs.front(), verdicts.front());
    }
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
    return outputs.statusWith(worstExitStatus(statuses), out, args.json);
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
    std::vector<std::string> others = {args.trace, args.junit, args.report, args.metrics};
    for (const RunPort& p : args.ports) {
        others.push_back(timeoutLogPath(args.logDir, p.com));
        if (args.ports.size() > 1 && !args.report.empty())
            others.push_back(Outputs::stationPage(args.report, "COM" + std::to_string(p.com)));
    }
    for (const std::string& other : others) {
        OutputTarget t;
        std::string ignored;
        if (other.empty() || !outputCheck(other, OutputUse::appended, t, ignored)) continue;
        if (!t.identity.empty() && t.identity == target.identity) {
            error = "it is the file of another output, " + other;
            return nullptr;
        }
    }
    for (const RunPort& p : args.ports) {
        const std::string port = fileIdentity(portDevicePath(p.com, p.device));
        if (!port.empty() && port == fileIdentity(target.path)) {
            error = "it is the port's device";
            return nullptr;
        }
    }
    return ResultsDb::open(target.path, false, error);
}

// Each station's run into the results database, a row of its own; the exit
// status after it: a run that passed otherwise and of which a station could
// not be added gives kExitOutputNotWritten.
int resultsStore(ResultsDb& db, const RunArgs& args, const Stations& stations, int status)
{
    bool whole = true;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        const RunRecord::Snapshot run = stations[i]->record().snapshot();
        const RunPort& port = args.ports[i];
        RunFiles files;
        files.junit = absolutePath(args.junit);
        files.report = absolutePath(stations.size() > 1 && !args.report.empty()
                                        ? Outputs::stationPage(args.report, "COM" + std::to_string(port.com))
                                        : args.report);
        files.metrics = absolutePath(args.metrics);
        files.trace = absolutePath(args.trace);
        files.log = absolutePath(timeoutLogPath(args.logDir, port.com));
        std::string error;
        if (db.runAdd(run, verdictOf(run), files, error)) continue;
        whole = false;
        std::fprintf(stderr, "quillon-run: cannot add the run%s to %s: %s\n",
                     stations.size() > 1 ? (" of " + run.facts.port).c_str() : "", args.resultsDb.c_str(),
                     error.c_str());
    }
    return status == kExitPassed && !whole ? kExitOutputNotWritten : status;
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
    const bool several = args.ports.size() > 1;
    std::vector<std::unique_ptr<RunRecord>> records;
    for (std::size_t i = 0; i < args.ports.size(); ++i) records.push_back(std::make_unique<RunRecord>());
    // One writer of standard output for all stations; each counts the lines
    // of its own it leaves out, and with one station, the others too.
    OutputWriter out(stdout, several ? nullptr : records.front().get());
    const Clock::time_point start = Clock::now();
    std::vector<std::unique_ptr<Station>> owned;
    Stations stations;
    for (std::size_t i = 0; i < args.ports.size(); ++i) {
        owned.push_back(std::make_unique<Station>(waitDivisorFromEnvironment()));
        stations.push_back(std::make_unique<StationRun>(*owned.back(), *records[i], args, args.ports[i], out,
                                                        start, several));
    }

    runCycles(args, stations, outputs, out, start);
    for (const std::unique_ptr<StationRun>& s : stations) s->close();

    const int status = report(args, stations, outputs, out);
    return db ? resultsStore(*db, args, stations, status) : status;
}
