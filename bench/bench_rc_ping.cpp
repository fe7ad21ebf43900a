// The synchronous "_ping" round trip through rcAPI and rcServerContext on
// loopback, beside a plain-socket ping-pong of the same request and reply
// lines. Each iteration makes one plain round trip and one library call; the
// reported time is the library's. Counters: p50 and p99 latencies of both in
// microseconds, calls per second of both, and "ratio" = library p50 / plain
// p50 (the aim is at most 1.3).
#include "rcAPI.h"
#include "rcServerContext.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char REQUEST[] = "sync 0 _ping \n";
const char REPLY[] = "ok \n";

bool sendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads up to and including one LF (lines here are short and one at a time).
bool readLine(int fd, std::string& line)
{
    line.clear();
    char buf[256];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        line.append(buf, static_cast<size_t>(n));
        if (line.back() == '\n')
            return true;
    }
}

// The plain peer: answers every request line with the reply line.
class PlainPeer {
public:
    PlainPeer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a;
        std::memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), len);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            served_ = ::accept(listener_, nullptr, nullptr);
            const int one = 1;
            ::setsockopt(served_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::string line;
            while (readLine(served_, line) && sendAll(served_, REPLY, sizeof REPLY - 1)) {
            }
        });
    }
    ~PlainPeer()
    {
        ::shutdown(listener_, SHUT_RDWR);
        if (served_ >= 0)
            ::shutdown(served_, SHUT_RDWR);
        thread_.join();
        if (served_ >= 0)
            ::close(served_);
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_ = -1;
    std::atomic<int> served_{-1};
    int port_ = 0;
    std::thread thread_;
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

int connectPlain(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

double percentileUs(std::vector<double>& seconds, double p)
{
    if (seconds.empty())
        return 0.0;
    const size_t k = std::min(seconds.size() - 1, static_cast<size_t>(p * static_cast<double>(seconds.size())));
    std::nth_element(seconds.begin(), seconds.begin() + static_cast<std::ptrdiff_t>(k), seconds.end());
    return seconds[k] * 1e6;
}

void BM_PingRoundTrip(benchmark::State& state)
{
    PlainPeer plainPeer;
    const int plain = connectPlain(plainPeer.port());
    LibraryPeer libraryPeer;
    const unsigned short version[] = {2020, 1, 0, 201};
    Velorin::rcAPI api(version, 4);
    if (plain < 0 || !libraryPeer.valid() || !api.connect("127.0.0.1", libraryPeer.port(), 5000)) {
        state.SkipWithError(("set-up failed: " + api.lastError()).c_str());
        if (plain >= 0)
            ::close(plain);
        return;
    }

    std::vector<double> plainTimes, libraryTimes;
    plainTimes.reserve(static_cast<size_t>(state.max_iterations));
    libraryTimes.reserve(static_cast<size_t>(state.max_iterations));
    std::string line, result;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!sendAll(plain, REQUEST, sizeof REQUEST - 1) || !readLine(plain, line)) {
            state.SkipWithError("plain round trip failed");
            break;
        }
        const auto t1 = Clock::now();
        if (!api.call(0, Velorin::rcSysCalls::CALL_PING, "", true, result, 5000)) {
            state.SkipWithError(result.c_str());
            break;
        }
        const auto t2 = Clock::now();
        plainTimes.push_back(std::chrono::duration<double>(t1 - t0).count());
        libraryTimes.push_back(std::chrono::duration<double>(t2 - t1).count());
        state.SetIterationTime(libraryTimes.back());
    }
    ::close(plain);
    api.disconnect();

    if (plainTimes.empty())
        return;
    double plainTotal = 0, libraryTotal = 0;
    for (double t : plainTimes)
        plainTotal += t;
    for (double t : libraryTimes)
        libraryTotal += t;
    const double plainP50 = percentileUs(plainTimes, 0.50);
    const double libraryP50 = percentileUs(libraryTimes, 0.50);
    state.counters["plain_p50_us"] = plainP50;
    state.counters["plain_p99_us"] = percentileUs(plainTimes, 0.99);
    state.counters["rc_p50_us"] = libraryP50;
    state.counters["rc_p99_us"] = percentileUs(libraryTimes, 0.99);
    state.counters["plain_calls_per_s"] = static_cast<double>(plainTimes.size()) / plainTotal;
    state.counters["rc_calls_per_s"] = static_cast<double>(libraryTimes.size()) / libraryTotal;
    state.counters["ratio"] = plainP50 > 0 ? libraryP50 / plainP50 : 0.0;
}

} // namespace

BENCHMARK(BM_PingRoundTrip)->Iterations(20000)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
