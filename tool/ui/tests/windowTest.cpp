// SPDX-License-Identifier: MIT
// The operator's window through its real widgets, against a pseudo-terminal
// that plays the module (the exact bytes the window sends) and, where the
// cycle must run, answers every frame.
#include <termios.h>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "aboutDlg.h"
#include "ackTableTool.h"
#include "engine.h"
#include "gbkConvert.h"
#include "gbkText.h"
#include "ptyModule.h"
#include "quillonApp.h"
#include "quillonDlg.h"
#include "quillonVersion.h"
#include "reportList.h"
#include "resource.h"
#include "ser2netServer.h"
#include "setDevInfo.h"
#include "simProcess.h"
#include "telnetStandIn.h"
#include "uartLink.h"

// libgensio 2.6 does not free the record of a COM-port request still
// unanswered when its connection closes (the stand-in server of the remote
// port leaves requests unanswered): the leak checker is told so.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:sergensio_baud\nleak:sergensio_datasize\nleak:sergensio_parity\nleak:sergensio_stopbits\n";
}

using namespace quillon;
using namespace quillon::test;

namespace {

constexpr int kLong = 15000;      // generous limit of every wait on behaviour
constexpr int kPortsListed = 20;  // COM1 to COM20
// The folder of the user's settings the window reads (XDG_CONFIG_HOME): made
// by main, empty unless a case writes the port map into it.
QString configDir;

QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

// Acts on the modal dialogs, boxes and popup menus that open next, one
// action each, in order, and keeps their titles and texts.
class ModalActions : public QObject {
public:
    using Action = std::function<void(QWidget*)>;
    explicit ModalActions(QList<Action> actions) : actions_(std::move(actions))
    {
        connect(&timer_, &QTimer::timeout, this, &ModalActions::poll);
        timer_.start(20);
    }
    int handled() const { return next_; }
    bool allHandled() const { return next_ == actions_.size(); }
    QStringList titles;
    QStringList texts;

private:
    void poll()
    {
        QWidget* widget = QApplication::activePopupWidget();
        if (!widget) widget = QApplication::activeModalWidget();
        if (!widget || widget == last_ || next_ >= actions_.size() || !widget->isVisible()) return;
        last_ = widget;
        titles.append(widget->windowTitle());
        auto* box = qobject_cast<QMessageBox*>(widget);
        texts.append(box ? box->text() : QString());
        actions_[next_++](widget);
    }
    QList<Action> actions_;
    qsizetype next_ = 0;
    QPointer<QWidget> last_;
    QTimer timer_;
};

void boxOk(QWidget* widget)
{
    auto* box = qobject_cast<QMessageBox*>(widget);
    QVERIFY(box);
    QCOMPARE(box->icon(), QMessageBox::NoIcon);
    QCOMPARE(box->buttons().size(), 1);
    box->button(QMessageBox::Ok)->click();
}

// The value entry dialog: type `value`, then end it by `how`.
enum class EntryEnd { Ok, EnterKey, Cancel, EscKey, CloseBox };

ModalActions::Action entryAction(const QString& value, EntryEnd how)
{
    return [value, how](QWidget* widget) {
        auto* entry = qobject_cast<CSetDevInfo*>(widget);
        QVERIFY(entry);
        auto* edit = entry->findChild<QLineEdit*>("IDC_EDIT_VALUE");
        QVERIFY(edit);
        QVERIFY(edit->text().isEmpty());
        edit->setText(value);
        switch (how) {
            case EntryEnd::Ok:
                entry->findChild<QPushButton*>("IDOK")->click();
                break;
            case EntryEnd::EnterKey:
                QTest::keyClick(edit, Qt::Key_Return);
                break;
            case EntryEnd::Cancel:
                entry->findChild<QPushButton*>("IDCANCEL")->click();
                break;
            case EntryEnd::EscKey:
                QTest::keyClick(edit, Qt::Key_Escape);
                break;
            case EntryEnd::CloseBox:
                entry->close();
                break;
        }
    };
}

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void initialWindow();
    void controlStatesThroughARun();
    void startWhileTheLastRunEnds();
    void enterKey_data();
    void enterKey();
    void toolkitTextsAreChinese();
    void dropDownLists();
    void tipsShowWhatFieldsCannot();
    void baudChangeFrames();
    void baudChangeWithoutSelection();
    void baudChangeAfterStop_data();
    void baudChangeAfterStop();
    void emergencyFrames();
    void identityWrite_data();
    void identityWrite();
    void identityWriteWithNoRowMarked();
    void closeWhileRunning_data();
    void closeWhileRunning();
    void openFailedBoxStaysInFront();
    void controlsWhileABoxIsUp_data();
    void controlsWhileABoxIsUp();
    void lampAlternates();
    void textProblemShownOnceInABox();
    void runNoticesShownOnceARun();
    void helpBox();
    void aboutEntry();
    void inputLabelEdit();
    void displayFromAnotherThread();
    void linkStateInThePortField();
    void writesReadBackAgainstTheSimulatedModule();
    void afterStopTheListsShowTheLastCycle();
    void remotePortOfThePortMap();

private:
    // A shown window and the module on port `port`.
    void windowOpen(int port);
    ReportList* list(int id) { return qobject_cast<ReportList*>(dlg_->control(id)); }
    QPushButton* button(int id) { return qobject_cast<QPushButton*>(dlg_->control(id)); }
    QLineEdit* edit(int id) { return qobject_cast<QLineEdit*>(dlg_->control(id)); }
    QComboBox* combo(int id) { return qobject_cast<QComboBox*>(dlg_->control(id)); }
    void runStart(int portIndex, int rateIndex);
    // A shown window and a run started from it on COM<port> against the
    // simulated module `sim`, started with `args`.
    void simRunStart(orvan::simtest::SimProcess& sim, const std::vector<std::string>& args, int port);
    void runStopAndEnd();
    void devInfoClick(int row);

    QTemporaryDir workDir_;
    std::unique_ptr<PtyModule> module_;
    std::unique_ptr<CQuillonDlg> dlg_;
};

void WindowTest::initTestCase()
{
    // The timeout logs go to the working directory.
    QVERIFY(workDir_.isValid());
    QVERIFY(QDir::setCurrent(workDir_.path()));
}

void WindowTest::init()
{
    ackTableReset();
    // Every port of the list names a device that cannot exist until a case
    // points it at its terminal, so a case never reaches the machine's own
    // serial ports (the defaults of unmapped ports), nor a terminal an earlier
    // case left behind.
    for (int port = 1; port <= kPortsListed; ++port) {
        const QString absent = workDir_.filePath(QString("absent/COM%1").arg(port));
        portDeviceSet(port, absent.toStdString());
    }
}

void WindowTest::cleanup()
{
    dlg_.reset();  // ends a run still active
    uartPortClose();
    module_.reset();
}

void WindowTest::windowOpen(int port)
{
    module_ = std::make_unique<PtyModule>(port);
    QVERIFY(module_->ok());
    dlg_ = std::make_unique<CQuillonDlg>();
    dlg_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg_.get()));
}

void WindowTest::runStart(int portIndex, int rateIndex)
{
    combo(IDC_COMBO_PORT)->setCurrentIndex(portIndex);
    combo(IDC_COMBO_BAUD)->setCurrentIndex(rateIndex);
    QTest::mouseClick(button(IDOK), Qt::LeftButton);
    QVERIFY(testRunActive());
    // The cycle's first frame: read the device type.
    QTRY_VERIFY_WITH_TIMEOUT(!module_->framesOf(0x01).isEmpty(), kLong);
    QCOMPARE(module_->framesOf(0x01).first(), hex("7E010111016E"));
}

void WindowTest::simRunStart(orvan::simtest::SimProcess& sim, const std::vector<std::string>& args, int port)
{
    QVERIFY2(sim.start(args), sim.errorText().c_str());
    portDeviceSet(port, sim.devicePath());
    dlg_ = std::make_unique<CQuillonDlg>();
    dlg_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg_.get()));
    combo(IDC_COMBO_PORT)->setCurrentIndex(port - 1);
    QTest::mouseClick(button(IDOK), Qt::LeftButton);
}

void WindowTest::runStopAndEnd()
{
    QTest::mouseClick(button(IDC_BTN_STOP), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!testRunActive(), kLong);
}

void WindowTest::devInfoClick(int row)
{
    ReportList* devInfo = list(IDC_LIST_DEVINFO);
    const QPoint centre(40, devInfo->rowViewportPosition(row) + devInfo->rowHeight(row) / 2);
    QTest::mouseClick(devInfo->viewport(), Qt::LeftButton, {}, centre);
}

void WindowTest::initialWindow()
{
    windowOpen(2);
    QCOMPARE(dlg_->windowTitle(), u8("Orvan_Demo"));
    QCOMPARE(dlg_->minimumSize(), dlg_->maximumSize());
    QCOMPARE(dlg_->font().pointSize(), 9);
    // A font that has the window's Chinese texts.
    QVERIFY(QFontMetrics(dlg_->font()).inFont(QChar(0x8BBE)));  // 设

    struct Button {
        int id;
        const char* name;
        const char* caption;
        bool enabled;
    };
    const Button buttons[] = {
        {IDOK, "IDOK", "开始测试", true},
        {IDCANCEL, "IDCANCEL", "关闭", true},
        {IDC_BTN_SETPORT, "IDC_BTN_SETPORT", "设置串口参数", false},
        {IDC_BTN_STOP, "IDC_BTN_STOP", "停止测试", false},
        {IDC_BTN_CHANGEBAUD, "IDC_BTN_CHANGEBAUD", "改变波特率", false},
        {IDC_BTN_EMERGENCY, "IDC_BTN_EMERGENCY", "发送紧急代码", false},
        {IDC_BTN_HELP, "IDC_BTN_HELP", "HELP(使用说明)", true},
    };
    for (const Button& b : buttons) {
        QPushButton* widget = dlg_->findChild<QPushButton*>(b.name);
        QVERIFY2(widget && widget == button(b.id), b.name);
        QCOMPARE(widget->text(), u8(b.caption));
        QCOMPARE(widget->isEnabled(), b.enabled);
        QCOMPARE(widget->isDefault(), b.id == IDOK);
    }

    struct Edit {
        const char* name;
        bool enabled;
        bool readOnly;
        const char* text;
    };
    const Edit edits[] = {
        {"IDC_EDIT_TIMEOUTS", false, true, ""},
        {"IDC_EDIT_PORTPARAM", false, true, ""},
        {"IDC_EDIT_NETTIME", true, true, ""},
        {"IDC_EDIT_EMERGENCY", true, false, "11 22 33 44 55"},
    };
    for (const Edit& e : edits) {
        auto* widget = dlg_->findChild<QLineEdit*>(e.name);
        QVERIFY2(widget, e.name);
        QCOMPARE(widget->isEnabled(), e.enabled);
        QCOMPARE(widget->isReadOnly(), e.readOnly);
        QCOMPARE(widget->text(), u8(e.text));
    }

    QComboBox* rates = dlg_->findChild<QComboBox*>("IDC_COMBO_BAUD");
    QVERIFY(rates && rates->isEditable());
    QCOMPARE(rates->count(), 8);
    QCOMPARE(rates->itemText(0), QString("1200"));
    QCOMPARE(rates->currentText(), QString("115200"));
    QComboBox* ports = dlg_->findChild<QComboBox*>("IDC_COMBO_PORT");
    QVERIFY(ports && ports->isEditable());
    QCOMPARE(ports->count(), 20);
    QCOMPARE(ports->itemText(19), QString("COM20"));
    QCOMPARE(ports->currentText(), QString("COM1"));

    auto* lamp = dlg_->findChild<QLabel*>("IDC_STATUS_LAMP");
    QVERIFY(lamp);
    QCOMPARE(lamp->pixmap().toImage().pixelColor(8, 8), QColor(255, 0, 0));

    struct List {
        const char* name;
        const char* header0;
        int width0;
        const char* header1;
        int width1;
        int rows;
        const char* firstLabel;
        const char* lastLabel;
        bool single;
    };
    const List lists[] = {
        {"IDC_LIST_DEVINFO", "名称", 100, "信息", 120, 7, "设备类型:", "产品名称:", true},
        {"IDC_LIST_INPUT", "输入区序号", 100, "数据", 50, 96, "InputBuf0:", "InputBuf95:", false},
        {"IDC_LIST_OUTPUT", "输出区序号", 100, "数据", 50, 96, "OutputBuf0:", "OutputBuf95:", false},
        {"IDC_LIST_NODEINFO", "名称", 80, "状态", 100, 4, "状态：", "波特率值：", false},
    };
    for (const List& l : lists) {
        auto* widget = dlg_->findChild<ReportList*>(l.name);
        QVERIFY2(widget, l.name);
        QVERIFY(widget->isEnabled());
        QCOMPARE(widget->columnCount(), 2);
        QCOMPARE(widget->horizontalHeaderItem(0)->text(), u8(l.header0));
        QCOMPARE(widget->horizontalHeaderItem(1)->text(), u8(l.header1));
        QCOMPARE(widget->columnWidth(0), l.width0);
        QCOMPARE(widget->columnWidth(1), l.width1);
        QCOMPARE(widget->rowCount(), l.rows);
        QCOMPARE(widget->cellText(0, 0), u8(l.firstLabel));
        QCOMPARE(widget->cellText(l.rows - 1, 0), u8(l.lastLabel));
        QVERIFY(widget->cellText(0, 1).isEmpty());
        QVERIFY(widget->showGrid());
        QCOMPARE(widget->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(widget->selectionMode() == QAbstractItemView::SingleSelection, l.single);
    }
    ReportList* devInfo = list(IDC_LIST_DEVINFO);
    QCOMPARE(devInfo->cellText(4, 0), u8("产品SN  :"));
    QCOMPARE(list(IDC_LIST_NODEINFO)->cellText(1, 0), u8("节ID："));

    QStringList groups;
    for (auto* group : dlg_->findChildren<QGroupBox*>()) groups.append(group->title());
    groups.sort();
    QStringList expected = {u8("设备信息"), u8("数据区输入/输出"), u8("节点信息")};
    expected.sort();
    QCOMPARE(groups, expected);
    QStringList labels;
    for (auto* label : dlg_->findChildren<QLabel*>())
        if (!label->text().isEmpty()) labels.append(label->text());
    for (const char* caption : {"节点状态：", "命令超时次数：", "串口参数：", "网络时间标识:"})
        QVERIFY2(labels.contains(u8(caption)), caption);
    // Tab goes through the controls in template order.
    QStringList chain;
    QWidget* next = button(IDOK);
    do {
        if (next != dlg_.get() && next->objectName().startsWith("ID") && !chain.contains(next->objectName()))
            chain.append(next->objectName());
        next = next->nextInFocusChain();
    } while (next != button(IDOK));
    const QStringList templateOrder = {"IDOK",
                                       "IDCANCEL",
                                       "IDC_LIST_DEVINFO",
                                       "IDC_LIST_INPUT",
                                       "IDC_LIST_OUTPUT",
                                       "IDC_LIST_NODEINFO",
                                       "IDC_STATUS_LAMP",
                                       "IDC_EDIT_TIMEOUTS",
                                       "IDC_EDIT_PORTPARAM",
                                       "IDC_BTN_SETPORT",
                                       "IDC_BTN_STOP",
                                       "IDC_BTN_CHANGEBAUD",
                                       "IDC_COMBO_BAUD",
                                       "IDC_COMBO_PORT",
                                       "IDC_EDIT_NETTIME",
                                       "IDC_EDIT_EMERGENCY",
                                       "IDC_BTN_EMERGENCY",
                                       "IDC_BTN_HELP"};
    QCOMPARE(chain, templateOrder);

    // Each list lies inside its frame.
    for (int id : {IDC_LIST_DEVINFO, IDC_LIST_INPUT, IDC_LIST_OUTPUT, IDC_LIST_NODEINFO}) {
        const QRect area = list(id)->geometry();
        const auto groupsOf = dlg_->findChildren<QGroupBox*>();
        QVERIFY(std::any_of(groupsOf.begin(), groupsOf.end(),
                            [area](QGroupBox* group) { return group->geometry().contains(area); }));
    }
}

void WindowTest::controlStatesThroughARun()
{
    windowOpen(3);
    module_->answeringSet(true);
    runStart(2, 3);  // COM3 at 9600
    QCOMPARE(edit(IDC_EDIT_PORTPARAM)->text(), u8("COM3，波特率：9600，数据位：8，起始位：1，停止位：1"));
    struct State {
        bool start, stop, changeBaud, emergency;
    };
    auto statesAre = [this](State s) {
        QCOMPARE(button(IDOK)->isEnabled(), s.start);
        QCOMPARE(button(IDC_BTN_STOP)->isEnabled(), s.stop);
        QCOMPARE(button(IDC_BTN_CHANGEBAUD)->isEnabled(), s.changeBaud);
        QCOMPARE(button(IDC_BTN_EMERGENCY)->isEnabled(), s.emergency);
        QVERIFY(!button(IDC_BTN_SETPORT)->isEnabled());
        QVERIFY(button(IDCANCEL)->isEnabled() && button(IDC_BTN_HELP)->isEnabled());
        QVERIFY(!edit(IDC_EDIT_TIMEOUTS)->isEnabled() && !edit(IDC_EDIT_PORTPARAM)->isEnabled());
    };
    statesAre({false, true, true, true});
    // The cycle's answers reach the lists (all answers carry zeros).
    QTRY_COMPARE_WITH_TIMEOUT(list(IDC_LIST_DEVINFO)->cellText(0, 1).left(10), QString("0x00000000"), kLong);
    QTRY_VERIFY_WITH_TIMEOUT(!list(IDC_LIST_INPUT)->cellText(95, 1).isEmpty(), kLong);
    QTRY_VERIFY_WITH_TIMEOUT(!list(IDC_LIST_NODEINFO)->cellText(3, 1).isEmpty(), kLong);
    QCOMPARE(edit(IDC_EDIT_TIMEOUTS)->text(), QString());

    runStopAndEnd();
    statesAre({true, true, true, true});
    QVERIFY(uartPortIsOpen());  // the port stays open after Stop

    // Start again, now on COM3 at the last rate.
    module_->clear();
    runStart(2, 7);
    statesAre({false, true, true, true});
    QCOMPARE(edit(IDC_EDIT_PORTPARAM)->text(), u8("COM3，波特率：115200，数据位：8，起始位：1，停止位：1"));
}

void WindowTest::startWhileTheLastRunEnds()
{
    windowOpen(4);
    runStart(3, 7);  // the module does not answer: the cycle waits
    QTest::mouseClick(button(IDC_BTN_STOP), Qt::LeftButton);
    QVERIFY(testRunActive());
    combo(IDC_COMBO_BAUD)->setCurrentIndex(0);
    QTest::mouseClick(button(IDOK), Qt::LeftButton);
    // Nothing changed: still stopped, still the old parameters.
    QVERIFY(button(IDOK)->isEnabled());
    QCOMPARE(edit(IDC_EDIT_PORTPARAM)->text(), u8("COM4，波特率：115200，数据位：8，起始位：1，停止位：1"));
    module_->answeringSet(true);
    QTRY_VERIFY_WITH_TIMEOUT(!testRunActive(), 30000);
    QTest::mouseClick(button(IDOK), Qt::LeftButton);
    QVERIFY(!button(IDOK)->isEnabled());
    QCOMPARE(edit(IDC_EDIT_PORTPARAM)->text(), u8("COM4，波特率：1200，数据位：8，起始位：1，停止位：1"));
}

void WindowTest::enterKey_data()
{
    QTest::addColumn<QString>("dialog");  // "main", or "entry" (the value entry of row 0)
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("focus");     // object name of the focused control
    QTest::addColumn<QString>("expected");  // what the operator sees happen; empty: nothing
    // A focused push button is pressed.
    QTest::newRow("Start") << "main" << false << "IDOK"
                           << "start";
    QTest::newRow("Close") << "main" << false << "IDCANCEL"
                           << "close";
    QTest::newRow("HELP") << "main" << false << "IDC_BTN_HELP"
                          << "help";
    QTest::newRow("Stop") << "main" << true << "IDC_BTN_STOP"
                          << "stop";
    QTest::newRow("change baud") << "main" << true << "IDC_BTN_CHANGEBAUD"
                                 << "baud";
    QTest::newRow("emergency") << "main" << true << "IDC_BTN_EMERGENCY"
                               << "emergency";
    QTest::newRow("Close while running") << "main" << true << "IDCANCEL"
                                         << "close";
    // In a field or a list Enter is Start, and nothing while Start is disabled.
    QTest::newRow("emergency field") << "main" << false << "IDC_EDIT_EMERGENCY"
                                     << "start";
    QTest::newRow("rate list's field") << "main" << false << "IDC_COMBO_BAUD"
                                       << "start";
    QTest::newRow("node list") << "main" << false << "IDC_LIST_NODEINFO"
                               << "start";
    QTest::newRow("identity list") << "main" << false << "IDC_LIST_DEVINFO"
                                   << "start";
    QTest::newRow("field, Start disabled") << "main" << true << "IDC_EDIT_EMERGENCY"
                                           << "";
    QTest::newRow("list, Start disabled") << "main" << true << "IDC_LIST_OUTPUT"
                                          << "";
    // The value entry dialog: OK in its field, the focused button otherwise.
    QTest::newRow("entry: field") << "entry" << false << "IDC_EDIT_VALUE"
                                  << "write";
    QTest::newRow("entry: OK") << "entry" << false << "IDOK"
                               << "write";
    QTest::newRow("entry: Cancel") << "entry" << false << "IDCANCEL"
                                   << "";
}

void WindowTest::enterKey()
{
    QFETCH(QString, dialog);
    QFETCH(bool, running);
    QFETCH(QString, focus);
    QFETCH(QString, expected);
    windowOpen(5);
    module_->answeringSet(true);
    dlg_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dlg_.get()));
    combo(IDC_COMBO_PORT)->setCurrentIndex(4);  // COM5, where the module is
    if (running) runStart(4, 7);
    if (dialog == "entry") QVERIFY(uartPortOpen(5, 115200));
    module_->clear();

    // Enter goes to the window, which hands it to whatever has the focus,
    // as a key the operator presses does.
    auto enterOn = [](QWidget* window, const QString& name) {
        auto* target = window->findChild<QWidget*>(name);
        QVERIFY2(target && target->isEnabled(), qPrintable(name));
        target->setFocus(Qt::TabFocusReason);
        QWidget* focused = window->focusWidget();
        QVERIFY(focused == target || target->isAncestorOf(focused));
        QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    };
    QList<ModalActions::Action> actions;
    if (dialog == "entry") {
        actions.append([&](QWidget* widget) {
            auto* entry = qobject_cast<CSetDevInfo*>(widget);
            QVERIFY(entry);
            QTest::keyClicks(entry->findChild<QLineEdit*>("IDC_EDIT_VALUE"), "12");
            enterOn(entry, focus);
        });
    } else if (expected == "help") {
        actions.append(boxOk);
    }
    ModalActions modals(actions);
    if (dialog == "entry") {
        devInfoClick(0);
        QTRY_VERIFY_WITH_TIMEOUT(modals.allHandled(), kLong);
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), kLong);
    } else {
        enterOn(dlg_.get(), focus);
    }
    if (expected == "baud") QTRY_VERIFY_WITH_TIMEOUT(!module_->framesOf(0x18).isEmpty(), kLong);
    if (expected == "emergency") QTRY_VERIFY_WITH_TIMEOUT(!module_->framesOf(0x15).isEmpty(), kLong);
    if (expected == "write") QTRY_VERIFY_WITH_TIMEOUT(!module_->framesOf(0x02).isEmpty(), kLong);
    QTest::qWait(100);  // time for frames that should not come

    QStringList seen;
    if (!running && testRunActive()) seen << "start";
    if (running && button(IDOK)->isEnabled() && dlg_->isVisible()) seen << "stop";
    if (!dlg_->isVisible()) seen << "close";
    if (dialog == "main" && modals.handled() > 0) seen << "help";
    if (!module_->framesOf(0x18).isEmpty()) seen << "baud";
    if (!module_->framesOf(0x15).isEmpty()) seen << "emergency";
    if (!module_->framesOf(0x02).isEmpty()) {
        seen << "write";
        QCOMPARE(module_->framesOf(0x02).first().toHex(), frameOf(2, 1, hex("12000000")).toHex());
    }
    QCOMPARE(seen.join(','), expected);
    if (expected == "help") QCOMPARE(modals.titles, QStringList{"Quillon"});
    if (seen.contains("start")) QVERIFY(!button(IDOK)->isEnabled());
    if (dialog == "main" && focus == "IDOK") {
        // Start has no use while the run lasts: Stop took its focus, so a
        // second Enter stops the run and does not close the window.
        QTest::keyClick(dlg_->windowHandle(), Qt::Key_Return);
        QVERIFY(button(IDOK)->isEnabled());
        QVERIFY(dlg_->isVisible());
    }
    QCOMPARE(combo(IDC_COMBO_BAUD)->count(), 8);  // nothing typed is added
}

void WindowTest::toolkitTextsAreChinese()
{
    windowOpen(19);
    // Every entry of a standard context menu is a translated text.
    auto chinese = [](QMenu* menu, const char* where) {
        QVERIFY2(menu, where);
        int entries = 0;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) continue;
            ++entries;
            const QString entry = action->text();
            QVERIFY2(std::any_of(entry.begin(), entry.end(), [](QChar c) { return c.unicode() >= 0x4E00; }),
                     qPrintable(QString("%1: %2").arg(where, entry)));
        }
        QVERIFY2(entries >= 5, where);
    };
    // A right click into the emergency field, as the operator makes it.
    ModalActions popups({[&](QWidget* widget) {
        auto* menu = qobject_cast<QMenu*>(widget);
        chinese(menu, "emergency field");
        menu->close();
    }});
    QLineEdit* field = edit(IDC_EDIT_EMERGENCY);
    const QPoint inside(5, 5);
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, inside, field->mapToGlobal(inside));
    QApplication::sendEvent(field, &rightClick);
    QTRY_VERIFY_WITH_TIMEOUT(popups.allHandled(), kLong);
    // The menus of the other fields the operator can type into.
    std::unique_ptr<QMenu> rateMenu(combo(IDC_COMBO_BAUD)->lineEdit()->createStandardContextMenu());
    chinese(rateMenu.get(), "rate list");
    CSetDevInfo entry(dlg_.get());
    std::unique_ptr<QMenu> entryMenu(
        entry.findChild<QLineEdit*>("IDC_EDIT_VALUE")->createStandardContextMenu());
    chinese(entryMenu.get(), "entry field");
}

void WindowTest::dropDownLists()
{
    windowOpen(1);
    // Rows of an open list that are shown whole.
    auto rowsShown = [](QComboBox* box) {
        box->setCurrentIndex(0);
        box->showPopup();
        QAbstractItemView* view = box->view();
        if (!QTest::qWaitFor([view] { return view->isVisible(); })) return -1;
        int whole = 0;
        for (int row = 0; row < box->count(); ++row)
            if (view->viewport()->rect().contains(view->visualRect(box->model()->index(row, 0)))) ++whole;
        box->hidePopup();
        return whole;
    };
    // In the template's 宋体 9 point (12-pixel cells) the rate list's 85
    // units are 128 pixels: the closed field's 18 leave room for all eight
    // rates; the port list's 55 units (83 pixels) leave room for five.
    QCOMPARE(rowsShown(combo(IDC_COMBO_BAUD)), 8);
    QCOMPARE(rowsShown(combo(IDC_COMBO_PORT)), 5);
}

void WindowTest::tipsShowWhatFieldsCannot()
{
    portDeviceSet(3, "/dev/quillon-test-adapter");
    windowOpen(20);
    auto tipOf = [](QWidget* widget) {
        QToolTip::hideText();
        if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); })) return QString("(tip stays)");
        const QPoint inside(4, 4);
        QHelpEvent ask(QEvent::ToolTip, inside, widget->mapToGlobal(inside));
        QApplication::sendEvent(widget, &ask);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    // The port list names the device behind the selected port.
    QComboBox* ports = combo(IDC_COMBO_PORT);
    ports->setCurrentIndex(2);
    QCOMPARE(tipOf(ports), QString("/dev/quillon-test-adapter"));
    ports->setCurrentIndex(-1);
    QCOMPARE(tipOf(ports), QString());  // no port, no device
    // The port parameter field is narrower than its text, and disabled.
    module_->answeringSet(true);
    runStart(19, 3);
    QLineEdit* param = edit(IDC_EDIT_PORTPARAM);
    const QString full = u8("COM20，波特率：9600，数据位：8，起始位：1，停止位：1");
    QCOMPARE(param->text(), full);
    QVERIFY(param->fontMetrics().horizontalAdvance(full) > param->width());
    QCOMPARE(tipOf(param), full);
}

void WindowTest::baudChangeFrames()
{
    windowOpen(6);
    module_->answeringSet(true);
    QVERIFY(uartPortOpen(6, 115200));
    combo(IDC_COMBO_PORT)->setCurrentIndex(5);
    struct Case {
        int index;
        const char* frame;
        speed_t speed;
        const char* param;
    };
    const Case cases[] = {
        {3, "7E180211000376", B9600, "COM6，波特率：9600，数据位：8，起始位：1，停止位：1"},
        {7, "7E180211000772", B115200, "COM6，波特率：115200，数据位：8，起始位：1，停止位：1"},
        {0, "7E180211000075", B1200, "COM6，波特率：1200，数据位：8，起始位：1，停止位：1"},
    };
    for (const Case& c : cases) {
        module_->clear();
        combo(IDC_COMBO_BAUD)->setCurrentIndex(c.index);
        dlg_->OnBnClickedChangeBaud();
        QCOMPARE(module_->framesOf(0x18).size(), 1);
        QCOMPARE(module_->framesOf(0x18).first(), hex(c.frame));
        QCOMPARE(edit(IDC_EDIT_PORTPARAM)->text(), u8(c.param));
        QVERIFY(uartPortIsOpen());
        termios line{};
        QCOMPARE(tcgetattr(module_->masterFd(), &line), 0);
        QCOMPARE(cfgetospeed(&line), c.speed);
    }
    QCOMPARE(dlg_->core().timeoutCount.load(), 0);  // every change was answered
}

void WindowTest::baudChangeWithoutSelection()
{
    windowOpen(7);
    module_->answeringSet(true);
    QVERIFY(uartPortOpen(7, 9600));
    combo(IDC_COMBO_PORT)->setCurrentIndex(6);
    combo(IDC_COMBO_BAUD)->setCurrentIndex(-1);
    dlg_->OnBnClickedChangeBaud();
    QCOMPARE(module_->framesOf(0x18), QList<QByteArray>{hex("7E18021100FF8A")});
    termios line{};
    QCOMPARE(tcgetattr(module_->masterFd(), &line), 0);
    QCOMPARE(cfgetospeed(&line), speed_t(B115200));
    QCOMPARE(edit(IDC_EDIT_PORTPARAM)->text(), u8("COM7，波特率：115200，数据位：8，起始位：1，停止位：1"));

    // No port selected: port 0 cannot be opened; the box, then the text.
    combo(IDC_COMBO_PORT)->setCurrentIndex(-1);
    ModalActions boxes({boxOk});
    dlg_->OnBnClickedChangeBaud();
    QCOMPARE(boxes.handled(), 1);
    QCOMPARE(boxes.titles, QStringList{u8("警告")});
    QCOMPARE(boxes.texts, QStringList{u8("打开失败")});
    QVERIFY(!uartPortIsOpen());
    QCOMPARE(edit(IDC_EDIT_PORTPARAM)->text(), u8("COM0，波特率：115200，数据位：8，起始位：1，停止位：1"));
}

void WindowTest::baudChangeAfterStop_data()
{
    QTest::addColumn<bool>("answering");
    QTest::newRow("module answers") << true;
    QTest::newRow("module silent") << false;
}

// Start, Stop, then 改变波特率: the module's answer is taken although no run
// is going; only a module that does not answer is counted and logged. The
// port is reopened at the new rate either way.
void WindowTest::baudChangeAfterStop()
{
    QFETCH(bool, answering);
    windowOpen(8);
    module_->answeringSet(true);
    runStart(7, 7);
    runStopAndEnd();
    module_->answeringSet(answering);
    // Every wait a tenth of its time: the pty module answers at once.
    waitDivisorSet(10);
    const auto restore = qScopeGuard([] { waitDivisorSet(1); });
    const INT32S before = dlg_->core().timeoutCount.load();
    QFile::remove("testCOM8.txt");
    module_->clear();
    combo(IDC_COMBO_BAUD)->setCurrentIndex(4);
    QTest::mouseClick(button(IDC_BTN_CHANGEBAUD), Qt::LeftButton);
    QCOMPARE(module_->framesOf(0x18), QList<QByteArray>{hex("7E180211000471")});
    const INT32S expected = before + (answering ? 0 : 1);
    QCOMPARE(dlg_->core().timeoutCount.load(), expected);
    QCOMPARE(edit(IDC_EDIT_TIMEOUTS)->text(), expected ? QString::number(expected) : QString());
    QFile log("testCOM8.txt");
    if (answering) {
        QVERIFY(!log.exists());
    } else {
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(
            log.readAll().endsWith(QByteArray::fromStdString(utf8ToGbk("设置串口波特率超时！")) + "\r\n"));
    }
    QCOMPARE(edit(IDC_EDIT_PORTPARAM)->text(), u8("COM8，波特率：19200，数据位：8，起始位：1，停止位：1"));
    termios line{};
    QCOMPARE(tcgetattr(module_->masterFd(), &line), 0);
    QCOMPARE(cfgetospeed(&line), speed_t(B19200));
    QVERIFY(!testRunActive());
}

void WindowTest::emergencyFrames()
{
    windowOpen(9);
    module_->answeringSet(true);
    runStart(8, 7);
    struct Case {
        const char* text;
        const char* data;
    };
    const Case cases[] = {
        {"11 22 33 44 55", "1122334455"},
        {"1122334455", "1122334455"},
        {"1 2 3 4 5", "0102030405"},
        {"11 22", "1122000000"},
        {"123", "1203000000"},
        {"", "0000000000"},
        {"x1 22 33 44 55", "0000000000"},
        {"11 22 33 44 55 66", "1122334455"},
    };
    QLineEdit* field = edit(IDC_EDIT_EMERGENCY);
    // The initial text, as the window shows it.
    QTest::mouseClick(button(IDC_BTN_EMERGENCY), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(module_->framesOf(0x15).size(), 1, kLong);
    QCOMPARE(module_->framesOf(0x15).first(), hex("7E1506110011223344556D"));
    for (const Case& c : cases) {
        module_->clear();
        field->clear();
        QTest::keyClicks(field, c.text);
        QTest::mouseClick(button(IDC_BTN_EMERGENCY), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(module_->framesOf(0x15).size(), 1, kLong);
        QCOMPARE(module_->framesOf(0x15).first().toHex(), frameOf(0x15, 0, hex(c.data)).toHex());
    }
}

void WindowTest::identityWrite_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("end");
    QTest::addColumn<QByteArray>("frame");  // empty: nothing is sent
    QTest::addColumn<QString>("errorBox");  // its text; empty: none
    const int ok = int(EntryEnd::Ok);
    QTest::newRow("type, eight digits") << 0 << "12345678" << ok << hex("7E020511017856341261") << QString();
    // Hardware version is written with the mode the identity read shows in it, and so on.
    QTest::newRow("hardware version, mixed case")
        << 1 << "1A2b" << ok << hex("7E020511032B1A00005A") << QString();
    QTest::newRow("software version") << 2 << "1A2b" << ok << hex("7E020511022B1A00005B") << QString();
    QTest::newRow("product code, Enter")
        << 3 << "ff" << int(EntryEnd::EnterKey) << frameOf(2, 4, hex("ff000000")) << QString();
    QTest::newRow("serial number, nine digits")
        << 4 << "123456789" << ok << hex("7E0205110689674523E6") << QString();
    QTest::newRow("revision") << 5 << "1" << ok << frameOf(2, 5, hex("01000000")) << QString();
    QTest::newRow("ten digits, tenth unread")
        << 0 << "123456789Z" << ok << frameOf(2, 1, hex("89674523")) << QString();
    QTest::newRow("Z in ninth place") << 0 << "12345678Z" << ok << QByteArray() << u8("参数错误");
    QTest::newRow("empty") << 0 << "" << ok << hex("7E020511010000000069") << QString();
    QTest::newRow("name ABC") << 6 << "ABC" << ok << hex("7E020C1107414243000000000000000026") << QString();
    QTest::newRow("name cut at 11 bytes")
        << 6 << "ABCDEFGHIJKLMN" << ok << frameOf(2, 7, QByteArray("ABCDEFGHIJK")) << QString();
    const QByteArray gbk = QByteArray::fromStdString(utf8ToGbk("模块名称测试"));
    QTest::newRow("name in GBK, last character cut")
        << 6 << u8("模块名称测试") << ok << frameOf(2, 7, gbk.left(11)) << QString();
    // A character with no GBK form: a box, and nothing is sent (not even the
    // rest of the name).
    QTest::newRow("name with a character GBK has not")
        << 6 << u8("AB한") << ok << QByteArray() << u8("参数错误：名称中有无法用GBK编码表示的字符");
    QTest::newRow("hexadecimal entry with a character GBK has not")
        << 0 << u8("12한") << ok << QByteArray() << u8("参数错误");
    QTest::newRow("0x prefix") << 3 << "0x12" << ok << QByteArray() << u8("参数错误");
    QTest::newRow("minus sign") << 3 << "-12" << ok << QByteArray() << u8("参数错误");
    QTest::newRow("cancel") << 0 << "12" << int(EntryEnd::Cancel) << QByteArray() << QString();
    QTest::newRow("Esc") << 0 << "12" << int(EntryEnd::EscKey) << QByteArray() << QString();
    QTest::newRow("close box") << 0 << "12" << int(EntryEnd::CloseBox) << QByteArray() << QString();
}

void WindowTest::identityWrite()
{
    QFETCH(int, row);
    QFETCH(QString, entry);
    QFETCH(int, end);
    QFETCH(QByteArray, frame);
    QFETCH(QString, errorBox);
    windowOpen(10);
    module_->answeringSet(true);
    QVERIFY(uartPortOpen(10, 115200));
    QList<ModalActions::Action> actions{entryAction(entry, EntryEnd(end))};
    if (!errorBox.isEmpty()) actions.append(boxOk);
    ModalActions modals(actions);
    devInfoClick(row);
    QTRY_VERIFY_WITH_TIMEOUT(modals.allHandled(), kLong);
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), kLong);
    QCOMPARE(modals.titles.first(), u8("设置"));
    if (!errorBox.isEmpty()) {
        QCOMPARE(modals.titles.last(), u8("错误"));
        QCOMPARE(modals.texts.last(), errorBox);
    }
    if (frame.isEmpty()) {
        QTest::qWait(50);
        QVERIFY(module_->framesOf(0x02).isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(module_->framesOf(0x02).size(), 1, kLong);
        QCOMPARE(module_->framesOf(0x02).first().toHex(' '), frame.toHex(' '));
    }
    // The list keeps what the identity read showed.
    QVERIFY(list(IDC_LIST_DEVINFO)->cellText(row, 1).isEmpty());
}

void WindowTest::identityWriteWithNoRowMarked()
{
    windowOpen(11);
    module_->answeringSet(true);
    QVERIFY(uartPortOpen(11, 115200));
    QCOMPARE(list(IDC_LIST_DEVINFO)->selectionMark(), -1);
    for (const char* value : {"12", "zz"}) {
        QList<ModalActions::Action> actions{entryAction(value, EntryEnd::Ok)};
        if (QByteArray(value) == "zz") actions.append(boxOk);
        ModalActions modals(actions);
        dlg_->OnNMClickDevInfoList();
        QVERIFY(modals.allHandled());
    }
    QVERIFY(module_->framesOf(0x02).isEmpty());
}

// Ends the test program with a message when a case has not ended within
// `limit`: a case that hangs in a modal loop cannot fail by itself.
class HangGuard {
public:
    HangGuard(QString what, std::chrono::seconds limit)
        : watcher_([this, what, limit] {
              std::unique_lock<std::mutex> hold(lock_);
              if (!ended_cv_.wait_for(hold, limit, [this] { return ended_; })) {
                  std::fprintf(stderr, "FAIL: %s did not end within %lld s\n", qPrintable(what),
                               static_cast<long long>(limit.count()));
                  std::_Exit(1);
              }
          })
    {
    }
    ~HangGuard()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            ended_ = true;
        }
        ended_cv_.notify_all();
        watcher_.join();
    }

private:
    std::mutex lock_;
    std::condition_variable ended_cv_;
    bool ended_ = false;
    std::thread watcher_;
};

void WindowTest::closeWhileRunning_data()
{
    QTest::addColumn<int>("route");
    QTest::addColumn<bool>("answering");
    const char* routes[] = {"Close button", "close box", "Esc", "menu entry"};
    for (int route = 0; route < 4; ++route) {
        QTest::addRow("%s, module answers", routes[route]) << route << true;
        QTest::addRow("%s, module silent", routes[route]) << route << false;
    }
}

// Close during a run ends it after the exchange in progress, also when the
// module has gone silent and every wait runs its full time: nothing is sent
// after that exchange, and the window closes. The guard bounds the whole
// case well below the silent cycle's 13 waits.
void WindowTest::closeWhileRunning()
{
    QFETCH(int, route);
    QFETCH(bool, answering);
    const HangGuard guard(QTest::currentDataTag(), std::chrono::seconds(20));
    windowOpen(12);
    module_->answeringSet(true);
    runStart(11, 7);
    QTRY_VERIFY_WITH_TIMEOUT(!list(IDC_LIST_OUTPUT)->cellText(0, 1).isEmpty(), kLong);
    if (!answering) {
        // The module stops answering; Close comes while a wait runs out.
        module_->answeringSet(false);
        module_->clear();
        QTRY_VERIFY_WITH_TIMEOUT(!module_->frames().isEmpty(), kLong);
    }
    // A frame on its way as Close is pressed belongs to the exchange in
    // progress.
    const qsizetype sentBefore = module_->frames().size() + 1;
    switch (route) {
        case 0:
            QTest::mouseClick(button(IDCANCEL), Qt::LeftButton);
            break;
        case 1:
            dlg_->close();
            break;
        case 2:
            QTest::keyClick(dlg_.get(), Qt::Key_Escape);
            break;
        case 3:
            dlg_->OnSysCommand(SC_CLOSE);
            break;
    }
    QVERIFY(!testRunActive());
    QVERIFY(!uartPortIsOpen());
    QVERIFY(!dlg_->isVisible());
    QCOMPARE(dlg_->result(), int(QDialog::Rejected));
    if (!answering) QVERIFY(module_->frames().size() <= sentBefore);
}

// Every handler that shows a box or a dialog, with each of the window's
// other controls pressed while it is up, as the operator's input reaches
// the window: mouse clicks through the window system onto the main window,
// its close box, and Esc and Alt+F4 to the window that has the focus (the
// box). Nothing the main window is given runs while the box is up; the key
// that ends the box lets the handler finish; Close then ends the window.
enum class BoxOf { start, baudChange, entry, paramError, help, about, emergencyText };
enum class BoxEnd { esc, altF4 };

// The 打开失败 box has no owner, and nothing keeps it above the main window
// as an owner would: it stays on top, opens centred on the main window and
// active, and takes the activation back when the window system gives it to
// the main window (after a click on it) and on the main window's close box.
void WindowTest::openFailedBoxStaysInFront()
{
    const HangGuard guard(QTest::currentDataTag(), std::chrono::seconds(30));
    waitDivisorSet(10);  // the failed open's silent run, ended at cleanup
    const auto restore = qScopeGuard([] { waitDivisorSet(1); });
    windowOpen(15);
    dlg_->move(10, 150);  // away from the middle of the screen
    dlg_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dlg_.get()));
    bool checked = false;
    ModalActions modals({[&](QWidget* box) {
        QVERIFY(qobject_cast<QMessageBox*>(box));
        QCOMPARE(box->parentWidget(), nullptr);
        QVERIFY(box->windowFlags() & Qt::WindowStaysOnTopHint);
        QTRY_VERIFY((box->frameGeometry().center() - dlg_->frameGeometry().center()).manhattanLength() <= 2);
        QTRY_COMPARE(QApplication::activeWindow(), box);
        dlg_->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), box);
        QCloseEvent closeBox;
        QApplication::sendEvent(dlg_.get(), &closeBox);
        QTRY_COMPARE(QApplication::activeWindow(), box);
        QVERIFY(dlg_->isVisible());
        checked = true;
        qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
    }});
    combo(IDC_COMBO_PORT)->setCurrentIndex(15);  // COM16: nothing behind it
    QTest::mouseClick(button(IDOK), Qt::LeftButton);
    QVERIFY(modals.allHandled());
    QVERIFY(checked);
    QVERIFY(!button(IDOK)->isEnabled());  // the run started all the same
}

void WindowTest::controlsWhileABoxIsUp_data()
{
    QTest::addColumn<BoxOf>("handler");
    QTest::addColumn<BoxEnd>("end");
    QTest::newRow("Start, 打开失败, Esc") << BoxOf::start << BoxEnd::esc;
    QTest::newRow("baud change, 打开失败, Alt+F4") << BoxOf::baudChange << BoxEnd::altF4;
    QTest::newRow("identity write, entry, Esc") << BoxOf::entry << BoxEnd::esc;
    QTest::newRow("identity write, entry, Alt+F4") << BoxOf::entry << BoxEnd::altF4;
    QTest::newRow("identity write, 参数错误, Esc") << BoxOf::paramError << BoxEnd::esc;
    QTest::newRow("help, Alt+F4") << BoxOf::help << BoxEnd::altF4;
    QTest::newRow("About, Esc") << BoxOf::about << BoxEnd::esc;
    QTest::newRow("emergency code, 文字转换失败, Alt+F4") << BoxOf::emergencyText << BoxEnd::altF4;
}

void WindowTest::controlsWhileABoxIsUp()
{
    QFETCH(BoxOf, handler);
    QFETCH(BoxEnd, end);
    constexpr int kModule = 5, kAbsent = 6;
    // A silent run's last cycle (the failed open at Start) takes about 33 s.
    const HangGuard guard(QTest::currentDataTag(), std::chrono::seconds(handler == BoxOf::start ? 60 : 25));
    windowOpen(kModule);
    module_->answeringSet(true);
    if (handler == BoxOf::baudChange || handler == BoxOf::emergencyText) runStart(kModule - 1, 7);
    struct Seen {
        bool start, stop, changeBaud;
        QString portParam;
        bool operator==(const Seen&) const = default;
    };
    auto seen = [this] {
        return Seen{button(IDOK)->isEnabled(), button(IDC_BTN_STOP)->isEnabled(),
                    button(IDC_BTN_CHANGEBAUD)->isEnabled(), edit(IDC_EDIT_PORTPARAM)->text()};
    };
    const qsizetype framesBefore = module_->frames().size();
    int pressedWhileUp = 0;
    auto pressEverything = [&](QWidget* box) {
        const Seen before = seen();
        QWindow* main = dlg_->windowHandle();
        for (int id : {IDOK, IDC_BTN_STOP, IDC_BTN_CHANGEBAUD, IDCANCEL}) {
            QWidget* control = button(id);
            QTest::mouseClick(main, Qt::LeftButton, {}, control->mapTo(dlg_.get(), control->rect().center()));
            QTest::qWait(50);
            QVERIFY2(box->isVisible() && QApplication::activeModalWidget() == box,
                     qPrintable(QString::number(id)));
            ++pressedWhileUp;
        }
        QCloseEvent closeBox;
        QApplication::sendEvent(dlg_.get(), &closeBox);  // the main window's close box
        QTest::qWait(50);
        QVERIFY(box->isVisible());
        QVERIFY(dlg_->isVisible());
        ++pressedWhileUp;
        QVERIFY(before == seen());
        // The key goes to the window with the focus, the box; Alt+F4 is the
        // window manager closing that window.
        if (end == BoxEnd::esc) {
            QTest::keyClick(box, Qt::Key_Escape);
        } else {
            QCloseEvent altF4;
            QApplication::sendEvent(box, &altF4);
        }
        QTRY_VERIFY(!box->isVisible());
    };
    QList<ModalActions::Action> actions;
    if (handler == BoxOf::paramError) actions.append(entryAction("0x12", EntryEnd::Ok));
    actions.append(pressEverything);
    ModalActions modals(actions);
    switch (handler) {
        case BoxOf::start:
            combo(IDC_COMBO_PORT)->setCurrentIndex(kAbsent - 1);
            QTest::mouseClick(button(IDOK), Qt::LeftButton);
            break;
        case BoxOf::baudChange:
            combo(IDC_COMBO_PORT)->setCurrentIndex(kAbsent - 1);
            QTest::mouseClick(button(IDC_BTN_CHANGEBAUD), Qt::LeftButton);
            break;
        case BoxOf::entry:
        case BoxOf::paramError:
            devInfoClick(3);
            break;
        case BoxOf::help:
            QTest::mouseClick(button(IDC_BTN_HELP), Qt::LeftButton);
            break;
        case BoxOf::about:
            QTest::keyClick(dlg_.get(), Qt::Key_A, Qt::AltModifier);
            break;
        case BoxOf::emergencyText:
            // A character with no GBK form: the conversion's problem is shown
            // at the lamp's next tick.
            edit(IDC_EDIT_EMERGENCY)->setText(u8("11 한"));
            QTest::mouseClick(button(IDC_BTN_EMERGENCY), Qt::LeftButton);
            break;
    }
    QTRY_VERIFY_WITH_TIMEOUT(modals.allHandled(), kLong);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(pressedWhileUp, 5);
    QVERIFY(dlg_->isVisible());
    // What the handler did once its box had gone, and nothing else.
    switch (handler) {
        case BoxOf::start:
            QVERIFY(testRunActive());
            QVERIFY(!button(IDOK)->isEnabled());
            QCOMPARE(edit(IDC_EDIT_PORTPARAM)->text(),
                     u8("COM6，波特率：115200，数据位：8，起始位：1，停止位：1"));
            break;
        case BoxOf::baudChange:
            QCOMPARE(edit(IDC_EDIT_PORTPARAM)->text(),
                     u8("COM6，波特率：115200，数据位：8，起始位：1，停止位：1"));
            QVERIFY(!uartPortIsOpen());
            // Back to the module, so that the run's cycle ends at once.
            combo(IDC_COMBO_PORT)->setCurrentIndex(kModule - 1);
            QTest::mouseClick(button(IDC_BTN_CHANGEBAUD), Qt::LeftButton);
            QVERIFY(uartPortIsOpen());
            break;
        case BoxOf::entry:
        case BoxOf::paramError:
            QVERIFY(module_->framesOf(0x02).isEmpty());
            break;
        case BoxOf::help:
        case BoxOf::about:
            QCOMPARE(module_->frames().size(), framesBefore);
            QVERIFY(button(IDOK)->isEnabled());
            break;
        case BoxOf::emergencyText:
            QVERIFY(testRunActive());
            break;
    }
    // Close, pressed once the box is gone, ends the window.
    QTest::mouseClick(button(IDCANCEL), Qt::LeftButton);
    QVERIFY(!dlg_->isVisible());
    QVERIFY(!testRunActive());
}

void WindowTest::lampAlternates()
{
    windowOpen(13);
    auto* lamp = qobject_cast<QLabel*>(dlg_->control(IDC_STATUS_LAMP));
    auto colour = [lamp] { return lamp->pixmap().toImage().pixelColor(8, 8); };
    const QColor red(255, 0, 0), green(0, 255, 0);
    // Red and steady before the first Start.
    QTest::qWait(1300);
    QCOMPARE(colour(), red);
    module_->answeringSet(true);
    runStart(12, 7);
    QTRY_COMPARE_WITH_TIMEOUT(colour(), green, kLong);
    QTRY_COMPARE_WITH_TIMEOUT(colour(), red, kLong);
    runStopAndEnd();
    QTRY_COMPARE_WITH_TIMEOUT(colour(), green, kLong);  // goes on after Stop
    QTRY_COMPARE_WITH_TIMEOUT(colour(), red, kLong);
    // Each timer event turns the lamp over.
    dlg_->OnTimer(IDT_LAMP);
    QCOMPARE(colour(), green);
    dlg_->OnTimer(IDT_LAMP);
    QCOMPARE(colour(), red);
}

void WindowTest::textProblemShownOnceInABox()
{
    struct Withheld {
        Withheld() { gbk::converterWithhold(true); }
        ~Withheld() { gbk::converterWithhold(false); }
    } withheld;
    windowOpen(18);
    auto timeoutsShown = [this] { return edit(IDC_EDIT_TIMEOUTS)->text().toInt(); };
    int grownWhileShown = 0;
    // While the box waits for the operator, the run goes on: the cycle's
    // time-outs are still counted into the window.
    auto whileShown = [&](QWidget* widget) {
        const int at = timeoutsShown();
        QDeadlineTimer limit(kLong);
        while (timeoutsShown() < at + 2 && !limit.hasExpired()) QTest::qWait(50);
        grownWhileShown = timeoutsShown() - at;
        boxOk(widget);
    };
    ModalActions boxes({whileShown, boxOk});
    // The module does not answer: every record of the timeout log is Chinese
    // text that needs the converter.
    runStart(17, 7);
    QTRY_VERIFY_WITH_TIMEOUT(boxes.handled() == 1, kLong);
    QCOMPARE(boxes.titles.first(), u8("警告"));
    const QString text = boxes.texts.first();
    QVERIFY2(text.startsWith(u8("文字转换失败：")) && text.contains("no converter to GBK"), qPrintable(text));
    QVERIFY2(!text.contains('\n'), qPrintable(text));
    QVERIFY(grownWhileShown >= 2);
    // More records and several lamp ticks later the same problem has brought
    // no second box.
    const int dismissedAt = timeoutsShown();
    QTRY_VERIFY_WITH_TIMEOUT(timeoutsShown() >= dismissedAt + 4, kLong);
    QCOMPARE(boxes.handled(), 1);
    module_->answeringSet(true);
    QTest::mouseClick(button(IDC_BTN_STOP), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!testRunActive(), 30000);
}

// The engine's notices of a run come from its threads, each at most once a
// run; the window shows each once a run, in a box in Chinese.
void WindowTest::runNoticesShownOnceARun()
{
    windowOpen(19);
    module_->answeringSet(true);
    ModalActions boxes({boxOk, boxOk, boxOk, boxOk});
    runStart(18, 7);
    auto notify = [this] {
        std::thread engine([this] {
            for (int i = 0; i < 2; ++i) {
                dlg_->core().lineEchoes();
                dlg_->core().logWriteFailed("testCOM19.txt", "No space left on device");
            }
        });
        engine.join();
    };
    notify();
    QTRY_VERIFY_WITH_TIMEOUT(boxes.handled() == 2, kLong);
    QCOMPARE(boxes.titles, QStringList({u8("警告"), u8("警告")}));
    QVERIFY2(boxes.texts[0].startsWith(u8("串口线路把发送的每一帧原样送回")), qPrintable(boxes.texts[0]));
    QCOMPARE(boxes.texts[1], u8("无法写入超时记录文件：testCOM19.txt：No space left on device"));
    notify();  // the same run: no box
    QTest::qWait(2500);
    QCOMPARE(boxes.handled(), 2);
    // A new run shows them again.
    runStopAndEnd();
    runStart(18, 7);
    notify();
    QTRY_VERIFY_WITH_TIMEOUT(boxes.handled() == 4, kLong);
    QTRY_VERIFY(!QApplication::activeModalWidget());
}

void WindowTest::helpBox()
{
    windowOpen(14);
    ModalActions boxes({boxOk});
    QTest::mouseClick(button(IDC_BTN_HELP), Qt::LeftButton);
    QCOMPARE(boxes.handled(), 1);
    QCOMPARE(boxes.titles.first(), QString("Quillon"));
    const QString expected =
        u8("该程序为Orvan-LK420串口通信演示程序，配合Orvan评估板使用，\r\n"
           "使用PC可用的串口与Orvan评估板连接，并且需短接评估板UART1。\r\n"
           "点击 \"开始测试\" 软件自动循环的执行读写Orvan-LK420缓存区、\r\n"
           "状态以及网络时间等，紧急代码需要手动发送，可手动更改通信串\r\n"
           "口波特率！");
    QCOMPARE(boxes.texts.first(), expected);
}

void WindowTest::aboutEntry()
{
    windowOpen(15);
    QMenu* menu = dlg_->systemMenu();
    const QList<QAction*> entries = menu->actions();
    QVERIFY(entries.size() >= 2);
    QCOMPARE(entries.last()->text(), u8("关于 Quillon(&A)..."));
    QVERIFY(entries[entries.size() - 2]->isSeparator());

    auto aboutCheck = [](QWidget* widget) {
        auto* about = qobject_cast<CAboutDlg*>(widget);
        QVERIFY(about);
        QCOMPARE(about->windowTitle(), u8("Orvan-LK420演示程序说明"));
        QStringList texts;
        for (auto* label : about->findChildren<QLabel*>()) texts.append(label->text());
        QVERIFY(texts.contains(u8("Orvan-LK420演示程序")));
        QVERIFY(texts.contains(u8("版本 ") + kQuillonVersion));
        QVERIFY(texts.contains(
            u8("该程序为Orvan-LK420串口通信演示程序，配合Orvan评估板使用，使用PC可用的串口与Orvan评估板连接，"
               "并且需短接评估板UART1。点击 \"开始测试\" "
               "程序使自动循环的执行读写Orvan-LK420缓存区、状态以及网络时间等，"
               "紧急代码需要手动发送，可手动更改通信串口波特率。")));
        auto* ok = about->findChild<QPushButton*>("IDOK");
        QVERIFY(ok && ok->isDefault());
        QCOMPARE(ok->text(), u8("确定"));
        ok->click();
    };
    // Right click on the window: the menu, then its About entry.
    ModalActions byMenu({[entries](QWidget* widget) {
                             auto* shown = qobject_cast<QMenu*>(widget);
                             QVERIFY(shown);
                             const QPoint entry = shown->actionGeometry(entries.last()).center();
                             // Clicked from a timer of its own: the About box
                             // it opens is run while this one goes on polling.
                             QTimer::singleShot(0, shown, [shown, entry] {
                                 QTest::mouseClick(shown, Qt::LeftButton, {}, entry);
                             });
                         },
                         aboutCheck});
    const QPoint inside(5, 5);
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, inside, dlg_->mapToGlobal(inside));
    QApplication::sendEvent(dlg_.get(), &rightClick);
    QTRY_VERIFY_WITH_TIMEOUT(byMenu.allHandled(), kLong);

    // Alt+A.
    dlg_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dlg_.get()));
    // The window opens centred on the screen (across, and down when it fits:
    // the offscreen screen is 600 pixels high), the About box centred on it.
    const auto near = [](QPoint a, QPoint b) { return (a - b).manhattanLength() <= 2; };
    const QRect screenArea = dlg_->screen()->availableGeometry();
    QVERIFY(std::abs(dlg_->frameGeometry().center().x() - screenArea.center().x()) <= 2);
    if (dlg_->frameGeometry().height() <= screenArea.height())
        QVERIFY(std::abs(dlg_->frameGeometry().center().y() - screenArea.center().y()) <= 2);
    QPoint aboutCentre;
    ModalActions byKey({[&aboutCentre](QWidget* widget) {
        QVERIFY(qobject_cast<CAboutDlg*>(widget));
        aboutCentre = widget->frameGeometry().center();
        QTest::keyClick(widget, Qt::Key_Escape);
    }});
    QTest::keyClick(dlg_.get(), Qt::Key_A, Qt::AltModifier);
    QTRY_VERIFY_WITH_TIMEOUT(byKey.allHandled(), kLong);
    QVERIFY(dlg_->isVisible());  // Esc ended the About box, not the window
    QVERIFY2(near(aboutCentre, dlg_->frameGeometry().center()),
             qPrintable(QString("%1,%2").arg(aboutCentre.x()).arg(aboutCentre.y())));
}

void WindowTest::inputLabelEdit()
{
    windowOpen(16);
    ReportList* input = list(IDC_LIST_INPUT);
    // No row selected: nothing opens.
    dlg_->OnNMDblclkInputList();
    QVERIFY(!input->labelEditing());
    const QPoint row2(30, input->rowViewportPosition(2) + input->rowHeight(2) / 2);
    QTest::mouseClick(input->viewport(), Qt::LeftButton, {}, row2);
    QTest::mouseDClick(input->viewport(), Qt::LeftButton, {}, row2);
    QTRY_VERIFY(input->labelEditing());
    auto* editor = input->viewport()->findChild<QLineEdit*>();
    QVERIFY(editor);
    QCOMPARE(editor->text(), QString("InputBuf2:"));
    editor->setText("changed");
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(!input->labelEditing());
    QCOMPARE(input->cellText(2, 0), QString("InputBuf2:"));
    QVERIFY(dlg_->isVisible());  // Enter went to the editor, not to the window
}

void WindowTest::displayFromAnotherThread()
{
    windowOpen(17);
    std::atomic<bool> done{false};
    std::thread writer([this, &done] {
        dlg_->core().listCellSet(IDC_LIST_DEVINFO, 6, utf8ToGbk("测试模块") + "\n");
        dlg_->core().listCellSet(IDC_LIST_INPUT, 95, "0x5a");
        dlg_->core().listCellSet(IDC_LIST_OUTPUT, 0, "0xa5");
        dlg_->core().listCellSet(IDC_LIST_NODEINFO, 3, "0x0001c200");
        dlg_->core().listCellSet(IDC_LIST_NODEINFO, 9, "no such row");
        dlg_->core().listCellSet(4242, 0, "no such list");
        dlg_->core().timeoutsTextSet("7");
        dlg_->core().netTimeTextSet(utf8ToGbk("2026年12月22日 11:30:00"));
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, kLong);
    writer.join();
    // The window shows texts from another thread when it next handles its
    // events; by the time the last one is shown, all before it are.
    QTRY_COMPARE_WITH_TIMEOUT(edit(IDC_EDIT_NETTIME)->text(), u8("2026年12月22日 11:30:00"), kLong);
    QCOMPARE(list(IDC_LIST_DEVINFO)->cellText(6, 1), u8("测试模块"));  // one line, decoded
    QCOMPARE(list(IDC_LIST_INPUT)->cellText(95, 1), QString("0x5a"));
    QCOMPARE(list(IDC_LIST_OUTPUT)->cellText(0, 1), QString("0xa5"));
    QCOMPARE(list(IDC_LIST_NODEINFO)->cellText(3, 1), QString("0x0001c200"));
    QCOMPARE(edit(IDC_EDIT_TIMEOUTS)->text(), QString("7"));
    // On the window's own thread the write is done at once.
    dlg_->core().listCellSet(IDC_LIST_DEVINFO, 0, "0x00020191");
    QCOMPARE(list(IDC_LIST_DEVINFO)->cellText(0, 1), QString("0x00020191"));
}

// A device that vanishes during a run, and comes back, is shown where the
// operator looks: after the port parameter text.
void WindowTest::linkStateInThePortField()
{
    windowOpen(16);
    module_->answeringSet(true);
    runStart(15, 7);
    const QString param = u8("COM16，波特率：115200，数据位：8，起始位：1，停止位：1");
    QCOMPARE(edit(IDC_EDIT_PORTPARAM)->text(), param);
    module_.reset();  // the terminal's far end closes: the device is gone
    QTRY_COMPARE_WITH_TIMEOUT(edit(IDC_EDIT_PORTPARAM)->text(), param + u8("（串口断开，正在重试）"), kLong);
    QCOMPARE(edit(IDC_EDIT_PORTPARAM)->toolTip(), param + u8("（串口断开，正在重试）"));
    // Back, as the link reports it from its own thread.
    std::thread link([this] { dlg_->core().linkRestored(16, "/dev/pts/99"); });
    link.join();
    QTRY_COMPARE_WITH_TIMEOUT(edit(IDC_EDIT_PORTPARAM)->text(), param + u8("（串口已恢复）"), kLong);
    // The next open (a module on the port again) shows its own text alone.
    module_ = std::make_unique<PtyModule>(16);
    module_->answeringSet(true);
    combo(IDC_COMBO_BAUD)->setCurrentIndex(3);
    QTest::mouseClick(button(IDC_BTN_CHANGEBAUD), Qt::LeftButton);
    QCOMPARE(edit(IDC_EDIT_PORTPARAM)->text(), u8("COM16，波特率：9600，数据位：8，起始位：1，停止位：1"));
}

void WindowTest::writesReadBackAgainstTheSimulatedModule()
{
    // Paced, as a module's line is: an exchange is under way nearly all the
    // time.
    orvan::simtest::SimProcess sim;
    simRunStart(sim, {"--pace"}, 18);
    ReportList* devInfo = list(IDC_LIST_DEVINFO);
    QTRY_VERIFY_WITH_TIMEOUT(!devInfo->cellText(6, 1).isEmpty(), kLong);
    QTRY_VERIFY_WITH_TIMEOUT(!edit(IDC_EDIT_NETTIME)->text().isEmpty(), kLong);
    QVERIFY(devInfo->cellText(0, 1).startsWith("0x"));

    // Each row writes the field it shows: what is written through a row is
    // read back in that row.
    struct Case {
        int row;
        const char* entry;
        const char* shown;
    };
    const Case cases[] = {
        {1, "1A2b", "0x00001a2b"},
        {2, "5e6F", "0x00005e6f"},
        {4, "abcdef12", "0xabcdef12"},
        {6, "测试模块", "测试模块"},
    };
    for (const Case& c : cases) {
        ModalActions modals({entryAction(u8(c.entry), EntryEnd::Ok)});
        devInfoClick(c.row);
        QTRY_VERIFY_WITH_TIMEOUT(modals.allHandled(), kLong);
        QTRY_COMPARE_WITH_TIMEOUT(devInfo->cellText(c.row, 1), u8(c.shown), kLong);
    }
    // A baud change while the cycle runs: the cycle sends nothing while the
    // window changes the rate on both ends, so no frame is lost to it.
    combo(IDC_COMBO_BAUD)->setCurrentIndex(6);
    QTest::mouseClick(button(IDC_BTN_CHANGEBAUD), Qt::LeftButton);
    QVERIFY(edit(IDC_EDIT_PORTPARAM)->text().contains("57600"));
    // Two new input patterns later, an exchange that was under way has been
    // answered or counted.
    for (int pattern = 0; pattern < 2; ++pattern) {
        const QString shown = list(IDC_LIST_INPUT)->cellText(0, 1);
        QTRY_VERIFY_WITH_TIMEOUT(list(IDC_LIST_INPUT)->cellText(0, 1) != shown, kLong);
    }
    QCOMPARE(edit(IDC_EDIT_TIMEOUTS)->text(), QString());  // nothing went unanswered
    QTest::mouseClick(button(IDCANCEL), Qt::LeftButton);
    QVERIFY(!testRunActive());
    QVERIFY(sim.stop());
    QCOMPARE(sim.count("lost"), 0ul);
}

// The data bytes (after the mode byte) of the last frame of command `cmd` the
// module traced as `direction` ("in " or "out"), in the lists' form.
QStringList tracedData(const std::string& trace, const char* direction, unsigned cmd)
{
    const QString lead = QString(" %1 7E %2 ").arg(direction).arg(cmd, 2, 16, QChar('0')).toUpper();
    QStringList data;
    for (const QString& line : QString::fromStdString(trace).split('\n')) {
        const qsizetype at = line.indexOf(lead, 0, Qt::CaseInsensitive);
        if (at < 0) continue;
        // Length, segment byte, mode, the data, the check byte.
        const QStringList bytes = line.mid(at + lead.size()).split(' ', Qt::SkipEmptyParts);
        data.clear();
        for (qsizetype i = 3; i + 1 < bytes.size(); ++i) data.append("0x" + bytes[i].toLower());
    }
    return data;
}

void WindowTest::afterStopTheListsShowTheLastCycle()
{
    orvan::simtest::SimProcess sim;
    simRunStart(sim, {"--trace"}, 19);
    // A few cycles, each writing a new input pattern that the module echoes
    // in its output buffer in the next.
    auto inputWrites = [&sim] { return QString::fromStdString(sim.stderrText()).count(" in  7E 10 "); };
    QTRY_VERIFY_WITH_TIMEOUT(inputWrites() >= 3, kLong);
    QTest::mouseClick(button(IDC_BTN_STOP), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!testRunActive(), kLong);
    // What the run showed last stays: the last pattern the module received
    // and the last output buffer it sent.
    const std::string trace = sim.stderrText();
    const QStringList input = tracedData(trace, "in ", 0x10);
    const QStringList output = tracedData(trace, "out", 0x11);
    QCOMPARE(input.size(), 96);
    QCOMPARE(output.size(), 96);
    auto shown = [this](int id) {
        QStringList cells;
        for (int row = 0; row < 96; ++row) cells.append(list(id)->cellText(row, 1));
        return cells;
    };
    QTRY_COMPARE_WITH_TIMEOUT(shown(IDC_LIST_INPUT), input, kLong);
    QTRY_COMPARE_WITH_TIMEOUT(shown(IDC_LIST_OUTPUT), output, kLong);
    QVERIFY(input != output);  // the output shows the cycle before's pattern
    QCOMPARE(list(IDC_LIST_DEVINFO)->cellText(6, 1), QString("LK420-EVB"));
    QTest::mouseClick(button(IDCANCEL), Qt::LeftButton);
    QVERIFY(sim.stop());
}

// The port map names two ports on another machine: COM17, the simulated
// module's terminal as ser2net serves it, and COM18, a server that keeps its
// port at 115200 bit/s whatever it is asked. The operator picks them in the
// port list.
void WindowTest::remotePortOfThePortMap()
{
    const HangGuard guard("remotePortOfThePortMap", std::chrono::seconds(60));
    orvan::simtest::SimProcess sim;
    QVERIFY2(sim.start(), sim.errorText().c_str());
    Ser2net server(sim.devicePath(), freePort());
    QVERIFY(accepting(server.port));
    StandIn refusing([](int s, const std::atomic<bool>& stop) {
        telnetServe(s, stop, [](const std::vector<unsigned char>& sub) { return rateKept(sub, 115200); });
    });
    QVERIFY(QDir().mkpath(configDir + "/quillon"));
    QFile map(configDir + "/quillon/ports");
    const auto removeMap = qScopeGuard([&map] { map.remove(); });
    QVERIFY(map.open(QIODevice::WriteOnly));
    map.write(QString("COM17 = rfc2217://127.0.0.1:%1\nCOM18 = rfc2217://127.0.0.1:%2\n")
                  .arg(server.port)
                  .arg(refusing.port)
                  .toUtf8());
    map.close();
    // The two ports as the map has them, not as this test's other cases.
    portDeviceSet(17, "");
    portDeviceSet(18, "");
    dlg_ = std::make_unique<CQuillonDlg>();
    dlg_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg_.get()));

    QCOMPARE(combo(IDC_COMBO_PORT)->itemText(16), QString("COM17"));
    combo(IDC_COMBO_PORT)->setCurrentIndex(16);
    combo(IDC_COMBO_BAUD)->setCurrentIndex(7);
    QTest::mouseClick(button(IDOK), Qt::LeftButton);
    QVERIFY(testRunActive());
    // The module's own answers in the cells: its identity, and its network
    // time each cycle.
    ReportList* devInfo = list(IDC_LIST_DEVINFO);
    QTRY_COMPARE_WITH_TIMEOUT(devInfo->cellText(6, 1), QString("LK420-EVB"), kLong);
    QTRY_COMPARE_WITH_TIMEOUT(devInfo->cellText(0, 1), QString("0x00020191"), kLong);
    QTRY_COMPARE_WITH_TIMEOUT(devInfo->cellText(4, 1), QString("0x0001e240"), kLong);
    QTRY_VERIFY_WITH_TIMEOUT(!edit(IDC_EDIT_NETTIME)->text().isEmpty(), kLong);
    QCOMPARE(edit(IDC_EDIT_PORTPARAM)->text(), u8("COM17，波特率：115200，数据位：8，起始位：1，停止位：1"));
    QCOMPARE(edit(IDC_EDIT_TIMEOUTS)->text(), QString());
    runStopAndEnd();

    // COM18 at 9600 bit/s: its server answers with the rate it keeps.
    waitDivisorSet(10);  // the failed open's silent run
    const auto restore = qScopeGuard([] { waitDivisorSet(1); });
    ModalActions modals({boxOk});
    combo(IDC_COMBO_PORT)->setCurrentIndex(17);
    combo(IDC_COMBO_BAUD)->setCurrentIndex(3);
    QTest::mouseClick(button(IDOK), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(modals.allHandled(), kLong);
    QCOMPARE(modals.titles, QStringList{u8("警告")});
    const QString at = QString("127.0.0.1 port %1").arg(refusing.port);
    QCOMPARE(modals.texts, QStringList{u8("打开失败\nfailed baud change: the server at ") + at +
                                       " refused the rate 9600 bit/s: its port is at 115200 bit/s"});
    runStopAndEnd();
}

// The window runs under the program's own application object.
int main(int argc, char** argv)
{
    portDevicesMake(kPortsListed);
    // The settings of this test's own, made before any thread starts.
    QTemporaryDir settings;
    if (!settings.isValid()) return 1;
    configDir = settings.path();
    qputenv("XDG_CONFIG_HOME", configDir.toUtf8());
    CQuillonApp app(argc, argv);
    WindowTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "windowTest.moc"
