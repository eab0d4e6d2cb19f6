/* SPDX-License-Identifier: MIT */
// The value entry dialog of an identity write, IDD_SETDEVINFO: one field
// behind the label "0x", OK and Cancel.
#ifndef QUILLON_UI_SETDEVINFO_H
#define QUILLON_UI_SETDEVINFO_H

#include <QDialog>
#include <string>

#include "kvTypes.h"

class QLineEdit;

namespace quillon {

class CSetDevInfo : public QDialog {
    Q_OBJECT

public:
    explicit CSetDevInfo(QWidget* parent = nullptr);

    // 1 when the dialog was ended by OK, 0 otherwise.
    INT32S confirmed = 0;
    // The field's text (UTF-8; the window converts it to the tool's GBK);
    // empty at first.
    std::string valueText;

    void OnBnClickedOk();
    void OnBnClickedCancel();

    // Esc and the close box arrive here.
    void reject() override;

private:
    QLineEdit* valueEdit_;
};

}  // namespace quillon

#endif  // QUILLON_UI_SETDEVINFO_H
