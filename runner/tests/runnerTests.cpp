// quillon-run as a program: its exit statuses, its JSON lines, its trace, and
// a stop by SIGTERM, against the simulated module.
#include <gtest/gtest.h>
#include <signal.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "runnerProcess.h"
#include "simProcess.h"

namespace quillon::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kLong = 60s;

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class Runner : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/quillon-runner-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        // No run may leave a report of the thread sanitizer behind.
        if (process) {
            EXPECT_EQ(process->err().find("ThreadSanitizer"), std::string::npos) << process->err();
        }
        process.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Runs quillon-run on port 3 mapped to `device` (none: no mapping).
    RunnerProcess& run(const std::vector<std::string>& args)
    {
        process.emplace(dir,
                        std::vector<std::pair<std::string, std::string>>{{"TSAN_OPTIONS", "exitcode=66"}});
        EXPECT_TRUE(process->start(args));
        return *process;
    }
    std::string fileText(const std::string& name) const
    {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string dir;
    std::optional<RunnerProcess> process;
};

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
    RunnerProcess& p =
        run({"--com", "3", "--device", sim.devicePath(), "--cycles", "3", "--json", "--trace", "trace.txt"});
    ASSERT_EQ(p.wait(kLong), 0) << p.err();

    const std::vector<std::string> lines = linesOf(p.out());
    ASSERT_EQ(lines.size(), 3u) << p.out();
    const std::vector<std::string> devInfo = {"0x00020191\n", "0x00010002\n", "0x00020003\n", "0x000001a4\n",
                                              "0x0001e240\n", "0x00010000\n", "LK420-EVB\n"};
    const std::vector<std::string> nodeInfo = {"0x05", "0x03", "0x02", "0x0007a120"};
    std::vector<std::string> lastInput;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(lines[i]), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[i];
        const QJsonObject o = doc.object();
        EXPECT_EQ(o.size(), 7) << lines[i];
        EXPECT_EQ(o["cycle"].toInt(), static_cast<int>(i + 1));
        EXPECT_EQ(strings(o["devInfo"]), devInfo);
        EXPECT_EQ(strings(o["nodeInfo"]), nodeInfo);
        const std::vector<std::string> input = strings(o["input"]);
        const std::vector<std::string> output = strings(o["output"]);
        ASSERT_EQ(input.size(), 96u);
        ASSERT_EQ(output.size(), 96u);
        if (i > 0) {
            EXPECT_EQ(output, lastInput) << "the module echoes the last input";
        }
        lastInput = input;
        const std::string time = o["netTime"].toString().toStdString();
        EXPECT_NE(time.find("年"), std::string::npos) << time;
        EXPECT_NE(time.find("秒"), std::string::npos) << time;
        EXPECT_TRUE(o["timeouts"].isDouble());
        EXPECT_EQ(o["timeouts"].toInt(), 0);
    }
    EXPECT_NE(p.err().find("cycles: 3\n"), std::string::npos) << "the summary goes to standard error";
    EXPECT_NE(p.err().find("exchanges: 42\n"), std::string::npos) << p.err();

    // Every frame, both ways, in the order of the exchanges.
    const std::vector<std::string> trace = linesOf(fileText("trace.txt"));
    ASSERT_EQ(trace.size(), 84u);
    const std::size_t tx = static_cast<std::size_t>(std::count_if(
        trace.begin(), trace.end(), [](const std::string& l) { return l.find(" TX ") != l.npos; }));
    EXPECT_EQ(tx, 42u);
    EXPECT_NE(trace[0].find(" TX 7E 01 01 11 01 6E"), std::string::npos) << trace[0];
    // An answer is traced after it was filed, so the next request may come
    // before it in the trace.
    EXPECT_TRUE(std::any_of(trace.begin(), trace.begin() + 3, [](const std::string& l) {
        return l.find(" RX 7E 01 05 11 01 91 01 02 00 F8") != std::string::npos;
    })) << fileText("trace.txt");
    EXPECT_TRUE(sim.stop());
}

TEST_F(Runner, PlainOutputWithoutJson)
{
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.errorText();
    RunnerProcess& p = run({"--com", "3", "--device", sim.devicePath(), "--cycles", "2"});
    ASSERT_EQ(p.wait(kLong), 0) << p.err();
    const std::string out = p.out();
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no terminal codes when standard output is a file";
    EXPECT_NE(out.find("cycle 2 "), std::string::npos) << out;
    EXPECT_NE(out.find("LK420-EVB"), std::string::npos) << out;
    EXPECT_NE(out.find("cycles: 2\n"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(dir + "/testCOM3.txt")) << "no timeout, no log";
}

TEST_F(Runner, SigtermEndsTheRunAtTheEndOfTheCycleInProgress)
{
    // Slow answers give the signal a cycle in progress to land in.
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start({"--delay", "20"})) << sim.errorText();
    RunnerProcess& p = run({"--com", "3", "--device", sim.devicePath(), "--json"});
    ASSERT_TRUE(p.waitOutput([](const std::string& out) { return !out.empty(); }, kLong));
    p.signal(SIGTERM);
    ASSERT_EQ(p.wait(kLong), 0) << p.err();

    const std::vector<std::string> lines = linesOf(p.out());
    ASSERT_GE(lines.size(), 1u);
    for (const std::string& line : lines) {
        EXPECT_FALSE(QJsonDocument::fromJson(QByteArray::fromStdString(line)).isNull()) << line;
    }
    ASSERT_TRUE(sim.stop());
    EXPECT_EQ(sim.count("received"), 14 * lines.size()) << "whole cycles only, one line each";
}

TEST_F(Runner, FailedOpenExitsThreeWithoutACycle)
{
    RunnerProcess& p = run({"--com", "3", "--device", dir + "/no-such-port", "--json"});
    EXPECT_EQ(p.wait(kLong), 3);
    EXPECT_NE(p.err().find("打开失败"), std::string::npos) << p.err();
    EXPECT_EQ(p.out(), "");
    EXPECT_FALSE(std::filesystem::exists(dir + "/testCOM3.txt"));
}

TEST_F(Runner, BadArgumentsExitTwoWithTheUsage)
{
    const std::vector<std::vector<std::string>> cases = {
        {},                                                 // no port
        {"--com"},                                          // no value
        {"--com", "0"},                                     // below COM1
        {"--com", "256"},                                   // above the 8-bit port number
        {"--com", "x1"},                                    // not a number
        {"--com", "1", "--baud", "300"},                    // not one of the eight rates
        {"--com", "1", "--cycles", "0"},                    // no cycle to run
        {"--com", "1", "--seconds", "-1"},                  // negative time
        {"--com", "1", "--cycles", "2", "--seconds", "1"},  // two limits
        {"--com", "1", "--json=yes"},                       // a flag with a value
        {"--com", "1", "--verbose"},                        // unknown option
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const std::string& a : args) shown += a + " ";
        RunnerProcess& p = run(args);
        EXPECT_EQ(p.wait(kLong), 2) << shown;
        EXPECT_NE(p.err().find("usage: quillon-run"), std::string::npos) << shown;
        EXPECT_EQ(p.out(), "") << shown;
    }
}

}  // namespace
}  // namespace quillon::test
