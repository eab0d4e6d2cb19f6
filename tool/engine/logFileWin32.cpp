#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <chrono>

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
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    // The whole file, as far as it may ever grow.
    OVERLAPPED whole{};
    const auto giveUp = std::chrono::steady_clock::now() + kLogLockWait;
    bool locked;
    while (!(locked = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                                 MAXDWORD, &whole) != 0) &&
           std::chrono::steady_clock::now() < giveUp)
        Sleep(2);
    const int n = _write(fd, record.data(), static_cast<unsigned>(record.size()));
    if (locked) {
        OVERLAPPED again{};
        (void)UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &again);
    }
    _close(fd);
    return n == static_cast<int>(record.size());
}

}  // namespace quillon
