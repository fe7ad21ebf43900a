// Frame reads and writes through the frame client against the loopback
// frame service, beside a plain-socket loop that sends the same request
// bytes to the same service over the same transport and reads the same
// reply. Each iteration runs both (in alternating order); the reported time
// is the client's. Counters, from the median times of the iterations (the
// machine is shared, so means follow whoever else is busy): "client_MBps",
// "plain_MBps" and "ratio" = plain time / client time (1.0: the client moves
// frames as fast as the plain loop), and "ratio_best" from the fastest
// iteration of each. Transports: TCP on 127.0.0.1 and the local socket.
//
// Run as root, the local socket lives in a private mount namespace with a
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

#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using VelorinBench::connectPlain;
using VelorinBench::sendAll;
using VelorinTest::FrameService;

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
    }
    ~Setup()
    {
        service.reset();
        Velorin::CoNetwork::uninit();
    }

    std::unique_ptr<FrameService> service;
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

int plainConnect(bool local)
{
    Setup& s = setup();
    if (local) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        strncpy(un.sun_path, s.service->socketPath().c_str(), sizeof un.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    return connectPlain(s.service->port());
}

bool recvAll(int fd, char* p, size_t n)
{
    while (n > 0) {
        const ssize_t k = ::recv(fd, p, n, 0);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

std::string field(const std::string& s)
{
    return s + '\0';
}

// The plain loop: the request as the client writes it, then the empty
// status (one NUL) and the frame.
bool plainRead(int fd, const std::string& request, char* buffer, size_t size)
{
    char status;
    return sendAll(fd, request.data(), request.size()) && recvAll(fd, &status, 1) && status == '\0' &&
           recvAll(fd, buffer, size);
}

bool plainWrite(int fd, const std::string& head, const char* data, size_t size)
{
    char status;
    return sendAll(fd, head.data(), head.size()) && sendAll(fd, data, size) && recvAll(fd, &status, 1) &&
           status == '\0';
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void report(benchmark::State& state, const std::vector<double>& client, const std::vector<double>& plain,
            size_t size)
{
    state.SetBytesProcessed(static_cast<int64_t>(size) * static_cast<int64_t>(state.iterations()));
    const double c = median(client);
    const double p = median(plain);
    state.counters["client_MBps"] = c > 0 ? static_cast<double>(size) / c / 1e6 : 0;
    state.counters["plain_MBps"] = p > 0 ? static_cast<double>(size) / p / 1e6 : 0;
    state.counters["ratio"] = c > 0 ? p / c : 0;
    // The fastest iteration of each: what the path can do when nobody else
    // interferes.
    const double cBest = client.empty() ? 0 : *std::min_element(client.begin(), client.end());
    const double pBest = plain.empty() ? 0 : *std::min_element(plain.begin(), plain.end());
    state.counters["ratio_best"] = cBest > 0 ? pBest / cBest : 0;
}

// Each iteration times the client's transfer and the plain one, in an order
// that alternates from one iteration to the next; the client's time is the
// iteration's. Reports both once the run ends.
template <class ClientTransfer, class PlainTransfer>
void timeBoth(benchmark::State& state, ClientTransfer clientTransfer, PlainTransfer plainTransfer,
              const char* plainError)
{
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<double> clientTimes, plainTimes;
    bool clientFirst = true;
    for (auto _ : state) {
        double c = 0, p = 0;
        for (int pass = 0; pass < 2; ++pass) {
            const bool runClient = (pass == 0) == clientFirst;
            const auto t0 = Clock::now();
            if (runClient)
                clientTransfer();
            else if (!plainTransfer())
                state.SkipWithError(plainError);
            const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
            (runClient ? c : p) = dt;
        }
        clientFirst = !clientFirst;
        clientTimes.push_back(c);
        plainTimes.push_back(p);
        state.SetIterationTime(c);
    }
    report(state, clientTimes, plainTimes, size);
}

void frameRead(benchmark::State& state, bool local)
{
    Setup& s = setup();
    const size_t size = static_cast<size_t>(state.range(0));
    const std::string id = "R" + std::to_string(size);
    std::string frame(size, '\0');
    for (size_t i = 0; i < size; i += 4096)
        frame[i] = static_cast<char>(i >> 12);
    s.service->putFrame(id, frame);

    Provider provider(local ? s.local : s.tcp);
    VelorinRawDataClientConnection connection(provider);
    VelorinFrameClientAPI client(connection, provider.info);
    const int fd = plainConnect(local);
    if (fd < 0) {
        state.SkipWithError("plain connect failed");
        return;
    }
    std::vector<char> buffer(size, 1);
    const std::string request = field("ReadFrame") + field(id) + field(std::to_string(size));
    try {
        // Warm both paths (and check the client took the transport asked for).
        s.service->setLogging(true);
        s.service->clearLog();
        client.readFrame(id.c_str(), buffer.data(), size, nullptr, 0, nullptr, nullptr, false);
        s.service->setLogging(false);
        const auto log = s.service->requests();
        if (log.empty() || log.back().local != local) {
            state.SkipWithError("the client did not use the transport asked for");
            ::close(fd);
            return;
        }
        plainRead(fd, request, buffer.data(), size);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        ::close(fd);
        return;
    }

    timeBoth(
        state, [&] { client.readFrame(id.c_str(), buffer.data(), size, nullptr, 0, nullptr, nullptr, false); },
        [&] { return plainRead(fd, request, buffer.data(), size); }, "plain read failed");
    ::close(fd);
}

void frameWrite(benchmark::State& state, bool local)
{
    Setup& s = setup();
    const size_t size = static_cast<size_t>(state.range(0));
    const std::string id = "W" + std::to_string(size);
    std::vector<char> data(size, 2);

    Provider provider(local ? s.local : s.tcp);
    VelorinRawDataClientConnection connection(provider);
    VelorinFrameClientAPI client(connection, provider.info);
    const int fd = plainConnect(local);
    if (fd < 0) {
        state.SkipWithError("plain connect failed");
        return;
    }
    const std::string head = field("WriteFrame") + field(id) + field(std::to_string(size));
    try {
        client.writeFrame(id.c_str(), data.data(), size);
        plainWrite(fd, head, data.data(), size);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        ::close(fd);
        return;
    }

    timeBoth(
        state, [&] { client.writeFrame(id.c_str(), data.data(), size); },
        [&] { return plainWrite(fd, head, data.data(), size); }, "plain write failed");
    ::close(fd);
}

void BM_FrameReadTcp(benchmark::State& state)
{
    frameRead(state, false);
}
void BM_FrameReadLocal(benchmark::State& state)
{
    frameRead(state, true);
}
void BM_FrameWriteTcp(benchmark::State& state)
{
    frameWrite(state, false);
}
void BM_FrameWriteLocal(benchmark::State& state)
{
    frameWrite(state, true);
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int64_t size : {int64_t(64) << 10, int64_t(1) << 20, int64_t(8) << 20, int64_t(50) << 20})
        b->Arg(size);
    b->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(0.5);
}

BENCHMARK(BM_FrameReadTcp)->Apply(sizes);
BENCHMARK(BM_FrameReadLocal)->Apply(sizes);
BENCHMARK(BM_FrameWriteTcp)->Apply(sizes);
BENCHMARK(BM_FrameWriteLocal)->Apply(sizes);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete s_setup;  // before the statics it uses go
    return 0;
}
