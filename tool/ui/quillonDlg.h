// The operator's window, IDD_QUILLON_DIALOG: port and rate, Start and Stop,
// the lamp, the four lists and the fields the test cycle fills, the baud
// change, the emergency code, the identity write, help and About.
//
// Every handler runs on the window's thread. The display operations of
// TestWindow may be called from any thread: they are carried out on the
// window's thread and the caller waits until they have been.
#ifndef QUILLON_UI_QUILLONDLG_H
#define QUILLON_UI_QUILLONDLG_H

#include <QDialog>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <string>

#include "kvTypes.h"
#include "testWindow.h"
#include "uartLink.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace quillon {

class ReportList;

class CQuillonDlg : public QDialog, public TestWindow, public LinkEvents {
    Q_OBJECT

public:
    explicit CQuillonDlg(QWidget* parent = nullptr);
    ~CQuillonDlg() override;

    // TestWindow.
    void listCellSet(int listId, int row, const std::string& text) override;
    void timeoutsTextSet(const std::string& text) override;
    void netTimeTextSet(const std::string& text) override;

    // LinkEvents.
    void openFailed(INT8U port, const std::string& device) override;
    void linkLost(INT8U port, const std::string& device) override;
    void linkRestored(INT8U port, const std::string& device) override;

    // Handlers.
    bool OnInitDialog();
    void OnSysCommand(unsigned id);
    void OnBnClickedStart();
    void OnBnClickedStop();
    void OnTimer(int timerId);
    void OnBnClickedChangeBaud();
    void OnBnClickedSendEmergency();
    void OnBnClickedHelp();
    void OnBnClickedClose();
    void OnNMDblclkInputList();
    void OnNMClickDevInfoList();

    // The identity-write conversion; shows "参数错误" / "错误" on a byte that
    // is no hexadecimal digit and then returns 0 with `valid` false.
    INT32U hexStrToValue(const char* text, bool* valid = nullptr);

    // The window's control with number `id` (IDOK, IDCANCEL, IDC_...).
    QWidget* control(int id) const;

    // The bound strings of the window's fields.
    QString timeoutText;
    QString netTimeText;
    QString emergencyText;

    // The two lamp images and the application icon.
    QIcon appIcon;
    QPixmap lampRedImage;
    QPixmap lampGreenImage;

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
    void controlsCreate();
    void dataExchange(bool pull);
    void controlEnable(int id, bool enabled);
    void controlTextSet(int id, const QString& text);
    void portParamShow(INT8U port, INT32U rate);
    void runEndWait();
    template <class F>
    void onWindowThread(F&& f);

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

    QTimer lampTimer_;  // IDT_LAMP
    bool closing_ = false;
};

}  // namespace quillon

#endif  // QUILLON_UI_QUILLONDLG_H
