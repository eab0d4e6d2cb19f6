/* SPDX-License-Identifier: MIT */
// The module end of a pseudo-terminal for the window's tests: the window's
// port COM<n> is pointed at the terminal, every frame the window writes is
// kept, and while answering is on each is answered at once with status 0
// and zeros as long as the answer's row.
#ifndef QUILLON_UI_TESTS_PTYMODULE_H
#define QUILLON_UI_TESTS_PTYMODULE_H

#include <QByteArray>
#include <QList>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace quillon::test {

// Points the window's port COM<port> at `device` (QUILLON_COM<port>). Qt's
// own threads (the test watchdog) read the environment while a case runs:
// the write takes Qt's environment lock, and every variable is made once by
// portDevicesMake before the first case, so that no later write moves the
// environment's table under a reader.
void portDeviceSet(int port, const std::string& device);
// Makes QUILLON_COM1 to QUILLON_COM<ports>, pointing nowhere yet; in main,
// before any thread starts.
void portDevicesMake(int ports);

class PtyModule {
public:
    // Opens the terminal and sets QUILLON_COM<port> to its device.
    explicit PtyModule(int port);
    ~PtyModule();
    PtyModule(const PtyModule&) = delete;
    PtyModule& operator=(const PtyModule&) = delete;

    bool ok() const { return master_ >= 0; }
    const std::string& device() const { return device_; }
    int masterFd() const { return master_; }

    void answeringSet(bool on) { answering_ = on; }
    // Every whole frame written so far, in order.
    QList<QByteArray> frames() const;
    // The frames with command code `cmd`.
    QList<QByteArray> framesOf(unsigned char cmd) const;
    void clear();

private:
    void run();
    void take(const char* bytes, int n);

    int master_ = -1;
    std::string device_;
    std::atomic<bool> answering_{false};
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    QByteArray pending_;
    QList<QByteArray> frames_;
    std::thread reader_;
};

// The wire frame of (cmd, mode, data) as the tool sends it.
QByteArray frameOf(unsigned char cmd, unsigned char mode, const QByteArray& data);

}  // namespace quillon::test

#endif  // QUILLON_UI_TESTS_PTYMODULE_H
