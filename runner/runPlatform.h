/* SPDX-License-Identifier: MIT */
// The runner's operations of the platform (runPlatformPosix.cpp,
// runPlatformWin32.cpp): the help text, the device a port number stands for,
// the stop requests of the operator, the kind of standard output.
#ifndef QUILLON_RUNPLATFORM_H
#define QUILLON_RUNPLATFORM_H

#include <string>
#include <vector>

#include "kvTypes.h"

namespace quillon {

// The text of --help: the options with this platform's devices, port map,
// stop requests and defaults, and the exit statuses.
extern const char kRunUsage[];

// From here on, a stop request of the operator (SIGINT, SIGTERM) no longer
// ends the process: it waits for stopRequestTake. Call before the run's
// threads start, from the thread that will take the requests. On Windows
// a console close is a stop request too, and the process lives on until it
// leaves by itself (or the system ends it, about 5 s after the close); the
// console's output is set to UTF-8 and its code page put back at the end.
// On POSIX a reader that closed its pipe makes writes fail instead of
// ending the process (SIGPIPE).
void stopRequestsCatch();
// True when a stop request came since the last call; returns at once.
bool stopRequestTake();
// Ends the process at once with `status` (no destructors, no waiting for
// the run's threads), after putting back what stopRequestsCatch changed in
// the console. The end of main puts it back too.
[[noreturn]] void exitNow(int status);

// True when standard output is a terminal.
bool stdoutIsTerminal();

// The program's arguments (argv[1] on) as UTF-8: on Windows from the wide
// command line, since argv holds them in the ANSI code page, which has no
// form for most characters of an identity's name; elsewhere argv itself.
std::vector<std::string> argumentsUtf8(int argc, char** argv);

// This computer's name ("" when the system does not say).
std::string hostName();

}  // namespace quillon

#endif  // QUILLON_RUNPLATFORM_H
