// 256 MiB over loopback through CoIoTcpDescriptor::blockingWrite and
// blockingRead, and the same through plain send and recv, in one run; prints
// both rates (best of three runs each) and their ratio (aim: the descriptor within 1.1 times the
// plain sockets' time).
#include "CoIoTcpDescriptor.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using namespace Velorin;

namespace {

// Times the same one-way transfer twice, over plain sockets and over a pair of descriptors. Each
// run opens a fresh loopback connection, sends from the calling thread and receives on a second
// one, and returns the elapsed seconds. main alternates the two kinds of run and keeps the
// shortest time of each for the printed rates.
const size_t kTotal = 256u << 20;
const size_t kChunk = 1u << 20;

// The zeroed address asks for port 0, so the system picks a free port and getsockname reads it
// back. The caller closes the returned socket. The backlog lets a connect on the same thread
// finish before accept is called.
SOCKET listenLoopback(int& port)
{
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(s, 1);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return s;
}

double plainRun()
{
    int port = 0;
    SOCKET listener = listenLoopback(port);
    SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    SOCKET server = ::accept(listener, nullptr, nullptr);
    const BOOL on = TRUE;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));

    std::vector<char> out(kChunk, 'x'), in(kChunk);
    const auto start = std::chrono::steady_clock::now();
    // Receiving needs its own thread: the socket buffers can't hold 256 MiB, so a blocking send
    // would wait forever with nobody reading.
    std::thread reader([&] {
        size_t got = 0;
        while (got < kTotal) {
            const int n = ::recv(server, in.data(), static_cast<int>(kChunk), 0);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
    });
    for (size_t sent = 0; sent < kTotal;) {
        // send may take only part of a block, so the next call resumes inside it: after 1500000
        // bytes the offset is 451424 and at most 597152 bytes are offered.
        const int n = ::send(client, out.data() + (sent % kChunk), static_cast<int>(kChunk - sent % kChunk), 0);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    // Joining before the clock is read makes the time end at the last byte received, not the last
    // one queued.
    reader.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::closesocket(client);
    ::closesocket(server);
    ::closesocket(listener);
    return seconds;
}

double descriptorRun()
{
    int port = 0;
    SOCKET listener = listenLoopback(port);
    // accept blocks this thread until a connection arrives, so the client has to be constructed
    // first.
    CoIoTcpDescriptor client("127.0.0.1", port, 0, 0, 5);
    CoIoTcpDescriptor server(static_cast<int>(::accept(listener, nullptr, nullptr)));
    u_long nonBlocking = 1;
    ::ioctlsocket(static_cast<SOCKET>(server.id()), FIONBIO, &nonBlocking);

    std::vector<char> out(kChunk, 'x'), in(kChunk);
    const auto start = std::chrono::steady_clock::now();
    std::thread reader([&] {
        // Only a full block counts as success, so got can advance by kChunk, 256 times in all; a
        // short or failed read ends the loop.
        for (size_t got = 0; got < kTotal; got += kChunk) {
            if (server.blockingRead(in.data(), static_cast<unsigned int>(kChunk)) != static_cast<int>(kChunk))
                break;
        }
    });
    for (size_t sent = 0; sent < kTotal; sent += kChunk) {
        if (client.blockingWrite(out.data(), static_cast<unsigned int>(kChunk)) != static_cast<int>(kChunk))
            break;
    }
    reader.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::closesocket(listener);
    return seconds;
}

} // namespace

int main()
{
    // Comes before both kinds of run, as plainRun's direct socket calls also need Winsock started
    // and main makes no other start-up call.
    CoIoTcpDescriptor::init();
    // The best of three alternating runs of each, so that a busy machine
    // weighs on both alike.
    double plain = 1e30, descriptor = 1e30;
    for (int round = 0; round < 3; ++round) {
        const double p = plainRun();
        const double d = descriptorRun();
        plain = p < plain ? p : plain;
        descriptor = d < descriptor ? d : descriptor;
    }
    // The shift turns bytes into 256 MiB; a best time of 0.128 s would print as 2000 MiB/s.
    const double mib = static_cast<double>(kTotal >> 20);
    std::printf("plain send/recv:          %.0f MiB in %.3f s (%.0f MiB/s)\n", mib, plain, mib / plain);
    std::printf("blockingWrite/Read:       %.0f MiB in %.3f s (%.0f MiB/s)\n", mib, descriptor, mib / descriptor);
    std::printf("descriptor / plain time:  %.2f (aim: at most 1.10)\n", descriptor / plain);
    CoIoTcpDescriptor::uninit();
    return 0;
}
