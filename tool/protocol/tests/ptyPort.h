/* SPDX-License-Identifier: MIT */
// A pseudo-terminal whose slave end the link has open as a COM port; the
// test talks to the master end.
#ifndef QUILLON_PTYPORT_H
#define QUILLON_PTYPORT_H

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "uartLink.h"

namespace quillon {

using Bytes = std::vector<INT8U>;
constexpr INT8U kPort = 9;  // mapped to this test's own pty

class PtyPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[256] = {};
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        termios t{};
        ASSERT_EQ(tcgetattr(master_, &t), 0);
        cfmakeraw(&t);
        ASSERT_EQ(tcsetattr(master_, TCSANOW, &t), 0);
        setenv(("QUILLON_COM" + std::to_string(kPort)).c_str(), name, 1);
        ASSERT_TRUE(uartPortOpen(kPort, 115200));
    }
    void TearDown() override
    {
        uartPortClose();
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }

    // Reads exactly n bytes from the master end (generous limit).
    Bytes masterRead(std::size_t n)
    {
        Bytes got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 100) != 1) continue;
            INT8U buf[256];
            const ssize_t r = read(master_, buf, std::min(sizeof buf, n - got.size()));
            if (r > 0) got.insert(got.end(), buf, buf + r);
        }
        return got;
    }

    int master_ = -1;
    int slave_ = -1;
};

}  // namespace quillon

#endif  // QUILLON_PTYPORT_H
