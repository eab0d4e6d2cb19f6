/* SPDX-License-Identifier: MIT */
// The cases of quillon-run's accounting, for the Linux runner and for the
// Windows one under wine: a module of the test on a pseudo-terminal
// whose every answer's timing and bytes are chosen per request: what counts
// as an answer (only one that came after its own request and in time), late
// and unasked answers, answer times against the known delays, misfits, the
// line's faults and the answer time limits. The oracle is what the module
// did; each case reads the summary's lines, its command rows and the JSON
// lines, whose per-cycle counts add up to the summary's.
#ifndef QUILLON_ACCOUNTINGCASES_H
#define QUILLON_ACCOUNTINGCASES_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commandCatalogue.h"
#include "ptyModule.h"

namespace quillon::test::accounting {

using namespace std::chrono_literals;

constexpr auto kLong = std::chrono::seconds(90);

// The commands of one cycle, in the order they are sent.
inline const std::vector<std::pair<INT8U, INT8U>> kCycle = {
    {0x01, 1}, {0x01, 2}, {0x01, 3}, {0x01, 4}, {0x01, 5}, {0x01, 6}, {0x01, 7},
    {0x11, 0}, {0x16, 1}, {0x12, 1}, {0x13, 1}, {0x14, 1}, {0x10, 0}, {0x19, 1}};

// A module's answer data to (cmd, mode): as long as the catalogue's answer.
inline std::vector<INT8U> answerData(INT8U cmd, INT8U mode)
{
    if (cmd == 0x11) return std::vector<INT8U>(96, 0x5A);
    if (cmd == 0x19) return {0x95, 0x2C, 0xB3, 0x02, 0x4D, 0x39};  // 2024-02-29 12:34:56
    if (cmd == 0x01 && mode == 7) return {'O', 'r', 'v', 'a', 'n', '-', 'L', 'K', '4', '2', '0'};
    const int row = orvan::catalogueRowOf(cmd, mode);
    std::vector<INT8U> data(row >= 0 ? orvan::kCatalogue[row].answerLen : 1);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<INT8U>(0x10 * (i + 1) + mode);
    return data;
}

inline Answer answerTo(const Command& c, std::chrono::milliseconds delay = 0ms)
{
    Answer a{answerData(c.cmd, c.mode)};
    a.delay = delay;
    return a;
}

// A module that never reads: it streams the answers to every command of the
// cycle, all of them every 3 ms.
class FloodModule {
public:
    FloodModule()
    {
        char name[256] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
        termios tio{};
        tcgetattr(slave_, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave_, TCSANOW, &tio);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        path_ = name;
        std::vector<INT8U> all;
        for (const auto& [cmd, mode] : kCycle) {
            const std::vector<INT8U> f = PtyModule::frame(cmd, mode, answerData(cmd, mode), false);
            all.insert(all.end(), f.begin(), f.end());
        }
        thread_ = std::thread([this, all] {
            while (!stop_.load()) {
                std::size_t at = 0;
                while (at < all.size() && !stop_.load()) {
                    const ssize_t n = write(master_, all.data() + at, all.size() - at);
                    if (n > 0)
                        at += static_cast<std::size_t>(n);
                    else
                        std::this_thread::sleep_for(1ms);
                }
                // What the tool sends is never read: drained so the line does not fill.
                INT8U sink[512];
                while (read(master_, sink, sizeof sink) > 0) {
                }
                std::this_thread::sleep_for(3ms);
            }
        });
    }
    ~FloodModule()
    {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    const std::string& path() const { return path_; }

private:
    int master_ = -1, slave_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One command's row of the summary.
struct Row {
    long waits = -1, timeouts = -1, late = -1, errors = -1, misfits = -1;
    std::string min, median, p99, max;
};

struct Summary {
    std::map<std::string, Row> rows;           // by "0x01/1"
    std::map<std::string, std::string> lines;  // "timeouts" -> "3"
    std::string text;
};

inline Summary summaryRead(const std::string& text)
{
    Summary s;
    s.text = text;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // the Windows runner's
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.size() >= 11 && w[0].rfind("0x", 0) == 0) {
            const auto at = [&](std::size_t fromEnd) { return w[w.size() - fromEnd]; };
            Row r;
            r.waits = std::stol(at(9));
            r.timeouts = std::stol(at(8));
            r.late = std::stol(at(7));
            r.errors = std::stol(at(6));
            r.misfits = std::stol(at(5));
            r.min = at(4);
            r.median = at(3);
            r.p99 = at(2);
            r.max = at(1);
            s.rows[w[0]] = r;
        } else if (const std::size_t colon = line.find(": "); colon != std::string::npos && line[0] != ' ') {
            s.lines[line.substr(0, colon)] = line.substr(colon + 2);
        }
    }
    return s;
}

// The sum over the JSON lines of one count.
inline long jsonSum(const std::string& out, const std::string& key)
{
    long sum = 0;
    const std::regex field("\"" + key + "\": (\\d+)");
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, field)) sum += std::stol(m[1]);
    }
    return sum;
}

// What a case expects of one command row; -1: not looked at.
struct RowWant {
    std::string command;
    long waits, timeouts, late, misfits;
};

struct Case {
    const char* why;
    PtyModule::Handler module;  // null: the flood
    std::vector<std::string> args;
    int status;
    std::map<std::string, std::string> lines;  // summary lines that must read so
    std::vector<RowWant> rows;
    std::vector<std::string> says{}, saysNot{};
    // More checks of the summary, and of the JSON lines.
    std::function<void(const Summary&)> check = nullptr;
    std::function<void(const std::string& out)> checkOut = nullptr;
};

// The module of a case: its pty module, or the flood when it has none.
struct CaseModule {
    std::unique_ptr<PtyModule> module;
    std::unique_ptr<FloodModule> flood;
    std::string device;  // empty when it could not be made
    explicit CaseModule(const Case& c);
};

inline CaseModule::CaseModule(const Case& c)
{
    if (c.module) {
        module = std::make_unique<PtyModule>(c.module);
        if (module->ok()) device = module->path();
    } else {
        flood = std::make_unique<FloodModule>();
        device = flood->path();
    }
}

// The value of `key` (an array) in each JSON line, between its brackets.
inline std::vector<std::string> jsonArrays(const std::string& out, const std::string& key)
{
    std::vector<std::string> arrays;
    const std::regex field("\"" + key + "\": \\[([^\\]]*)\\]");
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, field)) arrays.push_back(m[1]);
    }
    return arrays;
}

inline std::vector<Case> cases()
{
    return {
        {"twice, then dead: the copies of cycle 1 answer no request, cycle 2 is unanswered",
         [](const Command& c, std::size_t n) {
             // Each answer 5 ms after its request, its copy right behind it.
             if (n >= kCycle.size()) return std::vector<Answer>{};
             return std::vector<Answer>{answerTo(c, 5ms), answerTo(c, 5ms)};
         },
         {"--cycles", "2"},
         1,
         {{"timeouts", "14"}, {"unasked answers", "14"}, {"late answers", "0"}},
         {{"0x01/1", 2, 1, 0, 0}, {"0x16/1", 2, 1, 0, 0}, {"0x19/1", 2, 1, 0, 0}},
         {"  14 exchanges unanswered\n", "  14 answers no request asked for\n"}},
        // On a pty the tool takes an old answer and sends the next request
        // in microseconds, so an answer ahead by one often comes after the
        // request it answers, and counts for it. Ahead by a cycle: on its
        // first request the module sends the answers to all the others, then
        // nothing; every one is filed before its own request.
        {"ahead: answers filed before their own requests answer none of them",
         [](const Command&, std::size_t n) {
             std::vector<Answer> ahead;
             if (n > 0) return ahead;
             for (std::size_t i = 1; i < kCycle.size(); ++i) {
                 Answer a{answerData(kCycle[i].first, kCycle[i].second)};
                 a.cmd = kCycle[i].first;
                 a.mode = kCycle[i].second;
                 ahead.push_back(a);
             }
             return ahead;
         },
         {"--cycles", "1"},
         1,
         {{"timeouts", "14"}, {"unasked answers", "13"}},
         {{"0x01/2", 1, 1, 0, 0}, {"0x19/1", 1, 1, 0, 0}},
         {"  14 exchanges unanswered\n"}},
        {"flood: answers streamed unasked are no module's answers",
         nullptr,
         {"--cycles", "2"},
         1,
         {},
         {},
         {"answers no request asked for\n", "verdict: failed\n"}},
        {"late at 250 ms: the network time's answer after its wait counts late, its request unanswered",
         [](const Command& c, std::size_t) {
             // Every answer 20 ms after its request, as on a slow line; the
             // network time's after 300 ms.
             return std::vector<Answer>{answerTo(c, c.cmd == 0x19 ? 300ms : 20ms)};
         },
         {"--cycles", "3"},
         1,
         {{"timeouts", "3"}, {"error answers", "0"}},
         {{"0x19/1", 3, 3, -1, 0}, {"0x16/1", 3, 0, 0, 0}},
         {"  3 exchanges unanswered\n"},
         {},
         [](const Summary& s) {
             // Each late answer came while the next cycle ran; the last one
             // after the run.
             EXPECT_GE(s.rows.at("0x19/1").late, 2);
             EXPECT_EQ(s.rows.at("0x19/1").median, "-") << "no answer time of an answer not in time";
         }},
        {"late at 2.5 s: a late answer is not the next cycle's answer, whose own then comes",
         [](const Command& c, std::size_t n) {
             // In cycle 1 the node state's answer 2.7 s after its request,
             // while the node ID's request waits for its answer (0.4 s).
             const bool first = n < kCycle.size();
             return std::vector<Answer>{answerTo(c, first && c.cmd == 0x16   ? 2700ms
                                                    : first && c.cmd == 0x12 ? 400ms
                                                                             : 0ms)};
         },
         {"--cycles", "2"},
         1,
         {{"timeouts", "1"}, {"late answers", "1"}, {"unasked answers", "0"}},
         {{"0x16/1", 2, 1, 1, 0}, {"0x12/1", 2, 0, 0, 0}},
         {"  1 exchange unanswered\n"},
         {},
         [](const Summary& s) {
             EXPECT_NE(s.rows.at("0x16/1").min, "0.000") << "the old answer's take is no answer time";
         }},
        {"answer times 10, 50 and 90 ms: nearest-rank order statistics of the known times",
         [](const Command& c, std::size_t n) {
             return std::vector<Answer>{
                 answerTo(c, std::chrono::milliseconds(10 + 40 * (n / kCycle.size())))};
         },
         {"--cycles", "3"},
         0,
         {{"timeouts", "0"}, {"late answers", "0"}, {"unasked answers", "0"}},
         {{"0x01/1", 3, 0, 0, 0}},
         {"verdict: passed\n"},
         {},
         [](const Summary& s) {
             for (const auto& [cmd, mode] : kCycle) {
                 char key[16];
                 std::snprintf(key, sizeof key, "0x%02x/%u", cmd, mode);
                 const Row& r = s.rows.at(key);
                 SCOPED_TRACE(key);
                 // Each answer about its delay after its request (the
                 // module counts from when it read the request, before the
                 // runner's write has returned: under wine on a busy machine
                 // by some milliseconds; the scheduler adds, well under the
                 // 40 ms between them); the median is the second, the 99th
                 // percentile the third and largest.
                 EXPECT_GE(std::stod(r.min), 5.0);
                 EXPECT_LT(std::stod(r.min), 40.0);
                 EXPECT_GE(std::stod(r.median), 45.0);
                 EXPECT_LT(std::stod(r.median), 80.0);
                 EXPECT_EQ(r.p99, r.max);
                 EXPECT_GE(std::stod(r.max), 85.0);
                 EXPECT_LT(std::stod(r.max), 120.0);
                 EXPECT_EQ(r.median.size() - r.median.find('.'), 4u) << "microseconds: " << r.median;
             }
         }},
        {"each misfit kind is a misfit of the command that waited; one answer equal to its request is no "
         "echo",
         [](const Command& c, std::size_t) {
             Answer a = answerTo(c);
             if (c.cmd == 0x13) a.data.clear();             // 7E 13 01 11 01 7C: its request
             if (c.cmd == 0x14) a.data.push_back(0x00);     // a byte too many
             if (c.cmd == 0x01 && c.mode == 2) a.mode = 9;  // a mode no row has
             if (c.cmd == 0x12) a.cmd = 0x1F;               // a command no row has
             return std::vector<Answer>{a};
         },
         {"--cycles", "1"},
         1,
         {{"misfit answers", "4"}, {"timeouts", "0"}},
         {{"0x13/1", 1, 0, 0, 1},
          {"0x14/1", 1, 0, 0, 1},
          {"0x01/2", 1, 0, 0, 1},
          {"0x12/1", 1, 0, 0, 1},
          {"0x16/1", 1, 0, 0, 0}},
         {"  4 misfit answers\n"},
         {"carries back"}},
        {"shown: an identity answer filed before its request is not shown; an unanswered field keeps the "
         "last "
         "answer in time",
         [](const Command& c, std::size_t n) {
             // Cycle 1 answered; in cycle 2 the device type's request gets
             // the software version's answer with other data, and the
             // software version's request none.
             if (n == kCycle.size()) {
                 Answer ahead{{0xEE, 0xDD, 0xCC, 0xBB}};
                 ahead.cmd = 0x01;
                 ahead.mode = 2;
                 return std::vector<Answer>{ahead};
             }
             if (n == kCycle.size() + 1) return std::vector<Answer>{};
             return std::vector<Answer>{answerTo(c)};
         },
         {"--cycles", "2"},
         1,
         {{"timeouts", "2"}, {"unasked answers", "1"}},
         {{"0x01/1", 2, 1, 0, 0}, {"0x01/2", 2, 1, 0, 0}},
         {"  2 exchanges unanswered\n"},
         {},
         nullptr,
         [](const std::string& out) {
             // Rows: device type, hardware version, software version,
             // product code, serial number, revision, name (10 bytes).
             const std::string identity =
                 "\"0x41312111\", \"0x43332313\", \"0x42322212\", \"0x44342414\", "
                 "\"0x46362616\", \"0x45352515\", \"Orvan-LK42\"";
             EXPECT_EQ(jsonArrays(out, "devInfo"), (std::vector<std::string>{identity, identity})) << out;
         }},
        {"noise and a bad check byte: counted exactly, and within --max-line-faults the run passes",
         [](const Command& c, std::size_t n) {
             Answer a = answerTo(c);
             a.noiseBefore = {0x00, 0x11, 0x22};
             if (n != 8) return std::vector<Answer>{a};
             // The node state's answer first with a wrong check byte, then whole.
             Answer bad = a;
             bad.badCheck = true;
             a.noiseBefore.clear();
             a.delay = 5ms;
             return std::vector<Answer>{bad, a};
         },
         {"--cycles", "1", "--max-line-faults", "50"},
         0,
         {{"bad frames", "1"}, {"junk bytes", "49"}, {"timeouts", "0"}},
         {{"0x16/1", 1, 0, 0, 0}},
         {"verdict: passed\n"}},
        {"more line faults than --max-line-faults fail the run",
         [](const Command& c, std::size_t) {
             Answer a = answerTo(c);
             a.noiseBefore = {0x00, 0x11, 0x22};
             return std::vector<Answer>{a};
         },
         {"--cycles", "1", "--max-line-faults", "41"},
         1,
         {{"bad frames", "0"}, {"junk bytes", "42"}, {"timeouts", "0"}},
         {},
         {"  0 bad frames and 42 junk bytes, beyond the 41 line faults allowed\n"}},
        {"answers slower than --max-answer-ms fail, per command and for all",
         [](const Command& c, std::size_t) {
             return std::vector<Answer>{answerTo(c, c.cmd == 0x16 ? 60ms : c.cmd == 0x10 ? 30ms : 0ms)};
         },
         {"--cycles", "2", "--max-answer-ms", "50", "--max-answer-ms", "0x10/0=20"},
         1,
         {{"slow answers", "4"}, {"timeouts", "0"}},
         {},
         {"  4 answers slower than their limit\n"}},
    };
}

// Checks a run of `c` that ended with `status`, its JSON lines `out` and
// its summary `err`.
inline void caseCheck(const Case& c, int status, const std::string& out, const std::string& errText)
{
    // The Windows runner's lines end in CR LF.
    std::string err;
    for (const char ch : errText)
        if (ch != '\r') err += ch;
    const Summary s = summaryRead(err);
    EXPECT_EQ(status, c.status) << err;
    for (const auto& [key, value] : c.lines)
        EXPECT_EQ(s.lines.count(key) ? s.lines.at(key) : "(none)", value) << key << "\n" << err;
    for (const RowWant& w : c.rows) {
        ASSERT_EQ(s.rows.count(w.command), 1u) << w.command << "\n" << err;
        const Row& r = s.rows.at(w.command);
        if (w.waits >= 0) {
            EXPECT_EQ(r.waits, w.waits) << w.command;
        }
        if (w.timeouts >= 0) {
            EXPECT_EQ(r.timeouts, w.timeouts) << w.command;
        }
        if (w.late >= 0) {
            EXPECT_EQ(r.late, w.late) << w.command;
        }
        if (w.misfits >= 0) {
            EXPECT_EQ(r.misfits, w.misfits) << w.command;
        }
    }
    for (const std::string& say : c.says) EXPECT_NE(err.find(say), std::string::npos) << say << "\n" << err;
    for (const std::string& say : c.saysNot)
        EXPECT_EQ(err.find(say), std::string::npos) << say << "\n" << err;
    if (c.check) c.check(s);
    if (c.checkOut) c.checkOut(out);
    // The cycles' own counts add up to the run's.
    const std::pair<const char*, const char*> sums[] = {
        {"unanswered", "timeouts"},  {"errors", "error answers"},    {"misfits", "misfit answers"},
        {"late", "late answers"},    {"unasked", "unasked answers"}, {"slow", "slow answers"},
        {"badFrames", "bad frames"}, {"junkBytes", "junk bytes"}};
    if (c.module) {
        for (const auto& [json, line] : sums) {
            if (s.lines.count(line)) {
                EXPECT_EQ(std::to_string(jsonSum(out, json)), s.lines.at(line)) << json << "\n" << out;
            }
        }
    }
}

// Only the cases whose reason holds the environment's QUILLON_TEST_CASE
// when it is set (to look at one case).
inline bool caseChosen(const Case& c)
{
    const char* only = std::getenv("QUILLON_TEST_CASE");
    return only == nullptr || std::string(c.why).find(only) != std::string::npos;
}

}  // namespace quillon::test::accounting

#endif  // QUILLON_ACCOUNTINGCASES_H
