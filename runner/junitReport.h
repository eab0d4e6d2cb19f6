// quillon-run's JUnit XML report: one test case per command of the cycle,
// for CI servers and production test systems.
#ifndef QUILLON_JUNITREPORT_H
#define QUILLON_JUNITREPORT_H

#include <string>
#include <vector>

#include "runReport.h"

namespace quillon {

struct JunitRun {
    std::string port;       // the suite's name, e.g. "COM3 (/dev/ttyUSB0) 115200 bit/s"
    std::string timestamp;  // start of the run, ISO 8601 local time
    long cycles = 0;
    double seconds = 0;                        // the run's time
    std::vector<WaitStats::Command> commands;  // in order of first use
    std::string openError;                     // not "": the port did not open, and this says why
};

// The report. A command fails when it had time-outs that were counted and
// logged; its failure gives their count and the log's message. Unanswered
// waits that the tool does not count (the network time) are noted in the
// case's output. A port that did not open is one case with an error.
std::string junitXml(const JunitRun& run);

// The text made safe for XML character data and attribute values.
std::string xmlEscaped(const std::string& utf8);

}  // namespace quillon

#endif  // QUILLON_JUNITREPORT_H
