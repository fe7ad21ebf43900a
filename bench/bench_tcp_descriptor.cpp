// Stream transfer through the descriptor layer beside plain socket loops, over
// loopback TCP and over a local (AF_UNIX) socket pair. Each iteration sends
// one block to an echo peer and reads it back three times, in an order that
// rotates from one iteration to the next: over a plain blocking socket, over
// a plain non-blocking socket that waits with poll before each call (what
// the descriptor does), and through CoIoTcpDescriptor's blockingWrite and
// blockingRead. The reported time is the descriptor's; the counters "ratio"
// and "ratio_poll" are descriptor time / plain blocking time and descriptor
// time / plain poll time. At least 10 iterations at 64 MiB (the bench stage
// repeats each program for the spread).
#include "CoIoTcpDescriptor.h"
#include "benchSockets.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace VelorinBench;
using Clock = std::chrono::steady_clock;

// The plain non-blocking loops: wait with poll, then one call.
bool pollSendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 5000) != 1)
            return false;
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EAGAIN)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool pollRecvAll(int fd, char* data, size_t size)
{
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return false;
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EAGAIN)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A loopback echo peer: every accepted connection gets a thread that reads
// blocks of the agreed size and sends each one back.
class EchoPeer {
public:
    explicit EchoPeer(size_t blockSize)
        : blockSize_(blockSize)
    {
        listener_ = listenLoopback(4, port_);
    }

    ~EchoPeer()
    {
        for (int fd : served_) {
            ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& t : threads_) {
            t.join();
        }
        for (int fd : served_) {
            ::close(fd);
        }
        ::close(listener_);
    }

    int port() const { return port_; }

    // Accepts the connection that the caller has just opened.
    void serveNext()
    {
        const int fd = ::accept(listener_, nullptr, nullptr);
        noDelay(fd);
        serve(fd);
    }

    // Echoes on a connected socket of any family (taken over).
    void serve(int fd)
    {
        served_.push_back(fd);
        threads_.emplace_back([fd, this] {
            std::vector<char> block(blockSize_);
            while (recvAll(fd, block.data(), block.size()) && sendAll(fd, block.data(), block.size())) {
            }
        });
    }

private:
    size_t blockSize_;
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> served_;
    std::vector<std::thread> threads_;
};

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// One connected socket of the family whose other end the peer echoes on.
int echoedSocket(EchoPeer& peer, bool local)
{
    if (!local) {
        const int fd = connectPlain(peer.port());
        if (fd >= 0)
            peer.serveNext();
        return fd;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return -1;
    peer.serve(pair[1]);
    return pair[0];
}

void BM_Echo(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    const bool local = state.range(1) != 0;
    EchoPeer peer(size);

    const int plain = echoedSocket(peer, local);
    const int polled = echoedSocket(peer, local);
    const int wrapped = echoedSocket(peer, local);
    if (plain < 0 || polled < 0 || wrapped < 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    ::fcntl(polled, F_SETFL, ::fcntl(polled, F_GETFL) | O_NONBLOCK);
    // The library path, as the descriptor of a connected socket (it leaves
    // the socket non-blocking, like a connecting descriptor does).
    ::fcntl(wrapped, F_SETFL, ::fcntl(wrapped, F_GETFL) | O_NONBLOCK);
    Velorin::CoIoTcpDescriptor descriptor(wrapped);

    std::vector<char> out(size, 'v');
    std::vector<char> in(size);
    Clock::duration totals[3] = {};
    const int count = static_cast<int>(size);
    size_t iteration = 0;
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            const int path = static_cast<int>((iteration + static_cast<size_t>(k)) % 3);
            const auto t0 = Clock::now();
            bool ok;
            if (path == 0)
                ok = sendAll(plain, out.data(), size) && recvAll(plain, in.data(), size);
            else if (path == 1)
                ok = pollSendAll(polled, out.data(), size) && pollRecvAll(polled, in.data(), size);
            else
                ok = descriptor.blockingWrite(out.data(), static_cast<unsigned int>(size)) == count &&
                     descriptor.blockingRead(in.data(), static_cast<unsigned int>(size)) == count;
            const auto took = Clock::now() - t0;
            if (!ok) {
                state.SkipWithError("transfer failed");
                break;
            }
            totals[path] += took;
            if (path == 2)
                state.SetIterationTime(seconds(took));
        }
        ++iteration;
    }
    ::close(plain);
    ::close(polled);
    descriptor.close();

    const double iterations = static_cast<double>(state.iterations());
    const double mib = 2.0 * static_cast<double>(size) / (1024.0 * 1024.0);
    if (iterations > 0 && seconds(totals[0]) > 0 && seconds(totals[1]) > 0) {
        state.counters["plain_MiBps"] = mib * iterations / seconds(totals[0]);
        state.counters["poll_MiBps"] = mib * iterations / seconds(totals[1]);
        state.counters["descriptor_MiBps"] = mib * iterations / seconds(totals[2]);
        state.counters["ratio"] = seconds(totals[2]) / seconds(totals[0]);
        state.counters["ratio_poll"] = seconds(totals[2]) / seconds(totals[1]);
    }
}

} // namespace

// Fixed iteration counts: the 64 MiB cases get 10.
int main(int argc, char** argv)
{
    for (int64_t local : {0, 1}) {
        for (int64_t size = 1 << 20; size <= (64 << 20); size *= 4) {
            const int64_t iterations = std::max<int64_t>(10, 10 * ((64 << 20) / size) / 4);
            benchmark::RegisterBenchmark(local ? "BM_Echo/local" : "BM_Echo/tcp", BM_Echo)
                ->ArgNames({"bytes", "local"})
                ->Args({size, local})
                ->Iterations(iterations)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
