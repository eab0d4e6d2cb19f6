#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "logFile.h"

namespace quillon {

void localTimeGet(std::time_t t, std::tm* out)
{
    localtime_s(out, &t);
}

bool logRecordAppend(const char* name, const std::string& record)
{
    // Binary: the record's CR LF goes out as it is, not as CR CR LF.
    const int fd =
        _open(name, _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) return false;
    const int n = _write(fd, record.data(), static_cast<unsigned>(record.size()));
    _close(fd);
    return n == static_cast<int>(record.size());
}

}  // namespace quillon
