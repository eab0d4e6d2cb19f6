// What quillon-run shows: the texts its window was given, the statistics of
// the waits, and their forms (JSON lines, live view, summary).
#ifndef QUILLON_RUNREPORT_H
#define QUILLON_RUNREPORT_H

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "testWindow.h"

namespace quillon {

// Every text the engine has shown, as it was given (GBK).
struct WindowTexts {
    std::array<std::string, 7> devInfo;
    std::array<std::string, 4> nodeInfo;
    std::array<std::string, 96> input;
    std::array<std::string, 96> output;
    std::string netTime;
    std::string timeouts;
};

// The runner's window: each display operation is carried out at once on the
// calling thread under the window's own mutex.
class RunnerWindow : public TestWindow {
public:
    void listCellSet(int listId, int row, const std::string& text) override;
    void timeoutsTextSet(const std::string& text) override;
    void netTimeTextSet(const std::string& text) override;
    WindowTexts texts() const;

private:
    mutable std::mutex lock_;
    WindowTexts texts_;
};

// One JSON object (one line, no line end) of a finished cycle.
std::string cycleJson(long cycle, const WindowTexts& texts, INT32S timeouts);
// The text as a JSON string literal, quotes included; `utf8` must be UTF-8.
std::string jsonString(const std::string& utf8);

// Waits per (command, mode): count, time-outs and answer latencies.
class WaitStats {
public:
    void add(INT8U cmd, INT8U mode, INT8U status, std::chrono::microseconds latency);
    // The time-out just added was counted and logged with `message`.
    void logged(const std::string& message);
    std::uint64_t exchanges() const;
    // The summary table, one line per command in order of first use.
    std::string summary(long cycles) const;

    // One command's record, for reports.
    struct Command {
        INT8U cmd = 0;
        INT8U mode = 0;
        std::string name;  // e.g. "device type"
        std::uint64_t waits = 0;
        std::uint64_t timeouts = 0;  // waits without an answer
        std::uint64_t logged = 0;    // of those, counted and logged as time-outs
        std::string message;         // the log's message of the last one (UTF-8)
        double seconds = 0;          // time spent in the waits
    };
    // Every command in order of first use.
    std::vector<Command> commands() const;

private:
    struct Entry {
        INT8U cmd = 0;
        INT8U mode = 0;
        std::uint64_t waits = 0;
        std::uint64_t timeouts = 0;
        std::uint64_t logged = 0;
        std::string message;
        std::int64_t totalUs = 0;
        std::int64_t minUs = 0;
        std::int64_t maxUs = 0;
        // Answer latencies: 1 us buckets below 10 ms, 1 ms buckets above.
        std::vector<std::uint32_t> histogram;
        std::int64_t medianUs() const;
    };
    mutable std::mutex lock_;
    std::vector<Entry> entries_;
    std::size_t lastTimeout_ = 0;  // entry of the last time-out added, +1 (0 none)
};

// The live view: identity, node state, network time, timeouts, cycles.
std::string liveView(const WindowTexts& texts, long cycles, double perSecond, const std::string& port);
// Its one-line form for a standard output that is not a terminal.
std::string liveLine(const WindowTexts& texts, long cycles, double perSecond);

}  // namespace quillon

#endif  // QUILLON_RUNREPORT_H
