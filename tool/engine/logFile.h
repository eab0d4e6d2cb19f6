/* SPDX-License-Identifier: MIT */
// The engine's file and clock operations of the platform (logFilePosix.cpp,
// logFileWin32.cpp).
#ifndef QUILLON_LOGFILE_H
#define QUILLON_LOGFILE_H

#include <chrono>
#include <ctime>
#include <string>

namespace quillon {

// Fills in the local time of `t`.
void localTimeGet(std::time_t t, std::tm* out);

// Appends `record` to the file `path`, creating it when missing, byte for
// byte under an exclusive advisory lock of the whole file (flock; LockFileEx
// on Windows), so that the records of two programs appending to the same log
// never interleave. A lock another program holds is waited for up to
// kLogLockWait; after that the record is written without it rather than
// lost. True when every byte was written. A record is in the file whole or
// not at all: when the file takes only part of it (a full disk, a size
// limit), the file is cut back to where the record began. False with the
// system's reason in `reason` when the record is not in the file; should
// even the cut fail, the reason says so and how many bytes stayed.
constexpr std::chrono::milliseconds kLogLockWait{2000};
bool logRecordAppend(const std::string& path, const std::string& record, std::string& reason);

}  // namespace quillon

#endif  // QUILLON_LOGFILE_H
