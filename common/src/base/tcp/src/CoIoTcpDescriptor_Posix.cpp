/*
 * Opens TCP client connections on POSIX and wraps sockets that are already connected. The host
 * constructor runs connectTo, which resolves the host, creates and configures the socket and
 * starts a non-blocking connect; if that cannot finish at once, waitForConnection polls until the
 * socket is ready or the time is used up. Results are left in the descriptor's id and last error,
 * not in a return value. System errors are taken from errno, so its value is kept or set just
 * before setLastError.
 */
#include "CoIoTcpDescriptor.h"

#include "CoMsg.h"
#include "CoTime.h"
#include "macros.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

// This is a macro so that the file and line logged are those of the place that uses it.
#define TCP_LOG(level) ::Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, ::Velorin::CoMsg::level)

namespace Velorin {

namespace {

// KZ_TCP_IPV6, read by presence once, at the first connection: lookups then
// ask for IPv6 addresses only.
bool ipv6Only()
{
    static const bool only = ::getenv("KZ_TCP_IPV6") != nullptr;
    return only;
}

// freeaddrinfo releases the whole linked list, so only its head may be owned this way.
struct AddrInfoDeleter {
    void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};
typedef std::unique_ptr<addrinfo, AddrInfoDeleter> AddrInfoPtr;

std::string errorText(int error)
{
    char text[256];
    // This form of strerror_r returns the text and may point to a fixed string without filling the
    // buffer, so the returned pointer has to be used.
    return ::strerror_r(error, text, sizeof(text));
}

} // namespace

CoIoTcpDescriptor::CoIoTcpDescriptor()
{
}

CoIoTcpDescriptor::CoIoTcpDescriptor(int fd)
{
    setId(fd);
}

CoIoTcpDescriptor::CoIoTcpDescriptor(const char* remoteHost, int port, int sendBufSize, int rcvBufSize,
                                     int connectionTimeout)
{
    KZ_HARD_ASSERT(remoteHost);
    KZ_HARD_ASSERT(port >= 0);
    KZ_HARD_ASSERT(sendBufSize >= 0);
    KZ_HARD_ASSERT(rcvBufSize >= 0);
    KZ_HARD_ASSERT(connectionTimeout >= 0);
    connectTo(remoteHost, port, sendBufSize, rcvBufSize, connectionTimeout);
}

CoIoTcpDescriptor::~CoIoTcpDescriptor()
{
    close();
}

void CoIoTcpDescriptor::connectTo(const char* remoteHost, int port, int sendBufSize, int rcvBufSize,
                                  int connectionTimeout)
{
    TCP_LOG(postDebug)("Connecting to '%s:%d [%d/%d/%d]", remoteHost, port, sendBufSize, rcvBufSize,
                       connectionTimeout);

    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = ipv6Only() ? AF_INET6 : AF_UNSPEC;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(remoteHost, nullptr, &hints, &found);
    if (rc == EAI_NONAME) {
        // Not a numeric address: look the name up.
        hints.ai_flags = 0;
        rc = ::getaddrinfo(remoteHost, nullptr, &hints, &found);
    }
    if (rc != 0) {
        // Logging may change errno, which the EAI_SYSTEM case below still needs, so it is put back
        // afterwards.
        const int error = errno;
        TCP_LOG(postDebug)("Could not get info on '%s': %s", remoteHost, ::gai_strerror(rc));
        errno = error;
        // EAI_SYSTEM means that the cause is in errno; the other resolver codes are reported as an
        // unknown address.
        setLastError(rc == EAI_SYSTEM ? IOE_SYSTEM : IOE_NOSUCHADDRESS);
        return;
    }
    AddrInfoPtr result(found);
    KZ_HARD_ASSERT(found);

    // Only the first address is tried.
    const int fd = ::socket(found->ai_family, SOCK_STREAM, 0);
    if (fd == -1) {
        setLastError(IOE_SYSTEM);
        return;
    }
    // The descriptor owns the socket from here on. The failing paths below do not close it; the
    // destructor does.
    setId(fd);
    setNoDelaySocketOption(true);
    if (sendBufSize > 0) {
        setSendBufferSizeSocketOption(sendBufSize);
    }
    // The receive size is set before connect because TCP agrees on its window scale during the
    // handshake.
    if (rcvBufSize > 0) {
        setReceiveBufferSizeSocketOption(rcvBufSize);
    }
    if (!setNonBlocking(true)) {
        return;
    }

    sockaddr_storage address;
    std::memset(&address, 0, sizeof(address));
    // The lookup was given no service, so its address has no port. The copy is large enough for
    // either family, and the port is filled in below in network byte order.
    std::memcpy(&address, found->ai_addr, found->ai_addrlen);
    socklen_t length;
    if (found->ai_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in6);
    } else {
        reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in);
    }

    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
        TCP_LOG(postDebug)("Connected to %s:%d [fd:%d]", remoteHost, port, fd);
        return;
    }
    const int error = errno;
    // On a non-blocking socket this is the normal case: the handshake has started and its outcome
    // comes later.
    if (error == EINPROGRESS) {
        waitForConnection(remoteHost, port, connectionTimeout);
        return;
    }
    if (error == ETIMEDOUT) {
        TCP_LOG(postDebug)("Timed out on connect");
    }
    errno = error;
    setLastError(IOE_SYSTEM);
}

void CoIoTcpDescriptor::waitForConnection(const char* remoteHost, int port, int connectionTimeout)
{
    // The deadline in 64-bit microseconds; signals that interrupt the wait
    // shorten only what is left.
    const int64_t start = static_cast<int64_t>(CoTime::getTime());
    // Widening before the multiplication matters: 3000 seconds are 3,000,000,000 microseconds,
    // more than a 32-bit int holds. A time-out of 0 gives a single poll that does not wait.
    const int64_t timeoutUs = static_cast<int64_t>(connectionTimeout) * 1000000;
    int64_t remainingUs = timeoutUs;
    for (;;) {
        TCP_LOG(postDebug)("Waiting %ld.%lds for connection on %d...", static_cast<long>(connectionTimeout), 0L,
                           id());
        pollfd fd = {id(), POLLOUT, 0};
        timespec timeout;
        // The rest is split into seconds and nanoseconds: 2,500,000 microseconds become 2 s and
        // 500,000,000 ns.
        timeout.tv_sec = static_cast<time_t>(remainingUs / 1000000);
        timeout.tv_nsec = static_cast<long>(remainingUs % 1000000) * 1000L;
        const int ready = ::ppoll(&fd, 1, &timeout, nullptr);
        if (ready < 0) {
            if (errno == EINTR) {
                // With a time-out of 5 s and a signal after 2 s, 3,000,000 microseconds are left.
                // A deadline already passed is clamped to 0, since ppoll rejects a negative time.
                remainingUs = start + timeoutUs - static_cast<int64_t>(CoTime::getTime());
                if (remainingUs < 0) {
                    remainingUs = 0;
                }
                continue;
            }
            setLastError(IOE_SYSTEM);
            return;
        }
        if (ready == 0) {
            setLastError(IOE_TIMEDOUT);
            return;
        }
        // ppoll reports a descriptor that is not open through revents and not as a failure, so
        // errno is set by hand.
        if (fd.revents & POLLNVAL) {
            errno = EBADF;
            setLastError(IOE_SYSTEM);
            return;
        }
        int status = 0;
        socklen_t length = sizeof(status);
        // Readiness alone does not prove success, because a refused connect also wakes the poll.
        // SO_ERROR holds the real outcome, 0 when connected.
        if (::getsockopt(id(), SOL_SOCKET, SO_ERROR, &status, &length) != 0 || length == 0) {
            TCP_LOG(postWarning)("Could not get status code for new connection: %s", getLastSocketErrorStr().c_str());
            return;
        }
        if (status != 0) {
            // The failure is in status and not in errno, so its text is recorded directly.
            setLastError(errorText(status));
            return;
        }
        TCP_LOG(postDebug)("Connected to %s:%d [fd:%d]", remoteHost, port, id());
        return;
    }
}

int CoIoTcpDescriptor::nonBlockingWrite(const void* buf, unsigned int nbyte)
{
    return CoIoDescriptor::nonBlockingWrite(buf, nbyte);
}

int CoIoTcpDescriptor::nonBlockingRead(void* buf, unsigned int nbyte)
{
    return CoIoDescriptor::nonBlockingRead(buf, nbyte);
}

void CoIoTcpDescriptor::setNoDelaySocketOption(bool state)
{
    const int value = state ? 1 : 0;
    if (::setsockopt(id(), IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) != 0) {
        TCP_LOG(postDebug)("Cannot set socket option: %s", setLastError(IOE_SYSTEM));
    }
}

// Only O_NONBLOCK is changed and the other file flags are kept; the second fcntl is skipped when
// the mode is already right. On failure the last error is set here, so connectTo can simply
// return.
bool CoIoTcpDescriptor::setNonBlocking(bool nonBlocking)
{
    const int flags = ::fcntl(id(), F_GETFL);
    if (flags != -1) {
        const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        if (wanted == flags || ::fcntl(id(), F_SETFL, wanted) != -1) {
            return true;
        }
    }
    TCP_LOG(postDebug)("Couldn't set socket as nonblocking: %s", setLastError(IOE_SYSTEM));
    return false;
}

void CoIoTcpDescriptor::setReuseAddressSocketOption(bool state)
{
    const int value = state ? 1 : 0;
    if (::setsockopt(id(), SOL_SOCKET, SO_REUSEADDR, &value, sizeof(value)) != 0) {
        TCP_LOG(postDebug)("Can't set socket option: '%s'.", setLastError(IOE_SYSTEM));
    }
}

void CoIoTcpDescriptor::init()
{
}

void CoIoTcpDescriptor::uninit()
{
}

void CoIoTcpDescriptor::getSocketIP(std::string& ipAddr) const
{
    // sockaddr_storage has room for an IPv4 or an IPv6 address, and the call stores the real
    // length.
    sockaddr_storage address;
    socklen_t length = sizeof(address);
    if (::getsockname(id(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        TCP_LOG(postError)("%s", getLastSocketErrorStr().c_str());
        return;
    }
    getSocketIP(reinterpret_cast<sockaddr*>(&address), static_cast<int>(length), ipAddr);
}

void CoIoTcpDescriptor::getPeerIP(std::string& ipAddr) const
{
    sockaddr_storage address;
    socklen_t length = sizeof(address);
    if (::getpeername(id(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        TCP_LOG(postError)("%s", getLastSocketErrorStr().c_str());
        return;
    }
    getSocketIP(reinterpret_cast<sockaddr*>(&address), static_cast<int>(length), ipAddr);
}

void CoIoTcpDescriptor::getSocketIP(sockaddr* socket, int socketLen, std::string& ipAddr) const
{
    KZ_HARD_ASSERT(socket);
    char host[256];
    std::memset(host, 0, sizeof(host));
    // NI_NUMERICHOST keeps this to formatting, with no name lookup that could block.
    const int rc = ::getnameinfo(socket, static_cast<socklen_t>(socketLen), host, sizeof(host), nullptr, 0,
                                 NI_NUMERICHOST);
    if (rc != 0) {
        TCP_LOG(postError)("%s", ::gai_strerror(rc));
        return;
    }
    ipAddr = host;
}

std::string CoIoTcpDescriptor::getLastSocketErrorStr()
{
    // Call this directly after the failing call, before anything else can change errno.
    return errorText(errno);
}

} // namespace Velorin
