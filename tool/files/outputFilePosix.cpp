// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <system_error>

#include "outputFile.h"

namespace quillon {
namespace {

// Takes the error number as a value, so a caller can read errno before a cleanup call such as
// close() overwrites it.
std::string systemText(int error)
{
    return std::generic_category().message(error);
}

// Works on the text alone. "out.txt" gives ".", "/out.txt" gives "/" and "a/b/out.txt" gives
// "a/b", so the result is never empty and can go straight to stat() or open().
std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A path that ends in a slash, such as "logs/", gives an empty name, which outputCheck takes as
// the sign of a folder.
std::string nameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An inode number is unique only within its file system, so the device number goes with it. Two
// hard links to one file give the same text.
std::string identityOf(const struct stat& st)
{
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Why a file of `mode` is no output (of a stream: a FIFO is one).
std::string notOutputText(mode_t mode, bool stream)
{
    const char* what = S_ISCHR(mode)    ? "a character device, "
                       : S_ISBLK(mode)  ? "a block device, "
                       : S_ISFIFO(mode) ? "a FIFO, "
                       : S_ISSOCK(mode) ? "a socket, "
                                        : "";
    return std::string(what) + (stream ? "not a regular file or a FIFO" : "not a regular file");
}

// A link the user may have made: the program's own user's, root's, or that
// of the owner of the folder it lies in.
bool linkTrusted(const struct stat& link, const std::string& folder)
{
    // The folder is looked at only when the first two owners don't match. If stat() fails, the
    // link counts as another user's and is refused.
    if (link.st_uid == geteuid() || link.st_uid == 0) return true;
    struct stat dir {};
    return ::stat(folder.c_str(), &dir) == 0 && dir.st_uid == link.st_uid;
}

// A name of its own beside `path`: "<path>.<6 letters>.tmp".
std::string temporaryName(const std::string& path)
{
    static std::atomic<unsigned> counter{0};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[6] = {};
    // GRND_NONBLOCK makes the call fail rather than wait while the kernel has no randomness ready.
    // The bytes are then mixed from the clock, the process id and a counter, which sets apart
    // calls made at the same clock reading.
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        const auto mix =
            static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (static_cast<unsigned long long>(getpid()) << 20) ^ counter.fetch_add(7919);
        for (std::size_t i = 0; i < sizeof random; ++i)
            random[i] = static_cast<unsigned char>(mix >> (i * 8));
    }
    std::string name = path + ".";
    // The array's size includes its closing zero, hence the minus one: 62 letters. A byte of 200
    // gives 200 % 62 = 14, the letter "o".
    for (const unsigned char r : random) name += letters[r % (sizeof letters - 1)];
    return name + ".tmp";
}

// Creates the temporary file of `path` exclusively: never an existing file,
// never through a link. The descriptor, or -1 with the reason.
int temporaryCreate(const std::string& path, std::string& temporary, std::string& error)
{
    // Only a name already taken is worth another try; a different failure would come back with a
    // new name too. After the last try errno still holds EEXIST for the message below.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = temporaryName(path);
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    error = systemText(errno);
    return -1;
}

bool writeAll(int fd, const std::string& text, std::string& error)
{
    std::size_t done = 0;
    // write() may take only part of the data, so each turn goes on from `done`. Empty text needs
    // no turn and succeeds.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A write that returns 0 sets no errno, so a full disk is reported in its place.
            error = systemText(n < 0 ? errno : ENOSPC);
            return false;
        }
    }
    return true;
}

}  // namespace

// Follows links by hand, one per turn of the loop, because each must be judged before it is used.
// Then the file at the end is sorted by its type. `target` may be partly filled when the result is
// false.
bool outputCheck(const std::string& given, OutputUse use, OutputTarget& target, std::string& error)
{
    target = OutputTarget{};
    target.given = given;
    if (given.empty()) {
        error = systemText(ENOENT);
        return false;
    }
    std::string path = given;
    struct stat st {};
    bool exists = false;
    for (int hops = 0;; ++hops) {
        // Turns 0 to 40 may look at a path; the next one gives up. A link replaced during the look
        // also uses up a turn, so the loop ends even if the path keeps changing.
        if (hops > 40) {
            error = systemText(ELOOP);
            return false;
        }
        if (::lstat(path.c_str(), &st) != 0) {
            // A missing file is no failure here, as the output may still be created. This is also
            // where a link whose target doesn't exist ends up.
            if (errno != ENOENT) {
                error = systemText(errno);
                return false;
            }
            break;
        }
        exists = true;
        if (!S_ISLNK(st.st_mode)) break;
        // The link itself, held while it is judged and read: what is read
        // is the content of the link that was judged.
        const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            error = systemText(errno);
            return false;
        }
        struct stat link {};
        struct statfs fs {};
        // The empty name with AT_EMPTY_PATH asks about the descriptor itself, so a change at the
        // path can't alter the answer.
        if (::fstatat(fd, "", &link, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0 || ::fstatfs(fd, &fs) != 0) {
            error = systemText(errno);
            ::close(fd);
            return false;
        }
        if (!S_ISLNK(link.st_mode)) {  // replaced meanwhile: looked at again
            ::close(fd);
            exists = false;
            continue;
        }
        if (fs.f_type == PROC_SUPER_MAGIC) {
            // /proc/self/fd/N: the process's own open file (a pipe, a
            // terminal, a file), which nobody else can plant.
            ::close(fd);
            // stat() follows the link, so `st` now describes the open file. `path` stays the /proc
            // name, because the link's text may be something like "pipe:[123]", which can't be
            // opened. /dev/stdout typically gets here on its second turn, through /proc/self/fd/1.
            if (::stat(path.c_str(), &st) != 0) {
                error = systemText(errno);
                return false;
            }
            target.viaProc = true;
            break;
        }
        if (!linkTrusted(link, folderOf(path))) {
            ::close(fd);
            error = "a link of another user (uid " + std::to_string(link.st_uid) + "), not followed";
            return false;
        }
        char text[PATH_MAX];
        // readlinkat() adds no closing zero, so the string below is built from the length `n`.
        const ssize_t n = ::readlinkat(fd, "", text, sizeof text - 1);
        const int readError = errno;
        ::close(fd);
        if (n <= 0) {
            error = systemText(n < 0 ? readError : ENOENT);
            return false;
        }
        const std::string to(text, static_cast<std::size_t>(n));
        // A relative link counts from the folder it lies in, not from the working folder:
        // "run/1.txt" read from "/var/log/app.txt" becomes "/var/log/run/1.txt".
        path = to[0] == '/' ? to : folderOf(path) + "/" + to;
        // What the link names has not been looked at yet and may be missing.
        exists = false;
    }
    target.path = path;
    target.exists = exists;
    if (nameOf(path).empty() || (exists && S_ISDIR(st.st_mode))) {
        error = systemText(EISDIR);
        return false;
    }
    if (!exists) {
        struct stat dir {};
        if (::stat(folderOf(path).c_str(), &dir) != 0) {
            error = systemText(errno);
            return false;
        }
        if (!S_ISDIR(dir.st_mode)) {
            error = systemText(ENOTDIR);
            return false;
        }
        // With no inode to go by, the folder's identity and the name stand in, so "a/out.txt" and
        // "./a/out.txt" agree before the file is made. Once it exists its identity has the other
        // form, so one taken earlier no longer matches.
        target.identity = identityOf(dir) + "/" + nameOf(path);
        return true;
    }
    target.identity = identityOf(st);
    if (S_ISREG(st.st_mode)) {
        // Replacing means a rename onto the path, and a name under /proc can't be renamed over.
        if (use == OutputUse::replaced && target.viaProc) {
            error = "an open file of the process, which cannot be replaced";
            return false;
        }
        return true;
    }
    if (use == OutputUse::stream && S_ISFIFO(st.st_mode)) {
        target.fifo = true;
        return true;
    }
    error = notOutputText(st.st_mode, use == OutputUse::stream);
    return false;
}

bool outputReplace(const std::string& given, const std::string& text, std::string& error)
{
    OutputTarget target;
    if (!outputCheck(given, OutputUse::replaced, target, error)) return false;
    std::string temporary;
    // The temporary file lies beside the resolved path, not beside `given`. That keeps the rename
    // within one folder and leaves the user's link in place.
    const int fd = temporaryCreate(target.path, temporary, error);
    if (fd < 0) return false;
    bool written = writeAll(fd, text, error);
    // The data must reach the disk before the rename. Otherwise a crash could leave the final name
    // on a file whose content was never stored.
    if (written && ::fsync(fd) != 0) {
        error = systemText(errno);
        written = false;
    }
    // The descriptor is closed even after a failed write, but the first reason is the one kept.
    if (::close(fd) != 0 && written) {
        error = systemText(errno);
        written = false;
    }
    if (written && ::rename(temporary.c_str(), target.path.c_str()) != 0) {
        error = systemText(errno);
        written = false;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself on the disk too.
    const int dir = ::open(folderOf(target.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new content is already in place, so a failure from here on is not reported.
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool outputProbe(const std::string& given, std::string& error)
{
    OutputTarget target;
    if (!outputCheck(given, OutputUse::replaced, target, error)) return false;
    std::string temporary;
    const int fd = temporaryCreate(target.path, temporary, error);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(temporary.c_str());
    return true;
}

int outputOpen(const OutputTarget& target, OutputUse use, std::string& error)
{
    // There is no O_TRUNC, because nothing may be emptied until fstat() has shown what was opened.
    // O_NONBLOCK makes a FIFO without a reader fail with ENXIO, and O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_CREAT;
    // A /proc path is itself a link, so O_NOFOLLOW would make it fail.
    if (!target.viaProc) flags |= O_NOFOLLOW;
    if (use == OutputUse::appended) flags |= O_APPEND;
    const int fd = ::open(target.path.c_str(), flags, use == OutputUse::appended ? 0644 : 0666);
    if (fd < 0) {
        const int why = errno;
        // O_NOFOLLOW reports a link as ELOOP, whose usual text about too many links would mislead
        // here.
        error = why == ELOOP && !target.viaProc ? "not followed: it is a link" : systemText(why);
        if (why == ENXIO) error = "a FIFO nobody reads (" + systemText(why) + ")";
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = systemText(errno);
        ::close(fd);
        return -1;
    }
    if (S_ISREG(st.st_mode)) {
        // Blocking again: a regular file's writes never wait for a reader.
        (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // Not through /dev/stdout: the shell's redirection decided.
        if (use == OutputUse::stream && !target.viaProc && ::ftruncate(fd, 0) != 0) {
            error = systemText(errno);
            ::close(fd);
            return -1;
        }
        return fd;
    }
    if (use == OutputUse::stream && S_ISFIFO(st.st_mode)) return fd;
    error = notOutputText(st.st_mode, use == OutputUse::stream);
    ::close(fd);
    return -1;
}

std::size_t outputWrite(int fd, const char* data, std::size_t n, int waitMs, std::string& error)
{
    error.clear();
    std::size_t done = 0;
    // One deadline covers the whole call: with `waitMs` 50, a first wait of 30 ms leaves about 20
    // for the next. With 0, a full pipe ends the call at once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (done < n) {
        const ssize_t w = ::write(fd, data + done, n - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            // The result of poll() isn't needed, since the next write() shows whether there is
            // room, an error or still nothing.
            pollfd p{fd, POLLOUT, 0};
            (void)::poll(&p, 1, static_cast<int>(left.count()));
            continue;
        }
        // A reader that went away shows up here as EPIPE only if the process ignores or handles
        // SIGPIPE; by default that signal ends it first.
        error = systemText(w < 0 ? errno : ENOSPC);
        break;
    }
    return done;
}

bool outputClose(int fd, std::string& error)
{
    if (::close(fd) == 0) return true;
    error = systemText(errno);
    return false;
}

std::string fileIdentity(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? identityOf(st) : std::string();
}

FileRead regularFileRead(const std::string& path, std::size_t maxBytes, std::string& text, std::string& error)
{
    text.clear();
    struct stat st {};
    // The type is checked before opening, since merely opening a device can have an effect.
    // fstat() repeats the check on the descriptor in case the path changed in between.
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return FileRead::missing;
        error = systemText(errno);
        return FileRead::failed;
    }
    if (S_ISDIR(st.st_mode)) {
        error = systemText(EISDIR);
        return FileRead::failed;
    }
    if (!S_ISREG(st.st_mode)) {
        error = notOutputText(st.st_mode, false);
        return FileRead::failed;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = systemText(errno);
        return FileRead::failed;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        ::close(fd);
        return FileRead::failed;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = systemText(errno);
            ::close(fd);
            return FileRead::failed;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Checked after each block, so a file that grows while being read is bounded too. `text`
        // can pass the limit by at most one buffer before it is dropped; exactly `maxBytes` is
        // accepted.
        if (text.size() > maxBytes) {
            error = "larger than " + std::to_string(maxBytes) + " bytes";
            text.clear();
            ::close(fd);
            return FileRead::failed;
        }
    }
    ::close(fd);
    return FileRead::read;
}

}  // namespace quillon
