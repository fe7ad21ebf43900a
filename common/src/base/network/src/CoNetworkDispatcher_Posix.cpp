// Enumeration of the local addresses.
#include "CoNetworkDispatcher.h"

#include "CoMsg.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace Velorin {

namespace {

// Room for the longest numeric IPv6 address.
const size_t ADDRESS_TEXT_SIZE = 46;

// getnameinfo wants the exact size of the address structure. Callers pass only AF_INET or
// AF_INET6; anything else would be measured as IPv6.
socklen_t addressLength(int family)
{
    return family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

} // namespace

// Walks the system's records, one per address, so an interface with an IPv4 and an IPv6 address
// yields two objects of the same name. Each object goes into lists.interfaces, which owns it, and
// its pointer into the lists whose names admit it. False only when the enumeration itself fails;
// an address that cannot be used is skipped.
bool CoNetworkDispatcher::updateInterfaces(const Names& metadata, const Names& data, const Names& multicast,
                                           Lists& lists)
{
    ifaddrs* addresses = nullptr;
    if (::getifaddrs(&addresses) != 0) {
        char buffer[256];
        setModule(__FILE__, __LINE__).postError("%s", ::strerror_r(errno, buffer, sizeof(buffer)));
        return false;
    }

    // Looked up before the walk, because the gateway attribute must be set before Entry::create
    // weighs an interface. An empty name matches no interface.
    const std::string gateway = getDefaultGateway();

    for (ifaddrs* a = addresses; a; a = a->ifa_next) {
        const unsigned int flags = a->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_RUNNING))
            continue;
        // getifaddrs may report an interface without an address or netmask, and both are read
        // below.
        if (!a->ifa_addr || !a->ifa_netmask || !a->ifa_name)
            continue;
        const int family = a->ifa_addr->sa_family;
        if ((family != AF_INET && family != AF_INET6) || a->ifa_netmask->sa_family != family)
            continue;

        unsigned int attributes =
            family == AF_INET ? CoNetworkInterface::ATTRIBUTES_IPV4 : CoNetworkInterface::ATTRIBUTES_IPV6;
        if (flags & IFF_LOOPBACK)
            attributes |= CoNetworkInterface::ATTRIBUTES_LOOPBACK;
        // An empty list lets in every interface that can do multicast. The attribute is also the
        // condition for entering lists.multicast below.
        if ((flags & IFF_MULTICAST) &&
            (multicast.empty() || std::find(multicast.begin(), multicast.end(), a->ifa_name) != multicast.end()))
            attributes |= CoNetworkInterface::ATTRIBUTES_MULTICAST;
        if (gateway == a->ifa_name)
            attributes |= CoNetworkInterface::ATTRIBUTES_GATEWAY;

        char ip[ADDRESS_TEXT_SIZE];
        char netmask[ADDRESS_TEXT_SIZE];
        int rc = ::getnameinfo(a->ifa_addr, addressLength(family), ip, sizeof(ip), nullptr, 0, NI_NUMERICHOST);
        if (rc == 0)
            rc = ::getnameinfo(a->ifa_netmask, addressLength(family), netmask, sizeof(netmask), nullptr, 0,
                               NI_NUMERICHOST);
        if (rc != 0) {
            CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)("%s", ::gai_strerror(rc));
            continue;
        }

        // Judged by the name prefix alone: "ib0" gets 10000, "eth0" gets 1000.
        const unsigned int throughput = std::strncmp(a->ifa_name, "ib", 2) == 0 ? 10000 : 1000;
        CoNetworkInterface* interface = new CoNetworkInterface(a->ifa_name, attributes, ip, netmask, throughput);

        Entry entry;
        // Without names everything is admitted, so the owning list receives each interface, even
        // one that no other list takes.
        Entry::create(entry, interface, nullptr);
        lists.interfaces.push_back(entry);
        // With the data names "eth1" and "*", eth1 gets weight 1, the interface of the default
        // route 2 and the others 3. The entry is refilled for each list, as the same interface can
        // weigh differently in each.
        if (Entry::create(entry, interface, &data))
            lists.data.push_back(entry);
        if (Entry::create(entry, interface, &metadata))
            lists.metadata.push_back(entry);
        if ((attributes & CoNetworkInterface::ATTRIBUTES_MULTICAST) && Entry::create(entry, interface, &multicast))
            lists.multicast.push_back(entry);
    }

    ::freeifaddrs(addresses);
    return true;
}

} // namespace Velorin
