// The synchronous "_ping" round trip on loopback: the library's client
// (rcAPI) and server (rcServerContext) beside plain-socket ones doing the
// same lines.
//
// Plain servers:
//   blocking  one thread per connection: one blocking recv, one send
//   poll      the shape of the library's server: one thread, one poll over
//             every connection, then per ready connection one recv without
//             waiting and one send per complete line
//
// BM_PingRoundTrip: each iteration makes one round trip of each pair, in an
// order that rotates from one iteration to the next:
//   plain     plain client -> plain blocking server (the baseline)
//   rc        library client -> library server
//   client    library client -> plain blocking server (what the client adds)
//   server    plain client -> library server (what the server adds)
//   poll      plain client -> plain poll server
// Counters: p50 of each in microseconds and each p50 over the plain p50
// ("ratio_both", "ratio_client", "ratio_server"), and the library server's
// p50 over the poll server's ("ratio_server_poll").
//
// BM_PingThroughput/clients:N: N plain clients, each on a thread of its own,
// make round trips as fast as they can against the plain poll server and
// against the library server, the two in turn within each iteration (the
// first alternating); "ratio_calls" is the median over the iterations of
// the library server's calls per second over the poll server's in the same
// iteration, beside the median rates, and the processor time each server
// thread spent per call.
//
// `scripts/velorin.sh bench` runs the program once on two fixed cores and
// once free. Within that, BM_PingRoundTrip keeps its client on the first
// core and every server on the second (RoundTripPlacement), so that every
// pair wakes its server the same way.
#include "rcAPI.h"
#include "rcCommand.h"
#include "rcConnectionInfo.h"
#include "rcServerContext.h"

#include "benchSockets.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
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

// CPU seconds a thread has used so far.
double cpuSeconds(std::thread& thread)
{
    clockid_t clock;
    timespec ts{};
    if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || clock_gettime(clock, &ts) != 0)
        return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The plain blocking server: answers every request line with the reply
// line, one thread per connection.
class BlockingPeer {
public:
    BlockingPeer()
    {
        listener_ = listenLoopback(64, port_);
        acceptor_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept(listener_, nullptr, nullptr);
                if (fd < 0)
                    return;
                noDelay(fd);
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
    ~BlockingPeer()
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

// The plain poll server: one thread, one poll per pass over a wake-up pipe,
// the listener and every connection; a ready connection gets one recv of up
// to 8191 bytes without waiting, and one send of the reply per complete line.
class PollPeer {
public:
    PollPeer()
    {
        listener_ = listenLoopback(64, port_);
        if (::pipe(wake_) != 0)
            wake_[0] = wake_[1] = -1;
        thread_ = std::thread([this] { loop(); });
    }
    ~PollPeer()
    {
        if (::write(wake_[1], "q", 1) < 0) {
        }
        thread_.join();
        for (size_t i = 2; i < fds_.size(); ++i)
            ::close(fds_[i].fd);
        ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    int port() const { return port_; }
    double cpu() { return cpuSeconds(thread_); }

private:
    void loop()
    {
        fds_.push_back({wake_[0], POLLIN, 0});
        fds_.push_back({listener_, POLLIN, 0});
        char buffer[8191];
        for (;;) {
            if (::poll(fds_.data(), fds_.size(), -1) < 0)
                continue;
            if (fds_[0].revents)
                return;
            if (fds_[1].revents & POLLIN) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd >= 0) {
                    noDelay(fd);
                    fds_.push_back({fd, POLLIN, 0});
                }
            }
            for (size_t i = fds_.size(); i-- > 2;) {
                if (!fds_[i].revents)
                    continue;
                const ssize_t n = ::recv(fds_[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    ::close(fds_[i].fd);
                    fds_.erase(fds_.begin() + static_cast<long>(i));
                    continue;
                }
                if (n < 0)
                    continue;
                // One reply per LF.
                const char* p = buffer;
                const char* const end = buffer + n;
                while (const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) {
                    ::send(fds_[i].fd, REPLY, sizeof REPLY - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                    p = lf + 1;
                }
            }
        }
    }

    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::vector<pollfd> fds_;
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
    double cpu() { return cpuSeconds(thread_); }

private:
    Velorin::rcServerContext server_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

// The login line of a plain client to the library's server (the plain
// servers take the same line and answer it like any other).
std::string loginLine()
{
    Velorin::rcConnectionInfo record(1);
    record.setSerial(77);
    Velorin::rcCommand login;
    login.setType(Velorin::rcCommand::TYPE_SYNC);
    login.setObject("0");
    login.setMethod(Velorin::rcSysCalls::CALL_LOGIN);
    login.setValue(record.toAttrStream());
    return login.escapedCommand();
}

bool plainRoundTrip(int fd, std::string& line)
{
    return sendAll(fd, REQUEST, sizeof REQUEST - 1) && readLine(fd, line);
}

void BM_PingRoundTrip(benchmark::State& state)
{
    BlockingPeer blockingPeer;
    PollPeer pollPeer;
    LibraryPeer libraryPeer;
    const int plainToPlain = connectPlain(blockingPeer.port());
    const int plainToPoll = connectPlain(pollPeer.port());
    const int plainToLibrary = libraryPeer.valid() ? loggedInPlain(libraryPeer.port(), loginLine()) : -1;
    const unsigned short version[] = {2020, 1, 0, 201};
    Velorin::rcAPI toLibrary(version, 4), toPlain(version, 4);
    auto closeAll = [&] {
        for (int fd : {plainToPlain, plainToPoll, plainToLibrary})
            if (fd >= 0)
                ::close(fd);
    };
    if (plainToPlain < 0 || plainToPoll < 0 || plainToLibrary < 0 ||
        !toLibrary.connect("127.0.0.1", libraryPeer.port(), 5000) ||
        !toPlain.connect("127.0.0.1", blockingPeer.port(), 5000)) {
        state.SkipWithError(("set-up failed: " + toLibrary.lastError() + toPlain.lastError()).c_str());
        closeAll();
        return;
    }

    enum { PLAIN, BOTH, CLIENT, SERVER, POLL, PAIRS };
    std::vector<double> times[PAIRS];
    for (auto& t : times)
        t.reserve(static_cast<size_t>(state.max_iterations));
    std::string line, result;
    auto roundTrip = [&](int pair) -> bool {
        switch (pair) {
        case PLAIN:
            return plainRoundTrip(plainToPlain, line);
        case SERVER:
            return plainRoundTrip(plainToLibrary, line);
        case POLL:
            return plainRoundTrip(plainToPoll, line);
        case BOTH:
            return toLibrary.call(0, Velorin::rcSysCalls::CALL_PING, "", true, result, 5000);
        default:
            return toPlain.call(0, Velorin::rcSysCalls::CALL_PING, "", true, result, 5000);
        }
    };
    // Every server thread has served once before the threads are placed.
    for (int pair = 0; pair < PAIRS; ++pair) {
        if (!roundTrip(pair)) {
            state.SkipWithError("warm-up round trip failed");
            closeAll();
            return;
        }
    }
    const RoundTripPlacement placement;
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
    closeAll();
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
    state.counters["poll_p50_us"] = p50[POLL];
    state.counters["plain_p99_us"] = percentileUs(times[PLAIN], 0.99);
    state.counters["rc_p99_us"] = percentileUs(times[BOTH], 0.99);
    state.counters["ratio_both"] = p50[PLAIN] > 0 ? p50[BOTH] / p50[PLAIN] : 0.0;
    state.counters["ratio_client"] = p50[PLAIN] > 0 ? p50[CLIENT] / p50[PLAIN] : 0.0;
    state.counters["ratio_server"] = p50[PLAIN] > 0 ? p50[SERVER] / p50[PLAIN] : 0.0;
    state.counters["ratio_server_poll"] = p50[POLL] > 0 ? p50[SERVER] / p50[POLL] : 0.0;
}

// N client threads, each on its own connection to one server; on each
// round the main thread lets them all make their calls and waits for the
// last to finish.
class ClientGroup {
public:
    ClientGroup(const std::vector<int>& fds, int callsPerRound) : calls_(callsPerRound)
    {
        for (int fd : fds)
            threads_.emplace_back([this, fd] { work(fd); });
    }
    ~ClientGroup()
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            quit_ = true;
        }
        start_.notify_all();
        for (auto& t : threads_)
            t.join();
    }
    // One round: every client makes its calls. The seconds it took, or a
    // negative value when a call failed.
    double round()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        running_ = static_cast<int>(threads_.size());
        ++generation_;
        const auto t0 = Clock::now();
        start_.notify_all();
        done_.wait(lock, [&] { return running_ == 0; });
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        return failed_ ? -1.0 : seconds;
    }

private:
    void work(int fd)
    {
        uint64_t seen = 0;
        std::string line;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                start_.wait(lock, [&] { return quit_ || generation_ != seen; });
                if (quit_)
                    return;
                seen = generation_;
            }
            bool ok = true;
            for (int i = 0; i < calls_ && ok; ++i)
                ok = plainRoundTrip(fd, line);
            std::lock_guard<std::mutex> guard(mutex_);
            failed_ = failed_ || !ok;
            if (--running_ == 0)
                done_.notify_one();
        }
    }

    const int calls_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    uint64_t generation_ = 0;
    int running_ = 0;
    bool quit_ = false;
    bool failed_ = false;
    std::vector<std::thread> threads_;
};

void BM_PingThroughput(benchmark::State& state)
{
    const int clients = static_cast<int>(state.range(0));
    // About 1000 calls per server and round, spread over the clients: short
    // rounds, so that the two of an iteration see the same machine.
    const int callsPerClient = std::max(50, 1000 / clients);
    PollPeer pollPeer;
    LibraryPeer libraryPeer;
    std::vector<int> toPoll, toLibrary;
    for (int i = 0; i < clients; ++i) {
        toPoll.push_back(loggedInPlain(pollPeer.port(), loginLine()));
        toLibrary.push_back(libraryPeer.valid() ? loggedInPlain(libraryPeer.port(), loginLine()) : -1);
    }
    auto closeAll = [&] {
        for (const auto* fds : {&toPoll, &toLibrary})
            for (int fd : *fds)
                if (fd >= 0)
                    ::close(fd);
    };
    if (std::count(toPoll.begin(), toPoll.end(), -1) + std::count(toLibrary.begin(), toLibrary.end(), -1) > 0) {
        state.SkipWithError("set-up failed");
        closeAll();
        return;
    }
    std::vector<double> pollRates, libraryRates, pairRatios;
    double pollCpu = 0, libraryCpu = 0;
    {
        ClientGroup pollGroup(toPoll, callsPerClient), libraryGroup(toLibrary, callsPerClient);
        const double calls = static_cast<double>(clients) * callsPerClient;
        bool pollFirst = true;
        for (auto _ : state) {
            double total = 0;
            for (int k = 0; k < 2; ++k) {
                const bool poll = (k == 0) == pollFirst;
                const double cpu0 = poll ? pollPeer.cpu() : libraryPeer.cpu();
                const double seconds = (poll ? pollGroup : libraryGroup).round();
                if (seconds <= 0) {
                    state.SkipWithError("round trip failed");
                    break;
                }
                (poll ? pollCpu : libraryCpu) += (poll ? pollPeer.cpu() : libraryPeer.cpu()) - cpu0;
                (poll ? pollRates : libraryRates).push_back(calls / seconds);
                total += seconds;
            }
            if (pollRates.size() == libraryRates.size())
                pairRatios.push_back(libraryRates.back() / pollRates.back());
            pollFirst = !pollFirst;
            state.SetIterationTime(total);
        }
    }
    closeAll();
    if (pollRates.empty() || libraryRates.empty())
        return;
    state.counters["poll_calls_per_s"] = median(pollRates);
    state.counters["rc_calls_per_s"] = median(libraryRates);
    state.counters["ratio_calls"] = median(pairRatios);
    // The server thread's processor time per call (user and system).
    const double calls = static_cast<double>(clients) * callsPerClient * static_cast<double>(pollRates.size());
    state.counters["poll_cpu_us_per_call"] = pollCpu / calls * 1e6;
    state.counters["rc_cpu_us_per_call"] = libraryCpu / calls * 1e6;
}

} // namespace

BENCHMARK(BM_PingRoundTrip)->Iterations(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PingThroughput)
    ->ArgName("clients")
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
