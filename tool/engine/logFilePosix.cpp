#include <fcntl.h>
#include <unistd.h>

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
    const ssize_t n = ::write(fd, record.data(), record.size());
    ::close(fd);
    return n == static_cast<ssize_t>(record.size());
}

}  // namespace quillon
