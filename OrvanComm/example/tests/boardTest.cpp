// SPDX-License-Identifier: MIT
// The example host firmware on an emulated board (ORVAN_BOARD: the
// ARM7TDMI-class Versatile/PB or the Cortex-M3 MPS2 AN385) against the
// simulated module, run through the demo script as an operator runs it: what
// the firmware prints per cycle and at its end is checked against what the
// module holds and against the module's own summary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Fields = std::map<std::string, std::string>;
using SysClock = std::chrono::system_clock;

// What orvan-sim holds: the firmware must show exactly these.
const Fields kModule = {
    {"type", "00020191"}, {"sw", "00020003"},     {"hw", "00010002"},    {"product", "000001a4"},
    {"rev", "00010000"},  {"serial", "0001e240"}, {"name", "LK420-EVB"}, {"node", "03"},
    {"rateIndex", "02"},  {"rate", "0007a120"},   {"state", "05"},       {"in", "ok"},
    {"out", "ok"},
};

struct CycleLine {
    Fields f;
    SysClock::time_point at;  // when the line came in
};

struct BoardRun {
    std::vector<CycleLine> cycles;
    Fields done, timeouts, pressure, sim;
    int status = -1;
    std::string text;

    unsigned long num(const Fields& m, const std::string& k) const
    {
        const auto it = m.find(k);
        return it == m.end() ? ~0ul : std::stoul(it->second);
    }
};

Fields wordsParse(std::istringstream& in)
{
    Fields f;
    std::string w;
    while (in >> w) {
        const size_t eq = w.find('=');
        if (eq != std::string::npos) f[w.substr(0, eq)] = w.substr(eq + 1);
    }
    return f;
}

void lineTake(BoardRun& r, std::string line)
{
    if (!line.empty() && line.back() == '\r') line.pop_back();
    r.text += line + "\n";
    std::istringstream in(line);
    std::string first;
    in >> first;
    if (first.rfind("cycle=", 0) == 0) {
        std::istringstream all(line);
        r.cycles.push_back({wordsParse(all), SysClock::now()});
    } else if (first == "done") {
        r.done = wordsParse(in);
    } else if (first == "timeouts") {
        r.timeouts = wordsParse(in);
    } else if (first == "pressure") {
        r.pressure = wordsParse(in);
    } else if (first == "orvan-sim") {
        r.sim = wordsParse(in);
    }
}

// Runs the demo script with the firmware's arguments and orvan-sim's
// options; ends it (SIGTERM) when it is still running after limitS.
BoardRun boardRun(const std::string& fwArgs, const std::vector<std::string>& simArgs, int limitS = 240)
{
    BoardRun r;
    std::vector<std::string> args = {"/bin/bash", DEMO_SCRIPT, "--board", ORVAN_BOARD,
                                     "--args",    fwArgs,      "--"};
    args.insert(args.end(), simArgs.begin(), simArgs.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = {"QUILLON_BIN=" ORVAN_BIN_DIR,
                                         "ORVAN_EXAMPLE_ELF=" ORVAN_EXAMPLE_ELF};
    for (char** e = environ; *e; ++e) envStore.push_back(*e);
    std::vector<char*> env;
    for (auto& e : envStore) env.push_back(e.data());
    env.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return r;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitS);
    std::string pending;
    bool ended = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) {
            if (!ended) kill(pid, SIGTERM);  // the script ends qemu and the module
            ended = true;
        }
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, left <= 0 ? 5000 : static_cast<int>(std::min<long>(left, 1000))) < 0) break;
        if (!(p.revents & (POLLIN | POLLHUP))) {
            if (ended) break;
            continue;
        }
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            lineTake(r, pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
    }
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = ended ? -1 : WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    return r;
}

// Milliseconds between the network time a line shows ("days+hh:mm:ss.mmm",
// days since 1 January 1984) and the host clock when the line came in.
long netTimeSkewMs(const std::string& shown, SysClock::time_point at)
{
    unsigned long days = 0, h = 0, m = 0, s = 0, ms = 0;
    if (sscanf(shown.c_str(), "%lu+%lu:%lu:%lu.%lu", &days, &h, &m, &s, &ms) != 5) return 1L << 40;
    constexpr long long kUnixDay1984 = 14 * 365 + 3;
    const long long shownMs = (static_cast<long long>(days) + kUnixDay1984) * 86400000LL +
                              static_cast<long long>(((h * 60 + m) * 60 + s) * 1000 + ms);
    const long long hostMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return static_cast<long>(hostMs - shownMs);
}

// Every answered field of every cycle as the module holds it; an
// unanswered one ("-") only where allowed. Returns the fields shown
// unanswered.
unsigned long cyclesCheck(const BoardRun& r, bool unansweredAllowed)
{
    unsigned long unanswered = 0;
    for (size_t i = 0; i < r.cycles.size(); ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i + 1));
        const Fields& f = r.cycles[i].f;
        EXPECT_EQ(f.at("cycle"), std::to_string(i + 1));
        for (const auto& [key, want] : kModule) {
            const auto it = f.find(key);
            if (it == f.end()) {
                ADD_FAILURE() << key << " missing";
                continue;
            }
            if (it->second == "-" && unansweredAllowed) {
                ++unanswered;
                continue;
            }
            EXPECT_EQ(it->second, want) << key;
        }
        const auto t = f.find("time");
        if (t == f.end()) {
            ADD_FAILURE() << "time missing";
        } else if (t->second == "-" && unansweredAllowed) {
            ++unanswered;
        } else {
            const long skew = netTimeSkewMs(t->second, r.cycles[i].at);
            EXPECT_TRUE(skew >= -1000 && skew < 10000) << t->second << " is " << skew << " ms off";
        }
    }
    return unanswered;
}

// Fifty cycles: every command answered in time, every field as the module
// states it. The output buffer carries a whole node-state answer (state 0x66)
// in its payload every cycle: state stays 05 and nothing extra is filed.
TEST(Board, FiftyCyclesAgainstTheModule)
{
    const BoardRun r = boardRun("cycles=50 wait=1000", {});
    ASSERT_EQ(r.status, 0) << r.text;
    ASSERT_EQ(r.cycles.size(), 50u) << r.text;
    EXPECT_EQ(cyclesCheck(r, false), 0u);
    EXPECT_EQ(r.num(r.done, "timeouts"), 0u) << r.text;
    EXPECT_EQ(r.num(r.done, "sent"), 700u);
    EXPECT_EQ(r.num(r.done, "filed"), 700u);
    for (const char* k : {"unknown", "length", "check", "badlen", "stalled", "junk"})
        EXPECT_EQ(r.num(r.done, k), 0u) << k;
    EXPECT_EQ(r.num(r.sim, "received"), 700u) << r.text;
    EXPECT_EQ(r.num(r.sim, "answered"), 700u);
}

// Faults on the line at a fixed seed: the firmware times out exactly on the
// answers the module reports lost (dropped, or sent with a bad check byte),
// shows those fields unanswered, and every other field intact.
TEST(Board, LineFaultsCostExactlyTheLostAnswers)
{
    const struct {
        const char* why;
        std::vector<std::string> sim;
    } cases[] = {
        {"answers dropped", {"--drop", "0.05", "--seed", "3"}},
        {"check bytes corrupted", {"--corrupt", "0.05", "--seed", "4"}},
        {"junk before answers, false starts included", {"--noise", "0.3", "--seed", "5"}},
        {"all three", {"--drop", "0.03", "--corrupt", "0.03", "--noise", "0.1", "--seed", "7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const BoardRun r = boardRun("cycles=20 wait=500", c.sim);
        ASSERT_EQ(r.status, 0) << r.text;
        ASSERT_EQ(r.cycles.size(), 20u) << r.text;
        const unsigned long lost = r.num(r.sim, "dropped") + r.num(r.sim, "corrupted");
        EXPECT_EQ(r.num(r.sim, "received"), 280u) << r.text;
        EXPECT_EQ(r.num(r.done, "timeouts"), lost) << r.text;
        EXPECT_EQ(cyclesCheck(r, true), lost);
        EXPECT_GE(r.num(r.done, "filed"), r.num(r.sim, "answered") - r.num(r.sim, "corrupted"));
        EXPECT_GE(r.num(r.done, "check"), r.num(r.sim, "corrupted"));
        if (r.num(r.sim, "noise") > 0) {
            EXPECT_GT(r.num(r.done, "junk"), 0u);
        }
    }
}

// Output-buffer answers arriving at line rate while the main loop copies
// the same row in a tight loop: every copy is one whole answer.
TEST(Board, CopiesUnderInterruptPressureAreNeverMixed)
{
    const BoardRun r = boardRun("cycles=1 wait=1000 pressure=40", {"--pace"});
    ASSERT_EQ(r.status, 0) << r.text;
    ASSERT_FALSE(r.pressure.empty()) << r.text;
    EXPECT_EQ(r.num(r.pressure, "answers"), 320u) << r.text;
    EXPECT_GT(r.num(r.pressure, "copies"), 0u);
    EXPECT_GT(r.num(r.pressure, "overlapped"), 0u) << "no filing landed inside a copy: no pressure";
    EXPECT_EQ(r.num(r.pressure, "mixed"), 0u) << r.text;
    // Neither stack reached its bottom word (link.ld, linkMps2.ld: IRQ 512, main 2048).
    EXPECT_LT(r.num(r.done, "irq_stack"), 512u);
    EXPECT_LT(r.num(r.done, "main_stack"), 2048u);
}

// Answers the firmware has no use for, in place of the real ones: one byte
// short (refused by the receiver before filing) or of an unknown command
// (refused by cmdCodeFind). Each is counted, costs its command a time-out,
// and changes nothing shown.
TEST(Board, WrongLengthAndUnknownAnswersAreDroppedAndCounted)
{
    const BoardRun r = boardRun("cycles=20 wait=500", {"--misfit", "0.1", "--seed", "11"});
    ASSERT_EQ(r.status, 0) << r.text;
    ASSERT_EQ(r.cycles.size(), 20u) << r.text;
    const unsigned long shortOnes = r.num(r.sim, "misfit_length");
    const unsigned long unknown = r.num(r.sim, "misfit_unknown");
    ASSERT_GT(shortOnes, 0u) << r.text;
    ASSERT_GT(unknown, 0u);
    EXPECT_EQ(r.num(r.done, "length"), shortOnes);
    EXPECT_EQ(r.num(r.done, "unknown"), unknown);
    EXPECT_EQ(r.num(r.done, "timeouts"), shortOnes + unknown);
    EXPECT_EQ(cyclesCheck(r, true), shortOnes + unknown);
    EXPECT_EQ(r.num(r.done, "filed"), 280u - shortOnes - unknown);
}

}  // namespace
