/*
 * Accepts connections on a listening POSIX socket and serves them in this process or in a forked
 * child. handleRead runs the whole sequence: accept, the optional fork with its hooks, then
 * handleSocket, which wraps the socket for handleConnection. Its result decides whether the
 * handler stays: the parent returns true after a fork, even a failed one, while the child returns
 * what handleSocket gives.
 */
#include "CoIoTcpServerHandler.h"

#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "CoAcceptErrors.h"
#include "CoMsg.h"
#include "CoTime.h"
#include "envVar.h"

namespace Velorin {

namespace {

EnvVar<int> s_forkDelay = makeEnvVar<int>("KZ_TCP_FORK_ON_CONN_DELAY", 0);
RegEnvVar<int> s_regForkDelay(__FILE__, s_forkDelay);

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
    sockaddr_in6 peer;
    socklen_t peerLen = sizeof peer;
    int socket = ::accept(descriptor_.id(), reinterpret_cast<sockaddr*>(&peer), &peerLen);
    if (socket < 0) {
        // Saved before logging, which may change errno; the saved value also decides the result.
        int err = errno;
        lastAcceptError_ = err;
        LOG_DEBUG("Can't accept client connection: %s.", strerror(err));
        return isPassingAcceptError(err);
    }
    lastAcceptError_ = 0;
    LOG_DEBUG("Connection successful.");

    if (forkOnConnection()) {
        // Runs before the outcome is known; a failed fork returns without calling
        // postForkOnConnection.
        preForkOnConnection();
        pid_t pid = ::fork();
        // The sleep may change errno before the failure is logged.
        int forkErr = errno;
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
            // Drops the parent's duplicate; otherwise each forked connection would use up a
            // descriptor here.
            if (::close(socket) != 0)
                LOG_WARNING("Could not close pre-fork port in parent: %s", strerror(errno));
            return true;
        }
        postForkOnConnection(true);
        if (!descriptor_.close()) {
            std::string text = descriptor_.lastError() + "\n";
            ssize_t ignored = ::write(1, text.data(), text.size());
            (void)ignored;
        }
    }
    // Reached by the child after a fork, or directly when forkOnConnection() is false.
    return handleSocket(socket);
}

}  // namespace Velorin
