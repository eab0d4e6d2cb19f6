// SPDX-License-Identifier: MIT
#include "simProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

// Runs the simulator as a child process and talks to its terminal device, with deadlines on a
// steady clock. start() spawns the child and takes its first output line as the path that
// SlaveLink::open() needs; stop() or waitExit() reaps it before the rest of the output is read.
// pid_ above 0 means there is still a child to reap. In SlaveLink, pull() appends arriving bytes
// to buf_, from which receive() removes frames, while collect() leaves the bytes there.
extern char** environ;

namespace orvan::simtest {

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, because poll() takes a negative timeout as "wait for ever".
    return ms < 0 ? 0 : static_cast<int>(ms);
}

}  // namespace

const char* simBinary()
{
    return ORVAN_SIM_BINARY;
}

SimProcess::~SimProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) ::close(outFd_);
    if (!errPath_.empty()) unlink(errPath_.c_str());
}

bool SimProcess::start(const std::vector<std::string>& args, int timeoutMs)
{
    if (pid_ > 0) {
        error_ = "already running";
        return false;
    }
    int pipeFds[2];
    // Close-on-exec keeps the original descriptors out of the child. The adddup2 copies made below
    // do not carry the flag, so the child holds the pipe only as its standard output.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + strerror(errno);
        return false;
    }
    const char* tmp = getenv("TMPDIR");
    std::string errTemplate = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvan-sim-stderr-XXXXXX";
    const int errFd = mkostemp(errTemplate.data(), O_CLOEXEC);
    if (errFd < 0) {
        error_ = std::string("mkostemp: ") + strerror(errno);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return false;
    }
    // Copied only now, since mkostemp writes the real name over the X's in place.
    errPath_ = errTemplate;

    std::vector<std::string> argvStore;
    argvStore.push_back(simBinary());
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into argvStore, so it must be complete first: growing it could move the
    // strings.
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, errFd, STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals are inherited through exec. An empty mask and default actions
    // let the child receive SIGTERM and SIGINT whatever the test runner has set.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(pipeFds[1]);
    ::close(errFd);
    // posix_spawn returns the error number itself, so rc is used here and not errno.
    if (rc != 0) {
        error_ = std::string("spawn ") + argv[0] + ": " + strerror(rc);
        ::close(pipeFds[0]);
        return false;
    }
    pid_ = pid;
    outFd_ = pipeFds[0];

    // The first line is the device path.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    for (;;) {
        pollfd p{outFd_, POLLIN, 0};
        if (poll(&p, 1, msLeft(deadline)) <= 0) {
            // pid_ stays set here, so the child can still be stopped, or is killed by the
            // destructor.
            error_ = "no device path within the time limit; stderr: " + stderrText();
            return false;
        }
        char c;
        // One byte at a time, so that nothing after the newline is taken; the rest stays in the
        // pipe for outputFinish().
        const ssize_t r = read(outFd_, &c, 1);
        if (r <= 0) {
            // End of output before a newline. Reaping first fills status_ for the message, with
            // SIGKILL if the child lingers for a second.
            reap(1000, true);
            error_ = "orvan-sim ended before printing its device path (status " + std::to_string(status_) +
                     "); stderr: " + stderrText();
            return false;
        }
        if (c == '\n') break;
        line += c;
    }
    path_ = line;
    return true;
}

bool SimProcess::reap(int timeoutMs, bool killAfter)
{
    if (pid_ <= 0) return true;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int st = 0;
    pid_t r = 0;
    // WNOHANG returns 0 while the child runs. It is asked at least once, even with a timeout of 0.
    while ((r = waitpid(pid_, &st, WNOHANG)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (r == 0) {
        if (!killAfter) return false;
        kill(pid_, SIGKILL);
        r = waitpid(pid_, &st, 0);
    }
    // Exit code 2 is stored as 2, death by SIGKILL as -9.
    if (r == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? -WTERMSIG(st) : -1;
    pid_ = -1;
    return true;
}

// Call only after reap() has returned true: the read blocks until the write end is closed. A
// second call does nothing, as outFd_ is then -1.
void SimProcess::outputFinish()
{
    // The module is gone, so the pipe ends: read what is left.
    char buf[4096];
    ssize_t r;
    while (outFd_ >= 0 && (r = read(outFd_, buf, sizeof buf)) > 0) out_.append(buf, static_cast<size_t>(r));
    if (outFd_ >= 0) ::close(outFd_);
    outFd_ = -1;
}

bool SimProcess::waitExit(int timeoutMs)
{
    if (!reap(timeoutMs, false)) return false;
    outputFinish();
    return true;
}

bool SimProcess::stop(int timeoutMs)
{
    if (pid_ <= 0) {
        error_ = "not running";
        return false;
    }
    kill(pid_, SIGTERM);
    // With killAfter set this does not give up on a slow child; one that had to be killed leaves
    // -9 in status_, so stop() returns false.
    reap(timeoutMs, true);
    outputFinish();

    summary_.clear();
    std::istringstream lines(out_);
    std::string line;
    bool found = false;
    while (std::getline(lines, line)) {
        if (line.rfind("summary ", 0) != 0) continue;
        found = true;
        // 8 is the length of "summary ". From "summary received=7 dropped=7" come the entries
        // received and dropped, both 7; a word without '=' is passed over.
        std::istringstream words(line.substr(8));
        std::string w;
        while (words >> w) {
            const size_t eq = w.find('=');
            if (eq == std::string::npos) continue;
            summary_[w.substr(0, eq)] = strtoul(w.c_str() + eq + 1, nullptr, 10);
        }
    }
    if (status_ != 0)
        error_ = "exit status " + std::to_string(status_);
    else if (!found)
        error_ = "no summary line in: " + out_;
    return status_ == 0 && found;
}

std::string SimProcess::stderrText() const
{
    std::string text;
    if (errPath_.empty()) return text;
    // A fresh descriptor reads from the start of the file and leaves the child's write position
    // alone, so this also works while the child runs.
    const int fd = ::open(errPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    ssize_t r;
    while ((r = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(r));
    ::close(fd);
    return text;
}

unsigned long SimProcess::count(const std::string& name) const
{
    const auto it = summary_.find(name);
    return it == summary_.end() ? 0 : it->second;
}

SlaveLink::~SlaveLink()
{
    close();
}

bool SlaveLink::open(const std::string& path, speed_t speed)
{
    close();
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return false;
    termios t{};
    if (tcgetattr(fd_, &t) != 0) {
        close();
        return false;
    }
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // cfmakeraw leaves IXOFF and IXANY as they were. Software flow control would treat 0x11 and
    // 0x13 as XON and XOFF, yet 0x11 is the segment byte of commands.
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (tcsetattr(fd_, TCSANOW, &t) != 0) {
        close();
        return false;
    }
    // close() keeps the buffer, so bytes of an earlier session are dropped here.
    buf_.clear();
    skipped_ = 0;
    return true;
}

void SlaveLink::close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool SlaveLink::write(const INT8U* bytes, size_t n)
{
    size_t done = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (done < n) {
        const ssize_t w = ::write(fd_, bytes + done, n - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        // EAGAIN means the terminal's queue is full: wait for room in steps of 10 ms. The limit of
        // 5 s covers the whole call and is checked only when a write makes no progress.
        if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (Clock::now() >= deadline) return false;
        pollfd p{fd_, POLLOUT, 0};
        poll(&p, 1, 10);
    }
    return true;
}

bool SlaveLink::command(INT8U cmd, INT8U mode, const INT8U* data, size_t len)
{
    COMMFORAT rec{};
    if (!commandBuild(rec, cmd, mode, data, len)) return false;
    INT8U frame[kFrameMax];
    const size_t n = frameEncode(rec, frame, sizeof frame);
    return n > 0 && write(frame, n);
}

bool SlaveLink::pull(int timeoutMs)
{
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0 || !(p.revents & POLLIN)) return false;
    INT8U tmp[512];
    bool got = false;
    ssize_t r;
    // Reads until the non-blocking descriptor has no more, so one call can add several frames or
    // part of one.
    while ((r = ::read(fd_, tmp, sizeof tmp)) > 0) {
        buf_.insert(buf_.end(), tmp, tmp + r);
        got = true;
    }
    return got;
}

bool SlaveLink::receive(COMMFORAT& rec, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // A partial frame left from an earlier call gets a new 200 ms from here.
    auto lastByte = Clock::now();
    for (;;) {
        // Hunt for a frame in what is buffered.
        for (;;) {
            size_t start = 0;
            while (start < buf_.size() && buf_[start] != FRAMEHEADER) ++start;
            // Junk 00 FF 55 before a start byte adds 3.
            skipped_ += start;
            buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(start));
            if (buf_.empty()) break;
            const DecodeResult r = frameDecode(buf_.data(), buf_.size(), rec);
            if (r.status == DecodeStatus::ok) {
                buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(r.frameLen));
                return true;
            }
            // An incomplete frame is kept while bytes may still come. Otherwise only its start
            // byte is dropped, so a real frame that begins inside the damaged one is still found.
            if (r.status == DecodeStatus::incomplete &&
                Clock::now() - lastByte < std::chrono::milliseconds(200))
                break;
            // Not a frame at this start byte: one byte on.
            ++skipped_;
            buf_.erase(buf_.begin());
        }
        const int left = msLeft(deadline);
        // Checked after the hunt, so a frame already buffered is returned even with a timeout of
        // 0.
        if (left == 0) return false;
        // At most 50 ms per wait, so that the 200 ms silence is noticed long before a distant
        // deadline.
        if (pull(std::min(left, 50))) lastByte = Clock::now();
    }
}

const std::vector<INT8U>& SlaveLink::collect(int timeoutMs, size_t atLeast)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Bytes already buffered count towards atLeast; with the default SIZE_MAX the full time is
    // used.
    while (buf_.size() < atLeast) {
        const int left = msLeft(deadline);
        if (left == 0) break;
        pull(left);
    }
    // This is the live buffer: copy it before discard(), receive() or another read changes it.
    return buf_;
}

}  // namespace orvan::simtest
