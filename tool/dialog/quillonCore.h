// What the operator's window does, free of any toolkit: its initial states
// and texts, the handlers of its buttons, lists, timer and system menu, the
// identity write, and what Close waits for. It is the window the engine
// shows its results in (TestWindow) and the receiver of the link's events.
// A face (the Qt window, the Win32 dialog) owns the widgets, implements
// DialogView and calls the handlers below on the window's thread.
#ifndef QUILLON_DIALOG_QUILLONCORE_H
#define QUILLON_DIALOG_QUILLONCORE_H

#include <string>

#include "dialogView.h"
#include "kvTypes.h"
#include "testWindow.h"
#include "uartLink.h"

namespace quillon {

class QuillonCore : public TestWindow, public LinkEvents {
public:
    // The view must outlive the core; nothing is asked of it before
    // OnInitDialog. The core receives the link's events from here on.
    explicit QuillonCore(DialogView& view);
    // Ends a run still active first (its threads write into the window).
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

    DialogView& view_;
    bool closing_ = false;
};

}  // namespace quillon

#endif  // QUILLON_DIALOG_QUILLONCORE_H
