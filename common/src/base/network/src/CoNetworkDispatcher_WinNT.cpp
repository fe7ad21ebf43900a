// Enumeration of the local IPv4 and IPv6 addresses on Windows: the Winsock
// interface list. Windows interfaces have no names: the loopback is "lo",
// the others "eth" and their position in the list (down records count).
#include "CoNetworkDispatcher.h"
#include "CoNetworkWindowsSeams.h"

#include "CoMsg.h"
#include "macros.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Velorin {

namespace {

const DWORD kFirstRoom = 16;
// Doubling from 16 gives queries with room for 16, 32, 64 and 128 records, so four at most.
const DWORD kMostRoom = 128;

// Returns the Winsock error as its value, 0 for success, so that a replacement query can report
// errors the same way without touching the thread's last error.
int systemInterfaceQuery(SOCKET s, void* buffer, DWORD size, DWORD* returned)
{
    if (::WSAIoctl(s, SIO_GET_INTERFACE_LIST, nullptr, 0, buffer, size, returned, nullptr, nullptr) == 0)
        return 0;
    return ::WSAGetLastError();
}

// Null selects the system's own query. Atomic because it may be replaced while another thread
// refreshes.
std::atomic<CoNetworkWindowsSeams::InterfaceQuery> s_query{nullptr};

int queryInterfaces(SOCKET s, void* buffer, DWORD size, DWORD* returned)
{
    // Loaded once: a second load could find null after the test had seen a function.
    const CoNetworkWindowsSeams::InterfaceQuery query = s_query.load();
    return query ? query(s, buffer, size, returned) : systemInterfaceQuery(s, buffer, size, returned);
}

int addressLength(int family)
{
    return family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

// Winsock started for the length of a query.
class WinsockUse {
public:
    WinsockUse() { coSocketsInit(); }
    ~WinsockUse()
    {
        // An exception that left a destructor would end the program.
        try {
            coSocketsUninit();
        } catch (...) {
        }
    }
};

} // namespace

namespace CoNetworkWindowsSeams {
void setInterfaceQuery(InterfaceQuery query)
{
    s_query = query;
}
} // namespace CoNetworkWindowsSeams

// With no name to offer, no interface is marked as the gateway, and a "*" at index i gives every
// interface but the loopback the weight i + 2.
std::string CoNetworkDispatcher::getDefaultGateway()
{
    return std::string();
}

// Fetches the whole interface list into a growing buffer, then turns each usable record into an
// interface object that lists.interfaces owns and the other lists point at. A failed socket or
// query returns false before anything is added; a record whose addresses cannot be written as text
// is logged and skipped.
bool CoNetworkDispatcher::updateInterfaces(const Names& metadata, const Names& data, const Names& multicast,
                                           Lists& lists)
{
    // Declared first, so Winsock stays started until the function returns: the getnameinfo calls
    // in the loop need it as much as the socket does.
    WinsockUse winsock;
    // Serves only as the handle for the query and carries no traffic, so it is closed as soon as
    // the query loop ends.
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) {
        setModule(__FILE__, __LINE__)
            .postError("Could not create socket: %s", coSocketErrorText(::WSAGetLastError()).c_str());
        return false;
    }
    std::vector<INTERFACE_INFO> records(kFirstRoom);
    DWORD returned = 0;
    int error;
    for (;;) {
        error = queryInterfaces(s, records.data(), static_cast<DWORD>(records.size() * sizeof(INTERFACE_INFO)),
                                &returned);
        // WSAEFAULT is taken to mean that the buffer is too small. Any other result, success
        // included, ends the loop, and so does a failure at the largest size, which is then
        // reported below.
        if (error != WSAEFAULT || records.size() >= kMostRoom)
            break;
        records.resize(records.size() * 2);
    }
    ::closesocket(s);
    if (error != 0) {
        setModule(__FILE__, __LINE__)
            .postError("Could not retrieve interfaces list: %s", coSocketErrorText(error).c_str());
        return false;
    }
    // The query reports bytes, not records, and the vector usually has unused room behind them.
    const size_t count = returned / sizeof(INTERFACE_INFO);
    KZ_ASSERT(count <= records.size());

    const std::string gateway = getDefaultGateway();
    for (size_t i = 0; i < count; ++i) {
        const INTERFACE_INFO& record = records[i];
        const u_long flags = record.iiFlags;
        if (!(flags & IFF_UP))
            continue;
        char name[8];
        // The position counts every record, including those skipped: if record 1 is down, records
        // 0 and 2 become "eth0" and "eth2". The configured names must follow this numbering. With
        // at most 128 records the longest name is "eth127", which fits the 8 bytes with its
        // terminator.
        const int length = (flags & IFF_LOOPBACK)
            ? std::snprintf(name, sizeof(name), "lo")
            : std::snprintf(name, sizeof(name), "eth%u", static_cast<unsigned>(i));
        KZ_ASSERT(length >= 0 && static_cast<size_t>(length) < sizeof(name));

        const int family = record.iiAddress.Address.sa_family;
        if ((family != AF_INET && family != AF_INET6) || record.iiNetmask.Address.sa_family != family)
            continue;
        unsigned int attributes =
            family == AF_INET ? CoNetworkInterface::ATTRIBUTES_IPV4 : CoNetworkInterface::ATTRIBUTES_IPV6;
        if (flags & IFF_LOOPBACK)
            attributes |= CoNetworkInterface::ATTRIBUTES_LOOPBACK;
        if (gateway == name)
            attributes |= CoNetworkInterface::ATTRIBUTES_GATEWAY;
        // The multicast names are compared with the made-up name, so the configuration has to say
        // "eth2", not the name Windows shows.
        if ((flags & IFF_MULTICAST)
            && (multicast.empty() || std::find(multicast.begin(), multicast.end(), name) != multicast.end()))
            attributes |= CoNetworkInterface::ATTRIBUTES_MULTICAST;

        char ip[64];
        char netmask[64];
        int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&record.iiAddress), addressLength(family), ip,
                               sizeof(ip), nullptr, 0, NI_NUMERICHOST);
        if (rc == 0)
            rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&record.iiNetmask), addressLength(family), netmask,
                               sizeof(netmask), nullptr, 0, NI_NUMERICHOST);
        if (rc != 0) {
            CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)("%s", coSocketErrorText(rc).c_str());
            continue;
        }

        CoNetworkInterface* interface = new CoNetworkInterface(name, attributes, ip, netmask, 1000);
        Entry entry;
        // Until the entry is in lists.interfaces nothing owns the object, so this path has to
        // delete it.
        if (!Entry::create(entry, interface, nullptr)) {
            delete interface;
            KZ_ASSERT(false);
            continue;
        }
        lists.interfaces.push_back(entry);
        // These lists borrow the pointer, so they must not be used after lists.interfaces has
        // released its objects.
        if (Entry::create(entry, interface, &data))
            lists.data.push_back(entry);
        if (Entry::create(entry, interface, &metadata))
            lists.metadata.push_back(entry);
        if ((attributes & CoNetworkInterface::ATTRIBUTES_MULTICAST) && Entry::create(entry, interface, &multicast))
            lists.multicast.push_back(entry);
    }
    return true;
}

} // namespace Velorin
