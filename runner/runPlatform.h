// The runner's operations of the platform (runPlatformPosix.cpp,
// runPlatformWin32.cpp): the device a port number stands for, the stop
// requests of the operator, the kind of standard output.
#ifndef QUILLON_RUNPLATFORM_H
#define QUILLON_RUNPLATFORM_H

#include <string>

#include "kvTypes.h"

namespace quillon {

// Makes port `com` stand for `device` for the link of this process.
void portDeviceMap(INT8U com, const std::string& device);

// From here on, a stop request of the operator (SIGINT, SIGTERM) no longer
// ends the process: it waits for stopRequestTake. Call before the run's
// threads start, from the thread that will take the requests. On Windows
// also sets the console's output to UTF-8; on POSIX a reader that closed
// its pipe makes writes fail instead of ending the process (SIGPIPE).
void stopRequestsCatch();
// True when a stop request came since the last call; returns at once.
bool stopRequestTake();

// True when standard output is a terminal.
bool stdoutIsTerminal();

// This computer's name ("" when the system does not say).
std::string hostName();

}  // namespace quillon

#endif  // QUILLON_RUNPLATFORM_H
