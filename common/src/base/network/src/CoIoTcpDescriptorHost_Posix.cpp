// Host names and addresses: the static functions of CoIoTcpDescriptor that
// classify, look up and tidy names.
#include "CoIoTcpDescriptor.h"

#include "CoException.h"
#include "CoMsg.h"
#include "CoMutex.h"
#include "macros.h"
#include "osEnv.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <regex.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

namespace Velorin {

namespace {

#define LOG_DEBUG CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)
#define LOG_WARNING CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)

// Stands in for null in log arguments, because passing a null pointer to a printf-style %s is
// undefined.
const char* orNull(const char* text)
{
    return text ? text : "(null)";
}

// Dot-separated labels of 1 to 63 letters, digits and inner hyphens.
const char* const HOST_NAME_PATTERN =
    "^([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9-]{0,61}[a-zA-Z0-9])"
    "(\\.([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9-]{0,61}[a-zA-Z0-9]))*$";

// Compiled at the first use, freed at exit.
class HostNamePattern {
public:
    HostNamePattern()
    {
        // REG_NOSUB asks for a yes or no answer only, which is why matches passes regexec no match
        // array.
        const bool reOK = regcomp(&re_, HOST_NAME_PATTERN, REG_EXTENDED | REG_NEWLINE | REG_NOSUB) == 0;
        KZ_HARD_ASSERT(reOK);
        // Remembered because re_ has no usable content after a failed regcomp: matches then
        // answers false and the destructor skips regfree.
        compiled_ = reOK;
    }
    ~HostNamePattern()
    {
        if (compiled_)
            regfree(&re_);
    }
    bool matches(const char* text) const { return compiled_ && regexec(&re_, text, 0, nullptr, 0) == 0; }

private:
    regex_t re_;
    bool compiled_;
};

const HostNamePattern& hostNamePattern()
{
    // A function-local static is built by the first caller, even when several threads arrive at
    // once, and later callers share the compiled pattern.
    static const HostNamePattern pattern;
    return pattern;
}

// KZ_TCP_IPV6 (presence), read once: lookups ask for IPv6 addresses only.
int lookupFamily()
{
    static const bool ipv6Only = OsEnv::getVariable("KZ_TCP_IPV6") != nullptr;
    return ipv6Only ? AF_INET6 : AF_UNSPEC;
}

// getaddrinfo returns a linked list, and freeaddrinfo releases all of it. Holding it in
// AddrInfoPtr also frees it when a later getnameinfo failure leaves the function by exception.
struct AddrInfoDeleter {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};
typedef std::unique_ptr<addrinfo, AddrInfoDeleter> AddrInfoPtr;

// Ends every failure path of the throwing functions. The caller passes its own __LINE__, so the
// exception points at the call that failed and not at this helper.
[[noreturn]] void fail(int line, const char* text)
{
    CoException(line, __FILE__).fire(text, nullptr);
}

// The resolver's text for a getaddrinfo or getnameinfo failure.
const char* resolverError(int rc, int savedErrno)
{
    // EAI_SYSTEM only says that the reason is in errno; the other codes have their own text in
    // gai_strerror.
    return rc == EAI_SYSTEM ? strerror(savedErrno) : gai_strerror(rc);
}

// Never returns an empty pointer: a failed lookup throws. A null name fails too, since getaddrinfo
// needs a name or a service and the service is null here.
AddrInfoPtr lookUp(const char* name, const addrinfo* hints)
{
    addrinfo* result = nullptr;
    const int rc = getaddrinfo(name, nullptr, hints, &result);
    // Saved at once, before another library call can overwrite errno.
    const int err = errno;
    if (rc != 0)
        fail(__LINE__, resolverError(rc, err));
    KZ_HARD_ASSERT(result != nullptr);
    return AddrInfoPtr(result);
}

// Local address cache: the last address found and when (seconds).
CoMutex& localIpMutex()
{
    // Built at the first use, so the order in which static objects of different files are
    // constructed does not matter.
    static CoMutex mutex;
    return mutex;
}
std::string s_localIp;
// Zero marks the cached address as expired. Both values are guarded by localIpMutex.
int64_t s_localIpTime = 0;

} // namespace

CoIoTcpDescriptor::AddressType CoIoTcpDescriptor::getAddrType(const char* sAddr)
{
    if (!sAddr || !*sAddr)
        return AT_UNKNOWN;
    unsigned char buf[sizeof(in6_addr)];
    if (inet_pton(AF_INET, sAddr, buf) == 1)
        return AT_IPV4;
    if (inet_pton(AF_INET6, sAddr, buf) == 1)
        return AT_IPV6;
    // The pattern limits each label to 63 characters but not the number of labels, so the total
    // length is checked separately.
    if (strlen(sAddr) < 256 && hostNamePattern().matches(sAddr))
        return AT_HOSTNAME;
    LOG_WARNING("Invalid host name or address: '%s'", sAddr);
    return AT_UNKNOWN;
}

std::string CoIoTcpDescriptor::getIpAddrFromHostName(const char* hostName)
{
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = lookupFamily();
    // Naming one socket type keeps getaddrinfo from repeating each address per type. Only the
    // first result is used.
    hints.ai_socktype = SOCK_STREAM;
    AddrInfoPtr info = lookUp(hostName, &hints);

    char text[46];
    // NI_NUMERICHOST formats the address as digits instead of looking up a name for it.
    const int rc = getnameinfo(info->ai_addr, info->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    const int err = errno;
    if (rc != 0)
        fail(__LINE__, resolverError(rc, err));
    return text;
}

// The form that reports failure as false. ipAddr is assigned only after the lookup has succeeded,
// so it keeps its old value otherwise.
bool CoIoTcpDescriptor::getIpAddrFromHostName(const char* hostName, std::string& ipAddr)
{
    try {
        ipAddr = getIpAddrFromHostName(hostName);
        return true;
    } catch (const std::exception& e) {
        LOG_DEBUG("Could not resolve '%s': %s", orNull(hostName), e.what());
    }
    return false;
}

std::string CoIoTcpDescriptor::getHostNameFromIpAddr(const char* ipAddr, bool nameRequired)
{
    AddrInfoPtr info = lookUp(ipAddr, nullptr);
    char name[64];
    // Without NI_NAMEREQD an address that has no name comes back as numeric text; with it the call
    // fails and this function throws. NI_NOFQDN shortens names of the local domain to the host
    // part.
    const int flags = NI_NOFQDN | (nameRequired ? NI_NAMEREQD : 0);
    const int rc = getnameinfo(info->ai_addr, info->ai_addrlen, name, sizeof name, nullptr, 0, flags);
    const int err = errno;
    if (rc != 0)
        fail(__LINE__, resolverError(rc, err));
    return name;
}

bool CoIoTcpDescriptor::getHostNameFromIpAddr(const char* ipAddr, std::string& hostName, bool nameRequired)
{
    try {
        hostName = getHostNameFromIpAddr(ipAddr, nameRequired);
        return true;
    } catch (const std::exception& e) {
        LOG_DEBUG("Could not get host name of '%s': %s", orNull(ipAddr), e.what());
    }
    return false;
}

std::string CoIoTcpDescriptor::getHostName()
{
    init();
    char name[128];
    if (gethostname(name, sizeof name) != 0)
        fail(__LINE__, strerror(errno));
    // gethostname may leave a name that it had to cut without a terminator.
    name[sizeof name - 1] = '\0';
    // Keeps the part before the first dot: "node1.example.net" becomes "node1".
    if (char* dot = strchr(name, '.')) {
        // Names in the ".local" domain are kept whole.
        if (strncmp(dot, ".local", 6) != 0)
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
        LOG_DEBUG("Could not get host name: %s", e.what());
    }
    return false;
}

// The mutex stays held during the lookup, so callers that arrive meanwhile wait and then share its
// result.
std::string CoIoTcpDescriptor::getLocalIP()
{
    CoMutexGuard guard(localIpMutex());
    const int64_t now = static_cast<int64_t>(time(nullptr));
    // An address found at second 1000 is served through 1059 and looked up again from 1060.
    if (s_localIpTime + 59 < now) {
        // If this throws, the cached address and its time stay as they were, so the next call
        // tries again.
        std::string ip = getIpAddrFromHostName(getHostName().c_str());
        s_localIp = ip;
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
        LOG_DEBUG("Could not get host IP: %s", e.what());
    }
    return false;
}

void CoIoTcpDescriptor::resetCachedValues()
{
    CoMutexGuard guard(localIpMutex());
    // Expiring the time is enough: the old text stays, but getLocalIP does not return it before a
    // new lookup has succeeded.
    s_localIpTime = 0;
}

const char* CoIoTcpDescriptor::skipIPv4InIPv6Prefix(const char* ipAddr)
{
    if (ipAddr && strncasecmp(ipAddr, "::ffff:", 7) == 0)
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
