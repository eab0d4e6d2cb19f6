// SPDX-License-Identifier: MIT
#include "uiImages.h"

#include <QPixmap>

#include "dialogImages.h"

namespace quillon {

namespace {

// Turns the shared RGBA drawings into Qt images: a QImage first borrows the pixel buffer without
// copying it, then convertToFormat fills a buffer of its own, so the result outlives the temporary
// drawing each caller passes in.
QImage imageOf(const RgbaImage& image, QImage::Format format)
{
    const QImage rgba(image.pixels.data(), image.width, image.height, image.width * 4,
                      QImage::Format_RGBA8888);
    return rgba.convertToFormat(format);  // a deep copy
}

}  // namespace

QImage lampImageMake(bool green)
{
    return imageOf(lampImage(green), QImage::Format_RGB888);
}

QIcon appIconMake()
{
    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addPixmap(QPixmap::fromImage(imageOf(appIconImage(size), QImage::Format_ARGB32)));
    return icon;
}

}  // namespace quillon
