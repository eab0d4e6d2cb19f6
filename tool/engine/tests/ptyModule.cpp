// SPDX-License-Identifier: MIT
#include "ptyModule.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "frameCodec.h"

namespace quillon::test {

using Clock = std::chrono::steady_clock;

// Plays the module's end of a serial line: a background thread reads the master side of a
// pseudo-terminal, cuts the bytes into command frames, records each one and queues the handler's
// answers with the times they fall due. The same thread writes those answers once due, while the
// command list is shared with the test's threads under lock_. If openpty fails, both descriptors
// are -1, ok() is false and no thread starts.
PtyModule::PtyModule(Handler handler) : handler_(std::move(handler))
{
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        master_ = slave_ = -1;
        return;
    }
    termios tio{};
    tcgetattr(slave_, &tio);
    // Raw mode keeps the terminal from echoing or translating bytes, which would damage binary
    // frames.
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    // With a full terminal buffer, write then returns at once instead of holding up the loop,
    // which must also notice stop_.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    path_ = name;
    thread_ = std::thread([this] { run(); });
}

PtyModule::~PtyModule()
{
    // The thread uses master_, so it is joined before the descriptors are closed; answers still
    // pending are dropped.
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
}

std::vector<Command> PtyModule::commands() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return commands_;
}

bool PtyModule::waitCommands(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> hold(lock_);
    // The count is tested before any waiting, so commands that came in earlier satisfy it at once.
    return changed_.wait_for(hold, timeout, [&] { return commands_.size() >= count; });
}

std::vector<INT8U> PtyModule::frame(INT8U cmd, INT8U mode, const std::vector<INT8U>& data, bool error)
{
    COMMFORAT rec{};
    rec.ucFrameHeader = FRAMEHEADER;
    rec.ucCmd = cmd;
    // The length counts the mode byte too: 3 data bytes give 4.
    rec.ucCmdInf.ucPdatLen = static_cast<INT8U>(data.size() + 1);
    rec.ucSegPar.ucErr = error ? 1 : 0;
    rec.ucSegPar.ucAllDatSegSize = 1;
    rec.ucSegPar.ucDatSegNum = 1;
    rec.ucDatBuf[0] = mode;
    std::copy(data.begin(), data.end(), rec.ucDatBuf + 1);
    std::vector<INT8U> out(orvan::kFrameMax);
    out.resize(orvan::frameEncode(rec, out.data(), out.size()));
    return out;
}

void PtyModule::run()
{
    std::vector<INT8U> in;
    std::vector<Pending> pending;
    std::vector<INT8U> out;
    while (!stop_.load()) {
        const Clock::time_point now = Clock::now();
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->due <= now) {
                out.insert(out.end(), it->bytes.begin(), it->bytes.end());
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        while (!out.empty()) {
            const ssize_t n = write(master_, out.data(), out.size());
            if (n <= 0) break;
            out.erase(out.begin(), out.begin() + n);
        }

        auto wait = std::chrono::nanoseconds(std::chrono::milliseconds(5));
        for (const Pending& p : pending)
            wait = std::clamp<std::chrono::nanoseconds>(p.due - now, std::chrono::nanoseconds::zero(), wait);
        const timespec ts{0, static_cast<long>(wait.count())};
        pollfd pfd{master_, POLLIN, 0};
        if (ppoll(&pfd, 1, &ts, nullptr) <= 0) continue;
        INT8U chunk[512];
        const ssize_t n = read(master_, chunk, sizeof chunk);
        if (n <= 0) continue;
        in.insert(in.end(), chunk, chunk + n);

        for (;;) {
            auto start = std::find(in.begin(), in.end(), INT8U{FRAMEHEADER});
            in.erase(in.begin(), start);
            if (in.empty()) break;
            COMMFORAT rec{};
            const orvan::DecodeResult r = orvan::frameDecode(in.data(), in.size(), rec);
            if (r.status == orvan::DecodeStatus::incomplete) break;
            if (r.status != orvan::DecodeStatus::ok) {
                in.erase(in.begin());
                continue;
            }
            in.erase(in.begin(), in.begin() + static_cast<long>(r.frameLen));
            Command command;
            command.cmd = rec.ucCmd;
            command.mode = rec.ucDatBuf[0];
            command.data.assign(rec.ucDatBuf + 1, rec.ucDatBuf + rec.ucCmdInf.ucPdatLen);
            std::size_t index = 0;
            {
                std::lock_guard<std::mutex> hold(lock_);
                index = commands_.size();
                commands_.push_back(command);
            }
            changed_.notify_all();
            for (const Answer& a : handler_(command, index)) {
                std::vector<INT8U> bytes = a.noiseBefore;
                std::vector<INT8U> f =
                    frame(a.cmd >= 0 ? static_cast<INT8U>(a.cmd) : command.cmd,
                          a.mode >= 0 ? static_cast<INT8U>(a.mode) : command.mode, a.data, a.error);
                if (a.lengthByte >= 0) f[2] = static_cast<INT8U>(a.lengthByte);
                if (a.badCheck)
                    f.back() =
                        static_cast<INT8U>(f.back() ^ ((f.back() ^ 0x02) == FRAMEHEADER ? 0x04 : 0x02));
                bytes.insert(bytes.end(), f.begin(), f.end());
                Clock::time_point due = Clock::now() + a.delay;
                if (a.byteTime.count() > 0) {
                    const std::size_t commandBytes = command.data.size() + 1 + orvan::kFrameOverhead;
                    due += a.byteTime * static_cast<long>(commandBytes);
                    for (INT8U b : bytes) {
                        due += a.byteTime;
                        pending.push_back(Pending{due, {b}});
                    }
                    continue;
                }
                if (a.cutAfter == 0 || a.cutAfter >= bytes.size()) {
                    pending.push_back(Pending{due, std::move(bytes)});
                    continue;
                }
                const auto cut = bytes.begin() + static_cast<std::ptrdiff_t>(a.cutAfter);
                pending.push_back(Pending{due, std::vector<INT8U>(bytes.begin(), cut)});
                if (a.restAfter.count() >= 0)
                    pending.push_back(Pending{due + a.restAfter, std::vector<INT8U>(cut, bytes.end())});
            }
        }
    }
}

}  // namespace quillon::test
