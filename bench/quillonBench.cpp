// SPDX-License-Identifier: MIT
// quillon-bench: runs quillon-run against orvan-sim and prints what a run
// costs. First a table: 1, 4, 16 and 64 stations at once (each an orvan-sim
// --pace and a quillon-run at 115200 bit/s on a pty of its own), with each
// station's cycle time, its ratio to the cycle of one station alone and to
// that of a tight client (written here: it sends each request the moment the
// answer before it is complete and never sleeps), and the CPU each runner
// uses (user + system, from getrusage). Then the paced module through ser2net
// on loopback beside its local pty, the cycle against a module that answers
// at once, the answer latencies of one station, and the CPU of a
// runner waiting on a silent module and on a slow line.
//
// Options: --seconds S (each table run, default 10), --stations LIST (default
// 1,4,16,64), --cycles N (instant module, default 2000), --silent-seconds S,
// --sim PATH and --run PATH (other binaries, e.g. of an earlier build), --only
// remote (the figures through ser2net and the remote link's own round trip
// alone), --only cost (one station's cost alone) or --only one-process (the
// stations of one process alone). First, one station's
// steady-state CPU against the floor, in --rounds N (default 3, 0: none)
// interleaved with the floor's measurement and, with --compare PATH, with the
// steady state of another runner binary (an earlier build's: it must take
// --com N --device PATH --json). Then, for each count of --one-process LIST
// (default 1,16,64; "" none), that many stations in one process: built by a
// child of the bench, and as one quillon-run with that many devices.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frameCodec.h"
#include "ser2netServer.h"
#include "stationsInProcess.h"
#include "uartLink.h"

namespace {

using Clock = std::chrono::steady_clock;

// The simulated module and the runner (--sim PATH, --run PATH replace them).
std::string simBinary = ORVAN_SIM_BINARY;
std::string runBinary = QUILLON_RUN_BINARY;

// A child process with its standard output on a pipe or in a file.
struct Child {
    pid_t pid = -1;
    int outFd = -1;
};

// Ends a runner as a second Ctrl-C would: the second signal ends it without
// waiting for its cycle.
void runnerInterrupt(const Child& run)
{
    kill(run.pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(run.pid, SIGTERM);
    waitpid(run.pid, nullptr, 0);
}

// The share of a core between two readings of a process's CPU time (ns,
// -1 when unread) `wall` seconds apart; -1 when either is missing.
double cpuPercentOf(double cpu0Ns, double cpu1Ns, double wall)
{
    return cpu0Ns >= 0 && cpu1Ns >= cpu0Ns && wall > 0 ? 100 * (cpu1Ns - cpu0Ns) / 1e9 / wall : -1;
}

// `workDir` (when not empty) becomes the child's working directory: the
// runner writes its timeout log there, never where the benchmark was started.
Child spawn(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile,
            const std::string& workDir = "")
{
    int pipeFds[2] = {-1, -1};
    if (outFile.empty() && pipe(pipeFds) != 0) return {};
    Child c;
    c.pid = fork();
    if (c.pid < 0) return {};
    if (c.pid == 0) {
        const int out =
            outFile.empty() ? pipeFds[1] : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0) _exit(126);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (pipeFds[0] >= 0) close(pipeFds[0]);
        std::vector<char*> args;
        std::vector<std::string> copy = argv;
        for (std::string& a : copy) args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    if (pipeFds[1] >= 0) close(pipeFds[1]);
    c.outFd = pipeFds[0];
    return c;
}

// orvan-sim with `args`; its device path, or "" when it did not come up.
std::string simStart(Child& sim, const std::vector<std::string>& args, const std::string& dir)
{
    std::vector<std::string> argv{simBinary};
    argv.insert(argv.end(), args.begin(), args.end());
    sim = spawn(argv, "", dir + "/sim.err");
    if (sim.pid < 0) return "";
    std::string line;
    char ch = 0;
    while (read(sim.outFd, &ch, 1) == 1 && ch != '\n') line += ch;
    return line;
}

void childEnd(Child& c)
{
    if (c.pid <= 0) return;
    kill(c.pid, SIGTERM);
    waitpid(c.pid, nullptr, 0);
    if (c.outFd >= 0) close(c.outFd);
    c = Child{};
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The number after "name: " in the runner's summary, or -1.
double summaryValue(const std::string& text, const std::string& name)
{
    const std::size_t at = text.find("\n" + name + ": ");
    if (at == std::string::npos) return -1;
    return std::strtod(text.c_str() + at + name.size() + 3, nullptr);
}

struct Cycle {
    double txBytes = 0;
    double rxBytes = 0;
    double cycleMs = 0;
    double cpuPercent = 0;
    long timeouts = 0;
    double turnaroundUs = 0;  // median, answer traced -> next request traced
    double answerUs = 0;      // median, request traced -> its answer traced
};

// Runs `cycles` cycles of quillon-run at `baud` against a module made with
// `simArgs`; the per-cycle figures from its trace and summary.
// With `remote`, the run goes to the module's terminal through ser2net
// (RFC 2217 on loopback) instead of opening it.
std::optional<Cycle> cycleMeasure(const std::string& dir, const std::vector<std::string>& simArgs, long baud,
                                  long cycles, bool remote = false, const std::string& serverOptions = "")
{
    Child sim;
    const std::string pty = simStart(sim, simArgs, dir);
    if (pty.empty()) {
        childEnd(sim);
        return std::nullopt;
    }
    std::optional<quillon::test::Ser2net> server;
    std::string device = pty;
    if (remote) {
        server.emplace(pty, quillon::test::freePort(), serverOptions);
        device = "rfc2217://127.0.0.1:" + std::to_string(server->port);
    }
    const std::string trace = dir + "/trace.txt";
    const std::string err = dir + "/run.err";
    Child run = spawn({runBinary, "--com", "1", "--device", device, "--baud", std::to_string(baud),
                       "--cycles", std::to_string(cycles), "--json", "--trace", trace},
                      "/dev/null", err, dir);
    int status = 0;
    rusage use{};
    wait4(run.pid, &status, 0, &use);
    server.reset();
    childEnd(sim);

    const std::string summary = "\n" + fileText(err);
    Cycle c;
    const double seconds = summaryValue(summary, "seconds");
    const double done = summaryValue(summary, "cycles");
    c.timeouts = static_cast<long>(summaryValue(summary, "timeouts"));
    if (seconds <= 0 || done <= 0) return std::nullopt;
    c.cycleMs = seconds * 1000 / done;
    const double cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                       (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    c.cpuPercent = 100 * cpu / seconds;

    std::istringstream lines(fileText(trace));
    std::vector<double> turnarounds;
    std::vector<double> answers;
    double lastRx = -1;
    double lastTx = -1;
    for (std::string line; std::getline(lines, line);) {
        // "seconds TX b0 b1 ...": the fields after the direction are bytes.
        std::istringstream fields(line);
        std::string time, dir, field;
        fields >> time >> dir;
        std::size_t count = 0;
        while (fields >> field) ++count;
        (dir == "TX" ? c.txBytes : c.rxBytes) += static_cast<double>(count);
        const double t = std::atof(time.c_str());
        if (dir == "RX") {
            lastRx = t;
            if (lastTx >= 0 && t >= lastTx) answers.push_back((t - lastTx) * 1e6);
            lastTx = -1;
        } else if (lastRx >= 0) {
            // An answer is traced after its filing, so the next request can
            // come first; those pairs are left out.
            if (t >= lastRx) turnarounds.push_back((t - lastRx) * 1e6);
            lastRx = -1;
        }
        if (dir == "TX") lastTx = t;
    }
    if (!turnarounds.empty()) {
        std::sort(turnarounds.begin(), turnarounds.end());
        c.turnaroundUs = turnarounds[turnarounds.size() / 2];
    }
    if (!answers.empty()) {
        std::sort(answers.begin(), answers.end());
        c.answerUs = answers[answers.size() / 2];
    }
    c.txBytes /= done;
    c.rxBytes /= done;
    return c;
}

// CPU of quillon-run over `seconds` of a run at `baud` against a module
// made with `simArgs`, from /proc/<pid>/stat; -1 when it could not be read.
double runCpu(const std::string& dir, const std::vector<std::string>& simArgs, long baud, double seconds)
{
    Child sim;
    const std::string device = simStart(sim, simArgs, dir);
    if (device.empty()) {
        childEnd(sim);
        return -1;
    }
    Child run = spawn({runBinary, "--com", "1", "--device", device, "--baud", std::to_string(baud), "--json"},
                      "/dev/null", dir + "/cpu.err", dir);
    const auto ticks = [&]() -> double {
        std::ifstream stat("/proc/" + std::to_string(run.pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) return -1;
        std::istringstream fields(text.substr(close + 2));
        std::string f;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> f; ++i) {
            if (i == 14) utime = std::atof(f.c_str());
            if (i == 15) stime = std::atof(f.c_str());
        }
        return utime + stime;
    };
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past the start
    const double t0 = ticks();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double t1 = ticks();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    runnerInterrupt(run);
    childEnd(sim);
    if (t0 < 0 || t1 < 0) return -1;
    return 100 * (t1 - t0) / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall;
}

void cyclePrint(const char* title, const Cycle& c, long baud)
{
    const double bytes = c.txBytes + c.rxBytes;
    const double lineMs = bytes * 10 * 1000 / static_cast<double>(baud);
    std::printf("%s\n", title);
    std::printf("  bytes per cycle:   %.0f sent + %.0f received = %.0f\n", c.txBytes, c.rxBytes, bytes);
    std::printf("  line time:         %.3f ms at %ld bit/s (10 bits a byte)\n", lineMs, baud);
    std::printf("  cycle time:        %.3f ms measured\n", c.cycleMs);
    std::printf("  ratio:             %.3f (cycle / line)\n", c.cycleMs / lineMs);
    std::printf("  tool turnaround:   %.0f us median (answer received -> next request sent)\n",
                c.turnaroundUs);
    std::printf("  quillon-run CPU:   %.1f %% of one core\n", c.cpuPercent);
    if (c.timeouts != 0) std::printf("  TIMEOUTS:          %ld\n", c.timeouts);
}

double cpuSeconds(const rusage& use)
{
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// One station of a table run: its cycle, its CPU and two latencies of the
// runner's summary (median and largest, ms).
struct Station {
    double cycleMs = 0;
    double cpuPercent = 0;
    double rssKiB = 0;  // the runner's peak resident memory
    long timeouts = 0;
    double typeMedian = 0, typeMax = 0;      // device type read (6 + 10 bytes)
    double outputMedian = 0, outputMax = 0;  // output buffer read (7 + 102 bytes)
};

struct Table {
    std::vector<Station> stations;
    double simCpuPercent = 0;  // all the modules together
};

// The median and largest latency of one line of the runner's summary.
void latencyRead(const std::string& summary, const std::string& key, double& median, double& largest)
{
    const std::size_t at = summary.find("\n" + key + " ");
    if (at == std::string::npos) return;
    std::istringstream fields(summary.substr(at + 1, summary.find('\n', at + 1) - at - 1));
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (f.size() < 4) return;
    largest = std::atof(f[f.size() - 1].c_str());
    median = std::atof(f[f.size() - 2].c_str());
}

// `count` stations at once for `seconds`: the modules first, then every
// runner started together.
std::optional<Table> stationsRun(const std::string& dir, int count, double seconds)
{
    std::vector<Child> sims(static_cast<std::size_t>(count));
    std::vector<std::string> devices;
    for (Child& sim : sims) {
        devices.push_back(simStart(sim, {"--pace"}, dir));
        if (devices.back().empty()) {
            for (Child& s : sims) childEnd(s);
            return std::nullopt;
        }
    }
    std::vector<Child> runs;
    for (int i = 0; i < count; ++i) {
        const std::string err = dir + "/station" + std::to_string(i) + ".err";
        runs.push_back(spawn({runBinary, "--com", std::to_string(i + 1), "--device", devices[i], "--baud",
                              "115200", "--seconds", std::to_string(seconds), "--json"},
                             "/dev/null", err, dir));
    }
    Table t;
    for (int i = 0; i < count; ++i) {
        int status = 0;
        rusage use{};
        wait4(runs[i].pid, &status, 0, &use);
        const std::string summary = "\n" + fileText(dir + "/station" + std::to_string(i) + ".err");
        const double secs = summaryValue(summary, "seconds");
        const double done = summaryValue(summary, "cycles");
        if (secs <= 0 || done <= 0) continue;
        Station s;
        s.cycleMs = secs * 1000 / done;
        s.cpuPercent = 100 * cpuSeconds(use) / secs;
        s.rssKiB = static_cast<double>(use.ru_maxrss);
        s.timeouts = static_cast<long>(summaryValue(summary, "timeouts"));
        latencyRead(summary, "0x01/1", s.typeMedian, s.typeMax);
        latencyRead(summary, "0x11/0", s.outputMedian, s.outputMax);
        t.stations.push_back(s);
    }
    double simCpu = 0;
    for (Child& sim : sims) {
        kill(sim.pid, SIGTERM);
        rusage use{};
        wait4(sim.pid, nullptr, 0, &use);
        if (sim.outFd >= 0) close(sim.outFd);
        simCpu += cpuSeconds(use);
    }
    t.simCpuPercent = 100 * simCpu / seconds;
    if (t.stations.size() != static_cast<std::size_t>(count)) return std::nullopt;
    return t;
}

// The fourteen requests of the tool's cycle, encoded.
std::vector<std::vector<INT8U>> cycleRequests()
{
    struct Req {
        INT8U cmd, mode;
        std::vector<INT8U> data;
    };
    std::vector<Req> reqs;
    for (INT8U m = 1; m <= 7; ++m) reqs.push_back({0x01, m, {}});
    reqs.push_back({0x11, 0, {96}});
    for (INT8U c : {0x16, 0x12, 0x13, 0x14}) reqs.push_back({c, 1, {}});
    std::vector<INT8U> input(96);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<INT8U>(0x40 + i);
    reqs.push_back({0x10, 0, input});
    reqs.push_back({0x19, 1, {}});
    std::vector<std::vector<INT8U>> out;
    for (const Req& r : reqs) {
        COMMFORAT rec{};
        orvan::commandBuild(rec, r.cmd, r.mode, r.data.data(), r.data.size() + 1);
        std::vector<INT8U> f(orvan::kFrameMax);
        f.resize(orvan::frameEncode(rec, f.data(), f.size()));
        out.push_back(f);
    }
    return out;
}

// The reference: the tool's cycle as tight as a client can make it, on a
// blocking descriptor, each request written the moment the answer before it
// is complete. Its cycle time in ms, or -1.
double tightClientCycleMs(const std::string& dir, double seconds)
{
    Child sim;
    const std::string device = simStart(sim, {"--pace"}, dir);
    const int fd = device.empty() ? -1 : open(device.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    if (fd < 0 || tcgetattr(fd, &t) != 0) {
        if (fd >= 0) close(fd);
        childEnd(sim);
        return -1;
    }
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    tcsetattr(fd, TCSANOW, &t);
    const auto requests = cycleRequests();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    long cycles = 0;
    bool ok = true;
    while (ok && Clock::now() < end) {
        for (const auto& req : requests) {
            if (write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) ok = false;
            // One answer: from its start byte to the end its length byte gives.
            INT8U buf[512];
            std::size_t have = 0;
            while (ok) {
                const ssize_t n = read(fd, buf + have, sizeof buf - have);
                if (n <= 0) ok = false;
                have += n > 0 ? static_cast<std::size_t>(n) : 0;
                if (have >= 3 && buf[0] == FRAMEHEADER && have >= buf[2] + orvan::kFrameOverhead) break;
                if (have > 0 && buf[0] != FRAMEHEADER) ok = false;
            }
        }
        if (ok) ++cycles;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    close(fd);
    childEnd(sim);
    return ok && cycles > 0 ? wall * 1000 / static_cast<double>(cycles) : -1;
}

double mean(const std::vector<Station>& s, double Station::*field)
{
    double sum = 0;
    for (const Station& x : s) sum += x.*field;
    return s.empty() ? 0 : sum / static_cast<double>(s.size());
}

double largest(const std::vector<Station>& s, double Station::*field)
{
    double m = 0;
    for (const Station& x : s) m = std::max(m, x.*field);
    return m;
}

}  // namespace

// The least two threads can spend on one paced exchange on this machine, as
// the runner divides the work: the sending thread writes a 6-byte command,
// sets a timer and sleeps until the receiving thread hands the answer over;
// the receiving thread wakes at the timer, reads, waits on the port for the
// last byte, reads it and wakes the sender. A peer thread plays the module
// (its CPU is not counted). Microseconds of CPU (both threads, user +
// system) an exchange.
double handoffFloorUs(int exchanges)
{
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
    constexpr auto kLine = std::chrono::microseconds(1200);  // a short exchange at 115200 bit/s
    constexpr auto kByte = std::chrono::microseconds(87);
    std::atomic<int> answered{0};
    std::atomic<long long> alarmNs{0};
    const auto futexWait = [](std::atomic<int>& word, int seen) {
        while (word.load() == seen) syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    };
    const auto threadCpuUs = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
    };
    std::atomic<double> receiverUs{0};
    std::thread peer([&] {
        INT8U cmd[16];
        for (int i = 0; i < exchanges; ++i) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 2000) != 1 || read(master, cmd, sizeof cmd) <= 0) return;
            // All but the last byte at the alarm, the last a byte time later.
            std::this_thread::sleep_until(Clock::time_point(std::chrono::nanoseconds(alarmNs.load())) -
                                          kByte / 2);
            const INT8U most[9] = {0x7E, 1, 5, 0x11, 1, 2, 3, 4, 5};
            (void)!write(master, most, sizeof most);
            std::this_thread::sleep_until(Clock::time_point(std::chrono::nanoseconds(alarmNs.load())) +
                                          kByte);
            (void)!write(master, most, 1);
        }
    });
    std::thread receiver([&] {
        const double start = threadCpuUs();
        INT8U buf[96];
        for (int i = 0; i < exchanges; ++i) {
            pollfd alarm{timer, POLLIN, 0};
            if (ppoll(&alarm, 1, nullptr, nullptr) != 1) break;
            std::uint64_t expiries = 0;
            (void)!read(timer, &expiries, sizeof expiries);
            int got = static_cast<int>(std::max<ssize_t>(read(slave, buf, sizeof buf), 0));
            while (got < 10) {
                pollfd port{slave, POLLIN, 0};
                if (ppoll(&port, 1, nullptr, nullptr) != 1) break;
                got += static_cast<int>(std::max<ssize_t>(read(slave, buf, sizeof buf), 0));
            }
            answered.store(i + 1);
            syscall(SYS_futex, &answered, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
        }
        receiverUs.store(threadCpuUs() - start);
    });
    const double start = threadCpuUs();
    const INT8U command[6] = {0x7E, 1, 1, 0x11, 1, 0x6E};
    for (int i = 0; i < exchanges; ++i) {
        const Clock::time_point at = Clock::now() + kLine;
        alarmNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
        (void)!write(slave, command, sizeof command);
        const auto ns = alarmNs.load();
        itimerspec when{};
        when.it_value = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, nullptr);
        futexWait(answered, i);
    }
    const double senderUs = threadCpuUs() - start;
    receiver.join();
    peer.join();
    close(timer);
    close(master);
    close(slave);
    return (senderUs + receiverUs.load()) / exchanges;
}

// CPU (ns, user + system) every thread of `pid` has used so far, from
// /proc/PID/task/*/schedstat (nanoseconds, where /proc/PID/stat counts
// 10 ms ticks); -1 when it could not be read.
double processCpuNs(pid_t pid)
{
    std::error_code ec;
    double total = 0;
    bool any = false;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        if (in >> ns) {
            total += ns;
            any = true;
        }
    }
    return any ? total : -1;
}

// One paced station's steady state with the runner `binary` (this build's
// or another's, --compare): a module and a runner with --json and no
// bound, then, from 1 s after its start, `seconds` of its CPU (all its
// threads) and its cycles (its JSON lines, one a cycle). Neither the
// start nor the end is counted.
struct SteadyState {
    double cpuPercent = -1;
    double cycleMs = -1;
};
SteadyState steadyState(const std::string& dir, const std::string& binary, double seconds)
{
    SteadyState s;
    Child sim;
    const std::string device = simStart(sim, {"--pace"}, dir);
    if (device.empty()) {
        childEnd(sim);
        return s;
    }
    // --com N --device PATH: what earlier builds take too.
    Child run = spawn({binary, "--com", "1", "--device", device, "--json"}, "", dir + "/steady.err", dir);
    std::atomic<long> lines{0};
    std::thread reader([&] {
        char buf[65536];
        for (ssize_t n; (n = read(run.outFd, buf, sizeof buf)) > 0;)
            lines.fetch_add(std::count(buf, buf + n, '\n'));
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu0 = processCpuNs(run.pid);
    const long lines0 = lines.load();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu1 = processCpuNs(run.pid);
    const long lines1 = lines.load();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    runnerInterrupt(run);
    reader.join();
    close(run.outFd);
    childEnd(sim);
    s.cpuPercent = cpuPercentOf(cpu0, cpu1, wall);
    if (lines1 > lines0) s.cycleMs = wall * 1000 / static_cast<double>(lines1 - lines0);
    return s;
}

double median(std::vector<double> v)
{
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The cost of one station against the floor, rounds interleaved so that
// each round's figures share the machine's load of the moment: the floor
// (handoffFloorUs, at the 14 exchanges of that round's cycle), this
// build's runner and, with --compare, another build's, each in its steady
// state.
void stationCostPrint(const std::string& dir, int rounds, double seconds, const std::string& other)
{
    if (rounds <= 0) return;
    std::printf(
        "one station's steady state (%d rounds interleaved, %.0f s each from 1 s after the start; CPU "
        "of all the runner's threads from /proc/PID/task/*/schedstat)\n",
        rounds, seconds);
    std::printf("round  floor %%  this build %%  cycle ms  to floor%s\n",
                other.empty() ? "" : "  other build %  cycle ms  to floor  this / other");
    std::vector<double> floors, mine, theirs, mineRatio, theirRatio, versus;
    for (int r = 1; r <= rounds; ++r) {
        const SteadyState me = steadyState(dir, runBinary, seconds);
        const double floorUs = handoffFloorUs(3000);
        const SteadyState them = other.empty() ? SteadyState{} : steadyState(dir, other, seconds);
        if (me.cpuPercent < 0 || me.cycleMs <= 0 || floorUs <= 0) {
            std::printf("%5d  run failed\n", r);
            continue;
        }
        const double floorPercent = floorUs * 14 / (me.cycleMs * 1000) * 100;
        floors.push_back(floorPercent);
        mine.push_back(me.cpuPercent);
        mineRatio.push_back(me.cpuPercent / floorPercent);
        std::printf("%5d  %7.2f  %12.2f  %8.2f  %8.2f", r, floorPercent, me.cpuPercent, me.cycleMs,
                    me.cpuPercent / floorPercent);
        if (!other.empty() && them.cpuPercent >= 0 && them.cycleMs > 0) {
            const double theirFloor = floorUs * 14 / (them.cycleMs * 1000) * 100;
            theirs.push_back(them.cpuPercent);
            theirRatio.push_back(them.cpuPercent / theirFloor);
            versus.push_back(me.cpuPercent / them.cpuPercent);
            std::printf("  %13.2f  %8.2f  %8.2f  %12.3f", them.cpuPercent, them.cycleMs,
                        them.cpuPercent / theirFloor, me.cpuPercent / them.cpuPercent);
        } else if (!other.empty()) {
            std::printf("  other build's run failed");
        }
        std::printf("\n");
    }
    std::printf("median %7.2f  %12.2f            %8.2f", median(floors), median(mine), median(mineRatio));
    if (!theirs.empty())
        std::printf("  %13.2f            %8.2f  %12.3f", median(theirs), median(theirRatio), median(versus));
    std::printf(
        "\n(floor: two threads handing one paced exchange over, 14 exchanges a cycle; goal: a station at "
        "most 1.3 x the floor)\n\n");
}

// The remote link's own part of an exchange: the median round trip of one
// byte to an echo server on loopback, through the link (tcp://, the same
// libgensio connection as rfc2217:// without its telnet layer) and on a plain
// socket of this process; microseconds, -1 when it could not be measured.
struct RoundTrips {
    double linkUs = -1;
    double socketUs = -1;
};
RoundTrips linkRoundTrips()
{
    constexpr int kTrips = 2000;
    RoundTrips r;
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 2) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(listener);
        return r;
    }
    // Echoes each connection's bytes until it ends; two connections.
    std::thread echo([listener] {
        for (int i = 0; i < 2; ++i) {
            const int s = accept(listener, nullptr, nullptr);
            if (s < 0) return;
            const int one = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            char b[256];
            for (ssize_t n; (n = read(s, b, sizeof b)) > 0;)
                if (write(s, b, static_cast<std::size_t>(n)) != n) break;
            close(s);
        }
    });
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? -1 : v[v.size() / 2];
    };
    std::vector<double> trips;
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        for (int i = 0; i < kTrips; ++i) {
            char c = 'x';
            const auto t0 = Clock::now();
            if (write(s, &c, 1) != 1) break;
            pollfd p{s, POLLIN, 0};
            if (poll(&p, 1, 1000) != 1 || read(s, &c, 1) != 1) break;
            trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        r.socketUs = median(trips);
    }
    close(s);
    trips.clear();
    quillon::Link link;
    if (link.deviceOpen(1, "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)), 115200)) {
        for (int i = 0; i < kTrips; ++i) {
            const INT8U c = 'x';
            const auto t0 = Clock::now();
            if (link.write(&c, 1) != 1) break;
            INT32U got = 0;
            const auto end = t0 + std::chrono::seconds(1);
            while (got == 0 && Clock::now() < end) {
                link.waitFor(std::chrono::milliseconds(100), quillon::WaitFor::bytes);
                got = link.read();
            }
            if (got == 0) break;
            trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        r.linkUs = median(trips);
        link.close();
    }
    shutdown(listener, SHUT_RDWR);
    echo.join();
    close(listener);
    return r;
}

// A module on another machine's port: ser2net on loopback against the same
// paced module on its local terminal, with ser2net's default connection
// options and with `chardelay: false` (ser2net by default holds what its
// port receives until the line has been quiet for a while; without it each
// byte goes on at once). Rounds of the three side by side, so that a busy
// machine weighs on each alike; the median round of each. False when a run
// failed.
bool remoteCompare(const std::string& dir)
{
    constexpr int kRounds = 3;
    constexpr long kCycles = 50;
    const std::string prompt = "    chardelay: false\n    # nodelay\n";
    std::vector<Cycle> local, defaults, noDelay;
    for (int round = 0; round < kRounds; ++round) {
        const auto l = cycleMeasure(dir, {"--pace"}, 115200, kCycles);
        const auto d = cycleMeasure(dir, {"--pace"}, 115200, kCycles, true);
        const auto p = cycleMeasure(dir, {"--pace"}, 115200, kCycles, true, prompt);
        if (!l || !d || !p) {
            std::printf("run through ser2net failed\n\n");
            return false;
        }
        local.push_back(*l);
        defaults.push_back(*d);
        noDelay.push_back(*p);
    }
    const auto median = [](std::vector<Cycle> v) {
        std::sort(v.begin(), v.end(), [](const Cycle& a, const Cycle& b) { return a.cycleMs < b.cycleMs; });
        return v[v.size() / 2];
    };
    const Cycle l = median(local), d = median(defaults), p = median(noDelay);
    std::printf(
        "paced module at 115200 bit/s, %ld cycles, median of %d rounds: local pty against ser2net "
        "on loopback (rfc2217://127.0.0.1)\n",
        kCycles, kRounds);
    std::printf("  %-40s %9s %7s %16s %16s %9s\n", "", "cycle ms", "ratio", "answer us (med)",
                "turnaround us", "timeouts");
    const auto row = [&](const char* name, const Cycle& c) {
        std::printf("  %-40s %9.3f %7.3f %16.0f %16.0f %9ld\n", name, c.cycleMs, c.cycleMs / l.cycleMs,
                    c.answerUs, c.turnaroundUs, c.timeouts);
    };
    row("local pty", l);
    row("ser2net, its default options", d);
    row("ser2net, chardelay: false, tcp(nodelay)", p);
    std::printf(
        "  a module behind ser2net needs, in its connection's options, chardelay: false (and\n"
        "  tcp(nodelay) in its accepter): with the defaults ser2net holds each answer until its\n"
        "  line is quiet\n");
    // Of what is left, the link's own part: libgensio's service thread takes
    // each arrival off the socket and hands it to the waiting receiver, one
    // thread wake more than a local port's.
    const RoundTrips trips = linkRoundTrips();
    std::printf(
        "  the remote link's own part: a byte's round trip to a loopback echo server %.0f us through\n"
        "  the link (tcp://) against %.0f us on a plain socket: %.0f us an exchange\n\n",
        trips.linkUs, trips.socketUs, trips.linkUs - trips.socketUs);
    return true;
}

// Stations in one process: for each count a child of this bench
// (stationsInProcess.h) runs that many stations in itself. Each row: the
// stations' cycles against the one station alone (the first row), the CPU
// a station against the floor measured right after it, and the memory a
// station adds (the growth of the resident size from the one station's
// child, or for that one from before it was made).
void oneProcessPrint(const std::string& dir, const std::vector<int>& counts, double seconds)
{
    if (counts.empty()) return;
    std::printf(
        "stations in one process (a child per row: each station a Station with a runner's window, record and "
        "per-cycle JSON line, on a paced module of its own at 115200 bit/s; %.0f s from 1 s after the "
        "start)\n",
        seconds);
    std::printf(
        "stations  cycle ms (mean/max)  to solo (max)  CPU %% a station  floor %%  to floor  memory a "
        "station KiB"
        "  timeouts  modules together  load\n");
    double soloMs = -1;
    long soloRss = -1;
    for (int count : counts) {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return;
        self[n] = '\0';
        Child child = spawn({self, "--in-process", std::to_string(count), "--seconds",
                             std::to_string(seconds), "--sim", simBinary, "--dir", dir},
                            "", dir + "/inprocess.err", dir);
        std::string out;
        char buf[4096];
        for (ssize_t got; (got = read(child.outFd, buf, sizeof buf)) > 0;) out.append(buf, got);
        int status = 0;
        waitpid(child.pid, &status, 0);
        close(child.outFd);
        std::istringstream fields(out);
        std::string key;
        int started = 0;
        long rssBefore = -1, rssRunning = -1, timeouts = 0;
        double cpu = -1, simCpu = -1;
        std::vector<double> cycles;
        fields >> key >> started >> key >> rssBefore >> key >> rssRunning >> key >> cpu >> key >> simCpu >>
            key >> timeouts >> key;
        for (double c; fields >> c;) cycles.push_back(c);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || started != 1 ||
            cycles.size() != static_cast<std::size_t>(count) ||
            *std::min_element(cycles.begin(), cycles.end()) <= 0) {
            std::printf("%8d  run failed\n", count);
            continue;
        }
        double sum = 0, worst = 0;
        for (double c : cycles) {
            sum += c;
            worst = std::max(worst, c);
        }
        const double meanMs = sum / static_cast<double>(count);
        if (soloMs < 0) {
            soloMs = worst;
            soloRss = rssRunning;
        }
        const double floorUs = handoffFloorUs(3000);
        const double floorPercent = floorUs > 0 ? floorUs * 14 / (meanMs * 1000) * 100 : -1;
        const double perStation = cpu / count;
        const double memory = count > 1 && soloRss > 0
                                  ? static_cast<double>(rssRunning - soloRss) / (count - 1)
                                  : static_cast<double>(rssRunning - rssBefore) / count;
        double load = -1;
        std::ifstream("/proc/loadavg") >> load;
        std::printf("%8d  %8.2f / %-8.2f  %13.3f  %15.2f  %7.2f  %8.2f  %20.0f  %8ld  %14.0f %%  %4.1f\n",
                    count, meanMs, worst, worst / soloMs, perStation, floorPercent,
                    floorPercent > 0 ? perStation / floorPercent : 0, memory, timeouts, simCpu, load);
    }
    std::printf(
        "(to solo: the row's slowest station against the one station alone, goal at most 1.05; CPU of the "
        "whole process divided by its stations, goal at most 1.3 x the floor; memory: the resident growth a "
        "station adds beyond the one station's process; modules together: the simulators' CPU in %% of one "
        "core, which with many stations can take most of the machine; load: the 1-minute load average)\n\n");
}

// quillon-run driving `count` modules in its one process (one paced
// orvan-sim each, the devices as its operands, --json): from 1 s after its
// start, over `seconds`, its CPU (all its threads), each station's cycles
// (its JSON lines, labelled by port when there are several) and its
// resident memory at the end.
struct ManyRun {
    double cpuPercent = -1;
    long rssKiB = -1;
    std::vector<double> cycleMs;
};
ManyRun runnerManyRun(const std::string& dir, int count, double seconds)
{
    ManyRun m;
    std::vector<Child> sims(static_cast<std::size_t>(count));
    std::vector<std::string> argv{runBinary, "--json"};
    for (Child& sim : sims) {
        argv.push_back(simStart(sim, {"--pace"}, dir));
        if (argv.back().empty()) {
            for (Child& s : sims) childEnd(s);
            return m;
        }
    }
    Child run = spawn(argv, "", dir + "/many.err", dir);
    std::mutex lock;
    std::vector<long> lines(static_cast<std::size_t>(count) + 1, 0);
    std::thread reader([&] {
        std::string pending;
        char buf[65536];
        for (ssize_t n; (n = read(run.outFd, buf, sizeof buf)) > 0;) {
            pending.append(buf, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;
                 pending.erase(0, end + 1)) {
                // {"port": "COM<n>", ...} of several stations; unlabelled of one.
                const std::string label = "{\"port\": \"COM";
                const long com = pending.compare(0, label.size(), label) == 0
                                     ? std::atol(pending.c_str() + label.size())
                                     : 0;
                std::lock_guard<std::mutex> hold(lock);
                if (com >= 0 && com <= count) ++lines[static_cast<std::size_t>(com)];
            }
        }
    });
    const auto counts = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return lines;
    };
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu0 = processCpuNs(run.pid);
    const std::vector<long> lines0 = counts();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu1 = processCpuNs(run.pid);
    const std::vector<long> lines1 = counts();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    {
        std::ifstream status("/proc/" + std::to_string(run.pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) m.rssKiB = std::atol(line.c_str() + 6);
    }
    runnerInterrupt(run);
    reader.join();
    close(run.outFd);
    for (Child& sim : sims) childEnd(sim);
    m.cpuPercent = cpuPercentOf(cpu0, cpu1, wall);
    // One station's lines are unlabelled (slot 0); several stations' are
    // COM1 .. COM<count>.
    for (int i = count == 1 ? 0 : 1; i <= (count == 1 ? 0 : count); ++i) {
        const long n = lines1[static_cast<std::size_t>(i)] - lines0[static_cast<std::size_t>(i)];
        m.cycleMs.push_back(n > 0 ? wall * 1000 / static_cast<double>(n) : -1);
    }
    return m;
}

// The rows of runnerManyRun: each count's stations against the one station
// alone (the first row), the CPU a station against the floor measured
// right after the row, and the memory a station adds to the one station's
// runner.
void runnerManyPrint(const std::string& dir, const std::vector<int>& counts, double seconds)
{
    if (counts.empty()) return;
    std::printf(
        "quillon-run DEVICE... in one process (a paced module each at 115200 bit/s, --json; %.0f s from 1 s "
        "after the start)\n",
        seconds);
    std::printf(
        "stations  cycle ms (mean/max)  to solo (max)  CPU %% a station  floor %%  to floor  memory a "
        "station KiB"
        "  load\n");
    double soloMs = -1;
    long soloRss = -1;
    for (int count : counts) {
        const ManyRun m = runnerManyRun(dir, count, seconds);
        if (m.cpuPercent < 0 || m.cycleMs.size() != static_cast<std::size_t>(count) ||
            *std::min_element(m.cycleMs.begin(), m.cycleMs.end()) <= 0) {
            std::printf("%8d  run failed\n", count);
            continue;
        }
        double sum = 0, worst = 0;
        for (double c : m.cycleMs) {
            sum += c;
            worst = std::max(worst, c);
        }
        const double meanMs = sum / static_cast<double>(count);
        if (soloMs < 0) {
            soloMs = worst;
            soloRss = m.rssKiB;
        }
        const double floorUs = handoffFloorUs(3000);
        const double floorPercent = floorUs > 0 ? floorUs * 14 / (meanMs * 1000) * 100 : -1;
        const double perStation = m.cpuPercent / count;
        double load = -1;
        std::ifstream("/proc/loadavg") >> load;
        std::printf("%8d  %8.2f / %-8.2f  %13.3f  %15.2f  %7.2f  %8.2f  %20s  %4.1f\n", count, meanMs, worst,
                    worst / soloMs, perStation, floorPercent,
                    floorPercent > 0 ? perStation / floorPercent : 0,
                    count > 1 && soloRss > 0 ? std::to_string((m.rssKiB - soloRss) / (count - 1)).c_str()
                                             : (std::to_string(m.rssKiB) + " (all)").c_str(),
                    load);
    }
    std::printf(
        "(as in the rows above; memory: the runner's resident growth a station adds beyond the one station's "
        "runner, of one station its whole resident size)\n\n");
}

int main(int argc, char** argv)
{
    double silentSeconds = 10;
    double tableSeconds = 10;
    long freeCycles = 2000;
    int costRounds = 3;
    std::string compareBinary;
    std::vector<int> stationCounts = {1, 4, 16, 64};
    std::vector<int> oneProcessCounts = {1, 16, 64};
    int inProcess = 0;  // the child of oneProcessPrint
    std::string childDir;
    std::string only;  // "remote": the ser2net figures alone
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--silent-seconds") silentSeconds = std::atof(argv[i + 1]);
        if (opt == "--seconds") tableSeconds = std::atof(argv[i + 1]);
        if (opt == "--cycles") freeCycles = std::atol(argv[i + 1]);
        if (opt == "--sim") simBinary = argv[i + 1];
        if (opt == "--run") runBinary = argv[i + 1];
        if (opt == "--compare") compareBinary = argv[i + 1];
        if (opt == "--in-process") inProcess = std::atoi(argv[i + 1]);
        if (opt == "--dir") childDir = argv[i + 1];
        if (opt == "--one-process") {
            oneProcessCounts.clear();
            std::istringstream list(argv[i + 1]);
            for (std::string n; std::getline(list, n, ',');) oneProcessCounts.push_back(std::atoi(n.c_str()));
        }
        if (opt == "--rounds") costRounds = std::atoi(argv[i + 1]);
        if (opt == "--only") only = argv[i + 1];
        if (opt == "--stations") {
            stationCounts.clear();
            std::istringstream list(argv[i + 1]);
            for (std::string n; std::getline(list, n, ',');) stationCounts.push_back(std::atoi(n.c_str()));
        }
    }
    if (inProcess > 0)
        return quillon::bench::stationsInProcessMain(inProcess, tableSeconds, simBinary,
                                                     childDir.empty() ? "." : childDir);
    char pattern[] = "/tmp/quillon-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string dir = pattern;
    int rc = 0;

    std::printf("machine: %ld cores online\n", sysconf(_SC_NPROCESSORS_ONLN));
    if (only.empty() || only == "cost") stationCostPrint(dir, costRounds, tableSeconds, compareBinary);
    if (only.empty() || only == "one-process") {
        oneProcessPrint(dir, oneProcessCounts, tableSeconds);
        runnerManyPrint(dir, oneProcessCounts, tableSeconds);
    }
    if (only == "remote" || only == "cost" || only == "one-process") {
        if (only == "remote") rc = remoteCompare(dir) ? 0 : 1;
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        return rc;
    }
    const double tightMs = tightClientCycleMs(dir, tableSeconds);
    std::printf("tight client, paced module at 115200 bit/s: %.2f ms a cycle\n\n", tightMs);

    std::printf("paced modules at 115200 bit/s, %.0f s a run\n", tableSeconds);
    std::printf(
        "stations  cycle ms (mean/max)  to solo  to tight  CPU %% a station (mean/max)  runners "
        "together  modules together  timeouts\n");
    double soloMs = -1;
    Station solo;
    struct Row {
        int count;
        double cpuMean, cpuMax, rssMean;
    };
    std::vector<Row> rows;
    for (int count : stationCounts) {
        const auto t = stationsRun(dir, count, tableSeconds);
        if (!t) {
            std::printf("%8d  run failed\n", count);
            rc = 1;
            continue;
        }
        const double cycle = mean(t->stations, &Station::cycleMs);
        const double worst = largest(t->stations, &Station::cycleMs);
        if (soloMs < 0) {
            soloMs = cycle;
            solo = t->stations[0];
        }
        long timeouts = 0;
        for (const Station& s : t->stations) timeouts += s.timeouts;
        rows.push_back({count, mean(t->stations, &Station::cpuPercent),
                        largest(t->stations, &Station::cpuPercent), mean(t->stations, &Station::rssKiB)});
        std::printf("%8d  %8.2f / %-8.2f  %7.3f  %8.3f  %11.2f / %-11.2f  %9.2f %%  %14.2f %%  %8ld\n", count,
                    cycle, worst, worst / soloMs, tightMs > 0 ? worst / tightMs : 0,
                    mean(t->stations, &Station::cpuPercent), largest(t->stations, &Station::cpuPercent),
                    mean(t->stations, &Station::cpuPercent) * count, t->simCpuPercent, timeouts);
    }
    std::printf("(ratios from each row's slowest station; CPU in %% of one core, user + system)\n");
    const double floorUs = handoffFloorUs(3000);
    if (floorUs > 0 && soloMs > 0)
        std::printf(
            "floor: two threads handing one paced exchange over cost %.1f us of CPU here; at the 14 "
            "exchanges of a %.2f ms cycle that is %.2f %% a station\n",
            floorUs, soloMs, floorUs * 14 / (soloMs * 1000) * 100);
    // Each station against that floor, and what a station holds: a station
    // is a runner of its own here, so its memory is that process's peak.
    const double floorPercent = floorUs > 0 && soloMs > 0 ? floorUs * 14 / (soloMs * 1000) * 100 : 0;
    for (const Row& r : rows) {
        std::printf(
            "%8d stations: CPU a station %.2f %% (largest %.2f %%), %.2f x the floor (largest %.2f x); "
            "memory a station %.0f KiB (peak resident)\n",
            r.count, r.cpuMean, r.cpuMax, floorPercent > 0 ? r.cpuMean / floorPercent : 0,
            floorPercent > 0 ? r.cpuMax / floorPercent : 0, r.rssMean);
    }
    std::printf("\n");
    std::printf(
        "answer latency of one station (ms, median / largest): device type %.3f / %.3f, output "
        "buffer %.3f / %.3f\n\n",
        solo.typeMedian, solo.typeMax, solo.outputMedian, solo.outputMax);

    if (!remoteCompare(dir)) rc = 1;

    if (const auto c = cycleMeasure(dir, {}, 115200, freeCycles)) {
        cyclePrint("instant module (no pacing), headless", *c, 115200);
    } else {
        std::printf("unpaced run failed\n");
        rc = 1;
    }
    std::printf("quillon-run on a slow line: paced module at 1200 bit/s\n");
    std::printf("  quillon-run CPU:   %.2f %% of one core over %.0f s\n",
                runCpu(dir, {"--pace"}, 1200, silentSeconds), silentSeconds);
    std::printf("silent module (every wait times out)\n");
    std::printf("  quillon-run CPU:   %.2f %% of one core over %.0f s\n",
                runCpu(dir, {"--silent"}, 115200, silentSeconds), silentSeconds);

    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rc;
}
