// The interface of the IPv4 default route, from a netlink route dump.
#include "CoNetworkDispatcher.h"

#include "CoMsg.h"
#include "CoPosixUtil.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <memory>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

// A macro, so that each message carries the file and line of the place that logs it.
// getDefaultGateway is static and has no dispatcher whose last error it could set.
#define ND_LOG(level) ::Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, ::Velorin::CoMsg::level)

namespace Velorin {

namespace {

// Room for one recv. A dump that fills more than one datagram is read over several passes of the
// loop in getDefaultGateway.
const size_t DATAGRAM_SIZE = 8192;

// Sequence numbers of the route requests of every dispatcher.
std::atomic<uint32_t> s_sequence(1);
// Set when the first default route is logged, so that later refreshes, by whichever dispatcher,
// stay quiet about it.
std::atomic<bool> s_announced(false);

// Closes the descriptor on every return path of getDefaultGateway.
class Socket {
public:
    Socket() : _fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
    ~Socket()
    {
        if (_fd != -1)
            ::close(_fd);
    }
    int fd() const { return _fd; }

private:
    int _fd;
};

enum RouteResult { ROUTE_OTHER, ROUTE_DEFAULT };

// Examines one route message: the default route of the main IPv4 table has
// no destination. oif receives its output interface (0 when none).
RouteResult examineRoute(const char* message, size_t length, int& oif)
{
    // Both bounds count the 16-byte netlink header: with the 12 bytes of rtmsg behind it, a
    // message shorter than 28 bytes cannot hold a route.
    const size_t bodyStart = NLMSG_LENGTH(0);
    if (length < bodyStart + sizeof(rtmsg))
        return ROUTE_OTHER;
    rtmsg route;
    // Copied out rather than read through a cast pointer, since the byte buffer holds no rtmsg
    // object and promises no alignment for one.
    std::memcpy(&route, message + bodyStart, sizeof(route));
    if (route.rtm_family != AF_INET || route.rtm_table != RT_TABLE_MAIN)
        return ROUTE_OTHER;

    oif = 0;
    size_t offset = NLMSG_LENGTH(sizeof(rtmsg));
    while (offset + sizeof(rtattr) <= length) {
        rtattr attribute;
        std::memcpy(&attribute, message + offset, sizeof(attribute));
        // A length below the attribute's own header must end the walk: with rta_len 0 the offset
        // would never advance. One that runs past the message would lead to a read beyond it.
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > length - offset)
            break;
        // A destination means that the route leads to a particular network or host, so it cannot
        // be the default route, whatever was found before.
        if (attribute.rta_type == RTA_DST)
            return ROUTE_OTHER;
        if (attribute.rta_type == RTA_OIF && attribute.rta_len >= RTA_LENGTH(sizeof(int)))
            std::memcpy(&oif, message + offset + RTA_LENGTH(0), sizeof(int));
        // Attributes start on 4-byte boundaries: one of length 5 is followed by 3 bytes of
        // padding, and the next starts 8 bytes on. The step can pass the end of the message, which
        // the loop condition catches.
        offset += RTA_ALIGN(attribute.rta_len);
    }
    return ROUTE_DEFAULT;
}

std::string interfaceName(int index)
{
    char name[IF_NAMESIZE + 1] = {0};
    // Index 0 is what examineRoute leaves when the route names no output interface. It gives an
    // empty name, as does an interface that vanished since the dump.
    if (index <= 0 || !::if_indextoname(static_cast<unsigned int>(index), name))
        return std::string();
    return name;
}

} // namespace

// Sends one dump request, then reads datagrams and walks the messages in each until a default
// route, the end of the dump or an error turns up. The first match wins; route metrics are not
// compared. Every failure is logged and gives an empty name, so the enumeration goes on without a
// marked interface.
std::string CoNetworkDispatcher::getDefaultGateway()
{
    Socket socket;
    if (socket.fd() == -1) {
        ND_LOG(postError)("Could not create netlink socket: %s", systemErrorText(errno).c_str());
        return std::string();
    }

    struct {
        nlmsghdr header;
        rtmsg body;
    } request;
    // Zeroing also leaves rtm_family at AF_UNSPEC, so the dump is not limited to IPv4 and
    // examineRoute has to check the family of each route.
    std::memset(&request, 0, sizeof(request));
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = s_sequence.fetch_add(1);
    request.header.nlmsg_pid = static_cast<uint32_t>(::getpid());
    if (::send(socket.fd(), &request, request.header.nlmsg_len, MSG_NOSIGNAL) < 0) {
        ND_LOG(postError)("Could not send on netlink socket: %s", systemErrorText(errno).c_str());
        return std::string();
    }

    std::unique_ptr<char[]> buffer(new char[DATAGRAM_SIZE]);
    bool first = true;
    for (;;) {
        ssize_t received = ::recv(socket.fd(), buffer.get(), DATAGRAM_SIZE, 0);
        if (received < 0) {
            // A signal interrupted the wait; the request is still being answered, so just read
            // again.
            if (errno == EINTR)
                continue;
            ND_LOG(postError)("Could not receive from netlink: %s", systemErrorText(errno).c_str());
            return std::string();
        }
        if (received == 0)
            continue;
        const size_t size = static_cast<size_t>(received);

        // An unusable header at the start of the reply ends the search here. The walk below would
        // merely leave its loop and wait in recv for another datagram.
        if (first) {
            first = false;
            nlmsghdr header;
            if (size >= sizeof(header))
                std::memcpy(&header, buffer.get(), sizeof(header));
            if (size < sizeof(header) || header.nlmsg_len < sizeof(header) || header.nlmsg_len > size) {
                ND_LOG(postError)("Invalid netlink reply received");
                ND_LOG(postDebug)("No default gateway found");
                return std::string();
            }
        }

        size_t offset = 0;
        while (size - offset >= sizeof(nlmsghdr)) {
            nlmsghdr header;
            std::memcpy(&header, buffer.get() + offset, sizeof(header));
            // Keeps the walk inside the received bytes, and keeps it moving: a length of 0 would
            // examine the same header forever.
            if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > size - offset)
                break;
            const char* message = buffer.get() + offset;

            // The kernel closes a dump with this message, so no route of the dump matched.
            if (header.nlmsg_type == NLMSG_DONE) {
                ND_LOG(postDebug)("No default gateway found");
                return std::string();
            }
            if (header.nlmsg_type == NLMSG_ERROR) {
                nlmsgerr error;
                std::memset(&error, 0, sizeof(error));
                std::memcpy(&error, message + NLMSG_LENGTH(0),
                            std::min<size_t>(sizeof(error), header.nlmsg_len - NLMSG_LENGTH(0)));
                // Error code 0 is an acknowledgement, not a failure, and the walk goes on. Real
                // codes arrive as negative errno values, hence the sign change for the text.
                if (error.error != 0) {
                    ND_LOG(postError)("Error parsing/receiving netlink reply: %s", systemErrorText(-error.error).c_str());
                    return std::string();
                }
            } else {
                int oif = 0;
                if (examineRoute(message, header.nlmsg_len, oif) == ROUTE_DEFAULT) {
                    const std::string name = interfaceName(oif);
                    if (!s_announced.exchange(true))
                        ND_LOG(postDebug)("Using default gateway: %s", name.c_str());
                    return name;
                }
            }
            // The padded step can pass the end: a last message of 45 bytes in a 45-byte datagram
            // moves the offset to 48. The unsigned size - offset would then wrap to a huge value,
            // so the loop has to stop first.
            offset += NLMSG_ALIGN(header.nlmsg_len);
            if (offset > size)
                break;
        }
    }
}

} // namespace Velorin
