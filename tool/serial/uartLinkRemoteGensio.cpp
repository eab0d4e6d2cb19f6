// SPDX-License-Identifier: MIT
// The serial link's port on another machine, through libgensio: a
// "telnet(rfc2217)" client (ser2net's COM-port control: the far port's rate
// is set with SET-BAUDRATE and its answer checked) or a raw TCP stream.
//
// Each link has its own remote port (RemotePort) and at most one connection.
// libgensio runs the events of every link on one thread of its own (the
// service thread, made at the first remote open and kept for the life of
// the process). Its callbacks file what arrives into the connection's buffer
// and count each arrival under the link's waits' mutex, which is what the
// link's waits wait for; the link's primitives take from that buffer under
// the link's commLock. No call into libgensio is made while the connection's
// own lock or the waits' mutex is held, and the callbacks take neither
// commLock nor anything a libgensio call holds, so the two sides cannot wait
// for each other.
//
// Everything from the network is untrusted: the buffer is bounded (reading
// from the connection pauses while it is full), and the telnet layer is
// libgensio's. Nothing here listens on a port.
#include <gensio/gensio.h>
#include <gensio/gensio_err.h>
#include <gensio/sergensio.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "remoteAddress.h"
#include "uartLinkPort.h"

namespace quillon {

using namespace linkcore;

namespace {

using namespace std::chrono_literals;

// How long a name may take to resolve, a connection to open (with its
// telnet negotiation), and the server to answer a control request. A retry
// of a lost connection connects for at most a second, since it holds the
// port for that long.
constexpr auto kResolveTime = 5s;
constexpr auto kConnectTime = 5s;
constexpr auto kRetryConnectTime = 1s;
constexpr auto kControlTime = 2s;
constexpr auto kCloseTime = 2s;
// What is kept of received bytes not yet read; reading from the connection
// pauses above it.
constexpr std::size_t kBufferMax = 64 * 1024;

// One connection. Made by the open, ended by the release; a connection whose
// close libgensio never confirmed is kept (its callbacks may still come), and
// with it the waits' state of its link, which its callbacks count arrivals
// in even after the link has gone.
struct Connection {
    explicit Connection(std::shared_ptr<Waits> w) : waits(std::move(w)) {}
    const std::shared_ptr<Waits> waits;
    gensio* io = nullptr;
    std::mutex lock;  // guards what follows
    std::condition_variable changed;
    std::vector<INT8U> received;
    bool readPaused = false;
    bool gone = false;
    std::string goneWhy;
    bool writable = true;
    bool opened = false;
    int openError = 0;
    bool closed = false;
    // The answers to control requests: done and the value or error.
    struct Answer {
        bool done = false;
        int error = 0;
        unsigned value = 0;
    };
    Answer baud, datasize, parity, stopbits;
};

// Arrivals on a connection (bytes, its end, room to write), counted under
// its link's waits' mutex for the link's waits.
void arrived(Connection* c)
{
    Waits& w = *c->waits;
    {
        std::lock_guard<std::mutex> g(w.mutex);
        ++w.arrivals;
    }
    w.cv.notify_all();
}

// The service thread and libgensio's OS layer, for every link of the
// process: libgensio's OS layer wakes its service thread with a signal whose
// handler is the process's (one handler a signal), and one thread serves any
// number of connections, so a link of its own would only add threads.
gensio_os_funcs* osFuncs = nullptr;

void wakeSignalHandler(int) {}

void serviceLoop(std::promise<gensio_os_funcs*>* made)
{
    // The wake signal libgensio sends this thread stays blocked here except
    // inside its own waits.
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, GENSIO_DEF_WAKE_SIG);
    pthread_sigmask(SIG_BLOCK, &wake, nullptr);
    gensio_os_funcs* o = nullptr;
    if (gensio_default_os_hnd(GENSIO_DEF_WAKE_SIG, &o) != 0) o = nullptr;
    made->set_value(o);
    if (o == nullptr) return;
    for (;;) {
        gensio_time t{1, 0};
        (void)gensio_os_funcs_service(o, &t);
    }
}

// libgensio's OS layer with its thread running; null when it cannot be had.
gensio_os_funcs* osFuncsGet()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction found {};
        if (sigaction(GENSIO_DEF_WAKE_SIG, nullptr, &found) == 0 && found.sa_handler == SIG_DFL) {
            struct sigaction quiet {};
            quiet.sa_handler = wakeSignalHandler;
            quiet.sa_flags = SA_RESTART;
            sigemptyset(&quiet.sa_mask);
            (void)sigaction(GENSIO_DEF_WAKE_SIG, &quiet, nullptr);
        }
        std::promise<gensio_os_funcs*> made;
        std::future<gensio_os_funcs*> got = made.get_future();
        try {
            std::thread(serviceLoop, &made).detach();
            osFuncs = got.get();
        } catch (const std::system_error&) {
            osFuncs = nullptr;
        }
    });
    return osFuncs;
}

int onEvent(gensio* io, void* user, int event, int err, unsigned char* buf, gensiods* buflen,
            const char* const*)
{
    auto* c = static_cast<Connection*>(user);
    switch (event) {
        case GENSIO_EVENT_READ: {
            bool pause = false;
            {
                std::lock_guard<std::mutex> g(c->lock);
                if (err != 0) {
                    if (!c->gone) c->goneWhy = gensio_err_to_str(err);
                    c->gone = true;
                    pause = true;
                    if (buflen != nullptr) *buflen = 0;
                } else {
                    const std::size_t room = kBufferMax - std::min(kBufferMax, c->received.size());
                    const std::size_t take = std::min<std::size_t>(room, *buflen);
                    c->received.insert(c->received.end(), buf, buf + take);
                    if (take < *buflen) c->readPaused = pause = true;
                    *buflen = take;
                }
            }
            if (pause) gensio_set_read_callback_enable(io, false);
            arrived(c);
            return 0;
        }
        case GENSIO_EVENT_WRITE_READY:
            gensio_set_write_callback_enable(io, false);
            {
                std::lock_guard<std::mutex> g(c->lock);
                c->writable = true;
            }
            arrived(c);
            return 0;
        default:
            return GE_NOTSUP;
    }
}

void onOpen(gensio*, int err, void* user)
{
    auto* c = static_cast<Connection*>(user);
    {
        std::lock_guard<std::mutex> g(c->lock);
        c->opened = true;
        c->openError = err;
        // Told under the lock: the waiter may end the connection at once.
        c->changed.notify_all();
    }
}

void onClose(gensio*, void* user)
{
    auto* c = static_cast<Connection*>(user);
    {
        std::lock_guard<std::mutex> g(c->lock);
        c->closed = true;
        // Told under the lock: the waiter may end the connection at once.
        c->changed.notify_all();
    }
}

Connection::Answer Connection::*answerOf(int which)
{
    switch (which) {
        case 0:
            return &Connection::baud;
        case 1:
            return &Connection::datasize;
        case 2:
            return &Connection::parity;
        default:
            return &Connection::stopbits;
    }
}

template <int Which>
void onAnswer(sergensio*, int err, unsigned int value, void* user)
{
    auto* c = static_cast<Connection*>(user);
    {
        std::lock_guard<std::mutex> g(c->lock);
        Connection::Answer& a = c->*answerOf(Which);
        a.done = true;
        a.error = err;
        a.value = value;
        // Told under the lock: the waiter may end the connection at once.
        c->changed.notify_all();
    }
}

// Ends a connection: closes it, waits a while for libgensio to confirm, and
// frees it. One whose close is not confirmed is freed without it, and its
// record kept, as its callbacks may still come.
void connectionEnd(Connection* c, bool wasOpened)
{
    bool closing = wasOpened && gensio_close(c->io, onClose, c) == 0;
    bool confirmed = !closing;
    if (closing) {
        std::unique_lock<std::mutex> g(c->lock);
        confirmed = c->changed.wait_for(g, kCloseTime, [c] { return c->closed; });
    }
    gensio_free(c->io);
    if (confirmed) delete c;
}

// Resolves the address within its time; the numeric address ("ipv4,1.2.3.4"
// or "ipv6,::1" as libgensio reads it), or "" with the reason in `why`. The
// look-up runs on a thread of its own, which a look-up that overruns is left
// to finish alone (its answer then goes nowhere).
std::string resolve(const RemoteAddress& a, std::string& why)
{
    struct LookUp {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        int status = 0;
        std::string numeric;
    };
    auto state = std::make_shared<LookUp>();
    try {
        std::thread([state, host = a.host] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            const int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
            std::string numeric;
            for (const addrinfo* ai = status == 0 ? found : nullptr; ai != nullptr && numeric.empty();
                 ai = ai->ai_next) {
                if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
                char text[NI_MAXHOST];
                if (getnameinfo(ai->ai_addr, ai->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) !=
                    0)
                    continue;
                numeric = std::string(ai->ai_family == AF_INET ? "ipv4," : "ipv6,") + text;
            }
            if (found != nullptr) freeaddrinfo(found);
            {
                std::lock_guard<std::mutex> g(state->lock);
                state->finished = true;
                state->status = status;
                state->numeric = numeric;
            }
            state->done.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        why = "cannot resolve " + a.host + ": " + e.what();
        return "";
    }
    std::unique_lock<std::mutex> g(state->lock);
    if (!state->done.wait_for(g, kResolveTime, [&] { return state->finished; })) {
        why = "cannot resolve " + a.host + ": no answer from the name service within " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kResolveTime).count()) + " s";
        return "";
    }
    if (state->status != 0) {
        why = "cannot resolve " + a.host + ": " + gai_strerror(state->status);
        return "";
    }
    if (state->numeric.empty()) why = "cannot resolve " + a.host + ": it has no IPv4 or IPv6 address";
    return state->numeric;
}

std::string secondsText(std::chrono::milliseconds d)
{
    return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + " s"
                                 : std::to_string(d.count()) + " ms";
}

// The remote port of one link.
class RemotePort final : public Port {
public:
    explicit RemotePort(Core& link) : link_(link) {}
    ~RemotePort() override = default;
    RemotePort(const RemotePort&) = delete;
    RemotePort& operator=(const RemotePort&) = delete;

    long readSome(INT8U* into, std::size_t max) override;
    long writeSome(const INT8U* bytes, std::size_t n) override;
    // Bytes given to the connection are on their way: nothing can take them
    // back.
    void writeDiscard() override {}
    int roomWaitBegin() override;
    bool roomWait(int token) override;
    WatchBegin watchBegin(PortWatch& watch) override;
    WatchEnd watchWait(PortWatch& watch, Clock::time_point deadline) override;
    bool hungUp() override;
    bool handleOpen(const char* device, INT32U rate, bool retake, int& error) override;
    void handleRelease() override;
    bool handleValid() override { return current_ != nullptr; }
    // A server that went away may come back at its address.
    bool deviceRetryable(const char*) override { return true; }
    OpenFailure failureOf(const std::string& device, int error) override;

private:
    bool farPortSet(Connection* c, const RemoteAddress& a, INT32U rate, std::string& why);
    Connection* connectionOpen(const RemoteAddress& a, INT32U rate, bool retake);

    Core& link_;
    // The session's connection and its address; guarded by commLock.
    Connection* current_ = nullptr;
    RemoteAddress currentAddress_;
    // The reason of the last failed open, for failureOf; guarded by commLock.
    std::string lastFailure_;
    OpenFailure::Reason lastReason_ = OpenFailure::Reason::other;
    // Whether the link has said that the server leaves control requests
    // unanswered; once a port, until the next open by the operator.
    bool silenceTold_ = false;
};

// Asks the far port for its rate and 8N1 and checks the answers: false with
// the reason when the rate is refused or not answered. Data size, parity
// and stop bits left unanswered are said once and do not stop the open.
bool RemotePort::farPortSet(Connection* c, const RemoteAddress& a, INT32U rate, std::string& why)
{
    sergensio* sio = gensio_to_sergensio(c->io);
    const std::string rateText = std::to_string(rate) + " bit/s";
    if (sio == nullptr) {
        why = "the connection to " + a.where() + " has no COM-port control";
        return false;
    }
    // The server's agreement to COM-port control may come after the
    // connection opened: until then a request is not supported.
    const auto end = Clock::now() + kControlTime;
    for (;;) {
        const int e = sergensio_baud(sio, rate, onAnswer<0>, c);
        if (e == 0) break;
        if (e == GE_NOTSUP && Clock::now() < end) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        why = e == GE_NOTSUP
                  ? "the server at " + a.where() + " did not agree to COM-port control (RFC 2217) within " +
                        secondsText(kControlTime)
                  : "the rate " + rateText + " could not be asked of " + a.where() + ": " +
                        gensio_err_to_str(e);
        return false;
    }
    const bool asked8 = sergensio_datasize(sio, 8, onAnswer<1>, c) == 0;
    const bool askedN = sergensio_parity(sio, SERGENSIO_PARITY_NONE, onAnswer<2>, c) == 0;
    const bool asked1 = sergensio_stopbits(sio, 1, onAnswer<3>, c) == 0;
    std::unique_lock<std::mutex> g(c->lock);
    (void)c->changed.wait_until(g, end, [&] { return c->baud.done || c->gone; });
    // An answer that came just before the end of the connection may be
    // handed over just after it.
    if (!c->baud.done && c->gone) (void)c->changed.wait_for(g, 100ms, [&] { return c->baud.done; });
    if (!c->baud.done) {
        why = c->gone
                  ? "the connection to " + a.where() +
                        " ended before its server answered the rate request (" + rateText + "): " + c->goneWhy
                  : "the server at " + a.where() + " did not answer the rate request (" + rateText +
                        ") within " + secondsText(kControlTime) + ": the rate is not known";
        return false;
    }
    if (c->baud.error != 0) {
        why = "the server at " + a.where() + " refused the rate " + rateText + ": " +
              gensio_err_to_str(c->baud.error);
        return false;
    }
    if (c->baud.value != rate) {
        why = "the server at " + a.where() + " refused the rate " + rateText + ": its port is at " +
              std::to_string(c->baud.value) + " bit/s";
        return false;
    }
    (void)c->changed.wait_until(g, end, [&] {
        return c->gone || ((!asked8 || c->datasize.done) && (!askedN || c->parity.done) &&
                           (!asked1 || c->stopbits.done));
    });
    const bool silent =
        (asked8 && !c->datasize.done) || (askedN && !c->parity.done) || (asked1 && !c->stopbits.done);
    const bool refused =
        (c->datasize.done && (c->datasize.error != 0 || c->datasize.value != 8)) ||
        (c->parity.done && (c->parity.error != 0 || c->parity.value != SERGENSIO_PARITY_NONE)) ||
        (c->stopbits.done && (c->stopbits.error != 0 || c->stopbits.value != 1));
    g.unlock();
    if (silent && !silenceTold_) {
        silenceTold_ = true;
        link_.say(("the server at " + a.where() +
                   " does not answer its control requests (data size, parity, stop bits) within " +
                   secondsText(kControlTime) + "; the run goes on without them\n")
                      .c_str());
    }
    if (refused)
        link_.say(
            ("串口设置出错! the server at " + a.where() + " keeps its port at other than 8N1\n").c_str());
    // The purge of both directions has no answer to wait for.
    (void)sergensio_flush(sio, SERGENSIO_FLUSH_RCV_XMIT_BUFFERS);
    return true;
}

// Opens a connection to `device` and sets its far port; null with the
// reason in lastFailure_.
Connection* RemotePort::connectionOpen(const RemoteAddress& a, INT32U rate, bool retake)
{
    const auto fail = [this](OpenFailure::Reason reason, const std::string& why) -> Connection* {
        lastReason_ = reason;
        lastFailure_ = why;
        return nullptr;
    };
    gensio_os_funcs* o = osFuncsGet();
    if (o == nullptr) return fail(OpenFailure::Reason::other, "libgensio could not be started");
    std::string why;
    const std::string numeric = resolve(a, why);
    if (numeric.empty()) return fail(OpenFailure::Reason::notPresent, why);
    const std::string spec = std::string(a.control ? "telnet(rfc2217)," : "") + "tcp(nodelay)," + numeric +
                             "," + std::to_string(a.port);
    auto* c = new Connection(link_.waits);
    if (const int e = str_to_gensio(spec.c_str(), o, onEvent, c, &c->io); e != 0) {
        delete c;
        return fail(OpenFailure::Reason::other,
                    "cannot connect to " + a.where() + ": " + gensio_err_to_str(e) + " (" + spec + ")");
    }
    if (const int e = gensio_open(c->io, onOpen, c); e != 0) {
        gensio_free(c->io);
        delete c;
        return fail(OpenFailure::Reason::notPresent,
                    "cannot connect to " + a.where() + ": " + gensio_err_to_str(e));
    }
    const auto limit = retake ? kRetryConnectTime : kConnectTime;
    bool opened;
    int error;
    {
        std::unique_lock<std::mutex> g(c->lock);
        opened = c->changed.wait_for(g, limit, [c] { return c->opened; });
        error = c->openError;
    }
    if (!opened) {
        // Freed unconfirmed: its open may still call back.
        gensio_free(c->io);
        return fail(OpenFailure::Reason::notPresent,
                    "cannot connect to " + a.where() + ": no connection within " +
                        secondsText(std::chrono::duration_cast<std::chrono::milliseconds>(limit)));
    }
    if (error != 0) {
        connectionEnd(c, false);
        return fail(error == GE_CONNREFUSE ? OpenFailure::Reason::notPresent : OpenFailure::Reason::other,
                    "cannot connect to " + a.where() + ": " + gensio_err_to_str(error));
    }
    gensio_set_read_callback_enable(c->io, true);
    if (a.control && !farPortSet(c, a, rate, why)) {
        connectionEnd(c, true);
        return fail(OpenFailure::Reason::other, "failed baud change: " + why);
    }
    return c;
}

long RemotePort::readSome(INT8U* into, std::size_t max)
{
    Connection* c = current_;
    std::size_t n = 0;
    bool resume = false;
    {
        std::lock_guard<std::mutex> g(c->lock);
        n = std::min(max, c->received.size());
        std::copy_n(c->received.begin(), n, into);
        c->received.erase(c->received.begin(), c->received.begin() + static_cast<std::ptrdiff_t>(n));
        if (n == 0 && c->gone) return kGone;
        if (c->readPaused && c->received.size() < kBufferMax / 2) {
            c->readPaused = false;
            resume = !c->gone;
        }
    }
    if (resume) gensio_set_read_callback_enable(c->io, true);
    return static_cast<long>(n);
}

long RemotePort::writeSome(const INT8U* bytes, std::size_t n)
{
    Connection* c = current_;
    {
        std::lock_guard<std::mutex> g(c->lock);
        if (c->gone) return kGone;
        c->writable = false;
    }
    gensiods count = 0;
    if (const int e = gensio_write(c->io, &count, bytes, n, nullptr); e != 0) {
        {
            std::lock_guard<std::mutex> g(c->lock);
            if (!c->gone) c->goneWhy = gensio_err_to_str(e);
            c->gone = true;
        }
        return kGone;
    }
    if (count < n) {
        gensio_set_write_callback_enable(c->io, true);
    } else {
        std::lock_guard<std::mutex> g(c->lock);
        c->writable = true;
    }
    return static_cast<long>(count);
}

int RemotePort::roomWaitBegin()
{
    std::lock_guard<std::mutex> w(link_.waits->mutex);
    return static_cast<int>(link_.waits->arrivals & 0x3fffffff);
}

bool RemotePort::roomWait(int token)
{
    Waits& waits = *link_.waits;
    std::unique_lock<std::mutex> w(waits.mutex);
    const unsigned long seen = waits.openCount;
    waits.cv.wait_for(w, 20ms, [&] {
        return static_cast<int>(waits.arrivals & 0x3fffffff) != token || waits.openCount != seen;
    });
    return true;
}

WatchBegin RemotePort::watchBegin(PortWatch& watch)
{
    std::lock_guard<std::mutex> w(link_.waits->mutex);
    watch.generation = link_.session.generation;
    watch.seen = link_.waits->openCount;
    watch.arrivals = link_.waits->arrivals;
    std::lock_guard<std::mutex> g(current_->lock);
    if (!current_->received.empty()) return WatchBegin::ready;
    return current_->gone ? WatchBegin::gone : WatchBegin::watching;
}

WatchEnd RemotePort::watchWait(PortWatch& watch, Clock::time_point deadline)
{
    Waits& waits = *link_.waits;
    std::unique_lock<std::mutex> w(waits.mutex);
    const bool ended = waits.cv.wait_until(w, deadline, [&] {
        return waits.arrivals != watch.arrivals || waits.wakePending || waits.openCount != watch.seen;
    });
    if (!ended) return WatchEnd::quiet;
    if (link_.wakeTakeLocked() || waits.openCount != watch.seen) return WatchEnd::ended;
    // Something arrived: bytes, or the end of the connection, which the read
    // finds (a hang-up is looked at under commLock).
    return WatchEnd::readable;
}

bool RemotePort::hungUp()
{
    if (current_ == nullptr) return false;
    std::lock_guard<std::mutex> g(current_->lock);
    return current_->gone && current_->received.empty();
}

bool RemotePort::handleOpen(const char* device, INT32U rate, bool retake, int& error)
{
    RemoteAddress a;
    std::string problem;
    error = 0;
    if (!remoteAddressParse(device, a, problem)) {
        lastReason_ = OpenFailure::Reason::noDevice;
        lastFailure_ = problem.empty() ? std::string(device) + " is no remote port" : problem;
        return false;
    }
    if (!retake) silenceTold_ = false;
    Connection* c = connectionOpen(a, rate, retake);
    if (c == nullptr) return false;
    current_ = c;
    currentAddress_ = a;
    ++link_.session.generation;
    link_.session.lost = false;
    link_.openCountBump();
    return true;
}

void RemotePort::handleRelease()
{
    if (current_ != nullptr) {
        Connection* c = current_;
        current_ = nullptr;
        bool gone;
        std::string why;
        {
            std::lock_guard<std::mutex> g(c->lock);
            gone = c->gone;
            why = c->goneWhy;
        }
        if (gone)
            link_.say(("the connection to " + currentAddress_.where() + " ended: " + why + "\n").c_str());
        connectionEnd(c, true);
    }
    link_.openCountBump();
}

OpenFailure RemotePort::failureOf(const std::string&, int error)
{
    OpenFailure f;
    f.reason = lastReason_;
    f.error = error;
    f.detail = lastFailure_;
    return f;
}

}  // namespace

std::string linkcore::remoteDeviceProblem(const std::string& device)
{
    RemoteAddress a;
    std::string problem;
    return remoteAddressParse(device, a, problem) ? "" : problem;
}

std::unique_ptr<Port> linkcore::remotePortMake(Core& link)
{
    return std::make_unique<RemotePort>(link);
}

}  // namespace quillon
