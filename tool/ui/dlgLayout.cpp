// SPDX-License-Identifier: MIT
#include "dlgLayout.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <algorithm>

namespace quillon {

namespace {

// a * b / c rounded to nearest, for the non-negative values of a layout.
int mulDiv(int a, int b, int c)
{
    return (a * b + c / 2) / c;
}

}  // namespace

QFont dialogFontPick(const QStringList& families, int pointSize)
{
    static const QStringList kCjkFallbacks = {"SimSun",
                                              "宋体",
                                              "NSimSun",
                                              "WenQuanYi Micro Hei",
                                              "Noto Sans CJK SC",
                                              "Noto Serif CJK SC",
                                              "Source Han Sans SC",
                                              "WenQuanYi Zen Hei",
                                              "AR PL UMing CN",
                                              "Droid Sans Fallback"};
    const QStringList installed = QFontDatabase::families();
    QFont font;
    for (const QStringList* list : {&families, &kCjkFallbacks}) {
        for (const QString& family : *list) {
            if (installed.contains(family, Qt::CaseInsensitive)) {
                font.setFamily(family);
                font.setPointSize(pointSize);
                return font;
            }
        }
    }
    font.setPointSize(pointSize);
    return font;
}

QFont mainDialogFont()
{
    return dialogFontPick({"宋体", "SimSun"}, 9);
}

DlgUnits::DlgUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int extent = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    baseX_ = (extent / 26 + 1) / 2;
    baseY_ = metrics.height();
    if (baseX_ < 1) baseX_ = 1;
    if (baseY_ < 1) baseY_ = 1;
}

DlgUnits::DlgUnits(int baseX, int baseY) : baseX_(std::max(1, baseX)), baseY_(std::max(1, baseY)) {}

int TemplateFont::comboListRows(int heightDu) const
{
    const int closed = cellHeight + 2 * 3;
    return std::max(1, (units().y(heightDu) - closed) / cellHeight);
}

int DlgUnits::x(int du) const
{
    return mulDiv(du, baseX_, 4);
}

int DlgUnits::y(int du) const
{
    return mulDiv(du, baseY_, 8);
}

QRect DlgUnits::rect(int x0, int y0, int w, int h) const
{
    return QRect(x(x0), y(y0), x(w), y(h));
}

QSize DlgUnits::size(int w, int h) const
{
    return QSize(x(w), y(h));
}

}  // namespace quillon
