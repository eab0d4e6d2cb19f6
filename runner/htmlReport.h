/* SPDX-License-Identifier: MIT */
// quillon-run's HTML report: one self-contained page (the chart library and
// the data inlined, nothing fetched) that shows a run at a glance: the
// verdict and the run's facts, a table per command, the answer times per
// interval over the run, the timeouts and error answers over time, the lost
// links, and a histogram of answer times per command. Its size is bounded
// by the record's: the intervals, not the exchanges, make the plots.
#ifndef QUILLON_HTMLREPORT_H
#define QUILLON_HTMLREPORT_H

#include <string>
#include <vector>

#include "runRecord.h"

namespace quillon {

// The page for the run as it stands. A page of a run that goes on reloads
// itself every `refreshSeconds` (0: never), as the runner rewrites it.
std::string htmlReport(const RunRecord::Snapshot& run, int refreshSeconds);

// The index of a run of several stations, each with a page of its own
// (`pages`, links relative to the index, one per run): its verdict, and a
// table with a row per station (port linked to its page, device, serial
// number, cycles, exchanges, unanswered, error answers, verdict with its
// reasons). It reloads itself as the report does while a run goes on.
std::string htmlIndex(const std::vector<RunRecord::Snapshot>& runs, const std::vector<std::string>& pages,
                      int refreshSeconds);

}  // namespace quillon

#endif  // QUILLON_HTMLREPORT_H
