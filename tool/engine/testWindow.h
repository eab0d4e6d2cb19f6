/* SPDX-License-Identifier: MIT */
// What the test engine needs of a window: the display operations of the test
// cycle, and the two fields the engine keeps in it. The window, the runner
// and the tests each supply their own.
#ifndef QUILLON_TESTWINDOW_H
#define QUILLON_TESTWINDOW_H

#include <atomic>
#include <string>

#include "kvTypes.h"

namespace quillon {

// Controls the engine writes, by their numbers in the window.
constexpr int IDC_LIST_DEVINFO = 1000;
constexpr int IDC_LIST_INPUT = 1003;
constexpr int IDC_LIST_OUTPUT = 1004;
constexpr int IDC_LIST_NODEINFO = 1005;
constexpr int IDC_EDIT_TIMEOUTS = 1009;
constexpr int IDC_EDIT_NETTIME = 1016;

class TestWindow {
public:
    virtual ~TestWindow() = default;

    // Each operation is shown on the window's own thread. A caller on another
    // thread need not wait for it: the window shows the last text each
    // control was given once its thread handles its events. Texts are bytes
    // in the tool's character set (GBK); all but the module name and the
    // network time are plain ASCII.

    // Column 1 of row `row` of list `listId` (one of the four IDC_LIST_*).
    virtual void listCellSet(int listId, int row, const std::string& text) = 0;
    // The timeout count field.
    virtual void timeoutsTextSet(const std::string& text) = 0;
    // The network time field.
    virtual void netTimeTextSet(const std::string& text) = 0;

    // Notices of a run that the operator must see once: the line carries
    // back every frame the tool sends (no module answers on it), and a
    // timeout log record could not be written (`path`, the system's
    // `reason`). Each comes at most once a run, from the engine's threads;
    // a window shows it on its own thread. The default ignores it.
    virtual void lineEchoes() {}
    virtual void logWriteFailed(const std::string& /*path*/, const std::string& /*reason*/) {}

    // Timeouts logged since the window was made; never reset by a start.
    std::atomic<INT32S> timeoutCount{0};
    // Write position of the next log record; reset by each start. Guarded by
    // the engine's log lock.
    INT32U logOffset = 0;
    // Whether this run has told of a record that could not be written
    // (logWriteFailed); reset by each start. Guarded by the engine's log lock.
    bool logFailTold = false;
    // Folder of the timeout log; empty: the working directory. Set before a
    // start, read by the engine's threads.
    std::string logDir;
};

}  // namespace quillon

#endif  // QUILLON_TESTWINDOW_H
