// SPDX-License-Identifier: MIT
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "outputFile.h"

namespace quillon {
namespace {

// The reason, in the C runtime's words where it has them (as the log's
// other failures are said), else in the system's.
std::string windowsText(DWORD error)
{
    // Several system codes share one errno value: a file locked by another program and a denied
    // access both read as EACCES.
    int e = 0;
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            e = ENOENT;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            e = EACCES;
            break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            e = ENOSPC;
            break;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            e = EEXIST;
            break;
        case ERROR_DIRECTORY:
            e = ENOTDIR;
            break;
        default:
            return std::system_category().message(static_cast<int>(error));
    }
    return std::generic_category().message(e);
}

// The cast to unsigned char matters, because tolower() is undefined for the negative values a
// plain char can hold.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A name Windows gives a device, not a file: NUL, CON, COM3, LPT1 (with any
// extension, in any folder), or anything in the device name space.
bool deviceName(const std::string& path)
{
    // The "\\?\" prefix is refused as a whole, even where the rest names an ordinary file.
    if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0 || path.rfind("\\\\?\\", 0) == 0)
        return true;
    std::string name = std::filesystem::path(path).filename().string();
    // The name is cut at its first dot, so "logs\NUL.txt" is compared as "nul".
    name = lower(name.substr(0, name.find('.')));
    while (!name.empty() && (name.back() == ' ' || name.back() == ':')) name.pop_back();
    if (name == "nul" || name == "con" || name == "prn" || name == "aux" || name == "conin$" ||
        name == "conout$")
        return true;
    // Exactly four characters with a digit last: "com3" matches, while "com10" and "comx" are
    // ordinary names.
    return name.size() == 4 && (name.rfind("com", 0) == 0 || name.rfind("lpt", 0) == 0) && name[3] >= '0' &&
           name[3] <= '9';
}

// A bare file name has no parent, so "." stands for the working folder; an empty path could not be
// asked for its attributes.
std::string folderOf(const std::string& path)
{
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

std::string temporaryName(const std::string& path)
{
    static std::atomic<unsigned> counter{0};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // The process id sets apart programs running at once, and the counter sets apart calls within
    // one program that see the same clock values.
    unsigned long long mix = GetTickCount64() ^
                             (static_cast<unsigned long long>(GetCurrentProcessId()) << 24) ^
                             (static_cast<unsigned long long>(counter.fetch_add(1)) * 2654435761u);
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    mix ^= static_cast<unsigned long long>(now.QuadPart) << 7;
    std::string name = path + ".";
    // Takes the number's base-36 digits, lowest first. If `mix` were 75, 75 % 36 = 3 gives "d",
    // then 75 / 36 = 2 gives "c", and the zeros left give "aaaa": "dcaaaa".
    for (int i = 0; i < 6; ++i, mix /= 36) name += letters[mix % 36];
    return name + ".tmp";
}

// Created exclusively, the name itself (no reparse point followed).
HANDLE temporaryCreate(const std::string& path, std::string& temporary, std::string& error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = temporaryName(path);
        // CREATE_NEW fails if the name exists, which is what sends the loop to another name. The
        // share mode of 0 keeps others from opening the file until the handle is closed.
        HANDLE h = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        const DWORD why = GetLastError();
        if (why != ERROR_FILE_EXISTS && why != ERROR_ALREADY_EXISTS) {
            error = windowsText(why);
            return INVALID_HANDLE_VALUE;
        }
    }
    error = windowsText(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

// Built from the text of the path, so it also works for a file that doesn't exist yet. From
// C:\run, "Logs\..\OUT.txt" gives "c:\run\out.txt". If the absolute path can't be formed, the path
// as given is used.
std::string identityOfPath(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(path, ec);
    return lower((ec ? std::filesystem::path(path) : whole).lexically_normal().string());
}

}  // namespace

// The same rules hold for each use, so `use` is ignored, and `fifo` and `viaProc` keep their false
// from the reset. No link is resolved: `path` is simply `given`.
bool outputCheck(const std::string& given, OutputUse use, OutputTarget& target, std::string& error)
{
    (void)use;
    target = OutputTarget{};
    target.given = given;
    target.path = given;
    if (given.empty()) {
        error = windowsText(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // Comes before the attributes are asked for, since a device name is decided by its spelling
    // and not by what lies in the folder.
    if (deviceName(given)) {
        error = "a device, not a regular file";
        return false;
    }
    target.identity = identityOfPath(given);
    const DWORD attributes = GetFileAttributesA(given.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD why = GetLastError();
        // Only a missing file may go on to be created. A missing folder on the way is a different
        // code, ERROR_PATH_NOT_FOUND, and fails here.
        if (why != ERROR_FILE_NOT_FOUND) {
            error = windowsText(why);
            return false;
        }
        const DWORD folder = GetFileAttributesA(folderOf(given).c_str());
        if (folder == INVALID_FILE_ATTRIBUTES) {
            error = windowsText(GetLastError());
            return false;
        }
        if ((folder & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            error = windowsText(ERROR_DIRECTORY);
            return false;
        }
        return true;
    }
    target.exists = true;
    // A junction carries both the folder and the reparse attribute, so this order reports it as a
    // folder.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        error = "Is a directory";
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        error = "not followed: it is a link";
        return false;
    }
    return true;
}

bool outputReplace(const std::string& given, const std::string& text, std::string& error)
{
    OutputTarget target;
    if (!outputCheck(given, OutputUse::replaced, target, error)) return false;
    std::string temporary;
    HANDLE h = temporaryCreate(target.path, temporary, error);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool written = true;
    std::size_t done = 0;
    while (written && done < text.size()) {
        DWORD n = 0;
        // WriteFile counts in a DWORD, which is narrower than a 64-bit size, so the text goes out
        // in parts of at most 1 MiB. 3,000,000 bytes take 1,048,576 twice and then 902,848.
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
        if (!WriteFile(h, text.data() + done, part, &n, nullptr) || n == 0) {
            error = windowsText(GetLastError());
            written = false;
        }
        done += n;
    }
    // Flushed before the move, so that the final name doesn't come to stand for data still only in
    // memory.
    if (written && !FlushFileBuffers(h)) {
        error = windowsText(GetLastError());
        written = false;
    }
    // The handle shares nothing, so it must be closed before the file can be moved or deleted
    // below.
    CloseHandle(h);
    // The temporary file is in the same folder, so this is a rename and not a copy. WRITE_THROUGH
    // makes the call return only once the move is on the disk.
    if (written && !MoveFileExA(temporary.c_str(), target.path.c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = windowsText(GetLastError());
        written = false;
    }
    if (!written) DeleteFileA(temporary.c_str());
    return written;
}

bool outputProbe(const std::string& given, std::string& error)
{
    OutputTarget target;
    if (!outputCheck(given, OutputUse::replaced, target, error)) return false;
    std::string temporary;
    HANDLE h = temporaryCreate(target.path, temporary, error);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Closed first for the same reason as in outputReplace: the open handle would block the
    // deletion. The output itself is not touched.
    CloseHandle(h);
    DeleteFileA(temporary.c_str());
    return true;
}

int outputOpen(const OutputTarget& target, OutputUse use, std::string& error)
{
    // OPEN_ALWAYS creates a missing file but leaves an existing one's content alone. The reparse
    // flag opens a link itself rather than its target, so the attribute check below can see it.
    // Others may read or write the file meanwhile, but not delete it.
    HANDLE h = CreateFileA(target.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = windowsText(GetLastError());
        return -1;
    }
    // Zeroed because the message below reads the attributes even when the query was never made or
    // failed.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        error = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? "not followed: it is a link"
                                                                            : "not a regular file";
        CloseHandle(h);
        return -1;
    }
    // The new handle stands at offset 0, so setting the end there empties the file.
    if (use == OutputUse::stream && !SetEndOfFile(h)) {
        error = windowsText(GetLastError());
        CloseHandle(h);
        return -1;
    }
    // On success the descriptor owns the handle, and outputClose releases both. On failure the
    // handle is still this function's to close. _O_BINARY keeps line ends as written, and
    // _O_APPEND moves to the end before each write.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h),
                                   _O_WRONLY | _O_BINARY | (use == OutputUse::appended ? _O_APPEND : 0));
    if (fd < 0) {
        error = "cannot take the file's handle";
        CloseHandle(h);
        return -1;
    }
    return fd;
}

// `waitMs` has no use here, since outputOpen hands out disk files only. The data goes in parts
// because _write() returns its count as an int.
std::size_t outputWrite(int fd, const char* data, std::size_t n, int waitMs, std::string& error)
{
    (void)waitMs;
    error.clear();
    std::size_t done = 0;
    while (done < n) {
        const int w =
            _write(fd, data + done, static_cast<unsigned>(std::min<std::size_t>(n - done, 1 << 20)));
        if (w <= 0) {
            error = std::generic_category().message(w < 0 ? errno : ENOSPC);
            break;
        }
        done += static_cast<std::size_t>(w);
    }
    return done;
}

bool outputClose(int fd, std::string& error)
{
    if (_close(fd) == 0) return true;
    error = std::generic_category().message(errno);
    return false;
}

std::string fileIdentity(const std::string& path)
{
    // Asking for the attributes serves as the test that something exists, since identityOfPath
    // would also give text for a missing file.
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return std::string();
    return identityOfPath(path);
}

FileRead regularFileRead(const std::string& path, std::size_t maxBytes, std::string& text, std::string& error)
{
    text.clear();
    if (deviceName(path)) {
        error = "a device, not a regular file";
        return FileRead::failed;
    }
    // Without BACKUP_SEMANTICS a folder can't be opened at all and would be reported as a denied
    // access. With no reparse flag, links are followed. Sharing deletion lets a writer replace the
    // file while it is read.
    HANDLE h =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        // A missing folder counts as a missing file too.
        if (why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND) return FileRead::missing;
        error = windowsText(why);
        return FileRead::failed;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error =
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "Is a directory" : "not a regular file";
        CloseHandle(h);
        return FileRead::failed;
    }
    char buffer[16384];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
            error = windowsText(GetLastError());
            CloseHandle(h);
            return FileRead::failed;
        }
        // A successful read of 0 bytes is the end of the file.
        if (n == 0) break;
        text.append(buffer, n);
        if (text.size() > maxBytes) {
            error = "larger than " + std::to_string(maxBytes) + " bytes";
            text.clear();
            CloseHandle(h);
            return FileRead::failed;
        }
    }
    CloseHandle(h);
    return FileRead::read;
}

}  // namespace quillon
