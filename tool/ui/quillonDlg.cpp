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
#include <QThread>
#include <QToolTip>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "aboutDlg.h"
#include "dlgLayout.h"
#include "engine.h"
#include "frameTx.h"
#include "gbkText.h"
#include "reportList.h"
#include "resource.h"
#include "setDevInfo.h"
#include "uiImages.h"
#include "uiParse.h"

namespace quillon {

namespace {

constexpr INT8U kCmdIdentityWrite = 0x02;
constexpr INT8U kCmdEmergency = 0x15;
constexpr INT8U kCmdBaudChange = 0x18;
constexpr INT32U kAckLimit = 500;

// Mode of the identity write of each row: each row writes the field it
// shows, so rows 1 (hardware version) and 2 (software version) use the
// modes the identity read shows in them.
constexpr INT8U kIdentityWriteModes[7] = {1, 3, 2, 4, 6, 5, 7};
constexpr int kNameRow = 6;
constexpr std::size_t kNameBytes = 11;
constexpr std::size_t kHexChars = 9;

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// A cell shows one line: the line end the identity and node texts carry is
// not drawn.
QString cellLine(const std::string& gbk)
{
    QString line = QString::fromStdString(gbkToUtf8(gbk));
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    return line;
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
    appIcon = appIconMake();
    timeoutCount = 0;
    linkEventsSet(this);
    controlsCreate();
    lampTimer_.setSingleShot(false);
    connect(&lampTimer_, &QTimer::timeout, this, [this] { OnTimer(IDT_LAMP); });
    OnInitDialog();
}

CQuillonDlg::~CQuillonDlg()
{
    // The engine's threads hold this window: they must be gone first.
    runEndWait();
    linkEventsSet(nullptr);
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
    controlEnable(IDC_BTN_CHANGEBAUD, false);
    setWindowIcon(appIcon);
    timeoutCount = 0;

    devInfoList_->columnInsert(0, text("名称"));
    devInfoList_->columnInsert(1, text("信息"));
    devInfoList_->columnWidthSet(0, 100);
    devInfoList_->columnWidthSet(1, 120);
    static const char* const kDevInfoRows[] = {
        "设备类型:", "硬件版本:", "软件版本:", "产品代码:", "产品SN  :", "产品修订:", "产品名称:"};
    for (int row = 0; row < 7; ++row) devInfoList_->rowInsert(row, text(kDevInfoRows[row]));

    inputList_->columnInsert(0, text("输入区序号"));
    inputList_->columnInsert(1, text("数据"));
    inputList_->columnWidthSet(0, 100);
    inputList_->columnWidthSet(1, 50);
    for (int row = 0; row < 96; ++row) inputList_->rowInsert(row, QString("InputBuf%1:").arg(row));

    outputList_->columnInsert(0, text("输出区序号"));
    outputList_->columnInsert(1, text("数据"));
    outputList_->columnWidthSet(0, 100);
    outputList_->columnWidthSet(1, 50);
    for (int row = 0; row < 96; ++row) outputList_->rowInsert(row, QString("OutputBuf%1:").arg(row));

    nodeInfoList_->columnInsert(0, text("名称"));
    nodeInfoList_->columnInsert(1, text("状态"));
    nodeInfoList_->columnWidthSet(0, 80);
    nodeInfoList_->columnWidthSet(1, 100);
    static const char* const kNodeRows[] = {"状态：", "节ID：", "波特率索引：", "波特率值："};
    for (int row = 0; row < 4; ++row) nodeInfoList_->rowInsert(row, text(kNodeRows[row]));

    lampRedImage = QPixmap::fromImage(lampImageMake(QColor(255, 0, 0)));
    lampGreenImage = QPixmap::fromImage(lampImageMake(QColor(0, 255, 0)));
    lamp_->setPixmap(lampRedImage);

    controlEnable(IDC_BTN_EMERGENCY, false);
    for (int port = 1; port <= 20; ++port) portCombo_->insertItem(port - 1, QString("COM%1").arg(port));
    portCombo_->setCurrentIndex(0);
    // Each entry shows the rate its selection starts a run at.
    for (int index = 0; index < 8; ++index) baudCombo_->insertItem(index, QString::number(baudRateOf(index)));
    baudCombo_->setCurrentIndex(7);

    emergencyText = text(kEmergencyInitial);
    controlEnable(IDC_BTN_STOP, false);
    controlEnable(IDC_BTN_SETPORT, false);
    dataExchange(false);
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

void CQuillonDlg::controlEnable(int id, bool enabled)
{
    if (QWidget* widget = control(id)) widget->setEnabled(enabled);
}

void CQuillonDlg::controlTextSet(int id, const QString& value)
{
    auto* edit = qobject_cast<QLineEdit*>(control(id));
    if (!edit) return;
    fieldTextSet(edit, value);
    // The port parameter field is narrower than its text and disabled, so it
    // cannot be scrolled: its tip shows all of it.
    if (id == IDC_EDIT_PORTPARAM) edit->setToolTip(value);
}

void CQuillonDlg::dataExchange(bool pull)
{
    if (pull) {
        timeoutText = timeoutsEdit_->text();
        netTimeText = netTimeEdit_->text();
        emergencyText = emergencyEdit_->text();
    } else {
        fieldTextSet(timeoutsEdit_, timeoutText);
        fieldTextSet(netTimeEdit_, netTimeText);
        fieldTextSet(emergencyEdit_, emergencyText);
    }
}

void CQuillonDlg::portParamShow(INT8U port, INT32U rate)
{
    controlTextSet(IDC_EDIT_PORTPARAM, text(kPortParamFormat).arg(port).arg(rate));
}

template <class F>
void CQuillonDlg::onWindowThread(F&& f)
{
    if (QThread::currentThread() == thread())
        f();
    else
        QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::BlockingQueuedConnection);
}

void CQuillonDlg::listCellSet(int listId, int row, const std::string& value)
{
    onWindowThread([&] {
        if (auto* list = qobject_cast<ReportList*>(control(listId)))
            list->cellTextSet(row, 1, cellLine(value));
    });
}

void CQuillonDlg::timeoutsTextSet(const std::string& value)
{
    onWindowThread([&] { fieldTextSet(timeoutsEdit_, QString::fromStdString(gbkToUtf8(value))); });
}

void CQuillonDlg::netTimeTextSet(const std::string& value)
{
    onWindowThread([&] { fieldTextSet(netTimeEdit_, QString::fromStdString(gbkToUtf8(value))); });
}

void CQuillonDlg::openFailed(INT8U, const std::string&)
{
    onWindowThread([&] { messageBoxShow(nullptr, text(kOpenFailedText), text(kOpenFailedCaption)); });
}

void CQuillonDlg::linkLost(INT8U port, const std::string& device)
{
    std::printf("COM%u (%s): 串口断开，正在重试\n", static_cast<unsigned>(port), device.c_str());
    std::fflush(stdout);
}

void CQuillonDlg::linkRestored(INT8U port, const std::string& device)
{
    std::printf("COM%u (%s): 串口已恢复\n", static_cast<unsigned>(port), device.c_str());
    std::fflush(stdout);
}

void CQuillonDlg::messageBoxShow(QWidget* owner, const QString& value, const QString& caption)
{
    QMessageBox box(QMessageBox::NoIcon, caption, value, QMessageBox::Ok, owner);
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

void CQuillonDlg::OnSysCommand(unsigned id)
{
    switch (id & 0xFFF0) {
        case IDM_ABOUTBOX: {
            if (closing_) break;
            CAboutDlg about(this);
            about.exec();
            break;
        }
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
        const std::string device = portDevicePath(portNumberOf(portCombo_->currentIndex()));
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
        auto* combo = static_cast<QComboBox*>(watched);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !combo->view()->isVisible()) {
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

void CQuillonDlg::OnBnClickedStart()
{
    if (closing_) return;
    const INT32U rate = baudRateOf(baudCombo_->currentIndex());
    const INT8U port = portNumberOf(portCombo_->currentIndex());
    if (!testRunStart(this, port, rate)) return;
    controlEnable(IDC_BTN_CHANGEBAUD, true);
    portParamShow(port, rate);
    lampTimer_.start(1000);
    controlEnable(IDOK, false);
    controlEnable(IDC_BTN_EMERGENCY, true);
    controlEnable(IDC_BTN_STOP, true);
}

void CQuillonDlg::OnBnClickedStop()
{
    testRunStop();
    controlEnable(IDOK, true);
}

void CQuillonDlg::OnTimer(int)
{
    lampTimer_.stop();
    const bool red = lamp_->pixmap().cacheKey() == lampRedImage.cacheKey();
    lamp_->setPixmap(red ? lampGreenImage : lampRedImage);
    lampTimer_.start(1000);
}

void CQuillonDlg::OnBnClickedChangeBaud()
{
    if (closing_) return;  // Close is waiting for the run to end
    const int selected = baudCombo_->currentIndex();
    const INT32U rate = baudRateOf(selected);
    const INT8U index = baudIndexOf(selected);
    cmdFrameSend(&index, kCmdBaudChange, 0, 2);
    if (ackWait(kCmdBaudChange, 0, kAckLimit) == 0xFF) timeoutLogWrite(this, kBaudTimeoutMessage);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const INT8U port = portNumberOf(portCombo_->currentIndex());
    uartPortOpen(port, rate);
    portParamShow(port, rate);
}

void CQuillonDlg::OnBnClickedSendEmergency()
{
    if (closing_) return;  // Close is waiting for the run to end
    dataExchange(true);
    const std::array<INT8U, 5> code = emergencyCodeParse(utf8ToGbk(emergencyText.toStdString()));
    cmdFrameSend(code.data(), kCmdEmergency, 0, 6);
}

void CQuillonDlg::OnBnClickedHelp()
{
    messageBoxShow(this, text(kHelpText), text(kProgramName));
}

void CQuillonDlg::runEndWait()
{
    if (testRunActive()) testRunStop();
    // The test thread waits for its display writes on this thread: keep
    // handling events until both threads have ended.
    while (!testRunWait(std::chrono::milliseconds(10)))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void CQuillonDlg::OnBnClickedClose()
{
    if (closing_) return;
    closing_ = true;
    runEndWait();
    uartPortClose();
    QDialog::done(QDialog::Rejected);
    closing_ = false;
}

void CQuillonDlg::reject()
{
    OnBnClickedClose();
}

void CQuillonDlg::OnNMDblclkInputList()
{
    const int row = inputList_->nextSelected();
    if (row < 0) return;
    inputList_->setFocus();
    inputList_->labelEdit(row);
}

INT32U CQuillonDlg::hexStrToValue(const char* value, bool* valid)
{
    INT32U result = 0;
    const bool ok = hexValueParse(std::string_view(value, std::strlen(value)), result);
    if (!ok) messageBoxShow(this, text(kParamErrorText), text(kParamErrorCaption));
    if (valid) *valid = ok;
    return ok ? result : 0;
}

void CQuillonDlg::OnNMClickDevInfoList()
{
    if (closing_) return;  // Close is waiting for the run to end
    const int row = devInfoList_->selectionMark();
    CSetDevInfo entry(this);
    INT8U buffer[20] = {};
    entry.exec();
    if (entry.confirmed != 1) return;
    if (row == kNameRow) {
        std::memcpy(buffer, entry.valueText.data(), std::min(entry.valueText.size(), kNameBytes));
    } else {
        char hex[kHexChars + 1] = {};
        std::memcpy(hex, entry.valueText.data(), std::min(entry.valueText.size(), kHexChars));
        bool valid = false;
        const INT32U value = hexStrToValue(hex, &valid);
        // A value the operator did not enter is never written.
        if (!valid) return;
        for (int i = 0; i < 4; ++i) buffer[i] = static_cast<INT8U>(value >> (8 * i));
    }
    if (row < 0 || row > kNameRow) return;
    const INT8U mode = kIdentityWriteModes[row];
    cmdFrameSend(buffer, kCmdIdentityWrite, mode, row == kNameRow ? 12 : 5);
    ackWait(kCmdIdentityWrite, mode, kAckLimit);
}

}  // namespace quillon
