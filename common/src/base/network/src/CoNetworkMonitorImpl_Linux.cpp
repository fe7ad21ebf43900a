// The Linux network change monitor: a netlink socket joined to the link and
// IPv4 address groups, read by the monitor thread, which a private pipe
// wakes up to stop.
#include "CoNetworkMonitor.h"

#include "CoCancelPipe.h"
#include "CoMsg.h"
#include "CoThread.h"
#include "macros.h"
#include "CoPosixUtil.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#define NM_LOG(level) ::Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, ::Velorin::CoMsg::level)

namespace Velorin {

namespace {

// Longest single wait; when it runs out, the loop just tests the shutdown flag and waits again.
const int WAIT_MS = 30000;
const size_t DATAGRAM_SIZE = 4096;

// Whether a datagram of routing messages reports a change: a link message,
// or a new address that carries a local address.
bool reportsChange(const char* data, size_t size)
{
    size_t offset = 0;
    // One datagram can hold several messages, so the walk goes on until less than a header is
    // left. The header is copied out because the buffer has no guaranteed alignment.
    while (size - offset >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, data + offset, sizeof(header));
        // A length shorter than its own header or longer than the remaining data would send the
        // walk astray, so the rest is given up.
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > size - offset)
            return false;
        if (header.nlmsg_type == NLMSG_DONE)
            return false;
        if (header.nlmsg_type == RTM_NEWLINK)
            return true;
        if (header.nlmsg_type == RTM_NEWADDR) {
            const size_t end = offset + header.nlmsg_len;
            // The attributes follow the message header and the fixed address record, both padded
            // to the netlink alignment.
            size_t attr = offset + NLMSG_LENGTH(sizeof(ifaddrmsg));
            while (attr + sizeof(rtattr) <= end) {
                rtattr a;
                std::memcpy(&a, data + attr, sizeof(a));
                // A zero length would keep the loop on the same attribute for ever. Only this
                // message's attributes are abandoned; the next message is still examined.
                if (a.rta_len < sizeof(rtattr) || a.rta_len > end - attr)
                    break;
                if (a.rta_type == IFA_LOCAL)
                    return true;
                attr += RTA_ALIGN(a.rta_len);
            }
        }
        offset += NLMSG_ALIGN(header.nlmsg_len);
        // Padding can step past the end: a last message of 45 bytes advances by 48. Without this
        // test the unsigned subtraction in the loop condition would wrap to a huge value.
        if (offset > size)
            return false;
    }
    return false;
}

class CoNetworkMonitorLinux : public CoNetworkMonitorImpl {
public:
    explicit CoNetworkMonitorLinux(Callback callback);
    ~CoNetworkMonitorLinux() override;

    void stop() override;
    void execute() override;

private:
    // -1 when creating or binding the socket failed; the object stays usable but its thread ends
    // at once.
    int _socket;
    CoCancelPipe _cancelPipe;
    // Atomic because stop() sets it on one thread while the loop reads it on another.
    std::atomic<bool> _shutdown;
};

CoNetworkMonitorLinux::CoNetworkMonitorLinux(Callback callback)
    : CoNetworkMonitorImpl(callback), _socket(-1), _shutdown(false)
{
    _socket = ::socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
    if (_socket == -1) {
        NM_LOG(postError)("Could not create netlink socket: %s", systemErrorText(errno).c_str());
        return;
    }
    if (!setCloseOnExec(_socket)) {
        NM_LOG(postWarning)("Could not set close on exec flag on netlink file descriptor: %s",
                            systemErrorText(errno).c_str());
        KZ_DEV_ASSERT(!"Could not set close on exec flag on netlink file descriptor");
    }
    sockaddr_nl address;
    std::memset(&address, 0, sizeof(address));
    address.nl_family = AF_NETLINK;
    // Zero lets the kernel assign the socket's address, so it cannot clash with another netlink
    // socket of the process.
    address.nl_pid = 0;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (::bind(_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        NM_LOG(postError)("Could not bind netlink socket: %s", systemErrorText(errno).c_str());
        ::close(_socket);
        _socket = -1;
        return;
    }
    // Opened last, so a monitor without a bound socket has no pipe either.
    _cancelPipe.open();
}

// The thread must have ended before this runs, as it waits on both the socket and the pipe.
CoNetworkMonitorLinux::~CoNetworkMonitorLinux()
{
    if (_socket != -1) {
        if (::close(_socket) != 0) {
            NM_LOG(postError)("Could not close netlink socket: %s", systemErrorText(errno).c_str());
            KZ_DEV_ASSERT(!"Could not close netlink socket");
        }
        _socket = -1;
    }
    _cancelPipe.close();
}

void CoNetworkMonitorLinux::stop()
{
    // Set before the pipe is signalled, so that the woken thread finds the flag already true.
    _shutdown = true;
    if (!_thread)
        return;
    // Without a pipe the thread ended at once.
    _cancelPipe.cancel();
    _thread->wait();
}

void CoNetworkMonitorLinux::execute()
{
    if (_socket == -1 || !_cancelPipe.isOpen())
        return;

    char buffer[DATAGRAM_SIZE];
    while (!_shutdown) {
        int n = _cancelPipe.wait(_socket, WAIT_MS);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            NM_LOG(postError)("Could not select on netlink: %s", systemErrorText(errno).c_str());
            KZ_DEV_ASSERT(!"Could not select on netlink");
            return;
        }
        if (n == 0)
            continue;
        if (_shutdown)
            return;

        // Does not block even if the socket has nothing to read after all; a blocking read here
        // could not be woken through the pipe.
        ssize_t size = ::recv(_socket, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (size < 0) {
            // Saved at once, since later calls may overwrite errno.
            const int err = errno;
            if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK)
                continue;
            if (err == ENOBUFS) {
                // The kernel dropped messages of a burst of changes: what
                // changed is unknown, so the observers look again.
                _callback();
                continue;
            }
            NM_LOG(postError)("Could not receive from netlink: %s", systemErrorText(err).c_str());
            return;
        }
        if (size == 0)
            continue;
        // At most one call for each datagram, however many changes it holds. The callback runs on
        // this thread, so the next read waits until it returns.
        if (reportsChange(buffer, static_cast<size_t>(size)))
            _callback();
    }
}

} // namespace

CoNetworkMonitorImpl* CoNetworkMonitorImpl::create(Callback callback)
{
    // The caller owns the object. Socket errors are not reported here, only logged by the
    // constructor.
    return new CoNetworkMonitorLinux(callback);
}

} // namespace Velorin
