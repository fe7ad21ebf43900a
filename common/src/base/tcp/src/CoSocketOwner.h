// Who owns a TCP socket of this host: the user that created the socket at
// the other end of a connection, when that end is on this host, and the
// users whose sockets listen on a port. The kernel's socket tables are
// asked (sock_diag over netlink, the table behind /proc/net/tcp and tcp6),
// nothing goes on the wire. Linux only: elsewhere supported() is false and
// every question answers UNAVAILABLE.
//
// Only sockets of this network namespace are seen: a peer in another
// namespace or container of the same host counts as another host.
#ifndef VELORIN_CO_SOCKET_OWNER_H
#define VELORIN_CO_SOCKET_OWNER_H

#include <cstdint>
#include <string>
#include <vector>

namespace Velorin {

class CoSocketOwner {
public:
    enum Result {
        FOUND,        // the socket was found; its owner is given
        NOT_LOCAL,    // no such socket here: the peer is on another host
        UNAVAILABLE   // the tables could not be asked; see the error text
    };

    static bool supported();

    // The owner of the socket at the other end of the connected TCP socket
    // fd (IPv4 or IPv6).
    static Result peerOwner(int fd, uint32_t& uid, std::string* error = nullptr);

    // The owners of the TCP sockets listening on the port, on any address,
    // IPv4 and IPv6; FOUND with at least one owner, NOT_LOCAL with none.
    static Result listenerOwners(unsigned port, std::vector<uint32_t>& uids, std::string* error = nullptr);
};

} // namespace Velorin

#endif
