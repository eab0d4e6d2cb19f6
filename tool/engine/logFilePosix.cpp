// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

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
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat st {};
    if (end < 0 || ::fstat(fd, &st) != 0) return systemText(errno);
    if (st.st_size != end) return "another program wrote after it";
    if (::ftruncate(fd, end - static_cast<off_t>(written)) != 0) return systemText(errno);
    return std::string();
}

}  // namespace

void localTimeGet(std::time_t t, std::tm* out)
{
    localtime_r(&t, out);
}

bool logRecordAppend(const std::string& path, const std::string& record, std::string& reason)
{
    // A regular file or none: never a FIFO (whose open would wait for a
    // reader) or a device, never through another user's link.
    OutputTarget target;
    if (!outputCheck(path, OutputUse::appended, target, reason)) return false;
    const int fd = outputOpen(target, OutputUse::appended, reason);
    if (fd < 0) return false;
    // Another program's record first; one that keeps the lock longer than
    // any record takes is not waited for beyond kLogLockWait.
    const auto giveUp = std::chrono::steady_clock::now() + kLogLockWait;
    bool locked;
    while (!(locked = flock(fd, LOCK_EX | LOCK_NB) == 0) && (errno == EWOULDBLOCK || errno == EINTR) &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // A short write is followed by another for the rest, which says why the
    // file takes no more.
    std::size_t written = 0;
    int error = 0;
    while (written < record.size()) {
        const ssize_t n = ::write(fd, record.data() + written, record.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
    }
    const bool whole = written == record.size();
    if (!whole) {
        reason = systemText(error);
        if (written > 0) {
            if (const std::string why = recordCut(fd, written); !why.empty())
                reason +=
                    "; " + std::to_string(written) + " bytes of the record stay in the file (" + why + ")";
        }
    }
    if (locked) (void)flock(fd, LOCK_UN);
    if (::close(fd) != 0 && whole) {
        reason = systemText(errno);
        return false;
    }
    return whole;
}

}  // namespace quillon
