/*
 * Opens a listening TCP socket and records the port it is bound to. The constructors reduce their
 * arguments to one five-argument initPort call, which picks the address family from the two
 * disable switches and calls the seven-argument overload; that one creates the socket, sets its
 * options, binds and listens. If the first family is unusable, the overload may call itself once
 * for the other. The constructors drop the result, so their callers must check the descriptor
 * afterwards.
 */
#include "CoIoTcpServerDescriptor.h"

#include <stdlib.h>
#include <string.h>

#include <utility>

#include "CoMsg.h"
#include "CoSocketCompat.h"
#include "envVar.h"
#include "macros.h"
#include "osEnv.h"

namespace Velorin {

namespace {

EnvVar<int> s_connQueueSize = makeEnvVar<int>("KZ_TCP_CONN_QUEUE_SIZE", 100);
RegEnvVar<int> s_regConnQueueSize(__FILE__, s_connQueueSize);

// Presence switches a family off for listening sockets; read once at load.
const bool s_disableIPv6 = OsEnv::getVariable("KZ_TCP_DISABLE_IPV6") != nullptr;
const bool s_disableIPv4 = OsEnv::getVariable("KZ_TCP_DISABLE_IPV4") != nullptr;

const int kFirstDynamicPort = 49152;
const int kLastPort = 65535;

#define LOG_DEBUG CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)
#define LOG_WARNING CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)

}  // namespace

CoIoTcpServerDescriptor::CoIoTcpServerDescriptor(int requestedPort, int sendBufSize, int rcvBufSize)
    : port_(requestedPort) {
    initPort(requestedPort, sendBufSize, rcvBufSize, -1, -1);
}

CoIoTcpServerDescriptor::CoIoTcpServerDescriptor(int minPort, int maxPort, int sendBufSize, int rcvBufSize)
    : port_(-1) {
    // A minimum of 0 becomes request 0, which opens nothing; other values become -1, so the search
    // starts at minPort. For example (5000, 5010) tries 5000 first, (5000, 5000) tries that port
    // alone, and (-1, -1) leaves the choice to the system.
    initPort(minPort != 0 ? -1 : 0, sendBufSize, rcvBufSize, minPort, maxPort);
}

CoIoTcpServerDescriptor::~CoIoTcpServerDescriptor() {
    close();
}

CoIoTcpServerDescriptor::CoIoTcpServerDescriptor(CoIoTcpServerDescriptor&& other) noexcept
    : CoIoTcpDescriptor(std::move(other)), port_(other.port_) {}

CoIoTcpServerDescriptor& CoIoTcpServerDescriptor::operator=(CoIoTcpServerDescriptor&& other) noexcept {
    CoIoTcpDescriptor::operator=(std::move(other));
    port_ = other.port_;
    return *this;
}

// With no switch set, IPv6 goes first and IPv4 is the fallback; with one family switched off there
// is no fallback, since it would be the forbidden family.
bool CoIoTcpServerDescriptor::initPort(int requestedPort, int sendBufSize, int rcvBufSize, int minPort,
                                       int maxPort) {
    if (s_disableIPv4 && s_disableIPv6) {
        setId(INVALID_ID);
        setLastError(std::string("No protocol available"));
        return false;
    }
    if (s_disableIPv4)
        return initPort(requestedPort, sendBufSize, rcvBufSize, minPort, maxPort, true, false);
    if (s_disableIPv6)
        return initPort(requestedPort, sendBufSize, rcvBufSize, minPort, maxPort, false, false);
    return initPort(requestedPort, sendBufSize, rcvBufSize, minPort, maxPort, true, true);
}

bool CoIoTcpServerDescriptor::failAndClose() {
    std::string reason = lastError();
    close();
    setLastError(reason);
    return false;
}

bool CoIoTcpServerDescriptor::initPort(int requestedPort, int sendBufSize, int rcvBufSize, int minPort, int maxPort,
                                       bool isIPv6, bool alsoTryOther) {
    if (requestedPort == 0) {
        port_ = -1;
        return false;
    }
    // Kept for the retry with the other family. Passing the resolved 49152 and 65535 instead of -1
    // and -1 would make systemPort false there and turn a system-chosen port into a search.
    const int askedMin = minPort;
    const int askedMax = maxPort;
    const bool systemPort = requestedPort == -1 && minPort == -1 && maxPort == -1;
    bool searching;
    if (systemPort) {
        minPort = kFirstDynamicPort;
        maxPort = kLastPort;
        searching = true;
    } else {
        if (minPort == -1)
            minPort = kFirstDynamicPort;
        if (maxPort == -1)
            maxPort = kLastPort;
        // A positive request, or a range of one port, gets a single attempt instead of a search.
        searching = minPort != maxPort && requestedPort < 0;
    }
    const bool wantIPv4 = !s_disableIPv4;

    // 8080 stays 8080, -6000 starts at 6000, and -1 starts at minPort.
    int port = requestedPort < -1 ? -requestedPort : (requestedPort == -1 ? minPort : requestedPort);

    CoIoTcpDescriptor::init();
    close();
    setId(INVALID_ID);
    const CoSocket s = ::socket(isIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (coIsInvalidSocket(s)) {
        // Saved at once because logging may overwrite the last socket error; it is put back before
        // IOE_SYSTEM is recorded.
        int err = coLastSocketError();
        LOG_DEBUG("Could not create IPv%c socket on port '%d'", isIPv6 ? '6' : '4', systemPort ? 0 : port);
        if (alsoTryOther) {
            setLastError(std::string());
            // alsoTryOther is false in the retry, so the two families cannot call each other
            // forever.
            return initPort(requestedPort, sendBufSize, rcvBufSize, askedMin, askedMax, !isIPv6, false);
        }
        coSetLastSocketError(err);
        setLastError(IOE_SYSTEM);
        return false;
    }
    const int fd = coSocketId(s);
    setId(fd);

    // On Windows SO_REUSEADDR would let a second socket bind a port that is
    // already listening; a port whose old connections linger is bound again
    // without it there.
#ifndef _WIN32
    if (!searching)
        setReuseAddressSocketOption(true);
#endif
    setNoDelaySocketOption(true);

    // These flags feed only the assertion and the log line at the end. An IPv6 socket counts as
    // serving IPv4 only once IPV6_V6ONLY has been cleared; if setting the option fails, the socket
    // is still used.
    bool servesIPv4 = !isIPv6;
    const bool servesIPv6 = isIPv6;
    if (isIPv6) {
        // Take IPv4 traffic too, or explicitly not when IPv4 is switched off
        // (the system default may be either).
        int v6only = wantIPv4 ? 0 : 1;
        if (setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6only), sizeof v6only) != 0) {
            setLastError(IOE_SYSTEM);
            if (wantIPv4)
                LOG_WARNING("Can't set socket option to handle IPv4 traffic: '%s'.", lastError().c_str());
            else
                LOG_WARNING("Can't set socket option to refuse IPv4 traffic: '%s'.", lastError().c_str());
        } else {
            servesIPv4 = wantIPv4;
        }
    }

    // A client can abort between the readiness report and accept(); on a blocking listener that
    // accept() could then stall the loop.
    if (!setNonBlocking(true))
        return failAndClose();
    // Set before listen() because accepted sockets take their buffer sizes from the listener; zero
    // or less keeps the system default.
    if (sendBufSize > 0)
        setSendBufferSizeSocketOption(sendBufSize);
    if (rcvBufSize > 0)
        setReceiveBufferSizeSocketOption(rcvBufSize);

    if (maxPort > kLastPort)
        maxPort = kLastPort;
    // Tries ports upward on the same socket, since a failed bind leaves it unbound. With a range
    // of 5000 to 5002 and the first two in use, it binds 5002; if that is taken too, port <
    // maxPort is false and the error is reported.
    for (;;) {
        sockaddr_storage addr;
        memset(&addr, 0, sizeof addr);
        socklen_t addrLen;
        const int bindPort = systemPort ? 0 : port;
        if (isIPv6) {
            sockaddr_in6& a = reinterpret_cast<sockaddr_in6&>(addr);
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_any;
            a.sin6_port = htons(static_cast<uint16_t>(bindPort));
            addrLen = sizeof a;
        } else {
            sockaddr_in& a = reinterpret_cast<sockaddr_in&>(addr);
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_ANY);
            a.sin_port = htons(static_cast<uint16_t>(bindPort));
            addrLen = sizeof a;
        }
        int rc;
        // Without this check the cast to uint16_t would turn 70000 into 4464 and 65536 into 0.
        if (!systemPort && (port < 1 || port > kLastPort)) {
            // A number that does not fit in a port would bind another port.
            coSetLastSocketError(CO_EINVAL);
            rc = -1;
        } else {
            rc = ::bind(s, reinterpret_cast<sockaddr*>(&addr), addrLen);
        }
        if (rc == 0) {
            if (systemPort) {
                sockaddr_storage bound;
                socklen_t boundLen = sizeof bound;
                if (getsockname(s, reinterpret_cast<sockaddr*>(&bound), &boundLen) != 0) {
                    setLastError(IOE_SYSTEM);
                    LOG_DEBUG("Could not retrieve bound socket name: %s", lastError().c_str());
                    return failAndClose();
                }
                port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port)
                                                    : ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
            } else {
                port_ = port;
            }
            break;
        }
        int err = coLastSocketError();
        if (searching && !systemPort && err == CO_EADDRINUSE && port < maxPort) {
            ++port;
            continue;
        }
        // The wildcard address of this family is not available on the host, so the other family
        // starts over with a socket of its own.
        if (alsoTryOther && err == CO_EADDRNOTAVAIL) {
            setLastError(std::string());
            close();
            return initPort(requestedPort, sendBufSize, rcvBufSize, askedMin, askedMax, !isIPv6, false);
        }
        coSetLastSocketError(err);
        setLastError(IOE_SYSTEM);
        LOG_DEBUG("Could not bind to port '%d' [fd:%d]: %s", port, fd, lastError().c_str());
        return failAndClose();
    }

    if (::listen(s, s_connQueueSize.getValue()) != 0) {
        setLastError(IOE_SYSTEM);
        LOG_DEBUG("Could not listen on port '%d' [fd:%d]: %s", port_, fd, lastError().c_str());
        return failAndClose();
    }

    KZ_HARD_ASSERT(servesIPv4 || servesIPv6);
    LOG_DEBUG("Listening for%s%s%straffic on %d [fd:%d]", servesIPv4 ? " IPv4" : "",
              servesIPv4 && servesIPv6 ? "/" : (servesIPv6 ? " " : ""), servesIPv6 ? "IPv6 " : " ", port_, fd);
    return true;
}

}  // namespace Velorin
