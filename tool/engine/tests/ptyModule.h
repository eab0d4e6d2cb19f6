/* SPDX-License-Identifier: MIT */
// A module of the test on a pseudo-terminal: reads the tool's command
// frames off the master side and answers each as the test's handler says,
// now or after a delay. The tool opens the slave side by its path.
#ifndef QUILLON_PTYMODULE_H
#define QUILLON_PTYMODULE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "uartComm.h"

namespace quillon::test {

// One command as the module received it.
struct Command {
    INT8U cmd = 0;
    INT8U mode = 0;
    std::vector<INT8U> data;  // the bytes after the mode byte
};

// One answer frame to put on the line.
struct Answer {
    std::vector<INT8U> data;  // the bytes after the mode byte
    bool error = false;       // the module's error flag
    std::chrono::milliseconds delay{0};
    std::vector<INT8U> noiseBefore{};  // bytes the line carries in front of the frame
    int lengthByte = -1;               // when 0 .. 255: put in place of the frame's length byte
    bool badCheck = false;             // the frame's check byte is wrong
    int cmd = -1, mode = -1;           // when 0 .. 255: the frame's command code, mode byte
    // When not 0: only the first cutAfter bytes (noise included) go out after
    // `delay`, the rest `restAfter` later, or never when restAfter is negative.
    std::size_t cutAfter = 0;
    std::chrono::milliseconds restAfter{-1};
    // When not 0: the bytes go out one at a time this far apart, as a UART
    // hands them over, the first once the command itself has taken its time
    // on the line at that pace (after `delay`).
    std::chrono::microseconds byteTime{0};
};

class PtyModule {
public:
    // Returns the answers to a command (none: silent). `index` counts the
    // commands received so far, from 0. Called on the module's thread.
    using Handler = std::function<std::vector<Answer>(const Command& command, std::size_t index)>;

    explicit PtyModule(Handler handler);
    ~PtyModule();
    PtyModule(const PtyModule&) = delete;
    PtyModule& operator=(const PtyModule&) = delete;

    bool ok() const { return master_ >= 0; }
    const std::string& path() const { return path_; }

    std::vector<Command> commands() const;
    // Waits until `count` commands have come in; false after `timeout`.
    bool waitCommands(std::size_t count, std::chrono::milliseconds timeout) const;

    // The bytes of an answer frame of the module.
    static std::vector<INT8U> frame(INT8U cmd, INT8U mode, const std::vector<INT8U>& data, bool error);

private:
    struct Pending {
        std::chrono::steady_clock::time_point due;
        std::vector<INT8U> bytes;
    };
    void run();

    Handler handler_;
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<Command> commands_;
    std::thread thread_;
};

}  // namespace quillon::test

#endif  // QUILLON_PTYMODULE_H
