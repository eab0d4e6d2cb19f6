// SPDX-License-Identifier: MIT
// The window's list widget and its images as the toolkit's, without an
// engine (the conversions are the dialog core's, tested there).
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "reportList.h"
#include "uiImages.h"

using namespace quillon;

// Checks the list widget and the lamp images directly, with no dialog around them. The list cases
// each build their own shown list of six rows, wait until the window system has exposed it, then
// send mouse or key events to its viewport and read back selection, mark, cell text or signals. No
// state passes from one case to another, so they can run singly or in any order. Effects that
// arrive through the event loop are polled for, the rest compared at once.
class UiPartsTest : public QObject {
    Q_OBJECT

private slots:
    void lampImages();
    void hoverSelectsTheRestingRow();
    void labelEditKeepsTheLabel();
    void clickAnywhereNotifies();
};

void UiPartsTest::lampImages()
{
    // The toolkit's image is the core's drawing, pixel for pixel, in 24 bits.
    for (const bool green : {false, true}) {
        const QImage image = lampImageMake(green);
        QCOMPARE(image.size(), QSize(16, 16));
        QCOMPARE(image.depth(), 24);
        const QColor colour = green ? QColor(0, 255, 0) : QColor(255, 0, 0);
        int coloured = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) coloured += image.pixelColor(x, y) == colour;
        // Each match adds 1, so 156 of the 256 pixels have the lamp's colour and 100 do not; a
        // changed outline shows up here even if the two sampled pixels still agree.
        QCOMPARE(coloured, 156);
        QCOMPARE(image.pixelColor(0, 0), QColor(255, 255, 255));
        QCOMPARE(image.pixelColor(7, 7), colour);
    }
}

namespace {

// A list as the window sets it up, shown so that it gets mouse events.
struct ShownList {
    // The columns must exist before the rows fill them. Their 150 pixels fit the 200-pixel width.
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
        // In viewport coordinates, as the mouse events need; x = 50 is the middle of column 0,
        // which is 100 wide.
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
    // The selection follows the resting pointer only after a delay, so it is polled for.
    QTRY_COMPARE_WITH_TIMEOUT(shown.list.nextSelected(), 3, 5000);
    QCOMPARE(shown.list.selectionMark(), 3);
    QCOMPARE(shown.list.selectionModel()->selectedRows().size(), 1);
    QTest::mouseMove(shown.list.viewport(), shown.rowCentre(1));
    QTRY_COMPARE_WITH_TIMEOUT(shown.list.nextSelected(), 1, 5000);
    // Still one row: selecting row 1 has dropped row 3.
    QCOMPARE(shown.list.selectionModel()->selectedRows().size(), 1);
}

void UiPartsTest::labelEditKeepsTheLabel()
{
    ShownList shown(false, true);
    QVERIFY(QTest::qWaitForWindowExposed(&shown.list));
    QCOMPARE(shown.list.nextSelected(), -1);
    shown.list.selectRow(2);
    shown.list.labelEdit(2);
    // The open editor is a child of the viewport, so it can be found only after labelEdit().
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
    // The spies count only what is emitted after they are connected, so they come before the first
    // click.
    QSignalSpy clicks(&shown.list, &ReportList::clickNotified);
    QSignalSpy doubles(&shown.list, &ReportList::dblClickNotified);
    QTest::mouseClick(shown.list.viewport(), Qt::LeftButton, {}, shown.rowCentre(4));
    QCOMPARE(clicks.size(), 1);
    QCOMPARE(shown.list.selectionMark(), 4);
    // Below the last row: still a click of the list; the mark stays.
    QTest::mouseClick(shown.list.viewport(), Qt::LeftButton, {},
                      QPoint(50, shown.list.viewport()->height() - 3));
    // The rows must end above the clicked point, 3 pixels from the bottom; taller or more rows
    // would put it on a row and move the mark.
    QCOMPARE(clicks.size(), 2);
    QCOMPARE(shown.list.selectionMark(), 4);
    QTest::mouseClick(shown.list.viewport(), Qt::RightButton, {}, shown.rowCentre(1));
    // The count stays at 2: a right click is not notified through this signal.
    QCOMPARE(clicks.size(), 2);
    QTest::mouseDClick(shown.list.viewport(), Qt::LeftButton, {}, shown.rowCentre(2));
    QCOMPARE(doubles.size(), 1);
}

QTEST_MAIN(UiPartsTest)
#include "uiPartsTest.moc"
