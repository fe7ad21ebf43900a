// Frame reads and writes: the library's frame client against the loopback
// frame service, beside two plain-socket baselines in the same iteration:
//   client          the frame client -> the test frame service
//   plain/service   a plain loop -> the same service
//   plain/plain     a plain loop -> a plain frame server
// each over TCP (127.0.0.1) and over the local socket, so one iteration makes
// six transfers of one size, in an order shuffled anew for each iteration.
//
// The plain loop does the client's work and no more: each request begins,
// as the client's does, with one recv(MSG_PEEK | MSG_DONTWAIT) that finds
// the connection idle; then a read sends the request head in one send,
// takes the status with one recv and the frame with one recv(MSG_WAITALL)
// into the caller's buffer; a write sends head and data in one sendmsg and
// takes the status with one recv. Its sockets carry the send and receive
// time-outs the client's do. The plain server reads the request fields
// through a small buffer, answers a read with one sendmsg of status and
// frame, and receives a write straight into one reused block.
//
// Counters, from the median time of each transfer over the iterations (the
// machine is shared: means would follow whoever else is busy); ratios of
// throughput, 1.0 meaning as fast as the baseline:
//   ratio_service_tcp, ratio_service_local  client / plain-to-service
//   ratio_plain_tcp, ratio_plain_local      client / plain-to-plain
//   ratio_local_over_tcp                    client over the local socket /
//                                           client over TCP
// and the throughputs in MB/s. Sizes: 64 KiB, 1 MiB, 12 MiB (a 4K RGB frame
// of 8 bits per channel) and 48 MiB.
//
// Run as root, the local sockets live in a private mount namespace with a
// tmpfs on the temporary directory; otherwise in the real one, under a
// database name of this process, removed at exit.
#include "VelorinDaemonInfo.h"
#include "VelorinDiscovery.h"
#include "VelorinFrameClientAPI.h"
#include "VelorinFrameService.h"
#include "VelorinTestService.h"
#include "NoDiscovery.h"
#include "benchSockets.h"

#include "CoMsg.h"
#include "CoNetwork.h"
#include "rcAttrStream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using VelorinBench::connectPlain;
using VelorinBench::listenLoopback;
using VelorinBench::median;
using VelorinBench::recvAll;
using VelorinTest::FrameService;

const size_t MAX_FRAME = size_t(48) << 20;

struct Provider : VelorinDaemonInfoMgr {
    explicit Provider(const VelorinDaemonInfo& i) : info(i) {}
    void clearDaemonInfo() override {}
    const VelorinDaemonInfo* getDaemonInfo() override { return &info; }
    const char* lastError() override { return ""; }
    VelorinDaemonInfo info;
};

VelorinDaemonInfo describe(int framePort, const std::string& database)
{
    VelorinTest::ServiceDescription d;
    d.database = database;
    d.storageId = "bench-" + database;
    d.framePort = framePort;
    d.nodePort = 1;
    return VelorinDaemonInfo(Velorin::rcAttrStream(VelorinTest::writeDescription(d)));
}

bool sendAllMsg(int fd, iovec* iov, int count)
{
    while (count > 0) {
        msghdr msg;
        std::memset(&msg, 0, sizeof msg);
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<size_t>(count);
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        while (count > 0 && static_cast<size_t>(n) >= iov->iov_len) {
            n -= static_cast<ssize_t>(iov->iov_len);
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + n;
            iov->iov_len -= static_cast<size_t>(n);
        }
    }
    return true;
}

// The plain frame server: "ReadFrame" and "WriteFrame" only, one thread per
// connection, every frame read from one block of pattern bytes.
class PlainFrameServer {
public:
    explicit PlainFrameServer(const std::string& socketPath) : frame_(MAX_FRAME)
    {
        for (size_t i = 0; i < frame_.size(); i += 4096)
            frame_[i] = static_cast<char>(i >> 12);
        tcp_ = listenLoopback(16, port_);
        local_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        std::strncpy(un.sun_path, socketPath.c_str(), sizeof un.sun_path - 1);
        ::unlink(un.sun_path);
        if (::bind(local_, reinterpret_cast<sockaddr*>(&un), sizeof un) == 0 && ::listen(local_, 16) == 0)
            path_ = socketPath;
        for (int listener : {tcp_, local_})
            acceptors_.emplace_back([this, listener] { acceptLoop(listener); });
    }
    ~PlainFrameServer()
    {
        for (int listener : {tcp_, local_})
            ::shutdown(listener, SHUT_RDWR);
        for (auto& t : acceptors_)
            t.join();
        {
            std::lock_guard<std::mutex> guard(mutex_);
            for (int fd : served_)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : sessions_)
            t.join();
        for (int fd : served_)
            ::close(fd);
        ::close(tcp_);
        ::close(local_);
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    int port() const { return port_; }
    const std::string& socketPath() const { return path_; }

private:
    void acceptLoop(int listener)
    {
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            std::lock_guard<std::mutex> guard(mutex_);
            served_.push_back(fd);
            sessions_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // The fields of a request, through a buffer that may also take the
    // first bytes of a write's data.
    struct Reader {
        int fd;
        char buffer[4096];
        size_t start = 0, end = 0;
        bool field(std::string& out)
        {
            out.clear();
            for (;;) {
                if (start == end) {
                    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                    if (n <= 0)
                        return false;
                    start = 0;
                    end = static_cast<size_t>(n);
                }
                const char* p = buffer + start;
                const void* nul = std::memchr(p, '\0', end - start);
                const size_t take = nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : end - start;
                out.append(p, take);
                start += take;
                if (nul) {
                    ++start;
                    return true;
                }
                if (out.size() > 4096)
                    return false;
            }
        }
        bool raw(char* out, size_t n)
        {
            const size_t buffered = std::min(n, end - start);
            std::memcpy(out, buffer + start, buffered);
            start += buffered;
            return recvAll(fd, out + buffered, n - buffered, MSG_WAITALL);
        }
    };

    void serve(int fd)
    {
        Reader in{fd, {}};
        std::vector<char> block;
        std::string method, id, sizeText;
        char status = '\0';
        while (in.field(method) && in.field(id) && in.field(sizeText)) {
            const size_t size = std::strtoull(sizeText.c_str(), nullptr, 10);
            if (size > MAX_FRAME)
                break;
            if (method == "ReadFrame") {
                iovec iov[2] = {{&status, 1}, {frame_.data(), size}};
                if (!sendAllMsg(fd, iov, 2))
                    break;
            } else if (method == "WriteFrame") {
                if (block.size() < size)
                    block.resize(size);
                if (!in.raw(block.data(), size) || ::send(fd, &status, 1, MSG_NOSIGNAL) != 1)
                    break;
            } else {
                break;
            }
        }
        ::shutdown(fd, SHUT_RDWR);
    }

    std::vector<char> frame_;
    int tcp_ = -1;
    int local_ = -1;
    int port_ = 0;
    std::string path_;
    std::vector<std::thread> acceptors_;
    std::mutex mutex_;
    std::vector<int> served_;
    std::vector<std::thread> sessions_;
};

struct Setup {
    Setup()
    {
        Velorin::CoMsg::setFilterLevel(Velorin::CoMsg::LEVEL_ERROR);
        static VelorinTest::NoDiscovery s_noServers;
        VelorinDiscovery::install(&s_noServers);
        if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
            ::mount("tmpfs", "/var/tmp", "tmpfs", 0, "mode=1777");
        Velorin::CoNetwork::init();
        const std::string database = "BENCH" + std::to_string(::getpid());
        FrameService::Config config;
        config.socketDatabase = database;
        service.reset(new FrameService(config));
        service->setLogging(false);
        local = describe(service->port(), database);
        // Another database: no socket file, so the client takes TCP.
        tcp = describe(service->port(), database + "T");
        plain.reset(new PlainFrameServer(service->socketPath() + ".plain"));
    }
    ~Setup()
    {
        plain.reset();
        service.reset();
        Velorin::CoNetwork::uninit();
    }

    std::unique_ptr<FrameService> service;
    std::unique_ptr<PlainFrameServer> plain;
    VelorinDaemonInfo local;
    VelorinDaemonInfo tcp;
};

Setup* s_setup = nullptr;

Setup& setup()
{
    if (!s_setup)
        s_setup = new Setup;
    return *s_setup;
}

int connectLocal(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::strncpy(un.sun_path, path.c_str(), sizeof un.sun_path - 1);
    if (path.empty() || ::connect(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string requestHead(const char* method, const std::string& id, size_t size)
{
    std::string head = method;
    head += '\0';
    head += id;
    head += '\0';
    head += std::to_string(size);
    head += '\0';
    return head;
}

// The plain loop's transfers. Each begins as the client's request does,
// with one recv(MSG_PEEK | MSG_DONTWAIT) that finds the connection idle (a
// connection closed by the server, or holding bytes nobody asked for,
// fails the transfer here).
bool idleLink(int fd)
{
    char byte;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

bool plainRead(int fd, const std::string& head, char* buffer, size_t size)
{
    char status = 1;
    return idleLink(fd) && ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size()) &&
           ::recv(fd, &status, 1, 0) == 1 && status == '\0' && recvAll(fd, buffer, size, MSG_WAITALL);
}

bool plainWrite(int fd, const std::string& head, const char* data, size_t size)
{
    iovec iov[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(data), size}};
    char status = 1;
    return idleLink(fd) && sendAllMsg(fd, iov, 2) && ::recv(fd, &status, 1, 0) == 1 && status == '\0';
}

// The six transfers of an iteration.
enum Path { CLIENT_TCP, SERVICE_TCP, PLAIN_TCP, CLIENT_LOCAL, SERVICE_LOCAL, PLAIN_LOCAL, PATHS };

struct Connections {
    Provider tcpProvider, localProvider;
    VelorinRawDataClientConnection tcpConnection, localConnection;
    VelorinFrameClientAPI tcpClient, localClient;
    int fds[PATHS];

    explicit Connections(Setup& s)
        : tcpProvider(s.tcp), localProvider(s.local), tcpConnection(tcpProvider), localConnection(localProvider),
          tcpClient(tcpConnection, tcpProvider.info), localClient(localConnection, localProvider.info)
    {
        std::fill(std::begin(fds), std::end(fds), -1);
        fds[SERVICE_TCP] = connectPlain(s.service->port());
        fds[PLAIN_TCP] = connectPlain(s.plain->port());
        fds[SERVICE_LOCAL] = connectLocal(s.service->socketPath());
        fds[PLAIN_LOCAL] = connectLocal(s.plain->socketPath());
        // The client's sockets carry the stall bound as send and receive
        // time-outs (60 s): so do the plain ones.
        const timeval bound{60, 0};
        for (int fd : fds) {
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        }
    }
    ~Connections()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    bool ok() const
    {
        return fds[SERVICE_TCP] >= 0 && fds[PLAIN_TCP] >= 0 && fds[SERVICE_LOCAL] >= 0 && fds[PLAIN_LOCAL] >= 0;
    }
    VelorinFrameClientAPI& client(Path p) { return p == CLIENT_TCP ? tcpClient : localClient; }
};

// Whether the client's connections took the transport each was meant to:
// one transfer of each, seen in the service's log.
template <class Transfer> bool checkTransports(Setup& s, Transfer transfer)
{
    s.service->setLogging(true);
    bool ok = true;
    for (Path p : {CLIENT_TCP, CLIENT_LOCAL}) {
        s.service->clearLog();
        transfer(p);
        const auto log = s.service->requests();
        ok = ok && !log.empty() && log.back().local == (p == CLIENT_LOCAL);
    }
    s.service->setLogging(false);
    return ok;
}

// Runs the six transfers of each iteration in rotating order and reports
// the counters.
template <class Transfer> void run(benchmark::State& state, Transfer transfer)
{
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<double> times[PATHS];
    // A new order each iteration (the same sequence in every run), so that
    // no path always follows the same other one.
    std::mt19937 shuffler(40);
    Path order[PATHS] = {CLIENT_TCP, SERVICE_TCP, PLAIN_TCP, CLIENT_LOCAL, SERVICE_LOCAL, PLAIN_LOCAL};
    for (auto _ : state) {
        std::shuffle(std::begin(order), std::end(order), shuffler);
        double total = 0;
        for (const Path p : order) {
            const auto t0 = Clock::now();
            if (!transfer(p)) {
                state.SkipWithError("a plain transfer failed");
                return;
            }
            const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
            times[p].push_back(dt);
            total += dt;
        }
        state.SetIterationTime(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(size) * static_cast<int64_t>(state.iterations()) * PATHS);
    double m[PATHS];
    for (int p = 0; p < PATHS; ++p)
        m[p] = median(times[p]);
    auto mbps = [&](Path p) { return m[p] > 0 ? static_cast<double>(size) / m[p] / 1e6 : 0.0; };
    auto ratio = [&](Path baseline, Path p) { return m[p] > 0 ? m[baseline] / m[p] : 0.0; };
    state.counters["client_tcp_MBps"] = mbps(CLIENT_TCP);
    state.counters["client_local_MBps"] = mbps(CLIENT_LOCAL);
    state.counters["plain_tcp_MBps"] = mbps(PLAIN_TCP);
    state.counters["plain_local_MBps"] = mbps(PLAIN_LOCAL);
    state.counters["ratio_service_tcp"] = ratio(SERVICE_TCP, CLIENT_TCP);
    state.counters["ratio_service_local"] = ratio(SERVICE_LOCAL, CLIENT_LOCAL);
    state.counters["ratio_plain_tcp"] = ratio(PLAIN_TCP, CLIENT_TCP);
    state.counters["ratio_plain_local"] = ratio(PLAIN_LOCAL, CLIENT_LOCAL);
    state.counters["ratio_local_over_tcp"] = ratio(CLIENT_TCP, CLIENT_LOCAL);
}

// Checks that the client takes the transport each path names, makes every
// transfer once, then runs the iterations; a failure skips the benchmark.
template <class Transfer> void measure(benchmark::State& state, Setup& s, Transfer transfer)
{
    try {
        if (!checkTransports(s, transfer)) {
            state.SkipWithError("the client did not use the transport asked for");
            return;
        }
        for (int p = 0; p < PATHS; ++p)
            transfer(static_cast<Path>(p));
        run(state, transfer);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_FrameRead(benchmark::State& state)
{
    Setup& s = setup();
    const size_t size = static_cast<size_t>(state.range(0));
    const std::string id = "R" + std::to_string(size);
    std::string frame(size, '\0');
    for (size_t i = 0; i < size; i += 4096)
        frame[i] = static_cast<char>(i >> 12);
    s.service->putFrame(id, frame);
    Connections c(s);
    if (!c.ok()) {
        state.SkipWithError("plain connect failed");
        return;
    }
    // The caller's buffer, the same for every path.
    std::vector<char> buffer(size, 1);
    const std::string head = requestHead("ReadFrame", id, size);
    auto transfer = [&](Path p) {
        if (p == CLIENT_TCP || p == CLIENT_LOCAL) {
            c.client(p).readFrame(id.c_str(), buffer.data(), size, nullptr, 0, nullptr, nullptr, false);
            return true;
        }
        return plainRead(c.fds[p], head, buffer.data(), size);
    };
    measure(state, s, transfer);
}

void BM_FrameWrite(benchmark::State& state)
{
    Setup& s = setup();
    const size_t size = static_cast<size_t>(state.range(0));
    const std::string id = "W" + std::to_string(size);
    std::vector<char> data(size, 2);
    Connections c(s);
    if (!c.ok()) {
        state.SkipWithError("plain connect failed");
        return;
    }
    const std::string head = requestHead("WriteFrame", id, size);
    auto transfer = [&](Path p) {
        if (p == CLIENT_TCP || p == CLIENT_LOCAL) {
            c.client(p).writeFrame(id.c_str(), data.data(), size);
            return true;
        }
        return plainWrite(c.fds[p], head, data.data(), size);
    };
    measure(state, s, transfer);
}

// Iterations per size: enough for a median, in under a second each.
void registerAll()
{
    const std::pair<int64_t, int64_t> runs[] = {
        {int64_t(64) << 10, 1000}, {int64_t(1) << 20, 200}, {int64_t(12) << 20, 21}, {int64_t(48) << 20, 9}};
    for (auto bench : {std::make_pair("BM_FrameRead", &BM_FrameRead), std::make_pair("BM_FrameWrite", &BM_FrameWrite)})
        for (const auto& r : runs)
            benchmark::RegisterBenchmark(bench.first, bench.second)
                ->Arg(r.first)
                ->ArgName("bytes")
                ->Iterations(r.second)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
}

} // namespace

int main(int argc, char** argv)
{
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete s_setup;  // before the statics it uses go
    return 0;
}
