// What the shared socket code needs from the system, in one place: POSIX
// sockets and poll on Linux and macOS, Winsock and WSAPoll on Windows. The
// front end keeps socket ids as int: a Windows SOCKET is checked to fit
// where it is taken (coSocketId).
#ifndef VELORIN_CO_SOCKET_COMPAT_H
#define VELORIN_CO_SOCKET_COMPAT_H

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <string>
#include <vector>

namespace Velorin {

typedef SOCKET CoSocket;
typedef ULONG CoPollCount;

// Sends never raise SIGPIPE on Windows, and sockets are not inherited by
// child processes unless asked for: both flags are nothing.
const int CO_MSG_NOSIGNAL = 0;
const int CO_SOCK_CLOEXEC = 0;
// The events that WSAPoll accepts for a read wait (POLLPRI is refused).
const short CO_POLL_READ = POLLIN;

// Winsock's error codes under the names the shared code uses.
const int CO_EINTR = WSAEINTR;
const int CO_EWOULDBLOCK = WSAEWOULDBLOCK;
const int CO_EINPROGRESS = WSAEWOULDBLOCK; // a pending non-blocking connect
const int CO_ENOTSOCK = WSAENOTSOCK;
const int CO_EBADF = WSAENOTSOCK;
const int CO_EMFILE = WSAEMFILE;
const int CO_EINVAL = WSAEINVAL;
const int CO_EADDRINUSE = WSAEADDRINUSE;
const int CO_EADDRNOTAVAIL = WSAEADDRNOTAVAIL;
const int CO_SHUT_RDWR = SD_BOTH;
const int CO_ECONNRESET = WSAECONNRESET;
const int CO_EMSGSIZE = WSAEMSGSIZE;
// Joining a group without a route to it: Winsock has no "no such device".
const int CO_ENODEV = WSAEADDRNOTAVAIL;

inline int coCloseSocket(int id) { return ::closesocket(static_cast<CoSocket>(id)); }
inline int coLastSocketError() { return ::WSAGetLastError(); }
inline void coSetLastSocketError(int error) { ::WSASetLastError(error); }
inline int coPoll(pollfd* fds, CoPollCount count, int timeoutMs) { return ::WSAPoll(fds, count, timeoutMs); }
inline bool coIsInvalidSocket(CoSocket s) { return s == INVALID_SOCKET; }
inline pollfd coPollEntry(int id, short events)
{
    pollfd entry;
    entry.fd = static_cast<CoSocket>(id);
    entry.events = events;
    entry.revents = 0;
    return entry;
}

// The front end's int id of a socket; a handle that does not fit an int
// would be cut, so it is a fatal error.
int coSocketId(CoSocket s);

// The system's message for a Winsock error (at most 255 characters, no
// line breaks).
std::string coSocketErrorText(int error);

// Starts and cleans up Winsock, counted (the TCP descriptor's init and
// uninit).
void coSocketsInit();
void coSocketsUninit();

// A connected pair of loopback TCP sockets, both non-blocking and without
// Nagle's delay: the Windows stand-in for a pipe that waits can watch.
// False (nothing open) on failure.
bool coLoopbackSocketPair(CoSocket pair[2]);

// One local unicast IPv6 address with its interface's IPv6 index and state.
struct CoLocalAddress {
    in6_addr address;
    bool up;
    bool loopback;
    unsigned int index;
};

// The local IPv6 addresses from the IP Helper adapter list: 0, or the
// system's error.
int coLocalIpv6Addresses(std::vector<CoLocalAddress>& out);

// Test seam: the query that coLocalIpv6Addresses asks; null puts the
// system's back.
typedef int (*CoLocalAddressQuery)(std::vector<CoLocalAddress>& out);
void coSetLocalAddressQuery(CoLocalAddressQuery query);

} // namespace Velorin

#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace Velorin {

typedef int CoSocket;
typedef nfds_t CoPollCount;

const int CO_MSG_NOSIGNAL = MSG_NOSIGNAL;
const int CO_SOCK_CLOEXEC = SOCK_CLOEXEC;
const short CO_POLL_READ = POLLIN | POLLPRI;

const int CO_EINTR = EINTR;
const int CO_EWOULDBLOCK = EAGAIN;
const int CO_EINPROGRESS = EINPROGRESS;
const int CO_ENOTSOCK = ENOTSOCK;
const int CO_EBADF = EBADF;
const int CO_EMFILE = EMFILE;
const int CO_EINVAL = EINVAL;
const int CO_EADDRINUSE = EADDRINUSE;
const int CO_EADDRNOTAVAIL = EADDRNOTAVAIL;
const int CO_SHUT_RDWR = SHUT_RDWR;
const int CO_ECONNRESET = ECONNRESET;
const int CO_EMSGSIZE = EMSGSIZE;
const int CO_ENODEV = ENODEV;

inline int coCloseSocket(int id) { return ::close(id); }
inline int coLastSocketError() { return errno; }
inline void coSetLastSocketError(int error) { errno = error; }
inline int coPoll(pollfd* fds, CoPollCount count, int timeoutMs) { return ::poll(fds, count, timeoutMs); }
inline bool coIsInvalidSocket(CoSocket s) { return s < 0; }
inline int coSocketId(CoSocket s) { return s; }
inline pollfd coPollEntry(int id, short events)
{
    pollfd entry;
    entry.fd = id;
    entry.events = events;
    entry.revents = 0;
    return entry;
}

} // namespace Velorin
#endif

#endif
