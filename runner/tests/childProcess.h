/* SPDX-License-Identifier: MIT */
// Programs a test starts and must leave stopped: a child process with its
// standard output and error in files, stopped (SIGTERM, then SIGKILL) by its
// owner at the latest when the owner goes.
#ifndef QUILLON_CHILDPROCESS_H
#define QUILLON_CHILDPROCESS_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace quillon::test {

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    // Starts argv[0] (a path, or a name looked up in PATH) with its output
    // in outPath and errPath and its input from inPath; false with the
    // reason in error() when it could not be started.
    bool start(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath,
               const std::string& inPath = "/dev/null");
    bool running();
    // Waits up to `timeout` for the exit: its status (exit code, or 128 +
    // signal), -1 when it is still running.
    int wait(std::chrono::milliseconds timeout);
    // SIGTERM to it and what it started (its process group), SIGKILL to
    // them if it has not ended two seconds later; reaped.
    void stop();
    const std::string& error() const { return error_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string error_;
};

// Runs argv to its end, at most `timeout` (killed after that): the exit
// status (-1 when it had to be killed), its standard output and error.
struct ProgramResult {
    int status = -1;
    std::string out;
    std::string err;
};
ProgramResult programRun(const std::vector<std::string>& argv, const std::string& dir,
                         std::chrono::milliseconds timeout, const std::string& input = "");

// A TCP port on 127.0.0.1 that was free a moment ago; 0 when none was found.
int loopbackPortFree();

// GET of http://127.0.0.1:port/path: the response's status and body; status
// 0 when no answer came within two seconds.
struct HttpResponse {
    int status = 0;
    std::string body;
};
HttpResponse httpGet(int port, const std::string& path);

std::string fileRead(const std::string& path);

}  // namespace quillon::test

#endif  // QUILLON_CHILDPROCESS_H
