// SPDX-License-Identifier: MIT
#include "outputs.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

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
    std::string path;
    Clock::duration period{};
    std::string (*text)(const RunRecord::Snapshot&) = nullptr;
    Clock::time_point due{};
    bool failing = false;

    void write(const RunRecord::Snapshot& run)
    {
        std::string error;
        const bool written = outputReplace(path, text(run), error);
        if (!written && !failing) cannotWrite(path, error);
        failing = !written;
    }
};

// Every frame with its time since the start of the run and its direction,
// one line each, through a bounded queue to the trace file (or FIFO, or
// pipe), which is written without blocking.
class Outputs::Trace : public FrameTrace {
public:
    Trace(std::string path, int fd)
        : path_(std::move(path)),
          fd_(fd),
          writer_(
              [fd](const std::string& text, const std::atomic<bool>& abandoned, std::string& error) {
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
        writer_.abandon();
        while (!writer_.drain(std::chrono::milliseconds(100))) {
        }
    }
    void startSet(Clock::time_point start) { start_ = start; }
    void frameSent(const INT8U* bytes, unsigned n) override { line("TX", bytes, n); }
    void frameReceived(const INT8U* bytes, unsigned n) override { line("RX", bytes, n); }

    void end()
    {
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
        if (!outputClose(fd_, error) && failure_.empty()) failure_ = error;
        fd_ = -1;
    }
    void abandon() { writer_.abandon(); }

    // Says what was lost; true when everything was written.
    bool whole() const
    {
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
    void line(const char* dir, const INT8U* bytes, unsigned n)
    {
        const double t = std::chrono::duration<double>(Clock::now() - start_).count();
        char head[32];
        std::snprintf(head, sizeof head, "%12.6f %s", t, dir);
        std::string text = head;
        for (unsigned i = 0; i < n; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
            text += hex;
        }
        text += '\n';
        writer_.put(std::move(text));
    }

    std::string path_;
    int fd_;
    Clock::time_point start_{};
    std::string failure_;
    OutputWriter writer_;
};

Outputs::Outputs() = default;

Outputs::~Outputs()
{
    if (trace_) {
        trace_->abandon();
        trace_.reset();
    }
}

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
        const std::string& path;
        OutputUse use;
        OutputTarget target;
    };
    std::vector<Given> given;
    // Nothing but the port is ever written to the port.
    const std::string device = portDevicePath(args.com, args.device);
    const std::string port = fileIdentity(device);
    for (const std::string* path : {&args.trace, &args.junit, &args.report, &args.metrics}) {
        if (path->empty() || port.empty() || fileIdentity(*path) != port) continue;
        std::fprintf(stderr, "quillon-run: %s is the port's device %s\n", path->c_str(), device.c_str());
        return false;
    }
    for (Given g : {Given{"--trace", args.trace, OutputUse::stream, {}},
                    Given{"--junit", args.junit, OutputUse::replaced, {}},
                    Given{"--report", args.report, OutputUse::replaced, {}},
                    Given{"--metrics-file", args.metrics, OutputUse::replaced, {}}}) {
        if (g.path.empty()) continue;
        std::string error;
        if (!outputCheck(g.path, g.use, g.target, error)) {
            cannotWrite(g.path, error);
            return false;
        }
        given.push_back(std::move(g));
    }
    // One file for two outputs would hold neither; the log is one of them.
    const std::string logName = "testCOM" + std::to_string(args.com) + ".txt";
    const std::string logPath =
        args.logDir.empty() ? logName : (std::filesystem::path(args.logDir) / logName).string();
    OutputTarget log;
    std::string logError;
    (void)outputCheck(logPath, OutputUse::appended, log, logError);
    for (std::size_t i = 0; i < given.size(); ++i) {
        for (std::size_t j = i + 1; j < given.size(); ++j) {
            if (given[i].target.identity != given[j].target.identity) continue;
            std::fprintf(stderr, "quillon-run: %s %s and %s %s name one file\n", given[i].option,
                         given[i].path.c_str(), given[j].option, given[j].path.c_str());
            return false;
        }
        if (!log.identity.empty() && given[i].target.identity == log.identity) {
            std::fprintf(stderr, "quillon-run: %s %s is the timeout log %s\n", given[i].option,
                         given[i].path.c_str(), logPath.c_str());
            return false;
        }
    }
    for (const Given& g : given) {
        if (g.use != OutputUse::replaced) continue;
        std::string error;
        if (!outputProbe(g.path, error)) {
            cannotWrite(g.path, error);
            return false;
        }
    }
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
    if (!args.report.empty())
        live_.push_back({args.report, std::chrono::minutes(1),
                         [](const RunRecord::Snapshot& run) { return htmlReport(run, 60); }});
    if (!args.metrics.empty()) live_.push_back({args.metrics, std::chrono::seconds(5), metricsText});
    return true;
}

FrameTrace* Outputs::trace(Clock::time_point start)
{
    if (!trace_) return nullptr;
    trace_->startSet(start);
    return trace_.get();
}

void Outputs::liveWrite(const RunRecord& record, bool all)
{
    const Clock::time_point now = Clock::now();
    std::optional<RunRecord::Snapshot> run;
    for (LiveFile& file : live_) {
        if (!all && now < file.due) continue;
        if (!run) run = record.snapshot();
        file.write(*run);
        file.due = now + file.period;
    }
}

void Outputs::reportsWrite(const RunRecord& record)
{
    liveWrite(record, true);
    if (junit_.empty()) return;
    std::string error;
    junitFailed_ = !outputReplace(junit_, junitXml(record.snapshot()), error);
    if (junitFailed_) cannotWrite(junit_, error);
}

void Outputs::traceEnd()
{
    if (trace_) trace_->end();
}

void Outputs::traceAbandon()
{
    if (trace_) trace_->abandon();
}

int Outputs::statusWith(int status, const OutputWriter& out, bool json)
{
    bool whole = !junitFailed_;
    for (const LiveFile& file : live_) whole = whole && !file.failing;
    if (trace_ && !trace_->whole()) whole = false;
    const std::string failure = out.failure();
    const std::uint64_t lost = out.leftOut();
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
