// SPDX-License-Identifier: MIT
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "runPlatform.h"

namespace quillon {

// Supplies the POSIX side of the runner's platform calls, with the help text as one string
// constant that gets its external linkage from the extern declaration in runPlatform.h. Stop
// requests are not handled in a signal handler: stopRequestsCatch blocks SIGINT and SIGTERM so
// that they stay pending, and stopRequestTake later polls for them. The two share the set
// stopSignals, so the first has to run before the second, and before other threads start. The
// remaining functions keep no state and wrap single system facts: arguments, terminal, host name,
// immediate exit. The Windows source holds its own help text, so a change to a shared option has
// to be made in both.
const char kRunUsage[] =
    "usage: quillon-run [OPTION]... DEVICE...\n"
    "       quillon-run --com N [--com N]... [OPTION]...\n"
    "       quillon-run --results-db FILE --history SERIAL | --last N\n"
    "       quillon-run --list-ports | --version | --help\n"
    "Tests an Orvan-LK420 module on a serial port: cycles through its identity,\n"
    "node state, input and output buffers and network time, and counts and logs\n"
    "every command it does not answer in time.\n"
    "  DEVICE         the device of the port, as --device PATH (/dev/ttyUSB0);\n"
    "                 several: several modules, as COM1, COM2, ... in their order\n"
    "  --com N        port number (COM<N>), 1 to 255; 1 when only a device is given;\n"
    "                 repeated: several ports, the Nth device given the Nth port's\n"
    "  --device PATH  device of the port, instead of the one COM<N> maps to\n"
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
    "                 the run's metrics for Prometheus (node_exporter's textfile\n"
    "                 collector), rewritten every 5 seconds and at the end\n"
    "  --log-dir DIR  the folder of the timeout log testCOM<N>.txt (default: the\n"
    "                 working directory)\n"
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
    "  --results-db FILE\n"
    "                 add the run to the SQLite database FILE (made when missing)\n"
    "  --history SERIAL\n"
    "                 with --results-db: the runs of the module with serial number\n"
    "                 SERIAL, newest first\n"
    "  --last N       with --results-db: the last N runs of this computer (of port\n"
    "                 COM<N> with --com N)\n"
    "  --list-ports   the serial devices present and the port numbers mapped to them\n"
    "  -h, --help     this text\n"
    "  --version      the version of Quillon\n"
    "An answer time is from the request's last byte handed to the line to the\n"
    "arrival of its answer's last byte; an answer counts for its request only if\n"
    "it came after the request and before its wait gave up.\n"
    "Without --cycles or --seconds the run lasts until Ctrl-C (SIGINT) or SIGTERM,\n"
    "which end it after the exchange in progress.\n"
    "COM<N> is the device in QUILLON_COM<N>, else the one the port map\n"
    "(~/.config/quillon/ports, lines COM<N> = /dev/...) gives, else /dev/ttyS<N-1>.\n"
    "DEVICE may be a port on another machine: rfc2217://HOST:PORT (an RFC 2217\n"
    "server such as ser2net; the rate is set on the far port) or tcp://HOST:PORT\n"
    "(raw bytes, the far port's rate as it is).\n"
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
    "  5    a report, the metrics file, the trace, standard output or the results\n"
    "       database could not be written in full, in a run that passed otherwise\n"
    "  130  a second Ctrl-C or SIGTERM ended the runner at once\n";

namespace {

// Filled once by stopRequestsCatch and only read after that, which is why it needs no lock. The
// same set serves for blocking and for waiting, so the signals held back are exactly those that
// can be taken.
sigset_t stopSignals;

}  // namespace

// The strings are copies in the order of argv without the program name, so element i is argv[i +
// 1]: with argc 3 the result holds argv[1] and argv[2]. The bytes are passed on unconverted. argc
// must be at least 1, or the range would start behind its end.
std::vector<std::string> argumentsUtf8(int argc, char** argv)
{
    return std::vector<std::string>(argv + 1, argv + argc);
}

// Changes the signal mask of the calling thread and the process-wide handling of two further
// signals. A thread started earlier would keep SIGINT and SIGTERM unblocked, and one delivered
// there would end the process by its default action.
void stopRequestsCatch()
{
    // The run's threads inherit this mask: the signals are taken here only.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // SIG_BLOCK adds to the mask already in force instead of replacing it. A blocked signal stays
    // pending until sigtimedwait accepts it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Unlike the mask, this applies to all threads at once. A write to a closed pipe or socket
    // then returns the error EPIPE, which the writer has to check for.
    signal(SIGPIPE, SIG_IGN);
    // A file size limit makes a write fail (and be said) rather than end
    // the process.
    signal(SIGXFSZ, SIG_IGN);
}

// Nothing has to be put back first, since stopRequestsCatch changes no terminal setting here.
// Functions registered with atexit do not run, and text still in stdio buffers may be lost, so
// output that matters has to be flushed before the call.
void exitNow(int status)
{
    std::_Exit(status);
}

// Each call takes at most one pending signal. Repeats of one signal that arrive between two calls
// merge into a single request, while a SIGINT and a SIGTERM both pending give true on two calls in
// a row.
bool stopRequestTake()
{
    // A zero timeout turns the wait into a poll.
    const timespec now{0, 0};
    const int sig = sigtimedwait(&stopSignals, nullptr, &now);
    // With nothing pending sigtimedwait returns -1, which matches neither signal and so gives
    // false.
    return sig == SIGINT || sig == SIGTERM;
}

// False for a pipe or a file, and also when descriptor 1 is closed, as isatty reports 0 for errors
// too.
bool stdoutIsTerminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

std::string hostName()
{
    // The array starts zeroed and the call is given only 255 of its 256 bytes. The last byte
    // therefore stays zero, and a name cut short to fit still ends properly, which gethostname
    // itself does not promise.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

}  // namespace quillon
