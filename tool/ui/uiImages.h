// The window's images, drawn in code: the two lamp images and the
// application icon.
#ifndef QUILLON_UI_UIIMAGES_H
#define QUILLON_UI_UIIMAGES_H

#include <QColor>
#include <QIcon>
#include <QImage>

namespace quillon {

// 16 x 16, 24-bit, white with a filled disc of `colour` (156 pixels).
QImage lampImageMake(QColor colour);
// IDR_MAINFRAME: 48, 32 and 16 pixels square.
QIcon appIconMake();

}  // namespace quillon

#endif  // QUILLON_UI_UIIMAGES_H
