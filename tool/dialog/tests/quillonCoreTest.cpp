// SPDX-License-Identifier: MIT
// The dialog core without widgets: a view that records what the core shows
// and does, on this thread as the window's thread, against a module on a
// pseudo-terminal that answers every command.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ackTableTool.h"
#include "dialogView.h"
#include "engine.h"
#include "frameRx.h"
#include "gbkText.h"
#include "ptyModule.h"
#include "quillonCore.h"
#include "quillonVersion.h"
#include "resource.h"
#include "ser2netServer.h"
#include "uartLink.h"

using namespace quillon;
using namespace quillon::test;
using namespace std::chrono_literals;

namespace {

// Records the controls' states and texts. Calls from other threads wait in
// a queue until the "window" pumps its events, as a window's loop does.
class RecordingView : public DialogView {
public:
    // What one messageBox call was given; tests read `owned` to tell a box tied to the window from
    // a free one.
    struct Box {
        std::string text, caption;
        bool owned;
    };

    // Blocks a foreign thread until the window thread has run `f` in eventsPump. A test that waits
    // for another thread must therefore pump rather than sleep or join, or both threads stand
    // still.
    void runOnWindowThread(const std::function<void()>& f) override
    {
        // The window thread runs `f` directly: queued, it would wait for a pump that only this
        // thread can do.
        if (std::this_thread::get_id() == owner_) return f();
        std::unique_lock<std::mutex> hold(lock_);
        bool done = false;
        // Capturing `f` and `done` by reference works because the caller stays in this function
        // until `done` is set. Setting it under lock_ keeps the waiter from returning, and its
        // locals from ending, while the flag is being written.
        queue_.push_back([&] {
            f();
            std::lock_guard<std::mutex> doneHold(lock_);
            done = true;
            doneChanged_.notify_all();
        });
        // The wait gives up lock_, which lets eventsPump take the entry from the queue.
        doneChanged_.wait(hold, [&] { return done; });
    }
    // Runs queued functions until `ms` have passed, and makes at least one pass even for 0. It
    // does not return early when the queue runs empty.
    void eventsPump(int ms) override
    {
        ++pumps;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            std::function<void()> next;
            {
                // The lock covers only the removal. The function runs without it, since a function
                // queued by runOnWindowThread takes lock_ itself and std::mutex cannot be locked
                // twice by one thread.
                std::lock_guard<std::mutex> hold(lock_);
                if (!queue_.empty()) {
                    next = std::move(queue_.front());
                    queue_.pop_front();
                }
            }
            if (next)
                next();
            else
                std::this_thread::sleep_for(1ms);
        } while (std::chrono::steady_clock::now() < until);
    }
    bool onWindowThread() override { return std::this_thread::get_id() == owner_; }
    // Unlike runOnWindowThread this only queues and does not wait, so the flush happens at a later
    // pump. `core` must be set by then.
    bool displayFlushPost(int) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        queue_.push_back([this] { core->displayFlush(); });
        return true;
    }
    void controlTextSet(int id, const std::string& text) override { texts[id] = text; }
    std::string controlText(int id) override { return texts[id]; }
    void controlEnable(int id, bool enabled) override { enabledOf[id] = enabled; }
    bool controlFocused(int id) override { return focused == id; }
    void controlFocus(int id) override { focused = id; }
    // Packs a column into one string for comparison: header "数据", width 50, column 1 becomes
    // "数据/50@1".
    void listColumnInsert(int listId, int column, const std::string& header, int widthPx) override
    {
        headers[listId].push_back(header + "/" + std::to_string(widthPx) + "@" + std::to_string(column));
    }
    // Each row starts with its label in column 0 and an empty column 1, so a non-empty column 1
    // means that a value has been shown. Rows must be inserted without gaps, as `row` is used as
    // an offset from the beginning.
    void listRowInsert(int listId, int row, const std::string& label) override
    {
        auto& rows = cells[listId];
        rows.insert(rows.begin() + row, {label, ""});
    }
    void listCellSet(int listId, int row, int column, const std::string& text) override
    {
        auto& rows = cells[listId];
        // Only the row is checked; `column` has to be 0 or 1, the two cells that listRowInsert
        // makes.
        if (row >= 0 && row < int(rows.size())) rows[row][column] = text;
    }
    int listSelectionMark(int) override { return selectionMark; }
    int listNextSelected(int) override { return nextSelected; }
    void listLabelEdit(int listId, int row) override { labelEdits.push_back({listId, row}); }
    void comboInsert(int id, int index, const std::string& text) override
    {
        auto& entries = combos[id];
        entries.insert(entries.begin() + index, text);
    }
    void comboSelect(int id, int index) override { selected[id] = index; }
    // An id that was never selected reads as 0, the first entry, because the map creates it so.
    int comboSelection(int id) override { return selected[id]; }
    void lampShow(bool green) override { lamp = green ? "green" : "red"; }
    bool lampGreen() override { return lamp == "green"; }
    void lampTimerSet(int periodMs) override { timerPeriod = periodMs; }
    void lampTimerKill() override { timerPeriod = 0; }
    void messageBox(const std::string& text, const std::string& caption, bool owned) override
    {
        boxes.push_back({text, caption, owned});
    }
    // Hands over the text even when the entry is cancelled, so the core has to go by the return
    // value alone.
    bool valueEntry(std::string& valueText) override
    {
        ++entries;
        valueText = entryText;
        return entryConfirmed;
    }
    void aboutShow() override { ++abouts; }
    void windowEnd() override { ++ends; }

    // A control the core never enabled or disabled counts as enabled.
    bool enabled(int id) { return enabledOf.count(id) ? enabledOf[id] : true; }

    QuillonCore* core = nullptr;  // the core the flushes are for
    std::map<int, std::string> texts;
    std::map<int, bool> enabledOf;
    std::map<int, std::vector<std::string>> headers;
    std::map<int, std::vector<std::vector<std::string>>> cells;
    std::map<int, std::vector<std::string>> combos;
    std::map<int, int> selected;
    std::vector<std::pair<int, int>> labelEdits;
    std::vector<Box> boxes;
    std::string lamp;
    // 0 stands for no timer running, as lampTimerKill leaves it.
    int timerPeriod = 0;
    // The focus begins on Start, so a test can see it move when Start is disabled.
    int focused = IDOK;
    int selectionMark = -1;
    int nextSelected = -1;
    std::string entryText;
    bool entryConfirmed = false;
    int entries = 0;
    int abouts = 0;
    int ends = 0;
    int pumps = 0;

private:
    // The thread that constructs the view is the window thread; the fixture makes it on the test's
    // own thread.
    std::thread::id owner_ = std::this_thread::get_id();
    std::mutex lock_;
    std::condition_variable doneChanged_;
    std::deque<std::function<void()>> queue_;
};

// The module's answer to each command. The lengths follow what the engine reads: four bytes for a
// number, 11 for the name of mode 7, 96 for a whole buffer.
std::vector<INT8U> answerData(const Command& c)
{
    switch (c.cmd) {
        case 0x01:
            return std::vector<INT8U>(c.mode == 7 ? 11 : 4, 0);
        case 0x11:
            return std::vector<INT8U>(96, 0);
        case 0x14:
            // hexWord puts the last byte first, so the list shows 0x0001c200, which is 115200.
            return {0, 0xC2, 0x01, 0};
        case 0x19:
            // netTimeText reads the first four bytes, low byte first, as 0x02B32C95 = 45296789 ms,
            // or 12:34:56, and the last two as day 14669. dayToDate makes 40 years and 69 days of
            // that, takes off 10 leap days and lands on 29 February 2024.
            return {0x95, 0x2C, 0xB3, 0x02, 0x4D, 0x39};
        case 0x12:
        case 0x13:
        case 0x16:
            return {1};
        default:
            return {0};  // the status byte of a write, a baud change, an emergency code
    }
}

// The module's port.
constexpr int kPort = 19;

class QuillonCoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ackTableReset();
        ASSERT_TRUE(module_.ok());
        ::setenv(("QUILLON_COM" + std::to_string(kPort)).c_str(), module_.path().c_str(), 1);
        // The log's name is relative, so the tests work in a directory of their own; the process
        // id keeps test processes running side by side apart.
        workDir_ = std::filesystem::temp_directory_path() / ("quillon-core-" + std::to_string(::getpid()));
        std::filesystem::create_directories(workDir_);
        std::filesystem::current_path(workDir_);
        // Set before the core does anything, since a posted flush goes through this pointer.
        view_.core = &core_;
        core_.OnInitDialog();
    }
    void TearDown() override
    {
        // Several tests return with the run still going. Its threads use the port and the view, so
        // they have to end before either goes away.
        core_.runEndWait();
        uartPortClose();
        // The process leaves the directory before it is removed, or the next test would begin in
        // one that no longer exists.
        std::filesystem::current_path(std::filesystem::temp_directory_path());
        std::filesystem::remove_all(workDir_);
    }
    // Selects COM19 (index 18) at the rate of `rateIndex` and presses Start.
    void start(int rateIndex = 7)
    {
        // The list counts from 0 and the ports from 1: portNumberOf(18) is 19.
        view_.selected[IDC_COMBO_PORT] = kPort - 1;
        view_.selected[IDC_COMBO_BAUD] = rateIndex;
        core_.OnBnClickedStart();
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(testRunActive());
    }
    // Pumps the window's events until `done` or a generous limit.
    bool pumpUntil(const std::function<bool()>& done)
    {
        const auto until = std::chrono::steady_clock::now() + 15s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            view_.eventsPump(5);
        }
        return true;
    }
    // The recorded commands with this code, in the order recorded. A run mixes its own commands
    // with those of a handler, so tests pick by code and not by position.
    std::vector<Command> commandsOf(INT8U cmd)
    {
        std::vector<Command> found;
        for (const Command& c : module_.commands())
            if (c.cmd == cmd) found.push_back(c);
        return found;
    }

    // Answers every command until a case makes it silent.
    std::atomic<bool> silent_{false};
    PtyModule module_{[this](const Command& c, std::size_t) {
        return silent_ ? std::vector<Answer>{} : std::vector<Answer>{Answer{answerData(c)}};
    }};
    std::filesystem::path workDir_;
    RecordingView view_;
    QuillonCore core_{view_};
};

TEST_F(QuillonCoreTest, InitialisationSetsUpEveryControl)
{
    EXPECT_EQ(view_.headers[IDC_LIST_DEVINFO], (std::vector<std::string>{"名称/100@0", "信息/120@1"}));
    EXPECT_EQ(view_.headers[IDC_LIST_INPUT], (std::vector<std::string>{"输入区序号/100@0", "数据/50@1"}));
    EXPECT_EQ(view_.headers[IDC_LIST_OUTPUT], (std::vector<std::string>{"输出区序号/100@0", "数据/50@1"}));
    EXPECT_EQ(view_.headers[IDC_LIST_NODEINFO], (std::vector<std::string>{"名称/80@0", "状态/100@1"}));
    struct Rows {
        int list;
        std::size_t count;
        const char* first;
        const char* last;
    };
    for (const Rows& r : {Rows{IDC_LIST_DEVINFO, 7, "设备类型:", "产品名称:"},
                          Rows{IDC_LIST_INPUT, 96, "InputBuf0:", "InputBuf95:"},
                          Rows{IDC_LIST_OUTPUT, 96, "OutputBuf0:", "OutputBuf95:"},
                          Rows{IDC_LIST_NODEINFO, 4, "状态：", "波特率值："}}) {
        ASSERT_EQ(view_.cells[r.list].size(), r.count) << r.list;
        EXPECT_EQ(view_.cells[r.list].front()[0], r.first);
        EXPECT_EQ(view_.cells[r.list].back()[0], r.last);
    }
    EXPECT_EQ(view_.cells[IDC_LIST_DEVINFO][4][0], "产品SN  :");
    EXPECT_EQ(view_.combos[IDC_COMBO_BAUD], (std::vector<std::string>{"1200", "2400", "4800", "9600", "19200",
                                                                      "38400", "57600", "115200"}));
    // Index 7 is the entry "115200", the rate baudRateOf gives for it.
    EXPECT_EQ(view_.selected[IDC_COMBO_BAUD], 7);
    ASSERT_EQ(view_.combos[IDC_COMBO_PORT].size(), 20u);
    EXPECT_EQ(view_.combos[IDC_COMBO_PORT][19], "COM20");
    EXPECT_EQ(view_.selected[IDC_COMBO_PORT], 0);
    EXPECT_EQ(view_.texts[IDC_EDIT_EMERGENCY], "11 22 33 44 55");
    EXPECT_EQ(view_.texts[IDC_EDIT_TIMEOUTS], "");
    EXPECT_EQ(view_.texts[IDC_EDIT_NETTIME], "");
    // Asked with count(), since texts[] would create the entry it looks for.
    EXPECT_EQ(view_.texts.count(IDC_EDIT_PORTPARAM), 0u);  // empty until the first Start
    EXPECT_EQ(view_.lamp, "red");
    EXPECT_EQ(view_.timerPeriod, 0);  // steady until the first Start
}

// The controls' states in each state of the window.
TEST_F(QuillonCoreTest, ControlStatesThroughARun)
{
    struct Row {
        int id;
        bool idle, running, stopped;
    };
    // Set port stays disabled in all three states. Start is expected back as soon as Stop returns,
    // although the run's threads may still be finishing.
    const Row table[] = {
        {IDOK, true, false, true},
        {IDC_BTN_STOP, false, true, true},
        {IDC_BTN_CHANGEBAUD, false, true, true},
        {IDC_BTN_EMERGENCY, false, true, true},
        {IDC_BTN_SETPORT, false, false, false},
        {IDCANCEL, true, true, true},
        {IDC_BTN_HELP, true, true, true},
    };
    for (const Row& r : table) EXPECT_EQ(view_.enabled(r.id), r.idle) << "idle " << r.id;
    start(3);
    for (const Row& r : table) EXPECT_EQ(view_.enabled(r.id), r.running) << "running " << r.id;
    EXPECT_EQ(view_.texts[IDC_EDIT_PORTPARAM], "COM19，波特率：9600，数据位：8，起始位：1，停止位：1");
    EXPECT_EQ(view_.timerPeriod, 1000);
    EXPECT_EQ(view_.focused, IDC_BTN_STOP);  // Start had it, and is disabled
    core_.OnBnClickedStop();
    for (const Row& r : table) EXPECT_EQ(view_.enabled(r.id), r.stopped) << "stopped " << r.id;
    EXPECT_EQ(view_.timerPeriod, 1000);  // the lamp goes on
    // A zero time-out makes testRunWait a mere check that joins the threads once both have ended.
    // The pumping in between serves a test thread that is still waiting for the window.
    ASSERT_TRUE(pumpUntil([] { return testRunWait(0ms); }));
}

TEST_F(QuillonCoreTest, RunShowsWhatTheCycleReadsOnTheWindowsThread)
{
    start();
    // netTimeRead is the last step of a cycle, so once its text is there the other four steps have
    // been through.
    ASSERT_TRUE(pumpUntil([&] { return !view_.texts[IDC_EDIT_NETTIME].empty(); }));
    ASSERT_TRUE(pumpUntil([&] { return !view_.cells[IDC_LIST_OUTPUT][95][1].empty(); }));
    EXPECT_EQ(view_.cells[IDC_LIST_DEVINFO][0][1], "0x00000000");  // one line: no line end
    EXPECT_EQ(view_.cells[IDC_LIST_NODEINFO][3][1], "0x0001c200");
    EXPECT_EQ(view_.boxes.size(), 0u);
}

TEST_F(QuillonCoreTest, LampTurnsOverOnEachTimerEvent)
{
    start();
    // Initialisation left the lamp red, so the first event turns it green.
    for (const char* expected : {"green", "red", "green"}) {
        // Cleared so that the 1000 below can only come from this OnTimer call.
        view_.timerPeriod = 0;
        core_.OnTimer(IDT_LAMP);
        EXPECT_EQ(view_.lamp, expected);
        EXPECT_EQ(view_.timerPeriod, 1000);  // set again
    }
}

TEST_F(QuillonCoreTest, CloseWhileRunningKeepsTheDisplayFlowingAndEndsTheWindow)
{
    start();
    ASSERT_TRUE(pumpUntil([&] { return !view_.cells[IDC_LIST_DEVINFO][0][1].empty(); }));
    // The test thread is writing into the window: Close must handle its
    // writes while it waits, or the two would wait for each other; that it
    // returns is the check (whether it had to pump depends on whether the
    // run took more than one 10 ms wait to end, which a loaded machine
    // decides).
    core_.OnBnClickedClose();
    EXPECT_FALSE(testRunActive());
    EXPECT_FALSE(uartPortIsOpen());
    EXPECT_EQ(view_.ends, 1);
}

// Every answer wait a tenth of its time while it lives; a wait's outcome
// against a module that answers at once is the same.
struct ShortWaits {
    ShortWaits() { waitDivisorSet(10); }
    ~ShortWaits() { waitDivisorSet(1); }
};

// Close with a module that has gone silent: the exchange in progress has its
// wait, and nothing after it is sent; the window then ends.
TEST_F(QuillonCoreTest, CloseWithASilentModuleEndsAfterTheExchangeInProgress)
{
    const ShortWaits shortWaits;
    silent_ = true;
    start();
    ASSERT_TRUE(module_.waitCommands(1, 5s));
    core_.OnBnClickedClose();
    EXPECT_FALSE(testRunActive());
    EXPECT_EQ(view_.ends, 1);
    const std::vector<Command> sent = module_.commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cmd, 0x01);  // the cycle's first read, and no other
    EXPECT_EQ(core_.timeoutCount.load(), 1);
}

// A baud change with no run going, or after Stop: the module's answer is
// taken, and only a module that does not answer gives a timeout.
TEST_F(QuillonCoreTest, BaudChangeOutsideARun)
{
    const ShortWaits shortWaits;
    // Stopping: pressed right after Stop, while the run's last cycle ends.
    enum class Run { none, stopped, stopping };
    struct Case {
        const char* why;
        Run run;
        bool silent;
    };
    int timeouts = 0;
    for (const Case& c :
         {Case{"no run, answered", Run::none, false}, Case{"after Stop, answered", Run::stopped, false},
          Case{"as the run ends, answered", Run::stopping, false}, Case{"no run, silent", Run::none, true},
          Case{"after Stop, silent", Run::stopped, true}}) {
        silent_ = false;
        if (c.run != Run::none) {
            start();
            ASSERT_TRUE(pumpUntil([&] { return !view_.texts[IDC_EDIT_NETTIME].empty(); })) << c.why;
            core_.OnBnClickedStop();
            if (c.run == Run::stopped) {
                ASSERT_TRUE(pumpUntil([] { return testRunWait(0ms); })) << c.why;
            }
        } else {
            ASSERT_TRUE(uartPortOpen(kPort, 115200));
        }
        silent_ = c.silent;
        std::filesystem::remove("testCOM19.txt");
        const std::size_t sent = commandsOf(0x18).size();
        view_.selected[IDC_COMBO_PORT] = kPort - 1;
        view_.selected[IDC_COMBO_BAUD] = 4;
        core_.OnBnClickedChangeBaud();
        ASSERT_EQ(commandsOf(0x18).size(), sent + 1) << c.why;
        if (c.silent) ++timeouts;
        EXPECT_EQ(core_.timeoutCount.load(), timeouts) << c.why;
        EXPECT_EQ(view_.texts[IDC_EDIT_TIMEOUTS], timeouts ? std::to_string(timeouts) : "") << c.why;
        std::ifstream log("testCOM19.txt", std::ios::binary);
        const std::string record((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        if (c.silent) {
            EXPECT_NE(record.find(utf8ToGbk("设置串口波特率超时！") + "\r\n"), std::string::npos) << c.why;
        } else {
            EXPECT_EQ(record, "") << c.why;
        }
        EXPECT_TRUE(uartPortIsOpen()) << c.why;  // reopened at the new rate
        EXPECT_EQ(uartPortRate(), 19200u) << c.why;
        EXPECT_EQ(view_.texts[IDC_EDIT_PORTPARAM], "COM19，波特率：19200，数据位：8，起始位：1，停止位：1")
            << c.why;
        ASSERT_TRUE(pumpUntil([] { return testRunWait(0ms); })) << c.why;
        uartPortClose();
    }
    EXPECT_TRUE(view_.boxes.empty());
}

TEST_F(QuillonCoreTest, APortMappedToAnotherMachineRunsThroughIt)
{
    // COM19 of the window's list is, by the port map, the module's terminal
    // as ser2net serves it.
    quillon::test::Ser2net server(module_.path(), quillon::test::freePort());
    const std::filesystem::path map = workDir_ / "config" / "quillon" / "ports";
    std::filesystem::create_directories(map.parent_path());
    std::ofstream(map) << "COM" << kPort << " = rfc2217://127.0.0.1:" << server.port << "\n";
    ::unsetenv(("QUILLON_COM" + std::to_string(kPort)).c_str());
    ::setenv("XDG_CONFIG_HOME", (workDir_ / "config").c_str(), 1);
    start();
    const bool cycled = pumpUntil([this] { return !commandsOf(0x19).empty(); });
    core_.OnBnClickedStop();
    EXPECT_TRUE(pumpUntil([] { return !testRunActive(); }));
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_TRUE(cycled) << "a whole cycle reached the module";
    EXPECT_TRUE(view_.boxes.empty());
    EXPECT_EQ(core_.timeoutCount.load(), 0);
}

TEST_F(QuillonCoreTest, APortMapThatCannotBeReadIsSaidAtTheFirstOpen)
{
    // The map's name is taken by a folder.
    const std::string map = (workDir_ / "config" / "quillon" / "ports").string();
    std::filesystem::create_directories(map);
    ::setenv("XDG_CONFIG_HOME", (workDir_ / "config").c_str(), 1);
    start();
    core_.OnBnClickedStop();
    ASSERT_TRUE(pumpUntil([] { return !testRunActive(); }));
    start();
    ::unsetenv("XDG_CONFIG_HOME");
    ASSERT_EQ(view_.boxes.size(), 1u) << "said once";
    EXPECT_EQ(view_.boxes[0].text, "无法读取串口映射文件，其中的串口未映射：" + map + "：Is a directory");
    EXPECT_EQ(view_.boxes[0].caption, "警告");
}

TEST_F(QuillonCoreTest, BaudChangeWithoutAPort)
{
    const ShortWaits shortWaits;
    // No port selected: port 0 does not open; its box, then the text.
    view_.selected[IDC_COMBO_PORT] = -1;
    view_.selected[IDC_COMBO_BAUD] = 4;
    core_.OnBnClickedChangeBaud();
    EXPECT_EQ(core_.timeoutCount.load(), 1);
    ASSERT_EQ(view_.boxes.size(), 1u);
    EXPECT_EQ(view_.boxes[0].text, "打开失败");
    EXPECT_EQ(view_.boxes[0].caption, "警告");
    EXPECT_FALSE(view_.boxes[0].owned);
    EXPECT_FALSE(uartPortIsOpen());
    EXPECT_EQ(view_.texts[IDC_EDIT_PORTPARAM], "COM0，波特率：19200，数据位：8，起始位：1，停止位：1");
}

// The statuses of the identity writes' waits.
class WriteWaits : public RunObserver {
public:
    WriteWaits() { runObserverSet(this); }
    ~WriteWaits() override { runObserverSet(nullptr); }
    void cycleDone() override {}
    void waitDone(INT8U cmd, INT8U, INT8U status, std::chrono::microseconds) override
    {
        if (cmd != 0x02) return;
        std::lock_guard<std::mutex> hold(lock_);
        statuses_.push_back(status);
    }
    std::vector<INT8U> statuses()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return statuses_;
    }

private:
    std::mutex lock_;
    std::vector<INT8U> statuses_;
};

TEST_F(QuillonCoreTest, IdentityWriteEntries)
{
    WriteWaits waits;
    // No run: the window files the answers to its writes itself.
    ASSERT_TRUE(uartPortOpen(kPort, 115200));
    struct Case {
        const char* why;
        int row;
        const char* entry;
        bool confirmed;
        std::vector<INT8U> sent;  // mode, then data; empty: nothing is sent
        bool errorBox;
    };
    const std::vector<Case> cases = {
        {"device type, eight digits", 0, "12345678", true, {1, 0x78, 0x56, 0x34, 0x12}, false},
        {"hardware version: the mode its row shows", 1, "1A2b", true, {3, 0x2B, 0x1A, 0, 0}, false},
        {"serial number, nine digits", 4, "123456789", true, {6, 0x89, 0x67, 0x45, 0x23}, false},
        {"name, cut to 11 bytes",
         6,
         "ABCDEFGHIJKLMN",
         true,
         {7, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K'},
         false},
        {"cancelled", 0, "12", false, {}, false},
        {"not a number: the box, nothing written", 3, "0x12", true, {}, true},
        {"no row marked", -1, "12", true, {}, false},
    };
    for (const Case& c : cases) {
        const std::size_t before = commandsOf(0x02).size();
        view_.boxes.clear();
        view_.selectionMark = c.row;
        view_.entryText = c.entry;
        view_.entryConfirmed = c.confirmed;
        core_.OnNMClickDevInfoList();
        const std::vector<Command> writes = commandsOf(0x02);
        if (c.sent.empty()) {
            std::this_thread::sleep_for(50ms);
            EXPECT_EQ(commandsOf(0x02).size(), before) << c.why;
        } else {
            ASSERT_TRUE(module_.waitCommands(module_.commands().size(), 1s));
            ASSERT_EQ(writes.size(), before + 1) << c.why;
            std::vector<INT8U> sent{writes.back().mode};
            sent.insert(sent.end(), writes.back().data.begin(), writes.back().data.end());
            EXPECT_EQ(sent, c.sent) << c.why;
        }
        ASSERT_EQ(view_.boxes.size(), c.errorBox ? 1u : 0u) << c.why;
        if (c.errorBox) {
            EXPECT_EQ(view_.boxes[0].text, "参数错误");
            EXPECT_EQ(view_.boxes[0].caption, "错误");
            EXPECT_TRUE(view_.boxes[0].owned);
        }
    }
    EXPECT_EQ(view_.entries, int(cases.size()));
    // Every write sent had its answer taken.
    EXPECT_EQ(waits.statuses(), std::vector<INT8U>(commandsOf(0x02).size(), 0));
    uartPortClose();
}

TEST_F(QuillonCoreTest, SmallerHandlers)
{
    // Help: the five lines, titled with the program's name, owned.
    core_.OnBnClickedHelp();
    ASSERT_EQ(view_.boxes.size(), 1u);
    EXPECT_EQ(view_.boxes[0].caption, "Quillon");
    EXPECT_EQ(view_.boxes[0].text.find("该程序为Orvan-LK420串口通信演示程序"), 0u);
    // Four line ends make five lines: the last has none.
    EXPECT_EQ(std::count(view_.boxes[0].text.begin(), view_.boxes[0].text.end(), '\n'), 4);
    // About from the system menu's command, with its low four bits ignored.
    EXPECT_TRUE(core_.OnSysCommand(IDM_ABOUTBOX | 0x3));
    // False means the command was not taken; the count below shows that it opened nothing.
    EXPECT_FALSE(core_.OnSysCommand(SC_CLOSE));
    EXPECT_EQ(view_.abouts, 1);
    EXPECT_EQ(QuillonCore::versionText(), std::string("版本 ") + kQuillonVersion);
    // The label editor opens on the first selected row only.
    core_.OnNMDblclkInputList();
    // nextSelected is still -1, no row selected, so no editor may open.
    EXPECT_TRUE(view_.labelEdits.empty());
    view_.nextSelected = 2;
    core_.OnNMDblclkInputList();
    EXPECT_EQ(view_.labelEdits, (std::vector<std::pair<int, int>>{{IDC_LIST_INPUT, 2}}));
    // The port list's tip: the device behind the selected port.
    view_.selected[IDC_COMBO_PORT] = kPort - 1;
    EXPECT_EQ(core_.portTip(), module_.path());
    view_.selected[IDC_COMBO_PORT] = -1;
    EXPECT_EQ(core_.portTip(), "");
}

TEST_F(QuillonCoreTest, EmergencyCodeAndBaudChangeSendTheirFrames)
{
    view_.focused = IDC_EDIT_EMERGENCY;
    start();
    EXPECT_EQ(view_.focused, IDC_EDIT_EMERGENCY);  // Enter in the field: the focus stays
    // Single digits separated by blanks are whole fields: emergencyCodeParse reads 01 02 03 04 05.
    view_.texts[IDC_EDIT_EMERGENCY] = "1 2 3 4 5";
    core_.OnBnClickedSendEmergency();
    view_.selected[IDC_COMBO_BAUD] = 3;
    core_.OnBnClickedChangeBaud();
    ASSERT_TRUE(pumpUntil([&] { return !commandsOf(0x15).empty() && !commandsOf(0x18).empty(); }));
    EXPECT_EQ(commandsOf(0x15).front().data, (std::vector<INT8U>{1, 2, 3, 4, 5}));
    EXPECT_EQ(commandsOf(0x18).front().mode, 0);
    // The frame carries the index of the rate, 3, and not the 9600 it stands for.
    EXPECT_EQ(commandsOf(0x18).front().data, (std::vector<INT8U>{3}));
    EXPECT_EQ(view_.texts[IDC_EDIT_PORTPARAM], "COM19，波特率：9600，数据位：8，起始位：1，停止位：1");
}

}  // namespace
