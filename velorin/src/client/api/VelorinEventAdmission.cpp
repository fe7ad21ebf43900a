// Who may stay connected to the event monitor, decided once, when a peer
// has logged in (on the monitor thread, with the server's tables locked):
// - its address must be one of a server that some connection holds a
//   subscription with (the addresses VelorinClientConnection knows the
//   server by);
// - when the peer is on this host (its socket is in the kernel's socket
//   table; Linux only), that socket must belong to root or to a user whose
//   socket listens on the node-service port of such a server.
// Everything else is refused: the peer gets "Authentication failed" and is
// closed. Nothing here changes what is sent or received.
#include "VelorinBaseClientAPI.h"
#include "VelorinClientConnection.h"
#include "VelorinDaemonInfo.h"
#include "VelorinEventMonitor.h"

#include "CoIoTcpDescriptor.h"
#include "CoMsg.h"
#include "CoSocketOwner.h"

#include <algorithm>

using namespace Velorin;

#define LOG_WARN CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)

std::vector<unsigned> VelorinEventMonitor::Connection::serverNodePorts() const
{
    VelorinClientConnection& link = _baseAPI.getConnection();
    std::vector<unsigned> ports;
    const int described = link.getDaemonInfo(true).getNodePort();
    const int own = link.getServerId().getPort();
    for (const int port : {described, own})
        if (port > 0 && std::find(ports.begin(), ports.end(), static_cast<unsigned>(port)) == ports.end())
            ports.push_back(static_cast<unsigned>(port));
    return ports;
}

bool VelorinEventMonitor::login(const rcConnectionInfo& info)
{
    const std::string peer = CoIoTcpDescriptor::skipIPv4InIPv6Prefix(info.getIpAddr().c_str());
    std::vector<Connection*> servers;
    for (void* object : registeredObjects()) {
        Connection* connection = static_cast<Connection*>(object);
        if (connection && connection->acceptsEventsFrom(peer))
            servers.push_back(connection);
    }
    if (servers.empty()) {
        LOG_WARN("Event monitor: '%s' is no server that events were subscribed with; closing its connection",
                 peer.c_str());
        return false;
    }
    if (!CoSocketOwner::supported())
        return true;

    Client* client = findClient(getCurrentClientId());
    if (!client || !client->descriptor())
        return false;
    uint32_t uid = 0;
    std::string error;
    switch (CoSocketOwner::peerOwner(client->descriptor()->id(), uid, &error)) {
    case CoSocketOwner::NOT_LOCAL:
        return true;
    case CoSocketOwner::UNAVAILABLE:
        // Without the table the address check alone stands.
        if (!_ownerCheckWarned) {
            _ownerCheckWarned = true;
            LOG_WARN("Event monitor: the owners of local peers cannot be checked: %s", error.c_str());
        }
        return true;
    case CoSocketOwner::FOUND:
        break;
    }
    if (uid == 0)
        return true;
    for (Connection* connection : servers) {
        for (const unsigned port : connection->serverNodePorts()) {
            std::vector<uint32_t> owners;
            if (CoSocketOwner::listenerOwners(port, owners) == CoSocketOwner::FOUND &&
                std::find(owners.begin(), owners.end(), uid) != owners.end())
                return true;
        }
    }
    LOG_WARN("Event monitor: the connection from '%s' belongs to user %u, who runs no server that events were "
             "subscribed with; closing it",
             peer.c_str(), static_cast<unsigned>(uid));
    return false;
}
