/* SPDX-License-Identifier: MIT */
// The window's images as the toolkit's: the two lamp images and the
// application icon, from the drawings every face shares.
#ifndef QUILLON_UI_UIIMAGES_H
#define QUILLON_UI_UIIMAGES_H

#include <QIcon>
#include <QImage>

namespace quillon {

// 16 x 16, 24-bit, white with a filled disc of red or green (156 pixels).
QImage lampImageMake(bool green);
// IDR_MAINFRAME: 48, 32 and 16 pixels square.
QIcon appIconMake();

}  // namespace quillon

#endif  // QUILLON_UI_UIIMAGES_H
