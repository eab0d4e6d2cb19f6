#include <windows.h>

#include <io.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "runPlatform.h"

namespace quillon {
namespace {

std::atomic<bool> stopRequested{false};

// Runs on a thread of the system's own. Ctrl-C and Ctrl-Break ask for the
// stop and let the program go on. A console close, logoff or shutdown ends
// the process once this returns: the handler asks for the stop and waits a
// while for the run to end its cycle and the program to leave.
BOOL WINAPI consoleEvent(DWORD kind)
{
    stopRequested.store(true);
    if (kind == CTRL_C_EVENT || kind == CTRL_BREAK_EVENT) return TRUE;
    Sleep(4500);
    return TRUE;
}

}  // namespace

void portDeviceMap(INT8U com, const std::string& device)
{
    const std::string var = "QUILLON_COM" + std::to_string(com);
    _putenv_s(var.c_str(), device.c_str());
}

void stopRequestsCatch()
{
    SetConsoleCtrlHandler(consoleEvent, TRUE);
    // The runner's texts are UTF-8.
    SetConsoleOutputCP(CP_UTF8);
}

bool stopRequestTake()
{
    return stopRequested.exchange(false);
}

bool stdoutIsTerminal()
{
    if (_isatty(_fileno(stdout)) == 0) return false;
    // The live view redraws itself with terminal escapes; a console that
    // cannot take them gets plain lines.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(out, &mode)) return false;
    return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::string hostName()
{
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size)) return "";
    return std::string(name, size);
}

}  // namespace quillon
