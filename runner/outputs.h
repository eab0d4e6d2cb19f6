/* SPDX-License-Identifier: MIT */
// The files quillon-run writes besides its port and its timeout log: the
// frame trace, the JUnit report, the HTML report and the metrics file. All
// of them are looked at before the port is opened (outputFile.h says what
// an output may be); a path that cannot be used ends the runner with
// status 2, and nothing has been changed. Two outputs on one file (the
// timeout log among them), or an output on the port's device, are refused
// the same way.
//
// No output holds up the cycle or the handling of a stop request: the
// trace goes through a bounded queue of its own (a line that does not fit
// is left out and counted), the reports are rewritten whole from the run
// record at their period and at the end. An output that could not be
// written in full is said once, with its path and the reason, and makes
// the exit status kExitOutputNotWritten where the run would have passed.
#ifndef QUILLON_OUTPUTS_H
#define QUILLON_OUTPUTS_H

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "frameRx.h"
#include "runArgs.h"
#include "runRecord.h"
#include "runReport.h"

namespace quillon {

class Outputs {
public:
    using Clock = std::chrono::steady_clock;

    Outputs();
    ~Outputs();
    Outputs(const Outputs&) = delete;
    Outputs& operator=(const Outputs&) = delete;

    // Looks at every output of `args` and opens the trace; false once the
    // reason has been said on the standard error (status 2).
    bool open(const RunArgs& args);

    // The trace of the run that starts at `start`; nullptr without --trace.
    // A station of several has lines of its own, `label` ("COM3") before
    // their direction; "" none.
    FrameTrace* trace(Clock::time_point start, const std::string& label = "");

    // Rewrites the live files that are due (all of them with `all`) from
    // the records of the stations, in their order.
    void liveWrite(const std::vector<const RunRecord*>& records, bool all);
    // Writes the reports of the records as they are now; says on the
    // standard error what could not be written.
    void reportsWrite(const std::vector<const RunRecord*>& records);

    // The page of station `port` ("COM3") of a report of several stations
    // whose index is `report`: "run.html" gives "run-COM3.html" beside it.
    static std::string stationPage(const std::string& report, const std::string& port);

    // Ends the trace: what is queued goes out while its reader takes it; a
    // reader that takes nothing for a second, or a stop request, ends the
    // waiting and leaves the rest out.
    void traceEnd();
    // Gives up the trace's queue at once (the runner leaves now).
    void traceAbandon();

    // Says once what of the outputs, standard output among them (`out`,
    // whose every line counts with --json; without it only a failed
    // write does), was not written in full, and gives the exit status:
    // `status`, or kExitOutputNotWritten for a run that passed.
    int statusWith(int status, const OutputWriter& out, bool json);

private:
    struct LiveFile;
    class Trace;
    class StationTrace;
    std::vector<LiveFile> live_;
    std::string junit_;
    bool junitFailed_ = false;
    std::unique_ptr<Trace> trace_;
    std::vector<std::unique_ptr<StationTrace>> stationTraces_;
};

}  // namespace quillon

#endif  // QUILLON_OUTPUTS_H
