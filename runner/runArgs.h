/* SPDX-License-Identifier: MIT */
// Command line of quillon-run.
#ifndef QUILLON_RUNARGS_H
#define QUILLON_RUNARGS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "actions.h"
#include "kvTypes.h"

namespace quillon {

// One port of a run: its number, and the device given for it ("" the one
// the number maps to).
struct RunPort {
    INT8U com = 0;
    std::string device;
};

struct RunArgs {
    INT8U com = 0;           // --com N, 1 .. 255
    std::string device;      // --device PATH ("" keeps the link's mapping)
    INT32U baud = 115200;    // --baud RATE, one of the window's eight rates
    long cycles = 0;         // --cycles K (0: not given)
    double seconds = 0;      // --seconds S (0: not given)
    long maxFailures = 0;    // --max-failures N (0: not given)
    bool json = false;       // --json
    std::string trace;       // --trace FILE ("" none)
    std::string junit;       // --junit FILE ("" none)
    std::string logDir;      // --log-dir DIR ("" the working directory)
    std::string report;      // --report FILE ("" none): the HTML report
    std::string metrics;     // --metrics-file PATH ("" none)
    bool help = false;       // --help / -h
    bool version = false;    // --version
    bool listPorts = false;  // --list-ports
    // --max-answer-ms MS: the answer time limit of every command, in
    // microseconds (0: none); --max-answer-ms CMD/MODE=MS: of one catalogue
    // row (its index), repeatable, the last for a row holding.
    std::int64_t maxAnswerUs = 0;
    std::vector<std::pair<unsigned, std::int64_t>> rowAnswerUs;
    long maxLineFaults = -1;  // --max-line-faults N (-1: not given)
    // --write-identity, --emergency, --baud-change, in the order given.
    std::vector<ActionSpec> actions;
    bool actionsOnly = false;                // --actions-only
    bool continueAfterFailedAction = false;  // --continue-after-failed-action
    std::string resultsDb;                   // --results-db FILE ("" none)
    // Queries of the results database instead of a run.
    std::string history;  // --history SERIAL ("" none)
    long last = 0;        // --last N (0: not given)
    bool query() const { return !history.empty() || last > 0; }
    // The ports of a run, the first one's com and device as above.
    std::vector<RunPort> ports;
};

// Parses argv[1 ..]; false with a reason in `error` for a bad command line.
// `utf8Argv`, when given, holds the same arguments as UTF-8 (they differ on
// Windows): an identity write's value is taken from it.
bool runArgsParse(const std::vector<std::string>& argv, RunArgs& args, std::string& error,
                  const std::vector<std::string>* utf8Argv = nullptr);

}  // namespace quillon

#endif  // QUILLON_RUNARGS_H
