/* SPDX-License-Identifier: MIT */
// What quillon-run shows: the texts its window was given and the writers of
// its run record for the terminal (JSON lines, live view, summary).
#ifndef QUILLON_RUNREPORT_H
#define QUILLON_RUNREPORT_H

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "commandCatalogue.h"
#include "runRecord.h"
#include "testWindow.h"

namespace quillon {

// Every text the engine has shown, as it was given (GBK).
struct WindowTexts {
    std::array<std::string, orvan::kIdentityRows> devInfo;
    std::array<std::string, orvan::kNodeRows> nodeInfo;
    std::array<std::string, orvan::kBufferBytes> input;
    std::array<std::string, orvan::kBufferBytes> output;
    std::string netTime;
    std::string timeouts;
};

// The runner's window: each display operation is carried out at once on the
// calling thread under the window's own mutex. Its texts are what is shown
// where no answer says it (answeredTexts); the record takes nothing from
// them.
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

// What the runner shows of the module: the window's `texts` with the
// identity, node and output lists made from the record's last answers in
// time (RunRecord::lastAnswers), each cell as the window's own shows the
// same bytes, and the network time field from the network time read in
// time; the input list (what the runner wrote) and the time-outs text are
// the window's. A row that had no answer in time shows its last one, or the
// zeros of none, as the window shows an unanswered row; a cell the engine
// has not shown yet stays empty.
WindowTexts answeredTexts(const RunRecord& record, WindowTexts texts);
// The network time read in time, as the window's field writes it (UTF-8),
// "" while none was.
std::string netTimeShown(const RunRecord& record);

// One JSON object (one line, no line end) of a finished cycle: the texts
// shown (answeredTexts), the network time the run read in time (its text as the window
// writes it, UTF-8, "" while none was read, and RunRecord::netTimeIso), the
// window's count of time-outs so far ("timeouts") and the cycle's own counts
// (`counts`, RunRecord::totalsSinceLast): unanswered exchanges, error and
// misfit answers, late and unasked answers, slow answers, bad frames and
// junk bytes. The cycle's counts of all lines add up to the run's.
std::string cycleJson(long cycle, const WindowTexts& texts, INT32S timeouts, const RunRecord::Totals& counts,
                      const std::string& netTime, const std::string& netTimeIso);
// The text as a JSON string literal, quotes included; `utf8` must be UTF-8.
std::string jsonString(const std::string& utf8);

// An answer time in milliseconds with the digits that are true: exact
// (microseconds) with three decimals, else (within 1 %) three significant
// digits.
std::string answerMs(std::int64_t us, bool exact);

// The summary of the run: its facts and the module's identity, the counts,
// a table of the commands (exchanges, time-outs, error and misfit answers,
// answer times), the totals (the time-outs total is the sum of the table's
// column) and the verdict with its reasons.
std::string summaryText(const RunRecord::Snapshot& run, const Verdict& verdict);
// The summary of a run of several stations: each station's summary under a
// line naming its port and device ("== COM3 (/dev/ttyUSB0) =="), a line of
// the stations that passed and failed, and the verdict of all, passed only
// when every station passed.
std::string stationsSummaryText(const std::vector<RunRecord::Snapshot>& runs,
                                const std::vector<Verdict>& verdicts);

// The local time of `t`, ISO 8601 without a zone ("2026-12-25T09:30:00").
std::string localTimestamp(std::chrono::system_clock::time_point t);

// Writes standard output (or another stream) from a thread of its own, so
// that a reader that does not read costs only output: a text that finds more
// than `maxBytes` queued is left out whole and counted (in the record too,
// when one is given), and so is whatever is queued once a write has failed
// (a closed pipe). Owned by the main thread; put from any thread.
class OutputWriter {
public:
    // Writes one text whole, or gives the reason it did not. A sink that
    // waits for its reader looks at `abandoned` now and then and gives up
    // once it is set.
    using Sink =
        std::function<bool(const std::string& text, const std::atomic<bool>& abandoned, std::string& error)>;
    OutputWriter(std::FILE* out, RunRecord* record, std::size_t maxBytes = 1 << 20);
    OutputWriter(Sink sink, RunRecord* record, std::size_t maxBytes = 1 << 20);
    // Joins the thread: call only once drain() returned true.
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    // Queues `text`; false when it was left out. A text left out is counted
    // in `record` (null: the writer's own record).
    bool put(std::string text, RunRecord* record = nullptr);
    // Queues `text` whatever is queued already (the summary).
    void putAlways(std::string text);
    // Waits up to `timeout` until everything queued has been written (or
    // left out); true when it has.
    bool drain(std::chrono::milliseconds timeout);
    // Gives up the write in progress and whatever is queued and comes (left
    // out): the reader has stopped reading.
    void abandon();

    // Texts written, and left out; the reason of the first write that failed
    // ("" none).
    std::uint64_t written() const;
    std::uint64_t leftOut() const;
    std::string failure() const;

private:
    void run();
    Sink sink_;
    RunRecord* const record_;
    const std::size_t maxBytes_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::atomic<bool> abandoned_{false};
    std::uint64_t written_ = 0, leftOut_ = 0;
    std::string failure_;
    // Each text with the record that counts it when it is left out (null:
    // none).
    struct Queued {
        std::string text;
        RunRecord* record;
    };
    std::deque<Queued> queue_;
    std::size_t queuedBytes_ = 0;
    bool writing_ = false;
    bool failed_ = false;
    bool closing_ = false;
    std::thread thread_;
};

// The live view: identity, node state, network time, timeouts, cycles.
std::string liveView(const WindowTexts& texts, long cycles, double perSecond, const std::string& port);
// Its one-line form for a standard output that is not a terminal.
std::string liveLine(const WindowTexts& texts, long cycles, double perSecond);

}  // namespace quillon

#endif  // QUILLON_RUNREPORT_H
