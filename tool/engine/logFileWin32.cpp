// SPDX-License-Identifier: MIT
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "logFile.h"
#include "outputFile.h"

namespace quillon {
namespace {

std::string systemText(int error)
{
    return std::generic_category().message(error);
}

// Takes the `written` bytes of a record that ended short back out of the
// file, which `fd` has just appended them to. Only when they are still its
// last bytes: a program that appended after them without the lock keeps its
// own. Empty when the cut was made, else why not.
std::string recordCut(int fd, std::size_t written)
{
    const __int64 end = _lseeki64(fd, 0, SEEK_CUR);
    const __int64 size = _filelengthi64(fd);
    if (end < 0 || size < 0) return systemText(errno);
    if (size != end) return "another program wrote after it";
    const errno_t e = _chsize_s(fd, end - static_cast<__int64>(written));
    return e == 0 ? std::string() : systemText(e);
}

}  // namespace

void localTimeGet(std::time_t t, std::tm* out)
{
    localtime_s(out, &t);
}

bool logRecordAppend(const std::string& path, const std::string& record, std::string& reason)
{
    // A regular file or none, never through a link. Binary: the record's
    // CR LF goes out as it is, not as CR CR LF.
    OutputTarget target;
    if (!outputCheck(path, OutputUse::appended, target, reason)) return false;
    const int fd = outputOpen(target, OutputUse::appended, reason);
    if (fd < 0) return false;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    // The whole file, as far as it may ever grow.
    OVERLAPPED whole{};
    const auto giveUp = std::chrono::steady_clock::now() + kLogLockWait;
    bool locked;
    while (!(locked = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                                 MAXDWORD, &whole) != 0) &&
           std::chrono::steady_clock::now() < giveUp)
        Sleep(2);
    // A short write is followed by another for the rest, which says why the
    // file takes no more.
    std::size_t written = 0;
    int error = 0;
    while (written < record.size()) {
        const int n = _write(fd, record.data() + written, static_cast<unsigned>(record.size() - written));
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
    }
    const bool complete = written == record.size();
    if (!complete) {
        reason = systemText(error);
        if (written > 0) {
            if (const std::string why = recordCut(fd, written); !why.empty())
                reason +=
                    "; " + std::to_string(written) + " bytes of the record stay in the file (" + why + ")";
        }
    }
    if (locked) {
        OVERLAPPED again{};
        (void)UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &again);
    }
    if (_close(fd) != 0 && complete) {
        reason = systemText(errno);
        return false;
    }
    return complete;
}

}  // namespace quillon
