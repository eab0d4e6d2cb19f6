/* SPDX-License-Identifier: MIT */
// The operator's window, IDD_QUILLON_DIALOG: port and rate, Start and Stop,
// the lamp, the four lists and the fields the test cycle fills, the baud
// change, the emergency code, the identity write, help and About.
//
// The Qt face of the dialog core: the widgets, laid out from the template in
// dialog units, and the view operations the core drives them through. Every
// handler runs on the window's thread; the core's display operations may be
// called from any thread and are carried out on the window's thread.
#ifndef QUILLON_UI_QUILLONDLG_H
#define QUILLON_UI_QUILLONDLG_H

#include <QDialog>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <string>

#include "dialogView.h"
#include "quillonCore.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace quillon {

class ReportList;

class CQuillonDlg : public QDialog, private DialogView {
    Q_OBJECT

public:
    explicit CQuillonDlg(QWidget* parent = nullptr);
    ~CQuillonDlg() override;

    // The window's behaviour, and the window the engine writes into.
    QuillonCore& core() { return core_; }

    // Handlers: the events of the window's controls arrive here.
    bool OnInitDialog();
    void OnSysCommand(unsigned id);
    void OnBnClickedStart() { core_.OnBnClickedStart(); }
    void OnBnClickedStop() { core_.OnBnClickedStop(); }
    void OnTimer(int timerId) { core_.OnTimer(timerId); }
    void OnBnClickedChangeBaud() { core_.OnBnClickedChangeBaud(); }
    void OnBnClickedSendEmergency() { core_.OnBnClickedSendEmergency(); }
    void OnBnClickedHelp() { core_.OnBnClickedHelp(); }
    void OnBnClickedClose() { core_.OnBnClickedClose(); }
    void OnNMDblclkInputList() { core_.OnNMDblclkInputList(); }
    void OnNMClickDevInfoList() { core_.OnNMClickDevInfoList(); }

    // The window's control with number `id` (IDOK, IDCANCEL, IDC_...).
    QWidget* control(int id) const;

    // The menu that stands in for the system menu (right click, Alt+A).
    QMenu* systemMenu() const { return systemMenu_; }

    // Esc and the close box run Close.
    void reject() override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Shows a modal box with one OK button and no icon; a null owner gives a
    // box of its own. Overridable so that a host can route boxes elsewhere.
    virtual void messageBoxShow(QWidget* owner, const QString& text, const QString& caption);

private:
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

    void controlsCreate();
    ReportList* list(int id) const;
    QComboBox* combo(int id) const;

    QuillonCore core_{*this};
    QIcon appIcon_;
    QPixmap lampRedImage_;
    QPixmap lampGreenImage_;

    QPushButton* startButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    ReportList* devInfoList_ = nullptr;
    ReportList* inputList_ = nullptr;
    ReportList* outputList_ = nullptr;
    ReportList* nodeInfoList_ = nullptr;
    QLabel* lamp_ = nullptr;
    QLineEdit* timeoutsEdit_ = nullptr;
    QLineEdit* portParamEdit_ = nullptr;
    QPushButton* setPortButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QPushButton* changeBaudButton_ = nullptr;
    QComboBox* baudCombo_ = nullptr;
    QComboBox* portCombo_ = nullptr;
    QLineEdit* netTimeEdit_ = nullptr;
    QLineEdit* emergencyEdit_ = nullptr;
    QPushButton* emergencyButton_ = nullptr;
    QPushButton* helpButton_ = nullptr;
    QMenu* systemMenu_ = nullptr;

    QTimer lampTimer_;     // IDT_LAMP
    QTimer displayTimer_;  // the core's display flushes
};

}  // namespace quillon

#endif  // QUILLON_UI_QUILLONDLG_H
