/* SPDX-License-Identifier: MIT */
// quillon-run's actions: what it does to the module besides watching it (an
// identity write read back, an emergency code, a baud change), read from the
// command line and run on the test thread before the cycles, or between two
// of them for a baud change at a cycle. Each is a step of the run record.
#ifndef QUILLON_ACTIONS_H
#define QUILLON_ACTIONS_H

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "actionStep.h"
#include "kvTypes.h"
#include "runRecord.h"
#include "testWindow.h"

namespace quillon {

// One action as the command line gave it.
struct ActionSpec {
    ActionStep::Kind kind = ActionStep::Kind::identityWrite;
    // Identity write: the field's name on the command line, the identity
    // list's row it is shown in, and its bytes (the value least significant
    // byte first, or the name in GBK, zero-filled).
    std::string field;
    int row = 0;
    std::array<INT8U, 11> bytes{};
    // The value as the operator reads it: "0x0001e240", the name (UTF-8).
    std::string text;
    // Emergency code.
    std::array<INT8U, 5> code{};
    // Baud change: the rate, its index in the window's rate list, and the
    // cycle it is made before (0: before the cycles, with the other actions).
    INT32U rate = 0;
    INT8U rateIndex = 0;
    long cycle = 0;
};

// Each reads the value of its option; false with the reason in `error`
// (nothing of the option's value is sent then).
// --write-identity FIELD=VALUE: FIELD one of device-type, hardware-version,
// software-version, product-code, serial-number, revision (VALUE 0x and 1
// to 8 hexadecimal digits, or decimal, 32 bits) or name (VALUE the text, at
// most 11 bytes in GBK, every character with a GBK form).
bool identityWriteParse(const std::string& value, ActionSpec& spec, std::string& error);
// --emergency CODE: five bytes of one or two hexadecimal digits, blanks
// between them or none, as the window's field reads them; all five must be
// there and nothing after them.
bool emergencyParse(const std::string& value, ActionSpec& spec, std::string& error);
// --baud-change RATE or RATE@CYCLE: one of the window's eight rates; CYCLE
// from 1.
bool baudChangeParse(const std::string& value, ActionSpec& spec, std::string& error);

// The summary's line of a step (no line end): "action: write serial-number
// 0x0001e240, read back 0x0001e240: passed".
std::string actionSummaryLine(const ActionStep& step);

// The step each spec starts as in the record (pending, named).
ActionStep actionStepOf(const ActionSpec& spec);

// Runs the actions of one run on the test thread, through the run's
// observer: runBegun before the first cycle, cycleDone after each, finish
// once the run has ended (whatever is still pending did not run, or was not
// verified). The station, its port number and the record are the run's.
class Station;
class ActionRunner {
public:
    ActionRunner(Station& station, std::vector<ActionSpec> specs, RunRecord& record, TestWindow& window,
                 INT8U port, bool actionsOnly, bool continueAfterFailure);
    // Puts the steps into the record.
    void declare();
    // Runs the actions before the cycles; ends the run before the first
    // cycle with --actions-only, and when one failed (unless the cycles are
    // to run all the same).
    void runBegun();
    // After cycle `cycles` (counted from 1) has been recorded.
    void cycleDone(long cycles);
    void finish();
    bool any() const { return !specs_.empty(); }

private:
    using Clock = std::chrono::steady_clock;
    // Runs action i; false when it failed.
    bool run(std::size_t i);
    void identityWriteRun(const ActionSpec& spec, ActionStep& step);
    void baudChangeRun(const ActionSpec& spec, ActionStep& step);
    // Verifies the pending baud change with one identity read at the new
    // rate (no cycle follows it).
    void baudChangeReadCheck();
    void stepSet(std::size_t i, const ActionStep& step, Clock::time_point begun);
    // The rest of the actions not run, because of an earlier failure.
    void restSkip(std::size_t from);

    Station& station_;
    std::vector<ActionSpec> specs_;
    std::vector<ActionStep> steps_;
    std::vector<Clock::time_point> begun_;
    RunRecord& record_;
    TestWindow& window_;
    const INT8U port_;
    const bool actionsOnly_;
    const bool continue_;
    bool stopped_ = false;  // an action failed and the rest do not run
    // A baud change waiting for its first cycle at the new rate, and the
    // record's totals when it was made.
    std::size_t verifying_ = static_cast<std::size_t>(-1);
    RunRecord::Totals before_{};
};

}  // namespace quillon

#endif  // QUILLON_ACTIONS_H
