/* SPDX-License-Identifier: MIT */
// The About box, IDD_ABOUTBOX: the icon, the program's title and its
// description, and OK. No behaviour of its own.
#ifndef QUILLON_UI_ABOUTDLG_H
#define QUILLON_UI_ABOUTDLG_H

#include <QDialog>

namespace quillon {

class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace quillon

#endif  // QUILLON_UI_ABOUTDLG_H
