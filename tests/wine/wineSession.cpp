// SPDX-License-Identifier: MIT
#include "wineSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

// Gives a Linux test child processes to talk to, Windows ones under wine and Linux ones directly.
// prefixReady comes first: it sets this process's environment, which later children inherit, and
// makes the prefix if needed. After start, output travels through pump into buf_, from which line
// and rest take it. wait closes the input and collects the exit status, and the destructor ends a
// child that was not collected.
extern char** environ;

namespace quillon::wine {
namespace {

namespace fs = std::filesystem;

// Runs argv with the session's environment; its exit code, -1 on failure.
int runToEnd(std::vector<std::string> argv)
{
    // The pointers refer into argv, which is taken by value so that its strings are writable and
    // outlive the spawn.
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // Searches PATH, unlike the execv in Program::start, and returns an error number instead of
    // setting errno.
    const int rc = posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void environmentSet()
{
    setenv("WINEPREFIX", prefixDir().c_str(), 1);
    setenv("QUILLON_WINEPREFIX", prefixDir().c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    // An empty load order disables both DLLs, so wine does not offer to install Mono or Gecko
    // while the prefix is made.
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    unsetenv("DISPLAY");
}

}  // namespace

std::string prefixDir()
{
    return QUILLON_WINE_PREFIX;
}

std::string windowsProgram(const std::string& name)
{
    return std::string(QUILLON_WINDOWS_BIN) + "/" + name + ".exe";
}

std::string linuxRunner()
{
    return QUILLON_LINUX_RUNNER;
}

// The first call does the work and failure keeps its outcome, so later calls report the same
// result without trying again.
bool prefixReady(std::string& error)
{
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        environmentSet();
        if (!fs::exists(windowsProgram("quillon-run"))) {
            failure =
                "no " + windowsProgram("quillon-run") + ": build the windows preset first (make windows)";
            return;
        }
        // wine writes system.reg into a prefix it sets up, so its presence marks one that needs no
        // making.
        if (fs::exists(prefixDir() + "/system.reg")) return;
        // The command itself does nothing; starting wine at all is what creates the prefix.
        if (runToEnd({QUILLON_WINE_RUN, "cmd", "/c", "exit"}) != 0 ||
            !fs::exists(prefixDir() + "/system.reg"))
            failure = "could not make the wine prefix " + prefixDir();
        serverEnd();
    });
    error = failure;
    return failure.empty();
}

std::string comLink(int n)
{
    return prefixDir() + "/dosdevices/com" + std::to_string(n);
}

// An existing link has to go first, because create_symlink fails on a name that is taken. Removing
// it leaves the device it points at alone.
void comMap(int n, const std::string& device)
{
    std::error_code ec;
    fs::remove(comLink(n), ec);
    if (!device.empty()) fs::create_symlink(device, comLink(n), ec);
}

// wineserver finds its prefix through WINEPREFIX, so prefixReady must have run before this.
void serverEnd()
{
    (void)runToEnd({"wineserver", "-k"});
    (void)runToEnd({"wineserver", "-w"});
}

Program::~Program()
{
    // wait sets pid_ to -1 once it has reaped the child, so a number the system may have reused is
    // never killed here.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
}

bool Program::start(const std::string& path, const std::vector<std::string>& args, const std::string& dir,
                    bool windows)
{
    int inPipe[2], outPipe[2];
    // Close-on-exec keeps these ends out of other children; a stray copy of the write end would
    // hide the end of input from the program. The dup2 copies made below do not carry the flag.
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
        // Status 126 means the setup before exec failed, 127 that exec itself failed; the test
        // sees either through wait. dir should be absolute, since errPath_ is opened after this
        // chdir but read by err() from the parent's directory.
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
        // _exit skips the exit handlers and stdio buffers copied from the test process.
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

// Does at most one read. End of output or a read error sets out_ to -1, which tells line and wait
// that nothing more will come.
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

// Looks in buf_ before checking the time, so a line already received is returned even with a zero
// timeout. With "a\r\nb" buffered it gives "a" and leaves "b", which stays for rest() if no line
// end follows.
bool Program::line(std::string& out, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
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
        pump(static_cast<int>(std::min<long>(left.count(), 100)));
    }
}

int Program::wait(std::chrono::milliseconds timeout)
{
    // A program that reads until end of input only finishes once this end is closed.
    if (in_ >= 0) {
        ::close(in_);
        in_ = -1;
    }
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        // Output is drained while waiting, as a child blocked on a full pipe would never exit.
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
            // A child killed by SIGKILL (9) gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // On a timeout pid_ is kept, so wait can be called again or the destructor ends the child.
        if (std::chrono::steady_clock::now() >= end) return -1;
    }
    return -1;
}

std::string Program::rest()
{
    // The swap empties buf_, so the same output is not returned twice.
    std::string r;
    r.swap(buf_);
    return r;
}

std::string Program::err() const
{
    std::ifstream in(errPath_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace quillon::wine
