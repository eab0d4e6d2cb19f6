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

// Appends `record` to the file `name`, creating it when missing, byte for
// byte in one write under an exclusive advisory lock of the whole file (flock;
// LockFileEx on Windows), so that the records of two programs appending to the
// same log never interleave. A lock another program holds is waited for up
// to kLogLockWait; after that the record is written without it rather than
// lost. True when every byte was written.
constexpr std::chrono::milliseconds kLogLockWait{2000};
bool logRecordAppend(const char* name, const std::string& record);

}  // namespace quillon

#endif  // QUILLON_LOGFILE_H
