/* SPDX-License-Identifier: MIT */
// Test helpers around the simulated module: SimProcess spawns orvan-sim with
// arguments, reads its device path, stops it with SIGTERM and collects its
// summary; SlaveLink opens the device end raw at a rate and exchanges frames
// with it. Link target: orvan_sim_testing.
//
//   orvan::simtest::SimProcess sim;
//   ASSERT_TRUE(sim.start({"--drop", "0.5"})) << sim.errorText();
//   ... open sim.devicePath() with the link under test ...
//   ASSERT_TRUE(sim.stop());
//   EXPECT_GT(sim.count("answered"), 0u);
#ifndef ORVAN_SIM_PROCESS_H
#define ORVAN_SIM_PROCESS_H

#include <stdint.h>
#include <sys/types.h>
#include <termios.h>

#include <map>
#include <string>
#include <vector>

#include "frameCodec.h"

namespace orvan::simtest {

// Path of the built orvan-sim binary.
const char* simBinary();

class SimProcess {
public:
    SimProcess() = default;
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    // Kills a module that is still running (SIGKILL) and reaps it.
    ~SimProcess();

    // Spawns orvan-sim with args and waits up to timeoutMs for its first line,
    // the device path. Its standard error goes to a file of its own
    // (stderrText()). False, with errorText() set, when it did not come up.
    bool start(const std::vector<std::string>& args = {}, int timeoutMs = 10000);

    const std::string& devicePath() const { return path_; }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }

    // Sends SIGTERM and waits up to timeoutMs for the exit (SIGKILL after
    // that), then reads the rest of its standard output. True when it
    // exited with status 0 and printed its summary line.
    bool stop(int timeoutMs = 10000);

    // Waits up to timeoutMs for the module to end by itself (--help, a bad
    // argument), then reads the rest of its output as stop() does. False,
    // leaving it running, when it has not ended by then.
    bool waitExit(int timeoutMs);

    // Exit code after stop(), or minus the signal that ended it.
    int exitStatus() const { return status_; }
    // Standard output after the device path line.
    const std::string& output() const { return out_; }
    // Everything the module wrote to standard error so far (trace, messages).
    std::string stderrText() const;
    // Counters of the summary line ("received", "answered", "dropped",
    // "corrupted", "errors", "noise", "bad_input", "junk_bytes", "lost"
    // (answers still pending when the device was closed), "emergencies",
    // "misfit_length", "misfit_unknown");
    // 0 for a name that is not there.
    const std::map<std::string, unsigned long>& summary() const { return summary_; }
    unsigned long count(const std::string& name) const;

    const std::string& errorText() const { return error_; }

private:
    // Waits up to timeoutMs for the exit; kills it after that when kill is set.
    bool reap(int timeoutMs, bool kill);
    void outputFinish();

    pid_t pid_ = -1;
    int outFd_ = -1;
    std::string errPath_;
    std::string path_;
    std::string out_;
    std::string error_;
    int status_ = -1;
    std::map<std::string, unsigned long> summary_;
};

// The device end of the pseudo-terminal as the tool would hold it: raw 8N1
// at a rate, non-blocking. Frames are read with resynchronisation on the
// start byte, so junk and damaged frames in between are skipped and counted.
class SlaveLink {
public:
    SlaveLink() = default;
    SlaveLink(const SlaveLink&) = delete;
    SlaveLink& operator=(const SlaveLink&) = delete;
    ~SlaveLink();

    bool open(const std::string& path, speed_t speed = B115200);
    void close();
    int fd() const { return fd_; }

    // Writes raw bytes, whole; false when the write failed or fell short.
    bool write(const INT8U* bytes, size_t n);
    bool write(const std::vector<INT8U>& bytes) { return write(bytes.data(), bytes.size()); }
    // Builds a command (segment byte 0x11) and writes it; len counts the mode
    // byte and the data bytes, as on the wire.
    bool command(INT8U cmd, INT8U mode, const INT8U* data = nullptr, size_t len = 1);

    // Waits up to timeoutMs for the next verified frame. Bytes in front of it
    // that form no frame are skipped (skipped()); a start byte whose frame
    // stays incomplete after 200 ms without new bytes is skipped too.
    bool receive(COMMFORAT& rec, int timeoutMs);
    // Reads whatever arrives within timeoutMs, or until at least `atLeast`
    // bytes are buffered, and returns the bytes not yet taken (they stay).
    const std::vector<INT8U>& collect(int timeoutMs, size_t atLeast = SIZE_MAX);
    // Drops the buffered bytes that were not taken.
    void discard() { buf_.clear(); }

    unsigned long skipped() const { return skipped_; }

private:
    bool pull(int timeoutMs);

    int fd_ = -1;
    std::vector<INT8U> buf_;
    unsigned long skipped_ = 0;
};

}  // namespace orvan::simtest

#endif  // ORVAN_SIM_PROCESS_H
