// SPDX-License-Identifier: MIT
// quillon-run's HTML report and metrics file, read by the programs they are
// for: the report in headless Chromium (no console error, the numbers its
// page shows equal the runner's summary), the metrics through
// node_exporter's textfile collector and a Prometheus server that scrapes
// it (the counts equal the simulated module's), all on loopback.
#include <gtest/gtest.h>
#include <signal.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "browser.h"
#include "childProcess.h"
#include "htmlReport.h"
#include "metricsFile.h"
#include "monitorServers.h"
#include "runRecord.h"
#include "runnerProcess.h"
#include "runnerTest.h"
#include "simProcess.h"

namespace quillon::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Limit of one wait on a runner's output or exit, and of the polling of the metrics file below.
constexpr auto kLong = 90s;

// One command's line of the runner's summary.
struct SummaryRow {
    // Kept as the summary prints them, so that they compare with the page's cells as text, units
    // and rounding included. summaryRead() fills them by position, so the order here and the order
    // there must stay the same.
    std::string exchanges, timeouts, late, errors, misfits, min, median, p99, max;
};

// The command table of the summary, by command ("0x01/1"), and its other
// "name: value" lines.
struct Summary {
    // The key is the first word of the line, code and mode without the command's name.
    std::map<std::string, SummaryRow> commands;
    // The key is what stands before the first ": ", as "cycles" or "error answers". The tests read
    // it with at(), so a line missing from the summary ends the test with an exception instead of
    // comparing an empty string.
    std::map<std::string, std::string> values;
};

Summary summaryRead(const std::string& text)
{
    // Both kinds of line are told apart by their form alone, and a line that fits neither is
    // passed over. Of two lines with the same key the later one stays.
    Summary s;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        // Eleven words are the code, at least one word of name and nine values; the slash keeps
        // out other lines that start with a hexadecimal number.
        if (w.size() >= 11 && w[0].rfind("0x", 0) == 0 && w[0].find('/') != std::string::npos) {
            // waits, timeouts, late, errors, misfits, then the four answer times
            const auto at = [&](std::size_t fromEnd) { return w[w.size() - fromEnd]; };
            // The values are counted from the line's end because a command's name may be several
            // words. "0x01/6 serial number" and nine values make 12 words, so at(9) is w[3], the
            // first value after the name.
            s.commands[w[0]] = {at(9), at(8), at(7), at(6), at(5), at(4), at(3), at(2), at(1)};
        } else if (const std::size_t colon = line.find(": "); colon != std::string::npos && line[0] != ' ') {
            // "verdict: passed" gives the key "verdict" and the value "passed". Indented lines are
            // left out by the test on the first character, which exists because a colon was found.
            s.values[line.substr(0, colon)] = line.substr(colon + 2);
        }
    }
    return s;
}

std::string domText(const std::string& dom, const std::string& attr, const std::string& value)
{
    // The attribute has to pick out exactly one element. With none or several the count is
    // returned in its place, as "(0 elements)", which fails the caller's comparison and says why.
    const std::vector<std::string> texts = domTexts(dom, attr, value);
    return texts.size() == 1 ? texts[0] : "(" + std::to_string(texts.size()) + " elements)";
}

// A command's row of the report's table: "exchanges" ... "max" by name.
std::map<std::string, std::string> reportRow(const std::string& dom, const std::string& label)
{
    // Cuts the row out of the page's text by searching, without a parser, so it relies on how the
    // browser writes its DOM out. A row or cell not found leaves its keys out of the map, and the
    // caller's comparison of whole maps then fails.
    std::map<std::string, std::string> row;
    // The tag is left open here, so further attributes may follow data-command.
    const std::string open = "<tr data-command=\"" + label + "\"";
    const std::size_t begin = dom.find(open);
    if (begin == std::string::npos) return row;
    const std::string tr = dom.substr(begin, dom.find("</tr>", begin) - begin);
    for (const char* key :
         {"exchanges", "timeouts", "late", "errors", "misfits", "min", "median", "p99", "max"}) {
        // A serialized DOM writes an attribute without a value as data-p99="". The closing ">" is
        // part of the search, so the attribute must be the last one of its tag, and the cell's
        // text starts right behind it.
        const std::string cell = std::string("data-") + key + "=\"\">";
        const std::size_t at = tr.find(cell);
        if (at == std::string::npos) continue;
        const std::size_t start = at + cell.size();
        // The text runs to the next tag, so a cell must hold plain text with no element inside.
        row[key] = tr.substr(start, tr.find('<', start) - start);
    }
    return row;
}

bool pngWritten(const std::string& path)
{
    // Compares the eight bytes that open a PNG file; rfind() from position 0 matches at the start
    // alone. The picture itself is not decoded.
    return fileRead(path).rfind("\x89PNG\r\n\x1a\n", 0) == 0;
}

class Reports : public RunnerTest {
protected:
    // No temporary file of a writer is left beside its file.
    void noTemporaryFiles(const std::string& folder) const
    {
        // The iterator does not go down into subfolders, so a test passes the very folder its
        // output was written to.
        for (const fs::directory_entry& e : fs::directory_iterator(folder))
            EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
};

TEST_F(Reports, TheReportOfARunWithFaultsAndALostLinkShowsWhatTheSummarySays)
{
    // Lost answers, error answers, and a module killed and started again on
    // the same device link mid-run.
    const std::string link = dir + "/com3";
    // The seed is the last element, which the second module's start relies on to replace it.
    const std::vector<std::string> faults = {"--link",  link,   "--drop", "0.004",
                                             "--error", "0.02", "--seed", "5"};
    orvan::simtest::SimProcess first;
    ASSERT_TRUE(first.start(faults)) << first.errorText();
    // The nine seconds have to cover the first module's time, the gap without a device and enough
    // of the second module for the link to return.
    RunnerProcess& p = run({"--com", "3", "--device", link, "--seconds", "9", "--report", "report.html"});
    // The module may be killed only after the run has come to its cycles, otherwise the test would
    // show a failed start and not a link lost mid-run.
    ASSERT_TRUE(
        p.waitOutput([](const std::string& out) { return out.find("cycle ") != std::string::npos; }, kLong))
        << p.err();
    // Gives the first module some time to answer, drop and err before it dies.
    std::this_thread::sleep_for(1500ms);
    // SIGKILL cannot be caught, so the module gets no chance to tidy up or to finish an answer,
    // much like a pulled plug.
    ASSERT_EQ(kill(first.pid(), SIGKILL), 0);
    first.stop();
    // A killed module leaves its link behind, to a pseudo-terminal number
    // the next one opened on this machine gets: gone, as the device node of
    // an adapter unplugged.
    fs::remove(link);
    // The runner spends this time with no device at the path, so the loss has a length that the
    // page can show.
    std::this_thread::sleep_for(1500ms);
    orvan::simtest::SimProcess second;
    std::vector<std::string> again = faults;
    // Replaces the seed alone; link and fault rates stay those of the first module.
    again.back() = "6";
    ASSERT_TRUE(second.start(again)) << second.errorText();
    // Timeouts, error answers and the lost link make this a failed run, which exits with 1
    // although it ran its full time.
    ASSERT_EQ(p.wait(kLong), 1) << p.err();
    ASSERT_TRUE(second.stop());
    const Summary summary = summaryRead(p.out());
    ASSERT_EQ(summary.commands.size(), 14u) << p.out();
    // This and the next check make sure that faults did occur. With zeros on both sides the
    // comparisons of page and summary further down would prove nothing.
    ASSERT_NE(summary.values.at("timeouts"), "0") << p.out();
    ASSERT_NE(summary.values.at("error answers"), "0") << p.out();
    ASSERT_NE(p.err().find("link restored"), std::string::npos) << p.err();

    const std::string html = dir + "/report.html";
    const PageLoad page = pageLoad(html, dir);
    ASSERT_TRUE(page.loaded) << page.log;
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(page.console.empty()) << page.console.front();
    // Every plot was drawn: the answer times, the marks, a histogram a command.
    EXPECT_NE(page.dom.find("data-charts=\"17\""), std::string::npos) << "the page's script ran to its end";

    // The page has its own names for the summary's numbers: "unanswered" is the summary's
    // "timeouts" and "errors" its "error answers".
    EXPECT_EQ(domText(page.dom, "data-verdict", "fail"), "FAILED");
    EXPECT_EQ(domText(page.dom, "data-fact", "cycles"), summary.values.at("cycles"));
    EXPECT_EQ(domText(page.dom, "data-fact", "exchanges"), summary.values.at("exchanges"));
    EXPECT_EQ(domText(page.dom, "data-fact", "unanswered"), summary.values.at("timeouts"));
    EXPECT_EQ(domText(page.dom, "data-fact", "errors"), summary.values.at("error answers"));
    EXPECT_EQ(domText(page.dom, "data-fact", "linkLosses"), "1");
    EXPECT_EQ(domText(page.dom, "data-fact", "serialNumber"), "0x0001e240");
    EXPECT_EQ(domText(page.dom, "data-fact", "name"), "LK420-EVB");
    EXPECT_EQ(domText(page.dom, "data-fact", "device"), link);
    // Goes from the summary to the page: each command of the summary must have a row there, with
    // the same nine texts.
    for (const auto& [command, row] : summary.commands) {
        const std::vector<std::string> labels = domTexts(page.dom, "data-label", "");
        // The page's label is the code followed by the name. The space ends the code, so that
        // "0x01/1 " could not match a longer code with the same beginning.
        const std::string prefix = command + " ";
        const auto label = std::find_if(labels.begin(), labels.end(),
                                        [&prefix](const std::string& l) { return l.rfind(prefix, 0) == 0; });
        ASSERT_NE(label, labels.end()) << command;
        const std::map<std::string, std::string> shown = reportRow(page.dom, *label);
        const std::map<std::string, std::string> said = {
            {"exchanges", row.exchanges}, {"timeouts", row.timeouts}, {"late", row.late},
            {"errors", row.errors},       {"misfits", row.misfits},   {"min", row.min},
            {"median", row.median},       {"p99", row.p99},           {"max", row.max}};
        // Whole maps are compared, so a missing cell fails as well as a wrong one, and a failure
        // prints both rows.
        EXPECT_EQ(shown, said) << command;
    }

    // The marks of the plot over time hold every timeout and error answer,
    // and a command's timeouts carry the log's message (the network time's,
    // which the window does not log, say so).
    const std::string text = fileRead(html);
    // The data is taken from the written file, not from the browser's DOM, so it is what the
    // writer put there before the page's script ran. It ends at the first closing script tag.
    const std::string open = "<script type=\"application/json\" id=\"run-data\">";
    const std::size_t begin = text.find(open) + open.size();
    const QJsonObject data = QJsonDocument::fromJson(QByteArray::fromStdString(text.substr(
                                                         begin, text.find("</script>", begin) - begin)))
                                 .object();
    // Text that does not parse becomes an empty object, which this count catches before the sums
    // below are taken.
    ASSERT_EQ(data["commands"].toArray().size(), 14) << text.substr(begin, 2000);
    // Index 0 sums the timeouts, index 1 the error answers, over all commands.
    long marked[2] = {0, 0};
    for (const QJsonValue& value : data["commands"].toArray()) {
        const QJsonObject command = value.toObject();
        // Each element is a count and not one event, so the elements are added up: [0, 2, 1]
        // stands for three error answers.
        for (const QJsonValue& n : command["errors"].toArray()) marked[1] += n.toInt();
        long timeouts = 0;
        for (const QJsonValue& n : command["timeouts"].toArray()) timeouts += n.toInt();
        marked[0] += timeouts;
        // The message is looked at only for commands that had a timeout. The dropped answers fall
        // by chance, so which commands these are may differ from run to run.
        if (timeouts > 0) {
            const std::string message = command["message"].toString().toStdString();
            const bool networkTime = command["label"].toString().startsWith("0x19/1");
            // The Chinese text is the word for a timeout in the log's message.
            EXPECT_NE(message.find(networkTime ? "neither counts nor logs" : "超时"), std::string::npos)
                << message;
        }
    }
    EXPECT_EQ(std::to_string(marked[0]), summary.values.at("timeouts"));
    EXPECT_EQ(std::to_string(marked[1]), summary.values.at("error answers"));
    ASSERT_EQ(data["linkLost"].toArray().size(), 1);
    // A loss is a pair of times, lost and then restored, so the first must be the smaller.
    EXPECT_LT(data["linkLost"].toArray()[0].toArray()[0].toDouble(),
              data["linkLost"].toArray()[0].toArray()[1].toDouble());

    // The first events, in full: the lost link and its return among them.
    const std::vector<std::string> events = domTexts(page.dom, "data-event", "");
    // At least two, the loss and the return; the number of timeouts and error answers among them
    // is left open.
    EXPECT_GE(events.size(), 2u);
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.find("link lost") != std::string::npos; }),
              1);

    const std::string png = dir + "/report.png";
    ASSERT_TRUE(pageScreenshot(html, png, dir, 1280, 2300));
    EXPECT_TRUE(pngWritten(png));
    // With the variable set to a path, the picture is copied there from the test's folder and may
    // replace an older one. Unset, nothing is copied.
    if (const char* keep = std::getenv("QUILLON_REPORT_SCREENSHOT"))
        fs::copy_file(png, keep, fs::copy_options::overwrite_existing);
    noTemporaryFiles(dir);
}

TEST_F(Reports, TheReportIsThereDuringTheRunAndSaysSoUntilAStopRequestEndsIt)
{
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start({"--pace"})) << sim.errorText();
    // Neither a number of cycles nor a time is given, so the run goes on until the signal below.
    // The module gets no fault options, which is why the verdict at the end can be a pass.
    RunnerProcess& p = run({"--com", "3", "--device", sim.devicePath(), "--report", "report.html"});
    ASSERT_TRUE(
        p.waitOutput([](const std::string& out) { return out.find("cycle ") != std::string::npos; }, kLong))
        << p.err();
    const std::string html = dir + "/report.html";
    // The report must exist by the first cycle, long before the run ends.
    ASSERT_TRUE(fs::exists(html)) << "written as the run starts";
    PageLoad page = pageLoad(html, dir);
    ASSERT_TRUE(page.loaded) << page.log;
    EXPECT_TRUE(page.console.empty()) << page.console.front();
    // The attribute's value is checked along with the text: an element with another verdict would
    // not be found, and domText() would return "(0 elements)".
    EXPECT_EQ(domText(page.dom, "data-verdict", "running"), "RUNNING");
    EXPECT_NE(fileRead(html).find("<meta http-equiv=\"refresh\" content=\"60\">"), std::string::npos)
        << "a browser pointed at it follows the run";

    // A requested stop counts as a regular end: the runner finishes its report and exits with 0.
    p.signal(SIGTERM);
    ASSERT_EQ(p.wait(kLong), 0) << p.err();
    // The same path is loaded again, as the runner replaces the running page by the final one.
    page = pageLoad(html, dir);
    ASSERT_TRUE(page.loaded) << page.log;
    EXPECT_TRUE(page.console.empty()) << page.console.front();
    EXPECT_EQ(domText(page.dom, "data-verdict", "pass"), "PASSED");
    EXPECT_NE(page.dom.find("stopped by the operator"), std::string::npos);
    EXPECT_EQ(fileRead(html).find("http-equiv=\"refresh\""), std::string::npos)
        << "an ended run's page stays";
    EXPECT_EQ(domText(page.dom, "data-fact", "cycles"), summaryRead(p.out()).values.at("cycles"));
    EXPECT_TRUE(sim.stop());
}

TEST_F(Reports, PrometheusGetsTheCountsTheModuleSawThroughTheTextfileCollector)
{
    // A folder of its own for the collector, made before the servers start on it and checked for
    // leftovers at the end.
    const std::string textfiles = dir + "/textfile";
    fs::create_directories(textfiles);
    MonitorServers servers;
    ASSERT_TRUE(servers.start(dir, textfiles)) << servers.error();

    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start({"--drop", "0.01", "--error", "0.03", "--seed", "11"})) << sim.errorText();
    const std::string file = textfiles + "/quillon-com3.prom";
    RunnerProcess& p =
        run({"--com", "3", "--device", sim.devicePath(), "--cycles", "40", "--metrics-file", file});
    // The file is rewritten while the run goes on: its cycle count grows.
    const auto cyclesIn = [](const std::string& text) {
        // The line break before the name keeps the search off the "# HELP" and "# TYPE" lines,
        // which name the metric too. A file without the sample gives -1, apart from 0, which means
        // that no cycle is done yet.
        const std::size_t at = text.find("\nquillon_cycles_total{port=\"COM3\"} ");
        return at == std::string::npos ? -1L : std::atol(text.c_str() + text.find("} ", at) + 2);
    };
    // firstSeen stays -1 until a count has been read. status stays -1 as long as the runner has
    // not exited, the value wait(0ms) gives while it runs.
    long firstSeen = -1;
    int status = -1;
    bool grown = false;
    for (auto end = std::chrono::steady_clock::now() + kLong; std::chrono::steady_clock::now() < end;) {
        const long n = cyclesIn(fileRead(file));
        if (firstSeen < 0 && n >= 0) firstSeen = n;
        // If the first count read is 0 and a later one is 3, the file was rewritten in between.
        grown = firstSeen >= 0 && n > firstSeen;
        // Growth is tested first, so the loop leaves with status still -1 when the count grew
        // before an exit was seen. An exit ends the loop too, since no further growth can come.
        if (grown || (status = p.wait(0ms)) != -1) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_GE(firstSeen, 0) << "written as the run starts";
    EXPECT_TRUE(grown && status == -1) << "rewritten during the run";
    // Waits only if the loop has not already collected the exit status.
    if (status == -1) status = p.wait(kLong);
    ASSERT_EQ(status, 1) << p.err();
    ASSERT_TRUE(sim.stop());
    // Both kinds of fault must have happened, or the sums compared below would be equal at zero.
    ASSERT_GT(sim.count("dropped"), 0u);
    ASSERT_GT(sim.count("errors"), 0u);

    // The metrics text goes to promtool on its standard input. Its output must be empty too, so
    // that a remark on style fails the test like an error.
    const ProgramResult lint = programRun({"promtool", "check", "metrics"}, dir, 30s, fileRead(file));
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
    EXPECT_EQ(lint.out + lint.err, "");

    // Prometheus's view once it has scraped the file's last version.
    const auto value = [&](const std::string& promql) {
        const HttpResponse r = servers.query(promql);
        const QJsonArray result = QJsonDocument::fromJson(QByteArray::fromStdString(r.body))
                                      .object()["data"]
                                      .toObject()["result"]
                                      .toArray();
        if (r.status != 200 || result.size() != 1) return -1.0;
        return result[0].toObject()["value"].toArray()[1].toString().toDouble();
    };
    // The number arrives late: node_exporter has to read the file and Prometheus to scrape
    // node_exporter. So the query is repeated until it shows the 40 cycles asked for, for 30 s at
    // most.
    double cycles = -1;
    for (auto end = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < end && cycles != 40;) {
        cycles = value("quillon_cycles_total{port=\"COM3\"}");
        std::this_thread::sleep_for(250ms);
    }
    ASSERT_EQ(cycles, 40) << servers.query("quillon_cycles_total").body;
    EXPECT_EQ(value("quillon_run_ended{port=\"COM3\"}"), 1);
    // The metrics are kept per command and the module counts over all, so the sums are compared. A
    // request whose answer was dropped counts as received, and so as an exchange.
    EXPECT_EQ(value("sum(quillon_exchanges_total{port=\"COM3\"})"), sim.count("received"));
    EXPECT_EQ(value("sum(quillon_timeouts_total{port=\"COM3\"})"), sim.count("dropped"));
    EXPECT_EQ(value("sum(quillon_error_answers_total{port=\"COM3\"})"), sim.count("errors"));
    // A dropped answer has no time, an error answer has one: 600 received and 6 dropped would make
    // 594 times.
    EXPECT_EQ(value("sum(quillon_answer_time_seconds_count{port=\"COM3\"})"),
              sim.count("received") - sim.count("dropped"))
        << "every answer has its time, error answers too";
    EXPECT_EQ(value("quillon_link_losses_total{port=\"COM3\"}"), 0);
    // Each bucket is a series of its own, so count() gives the number of buckets: 13 finite bounds
    // and +Inf.
    EXPECT_EQ(value("count(quillon_answer_time_seconds_bucket{port=\"COM3\",command=\"0x10/0\"})"), 14)
        << "0.5 ms to 5 s and +Inf";
    // The facts are in the labels and the value is just 1. A wrong serial number or name selects
    // no series, and value() returns -1.
    EXPECT_EQ(
        value("quillon_module_info{port=\"COM3\",serial_number=\"0x0001e240\",module_name=\"LK420-EVB\"}"),
        1);
    EXPECT_EQ(value("node_textfile_scrape_error"), 0) << "node_exporter took the file";
    // The servers are stopped before the folder is searched, so nothing reads it any longer.
    servers.stop();
    noTemporaryFiles(textfiles);
}

TEST_F(Reports, AFileThatCannotBeWrittenEndsTheRunnerBeforeThePortIsOpened)
{
    // Both outputs point into a folder that does not exist, and so does the device. Which of the
    // two errors appears tells what the runner tried first: the output's path must be named, and
    // the Chinese message of a failed open must be absent.
    for (const char* option : {"--report", "--metrics-file"}) {
        RunnerProcess& p =
            run({"--com", "3", "--device", dir + "/no-such-port", option, dir + "/no/dir/file"});
        EXPECT_EQ(p.wait(kLong), 2) << option;
        EXPECT_NE(p.err().find(dir + "/no/dir/file"), std::string::npos) << p.err();
        EXPECT_NE(p.err().find("No such file or directory"), std::string::npos) << p.err();
        EXPECT_EQ(p.err().find("打开失败"), std::string::npos) << "the port was not tried";
    }
}

// A record fed as a day of cycles at the line's pace, with faults, a lost
// link and a slow hour, in little time: the exchanges carry their times.
// At worst every command has a timeout and an error answer every minute.
RunRecord::Snapshot dayOfCycles(double hours, bool worst = false)
{
    // Simulates the time: t counts seconds from start and moves on by each answer's time, so a day
    // passes as fast as the record takes the calls. Nothing depends on chance, so two calls with
    // the same arguments feed the same exchanges.
    RunRecord record;
    RunFacts facts;
    facts.port = "COM3";
    // Quotes and backslashes have to be escaped differently in HTML, JSON and metric labels; the
    // test below checks that this text comes back unchanged from the page.
    facts.device = "/dev/ttyUSB0 \"bench\\1\"";
    facts.host = "bench1";
    facts.rate = 115200;
    facts.version = "0.2.0";
    const RunRecord::Clock::time_point start = RunRecord::Clock::now();
    record.factsSet(facts, start);
    struct Row {
        INT8U cmd, mode;
        int us;
    };
    // One cycle has 14 exchanges, whose base times add up to 44.2 ms. Other arithmetic here rests
    // on the 14, as the interval of the lost links does.
    static constexpr Row kCycle[] = {{1, 1, 2100},    {1, 2, 2100},    {1, 3, 2100},    {1, 4, 2100},
                                     {1, 5, 2100},    {1, 6, 2100},    {1, 7, 2900},    {0x11, 0, 9000},
                                     {0x16, 1, 2000}, {0x12, 1, 2000}, {0x13, 1, 2000}, {0x14, 1, 2000},
                                     {0x10, 0, 9000}, {0x19, 1, 2700}};
    const auto at = [&](double s) {
        // The 64-bit count is needed: 48 hours are 172,800,000,000 microseconds.
        return start + std::chrono::microseconds(static_cast<std::int64_t>(s * 1e6));
    };
    double t = 0;
    std::uint64_t n = 0;
    std::map<int, int> lastTimeout, lastError;  // by command and mode: the minute of the last one
    // The key is unique because modes stay below 8: 0x01/7 gives 15 and 0x10/0 gives 128. The -1
    // differs from minute 0, so the worst case has its faults from the first minute on.
    for (const Row& r : kCycle) lastTimeout[r.cmd * 8 + r.mode] = lastError[r.cmd * 8 + r.mode] = -1;
    while (t < hours * 3600) {
        for (const Row& r : kCycle) {
            ++n;
            // For 24 hours this is from 64,800 s to 67,200 s, 40 minutes starting at 18 hours.
            const bool slow = t > hours * 2700 && t < hours * 2800;
            // Adds a spread of 0 to 999 microseconds that takes each value once in 1000 exchanges.
            // For n = 1 it is 919, so 2100 becomes 3019, and 6695 in the slow part, where the
            // spread is five times as wide.
            const std::int64_t us = r.us + static_cast<std::int64_t>(n * 7919 % 1000) * (slow ? 5 : 1);
            const int minute = static_cast<int>(t / 60);
            // Neither 5003 nor 7001 shares a factor with 14, so the typical faults move through
            // all the commands instead of hitting the same one.
            const bool timeout = worst ? lastTimeout[r.cmd * 8 + r.mode] != minute : n % 5003 == 0;
            const bool error = worst ? lastError[r.cmd * 8 + r.mode] != minute : n % 7001 == 0;
            // A timeout goes before an error answer. In the worst case a command's first exchange
            // in a minute times out, and lastError is left alone, so its next exchange in that
            // minute becomes the error answer. The 14 timeouts take 35 s, which leaves room for
            // both.
            if (timeout) {
                lastTimeout[r.cmd * 8 + r.mode] = minute;
                record.exchange(r.cmd, r.mode, Outcome::unanswered, 2500ms, at(t));
                // The message carries quotes and a closing script tag. Written unescaped into the
                // page's data, the tag would end the script element early and break the page.
                record.timeoutLogged(r.cmd, r.mode, "读取\"输入\"缓冲区超时！</script>");
                t += 2.5;
            } else {
                if (error) lastError[r.cmd * 8 + r.mode] = minute;
                record.exchange(r.cmd, r.mode, error ? Outcome::errorAnswer : Outcome::answered,
                                std::chrono::microseconds(us), at(t));
                t += static_cast<double>(us) / 1e6;
            }
        }
        record.cycleDone();
        // n grows by 14 a cycle, so exactly one cycle in each two million exchanges leaves a
        // remainder below 14: the first is at n = 2,000,012, remainder 12. The very first cycle,
        // with n = 14, just misses it.
        if (n % 2000000 < 14) {
            record.linkLost(at(t));
            t += 30;
            record.linkRestored(at(t));
        }
    }
    record.ended(at(t));
    return record.snapshot();
}

TEST(ReportWriters, ADayAndTwoDaysMakeReportsOfTheSameBoundedSizeThatReadersAccept)
{
    // Kept for the metrics text further down, so that the typical day is fed only once.
    const RunRecord::Snapshot day = dayOfCycles(24);
    const std::string dayPage = htmlReport(day, 60);
    // Typical faults, and at worst a timeout and an error answer in every
    // interval of every command: a day's page stays under a megabyte.
    for (const bool worst : {false, true}) {
        const std::string dayOf = worst ? htmlReport(dayOfCycles(24, true), 60) : dayPage;
        const std::string twoDaysOf = htmlReport(dayOfCycles(48, worst), 60);
        std::printf("%s: report of 24 h: %zu bytes, of 48 h: %zu bytes\n", worst ? "worst case" : "typical",
                    dayOf.size(), twoDaysOf.size());
        EXPECT_LT(dayOf.size(), 1'000'000u) << worst;
        EXPECT_LT(twoDaysOf.size(), 1'000'000u) << worst;
        // Data that grew with the run's length would double. A day's page of 600,000 bytes lets
        // the page of two days have less than 900,000.
        EXPECT_LT(twoDaysOf.size(), dayOf.size() * 3 / 2) << "no part of it grows with the exchanges";
    }
    std::printf("metrics file: %zu bytes\n", metricsText(day).size());

    // mkdtemp() writes the folder's name over the X's, so this must be an array that can be
    // changed.
    char pattern[] = "/tmp/quillon-report-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string html = dir + "/day.html";
    // The unnamed stream is closed at the end of the statement, so the page is complete on disk
    // before the browser opens it.
    std::ofstream(html, std::ios::binary) << dayPage;
    const PageLoad page = pageLoad(html, dir);
    ASSERT_TRUE(page.loaded) << page.log;
    EXPECT_TRUE(page.console.empty()) << page.console.front();
    EXPECT_NE(page.dom.find("data-charts=\"17\""), std::string::npos) << "the page's script ran to its end";
    EXPECT_EQ(domText(page.dom, "data-fact", "device"), "/dev/ttyUSB0 \"bench\\1\"");

    // Label values with quotes, backslashes and Chinese text, and a day's counts.
    const ProgramResult lint = programRun({"promtool", "check", "metrics"}, dir, 30s, metricsText(day));
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
    EXPECT_EQ(lint.out + lint.err, "");
    std::error_code ec;
    // After a failed check the folder stays, with the page in it to look at. The error code keeps
    // a failed removal from throwing.
    if (!::testing::Test::HasFailure()) fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace quillon::test
