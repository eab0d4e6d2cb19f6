// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "testPlatform.h"

namespace quillon::test {

// Gives the tests temporary directories, environment, calendar, file mask and file locking through
// POSIX calls. A LockedAppender keeps one descriptor open for its lifetime, and its lock belongs
// to that open file.
std::string tempDirMake(const std::string& prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    // mkdtemp writes the chosen name over the X's in pattern; a failure gives an empty string.
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

void envSet(const std::string& name, const std::string& value)
{
    setenv(name.c_str(), value.c_str(), 1);
}

std::time_t utcSeconds(std::tm* utc)
{
    return timegm(utc);
}

void utcCalendar(std::time_t t, std::tm* out)
{
    gmtime_r(&t, out);
}

void localCalendar(std::time_t t, std::tm* out)
{
    localtime_r(&t, out);
}

int fileMaskSet(int mask)
{
    return static_cast<int>(umask(static_cast<mode_t>(mask)));
}

bool logFileModeRight(const std::string& path)
{
    // The match is exact: 0600 and 0664 both give false.
    return std::filesystem::status(path).permissions() == std::filesystem::perms(0644);
}

LockedAppender::LockedAppender(const std::string& path)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644))
{
}

LockedAppender::~LockedAppender()
{
    if (fd_ >= 0) ::close(fd_);
}

bool LockedAppender::lock()
{
    // Waits while another open of the file holds the lock.
    return fd_ >= 0 && flock(fd_, LOCK_EX) == 0;
}

bool LockedAppender::append(const std::string& bytes)
{
    // A short write counts as failure.
    return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

bool LockedAppender::unlock()
{
    return flock(fd_, LOCK_UN) == 0;
}

}  // namespace quillon::test
