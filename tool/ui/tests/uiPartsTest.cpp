// The window's conversions and its list widget, without an engine.
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "reportList.h"
#include "uiImages.h"
#include "uiParse.h"

using namespace quillon;

Q_DECLARE_METATYPE(std::string)

class UiPartsTest : public QObject {
    Q_OBJECT

private slots:
    void selectionRules();
    void emergencyCode_data();
    void emergencyCode();
    void hexValue_data();
    void hexValue();
    void lampImages();
    void hoverSelectsTheRestingRow();
    void labelEditKeepsTheLabel();
    void clickAnywhereNotifies();
};

void UiPartsTest::selectionRules()
{
    // Rate list index (or -1, no selection) to rate and the byte a baud
    // change sends; port list index to port number.
    struct Case {
        int index;
        INT32U rate;
        INT8U rateByte;
        INT8U port;
    };
    const Case cases[] = {
        {0, 1200, 0x00, 1},    {1, 2400, 0x01, 2},   {2, 4800, 0x02, 3},
        {3, 9600, 0x03, 4},    {4, 19200, 0x04, 5},  {5, 38400, 0x05, 6},
        {6, 57600, 0x06, 7},   {7, 115200, 0x07, 8}, {19, 115200, 19, 20},  // COM20, the last port entry
        {-1, 115200, 0xFF, 0},                                              // nothing selected
    };
    for (const Case& c : cases) {
        QCOMPARE(baudRateOf(c.index), c.rate);
        QCOMPARE(baudIndexOf(c.index), c.rateByte);
        QCOMPARE(portNumberOf(c.index), c.port);
    }
}

void UiPartsTest::emergencyCode_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("initial text") << QByteArray("11 22 33 44 55") << QByteArray("\x11\x22\x33\x44\x55", 5);
    QTest::newRow("no blanks") << QByteArray("1122334455") << QByteArray("\x11\x22\x33\x44\x55", 5);
    QTest::newRow("single digits") << QByteArray("1 2 3 4 5") << QByteArray("\x01\x02\x03\x04\x05", 5);
    QTest::newRow("two fields") << QByteArray("11 22") << QByteArray("\x11\x22\x00\x00\x00", 5);
    QTest::newRow("odd digit count") << QByteArray("123") << QByteArray("\x12\x03\x00\x00\x00", 5);
    QTest::newRow("empty") << QByteArray("") << QByteArray(5, '\0');
    QTest::newRow("no digit first") << QByteArray("g1 22 33 44 55") << QByteArray(5, '\0');
    QTest::newRow("past 15 bytes") << QByteArray("11 22 33 44 55 66")
                                   << QByteArray("\x11\x22\x33\x44\x55", 5);
    QTest::newRow("cut at 15 bytes") << QByteArray("1  2  3  4  5  6")
                                     << QByteArray("\x01\x02\x03\x04\x05", 5);
    QTest::newRow("16th byte unread")
        << QByteArray("11 22 33  44  55") << QByteArray("\x11\x22\x33\x44\x05", 5);
    QTest::newRow("mixed case, tabs")
        << QByteArray("aB\tcD  eF 0 9") << QByteArray("\xAB\xCD\xEF\x00\x09", 5);
    QTest::newRow("stops at a bad field")
        << QByteArray("11 zz 33 44 55") << QByteArray("\x11\x00\x00\x00\x00", 5);
    QTest::newRow("no sign") << QByteArray("-1 22 33 44 55") << QByteArray(5, '\0');
    QTest::newRow("no 0x prefix") << QByteArray("0x11 22") << QByteArray("\x00\x00\x00\x00\x00", 5);
}

void UiPartsTest::emergencyCode()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, bytes);
    const auto code = emergencyCodeParse(std::string_view(text.constData(), text.size()));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(code.data()), 5).toHex(' '), bytes.toHex(' '));
}

void UiPartsTest::hexValue_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<uint>("value");
    QTest::newRow("empty") << QByteArray("") << true << 0u;
    QTest::newRow("eight digits") << QByteArray("12345678") << true << 0x12345678u;
    QTest::newRow("mixed case") << QByteArray("1A2b") << true << 0x1A2Bu;
    QTest::newRow("one digit") << QByteArray("f") << true << 0xFu;
    QTest::newRow("nine digits, first adds nothing") << QByteArray("123456789") << true << 0x23456789u;
    QTest::newRow("nine digits all f") << QByteArray("fffffffff") << true << 0xFFFFFFFFu;
    QTest::newRow("0x prefix") << QByteArray("0x12") << false << 0u;
    QTest::newRow("minus sign") << QByteArray("-12") << false << 0u;
    QTest::newRow("blank") << QByteArray("12 3") << false << 0u;
    QTest::newRow("Z in ninth place") << QByteArray("12345678Z") << false << 0u;
    QTest::newRow("byte of a double-byte character") << QByteArray("\xB2\xE2") << false << 0u;
}

void UiPartsTest::hexValue()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(uint, value);
    INT32U result = 0xDEADBEEF;
    QCOMPARE(hexValueParse(std::string_view(text.constData(), text.size()), result), valid);
    QCOMPARE(result, value);
}

void UiPartsTest::lampImages()
{
    for (const bool green : {false, true}) {
        const QColor colour = green ? QColor(0, 255, 0) : QColor(255, 0, 0);
        const QImage image = lampImageMake(green);
        QCOMPARE(image.size(), QSize(16, 16));
        QCOMPARE(image.depth(), 24);
        int coloured = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel == colour)
                    ++coloured;
                else
                    QCOMPARE(pixel, QColor(255, 255, 255));
            }
        }
        QCOMPARE(coloured, 156);
        // Rows 0 and 15 white; row 1 from column 5 to 10; rows 5..10 from 1 to 14.
        for (int x = 0; x < 16; ++x) {
            QCOMPARE(image.pixelColor(x, 0), QColor(255, 255, 255));
            QCOMPARE(image.pixelColor(x, 15), QColor(255, 255, 255));
            QCOMPARE(image.pixelColor(x, 1) == colour, x >= 5 && x <= 10);
            QCOMPARE(image.pixelColor(x, 14) == colour, x >= 5 && x <= 10);
            QCOMPARE(image.pixelColor(x, 7) == colour, x >= 1 && x <= 14);
        }
    }
}

namespace {

// A list as the window sets it up, shown so that it gets mouse events.
struct ShownList {
    explicit ShownList(bool single, bool editable) : list(1000, single, editable, nullptr)
    {
        list.columnInsert(0, "name");
        list.columnInsert(1, "value");
        list.columnWidthSet(0, 100);
        list.columnWidthSet(1, 50);
        for (int row = 0; row < 6; ++row) list.rowInsert(row, QString("Row%1:").arg(row));
        list.resize(200, 200);
        list.show();
    }
    QPoint rowCentre(int row) const
    {
        return QPoint(50, list.rowViewportPosition(row) + list.rowHeight(row) / 2);
    }
    ReportList list;
};

}  // namespace

void UiPartsTest::hoverSelectsTheRestingRow()
{
    ShownList shown(true, false);
    QVERIFY(QTest::qWaitForWindowExposed(&shown.list));
    QCOMPARE(shown.list.selectionMark(), -1);
    QTest::mouseMove(shown.list.viewport(), shown.rowCentre(3));
    QTRY_COMPARE_WITH_TIMEOUT(shown.list.nextSelected(), 3, 5000);
    QCOMPARE(shown.list.selectionMark(), 3);
    QCOMPARE(shown.list.selectionModel()->selectedRows().size(), 1);
    QTest::mouseMove(shown.list.viewport(), shown.rowCentre(1));
    QTRY_COMPARE_WITH_TIMEOUT(shown.list.nextSelected(), 1, 5000);
    QCOMPARE(shown.list.selectionModel()->selectedRows().size(), 1);
}

void UiPartsTest::labelEditKeepsTheLabel()
{
    ShownList shown(false, true);
    QVERIFY(QTest::qWaitForWindowExposed(&shown.list));
    QCOMPARE(shown.list.nextSelected(), -1);
    shown.list.selectRow(2);
    shown.list.labelEdit(2);
    auto* editor = shown.list.viewport()->findChild<QLineEdit*>();
    QVERIFY(editor);
    QTRY_VERIFY(editor->isVisible());
    QCOMPARE(editor->text(), QString("Row2:"));
    editor->selectAll();
    QTest::keyClicks(editor, "typed");
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(!shown.list.labelEditing());
    QCOMPARE(shown.list.cellText(2, 0), QString("Row2:"));
    // Column 1 never takes an editor.
    QVERIFY(!(shown.list.item(2, 1)->flags() & Qt::ItemIsEditable));
}

void UiPartsTest::clickAnywhereNotifies()
{
    ShownList shown(true, false);
    QVERIFY(QTest::qWaitForWindowExposed(&shown.list));
    QSignalSpy clicks(&shown.list, &ReportList::clickNotified);
    QSignalSpy doubles(&shown.list, &ReportList::dblClickNotified);
    QTest::mouseClick(shown.list.viewport(), Qt::LeftButton, {}, shown.rowCentre(4));
    QCOMPARE(clicks.size(), 1);
    QCOMPARE(shown.list.selectionMark(), 4);
    // Below the last row: still a click of the list; the mark stays.
    QTest::mouseClick(shown.list.viewport(), Qt::LeftButton, {},
                      QPoint(50, shown.list.viewport()->height() - 3));
    QCOMPARE(clicks.size(), 2);
    QCOMPARE(shown.list.selectionMark(), 4);
    QTest::mouseClick(shown.list.viewport(), Qt::RightButton, {}, shown.rowCentre(1));
    QCOMPARE(clicks.size(), 2);
    QTest::mouseDClick(shown.list.viewport(), Qt::LeftButton, {}, shown.rowCentre(2));
    QCOMPARE(doubles.size(), 1);
}

QTEST_MAIN(UiPartsTest)
#include "uiPartsTest.moc"
