/*
 * Turns readiness of a listening socket into connections for a subclass. The constructors open the
 * listener through descriptor_ and ask for read and exception events; handleRead then accepts one
 * connection per call, and its result says whether to keep the handler. With forking on, the
 * parent closes its copy of the connection and goes on listening, while the child gives up the
 * listener and continues to handleSocket, where the path without a fork also ends.
 */
#include "CoIoTcpServerHandler.h"

#include <string.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdint>

#include "CoAcceptErrors.h"
#include "CoMsg.h"
#include "CoSocketCompat.h"
#include "CoTime.h"
#include "envVar.h"

namespace Velorin {

namespace {

#ifndef _WIN32
EnvVar<int> s_forkDelay = makeEnvVar<int>("KZ_TCP_FORK_ON_CONN_DELAY", 0);
RegEnvVar<int> s_regForkDelay(__FILE__, s_forkDelay);
#endif

// Winsock error codes are not errno values, so strerror would not know them.
std::string acceptErrorText(int err) {
#ifdef _WIN32
    return coSocketErrorText(err);
#else
    return strerror(err);
#endif
}

#define LOG_DEBUG CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)
#define LOG_WARNING CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)

}  // namespace

CoIoTcpServerHandler::CoIoTcpServerHandler(int port, int sendBufSize, int rcvBufSize)
    : CoIoHandler(READ | EXCEPTION), descriptor_(port, sendBufSize, rcvBufSize) {}

CoIoTcpServerHandler::CoIoTcpServerHandler(int minPort, int maxPort, int sendBufSize, int rcvBufSize)
    : CoIoHandler(READ | EXCEPTION), descriptor_(minPort, maxPort, sendBufSize, rcvBufSize) {}

CoIoTcpServerHandler::~CoIoTcpServerHandler() {}

bool CoIoTcpServerHandler::handleSocket(int socket) {
    return handleConnection(new CoIoTcpDescriptor(socket));
}

bool CoIoTcpServerHandler::handleRead() {
    // Large enough for an IPv4 or an IPv6 peer; the address is not used afterwards.
    sockaddr_in6 peer;
    socklen_t peerLen = sizeof peer;
    const CoSocket accepted = ::accept(static_cast<CoSocket>(descriptor_.id()), reinterpret_cast<sockaddr*>(&peer), &peerLen);
    if (coIsInvalidSocket(accepted)) {
        int err = coLastSocketError();
        lastAcceptError_ = err;
        LOG_DEBUG("Can't accept client connection: %s.", acceptErrorText(err).c_str());
        return isPassingAcceptError(err);
    }
    const int socket = coSocketId(accepted);
#ifdef _WIN32
    // A Winsock socket takes the listener's non-blocking mode; connections
    // start blocking, as on POSIX systems.
    u_long blocking = 0;
    ::ioctlsocket(accepted, FIONBIO, &blocking);
#endif
    lastAcceptError_ = 0;
    LOG_DEBUG("Connection successful.");

#ifdef _WIN32
    // There is no fork on Windows: a handler that asks for it is a programming error.
    KZ_HARD_ASSERT(!forkOnConnection() && "Fork on connection not supported on windows!");
#else
    if (forkOnConnection()) {
        preForkOnConnection();
        pid_t pid = ::fork();
        int forkErr = errno;
        // The setting is in seconds and delays parent and child alike. The 64-bit product cannot
        // overflow: 3000000 gives 3000000000 ms, which is then cut to INT_MAX.
        const int64_t delayMs = static_cast<int64_t>(s_forkDelay.getValue()) * 1000;
        if (delayMs > 0)
            CoTime::sleepMs(static_cast<int>(std::min<int64_t>(delayMs, INT_MAX)));
        if (pid < 0) {
            LOG_WARNING("Can't fork on client connection: %s.", strerror(forkErr));
            // Only this connection is lost; keep listening.
            ::close(socket);
            return true;
        }
        if (pid > 0) {
            postForkOnConnection(false);
            // The child has its own copy; with this one left open, the connection would not end
            // when the child closes it.
            if (::close(socket) != 0)
                LOG_WARNING("Could not close pre-fork port in parent: %s", strerror(errno));
            return true;
        }
        postForkOnConnection(true);
        // Closes only the child's copy of the listener, so that the child does not hold the port
        // after the parent exits.
        if (!descriptor_.close()) {
            std::string text = descriptor_.lastError() + "\n";
            ssize_t ignored = ::write(1, text.data(), text.size());
            (void)ignored;
        }
    }
#endif
    return handleSocket(socket);
}

}  // namespace Velorin
