/* SPDX-License-Identifier: MIT */
// The window's images, drawn in code once for every face: the two lamp images
// and the application icon. The Qt window makes its pixmaps of them; the
// Win32 build writes them as the bitmap and icon files of its resources.
#ifndef QUILLON_DIALOG_DIALOGIMAGES_H
#define QUILLON_DIALOG_DIALOGIMAGES_H

#include <cstdint>
#include <vector>

namespace quillon {

// Pixels row by row from the top, four bytes each: red, green, blue, alpha.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// 16 x 16, opaque: white with a filled disc of pure red or pure green (156
// pixels; rows 0 and 15 white).
RgbaImage lampImage(bool green);
// IDR_MAINFRAME at `size` pixels square (48, 32, 16): a rounded blue tile
// with a green "Q", edges blended into transparency.
RgbaImage appIconImage(int size);

}  // namespace quillon

#endif  // QUILLON_DIALOG_DIALOGIMAGES_H
