// SPDX-License-Identifier: MIT
#include "wineSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

// Gives a test process its own wine prefix and runs programs against it. prefixReady() goes first:
// it copies the prepared prefix, records the copy's path and exports it, and from then on
// prefixDir(), comLink(), serverEnd() and the programs started all refer to that copy. A Program
// is started, optionally fed and read line by line, then waited for; pump() is the one place that
// moves its standard output from the pipe into a buffer, which line() and rest() empty. Standard
// error goes to a file instead, so it needs no reading while the program runs.
extern char** environ;

namespace quillon::wine {
namespace {

namespace fs = std::filesystem;

// Runs argv with the session's environment; its exit code, -1 on failure.
int runToEnd(std::vector<std::string> argv)
{
    // The pointers lead into argv's own strings, which is why argv is taken by value: it stays
    // alive and writable until the spawn.
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // The name is looked up in PATH, and environ carries the changes made by environmentSet().
    const int rc = posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The test's own prefix: a copy of the build's prepared one (the wine.prefix
// test makes it), so that tests run side by side, each with its wineserver,
// its COM ports and its registry. The system folder's files are only read by
// wine: they are hard links to the prepared prefix's (630 MB that are not
// copied); the rest (registry, ini files, users' folders, devices) is copied.
std::string& sessionPrefix()
{
    static std::string path;
    return path;
}

bool prefixCopy(const fs::path& from, const fs::path& to, std::string& error)
{
    std::error_code ec;
    const fs::path system32 = from / "drive_c" / "windows" / "system32";
    const fs::path syswow64 = from / "drive_c" / "windows" / "syswow64";
    // Compares whole path components, not characters: system32/drivers/x is under system32, while
    // system32old is not.
    const auto under = [](const fs::path& folder, const fs::path& path) {
        return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
    };
    fs::create_directories(to, ec);
    // A folder comes before its contents, so the target folder exists when its files are copied.
    // Symbolic links are not followed, which keeps the walk from leaving the prefix through a
    // drive link. An error of the walk itself ends the loop and is reported after it.
    for (auto it = fs::recursive_directory_iterator(from, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path source = it->path();
        const fs::path target = to / source.lexically_relative(from);
        const fs::file_status status = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_symlink(status)) {
            // The link's text is copied unchanged, so a relative link points into the copy.
            fs::copy_symlink(source, target, ec);
        } else if (fs::is_directory(status)) {
            fs::create_directory(target, ec);
        } else if (fs::is_regular_file(status)) {
            if (under(system32, source) || under(syswow64, source)) {
                fs::create_hard_link(source, target, ec);
                if (ec) {  // another file system
                    ec.clear();
                    fs::copy_file(source, target, ec);
                }
            } else {
                fs::copy_file(source, target, ec);
            }
        }
        if (ec) {
            error = "could not copy the wine prefix to " + target.string() + ": " + ec.message();
            return false;
        }
    }
    if (ec) {
        error = "could not read the wine prefix " + from.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// Must run after sessionPrefix() is set, since prefixDir() would otherwise name the prepared
// prefix. The overrides disable mscoree and mshtml, so wine does not offer to install Mono or
// Gecko; without DISPLAY no program reaches an X server.
void environmentSet()
{
    setenv("WINEPREFIX", prefixDir().c_str(), 1);
    setenv("QUILLON_WINEPREFIX", prefixDir().c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    unsetenv("DISPLAY");
}

}  // namespace

std::string prefixDir()
{
    return sessionPrefix().empty() ? std::string(QUILLON_WINE_PREFIX) : sessionPrefix();
}

std::string windowsProgram(const std::string& name)
{
    return std::string(QUILLON_WINDOWS_BIN) + "/" + name + ".exe";
}

std::string linuxRunner()
{
    return QUILLON_LINUX_RUNNER;
}

// The work is done once per process; later calls return the first outcome, a failure included,
// without trying again.
bool prefixReady(std::string& error)
{
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        if (!fs::exists(windowsProgram("quillon-run"))) {
            failure =
                "no " + windowsProgram("quillon-run") + ": build the windows preset first (make windows)";
            return;
        }
        const fs::path prepared = QUILLON_WINE_PREFIX;
        if (!fs::exists(prepared / "system.reg")) {
            failure = "no prepared wine prefix " + prepared.string() +
                      ": the test wine.prefix makes it (ctest adds it to any wine test it runs)";
            return;
        }
        std::string dir = (fs::temp_directory_path() / "quillon-wineprefix.XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so dir holds the real name afterwards.
        if (mkdtemp(dir.data()) == nullptr) {
            failure = "could not make a folder in " + fs::temp_directory_path().string() + ": " +
                      std::strerror(errno);
            return;
        }
        const fs::path copy = fs::path(dir) / "prefix";
        if (!prefixCopy(prepared, copy, failure)) {
            // A separate error code, as failure already holds the reason to report.
            std::error_code ec;
            fs::remove_all(dir, ec);
            return;
        }
        // This also constructs the static string before the exit handler is registered, so it is
        // destroyed only after the handler has used it.
        sessionPrefix() = copy.string();
        environmentSet();
        // The copy goes when the test program ends, its wineserver first.
        std::atexit([] {
            serverEnd();
            std::error_code ec;
            fs::remove_all(fs::path(sessionPrefix()).parent_path(), ec);
        });
    });
    error = failure;
    return failure.empty();
}

std::string comLink(int n)
{
    return prefixDir() + "/dosdevices/com" + std::to_string(n);
}

// The old link is removed first because create_symlink fails on an existing name; only the link
// goes, not the device behind it. An empty device leaves the port unmapped.
void comMap(int n, const std::string& device)
{
    std::error_code ec;
    fs::remove(comLink(n), ec);
    if (!device.empty()) fs::create_symlink(device, comLink(n), ec);
}

// -k tells the server of WINEPREFIX to end and -w waits until it has, so the caller may then
// remove devices or the prefix. The results are ignored: having no server to end is no error here.
void serverEnd()
{
    (void)runToEnd({"wineserver", "-k"});
    (void)runToEnd({"wineserver", "-w"});
}

Program::~Program()
{
    // pid_ is still positive when wait() was not called or ran out of time.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
}

// True means only that the fork succeeded: a failed chdir or log file shows up as status 126 from
// wait(), a failed exec as 127. dir should be absolute, as the child opens errPath_ after changing
// into dir and err() opens it from the parent's folder.
bool Program::start(const std::string& path, const std::vector<std::string>& args, const std::string& dir,
                    bool windows)
{
    int inPipe[2], outPipe[2];
    // Close-on-exec keeps the original pipe ends out of the new program; the copies made by dup2
    // stay open. A child holding the write end of its own input would never see it end.
    if (pipe2(inPipe, O_CLOEXEC) != 0) return false;
    if (pipe2(outPipe, O_CLOEXEC) != 0) return false;
    errPath_ = dir + "/stderr-" + std::to_string(getpid()) + "-" + std::to_string(inPipe[0]) + ".txt";
    std::vector<std::string> argv;
    if (windows) argv.push_back(QUILLON_WINE_RUN);
    argv.push_back(path);
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0) _exit(126);
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(err, 2);
        setenv("QUILLON_WINEPREFIX", prefixDir().c_str(), 1);
        std::vector<char*> cargv;
        for (std::string& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    return true;
}

bool Program::send(const std::string& text)
{
    const std::string l = text + "\n";
    return in_ >= 0 && ::write(in_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
}

// Does at most one poll and one read. End of output or a read error closes the pipe and sets out_
// to -1, which the callers take as the end.
void Program::pump(int timeoutMs)
{
    if (out_ < 0) return;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return;
    char chunk[4096];
    const ssize_t r = ::read(out_, chunk, sizeof chunk);
    if (r > 0) {
        buf_.append(chunk, static_cast<std::size_t>(r));
    } else {
        ::close(out_);
        out_ = -1;
    }
}

bool Program::line(std::string& out, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The buffer is searched before the deadline is checked, so a line already received is
        // returned even with no time left. Text without a newline stays for rest().
        const std::size_t nl = buf_.find('\n');
        if (nl != std::string::npos) {
            out = buf_.substr(0, nl);
            if (!out.empty() && out.back() == '\r') out.pop_back();
            buf_.erase(0, nl + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || out_ < 0) return false;
        // Waits in slices of at most 100 ms: with 250 ms left, up to 100, 100 and 50.
        pump(static_cast<int>(std::min<long>(left.count(), 100)));
    }
}

int Program::wait(std::chrono::milliseconds timeout)
{
    // Closing the input lets a program that reads it to the end finish; send() returns false from
    // here on.
    if (in_ >= 0) {
        ::close(in_);
        in_ = -1;
    }
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        // Output is drained while waiting, since a child blocked on a full pipe would never exit.
        pump(10);
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // What is still in the pipe; a process wine started may keep
            // its end open, so this stops at a pause.
            for (std::size_t before = SIZE_MAX; out_ >= 0 && before != buf_.size();) {
                before = buf_.size();
                pump(200);
            }
            // A program ended by a signal gives 128 plus its number, so SIGKILL (9) gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // On a timeout the program keeps running and pid_ is kept: wait() can be called again, and
        // the destructor kills what is left.
        if (std::chrono::steady_clock::now() >= end) return -1;
    }
    return -1;
}

// Hands over what pump() has gathered and empties the buffer, so a second call returns nothing
// new; it does not read the pipe itself.
std::string Program::rest()
{
    std::string r;
    r.swap(buf_);
    return r;
}

// Reads the file afresh, so unlike rest() it can be called repeatedly.
std::string Program::err() const
{
    std::ifstream in(errPath_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace quillon::wine
