// Whether a host name resolves at all: at once, or within a time limit with
// the look-up on a thread of its own ("Resolve host name").
#ifndef VELORIN_CO_NETWORK_HOST_RESOLVER_H
#define VELORIN_CO_NETWORK_HOST_RESOLVER_H

namespace Velorin {

class CoNetworkHostResolver {
public:
    // Looks the name up as an IPv4 host; true when it has an address.
    static bool canResolve(const char* remoteHost);
    // The same look-up on a detached thread. The caller looks at it every
    // KZ_ASYNC_SLEEP seconds and gives up after KZ_ASYNC_RESOLVE_TIMEOUT
    // seconds (false); a look-up still running then finishes on its own
    // thread, which owns a copy of the name, and is ignored.
    static bool canResolveAsync(const char* remoteHost);

private:
    CoNetworkHostResolver() = delete;
};

} // namespace Velorin

#endif
