/* SPDX-License-Identifier: MIT */
// Runs quillon-run as a child process in a working directory of the test,
// with its standard output and error in files there.
#ifndef QUILLON_RUNNERPROCESS_H
#define QUILLON_RUNNERPROCESS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quillon::test {

class RunnerProcess {
public:
    RunnerProcess(std::string dir, std::vector<std::pair<std::string, std::string>> env = {})
        : dir_(std::move(dir)), env_(std::move(env))
    {
    }
    ~RunnerProcess();

    // Starts quillon-run with `args`; false when it could not be spawned.
    bool start(const std::vector<std::string>& args);
    // Runs the next start as this user and group (a test run by root that
    // needs an ordinary user's rights).
    void userSet(uid_t uid, gid_t gid)
    {
        uid_ = uid;
        gid_ = gid;
    }
    // Makes the next start's standard output a pipe that nobody reads (out()
    // is then empty).
    void stdoutUnread() { unread_ = true; }
    // Makes the next start's standard output the file `path` (out() is then
    // empty).
    void stdoutTo(std::string path) { stdoutPath_ = std::move(path); }
    // Runs `setUp` in the child before the runner is started in it (as the
    // test's user; false ends the child with status 125): a private mount
    // namespace, say.
    void childSetUp(std::function<bool()> setUp) { childSetUp_ = std::move(setUp); }
    // Waits up to `timeout` for the exit; its status (exit code, or 128 +
    // signal), -1 when it did not end in time (the destructor kills it).
    int wait(std::chrono::milliseconds timeout);
    // Waits up to `timeout` until `ready` holds for the standard output so far.
    bool waitOutput(const std::function<bool(const std::string&)>& ready,
                    std::chrono::milliseconds timeout) const;
    void signal(int sig) const;

    std::string out() const;
    std::string err() const;

private:
    std::string dir_;
    std::vector<std::pair<std::string, std::string>> env_;
    pid_t pid_ = -1;
    bool unread_ = false;
    int pipeRead_ = -1;  // the unread pipe's end, held until the destructor
    std::string stdoutPath_;
    std::function<bool()> childSetUp_;
    uid_t uid_ = static_cast<uid_t>(-1);
    gid_t gid_ = static_cast<gid_t>(-1);
};

}  // namespace quillon::test

#endif  // QUILLON_RUNNERPROCESS_H
