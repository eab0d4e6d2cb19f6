// SPDX-License-Identifier: MIT
// quillon-run with several modules, each on a pseudo-terminal of its own
// simulated module: every module gets its own frames and its own verdict,
// the total is the worst of them, a port that does not open fails alone,
// and the reports (JUnit read by junitparser, the metrics by promtool, the
// HTML index and pages in headless Chromium, the results database by
// sqlite3) show each station.
#include <gtest/gtest.h>
#include <signal.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "browser.h"
#include "childProcess.h"
#include "runnerProcess.h"
#include "runnerTest.h"
#include "simProcess.h"

namespace quillon::test {
namespace {

using namespace std::chrono_literals;
using Stations = RunnerTest;

constexpr auto kLong = 120s;

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The block of the summary under "== COMn (device) ==", up to the next.
std::string summaryBlock(const std::string& summary, const std::string& port, const std::string& device)
{
    const std::string head = "== " + port + " (" + device + ") ==\n";
    const std::size_t at = summary.find(head);
    if (at == std::string::npos) return "";
    const std::size_t end = summary.find("\n== ", at + head.size());
    return summary.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// "received=N answered=M" of a simulated module's summary at its end.
std::string simCounts(const std::string& output)
{
    const std::size_t at = output.find("received=");
    if (at == std::string::npos) return "";
    const std::size_t dropped = output.find(" dropped=", at);
    return output.substr(at, dropped - at);
}

// The suites that junitparser (a reader this project did not write) reads:
// name -> "tests|failures|errors|interrupted".
std::map<std::string, std::string> junitSuites(const std::string& dir, const std::string& path)
{
    const ProgramResult r = programRun({"/usr/bin/python3", QUILLON_JUNIT_CHECK, path}, dir, 30s);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::map<std::string, std::string> suites;
    std::string suite;
    for (const std::string& line : linesOf(r.out)) {
        if (line.rfind("property interrupted|", 0) == 0) suites[suite] += line.substr(line.find('|'));
        if (line.rfind("suite ", 0) != 0) continue;
        std::vector<std::string> f;
        std::istringstream in(line.substr(6));
        for (std::string part; std::getline(in, part, '|');) f.push_back(part);
        if (f.size() < 5) continue;
        suite = f[0];
        suites[suite] = f[2] + "|" + f[3] + "|" + f[4];
    }
    return suites;
}

// The waits of a run with a module that does not answer are shortened, but
// only to a fifth: the good module beside it must still pass, and its
// network time's answer (a wait of 250 ms, then 50 ms) can take some
// milliseconds on a loaded machine under the sanitizers.
constexpr const char* kWaitDivisor = "5";

TEST_F(Stations, AGoodAndASilentModuleInOneRunEachGetTheirOwnFramesAndVerdict)
{
    orvan::simtest::SimProcess good, silent;
    ASSERT_TRUE(good.start()) << good.errorText();
    ASSERT_TRUE(silent.start({"--silent"})) << silent.errorText();
    RunnerProcess& p =
        run({good.devicePath(), silent.devicePath(), "--cycles", "3", "--json", "--trace", "t.txt", "--junit",
             "j.xml", "--metrics-file", "m.prom", "--report", "r.html", "--results-db", "runs.sqlite"},
            {{"QUILLON_TEST_WAIT_DIVISOR", kWaitDivisor}});
    ASSERT_EQ(p.wait(kLong), 1) << p.err();
    ASSERT_TRUE(good.stop());
    ASSERT_TRUE(silent.stop());

    // Each module was sent the three cycles' 42 requests, and only the
    // good one answered.
    EXPECT_EQ(simCounts(good.output()), "received=42 answered=42");
    EXPECT_EQ(simCounts(silent.output()), "received=42 answered=0");

    // A summary per station under its port and device, then the total.
    const std::string summary = p.err();
    const std::string first = summaryBlock(summary, "COM1", good.devicePath());
    const std::string second = summaryBlock(summary, "COM2", silent.devicePath());
    EXPECT_NE(first.find("\nexchanges: 42\n"), std::string::npos) << summary;
    EXPECT_NE(first.find("\nverdict: passed\n"), std::string::npos) << summary;
    EXPECT_NE(second.find("\ntimeouts: 42\n"), std::string::npos) << summary;
    EXPECT_NE(second.find("\nverdict: failed\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("stations: 2, passed 1, failed 1 (COM2)\nverdict of all stations: failed\n"),
              std::string::npos)
        << summary;

    // Three JSON lines a station, each saying whose it is; only the good
    // module's show its serial number.
    std::map<std::string, int> cycles;
    for (const std::string& line : linesOf(p.out())) {
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
        const std::string port = o["port"].toString().toStdString();
        EXPECT_EQ(o["cycle"].toInt(), ++cycles[port]) << line;
        EXPECT_EQ(o["devInfo"].toArray()[4].toString() == "0x0001e240", port == "COM1") << line;
        EXPECT_EQ(o["timeouts"].toInt(), port == "COM1" ? 0 : 13 * cycles[port]) << line;
    }
    EXPECT_EQ(cycles, (std::map<std::string, int>{{"COM1", 3}, {"COM2", 3}})) << p.out();

    // The trace's lines carry their port.
    const std::string trace = fileText("t.txt");
    EXPECT_EQ(countOf(trace, " COM1 TX "), 42u);
    EXPECT_EQ(countOf(trace, " COM1 RX "), 42u);
    EXPECT_EQ(countOf(trace, " COM2 TX "), 42u);
    EXPECT_EQ(countOf(trace, " COM2 RX "), 0u);
    EXPECT_EQ(linesOf(trace).size(), 126u);

    // JUnit: a suite per station in one testsuites.
    const std::map<std::string, std::string> suites = junitSuites(dir, dir + "/j.xml");
    EXPECT_EQ(suites, (std::map<std::string, std::string>{{"quillon-run.COM1", "14|0|0|false"},
                                                          {"quillon-run.COM2", "14|14|0|false"}}));

    // The metrics: valid for Prometheus, each family once, each series by port.
    const std::string metrics = fileText("m.prom");
    const ProgramResult lint = programRun({"promtool", "check", "metrics"}, dir, 30s, metrics);
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
    EXPECT_EQ(countOf(metrics, "# TYPE quillon_run_passed gauge\n"), 1u);
    EXPECT_NE(metrics.find("\nquillon_run_passed{port=\"COM1\"} 1\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("\nquillon_run_passed{port=\"COM2\"} 0\n"), std::string::npos) << metrics;
    EXPECT_NE(
        metrics.find("\nquillon_timeouts_total{port=\"COM2\",command=\"0x01/1\",name=\"device type\"} 3\n"),
        std::string::npos)
        << metrics;

    // The HTML index links a page per station, named by port.
    const PageLoad index = pageLoad(dir + "/r.html", dir);
    ASSERT_TRUE(index.loaded) << index.log;
    EXPECT_TRUE(index.console.empty()) << index.console.front();
    const auto text = [&](const char* attr, const char* port) {
        const std::vector<std::string> t = domTexts(index.dom, attr, port);
        return t.empty() ? std::string() : t.front();
    };
    EXPECT_NE(text("data-verdict", "COM1").find("passed"), std::string::npos) << index.dom;
    EXPECT_NE(text("data-verdict", "COM2").find("failed"), std::string::npos) << index.dom;
    EXPECT_EQ(text("data-exchanges", "COM2"), "42");
    EXPECT_NE(index.dom.find("<td data-port=\"COM2\"><a href=\"r-COM2.html\">COM2</a>"), std::string::npos)
        << index.dom;
    const PageLoad page = pageLoad(dir + "/r-COM2.html", dir);
    ASSERT_TRUE(page.loaded) << page.log;
    EXPECT_TRUE(page.console.empty()) << page.console.front();
    EXPECT_EQ(domTexts(page.dom, "data-fact", "device"), std::vector<std::string>{silent.devicePath()});

    // A row of the results database per station.
    const ProgramResult rows =
        programRun({"sqlite3", dir + "/runs.sqlite",
                    "SELECT port, device, verdict, exit_status, exchanges FROM runs ORDER BY port"},
                   dir, 30s);
    EXPECT_EQ(rows.out,
              "COM1|" + good.devicePath() + "|passed|0|42\nCOM2|" + silent.devicePath() + "|failed|1|42\n")
        << rows.err;
}

TEST_F(Stations, APortThatDoesNotOpenFailsAloneTheOthersGoOnUntilAStopRequestEndsThem)
{
    orvan::simtest::SimProcess first, last;
    ASSERT_TRUE(first.start()) << first.errorText();
    ASSERT_TRUE(last.start()) << last.errorText();
    const std::string missing = dir + "/no-such-device";
    // Port numbers given in the devices' order.
    RunnerProcess& p = run({"--com", "5", "--com", "6", "--com", "7", first.devicePath(), missing,
                            last.devicePath(), "--junit", "j.xml"});
    // The others run (a plain line a cycle each) until Ctrl-C ends them all.
    ASSERT_TRUE(p.waitOutput(
        [](const std::string& out) {
            return out.find("COM5 cycle 2 ") != std::string::npos &&
                   out.find("COM7 cycle 2 ") != std::string::npos;
        },
        kLong))
        << p.out() << p.err();
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(kLong), 3) << "a port not opened is the worst of the stations' statuses\n" << p.err();
    ASSERT_TRUE(first.stop());
    ASSERT_TRUE(last.stop());
    for (const orvan::simtest::SimProcess* sim : {&first, &last}) {
        EXPECT_GE(sim->count("received"), 28u);
        EXPECT_EQ(sim->count("answered"), sim->count("received"));
    }
    EXPECT_NE(p.err().find("打开失败\nquillon-run: COM6 (" + missing + "): "), std::string::npos) << p.err();
    const std::string out = p.out();
    EXPECT_NE(summaryBlock(out, "COM5", first.devicePath()).find("\nverdict: passed\n"), std::string::npos)
        << out;
    EXPECT_NE(summaryBlock(out, "COM6", missing).find("\nverdict: failed\n"), std::string::npos) << out;
    EXPECT_NE(summaryBlock(out, "COM7", last.devicePath()).find("\nverdict: passed\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("stations: 3, passed 2, failed 1 (COM6)\nverdict of all stations: failed\n"),
              std::string::npos)
        << out;
    // Each station's timeout log is its own; the good ones logged nothing.
    EXPECT_FALSE(std::filesystem::exists(dir + "/testCOM5.txt"));
    // The stop request interrupted the runs going, not the one that never ran.
    const std::map<std::string, std::string> suites = junitSuites(dir, dir + "/j.xml");
    EXPECT_EQ(suites, (std::map<std::string, std::string>{{"quillon-run.COM5", "14|0|0|true"},
                                                          {"quillon-run.COM6", "1|0|1|false"},
                                                          {"quillon-run.COM7", "14|0|0|true"}}));
}

TEST_F(Stations, AModuleThatGoesAwayIsItsStationsLostLinkAlone)
{
    orvan::simtest::SimProcess stays, goes;
    ASSERT_TRUE(stays.start()) << stays.errorText();
    ASSERT_TRUE(goes.start()) << goes.errorText();
    RunnerProcess& p =
        run({stays.devicePath(), goes.devicePath(), "--json"}, {{"QUILLON_TEST_WAIT_DIVISOR", kWaitDivisor}});
    ASSERT_TRUE(p.waitOutput(
        [](const std::string& out) { return out.find("\"port\": \"COM2\"") != std::string::npos; }, kLong));
    kill(goes.pid(), SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    while (p.err().find("link lost") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    // Some cycles more of the module that stayed, then the end.
    const std::size_t lines = linesOf(p.out()).size();
    ASSERT_TRUE(
        p.waitOutput([&](const std::string& out) { return linesOf(out).size() >= lines + 10; }, kLong));
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(kLong), 1) << p.err();
    EXPECT_TRUE(stays.stop());
    const std::string err = p.err();
    EXPECT_NE(err.find("link lost: COM2 (" + goes.devicePath() + ")\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("link lost: COM1"), std::string::npos) << err;
    const std::string kept = summaryBlock(err, "COM1", stays.devicePath());
    EXPECT_NE(kept.find("\nverdict: passed\n"), std::string::npos) << err;
    EXPECT_EQ(kept.find("link loss"), std::string::npos) << err;
    EXPECT_NE(summaryBlock(err, "COM2", goes.devicePath()).find("  1 link loss\n"), std::string::npos) << err;
    EXPECT_EQ(stays.count("answered"), stays.count("received"));
}

// The median answer time (ms) of the output buffer read in a station's
// summary block; -1 without one.
double outputReadMedianMs(const std::string& block)
{
    const std::size_t at = block.find("\n0x11/0 ");
    if (at == std::string::npos) return -1;
    std::istringstream row(block.substr(at + 1, block.find('\n', at + 1) - at - 1));
    std::vector<std::string> f;
    for (std::string w; row >> w;) f.push_back(w);
    return f.size() >= 4 ? std::atof(f[f.size() - 3].c_str()) : -1;
}

TEST_F(Stations, EachStationChangesTheRateOfItsOwnModuleAndPort)
{
    // Paced: a module answers no faster than the rate its line is set to.
    orvan::simtest::SimProcess first, second;
    ASSERT_TRUE(first.start({"--pace"})) << first.errorText();
    ASSERT_TRUE(second.start({"--pace"})) << second.errorText();
    RunnerProcess& p =
        run({first.devicePath(), second.devicePath(), "--cycles", "2", "--baud-change", "9600"});
    ASSERT_EQ(p.wait(kLong), 0) << p.err() << p.out();
    for (const auto& [port, device] :
         {std::pair{"COM1", first.devicePath()}, std::pair{"COM2", second.devicePath()}}) {
        const std::string block = summaryBlock(p.out(), port, device);
        EXPECT_NE(block.find("action: baud change to 9600 bit/s: passed"), std::string::npos) << p.out();
        // The output buffer's answer (about 100 bytes) takes more than
        // 80 ms on a line of 9600 bit/s, some 9 ms at 115200.
        EXPECT_GT(outputReadMedianMs(block), 80) << block;
    }
    EXPECT_TRUE(first.stop());
    EXPECT_TRUE(second.stop());
}

}  // namespace
}  // namespace quillon::test
