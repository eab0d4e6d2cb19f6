// quillon-bench: runs quillon-run against orvan-sim and prints what a cycle
// costs: the bytes on the line both ways, the time the line needs for them,
// the measured cycle time and their ratio, paced at 115200 bit/s and with no
// pacing; then the CPU quillon-run uses while it waits on a silent module and
// while it cycles. Options: --paced-cycles N, --cycles N (unpaced),
// --silent-seconds S, --sim PATH (another orvan-sim).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The simulated module to run against (--sim PATH replaces the built one).
std::string simBinary = ORVAN_SIM_BINARY;

// A child process with its standard output on a pipe or in a file.
struct Child {
    pid_t pid = -1;
    int outFd = -1;
};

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
};

// Runs `cycles` cycles of quillon-run at `baud` against a module made with
// `simArgs`; the per-cycle figures from its trace and summary.
std::optional<Cycle> cycleMeasure(const std::string& dir, const std::vector<std::string>& simArgs, long baud,
                                  long cycles)
{
    Child sim;
    const std::string device = simStart(sim, simArgs, dir);
    if (device.empty()) {
        childEnd(sim);
        return std::nullopt;
    }
    const std::string trace = dir + "/trace.txt";
    const std::string err = dir + "/run.err";
    Child run = spawn({QUILLON_RUN_BINARY, "--com", "1", "--device", device, "--baud", std::to_string(baud),
                       "--cycles", std::to_string(cycles), "--json", "--trace", trace},
                      "/dev/null", err, dir);
    int status = 0;
    rusage use{};
    wait4(run.pid, &status, 0, &use);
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
    double lastRx = -1;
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
        } else if (lastRx >= 0) {
            // An answer is traced after its filing, so the next request can
            // come first; those pairs are left out.
            if (t >= lastRx) turnarounds.push_back((t - lastRx) * 1e6);
            lastRx = -1;
        }
    }
    if (!turnarounds.empty()) {
        std::sort(turnarounds.begin(), turnarounds.end());
        c.turnaroundUs = turnarounds[turnarounds.size() / 2];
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
    Child run = spawn(
        {QUILLON_RUN_BINARY, "--com", "1", "--device", device, "--baud", std::to_string(baud), "--json"},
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
    // A second signal ends the runner without waiting for its cycle.
    kill(run.pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(run.pid, SIGTERM);
    waitpid(run.pid, nullptr, 0);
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

}  // namespace

int main(int argc, char** argv)
{
    double silentSeconds = 10;
    long pacedCycles = 100;
    long freeCycles = 2000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--silent-seconds") silentSeconds = std::atof(argv[i + 1]);
        if (opt == "--paced-cycles") pacedCycles = std::atol(argv[i + 1]);
        if (opt == "--cycles") freeCycles = std::atol(argv[i + 1]);
        if (opt == "--sim") simBinary = argv[i + 1];
    }
    char pattern[] = "/tmp/quillon-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string dir = pattern;
    int rc = 0;

    if (const auto c = cycleMeasure(dir, {"--pace"}, 115200, pacedCycles)) {
        cyclePrint("paced module at 115200 bit/s", *c, 115200);
    } else {
        std::printf("paced run failed\n");
        rc = 1;
    }
    if (const auto c = cycleMeasure(dir, {}, 115200, freeCycles)) {
        cyclePrint("module without pacing", *c, 115200);
    } else {
        std::printf("unpaced run failed\n");
        rc = 1;
    }
    std::printf("quillon-run idle: paced module at 1200 bit/s (the tool waits on the line)\n");
    std::printf("  quillon-run CPU:   %.2f %% of one core over %.0f s\n",
                runCpu(dir, {"--pace"}, 1200, silentSeconds), silentSeconds);
    std::printf("silent module (every wait times out)\n");
    std::printf("  quillon-run CPU:   %.2f %% of one core over %.0f s\n",
                runCpu(dir, {"--silent"}, 115200, silentSeconds), silentSeconds);

    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rc;
}
