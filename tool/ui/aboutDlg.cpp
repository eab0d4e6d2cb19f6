// SPDX-License-Identifier: MIT
#include "aboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "dlgLayout.h"
#include "quillonCore.h"
#include "resource.h"
#include "uiImages.h"

namespace quillon {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName("IDD_ABOUTBOX");
    setWindowTitle(QString::fromUtf8(kAboutCaption));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    const QFont font = mainDialogFont();
    setFont(font);
    const DlgUnits du(font);

    auto* icon = new QLabel(this);
    icon->setPixmap(appIconMake().pixmap(32, 32));
    icon->setGeometry(QRect(du.rect(11, 17, 21, 21).topLeft(), QSize(32, 32)));

    auto* title = new QLabel(QString::fromUtf8(kAboutTitle), this);
    title->setGeometry(du.rect(97, 14, 87, 8));

    auto* text = new QLabel(QString::fromUtf8(kAboutText), this);
    text->setObjectName("aboutText");
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setGeometry(du.rect(42, 32, 236, 43));

    // The release, in the free space under the description.
    auto* version = new QLabel(QString::fromStdString(QuillonCore::versionText()), this);
    version->setObjectName("aboutVersion");
    version->setGeometry(du.rect(42, 79, 150, 8));

    auto* ok = new QPushButton(QString::fromUtf8(kOkText), this);
    ok->setObjectName("IDOK");
    ok->setGeometry(du.rect(240, 75, 50, 16));
    ok->setAutoDefault(false);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    setFixedSize(du.size(302, 103));
}

}  // namespace quillon
