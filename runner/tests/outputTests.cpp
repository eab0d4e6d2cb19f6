// SPDX-License-Identifier: MIT
// What quillon-run does with the paths it is given for its outputs: what it
// refuses before the port is opened (and leaves as it was), the links it
// does not follow, the readers it does not wait for, the outputs it could
// not write in full, and the lock files and port maps around them. Each
// case runs under a watchdog (a runner still running at its end fails the
// case and is killed); the ones that need device nodes of their own run in
// a private mount namespace with a tmpfs /dev (as root; skipped otherwise).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runnerProcess.h"
#include "runnerTest.h"
#include "simProcess.h"

namespace quillon::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Long enough for any case; a runner still running then is a hang.
constexpr auto kWatchdog = 30s;

const bool kRoot = geteuid() == 0;

// A private mount namespace held open by a process of its own: /dev in it
// is a tmpfs with null, zero and full, and `full` (a folder of the test)
// a tmpfs of one page. The test looks into it through root(); a runner
// started with enter() as its child set-up runs in it.
class MountNamespace {
public:
    explicit MountNamespace(const std::string& full)
    {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // The test's pseudo-terminals stay: /dev/pts is bound into the
            // new /dev.
            int pts = -1;
            const std::string ptsPath = "/proc/self/fd/";
            const bool made =
                unshare(CLONE_NEWNS) == 0 &&
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                (pts = open("/dev/pts", O_PATH | O_DIRECTORY | O_CLOEXEC)) >= 0 &&
                mount("tmpfs", "/dev", "tmpfs", 0, "size=64k,mode=755") == 0 &&
                mkdir("/dev/pts", 0755) == 0 &&
                mount((ptsPath + std::to_string(pts)).c_str(), "/dev/pts", nullptr, MS_BIND, nullptr) == 0 &&
                mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                mknod("/dev/zero", S_IFCHR | 0666, makedev(1, 5)) == 0 &&
                mknod("/dev/full", S_IFCHR | 0666, makedev(1, 7)) == 0 &&
                symlink("/proc/self/fd", "/dev/fd") == 0 &&
                mount("tmpfs", full.c_str(), "tmpfs", 0, "size=4k,mode=777") == 0;
            const char byte = made ? 'y' : 'n';
            if (write(ready[1], &byte, 1) != 1) _exit(1);
            for (;;) pause();
        }
        close(ready[1]);
        char byte = 0;
        ok_ = pid_ > 0 && read(ready[0], &byte, 1) == 1 && byte == 'y';
        close(ready[0]);
    }
    ~MountNamespace()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return ok_; }
    // The namespace's view of `path`, from outside.
    std::string root(const std::string& path) const
    {
        return "/proc/" + std::to_string(pid_) + "/root" + path;
    }
    std::function<bool()> enter() const
    {
        const std::string ns = "/proc/" + std::to_string(pid_) + "/ns/mnt";
        return [ns] {
            const int fd = open(ns.c_str(), O_RDONLY | O_CLOEXEC);
            // A file system view of this thread's own first: a sanitizer's
            // thread may share it.
            return fd >= 0 && unshare(CLONE_FS) == 0 && setns(fd, CLONE_NEWNS) == 0;
        };
    }

private:
    pid_t pid_ = -1;
    bool ok_ = false;
};

// What a path is, to see that it was left as it was: its kind, inode,
// device number, link target and content.
std::string stateOf(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return "missing";
    std::string state = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " +
                        std::to_string(st.st_rdev) + " " + std::to_string(st.st_uid);
    if (S_ISLNK(st.st_mode)) {
        char to[4096];
        const ssize_t n = readlink(path.c_str(), to, sizeof to);
        state += " -> " + std::string(to, n > 0 ? static_cast<std::size_t>(n) : 0);
    } else if (S_ISREG(st.st_mode)) {
        std::ifstream in(path, std::ios::binary);
        state += " " + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return state;
}

std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

std::size_t linesOf(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

using Outputs = RunnerTest;

// A path that is not a regular file or nothing yet, a link of another user,
// two outputs on one file, an output on the port: status 2 before the port
// is opened (the port is missing: trying it would give 3), and the path as
// it was.
TEST_F(Outputs, APathThatIsNoOutputIsRefusedBeforeThePortAndLeftAsItWas)
{
    std::optional<MountNamespace> ns;
    if (kRoot) {
        fs::create_directory(dir + "/full");
        ns.emplace(dir + "/full");
        ASSERT_TRUE(ns->ok()) << "the mount namespace";
    }
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    struct Case {
        const char* why;
        std::function<void()> make;     // what lies at the path, in the test's folder
        std::vector<std::string> args;  // the outputs
        std::string watched;            // the path that must stay as it was ("" none)
        std::string says;               // the whole standard error
        bool inNamespace = false;       // needs /dev of its own: root only
        bool asRoot = false;            // needs another user's link: root only
        bool onPty = false;             // the port is the test's pty, not a missing device
    };
    const std::string d = dir + "/";
    const std::vector<Case> cases = {
        {"a folder as the JUnit report",
         [&] { fs::create_directory(d + "folder"); },
         {"--junit", d + "folder"},
         d + "folder",
         "quillon-run: cannot write " + d + "folder: Is a directory\n"},
        {"a FIFO as the HTML report",
         [&] { mkfifo((d + "fifo").c_str(), 0644); },
         {"--report", d + "fifo"},
         d + "fifo",
         "quillon-run: cannot write " + d + "fifo: a FIFO, not a regular file\n"},
        {"a socket as the metrics file",
         [&] {
             const int s = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             std::snprintf(a.sun_path, sizeof a.sun_path, "%s", (d + "sock").c_str());
             EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
             close(s);
         },
         {"--metrics-file", d + "sock"},
         d + "sock",
         "quillon-run: cannot write " + d + "sock: a socket, not a regular file\n"},
        {"a file as the folder",
         [&] { std::ofstream(d + "plain") << "x"; },
         {"--metrics-file", d + "plain/m.prom"},
         d + "plain",
         "quillon-run: cannot write " + d + "plain/m.prom: Not a directory\n"},
        {"a FIFO nobody reads as the trace",
         [&] { mkfifo((d + "fifo2").c_str(), 0644); },
         {"--trace", d + "fifo2"},
         d + "fifo2",
         "quillon-run: cannot write " + d + "fifo2: a FIFO nobody reads (No such device or address)\n"},
        {"a link to a folder as the trace",
         [&] { fs::create_directory_symlink("/tmp", d + "tmplink"); },
         {"--trace", d + "tmplink"},
         d + "tmplink",
         "quillon-run: cannot write " + d + "tmplink: Is a directory\n"},
        {"one file for two reports",
         [] {},
         {"--junit", d + "same", "--report", d + "same"},
         d + "same",
         "quillon-run: --junit " + d + "same and --report " + d + "same name one file\n"},
        {"one file under two names",
         [&] {
             std::ofstream(d + "a.xml") << "old";
             fs::create_hard_link(d + "a.xml", d + "b.html");
         },
         {"--junit", d + "a.xml", "--report", d + "b.html"},
         d + "a.xml",
         "quillon-run: --junit " + d + "a.xml and --report " + d + "b.html name one file\n"},
        {"the report on the timeout log",
         [&] { fs::create_directory(d + "logs"); },
         {"--log-dir", d + "logs", "--report", d + "logs/testCOM3.txt"},
         d + "logs/testCOM3.txt",
         "quillon-run: --report " + d + "logs/testCOM3.txt is the timeout log " + d + "logs/testCOM3.txt\n"},
        {"the trace on the port",
         [] {},
         {"--trace", pty.path},
         pty.path,
         "quillon-run: " + pty.path + " is the port's device " + pty.path + "\n",
         false,
         false,
         true},
        {"another user's link as the trace",
         [&] {
             std::ofstream(d + "victim") << "keep";
             fs::create_symlink(d + "victim", d + "planted");
             EXPECT_EQ(lchown((d + "planted").c_str(), 65534, 65534), 0);
         },
         {"--trace", d + "planted"},
         d + "victim",
         "quillon-run: cannot write " + d + "planted: a link of another user (uid 65534), not followed\n",
         false,
         true},
        {"/dev/null as the JUnit report",
         [] {},
         {"--junit", "/dev/null"},
         "/dev/null",
         "quillon-run: cannot write /dev/null: a character device, not a regular file\n",
         true},
        {"/dev/zero as the metrics file",
         [] {},
         {"--metrics-file", "/dev/zero"},
         "/dev/zero",
         "quillon-run: cannot write /dev/zero: a character device, not a regular file\n",
         true},
        {"/dev/full as the trace",
         [] {},
         {"--trace", "/dev/full"},
         "/dev/full",
         "quillon-run: cannot write /dev/full: a character device, not a regular file or a FIFO\n",
         true},
    };
    for (const Case& c : cases) {
        if ((c.inNamespace || c.asRoot) && !kRoot) {
            std::printf("skipped (not root): %s\n", c.why);
            continue;
        }
        c.make();
        const std::string watched = c.inNamespace ? ns->root(c.watched) : c.watched;
        const std::string before = stateOf(watched);
        const std::set<std::string> names = namesIn(dir);
        std::vector<std::string> args{"--com", "3", "--device", c.onPty ? pty.path : d + "no-such-port"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunnerProcess& p = run(args, {}, [&](RunnerProcess& rp) {
            if (c.inNamespace) rp.childSetUp(ns->enter());
        });
        EXPECT_EQ(p.wait(kWatchdog), 2) << c.why << "\n" << p.err();
        EXPECT_EQ(p.err(), c.says) << c.why;
        EXPECT_EQ(stateOf(watched), before) << c.why;
        std::set<std::string> after = namesIn(dir);
        after.erase("stdout.txt");
        after.erase("stderr.txt");
        std::set<std::string> expected = names;
        expected.erase("stdout.txt");
        expected.erase("stderr.txt");
        EXPECT_EQ(after, expected) << c.why << ": nothing made or removed";
    }
}

// Planted links beside the reports are never followed, the temporary files
// are new ones; a link the user gave as the trace's path keeps working.
TEST_F(Outputs, PlantedLinksAreNotFollowedAndTheUsersOwnLinkIs)
{
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.errorText();
    const std::string d = dir + "/";
    std::ofstream(d + "victim") << "keep";
    for (const char* name : {"r.xml.tmp", "m.prom.tmp", "page.html.tmp"})
        fs::create_symlink(d + "victim", d + name);
    fs::create_symlink("real.trace", d + "mine");
    std::ofstream(d + "real.trace") << "old trace\n";
    RunnerProcess& p = run({"--com", "3", "--device", sim.devicePath(), "--cycles", "2", "--junit", "r.xml",
                            "--metrics-file", "m.prom", "--report", "page.html", "--trace", "mine"});
    ASSERT_EQ(p.wait(kWatchdog), 0) << p.err();
    EXPECT_EQ(fileText("victim"), "keep");
    for (const char* name : {"r.xml.tmp", "m.prom.tmp", "page.html.tmp"})
        EXPECT_EQ(fs::read_symlink(d + name), d + "victim") << name;
    for (const char* name : {"r.xml", "m.prom", "page.html"}) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d + name))) << name;
        EXPECT_FALSE(fileText(name).empty()) << name;
    }
    EXPECT_TRUE(fs::is_symlink(d + "mine")) << "the user's link stays";
    const std::string trace = fileText("real.trace");
    EXPECT_EQ(trace.find("old trace"), std::string::npos) << "the trace begins anew";
    EXPECT_EQ(linesOf(trace), 2u * 14 * 2) << trace.substr(0, 300);
    std::set<std::string> names = namesIn(dir);
    for (const char* name : {"victim", "r.xml.tmp", "m.prom.tmp", "page.html.tmp", "mine", "real.trace",
                             "r.xml", "m.prom", "page.html", "stdout.txt", "stderr.txt", "config"})
        names.erase(name);
    EXPECT_TRUE(names.empty()) << "left behind: " << *names.begin();
    ASSERT_TRUE(sim.stop());
}

// Readers that do not read, and a FIFO in the timeout log's place, hold up
// neither the run nor its end, nor a stop request.
TEST_F(Outputs, NoOutputHoldsUpTheRunOrAStopRequest)
{
    struct Case {
        const char* why;
        std::vector<std::string> args;  // besides the port
        bool silent;                    // the module does not answer
        bool stopByInterrupt;           // one SIGINT ends the run
        int status;
        std::string says;  // on the standard error
    };
    const std::string d = dir + "/";
    const std::vector<Case> cases = {
        {"a trace whose reader does not read, to a bound",
         {"--seconds", "2", "--trace", d + "fifo"},
         false,
         false,
         5,
         "quillon-run: cannot write " + d + "fifo: its reader does not read; "},
        {"a trace whose reader does not read, to a Ctrl-C",
         {"--trace", d + "fifo"},
         false,
         true,
         5,
         "quillon-run: cannot write " + d + "fifo: its reader does not read; "},
        {"a FIFO as the timeout log",
         {"--max-failures", "1"},
         true,
         false,
         4,
         "quillon-run: cannot write " + d + "testCOM3.txt: a FIFO, not a regular file\n"},
    };
    for (const Case& c : cases) {
        fs::remove(d + "fifo");
        fs::remove(d + "testCOM3.txt");
        ASSERT_EQ(mkfifo((d + "fifo").c_str(), 0644), 0);
        ASSERT_EQ(mkfifo((d + "testCOM3.txt").c_str(), 0644), 0);
        // Readers that hold the FIFOs open and never read (a small pipe).
        const int reader = open((d + "fifo").c_str(), O_RDONLY | O_NONBLOCK);
        const int logReader = open((d + "testCOM3.txt").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        (void)fcntl(reader, F_SETPIPE_SZ, 4096);
        orvan::simtest::SimProcess sim;
        ASSERT_TRUE(sim.start(c.silent ? std::vector<std::string>{"--silent"} : std::vector<std::string>{}))
            << sim.errorText();
        std::vector<std::string> args{"--com", "3", "--device", sim.devicePath(), "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunnerProcess& p = run(args);
        if (c.stopByInterrupt) {
            std::this_thread::sleep_for(1500ms);
            p.signal(SIGINT);
        }
        EXPECT_EQ(p.wait(kWatchdog), c.status) << c.why << "\n" << p.err();
        EXPECT_NE(p.err().find(c.says), std::string::npos) << c.why << "\n" << p.err();
        close(reader);
        close(logReader);
        EXPECT_TRUE(sim.stop());
    }
}

// An output that could not be written in full is said once with its path
// and the reason and gives status 5, where the run passed otherwise.
TEST_F(Outputs, AnOutputNotWrittenInFullIsSaidAndGivesItsStatus)
{
    std::optional<MountNamespace> ns;
    const std::string full = dir + "/full";
    if (kRoot) {
        fs::create_directory(full);
        ns.emplace(full);
        ASSERT_TRUE(ns->ok()) << "the mount namespace";
    }
    struct Case {
        const char* why;
        std::vector<std::string> args;  // besides the port
        bool stdoutFull;                // standard output is /dev/full
        std::vector<std::string> sim;   // the module's options
        int status;
        std::string says;  // once on the standard error ("" nothing said)
        bool inNamespace = false;
    };
    const std::vector<Case> cases = {
        {"JSON lines on a full standard output",
         {"--cycles", "2", "--json"},
         true,
         {},
         5,
         "quillon-run: cannot write standard output: No space left on device; 2 of 2 lines left out\n"},
        {"the live view and summary on a full standard output",
         {"--cycles", "2"},
         true,
         {},
         5,
         "quillon-run: cannot write standard output: No space left on device\n"},
        {"a module that failed ranks first",
         {"--cycles", "1", "--json"},
         true,
         {"--error", "1"},
         1,
         "quillon-run: cannot write standard output: No space left on device; 1 of 1 lines left out\n"},
        {"a trace on a full disk",
         {"--cycles", "30", "--json", "--trace", full + "/t.txt"},
         false,
         {},
         5,
         "quillon-run: cannot write " + full + "/t.txt: No space left on device; ",
         true},
        {"a JUnit report on a full disk",
         {"--cycles", "2", "--json", "--junit", full + "/r.xml"},
         false,
         {},
         5,
         "quillon-run: cannot write " + full + "/r.xml: No space left on device\n",
         true},
        {"all written",
         {"--cycles", "2", "--json", "--trace", dir + "/t.txt", "--junit", dir + "/r.xml"},
         false,
         {},
         0,
         ""},
    };
    for (const Case& c : cases) {
        if (c.inNamespace && !kRoot) {
            std::printf("skipped (not root): %s\n", c.why);
            continue;
        }
        if (c.inNamespace) {
            // The disk as full as it gets: a file of its one page.
            std::ofstream(ns->root(full + "/filler")) << std::string(4096, 'x');
            fs::remove(ns->root(full + "/t.txt"));
        }
        orvan::simtest::SimProcess sim;
        ASSERT_TRUE(sim.start(c.sim)) << sim.errorText();
        std::vector<std::string> args{"--com", "3", "--device", sim.devicePath()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunnerProcess& p = run(args, {}, [&](RunnerProcess& rp) {
            if (c.stdoutFull) rp.stdoutTo("/dev/full");
            if (c.inNamespace) rp.childSetUp(ns->enter());
        });
        EXPECT_EQ(p.wait(kWatchdog), c.status) << c.why << "\n" << p.err();
        const std::string err = p.err();
        if (c.says.empty()) {
            EXPECT_EQ(err.find("cannot write"), std::string::npos) << c.why << "\n" << err;
        } else {
            const std::size_t at = err.find(c.says);
            EXPECT_NE(at, std::string::npos) << c.why << "\n" << err;
            EXPECT_EQ(err.find(c.says, at + 1), std::string::npos) << "said once: " << c.why << "\n" << err;
        }
        if (c.inNamespace) fs::remove(ns->root(full + "/filler"));
        EXPECT_TRUE(sim.stop());
    }
}

// Lock files: a 4-byte ASCII PID is read as one; the runner's own lock goes
// with it, also at a second Ctrl-C.
TEST_F(Outputs, LockFilesAreReadAsWrittenAndTheRunnersOwnGoesWithIt)
{
    const std::string locks = dir + "/locks";
    fs::create_directory(locks);
    struct Case {
        const char* why;
        std::string content;  // of the lock file of the port
        bool held;            // the port is refused and the lock stays
    };
    const std::vector<Case> cases = {
        {"ASCII PID 1 in 4 bytes", "  1\n", true},
        {"ASCII PID 1 with zeros", "001\n", true},
        {"binary PID 1", std::string("\x01\x00\x00\x00", 4), true},
        {"ASCII PID of no process", "99999999\n", false},
        {"a FIFO in the lock's place", "", true},
    };
    for (const Case& c : cases) {
        Pty pty;
        ASSERT_FALSE(pty.path.empty());
        const std::string lock = locks + "/LCK.." + fs::path(pty.path).filename().string();
        if (c.content.empty()) {
            ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0);
        } else {
            std::ofstream(lock, std::ios::binary) << c.content;
        }
        RunnerProcess& p =
            run({"--com", "3", "--device", pty.path, "--max-failures", "1"}, {{"QUILLON_LOCK_DIR", locks}});
        const int status = p.wait(kWatchdog);
        if (c.held) {
            EXPECT_EQ(status, 3) << c.why << "\n" << p.err();
            const std::string holder = "lock file " + lock + (c.content.empty() ? "\n" : " of PID 1");
            EXPECT_NE(p.err().find(holder), std::string::npos) << c.why << p.err();
            if (!c.content.empty()) {
                EXPECT_EQ(fileText("locks/" + fs::path(lock).filename().string()), c.content) << c.why;
            }
        } else {
            EXPECT_EQ(status, 1) << c.why << "\n" << p.err() << "(no module on the pty: timeouts)";
            EXPECT_FALSE(fs::exists(lock)) << c.why << ": stale, then the runner's own, removed at the end";
        }
        fs::remove(lock);
    }

    // A second Ctrl-C ends the runner at once; its lock goes with it.
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start({"--silent"})) << sim.errorText();
    const std::string name = "LCK.." + fs::path(sim.devicePath()).filename().string();
    RunnerProcess& p =
        run({"--com", "3", "--device", sim.devicePath(), "--json"}, {{"QUILLON_LOCK_DIR", locks}});
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (!fs::exists(locks + "/" + name) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(locks + "/" + name)) << p.err();
    p.signal(SIGINT);
    while (p.err().find("stopping") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(kWatchdog), 130) << p.err();
    EXPECT_TRUE(namesIn(locks).empty()) << *namesIn(locks).begin();
    EXPECT_TRUE(sim.stop());
}

// A port map that cannot be read is said, by the runner and in the port
// list, and neither hangs nor floods it.
TEST_F(Outputs, APortMapThatCannotBeReadIsSaid)
{
    const std::string folder = dir + "/config/quillon";
    const std::string map = folder + "/ports";
    struct Case {
        const char* why;
        std::function<void()> make;
        std::string reason;
        bool notAsRoot = false;  // root reads a file of mode 000
    };
    const std::vector<Case> cases = {
        {"a folder", [&] { fs::create_directory(map); }, "Is a directory"},
        {"a FIFO", [&] { mkfifo(map.c_str(), 0644); }, "a FIFO, not a regular file"},
        {"/dev/zero", [&] { fs::create_symlink("/dev/zero", map); },
         "a character device, not a regular file"},
        {"a link loop", [&] { fs::create_symlink("ports", map); }, "Too many levels of symbolic links"},
        {"more than 1 MiB", [&] { std::ofstream(map) << std::string((1 << 20) + 1, '#'); },
         "larger than 1048576 bytes"},
        {"no permission",
         [&] {
             std::ofstream(map) << "COM2 = /dev/ttyUSB7\n";
             fs::permissions(map, fs::perms::none);
         },
         "Permission denied", true},
    };
    for (const Case& c : cases) {
        if (c.notAsRoot && kRoot) {
            std::printf("skipped (root): %s\n", c.why);
            continue;
        }
        fs::remove_all(folder);
        fs::create_directories(folder);
        c.make();
        RunnerProcess& p = run({"--list-ports"});
        EXPECT_EQ(p.wait(kWatchdog), 0) << c.why << "\n" << p.err();
        EXPECT_EQ(p.err(), map + ": cannot read the port map: " + c.reason + "; no port is mapped by it\n")
            << c.why;
        EXPECT_NE(p.out().find("Port map: " + map + " (cannot be read: " + c.reason + ")\n"),
                  std::string::npos)
            << c.why << "\n"
            << p.out();
    }
}

// After a log record that could not be written, the summary counts the
// records written and the ones lost.
TEST_F(Outputs, TheSummaryCountsTheLogRecordsWrittenAndLost)
{
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start({"--silent"})) << sim.errorText();
    RunnerProcess& p = run({"--com", "3", "--device", sim.devicePath(), "--max-failures", "4"});
    // Once two records are in the log, a folder takes its place.
    const std::string log = dir + "/testCOM3.txt";
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (linesOf(fileText("testCOM3.txt")) < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    std::size_t written = 0;
    for (int i = 0; !fs::is_directory(log); ++i) {
        const std::string kept = log + ".kept" + std::to_string(i);
        fs::rename(log, kept);
        written += linesOf(fileText(fs::path(kept).filename().string()));
        std::error_code ec;
        fs::create_directory(log, ec);
    }
    EXPECT_EQ(p.wait(kWatchdog), 4) << p.err();
    const std::string out = p.out();
    EXPECT_NE(out.find("\nlogged timeouts: " + std::to_string(written) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\ntimeout log records lost: " + std::to_string(4 - written) + "\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(sim.stop());
}

}  // namespace
}  // namespace quillon::test
