// The program: makes the common controls available, runs the main window
// modally and ends when it closes.
#include <windows.h>

#include "quillonDlgWin32.h"

namespace quillon {

class CQuillonApp {
public:
    int InitInstance()
    {
        commonControlsInit();
        CQuillonDlg dialog;
        dialog.DoModal();
        return 0;
    }
};

}  // namespace quillon

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    quillon::CQuillonApp app;
    return app.InitInstance();
}
