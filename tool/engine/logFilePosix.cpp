#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "logFile.h"

namespace quillon {

void localTimeGet(std::time_t t, std::tm* out)
{
    localtime_r(&t, out);
}

bool logRecordAppend(const char* name, const std::string& record)
{
    const int fd = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // Another program's record first; one that keeps the lock longer than
    // any record takes is not waited for beyond kLogLockWait.
    const auto giveUp = std::chrono::steady_clock::now() + kLogLockWait;
    bool locked;
    while (!(locked = flock(fd, LOCK_EX | LOCK_NB) == 0) && (errno == EWOULDBLOCK || errno == EINTR) &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const ssize_t n = ::write(fd, record.data(), record.size());
    if (locked) (void)flock(fd, LOCK_UN);
    ::close(fd);
    return n == static_cast<ssize_t>(record.size());
}

}  // namespace quillon
