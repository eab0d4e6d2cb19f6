// SPDX-License-Identifier: MIT
// Serial links driven line by line from standard input, for tests that
// hold the other end of the ports in another process (the Windows link under
// wine, its COM ports ptys of the test). The probe has kLinks links of its
// own, each with its own port; the commands act on the one chosen last (the
// first to begin with). Each command prints one line:
//
//   use K            -> "using K" (link K from now on, 0 .. kLinks - 1)
//   open N RATE      -> "open 1" or "open 0"
//   close            -> "closed"
//   read             -> "read K XX XX ..." (one uartDatRead)
//   collect M MS     -> "reads K1 K2 ... | XX XX ..." (reads until M bytes or
//                       MS milliseconds, 1 ms apart; each read's count)
//   write XX XX ...  -> "write K"
//   wait MS          -> "wait 1" or "wait 0"
//   reopen RATE K    -> "reopened K fails F" (K reopens at RATE while a
//                       reader thread reads; F reads or writes that failed
//                       because the port was closed under them)
//   repeat K XX ...  -> "repeated N last L ms T" (writes the bytes up to K
//                       times, stopping at the first write that does not
//                       write them all: N whole writes, that write's count L,
//                       T milliseconds in all)
//   wake             -> "woken" (the link's pending or next wait ends)
//   alarm MS         -> "alarm set" (the link's alarm MS milliseconds on)
//   watch KIND MS    -> "watching": a wait of KIND (bytes, wake, alarm) on
//                       the link for at most MS milliseconds, on a thread of
//                       its own (one at a time)
//   watched          -> "watch running", or "watch ended R" (what the wait
//                       returned, 1 or 0)
//   unwatch          -> "watch R" once the wait has ended
//   quit             -> ends
//
// Link events are printed as they come: "event failed|lost|restored N DEVICE".
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "uartLink.h"

using namespace quillon;

namespace {

std::mutex outLock;

void line(const std::string& text)
{
    std::lock_guard<std::mutex> g(outLock);
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string hex(const INT8U* b, std::size_t n)
{
    std::string s;
    char cell[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(cell, sizeof cell, " %02X", b[i]);
        s += cell;
    }
    return s;
}

struct Events : LinkEvents {
    void openFailed(INT8U port, const std::string& device) override { note("failed", port, device); }
    void linkLost(INT8U port, const std::string& device) override { note("lost", port, device); }
    void linkRestored(INT8U port, const std::string& device) override { note("restored", port, device); }
    void note(const char* what, INT8U port, const std::string& device)
    {
        std::string text = "event ";
        text += what;
        text += " ";
        text += std::to_string(port);
        text += " ";
        text += device;
        line(text);
    }
};

constexpr int kLinks = 4;

void reopenWhileReading(Link& link, INT32U rate, int times)
{
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread reader([&] {
        while (!stop.load()) {
            (void)link.read();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const INT8U port = link.portNumber().load();
    const INT8U frame[] = {0x7E, 0x19, 0x01, 0x11, 0x01, 0x76};
    for (int i = 0; i < times; ++i) {
        if (!link.portOpen(port, rate)) failures.fetch_add(1);
        if (link.write(frame, sizeof frame) != sizeof frame) failures.fetch_add(1);
    }
    stop.store(true);
    reader.join();
    line("reopened " + std::to_string(times) + " fails " + std::to_string(failures.load()));
}

// A wait on a thread of its own.
class Watch {
public:
    ~Watch() { join(); }
    void start(Link& link, WaitFor what, int ms)
    {
        join();
        ended_.store(false);
        thread_ = std::thread([this, &link, what, ms] {
            result_.store(link.waitFor(std::chrono::milliseconds(ms), what));
            ended_.store(true);
        });
    }
    std::string state() const
    {
        if (!thread_.joinable()) return "watch none";
        return ended_.load() ? std::string("watch ended ") + (result_.load() ? "1" : "0") : "watch running";
    }
    bool join()
    {
        if (thread_.joinable()) thread_.join();
        return result_.load();
    }

private:
    std::thread thread_;
    std::atomic<bool> ended_{false};
    std::atomic<bool> result_{false};
};

}  // namespace

int main()
{
    Events events;
    Link links[kLinks];
    for (Link& l : links) l.eventsSet(&events);
    Link* current = &links[0];
    Watch watch;
    for (std::string text; std::getline(std::cin, text);) {
        Link& link = *current;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        std::istringstream in(text);
        std::string cmd;
        in >> cmd;
        if (cmd == "open") {
            int port = 0;
            INT32U rate = 0;
            in >> port >> rate;
            const bool ok = link.portOpen(static_cast<INT8U>(port), rate);
            line(ok ? "open 1" : "open 0");
        } else if (cmd == "close") {
            link.close();
            line("closed");
        } else if (cmd == "read") {
            const INT32U n = link.read();
            line("read " + std::to_string(n) + hex(link.readBuf(), n));
        } else if (cmd == "collect") {
            std::size_t want = 0;
            int ms = 0;
            in >> want >> ms;
            std::vector<INT8U> got;
            std::string counts;
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (got.size() < want && std::chrono::steady_clock::now() < end) {
                const INT32U n = link.read();
                if (n > 0) {
                    counts += ' ';
                    counts += std::to_string(n);
                    got.insert(got.end(), link.readBuf(), link.readBuf() + n);
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            line("reads" + counts + " |" + hex(got.data(), got.size()));
        } else if (cmd == "write") {
            std::vector<INT8U> bytes;
            for (unsigned v; in >> std::hex >> v;) bytes.push_back(static_cast<INT8U>(v));
            line("write " + std::to_string(link.write(bytes.data(), bytes.size())));
        } else if (cmd == "repeat") {
            long times = 0;
            in >> times;
            std::vector<INT8U> bytes;
            for (unsigned v; in >> std::hex >> v;) bytes.push_back(static_cast<INT8U>(v));
            const auto begin = std::chrono::steady_clock::now();
            long whole = 0;
            INT32U last = 0;
            while (whole < times) {
                last = link.write(bytes.data(), bytes.size());
                if (last != bytes.size()) break;
                ++whole;
            }
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - begin);
            line("repeated " + std::to_string(whole) + " last " + std::to_string(last) + " ms " +
                 std::to_string(ms.count()));
        } else if (cmd == "wait") {
            int ms = 0;
            in >> ms;
            line(link.waitReadable(ms) ? "wait 1" : "wait 0");
        } else if (cmd == "reopen") {
            INT32U rate = 0;
            int times = 0;
            in >> rate >> times;
            reopenWhileReading(link, rate, times);
        } else if (cmd == "use") {
            int k = -1;
            in >> k;
            if (k < 0 || k >= kLinks) {
                line("unknown link");
                continue;
            }
            current = &links[k];
            line("using " + std::to_string(k));
        } else if (cmd == "wake") {
            link.waitWake();
            line("woken");
        } else if (cmd == "alarm") {
            int ms = 0;
            in >> ms;
            link.alarmSet(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
            line("alarm set");
        } else if (cmd == "watch") {
            std::string kind;
            int ms = 0;
            in >> kind >> ms;
            const WaitFor what = kind == "alarm"  ? WaitFor::alarm
                                 : kind == "wake" ? WaitFor::wakeOnly
                                                  : WaitFor::bytes;
            watch.start(link, what, ms);
            line("watching");
        } else if (cmd == "watched") {
            line(watch.state());
        } else if (cmd == "unwatch") {
            line(watch.join() ? "watch 1" : "watch 0");
        } else if (cmd == "quit") {
            break;
        } else {
            line("unknown " + cmd);
        }
    }
    watch.join();
    for (Link& l : links) l.close();
    return 0;
}
