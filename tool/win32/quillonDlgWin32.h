/* SPDX-License-Identifier: MIT */
// The Win32 face of the dialog core: IDD_QUILLON_DIALOG from the program's
// resources, run modally by the dialog manager, which also routes Enter (the
// focused push button, else the default button Start) and Esc or the close
// box (Cancel, that is Close). The view operations act on the template's
// controls; display operations from other threads reach the window's thread
// as a sent private message, which the dialog's modal loop, its boxes and
// Close's wait all keep handling.
#ifndef QUILLON_WIN32_QUILLONDLGWIN32_H
#define QUILLON_WIN32_QUILLONDLGWIN32_H

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

#include "dialogView.h"
#include "quillonCore.h"

namespace quillon {

// Makes the common controls (list views and the rest) available; once,
// before the first dialog.
void commonControlsInit();

class CQuillonDlg : private DialogView {
public:
    CQuillonDlg();
    ~CQuillonDlg() override;
    CQuillonDlg(const CQuillonDlg&) = delete;
    CQuillonDlg& operator=(const CQuillonDlg&) = delete;

    // Runs the window modally on the calling thread, which becomes the
    // window's thread; returns the dialog's result when it has closed.
    INT_PTR DoModal();
    // The window while it is open (null before and after), from any thread.
    HWND window() const { return hwnd_.load(); }

    QuillonCore& core() { return core_; }

private:
    static INT_PTR CALLBACK dialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handle(UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog();
    void tipsAdd();
    void portListFit();
    // Brings the box without an owner that is up to the foreground, with
    // the focus; nothing when none is up.
    void boxForward();

    // DialogView.
    void runOnWindowThread(const std::function<void()>& f) override;
    void eventsPump(int ms) override;
    bool onWindowThread() override;
    bool displayFlushPost(int delayMs) override;
    void controlTextSet(int id, const std::string& text) override;
    std::string controlText(int id) override;
    void controlEnable(int id, bool enabled) override;
    bool controlFocused(int id) override;
    void controlFocus(int id) override;
    void listColumnInsert(int listId, int column, const std::string& header, int widthPx) override;
    void listRowInsert(int listId, int row, const std::string& label) override;
    void listCellSet(int listId, int row, int column, const std::string& text) override;
    int listSelectionMark(int listId) override;
    int listNextSelected(int listId) override;
    void listLabelEdit(int listId, int row) override;
    void comboInsert(int id, int index, const std::string& text) override;
    void comboSelect(int id, int index) override;
    int comboSelection(int id) override;
    void lampShow(bool green) override;
    bool lampGreen() override;
    void lampTimerSet(int periodMs) override;
    void lampTimerKill() override;
    void messageBox(const std::string& text, const std::string& caption, bool owned) override;
    bool valueEntry(std::string& valueText) override;
    void aboutShow() override;
    void windowEnd() override;

    QuillonCore core_{*this};
    std::atomic<HWND> hwnd_{nullptr};
    DWORD thread_ = 0;
    HICON appIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    HBITMAP lampRedImage_ = nullptr;
    HBITMAP lampGreenImage_ = nullptr;
    HWND tips_ = nullptr;
    std::wstring tipText_;  // the text a tip shows, kept while it is shown
    // A box without an owner while it is up: the window it is centred on,
    // and its own window once it has opened (boxOpenHook sees it open, on
    // the thread in boxOpening_). Window's thread only.
    struct OwnerlessBox {
        HWND main = nullptr;
        HWND box = nullptr;
    };
    static LRESULT CALLBACK boxOpenHook(int code, WPARAM wParam, LPARAM lParam);
    static thread_local OwnerlessBox* boxOpening_;
    OwnerlessBox* boxUp_ = nullptr;
};

}  // namespace quillon

#endif  // QUILLON_WIN32_QUILLONDLGWIN32_H
