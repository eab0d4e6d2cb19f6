// The engine's file and clock operations of the platform (logFilePosix.cpp,
// logFileWin32.cpp).
#ifndef QUILLON_LOGFILE_H
#define QUILLON_LOGFILE_H

#include <ctime>
#include <string>

namespace quillon {

// Fills in the local time of `t`.
void localTimeGet(std::time_t t, std::tm* out);

// Appends `record` to the file `name`, creating it when missing, byte for
// byte in one write. True when every byte was written.
bool logRecordAppend(const char* name, const std::string& record);

}  // namespace quillon

#endif  // QUILLON_LOGFILE_H
