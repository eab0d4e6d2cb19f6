/* SPDX-License-Identifier: MIT */
// A listening TCP socket on a port of 127.0.0.1 the system picks: for the
// stand-in servers and proxies of the tests of ports on other machines.
#ifndef QUILLON_LOOPBACKLISTENER_H
#define QUILLON_LOOPBACKLISTENER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon::test {

// A socket listening on 127.0.0.1 with `backlog`, its port in `port`; -1
// when a step failed (`port` then 0).
inline int loopbackListener(unsigned& port, int backlog = 4)
{
    port = 0;
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    const int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0 || listen(s, backlog) != 0) {
        ::close(s);
        return -1;
    }
    port = ntohs(a.sin_port);
    return s;
}

}  // namespace quillon::test

#endif  // QUILLON_LOOPBACKLISTENER_H
