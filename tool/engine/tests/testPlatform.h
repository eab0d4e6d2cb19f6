/* SPDX-License-Identifier: MIT */
// What the engine's tests need of the platform (testPlatformPosix.cpp,
// testPlatformWin32.cpp), so that the tests of the portable parts run on
// Windows too.
#ifndef QUILLON_TESTPLATFORM_H
#define QUILLON_TESTPLATFORM_H

#include <ctime>
#include <string>

namespace quillon::test {

// A fresh empty directory under the system's temporary directory.
std::string tempDirMake(const std::string& prefix);
// Sets an environment variable of this process.
void envSet(const std::string& name, const std::string& value);
// Seconds of a UTC calendar time, and back; the local calendar time of t.
std::time_t utcSeconds(std::tm* utc);
void utcCalendar(std::time_t t, std::tm* out);
void localCalendar(std::time_t t, std::tm* out);
// Sets the mask of permissions new files do not get; the previous mask.
int fileMaskSet(int mask);
// True when a file the log created may be read and written by its owner and
// read by everyone else, as a log should be after a mask of 0.
bool logFileModeRight(const std::string& path);

// Another program appending to a file under its exclusive lock, as the log's
// writer does.
class LockedAppender {
public:
    explicit LockedAppender(const std::string& path);
    ~LockedAppender();
    bool lock();
    bool append(const std::string& bytes);
    bool unlock();

private:
    int fd_ = -1;
};

}  // namespace quillon::test

#endif  // QUILLON_TESTPLATFORM_H
