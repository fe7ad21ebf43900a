// Loopback TCP transfer through the descriptor layer beside a plain socket
// loop. Each iteration sends one block to an echo peer and reads it back,
// once over a plain blocking socket and once through CoIoTcpDescriptor's
// blockingWrite/blockingRead. The reported time is the descriptor's; the
// counter "ratio" is descriptor time / plain time.
#include "CoIoTcpDescriptor.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool sendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool recvAll(int fd, char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0) {
            return false;
        }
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
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address;
        std::memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 4);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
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
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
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

void BM_LoopbackEcho(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    EchoPeer peer(size);

    // The plain path: a blocking socket and send/recv loops.
    const int plain = ::socket(AF_INET, SOCK_STREAM, 0);
    {
        sockaddr_in address;
        std::memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(peer.port()));
        const int one = 1;
        ::setsockopt(plain, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        if (::connect(plain, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            state.SkipWithError("plain connect failed");
            ::close(plain);
            return;
        }
    }
    peer.serveNext();

    // The library path.
    Velorin::CoIoTcpDescriptor descriptor("127.0.0.1", peer.port(), 0, 0, 5);
    if (!descriptor.lastError().empty()) {
        state.SkipWithError(descriptor.lastError().c_str());
        ::close(plain);
        return;
    }
    peer.serveNext();

    std::vector<char> out(size, 'v');
    std::vector<char> in(size);
    Clock::duration plainTotal{0};
    Clock::duration libraryTotal{0};
    const int count = static_cast<int>(size);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!sendAll(plain, out.data(), size) || !recvAll(plain, in.data(), size)) {
            state.SkipWithError("plain transfer failed");
            break;
        }
        const auto t1 = Clock::now();
        if (descriptor.blockingWrite(out.data(), static_cast<unsigned int>(size)) != count ||
            descriptor.blockingRead(in.data(), static_cast<unsigned int>(size)) != count) {
            state.SkipWithError(descriptor.lastError().c_str());
            break;
        }
        const auto t2 = Clock::now();
        plainTotal += t1 - t0;
        libraryTotal += t2 - t1;
        state.SetIterationTime(seconds(t2 - t1));
    }
    ::close(plain);
    descriptor.close();

    const double iterations = static_cast<double>(state.iterations());
    const double mib = 2.0 * static_cast<double>(size) / (1024.0 * 1024.0);
    if (iterations > 0 && seconds(plainTotal) > 0) {
        state.counters["plain_MiBps"] = mib * iterations / seconds(plainTotal);
        state.counters["descriptor_MiBps"] = mib * iterations / seconds(libraryTotal);
        state.counters["ratio"] = seconds(libraryTotal) / seconds(plainTotal);
    }
}

} // namespace

BENCHMARK(BM_LoopbackEcho)->RangeMultiplier(4)->Range(1 << 20, 64 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
