// SPDX-License-Identifier: MIT
// The Win32 window under wine on a virtual X display: its own test program
// (tool/win32/tests) drives it as an operator would, against the simulated
// module behind a COM port of the prefix. This side gives it the display, the
// Chinese fonts and the module, and checks what the module saw.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "simProcess.h"
#include "wineSession.h"

namespace quillon::wine {
namespace {

using namespace std::chrono_literals;

constexpr int kCom = 19;
constexpr int kSilentCom = 17;  // a module that never answers

// Xvfb on a display it picks itself. Servers that start at the same time
// can both take one display, so the tests' servers start one at a time (the
// lock windowTitles.sh takes too).
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        const int lock = ::open("/tmp/quillon-xvfb-start.lock", O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (lock >= 0) flock(lock, LOCK_EX);
        start();
        if (lock >= 0) ::close(lock);
    }
    ~VirtualDisplay()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& name() const { return name_; }

private:
    void start()
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 3);
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(fds[1]);
        char buffer[16] = {};
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer - 1);
        ::close(fds[0]);
        if (n > 0) name_ = ":" + std::string(buffer, buffer + n - (buffer[n - 1] == '\n' ? 1 : 0));
    }

    pid_t pid_ = -1;
    std::string name_;
};

TEST(WineWindow, DrivenAsAnOperatorAgainstTheSimulatedModule)
{
    const std::string program = windowsProgram("quillon_win32_window_tests");
    if (!std::filesystem::exists(program)) GTEST_SKIP() << program << " is not built (make build-windows)";
    std::string error;
    ASSERT_TRUE(prefixReady(error)) << error;
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    ::setenv("QUILLON_WINE_DISPLAY", display.name().c_str(), 1);
    const auto dir =
        std::filesystem::temp_directory_path() / ("quillon-winwindow-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The window's fonts ("宋体", "MS Shell Dlg") are drawn with a CJK font of
    // the system.
    for (const char* font : {"SimSun", "宋体", "MS Shell Dlg"}) {
        Program reg;
        ASSERT_TRUE(
            reg.start("reg",
                      {"add", "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes", "/v",
                       font, "/d", "WenQuanYi Micro Hei", "/f"},
                      dir.string(), true));
        EXPECT_EQ(reg.wait(60s), 0) << reg.err();
    }
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start({"--link", comLink(kCom)})) << sim.errorText();
    ::setenv("QUILLON_TEST_COM", std::to_string(kCom).c_str(), 1);
    const char* only = std::getenv("QUILLON_WIN32_CASE");
    const std::string filter = only && *only ? only : "*";
    orvan::simtest::SimProcess silent;
    ASSERT_TRUE(silent.start({"--silent", "--link", comLink(kSilentCom)})) << silent.errorText();
    ::setenv("QUILLON_TEST_SILENT_COM", std::to_string(kSilentCom).c_str(), 1);
    Program tests;
    ASSERT_TRUE(tests.start(program, {"--gtest_filter=" + filter}, dir.string(), true));
    const int status = tests.wait(280s);
    const std::string output = tests.rest();
    std::cout << output << tests.err() << std::endl;
    EXPECT_EQ(status, 0);
    EXPECT_NE(output.find("[  PASSED  ]"), std::string::npos);
    EXPECT_EQ(output.find("[  PASSED  ] 0 tests"), std::string::npos) << filter << " names no case";
    serverEnd();
    ASSERT_TRUE(sim.stop());
    ASSERT_TRUE(silent.stop());
    // Each Close against the silent module (three routes) let the exchange
    // in progress finish and sent nothing after it: a command or two each
    // (one more may have been on its way), never the rest of a cycle. No
    // other case but the baud change after Stop uses that module.
    const bool all = filter == "*";
    // A silent run's cycle (13 waits and the network time's) and its baud
    // change after Stop.
    const bool silentBaud = filter == "WindowWin32Test.BaudChangeAfterStopWithASilentModule";
    const bool silentClose = filter.find("CloseTable.") != std::string::npos && filter.size() > 6 &&
                             filter.compare(filter.size() - 6, 6, "Silent") == 0;
    if (all) {
        EXPECT_GE(silent.count("received"), 3ul + 15);
        EXPECT_LE(silent.count("received"), 6ul + 15);
    } else if (silentBaud) {
        EXPECT_EQ(silent.count("received"), 15ul);
    } else if (silentClose) {
        EXPECT_GE(silent.count("received"), 1ul);
        EXPECT_LE(silent.count("received"), 2ul);
    } else {
        EXPECT_EQ(silent.count("received"), 0ul);
    }
    // What the window sent in its run against the module reached it.
    if (all || filter == "WindowWin32Test.RunAgainstTheModuleAndItsManualCommands") {
        EXPECT_GT(sim.count("answered"), 100ul);
        EXPECT_GE(sim.count("emergencies"), 1ul);
    }
    ::unsetenv("QUILLON_WINE_DISPLAY");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// quillon.exe --version and --help print to the output it was started with
// and end without a window (no display is given, so a window could not even
// be drawn); an unknown argument ends with status 2.
TEST(WineWindow, VersionAndHelpPrintWithoutAWindow)
{
    const std::string program = windowsProgram("quillon");
    if (!std::filesystem::exists(program)) GTEST_SKIP() << program << " is not built (make build-windows)";
    std::string error;
    ASSERT_TRUE(prefixReady(error)) << error;
    struct Case {
        const char* arg;
        int status;
        const char* printed;  // at the start of standard output, or of standard error
    };
    for (const Case& c :
         {Case{"--version", 0, "quillon "}, Case{"--help", 0, "Usage: quillon [--help] [--version]"},
          Case{"--bogus", 2, "quillon: unknown argument '--bogus'"}}) {
        Program quillon;
        ASSERT_TRUE(quillon.start(program, {c.arg}, std::filesystem::temp_directory_path().string(), true));
        EXPECT_EQ(quillon.wait(60s), c.status) << c.arg;
        const std::string out = c.status == 0 ? quillon.rest() : quillon.err();
        EXPECT_NE(out.find(c.printed), std::string::npos) << c.arg << ": " << out << quillon.err();
        if (std::string(c.arg) == "--help") {
            EXPECT_NE(out.find("%APPDATA%\\quillon\\ports"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace quillon::wine
