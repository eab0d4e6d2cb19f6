/* SPDX-License-Identifier: MIT */
// What the engine's tests share: a window that records what it is shown, an
// observer that stops a run after a number of cycles, a fixture that runs
// each test in a working directory of its own and one that ends its run.
#ifndef QUILLON_ENGINETESTSUPPORT_H
#define QUILLON_ENGINETESTSUPPORT_H

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "ackTableTool.h"
#include "engine.h"
#include "frameRx.h"
#include "station.h"
#include "testPlatform.h"
#include "testWindow.h"
#include "uartLink.h"

namespace quillon::test {

struct Shown {
    std::array<std::string, 7> devInfo;
    std::array<std::string, 4> nodeInfo;
    std::array<std::string, 96> input;
    std::array<std::string, 96> output;
    std::string netTime;
    std::string timeouts;
};

class FakeWindow : public TestWindow {
public:
    void listCellSet(int listId, int row, const std::string& text) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        switch (listId) {
            case IDC_LIST_DEVINFO:
                shown_.devInfo.at(static_cast<std::size_t>(row)) = text;
                break;
            case IDC_LIST_NODEINFO:
                shown_.nodeInfo.at(static_cast<std::size_t>(row)) = text;
                break;
            case IDC_LIST_INPUT:
                shown_.input.at(static_cast<std::size_t>(row)) = text;
                break;
            case IDC_LIST_OUTPUT:
                shown_.output.at(static_cast<std::size_t>(row)) = text;
                break;
            default:
                ADD_FAILURE() << "unknown list " << listId;
        }
    }
    void timeoutsTextSet(const std::string& text) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        shown_.timeouts = text;
    }
    void netTimeTextSet(const std::string& text) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        shown_.netTime = text;
    }
    void logWriteFailed(const std::string& path, const std::string& reason) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        logFailures_.push_back(path + ": " + reason);
    }
    void lineEchoes() override { ++echoNotices; }
    Shown shown() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return shown_;
    }
    // Each notice of a log record that could not be written, "path: reason".
    std::vector<std::string> logFailures() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return logFailures_;
    }

    std::atomic<int> echoNotices{0};

private:
    mutable std::mutex lock_;
    Shown shown_;
    std::vector<std::string> logFailures_;
};

// Hears only what a run observer is told of the log.
class LogFailureObserver : public RunObserver {
public:
    void cycleDone() override {}
    void waitDone(INT8U, INT8U, INT8U, std::chrono::microseconds) override {}
    void logWriteFailed(const std::string& path, const std::string& reason) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        heard_.push_back(path + ": " + reason);
    }
    std::vector<std::string> heard() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return heard_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> heard_;
};

// Keeps what the window showed at the end of each cycle; stops the run of
// `engine` after `stopAfter` cycles (0: never).
class CycleRecorder : public RunObserver {
public:
    CycleRecorder(FakeWindow& window, int stopAfter, Engine& engine)
        : window_(window), stopAfter_(stopAfter), engine_(engine)
    {
    }
    void cycleDone() override
    {
        std::lock_guard<std::mutex> hold(lock_);
        cycles_.push_back(window_.shown());
        if (stopAfter_ > 0 && static_cast<int>(cycles_.size()) >= stopAfter_) engine_.runStop();
        changed_.notify_all();
    }
    void waitDone(INT8U cmd, INT8U mode, INT8U status, std::chrono::microseconds) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        waits_.push_back({cmd, mode, status});
    }
    void answerMisfit(INT8U cmd, INT8U mode) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        misfits_.emplace_back(cmd, mode);
    }
    void echoHeard() override { ++echoes; }
    std::vector<std::pair<int, int>> misfits() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return misfits_;
    }
    std::atomic<int> echoes{0};

    struct Wait {
        int cmd, mode, status;
        bool operator==(const Wait&) const = default;
    };
    std::vector<Wait> waits() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return waits_;
    }
    std::vector<Shown> cycles() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return cycles_;
    }
    bool waitCycles(std::size_t n, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, timeout, [&] { return cycles_.size() >= n; });
    }

private:
    FakeWindow& window_;
    const int stopAfter_;
    Engine& engine_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Shown> cycles_;
    std::vector<Wait> waits_;
    std::vector<std::pair<int, int>> misfits_;
};

// Runs the test in a fresh temporary working directory, where the logs go.
class InTempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = tempDirMake("quillon-engine-");
        ASSERT_FALSE(dir_.empty());
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override
    {
        std::filesystem::current_path(previous_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    static std::string fileBytes(const std::string& name)
    {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path dir_;
    std::filesystem::path previous_;
};

// A test that starts runs of a station of its own on `window`; it ends by
// stopping the run, waiting up to `runEndLimit` for its end, taking the
// observer away and closing the port.
class RunTest : public InTempDir {
protected:
    void TearDown() override
    {
        station->engine().runStop();
        EXPECT_TRUE(station->engine().runWait(runEndLimit));
        station->engine().observerSet(nullptr);
        station->link().close();
        InTempDir::TearDown();
    }
    // A fresh station for the next case of a table; the last one's run has
    // ended and its port is closed.
    void stationRenew() { station = std::make_unique<Station>(); }

    std::chrono::seconds runEndLimit{60};
    FakeWindow window;
    std::unique_ptr<Station> station = std::make_unique<Station>();
};

// Points port `port` at `device` for the link.
inline void portMap(INT8U port, const std::string& device)
{
    envSet("QUILLON_COM" + std::to_string(port), device);
}

}  // namespace quillon::test

#endif  // QUILLON_ENGINETESTSUPPORT_H
