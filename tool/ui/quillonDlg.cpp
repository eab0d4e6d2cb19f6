// SPDX-License-Identifier: MIT
#include "quillonDlg.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QToolTip>

#include "aboutDlg.h"
#include "dlgLayout.h"
#include "reportList.h"
#include "resource.h"
#include "setDevInfo.h"
#include "uiImages.h"

namespace quillon {

namespace {

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// A field shows the start of its text, as a fresh edit control does.
void fieldTextSet(QLineEdit* edit, const QString& value)
{
    edit->setText(value);
    edit->setCursorPosition(0);
}

QPushButton* buttonMake(QWidget* parent, const char* name, const char* caption, QRect geometry)
{
    auto* button = new QPushButton(text(caption), parent);
    button->setObjectName(name);
    button->setGeometry(geometry);
    // A focused push button is the default one: Enter presses it. With the
    // focus anywhere else Enter presses the dialog's own default button.
    button->setAutoDefault(true);
    return button;
}

QLabel* labelMake(QWidget* parent, const char* caption, QRect geometry)
{
    auto* label = new QLabel(text(caption), parent);
    label->setGeometry(geometry);
    return label;
}

QGroupBox* groupMake(QWidget* parent, const char* caption, QRect geometry)
{
    auto* group = new QGroupBox(text(caption), parent);
    group->setGeometry(geometry);
    // Drawn behind the controls it frames, and never in their way.
    group->setAttribute(Qt::WA_TransparentForMouseEvents);
    group->setFocusPolicy(Qt::NoFocus);
    return group;
}

QLineEdit* editMake(QWidget* parent, const char* name, QRect geometry, bool readOnly)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(geometry);
    edit->setReadOnly(readOnly);
    return edit;
}

QComboBox* comboMake(QWidget* parent, const char* name, const DlgUnits& du, int x, int y, int w, int h)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(name);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    const int closedHeight = std::max(combo->sizeHint().height(), du.y(12));
    combo->setGeometry(du.x(x), du.y(y), du.x(w), closedHeight);
    // The template's height includes the dropped-down list: it opens with
    // as many entries as that height holds in the template's own font,
    // whatever font stands in for it here.
    combo->setMaxVisibleItems(templateFont().comboListRows(h));
    return combo;
}

}  // namespace

CQuillonDlg::CQuillonDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName("IDD_QUILLON_DIALOG");
    appIcon_ = appIconMake();
    controlsCreate();
    lampTimer_.setObjectName("lampTimer");
    lampTimer_.setSingleShot(false);
    connect(&lampTimer_, &QTimer::timeout, this, [this] { OnTimer(IDT_LAMP); });
    displayTimer_.setObjectName("displayTimer");
    displayTimer_.setSingleShot(true);
    connect(&displayTimer_, &QTimer::timeout, this, [this] { core_.displayFlush(); });
    OnInitDialog();
}

CQuillonDlg::~CQuillonDlg()
{
    // The engine's threads write into this window: they must be gone first.
    core_.runEndWait();
}

void CQuillonDlg::controlsCreate()
{
    setWindowTitle(text(kMainCaption));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    const QFont font = mainDialogFont();
    setFont(font);
    const DlgUnits du(font);

    // In template order, which is also the order of the Tab key.
    startButton_ = buttonMake(this, "IDOK", "开始测试", du.rect(345, 185, 54, 16));
    startButton_->setDefault(true);
    closeButton_ = buttonMake(this, "IDCANCEL", "关闭", du.rect(345, 276, 55, 16));
    devInfoList_ = new ReportList(IDC_LIST_DEVINFO, true, false, this);
    devInfoList_->setObjectName("IDC_LIST_DEVINFO");
    devInfoList_->setGeometry(du.rect(35, 45, 168, 73));
    groupMake(this, "设备信息", du.rect(21, 28, 207, 99))->lower();
    inputList_ = new ReportList(IDC_LIST_INPUT, false, true, this);
    inputList_->setObjectName("IDC_LIST_INPUT");
    inputList_->setGeometry(du.rect(32, 158, 118, 148));
    outputList_ = new ReportList(IDC_LIST_OUTPUT, false, false, this);
    outputList_->setObjectName("IDC_LIST_OUTPUT");
    outputList_->setGeometry(du.rect(182, 157, 119, 149));
    groupMake(this, "数据区输入/输出", du.rect(21, 142, 295, 178))->lower();
    labelMake(this, "节点状态：", du.rect(259, 41, 43, 9));
    nodeInfoList_ = new ReportList(IDC_LIST_NODEINFO, false, false, this);
    nodeInfoList_->setObjectName("IDC_LIST_NODEINFO");
    nodeInfoList_->setGeometry(du.rect(257, 55, 127, 62));
    groupMake(this, "节点信息", du.rect(245, 28, 155, 98))->lower();
    lamp_ = new QLabel(this);
    lamp_->setObjectName("IDC_STATUS_LAMP");
    // A static image takes the size of its image.
    lamp_->setGeometry(QRect(du.rect(303, 38, 15, 14).topLeft(), QSize(16, 16)));
    labelMake(this, "命令超时次数：", du.rect(259, 134, 57, 8));
    timeoutsEdit_ = editMake(this, "IDC_EDIT_TIMEOUTS", du.rect(324, 132, 76, 12), true);
    timeoutsEdit_->setEnabled(false);
    labelMake(this, "串口参数：", du.rect(31, 13, 41, 8));
    portParamEdit_ = editMake(this, "IDC_EDIT_PORTPARAM", du.rect(76, 13, 142, 12), true);
    portParamEdit_->setEnabled(false);
    setPortButton_ = buttonMake(this, "IDC_BTN_SETPORT", "设置串口参数", du.rect(345, 245, 56, 17));
    stopButton_ = buttonMake(this, "IDC_BTN_STOP", "停止测试", du.rect(345, 215, 54, 16));
    changeBaudButton_ = buttonMake(this, "IDC_BTN_CHANGEBAUD", "改变波特率", du.rect(344, 11, 58, 15));
    baudCombo_ = comboMake(this, "IDC_COMBO_BAUD", du, 278, 13, 57, 85);
    portCombo_ = comboMake(this, "IDC_COMBO_PORT", du, 228, 13, 37, 55);
    netTimeEdit_ = editMake(this, "IDC_EDIT_NETTIME", du.rect(80, 327, 162, 13), true);
    labelMake(this, "网络时间标识:", du.rect(25, 330, 53, 8));
    emergencyEdit_ = editMake(this, "IDC_EDIT_EMERGENCY", du.rect(258, 327, 91, 13), false);
    emergencyButton_ = buttonMake(this, "IDC_BTN_EMERGENCY", "发送紧急代码", du.rect(352, 327, 54, 13));
    helpButton_ = buttonMake(this, "IDC_BTN_HELP", "HELP(使用说明)", du.rect(331, 303, 74, 15));

    connect(startButton_, &QPushButton::clicked, this, &CQuillonDlg::OnBnClickedStart);
    connect(closeButton_, &QPushButton::clicked, this, &CQuillonDlg::OnBnClickedClose);
    connect(stopButton_, &QPushButton::clicked, this, &CQuillonDlg::OnBnClickedStop);
    connect(changeBaudButton_, &QPushButton::clicked, this, &CQuillonDlg::OnBnClickedChangeBaud);
    connect(emergencyButton_, &QPushButton::clicked, this, &CQuillonDlg::OnBnClickedSendEmergency);
    connect(helpButton_, &QPushButton::clicked, this, &CQuillonDlg::OnBnClickedHelp);
    // The identity write opens a modal dialog: after the list is done with
    // the click that asked for it.
    connect(devInfoList_, &ReportList::clickNotified, this, &CQuillonDlg::OnNMClickDevInfoList,
            Qt::QueuedConnection);
    connect(inputList_, &ReportList::dblClickNotified, this, &CQuillonDlg::OnNMDblclkInputList);
    // The port list's tip names the device behind the selected port, as the
    // link maps it at the moment the tip is asked for.
    portCombo_->lineEdit()->installEventFilter(this);
    // Both lists' filters see the Enter key their fields would swallow.
    portCombo_->installEventFilter(this);
    baudCombo_->installEventFilter(this);

    // The system menu's usual entries; initialisation appends About.
    systemMenu_ = new QMenu(this);
    systemMenu_->setObjectName("systemMenu");
    systemMenu_->addAction(text("最小化(&N)"), this, [this] { OnSysCommand(SC_MINIMIZE); });
    systemMenu_->addAction(text("关闭(&C)\tAlt+F4"), this, [this] { OnSysCommand(SC_CLOSE); });

    setFixedSize(du.size(427, 356));
    // Centred on the screen, as a dialog with no owner opens; the dialogs it
    // owns open centred on it.
    if (const QScreen* shown = screen()) {
        const QRect area = shown->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

bool CQuillonDlg::OnInitDialog()
{
    const QString aboutText = text(kAboutMenuText);
    if (systemMenu_ && !aboutText.isEmpty()) {
        systemMenu_->addSeparator();
        QAction* about = systemMenu_->addAction(aboutText, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
        about->setObjectName("IDM_ABOUTBOX");
        auto* shortcut = new QAction(this);
        shortcut->setShortcut(QKeySequence(Qt::ALT | Qt::Key_A));
        shortcut->setShortcutContext(Qt::WindowShortcut);
        connect(shortcut, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
        addAction(shortcut);
    }
    setWindowIcon(appIcon_);
    lampRedImage_ = QPixmap::fromImage(lampImageMake(false));
    lampGreenImage_ = QPixmap::fromImage(lampImageMake(true));
    core_.OnInitDialog();
    startButton_->setFocus();
    return true;
}

QWidget* CQuillonDlg::control(int id) const
{
    switch (id) {
        case IDOK:
            return startButton_;
        case IDCANCEL:
            return closeButton_;
        case IDC_LIST_DEVINFO:
            return devInfoList_;
        case IDC_LIST_INPUT:
            return inputList_;
        case IDC_LIST_OUTPUT:
            return outputList_;
        case IDC_LIST_NODEINFO:
            return nodeInfoList_;
        case IDC_STATUS_LAMP:
            return lamp_;
        case IDC_EDIT_TIMEOUTS:
            return timeoutsEdit_;
        case IDC_COMBO_BAUD:
            return baudCombo_;
        case IDC_EDIT_PORTPARAM:
            return portParamEdit_;
        case IDC_BTN_SETPORT:
            return setPortButton_;
        case IDC_BTN_STOP:
            return stopButton_;
        case IDC_BTN_CHANGEBAUD:
            return changeBaudButton_;
        case IDC_COMBO_PORT:
            return portCombo_;
        case IDC_EDIT_NETTIME:
            return netTimeEdit_;
        case IDC_EDIT_EMERGENCY:
            return emergencyEdit_;
        case IDC_BTN_EMERGENCY:
            return emergencyButton_;
        case IDC_BTN_HELP:
            return helpButton_;
        default:
            return nullptr;
    }
}

ReportList* CQuillonDlg::list(int id) const
{
    return qobject_cast<ReportList*>(control(id));
}

QComboBox* CQuillonDlg::combo(int id) const
{
    return qobject_cast<QComboBox*>(control(id));
}

void CQuillonDlg::runOnWindowThread(const std::function<void()>& f)
{
    if (QThread::currentThread() == thread())
        f();
    else
        QMetaObject::invokeMethod(this, f, Qt::BlockingQueuedConnection);
}

void CQuillonDlg::eventsPump(int ms)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
}

bool CQuillonDlg::onWindowThread()
{
    return QThread::currentThread() == thread();
}

bool CQuillonDlg::displayFlushPost(int delayMs)
{
    // The timer is started on the window's thread; the request is dropped
    // with the window should it go first.
    return QMetaObject::invokeMethod(
        this, [this, delayMs] { displayTimer_.start(delayMs); }, Qt::QueuedConnection);
}

void CQuillonDlg::controlTextSet(int id, const std::string& value)
{
    auto* edit = qobject_cast<QLineEdit*>(control(id));
    if (!edit) return;
    const QString shown = QString::fromStdString(value);
    fieldTextSet(edit, shown);
    // The port parameter field is narrower than its text and disabled, so it
    // cannot be scrolled: its tip shows all of it.
    if (id == IDC_EDIT_PORTPARAM) edit->setToolTip(shown);
}

std::string CQuillonDlg::controlText(int id)
{
    auto* edit = qobject_cast<QLineEdit*>(control(id));
    return edit ? edit->text().toStdString() : std::string();
}

void CQuillonDlg::controlEnable(int id, bool enabled)
{
    if (QWidget* widget = control(id)) widget->setEnabled(enabled);
}

void CQuillonDlg::listColumnInsert(int listId, int column, const std::string& header, int widthPx)
{
    if (ReportList* l = list(listId)) {
        l->columnInsert(column, QString::fromStdString(header));
        l->columnWidthSet(column, widthPx);
    }
}

void CQuillonDlg::listRowInsert(int listId, int row, const std::string& label)
{
    if (ReportList* l = list(listId)) l->rowInsert(row, QString::fromStdString(label));
}

void CQuillonDlg::listCellSet(int listId, int row, int column, const std::string& value)
{
    if (ReportList* l = list(listId)) l->cellTextSet(row, column, QString::fromStdString(value));
}

int CQuillonDlg::listSelectionMark(int listId)
{
    ReportList* l = list(listId);
    return l ? l->selectionMark() : -1;
}

int CQuillonDlg::listNextSelected(int listId)
{
    ReportList* l = list(listId);
    return l ? l->nextSelected() : -1;
}

void CQuillonDlg::listLabelEdit(int listId, int row)
{
    if (ReportList* l = list(listId)) {
        l->setFocus();
        l->labelEdit(row);
    }
}

void CQuillonDlg::comboInsert(int id, int index, const std::string& value)
{
    if (QComboBox* c = combo(id)) c->insertItem(index, QString::fromStdString(value));
}

void CQuillonDlg::comboSelect(int id, int index)
{
    if (QComboBox* c = combo(id)) c->setCurrentIndex(index);
}

bool CQuillonDlg::controlFocused(int id)
{
    QWidget* widget = control(id);
    return widget && focusWidget() == widget;
}

void CQuillonDlg::controlFocus(int id)
{
    if (QWidget* widget = control(id)) widget->setFocus(Qt::OtherFocusReason);
}

int CQuillonDlg::comboSelection(int id)
{
    QComboBox* c = combo(id);
    return c ? c->currentIndex() : -1;
}

void CQuillonDlg::lampShow(bool green)
{
    lamp_->setPixmap(green ? lampGreenImage_ : lampRedImage_);
}

bool CQuillonDlg::lampGreen()
{
    return lamp_->pixmap().cacheKey() == lampGreenImage_.cacheKey();
}

void CQuillonDlg::lampTimerSet(int periodMs)
{
    lampTimer_.start(periodMs);
}

void CQuillonDlg::lampTimerKill()
{
    lampTimer_.stop();
}

void CQuillonDlg::messageBox(const std::string& value, const std::string& caption, bool owned)
{
    messageBoxShow(owned ? this : nullptr, QString::fromStdString(value), QString::fromStdString(caption));
}

void CQuillonDlg::messageBoxShow(QWidget* owner, const QString& value, const QString& caption)
{
    QMessageBox box(QMessageBox::NoIcon, caption, value, QMessageBox::Ok, owner);
    // Owned or not, the box blocks input to every window of the program
    // while it is up, so no handler runs beneath it.
    box.setWindowModality(Qt::ApplicationModal);
    // Nothing keeps a box without an owner above the main window, as an
    // owner would: it stays on top and opens centred on the main window, in
    // front and active. (An activation the window system gives the main
    // window while the box is up, Qt hands on to the box.)
    if (!owner) {
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        // Once shown, at the size it has taken.
        QTimer::singleShot(0, &box, [this, &box] {
            box.move(frameGeometry().center() - box.frameGeometry().center() + box.pos());
            box.raise();
            box.activateWindow();
        });
    }
    box.setTextFormat(Qt::PlainText);
    box.setFont(font());
    box.button(QMessageBox::Ok)->setText(text(kOkText));
    // Lines break where the text breaks them, as the system's boxes do: the
    // box is made as wide as the widest line.
    int widest = 0;
    const QFontMetrics metrics(box.font());
    for (const QString& line : value.split('\n'))
        widest = std::max(widest, metrics.horizontalAdvance(line.trimmed()));
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(widest + 2 * metrics.averageCharWidth(), 0), grid->rowCount(), 0, 1,
                      grid->columnCount());
    box.exec();
}

bool CQuillonDlg::valueEntry(std::string& valueText)
{
    CSetDevInfo entry(this);
    entry.exec();
    valueText = entry.valueText;
    return entry.confirmed == 1;
}

void CQuillonDlg::aboutShow()
{
    CAboutDlg about(this);
    about.exec();
}

void CQuillonDlg::windowEnd()
{
    QDialog::done(QDialog::Rejected);
}

void CQuillonDlg::OnSysCommand(unsigned id)
{
    if (core_.OnSysCommand(id)) return;
    switch (id & 0xFFF0) {
        case SC_CLOSE:
            OnBnClickedClose();
            break;
        case SC_MINIMIZE:
            showMinimized();
            break;
        default:
            break;
    }
}

bool CQuillonDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ToolTip && (watched == portCombo_ || watched == portCombo_->lineEdit())) {
        const std::string device = core_.portTip();
        auto* help = static_cast<QHelpEvent*>(event);
        if (device.empty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), QString::fromStdString(device), portCombo_);
        return true;
    }
    // An editable combo box keeps Enter to itself while its list is closed;
    // in a dialog, Enter in a field is the default button.
    if (event->type() == QEvent::KeyPress && (watched == portCombo_ || watched == baudCombo_)) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* box = static_cast<QComboBox*>(watched);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !box->view()->isVisible()) {
            keyPressEvent(key);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CQuillonDlg::contextMenuEvent(QContextMenuEvent* event)
{
    systemMenu_->exec(event->globalPos());
}

void CQuillonDlg::reject()
{
    OnBnClickedClose();
}

}  // namespace quillon
