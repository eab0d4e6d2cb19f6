// SPDX-License-Identifier: MIT
#include "runArgs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "commandCatalogue.h"

namespace quillon {

namespace {

// Turns the command line into a RunArgs, or into one message that says why it cannot. The work has
// two halves: a loop reads the arguments one by one, checks each value by itself and collects port
// numbers and devices in two lists; after it come the rules between options, the pairing of the
// two lists into args.ports, and the checks that need the finished whole. The small parsers here
// accept a text only when all of it is used and in range. Nothing is opened or looked up on the
// machine, and after a failure args may be partly filled.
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

// The long options; one is also known by any start of its name that no
// other shares.
constexpr const char* kLongOptions[] = {
    "--help",           "--version",   "--list-ports",   "--com",           "--device",
    "--baud",           "--cycles",    "--seconds",      "--json",          "--trace",
    "--junit",          "--log-dir",   "--max-failures", "--report",        "--metrics-file",
    "--write-identity", "--emergency", "--baud-change",  "--actions-only",  "--continue-after-failed-action",
    "--results-db",     "--history",   "--last",         "--max-answer-ms", "--max-line-faults"};

// Makes `opt` the whole name of the long option it starts; false with the
// reason in `error` when it starts more than one. A name that starts none
// stays as it is.
bool longOptionFull(std::string& opt, std::string& error)
{
    std::string found, all;
    int matches = 0;
    for (const char* name : kLongOptions) {
        const std::string full = name;
        // An exact name wins over longer ones: "--baud" is valid although "--baud-change" starts
        // with it, while "--bau" fits both and is refused.
        if (full == opt) return true;
        if (full.rfind(opt, 0) == 0) {
            found = full;
            all += " '" + full + "'";
            ++matches;
        }
    }
    if (matches > 1) {
        error = "option '" + opt + "' is ambiguous; possibilities:" + all;
        return false;
    }
    // One match completes the name, as "--rep" becomes "--report"; with none, the caller's chain
    // of options ends in "unrecognized option".
    if (matches == 1) opt = found;
    return true;
}

// Milliseconds, more than 0 and at most 10 minutes, as microseconds.
bool millisecondsParse(const std::string& text, std::int64_t& us)
{
    // strtod would also take a sign, leading blanks, "inf" and "nan"; asking for a digit or a
    // point first keeps them out.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) return false;
    errno = 0;
    char* end = nullptr;
    const double ms = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(ms) || ms <= 0 || ms > 600000) return false;
    us = static_cast<std::int64_t>(std::llround(ms * 1000));
    // Rounding can end at 0: 0.0004 ms is 0.4 microseconds and is refused, while 12.5 ms gives
    // 12500.
    return us > 0;
}

// "0x10/0" or "16/0": the catalogue row of that command and mode, -1 when
// the text names none.
int commandParse(const std::string& text)
{
    const std::size_t slash = text.find('/');
    // A slash at the front leaves no command code before it. "0x10/0" is cut into "0x10" and "0".
    if (slash == std::string::npos || slash == 0) return -1;
    const std::string code = text.substr(0, slash);
    long cmd = 0, mode = 0;
    if (code.size() > 2 && code[0] == '0' && (code[1] == 'x' || code[1] == 'X')) {
        errno = 0;
        char* end = nullptr;
        const std::string hex = code.substr(2);
        // Keeps out a sign or a blank after "0x", which strtol would accept.
        if (hex.empty() || !std::isxdigit(static_cast<unsigned char>(hex[0]))) return -1;
        cmd = std::strtol(hex.c_str(), &end, 16);
        if (errno != 0 || *end != '\0' || cmd > 255) return -1;
    } else if (!integerParse(code, 0, 255, cmd)) {
        return -1;
    }
    // The mode is decimal only. Both numbers are within 0 to 255 by now, so the casts below lose
    // nothing.
    if (!integerParse(text.substr(slash + 1), 0, 255, mode)) return -1;
    return orvan::catalogueRowOf(static_cast<INT8U>(cmd), static_cast<INT8U>(mode));
}

}  // namespace

// `utf8Argv` holds the same arguments at the same places, in UTF-8. Where it is given, the text of
// --write-identity is taken from it.
bool runArgsParse(const std::vector<std::string>& argv, RunArgs& args, std::string& error,
                  const std::vector<std::string>* utf8Argv)
{
    // The index into argv is used for both lists, so one of another length cannot be matched up
    // and is ignored.
    if (utf8Argv && utf8Argv->size() != argv.size()) utf8Argv = nullptr;
    bool optionsEnd = false;
    // The port numbers and the devices (operands and --device), in order.
    std::vector<INT8U> numbers;
    std::vector<std::string> devices;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        // A copy, because the name is cut at its "=" and completed below.
        std::string opt = argv[i];
        // Anything that is no option, and everything after "--", is the device.
        if (optionsEnd || opt.empty() || opt[0] != '-' || opt == "-") {
            if (opt.empty()) {
                error = "empty device path";
                return false;
            }
            devices.push_back(opt);
            continue;
        }
        if (opt == "--") {
            optionsEnd = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        // Only the first "=" separates name and value, so "--max-answer-ms=0x10/0=25" keeps
        // "0x10/0=25" as its value. Short options are not split.
        if (const std::size_t eq = opt.find('='); opt.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = opt.substr(eq + 1);
            opt.resize(eq);
            inlineValue = true;
        }
        // Comes after the value is cut off, so that a shortened name works with an inline value
        // too, as in "--rep=run.html".
        if (opt.rfind("--", 0) == 0 && !longOptionFull(opt, error)) return false;
        // Takes the inline value or else the next argument, whatever it looks like: "--trace
        // --json" names a file "--json". Advancing i keeps the loop from reading the value as an
        // option, and leaves i at the value.
        const auto takeValue = [&]() {
            if (inlineValue) return true;
            if (i + 1 >= argv.size()) {
                error = "option '" + opt + "' requires an argument";
                return false;
            }
            value = argv[++i];
            return true;
        };
        // Also refuses "--json=", where the value is there but empty.
        const auto noValue = [&]() {
            if (!inlineValue) return true;
            error = "option '" + opt + "' doesn't allow an argument";
            return false;
        };
        // Returns false always, so that a caller can set the message and leave in one statement.
        const auto invalid = [&](const char* what, const char* range) {
            error = std::string("invalid ") + what + " '" + value + "'" + range;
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
            if (!integerParse(value, 1, 255, n)) return invalid("port number", " (1 to 255)");
            numbers.push_back(static_cast<INT8U>(n));
        } else if (opt == "--device") {
            if (!takeValue()) return false;
            if (value.empty()) {
                error = "empty device path";
                return false;
            }
            devices.push_back(value);
        } else if (opt == "--baud") {
            long rate = 0;
            if (!takeValue()) return false;
            static constexpr long kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
            bool known = false;
            if (integerParse(value, 1, 115200, rate)) {
                // Being in range is not enough: 14400 parses but is not in the table, and so is
                // refused.
                for (long r : kRates) known = known || r == rate;
            }
            if (!known) return invalid("rate", " (1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200)");
            args.baud = static_cast<INT32U>(rate);
        } else if (opt == "--cycles") {
            if (!takeValue()) return false;
            // 0 is refused because the checks after the loop take a count above 0 as a limit that
            // was given.
            if (!integerParse(value, 1, 1000000000L, args.cycles))
                return invalid("cycle count", " (1 to 1000000000)");
        } else if (opt == "--seconds") {
            if (!takeValue()) return false;
            char* end = nullptr;
            errno = 0;
            // For an empty value strtod is not called and `end` stays null; the condition below
            // tests for empty first and so never reads through it.
            const double s = value.empty() ? 0 : std::strtod(value.c_str(), &end);
            if (value.empty() || errno != 0 || *end != '\0' || !std::isfinite(s) || s <= 0 || s > 1e7)
                return invalid("number of seconds", " (more than 0, at most 10000000)");
            args.seconds = s;
        } else if (opt == "--max-failures") {
            if (!takeValue()) return false;
            if (!integerParse(value, 1, 1000000000L, args.maxFailures))
                return invalid("failure count", " (1 to 1000000000)");
        } else if (opt == "--max-answer-ms") {
            if (!takeValue()) return false;
            // Without "=" the value is the general limit, and the last one given holds. With "="
            // it is for one catalogue row: "0x10/0=25" stores 25000 microseconds for the row of
            // command 16, mode 0.
            const std::size_t eq = value.find('=');
            std::int64_t us = 0;
            if (eq == std::string::npos) {
                if (!millisecondsParse(value, us))
                    return invalid("answer time limit", " (milliseconds, more than 0, at most 600000)");
                args.maxAnswerUs = us;
            } else {
                const int row = commandParse(value.substr(0, eq));
                if (row < 0) {
                    error =
                        "no command '" + value.substr(0, eq) + "' in the catalogue (CMD/MODE, e.g. 0x10/0)";
                    return false;
                }
                if (!millisecondsParse(value.substr(eq + 1), us))
                    return invalid("answer time limit",
                                   " (CMD/MODE=MS, milliseconds more than 0, at most 600000)");
                // Each such option adds an entry; a second one for the same row does not replace
                // the first here.
                args.rowAnswerUs.emplace_back(static_cast<unsigned>(row), us);
            }
        } else if (opt == "--max-line-faults") {
            if (!takeValue()) return false;
            // Unlike the other counts, 0 is a valid limit here.
            if (!integerParse(value, 0, 1000000000L, args.maxLineFaults))
                return invalid("line fault count", " (0 to 1000000000)");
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
                error = opt == "--report" ? "empty report file name" : "empty metrics file name";
                return false;
            }
            (opt == "--report" ? args.report : args.metrics) = value;
        } else if (opt == "--log-dir") {
            if (!takeValue()) return false;
            if (value.empty()) {
                error = "empty log folder name";
                return false;
            }
            args.logDir = value;
        } else if (opt == "--write-identity" || opt == "--emergency" || opt == "--baud-change") {
            if (!takeValue()) return false;
            ActionSpec spec;
            // The text as typed, whatever the code page of argv.
            if (opt == "--write-identity" && utf8Argv) {
                // i is at the argument that holds the value, be it inline or separate. An inline
                // one is cut at the "=" again, since its place in bytes can differ between the two
                // encodings.
                const std::string& typed = (*utf8Argv)[i];
                value = inlineValue ? typed.substr(typed.find('=') + 1) : typed;
            }
            const bool read = opt == "--write-identity" ? identityWriteParse(value, spec, error)
                              : opt == "--emergency"    ? emergencyParse(value, spec, error)
                                                        : baudChangeParse(value, spec, error);
            if (!read) return false;
            // Actions of all three kinds share one list, in the order of the command line.
            args.actions.push_back(spec);
        } else if (opt == "--actions-only" || opt == "--continue-after-failed-action") {
            if (!noValue()) return false;
            (opt == "--actions-only" ? args.actionsOnly : args.continueAfterFailedAction) = true;
        } else if (opt == "--results-db") {
            if (!takeValue()) return false;
            if (value.empty()) {
                error = "empty results database file name";
                return false;
            }
            args.resultsDb = value;
        } else if (opt == "--history") {
            if (!takeValue()) return false;
            if (value.empty()) {
                error = "empty serial number";
                return false;
            }
            args.history = value;
        } else if (opt == "--last") {
            if (!takeValue()) return false;
            if (!integerParse(value, 1, 1000000, args.last))
                return invalid("number of runs", " (1 to 1000000)");
        } else if (opt.rfind("--", 0) == 0) {
            error = "unrecognized option '" + opt + "'";
            return false;
        } else {
            // -h is the only short option; of anything else only the first letter is named, so
            // "-xyz" gives 'x'.
            error = "invalid option -- '" + opt.substr(1, 1) + "'";
            return false;
        }
    }
    // Set before the early returns below, which leave before args.ports is built.
    if (!numbers.empty()) args.com = numbers.front();
    if (!devices.empty()) args.device = devices.front();
    const bool comSeen = !numbers.empty();
    // These need no port, so the rules below are not applied to them; errors in single options
    // have been reported already.
    if (args.help || args.version || args.listPorts) return true;
    if (args.query()) {
        if (args.resultsDb.empty()) {
            error = std::string(args.history.empty() ? "--last" : "--history") + " needs --results-db FILE";
            return false;
        }
        if (!args.history.empty() && args.last > 0) {
            error = "--history and --last exclude each other";
            return false;
        }
        if (!args.actions.empty() || args.actionsOnly) {
            error = "a query of the results database runs no actions";
            return false;
        }
        // Numbers and devices are added up, so even "--com 3" with a device of its own counts as
        // two and is refused.
        if (numbers.size() + devices.size() > 1) {
            error = "a query of the results database takes one port at most";
            return false;
        }
        // --last: the runs of this station, of its port when one is given.
        if (!comSeen && args.device.empty()) return true;
    }
    if (!comSeen && args.device.empty()) {
        error = "no port given: a DEVICE, --device PATH or --com N";
        return false;
    }
    // Each port number with the device given in its place, or devices
    // without numbers as COM1, COM2, ... (their logs testCOM1.txt, ...).
    if (!numbers.empty() && !devices.empty() && numbers.size() != devices.size()) {
        // Both lists are given but differ in length: two --com and one device leave open which
        // number the device belongs to.
        error = std::to_string(numbers.size()) +
                (numbers.size() == 1 ? " port number and " : " port numbers and ") +
                std::to_string(devices.size()) + (devices.size() == 1 ? " device" : " devices") +
                ": give a device for each port number, or none";
        return false;
    }
    // Devices without numbers are counted up from 1 in an INT8U, where the 256th would wrap to 0.
    // Numbers need no such limit, as more than 255 of them must repeat and are refused below.
    if (devices.size() > 255) {
        error = "more than 255 devices";
        return false;
    }
    args.ports.clear();
    // Numbers and devices pair by their order in each list, wherever they stand: "--com 3 --com 4
    // A B" gives COM3 with A and COM4 with B. If only one list is filled, its length counts.
    for (std::size_t i = 0; i < std::max(numbers.size(), devices.size()); ++i) {
        RunPort port;
        port.com = numbers.empty() ? static_cast<INT8U>(i + 1) : numbers[i];
        port.device = devices.empty() ? std::string() : devices[i];
        for (const RunPort& other : args.ports) {
            if (other.com == port.com) {
                error = "port COM" + std::to_string(port.com) + " given twice";
                return false;
            }
            // Ports without a device have an empty text here, which must not count as the same
            // device twice. Paths are compared as typed; links are not followed.
            if (!port.device.empty() && other.device == port.device) {
                error = "device '" + port.device + "' given twice";
                return false;
            }
        }
        args.ports.push_back(port);
    }
    // With devices alone this is 1, the number given to the first of them.
    args.com = args.ports.front().com;
    if (args.cycles > 0 && args.seconds > 0) {
        error = "--cycles and --seconds exclude each other";
        return false;
    }
    // --actions-only runs no cycles, so a limit on them would contradict it.
    if (args.actionsOnly && (args.cycles > 0 || args.seconds > 0)) {
        error = std::string("--actions-only and ") + (args.cycles > 0 ? "--cycles" : "--seconds") +
                " exclude each other";
        return false;
    }
    if (args.actionsOnly && args.actions.empty()) {
        error = "--actions-only without an action (--write-identity, --emergency, --baud-change)";
        return false;
    }
    for (const ActionSpec& a : args.actions) {
        // Cycle 0 stands for an action that is not bound to a cycle, so there is nothing to check.
        if (a.cycle == 0) continue;
        if (args.actionsOnly) {
            error = "a baud change at a cycle needs the cycles: not with --actions-only";
            return false;
        }
        // A change at a cycle the run does not reach would never happen: cycle 500 is refused with
        // --cycles 100, while cycle 100 is allowed. With --seconds the number of cycles is not
        // known beforehand, so nothing is checked.
        if (args.cycles > 0 && a.cycle > args.cycles) {
            error = "baud change at cycle " + std::to_string(a.cycle) + " of a run of " +
                    std::to_string(args.cycles) + " cycles";
            return false;
        }
    }
    return true;
}

}  // namespace quillon
