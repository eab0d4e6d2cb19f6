// SPDX-License-Identifier: MIT
// Fuzz target of the receive path behind the remote link: the input is what
// a server on the network sends once the link has connected, telnet
// commands malformed or not; the link takes it through libgensio (for
// rfc2217:// the telnet layer) and the bytes it reads go to a receiver of
// its own as the port would give them. The server is a stand-in of this target on
// loopback (the link itself never listens), which for rfc2217:// first
// agrees to COM-port control and answers the link's four requests.
//
// Input layout: byte 0 picks the scheme (even: tcp://, odd: rfc2217://);
// the rest is sent as it is, then the server closes the connection.
//
// The oracle: no crash and no hang (the sanitizers watch every access); over
// tcp:// the link reads exactly the bytes sent, in order; over rfc2217:// no
// more bytes than were sent; after every feed the receive buffer holds fewer
// than 133 bytes, and once 133 more bytes and a quiet line followed, none.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ackTableTool.h"
#include "frameRx.h"
#include "loopbackListener.h"
#include "telnetStandIn.h"
#include "uartLink.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

void check(bool ok)
{
    if (!ok) std::abort();
}

class Quiet : public quillon::LinkEvents {
public:
    void openFailed(INT8U, const std::string&) override {}
    void openFailReason(INT8U, const std::string&, const quillon::OpenFailure& why) override
    {
        std::fprintf(stderr, "open failed: %s\n", why.detail.c_str());
    }
    void linkLost(INT8U, const std::string&) override { lost.store(true); }
    void linkRestored(INT8U, const std::string&) override {}
    void linkMessage(const std::string&) override {}
    std::atomic<bool> lost{false};
};

// The stand-in server: serves the input of the run in progress to each
// connection it accepts.
class StandIn {
public:
    StandIn()
    {
        listener_ = quillon::test::loopbackListener(port, 4);
        check(listener_ >= 0);
        std::thread([this] { loop(); }).detach();
    }
    void give(const Bytes& bytes, bool control)
    {
        std::lock_guard<std::mutex> g(lock_);
        bytes_ = bytes;
        control_ = control;
    }
    unsigned port = 0;

private:
    void loop()
    {
        for (;;) {
            const int s = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (s < 0) continue;
            Bytes bytes;
            bool control;
            {
                std::lock_guard<std::mutex> g(lock_);
                bytes = bytes_;
                control = control_;
            }
            if (!control || negotiate(s)) {
                std::size_t at = 0;
                while (at < bytes.size()) {
                    const ssize_t w = ::write(s, bytes.data() + at, bytes.size() - at);
                    if (w <= 0) break;
                    at += static_cast<std::size_t>(w);
                }
            }
            shutdown(s, SHUT_WR);
            // Until the link lets go of the connection.
            unsigned char sink[512];
            for (;;) {
                pollfd p{s, POLLIN, 0};
                if (poll(&p, 1, 5000) != 1 || ::read(s, sink, sizeof sink) <= 0) break;
            }
            ::close(s);
        }
    }
    // Agrees to every option the link offers and answers its four COM-port
    // requests with the values asked for; false when the link went away.
    static bool negotiate(int s)
    {
        const std::atomic<bool> stop{false};
        const auto asked = [](const Bytes& sub) {
            if (sub.size() < 2 || sub[0] != 44 || sub[1] < 1 || sub[1] > 4) return Bytes{};
            Bytes reply{255, 250, 44, static_cast<unsigned char>(sub[1] + 100)};
            reply.insert(reply.end(), sub.begin() + 2, sub.end());
            reply.insert(reply.end(), {255, 240});
            return reply;
        };
        return quillon::test::telnetServe(s, stop, asked, std::chrono::seconds(5), 4) == 4;
    }
    int listener_ = -1;
    std::mutex lock_;
    Bytes bytes_;
    bool control_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 8192) return 0;
    static StandIn* server = new StandIn;
    static Quiet* events = new Quiet;
    const bool control = (data[0] & 1) != 0;
    const Bytes sent(data + 1, data + size);
    server->give(sent, control);
    const std::string device =
        std::string(control ? "rfc2217" : "tcp") + "://127.0.0.1:" + std::to_string(server->port);
    setenv("QUILLON_COM1", device.c_str(), 1);
    events->lost.store(false);
    // A link, a table and a receiver of this input's own.
    quillon::Link link;
    link.eventsSet(events);
    quillon::AckTable table;
    quillon::Receiver rx(table, link);
    rx.lineRateSet(115200);
    check(link.portOpen(1, 115200));

    Bytes read;
    quillon::RecvClock::time_point t = quillon::RecvClock::now();
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!events->lost.load()) {
        check(Clock::now() < end);  // a hang
        (void)link.waitReadable(20);
        const INT32U n = link.read();
        if (n == 0) continue;
        read.insert(read.end(), link.readBuf(), link.readBuf() + n);
        t = quillon::RecvClock::now();
        rx.feed(link.readBuf(), n, t);
        check(rx.pending() < 133);
    }
    link.close();
    // An answer cut off is held through a quiet line; 133 bytes complete
    // anything held, and the quiet after them leaves nothing.
    const INT8U fill[133] = {};
    rx.feed(fill, sizeof fill, t);
    rx.quietCheck(t + std::chrono::seconds(10));
    check(rx.pending() == 0);
    if (control)
        check(read.size() <= sent.size());
    else
        check(read == sent);
    return 0;
}
