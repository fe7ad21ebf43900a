// Winsock start-up, error texts, socket ids and the loopback socket pair.
#include "CoSocketCompat.h"

#include <iphlpapi.h>

#include "CoException.h"
#include "CoMsg.h"
#include "macros.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace Velorin {

namespace {

// Counts coSocketsInit calls not yet matched by coSocketsUninit; Winsock is started or cleaned up
// only at the edge between 0 and 1.
std::atomic<int> s_users{0};
// Null selects systemLocalIpv6Addresses.
std::atomic<CoLocalAddressQuery> s_localAddressQuery{nullptr};

// Appends to `out` without clearing it; coLocalIpv6Addresses does that first.
int systemLocalIpv6Addresses(std::vector<CoLocalAddress>& out)
{
    // The list's size is only known by asking; it may grow between two asks,
    // so a few tries.
    ULONG size = 16 * 1024;
    // The adapter list and the addresses it points to live in this buffer, so the results are
    // copied out before it goes.
    std::vector<unsigned char> buffer;
    // Starting with the overflow code lets the loop run at all. A failed ask writes the needed
    // size into `size`: if 20000 bytes are needed, the first ask with 16384 fails and the second
    // has room.
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        rc = ::GetAdaptersAddresses(AF_INET6,
                                    GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                    nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    // No matching address is a success with an empty list.
    if (rc == ERROR_NO_DATA)
        return 0;
    // A fourth overflow in a row also ends here, returned as an error.
    if (rc != NO_ERROR)
        return static_cast<int>(rc);
    for (const IP_ADAPTER_ADDRESSES* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
         adapter; adapter = adapter->Next) {
        for (const IP_ADAPTER_UNICAST_ADDRESS* a = adapter->FirstUnicastAddress; a; a = a->Next) {
            const sockaddr* address = a->Address.lpSockaddr;
            if (!address || address->sa_family != AF_INET6)
                continue;
            CoLocalAddress entry;
            entry.address = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
            entry.up = adapter->OperStatus == IfOperStatusUp;
            entry.loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
            entry.index = adapter->Ipv6IfIndex;
            out.push_back(entry);
        }
    }
    return 0;
}

void closeQuietly(CoSocket s)
{
    if (s != INVALID_SOCKET)
        ::closesocket(s);
}

} // namespace

int coLocalIpv6Addresses(std::vector<CoLocalAddress>& out)
{
    out.clear();
    // Loaded once, so the null test and the call see the same pointer even if another thread
    // replaces it in between.
    const CoLocalAddressQuery query = s_localAddressQuery.load();
    return query ? query(out) : systemLocalIpv6Addresses(out);
}

void coSetLocalAddressQuery(CoLocalAddressQuery query)
{
    s_localAddressQuery = query;
}

int coSocketId(CoSocket s)
{
    // SOCKET is unsigned, so a value above INT_MAX, such as 0x80000000, would turn negative in the
    // cast.
    KZ_HARD_ASSERT(s != INVALID_SOCKET && s <= static_cast<CoSocket>(INT_MAX));
    return static_cast<int>(s);
}

std::string coSocketErrorText(int error)
{
    // A buffer per call: two threads failing at once never share one.
    char text[256];
    const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                          static_cast<DWORD>(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                          text, sizeof(text), nullptr);
    // A code without a system text leaves the buffer unwritten, so the fallback also makes sure
    // that `text` is terminated.
    if (length == 0)
        std::snprintf(text, sizeof(text), "Winsock error %d", error);
    std::string message(text);
    for (char& c : message) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    // System messages usually end in a line break, which the loop above made into spaces:
    // "Refused.\r\n" ends as "Refused.".
    while (!message.empty() && message.back() == ' ')
        message.pop_back();
    return message;
}

void coSocketsInit()
{
    // fetch_add returns the count before the call, so only the caller that finds 0 starts Winsock.
    if (s_users.fetch_add(1) <= 0) {
        WSADATA data;
        const int rc = ::WSAStartup(MAKEWORD(2, 0), &data);
        if (rc != 0)
            CoException(__LINE__, __FILE__).fire(coSocketErrorText(rc).c_str(), "WSAStartup failed");
    }
}

void coSocketsUninit()
{
    // fetch_sub also returns the old count: going from 2 to 1 keeps Winsock running, from 1 to 0
    // cleans it up.
    if (s_users.fetch_sub(1) - 1 <= 0) {
        if (::WSACleanup() != 0)
            CoException(__LINE__, __FILE__).fire(coSocketErrorText(::WSAGetLastError()).c_str(),
                                                 "WSACleanup failed");
    }
}

bool coLoopbackSocketPair(CoSocket pair[2])
{
    // Set before anything can fail, so a false return leaves no stale handle with the caller.
    pair[0] = pair[1] = INVALID_SOCKET;
    CoSocket listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET)
        return false;
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below writes the chosen one back into
    // `address` for the connect.
    address.sin_port = 0;
    int length = sizeof(address);
    // Only a peer of this process may take the other end: the listener is
    // exclusive, bound to loopback, and the accepted peer's address must be
    // the connecting socket's own.
    const BOOL exclusive = TRUE;
    ::setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof(exclusive));
    bool ok = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        && ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0
        && ::listen(listener, 1) == 0;
    CoSocket writer = ok ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
    // The connect completes against the listener's backlog, before accept is called, so one thread
    // can make both ends.
    ok = writer != INVALID_SOCKET
        && ::connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    CoSocket reader = INVALID_SOCKET;
    if (ok) {
        sockaddr_in mine, peer;
        int mineLength = sizeof(mine), peerLength = sizeof(peer);
        reader = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        ok = reader != INVALID_SOCKET
            && ::getsockname(writer, reinterpret_cast<sockaddr*>(&mine), &mineLength) == 0
            && mine.sin_port == peer.sin_port && mine.sin_addr.s_addr == peer.sin_addr.s_addr;
    }
    closeQuietly(listener);
    if (ok) {
        u_long on = 1;
        const BOOL noDelay = TRUE;
        // Only now non-blocking, since the connect and accept above have to wait. A failed
        // TCP_NODELAY is not checked and does not fail the pair.
        for (CoSocket s : {reader, writer}) {
            ok = ok && ::ioctlsocket(s, FIONBIO, &on) == 0;
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof(noDelay));
        }
    }
    if (!ok) {
        closeQuietly(reader);
        closeQuietly(writer);
        return false;
    }
    // The accepted end comes first, the connecting end second; the caller now has to close both.
    pair[0] = reader;
    pair[1] = writer;
    return true;
}

} // namespace Velorin
