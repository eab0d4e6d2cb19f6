// SPDX-License-Identifier: MIT
#include "quillonApp.h"

#include <QLibraryInfo>
#include <cstdio>

#include "dlgLayout.h"
#include "quillonDlg.h"
#include "resource.h"

namespace quillon {

CQuillonApp::CQuillonApp(int& argc, char** argv) : app_(argc, argv)
{
    // The program's name titles a box that has no caption of its own. No
    // display name: the window system would append it to every caption
    // ("Orvan_Demo — Quillon").
    QApplication::setApplicationName(kProgramName);
    // Message boxes without an owner use the window's font too.
    QApplication::setFont(mainDialogFont());
    // Every text of the window is Chinese, so are the ones the toolkit draws,
    // whatever the user's locale.
    const QString translations = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (toolkitTexts_.load("qtbase_zh_CN", translations))
        QApplication::installTranslator(&toolkitTexts_);
    else
        std::fprintf(stderr,
                     "quillon: qtbase_zh_CN.qm not found in %s; the toolkit's own texts stay English\n",
                     translations.toLocal8Bit().constData());
}

int CQuillonApp::InitInstance()
{
    CQuillonDlg dialog;
    dialog.exec();
    return 0;
}

}  // namespace quillon
