// SPDX-License-Identifier: MIT
// The program: makes the common controls available, runs the main window
// modally and ends when it closes. --version and --help print and end
// without opening the window.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quillonDlgWin32.h"
#include "quillonVersion.h"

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

namespace {

// Where a program of the window subsystem prints: the standard output it
// was given (a pipe, a file), else the console of the program that started
// it (a command prompt), which it attaches to. False when there is neither.
bool consoleReach()
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) return true;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
    return std::freopen("CONOUT$", "w", stdout) && std::freopen("CONOUT$", "w", stderr);
}

const char kUsage[] =
    "Usage: quillon [--help] [--version]\n"
    "The operator's window of the Orvan-LK420 test tool: pick a port and a rate, press Start.\n"
    "\n"
    "Port COM<n> is \\\\.\\COM<n>, unless the environment variable QUILLON_COM<n> or the port map\n"
    "(%APPDATA%\\quillon\\ports, lines \"COM<n> = COM<m>\") names another COM port.\n"
    "Timeouts are logged to testCOM<n>.txt in the working directory.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";

}  // namespace
}  // namespace quillon

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    for (int i = 1; i < __argc; ++i) {
        const char* arg = __argv[i];
        const bool version = std::strcmp(arg, "--version") == 0;
        const bool help = std::strcmp(arg, "--help") == 0;
        if (!quillon::consoleReach()) return version || help ? 0 : 2;
        if (version) {
            std::printf("quillon %s\n", quillon::kQuillonVersion);
        } else if (help) {
            std::fputs(quillon::kUsage, stdout);
        } else {
            std::fprintf(stderr,
                         "quillon: unknown argument '%s'\nTry 'quillon --help' for more information.\n", arg);
            return 2;
        }
        std::fflush(stdout);
        return 0;
    }
    quillon::CQuillonApp app;
    return app.InitInstance();
}
