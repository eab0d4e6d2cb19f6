// SPDX-License-Identifier: MIT
// orvan-sim: a simulated Orvan-LK420 on a pseudo-terminal. It prints the
// slave device path (the end the tool opens) as its first line, then answers
// command frames like the module, with optional pacing and injected faults.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "frameCodec.h"
#include "quillonVersion.h"
#include "simLine.h"
#include "simModule.h"

namespace {

using orvan::sim::Clock;
using orvan::sim::LineReceiver;
using orvan::sim::SimModule;
using orvan::sim::Verdict;

constexpr const char* kUsage =
    "usage: orvan-sim [OPTION]...\n"
    "A simulated Orvan-LK420 on a pseudo-terminal. The first line of standard\n"
    "output is the device path to open; SIGINT, SIGTERM or SIGHUP prints a\n"
    "summary and ends the module.\n"
    "  --link PATH    also make PATH a symbolic link to the device (removed at exit)\n"
    "  --pace         deliver answers no faster than the line rate set on the port\n"
    "  --delay MS     wait MS milliseconds before each answer\n"
    "  --drop P       leave a command unanswered with probability P (0..1)\n"
    "  --corrupt P    send an answer with a wrong check byte with probability P\n"
    "  --noise P      send junk bytes before an answer with probability P\n"
    "  --error P      answer with the error flag set with probability P\n"
    "  --misfit P     with probability P send, in place of the answer, one the host\n"
    "                 has no use for: by turns one data byte short, and of command\n"
    "                 code 0x1F, which no catalogue has\n"
    "  --silent       never answer\n"
    "  --ignore-writes  acknowledge identity writes and keep the old values\n"
    "  --seed N       seed of the fault injection (default 1)\n"
    "  --trace        print every frame in and out on standard error\n"
    "  -h, --help     print this text\n"
    "  --version      print the version of Quillon it belongs to\n"
    "Exit status:\n"
    "  0  ended by a signal, summary printed (or --help, --version)\n"
    "  1  the pseudo-terminal, the link or the signal descriptor could not be made\n"
    "  2  bad arguments\n";

struct Options {
    std::string link;
    bool pace = false;
    long delayMs = 0;
    double drop = 0, corrupt = 0, noise = 0, error = 0, misfit = 0;
    bool silent = false;
    bool ignoreWrites = false;
    std::uint64_t seed = 1;
    bool trace = false;
};

bool probParse(const char* s, double& out)
{
    char* end = nullptr;
    errno = 0;
    const double v = strtod(s, &end);
    if (errno != 0 || end == s || *end != '\0' || !(v >= 0.0 && v <= 1.0)) return false;
    out = v;
    return true;
}

bool ulongParse(const char* s, unsigned long long max, unsigned long long& out)
{
    if (*s < '0' || *s > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = strtoull(s, &end, 10);
    if (errno != 0 || *end != '\0' || v > max) return false;
    out = v;
    return true;
}

// 0: parsed; 1: --help given; 2: bad arguments (message printed); 3: --version
// given.
int optionsParse(int argc, char** argv, Options& o)
{
    // The long options; one is also known by any start of its name that no
    // other shares.
    static constexpr const char* kLongOptions[] = {
        "--link",   "--pace",   "--delay", "--drop",  "--corrupt", "--noise",   "--error",
        "--misfit", "--silent", "--seed",  "--trace", "--help",    "--version", "--ignore-writes"};
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        if (optionsEnd) {
            fprintf(stderr, "orvan-sim: extra operand '%s'\nTry 'orvan-sim --help' for more information.\n",
                    arg.c_str());
            return 2;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        const size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            hasValue = true;
        }
        if (arg.rfind("--", 0) == 0) {
            std::string found, all;
            int matches = 0;
            for (const char* name : kLongOptions) {
                const std::string full = name;
                if (full == arg) {
                    matches = 0;
                    found.clear();
                    break;
                }
                if (full.rfind(arg, 0) == 0) {
                    found = full;
                    all += " '" + full + "'";
                    ++matches;
                }
            }
            if (matches > 1) {
                fprintf(
                    stderr,
                    "orvan-sim: option '%s' is ambiguous; possibilities:%s\nTry 'orvan-sim --help' for more "
                    "information.\n",
                    arg.c_str(), all.c_str());
                return 2;
            }
            if (matches == 1) arg = found;
        }
        auto needValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        auto complain = [&](const std::string& what) {
            fprintf(stderr, "orvan-sim: %s\nTry 'orvan-sim --help' for more information.\n", what.c_str());
            return 2;
        };
        auto fail = [&](const char* why) {
            return complain("invalid argument '" + value + "' for '" + arg + "': " + why);
        };
        const bool flag = arg == "--help" || arg == "-h" || arg == "--version" || arg == "--pace" ||
                          arg == "--silent" || arg == "--trace" || arg == "--ignore-writes";
        if (flag && hasValue) return complain("option '" + arg + "' doesn't allow an argument");
        if (arg == "--help" || arg == "-h") return 1;
        if (arg == "--version") return 3;
        if (flag) {
            (arg == "--pace"            ? o.pace
             : arg == "--silent"        ? o.silent
             : arg == "--ignore-writes" ? o.ignoreWrites
                                        : o.trace) = true;
        } else if (arg == "--link") {
            if (!needValue()) return complain("option '--link' requires an argument");
            if (value.empty()) return fail("needs a path");
            o.link = value;
        } else if (arg == "--delay") {
            unsigned long long v = 0;
            if (!needValue()) return complain("option '--delay' requires an argument");
            if (!ulongParse(value.c_str(), 3600000, v))
                return fail("needs a whole number of milliseconds (0 .. 3600000)");
            o.delayMs = static_cast<long>(v);
        } else if (arg == "--seed") {
            unsigned long long v = 0;
            if (!needValue()) return complain("option '--seed' requires an argument");
            if (!ulongParse(value.c_str(), UINT64_MAX, v)) return fail("needs a non-negative whole number");
            o.seed = v;
        } else if (arg == "--drop" || arg == "--corrupt" || arg == "--noise" || arg == "--error" ||
                   arg == "--misfit") {
            double& p = arg == "--drop"      ? o.drop
                        : arg == "--corrupt" ? o.corrupt
                        : arg == "--noise"   ? o.noise
                        : arg == "--error"   ? o.error
                                             : o.misfit;
            if (!needValue()) return complain("option '" + arg + "' requires an argument");
            if (!probParse(value.c_str(), p)) return fail("needs a probability from 0 to 1");
        } else if (arg.rfind("--", 0) == 0) {
            return complain("unrecognized option '" + arg + "'");
        } else if (arg.size() > 1 && arg[0] == '-') {
            return complain("invalid option -- '" + arg.substr(1, 1) + "'");
        } else {
            return complain("extra operand '" + arg + "'");
        }
    }
    return 0;
}

long lineRate(speed_t s)
{
    static const struct {
        speed_t code;
        long rate;
    } kRates[] = {{B50, 50},         {B75, 75},         {B110, 110},        {B134, 134},
                  {B150, 150},       {B200, 200},       {B300, 300},        {B600, 600},
                  {B1200, 1200},     {B1800, 1800},     {B2400, 2400},      {B4800, 4800},
                  {B9600, 9600},     {B19200, 19200},   {B38400, 38400},    {B57600, 57600},
                  {B115200, 115200}, {B230400, 230400}, {B460800, 460800},  {B500000, 500000},
                  {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000}};
    for (const auto& r : kRates)
        if (r.code == s) return r.rate;
    return 0;
}

// Command code of a misfit answer: not in the catalogue.
constexpr INT8U kMisfitCmd = 0x1F;

struct Counters {
    unsigned long received = 0, answered = 0, dropped = 0, corrupted = 0, errored = 0, noisy = 0, bad = 0,
                  lost = 0, misfitLength = 0, misfitUnknown = 0;
};

class Tracer {
public:
    explicit Tracer(bool on) : on_(on) {}
    bool on() const { return on_; }
    void bytes(const char* what, const INT8U* b, size_t n) const
    {
        if (!on_) return;
        std::string line = stamp() + " " + what;
        char hex[4];
        for (size_t i = 0; i < n; ++i) {
            snprintf(hex, sizeof hex, " %02X", b[i]);
            line += hex;
        }
        line += '\n';
        fputs(line.c_str(), stderr);
    }
    void note(const std::string& text) const
    {
        if (on_) fprintf(stderr, "%s %s\n", stamp().c_str(), text.c_str());
    }

private:
    static std::string stamp()
    {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        tm t{};
        gmtime_r(&ts.tv_sec, &t);
        char buf[32];
        snprintf(buf, sizeof buf, "%02d:%02d:%02d.%06ld", t.tm_hour, t.tm_min, t.tm_sec, ts.tv_nsec / 1000);
        return buf;
    }
    bool on_;
};

// One answer on its way out: junk first (if any), then the frame.
struct Outgoing {
    Clock::time_point readyAt;
    std::vector<INT8U> bytes;
    size_t junkLen = 0;
    size_t sent = 0;
    Clock::time_point lineStart{};
    Clock::duration byteTime{};  // the line's byte time when the answer started
    bool started = false;
    bool corrupt = false;
};

// The simulated module on its pseudo-terminal: one thread, one poll loop.
class Sim {
public:
    Sim(const Options& o, int master, int sigFd)
        : o_(o),
          master_(master),
          sigFd_(sigFd),
          trace_(o.trace),
          rx_(std::chrono::milliseconds(100)),
          faultRng_(o.seed),
          noiseRng_(o.seed ^ 0x9E3779B97F4A7C15ull)
    {
        module_.ignoreWritesSet(o.ignoreWrites);
    }

    void run();
    void summaryPrint() const;

private:
    // Every frame and every bad input in what has been read.
    void inputHandle(Clock::time_point now);
    Clock::duration byteTime() const;
    void readAll(Clock::time_point now);
    void frameHandle(const LineReceiver::Event& ev);
    void junkMake(std::vector<INT8U>& out, const INT8U* frame, size_t frameLen);
    void txService(Clock::time_point now);
    Clock::time_point nextWake() const;
    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(faultRng_) < p; }

    const Options& o_;
    int master_;
    int sigFd_;
    Tracer trace_;
    LineReceiver rx_;
    SimModule module_;
    std::mt19937_64 faultRng_;
    std::mt19937_64 noiseRng_;
    std::deque<Outgoing> tx_;
    Clock::time_point rxLineFree_{};
    Clock::time_point txLineFree_{};
    bool writeBlocked_ = false;
    Counters n_;
};

Clock::duration Sim::byteTime() const
{
    termios t{};
    if (tcgetattr(master_, &t) != 0) return Clock::duration::zero();
    const long rate = lineRate(cfgetospeed(&t));
    if (rate <= 0) return Clock::duration::zero();
    // 10 bits a byte: start, 8 data, stop.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(10'000'000'000LL / rate));
}

void Sim::readAll(Clock::time_point now)
{
    const Clock::duration bt = o_.pace ? byteTime() : Clock::duration::zero();
    INT8U buf[512];
    Clock::time_point at[512];
    for (;;) {
        const ssize_t r = read(master_, buf, sizeof buf);
        if (r <= 0) return;  // nothing more, or no slave open (EIO)
        // Each byte takes its time on the line, after the bytes before it.
        for (ssize_t i = 0; i < r; ++i) {
            rxLineFree_ = std::max(rxLineFree_, now) + bt;
            at[i] = bt == Clock::duration::zero() ? now : rxLineFree_;
        }
        rx_.feed(buf, static_cast<size_t>(r), at);
    }
}

void Sim::junkMake(std::vector<INT8U>& out, const INT8U* frame, size_t frameLen)
{
    // 2 .. 8 junk bytes with one start byte among them. The byte after that
    // start byte is a length that ends the false frame inside the answer, and
    // dropping that many bytes from the false start lands on the answer's own
    // start byte; a false frame that happens to verify is drawn again.
    for (;;) {
        std::uniform_int_distribution<int> lenDist(2, 8);
        std::uniform_int_distribution<int> byteDist(0, 255);
        const size_t len = static_cast<size_t>(lenDist(noiseRng_));
        std::vector<INT8U> junk(len);
        for (auto& b : junk) {
            do b = static_cast<INT8U>(byteDist(noiseRng_));
            while (b == FRAMEHEADER);
        }
        const size_t pos = std::uniform_int_distribution<size_t>(0, len - 2)(noiseRng_);
        junk[pos] = FRAMEHEADER;
        junk[pos + 1] = static_cast<INT8U>(len - pos);
        std::vector<INT8U> all(junk);
        all.insert(all.end(), frame, frame + frameLen);
        bool verifies = false;
        for (size_t i = 0; i < len && !verifies; ++i) {
            COMMFORAT rec{};
            if (all[i] == FRAMEHEADER)
                verifies =
                    orvan::frameDecode(all.data() + i, all.size() - i, rec).status == orvan::DecodeStatus::ok;
        }
        if (verifies) continue;
        out = std::move(junk);
        return;
    }
}

void Sim::frameHandle(const LineReceiver::Event& ev)
{
    ++n_.received;
    trace_.bytes("in ", ev.raw, ev.rawLen);

    // Every decision is drawn for every frame, so the faults one option
    // injects do not depend on the others' probabilities.
    const bool drop = chance(o_.drop);
    const bool refuse = chance(o_.error);
    const bool corrupt = chance(o_.corrupt);
    const bool noisy = chance(o_.noise);
    // Drawn only when asked for, so the other faults of a seed stay as they were.
    const bool misfit = o_.misfit > 0 && chance(o_.misfit);

    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    COMMFORAT ans{};
    const Verdict v =
        module_.handle(ev.rec, refuse, orvan::sim::timeOfDayFromUnix(ts.tv_sec, ts.tv_nsec), ans);
    if (v != Verdict::answer) {
        ++n_.bad;
        trace_.note(std::string("bad input: ") + orvan::sim::verdictText(v));
        return;
    }
    if (ev.rec.ucCmd == 0x15 && trace_.on()) {
        char text[64];
        const INT8U* e = module_.lastEmergency();
        snprintf(text, sizeof text, "emergency code %02X %02X %02X %02X %02X", e[0], e[1], e[2], e[3], e[4]);
        trace_.note(text);
    }
    if (o_.silent || drop) {
        ++n_.dropped;
        trace_.note(o_.silent ? "silent: no answer" : "dropped: no answer");
        return;
    }

    if (misfit) {
        // By turns: the payload one byte short, and a command code that no
        // catalogue has. Every answer carries its mode byte and at least one
        // data byte, so the short one is still a frame.
        if ((n_.misfitLength + n_.misfitUnknown) % 2 == 0) {
            ans.ucCmdInf.ucPdatLen = static_cast<INT8U>(ans.ucCmdInf.ucPdatLen - 1);
            ++n_.misfitLength;
            trace_.note("misfit: answer one byte short");
        } else {
            ans.ucCmd = kMisfitCmd;
            ++n_.misfitUnknown;
            trace_.note("misfit: answer of an unknown command");
        }
    }

    INT8U frame[orvan::kFrameMax];
    const size_t frameLen = orvan::frameEncode(ans, frame, sizeof frame);
    if (frameLen == 0) return;
    if (corrupt) frame[frameLen - 1] = static_cast<INT8U>(~frame[frameLen - 1]);
    if (ans.ucSegPar.ucErr) ++n_.errored;

    Outgoing out;
    out.readyAt = ev.doneAt + std::chrono::milliseconds(o_.delayMs);
    out.corrupt = corrupt;
    if (noisy) {
        junkMake(out.bytes, frame, frameLen);
        out.junkLen = out.bytes.size();
        ++n_.noisy;
    }
    out.bytes.insert(out.bytes.end(), frame, frame + frameLen);
    tx_.push_back(std::move(out));
}

void Sim::txService(Clock::time_point now)
{
    writeBlocked_ = false;
    while (!tx_.empty()) {
        Outgoing& out = tx_.front();
        if (out.readyAt > now) return;
        if (!out.started) {
            out.started = true;
            out.lineStart = std::max(out.readyAt, txLineFree_);
            // Read from the port once an answer: a look at the line settings
            // for every byte would cost the paced module a call per byte.
            out.byteTime = o_.pace ? byteTime() : Clock::duration::zero();
            if (out.junkLen) trace_.bytes("noise", out.bytes.data(), out.junkLen);
            trace_.bytes(out.corrupt ? "out (bad check)" : "out", out.bytes.data() + out.junkLen,
                         out.bytes.size() - out.junkLen);
        }
        const Clock::duration bt = out.byteTime;
        // Byte i is handed over once the line has carried it.
        size_t due = out.bytes.size();
        if (bt != Clock::duration::zero()) {
            const auto elapsed = now - out.lineStart;
            due = elapsed < Clock::duration::zero() ? 0 : static_cast<size_t>(elapsed / bt);
            due = std::min(due, out.bytes.size());
        }
        if (due > out.sent) {
            const ssize_t w = write(master_, out.bytes.data() + out.sent, due - out.sent);
            if (w < 0) {
                writeBlocked_ = errno == EAGAIN;
                return;
            }
            out.sent += static_cast<size_t>(w);
        }
        if (out.sent < out.bytes.size()) {
            if (due == out.bytes.size()) writeBlocked_ = true;
            return;
        }
        txLineFree_ = out.lineStart + bt * static_cast<long>(out.bytes.size());
        ++n_.answered;
        if (out.corrupt) ++n_.corrupted;
        tx_.pop_front();
    }
}

Clock::time_point Sim::nextWake() const
{
    Clock::time_point t = rx_.idleDeadline();
    // A write the line refused waits for POLLOUT, not for a time.
    if (!tx_.empty() && !writeBlocked_) {
        const Outgoing& out = tx_.front();
        Clock::time_point due = out.readyAt;
        if (out.started && o_.pace) due = out.lineStart + out.byteTime * static_cast<long>(out.sent + 1);
        t = std::min(t, due);
    }
    return t;
}

void Sim::inputHandle(Clock::time_point now)
{
    LineReceiver::Event ev;
    while (rx_.next(now, ev)) {
        if (ev.kind == LineReceiver::Kind::frame) {
            frameHandle(ev);
        } else {
            ++n_.bad;
            trace_.bytes((std::string("bad input (") +
                          (ev.why == orvan::DecodeStatus::badCheck    ? "check byte"
                           : ev.why == orvan::DecodeStatus::badLength ? "length byte"
                                                                      : "incomplete") +
                          "):")
                             .c_str(),
                         ev.raw, ev.rawLen);
        }
    }
}

void Sim::run()
{
    bool hungUp = false;
    for (;;) {
        const Clock::time_point now = Clock::now();
        // The time-out to the next byte or answer that falls due, to the
        // nanosecond: a time-out rounded to whole milliseconds would make
        // every paced answer late by up to a millisecond.
        std::chrono::nanoseconds timeout = std::chrono::milliseconds(100);
        const Clock::time_point wake = nextWake();
        if (wake != Clock::time_point::max())
            timeout =
                std::clamp<std::chrono::nanoseconds>(wake - now, std::chrono::nanoseconds::zero(), timeout);
        pollfd fds[2] = {{sigFd_, POLLIN, 0},
                         {master_, static_cast<short>(POLLIN | (writeBlocked_ ? POLLOUT : 0)), 0}};
        // With no slave open the master reports a hang-up at every poll: wait
        // on the signal alone for a while, then look again.
        const nfds_t nfds = hungUp ? 1 : 2;
        if (hungUp) timeout = std::chrono::milliseconds(10);
        const timespec ts{static_cast<time_t>(timeout.count() / 1'000'000'000),
                          static_cast<long>(timeout.count() % 1'000'000'000)};
        const int r = ppoll(fds, nfds, &ts, nullptr);
        if (r < 0 && errno != EINTR) return;
        if (r > 0 && (fds[0].revents & POLLIN)) {
            // What arrived before the signal counts in the summary, however
            // long this process waited to be scheduled.
            if (!hungUp) {
                readAll(Clock::now());
                inputHandle(Clock::now());
            }
            return;
        }
        const Clock::time_point t = Clock::now();
        if (hungUp) {
            hungUp = false;
            continue;
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) readAll(t);
        inputHandle(t);
        if (fds[1].revents & POLLHUP) {
            // The far end closed: what was still on the line, either way, is
            // lost, and nothing of it reaches the next session.
            hungUp = true;
            if (!tx_.empty()) trace_.note("port closed: pending answers lost");
            n_.lost += tx_.size();
            tx_.clear();
            rx_.clear();
            writeBlocked_ = false;
            continue;
        }
        txService(Clock::now());
    }
}

void Sim::summaryPrint() const
{
    printf(
        "summary received=%lu answered=%lu dropped=%lu corrupted=%lu errors=%lu noise=%lu bad_input=%lu "
        "junk_bytes=%lu lost=%lu emergencies=%u misfit_length=%lu misfit_unknown=%lu\n",
        n_.received, n_.answered, n_.dropped, n_.corrupted, n_.errored, n_.noisy, n_.bad, rx_.junkBytes(),
        n_.lost, module_.emergencyCount(), n_.misfitLength, n_.misfitUnknown);
    fflush(stdout);
}

int ptyOpen(std::string& slavePath)
{
    const int m = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m < 0) return -1;
    char name[128];
    if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0) {
        close(m);
        return -1;
    }
    // A module's line is raw 8N1; the tool sets its own rate. On Linux the
    // master's termios calls act on the pair's one line discipline.
    termios t{};
    if (tcgetattr(m, &t) == 0) {
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&t, B115200);
        cfsetospeed(&t, B115200);
        tcsetattr(m, TCSANOW, &t);
    }
    slavePath = name;
    return m;
}

// Makes link a symbolic link to target, replacing an existing symbolic link
// but nothing else.
bool linkMake(const std::string& link, const std::string& target)
{
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            fprintf(stderr, "orvan-sim: %s exists and is not a symbolic link; not replacing it\n",
                    link.c_str());
            return false;
        }
        if (unlink(link.c_str()) != 0 && errno != ENOENT) {
            fprintf(stderr, "orvan-sim: cannot remove %s: %s\n", link.c_str(), strerror(errno));
            return false;
        }
    }
    if (symlink(target.c_str(), link.c_str()) != 0) {
        fprintf(stderr, "orvan-sim: cannot create %s: %s\n", link.c_str(), strerror(errno));
        return false;
    }
    return true;
}

// Removes the link only while it still points at our device.
void linkRemove(const std::string& link, const std::string& target)
{
    char buf[256];
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n < 0) return;
    buf[n] = '\0';
    if (target == buf) unlink(link.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    const int parsed = optionsParse(argc, argv, o);
    if (parsed == 1) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (parsed == 3) {
        printf("orvan-sim %s\n", quillon::kQuillonVersion);
        return 0;
    }
    if (parsed != 0) return 2;

    // Paced bytes leave when the line has carried them: the wake-ups that
    // hand them over get no timer slack (50 us by default, late for every
    // answer at the higher rates).
    (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    signal(SIGPIPE, SIG_IGN);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGHUP);  // a closed terminal ends it the same way, link removed
    // Blocked before anything else, so a signal that comes early waits in the
    // signal descriptor instead of ending the process unsummarised.
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    const int sigFd = signalfd(-1, &mask, SFD_CLOEXEC);
    if (sigFd < 0) {
        fprintf(stderr, "orvan-sim: signalfd: %s\n", strerror(errno));
        return 1;
    }

    std::string slave;
    const int master = ptyOpen(slave);
    if (master < 0) {
        fprintf(stderr, "orvan-sim: cannot open a pseudo-terminal: %s\n", strerror(errno));
        return 1;
    }
    if (!o.link.empty() && !linkMake(o.link, slave)) return 1;

    printf("%s\n", slave.c_str());
    fflush(stdout);

    Sim sim(o, master, sigFd);
    sim.run();
    sim.summaryPrint();
    if (!o.link.empty()) linkRemove(o.link, slave);
    close(master);
    return 0;
}
