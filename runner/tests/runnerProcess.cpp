// SPDX-License-Identifier: MIT
#include "runnerProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace quillon::test {
namespace {

// Reads the whole file as it is at the moment. A file that cannot be opened gives an empty string,
// not an error.
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

RunnerProcess::~RunnerProcess()
{
    // Only a child not yet reaped has a positive pid_. The guard matters because kill() with -1
    // would signal every process it may reach; waitpid() then keeps no zombie behind.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (pipeRead_ >= 0) close(pipeRead_);
}

bool RunnerProcess::start(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{QUILLON_RUN_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string outPath = dir_ + "/stdout.txt";
    const std::string errPath = dir_ + "/stderr.txt";
    int pipeEnds[2] = {-1, -1};
    if (unread_) {
        if (pipe(pipeEnds) != 0) return false;
        if (pipeRead_ >= 0) close(pipeRead_);
        pipeRead_ = pipeEnds[0];
    }
    pid_ = fork();
    if (pid_ < 0) return false;
    // The parent gives up its write end but keeps the read end open, so the child's writes fill
    // the pipe and then block instead of failing with a broken pipe.
    if (pid_ > 0 && unread_) close(pipeEnds[1]);
    if (pid_ == 0) {
        // The child leaves with _exit() so that it does not flush stdio buffers or run exit
        // handlers copied from the test process.
        if (chdir(dir_.c_str()) != 0) _exit(126);
        // The unread pipe takes precedence over a given path. That path is opened without O_CREAT,
        // so it must exist already.
        const int out = unread_                ? pipeEnds[1]
                        : !stdoutPath_.empty() ? open(stdoutPath_.c_str(), O_WRONLY)
                                               : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (const auto& [name, value] : env_) setenv(name.c_str(), value.c_str(), 1);
        if (childSetUp_ && !childSetUp_()) _exit(125);
        // Groups go first: after setuid() to an ordinary user the process may no longer change
        // them. An ID of -1 means no change.
        if (gid_ != static_cast<gid_t>(-1) && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0)) _exit(126);
        if (uid_ != static_cast<uid_t>(-1) && setuid(uid_) != 0) _exit(126);
        std::vector<char*> cargv;
        for (std::string& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        execv(cargv[0], cargv.data());
        // Reached only when execv() failed. start() has returned true by then, so the failure
        // shows up as status 127 from wait().
        _exit(127);
    }
    return true;
}

int RunnerProcess::wait(std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Forgets the reaped child, so that neither signal() nor the destructor can hit
            // another process that got the same ID.
            pid_ = -1;
            // A child ended by SIGKILL, signal 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

bool RunnerProcess::waitOutput(const std::function<bool(const std::string&)>& ready,
                               std::chrono::milliseconds timeout) const
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Reads the file anew each round and looks before checking the time, so even a zero
        // timeout gets one look.
        if (ready(out())) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void RunnerProcess::signal(int sig) const
{
    if (pid_ > 0) kill(pid_, sig);
}

std::string RunnerProcess::out() const
{
    return fileText(dir_ + "/stdout.txt");
}
std::string RunnerProcess::err() const
{
    return fileText(dir_ + "/stderr.txt");
}

}  // namespace quillon::test
