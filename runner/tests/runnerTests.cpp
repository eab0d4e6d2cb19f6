// SPDX-License-Identifier: MIT
// quillon-run as a program: its exit statuses, its JSON lines, its JUnit
// report, its trace, a stop by SIGTERM, why a port did not open and the port
// map, against the simulated module and the test's own pseudo-terminals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "junitRead.h"
#include "runnerProcess.h"
#include "runnerTest.h"
#include "simProcess.h"

namespace quillon::test {
namespace {

using namespace std::chrono_literals;

// Upper limit for one wait on a process and for the polling loops. Each wait ends as soon as its
// condition holds, so a generous value costs time only when a test is about to fail, and it leaves
// room for a loaded machine.
constexpr auto kLong = 60s;

// Cuts the text at each newline. getline gives no extra empty line after a final newline, so
// "a\nb\n" counts as two lines and an empty text as none, while a blank line in the middle is
// kept. The tests that count JSON lines and trace records depend on this.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

using Runner = RunnerTest;

// Converts a JSON array to strings that can be compared in one go. A key that is missing or holds
// no array yields an empty vector, because toArray then gives an empty array, so the caller's
// comparison or size check reports it. An item of another type fails the test here but does not
// stop the conversion.
std::vector<std::string> strings(const QJsonValue& v)
{
    std::vector<std::string> out;
    for (const QJsonValue& item : v.toArray()) {
        EXPECT_TRUE(item.isString());
        out.push_back(item.toString().toStdString());
    }
    return out;
}

TEST_F(Runner, AnsweringModuleGivesOneJsonLinePerCycleAndExitsZero)
{
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.errorText();
    RunnerProcess& p = run({"--com", "3", "--device", sim.devicePath(), "--cycles", "3", "--json", "--trace",
                            "trace.txt", "--junit", "report.xml"});
    // Fatal, because a run that did not pass makes all the later comparisons meaningless; its
    // standard error is then the useful message.
    ASSERT_EQ(p.wait(kLong), 0) << p.err();

    const std::vector<std::string> lines = linesOf(p.out());
    // A line more or less than one per cycle would put the cycle numbers checked below out of step
    // with the index.
    ASSERT_EQ(lines.size(), 3u) << p.out();
    // The values as the window shows them, without the line end of its
    // identity cells.
    const std::vector<std::string> devInfo = {"0x00020191", "0x00010002", "0x00020003", "0x000001a4",
                                              "0x0001e240", "0x00010000", "LK420-EVB"};
    const std::vector<std::string> nodeInfo = {"0x05", "0x03", "0x02", "0x0007a120"};
    std::vector<std::string> lastInput;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(lines[i]), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[i];
        const QJsonObject o = doc.object();
        // Seven keys for the cycle (cycle, devInfo, nodeInfo, input, output, netTime, netTimeIso)
        // and the nine counters checked at the end of the loop make 16. A key added to the JSON
        // line fails here until this test knows it.
        EXPECT_EQ(o.size(), 16) << lines[i];
        EXPECT_EQ(o["cycle"].toInt(), static_cast<int>(i + 1));
        EXPECT_EQ(strings(o["devInfo"]), devInfo);
        EXPECT_EQ(strings(o["nodeInfo"]), nodeInfo);
        const std::vector<std::string> input = strings(o["input"]);
        const std::vector<std::string> output = strings(o["output"]);
        // Fatal together with the next check: the vectors are kept for the comparison with the
        // following cycle, and two empty ones would compare equal.
        ASSERT_EQ(input.size(), 96u);
        ASSERT_EQ(output.size(), 96u);
        // The first cycle has no predecessor to compare with. From then on the output buffer read
        // in cycle 2 must equal the input buffer read in cycle 1, and so on.
        if (i > 0) {
            EXPECT_EQ(output, lastInput) << "the module echoes the last input";
        }
        lastInput = input;
        const std::string time = o["netTime"].toString().toStdString();
        EXPECT_NE(time.find("年"), std::string::npos) << time;
        EXPECT_NE(time.find("秒"), std::string::npos) << time;
        // The same time in ISO 8601.
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
        // sscanf returns how many numbers it converted, so 6 means that the whole date and time
        // was there in this layout. With fewer, the zeros set above would end up in the ISO text
        // and hide the cause.
        ASSERT_EQ(std::sscanf(time.c_str(), "%d年%d月%d日,%d时%d分%d秒", &y, &mo, &d, &h, &mi, &sec), 6)
            << time;
        char iso[32];
        // Zero padding to fixed widths gives 19 characters, for example 2024-03-05T07:08:09, which
        // fit the buffer with their terminator.
        std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02d", y, mo, d, h, mi, sec);
        EXPECT_EQ(o["netTimeIso"].toString().toStdString(), iso) << lines[i];
        for (const char* count : {"timeouts", "unanswered", "errors", "misfits", "late", "unasked", "slow",
                                  "badFrames", "junkBytes"}) {
            // toInt gives 0 for a missing key too, so the type is checked first; without that a
            // counter dropped from the line would pass as zero.
            EXPECT_TRUE(o[count].isDouble()) << count;
            EXPECT_EQ(o[count].toInt(), 0) << count;
        }
    }
    // With --json the standard output is left to the JSON lines, so the summary is looked for on
    // the other stream. The newline in the pattern keeps "cycles: 3" from matching a number such
    // as 30.
    EXPECT_NE(p.err().find("cycles: 3\n"), std::string::npos) << "the summary goes to standard error";
    // 3 cycles of 14 commands each give 42 exchanges.
    EXPECT_NE(p.err().find("exchanges: 42\n"), std::string::npos) << p.err();

    // Every frame, both ways, in the order of the exchanges.
    const std::vector<std::string> trace = linesOf(fileText("trace.txt"));
    // One request and one answer for each of the 42 exchanges make 84 records. It is fatal because
    // the checks below index the first record and step three records into the vector.
    ASSERT_EQ(trace.size(), 84u);
    const std::size_t tx = static_cast<std::size_t>(std::count_if(
        trace.begin(), trace.end(), [](const std::string& l) { return l.find(" TX ") != l.npos; }));
    // Half of the 84 records, so the other half must be what was received.
    EXPECT_EQ(tx, 42u);
    EXPECT_NE(trace[0].find(" TX 7E 01 01 11 01 6E"), std::string::npos) << trace[0];
    // An answer is traced after it was filed, so the next request may come
    // before it in the trace.
    EXPECT_TRUE(std::any_of(trace.begin(), trace.begin() + 3, [](const std::string& l) {
        return l.find(" RX 7E 01 05 11 01 91 01 02 00 F8") != std::string::npos;
    })) << fileText("trace.txt");

    // The report: one passing case per command of the cycle, in its order.
    const JunitReport report = junitRead(dir + "/report.xml");
    ASSERT_TRUE(report.wellFormed) << fileText("report.xml");
    // The report has a case for each command and not for each exchange: the three cycles still
    // give 14 cases.
    EXPECT_EQ(report.tests, 14);
    EXPECT_EQ(report.failures, 0);
    EXPECT_EQ(report.errors, 0);
    EXPECT_GT(report.time, 0);
    // Needed before the cases at index 0, 7 and 13 are read.
    ASSERT_EQ(report.cases.size(), 14u);
    EXPECT_EQ(report.cases[0].name, "0x01/1 device type");
    EXPECT_EQ(report.cases[7].name, "0x11/0 output buffer");
    EXPECT_EQ(report.cases[13].name, "0x19/1 network time");
    for (const JunitCase& c : report.cases) EXPECT_FALSE(c.failed) << c.name;
    EXPECT_TRUE(sim.stop());
}

TEST_F(Runner, ErrorAnswersFailTheRunPerCommand)
{
    // Every answer carries the module's error flag: nothing times out, and
    // the window counts nothing, yet no exchange did its job.
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start({"--error", "1"})) << sim.errorText();
    RunnerProcess& p =
        run({"--com", "3", "--device", sim.devicePath(), "--cycles", "2", "--json", "--junit", "r.xml"});
    // Status 1 although each command got its answer in time: an answer with the error flag counts
    // as a failure for the verdict.
    EXPECT_EQ(p.wait(kLong), 1) << p.err();
    // The simulator is stopped before its counters are read, here as in the other tests, so that
    // the numbers are final.
    ASSERT_TRUE(sim.stop());
    // 2 cycles of 14 commands, each answered with an error.
    EXPECT_EQ(sim.count("errors"), 28u);

    const std::vector<std::string> lines = linesOf(p.out());
    ASSERT_EQ(lines.size(), 2u) << p.out();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(lines[i])).object();
        EXPECT_EQ(o["timeouts"].toInt(), 0) << lines[i];
        // The counters of a JSON line start anew with each cycle. A running total would show 14
        // and then 28 and fail on the second line.
        EXPECT_EQ(o["errors"].toInt(), 14) << "the cycle's own: " << lines[i];
    }
    EXPECT_NE(p.err().find("error answers: 28\n"), std::string::npos) << p.err();
    EXPECT_NE(p.err().find("timeouts: 0\n"), std::string::npos) << p.err();
    // Matched over two lines, so the reason has to stand directly below the verdict and not just
    // somewhere in the summary.
    EXPECT_NE(p.err().find("verdict: failed\n  28 error answers\n"), std::string::npos) << p.err();

    const JunitReport report = junitRead(dir + "/r.xml");
    ASSERT_TRUE(report.wellFormed) << fileText("r.xml");
    EXPECT_EQ(report.tests, 14);
    EXPECT_EQ(report.failures, 14);
    ASSERT_EQ(report.cases.size(), 14u);
    for (const JunitCase& c : report.cases) {
        EXPECT_TRUE(c.failed) << c.name;
        // Each command is sent once a cycle, so over two cycles it has two answers, and both
        // carried the flag.
        EXPECT_EQ(c.failure, "2 of 2 answers carried the error flag") << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/testCOM3.txt")) << "the window's log keeps to time-outs";
}

TEST_F(Runner, BoundsHoldWithinTheExchangeInProgress)
{
    // Against a silent module each exchange waits 2.5 s: a bound that waited
    // for the end of the cycle would let about fourteen of them go out.
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start({"--silent"})) << sim.errorText();
    struct Case {
        const char* why;
        std::vector<std::string> bound;
    };
    // 0.5 s runs out well inside the first wait of 2.5 s, and a limit of one failure is reached at
    // its end. Both must therefore give the same result: one exchange, finished and counted.
    const Case cases[] = {
        {"a wall-clock bound", {"--seconds", "0.5"}},
        {"a bound on failures", {"--max-failures", "1"}},
    };
    // Both runs use the same simulator and write the same report name. The report is read inside
    // the loop, before the next run replaces it.
    for (const Case& c : cases) {
        std::vector<std::string> args{"--com", "3", "--device", sim.devicePath(), "--junit", "r.xml"};
        args.insert(args.end(), c.bound.begin(), c.bound.end());
        RunnerProcess& p = run(args);
        EXPECT_EQ(p.wait(kLong), 1) << c.why << p.err();
        // Without --json the summary is on standard output. The newline before the word ties the
        // match to the start of a line, and the one after it keeps 1 from matching 10 or 14.
        EXPECT_NE(p.out().find("\nexchanges: 1\n"), std::string::npos) << c.why << p.out();
        const JunitReport report = junitRead(dir + "/r.xml");
        ASSERT_TRUE(report.wellFormed) << c.why;
        // Commands that were never sent get no case, so a run ended in its first exchange reports
        // one case and not fourteen.
        ASSERT_EQ(report.cases.size(), 1u) << c.why;
        EXPECT_EQ(report.cases[0].failure, "1 of 1 waits timed out: 读取设备类型超时！") << c.why;
    }
    ASSERT_TRUE(sim.stop());
    // The simulator's counter runs over both runs: one command from each.
    EXPECT_EQ(sim.count("received"), 2u) << "one command a run";
}

TEST_F(Runner, AStopRequestEndsTheRunAfterTheExchangeInProgress)
{
    // A silent module: the cycle in progress would take fourteen waits of
    // 2.5 s; the run ends with the first one.
    orvan::simtest::SimProcess sim;
    // With --trace the simulator writes to its standard error when it gets traffic, which the loop
    // below takes as the sign that an exchange is in progress.
    ASSERT_TRUE(sim.start({"--silent", "--trace"})) << sim.errorText();
    RunnerProcess& p = run({"--com", "3", "--device", sim.devicePath(), "--junit", "r.xml"});
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    // A signal sent earlier could arrive before any command went out, and the run would then have
    // no exchange to finish.
    while (sim.stderrText().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(sim.stderrText().empty()) << "the first command went out";
    p.signal(SIGINT);
    // The stop request does not change the verdict: the exchange in progress was allowed to time
    // out, and that failure decides the status.
    EXPECT_EQ(p.wait(kLong), 1) << p.err();
    EXPECT_NE(p.err().find("quillon-run: stopping after the exchange in progress\n"), std::string::npos)
        << p.err();
    ASSERT_TRUE(sim.stop());
    // The one command that was already out; nothing was sent after the signal.
    EXPECT_EQ(sim.count("received"), 1u);
    const JunitReport report = junitRead(dir + "/r.xml");
    ASSERT_TRUE(report.wellFormed) << fileText("r.xml");
    ASSERT_EQ(report.cases.size(), 1u);
    EXPECT_EQ(report.cases[0].failure, "1 of 1 waits timed out: 读取设备类型超时！");
    EXPECT_NE(fileText("r.xml").find("<property name=\"interrupted\" value=\"true\"/>"), std::string::npos);
}

TEST_F(Runner, ALogRecordNotWrittenHasAStatusOfItsOwn)
{
    // The log's name is taken by a folder: no user, root neither, can write it.
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start({"--silent"})) << sim.errorText();
    // The folder bears the name that the log file would have, and create_directories makes the log
    // folder above it as well, so --log-dir itself is accepted.
    std::filesystem::create_directories(dir + "/logs/testCOM3.txt");
    // Two failures mean two records that cannot be written. With a limit of one, the check below
    // that the message appears once would prove nothing.
    RunnerProcess& p = run({"--com", "3", "--device", sim.devicePath(), "--max-failures", "2", "--log-dir",
                            "logs", "--junit", "r.xml"});
    // The timeouts alone would give status 1; the unwritten record takes precedence with 4.
    EXPECT_EQ(p.wait(kLong), 4) << p.err();
    const std::string log = dir + "/logs/testCOM3.txt";
    const std::string says = "quillon-run: cannot write " + log + ": Is a directory\n";
    const std::string err = p.err();
    ASSERT_NE(err.find(says), std::string::npos) << err;
    // The second search starts one character after the first hit, so it finds only a repetition.
    // The same pattern is used for other messages that must appear once.
    EXPECT_EQ(err.find(says, err.find(says) + 1), std::string::npos) << "said once\n" << err;
    EXPECT_NE(p.out().find("  timeout log not written: " + log + ": Is a directory\n"), std::string::npos)
        << p.out();
    const JunitReport report = junitRead(dir + "/r.xml");
    ASSERT_TRUE(report.wellFormed);
    // Counted as an error and not as a failure in the report: the module is not to blame for a log
    // that cannot be written.
    EXPECT_EQ(report.errors, 1);
    ASSERT_FALSE(report.cases.empty());
    // The case for the log stands before those of the commands.
    EXPECT_EQ(report.cases[0].name, "timeout log");
    EXPECT_EQ(report.cases[0].error, "cannot write " + log + ": Is a directory");
    ASSERT_TRUE(sim.stop());
}

TEST_F(Runner, ALostLinkFailsTheRunAndIsInTheReport)
{
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.errorText();
    // No bound on cycles or time, so the run is still going when the link breaks and has to be
    // ended by a signal.
    RunnerProcess& p = run({"--com", "3", "--device", sim.devicePath(), "--json", "--junit", "r.xml"});
    // The first JSON line proves that the link worked for a whole cycle, so what follows is a loss
    // and not a failed open.
    ASSERT_TRUE(p.waitOutput([](const std::string& out) { return !out.empty(); }, kLong));
    // SIGKILL cannot be caught, so the simulator has no chance to end in an orderly way and its
    // side of the line simply disappears.
    kill(sim.pid(), SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    while (p.err().find("link lost") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_NE(p.err().find("link lost: COM3"), std::string::npos) << p.err();
    // Sent only after the loss was reported; an earlier signal could end the run before it noticed
    // the loss.
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(kLong), 1) << p.err();
    EXPECT_NE(p.err().find("  1 link loss\n"), std::string::npos) << p.err();
    // Nothing brings the device back before the run ends, so the summary has to show the loss as
    // still open.
    EXPECT_NE(p.err().find(", not restored\n"), std::string::npos) << p.err();
    const JunitReport report = junitRead(dir + "/r.xml");
    ASSERT_TRUE(report.wellFormed) << fileText("r.xml");
    ASSERT_FALSE(report.cases.empty());
    EXPECT_EQ(report.cases[0].name, "link");
    // rfind with position 0 can match only at the very start, so a result of 0 means that the text
    // begins with the prefix. The time that follows differs from run to run and is left out of the
    // comparison.
    EXPECT_EQ(report.cases[0].error.rfind("link lost: lost at ", 0), 0u) << report.cases[0].error;
    EXPECT_NE(report.cases[0].error.find(" s, not restored"), std::string::npos) << report.cases[0].error;
}

TEST_F(Runner, AStandardOutputNobodyReadsCostsOnlyOutput)
{
    // Some 600 JSON lines of 2.5 kB: more than the pipe and the runner's
    // queue hold.
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.errorText();
    // The callback switches off the reading of the runner's standard output, so the pipe fills up.
    // The other tests leave this out and have the output collected.
    RunnerProcess& p =
        run({"--com", "3", "--device", sim.devicePath(), "--cycles", "600", "--json", "--junit", "r.xml"}, {},
            [](RunnerProcess& rp) { rp.stdoutUnread(); });
    // Every cycle ran and the report was written, although nothing read the
    // lines; the summary counts the ones left out.
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    // The report file is the signal to go on, since the process does not end while its output is
    // stuck. This loop and the next share one deadline, so together they take no more than kLong.
    while (!std::filesystem::exists(dir + "/r.xml") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(dir + "/r.xml")) << p.err();
    EXPECT_NE(fileText("r.xml").find("<property name=\"cycles\" value=\"600\"/>"), std::string::npos);
    // The summary goes to standard error once the report is in place.
    while (p.err().find("output lines left out: ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const std::size_t at = p.err().find("output lines left out: ");
    ASSERT_NE(at, std::string::npos) << p.err();
    // 23 is the length of "output lines left out: ", so the conversion starts at the number.
    // strtol gives 0 when no digits follow, which fails the check as well.
    EXPECT_GT(std::strtol(p.err().c_str() + at + 23, nullptr, 10), 0) << p.err();
    // The runner now waits for its reader; a stop request ends it.
    EXPECT_EQ(p.wait(200ms), -1) << "it waits for standard output to be read";
    // A single SIGINT is enough here: the cycles are done and the report is written, so there is
    // no exchange left to wait for.
    p.signal(SIGINT);
    // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by that signal.
    EXPECT_EQ(p.wait(kLong), 130) << p.err();
    ASSERT_TRUE(sim.stop());
    // All 600 cycles of 14 commands reached the module, 8400 in total, so the blocked output did
    // not hold up the exchanges.
    EXPECT_EQ(sim.count("received"), 600u * 14);
}

TEST_F(Runner, ASecondInterruptEndsTheRunnerAtOnceWithAReport)
{
    // A silent module: the first interrupt waits for the exchange in
    // progress (2.5 s), the second does not.
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start({"--silent", "--trace"})) << sim.errorText();
    // Standard output stays unread here too, so leaving at once must not depend on anybody taking
    // the JSON lines.
    RunnerProcess& p = run({"--com", "3", "--device", sim.devicePath(), "--json", "--junit", "r.xml"}, {},
                           [](RunnerProcess& rp) { rp.stdoutUnread(); });
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    while (sim.stderrText().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(sim.stderrText().empty()) << "the first command went out";
    p.signal(SIGINT);
    // The second once the first is taken (two signals close together may
    // arrive as one on a loaded machine).
    while (p.err().find("quillon-run: stopping after the exchange in progress") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    p.signal(SIGINT);
    // 130 and not 1: the run was broken off, so there is no verdict on the module to give.
    EXPECT_EQ(p.wait(kLong), 130) << p.err();
    EXPECT_NE(p.err().find("quillon-run: interrupted again, leaving now\n"), std::string::npos) << p.err();
    // Leaving at once still includes writing a complete report, marked as interrupted.
    const JunitReport report = junitRead(dir + "/r.xml");
    ASSERT_TRUE(report.wellFormed) << fileText("r.xml");
    EXPECT_NE(fileText("r.xml").find("<property name=\"interrupted\" value=\"true\"/>"), std::string::npos)
        << fileText("r.xml");
    // No unfinished file may be left under the temporary name beside the report.
    EXPECT_FALSE(std::filesystem::exists(dir + "/r.xml.tmp"));
}

TEST_F(Runner, AKilledRunLeavesThePreviousReportOrAWholeOne)
{
    // Killed at moments before, during and after the report is written: the
    // file is the previous report or the new one, never a part of either.
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.errorText();
    const std::string previous = "<?xml version=\"1.0\"?><testsuites name=\"previous\"/>\n";
    int whole = 0;
    // Delays of 0, 3, 6 and so on up to 57 ms give 20 runs. The number is repeated as text in the
    // message at the end, so both must change together.
    for (int delayMs = 0; delayMs < 60; delayMs += 3) {
        // Each round starts from the same old report. The stream is a temporary that ends with
        // this statement, so the content is flushed and the file closed before the runner starts.
        std::ofstream(dir + "/r.xml", std::ios::binary | std::ios::trunc) << previous;
        RunnerProcess& p =
            run({"--com", "3", "--device", sim.devicePath(), "--cycles", "2", "--junit", "r.xml"});
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        p.signal(SIGKILL);
        // The status is ignored on purpose: it depends on whether the run finished before the
        // signal came. The wait itself is needed, so that the process is gone when the file is
        // read.
        p.wait(kLong);
        const std::string text = fileText("r.xml");
        // The kill came before the new report was in place, and the old one is complete to the
        // last byte. Any other content has to be a whole new report.
        if (text == previous) continue;
        const JunitReport report = junitRead(dir + "/r.xml");
        EXPECT_TRUE(report.wellFormed) << "killed after " << delayMs << " ms:\n" << text;
        EXPECT_EQ(report.tests, 14) << text;
        ++whole;
    }
    ASSERT_TRUE(sim.stop());
    // Printed and not checked, because the number depends on the speed of the machine. It shows
    // whether the delays still reach past the moment of writing.
    std::printf("runs that wrote their report before the kill: %d of 20\n", whole);
}

// What junitCheck.py read of a report with junitparser.
struct ReadBack {
    std::vector<std::string> suite;                 // name, hostname, tests, failures, errors, time
    std::map<std::string, std::string> properties;  // name -> value
    std::vector<std::array<std::string, 3>> cases;  // name, result, message
};

// Splits at each bar and keeps empty fields: "a||b" gives "a", "" and "b", and an empty text gives
// one empty field. There is always one field more than there are bars, so the caller can use the
// number of fields to recognise a line.
std::vector<std::string> fields(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t begin = 0;
    for (std::size_t bar; (bar = text.find('|', begin)) != std::string::npos; begin = bar + 1)
        out.push_back(text.substr(begin, bar - begin));
    out.push_back(text.substr(begin));
    return out;
}

// Has a separate Python script read the report and parses what it prints: one record a line, made
// of a kind, a space and fields parted by bars. If the script cannot be started the result stays
// empty, and the caller's check for six suite fields fails.
ReadBack junitparserRead(const std::string& path)
{
    ReadBack back;
    // The macro is a string literal that joins with its neighbours at compile time. The single
    // quotes keep a path with spaces in one piece, so the path itself must not contain one.
    // Standard error is merged in, so that a Python traceback shows up in the failure message.
    const std::string command = "/usr/bin/python3 " QUILLON_JUNIT_CHECK " '" + path + "' 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return back;
    std::string text;
    char buf[4096];
    // fread returns 0 at the end of the output, which is when the script has closed it. Reading
    // everything before pclose keeps the script from blocking on a full pipe.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
    // pclose gives the script's wait status, which is 0 only if it ended normally with exit status
    // 0.
    EXPECT_EQ(pclose(pipe), 0) << text;
    for (const std::string& line : linesOf(text)) {
        // A line without a space is handled too: the kind is then the whole line, and npos + 1
        // wraps to 0, so the fields are made from the whole line as well. Such a line is kept only
        // if its kind is one of the three below.
        const std::size_t space = line.find(' ');
        const std::string kind = line.substr(0, space);
        const std::vector<std::string> f = fields(line.substr(space + 1));
        if (kind == "suite") back.suite = f;
        // A record with the wrong number of fields is dropped here and shows up later as a missing
        // property or a wrong number of cases.
        if (kind == "property" && f.size() == 2) back.properties[f[0]] = f[1];
        if (kind == "case" && f.size() == 3) back.cases.push_back({f[0], f[1], f[2]});
    }
    return back;
}

TEST_F(Runner, AJunitReaderOfElsewhereReadsTheVerdictAndTheModule)
{
    orvan::simtest::SimProcess sim;
    // Errors and drops at these rates should leave some commands failed, so that the comparison of
    // cases and rows sees failures. The seed is fixed to keep the run repeatable.
    ASSERT_TRUE(sim.start({"--error", "0.2", "--drop", "0.05", "--seed", "5"})) << sim.errorText();
    RunnerProcess& p = run({"--com", "3", "--device", sim.devicePath(), "--cycles", "3", "--junit", "r.xml"});
    ASSERT_EQ(p.wait(kLong), 1) << p.err();
    ASSERT_TRUE(sim.stop());
    const ReadBack back = junitparserRead(dir + "/r.xml");
    // Fatal because the fields are read by index below: 0 is the name, 1 the host, 2 to 4 the
    // counts.
    ASSERT_EQ(back.suite.size(), 6u) << fileText("r.xml");

    // A suite name that is the same on every bench; the bench in hostname.
    char host[256] = {};
    // The buffer is zeroed and its last byte withheld from gethostname, so the name is terminated
    // even if it was cut short.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(back.suite[0], "quillon-run");
    EXPECT_EQ(back.suite[1], host);

    // A case fails exactly where the summary's row has a failed exchange.
    const std::string out = p.out();
    // Keyed by code and name joined with a space, as in "0x01/1 device type", which is how the
    // report names its cases.
    std::map<std::string, bool> failedInSummary;
    // waits, timeouts, late, errors, misfits
    const std::regex row(R"(^(0x\S+)\s+(.+?)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s)");
    // Headings and other lines of the summary do not match and are skipped. A row such as "0x01/1
    // device type 3 1 0 1 0" followed by more columns gives 1 + 1 + 0 = 2 failed exchanges. The
    // late column, group 5, is not added, since a late answer is no failure of its own here.
    for (const std::string& line : linesOf(out)) {
        std::smatch m;
        if (std::regex_search(line, m, row))
            failedInSummary[m[1].str() + " " + m[2].str()] =
                std::stol(m[4]) + std::stol(m[6]) + std::stol(m[7]) > 0;
    }
    // Also shows that the expression still fits the table: a changed column layout would leave
    // rows unmatched.
    ASSERT_EQ(failedInSummary.size(), 14u) << out;
    ASSERT_EQ(back.cases.size(), 14u);
    int failures = 0;
    for (const auto& [name, result, message] : back.cases) {
        // Fatal because operator[] would otherwise insert an unknown name with the value false,
        // and a passing case would then agree with a row that does not exist.
        ASSERT_EQ(failedInSummary.count(name), 1u) << name;
        EXPECT_EQ(result == "failure", failedInSummary[name]) << name << ": " << message;
        failures += result == "failure";
    }
    // Without a failure in the run, the comparison above would only have shown that passing cases
    // pass.
    EXPECT_GT(failures, 0);
    EXPECT_EQ(back.suite[2], "14");
    EXPECT_EQ(back.suite[3], std::to_string(failures));
    // Lost answers and error answers are failures; the errors count stays at zero because link,
    // line and log were in order.
    EXPECT_EQ(back.suite[4], "0");

    // The module under test and the bench, as the summary gives them.
    const std::map<std::string, std::string> expected = {
        {"module.serialNumber", "0x0001e240"},
        {"module.deviceType", "0x00020191"},
        {"module.hardwareVersion", "0x00010002"},
        {"module.softwareVersion", "0x00020003"},
        {"module.name", "LK420-EVB"},
        {"module.nodeId", "0x03"},
        {"module.bitRate", "0x0007a120"},
        {"host", host},
        {"port", "COM3"},
        {"device", sim.devicePath()},
        {"rate", "115200"},
        {"cycles", "3"},
        {"interrupted", "false"},
    };
    for (const auto& [name, value] : expected) {
        // Comes first because at() throws for a missing key, which would end the test without
        // naming the property.
        ASSERT_EQ(back.properties.count(name), 1u) << name;
        EXPECT_EQ(back.properties.at(name), value) << name;
    }
    // These differ with each build or run, so only their presence with some content is checked.
    for (const char* name : {"version", "start", "duration"})
        EXPECT_FALSE(back.properties.count(name) == 0 || back.properties.at(name).empty()) << name;
    EXPECT_NE(
        out.find("module: serial number 0x0001e240, device type 0x00020191, hardware version 0x00010002, "
                 "software version 0x00020003, name LK420-EVB, node ID 0x03, bit rate 0x0007a120\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find(std::string("host: ") + host + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("port: COM3 (" + sim.devicePath() + ") 115200 bit/s\n"), std::string::npos) << out;
    // The start time is taken from the report and looked for in the summary, so both must show the
    // same moment in the same notation.
    EXPECT_NE(out.find("start: " + back.properties.at("start") + "\n"), std::string::npos) << out;
}

TEST_F(Runner, AMisfitAnswerFailsItsCommand)
{
    // In place of each answer, by turns one a byte short and one of a
    // command no catalogue has: each is a misfit of the command that waited
    // (the device type, the software version), not a time-out.
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start({"--misfit", "1"})) << sim.errorText();
    // The simulator alternates between the two kinds of misfit, so a limit of two failures ends
    // the run after one of each.
    RunnerProcess& p = run(
        {"--com", "3", "--device", sim.devicePath(), "--max-failures", "2", "--json", "--junit", "r.xml"});
    EXPECT_EQ(p.wait(kLong), 1) << p.err();
    ASSERT_TRUE(sim.stop());
    EXPECT_EQ(sim.count("misfit_length"), 1u);
    EXPECT_EQ(sim.count("misfit_unknown"), 1u);
    EXPECT_NE(p.err().find("misfit answers: 2\n"), std::string::npos) << p.err();
    // The wait ended with the wrong answer. A misfit counted as a timeout as well would make one
    // exchange fail twice.
    EXPECT_NE(p.err().find("timeouts: 0\n"), std::string::npos) << p.err();
    EXPECT_NE(p.err().find("  2 misfit answers\n"), std::string::npos) << p.err();
    const JunitReport report = junitRead(dir + "/r.xml");
    ASSERT_TRUE(report.wellFormed);
    // Two commands were sent, each with one misfit, so the report has a case for each and none for
    // the commands that were never reached.
    ASSERT_EQ(report.cases.size(), 2u);
    EXPECT_EQ(report.cases[0].failure, "1 answer did not fit the command");
    EXPECT_EQ(report.cases[1].failure, "1 answer did not fit the command");
}

TEST_F(Runner, ALineThatEchoesFailsTheRunAndIsSaidOnce)
{
    // TX looped to RX: the test's end of the pty sends back all it reads.
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    // Set by the test thread and read by the loop thread, hence atomic.
    std::atomic<bool> done{false};
    std::thread loop([&] {
        char buf[256];
        while (!done.load()) {
            // The 20 ms limit lets the loop look at the flag again when the line is quiet; a plain
            // blocking read could keep the thread from ending.
            pollfd fd{pty.master, POLLIN, 0};
            if (poll(&fd, 1, 20) <= 0) continue;
            const ssize_t n = read(pty.master, buf, sizeof buf);
            // A read that gives nothing is simply tried again, while a write that does not take
            // everything ends the echo.
            if (n > 0 && write(pty.master, buf, static_cast<std::size_t>(n)) != n) break;
        }
    });
    RunnerProcess& p = run({"--com", "3", "--device", pty.path, "--max-failures", "3", "--junit", "r.xml"});
    // The status is only stored here and checked after the join. A fatal check that left the
    // function with the thread still running would destroy a joinable std::thread, which
    // terminates the whole test program.
    const int status = p.wait(kLong);
    done.store(true);
    loop.join();
    EXPECT_EQ(status, 1) << p.err();
    const std::string says = "the line carries back what is sent";
    const std::string err = p.err();
    ASSERT_NE(err.find(says), std::string::npos) << err;
    EXPECT_EQ(err.find(says, err.find(says) + 1), std::string::npos) << "once\n" << err;
    EXPECT_NE(p.out().find("  " + says + "\n"), std::string::npos) << p.out();
    const JunitReport report = junitRead(dir + "/r.xml");
    ASSERT_TRUE(report.wellFormed) << fileText("r.xml");
    ASSERT_FALSE(report.cases.empty());
    // Like the log and the link, the line has a case of its own at the front of the report, before
    // the commands.
    EXPECT_EQ(report.cases[0].name, "line");
    EXPECT_EQ(report.cases[0].error, says);
}

TEST_F(Runner, PlainOutputWithoutJson)
{
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.errorText();
    RunnerProcess& p = run({"--com", "3", "--device", sim.devicePath(), "--cycles", "3"});
    ASSERT_EQ(p.wait(kLong), 0) << p.err();
    const std::string out = p.out();
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no terminal codes when standard output is a file";
    // One line for every cycle, however fast they come.
    for (const char* line : {"cycle 1 (", "cycle 2 (", "cycle 3 ("}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
        // The first and the last place found are the same, so the line occurs exactly once.
        EXPECT_EQ(out.find(line), out.rfind(line)) << line << "\n" << out;
    }
    EXPECT_EQ(out.find("cycle 4 ("), std::string::npos) << out;
    EXPECT_NE(out.find("LK420-EVB"), std::string::npos) << out;
    EXPECT_NE(out.find("cycles: 3\n"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(dir + "/testCOM3.txt")) << "no timeout, no log";
}

TEST_F(Runner, SigtermEndsTheRunAfterTheExchangeInProgress)
{
    // Slow answers give the signal a cycle in progress to land in.
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start({"--delay", "20"})) << sim.errorText();
    RunnerProcess& p = run({"--com", "3", "--device", sim.devicePath(), "--json", "--junit", "r.xml"});
    // After the first line one cycle is complete, and with slow answers the next one is most
    // likely under way when the signal is sent.
    ASSERT_TRUE(p.waitOutput([](const std::string& out) { return !out.empty(); }, kLong));
    p.signal(SIGTERM);
    // Status 0: a stop that was asked for is no failure when all exchanges so far succeeded.
    ASSERT_EQ(p.wait(kLong), 0) << "the verdict of what ran\n" << p.err();

    const std::vector<std::string> lines = linesOf(p.out());
    ASSERT_GE(lines.size(), 1u);
    // The signal must not cut a line in half: each one still has to parse as JSON.
    for (const std::string& line : lines) {
        EXPECT_FALSE(QJsonDocument::fromJson(QByteArray::fromStdString(line)).isNull()) << line;
    }
    ASSERT_TRUE(sim.stop());
    // Every command sent was answered and waited for; the cycle in progress
    // was not finished.
    const unsigned long received = sim.count("received");
    EXPECT_NE(p.err().find("exchanges: " + std::to_string(received) + "\n"), std::string::npos)
        << received << "\n"
        << p.err();
    // With one line written, 14 commands belong to the finished cycle and at most 13 to the one
    // broken off, so fewer than 28 were received.
    EXPECT_LT(received, 14 * (lines.size() + 1)) << "no cycle after the one in progress";
    EXPECT_NE(p.err().find("interrupted\n"), std::string::npos) << p.err();
    const JunitReport report = junitRead(dir + "/r.xml");
    ASSERT_TRUE(report.wellFormed) << fileText("r.xml");
    EXPECT_EQ(report.failures, 0);
    EXPECT_NE(fileText("r.xml").find("<property name=\"interrupted\" value=\"true\"/>"), std::string::npos)
        << fileText("r.xml");
}

TEST_F(Runner, FailedOpenExitsThreeAndSaysWhy)
{
    struct Case {
        const char* why;
        std::function<std::string(Pty&)> device;  // prepares the pty, returns the device to open
        bool asOtherUser;                         // run as nobody when the test runs as root
        std::string says;                         // on the standard error, after 打开失败
    };
    // Permission bits do not hold root back, so the case about permissions is prepared differently
    // for root and run as another user.
    const bool root = geteuid() == 0;
    const std::vector<Case> cases = {
        {"missing", [&](Pty&) { return dir + "/no-such-port"; }, false,
         "COM3 (" + dir + "/no-such-port): not present; serial devices present: "},
        {"held by another program: this test",
         [](Pty& pty) {
             // The lock belongs to the open slave end and lasts while that stays open, so the test
             // process is the holder that the runner has to name. LOCK_NB makes a failure show at
             // once instead of blocking the test.
             EXPECT_EQ(flock(pty.slave, LOCK_EX | LOCK_NB), 0);
             return pty.path;
         },
         false, "held by another program: PID " + std::to_string(getpid()) + " ("},
        {"the user may not",
         [&](Pty& pty) {
             // As root: a dialout device opened by nobody; otherwise the
             // test's own device without its permissions.
             if (root) {
                 // Owner root, group 20 and mode 0660 shut out nobody, who is in neither. Group 20
                 // has to be the one called dialout on this machine, since the expected message
                 // gives the group by name.
                 EXPECT_EQ(chown(pty.path.c_str(), 0, 20), 0);
                 EXPECT_EQ(chmod(pty.path.c_str(), 0660), 0);
             } else {
                 EXPECT_EQ(chmod(pty.path.c_str(), 0), 0);
             }
             return pty.path;
         },
         true,
         root ? "permission denied; it takes group dialout (sudo usermod -aG dialout nobody, then log in "
                "again)"
              : "permission denied"},
    };
    // Another user finds the test's folder (and no port map in it).
    std::filesystem::permissions(dir, std::filesystem::perms(0755));
    // Each case gets a new pseudo-terminal, so the lock or the permissions of one case do not
    // carry over to the next.
    for (const Case& c : cases) {
        Pty pty;
        ASSERT_FALSE(pty.path.empty());
        const std::string device = c.device(pty);
        // 65534 is the usual number of the user and group nobody, the name that the expected hint
        // contains.
        RunnerProcess& p = run({"--com", "3", "--device", device, "--json"}, {}, [&](RunnerProcess& rp) {
            if (c.asOtherUser && root) rp.userSet(65534, 65534);
        });
        EXPECT_EQ(p.wait(kLong), 3) << c.why << p.err();
        // The message has to be the very beginning of standard error, with nothing before it.
        EXPECT_EQ(p.err().rfind("打开失败\nquillon-run: COM3 (", 0), 0) << c.why << p.err();
        EXPECT_NE(p.err().find(c.says), std::string::npos) << c.why << p.err();
        // Even with --json no line is written, so a program reading the output sees an empty
        // stream and has the exit status to go by.
        EXPECT_EQ(p.out(), "") << c.why;
        EXPECT_FALSE(std::filesystem::exists(dir + "/testCOM3.txt")) << c.why;
    }
}

// A device that is no terminal is never written to: the run does not start.
TEST_F(Runner, ADeviceThatIsNoTerminalExitsThreeAndIsLeftUntouched)
{
    const std::string image = dir + "/image";
    const std::string content(4096, '\x33');
    // Known content, compared byte by byte at the end, so that a write anywhere in the file would
    // show.
    std::ofstream(image, std::ios::binary) << content;
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // O_NONBLOCK lets the open return although nobody has the other end. Having a reader also
    // means that a runner opening the FIFO for writing would succeed, so the read at the end would
    // show what it wrote.
    const int fifoReader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifoReader, 0);
    const struct {
        std::string device;
        std::string says;
    } cases[] = {
        {image, "COM3 (" + image + "): not a serial port: regular file\n"},
        {fifo, "COM3 (" + fifo + "): not a serial port: FIFO\n"},
        {"/dev/null", "COM3 (/dev/null): not a serial port: not a terminal\n"},
    };
    for (const auto& c : cases) {
        RunnerProcess& p = run({"--com", "3", "--device", c.device, "--cycles", "1"});
        EXPECT_EQ(p.wait(kLong), 3) << c.device << p.err();
        // The text ends with a newline, so the kind of file named has to be the whole rest of the
        // line.
        EXPECT_EQ(p.err().rfind("打开失败\nquillon-run: " + c.says, 0), 0) << c.device << p.err();
    }
    EXPECT_EQ(fileText("image"), content);
    char b;
    // 0 means that the FIFO is empty and has no writer. Data left in it would give 1.
    EXPECT_EQ(read(fifoReader, &b, 1), 0) << "nothing was written into the FIFO";
    close(fifoReader);
}

// Another serial tool's lock file keeps the runner off the port; another
// program that has the port open is named in a warning.
TEST_F(Runner, AnotherToolsLockFileExitsThreeAndAnotherReaderIsNamed)
{
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.errorText();
    const std::string device = sim.devicePath();
    const std::string locks = dir + "/lock";
    std::filesystem::create_directories(locks);
    // The usual name of a serial lock: LCK.. and the last part of the device path, so a device
    // path ending in /5 gives LCK..5.
    const std::string lock = locks + "/LCK.." + device.substr(device.rfind('/') + 1);
    // The process number is right-aligned in ten characters, the common layout of such files. PID
    // 1 always exists, so the lock cannot be taken for one left behind by a dead process.
    std::ofstream(lock) << "         1\n";

    RunnerProcess& held =
        run({"--com", "3", "--device", device, "--cycles", "1"}, {{"QUILLON_LOCK_DIR", locks}});
    EXPECT_EQ(held.wait(kLong), 3) << held.err();
    EXPECT_NE(held.err().find("held by another program: lock file " + lock + " of PID 1 ("),
              std::string::npos)
        << held.err();
    // The second run uses the same lock folder and would be refused as well if the file stayed.
    std::filesystem::remove(lock);

    // O_NOCTTY keeps the device from becoming the test's controlling terminal. No lock is taken,
    // which is why the runner only warns about this reader.
    const int reader = open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);  // like `cat DEVICE`
    ASSERT_GE(reader, 0);
    RunnerProcess& shared =
        run({"--com", "3", "--device", device, "--cycles", "1"}, {{"QUILLON_LOCK_DIR", locks}});
    // Another reader is not a reason to refuse: the run goes on and passes, with the warning as
    // the only trace.
    EXPECT_EQ(shared.wait(kLong), 0) << shared.err();
    EXPECT_NE(shared.err().find("quillon-run: warning: COM3 (" + device + ") is also open in PID " +
                                std::to_string(getpid()) + " ("),
              std::string::npos)
        << shared.err();
    close(reader);
    EXPECT_FALSE(std::filesystem::exists(lock)) << "the runner's own lock goes with it";
    EXPECT_TRUE(sim.stop());
}

TEST_F(Runner, UnwritableJunitFileExitsTwoBeforeThePortIsOpened)
{
    // A missing device as well: had the runner tried the port, it would say
    // 打开失败 and exit 3.
    RunnerProcess& p =
        run({"--com", "3", "--device", dir + "/no-such-port", "--junit", dir + "/no/dir/r.xml"});
    // Status 2 rather than 3 shows that the report's path was tried before the device.
    EXPECT_EQ(p.wait(kLong), 2) << p.err();
    EXPECT_NE(p.err().find("cannot write " + dir + "/no/dir/r.xml: No such file or directory\n"),
              std::string::npos)
        << p.err();
    EXPECT_EQ(p.err().find("打开失败"), std::string::npos) << p.err();
}

TEST_F(Runner, UnwritableTraceFileExitsTwoWithTheSystemsReason)
{
    std::filesystem::create_directory(dir + "/folder");
    RunnerProcess& p = run({"--com", "3", "--device", dir + "/no-such-port", "--trace", dir + "/folder"});
    EXPECT_EQ(p.wait(kLong), 2) << p.err();
    // The whole of standard error is compared, so a further message about the missing device would
    // fail the test.
    EXPECT_EQ(p.err(), "quillon-run: cannot write " + dir + "/folder: Is a directory\n");
}

TEST_F(Runner, PortMapNamesTheDeviceAndListPortsShowsIt)
{
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.errorText();
    const std::string map = dir + "/config/quillon/ports";
    std::filesystem::create_directories(dir + "/config/quillon");
    // The line numbers matter for the messages below: 1 is the comment, 2 the good entry, 3 has a
    // relative path and 4 lacks the equals sign.
    std::ofstream(map) << "# the bench\nCOM4 = " << sim.devicePath()
                       << "\nCOM5 = ttyUSB0\nCOM6 /dev/ttyUSB1\n";

    RunnerProcess& p = run({"--com", "4", "--cycles", "1"});
    // The two bad lines are reported but do not stop a run that uses the good one.
    ASSERT_EQ(p.wait(kLong), 0) << p.err();
    EXPECT_NE(p.out().find("LK420-EVB"), std::string::npos) << "COM4 is the simulated module";
    EXPECT_NE(p.err().find(map + ":3: COM5: the device must be an absolute path, not ttyUSB0\n"),
              std::string::npos)
        << p.err();
    EXPECT_NE(p.err().find(map + ":4: expected COM<n> = <device>, found no '=': COM6 /dev/ttyUSB1\n"),
              std::string::npos)
        << p.err();

    RunnerProcess& missing = run({"--com", "4", "--cycles", "1"}, {{"QUILLON_COM4", dir + "/gone"}});
    // The map still leads COM4 to a working module, so status 3 can only come from the variable's
    // missing device.
    EXPECT_EQ(missing.wait(kLong), 3) << "QUILLON_COM4 before the map";

    RunnerProcess& list = run({"--list-ports"}, {{"QUILLON_COM9", dir + "/gone"}});
    ASSERT_EQ(list.wait(kLong), 0) << list.err();
    const std::string out = list.out();
    EXPECT_NE(out.find("Serial devices:\n"), std::string::npos) << out;
    // The listing gives the source of each entry, here the map with its line number and for COM9
    // the variable's name.
    EXPECT_NE(out.find("  COM4 = " + sim.devicePath() + "  (" + map + ":2)  may open\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("  COM9 = " + dir + "/gone  (QUILLON_COM9)  not present\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("COM5 ="), std::string::npos) << "a bad line maps nothing\n" << out;
    EXPECT_NE(out.find("Port map: " + map + "\n"), std::string::npos) << out;
    // Listing the ports reads the map too, so it has to complain about the bad lines just as a run
    // does.
    EXPECT_NE(list.err().find(map + ":3:"), std::string::npos) << list.err();
    EXPECT_TRUE(sim.stop());
}

TEST_F(Runner, TheLogGoesIntoTheLogFolder)
{
    // Some answers dropped: a few timeouts, each a record of the log.
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start({"--drop", "0.1", "--seed", "3"})) << sim.errorText();
    std::filesystem::create_directory(dir + "/logs");
    RunnerProcess& p =
        run({"--com", "3", "--device", sim.devicePath(), "--cycles", "2", "--log-dir", "logs"});
    ASSERT_EQ(p.wait(kLong), 1) << p.err() << p.out();
    const std::string out = p.out();
    const std::size_t at = out.find("\nlogged timeouts: ");
    ASSERT_NE(at, std::string::npos) << out;
    // 18 is the length of the searched text including its leading newline, so the conversion
    // starts at the number.
    const long timeouts = std::strtol(out.c_str() + at + 18, nullptr, 10);
    // A run without any timeout would write no log, and the comparison of the counts below would
    // prove nothing.
    ASSERT_GT(timeouts, 0) << out;
    const std::string log = fileText("logs/testCOM3.txt");
    // One line in the log for each timeout that the summary counts.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), timeouts) << log;
    EXPECT_FALSE(std::filesystem::exists(dir + "/testCOM3.txt")) << "not in the working directory";

    // A log folder that is not there ends the runner before the port is
    // opened, saying why.
    RunnerProcess& missing = run({"--com", "3", "--device", sim.devicePath(), "--log-dir", "nowhere"});
    // A bad --log-dir is treated as a bad argument, status 2, unlike a log that fails during the
    // run, which gives 4.
    EXPECT_EQ(missing.wait(kLong), 2);
    EXPECT_EQ(missing.err(),
              "quillon-run: cannot use nowhere as the log folder: No such file or directory\n");
    EXPECT_EQ(missing.out(), "");
    ASSERT_TRUE(sim.stop());
    // 2 cycles of 14 commands from the first run alone, which gives 28.
    EXPECT_EQ(sim.count("received"), 14u * 2) << "the second runner sent nothing";
}

TEST_F(Runner, ALogThatCannotBeWrittenIsSaidOnceWithTheSystemsReasonAndExitsFour)
{
    struct Case {
        const char* why;
        std::string logDir;                             // relative to the test's folder
        std::function<void(const std::string&)> spoil;  // makes the log unwritable, given its folder
        bool asOtherUser;
        std::string reason;
    };
    // Decides how the second case makes its folder unwritable and whether the runner changes its
    // user, because root could write into the folder whatever its mode.
    const bool root = geteuid() == 0;
    const std::vector<Case> cases = {
        {"a folder in the log's place", "a",
         [](const std::string& folder) { std::filesystem::create_directories(folder + "/testCOM3.txt"); },
         false, "Is a directory"},
        {"a folder the user may not write", "b",
         [root](const std::string& folder) {
             std::filesystem::create_directories(folder);
             // As root: a folder of root's, which nobody may write into.
             std::filesystem::permissions(folder, std::filesystem::perms(root ? 0755 : 0555));
         },
         true, "Permission denied"},
    };
    // Another user finds the folders through the test's folder.
    std::filesystem::permissions(dir, std::filesystem::perms(0755));
    for (const Case& c : cases) {
        orvan::simtest::SimProcess sim;
        ASSERT_TRUE(sim.start({"--drop", "0.1", "--seed", "3"})) << sim.errorText();
        if (c.asOtherUser && root) {
            // The other user must be able to open the simulated port; otherwise the run would end
            // with status 3 before any record is due.
            ASSERT_EQ(chmod(sim.devicePath().c_str(), 0666), 0);
        }
        c.spoil(dir + "/" + c.logDir);
        RunnerProcess& p = run({sim.devicePath(), "--com", "3", "--cycles", "2", "--log-dir", c.logDir}, {},
                               [&](RunnerProcess& rp) {
                                   if (c.asOtherUser && root) rp.userSet(65534, 65534);
                               });
        EXPECT_EQ(p.wait(kLong), 4) << c.why << "\n" << p.err() << p.out();
        // The runner is given a relative folder, but the message has to show the full path.
        const std::string said =
            "quillon-run: cannot write " + dir + "/" + c.logDir + "/testCOM3.txt: " + c.reason + "\n";
        const std::size_t at = p.err().find(said);
        EXPECT_NE(at, std::string::npos) << c.why << "\n" << p.err();
        // If the message was not found, at + 1 wraps to 0 and the search covers the whole text
        // again, so a missing message is reported by the check before this one only.
        EXPECT_EQ(p.err().find(said, at + 1), std::string::npos) << "said once: " << c.why << "\n" << p.err();
        EXPECT_NE(p.out().find("logged timeouts: "), std::string::npos) << c.why;
        // Undoes the mode set by the second case, so no read-only folder is left behind in the
        // test's folder.
        std::filesystem::permissions(dir + "/" + c.logDir, std::filesystem::perms(0755));
        EXPECT_TRUE(sim.stop());
    }
}

TEST_F(Runner, BadArgumentsExitTwoWithOneLineAndAPointerToTheHelp)
{
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // Options may be shortened as long as they stay unique: --cy can only be --cycles, so its
    // value is checked, while --c fits three names and --m four. These messages list the matching
    // options, so a new option beginning with c or m changes the expected text.
    const std::vector<Case> cases = {
        {{}, "no port given: a DEVICE, --device PATH or --com N"},
        {{"--com"}, "option '--com' requires an argument"},
        {{"--com", "0"}, "invalid port number '0' (1 to 255)"},
        {{"--com", "256"}, "invalid port number '256' (1 to 255)"},
        {{"--com", "x1"}, "invalid port number 'x1' (1 to 255)"},
        {{"--com", "1", "--baud", "300"},
         "invalid rate '300' (1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200)"},
        {{"--com", "1", "--cycles", "0"}, "invalid cycle count '0' (1 to 1000000000)"},
        {{"--com", "1", "--seconds", "-1"}, "invalid number of seconds '-1' (more than 0, at most 10000000)"},
        {{"--com", "1", "--cycles", "2", "--seconds", "1"}, "--cycles and --seconds exclude each other"},
        {{"--com", "1", "--json=yes"}, "option '--json' doesn't allow an argument"},
        {{"--com", "1", "--verbose"}, "unrecognized option '--verbose'"},
        {{"--com", "1", "-x"}, "invalid option -- 'x'"},
        {{"/dev/ttyS0", "--device", "/dev/ttyS0"}, "device '/dev/ttyS0' given twice"},
        {{"--com", "3", "--com", "3"}, "port COM3 given twice"},
        {{"--com", "1", "--com", "2", "/dev/ttyS0"},
         "2 port numbers and 1 device: give a device for each port number, or none"},
        {{"--com", "1", "--log-dir="}, "empty log folder name"},
        {{"--c", "1"},
         "option '--c' is ambiguous; possibilities: '--com' '--cycles' '--continue-after-failed-action'"},
        {{"--com", "1", "--cy", "0"}, "invalid cycle count '0' (1 to 1000000000)"},  // a start of one name
        {{"--com", "1", "--actions-only"},
         "--actions-only without an action (--write-identity, --emergency, --baud-change)"},
        {{"--com", "1", "--actions-only", "--emergency", "1 2 3 4 5", "--cycles", "2"},
         "--actions-only and --cycles exclude each other"},
        {{"--com", "1", "--cycles", "4", "--baud-change", "9600@5"},
         "baud change at cycle 5 of a run of 4 cycles"},
        {{"--com", "1", "--actions-only", "--baud-change", "9600@2"},
         "a baud change at a cycle needs the cycles: not with --actions-only"},
        {{"--history", "0x1"}, "--history needs --results-db FILE"},
        {{"--com", "1", "--report="}, "empty report file name"},
        {{"--com", "1", "--metrics-file"}, "option '--metrics-file' requires an argument"},
        {{"--com", "1", "--m", "x"},
         "option '--m' is ambiguous; possibilities: '--max-failures' '--metrics-file' '--max-answer-ms' "
         "'--max-line-faults'"},
    };
    for (const Case& c : cases) {
        // Only for the failure messages, to tell which of the argument lists went wrong.
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        RunnerProcess& p = run(c.args);
        EXPECT_EQ(p.wait(kLong), 2) << shown;
        // Compared as a whole, so exactly one line of complaint and the pointer to the help may
        // appear.
        EXPECT_EQ(p.err(), "quillon-run: " + c.says + "\nTry 'quillon-run --help' for more information.\n")
            << shown;
        EXPECT_EQ(p.out(), "") << shown;
    }
}

TEST_F(Runner, HelpAndVersionOnStandardOutputExitZero)
{
    RunnerProcess& longHelp = run({"--help"});
    ASSERT_EQ(longHelp.wait(kLong), 0);
    const std::string help = longHelp.out();
    EXPECT_EQ(longHelp.err(), "");
    EXPECT_EQ(help.rfind("usage: quillon-run ", 0), 0u) << help;
    // Each exit status that a caller may have to tell apart must have its line in the help.
    for (const char* status :
         {"  0    the run passed\n", "  1    the run failed", "  2    bad arguments", "  3    the port",
          "  4    a timeout log record could not be written", "  130  a second Ctrl-C"})
        EXPECT_NE(help.find(status), std::string::npos) << status << "\n" << help;

    // This platform's devices, port map, stop requests and default device.
    for (const char* linux : {"/dev/ttyUSB0", "~/.config/quillon/ports", "SIGTERM", "/dev/ttyS<N-1>"})
        EXPECT_NE(help.find(linux), std::string::npos) << linux << "\n" << help;
    // Words that belong to another platform's help must not show up in this one. COM3 is among
    // them, so examples in the text have to avoid it.
    for (const char* windows : {"%APPDATA%", "COM3", "Ctrl-Break", "console"})
        EXPECT_EQ(help.find(windows), std::string::npos) << windows << "\n" << help;

    RunnerProcess& shortHelp = run({"-h"});
    ASSERT_EQ(shortHelp.wait(kLong), 0);
    // Both spellings have to print the same text, so the checks above hold for -h as well.
    EXPECT_EQ(shortHelp.out(), help);

    RunnerProcess& version = run({"--version"});
    ASSERT_EQ(version.wait(kLong), 0);
    EXPECT_EQ(version.out().rfind("quillon-run ", 0), 0u) << version.out();
}

TEST_F(Runner, TheDeviceMayBeGivenAsAnOperand)
{
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.errorText();
    // The device stands before the options, after the "--" that ends them, and beside a port
    // number. Without a number the variable for COM1 is set against it, in the last form the one
    // for COM4.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {sim.devicePath(), "--cycles", "1"},
             {"--cycles", "1", "--", sim.devicePath()},
             {"--com", "4", sim.devicePath(), "--cycles", "1"},
         }) {
        // The device given wins over what the port number maps to.
        RunnerProcess& p =
            run(args, {{"QUILLON_COM1", dir + "/no-such-port"}, {"QUILLON_COM4", dir + "/none"}});
        // Had a variable won over the operand, its missing device would have ended the run with
        // status 3.
        ASSERT_EQ(p.wait(kLong), 0) << args[0] << p.err();
        EXPECT_NE(p.out().find("cycles: 1\n"), std::string::npos) << p.out();
    }
    ASSERT_TRUE(sim.stop());
    // Three runs of one cycle with 14 commands give 42.
    EXPECT_EQ(sim.count("received"), 3u * 14) << "each run's cycle went to the device given";
}

}  // namespace
}  // namespace quillon::test
