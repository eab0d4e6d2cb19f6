/* SPDX-License-Identifier: MIT */
// A list in report view as the window uses it: two left-aligned columns of
// fixed pixel widths, grid lines, selection of the full row and hover
// selection (the row under the resting mouse pointer becomes selected), a
// selection mark, a click notification for every left click in the list and
// an in-place label editor that changes nothing when it closes.
#ifndef QUILLON_UI_REPORTLIST_H
#define QUILLON_UI_REPORTLIST_H

#include <QString>
#include <QTableWidget>
#include <QTimer>

namespace quillon {

class ReportList : public QTableWidget {
    Q_OBJECT

public:
    // How long the pointer rests on a row before it is selected.
    static constexpr int kHoverMs = 400;

    ReportList(int controlId, bool singleSelection, bool labelsEditable, QWidget* parent);

    void columnInsert(int column, const QString& header);
    void columnWidthSet(int column, int widthPx);
    void rowInsert(int row, const QString& label);
    void cellTextSet(int row, int column, const QString& text);
    QString cellText(int row, int column) const;

    // The row selected last, -1 if none was.
    int selectionMark() const { return selectionMark_; }
    // The first selected row, -1 if none.
    int nextSelected() const;
    // Opens the in-place editor on the column-0 text of `row`.
    void labelEdit(int row);
    // True while the in-place editor is open.
    bool labelEditing() const { return state() == QAbstractItemView::EditingState; }

signals:
    // A left click anywhere in the list, after the list has handled it.
    void clickNotified();
    // A left double click anywhere in the list.
    void dblClickNotified();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void hoverSelect();

    bool labelsEditable_;
    int selectionMark_ = -1;
    int hoverRow_ = -1;
    bool releaseOfDoubleClick_ = false;
    QTimer hoverTimer_;
};

}  // namespace quillon

#endif  // QUILLON_UI_REPORTLIST_H
