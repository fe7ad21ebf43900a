// Small helpers shared by the listener tests: plain client sockets, a log
// capture (osal's) and bounded I/O loop runs.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <cstdlib>

#include "rcAppContext.h"

#include "../../osal/tests/LogCapture.h"

namespace VelorinTest {

// A blocking client connection to ip:port; -1 on failure.
inline int connectTo(const char* ip, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* res = nullptr;
    if (getaddrinfo(ip, std::to_string(port).c_str(), &hints, &res) != 0)
        return -1;
    int fd = socket(res->ai_family, SOCK_STREAM, 0);
    if (fd >= 0 && connect(fd, res->ai_addr, res->ai_addrlen) != 0) {
        close(fd);
        fd = -1;
    }
    freeaddrinfo(res);
    return fd;
}

// Reads what arrives on fd within ms milliseconds, up to end of stream or
// `want` bytes.
inline std::string readWithin(int fd, size_t want, int ms) {
    std::string got;
    for (int i = 0; i < 100 && got.size() < want; ++i) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            break;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// Runs passes of the loop until done() or a bounded number of passes.
inline bool runUntil(Velorin::rcAppContext& ctx, const std::function<bool()>& done, int passes = 50) {
    for (int i = 0; i < passes && !done(); ++i) {
        timeval tv = {0, 200000};
        ctx.callIOHandlers(&tv);
    }
    return done();
}

}  // namespace VelorinTest
