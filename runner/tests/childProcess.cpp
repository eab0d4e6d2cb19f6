// SPDX-License-Identifier: MIT
#include "childProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace quillon::test {

// Starts programs in process groups of their own, waits for them and clears them away, and holds
// two small loopback helpers for tests that talk to servers. start returns only once the exec has
// succeeded or failed; wait then polls for the exit without reaping, and stop kills the group and
// reaps last. That order keeps pid_ valid as a group number for as long as signals may be sent to
// it. programRun strings these steps together for a program that ends by itself, passing input and
// output through files in dir.
std::string fileRead(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ChildProcess::start(const std::vector<std::string>& argv, const std::string& outPath,
                         const std::string& errPath, const std::string& inPath)
{
    // One object can be started again: the earlier program is ended before its pid_ is
    // overwritten.
    stop();
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0) {
        error_ = "cannot create " + (out < 0 ? outPath : errPath) + ": " + std::strerror(errno);
        if (out >= 0) close(out);
        if (err >= 0) close(err);
        return false;
    }
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        close(out);
        close(err);
        return false;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // A group of its own, so that a stop reaches the programs it starts
        // (a browser's renderers); and an end of its own should the test die.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int in = open(inPath.c_str(), O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> cargv;
        std::vector<std::string> copy = argv;
        for (std::string& a : copy) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        // On success this call does not return, and close-on-exec shuts the child's copy of the
        // report pipe; on failure the errno goes through that pipe.
        execvp(cargv[0], cargv.data());
        const int why = errno;
        (void)!write(report[1], &why, sizeof why);
        // Unlike exit, _exit runs no atexit handlers and flushes no stdio buffers copied from the
        // parent.
        _exit(127);
    }
    close(out);
    close(err);
    // While the parent held this end open, the read below would never see end of file after a
    // successful exec.
    close(report[1]);
    int why = 0;
    // Blocks until the exec is decided: 0 bytes mean the program runs, a whole int is the errno of
    // the failure. As setpgid comes before the exec, the group also exists by the time start
    // returns, so stop can signal it.
    const ssize_t n = pid_ > 0 ? read(report[0], &why, sizeof why) : 0;
    close(report[0]);
    if (pid_ < 0 || n == static_cast<ssize_t>(sizeof why)) {
        error_ = "cannot start " + argv[0] + ": " + std::strerror(pid_ < 0 ? errno : why);
        // The child that could not exec has left with 127 and still has to be reaped.
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return false;
    }
    status_ = -1;
    return true;
}

int ChildProcess::wait(std::chrono::milliseconds timeout)
{
    // The program is left unreaped (a zombie once it ended) until stop(): so
    // long, its process group's number cannot pass to another program.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0 && status_ == -1) {
        // With WNOHANG, waitid also returns 0 when nothing has ended; the zeroed si_pid then tells
        // that case from a real exit.
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_) {
            // Exit code 3 gives 3, an end by SIGKILL (9) gives 137. The value is kept, so later
            // calls return it at once.
            status_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
            break;
        }
        // Tested after the look at the child, so a timeout of 0 still checks once, which running()
        // relies on.
        if (std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

bool ChildProcess::running()
{
    return pid_ > 0 && wait(std::chrono::milliseconds(0)) == -1;
}

void ChildProcess::stop()
{
    if (pid_ <= 0) return;
    if (status_ == -1) {
        kill(-pid_, SIGTERM);
        wait(std::chrono::seconds(2));
    }
    // What it started and left behind goes with it.
    kill(-pid_, SIGKILL);
    // Reaping comes after the last signal, since it frees the number that -pid_ stands for.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

ProgramResult programRun(const std::vector<std::string>& argv, const std::string& dir,
                         std::chrono::milliseconds timeout, const std::string& input)
{
    ProgramResult result;
    const std::string inPath = dir + "/program-in.txt";
    std::ofstream(inPath, std::ios::binary) << input;
    const std::string outPath = dir + "/program-out.txt";
    const std::string errPath = dir + "/program-err.txt";
    ChildProcess child;
    if (!child.start(argv, outPath, errPath, inPath)) {
        result.err = child.error();
        return result;
    }
    // The status is taken before stop(), so a program that outlived the timeout keeps -1 whatever
    // signal ends it.
    result.status = child.wait(timeout);
    child.stop();
    result.out = fileRead(outPath);
    result.err = fileRead(errPath);
    return result;
}

int loopbackPortFree()
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    // The port in the address is still 0, which lets the kernel choose one; getsockname reads back
    // its choice. Closing the socket gives the port up again, so another program may take it
    // before the caller does.
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

HttpResponse httpGet(int port, const std::string& path)
{
    HttpResponse response;
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return response;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    std::string raw;
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // With HTTP/1.0 and no keep-alive the server closes the connection after its answer, so
        // end of stream marks the end of the body.
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            char buf[4096];
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now());
                pollfd p{s, POLLIN, 0};
                // The two seconds cover the whole answer, not each read; when they run out the
                // partial text is dropped and status stays 0.
                if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                    raw.clear();
                    break;
                }
                const ssize_t n = recv(s, buf, sizeof buf, 0);
                if (n <= 0) break;
                raw.append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    close(s);
    const std::size_t head = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/", 0) == 0 && head != std::string::npos) {
        // In "HTTP/1.0 200 OK" the first space is at index 8, so atoi reads from index 9 and stops
        // after 200.
        response.status = std::atoi(raw.c_str() + raw.find(' ') + 1);
        response.body = raw.substr(head + 4);
    }
    return response;
}

}  // namespace quillon::test
