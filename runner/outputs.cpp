// SPDX-License-Identifier: MIT
#include "outputs.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "engine.h"
#include "htmlReport.h"
#include "junitReport.h"
#include "metricsFile.h"
#include "outputFile.h"
#include "portMap.h"
#include "runPlatform.h"

namespace quillon {
namespace {

void cannotWrite(const std::string& path, const std::string& why)
{
    std::fprintf(stderr, "quillon-run: cannot write %s: %s\n", path.c_str(), why.c_str());
}

}  // namespace

// A file rewritten whole from the record, at its period while the run goes
// on. A write that fails is said once on the standard error, and again
// only after one has worked.
struct Outputs::LiveFile {
    // Also what cannotWrite names when the file cannot be replaced.
    std::string path;
    Clock::duration period{};
    std::function<std::string(const std::vector<RunRecord::Snapshot>&)> text;
    // Starts at the clock's epoch, so the first liveWrite normally finds the file due at once.
    Clock::time_point due{};
    // The result of the latest write alone. statusWith reads it at the end, so an early failure
    // followed by a good write does not spoil the exit status.
    bool failing = false;

    void write(const std::vector<RunRecord::Snapshot>& runs)
    {
        std::string error;
        const bool written = outputReplace(path, text(runs), error);
        // For writes that fail, fail, work and fail again, the message comes at the first and the
        // fourth.
        if (!written && !failing) cannotWrite(path, error);
        failing = !written;
    }
};

// Every frame with its time since the start of the run and its direction,
// one line each, through a bounded queue to the trace file (or FIFO, or
// pipe), which is written without blocking.
class Outputs::Trace : public FrameTrace {
public:
    // Takes over the open descriptor, which end() closes. The writer's function holds its own copy
    // of the number and uses no member of this object.
    Trace(std::string path, int fd)
        : path_(std::move(path)),
          fd_(fd),
          writer_(
              [fd](const std::string& text, const std::atomic<bool>& abandoned, std::string& error) {
                  // A write may take just part of the text, so `done` moves on by what was taken
                  // and the rest is offered again. An error ends the line at once. The abandon
                  // flag is looked at after each attempt, so a reader that has stopped reading
                  // cannot hold this loop for good.
                  std::size_t done = 0;
                  while (done < text.size()) {
                      done += outputWrite(fd, text.data() + done, text.size() - done, 100, error);
                      if (!error.empty()) return false;
                      if (abandoned.load()) {
                          error = "its reader does not read";
                          return false;
                      }
                  }
                  return true;
              },
              nullptr)
    {
    }
    ~Trace() override
    {
        // Abandoned before draining, so that the wait below does not depend on the reader taking
        // what is still queued.
        writer_.abandon();
        while (!writer_.drain(std::chrono::milliseconds(100))) {
        }
    }
    void startSet(Clock::time_point start) { start_ = start; }
    void frameSent(const INT8U* bytes, unsigned n) override { line("", "TX", bytes, n); }
    void frameReceived(const INT8U* bytes, unsigned n) override { line("", "RX", bytes, n); }
    // A line of one station's, `label` ("COM3") before its direction.
    void line(const std::string& label, const char* dir, const INT8U* bytes, unsigned n)
    {
        // Seconds since startSet, with six decimals, right-aligned in 12 columns so that the lines
        // stay in column. A frame of 01 A0 sent by COM3 after 1.5 s reads "1.500000 COM3 TX 01 A0"
        // behind four spaces.
        const double t = std::chrono::duration<double>(Clock::now() - start_).count();
        char head[32];
        std::snprintf(head, sizeof head, "%12.6f ", t);
        std::string text = head;
        if (!label.empty()) text += label + " ";
        text += dir;
        for (unsigned i = 0; i < n; ++i) {
            // Room for the space, two digits and the terminator.
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
            text += hex;
        }
        text += '\n';
        writer_.put(std::move(text));
    }

    void end()
    {
        // Waits for the queue to empty for as long as lines keep going out. Each pass that finds
        // the written count changed restarts the one-second limit, so a slow reader that takes a
        // line every half second is waited for. One second without progress, or a stop request,
        // abandons the rest; the loop still goes on until the writer reports itself drained.
        std::uint64_t seen = writer_.written();
        Clock::time_point progress = Clock::now();
        while (!writer_.drain(std::chrono::milliseconds(100))) {
            const std::uint64_t now = writer_.written();
            if (now != seen) {
                seen = now;
                progress = Clock::now();
            }
            if (stopRequestTake() || Clock::now() - progress >= std::chrono::seconds(1)) writer_.abandon();
        }
        std::string error;
        // The descriptor is closed after the drain, as the writer still uses it until then. A
        // failed close is kept for whole() to tell.
        if (!outputClose(fd_, error) && failure_.empty()) failure_ = error;
        fd_ = -1;
    }
    void abandon() { writer_.abandon(); }

    // Says what was lost; true when everything was written.
    bool whole() const
    {
        // The writer's own failure is told before that of the close. Lines lost with no failure
        // recorded are put down to a slow reader. With 3 lost and 97 written the message says 3 of
        // 100. Called after end(), when both counts are settled.
        const std::uint64_t lost = writer_.leftOut();
        std::string why = writer_.failure();
        if (why.empty()) why = failure_;
        if (lost == 0 && why.empty()) return true;
        if (why.empty()) why = "its reader does not keep up";
        cannotWrite(path_, why + "; " + std::to_string(lost) + " of " +
                               std::to_string(lost + writer_.written()) + " lines left out");
        return false;
    }

private:
    std::string path_;
    int fd_;
    Clock::time_point start_{};
    std::string failure_;
    // Declared last, so it is built after the other members and destroyed before them.
    OutputWriter writer_;
};

// The trace's lines of one station of several, labelled by its port.
class Outputs::StationTrace : public FrameTrace {
public:
    // Keeps a reference, so the Trace must outlive this object; ~Outputs clears the station traces
    // first for that reason.
    StationTrace(Trace& trace, std::string label) : trace_(trace), label_(std::move(label)) {}
    void frameSent(const INT8U* bytes, unsigned n) override { trace_.line(label_, "TX", bytes, n); }
    void frameReceived(const INT8U* bytes, unsigned n) override { trace_.line(label_, "RX", bytes, n); }

private:
    Trace& trace_;
    const std::string label_;
};

std::string Outputs::stationPage(const std::string& report, const std::string& port)
{
    // The port goes between stem and extension and the folder stays: out/report.html with COM3
    // gives out/report-COM3.html. Only the last extension is split off, so run.1.html gives
    // run.1-COM3.html.
    const std::filesystem::path path(report);
    std::filesystem::path page = path;
    page.replace_filename(path.stem().string() + "-" + port + path.extension().string());
    return page.string();
}

Outputs::Outputs() = default;

Outputs::~Outputs()
{
    // The station traces refer to *trace_ and must go before it.
    stationTraces_.clear();
    if (trace_) {
        trace_->abandon();
        trace_.reset();
    }
}

// Checks everything it can before it opens anything: the log folder, then clashes with the ports,
// then each path, then clashes between outputs and with the timeout logs. Only after that are the
// replaced files probed and the trace opened. False means a message has been printed and the run
// should not start.
bool Outputs::open(const RunArgs& args)
{
    // A log folder that is not there ends the runner too.
    if (!args.logDir.empty()) {
        std::error_code ec;
        if (!std::filesystem::is_directory(args.logDir, ec)) {
            const std::string why = ec ? ec.message() : "not a folder";
            std::fprintf(stderr, "quillon-run: cannot use %s as the log folder: %s\n", args.logDir.c_str(),
                         why.c_str());
            return false;
        }
    }
    struct Given {
        const char* option;
        std::string path;
        OutputUse use;
        OutputTarget target;
    };
    std::vector<Given> given;
    const bool several = args.ports.size() > 1;
    // With several stations, --report is their index and each has a page
    // of its own beside it, named by its port.
    std::vector<std::string> pages;
    if (several && !args.report.empty())
        for (const RunPort& p : args.ports)
            pages.push_back(stationPage(args.report, "COM" + std::to_string(p.com)));
    // Pointers into `args` and `pages`, so `pages` must not grow after this.
    std::vector<const std::string*> paths = {&args.trace, &args.junit, &args.report, &args.metrics};
    for (const std::string& page : pages) paths.push_back(&page);
    // Nothing but the port is ever written to the port; no station's
    // device is that of another.
    std::vector<std::string> devices;
    for (const RunPort& p : args.ports) {
        const std::string device = portDevicePath(p.com, p.device);
        // An empty identity means the device could not be identified; the comparisons below then
        // leave it out, since two empty identities would otherwise look equal.
        const std::string port = fileIdentity(device);
        for (const std::string* path : paths) {
            if (path->empty() || port.empty() || fileIdentity(*path) != port) continue;
            std::fprintf(stderr, "quillon-run: %s is the port's device %s\n", path->c_str(), device.c_str());
            return false;
        }
        for (std::size_t i = 0; i < devices.size(); ++i) {
            // Two ports clash when their device paths are the same or when different paths lead to
            // one identified device. `devices` gets one entry per port in order, so index i also
            // fits args.ports.
            if (device != devices[i] && (port.empty() || port != fileIdentity(devices[i]))) continue;
            std::fprintf(stderr, "quillon-run: COM%d and COM%d name one device, %s\n", args.ports[i].com,
                         p.com, device.c_str());
            return false;
        }
        devices.push_back(device);
    }
    std::vector<Given> wanted = {Given{"--trace", args.trace, OutputUse::stream, {}},
                                 Given{"--junit", args.junit, OutputUse::replaced, {}},
                                 Given{"--report", args.report, OutputUse::replaced, {}},
                                 Given{"--metrics-file", args.metrics, OutputUse::replaced, {}}};
    for (const std::string& page : pages) wanted.push_back(Given{"--report", page, OutputUse::replaced, {}});
    for (Given& g : wanted) {
        // An empty path is an output not asked for. `given` keeps the others, each with the target
        // that outputCheck filled in.
        if (g.path.empty()) continue;
        std::string error;
        if (!outputCheck(g.path, g.use, g.target, error)) {
            cannotWrite(g.path, error);
            return false;
        }
        given.push_back(std::move(g));
    }
    // One file for two outputs would hold neither; the logs are of them.
    std::vector<std::pair<std::string, OutputTarget>> logs;
    // The check is made for the log's identity alone; its result is dropped, and a log left
    // without an identity is passed over in the comparison below.
    for (const RunPort& p : args.ports) {
        const std::string logPath = timeoutLogPath(args.logDir, p.com);
        OutputTarget log;
        std::string logError;
        (void)outputCheck(logPath, OutputUse::appended, log, logError);
        logs.emplace_back(logPath, log);
    }
    for (std::size_t i = 0; i < given.size(); ++i) {
        // Starting at i + 1 compares each pair once and no output with itself. Station pages are
        // in `given` too, so a trace named like one of them is caught here.
        for (std::size_t j = i + 1; j < given.size(); ++j) {
            if (given[i].target.identity != given[j].target.identity) continue;
            std::fprintf(stderr, "quillon-run: %s %s and %s %s name one file\n", given[i].option,
                         given[i].path.c_str(), given[j].option, given[j].path.c_str());
            return false;
        }
        for (const auto& [logPath, log] : logs) {
            if (log.identity.empty() || given[i].target.identity != log.identity) continue;
            std::fprintf(stderr, "quillon-run: %s %s is the timeout log %s\n", given[i].option,
                         given[i].path.c_str(), logPath.c_str());
            return false;
        }
    }
    // Probed after the comparisons, so a command line that names one file twice is turned down
    // before any probe.
    for (const Given& g : given) {
        if (g.use != OutputUse::replaced) continue;
        std::string error;
        if (!outputProbe(g.path, error)) {
            cannotWrite(g.path, error);
            return false;
        }
    }
    // The trace is opened last, so no earlier refusal leaves an open descriptor behind.
    for (const Given& g : given) {
        if (g.use != OutputUse::stream) continue;
        std::string error;
        const int fd = outputOpen(g.target, OutputUse::stream, error);
        if (fd < 0) {
            cannotWrite(g.path, error);
            return false;
        }
        trace_ = std::make_unique<Trace>(g.path, fd);
    }
    junit_ = args.junit;
    // One station's report is the page itself; with several, the pages and the index below take
    // its place.
    if (!args.report.empty() && !several)
        live_.push_back(
            {args.report, std::chrono::minutes(1),
             [](const std::vector<RunRecord::Snapshot>& runs) { return htmlReport(runs.front(), 60); }});
    if (!pages.empty()) {
        std::vector<std::string> links;
        for (const std::string& page : pages)
            links.push_back(std::filesystem::path(page).filename().string());
        // The index is captured by value and used on the snapshots, so the records given to
        // liveWrite must be in the order of args.ports.
        for (std::size_t i = 0; i < pages.size(); ++i)
            live_.push_back(
                {pages[i], std::chrono::minutes(1),
                 [i](const std::vector<RunRecord::Snapshot>& runs) { return htmlReport(runs[i], 60); }});
        // The index last: its links lead to pages already written.
        live_.push_back(
            {args.report, std::chrono::minutes(1),
             [links](const std::vector<RunRecord::Snapshot>& runs) { return htmlIndex(runs, links, 60); }});
    }
    if (!args.metrics.empty())
        live_.push_back(
            {args.metrics, std::chrono::seconds(5), [](const std::vector<RunRecord::Snapshot>& runs) {
                 return runs.size() == 1 ? metricsText(runs.front()) : metricsText(runs);
             }});
    return true;
}

// Gives null when no trace was asked for. Otherwise the pointer stays owned by this object: the
// trace itself for an empty label, or a new labelled front for it.
FrameTrace* Outputs::trace(Clock::time_point start, const std::string& label)
{
    if (!trace_) return nullptr;
    trace_->startSet(start);
    if (label.empty()) return trace_.get();
    // Held by unique_ptr, so pointers given out earlier stay valid when the vector grows.
    stationTraces_.push_back(std::make_unique<StationTrace>(*trace_, label));
    return stationTraces_.back().get();
}

namespace {

std::vector<RunRecord::Snapshot> snapshotsOf(const std::vector<const RunRecord*>& records)
{
    std::vector<RunRecord::Snapshot> runs;
    runs.reserve(records.size());
    // Keeps the order of the records, which the station pages rely on.
    for (const RunRecord* r : records) runs.push_back(r->snapshot());
    return runs;
}

}  // namespace

void Outputs::liveWrite(const std::vector<const RunRecord*>& records, bool all)
{
    // One time for the whole round. A metrics file written in a round at 12 s is due again at 17
    // s, a report page at 72 s.
    const Clock::time_point now = Clock::now();
    std::optional<std::vector<RunRecord::Snapshot>> runs;
    for (LiveFile& file : live_) {
        if (!all && now < file.due) continue;
        // Taken once, at the first file that is due: the files of a round show the same state, and
        // a round with nothing due takes no snapshot.
        if (!runs) runs = snapshotsOf(records);
        file.write(*runs);
        // Moved on after a failed write too, so the next try waits a full period.
        file.due = now + file.period;
    }
}

void Outputs::reportsWrite(const std::vector<const RunRecord*>& records)
{
    // Writes each live file whatever its due time, so the reports show the records as they now
    // stand.
    liveWrite(records, true);
    if (junit_.empty()) return;
    const std::vector<RunRecord::Snapshot> runs = snapshotsOf(records);
    std::string error;
    // Written here alone, not during the run. The failure is kept for statusWith.
    junitFailed_ = !outputReplace(junit_, runs.size() == 1 ? junitXml(runs.front()) : junitXml(runs), error);
    if (junitFailed_) cannotWrite(junit_, error);
}

void Outputs::traceEnd()
{
    if (trace_) trace_->end();
}

void Outputs::traceAbandon()
{
    // Only tells the writer to give up; the waiting and closing are left to traceEnd.
    if (trace_) trace_->abandon();
}

// Meant to come after reportsWrite and traceEnd, whose results it gathers. Lost output turns a
// passed status into kExitOutputNotWritten; any other status is returned as it is, so a failed run
// keeps its own code.
int Outputs::statusWith(int status, const OutputWriter& out, bool json)
{
    bool whole = !junitFailed_;
    for (const LiveFile& file : live_) whole = whole && !file.failing;
    // whole() prints what was lost as well, so it is called even when another output has already
    // failed.
    if (trace_ && !trace_->whole()) whole = false;
    const std::string failure = out.failure();
    const std::uint64_t lost = out.leftOut();
    // A write failure counts in both modes, but lines left out count only with `json`.
    if (!failure.empty() || (json && lost > 0)) {
        std::string why = failure.empty() ? "its reader does not keep up" : failure;
        if (json)
            why += "; " + std::to_string(lost) + " of " + std::to_string(lost + out.written()) +
                   " lines left out";
        cannotWrite("standard output", why);
        whole = false;
    }
    return status == kExitPassed && !whole ? kExitOutputNotWritten : status;
}

}  // namespace quillon
