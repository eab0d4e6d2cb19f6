// SPDX-License-Identifier: MIT
// quillon-run.exe under wine against the simulated module, beside the Linux
// quillon-run against a second module with the same faults at the same seed:
// the same cycles, the same timeouts (those the modules' summaries account
// for) and the same GBK log bytes.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "simProcess.h"
#include "wineSession.h"

namespace quillon::wine {
namespace {

using namespace std::chrono_literals;

constexpr auto kRunLimit = 240s;
constexpr int kCom = 7;

std::string fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A number after `key` in the runner's summary; -1 when missing.
long summaryValue(const std::string& text, const std::string& key)
{
    const std::size_t at = text.find("\n" + key + " ");
    if (at == std::string::npos) return -1;
    std::istringstream in(text.substr(at + key.size() + 2));
    long v = -1;
    in >> v;
    return v;
}

// The timeouts column of one command's row in the runner's summary.
long rowTimeouts(const std::string& text, const std::string& command)
{
    const std::size_t at = text.find("\n" + command + " ");
    if (at == std::string::npos) return -1;
    std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    std::smatch m;
    // waits, timeouts, late, errors, misfits, then four answer times ("-"
    // without one, "~" before one known within 1 %)
    if (!std::regex_search(line, m,
                           std::regex(R"(\s(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)(\s+(~?[\d.]+|-)){4}\s*$)")))
        return -1;
    return std::stol(m[2]);
}

// The log's records with the time of day of each stamp (day, hour, minute,
// second: characters 5 to 16) blanked; the count, the message and CR LF stay.
std::vector<std::string> records(const std::string& log)
{
    std::vector<std::string> out;
    for (std::size_t begin = 0; begin < log.size();) {
        const std::size_t end = log.find("\r\n", begin);
        std::string r = log.substr(begin, end == std::string::npos ? std::string::npos : end + 2 - begin);
        if (r.size() >= 18) r.replace(5, 12, "dd-hh:mm.ss ");
        out.push_back(r);
        if (end == std::string::npos) break;
        begin = end + 2;
    }
    return out;
}

struct Outcome {
    int status = -1;
    std::string out, err, log;
    std::map<std::string, unsigned long> sim;
};

class WineRunner : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(prefixReady(error)) << error;
        base = std::filesystem::temp_directory_path() / ("quillon-winerun-" + std::to_string(getpid()));
        std::filesystem::create_directories(base / "windows");
        std::filesystem::create_directories(base / "linux");
    }
    void TearDown() override
    {
        serverEnd();
        comMap(kCom, "");
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
    }

    // Both runners, each against its own module started with simArgs, at the
    // same time; the wineserver ends before the Windows run's module does.
    void runBoth(const std::vector<std::string>& simArgs, const std::vector<std::string>& runArgs,
                 Outcome& win, Outcome& lin)
    {
        orvan::simtest::SimProcess winSim, linSim;
        std::vector<std::string> linked = simArgs;
        linked.insert(linked.end(), {"--link", comLink(kCom)});
        ASSERT_TRUE(winSim.start(linked)) << winSim.errorText();
        ASSERT_TRUE(linSim.start(simArgs)) << linSim.errorText();
        std::vector<std::string> winArgs = {"--com", std::to_string(kCom)};
        winArgs.insert(winArgs.end(), runArgs.begin(), runArgs.end());
        std::vector<std::string> linArgs = {"--com", std::to_string(kCom), "--device", linSim.devicePath()};
        linArgs.insert(linArgs.end(), runArgs.begin(), runArgs.end());
        Program winRun, linRun;
        ASSERT_TRUE(winRun.start(windowsProgram("quillon-run"), winArgs, (base / "windows").string(), true));
        ASSERT_TRUE(linRun.start(linuxRunner(), linArgs, (base / "linux").string(), false));
        lin.status = linRun.wait(kRunLimit);
        win.status = winRun.wait(kRunLimit);
        serverEnd();
        EXPECT_TRUE(winSim.stop());
        EXPECT_TRUE(linSim.stop());
        win.out = winRun.rest();
        win.err = winRun.err();
        lin.out = linRun.rest();
        lin.err = linRun.err();
        win.sim = winSim.summary();
        lin.sim = linSim.summary();
        const std::string log = "testCOM" + std::to_string(kCom) + ".txt";
        win.log = fileBytes(base / "windows" / log);
        lin.log = fileBytes(base / "linux" / log);
    }

    std::filesystem::path base;
};

// The numbers of the plain progress lines ("cycle N (...") of an output,
// in their order.
std::vector<long> progressCycles(const std::string& out)
{
    std::vector<long> cycles;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("cycle ", 0) == 0) cycles.push_back(std::atol(line.c_str() + 6));
    return cycles;
}

struct FaultCase {
    const char* name;
    std::vector<std::string> simArgs;
    std::vector<std::string> runArgs;
    long cycles;
    bool losses;  // the seed makes the module lose answers
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class WineRunnerFaults : public WineRunner, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(WineRunnerFaults, SameCyclesTimeoutsAndLogBytesAsTheLinuxBuild)
{
    const FaultCase& c = GetParam();
    Outcome win, lin;
    ASSERT_NO_FATAL_FAILURE(runBoth(c.simArgs, c.runArgs, win, lin));

    // The summary's time-outs are all unanswered exchanges; the logged ones
    // are the window's count, which leaves out the network time's.
    const long unanswered = summaryValue("\n" + win.out, "timeouts:");
    const long timeouts = summaryValue("\n" + win.out, "logged timeouts:");
    EXPECT_EQ(unanswered > 0, c.losses) << win.out;
    EXPECT_EQ(win.status, unanswered > 0 ? 1 : 0) << win.err;
    EXPECT_EQ(win.status, lin.status) << lin.err;
    EXPECT_EQ(summaryValue("\n" + win.out, "cycles:"), c.cycles) << win.out;
    EXPECT_EQ(summaryValue("\n" + lin.out, "cycles:"), c.cycles) << lin.out;
    // Standard output is a pipe: one progress line for every cycle.
    std::vector<long> every(c.cycles);
    for (long n = 0; n < c.cycles; ++n) every[n] = n + 1;
    EXPECT_EQ(progressCycles(win.out), every) << win.out;
    EXPECT_EQ(progressCycles(lin.out), every) << lin.out;

    // Every command the module dropped or spoiled is one unanswered exchange;
    // the window does not count the network time's.
    const long spoiled = static_cast<long>(win.sim["dropped"] + win.sim["corrupted"]);
    EXPECT_EQ(unanswered, spoiled) << win.out;
    EXPECT_EQ(timeouts, spoiled - rowTimeouts(win.out, "0x19/1")) << win.out;
    EXPECT_EQ(summaryValue("\n" + lin.out, "logged timeouts:"), timeouts) << lin.out;
    EXPECT_EQ(summaryValue("\n" + lin.out, "timeouts:"), unanswered) << lin.out;
    EXPECT_EQ(win.sim["received"], static_cast<unsigned long>(14 * c.cycles));

    EXPECT_EQ(records(win.log).size(), static_cast<std::size_t>(timeouts));
    EXPECT_EQ(records(win.log), records(lin.log))
        << "the same records, byte for byte, but for the time of day";
}

INSTANTIATE_TEST_SUITE_P(
    Modules, WineRunnerFaults,
    ::testing::Values(FaultCase{"clean", {}, {"--cycles", "5"}, 5, false},
                      FaultCase{"paced", {"--pace"}, {"--cycles", "3", "--baud", "19200"}, 3, false},
                      FaultCase{"drop", {"--drop", "0.04", "--seed", "1"}, {"--cycles", "5"}, 5, true},
                      FaultCase{"corrupt", {"--corrupt", "0.04", "--seed", "12"}, {"--cycles", "5"}, 5, true},
                      FaultCase{"noise", {"--noise", "0.3", "--seed", "13"}, {"--cycles", "4"}, 4, false}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(WineRunner, PortsThatCannotBeOpenedEndTheRunAsOnLinux)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* why;
        const char* says;  // the reason after 打开失败
    };
    std::ofstream(base / "windows" / "notaport.txt") << "x";
    // A COM port of the prefix that is a regular file of Linux.
    std::ofstream(base / "com-file") << "x";
    comMap(kCom, (base / "com-file").string());
    const Case cases[] = {
        {{"--com", "17", "--cycles", "1"}, 3, "COM17 is not mapped", "not present"},
        {{"--com", "7", "--device", "notaport.txt", "--cycles", "1"},
         3,
         "a file is no COM port",
         "not a serial port: regular file"},
        {{"--com", "7", "--cycles", "1"}, 3, "a COM name for a file", "not a serial port: regular file"},
        {{"--com", "7", "--device", "\\\\.\\COM18", "--cycles", "1"},
         3,
         "nothing behind COM18",
         "not present"},
        {{"--com", "7", "--device", "rfc2217://127.0.0.1:3003", "--cycles", "1"},
         3,
         "no remote ports in the Windows build",
         "remote ports (rfc2217://, tcp://) are not available in the Windows build"},
        {{"--com", "256", "--cycles", "1"}, 2, "no such port number", ""},
        {{"--com", "0", "--cycles", "1"}, 2, "no such port number", ""},
    };
    for (const Case& c : cases) {
        Program run;
        ASSERT_TRUE(run.start(windowsProgram("quillon-run"), c.args, (base / "windows").string(), true));
        EXPECT_EQ(run.wait(kRunLimit), c.status) << c.why << "\n" << run.err();
        if (c.status == 3) {
            EXPECT_NE(run.err().find("打开失败"), std::string::npos) << c.why;
            EXPECT_NE(run.err().find(c.says), std::string::npos) << c.why << ": the reason follows\n"
                                                                 << run.err();
        }
    }
    serverEnd();
    EXPECT_FALSE(std::filesystem::exists(base / "windows" / "testCOM7.txt")) << "no cycle ran";
    EXPECT_EQ(fileBytes(base / "windows" / "notaport.txt"), "x") << "the file was not written as a port";
    EXPECT_EQ(fileBytes(base / "com-file"), "x") << "the file behind COM7 was not written as a port";
}

TEST_F(WineRunner, DeviceNamesAComPortInEitherForm)
{
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start({"--link", comLink(kCom)})) << sim.errorText();
    const std::string com = "COM" + std::to_string(kCom);
    for (const std::string& device : {com, "\\\\.\\" + com}) {
        Program run;
        ASSERT_TRUE(run.start(windowsProgram("quillon-run"),
                              {"--com", "3", "--device", device, "--cycles", "1"},
                              (base / "windows").string(), true));
        EXPECT_EQ(run.wait(kRunLimit), 0) << device << "\n" << run.err();
        EXPECT_EQ(summaryValue("\n" + run.rest(), "cycles:"), 1) << device;
    }
    serverEnd();
    EXPECT_TRUE(sim.stop());
    EXPECT_EQ(sim.count("received"), 28u);
}

// The user's port map on Windows (%APPDATA%\\quillon\\ports) names COM ports,
// in either form.
TEST_F(WineRunner, PortMapNamesAComPortInEitherForm)
{
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    const std::filesystem::path mapDir =
        std::filesystem::path(prefixDir()) / "drive_c/users" / pw->pw_name / "AppData/Roaming/quillon";
    std::filesystem::create_directories(mapDir);
    const std::string com = "COM" + std::to_string(kCom);
    std::ofstream(mapDir / "ports") << "COM3 = " << com << "\r\nCOM4 = \\\\.\\" << com
                                    << "\r\nCOM5 = /dev/ttyUSB0\r\nCOM6 = COM98\r\n";
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start({"--link", comLink(kCom)})) << sim.errorText();
    for (const char* port : {"3", "4"}) {
        Program run;
        ASSERT_TRUE(run.start(windowsProgram("quillon-run"), {"--com", port, "--cycles", "1"},
                              (base / "windows").string(), true));
        EXPECT_EQ(run.wait(kRunLimit), 0) << "COM" << port << "\n" << run.err();
        EXPECT_EQ(summaryValue("\n" + run.rest(), "cycles:"), 1) << "COM" << port;
        // Only the line that names no COM port is refused (text mode: CR LF).
        EXPECT_EQ(run.err(), "C:\\users\\" + std::string(pw->pw_name) +
                                 "\\AppData\\Roaming\\quillon\\ports:3: COM5: the device must be a COM port "
                                 "(COM7 or \\\\.\\COM7), not /dev/ttyUSB0\r\n")
            << "COM" << port;
    }
    Program list;
    ASSERT_TRUE(
        list.start(windowsProgram("quillon-run"), {"--list-ports"}, (base / "windows").string(), true));
    EXPECT_EQ(list.wait(kRunLimit), 0) << list.err();
    const std::string listed = list.rest();
    // Each mapped port, and each COM device of the system (the module's
    // port is one of the prefix's), said to open or not.
    const std::string map = "C:\\users\\" + std::string(pw->pw_name) + "\\AppData\\Roaming\\quillon\\ports";
    EXPECT_NE(listed.find("  COM3 = " + com + " -> \\\\.\\" + com + "  (" + map + ":1)  opens"),
              std::string::npos)
        << listed;
    EXPECT_NE(listed.find("  COM4 = \\\\.\\" + com + "  (" + map + ":2)  opens"), std::string::npos)
        << listed;
    EXPECT_NE(listed.find("  COM6 = COM98 -> \\\\.\\COM98  (" + map + ":4)  does not open: not present"),
              std::string::npos)
        << listed;
    // The COM devices the system names (under wine the prefix's default
    // ports, not the links made for the test), each said to open or not.
    const std::size_t devices = listed.find("Serial devices:"), numbers = listed.find("Port numbers:");
    ASSERT_LT(devices, numbers) << listed;
    std::istringstream lines(listed.substr(devices, numbers - devices));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        if (line.ends_with('\r')) line.pop_back();
        EXPECT_EQ(line.rfind("  \\\\.\\COM", 0), 0u) << line;
        EXPECT_TRUE(line.ends_with(", opens") || line.find(", does not open: ") != std::string::npos) << line;
    }
    serverEnd();
    std::filesystem::remove(mapDir / "ports");
    EXPECT_TRUE(sim.stop());
    EXPECT_EQ(sim.count("received"), 28u);
}

TEST_F(WineRunner, HelpTellsOfWindowsPortsMapAndConsole)
{
    Program help;
    ASSERT_TRUE(help.start(windowsProgram("quillon-run"), {"--help"}, (base / "windows").string(), true));
    EXPECT_EQ(help.wait(kRunLimit), 0);
    const std::string text = help.rest();
    EXPECT_EQ(text.rfind("usage: quillon-run ", 0), 0u) << text;
    for (const char* windows :
         {"COM3 or \\\\.\\COM3", "%APPDATA%\\quillon\\ports", "COM<N> = COM<M>", "else COM<N> itself",
          "Ctrl-Break", "closing the console window", "Exit status",
          "(rfc2217://HOST:PORT, tcp://HOST:PORT) are not", "available in the Windows build"})
        EXPECT_NE(text.find(windows), std::string::npos) << windows << "\n" << text;
    for (const char* linux : {"/dev/", "SIGTERM", "~/.config", "ttyS"})
        EXPECT_EQ(text.find(linux), std::string::npos) << linux << "\n" << text;
}

// The Windows path of a path of this machine, as wine shows it.
std::string windowsPath(const std::filesystem::path& path)
{
    std::string p = "Z:" + path.string();
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
}

// Runs `command` with cmd.exe under wine on a pseudo-terminal, so that the
// programs it starts share one console, as in an operator's window; false
// when it did not end within `limit` (it is killed then).
bool consoleRun(const std::string& command, std::chrono::seconds limit)
{
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return false;
    if (pid == 0) {
        execl(QUILLON_WINE_RUN, QUILLON_WINE_RUN, "cmd", "/c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The console's output is read until the pseudo-terminal closes.
    const auto end = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    bool ended = false;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0 && read(master, buf, sizeof buf) <= 0) {
            ended = true;
            break;
        }
    }
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    return ended;
}

TEST_F(WineRunner, TheConsolesCodePageIsPutBackAtTheEnd)
{
    // The console in code page 936 (GBK), as a Chinese Windows has it; a run
    // whose port does not open (status 3) has set it to UTF-8 meanwhile.
    const std::filesystem::path before = base / "before.txt", after = base / "after.txt";
    const std::string probe = windowsPath(windowsProgram("quillon_console_probe"));
    ASSERT_TRUE(consoleRun("chcp 936 >NUL & " + probe + " " + windowsPath(before) + " & " +
                               windowsPath(windowsProgram("quillon-run")) + " --com 99 --cycles 1 & " +
                               probe + " " + windowsPath(after),
                           kRunLimit));
    serverEnd();
    if (fileBytes(before) != "936\n") GTEST_SKIP() << "the console took no code page: " << fileBytes(before);
    EXPECT_EQ(fileBytes(after), "936\n") << "the code page the runner found";
}

TEST_F(WineRunner, AModuleThatGoesAwayMidRunCostsTimeoutsNotTheRun)
{
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start({"--link", comLink(kCom)})) << sim.errorText();
    Program run;
    // What counts is the timeouts, not their time: the waits are shortened
    // (a second cycle of 13 waits of 50 ms instead of 2.5 s).
    ::setenv("QUILLON_TEST_WAIT_DIVISOR", "50", 1);
    const bool started =
        run.start(windowsProgram("quillon-run"), {"--com", std::to_string(kCom), "--cycles", "2", "--json"},
                  (base / "windows").string(), true);
    ::unsetenv("QUILLON_TEST_WAIT_DIVISOR");
    ASSERT_TRUE(started);
    std::string first;
    ASSERT_TRUE(run.line(first, kRunLimit)) << run.err();
    EXPECT_NE(first.find("\"cycle\": 1,"), std::string::npos) << first;
    // The device vanishes under the running program.
    EXPECT_TRUE(sim.stop());
    EXPECT_EQ(run.wait(kRunLimit), 1) << "the second cycle times out and the run ends";
    serverEnd();
    const std::string err = run.err();
    const long timeouts = summaryValue("\n" + err.substr(err.find("cycles:")), "logged timeouts:");
    EXPECT_GE(timeouts, 1) << err;
    EXPECT_NE(err.find("link lost: COM" + std::to_string(kCom)), std::string::npos) << "reported as on Linux";
    EXPECT_EQ(summaryValue("\n" + err.substr(err.find("cycles:")), "cycles:"), 2) << err;
    const std::string log = fileBytes(base / "windows" / ("testCOM" + std::to_string(kCom) + ".txt"));
    EXPECT_EQ(records(log).size(), static_cast<std::size_t>(timeouts)) << "each timeout logged once";
}

// Two modules in one quillon-run.exe, as on Linux: each gets its own
// frames and verdict, and the status is the worse one.
TEST_F(WineRunner, TwoComPortsInOneRunEachAStationOfItsOwn)
{
    orvan::simtest::SimProcess good, silent;
    ASSERT_TRUE(good.start({"--link", comLink(kCom)})) << good.errorText();
    ASSERT_TRUE(silent.start({"--silent", "--link", comLink(kCom + 1)})) << silent.errorText();
    const std::string first = "COM" + std::to_string(kCom), second = "COM" + std::to_string(kCom + 1);
    Program run;
    // The waits are shortened for the silent module's sake (a cycle of 13
    // waits of 500 ms), but not so far that a good module's answer under a
    // loaded wine misses the network time's 50 ms.
    ::setenv("QUILLON_TEST_WAIT_DIVISOR", "5", 1);
    const bool started = run.start(windowsProgram("quillon-run"), {first, second, "--cycles", "1"},
                                   (base / "windows").string(), true);
    ::unsetenv("QUILLON_TEST_WAIT_DIVISOR");
    ASSERT_TRUE(started);
    EXPECT_EQ(run.wait(kRunLimit), 1) << run.err();
    serverEnd();
    EXPECT_TRUE(good.stop());
    EXPECT_TRUE(silent.stop());
    comMap(kCom + 1, "");
    EXPECT_EQ(good.count("received"), 14u);
    EXPECT_EQ(good.count("answered"), 14u);
    EXPECT_EQ(silent.count("received"), 14u);
    // The console's line ends are CR LF.
    std::string out = run.rest();
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    // Each under its port number and the device it opened.
    const std::size_t one = out.find("== COM1 (\\\\.\\" + first + ") ==\n");
    const std::size_t two = out.find("== COM2 (\\\\.\\" + second + ") ==\n");
    ASSERT_NE(one, std::string::npos) << out;
    ASSERT_NE(two, std::string::npos) << out;
    EXPECT_NE(out.substr(one, two - one).find("\nverdict: passed\n"), std::string::npos) << out;
    EXPECT_NE(out.substr(two).find("\nverdict: failed\n"), std::string::npos) << out;
    EXPECT_NE(out.find("stations: 2, passed 1, failed 1 (COM2)\nverdict of all stations: failed\n"),
              std::string::npos)
        << out;
}

// An output path that is no regular file (a folder, a device name), two
// outputs on one file and a report on the timeout log end the runner with
// status 2 before the port is tried, as on Linux; a file in the way of the
// old temporary name is left as it is, and the trace is written.
TEST_F(WineRunner, OutputPathsAreCheckedAndWrittenAsOnLinux)
{
    const std::filesystem::path work = base / "windows";
    std::filesystem::create_directories(work / "folder");
    struct Case {
        std::vector<std::string> outputs;
        std::string says;  // on the standard error
    };
    const Case cases[] = {
        {{"--junit", "folder"}, "quillon-run: cannot write folder: Is a directory\n"},
        {{"--junit", "NUL"}, "quillon-run: cannot write NUL: a device, not a regular file\n"},
        {{"--report", "COM3"}, "quillon-run: cannot write COM3: a device, not a regular file\n"},
        {{"--metrics-file", "\\\\.\\pipe\\m"},
         "quillon-run: cannot write \\\\.\\pipe\\m: a device, not a regular file\n"},
        {{"--junit", "same.xml", "--report", "same.xml"},
         "quillon-run: --junit same.xml and --report same.xml name one file\n"},
        {{"--report", "testCOM17.txt"},
         "quillon-run: --report testCOM17.txt is the timeout log testCOM17.txt\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--com", "17", "--cycles", "1"};  // COM17 is not mapped: 3 if tried
        args.insert(args.end(), c.outputs.begin(), c.outputs.end());
        Program run;
        ASSERT_TRUE(run.start(windowsProgram("quillon-run"), args, work.string(), true));
        EXPECT_EQ(run.wait(kRunLimit), 2) << c.outputs[1] << "\n" << run.err();
        std::string err = run.err();
        err.erase(std::remove(err.begin(), err.end(), '\r'), err.end());  // the console's line ends
        EXPECT_EQ(err, c.says) << c.outputs[1];
    }
    EXPECT_TRUE(std::filesystem::is_directory(work / "folder"));
    EXPECT_FALSE(std::filesystem::exists(work / "same.xml"));

    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start({"--link", comLink(kCom)})) << sim.errorText();
    std::ofstream(work / "r.xml.tmp") << "keep";
    Program run;
    ASSERT_TRUE(
        run.start(windowsProgram("quillon-run"),
                  {"--com", std::to_string(kCom), "--cycles", "1", "--junit", "r.xml", "--trace", "t.txt"},
                  work.string(), true));
    EXPECT_EQ(run.wait(kRunLimit), 0) << run.err();
    serverEnd();
    EXPECT_EQ(fileBytes(work / "r.xml.tmp"), "keep");
    EXPECT_NE(fileBytes(work / "r.xml").find("<testsuite"), std::string::npos);
    const std::string trace = fileBytes(work / "t.txt");
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 28) << trace;
    for (const auto& e : std::filesystem::directory_iterator(work))
        EXPECT_FALSE(e.path().filename().string().starts_with("r.xml.") && e.path().filename() != "r.xml.tmp")
            << "left behind: " << e.path();
    EXPECT_TRUE(sim.stop());
}

}  // namespace
}  // namespace quillon::wine
