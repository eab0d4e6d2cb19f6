// SPDX-License-Identifier: MIT
#include "reportList.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QStyledItemDelegate>

namespace quillon {

namespace {

// The in-place label editor: opens on the label and drops what was typed, as
// nothing takes the end of the edit.
class LabelKeepDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
};

}  // namespace

ReportList::ReportList(int controlId, bool singleSelection, bool labelsEditable, QWidget* parent)
    : QTableWidget(parent), labelsEditable_(labelsEditable)
{
    setProperty("controlId", controlId);
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(singleSelection ? QAbstractItemView::SingleSelection
                                     : QAbstractItemView::ExtendedSelection);
    // No user action opens an editor; labelEdit is the way in, since editItem does not depend on
    // these triggers.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);
    setItemDelegate(new LabelKeepDelegate(this));
    // Qt sends moves without a held button only when tracking is on, and hover selection lives on
    // those moves.
    viewport()->setMouseTracking(true);
    setMouseTracking(true);

    hoverTimer_.setSingleShot(true);
    hoverTimer_.setInterval(kHoverMs);
    connect(&hoverTimer_, &QTimer::timeout, this, &ReportList::hoverSelect);
    // The mark outlives the selection: the first argument holds just the newly selected cells, so
    // clearing the selection leaves selectionMark_ as it was. When rows 2 to 4 are added as one
    // range, the last index lies in row 4.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection&) {
                if (!selected.indexes().isEmpty()) selectionMark_ = selected.indexes().last().row();
            });
}

void ReportList::columnInsert(int column, const QString& header)
{
    insertColumn(column);
    auto* item = new QTableWidgetItem(header);
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setHorizontalHeaderItem(column, item);
}

void ReportList::columnWidthSet(int column, int widthPx)
{
    setColumnWidth(column, widthPx);
}

// Makes one item per existing column, so the columns have to be inserted first. For a cell without
// an item cellTextSet drops the text and cellText returns an empty string.
void ReportList::rowInsert(int row, const QString& label)
{
    insertRow(row);
    for (int column = 0; column < columnCount(); ++column) {
        auto* item = new QTableWidgetItem(column == 0 ? label : QString());
        Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        if (column == 0 && labelsEditable_) flags |= Qt::ItemIsEditable;
        item->setFlags(flags);
        item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setItem(row, column, item);
    }
}

void ReportList::cellTextSet(int row, int column, const QString& text)
{
    QTableWidgetItem* cell = item(row, column);
    if (cell) cell->setText(text);
}

QString ReportList::cellText(int row, int column) const
{
    const QTableWidgetItem* cell = item(row, column);
    return cell ? cell->text() : QString();
}

// selectedRows promises no order, so the smallest row is searched for: rows 5 and 2 give 2.
int ReportList::nextSelected() const
{
    int first = -1;
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        if (first < 0 || index.row() < first) first = index.row();
    }
    return first;
}

void ReportList::labelEdit(int row)
{
    QTableWidgetItem* label = item(row, 0);
    if (label) editItem(label);
}

void ReportList::mouseMoveEvent(QMouseEvent* event)
{
    QTableWidget::mouseMoveEvent(event);
    const int row = rowAt(event->position().toPoint().y());
    // Only a change of row restarts the timer; moves within a row let it run on. Entering row 3 at
    // 0 ms and row 4 at 300 ms selects row 4 at 700 ms and row 3 not at all. Off the rows rowAt
    // gives -1, which stops it.
    if (row != hoverRow_) {
        hoverRow_ = row;
        if (row >= 0)
            hoverTimer_.start();
        else
            hoverTimer_.stop();
    }
}

void ReportList::mouseReleaseEvent(QMouseEvent* event)
{
    QTableWidget::mouseReleaseEvent(event);
    // The release that ends a double click belongs to the double click.
    const bool ofDoubleClick = releaseOfDoubleClick_;
    releaseOfDoubleClick_ = false;
    if (event->button() == Qt::LeftButton && !ofDoubleClick) emit clickNotified();
}

void ReportList::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The list's own double-click handling would start its editor on the
    // cell under the pointer; the window decides what a double click does.
    if (event->button() == Qt::LeftButton) {
        // Qt delivers press, release, double click, release. The flag silences the last release,
        // so a double click emits clickNotified once, not twice.
        releaseOfDoubleClick_ = true;
        emit dblClickNotified();
    } else {
        QTableWidget::mouseDoubleClickEvent(event);
    }
}

void ReportList::leaveEvent(QEvent* event)
{
    QTableWidget::leaveEvent(event);
    // Forgetting the row makes a return to it count as a change, which starts the timer again.
    hoverRow_ = -1;
    hoverTimer_.stop();
}

void ReportList::hoverSelect()
{
    // Rows may have gone while the timer ran, and moving the current row would close an open label
    // editor.
    if (hoverRow_ < 0 || hoverRow_ >= rowCount() || state() == QAbstractItemView::EditingState) return;
    // Replaces the whole selection, even several rows in an extended-selection list; the
    // selectionChanged handler then updates selectionMark_.
    selectionModel()->setCurrentIndex(model()->index(hoverRow_, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

}  // namespace quillon
