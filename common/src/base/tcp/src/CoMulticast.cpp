#include "CoMulticast.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "CoException.h"
#include "CoIoTcpDescriptor.h"
#include "osEnv.h"

namespace Velorin {

namespace {

const unsigned int kFirstSearchPort = 49152;
const unsigned int kLastPort = 65535;

// Throws with the system's text for `err` followed by a period as the
// message and the formatted expert data.
[[noreturn]] void throwSystemError(int line, int err, const char* expertFormat, ...)
    __attribute__((format(printf, 3, 4)));

[[noreturn]] void throwSystemError(int line, int err, const char* expertFormat, ...) {
    char message[256];
    snprintf(message, sizeof message, "%s.", strerror(err));
    char expert[CoException::kWhatSize];
    va_list args;
    va_start(args, expertFormat);
    vsnprintf(expert, sizeof expert, expertFormat, args);
    va_end(args);
    CoException(line, __FILE__).fire(message, "%s", expert);
}

// Reads a multicast option of the socket: an int on IPv6 sockets, a byte on
// IPv4 ones. Returns what getsockopt returned.
int getMulticastOption(int socket, bool ipv6, int ipv6Option, int ipv4Option, int& value) {
    if (ipv6) {
        socklen_t len = sizeof value;
        return getsockopt(socket, IPPROTO_IPV6, ipv6Option, &value, &len);
    }
    unsigned char byte = 0;
    socklen_t len = sizeof byte;
    int rc = getsockopt(socket, IPPROTO_IP, ipv4Option, &byte, &len);
    value = byte;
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

}  // namespace

CoMulticast::CoMulticast(unsigned int port, const char* scope, const char* iface)
    : scope_(scope ? scope : ""), iface_(iface ? iface : ""), socket_(-1), port_(port) {
    if (scope_.empty())
        throwSystemError(__LINE__, EINVAL, "Empty scope");
    group_.reset(static_cast<sockaddr_storage*>(calloc(1, sizeof(sockaddr_storage))));
    if (!group_)
        CoException(__LINE__, __FILE__).fire("Out of memory.", "Cannot initialize socket address.");
    resolveAddress(scope_.c_str(), *group_);

    CoIoTcpDescriptor::init();
    socket_ = ::socket(group_->ss_family, SOCK_DGRAM, 0);
    if (socket_ < 0) {
        int err = errno;
        socket_ = -1;
        throwSystemError(__LINE__, err, "Unable to create a datagram socket%s",
                         group_->ss_family == AF_INET    ? " for IPv4"
                         : group_->ss_family == AF_INET6 ? " for IPv6"
                                                         : "");
    }
}

CoMulticast::~CoMulticast() {
    if (socket_ >= 0)
        ::close(socket_);
}

bool CoMulticast::isIPv6() const {
    return group_->ss_family == AF_INET6;
}

unsigned int CoMulticast::interfaceIndex() const {
    if (iface_.empty())
        return 0;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        throwSystemError(__LINE__, errno, "Unable to acquire network interface list");
    in6_addr wanted;
    int rc = inet_pton(AF_INET6, iface_.c_str(), &wanted);
    if (rc <= 0) {
        int err = errno;
        freeifaddrs(list);
        if (rc == 0)
            CoException(__LINE__, __FILE__).fire("Invalid interface specified", "Invalid interface %s",
                                                 iface_.c_str());
        throwSystemError(__LINE__, err, "Invalid interface %s", iface_.c_str());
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

int CoMulticast::changeMembership(bool join) {
    if (isIPv6()) {
        ipv6_mreq req;
        memset(&req, 0, sizeof req);
        req.ipv6mr_multiaddr = reinterpret_cast<const sockaddr_in6*>(group_.get())->sin6_addr;
        req.ipv6mr_interface = interfaceIndex();
        return setsockopt(socket_, IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &req, sizeof req);
    }
    ip_mreq req;
    memset(&req, 0, sizeof req);
    req.imr_multiaddr = reinterpret_cast<const sockaddr_in*>(group_.get())->sin_addr;
    req.imr_interface.s_addr = iface_.empty() ? htonl(INADDR_ANY) : inet_addr(iface_.c_str());
    return setsockopt(socket_, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &req, sizeof req);
}

void CoMulticast::join() {
    if (changeMembership(true) != 0) {
        int err = errno;
        throwSystemError(__LINE__, err, "Unable to join multicast group %s.%s", scope_.c_str(),
                         err == ENODEV ? "  Check the default/multicast/gateway route entry" : "");
    }
}

void CoMulticast::drop() {
    if (changeMembership(false) != 0)
        throwSystemError(__LINE__, errno, "Unable to leave multicast group %s", scope_.c_str());
}

void CoMulticast::setTTL(int ttl) const {
    unsigned char low = static_cast<unsigned char>(ttl & 0xff);
    int rc = isIPv6() ? setsockopt(socket_, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &ttl, sizeof ttl)
                      : setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_TTL, &low, sizeof low);
    if (rc != 0)
        throwSystemError(__LINE__, errno, "Unable to set the time-to-live to %u", static_cast<unsigned>(low));
}

int CoMulticast::getTTL() const {
    int value = 0;
    if (getMulticastOption(socket_, isIPv6(), IPV6_MULTICAST_HOPS, IP_MULTICAST_TTL, value) != 0)
        throwSystemError(__LINE__, errno, "Unable to get the time-to-live");
    return value;
}

void CoMulticast::setLoopback(bool loopback) const {
    unsigned int flag = loopback ? 1 : 0;
    unsigned char byte = static_cast<unsigned char>(flag);
    int rc = isIPv6() ? setsockopt(socket_, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &flag, sizeof flag)
                      : setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_LOOP, &byte, sizeof byte);
    if (rc != 0)
        throwSystemError(__LINE__, errno, "Unable to set loopback to %u", flag);
}

bool CoMulticast::willLoopback() const {
    int value = 0;
    if (getMulticastOption(socket_, isIPv6(), IPV6_MULTICAST_LOOP, IP_MULTICAST_LOOP, value) != 0)
        throwSystemError(__LINE__, errno, "Unable to get the loopback");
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

    unsigned int port = port_;
    int rc;
    if (!findAvailablePort) {
        int one = 1;
        if (setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
            throwSystemError(__LINE__, errno, "Unable to set SO_REUSEADDR option");
        if (port > kLastPort) {
            // A port number that does not fit would bind another port.
            errno = EINVAL;
            rc = -1;
        } else {
            setAddressPort(local, port);
            rc = ::bind(socket_, reinterpret_cast<sockaddr*>(&local), addressLength(local));
        }
    } else {
        port = kFirstSearchPort;
        for (;;) {
            setAddressPort(local, port);
            rc = ::bind(socket_, reinterpret_cast<sockaddr*>(&local), addressLength(local));
            if (rc == 0 || errno != EADDRINUSE || port >= kLastPort)
                break;
            ++port;
        }
    }
    if (rc != 0)
        throwSystemError(__LINE__, errno, "Unable to bind to %s%s%d", iface_.c_str(),
                         iface_.empty() ? "port " : ",", static_cast<int>(port));

    if (iface_.empty())
        return;
    if (isIPv6()) {
        unsigned int index = interfaceIndex();
        rc = setsockopt(socket_, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
    } else {
        in_addr a;
        a.s_addr = inet_addr(iface_.c_str());
        rc = setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a);
    }
    if (rc != 0)
        throwSystemError(__LINE__, errno, "Unable to set multicast i/f to %s", iface_.c_str());
}

int CoMulticast::send(const char* packet, size_t packet_length, const char* ipAddress, unsigned int port) {
    const char* destination = ipAddress ? ipAddress : scope_.c_str();
    if (port == 0)
        port = port_;
    sockaddr_storage to;
    resolveAddress(destination, to);
    ssize_t n;
    if (port > kLastPort) {
        errno = EINVAL;
        n = -1;
    } else {
        setAddressPort(to, port);
        n = ::sendto(socket_, packet, packet_length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                     addressLength(to));
    }
    if (n < 0)
        throwSystemError(__LINE__, errno, "Unable to send %ld bytes to %s:%u", static_cast<long>(packet_length),
                         destination, port);
    return static_cast<int>(n);
}

int CoMulticast::send(const char* packet, size_t packet_length, const sockaddr_storage& address) {
    ssize_t n = ::sendto(socket_, packet, packet_length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                         addressLength(address));
    if (n < 0) {
        int err = errno;
        std::string ip;
        unsigned int port = 0;
        addrToIPAndPort(address, ip, port);
        throwSystemError(__LINE__, err, "Unable to send %ld bytes to %s:%u", static_cast<long>(packet_length),
                         ip.c_str(), port);
    }
    return static_cast<int>(n);
}

void CoMulticast::receive(char* packetToReceive, size_t& sizeOfPacket, sockaddr_storage& packetFrom, bool wait) {
    iovec iov;
    iov.iov_base = packetToReceive;
    iov.iov_len = sizeOfPacket;
    msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_name = &packetFrom;
    msg.msg_namelen = isIPv6() ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n = ::recvmsg(socket_, &msg, wait ? 0 : MSG_DONTWAIT);
    if (n < 0) {
        int err = errno;
        if (err == ECONNRESET || err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
            sizeOfPacket = 0;
            return;
        }
        throwSystemError(__LINE__, err, "Unable to receive %ld bytes", static_cast<long>(sizeOfPacket));
    }
    if (msg.msg_flags & MSG_TRUNC) {
        // Only the head of a longer datagram arrived: never pass it on as whole.
        long requested = static_cast<long>(sizeOfPacket);
        sizeOfPacket = 0;
        throwSystemError(__LINE__, EMSGSIZE, "Unable to receive %ld bytes", requested);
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
