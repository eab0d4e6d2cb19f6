// SPDX-License-Identifier: MIT
// The fixture of the tests that run quillon-run: a folder of the test's own,
// the runner started in it with the test's port map, and no report of the
// thread sanitizer left behind. A failed test keeps its folder to look at.
#ifndef QUILLON_RUNNERTEST_H
#define QUILLON_RUNNERTEST_H

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "runnerProcess.h"

namespace quillon::test {

// A pseudo-terminal whose slave end stands for a serial device.
struct Pty {
    int master = -1, slave = -1;
    std::string path;
    Pty()
    {
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
    }
    ~Pty()
    {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
};

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/quillon-runner-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        if (process) {
            EXPECT_EQ(process->err().find("ThreadSanitizer"), std::string::npos) << process->err();
        }
        process.reset();
        std::error_code ec;
        if (!HasFailure()) std::filesystem::remove_all(dir, ec);
    }
    // Runs quillon-run with `args`; its port map is the test's (config/quillon/ports).
    RunnerProcess& run(const std::vector<std::string>& args,
                       std::vector<std::pair<std::string, std::string>> env = {},
                       std::function<void(RunnerProcess&)> prepare = nullptr)
    {
        env.emplace_back("TSAN_OPTIONS", "exitcode=66");
        env.emplace_back("XDG_CONFIG_HOME", dir + "/config");
        process.emplace(dir, env);
        if (prepare) prepare(*process);
        EXPECT_TRUE(process->start(args));
        return *process;
    }
    std::string fileText(const std::string& name) const
    {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The output buffer reads of a --trace file: how many were answered, and
    // how many of them took longer than `slowerThan` seconds from request to
    // answer.
    struct BufferReads {
        int answered = 0;
        int slow = 0;
    };
    BufferReads bufferReadsTraced(const std::string& name, double slowerThan) const
    {
        std::istringstream trace(fileText(name));
        BufferReads reads;
        double askedAt = -1;
        for (std::string line; std::getline(trace, line);) {
            double t = 0;
            char dir[3] = {};
            unsigned b0 = 0, cmd = 0;
            if (std::sscanf(line.c_str(), "%lf %2s %x %x", &t, dir, &b0, &cmd) != 4 || cmd != 0x11) continue;
            if (std::string(dir) == "TX") {
                askedAt = t;
            } else if (askedAt >= 0) {
                ++reads.answered;
                if (t - askedAt > slowerThan) ++reads.slow;
                askedAt = -1;
            }
        }
        return reads;
    }

    std::string dir;
    std::optional<RunnerProcess> process;
};

}  // namespace quillon::test

#endif  // QUILLON_RUNNERTEST_H
