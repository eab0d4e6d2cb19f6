// SPDX-License-Identifier: MIT
// Writes the window's icon as the PNG files of the hicolor icon theme,
// <dir>/<n>x<n>/apps/quillon.png for each size the icon is drawn at, so that
// the menu entry shows the same icon as the window.
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <cstdio>

#include "uiImages.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillon_icon_export DIR\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    const QIcon icon = quillon::appIconMake();
    for (const int size : {16, 32, 48}) {
        const QString dir = QString("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size);
        const QPixmap pixmap = icon.pixmap(size, size);
        if (pixmap.width() != size || !QDir().mkpath(dir) || !pixmap.save(dir + "/quillon.png", "PNG")) {
            std::fprintf(stderr, "quillon_icon_export: cannot write the %dx%d icon in %s\n", size, size,
                         argv[1]);
            return 1;
        }
    }
    return 0;
}
