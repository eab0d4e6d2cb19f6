// SPDX-License-Identifier: MIT
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "testPlatform.h"

namespace quillon::test {

// Does the platform work of the tests with the Windows C runtime and file API. A LockedAppender
// keeps one descriptor open for its lifetime and takes the system handle from it to lock and
// unlock.
std::string tempDirMake(const std::string& prefix)
{
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / (prefix + std::to_string(seed()));
        std::error_code ec;
        // False also when the name already exists, so a directory is never reused; after 100 tries
        // the result is an empty string.
        if (std::filesystem::create_directory(dir, ec)) return dir.string();
    }
    return std::string();
}

void envSet(const std::string& name, const std::string& value)
{
    _putenv_s(name.c_str(), value.c_str());
}

std::time_t utcSeconds(std::tm* utc)
{
    return _mkgmtime(utc);
}

void utcCalendar(std::time_t t, std::tm* out)
{
    gmtime_s(out, &t);
}

void localCalendar(std::time_t t, std::tm* out)
{
    localtime_s(out, &t);
}

int fileMaskSet(int mask)
{
    int previous = 0;
    _umask_s(mask, &previous);
    return previous;
}

bool logFileModeRight(const std::string& path)
{
    // Windows knows only read-only or not.
    const auto p = std::filesystem::status(path).permissions();
    return (p & std::filesystem::perms::owner_write) != std::filesystem::perms::none;
}

// Binary mode keeps the runtime from turning a line feed into two bytes.
LockedAppender::LockedAppender(const std::string& path)
    : fd_(_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY, _S_IREAD | _S_IWRITE))
{
}

LockedAppender::~LockedAppender()
{
    if (fd_ >= 0) _close(fd_);
}

bool LockedAppender::lock()
{
    // The zero offset with the largest length covers the file from byte 0 past any end it grows
    // to; without a fail-immediately flag the call waits for the lock.
    OVERLAPPED whole{};
    return fd_ >= 0 && LockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)), LOCKFILE_EXCLUSIVE_LOCK, 0,
                                  MAXDWORD, MAXDWORD, &whole) != 0;
}

bool LockedAppender::append(const std::string& bytes)
{
    return _write(fd_, bytes.data(), static_cast<unsigned>(bytes.size())) == static_cast<int>(bytes.size());
}

bool LockedAppender::unlock()
{
    // Unlocking must name the very range that was locked.
    OVERLAPPED whole{};
    return UnlockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)), 0, MAXDWORD, MAXDWORD, &whole) != 0;
}

}  // namespace quillon::test
