// quillon-run: the test engine without a window. Runs cycles against the
// module on one port and shows them live, or as JSON lines, then a summary.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "engine.h"
#include "frameRx.h"
#include "junitReport.h"
#include "logFile.h"
#include "portListing.h"
#include "quillonVersion.h"
#include "runArgs.h"
#include "runPlatform.h"
#include "runReport.h"
#include "uartLink.h"

namespace {

using namespace quillon;
using Clock = std::chrono::steady_clock;

class RunnerLinkEvents : public LinkEvents {
public:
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
        std::fprintf(stderr, "link lost: COM%d (%s)\n", port, device.c_str());
    }
    void linkRestored(INT8U port, const std::string& device) override
    {
        std::fprintf(stderr, "link restored: COM%d (%s)\n", port, device.c_str());
    }
    std::atomic<bool> failed{false};

private:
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

// Writes the JUnit report to `file` and closes it; false when it failed.
bool junitWrite(std::FILE* file, const JunitRun& run)
{
    const std::string xml = junitXml(run);
    const bool written = std::fwrite(xml.data(), 1, xml.size(), file) == xml.size();
    return std::fclose(file) == 0 && written;
}

std::string localTimestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localTimeGet(now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// Every frame with its time since the start of the run and its direction.
class FileTrace : public FrameTrace {
public:
    FileTrace(std::FILE* file, Clock::time_point start) : file_(file), start_(start) {}
    void frameSent(const INT8U* bytes, unsigned n) override { line("TX", bytes, n); }
    void frameReceived(const INT8U* bytes, unsigned n) override { line("RX", bytes, n); }

private:
    void line(const char* dir, const INT8U* bytes, unsigned n)
    {
        const double t = std::chrono::duration<double>(Clock::now() - start_).count();
        std::lock_guard<std::mutex> hold(lock_);
        std::fprintf(file_, "%12.6f %s", t, dir);
        for (unsigned i = 0; i < n; ++i) std::fprintf(file_, " %02X", bytes[i]);
        std::fputc('\n', file_);
    }
    std::mutex lock_;
    std::FILE* file_;
    Clock::time_point start_;
};

class RunnerObserver : public RunObserver {
public:
    RunnerObserver(RunnerWindow& window, long limit, bool json) : window_(window), limit_(limit), json_(json)
    {
    }
    void cycleDone() override
    {
        const long n = cycles.fetch_add(1) + 1;
        if (json_) {
            const std::string line = cycleJson(n, window_.texts(), window_.timeoutCount.load()) + "\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        }
        if (limit_ > 0 && n >= limit_) testRunStop();
    }
    void waitDone(INT8U cmd, INT8U mode, INT8U status, std::chrono::microseconds latency) override
    {
        stats.add(cmd, mode, status, latency);
    }
    void timeoutLogged(const std::string& message) override { stats.logged(message); }
    std::atomic<long> cycles{0};
    WaitStats stats;

private:
    RunnerWindow& window_;
    const long limit_;
    const bool json_;
};

// Redraws the view in place on a terminal; plain lines, at most one a
// second, elsewhere.
class LiveOutput {
public:
    LiveOutput(RunnerWindow& window, std::string port)
        : window_(window), port_(std::move(port)), tty_(stdoutIsTerminal())
    {
    }
    void show(long cycles, double seconds, bool last)
    {
        const double perSecond = seconds > 0 ? cycles / seconds : 0;
        const WindowTexts texts = window_.texts();
        if (tty_) {
            std::string view = liveView(texts, cycles, perSecond, port_);
            std::string out;
            if (lines_ > 0) out += "\x1b[" + std::to_string(lines_) + "A";
            lines_ = 0;
            std::size_t begin = 0;
            for (std::size_t nl; (nl = view.find('\n', begin)) != std::string::npos; begin = nl + 1) {
                out += "\x1b[2K" + view.substr(begin, nl + 1 - begin);
                ++lines_;
            }
            std::fwrite(out.data(), 1, out.size(), stdout);
        } else {
            const auto now = Clock::now();
            if (!last && (cycles == shownCycles_ || now - shownAt_ < std::chrono::seconds(1))) return;
            if (last && cycles == shownCycles_) return;
            shownCycles_ = cycles;
            shownAt_ = now;
            const std::string line = liveLine(texts, cycles, perSecond);
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
        std::fflush(stdout);
    }

private:
    RunnerWindow& window_;
    std::string port_;
    bool tty_;
    int lines_ = 0;
    long shownCycles_ = -1;
    Clock::time_point shownAt_{};
};

}  // namespace

int main(int argc, char** argv)
{
    RunArgs args;
    std::string error;
    if (!runArgsParse(std::vector<std::string>(argv + 1, argv + argc), args, error)) {
        std::fprintf(stderr, "quillon-run: %s\n%s", error.c_str(), kRunUsage);
        return 2;
    }
    if (args.help) {
        std::fputs(kRunUsage, stdout);
        return 0;
    }
    if (args.version) {
        std::printf("quillon-run %s\n", kQuillonVersion);
        return 0;
    }
    for (const std::string& problem : portMapLoad().problems) std::fprintf(stderr, "%s\n", problem.c_str());
    if (args.listPorts) {
        std::fputs(portListing().c_str(), stdout);
        return 0;
    }
    if (!args.device.empty()) portDeviceMap(args.com, args.device);
    stopRequestsCatch();

    const Clock::time_point start = Clock::now();
    std::FILE* traceFile = nullptr;
    if (!args.trace.empty()) {
        traceFile = std::fopen(args.trace.c_str(), "w");
        if (traceFile == nullptr) {
            std::fprintf(stderr, "quillon-run: cannot write %s\n", args.trace.c_str());
            return 2;
        }
    }
    // The report's file is made before the port is opened: a path that cannot
    // be written ends the runner before it touches the port.
    std::FILE* junitFile = nullptr;
    if (!args.junit.empty()) {
        junitFile = std::fopen(args.junit.c_str(), "w");
        if (junitFile == nullptr) {
            std::fprintf(stderr, "quillon-run: cannot write %s\n", args.junit.c_str());
            if (traceFile != nullptr) std::fclose(traceFile);
            return 2;
        }
    }
    JunitRun report;
    report.timestamp = localTimestamp();
    FileTrace trace(traceFile, start);
    if (traceFile != nullptr) frameTraceSet(&trace);

    RunnerLinkEvents events;
    linkEventsSet(&events);
    const std::string device = portDevicePath(args.com);
    const std::string portName =
        "COM" + std::to_string(args.com) + " (" + device + ") " + std::to_string(args.baud) + " bit/s";

    // The port is tried before the run: a port that cannot be opened ends
    // the runner before any cycle.
    report.port = portName;
    if (!uartPortOpen(args.com, args.baud)) {
        openFailureShow(events);
        frameTraceSet(nullptr);
        if (traceFile != nullptr) std::fclose(traceFile);
        report.openError = "打开失败: " + events.reason();
        if (junitFile != nullptr && !junitWrite(junitFile, report))
            std::fprintf(stderr, "quillon-run: cannot write %s\n", args.junit.c_str());
        return 3;
    }

    RunnerWindow window;
    RunnerObserver observer(window, args.cycles, args.json);
    runObserverSet(&observer);
    LiveOutput live(window, portName);
    if (!testRunStart(&window, args.com, args.baud)) {
        std::fputs("quillon-run: the run could not be started\n", stderr);
        return 1;
    }

    const Clock::time_point runStart = Clock::now();
    bool stopping = false;
    // Ends as soon as the run has ended; stop requests wait for the next
    // look at most a tenth of a second later.
    while (!testRunWait(std::chrono::milliseconds(100))) {
        if (stopRequestTake()) {
            if (stopping) {
                std::fputs("quillon-run: interrupted again, leaving now\n", stderr);
                std::fflush(stdout);
                std::_Exit(130);
            }
            std::fputs("quillon-run: stopping at the end of the cycle in progress\n", stderr);
            stopping = true;
            testRunStop();
        }
        if (events.failed.load() && !stopping) {
            stopping = true;
            testRunStop();
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - runStart).count();
        if (args.seconds > 0 && elapsed >= args.seconds && !stopping) {
            stopping = true;
            testRunStop();
        }
        if (!args.json) live.show(observer.cycles.load(), elapsed, false);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - runStart).count();
    uartPortClose();
    runObserverSet(nullptr);
    frameTraceSet(nullptr);
    if (traceFile != nullptr) std::fclose(traceFile);

    const long cycles = observer.cycles.load();
    if (!args.json) live.show(cycles, elapsed, true);
    std::string summary = observer.stats.summary(cycles);
    char tail[128];
    std::snprintf(tail, sizeof tail, "timeouts: %d\nseconds: %.3f\n", window.timeoutCount.load(), elapsed);
    summary += tail;
    std::FILE* out = args.json ? stderr : stdout;
    std::fwrite(summary.data(), 1, summary.size(), out);
    std::fflush(out);

    if (junitFile != nullptr) {
        report.cycles = cycles;
        report.seconds = elapsed;
        report.commands = observer.stats.commands();
        if (events.failed.load()) report.openError = "打开失败: " + events.reason();
        if (!junitWrite(junitFile, report))
            std::fprintf(stderr, "quillon-run: cannot write %s\n", args.junit.c_str());
    }
    if (events.failed.load()) {
        openFailureShow(events);
        return 3;
    }
    return window.timeoutCount.load() > 0 ? 1 : 0;
}
