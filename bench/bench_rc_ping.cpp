// The synchronous "_ping" round trip on loopback: the library's client
// (rcAPI) and server (rcServerContext) against plain-socket ones doing the
// same lines with one send and one blocking receive per round trip. Each
// iteration makes one round trip of each pair, in an order that rotates
// from one iteration to the next:
//   plain     plain client -> plain server (the baseline)
//   rc        library client -> library server
//   client    library client -> plain server (what the client adds)
//   server    plain client -> library server (what the server adds)
// Counters: p50 of each in microseconds and each p50 over the plain p50
// ("ratio_both", "ratio_client", "ratio_server"; aims 1.25, 1.1, 1.15).
// Argument 1 pins every thread of the run to one CPU, 0 leaves them free.
#include "rcAPI.h"
#include "rcCommand.h"
#include "rcConnectionInfo.h"
#include "rcServerContext.h"

#include "benchSockets.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace VelorinBench;
using Clock = std::chrono::steady_clock;

const char REQUEST[] = "sync 0 _ping \n";
const char REPLY[] = "ok \n";

// The plain peer: answers every request line with the reply line, one
// thread per connection.
class PlainPeer {
public:
    PlainPeer()
    {
        listener_ = listenLoopback(8, port_);
        acceptor_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept(listener_, nullptr, nullptr);
                if (fd < 0)
                    return;
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                std::lock_guard<std::mutex> guard(mutex_);
                served_.push_back(fd);
                servers_.emplace_back([fd] {
                    std::string line;
                    while (readLine(fd, line) && sendAll(fd, REPLY, sizeof REPLY - 1)) {
                    }
                });
            }
        });
    }
    ~PlainPeer()
    {
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        for (int fd : served_)
            ::shutdown(fd, SHUT_RDWR);
        for (auto& t : servers_)
            t.join();
        for (int fd : served_)
            ::close(fd);
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> served_;
    std::vector<std::thread> servers_;
};

// The library's server with its loop on a thread.
class LibraryPeer {
public:
    LibraryPeer() : server_(-1)
    {
        thread_ = std::thread([this] {
            while (!quit_)
                server_.callIOHandlers(static_cast<timeval*>(nullptr));
        });
    }
    ~LibraryPeer()
    {
        quit_ = true;
        server_.cancel();
        thread_.join();
    }
    int port() const { return server_.getPort(); }
    bool valid() const { return server_.isValid(); }

private:
    Velorin::rcServerContext server_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

// A plain client logged in to the library's server.
int loggedInPlain(int port)
{
    const int fd = connectPlain(port);
    if (fd < 0)
        return -1;
    Velorin::rcConnectionInfo record(1);
    record.setSerial(77);
    Velorin::rcCommand login;
    login.setType(Velorin::rcCommand::TYPE_SYNC);
    login.setObject("0");
    login.setMethod(Velorin::rcSysCalls::CALL_LOGIN);
    login.setValue(record.toAttrStream());
    const std::string line = login.escapedCommand();
    std::string reply;
    if (!sendAll(fd, line.data(), line.size()) || !readLine(fd, reply) || reply != "ok \n") {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Pins the calling thread, and so the threads it creates, to the CPU it
// runs on; restores the old set when destroyed.
class Pinning {
public:
    explicit Pinning(bool pin) : pinned_(pin)
    {
        if (!pinned_)
            return;
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    ~Pinning()
    {
        if (pinned_)
            sched_setaffinity(0, sizeof saved_, &saved_);
    }

private:
    bool pinned_;
    cpu_set_t saved_;
};

void BM_PingRoundTrip(benchmark::State& state)
{
    Pinning pinning(state.range(0) != 0);
    PlainPeer plainPeer;
    LibraryPeer libraryPeer;
    const int plainToPlain = connectPlain(plainPeer.port());
    const int plainToLibrary = libraryPeer.valid() ? loggedInPlain(libraryPeer.port()) : -1;
    const unsigned short version[] = {2020, 1, 0, 201};
    Velorin::rcAPI toLibrary(version, 4), toPlain(version, 4);
    if (plainToPlain < 0 || plainToLibrary < 0 || !toLibrary.connect("127.0.0.1", libraryPeer.port(), 5000) ||
        !toPlain.connect("127.0.0.1", plainPeer.port(), 5000)) {
        state.SkipWithError(("set-up failed: " + toLibrary.lastError() + toPlain.lastError()).c_str());
        if (plainToPlain >= 0)
            ::close(plainToPlain);
        if (plainToLibrary >= 0)
            ::close(plainToLibrary);
        return;
    }

    enum { PLAIN, BOTH, CLIENT, SERVER, PAIRS };
    std::vector<double> times[PAIRS];
    for (auto& t : times)
        t.reserve(static_cast<size_t>(state.max_iterations));
    std::string line, result;
    auto roundTrip = [&](int pair) -> bool {
        switch (pair) {
        case PLAIN:
            return sendAll(plainToPlain, REQUEST, sizeof REQUEST - 1) && readLine(plainToPlain, line);
        case SERVER:
            return sendAll(plainToLibrary, REQUEST, sizeof REQUEST - 1) && readLine(plainToLibrary, line);
        case BOTH:
            return toLibrary.call(0, Velorin::rcSysCalls::CALL_PING, "", true, result, 5000);
        default:
            return toPlain.call(0, Velorin::rcSysCalls::CALL_PING, "", true, result, 5000);
        }
    };
    size_t iteration = 0;
    for (auto _ : state) {
        double total = 0;
        for (int k = 0; k < PAIRS; ++k) {
            const int pair = static_cast<int>((iteration + static_cast<size_t>(k)) % PAIRS);
            const auto t0 = Clock::now();
            if (!roundTrip(pair)) {
                state.SkipWithError("round trip failed");
                break;
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            times[pair].push_back(seconds);
            total += seconds;
        }
        ++iteration;
        state.SetIterationTime(total);
    }
    ::close(plainToPlain);
    ::close(plainToLibrary);
    toLibrary.disconnect();
    toPlain.disconnect();

    if (times[PLAIN].empty())
        return;
    double p50[PAIRS];
    for (int k = 0; k < PAIRS; ++k)
        p50[k] = percentileUs(times[k], 0.50);
    state.counters["plain_p50_us"] = p50[PLAIN];
    state.counters["rc_p50_us"] = p50[BOTH];
    state.counters["client_p50_us"] = p50[CLIENT];
    state.counters["server_p50_us"] = p50[SERVER];
    state.counters["plain_p99_us"] = percentileUs(times[PLAIN], 0.99);
    state.counters["rc_p99_us"] = percentileUs(times[BOTH], 0.99);
    state.counters["ratio_both"] = p50[PLAIN] > 0 ? p50[BOTH] / p50[PLAIN] : 0.0;
    state.counters["ratio_client"] = p50[PLAIN] > 0 ? p50[CLIENT] / p50[PLAIN] : 0.0;
    state.counters["ratio_server"] = p50[PLAIN] > 0 ? p50[SERVER] / p50[PLAIN] : 0.0;
}

} // namespace

BENCHMARK(BM_PingRoundTrip)->ArgName("pinned")->Arg(1)->Arg(0)->Iterations(20000)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
