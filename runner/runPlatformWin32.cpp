// SPDX-License-Identifier: MIT
#include <windows.h>

#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "runPlatform.h"

namespace quillon {

const char kRunUsage[] =
    "usage: quillon-run [OPTION]... COM<M>...\n"
    "       quillon-run --com N [--com N]... [OPTION]...\n"
    "       quillon-run --list-ports | --version | --help\n"
    "Tests an Orvan-LK420 module on a COM port: cycles through its identity,\n"
    "node state, input and output buffers and network time, and counts and logs\n"
    "every command it does not answer in time.\n"
    "  COM<M>         the COM port to use (COM3 or \\\\.\\COM3), as --device;\n"
    "                 several: several modules, as COM1, COM2, ... in their order\n"
    "  --com N        port number (COM<N>), 1 to 255; 1 when only a port is given;\n"
    "                 repeated: several ports, the Nth COM<M> given the Nth port's\n"
    "  --device PORT  the COM port that port number N stands for (COM17 or\n"
    "                 \\\\.\\COM17), instead of the one COM<N> maps to\n"
    "  --baud RATE    1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200 (default)\n"
    "  --cycles K     stop after K cycles\n"
    "  --seconds S    stop after the exchange in progress once S seconds have passed\n"
    "  --max-failures N\n"
    "                 stop after the exchange in progress once N have failed\n"
    "  --max-answer-ms MS\n"
    "                 an answer slower than MS milliseconds fails its exchange\n"
    "  --max-answer-ms CMD/MODE=MS\n"
    "                 the same for one command (0x10/0=20), before the limit for all;\n"
    "                 may be given for several commands\n"
    "  --max-line-faults N\n"
    "                 more than N bad frames and junk bytes fail the run (without it\n"
    "                 they are only counted)\n"
    "  --json         one JSON object per finished cycle on standard output\n"
    "  --trace FILE   every frame sent and received, in hexadecimal\n"
    "  --junit FILE   a JUnit XML report of the run, one test case per command\n"
    "  --report FILE.html\n"
    "                 an HTML report with plots, rewritten each minute and at the end\n"
    "  --metrics-file PATH\n"
    "                 the run's metrics for Prometheus (windows_exporter's textfile\n"
    "                 collector), rewritten every 5 seconds and at the end\n"
    "  --log-dir DIR  the folder of the timeout log testCOM<N>.txt (default: the\n"
    "                 current directory)\n"
    "  --write-identity FIELD=VALUE\n"
    "                 write an identity field and read it back, before the cycles;\n"
    "                 FIELD device-type, hardware-version, software-version,\n"
    "                 product-code, serial-number or revision (VALUE 0x and hex\n"
    "                 digits, or decimal; 32 bits), or name (text, at most 11 bytes\n"
    "                 in GBK)\n"
    "  --emergency CODE\n"
    "                 send the five bytes of CODE (\"11 22 33 44 55\") before the\n"
    "                 cycles\n"
    "  --baud-change RATE[@CYCLE]\n"
    "                 change the rate of module and port before the cycles, or before\n"
    "                 cycle CYCLE; the first cycle at the new rate verifies it\n"
    "  --actions-only run the actions (in the order given) and no cycle\n"
    "  --continue-after-failed-action\n"
    "                 run the other actions and the cycles after an action failed\n"
    "  --results-db FILE, --history SERIAL, --last N\n"
    "                 the results database: not available on Windows (this build\n"
    "                 has no SQLite)\n"
    "  --list-ports   the COM ports present and the port numbers mapped to them\n"
    "  -h, --help     this text\n"
    "  --version      the version of Quillon\n"
    "An answer time is from the request's last byte handed to the line to the\n"
    "arrival of its answer's last byte; an answer counts for its request only if\n"
    "it came after the request and before its wait gave up.\n"
    "Without --cycles or --seconds the run lasts until Ctrl-C or Ctrl-Break, which\n"
    "end it after the exchange in progress; so does closing the console window,\n"
    "and the log record and the summary are written before Windows ends the\n"
    "program (about 5 seconds after its console closes).\n"
    "COM<N> is the port in QUILLON_COM<N>, else the one the port map\n"
    "(%APPDATA%\\quillon\\ports, lines COM<N> = COM<M>) gives, else COM<N> itself.\n"
    "Ports on other machines (rfc2217://HOST:PORT, tcp://HOST:PORT) are not\n"
    "available in the Windows build: run quillon-run on Linux for those.\n"
    "Several ports are tested at once, each on its own station: a summary each and\n"
    "the verdict of all, a JUnit testsuite each, --report FILE.html an index with a\n"
    "page FILE-COM<N>.html each; the metrics, the trace and the JSON lines carry\n"
    "the port. A port that does not open fails alone; the others go on.\n"
    "Exit status (the first that applies, in this order: 130, 3, 4, 1, 5, 0; of\n"
    "several ports, the first of their statuses in that order):\n"
    "  0    the run passed\n"
    "  1    the run failed: a command unanswered in time (also when its answer came\n"
    "       late), an error or misfit answer, an answer no request asked for, an\n"
    "       answer slower than its limit, more line faults than allowed, an\n"
    "       echoing line, a lost link, a failed action, or no exchange at all\n"
    "  2    bad arguments, or a file or folder given that cannot be used: an\n"
    "       output that is not a regular file (a trace may be a FIFO or pipe) or\n"
    "       nothing yet, another user's link, two outputs on one file, or one on\n"
    "       the port\n"
    "  3    the port did not open\n"
    "  4    a timeout log record could not be written\n"
    "  5    a report, the metrics file, the trace or standard output could not\n"
    "       be written in full, in a run that passed otherwise\n"
    "  130  a second Ctrl-C or Ctrl-Break ended the runner at once\n";

namespace {

std::atomic<bool> stopRequested{false};
// The console's output code page stopRequestsCatch found and changed; 0:
// none changed.
UINT foundOutputCp = 0;

// Runs on a thread of the system's own. Ctrl-C and Ctrl-Break ask for the
// stop and let the program go on. A console close, logoff or shutdown ends
// the process once this returns, or about 5 s after it came should it not
// return: so the handler asks for the stop and does not return. The run
// ends after the exchange in progress (one wait, 2.5 s at the most), the
// program writes its log record, summary and reports and leaves, which ends
// this thread with it.
BOOL WINAPI consoleEvent(DWORD kind)
{
    stopRequested.store(true);
    if (kind == CTRL_C_EVENT || kind == CTRL_BREAK_EVENT) return TRUE;
    Sleep(INFINITE);
    return TRUE;
}

// Puts back the console's output code page, once what was written in UTF-8
// has gone out.
void outputCpRestore()
{
    if (foundOutputCp == 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    SetConsoleOutputCP(foundOutputCp);
    foundOutputCp = 0;
}

}  // namespace

std::vector<std::string> argumentsUtf8(int argc, char** argv)
{
    std::vector<std::string> out(argv + 1, argv + argc);
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wide == nullptr) return out;
    // The same arguments split the same way, or none of them.
    if (n == argc) {
        for (int i = 1; i < n; ++i) {
            const int len = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
            if (len <= 0) continue;
            std::string text(static_cast<std::size_t>(len), '\0');
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), len, nullptr, nullptr);
            text.resize(static_cast<std::size_t>(len - 1));
            out[static_cast<std::size_t>(i - 1)] = text;
        }
    }
    LocalFree(wide);
    return out;
}

void stopRequestsCatch()
{
    SetConsoleCtrlHandler(consoleEvent, TRUE);
    // The runner's texts are UTF-8; the operator's console gets its own code
    // page back when the program ends (exitNow or the end of main). Without a
    // console there is none to change.
    const UINT found = GetConsoleOutputCP();
    if (found != 0 && found != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        foundOutputCp = found;
        std::atexit(outputCpRestore);
    }
}

void exitNow(int status)
{
    outputCpRestore();
    std::_Exit(status);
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
