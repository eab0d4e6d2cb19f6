/* SPDX-License-Identifier: MIT */
// What the dialog core needs of a window: the few operations on its controls,
// by their numbers in the template, that a toolkit carries out. The Qt window
// and the Win32 window each implement it; the core holds all behaviour.
//
// Every call comes on the window's thread, except runOnWindowThread,
// onWindowThread and displayFlushPost, which may come from any thread. Texts
// are UTF-8 unless said otherwise.
#ifndef QUILLON_DIALOG_DIALOGVIEW_H
#define QUILLON_DIALOG_DIALOGVIEW_H

#include <functional>
#include <string>

namespace quillon {

class DialogView {
public:
    virtual ~DialogView() = default;

    // Runs `f` on the window's thread and returns once it has run: at once on
    // that thread, else by the window's event loop, which keeps handling
    // these calls while the window waits in a handler or a modal run.
    virtual void runOnWindowThread(const std::function<void()>& f) = 0;
    // Handles the window's pending events (and the calls above) for at most
    // `ms` milliseconds, while a handler waits.
    virtual void eventsPump(int ms) = 0;
    // True on the window's thread.
    virtual bool onWindowThread() = 0;
    // From any thread: has the window's event loop call QuillonCore::
    // displayFlush on its thread once `delayMs` milliseconds have passed (0:
    // as soon as it handles its events), and returns at once. False when the
    // window cannot take the request (it is gone); the request is then lost.
    virtual bool displayFlushPost(int delayMs) = 0;

    // Text of an edit field.
    virtual void controlTextSet(int id, const std::string& text) = 0;
    virtual std::string controlText(int id) = 0;
    virtual void controlEnable(int id, bool enabled) = 0;
    // Whether the control has the window's focus; gives it the focus (and,
    // for a push button, the default-button state that goes with it).
    virtual bool controlFocused(int id) = 0;
    virtual void controlFocus(int id) = 0;

    // Lists in report view: columns, rows (column-0 text), cells.
    virtual void listColumnInsert(int listId, int column, const std::string& header, int widthPx) = 0;
    virtual void listRowInsert(int listId, int row, const std::string& label) = 0;
    virtual void listCellSet(int listId, int row, int column, const std::string& text) = 0;
    // The row selected last, -1 if none.
    virtual int listSelectionMark(int listId) = 0;
    // The first selected row, -1 if none.
    virtual int listNextSelected(int listId) = 0;
    // Gives the list the focus and opens the in-place editor on the label of
    // `row`; nothing takes the end of the edit.
    virtual void listLabelEdit(int listId, int row) = 0;

    // Combo boxes: entries by index, unsorted; the selection (-1: none).
    virtual void comboInsert(int id, int index, const std::string& text) = 0;
    virtual void comboSelect(int id, int index) = 0;
    virtual int comboSelection(int id) = 0;

    // The lamp: which of its two images it shows.
    virtual void lampShow(bool green) = 0;
    virtual bool lampGreen() = 0;
    // Timer IDT_LAMP; each period ends in QuillonCore::OnTimer. Setting it
    // again replaces it.
    virtual void lampTimerSet(int periodMs) = 0;
    virtual void lampTimerKill() = 0;

    // A modal box with one OK button and no icon, owned by the window (or by
    // none when `owned` is false); returns when OK is pressed.
    virtual void messageBox(const std::string& text, const std::string& caption, bool owned) = 0;
    // Runs the value entry dialog modally: true when it was ended by OK, with
    // the field's text (UTF-8) in `valueText`.
    virtual bool valueEntry(std::string& valueText) = 0;
    // Runs the About box modally.
    virtual void aboutShow() = 0;
    // Ends the window with the cancel result.
    virtual void windowEnd() = 0;
};

}  // namespace quillon

#endif  // QUILLON_DIALOG_DIALOGVIEW_H
