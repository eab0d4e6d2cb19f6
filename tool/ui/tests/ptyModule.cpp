// SPDX-License-Identifier: MIT
#include "ptyModule.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <QtGlobal>
#include <chrono>
#include <cstdlib>

#include "frameRx.h"

namespace quillon::test {

void portDeviceSet(int port, const std::string& device)
{
    qputenv(("QUILLON_COM" + std::to_string(port)).c_str(), QByteArray::fromStdString(device));
}

void portDevicesMake(int ports)
{
    for (int port = 1; port <= ports; ++port) portDeviceSet(port, "/nonexistent");
}

PtyModule::PtyModule(int port)
{
    int slave = -1;
    char name[256] = {};
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) {
        // A master_ of -1 is what ok() reports as failure. The port's variable stays as it was and
        // no reader starts, so the destructor tests both the thread and the descriptor.
        master_ = -1;
        return;
    }
    // The window opens the device itself; the test keeps only the master.
    ::close(slave);
    device_ = name;
    portDeviceSet(port, name);
    reader_ = std::thread([this] { run(); });
}

PtyModule::~PtyModule()
{
    // The reader uses master_ without a lock, so it must have ended before the descriptor is
    // closed. The 5 ms poll limit in run() lets it notice stop_ soon.
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) ::close(master_);
}

void PtyModule::run()
{
    char bytes[512];
    while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        const int ready = ::poll(&p, 1, 5);
        // With no slave end open the master reports a hang-up: wait for the
        // window to open the port (again).
        if (ready <= 0 || !(p.revents & POLLIN)) {
            // A hang-up makes poll return at once, so without this pause the loop would spin until
            // the window opens the port.
            if (ready > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const ssize_t n = ::read(master_, bytes, sizeof bytes);
        if (n > 0) take(bytes, static_cast<int>(n));
    }
}

namespace {

// The data an answer to the command `frame` carries, all zeros: as long as
// the tool's row for it, for the output-buffer read as many bytes as asked.
int answerLength(const QByteArray& frame)
{
    // Indexes 1 and 4 exist because take() passes frames of at least 5 bytes.
    const unsigned char cmd = static_cast<unsigned char>(frame[1]);
    const unsigned char mode = static_cast<unsigned char>(frame[4]);
    switch (cmd) {
        case 0x01:
            return mode == 7 ? 11 : 4;
        case 0x11:
            // The count asked for is the first data byte. A frame without data is 6 bytes long and
            // has its check byte at index 5, hence the size test.
            return frame.size() > 6 ? static_cast<unsigned char>(frame[5]) : 0;
        case 0x14:
            return mode == 1 ? 4 : 1;
        case 0x19:
            return 6;
        default:
            return 1;
    }
}

}  // namespace

void PtyModule::take(const char* bytes, int n)
{
    // Answers are gathered under the lock but written after its release, so a write that blocks
    // does not hold up frames() or clear().
    QList<QByteArray> answers;
    {
        std::lock_guard<std::mutex> hold(lock_);
        pending_.append(bytes, n);
        for (;;) {
            const qsizetype start = pending_.indexOf('\x7E');
            if (start < 0) {
                pending_.clear();
                break;
            }
            pending_.remove(0, start);
            if (pending_.size() < 3) break;
            // The length byte counts mode and data; the other 5 are 7E, command, length, 0x11 and
            // check byte. 7E010111016E has length 1, so 6 in total.
            const int total = static_cast<unsigned char>(pending_[2]) + 5;
            // An unfinished frame stays in pending_ for the next read to complete.
            if (pending_.size() < total) break;
            const QByteArray frame = pending_.left(total);
            pending_.remove(0, total);
            frames_.append(frame);
            if (answering_)
                answers.append(frameOf(frame[1], frame[4], QByteArray(answerLength(frame), '\0')));
        }
    }
    for (const QByteArray& answer : answers) {
        if (::write(master_, answer.constData(), answer.size()) != answer.size()) break;
    }
}

QList<QByteArray> PtyModule::frames() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return frames_;
}

QList<QByteArray> PtyModule::framesOf(unsigned char cmd) const
{
    QList<QByteArray> of;
    for (const QByteArray& frame : frames())
        if (static_cast<unsigned char>(frame[1]) == cmd) of.append(frame);
    return of;
}

void PtyModule::clear()
{
    std::lock_guard<std::mutex> hold(lock_);
    // A partly received frame stays in pending_ and is still listed here once complete.
    frames_.clear();
}

QByteArray frameOf(unsigned char cmd, unsigned char mode, const QByteArray& data)
{
    QByteArray frame;
    frame.append('\x7E');
    frame.append(static_cast<char>(cmd));
    frame.append(static_cast<char>(data.size() + 1));
    frame.append('\x11');
    frame.append(static_cast<char>(mode));
    frame.append(data);
    char check = 0;
    // The check byte is the XOR of all bytes before it, 7E included: 7E 01 01 11 01 gives 6E.
    for (char byte : frame) check = static_cast<char>(check ^ byte);
    frame.append(check);
    return frame;
}

}  // namespace quillon::test
