// SPDX-License-Identifier: MIT
#include "quillonCore.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "ackTable.h"
#include "commandCatalogue.h"
#include "engine.h"
#include "gbkText.h"
#include "moduleCommands.h"
#include "portMap.h"
#include "quillonVersion.h"
#include "remoteAddress.h"
#include "resource.h"
#include "uiParse.h"

namespace quillon {

namespace {

constexpr int kLampPeriodMs = 1000;

constexpr int kIdentityRows = orvan::kIdentityRows;
constexpr int kNodeRows = orvan::kNodeRows;
constexpr int kBufRows = orvan::kBufferBytes;  // rows of the input and the output list

// The catalogue row shown in `row` of the identity or the node list.
constexpr const orvan::CommandRow& shownRow(orvan::Shown list, int row)
{
    return orvan::kCatalogue[orvan::shownAt(list, static_cast<unsigned>(row))];
}

constexpr int kNameRow = kIdentityNameRow;
constexpr std::size_t kNameBytes = kIdentityNameBytes;
constexpr std::size_t kHexChars = 9;

struct ListSetup {
    int id;
    const char* headers[2];
    int widths[2];
};
constexpr ListSetup kLists[4] = {
    {IDC_LIST_DEVINFO, {"名称", "信息"}, {100, 120}},
    {IDC_LIST_INPUT, {"输入区序号", "数据"}, {100, 50}},
    {IDC_LIST_OUTPUT, {"输出区序号", "数据"}, {100, 50}},
    {IDC_LIST_NODEINFO, {"名称", "状态"}, {80, 100}},
};

// The widgets the engine writes, in the order of their display slots: the
// column-1 cells of each list's rows, then the fields (one slot each), the
// port parameter field last.
struct DisplayRange {
    int id;
    int rows;
    bool list;
};
constexpr DisplayRange kDisplayRanges[] = {
    {IDC_LIST_DEVINFO, kIdentityRows, true}, {IDC_LIST_INPUT, kBufRows, true},
    {IDC_LIST_OUTPUT, kBufRows, true},       {IDC_LIST_NODEINFO, kNodeRows, true},
    {IDC_EDIT_TIMEOUTS, 1, false},           {IDC_EDIT_NETTIME, 1, false},
    {IDC_EDIT_PORTPARAM, 1, false},
};

constexpr int displaySlotCount()
{
    int n = 0;
    for (const DisplayRange& r : kDisplayRanges) n += r.rows;
    return n;
}

// The slot of row `row` of widget `id`; -1 for a widget or row the window
// does not have (nothing shows such a text).
int displaySlotOf(int id, int row)
{
    int first = 0;
    for (const DisplayRange& r : kDisplayRanges) {
        if (r.id == id) return row >= 0 && row < r.rows ? first + row : -1;
        first += r.rows;
    }
    return -1;
}

// Shows `utf8` in the widget of slot `slot`; on the window's thread.
void displaySlotShow(DialogView& view, int slot, const std::string& utf8)
{
    for (const DisplayRange& r : kDisplayRanges) {
        if (slot < r.rows) {
            if (r.list)
                view.listCellSet(r.id, slot, 1, utf8);
            else
                view.controlTextSet(r.id, utf8);
            return;
        }
        slot -= r.rows;
    }
}

}  // namespace

std::mutex QuillonCore::hearingLock_;
QuillonCore* QuillonCore::hearing_ = nullptr;

QuillonCore::QuillonCore(DialogView& view) : view_(view)
{
    displayOrder_.reserve(kDisplaySlots);
    displayBatch_.reserve(kDisplaySlots);
    timeoutCount = 0;
    linkEventsSet(this);
    std::lock_guard<std::mutex> hold(hearingLock_);
    hearing_ = this;
    reportFound_ = textProblemReportSet(textProblemHear);
}

QuillonCore::~QuillonCore()
{
    runEndWait();
    linkEventsSet(nullptr);
    std::lock_guard<std::mutex> hold(hearingLock_);
    textProblemReportSet(reportFound_);
    hearing_ = nullptr;
}

void QuillonCore::textProblemHear(const std::string& problem)
{
    std::lock_guard<std::mutex> hold(hearingLock_);
    TextProblemReport found = hearing_ ? hearing_->reportFound_ : nullptr;
    if (found)
        found(problem);
    else
        textProblemPrint(problem);
    if (!hearing_) return;
    hearing_->noticeQueue(kTextProblemLead + problem, kTextProblemCaption);
}

void QuillonCore::noticeQueue(const std::string& text, const std::string& caption)
{
    std::lock_guard<std::mutex> queue(problemsLock_);
    problems_.emplace_back(text, caption);
}

void QuillonCore::lineEchoes()
{
    {
        std::lock_guard<std::mutex> hold(problemsLock_);
        if (std::exchange(echoNoticed_, true)) return;
    }
    noticeQueue(kLineEchoesText, kNoticeCaption);
}

void QuillonCore::logWriteFailed(const std::string& path, const std::string& reason)
{
    {
        std::lock_guard<std::mutex> hold(problemsLock_);
        if (std::exchange(logFailNoticed_, true)) return;
    }
    noticeQueue(kLogWriteFailedLead + path + "：" + reason, kNoticeCaption);
}

void QuillonCore::textProblemsShow()
{
    // Not in the middle of another box, nor while Close waits: they wait for
    // a later tick (Close shows none).
    if (handlersClosed()) return;
    std::vector<std::pair<std::string, std::string>> shown;
    {
        std::lock_guard<std::mutex> hold(problemsLock_);
        shown.swap(problems_);
    }
    modalRun([&] {
        for (const auto& [text, caption] : shown) view_.messageBox(text, caption, true);
    });
}

void QuillonCore::listCellSet(int listId, int row, const std::string& text)
{
    // A cell shows one line: the line end the identity and node texts carry
    // is not drawn.
    displayStage(displaySlotOf(listId, row), gbkLineToUtf8(text));
}

void QuillonCore::timeoutsTextSet(const std::string& text)
{
    displayStage(displaySlotOf(IDC_EDIT_TIMEOUTS, 0), gbkToUtf8(text));
}

void QuillonCore::netTimeTextSet(const std::string& text)
{
    displayStage(displaySlotOf(IDC_EDIT_NETTIME, 0), gbkToUtf8(text));
}

void QuillonCore::displayStage(int slot, const std::string& utf8, bool waitForLinkUse)
{
    if (slot < 0) return;
    const bool here = view_.onWindowThread();
    bool post = false;
    int delayMs = 0;
    {
        std::unique_lock<std::mutex> hold(displayLock_);
        if (!here && waitForLinkUse) displayReleased_.wait(hold, [this] { return !displayHeld_; });
        if (displayTexts_[slot] == utf8) return;
        displayTexts_[slot] = utf8;
        if (!displayChanged_[slot]) {
            displayChanged_[slot] = true;
            displayOrder_.push_back(slot);
        }
        // One request at a time: the flush it brings takes every change
        // staged until then, and a change after that asks again.
        if (!here && !displayFlushPosted_) {
            post = displayFlushPosted_ = true;
            const auto due = displayFlushedAt_ + std::chrono::milliseconds(kDisplayFlushMs);
            const auto now = std::chrono::steady_clock::now();
            if (due > now) delayMs = int(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
        }
    }
    if (here) {
        displayFlush();
    } else if (post && !view_.displayFlushPost(delayMs)) {
        // The window is gone: nothing will show the texts.
        std::lock_guard<std::mutex> hold(displayLock_);
        displayFlushPosted_ = false;
    }
}

void QuillonCore::displayFlush()
{
    static_assert(displaySlotCount() == kDisplaySlots);
    displayBatch_.clear();
    {
        std::lock_guard<std::mutex> hold(displayLock_);
        displayFlushPosted_ = false;
        displayFlushedAt_ = std::chrono::steady_clock::now();
        for (int slot : displayOrder_) {
            displayBatch_.emplace_back(slot, displayTexts_[slot]);
            displayChanged_[slot] = false;
        }
        displayOrder_.clear();
    }
    // The widgets are written outside the lock: the engine's threads never
    // wait for the window's drawing.
    for (const auto& [slot, text] : displayBatch_) displaySlotShow(view_, slot, text);
}

QuillonCore::LinkUse::LinkUse(QuillonCore& core) : core_(core)
{
    std::lock_guard<std::mutex> hold(core_.displayLock_);
    core_.displayHeld_ = true;
}

QuillonCore::LinkUse::~LinkUse()
{
    {
        std::lock_guard<std::mutex> hold(core_.displayLock_);
        core_.displayHeld_ = false;
    }
    core_.displayReleased_.notify_all();
}

void QuillonCore::openFailReason(INT8U, const std::string& device, const OpenFailure& why)
{
    RemoteAddress address;
    std::string problem;
    const bool remote = remoteAddressParse(device, address, problem) || !problem.empty();
    std::lock_guard<std::mutex> hold(failLock_);
    failReason_ = remote ? why.detail : std::string();
}

void QuillonCore::openFailed(INT8U, const std::string&)
{
    std::string text = kOpenFailedText;
    {
        std::lock_guard<std::mutex> hold(failLock_);
        if (!failReason_.empty()) text += "\n" + failReason_;
        failReason_.clear();
    }
    // The box has no owner, and the face makes it modal for the whole
    // window all the same: the handler that opened the port goes on only
    // after it, so nothing may run in between.
    view_.runOnWindowThread([&] { modalRun([&] { view_.messageBox(text, kOpenFailedCaption, false); }); });
}

void QuillonCore::linkStateShow(INT8U port, const std::string& device, const char* state)
{
    // The line on standard output for whoever started the program from a
    // terminal, and the port parameter field for the operator: its text, with
    // the state after it. The receiver or the test thread may be the one
    // that noticed, while a handler holds the link (LinkUse) waiting for the
    // receiver: this display never waits for that handler.
    std::printf("COM%u (%s): %s\n", static_cast<unsigned>(port), device.c_str(), state);
    std::fflush(stdout);
    std::string shown;
    {
        std::lock_guard<std::mutex> hold(displayLock_);
        shown = portParamText_;
    }
    if (shown.empty()) return;
    displayStage(displaySlotOf(IDC_EDIT_PORTPARAM, 0), shown + "（" + state + "）", false);
}

void QuillonCore::linkLost(INT8U port, const std::string& device)
{
    linkStateShow(port, device, kLinkLostText);
}

void QuillonCore::linkRestored(INT8U port, const std::string& device)
{
    linkStateShow(port, device, kLinkRestoredText);
}

void QuillonCore::OnInitDialog()
{
    view_.controlEnable(IDC_BTN_CHANGEBAUD, false);
    timeoutCount = 0;
    for (const ListSetup& list : kLists)
        for (int column = 0; column < 2; ++column)
            view_.listColumnInsert(list.id, column, list.headers[column], list.widths[column]);
    for (int row = 0; row < kIdentityRows; ++row)
        view_.listRowInsert(IDC_LIST_DEVINFO, row, shownRow(orvan::Shown::identityList, row).label);
    for (int row = 0; row < kBufRows; ++row) {
        view_.listRowInsert(IDC_LIST_INPUT, row, "InputBuf" + std::to_string(row) + ":");
        view_.listRowInsert(IDC_LIST_OUTPUT, row, "OutputBuf" + std::to_string(row) + ":");
    }
    for (int row = 0; row < kNodeRows; ++row)
        view_.listRowInsert(IDC_LIST_NODEINFO, row, shownRow(orvan::Shown::nodeList, row).label);
    view_.lampShow(false);
    view_.controlEnable(IDC_BTN_EMERGENCY, false);
    for (int port = 1; port <= 20; ++port)
        view_.comboInsert(IDC_COMBO_PORT, port - 1, "COM" + std::to_string(port));
    view_.comboSelect(IDC_COMBO_PORT, 0);
    // Each entry shows the rate its selection starts a run at.
    for (int index = 0; index < 8; ++index)
        view_.comboInsert(IDC_COMBO_BAUD, index, std::to_string(baudRateOf(index)));
    view_.comboSelect(IDC_COMBO_BAUD, 7);
    view_.controlEnable(IDC_BTN_STOP, false);
    view_.controlEnable(IDC_BTN_SETPORT, false);
    view_.controlTextSet(IDC_EDIT_TIMEOUTS, "");
    view_.controlTextSet(IDC_EDIT_NETTIME, "");
    view_.controlTextSet(IDC_EDIT_EMERGENCY, kEmergencyInitial);
}

bool QuillonCore::OnSysCommand(unsigned id)
{
    if ((id & 0xFFF0) != IDM_ABOUTBOX) return false;
    if (!handlersClosed()) modalRun([&] { view_.aboutShow(); });
    return true;
}

void QuillonCore::portParamShow(INT8U port, INT32U rate)
{
    char text[128];
    std::snprintf(text, sizeof text, kPortParamFormat, static_cast<unsigned>(port),
                  static_cast<unsigned>(rate));
    {
        std::lock_guard<std::mutex> hold(displayLock_);
        portParamText_ = text;
    }
    displayStage(displaySlotOf(IDC_EDIT_PORTPARAM, 0), text);
}

// Once, before the window's first open: a port map that cannot be read maps
// no port, and its ports open their default devices.
void QuillonCore::portMapTell()
{
    if (std::exchange(portMapTold_, true)) return;
    const PortMap map = portMapLoad();
    if (map.unreadable.empty()) return;
    noticeQueue(kPortMapUnreadableLead + portMapFile() + "：" + map.unreadable, kNoticeCaption);
    textProblemsShow();
}

void QuillonCore::OnBnClickedStart()
{
    if (handlersClosed()) return;
    portMapTell();
    const INT32U rate = baudRateOf(view_.comboSelection(IDC_COMBO_BAUD));
    const INT8U port = portNumberOf(view_.comboSelection(IDC_COMBO_PORT));
    if (!testRunStart(this, port, rate)) return;
    {
        std::lock_guard<std::mutex> hold(problemsLock_);
        echoNoticed_ = logFailNoticed_ = false;
    }
    const bool startFocused = view_.controlFocused(IDOK);
    view_.controlEnable(IDC_BTN_CHANGEBAUD, true);
    portParamShow(port, rate);
    view_.lampTimerSet(kLampPeriodMs);
    view_.controlEnable(IDC_BTN_STOP, true);
    // A disabled Start cannot keep the focus. Stop takes it first, so that a
    // second Enter stops the run rather than pressing whichever button the
    // toolkit would pass the focus to (Close).
    if (startFocused) view_.controlFocus(IDC_BTN_STOP);
    view_.controlEnable(IDOK, false);
    view_.controlEnable(IDC_BTN_EMERGENCY, true);
}

void QuillonCore::OnBnClickedStop()
{
    if (handlersClosed()) return;
    testRunStop();
    view_.controlEnable(IDOK, true);
}

void QuillonCore::OnTimer(int timerId)
{
    if (timerId != IDT_LAMP) return;
    view_.lampTimerKill();
    view_.lampShow(!view_.lampGreen());
    view_.lampTimerSet(kLampPeriodMs);
    textProblemsShow();
}

void QuillonCore::OnBnClickedChangeBaud()
{
    if (handlersClosed()) return;
    portMapTell();
    const LinkUse use(*this);
    const int selected = view_.comboSelection(IDC_COMBO_BAUD);
    const INT32U rate = baudRateOf(selected);
    const INT8U index = baudIndexOf(selected);
    // The window handles no event until the port is reopened: the port
    // list's selection is the one the reopen then takes.
    const INT8U port = portNumberOf(view_.comboSelection(IDC_COMBO_PORT));
    baudChange(this, index, port, rate);
    portParamShow(port, rate);
}

void QuillonCore::OnBnClickedSendEmergency()
{
    if (handlersClosed()) return;
    const std::array<INT8U, 5> code = emergencyCodeParse(utf8ToGbk(view_.controlText(IDC_EDIT_EMERGENCY)));
    const LinkUse use(*this);
    emergencyCodeSend(code);
}

void QuillonCore::OnBnClickedHelp()
{
    if (handlersClosed()) return;
    modalRun([&] { view_.messageBox(kHelpText, kProgramName, true); });
}

void QuillonCore::runEndWait()
{
    // The window is going: the rest of the cycle is of no use, so the run
    // ends after the exchange in progress (Stop alone keeps the cycle whole).
    if (testRunActive()) testRunStopAfterExchange();
    // The test thread waits for its display writes on this thread: keep
    // handling events until both threads have ended.
    while (!testRunWait(std::chrono::milliseconds(10))) view_.eventsPump(10);
    // What the run staged last is shown, even when its flush request has not
    // been handled yet.
    displayFlush();
}

void QuillonCore::OnBnClickedClose()
{
    if (handlersClosed()) return;
    closing_ = true;
    runEndWait();
    uartPortClose();
    view_.windowEnd();
    closing_ = false;
}

void QuillonCore::OnNMDblclkInputList()
{
    if (handlersClosed()) return;
    const int row = view_.listNextSelected(IDC_LIST_INPUT);
    if (row < 0) return;
    view_.listLabelEdit(IDC_LIST_INPUT, row);
}

INT32U QuillonCore::hexStrToValue(const char* text, bool* valid)
{
    INT32U result = 0;
    const bool ok = hexValueParse(std::string_view(text, std::strlen(text)), result);
    if (!ok) modalRun([&] { view_.messageBox(kParamErrorText, kParamErrorCaption, true); });
    if (valid) *valid = ok;
    return ok ? result : 0;
}

void QuillonCore::OnNMClickDevInfoList()
{
    if (handlersClosed()) return;
    const int row = view_.listSelectionMark(IDC_LIST_DEVINFO);
    std::string entered;
    INT8U buffer[20] = {};
    bool confirmed = false;
    modalRun([&] { confirmed = view_.valueEntry(entered); });
    if (!confirmed) return;
    // The module takes the field in GBK: a text that has no GBK form is
    // never sent in part or with stand-ins.
    std::string valueText;
    if (!utf8ToGbkWhole(entered, valueText)) {
        modalRun([&] {
            view_.messageBox(row == kNameRow ? kNameNotGbkText : kParamErrorText, kParamErrorCaption, true);
        });
        return;
    }
    if (row == kNameRow) {
        std::memcpy(buffer, valueText.data(), std::min(valueText.size(), kNameBytes));
    } else {
        char hex[kHexChars + 1] = {};
        std::memcpy(hex, valueText.data(), std::min(valueText.size(), kHexChars));
        bool valid = false;
        const INT32U value = hexStrToValue(hex, &valid);
        // A value the operator did not enter is never written.
        if (!valid) return;
        for (int i = 0; i < 4; ++i) buffer[i] = static_cast<INT8U>(value >> (8 * i));
    }
    if (row < 0 || row > kNameRow) return;
    const LinkUse use(*this);
    identityWrite(row, buffer);
}

std::string QuillonCore::portTip()
{
    return portDevicePath(portNumberOf(view_.comboSelection(IDC_COMBO_PORT)));
}

std::string QuillonCore::versionText()
{
    return std::string(kVersionLabel) + kQuillonVersion;
}

}  // namespace quillon
