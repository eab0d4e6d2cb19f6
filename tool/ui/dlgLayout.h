/* SPDX-License-Identifier: MIT */
// Dialog-unit layout: a template's positions and sizes in dialog units,
// carried into pixels with the dialog font's metrics the way the dialog
// system does it (a unit is a quarter of the average character width across
// and an eighth of the character height down).
#ifndef QUILLON_UI_DLGLAYOUT_H
#define QUILLON_UI_DLGLAYOUT_H

#include <QFont>
#include <QRect>
#include <QSize>
#include <QStringList>

namespace quillon {

// The first of `families` that is installed, else the best installed CJK
// font, at `pointSize`.
QFont dialogFontPick(const QStringList& families, int pointSize);
// "宋体" 9 point, the font of the main window and the About box.
QFont mainDialogFont();

class DlgUnits {
public:
    explicit DlgUnits(const QFont& font);
    DlgUnits(int baseX, int baseY);
    int baseX() const { return baseX_; }
    int baseY() const { return baseY_; }
    int x(int du) const;
    int y(int du) const;
    QRect rect(int x, int y, int w, int h) const;
    QSize size(int w, int h) const;

private:
    int baseX_;
    int baseY_;
};

// The font the main window's template was laid out in, "宋体" 9 point at 96
// dots per inch, by its metrics: cells 12 pixels high and every ASCII
// character 6 pixels wide (dialog base units 6 x 12). Where another font
// stands in for it, sizes that the template's font decides are taken from
// here.
struct TemplateFont {
    int cellHeight = 12;
    int charWidth = 6;

    DlgUnits units() const { return DlgUnits(charWidth, cellHeight); }
    // Entries a combo box of template height `heightDu` (the height includes
    // the dropped-down list) shows when open: the list gets what the closed
    // field (a cell and its 3-pixel frame above and below) leaves of the
    // height, one cell per entry.
    int comboListRows(int heightDu) const;
};
inline TemplateFont templateFont()
{
    return {};
}

}  // namespace quillon

#endif  // QUILLON_UI_DLGLAYOUT_H
