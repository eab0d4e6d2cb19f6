#include "quillonApp.h"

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
}

int CQuillonApp::InitInstance()
{
    CQuillonDlg dialog;
    dialog.exec();
    return 0;
}

}  // namespace quillon
