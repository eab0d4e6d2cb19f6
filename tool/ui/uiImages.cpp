#include "uiImages.h"

#include <QPainter>
#include <QPixmap>

namespace quillon {

QImage lampImageMake(QColor colour)
{
    // First and last coloured column of rows 0..7; rows 8..15 mirror them.
    static constexpr int kSpan[8][2] = {{-1, -2}, {5, 10}, {4, 11}, {3, 12},
                                        {2, 13},  {1, 14}, {1, 14}, {1, 14}};
    QImage image(16, 16, QImage::Format_RGB888);
    image.fill(QColor(255, 255, 255));
    for (int y = 0; y < 16; ++y) {
        const auto& span = kSpan[y < 8 ? y : 15 - y];
        for (int x = span[0]; x <= span[1]; ++x) image.setPixelColor(x, y, colour);
    }
    return image;
}

QIcon appIconMake()
{
    QIcon icon;
    for (int size : {16, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x1f, 0x4e, 0x8c));
        painter.drawRoundedRect(QRectF(0.5, 0.5, size - 1.0, size - 1.0), size / 6.0, size / 6.0);
        // A lamp-green disc with a tail: a "Q" for Quillon.
        const qreal r = size * 0.28;
        const QPointF c(size / 2.0, size / 2.0);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(0, 220, 0), size / 8.0));
        painter.drawEllipse(c, r, r);
        painter.drawLine(c + QPointF(r * 0.4, r * 0.4), c + QPointF(r * 1.2, r * 1.2));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace quillon
