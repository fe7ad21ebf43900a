/*
 * Finds the user ids behind TCP sockets by sending an inet_diag request over netlink and walking
 * the reply. A lookup fills in a request from tcpRequest, opens a DiagSocket, calls ask and, if
 * that succeeds, answer, which passes the sockets to a lambda. peerOwner asks for one exact
 * connection, while listenerOwners dumps the listening sockets of each address family and filters
 * them by port. Error numbers from these steps become a Result and, if the caller passed a string,
 * a text. On other platforms both lookups just answer UNAVAILABLE.
 */
#include "CoSocketOwner.h"

#if defined(VELORIN_PLATFORM_LINUX)

#include "CoPosixUtil.h"

#include <errno.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace Velorin {

namespace {

// The code arrives by value, so building the text here cannot disturb the errno a caller passes
// in.
void setError(std::string* error, const char* what, int code)
{
    if (!error)
        return;
    *error = std::string(what) + ": " + systemErrorText(code);
}

// One netlink socket of the socket-diagnostics family, for one question.
class DiagSocket {
public:
    // A failure is not thrown: callers check valid() and read errno straight away.
    DiagSocket() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG))
    {
        if (fd_ < 0)
            return;
        // The kernel answers at once; the bound only keeps a lost answer
        // from holding the caller.
        timeval limit{2, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~DiagSocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    DiagSocket(const DiagSocket&) = delete;
    DiagSocket& operator=(const DiagSocket&) = delete;

    bool valid() const { return fd_ >= 0; }

    // Sends the request; 0 or the error number.
    int ask(const inet_diag_req_v2& request, bool dump)
    {
        // A netlink message is its header followed directly by the payload, so this struct has the
        // layout that is sent.
        struct {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } message;
        std::memset(&message, 0, sizeof message);
        message.header.nlmsg_len = sizeof message;
        message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        // Without NLM_F_DUMP the kernel looks up a single socket; with it, it lists every socket
        // that matches.
        message.header.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0));
        // Each request gets a new number, and answer() skips messages that carry another one.
        message.header.nlmsg_seq = ++seq_;
        message.request = request;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        const ssize_t n = ::sendto(fd_, &message, sizeof message, MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
        if (n == static_cast<ssize_t>(sizeof message))
            return 0;
        // A short send sets no errno, so it is reported as EIO.
        return n < 0 ? errno : EIO;
    }

    // Hands every socket of the answer to `take` (which returns false to
    // stop); 0 at the end of the answer, else the error number.
    template <class Take> int answer(bool dump, Take take)
    {
        // Aligned because the messages are read in place through casts.
        alignas(nlmsghdr) char buffer[32768];
        // A dump of a large table comes in many reads; each holds many
        // sockets, so this bound is never reached by a real table.
        for (int reads = 0; reads < 100000; ++reads) {
            ssize_t n;
            // A signal only restarts the read; the two-second limit instead shows up as an error
            // and is returned.
            do {
                n = ::recv(fd_, buffer, sizeof buffer, 0);
            } while (n < 0 && errno == EINTR);
            if (n < 0)
                return errno;
            if (n == 0)
                return EIO;
            unsigned int left = static_cast<unsigned int>(n);
            for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(h, left);
                 h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_seq != seq_)
                    continue;
                if (h->nlmsg_type == NLMSG_DONE)
                    return 0;
                if (h->nlmsg_type == NLMSG_ERROR) {
                    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                        return EIO;
                    // The kernel sends a negated error number: -2 becomes 2, ENOENT, which
                    // peerOwner takes as "no such socket".
                    const int code = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
                    return code;
                }
                // Messages too short to hold an inet_diag_msg are skipped, so `take` never reads
                // past their end.
                if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                    continue;
                // A single lookup is answered by one message without NLMSG_DONE, so reading on
                // would only wait for the time limit.
                if (!take(*static_cast<const inet_diag_msg*>(NLMSG_DATA(h))) || !dump)
                    return 0;
            }
        }
        return EIO;
    }

private:
    int fd_;
    uint32_t seq_ = 0;
};

// An IPv4 address carried in an IPv6 one (::ffff:a.b.c.d) becomes IPv4.
void unmap(sockaddr_storage& address)
{
    if (address.ss_family != AF_INET6)
        return;
    const sockaddr_in6 six = reinterpret_cast<const sockaddr_in6&>(address);
    if (!IN6_IS_ADDR_V4MAPPED(&six.sin6_addr))
        return;
    sockaddr_in four{};
    four.sin_family = AF_INET;
    four.sin_port = six.sin6_port;
    std::memcpy(&four.sin_addr, &six.sin6_addr.s6_addr[12], 4);
    std::memset(&address, 0, sizeof address);
    std::memcpy(&address, &four, sizeof four);
}

// The port stays in network byte order, as the request needs it. Any family but AF_INET is read as
// IPv6, so callers check the family first.
uint16_t portOf(const sockaddr_storage& address)
{
    return address.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(address).sin_port
                                        : reinterpret_cast<const sockaddr_in6&>(address).sin6_port;
}

// IPv4 fills only the first 4 of the 16 bytes; the rest stay zero from tcpRequest.
void copyAddress(const sockaddr_storage& address, __be32 out[4])
{
    if (address.ss_family == AF_INET)
        std::memcpy(out, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, 4);
    else
        std::memcpy(out, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, 16);
}

// `states` is a bit mask with one bit per TCP state: TCP_LISTEN is 10, so listeners alone are 1 <<
// 10, and ~0u takes every state.
inet_diag_req_v2 tcpRequest(uint8_t family, uint32_t states)
{
    inet_diag_req_v2 request;
    std::memset(&request, 0, sizeof request);
    request.sdiag_family = family;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = states;
    // Marks the cookie as unknown, so the kernel matches by addresses and ports alone.
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return request;
}

} // namespace

bool CoSocketOwner::supported()
{
    return true;
}

CoSocketOwner::Result CoSocketOwner::peerOwner(int fd, uint32_t& uid, std::string* error)
{
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
        setError(error, "Cannot read the connection's addresses", errno);
        return UNAVAILABLE;
    }
    unmap(local);
    unmap(peer);
    // Checked after unmap, so a mapped IPv4 connection counts as IPv4 at both ends. Other socket
    // families, such as local sockets, stop here.
    if (local.ss_family != peer.ss_family || (local.ss_family != AF_INET && local.ss_family != AF_INET6)) {
        if (error)
            *error = "Not a TCP connection over IPv4 or IPv6";
        return UNAVAILABLE;
    }

    DiagSocket diag;
    if (!diag.valid()) {
        setError(error, "Cannot ask the socket table", errno);
        return UNAVAILABLE;
    }
    // The peer's socket: its own address and port are the peer's, its
    // other end is this one.
    inet_diag_req_v2 request = tcpRequest(static_cast<uint8_t>(local.ss_family), ~0u);
    request.id.idiag_sport = portOf(peer);
    request.id.idiag_dport = portOf(local);
    copyAddress(peer, request.id.idiag_src);
    copyAddress(local, request.id.idiag_dst);
    int code = diag.ask(request, false);
    // Needed beside `code`, which is also 0 when the reply held only a listener.
    bool found = false;
    if (code == 0) {
        code = diag.answer(false, [&](const inet_diag_msg& socket) {
            // A lookup that finds no connection may fall back on a socket
            // listening on the peer's port: only the connection counts.
            if (socket.idiag_state != TCP_LISTEN && socket.id.idiag_sport == request.id.idiag_sport &&
                socket.id.idiag_dport == request.id.idiag_dport) {
                // Written only on a match; with any other result the caller's value stays as it
                // was.
                uid = socket.idiag_uid;
                found = true;
            }
            return false;
        });
    }
    if (code == ENOENT || (code == 0 && !found))
        return NOT_LOCAL;
    if (code != 0) {
        setError(error, "Cannot ask the socket table", code);
        return UNAVAILABLE;
    }
    return FOUND;
}

CoSocketOwner::Result CoSocketOwner::listenerOwners(unsigned port, std::vector<uint32_t>& uids, std::string* error)
{
    uids.clear();
    // The kernel reports ports in network byte order, so converting once lets the lambda compare
    // directly.
    const uint16_t wanted = htons(static_cast<uint16_t>(port));
    int asked = 0;
    int lastCode = 0;
    // A request names one address family, so IPv4 and IPv6 are asked separately, each on its own
    // socket.
    for (const uint8_t family : {uint8_t(AF_INET), uint8_t(AF_INET6)}) {
        DiagSocket diag;
        if (!diag.valid()) {
            // A failing family does not end the search; the other may still answer.
            lastCode = errno;
            continue;
        }
        int code = diag.ask(tcpRequest(family, 1u << TCP_LISTEN), true);
        if (code == 0) {
            // Each user is listed once, however many listeners they have on the port. Returning
            // true keeps the dump going to its end.
            code = diag.answer(true, [&](const inet_diag_msg& socket) {
                if (socket.id.idiag_sport == wanted &&
                    std::find(uids.begin(), uids.end(), socket.idiag_uid) == uids.end())
                    uids.push_back(socket.idiag_uid);
                return true;
            });
        }
        if (code == 0)
            ++asked;
        else
            lastCode = code;
    }
    // One answered family is enough for a result; only when both fail is the last error reported.
    if (asked == 0) {
        setError(error, "Cannot ask the socket table", lastCode);
        return UNAVAILABLE;
    }
    return uids.empty() ? NOT_LOCAL : FOUND;
}

} // namespace Velorin

#else

namespace Velorin {

bool CoSocketOwner::supported()
{
    return false;
}

CoSocketOwner::Result CoSocketOwner::peerOwner(int, uint32_t&, std::string* error)
{
    if (error)
        *error = "Socket owners are not known on this system";
    return UNAVAILABLE;
}

// The list is emptied here too, so no earlier owners remain beside UNAVAILABLE.
CoSocketOwner::Result CoSocketOwner::listenerOwners(unsigned, std::vector<uint32_t>& uids, std::string* error)
{
    uids.clear();
    if (error)
        *error = "Socket owners are not known on this system";
    return UNAVAILABLE;
}

} // namespace Velorin

#endif
