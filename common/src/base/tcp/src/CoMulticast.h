// One UDP socket for a multicast group (the "scope"), a port and optionally
// a local interface. Unlike the stream descriptors, every failure throws
// CoException.
#pragma once

#include "CoExport.h"

#include "CoSocketCompat.h"

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>

namespace Velorin {

class VELORIN_API CoMulticast {
public:
    // `scope` is a group name or a numeric IPv4 or IPv6 address; `iface` the
    // address text of a local interface, empty (or null) for the system's
    // default. Resolves the group and creates the socket; nothing is joined
    // or bound yet.
    CoMulticast(unsigned int port, const char* scope, const char* iface);
    ~CoMulticast();

    // Join or leave the group on the interface.
    void join();
    void drop();

    // Multicast time-to-live (IPv4; only the low byte counts) or hop limit
    // (IPv6).
    void setTTL(int ttl) const;
    int getTTL() const;

    // Whether the host's own datagrams to the group come back to it.
    void setLoopback(bool loopback) const;
    bool willLoopback() const;

    // Binds to the group port, or to the first free port from 49152 when
    // `findAvailablePort` is set (the group port is kept for sending), then
    // selects the outgoing interface.
    void bind(bool findAvailablePort);

    // Sends one datagram to `ipAddress` (the group when null) and `port` (the
    // group port when 0). Returns the number of bytes sent.
    int send(const char* packet, size_t packet_length, const char* ipAddress = nullptr,
             unsigned int port = 0);
    // Sends one datagram to the given address, e.g. a reply to a sender.
    int send(const char* packet, size_t packet_length, const sockaddr_storage& address);

    // Receives one datagram of at most `sizeOfPacket` bytes; `sizeOfPacket`
    // becomes its length (0 when nothing was there without waiting, or the
    // wait was interrupted) and `packetFrom` its sender. A datagram longer
    // than the buffer is an error.
    void receive(char* packetToReceive, size_t& sizeOfPacket, sockaddr_storage& packetFrom, bool wait);

    // Numeric address text and port (host order) of an address.
    static void addrToIPAndPort(const sockaddr_storage& addr, std::string& ip, unsigned int& port);

    int getSocket() const { return socket_; }
    const char* getScope() const { return scope_.c_str(); }
    const char* getInterface() const { return iface_.c_str(); }
    unsigned int getPort() const { return port_; }

private:
    CoMulticast(const CoMulticast&) = delete;
    CoMulticast& operator=(const CoMulticast&) = delete;

    struct FreeDeleter {
        void operator()(void* p) const { std::free(p); }
    };

    bool isIPv6() const;
    unsigned int interfaceIndex() const;
    // Adds (join) or drops the group membership; the setsockopt result.
    int changeMembership(bool join);

    std::string scope_;
    std::unique_ptr<sockaddr_storage, FreeDeleter> group_;
    std::string iface_;
    int socket_;
    unsigned int port_;
};

}  // namespace Velorin
