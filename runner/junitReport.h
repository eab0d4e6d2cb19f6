/* SPDX-License-Identifier: MIT */
// quillon-run's JUnit XML report, a writer of the run's record: one test
// case per command of the cycle, for CI servers and production test systems.
#ifndef QUILLON_JUNITREPORT_H
#define QUILLON_JUNITREPORT_H

#include <string>
#include <vector>

#include "runRecord.h"

namespace quillon {

// The report. The suite is named "quillon-run" on every bench (the host is
// its hostname attribute); its properties are the run's facts and the
// module's identity as read. A command's case fails when any of its
// exchanges went unanswered (the network time's too), was answered with the
// error flag or had a misfit answer; its failure gives each count and the
// log's message. What went wrong with the run rather than one command (a
// port that did not open, a lost link, an echoing line, a log record that
// could not be written) is a case with an error; a run without any exchange
// is a failed case. An interrupted run says so in a property.
std::string junitXml(const RunRecord::Snapshot& run);
// The report of several stations' runs: one suite each in one
// `testsuites`, named "quillon-run.COM3" by its port, its cases' classnames
// beginning with that name; the totals are the sums of the suites', the
// time that of the longest run (the stations run side by side). Of one run,
// the report above.
std::string junitXml(const std::vector<RunRecord::Snapshot>& runs);

// The text made safe for XML character data and attribute values.
std::string xmlEscaped(const std::string& utf8);

}  // namespace quillon

#endif  // QUILLON_JUNITREPORT_H
