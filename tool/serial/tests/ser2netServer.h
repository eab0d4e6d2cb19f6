/* SPDX-License-Identifier: MIT */
// Debian's ser2net for tests: started with a configuration of its own that
// serves one device with RFC 2217 on a port of 127.0.0.1, stopped (and
// started again) by the test.
#ifndef QUILLON_SER2NETSERVER_H
#define QUILLON_SER2NETSERVER_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "loopbackListener.h"

namespace quillon::test {

// A port of 127.0.0.1 that nothing listens on just now.
inline unsigned freePort()
{
    unsigned port = 0;
    const int s = loopbackListener(port, 1);
    if (s >= 0) ::close(s);
    return port;
}

// Whether something accepts connections on `port` of `host` (an IPv4 or
// IPv6 address).
inline bool accepting(unsigned port, const std::string& host = "127.0.0.1")
{
    sockaddr_storage a{};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        len = sizeof *v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        len = sizeof *v6;
    } else {
        return false;
    }
    const int s = socket(a.ss_family, SOCK_STREAM, 0);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), len) == 0;
    ::close(s);
    return ok;
}

// ser2net with a configuration of its own, serving `device` on `port` of
// `host` (127.0.0.1, or ::1 for IPv6).
struct Ser2net {
    std::filesystem::path dir;
    unsigned port;
    std::string device;
    std::string host;
    pid_t pid = -1;
    // `options`: more lines of the connection's options ("    chardelay: false\n");
    // one that names nodelay also switches Nagle's algorithm off on the
    // accepter's connections.
    Ser2net(const std::string& dev, unsigned p, const std::string& options = "",
            const std::string& address = "127.0.0.1")
        : port(p), device(dev), host(address)
    {
        dir = std::filesystem::temp_directory_path() /
              ("quillon-ser2net-" + std::to_string(getpid()) + "-" + std::to_string(p));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "ser2net.yaml")
            << "connection: &bench\n"
            << "  accepter: telnet(rfc2217),"
            << (options.find("nodelay") != std::string::npos ? "tcp(nodelay)" : "tcp")
            << (host.find(':') != std::string::npos ? ",ipv6," : ",") << host << "," << port << "\n"
            << "  connector: serialdev," << device << ",115200n81,local\n"
            << "  options:\n    kickolduser: true\n"
            << options;
        start();
    }
    ~Ser2net()
    {
        stop();
        std::filesystem::remove_all(dir);
    }
    void start()
    {
        pid = fork();
        if (pid == 0) {
            // A test that dies takes its ser2net with it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const std::string conf = (dir / "ser2net.yaml").string();
            const std::string pidFile = (dir / "pid").string();
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("ser2net", "ser2net", "-n", "-u", "-c", conf.c_str(), "-P", pidFile.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!accepting(port, host) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    void stop()
    {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

}  // namespace quillon::test

#endif  // QUILLON_SER2NETSERVER_H
