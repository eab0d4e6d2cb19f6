// What the operator's window does, free of any toolkit: its initial states
// and texts, the handlers of its buttons, lists, timer and system menu, the
// identity write, and what Close waits for. It is the window the engine
// shows its results in (TestWindow) and the receiver of the link's events.
// A face (the Qt window, the Win32 dialog) owns the widgets, implements
// DialogView and calls the handlers below on the window's thread.
#ifndef QUILLON_DIALOG_QUILLONCORE_H
#define QUILLON_DIALOG_QUILLONCORE_H

#include <mutex>
#include <string>
#include <vector>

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

    // TestWindow: carried out on the window's thread, the caller waiting.
    void listCellSet(int listId, int row, const std::string& text) override;
    void timeoutsTextSet(const std::string& text) override;
    void netTimeTextSet(const std::string& text) override;

    // LinkEvents.
    void openFailed(INT8U port, const std::string& device) override;
    void linkLost(INT8U port, const std::string& device) override;
    void linkRestored(INT8U port, const std::string& device) override;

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

    // Ends a run still active and waits for its threads, handling the
    // window's events meanwhile. A face's teardown calls it before its
    // widgets go.
    void runEndWait();

    // The device behind the selected port (the port list's tip); empty with
    // no selection.
    std::string portTip();
    // The About box's version line.
    static std::string versionText();
    // True while Close waits for a run to end.
    bool closing() const { return closing_; }

private:
    void portParamShow(INT8U port, INT32U rate);
    void controlTextSetOnWindowThread(int id, const std::string& gbk);
    // The text conversions' receiver while a core exists, on the converting
    // thread (the test thread, the window's): the line goes on to the
    // receiver found (standard error by default) and into problems_; it never
    // waits for the window. The window's thread shows each queued line in a
    // box at the lamp's next tick, so a box is never shown in the middle of a
    // conversion and never holds the test thread.
    static void textProblemHear(const std::string& problem);
    void textProblemsShow();

    // The core that hears the text problems, set by its constructor and
    // cleared by its destructor, under hearingLock_ (the core class owns
    // both).
    static std::mutex hearingLock_;
    static QuillonCore* hearing_;
    TextProblemReport reportFound_ = nullptr;
    // Lines heard and not shown yet; problemsLock_ guards problems_ only.
    std::mutex problemsLock_;
    std::vector<std::string> problems_;

    DialogView& view_;
    bool closing_ = false;
};

}  // namespace quillon

#endif  // QUILLON_DIALOG_QUILLONCORE_H
