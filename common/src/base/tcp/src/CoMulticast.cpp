#include "CoMulticast.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#ifndef _WIN32
#include <ifaddrs.h>
#include <net/if.h>
#endif

#include "CoException.h"
#include "CoIoTcpDescriptor.h"
#include "osEnv.h"

namespace Velorin {

namespace {

const unsigned int kFirstSearchPort = 49152;
const unsigned int kLastPort = 65535;

// The system's text for a socket error: strerror on POSIX, the Winsock
// message on Windows.
std::string systemText(int err) {
#ifdef _WIN32
    return coSocketErrorText(err);
#else
    return strerror(err);
#endif
}

// Throws with the system's text for `err` followed by a period as the
// message and the formatted expert data.
[[noreturn]] void throwSystemError(int line, int err, const char* expertFormat, ...)
    __attribute__((format(printf, 3, 4)));

[[noreturn]] void throwSystemError(int line, int err, const char* expertFormat, ...) {
    char message[256];
    snprintf(message, sizeof message, "%s.", systemText(err).c_str());
    char expert[CoException::kWhatSize];
    va_list args;
    va_start(args, expertFormat);
    vsnprintf(expert, sizeof expert, expertFormat, args);
    va_end(args);
    CoException(line, __FILE__).fire(message, "%s", expert);
}

int setOption(int socket, int level, int name, const void* value, size_t size) {
    return ::setsockopt(static_cast<CoSocket>(socket), level, name, static_cast<const char*>(value),
                        static_cast<socklen_t>(size));
}

int getOption(int socket, int level, int name, void* value, size_t size) {
    socklen_t len = static_cast<socklen_t>(size);
    return ::getsockopt(static_cast<CoSocket>(socket), level, name, static_cast<char*>(value), &len);
}

// The IPv4 multicast time-to-live and loopback options: one byte on POSIX;
// Winsock documents a DWORD for both (only the low byte of the time-to-live
// counts either way).
#ifdef _WIN32
typedef DWORD Ipv4McastValue;
#else
typedef unsigned char Ipv4McastValue;
#endif

// Reads a multicast option of the socket: an int on IPv6 sockets, the IPv4
// value on IPv4 ones. Returns what getsockopt returned.
int getMulticastOption(int socket, bool ipv6, int ipv6Option, int ipv4Option, int& value) {
    if (ipv6)
        return getOption(socket, IPPROTO_IPV6, ipv6Option, &value, sizeof value);
    Ipv4McastValue v = 0;
    int rc = getOption(socket, IPPROTO_IP, ipv4Option, &v, sizeof v);
    value = static_cast<int>(v & 0xff);
    return rc;
}

// KZ_TCP_IPV6 (presence), read once: names are looked up as IPv6 only.
bool ipv6Only() {
    static const bool only = OsEnv::getVariable("KZ_TCP_IPV6") != nullptr;
    return only;
}

// Looks `text` up as a datagram address; when that fails, text with a ':' is
// taken as an IPv6 address and anything else as an IPv4 one. Text that
// neither resolves nor parses leaves a zero address of that family.
void resolveAddress(const char* text, sockaddr_storage& out) {
    memset(&out, 0, sizeof out);
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = ipv6Only() ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(text, nullptr, &hints, &result) == 0 && result) {
        memcpy(&out, result->ai_addr, std::min<size_t>(result->ai_addrlen, sizeof out));
        freeaddrinfo(result);
        return;
    }
    if (result)
        freeaddrinfo(result);
    if (strchr(text, ':')) {
        sockaddr_in6* a = reinterpret_cast<sockaddr_in6*>(&out);
        a->sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &a->sin6_addr);
    } else {
        sockaddr_in* a = reinterpret_cast<sockaddr_in*>(&out);
        a->sin_family = AF_INET;
        inet_pton(AF_INET, text, &a->sin_addr);
    }
}

socklen_t addressLength(const sockaddr_storage& a) {
    return a.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

void setAddressPort(sockaddr_storage& a, unsigned int port) {
    if (a.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in&>(a).sin_port = htons(static_cast<uint16_t>(port));
    else
        reinterpret_cast<sockaddr_in6&>(a).sin6_port = htons(static_cast<uint16_t>(port));
}

#ifdef _WIN32
// Whether a datagram waits on the socket (a zero-time WSAPoll): Winsock has
// no per-call MSG_DONTWAIT. An error state counts as ready, so that the
// receive reports it.
bool datagramReady(int socket) {
    pollfd entry = coPollEntry(socket, POLLIN);
    return coPoll(&entry, 1, 0) > 0;
}
#endif

}  // namespace

CoMulticast::CoMulticast(unsigned int port, const char* scope, const char* iface)
    : scope_(scope ? scope : ""), iface_(iface ? iface : ""), socket_(-1), port_(port) {
    if (scope_.empty())
        throwSystemError(__LINE__, CO_EINVAL, "Empty scope");
    group_.reset(static_cast<sockaddr_storage*>(calloc(1, sizeof(sockaddr_storage))));
    if (!group_)
        CoException(__LINE__, __FILE__).fire("Out of memory.", "Cannot initialize socket address.");
    resolveAddress(scope_.c_str(), *group_);

    CoIoTcpDescriptor::init();
    const CoSocket s = ::socket(group_->ss_family, SOCK_DGRAM, 0);
    if (coIsInvalidSocket(s)) {
        int err = coLastSocketError();
        throwSystemError(__LINE__, err, "Unable to create a datagram socket%s",
                         group_->ss_family == AF_INET    ? " for IPv4"
                         : group_->ss_family == AF_INET6 ? " for IPv6"
                                                         : "");
    }
    socket_ = coSocketId(s);
}

CoMulticast::~CoMulticast() {
    if (socket_ >= 0)
        coCloseSocket(socket_);
}

bool CoMulticast::isIPv6() const {
    return group_->ss_family == AF_INET6;
}

namespace {

// `iface` parsed as an IPv6 address; throws when it is none.
in6_addr parseInterface(const std::string& iface) {
    in6_addr wanted;
    int rc = inet_pton(AF_INET6, iface.c_str(), &wanted);
    if (rc <= 0) {
        int err = coLastSocketError();
        if (rc == 0)
            CoException(__LINE__, __FILE__).fire("Invalid interface specified", "Invalid interface %s",
                                                 iface.c_str());
        throwSystemError(__LINE__, err, "Invalid interface %s", iface.c_str());
    }
    return wanted;
}

}  // namespace

#ifdef _WIN32
unsigned int CoMulticast::interfaceIndex() const {
    if (iface_.empty())
        return 0;
    // The IP Helper adapter list: Windows interfaces have no system names to
    // look an index up by (the dispatcher's "lo"/"eth<i>" are positions), so
    // the index comes with the address itself.
    std::vector<CoLocalAddress> list;
    const int error = coLocalIpv6Addresses(list);
    if (error != 0)
        throwSystemError(__LINE__, error, "Unable to acquire network interface list");
    const in6_addr wanted = parseInterface(iface_);
    for (const CoLocalAddress& a : list) {
        if (a.up && !a.loopback && memcmp(&a.address, &wanted, sizeof wanted) == 0)
            return a.index;
    }
    return 0;
}
#else
unsigned int CoMulticast::interfaceIndex() const {
    if (iface_.empty())
        return 0;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        throwSystemError(__LINE__, errno, "Unable to acquire network interface list");
    in6_addr wanted;
    try {
        wanted = parseInterface(iface_);
    } catch (...) {
        freeifaddrs(list);
        throw;
    }
    unsigned int index = 0;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK) ||
            i->ifa_addr->sa_family != AF_INET6)
            continue;
        const sockaddr_in6* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
        if (memcmp(&a->sin6_addr, &wanted, sizeof wanted) != 0)
            continue;
        // The index of the interface that holds the address (a scope id is
        // set for link-local addresses only).
        index = if_nametoindex(i->ifa_name);
        if (index == 0)
            index = a->sin6_scope_id;
        break;
    }
    freeifaddrs(list);
    return index;
}
#endif

int CoMulticast::changeMembership(bool join) {
    if (isIPv6()) {
        ipv6_mreq req;
        memset(&req, 0, sizeof req);
        req.ipv6mr_multiaddr = reinterpret_cast<const sockaddr_in6*>(group_.get())->sin6_addr;
        req.ipv6mr_interface = interfaceIndex();
        return setOption(socket_, IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &req, sizeof req);
    }
    ip_mreq req;
    memset(&req, 0, sizeof req);
    req.imr_multiaddr = reinterpret_cast<const sockaddr_in*>(group_.get())->sin_addr;
    req.imr_interface.s_addr = iface_.empty() ? htonl(INADDR_ANY) : inet_addr(iface_.c_str());
    return setOption(socket_, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &req, sizeof req);
}

void CoMulticast::join() {
    if (changeMembership(true) != 0) {
        int err = coLastSocketError();
        throwSystemError(__LINE__, err, "Unable to join multicast group %s.%s", scope_.c_str(),
                         err == CO_ENODEV ? "  Check the default/multicast/gateway route entry" : "");
    }
}

void CoMulticast::drop() {
    if (changeMembership(false) != 0)
        throwSystemError(__LINE__, coLastSocketError(), "Unable to leave multicast group %s", scope_.c_str());
}

void CoMulticast::setTTL(int ttl) const {
    const Ipv4McastValue low = static_cast<Ipv4McastValue>(ttl & 0xff);
    int rc = isIPv6() ? setOption(socket_, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &ttl, sizeof ttl)
                      : setOption(socket_, IPPROTO_IP, IP_MULTICAST_TTL, &low, sizeof low);
    if (rc != 0)
        throwSystemError(__LINE__, coLastSocketError(), "Unable to set the time-to-live to %u",
                         static_cast<unsigned>(low));
}

int CoMulticast::getTTL() const {
    int value = 0;
    if (getMulticastOption(socket_, isIPv6(), IPV6_MULTICAST_HOPS, IP_MULTICAST_TTL, value) != 0)
        throwSystemError(__LINE__, coLastSocketError(), "Unable to get the time-to-live");
    return value;
}

// POSIX applies the option to the sending socket; Windows to the receiving
// one. Either way it is set on this socket: an owner whose sockets both send
// and receive (as discovery's interface sockets do) gets the same effect.
void CoMulticast::setLoopback(bool loopback) const {
    unsigned int flag = loopback ? 1 : 0;
    const Ipv4McastValue value = static_cast<Ipv4McastValue>(flag);
    int rc = isIPv6() ? setOption(socket_, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &flag, sizeof flag)
                      : setOption(socket_, IPPROTO_IP, IP_MULTICAST_LOOP, &value, sizeof value);
    if (rc != 0)
        throwSystemError(__LINE__, coLastSocketError(), "Unable to set loopback to %u", flag);
}

bool CoMulticast::willLoopback() const {
    int value = 0;
    if (getMulticastOption(socket_, isIPv6(), IPV6_MULTICAST_LOOP, IP_MULTICAST_LOOP, value) != 0)
        throwSystemError(__LINE__, coLastSocketError(), "Unable to get the loopback");
    return value != 0;
}

void CoMulticast::bind(bool findAvailablePort) {
    sockaddr_storage local;
    memset(&local, 0, sizeof local);
    local.ss_family = group_->ss_family;
    if (isIPv6()) {
        reinterpret_cast<sockaddr_in6&>(local).sin6_addr = in6addr_any;
    } else {
        reinterpret_cast<sockaddr_in&>(local).sin_addr.s_addr =
            iface_.empty() ? htonl(INADDR_ANY) : inet_addr(iface_.c_str());
    }

    const CoSocket s = static_cast<CoSocket>(socket_);
    unsigned int port = port_;
    int rc;
    int err = 0;
    if (!findAvailablePort) {
        // Several sockets share the group port. On Windows the same option
        // also lets this socket take a port another socket holds without it;
        // the sharing is what the group port needs, so it is kept there too.
        int one = 1;
        if (setOption(socket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
            throwSystemError(__LINE__, coLastSocketError(), "Unable to set SO_REUSEADDR option");
        if (port > kLastPort) {
            // A port number that does not fit would bind another port.
            rc = -1;
            err = CO_EINVAL;
        } else {
            setAddressPort(local, port);
            rc = ::bind(s, reinterpret_cast<sockaddr*>(&local), addressLength(local));
            err = rc == 0 ? 0 : coLastSocketError();
        }
    } else {
        port = kFirstSearchPort;
        for (;;) {
            setAddressPort(local, port);
            rc = ::bind(s, reinterpret_cast<sockaddr*>(&local), addressLength(local));
            err = rc == 0 ? 0 : coLastSocketError();
            if (rc == 0 || err != CO_EADDRINUSE || port >= kLastPort)
                break;
            ++port;
        }
    }
    if (rc != 0)
        throwSystemError(__LINE__, err, "Unable to bind to %s%s%d", iface_.c_str(), iface_.empty() ? "port " : ",",
                         static_cast<int>(port));

    if (iface_.empty())
        return;
    if (isIPv6()) {
#ifdef _WIN32
        DWORD index = interfaceIndex();
#else
        unsigned int index = interfaceIndex();
#endif
        rc = setOption(socket_, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
    } else {
        in_addr a;
        a.s_addr = inet_addr(iface_.c_str());
        rc = setOption(socket_, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a);
    }
    if (rc != 0)
        throwSystemError(__LINE__, coLastSocketError(), "Unable to set multicast i/f to %s", iface_.c_str());
}

int CoMulticast::send(const char* packet, size_t packet_length, const char* ipAddress, unsigned int port) {
    const char* destination = ipAddress ? ipAddress : scope_.c_str();
    if (port == 0)
        port = port_;
    sockaddr_storage to;
    resolveAddress(destination, to);
    long n;
    int err = 0;
    if (port > kLastPort) {
        n = -1;
        err = CO_EINVAL;
    } else {
        setAddressPort(to, port);
        n = ::sendto(static_cast<CoSocket>(socket_), packet, static_cast<int>(packet_length), CO_MSG_NOSIGNAL,
                     reinterpret_cast<sockaddr*>(&to), addressLength(to));
        if (n < 0)
            err = coLastSocketError();
    }
    if (n < 0)
        throwSystemError(__LINE__, err, "Unable to send %ld bytes to %s:%u", static_cast<long>(packet_length),
                         destination, port);
    return static_cast<int>(n);
}

int CoMulticast::send(const char* packet, size_t packet_length, const sockaddr_storage& address) {
    long n = ::sendto(static_cast<CoSocket>(socket_), packet, static_cast<int>(packet_length), CO_MSG_NOSIGNAL,
                      reinterpret_cast<const sockaddr*>(&address), addressLength(address));
    if (n < 0) {
        int err = coLastSocketError();
        std::string ip;
        unsigned int port = 0;
        addrToIPAndPort(address, ip, port);
        throwSystemError(__LINE__, err, "Unable to send %ld bytes to %s:%u", static_cast<long>(packet_length),
                         ip.c_str(), port);
    }
    return static_cast<int>(n);
}

void CoMulticast::receive(char* packetToReceive, size_t& sizeOfPacket, sockaddr_storage& packetFrom, bool wait) {
    socklen_t fromLength = isIPv6() ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    long n;
    bool truncated = false;
#ifdef _WIN32
    if (!wait && !datagramReady(socket_)) {
        sizeOfPacket = 0;
        return;
    }
    n = ::recvfrom(static_cast<CoSocket>(socket_), packetToReceive, static_cast<int>(sizeOfPacket), 0,
                   reinterpret_cast<sockaddr*>(&packetFrom), &fromLength);
    // Winsock reports a datagram longer than the buffer as an error (its head
    // was received, the rest dropped), as POSIX does with MSG_TRUNC.
    if (n < 0 && coLastSocketError() == WSAEMSGSIZE)
        truncated = true;
#else
    iovec iov;
    iov.iov_base = packetToReceive;
    iov.iov_len = sizeOfPacket;
    msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_name = &packetFrom;
    msg.msg_namelen = fromLength;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    n = ::recvmsg(socket_, &msg, wait ? 0 : MSG_DONTWAIT);
    truncated = n >= 0 && (msg.msg_flags & MSG_TRUNC);
#endif
    if (truncated) {
        // Only the head of a longer datagram arrived: never pass it on as whole.
        long requested = static_cast<long>(sizeOfPacket);
        sizeOfPacket = 0;
        throwSystemError(__LINE__, CO_EMSGSIZE, "Unable to receive %ld bytes", requested);
    }
    if (n < 0) {
        int err = coLastSocketError();
        if (err == CO_ECONNRESET || err == CO_EWOULDBLOCK || err == CO_EINTR) {
            sizeOfPacket = 0;
            return;
        }
        throwSystemError(__LINE__, err, "Unable to receive %ld bytes", static_cast<long>(sizeOfPacket));
    }
    sizeOfPacket = static_cast<size_t>(n);
}

void CoMulticast::addrToIPAndPort(const sockaddr_storage& addr, std::string& ip, unsigned int& port) {
    char text[46] = {0};
    if (addr.ss_family == AF_INET) {
        const sockaddr_in& a = reinterpret_cast<const sockaddr_in&>(addr);
        port = ntohs(a.sin_port);
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    } else {
        const sockaddr_in6& a = reinterpret_cast<const sockaddr_in6&>(addr);
        port = ntohs(a.sin6_port);
        inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    }
    ip = text;
}

}  // namespace Velorin
