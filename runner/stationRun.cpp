// SPDX-License-Identifier: MIT
#include "stationRun.h"

#include <cstdio>

#include "portMap.h"
#include "quillonVersion.h"
#include "runPlatform.h"
#include "uartLink.h"

namespace quillon {

// What the link tells of the station's port: an open that failed and why,
// other holders of its device, a lost and a restored link.
class StationRun::Events : public LinkEvents {
public:
    explicit Events(RunRecord& record) : record_(record) {}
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
    // "打开失败", then which device and why, on the standard error.
    void openFailureShow() const
    {
        std::fputs("打开失败\n", stderr);
        const std::string why = reason();
        if (!why.empty()) std::fprintf(stderr, "quillon-run: %s\n", why.c_str());
    }
    std::atomic<bool> failed{false};

private:
    RunRecord& record_;
    mutable std::mutex lock_;
    std::string reason_;
};

// Feeds the engine's outcomes into the record; the JSON lines, and the
// plain line of each cycle where the output is no terminal, go to the
// output writer.
class StationRun::Observer : public RunObserver {
public:
    Observer(StationRun& run, ActionRunner& actions)
        : run_(run),
          record_(run.record_),
          window_(run.window_),
          engine_(run.station_.engine()),
          actions_(actions),
          out_(run.out_),
          limit_(run.args_.cycles),
          maxFailures_(run.args_.maxFailures),
          json_(run.args_.json),
          lines_(!run.args_.json && !stdoutIsTerminal())
    {
    }
    void runBegun() override { actions_.runBegun(); }
    void cycleDone() override
    {
        record_.cycleDone();
        const long n = record_.cycles();
        const RunRecord::Totals cycle = record_.totalsSinceLast();
        const WindowTexts shown = answeredTexts(record_, window_.texts());
        if (json_) {
            std::string line = cycleJson(n, shown, window_.timeoutCount.load(), cycle, netTimeShown(record_),
                                         record_.netTimeIso());
            // Of several stations, each line says whose it is.
            if (run_.labelled_) line = "{\"port\": " + jsonString(run_.port()) + ", " + line.substr(1);
            out_.put(line + "\n", &record_);
        }
        // A baud change is verified by this cycle, or made before the next.
        actions_.cycleDone(n);
        if (lines_) {
            const double seconds = std::chrono::duration<double>(Clock::now() - run_.start_).count();
            out_.put((run_.labelled_ ? run_.port() + " " : std::string()) +
                         liveLine(shown, n, seconds > 0 ? n / seconds : 0),
                     &record_);
        }
        if (limit_ > 0 && n >= limit_) engine_.runStop();
    }
    void exchangeDone(const ExchangeResult& result) override
    {
        record_.exchange(result);
        // The bound on failures holds at the failure itself: no further
        // exchange goes out.
        if (maxFailures_ > 0 && record_.failedExchanges() >= static_cast<std::uint64_t>(maxFailures_))
            engine_.runStopAfterExchange();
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
            std::fprintf(
                stderr,
                "quillon-run: %sthe line carries back what is sent (an echo, not a module's answer)\n",
                run_.said().c_str());
    }
    void logRecordLost() override { record_.logRecordLost(); }
    void logWriteFailed(const std::string& path, const std::string& reason) override
    {
        if (record_.logWriteFailed(path, reason))
            std::fprintf(stderr, "quillon-run: cannot write %s: %s\n", path.c_str(), reason.c_str());
    }

private:
    // A wait and the time-out logged after it are on one thread; the
    // threads of every station have their own.
    static std::pair<INT8U, INT8U>& lastWait()
    {
        thread_local std::pair<INT8U, INT8U> wait{0, 0};
        return wait;
    }
    StationRun& run_;
    RunRecord& record_;
    RunnerWindow& window_;
    Engine& engine_;
    ActionRunner& actions_;
    OutputWriter& out_;
    const long limit_;
    const long maxFailures_;
    const bool json_;
    const bool lines_;
};

StationRun::StationRun(Station& station, RunRecord& record, const RunArgs& args, const RunPort& port,
                       OutputWriter& out, Clock::time_point start, bool labelled)
    : station_(station),
      args_(args),
      port_(port),
      out_(out),
      start_(start),
      labelled_(labelled),
      record_(record),
      events_(std::make_unique<Events>(record_))
{
    record_.answerLimitsSet(args.maxAnswerUs, args.rowAnswerUs);
    record_.lineFaultBoundSet(args.maxLineFaults);
}

StationRun::~StationRun()
{
    close();
}

void StationRun::close()
{
    if (!hooked_) return;
    hooked_ = false;
    station_.link().close();
    station_.receiver().traceSet(nullptr);
    station_.link().eventsSet(nullptr);
}

void StationRun::lockLeave()
{
    station_.link().lockLeave();
}

std::string StationRun::port() const
{
    return "COM" + std::to_string(port_.com);
}

std::string StationRun::said() const
{
    return labelled_ ? port() + ": " : "";
}

bool StationRun::open(FrameTrace* trace)
{
    station_.receiver().traceSet(trace);
    station_.link().eventsSet(events_.get());
    hooked_ = true;
    // The device given is the station's, whatever its port number maps to.
    station_.engine().deviceSet(port_.device);
    const std::string device = portDevicePath(port_.com, port_.device);
    portName_ =
        "COM" + std::to_string(port_.com) + " (" + device + ") " + std::to_string(args_.baud) + " bit/s";
    record_.factsSet({hostName(), "COM" + std::to_string(port_.com), device, args_.baud, kQuillonVersion,
                      std::chrono::system_clock::now()},
                     start_);

    window_.logDir = args_.logDir;
    // The actions are steps of the record from the start; whatever of them
    // has not come to an end when the run does is settled by end().
    actions_ = std::make_unique<ActionRunner>(station_, args_.actions, record_, window_, port_.com,
                                              args_.actionsOnly, args_.continueAfterFailedAction);
    actions_->declare();

    // The port is tried before the run: a port that cannot be opened ends
    // the station's run before any cycle.
    if (!station_.link().deviceOpen(port_.com, port_.device, args_.baud)) {
        events_->openFailureShow();
        record_.openFailed("打开失败: " + events_->reason());
        record_.ended();
        ended_ = true;
        actions_->finish();
        return false;
    }
    return true;
}

bool StationRun::start()
{
    observer_ = std::make_unique<Observer>(*this, *actions_);
    station_.engine().observerSet(observer_.get());
    if (!station_.engine().runStart(&window_, port_.com, args_.baud)) {
        std::fprintf(stderr, "quillon-run: %sthe run could not be started\n", said().c_str());
        ended_ = true;
        record_.ended();
        station_.engine().observerSet(nullptr);
        actions_->finish();
        return false;
    }
    return true;
}

bool StationRun::wait(std::chrono::milliseconds timeout)
{
    return ended_ || station_.engine().runWait(timeout);
}

void StationRun::stop()
{
    if (stopping_) return;
    stopping_ = true;
    station_.engine().runStopAfterExchange();
}

void StationRun::check(Clock::time_point bound)
{
    if (!stopping_ && (events_->failed.load() || Clock::now() >= bound)) stop();
}

void StationRun::end()
{
    if (ended_) return;
    ended_ = true;
    record_.ended();
    if (events_->failed.load()) {
        events_->openFailureShow();
        record_.openFailed("打开失败: " + events_->reason());
    }
    station_.engine().observerSet(nullptr);
    actions_->finish();
}

std::string StationRun::view(double seconds) const
{
    const long cycles = record_.cycles();
    const double perSecond = seconds > 0 ? cycles / seconds : 0;
    return liveView(answeredTexts(record_, window_.texts()), cycles, perSecond, portName_);
}

std::string StationRun::line(double seconds) const
{
    const long cycles = record_.cycles();
    const double perSecond = seconds > 0 ? cycles / seconds : 0;
    return port() + " " + liveLine(answeredTexts(record_, window_.texts()), cycles, perSecond);
}

}  // namespace quillon
