#include "runArgs.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace quillon {

const char kRunUsage[] =
    "usage: quillon-run --com N [--device PATH] [--baud RATE] [--cycles K | --seconds S]\n"
    "                   [--json] [--trace FILE] [--junit FILE]\n"
    "                   [--report FILE.html] [--metrics-file PATH]\n"
    "       quillon-run --list-ports | --version | --help\n"
    "  --com N        port number (COM<N>), 1 to 255\n"
    "  --device PATH  device of the port (sets QUILLON_COM<N>)\n"
    "  --baud RATE    1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200 (default)\n"
    "  --cycles K     stop after K cycles\n"
    "  --seconds S    stop at the end of the cycle running after S seconds\n"
    "  --json         one JSON object per finished cycle on standard output\n"
    "  --trace FILE   every frame sent and received, in hexadecimal\n"
    "  --junit FILE   a JUnit XML report of the run, one test case per command\n"
    "  --report FILE.html\n"
    "                 an HTML report with plots, rewritten every minute and at the end\n"
    "  --metrics-file PATH\n"
    "                 the run's metrics for Prometheus (node_exporter's textfile\n"
    "                 collector), rewritten every 5 seconds and at the end\n"
    "  --list-ports   the serial devices present and the port numbers mapped to them\n"
    "  --version      the version of Quillon\n"
    "Without --cycles or --seconds the run lasts until Ctrl-C or SIGTERM.\n"
    "COM<N> is the device in QUILLON_COM<N>, else the one the port map\n"
    "(~/.config/quillon/ports, lines COM<N> = /dev/...) gives, else /dev/ttyS<N-1>.\n"
    "Exit status: 0 no timeout, 1 timeouts, 2 bad arguments, 3 port not opened.\n";

namespace {

bool integerParse(const std::string& text, long low, long high, long& value)
{
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    value = v;
    return true;
}

}  // namespace

bool runArgsParse(const std::vector<std::string>& argv, RunArgs& args, std::string& error)
{
    bool comSeen = false;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        std::string opt = argv[i];
        std::string value;
        bool inlineValue = false;
        if (const std::size_t eq = opt.find('='); opt.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = opt.substr(eq + 1);
            opt.resize(eq);
            inlineValue = true;
        }
        const auto takeValue = [&]() {
            if (inlineValue) return true;
            if (i + 1 >= argv.size()) {
                error = opt + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        const auto noValue = [&]() {
            if (!inlineValue) return true;
            error = opt + " takes no value";
            return false;
        };

        if (opt == "--help" || opt == "-h") {
            if (!noValue()) return false;
            args.help = true;
        } else if (opt == "--version") {
            if (!noValue()) return false;
            args.version = true;
        } else if (opt == "--list-ports") {
            if (!noValue()) return false;
            args.listPorts = true;
        } else if (opt == "--com") {
            long n = 0;
            if (!takeValue()) return false;
            if (!integerParse(value, 1, 255, n)) {
                error = "bad port number: " + value;
                return false;
            }
            args.com = static_cast<INT8U>(n);
            comSeen = true;
        } else if (opt == "--device") {
            if (!takeValue()) return false;
            if (value.empty()) {
                error = "empty device path";
                return false;
            }
            args.device = value;
        } else if (opt == "--baud") {
            long rate = 0;
            if (!takeValue()) return false;
            static constexpr long kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
            bool known = false;
            if (integerParse(value, 1, 115200, rate)) {
                for (long r : kRates) known = known || r == rate;
            }
            if (!known) {
                error = "bad rate: " + value;
                return false;
            }
            args.baud = static_cast<INT32U>(rate);
        } else if (opt == "--cycles") {
            if (!takeValue()) return false;
            if (!integerParse(value, 1, 1000000000L, args.cycles)) {
                error = "bad cycle count: " + value;
                return false;
            }
        } else if (opt == "--seconds") {
            if (!takeValue()) return false;
            char* end = nullptr;
            errno = 0;
            const double s = value.empty() ? 0 : std::strtod(value.c_str(), &end);
            if (value.empty() || errno != 0 || *end != '\0' || !std::isfinite(s) || s <= 0 || s > 1e7) {
                error = "bad number of seconds: " + value;
                return false;
            }
            args.seconds = s;
        } else if (opt == "--json") {
            if (!noValue()) return false;
            args.json = true;
        } else if (opt == "--trace") {
            if (!takeValue()) return false;
            if (value.empty()) {
                error = "empty trace file name";
                return false;
            }
            args.trace = value;
        } else if (opt == "--junit") {
            if (!takeValue()) return false;
            if (value.empty()) {
                error = "empty JUnit report file name";
                return false;
            }
            args.junit = value;
        } else if (opt == "--report" || opt == "--metrics-file") {
            if (!takeValue()) return false;
            if (value.empty()) {
                error = opt + " needs a file name";
                return false;
            }
            (opt == "--report" ? args.report : args.metrics) = value;
        } else {
            error = "unknown argument: " + argv[i];
            return false;
        }
    }
    if (args.help || args.version || args.listPorts) return true;
    if (!comSeen) {
        error = "--com is required";
        return false;
    }
    if (args.cycles > 0 && args.seconds > 0) {
        error = "--cycles and --seconds exclude each other";
        return false;
    }
    return true;
}

}  // namespace quillon
