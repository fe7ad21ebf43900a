// Chooses, in a server description's order, the addresses worth trying,
// leaving out those that failed recently. Failed addresses are remembered in
// one process-wide cache, which forgets an address after
// VELORIN_INACTIVE_IPS_CACHE_TIMEOUT_SEC seconds without a look-up, when
// discovery hears of a server that owns it, and entirely when a local
// metadata or data interface appears.
//
// A resolver is a snapshot: its list of a type is taken at its first
// request of that type and kept for its lifetime. Use one per connection
// attempt, on one thread.
#ifndef VELORIN_RESOLVER_H
#define VELORIN_RESOLVER_H

#include "VelorinExport.h"

class VelorinDaemonInfo;

class VELORIN_API VelorinResolver {
public:
    enum Type { METADATA = 0, DATA = 1 };

    // The description must outlive the resolver.
    explicit VelorinResolver(const VelorinDaemonInfo& description);
    ~VelorinResolver();

    // The index-th usable address of the type, or the empty text past the
    // end. The text lives as long as the resolver.
    const char* getIP(Type type, unsigned index) const;

    // Remembers the address as unreachable (or renews it).
    static void flagInaccesibleIP(const char* address);

private:
    VelorinResolver(const VelorinResolver&) = delete;
    VelorinResolver& operator=(const VelorinResolver&) = delete;

    class Imp;
    Imp* imp_;
};

#endif
