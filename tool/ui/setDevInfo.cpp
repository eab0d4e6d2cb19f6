// SPDX-License-Identifier: MIT
#include "setDevInfo.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "dlgLayout.h"
#include "gbkText.h"
#include "resource.h"

namespace quillon {

// Asks for one value: the constructor lays out the field and two buttons, and either handler ends
// the dialog, leaving the outcome in confirmed and valueText. The typed text reaches valueText
// only through OK, unchecked; Cancel, Esc and the close box leave it as it was.
CSetDevInfo::CSetDevInfo(QWidget* parent) : QDialog(parent)
{
    setObjectName("IDD_SETDEVINFO");
    setWindowTitle(QString::fromUtf8(kSetDevInfoCaption));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    const QFont font =
        dialogFontPick({"MS Shell Dlg", "MS Shell Dlg 2", "Microsoft Sans Serif", "Tahoma"}, 8);
    setFont(font);
    // Dialog units scale with the font, so the font is picked before any rectangle is computed.
    const DlgUnits du(font);

    auto* ok = new QPushButton(QString::fromUtf8(kOkText), this);
    ok->setObjectName("IDOK");
    ok->setGeometry(du.rect(32, 42, 68, 14));
    // As in the main window: Enter presses the focused button, in the field
    // it presses OK.
    ok->setAutoDefault(true);
    ok->setDefault(true);

    auto* cancel = new QPushButton(QString::fromUtf8("取消"), this);
    cancel->setObjectName("IDCANCEL");
    cancel->setGeometry(du.rect(121, 42, 62, 14));
    cancel->setAutoDefault(true);

    valueEdit_ = new QLineEdit(this);
    valueEdit_->setObjectName("IDC_EDIT_VALUE");
    valueEdit_->setGeometry(du.rect(66, 16, 81, 13));
    // Opening pushes the bound text into the field.
    valueEdit_->setText(QString::fromStdString(valueText));

    auto* prefix = new QLabel("0x", this);
    prefix->setGeometry(du.rect(55, 18, 9, 8));

    setTabOrder(ok, cancel);
    setTabOrder(cancel, valueEdit_);
    // Typing can start at once, although the field comes last in the tab order.
    valueEdit_->setFocus();

    connect(ok, &QPushButton::clicked, this, &CSetDevInfo::OnBnClickedOk);
    connect(cancel, &QPushButton::clicked, this, &CSetDevInfo::OnBnClickedCancel);
    setFixedSize(du.size(206, 71));
}

void CSetDevInfo::OnBnClickedOk()
{
    // Both results are stored before accept() ends the dialog and emits its signals.
    confirmed = 1;
    valueText = valueEdit_->text().toStdString();
    accept();
}

void CSetDevInfo::OnBnClickedCancel()
{
    confirmed = 0;
    // The base class is named because the override of reject() calls this handler; a plain
    // reject() would recurse without end.
    QDialog::reject();
}

void CSetDevInfo::reject()
{
    OnBnClickedCancel();
}

}  // namespace quillon
