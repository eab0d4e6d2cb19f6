#include "quillonApp.h"

#include "dlgLayout.h"
#include "quillonDlg.h"
#include "resource.h"

namespace quillon {

CQuillonApp::CQuillonApp(int& argc, char** argv) : app_(argc, argv)
{
    QApplication::setApplicationName(kProgramName);
    QApplication::setApplicationDisplayName(kProgramName);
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
