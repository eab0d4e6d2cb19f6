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

}  // namespace quillon

#endif  // QUILLON_UI_DLGLAYOUT_H
