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

#include "runRecord.h"

namespace quillon {

// The page for the run as it stands. A page of a run that goes on reloads
// itself every `refreshSeconds` (0: never), as the runner rewrites it.
std::string htmlReport(const RunRecord::Snapshot& run, int refreshSeconds);

}  // namespace quillon

#endif  // QUILLON_HTMLREPORT_H
