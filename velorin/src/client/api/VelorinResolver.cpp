/*
 * Filters a server description's addresses through a process-wide cache of addresses that failed.
 * A connection attempt reads its candidates with getIP() and reports a failure with
 * flagInaccesibleIP(), which affects resolvers that have not yet built their list. Discovery
 * reports and new network interfaces take addresses out of the cache again through two observers
 * that the cache owns. The cache comes into being at the first look-up or flagging, not at load.
 */
#include "VelorinResolver.h"

#include "VelorinDaemonInfo.h"
#include "VelorinDiscovery.h"

#include "CoCache.h"
#include "CoMsg.h"
#include "CoNetworkDispatcher.h"
#include "macros.h"
#include "osEnv.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Velorin;

namespace {

// An unset variable gives the default, but a set one without a leading number gives 0, as strtol
// does. Negative values also become 0, and values above the int range are cut to its maximum.
int readCount(const char* name, int defaultValue)
{
    const char* text = OsEnv::getVariable(name);
    if (!text)
        return defaultValue;
    const long v = strtol(text, nullptr, 10);
    return v < 0 ? 0 : (v > 0x7fffffff ? 0x7fffffff : static_cast<int>(v));
}

// Read once, at load.
const int s_cacheSize = readCount("VELORIN_INACTIVE_IPS_CACHE_SIZE", 256);
const int s_cacheTimeoutSec = readCount("VELORIN_INACTIVE_IPS_CACHE_TIMEOUT_SEC", 600);

// The process-wide cache of unreachable addresses.
class InactiveIPs : public CoCache {
public:
    class Key : public CoCache::Key {
    public:
        // A null address becomes the empty text, so the string is never built from null.
        explicit Key(const char* address) : address_(address ? address : "") {}
        const std::string& address() const { return address_; }

    private:
        std::string address_;
    };

    class Entry : public CoCache::Entry {
    public:
        explicit Entry(const std::string& address) : address_(address) {}
        // Addresses are compared as text, so two spellings of one address are two entries. A key
        // of another class matches nothing.
        bool matchKey(const CoCache::Key& key) override
        {
            const Key* k = dynamic_cast<const Key*>(&key);
            return k && k->address() == address_;
        }

    private:
        std::string address_;
    };

    // Forgets the addresses of every server discovery reports on.
    class MulticastObserver : public VelorinDiscovery::Observer {
    public:
        explicit MulticastObserver(InactiveIPs& cache) : cache_(cache) {}
        // The kind of event makes no difference. Each list ends at its first empty address or at
        // MAX_IPS, whichever comes first.
        void notify(VelorinDiscovery::Event, const VelorinDaemonInfo& info) override
        {
            for (unsigned i = 0; i < VelorinDaemonInfo::MAX_IPS && *info.getMetadataIP(i); ++i)
                cache_.forget(info.getMetadataIP(i));
            for (unsigned i = 0; i < VelorinDaemonInfo::MAX_IPS && *info.getDataIP(i); ++i)
                cache_.forget(info.getDataIP(i));
        }

    private:
        InactiveIPs& cache_;
    };

    // Forgets every address when a metadata or data interface appears.
    class NetworkObserver : public CoNetworkDispatcher::Observer {
    public:
        explicit NetworkObserver(InactiveIPs& cache)
            : cache_(cache), dispatcher_(CoNetworkDispatcher::FLAG_UPDATE_ON_NETWORK_EVENTS)
        {
        }
        // Registration is kept out of the constructor, so a callback, even one during the refresh,
        // finds a fully built cache.
        void start()
        {
            dispatcher_.addObserver(CoNetworkDispatcher::TYPE_METADATA, this);
            dispatcher_.addObserver(CoNetworkDispatcher::TYPE_DATA, this);
            dispatcher_.refresh(false);
        }
        ~NetworkObserver() override
        {
            dispatcher_.removeObserver(CoNetworkDispatcher::TYPE_METADATA, this);
            dispatcher_.removeObserver(CoNetworkDispatcher::TYPE_DATA, this);
        }
        // Other interface events leave the cache as it is; a new interface may open a route to
        // addresses that failed before.
        void callback(CoNetworkDispatcher::EventType event, const CoNetworkInterface&) override
        {
            if (event == CoNetworkDispatcher::EVENT_ADD_INTERFACE)
                cache_.resetCache(true);
        }

    private:
        InactiveIPs& cache_;
        CoNetworkDispatcher dispatcher_;
    };

    // The timeout is widened to 64 bits before it is multiplied: 600 seconds become 600000000, but
    // 3000 seconds would already exceed a 32-bit int. The observers only store the reference to
    // the cache here; start() puts them to work.
    InactiveIPs()
        : CoCache(s_cacheSize, static_cast<Int64>(s_cacheTimeoutSec) * 1000000, false, false),
          multicastObserver_(*this), networkObserver_(*this)
    {
    }

    ~InactiveIPs() override
    {
        VelorinDiscovery::get().removeObserver(&multicastObserver_);
    }

    void start()
    {
        VelorinDiscovery::get().addObserver(&multicastObserver_);
        networkObserver_.start();
    }

    // A look-up without creating: true when the address is remembered (and
    // then its time is renewed).
    bool isInactive(const char* address)
    {
        CoCache::Entry* e = getCacheEntry(Key(address), false, true, false, 0);
        if (!e)
            return false;
        // The entry serves only as a yes and is given back at once.
        releaseCacheEntry(e);
        return true;
    }

    void flag(const char* address)
    {
        CoCache::Entry* e = getCacheEntry(Key(address), true, true, true, 0);
        releaseCacheEntry(e);
    }

    void forget(const char* address) { removeAllEntries(Key(address), true); }

protected:
    // Builds the entry for an address that flag() asks for and the cache does not hold yet.
    CoCache::Entry* create(const CoCache::Key& key) override
    {
        const Key* k = dynamic_cast<const Key*>(&key);
        return k ? new Entry(k->address()) : nullptr;
    }

private:
    MulticastObserver multicastObserver_;
    NetworkObserver networkObserver_;
};

// Made on first use and kept until the process ends: it is never
// destroyed, so that no exit handler can reach its observers after the
// network monitor's or discovery's own tables are gone.
InactiveIPs& inactiveIPs()
{
    static InactiveIPs* s_cache = nullptr;
    static std::once_flag s_once;
    // Threads that arrive together wait until one of them has built and started the cache. The
    // observers use their own reference to it: calling inactiveIPs() from a callback during
    // start() would enter this call_once again and hang.
    std::call_once(s_once, [] {
        VelorinDiscovery::get();
        s_cache = new InactiveIPs;
        s_cache->start();
    });
    return *s_cache;
}

} // namespace

class VelorinResolver::Imp {
public:
    explicit Imp(const VelorinDaemonInfo& d) : description(d) {}
    const VelorinDaemonInfo& description;
    std::map<Type, std::vector<std::string>> lists;
};

VelorinResolver::VelorinResolver(const VelorinDaemonInfo& description) : imp_(new Imp(description)) {}

VelorinResolver::~VelorinResolver()
{
    delete imp_;
}

// The index counts usable addresses, not positions in the description: with A, B, C and B
// remembered as failed, 0 gives A, 1 gives C and 2 the empty text. An empty list is kept as well,
// so a resolver that found nothing usable does not look again. The method is const but fills lists
// through imp_, without a lock.
const char* VelorinResolver::getIP(Type type, unsigned index) const
{
    auto it = imp_->lists.find(type);
    if (it == imp_->lists.end()) {
        std::vector<std::string> usable;
        if (type == METADATA || type == DATA) {
            InactiveIPs& cache = inactiveIPs();
            for (unsigned i = 0; i < VelorinDaemonInfo::MAX_IPS; ++i) {
                const char* ip =
                    type == METADATA ? imp_->description.getMetadataIP(i) : imp_->description.getDataIP(i);
                if (!*ip)
                    break;
                if (!cache.isInactive(ip))
                    usable.push_back(ip);
            }
        } else {
            // Past the assertion an unknown type gets an empty list, so every index gives the
            // empty text.
            KZ_DEV_ASSERT(!"Unhandled IP type");
        }
        it = imp_->lists.emplace(type, std::move(usable)).first;
    }
    // A list is not changed once it is in the map, and adding the other type does not move it,
    // which keeps returned pointers good.
    return index < it->second.size() ? it->second[index].c_str() : "";
}

void VelorinResolver::flagInaccesibleIP(const char* address)
{
    // Null and empty addresses are ignored, so the end marker of getIP() can be passed here
    // without creating an entry.
    if (!address || !*address)
        return;
    inactiveIPs().flag(address);
}
