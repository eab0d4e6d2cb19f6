/* SPDX-License-Identifier: MIT */
// One action of a run as the run record keeps it: what the runner did to
// the module before or between the cycles (an identity write with its
// read-back, an emergency code, a baud change) and how it ended.
#ifndef QUILLON_ACTIONSTEP_H
#define QUILLON_ACTIONSTEP_H

#include <string>

namespace quillon {

struct ActionStep {
    enum class Kind { identityWrite, emergency, baudChange };
    enum class Outcome {
        pending,  // not run yet, or run and waiting for its verification
        passed,
        failed,
        notRun,  // an earlier action failed, or the run ended before it
    };
    Kind kind = Kind::identityWrite;
    // "write serial-number", "emergency code", "baud change to 9600 bit/s"
    std::string name;
    // The option's field: "serial-number", "name"; "" for the other kinds.
    std::string field;
    // What was sent, as the operator reads it (UTF-8): "0x0001e240",
    // "LK420-EVB", "11 22 33 44 55", "9600 bit/s".
    std::string written;
    // What the read-back found; "" when nothing was read.
    std::string readBack;
    Outcome outcome = Outcome::pending;
    // Why it failed or what it found: "read back 0x0001e240, written
    // 0x00000007"; "sent (the module does not answer it)".
    std::string detail;
    // Before cycle `cycle` (1 on: the cycles ran since the change); 0 before
    // the cycles.
    long cycle = 0;
    double at = -1;      // seconds since the run's start; -1: not run
    double seconds = 0;  // how long it took
};

const char* actionOutcomeText(ActionStep::Outcome outcome);

}  // namespace quillon

#endif  // QUILLON_ACTIONSTEP_H
