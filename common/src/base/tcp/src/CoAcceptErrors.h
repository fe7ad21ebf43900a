// Shared by the listening handlers: which accept failures leave the
// listening socket usable.
#pragma once

#include <errno.h>

#ifdef _WIN32
#include <winsock2.h>
#endif

namespace Velorin {

#ifdef _WIN32
// Winsock's codes for the same cases (accept reports WSAGetLastError).
inline bool isPassingAcceptError(int err) {
    switch (err) {
    case WSAEWOULDBLOCK:
    case WSAEINTR:
    case WSAECONNABORTED:
    case WSAECONNRESET:
    case WSAEMFILE:
    case WSAENOBUFS:
    case WSAENETDOWN:
    case WSAEHOSTDOWN:
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
        return true;
    default:
        return false;
    }
}
#else

// Failures that concern one connection or pass with time: no connection
// pending after all, out of descriptors or memory for the moment, a
// connection aborted before it was taken, and the network errors that Linux
// reports for the new connection. The listening socket itself is fine.
inline bool isPassingAcceptError(int err) {
    switch (err) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
#ifdef ENONET
    case ENONET:
#endif
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

#endif

}  // namespace Velorin
