/* SPDX-License-Identifier: MIT */
// quillon-run's metrics file: the run's state in Prometheus's text
// exposition format, for the textfile collector of node_exporter (Linux) or
// windows_exporter (Windows) to serve. Every series carries the label
// `port` ("COM3"), so the files of several stations on one computer can lie
// in one collector directory.
#ifndef QUILLON_METRICSFILE_H
#define QUILLON_METRICSFILE_H

#include <string>
#include <vector>

#include "runRecord.h"

namespace quillon {

// The file's text for the run as it stands.
std::string metricsText(const RunRecord::Snapshot& run);
// Of several stations' runs in one file: each family once, with the samples
// of every run, each labelled by its port.
std::string metricsText(const std::vector<RunRecord::Snapshot>& runs);

// The bounds of the answer-time histogram, seconds: 0.5 ms to 5 s.
inline constexpr double kMetricsBuckets[] = {0.0005, 0.001, 0.002, 0.005, 0.01, 0.02, 0.05,
                                             0.1,    0.2,   0.5,   1,     2,    5};

}  // namespace quillon

#endif  // QUILLON_METRICSFILE_H
