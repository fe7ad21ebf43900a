// Plain-socket pieces of the benchmarks' baselines: whole sends and
// receives, one reply line, a loopback listener and a loopback client (one
// logged in with a line given), the median and a percentile of the times
// measured, and the placement of a round-trip benchmark's threads.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace VelorinBench {

inline bool sendAll(int fd, const char* data, size_t size)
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

// Receives exactly size bytes, with the recv flags given (MSG_WAITALL: one
// call for all of them, as the frame client makes).
inline bool recvAll(int fd, char* data, size_t size, int flags = 0)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, flags);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads up to and including one LF (lines here are short and one at a time).
inline bool readLine(int fd, std::string& line)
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

inline void noDelay(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A listening socket on a free loopback port, which is set into port.
inline int listenLoopback(int backlog, int& port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(listener, backlog);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return listener;
}

// A TCP connection without delay to the loopback port, or -1.
inline int connectPlain(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    noDelay(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A connection to the loopback port, logged in with the line given: the
// line sent, one reply line read and checked to be "ok \n"; or -1.
inline int loggedInPlain(int port, const std::string& login)
{
    const int fd = connectPlain(port);
    if (fd < 0)
        return -1;
    std::string reply;
    if (!sendAll(fd, login.data(), login.size()) || !readLine(fd, reply) || reply != "ok \n") {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The median of the values (0 for none).
inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The p-th percentile (0..1) of times in seconds, in microseconds.
inline double percentileUs(std::vector<double> seconds, double p)
{
    if (seconds.empty())
        return 0.0;
    const size_t k = std::min(seconds.size() - 1, static_cast<size_t>(p * static_cast<double>(seconds.size())));
    std::nth_element(seconds.begin(), seconds.begin() + static_cast<std::ptrdiff_t>(k), seconds.end());
    return seconds[k] * 1e6;
}

// Places the threads of a round-trip benchmark for as long as it lives: the
// calling thread (the clients' side) on the first processor the process may
// use, every other thread of the process (the servers, library threads
// included) on the second; put back as they were at the end. Without it the
// scheduler decides per run whether a server wakes on the client's
// processor or on another one, and on an idle machine a wake-up on another
// processor costs more than the whole round trip (seen: 75 us against
// 23 us), so the ratios followed the placement, not the code. With fewer
// than two processors nothing is moved.
class RoundTripPlacement {
public:
    RoundTripPlacement()
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2)
            return;
        int cpus[2] = {-1, -1};
        for (int cpu = 0, found = 0; cpu < CPU_SETSIZE && found < 2; ++cpu)
            if (CPU_ISSET(cpu, &allowed))
                cpus[found++] = cpu;
        const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
        DIR* tasks = ::opendir("/proc/self/task");
        if (!tasks)
            return;
        while (const dirent* entry = ::readdir(tasks)) {
            const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (tid <= 0)
                continue;
            cpu_set_t place;
            CPU_ZERO(&place);
            CPU_SET(tid == self ? cpus[0] : cpus[1], &place);
            if (::sched_setaffinity(tid, sizeof place, &place) == 0)
                moved_.emplace_back(tid, allowed);
        }
        ::closedir(tasks);
    }
    ~RoundTripPlacement()
    {
        for (auto& thread : moved_)
            ::sched_setaffinity(thread.first, sizeof thread.second, &thread.second);
    }
    RoundTripPlacement(const RoundTripPlacement&) = delete;
    RoundTripPlacement& operator=(const RoundTripPlacement&) = delete;

private:
    std::vector<std::pair<pid_t, cpu_set_t>> moved_;
};

} // namespace VelorinBench
