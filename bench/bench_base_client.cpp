// The base service client against the loopback test service, beside the
// plain-socket ping-pong of the remote-call layer in the same run.
//
// BM_WarmPing: each iteration makes one plain round trip of a request line
// and its reply line, then one VelorinBaseClientAPI::ping on a connection
// that is already logged in; the reported time is the client's. Counters:
// p50 and p99 of both in microseconds and "ratio" = client p50 / plain p50.
//
// BM_ColdConnect: each iteration opens a plain connection and makes two
// round trips (the baseline of a login and one call), then makes a new
// VelorinClientConnection, connects, logs in and fetches the description
// with "GetDaemonInfo" and closes it again. Same counters.
//
// Discovery is replaced by a stand-in that knows no server: nothing is
// multicast, the connections go to the test service's address directly.
#include "VelorinBaseClientAPI.h"
#include "VelorinClientConnection.h"
#include "VelorinDiscovery.h"
#include "NoDiscovery.h"
#include "VelorinTestService.h"
#include "benchSockets.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace VelorinBench;
using Clock = std::chrono::steady_clock;

const char REQUEST[] = "sync 0 Ping \n";
const char REPLY[] = "ok \n";

// The plain peer: accepts connections one after the other and answers every
// request line with the reply line.
class PlainPeer {
public:
    PlainPeer()
    {
        listener_ = listenLoopback(16, port_);
        thread_ = std::thread([this] {
            while (!quit_) {
                pollfd p{listener_, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0)
                    continue;
                const int fd = ::accept(listener_, nullptr, nullptr);
                if (fd < 0)
                    continue;
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                std::string line;
                while (!quit_ && readLine(fd, line) && sendAll(fd, REPLY, sizeof REPLY - 1)) {
                }
                ::close(fd);
            }
        });
    }
    ~PlainPeer()
    {
        quit_ = true;
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

void report(benchmark::State& state, const std::vector<double>& plain, const std::vector<double>& client)
{
    if (plain.empty() || client.empty())
        return;
    const double plainP50 = percentileUs(plain, 0.50);
    const double clientP50 = percentileUs(client, 0.50);
    state.counters["plain_p50_us"] = plainP50;
    state.counters["plain_p99_us"] = percentileUs(plain, 0.99);
    state.counters["client_p50_us"] = clientP50;
    state.counters["client_p99_us"] = percentileUs(client, 0.99);
    state.counters["ratio"] = plainP50 > 0 ? clientP50 / plainP50 : 0.0;
}

// Discovery that knows no server and asks nobody: the connections go
// straight to the id's address, and nothing is multicast.
VelorinTest::NoDiscovery s_noDiscovery;
VelorinDiscovery* const s_previous = VelorinDiscovery::install(&s_noDiscovery);

struct Cache {
    Cache() { VelorinClientConnection::Shared::init(); }
    ~Cache() { VelorinClientConnection::Shared::uninit(); }
};

void BM_WarmPing(benchmark::State& state)
{
    Cache cache;
    PlainPeer plainPeer;
    const int plain = connectPlain(plainPeer.port());
    VelorinTest::TestService service;
    const VelorinServerId id(service.idText().c_str());
    VelorinClientConnection::Shared shared(id);
    VelorinBaseClientAPI client(*shared.get());
    if (plain < 0 || !service.valid() || !client.ping(5000)) {
        state.SkipWithError(("set-up failed: " + client.lastError()).c_str());
        if (plain >= 0)
            ::close(plain);
        return;
    }

    std::vector<double> plainTimes, clientTimes;
    plainTimes.reserve(static_cast<size_t>(state.max_iterations));
    clientTimes.reserve(static_cast<size_t>(state.max_iterations));
    std::string line;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!sendAll(plain, REQUEST, sizeof REQUEST - 1) || !readLine(plain, line)) {
            state.SkipWithError("plain round trip failed");
            break;
        }
        const auto t1 = Clock::now();
        if (!client.ping(5000)) {
            state.SkipWithError(client.lastError().c_str());
            break;
        }
        const auto t2 = Clock::now();
        plainTimes.push_back(std::chrono::duration<double>(t1 - t0).count());
        clientTimes.push_back(std::chrono::duration<double>(t2 - t1).count());
        state.SetIterationTime(clientTimes.back());
        // The service keeps every line; a long run must not grow it.
        if (clientTimes.size() % 4096 == 0)
            service.clearLog();
    }
    ::close(plain);
    report(state, plainTimes, clientTimes);
}

void BM_ColdConnect(benchmark::State& state)
{
    PlainPeer plainPeer;
    VelorinTest::TestService service;
    const VelorinServerId id(service.idText().c_str());
    if (!service.valid()) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::vector<double> plainTimes, clientTimes;
    std::string line;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const int plain = connectPlain(plainPeer.port());
        const bool plainOk = plain >= 0 && sendAll(plain, REQUEST, sizeof REQUEST - 1) && readLine(plain, line) &&
                             sendAll(plain, REQUEST, sizeof REQUEST - 1) && readLine(plain, line);
        if (plain >= 0)
            ::close(plain);
        if (!plainOk) {
            state.SkipWithError("plain round trips failed");
            break;
        }
        const auto t1 = Clock::now();
        try {
            VelorinClientConnection connection(id);
            connection.getDaemonInfo(false);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        const auto t2 = Clock::now();
        plainTimes.push_back(std::chrono::duration<double>(t1 - t0).count());
        clientTimes.push_back(std::chrono::duration<double>(t2 - t1).count());
        state.SetIterationTime(clientTimes.back());
    }
    report(state, plainTimes, clientTimes);
}

} // namespace

BENCHMARK(BM_WarmPing)->Iterations(20000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ColdConnect)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
