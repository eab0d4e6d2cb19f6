// SPDX-License-Identifier: MIT
// quillon-window-bench: what the operator's window costs. The Qt window runs
// in this process on the offscreen platform against orvan-sim --pace at
// 115200 bit/s; Start and Stop are pressed through its buttons. Three phases
// are measured: the window open before the first Start, a run, and the
// window open after Stop. For each: the process's CPU (user + system, from
// getrusage), its context switches a second (all threads, and the window's
// thread alone), the cycles a second, and which timers fired on the window's
// thread. Then the same figures of quillon-run against its own paced module,
// for comparison. Prints figures, asserts nothing.
//
// Options: --seconds S (each phase, default 10).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine.h"
#include "quillonDlg.h"
#include "resource.h"
#include "simProcess.h"

using namespace quillon;

namespace {

using Clock = std::chrono::steady_clock;

// The name of the benchmark's own timers, which the counts leave out.
constexpr const char* kBenchTimer = "benchPhaseEnd";

struct Usage {
    double cpuSeconds = 0;
    long switches = 0;  // voluntary + involuntary
    Clock::time_point at;
};

Usage usageOf(int who)
{
    rusage r{};
    getrusage(who, &r);
    Usage u;
    u.cpuSeconds =
        double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    u.switches = r.ru_nvcsw + r.ru_nivcsw;
    u.at = Clock::now();
    return u;
}

// Counts the finished cycles of a run.
class CycleCounter : public RunObserver {
public:
    void cycleDone() override { cycles.fetch_add(1); }
    void waitDone(INT8U, INT8U, INT8U, std::chrono::microseconds) override {}
    std::atomic<long> cycles{0};
};

// Counts the timer events and cross-thread calls the window's thread handles,
// by receiver.
class EventCounter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Timer) {
            QString name = watched->metaObject()->className();
            QObject* owner = watched->parent();
            if (!watched->objectName().isEmpty())
                name += " " + watched->objectName();
            else if (owner)
                name += " of " + QString(owner->metaObject()->className()) + " " + owner->objectName();
            ++timers[name.toStdString()];
        } else if (event->type() == QEvent::MetaCall) {
            ++calls;
        } else if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
    std::map<std::string, long> timers;
    long calls = 0;
    long paints = 0;  // paint events of any widget
};

struct Phase {
    std::string name;
    double seconds = 0;
    double cpuPercent = 0;
    double windowCpuPercent = 0;
    double switchesPerSecond = 0;
    double windowSwitchesPerSecond = 0;
    double cyclesPerSecond = 0;
    double callsPerSecond = 0;
    double paintsPerSecond = 0;
    std::map<std::string, long> timers;
};

// Runs the window's event loop for `ms` milliseconds: one timer of the
// benchmark's own ends it (it is left out of the counts).
void loopFor(int ms)
{
    QEventLoop loop;
    QTimer end;
    end.setObjectName(kBenchTimer);
    end.setSingleShot(true);
    end.setTimerType(Qt::PreciseTimer);
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
    end.start(ms);
    loop.exec();
}

Phase measure(const std::string& name, int ms, EventCounter& events, CycleCounter& cycles)
{
    events.timers.clear();
    events.calls = 0;
    events.paints = 0;
    const long cyclesBefore = cycles.cycles.load();
    const Usage process = usageOf(RUSAGE_SELF);
    const Usage window = usageOf(RUSAGE_THREAD);
    loopFor(ms);
    const Usage processEnd = usageOf(RUSAGE_SELF);
    const Usage windowEnd = usageOf(RUSAGE_THREAD);
    Phase p;
    p.name = name;
    p.seconds = std::chrono::duration<double>(processEnd.at - process.at).count();
    p.cpuPercent = 100.0 * (processEnd.cpuSeconds - process.cpuSeconds) / p.seconds;
    p.windowCpuPercent = 100.0 * (windowEnd.cpuSeconds - window.cpuSeconds) / p.seconds;
    p.switchesPerSecond = (processEnd.switches - process.switches) / p.seconds;
    p.windowSwitchesPerSecond = (windowEnd.switches - window.switches) / p.seconds;
    p.cyclesPerSecond = (cycles.cycles.load() - cyclesBefore) / p.seconds;
    p.callsPerSecond = events.calls / p.seconds;
    p.paintsPerSecond = events.paints / p.seconds;
    p.timers = events.timers;
    // The benchmark's own timer that ended the phase.
    p.timers.erase(std::string("QTimer ") + kBenchTimer);
    return p;
}

// Waits, handling the window's events, until `done` or `ms` have passed.
template <typename F>
bool waitUntil(F done, int ms)
{
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() >= end) return false;
        loopFor(20);
    }
    return true;
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double summaryValue(const std::string& text, const std::string& name)
{
    const std::size_t at = text.find(name + ": ");
    if (at == std::string::npos) return -1;
    return std::strtod(text.c_str() + at + name.size() + 2, nullptr);
}

// quillon-run --seconds S against a paced module of its own: its whole
// process (from getrusage of the ended child).
bool runnerMeasure(int seconds, const std::string& dir, Phase& p)
{
    orvan::simtest::SimProcess sim;
    if (!sim.start({"--pace"})) return false;
    const std::string out = dir + "/run.out";
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_RDWR);
        if (fd < 0 || null < 0 || chdir(dir.c_str()) != 0) _exit(126);
        dup2(null, 0);
        dup2(fd, 1);
        dup2(null, 2);
        const std::string secs = std::to_string(seconds);
        execl(QUILLON_RUN_BINARY, QUILLON_RUN_BINARY, "--com", "9", "--device", sim.devicePath().c_str(),
              "--seconds", secs.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage r{};
    if (wait4(pid, &status, 0, &r) != pid) return false;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    sim.stop();
    const std::string text = fileText(out);
    p.name = "quillon-run";
    p.seconds = elapsed;
    p.cpuPercent =
        100.0 *
        (double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6) /
        elapsed;
    p.switchesPerSecond = (r.ru_nvcsw + r.ru_nivcsw) / elapsed;
    p.windowCpuPercent = -1;
    p.windowSwitchesPerSecond = -1;
    const double cycles = summaryValue(text, "\ncycles");
    const double runSeconds = summaryValue(text, "\nseconds");
    p.cyclesPerSecond = cycles >= 0 && runSeconds > 0 ? cycles / runSeconds : -1;
    p.callsPerSecond = -1;
    p.paintsPerSecond = -1;
    return WIFEXITED(status) && cycles > 0;
}

void phasePrint(const Phase& p)
{
    auto figure = [](double v, const char* format) {
        char text[32];
        if (v < 0)
            std::snprintf(text, sizeof text, "%10s", "-");
        else
            std::snprintf(text, sizeof text, format, v);
        return std::string(text);
    };
    std::printf("%-22s %7.1f %8.2f %s %s %s %s %s %s\n", p.name.c_str(), p.seconds, p.cpuPercent,
                figure(p.windowCpuPercent, "%10.2f").c_str(), figure(p.switchesPerSecond, "%10.1f").c_str(),
                figure(p.windowSwitchesPerSecond, "%10.1f").c_str(),
                figure(p.cyclesPerSecond, "%10.1f").c_str(), figure(p.callsPerSecond, "%10.1f").c_str(),
                figure(p.paintsPerSecond, "%10.1f").c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    int seconds = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: quillon-window-bench [--seconds S]\n");
            return 2;
        }
    }
    if (seconds < 1) seconds = 1;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QTemporaryDir dir;
    // The timeout log of a run goes to the working directory.
    if (!dir.isValid() || chdir(dir.path().toLocal8Bit().constData()) != 0) return 1;

    orvan::simtest::SimProcess sim;
    if (!sim.start({"--pace"})) {
        std::fprintf(stderr, "orvan-sim did not start: %s\n", sim.errorText().c_str());
        return 1;
    }
    ::setenv("QUILLON_COM1", sim.devicePath().c_str(), 1);
    CycleCounter cycles;
    runObserverSet(&cycles);
    EventCounter events;
    app.installEventFilter(&events);

    std::vector<Phase> phases;
    {
        CQuillonDlg dlg;
        dlg.show();
        if (!QTest::qWaitForWindowExposed(&dlg)) return 1;
        auto* start = qobject_cast<QPushButton*>(dlg.control(IDOK));
        auto* stop = qobject_cast<QPushButton*>(dlg.control(IDC_BTN_STOP));
        qobject_cast<QComboBox*>(dlg.control(IDC_COMBO_PORT))->setCurrentIndex(0);
        qobject_cast<QComboBox*>(dlg.control(IDC_COMBO_BAUD))->setCurrentIndex(7);  // 115200
        loopFor(500);
        phases.push_back(measure("window, before Start", seconds * 1000, events, cycles));

        QTest::mouseClick(start, Qt::LeftButton);
        // The first cycles open the port and fill the lists.
        if (!waitUntil([&] { return cycles.cycles.load() >= 5; }, 15000)) {
            std::fprintf(stderr, "the run did not cycle\n");
            return 1;
        }
        phases.push_back(measure("window, run", seconds * 1000, events, cycles));

        QTest::mouseClick(stop, Qt::LeftButton);
        waitUntil([] { return !testRunActive(); }, 15000);
        loopFor(500);
        phases.push_back(measure("window, after Stop", seconds * 1000, events, cycles));
        dlg.close();
    }
    runObserverSet(nullptr);
    app.removeEventFilter(&events);
    sim.stop();

    Phase runner;
    const bool runnerOk = runnerMeasure(seconds, dir.path().toStdString(), runner);

    std::printf(
        "The window (Qt, offscreen) and quillon-run against orvan-sim --pace at 115200 bit/s, %ld cores\n",
        sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-22s %7s %8s %10s %10s %10s %10s %10s %10s\n", "phase", "s", "CPU %", "window %", "csw/s",
                "window/s", "cycles/s", "calls/s", "paints/s");
    for (const Phase& p : phases) phasePrint(p);
    if (runnerOk)
        phasePrint(runner);
    else
        std::printf("quillon-run: no figures (it did not run)\n");
    std::printf(
        "CPU %%: user + system of the whole process; window %%: of the window's thread alone.\n"
        "csw/s: context switches of the process (voluntary + involuntary); window/s: of the window's\n"
        "thread. calls/s: calls from other threads the window's thread carried out; paints/s: paint\n"
        "events of its widgets.\n");
    for (const Phase& p : phases) {
        std::printf("timers that fired on the window's thread, %s:", p.name.c_str());
        if (p.timers.empty()) std::printf(" none");
        for (const auto& [name, count] : p.timers)
            std::printf(" [%s] %.1f/s", name.c_str(), count / p.seconds);
        std::printf("\n");
    }
    return 0;
}
