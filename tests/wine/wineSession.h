/* SPDX-License-Identifier: MIT */
// Windows programs of the Windows build run under wine from a Linux test:
// the test's own headless prefix, COM ports mapped to devices of the test
// (links in the prefix's dosdevices), and a program whose standard input and
// output are pipes the test talks through line by line.
//
// The prefix's wineserver is ended (WineSession::serverEnd) before a test
// lets a mapped device go away, so that no wine process still holds it.
#ifndef QUILLON_WINESESSION_H
#define QUILLON_WINESESSION_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace quillon::wine {

// Paths of the build: the test's prefix, the Windows programs, the Linux
// ones. The prefix is the test program's own copy of the build's prepared
// one once prefixReady has made it.
std::string prefixDir();
std::string windowsProgram(const std::string& name);  // "quillon-run" -> .../quillon-run.exe
std::string linuxRunner();

// Copies the prepared prefix for this test program (once per process) and
// points wine at the copy; the copy is removed when the program ends.
bool prefixReady(std::string& error);
// Points COMn of the prefix at `device`; "" removes the mapping.
void comMap(int n, const std::string& device);
std::string comLink(int n);
// Ends the prefix's wineserver and waits until it has gone.
void serverEnd();

// A program run with its standard input and output on pipes and its
// standard error in a file, in working directory `dir`.
class Program {
public:
    Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    // Kills a program still running (SIGKILL) and reaps it.
    ~Program();

    // Under wine when `windows` is set, else as a Linux program.
    bool start(const std::string& path, const std::vector<std::string>& args, const std::string& dir,
               bool windows);
    // Writes one line to its standard input.
    bool send(const std::string& line);
    // The next line of its standard output (without the line end); false
    // when none came within `timeout`.
    bool line(std::string& out, std::chrono::milliseconds timeout);
    // Closes its input and waits for the exit: the exit code, 128 + signal,
    // -1 when it did not end within `timeout`. Keeps the rest of its output.
    int wait(std::chrono::milliseconds timeout);
    // Output not yet taken by line(), and everything on standard error.
    std::string rest();
    std::string err() const;

private:
    void pump(int timeoutMs);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buf_;
    std::string errPath_;
};

}  // namespace quillon::wine

#endif  // QUILLON_WINESESSION_H
