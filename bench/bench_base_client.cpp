// The base service client against the loopback test service, beside plain
// sockets against a plain peer in the same run. The library is started
// (VelorinClientInit) for the whole program, as a program using it is.
//
// The plain peer parses what it receives as the test service does: the
// bytes through the request parser (rcCommand) a line at a time, a
// "_login" record checked (rcConnectionInfo), and answers "_login" and
// "Ping" with "ok" and "GetDaemonInfo" with the service's description,
// escaped; one connection at a time.
//
// BM_WarmPing: each iteration makes one plain round trip of a request line
// and its reply line, then one VelorinBaseClientAPI::ping on a connection
// that is already logged in; the reported time is the client's. Counters:
// p50 and p99 of both in microseconds and "ratio" = client p50 / plain p50.
// The client's thread stays on one core and every other thread on another
// (RoundTripPlacement).
//
// BM_ColdConnect: each iteration opens a plain connection and sends the
// client's own "_login" and "GetDaemonInfo" lines (taken from the service's
// log), reading each reply line; then makes a new VelorinClientConnection,
// connects, logs in and fetches the description with "GetDaemonInfo" and
// closes it again. Same counters.
//
// Discovery is replaced by a stand-in that knows no server: nothing is
// multicast, the connections go to the test service's address directly.
#include "VelorinBaseClientAPI.h"
#include "VelorinClientAPI.h"
#include "VelorinClientConnection.h"
#include "VelorinDiscovery.h"
#include "NoDiscovery.h"
#include "VelorinTestService.h"
#include "benchSockets.h"

#include "rcCommand.h"
#include "rcConnectionInfo.h"
#include "rcResult.h"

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

// The plain peer: accepts connections one after the other and answers each
// request line as the test service would.
class PlainPeer {
public:
    explicit PlainPeer(const std::string& description) : description_(description)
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
                noDelay(fd);
                serve(fd);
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
    void serve(int fd)
    {
        Velorin::rcCommand command;
        Velorin::rcResult result;
        char buffer[8191];
        bool loggedIn = false;
        while (!quit_) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            // The parser takes the bytes a line at a time, as the service's.
            for (size_t i = 0; i < static_cast<size_t>(n);) {
                bool complete = false;
                i += command.appendChars(buffer + i, static_cast<size_t>(n) - i, complete);
                if (!complete)
                    continue;
                const char* const method = command.method();
                result.reset();
                result.setCode(Velorin::rcResult::CODE_OK);
                if (std::strcmp(method, "_login") == 0) {
                    loggedIn = Velorin::rcConnectionInfo(command.value(), nullptr).isValid();
                    if (!loggedIn) {
                        result.setCode(Velorin::rcResult::CODE_ERROR);
                        result.setValue("Authentication failed for client's login information");
                    }
                } else if (!loggedIn) {
                    return;
                } else if (std::strcmp(method, "GetDaemonInfo") == 0) {
                    result.setValue(description_.c_str());
                }
                command.reset();
                const std::string reply = result.escapedCommand();
                if (!sendAll(fd, reply.data(), reply.size()))
                    return;
            }
        }
    }

    const std::string description_;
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

// The last line of a method that the service received (empty when none).
std::string lastLine(const VelorinTest::TestService& service, const char* method)
{
    const auto lines = service.lines(method);
    return lines.empty() ? std::string() : lines.back();
}

void BM_WarmPing(benchmark::State& state)
{
    VelorinTest::TestService service;
    PlainPeer plainPeer(service.descriptionText());
    const VelorinServerId id(service.idText().c_str());
    VelorinClientConnection::Shared shared(id);
    VelorinBaseClientAPI client(*shared.get());
    const bool ready = service.valid() && client.ping(5000);
    // Logged in with the client's own line.
    const int plain = ready ? loggedInPlain(plainPeer.port(), lastLine(service, "_login")) : -1;
    if (plain < 0) {
        state.SkipWithError(("set-up failed: " + client.lastError()).c_str());
        if (plain >= 0)
            ::close(plain);
        return;
    }

    std::vector<double> plainTimes, clientTimes;
    plainTimes.reserve(static_cast<size_t>(state.max_iterations));
    clientTimes.reserve(static_cast<size_t>(state.max_iterations));
    std::string line;
    // The client here, the service, the plain peer and the library's threads
    // on another core, so that both round trips wake their server the same
    // way.
    const RoundTripPlacement placement;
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
    VelorinTest::TestService service;
    PlainPeer plainPeer(service.descriptionText());
    const VelorinServerId id(service.idText().c_str());
    if (!service.valid()) {
        state.SkipWithError("set-up failed");
        return;
    }
    // The client's own lines, for the plain connection to send.
    try {
        VelorinClientConnection connection(id);
        connection.getDaemonInfo(false);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const std::string login = lastLine(service, "_login"), info = lastLine(service, "GetDaemonInfo");
    if (login.empty() || info.empty()) {
        state.SkipWithError("the client's lines are not in the service's log");
        return;
    }
    std::vector<double> plainTimes, clientTimes;
    std::string line;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const int plain = loggedInPlain(plainPeer.port(), login);
        const bool plainOk =
            plain >= 0 && sendAll(plain, info.data(), info.size()) && readLine(plain, line) && line.size() > 3;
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
        // The service keeps every line; a long run must not grow it.
        if (clientTimes.size() % 256 == 0)
            service.clearLog();
    }
    report(state, plainTimes, clientTimes);
}

} // namespace

BENCHMARK(BM_WarmPing)->Iterations(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ColdConnect)->Iterations(500)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    VelorinTest::NoDiscovery noDiscovery;
    VelorinDiscovery* const previous = VelorinDiscovery::install(&noDiscovery);
    int status = 0;
    {
        VelorinClient library;
        if (library.init())
            benchmark::RunSpecifiedBenchmarks();
        else
            status = 1;
    }
    VelorinDiscovery::install(previous);
    benchmark::Shutdown();
    return status;
}
