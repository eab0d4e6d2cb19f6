/* SPDX-License-Identifier: MIT */
// Stand-in servers on loopback for the tests of ports on other machines:
// what a real ser2net does not do (refuse a rate, leave requests
// unanswered, send malformed telnet), played by the test.
#ifndef QUILLON_TELNETSTANDIN_H
#define QUILLON_TELNETSTANDIN_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "loopbackListener.h"

namespace quillon::test {

// A stand-in server on a port of its own: one connection at a time, each
// handed to `serve` on the server's thread with its socket.
struct StandIn {
    int listener = -1;
    unsigned port = 0;
    std::thread thread;
    std::atomic<bool> stop{false};
    template <typename Serve>
    explicit StandIn(Serve serve)
    {
        listener = loopbackListener(port, 4);
        thread = std::thread([this, serve] {
            while (!stop.load()) {
                pollfd p{listener, POLLIN, 0};
                if (poll(&p, 1, 50) != 1) continue;
                const int s = accept(listener, nullptr, nullptr);
                if (s < 0) continue;
                serve(s, stop);
                ::close(s);
            }
        });
    }
    ~StandIn()
    {
        stop.store(true);
        thread.join();
        ::close(listener);
    }
};

// Reads what arrives on `s` for `d`, answering each telnet request: every
// WILL with DO, and a COM-PORT-OPTION request with `answer` (no answer when
// it returns an empty vector). With `until`, returns once it has given that
// many answers. Returns how many answers it gave.
template <typename Answer>
int telnetServe(int s, const std::atomic<bool>& stop, Answer answer,
                std::chrono::milliseconds d = std::chrono::milliseconds(5000), int until = 0)
{
    std::vector<unsigned char> in;
    int answered = 0;
    const auto end = std::chrono::steady_clock::now() + d;
    while (!stop.load() && std::chrono::steady_clock::now() < end && (until == 0 || answered < until)) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 20) != 1) continue;
        unsigned char buf[256];
        const ssize_t r = ::read(s, buf, sizeof buf);
        if (r <= 0) return answered;
        in.insert(in.end(), buf, buf + r);
        for (;;) {
            if (in.size() >= 3 && in[0] == 255 && in[1] >= 251 && in[1] <= 254) {
                const unsigned char reply[3] = {255, static_cast<unsigned char>(in[1] == 251 ? 253 : 251),
                                                in[2]};
                (void)!::write(s, reply, 3);
                in.erase(in.begin(), in.begin() + 3);
                continue;
            }
            if (in.size() >= 2 && in[0] == 255 && in[1] == 250) {
                std::size_t e = 2;
                while (e + 1 < in.size() && !(in[e] == 255 && in[e + 1] == 240)) ++e;
                if (e + 1 >= in.size()) break;
                const std::vector<unsigned char> sub(in.begin() + 2,
                                                     in.begin() + static_cast<std::ptrdiff_t>(e));
                in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(e + 2));
                const std::vector<unsigned char> out = answer(sub);
                if (!out.empty()) {
                    (void)!::write(s, out.data(), out.size());
                    ++answered;
                }
                continue;
            }
            if (!in.empty() && in[0] != 255) {
                in.erase(in.begin());
                continue;
            }
            break;
        }
    }
    return answered;
}

// Answers every rate request with `rate` (bit/s), whatever was asked: a
// server that keeps its port at that rate (one without a byte 0xFF). For
// telnetServe.
inline std::vector<unsigned char> rateKept(const std::vector<unsigned char>& sub, unsigned rate)
{
    if (sub.size() < 2 || sub[0] != 44 || sub[1] != 1) return {};
    return {255,
            250,
            44,
            101,
            static_cast<unsigned char>(rate >> 24),
            static_cast<unsigned char>(rate >> 16),
            static_cast<unsigned char>(rate >> 8),
            static_cast<unsigned char>(rate),
            255,
            240};
}

}  // namespace quillon::test

#endif  // QUILLON_TELNETSTANDIN_H
