// SPDX-License-Identifier: MIT
// quillon-bench's child for the stations of one process (stationsInProcess.h):
// `count` stations, each with the window, record and per-cycle work of a
// runner's station, on a paced orvan-sim of its own.
#include "stationsInProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runRecord.h"
#include "runReport.h"
#include "station.h"

namespace quillon::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The runner's station observer, less its outputs: each exchange into the
// record and, each cycle, the JSON line the runner would write, made and
// dropped (its length counted, so that it is made).
class CycleObserver : public RunObserver {
public:
    CycleObserver(RunRecord& record, RunnerWindow& window) : record_(record), window_(window) {}
    void cycleDone() override
    {
        record_.cycleDone();
        const RunRecord::Totals cycle = record_.totalsSinceLast();
        const WindowTexts shown = answeredTexts(record_, window_.texts());
        const std::string line = cycleJson(record_.cycles(), shown, window_.timeoutCount.load(), cycle,
                                           netTimeShown(record_), record_.netTimeIso()) +
                                 "\n";
        bytes_.fetch_add(line.size(), std::memory_order_relaxed);
        // The measuring thread reads this count through cycles() while the run goes on, so it has
        // to be atomic. It rises last, once the line is made, so a counted cycle includes that
        // work.
        cycles_.fetch_add(1);
    }
    void exchangeDone(const ExchangeResult& result) override { record_.exchange(result); }
    void answerMisfit(INT8U cmd, INT8U mode) override { record_.misfit(cmd, mode); }
    void answerUnasked(unsigned row) override { record_.unasked(row); }
    void badFrameSeen() override { record_.badFrame(); }
    void junkDropped(unsigned n) override { record_.junk(n); }
    long cycles() const { return cycles_.load(); }

private:
    RunRecord& record_;
    RunnerWindow& window_;
    std::atomic<long> cycles_{0};
    std::atomic<unsigned long> bytes_{0};
};

// Members are built in this order, so record and window exist before the observer takes references
// to them. The engine is given pointers to the observer and the window, so the object must stay at
// one address while a run lasts.
struct StationUnderTest {
    Station station;
    RunnerWindow window;
    RunRecord record;
    CycleObserver observer{record, window};
};

struct Sim {
    pid_t pid = -1;
    std::string device;
};

// orvan-sim --pace; its device, empty when it did not come up.
Sim simStart(const std::string& binary)
{
    int fds[2];
    if (pipe(fds) != 0) return {};
    Sim s;
    s.pid = fork();
    if (s.pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(fds[1], 1);
        dup2(null, 2);
        close(fds[0]);
        execl(binary.c_str(), binary.c_str(), "--pace", static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves the stdio buffers copied from the parent
        // unflushed, and the parent then reads end of file and an empty device.
        _exit(127);
    }
    // The parent must drop its own write end, or the read below would never see end of file when
    // the child dies before printing a line.
    close(fds[1]);
    char ch = 0;
    while (s.pid > 0 && read(fds[0], &ch, 1) == 1 && ch != '\n') s.device += ch;
    close(fds[0]);
    return s;
}

void simEnd(Sim& s)
{
    // A pid of -1 must not reach kill, which would take it as every process this one may signal.
    // Entries never started and those already ended stop here.
    if (s.pid <= 0) return;
    kill(s.pid, SIGTERM);
    waitpid(s.pid, nullptr, 0);
    s.pid = -1;
}

// This process's resident memory (VmRSS, KiB).
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// CPU every thread of process `pid` ("self": this one) has used so far (ns).
double cpuNs(const std::string& pid = "self")
{
    // With `ec`, a process that is gone gives an empty iteration and a total of 0 instead of an
    // exception.
    std::error_code ec;
    double total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task", ec)) {
        // The first field of schedstat is the thread's time on the CPU in ns. A thread that has
        // ended drops out of the sum, so a difference of two calls holds only while the same
        // threads live.
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        if (in >> ns) total += ns;
    }
    return total;
}

}  // namespace

int stationsInProcessMain(int count, double seconds, const std::string& simBinary, const std::string& dir)
{
    std::vector<Sim> sims(static_cast<std::size_t>(count));
    for (Sim& s : sims) {
        s = simStart(simBinary);
        if (s.device.empty()) {
            // Ends the modules already up and reaps the one that failed; entries not yet reached
            // still have pid -1 and are skipped.
            for (Sim& t : sims) simEnd(t);
            std::printf("failed: a module did not come up\n");
            return 1;
        }
    }
    const long rssBefore = residentKiB();
    std::vector<std::unique_ptr<StationUnderTest>> stations;
    bool started = true;
    for (int i = 0; i < count; ++i) {
        auto s = std::make_unique<StationUnderTest>();
        s->window.logDir = dir;
        s->station.engine().observerSet(&s->observer);
        s->station.engine().deviceSet(sims[static_cast<std::size_t>(i)].device);
        // After one failure the && skips runStart for the remaining stations, though they are
        // still made and listed. The number stays within 1 to 255: i = 254 gives 255, i = 255
        // gives 1 again.
        started =
            started && s->station.engine().runStart(&s->window, static_cast<INT8U>(i % 255 + 1), 115200);
        stations.push_back(std::move(s));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<long> cycles0;
    for (const auto& s : stations) cycles0.push_back(s->observer.cycles());
    const auto simsNs = [&] {
        double ns = 0;
        for (const Sim& s : sims) ns += cpuNs(std::to_string(s.pid));
        return ns;
    };
    const double cpu0 = cpuNs();
    const double simCpu0 = simsNs();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu1 = cpuNs();
    const double simCpu1 = simsNs();
    const auto t1 = Clock::now();
    std::vector<long> cycles1;
    for (const auto& s : stations) cycles1.push_back(s->observer.cycles());
    const long rssRunning = residentKiB();
    // Every station is asked to stop before the first wait, so they wind down together and not one
    // after another.
    for (const auto& s : stations) s->station.engine().runStopAfterExchange();
    long timeouts = 0;
    for (const auto& s : stations) {
        s->station.engine().runWait(std::chrono::seconds(30));
        timeouts += s->window.timeoutCount.load();
    }
    // The stations go before their modules, so no station outlives the device it was given.
    stations.clear();
    for (Sim& s : sims) simEnd(s);

    // CPU time in ns over this wall time gives percent of one core: 2.5e9 ns in 10 s is 25, and
    // several threads together can pass 100.
    const double wall = std::chrono::duration<double>(t1 - t0).count();
    // One line the parent reads: the figures, then each station's cycle.
    std::printf(
        "started %d rss_before %ld rss_running %ld cpu_percent %.4f modules_cpu_percent %.4f timeouts %ld "
        "cycle_ms",
        started ? 1 : 0, rssBefore, rssRunning, 100 * (cpu1 - cpu0) / 1e9 / wall,
        100 * (simCpu1 - simCpu0) / 1e9 / wall, timeouts);
    for (std::size_t i = 0; i < cycles1.size(); ++i) {
        // 400 cycles in 10 s print 25.0000 ms; a station without a finished cycle in that time
        // prints -1.
        const long n = cycles1[i] - cycles0[i];
        std::printf(" %.4f", n > 0 ? wall * 1000 / static_cast<double>(n) : -1.0);
    }
    std::printf("\n");
    return 0;
}

}  // namespace quillon::bench
