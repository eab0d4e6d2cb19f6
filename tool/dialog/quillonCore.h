/* SPDX-License-Identifier: MIT */
// What the operator's window does, free of any toolkit: its initial states
// and texts, the handlers of its buttons, lists, timer and system menu, the
// identity write, and what Close waits for. It is the window the engine
// shows its results in (TestWindow) and the receiver of the link's events.
// A face (the Qt window, the Win32 dialog) owns the widgets, implements
// DialogView and calls the handlers below on the window's thread.
#ifndef QUILLON_DIALOG_QUILLONCORE_H
#define QUILLON_DIALOG_QUILLONCORE_H

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "commandCatalogue.h"
#include "dialogView.h"
#include "gbkText.h"
#include "kvTypes.h"
#include "testWindow.h"
#include "uartLink.h"

namespace quillon {

class QuillonCore : public TestWindow, public LinkEvents {
public:
    // The view must outlive the core; nothing is asked of it before
    // OnInitDialog. The core receives the link's events from here on, and
    // the text conversions' problems: one core at a time.
    explicit QuillonCore(DialogView& view);
    // Ends a run still active first (its threads write into the window), then
    // gives the text problems back to the receiver it found.
    ~QuillonCore() override;
    QuillonCore(const QuillonCore&) = delete;
    QuillonCore& operator=(const QuillonCore&) = delete;

    // TestWindow. From any thread; on the window's thread the widget shows
    // the text before the call returns. From another thread the text is
    // staged and the call returns at once: the window's thread shows it when
    // it next handles its events, no sooner than kDisplayFlushMs after the
    // flush before, and a text staged again before then replaces the one
    // before it, so what the widgets end on is always the last text each was
    // given. A text the widget already shows is not handed to the window
    // again.
    void listCellSet(int listId, int row, const std::string& text) override;
    void timeoutsTextSet(const std::string& text) override;
    void netTimeTextSet(const std::string& text) override;

    // On the window's thread: shows every text staged since the last flush.
    // The face calls it for each displayFlushPost request; runEndWait calls
    // it once the run's threads have ended, so that nothing the run staged
    // is left unshown.
    void displayFlush();

    // LinkEvents. The box of a failed open says "打开失败"; for a port on
    // another machine a second line says why, in the link's words (the host,
    // the port, and the system's or the server's reason).
    void openFailReason(INT8U port, const std::string& device, const OpenFailure& why) override;
    void openFailed(INT8U port, const std::string& device) override;
    void linkLost(INT8U port, const std::string& device) override;
    void linkRestored(INT8U port, const std::string& device) override;

    // TestWindow's notices of a run, from the engine's threads: each is
    // queued and shown in a box at the lamp's next tick, once a run.
    void lineEchoes() override;
    void logWriteFailed(const std::string& path, const std::string& reason) override;

    // Handlers, on the window's thread.
    void OnInitDialog();
    // A system-menu command: true when the core handled it (About), false
    // for the face's own handling.
    bool OnSysCommand(unsigned id);
    void OnBnClickedStart();
    void OnBnClickedStop();
    // The lamp's tick; it also shows the text problems heard since the last
    // one (see textProblemHear).
    void OnTimer(int timerId);
    void OnBnClickedChangeBaud();
    void OnBnClickedSendEmergency();
    void OnBnClickedHelp();
    void OnBnClickedClose();
    void OnNMDblclkInputList();
    void OnNMClickDevInfoList();

    // The identity-write conversion of zero-terminated `text`; on a byte that
    // is no hexadecimal digit it shows "参数错误" / "错误" and returns 0 with
    // `valid` false.
    INT32U hexStrToValue(const char* text, bool* valid = nullptr);

    // Ends a run still active after the exchange in progress and waits for
    // its threads, handling the window's events meanwhile. A face's teardown
    // calls it before its widgets go.
    void runEndWait();

    // The device behind the selected port (the port list's tip); empty with
    // no selection.
    std::string portTip();
    // The About box's version line.
    static std::string versionText();
    // True while Close waits for a run to end.
    bool closing() const { return closing_; }
    // True while a handler has a box or a dialog up, or Close waits: the
    // window's events are being handled below that handler, and every other
    // handler does nothing until it returns.
    bool handlersClosed() const { return modalDepth_ > 0 || closing_; }

private:
    void portParamShow(INT8U port, INT32U rate);
    // Stages `utf8` for display slot `slot` (see displaySlotOf).
    // From another thread the call waits while a LinkUse is held, unless
    // `waitForLinkUse` is false.
    void displayStage(int slot, const std::string& utf8, bool waitForLinkUse = true);
    // Shows a lost or restored link after the port parameter text.
    void linkStateShow(INT8U port, const std::string& device, const char* state);
    // Held by a handler on the window's thread while it talks to the module
    // without handling the window's events (a frame and the wait for its
    // answer, a reopen): a display write from another thread waits until it
    // is released, so that the test cycle sends nothing meanwhile, as when
    // every display write waited for the window's thread.
    class LinkUse {
    public:
        explicit LinkUse(QuillonCore& core);
        ~LinkUse();
        LinkUse(const LinkUse&) = delete;
        LinkUse& operator=(const LinkUse&) = delete;

    private:
        QuillonCore& core_;
    };
    // The text conversions' receiver while a core exists, on the converting
    // thread (the test thread, the window's): the line goes on to the
    // receiver found (standard error by default) and into problems_; it never
    // waits for the window. The window's thread shows each queued line in a
    // box at the lamp's next tick, so a box is never shown in the middle of a
    // conversion and never holds the test thread.
    static void textProblemHear(const std::string& problem);
    void textProblemsShow();
    // Queues a box to show at the lamp's next tick; from any thread.
    void noticeQueue(const std::string& text, const std::string& caption);
    // Runs `show` (a box or a dialog, whose modal loop handles the window's
    // events) with the handlers closed; on the window's thread.
    template <class Show>
    void modalRun(Show&& show)
    {
        ++modalDepth_;
        show();
        --modalDepth_;
    }

    // The core that hears the text problems, set by its constructor and
    // cleared by its destructor, under hearingLock_ (the core class owns
    // both).
    static std::mutex hearingLock_;
    static QuillonCore* hearing_;
    TextProblemReport reportFound_ = nullptr;
    // Boxes (text, caption) queued and not shown yet; problemsLock_ guards
    // problems_ and the two notices' flags of the run.
    std::mutex problemsLock_;
    std::vector<std::pair<std::string, std::string>> problems_;
    bool echoNoticed_ = false;
    bool logFailNoticed_ = false;
    // The first open of the window has said whether the port map can be read.
    bool portMapTold_ = false;
    void portMapTell();

    // The texts the engine's threads have the window show, one slot per
    // column-1 cell of the four lists and per engine-written field, and the
    // port parameter field (a link's state comes from those threads too).
    // Only the display operations write these widgets, so the slots hold what they
    // show once the staged changes are flushed.
    static constexpr int kDisplaySlots =
        orvan::kIdentityRows + 2 * orvan::kBufferBytes + orvan::kNodeRows + 2 + 1;
    // Flushes asked for by the engine's threads come at most this often: the
    // window draws the lists at most ten times a second, however fast the
    // cycle runs.
    static constexpr int kDisplayFlushMs = 100;
    // displayLock_ (the core owns it) guards displayTexts_ to displayHeld_;
    // it is never held while a widget is written.
    std::mutex displayLock_;
    // Why the open about to be reported failed, for a remote port; guarded
    // by failLock_.
    std::mutex failLock_;
    std::string failReason_;
    std::array<std::string, kDisplaySlots> displayTexts_;
    // The port parameter text of the last open (empty before the first);
    // a link's state is shown after it.
    std::string portParamText_;
    std::array<bool, kDisplaySlots> displayChanged_{};
    // The changed slots, in the order of their first change since the last
    // flush; each appears once.
    std::vector<int> displayOrder_;
    // A flush has been asked of the window and has not taken the changes yet.
    bool displayFlushPosted_ = false;
    // When the last flush took the changes.
    std::chrono::steady_clock::time_point displayFlushedAt_{};
    // A LinkUse is held; displayReleased_ is signalled when it ends.
    bool displayHeld_ = false;
    std::condition_variable displayReleased_;
    // The flush's copy of the changes; window's thread only.
    std::vector<std::pair<int, std::string>> displayBatch_;

    DialogView& view_;
    bool closing_ = false;
    int modalDepth_ = 0;  // window's thread only
};

}  // namespace quillon

#endif  // QUILLON_DIALOG_QUILLONCORE_H
