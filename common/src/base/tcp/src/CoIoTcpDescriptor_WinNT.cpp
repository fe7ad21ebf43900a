// The Winsock TCP client descriptor, with the host-name and address
// conversions of the Windows build.
#include "CoIoTcpDescriptor.h"

#include "CoException.h"
#include "CoMsg.h"
#include "CoMutex.h"
#include "CoTime.h"
#include "macros.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#define TCP_LOG(level) ::Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, ::Velorin::CoMsg::level)

namespace Velorin {

namespace {

// KZ_TCP_DEBUG, read once at load: any value turns the extra debug messages
// on.
const bool s_tcpDebug = std::getenv("KZ_TCP_DEBUG") != nullptr;

struct AddrInfoDeleter {
    // One call releases every entry of the list, so entries must not be used after the owner goes
    // out of scope.
    void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};
typedef std::unique_ptr<addrinfo, AddrInfoDeleter> AddrInfoPtr;

// Exception texts are made per call (never in a shared buffer).
[[noreturn]] void failWith(int line, int error)
{
    // fire throws, which is what lets functions ending in failWith have no return statement. The
    // line is a parameter so that the exception names the caller's line and not this one.
    CoException(line, __FILE__).fire(coSocketErrorText(error).c_str(), nullptr);
}

std::string hexBytes(const void* data, size_t length)
{
    std::string text;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // Two digits, a space and the terminator fill the four characters exactly; the bytes 127 and 0
    // give "7f 00 ".
    char pair[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof(pair), "%02x ", bytes[i]);
        text += pair;
    }
    return text;
}

CoMutex& localIpMutex()
{
    // The mutex is built on first use, so it does not depend on the order in which static objects
    // are initialized.
    static CoMutex mutex;
    return mutex;
}
// The cached address and the time of its lookup in seconds belong together and are guarded by
// localIpMutex. A time of 0 marks the cache as out of date.
std::string s_localIp;
int64_t s_localIpTime = 0;

} // namespace

CoIoTcpDescriptor::CoIoTcpDescriptor()
{
}

CoIoTcpDescriptor::CoIoTcpDescriptor(int fd)
{
    setId(fd);
}

CoIoTcpDescriptor::CoIoTcpDescriptor(const char* remoteHost, int port, int sendBufSize, int rcvBufSize,
                                     int connectionTimeout)
{
    KZ_ASSERT(remoteHost);
    KZ_ASSERT(port >= 0);
    KZ_ASSERT(sendBufSize >= 0);
    KZ_ASSERT(rcvBufSize >= 0);
    KZ_ASSERT(connectionTimeout >= 0);
    connectTo(remoteHost, port, sendBufSize, rcvBufSize, connectionTimeout);
}

CoIoTcpDescriptor::~CoIoTcpDescriptor()
{
    close();
}

void CoIoTcpDescriptor::init()
{
    coSocketsInit();
}

void CoIoTcpDescriptor::uninit()
{
    coSocketsUninit();
}

void CoIoTcpDescriptor::connectTo(const char* remoteHost, int port, int sendBufSize, int rcvBufSize,
                                  int connectionTimeout)
{
    init();
    char portText[16];
    // The port is passed as service text, so getaddrinfo writes it into every address it returns
    // and no address needs patching before connect.
    std::snprintf(portText, sizeof(portText), "%d", port);
    if (s_tcpDebug)
        TCP_LOG(postDebug)("Calling getaddrinfo( %s, %s ).", remoteHost, portText);
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(remoteHost, portText, &hints, &found) != 0 || !found) {
        setLastError(IOE_NOSUCHADDRESS);
        return;
    }
    AddrInfoPtr list(found);

    // Every address in the order given, until one connects.
    for (const addrinfo* address = found; address; address = address->ai_next) {
        // The error of the previous address is cleared, because after waitForConnection an empty
        // last error is what tells success from failure.
        setLastError(IOE_NONE);
        if (s_tcpDebug) {
            TCP_LOG(postDebug)("Trying family %d with addr (len %d):", address->ai_family,
                               static_cast<int>(address->ai_addrlen));
            TCP_LOG(postDebug)("%s", hexBytes(address->ai_addr, address->ai_addrlen).c_str());
        }
        const CoSocket s = ::socket(address->ai_family, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET) {
            setLastError(IOE_SYSTEM);
            continue;
        }
        setId(coSocketId(s));
        setNoDelaySocketOption(true);
        if (sendBufSize > 0)
            setSendBufferSizeSocketOption(sendBufSize);
        if (rcvBufSize > 0)
            setReceiveBufferSizeSocketOption(rcvBufSize);
        // The mode has to be set before connect; otherwise connect would block for the system's
        // own time and connectionTimeout would have no effect.
        if (!setNonBlocking(true)) {
            setLastError(IOE_SYSTEM);
            // The socket is closed before the next pass, which stores a new id in the same
            // descriptor.
            close();
            continue;
        }
        if (::connect(s, address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0) {
            TCP_LOG(postDebug)("Connected to %s:%d [fd:%d]", remoteHost, port, id());
            return;
        }
        // Winsock reports a connect that is still under way as WSAEWOULDBLOCK, where POSIX uses
        // EINPROGRESS.
        if (::WSAGetLastError() == WSAEWOULDBLOCK) {
            // Each address gets the full time-out: with 5 seconds and three silent addresses the
            // constructor can take about 15 seconds.
            waitForConnection(remoteHost, port, connectionTimeout);
            if (lastError().empty())
                return;
        } else {
            setLastError(IOE_SYSTEM);
        }
        // close() keeps the last error unless closing itself fails.
        const std::string reason = lastError();
        close();
        // The reason is put back so that the caller sees why the connect failed, even if close()
        // recorded an error of its own.
        setLastError(reason);
    }
    // No address connected: the descriptor is closed with the last error.
}

void CoIoTcpDescriptor::waitForConnection(const char* remoteHost, int port, int connectionTimeout)
{
    // A 64-bit deadline; WSAPoll is asked for slices of at most a second.
    const int64_t deadline = static_cast<int64_t>(CoTime::getTime()) + static_cast<int64_t>(connectionTimeout) * 1000000;
    for (;;) {
        const int64_t leftUs = deadline - static_cast<int64_t>(CoTime::getTime());
        // The rest is rounded up to whole milliseconds, so the last slice does not become 0 too
        // early: 1500 microseconds left give 2 ms, 2,500,000 give the limit of 1000 ms, and a
        // deadline already passed gives 0.
        const int sliceMs = leftUs <= 0 ? 0 : leftUs >= 1000000 ? 1000 : static_cast<int>((leftUs + 999) / 1000);
        pollfd fd = coPollEntry(id(), POLLOUT);
        const int ready = coPoll(&fd, 1, sliceMs);
        if (ready < 0) {
            setLastError(IOE_SYSTEM);
            return;
        }
        if (ready > 0) {
            // Refused or failed: the socket reports an error (the exception
            // set of a select).
            int status = 0;
            // status starts at 0, so if this call fails the decision rests on the poll flags
            // alone.
            int length = sizeof(status);
            ::getsockopt(static_cast<CoSocket>(id()), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&status),
                         &length);
            // Errors are tested before POLLOUT because a failed socket can be reported as writable
            // too. Every failure found here is recorded as IOE_CONNREFUSED, whatever the value of
            // status.
            if ((fd.revents & (POLLERR | POLLHUP)) || status != 0) {
                setLastError(IOE_CONNREFUSED);
                return;
            }
            if (fd.revents & POLLOUT) {
                TCP_LOG(postDebug)("Connected to %s:%d [fd:%d]", remoteHost, port, id());
                return;
            }
        }
        // An empty slice only leads to another round while time is left. With a time-out of 0 the
        // socket is still polled once before the time-out is reported.
        if (sliceMs == 0 || static_cast<int64_t>(CoTime::getTime()) >= deadline) {
            setLastError(IOE_TIMEDOUT);
            return;
        }
    }
}

int CoIoTcpDescriptor::nonBlockingRead(void* buf, unsigned int nbyte)
{
    // recv returns 0 for an empty request, which would be mistaken below for a connection closed
    // by the peer.
    if (nbyte == 0)
        return 0;
    KZ_ASSERT(isValid());
    // recv takes an int length, so larger requests are cut to INT_MAX and the caller gets a short
    // read.
    const int count = nbyte > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(nbyte);
    const int n = ::recv(static_cast<CoSocket>(id()), static_cast<char*>(buf), count, 0);
    if (n > 0)
        return n;
    // A result of 0 means that the peer closed its side. It is turned into an error because a
    // return of 0 from this method means that no data is there yet.
    if (n == 0) {
        setLastError(IOE_CONNRESET);
        return -1;
    }
    if (::WSAGetLastError() == WSAEWOULDBLOCK)
        return 0;
    setLastError(IOE_SYSTEM);
    return -1;
}

// Returns the number of bytes the system took, which may be less than nbyte; the caller has to
// offer the rest again. A full send buffer gives 0, and -1 comes with the last error set.
int CoIoTcpDescriptor::nonBlockingWrite(const void* buf, unsigned int nbyte)
{
    KZ_ASSERT(isValid());
    const int count = nbyte > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(nbyte);
    const int n = ::send(static_cast<CoSocket>(id()), static_cast<const char*>(buf), count, 0);
    if (n >= 0)
        return n;
    if (::WSAGetLastError() == WSAEWOULDBLOCK)
        return 0;
    setLastError(IOE_SYSTEM);
    return -1;
}

void CoIoTcpDescriptor::setNoDelaySocketOption(bool state)
{
    const BOOL value = state ? TRUE : FALSE;
    if (::setsockopt(static_cast<CoSocket>(id()), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&value),
                     sizeof(value)) != 0)
        TCP_LOG(postDebug)("Unable to set socket option: %s", setLastError(IOE_SYSTEM));
}

// On failure this only logs and returns false. The last error is left to the caller, and connectTo
// sets it.
bool CoIoTcpDescriptor::setNonBlocking(bool nonBlocking)
{
    u_long mode = nonBlocking ? 1 : 0;
    if (::ioctlsocket(static_cast<CoSocket>(id()), FIONBIO, &mode) == 0)
        return true;
    TCP_LOG(postDebug)("Couldn't set socket as nonblocking: %s", getLastSocketErrorStr().c_str());
    return false;
}

void CoIoTcpDescriptor::setReuseAddressSocketOption(bool state)
{
    const BOOL value = state ? TRUE : FALSE;
    if (::setsockopt(static_cast<CoSocket>(id()), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&value),
                     sizeof(value)) != 0)
        TCP_LOG(postDebug)("Can't set socket option: '%s'.", setLastError(IOE_SYSTEM));
}

void CoIoTcpDescriptor::getSocketIP(std::string& ipAddr) const
{
    sockaddr_storage address;
    int length = sizeof(address);
    if (::getsockname(static_cast<CoSocket>(id()), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        char text[256];
        // The error text goes into a local buffer for the log message, and ipAddr keeps its old
        // value.
        getIoError(IOE_SYSTEM, text, sizeof(text));
        TCP_LOG(postError)("%s", text);
        return;
    }
    getSocketIP(reinterpret_cast<sockaddr*>(&address), length, ipAddr);
}

void CoIoTcpDescriptor::getPeerIP(std::string& ipAddr) const
{
    sockaddr_storage address;
    int length = sizeof(address);
    if (::getpeername(static_cast<CoSocket>(id()), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        char text[256];
        getIoError(IOE_SYSTEM, text, sizeof(text));
        TCP_LOG(postError)("%s", text);
        return;
    }
    getSocketIP(reinterpret_cast<sockaddr*>(&address), length, ipAddr);
}

void CoIoTcpDescriptor::getSocketIP(sockaddr* socket, int socketLen, std::string& ipAddr) const
{
    KZ_ASSERT(socket);
    char host[NI_MAXHOST];
    // NI_NUMERICHOST formats the address without a name lookup.
    const int rc = ::getnameinfo(socket, socketLen, host, sizeof(host), nullptr, 0, NI_NUMERICHOST);
    if (rc != 0) {
        TCP_LOG(postError)("%s", coSocketErrorText(rc).c_str());
        return;
    }
    ipAddr = host;
}

std::string CoIoTcpDescriptor::getLastSocketErrorStr()
{
    return coSocketErrorText(::WSAGetLastError());
}

CoIoTcpDescriptor::AddressType CoIoTcpDescriptor::getAddrType(const char* sAddr)
{
    if (!sAddr || !*sAddr)
        return AT_UNKNOWN;
    init();
    unsigned char buffer[sizeof(in6_addr)];
    const bool v4 = ::inet_pton(AF_INET, sAddr, buffer) == 1;
    const bool v6 = !v4 && ::inet_pton(AF_INET6, sAddr, buffer) == 1;
    // This balances the init() above on every path, because the returns come after it.
    uninit();
    if (v4)
        return AT_IPV4;
    if (v6)
        return AT_IPV6;
    if (std::strlen(sAddr) < 256)
        return AT_HOSTNAME;
    TCP_LOG(postWarning)("Invalid host name or address: '%s'", sAddr);
    return AT_UNKNOWN;
}

std::string CoIoTcpDescriptor::getIpAddrFromHostName(const char* hostName)
{
    if (s_tcpDebug)
        TCP_LOG(postDebug)("Calling getaddrinfo( %s ).", hostName ? hostName : "(null)");
    addrinfo* found = nullptr;
    // No hints are given, so entries of several families can come back, and the loop below filters
    // them.
    const int rc = ::getaddrinfo(hostName, nullptr, nullptr, &found);
    if (rc != 0)
        failWith(__LINE__, rc);
    AddrInfoPtr list(found);
    // The first address that is not the loopback one (nor IPv6 link-local).
    for (const addrinfo* address = found; address; address = address->ai_next) {
        if (address->ai_family != AF_INET && address->ai_family != AF_INET6)
            continue;
        char text[64];
        if (::getnameinfo(address->ai_addr, static_cast<int>(address->ai_addrlen), text, sizeof(text), nullptr, 0,
                          NI_NUMERICHOST) != 0)
            continue;
        if (address->ai_family == AF_INET && std::strcmp(text, "127.0.0.1") == 0)
            continue;
        if (address->ai_family == AF_INET6 && (std::strncmp(text, "fe80", 4) == 0 || std::strcmp(text, "::1") == 0))
            continue;
        return text;
    }
    // Reached when every entry was skipped, for example when a name maps only to 127.0.0.1.
    failWith(__LINE__, WSAHOST_NOT_FOUND);
}

bool CoIoTcpDescriptor::getIpAddrFromHostName(const char* hostName, std::string& ipAddr)
{
    try {
        // The assignment happens only after the lookup succeeded, so ipAddr is unchanged when
        // false is returned.
        ipAddr = getIpAddrFromHostName(hostName);
        return true;
    } catch (const std::exception& e) {
        TCP_LOG(postDebug)("Could not resolve '%s': %s", hostName ? hostName : "(null)", e.what());
    }
    return false;
}

std::string CoIoTcpDescriptor::getHostNameFromIpAddr(const char* ipAddr, bool nameRequired)
{
    if (s_tcpDebug)
        TCP_LOG(postDebug)("Calling getaddrinfo( %s ).", ipAddr ? ipAddr : "(null)");
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(ipAddr, nullptr, nullptr, &found);
    if (rc != 0)
        failWith(__LINE__, rc);
    AddrInfoPtr list(found);
    // NI_NOFQDN asks for the short name of local hosts. NI_NAMEREQD makes getnameinfo fail for an
    // address without a name, so the loop moves on and finally throws; without it the numeric text
    // is returned.
    const int flags = NI_NOFQDN | (nameRequired ? NI_NAMEREQD : 0);
    for (const addrinfo* address = found; address; address = address->ai_next) {
        char name[256];
        if (::getnameinfo(address->ai_addr, static_cast<int>(address->ai_addrlen), name, sizeof(name), nullptr, 0,
                          flags) == 0)
            return name;
    }
    failWith(__LINE__, WSAHOST_NOT_FOUND);
}

bool CoIoTcpDescriptor::getHostNameFromIpAddr(const char* ipAddr, std::string& hostName, bool nameRequired)
{
    try {
        hostName = getHostNameFromIpAddr(ipAddr, nameRequired);
        return true;
    } catch (const std::exception& e) {
        TCP_LOG(postDebug)("Could not get host name of '%s': %s", ipAddr ? ipAddr : "(null)", e.what());
    }
    return false;
}

std::string CoIoTcpDescriptor::getHostName()
{
    init();
    char name[128];
    const int rc = ::gethostname(name, sizeof(name));
    // The code is read before uninit(), whose own socket calls could replace it.
    const int error = ::WSAGetLastError();
    uninit();
    if (rc != 0)
        failWith(__LINE__, error);
    // A name that fills the buffer may come back without a terminator, and strchr below needs one.
    name[sizeof(name) - 1] = '\0';
    if (char* dot = std::strchr(name, '.')) {
        // "pc.example.com" becomes "pc", while "pc.local" stays whole. Only the first six
        // characters from the dot are compared, so "pc.localdomain" stays whole too.
        if (std::strncmp(dot, ".local", 6) != 0)
            *dot = '\0';
    }
    return name;
}

bool CoIoTcpDescriptor::getHostName(std::string& hostName)
{
    try {
        hostName = getHostName();
        return true;
    } catch (const std::exception& e) {
        TCP_LOG(postDebug)("Could not get host name: %s", e.what());
    }
    return false;
}

std::string CoIoTcpDescriptor::getLocalIP()
{
    // The lock is held during the lookup, so other callers wait for its result and do not start
    // their own.
    CoMutexGuard guard(localIpMutex());
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // An address stored at second 1000 is used through 1059 and looked up again from 1060 on. If
    // the lookup throws, the time is not updated and the next call tries again.
    if (s_localIpTime + 59 < now) {
        s_localIp = getIpAddrFromHostName(getHostName().c_str());
        s_localIpTime = now;
    }
    return s_localIp;
}

bool CoIoTcpDescriptor::getLocalIP(std::string& ipAddr)
{
    try {
        ipAddr = getLocalIP();
        return true;
    } catch (const std::exception& e) {
        TCP_LOG(postDebug)("Could not get host IP: %s", e.what());
    }
    return false;
}

void CoIoTcpDescriptor::resetCachedValues()
{
    CoMutexGuard guard(localIpMutex());
    // Only the time is reset; the old address stays stored until a new lookup succeeds.
    s_localIpTime = 0;
}

const char* CoIoTcpDescriptor::skipIPv4InIPv6Prefix(const char* ipAddr)
{
    if (ipAddr && _strnicmp(ipAddr, "::ffff:", 7) == 0)
        return ipAddr + 7;
    return ipAddr;
}

void CoIoTcpDescriptor::makeDisplayableHostName(std::string& hostName)
{
    const size_t dot = hostName.find('.');
    if (dot == std::string::npos)
        return;
    if (hostName.find_first_not_of("0123456789.") == std::string::npos)
        return;
    hostName.erase(dot);
}

} // namespace Velorin
