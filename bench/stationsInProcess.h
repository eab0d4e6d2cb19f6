/* SPDX-License-Identifier: MIT */
// quillon-bench's child for the stations of one process: started as
// `quillon-bench --in-process N --seconds S`, it runs N stations in itself,
// each a Station (tool/engine/station.h) with a runner's window and run
// record and the runner's per-cycle work (its JSON line made, not
// written), on a paced orvan-sim of its own at 115200 bit/s, and prints one
// line: whether every run started, its resident memory before the stations
// were made and while they run (KiB), its CPU (all its threads, % of one
// core), that of the modules together and the timeouts, then each station's cycle (ms), all from 1 s after
// the start over S seconds.
#ifndef QUILLON_BENCH_STATIONSINPROCESS_H
#define QUILLON_BENCH_STATIONSINPROCESS_H

#include <string>

namespace quillon::bench {

// `dir` takes the timeout logs. 0 once the figures are printed.
int stationsInProcessMain(int count, double seconds, const std::string& simBinary, const std::string& dir);

}  // namespace quillon::bench

#endif  // QUILLON_BENCH_STATIONSINPROCESS_H
