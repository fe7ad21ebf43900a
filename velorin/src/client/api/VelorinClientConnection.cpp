#include "VelorinClientConnection.h"

#include "VelorinDiscovery.h"
#include "VelorinResolver.h"

#include "CoCache.h"
#include "CoException.h"
#include "CoIoTcpDescriptor.h"
#include "CoMsg.h"
#include "CoMutex.h"
#include "CoNetworkUtil.h"
#include "CoTime.h"
#include "envVar.h"
#include "macros.h"
#include "osEnv.h"
#include "rcAPI.h"
#include "rcAttrStream.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>

using namespace Velorin;

#define LOG_DEBUG CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)

namespace {

const unsigned short CLIENT_VERSION[] = {2020, 1, 0, 201};
const unsigned LONG_TIME_OUT_MS = 100000000;

int readCount(const char* name, int defaultValue)
{
    const char* text = OsEnv::getVariable(name);
    if (!text)
        return defaultValue;
    const long v = strtol(text, nullptr, 10);
    return v < 0 ? 0 : (v > 0x7fffffff ? 0x7fffffff : static_cast<int>(v));
}

// Read at load: the same variable gives the number of slots and the idle
// time-out in seconds.
const int s_cacheCapacity = readCount("VELORIN_SHARED_CONNECTIONS", 16);
const int s_cacheIdleSec = readCount("VELORIN_SHARED_CONNECTIONS", 30);

EnvVar<bool> s_trace = makeEnvVar<bool>("KZ_VELORIN_TRACE", false);
RegEnvVar<bool> s_regTrace(__FILE__, s_trace);

bool tracing()
{
    return s_trace.getValue();
}

// Read once, at the first connection attempt and at the first call.
int connectLatencyMs()
{
    static const int ms = readCount("KZ_VELORIN_CONNECT_EXTRA_LATENCY_MSEC", 0);
    return ms;
}

int callLatencyMs()
{
    static const int ms = readCount("KZ_VELORIN_CALL_EXTRA_LATENCY_MSEC", 0);
    return ms;
}

void simulateLatency(int ms)
{
    if (ms <= 0)
        return;
    if (tracing())
        LOG_DEBUG("Simulating extra latency of %d ms", ms);
    CoTime::sleepMs(ms);
}

// An id whose address is a host name, with the name replaced by its address
// when it resolves; other ids unchanged.
void resolveHostName(VelorinServerId& id)
{
    const char* address = id.getIPAddr();
    if (!isalpha(static_cast<unsigned char>(address[0])))
        return;
    std::string ip;
    if (CoIoTcpDescriptor::getIpAddrFromHostName(address, ip)) {
        const std::string storageId = id.getStorageId();
        id.setIPAddr(ip.c_str());
        id.setStorageId(storageId.c_str());
    }
}

// Takes a CoMutex for a scope, and can give it back and take it again.
class Hold {
public:
    explicit Hold(CoMutex& mutex) : mutex_(mutex) { lock(); }
    ~Hold()
    {
        if (held_)
            mutex_.unlock();
    }
    void lock()
    {
        mutex_.lock();
        held_ = true;
    }
    void unlock()
    {
        held_ = false;
        mutex_.unlock();
    }

private:
    CoMutex& mutex_;
    bool held_ = false;
};

} // namespace

// --- discovery observer -----------------------------------------------------

class VelorinClientConnection::MulticastObserver : public VelorinDiscovery::Observer {
public:
    explicit MulticastObserver(VelorinClientConnection& connection) : connection_(connection) {}
    void notify(VelorinDiscovery::Event, const VelorinDaemonInfo& info) override
    {
        if (info.isSameServer(connection_.id_))
            connection_.refresh_ = true;
    }

private:
    VelorinClientConnection& connection_;
};

VelorinClientConnection::ConnectCallback::~ConnectCallback() {}

// --- connection -------------------------------------------------------------

VelorinClientConnection::VelorinClientConnection(const VelorinServerId& id)
    : api_(new rcAPI(CLIENT_VERSION, 4)), id_(id),
      accessLock_(new CoMutex), refresh_(true)
{
    if (!*id_.getStorageId()) {
        if (!*id_.getDB() && id_.getPort() == 0)
            id_.setDB("QUARN");
        resolveHostName(id_);
    }
    info_.setDatabase(id_.getDB());
    info_.setMetadataIP(0, id_.getIPAddr());
    info_.setStorageId(id_.getStorageId());
    info_.setNodePort(id_.getPort());

    observer_.reset(new MulticastObserver(*this));
    VelorinDiscovery::get().addObserver(observer_.get());
}

VelorinClientConnection::~VelorinClientConnection()
{
    VelorinDiscovery::get().removeObserver(observer_.get());
    observer_.reset();
}

VelorinClientConnection::DisconnectCallback& VelorinClientConnection::getDisconnectCB()
{
    static DisconnectCallback s_callback = nullptr;
    return s_callback;
}

void VelorinClientConnection::registerDisconnectCallBack(DisconnectCallback callback)
{
    getDisconnectCB() = callback;
}

void VelorinClientConnection::callDisconnectCB()
{
    DisconnectCallback cb = getDisconnectCB();
    if (cb)
        cb(id_);
}

VelorinServerId VelorinClientConnection::cachedServerId()
{
    std::lock_guard<std::mutex> guard(infoLock_);
    VelorinServerId id(info_.getDatabase(), info_.getMetadataIP(0), info_.getNodePort());
    id.setStorageId(info_.getStorageId());
    return id;
}

void VelorinClientConnection::connect(unsigned timeoutMs)
{
    refresh_ = true;
    VelorinDiscovery& discovery = VelorinDiscovery::get();

    VelorinDaemonInfo description;
    if (discovery.resolve(cachedServerId(), description)) {
        {
            std::lock_guard<std::mutex> guard(infoLock_);
            info_ = description;
        }
        const unsigned port = static_cast<unsigned>(description.getNodePort());
        VelorinResolver resolver(description);
        for (unsigned i = 0;; ++i) {
            const char* address = resolver.getIP(VelorinResolver::METADATA, i);
            if (!*address)
                break;
            LOG_DEBUG("Connecting to server '%s' / '%s' using '%s:%u'", description.getDisplayName(),
                      description.getStorageId(), address, port);
            simulateLatency(connectLatencyMs());
            if (api_->connect(address, description.getNodePort(), timeoutMs)) {
                {
                    std::lock_guard<std::mutex> guard(infoLock_);
                    linkAddress_ = address;
                }
                LOG_DEBUG("Connected to server '%s' / '%s' using '%s:%u'", description.getDisplayName(),
                          description.getStorageId(), address, port);
                discovery.connectedTo(description.getServerId());
                return;
            }
            const std::string error = api_->lastError();
            LOG_DEBUG("Could not connect to server '%s' / '%s' using '%s:%u': %s", description.getDisplayName(),
                      description.getStorageId(), address, port, error.c_str());
            if (api_->timedOut() || api_->stopped())
                throw CoException(error.c_str(), __LINE__, __FILE__);
            VelorinResolver::flagInaccesibleIP(address);
        }
        discovery.remove(description.getServerId());
        discovery.find(description.getStorageId());
    }

    LOG_DEBUG("Connecting to server [%s:%u] [%s] [%s]", id_.getIPAddr(), static_cast<unsigned>(id_.getPort()),
              id_.getDB(), id_.getStorageId());
    if (!*id_.getIPAddr() || id_.getPort() == 0) {
        const std::string refused = CoNetworkUtil::strerror(CoNetworkUtil::ERROR_CONNREFUSED);
        throw CoException(refused.c_str(), __LINE__, __FILE__);
    }
    if (!api_->connect(id_.getIPAddr(), id_.getPort(), timeoutMs)) {
        const std::string error = api_->lastError();
        LOG_DEBUG("Could not connect to server [%s:%u] [%s] [%s]: %s", id_.getIPAddr(),
                  static_cast<unsigned>(id_.getPort()), id_.getDB(), id_.getStorageId(), error.c_str());
        throw CoException(error.c_str(), __LINE__, __FILE__);
    }
    {
        std::lock_guard<std::mutex> guard(infoLock_);
        linkAddress_ = id_.getIPAddr();
    }
    LOG_DEBUG("Connected to server [%s:%u] [%s] [%s]", id_.getIPAddr(), static_cast<unsigned>(id_.getPort()),
              id_.getDB(), id_.getStorageId());
    discovery.connectedTo(id_);
}

void VelorinClientConnection::callMethod(const char* method, const char* params, bool sync, std::string& reply,
                                         unsigned timeoutMs)
{
    // Renewals that a thread holding a subject lock had to leave: the next
    // call that can, runs them.
    if (callbacksAsked_.load() != callbacksDone_.load())
        runScheduledCallbacks();
    bool wasConnected;
    {
        Hold hold(*accessLock_);
        wasConnected = api_->isConnected();
    }
    for (int pass = 0; pass < 2; ++pass) {
        Hold hold(*accessLock_);
        if (tracing())
            LOG_DEBUG("Calling %s(%s)", method, params);
        bool ok = false;
        if (wasConnected)
            ok = api_->call(0, method, params, sync, reply, timeoutMs);
        simulateLatency(callLatencyMs());
        if (tracing())
            LOG_DEBUG("Finished %s() -> '%s'", method, reply.c_str());
        if (ok)
            return;

        if (wasConnected && api_->stopped()) {
            // Stopped on purpose: never repeated, whatever became of the link.
            break;
        }
        if (wasConnected && api_->isConnected()) {
            // Failed on a live link: never repeated.
            if (api_->timedOut()) {
                api_->disconnect();
                hold.unlock();
                callDisconnectCB();
                hold.lock();
            }
            break;
        }
        if (wasConnected) {
            hold.unlock();
            callDisconnectCB();
            hold.lock();
        }
        if (const char* text = retired_.load())
            throw CoException(text, __LINE__, __FILE__);
        connect(timeoutMs);
        hold.unlock();
        connectCallbacks();
        wasConnected = true;
    }
    throw CoException(reply.c_str(), __LINE__, __FILE__);
}

// --- connect call-backs ---------------------------------------------------------

namespace {

// Subject locks of event connections held by this thread: while it holds
// one, the call-backs (which take such locks) are only scheduled.
thread_local int t_callbacksHeld = 0;
// This thread scheduled call-backs that it could not run.
thread_local bool t_callbacksDeferred = false;

} // namespace

void VelorinClientConnection::holdCallbacks()
{
    ++t_callbacksHeld;
}

void VelorinClientConnection::releaseCallbacks()
{
    --t_callbacksHeld;
}

bool VelorinClientConnection::callbacksDeferredHere()
{
    if (t_callbacksHeld > 0 || !t_callbacksDeferred)
        return false;
    t_callbacksDeferred = false;
    return true;
}

void VelorinClientConnection::connectCallbacks()
{
    {
        std::lock_guard<std::mutex> guard(callbacksLock_);
        ++callbacksAsked_;
    }
    runScheduledCallbacks();
}

void VelorinClientConnection::runScheduledCallbacks()
{
    if (t_callbacksHeld > 0) {
        t_callbacksDeferred = true;
        return;
    }
    std::unique_lock<std::mutex> lock(callbacksLock_);
    // Another thread is running them: it makes one more pass for what was
    // asked since it began.
    if (callbacksRunner_ != std::thread::id() || callbacksDone_ == callbacksAsked_)
        return;
    callbacksRunner_ = std::this_thread::get_id();
    // Left in order also when a call-back throws, or the thread is
    // cancelled in one.
    struct Runner {
        VelorinClientConnection& c;
        std::unique_lock<std::mutex>& lock;
        ~Runner()
        {
            if (!lock.owns_lock())
                lock.lock();
            c.callbacksRunning_ = nullptr;
            c.callbacksRunner_ = std::thread::id();
            c.callbacksIdle_.notify_all();
        }
    } runner{*this, lock};

    while (callbacksDone_ != callbacksAsked_) {
        callbacksDone_ = callbacksAsked_.load();
        const std::vector<ConnectCallback*> pass = callbacks_;
        for (ConnectCallback* cb : pass) {
            // Removed meanwhile: never called again.
            if (std::find(callbacks_.begin(), callbacks_.end(), cb) == callbacks_.end())
                continue;
            callbacksRunning_ = cb;
            lock.unlock();
            const bool up = isConnected();
            if (up)
                (*cb)();
            lock.lock();
            callbacksRunning_ = nullptr;
            callbacksIdle_.notify_all();
            // The link went down again: the next reconnection asks anew.
            if (!up)
                break;
        }
    }
}

VelorinDaemonInfo VelorinClientConnection::getDaemonInfo(bool cachedOnly)
{
    if (refresh_ && !cachedOnly) {
        std::string reply;
        callMethod("GetDaemonInfo", "\"\"", true, reply, LONG_TIME_OUT_MS);
        const VelorinDaemonInfo fresh{rcAttrStream(reply.c_str())};
        {
            std::lock_guard<std::mutex> guard(infoLock_);
            info_ = fresh;
        }
        refresh_ = false;
    }
    std::lock_guard<std::mutex> guard(infoLock_);
    return info_;
}

std::vector<std::string> VelorinClientConnection::serverAddresses() const
{
    std::vector<std::string> out;
    std::lock_guard<std::mutex> guard(infoLock_);
    if (!linkAddress_.empty())
        out.push_back(linkAddress_);
    for (unsigned i = 0; i < VelorinDaemonInfo::MAX_IPS; ++i) {
        const char* metadata = info_.getMetadataIP(i);
        if (metadata && *metadata)
            out.push_back(metadata);
        const char* data = info_.getDataIP(i);
        if (data && *data)
            out.push_back(data);
    }
    if (*id_.getIPAddr())
        out.push_back(id_.getIPAddr());
    return out;
}

bool VelorinClientConnection::isConnected()
{
    Hold hold(*accessLock_);
    return api_->isConnected();
}

void VelorinClientConnection::disconnect()
{
    api_->stop(nullptr);
    Hold hold(*accessLock_);
    LOG_DEBUG("Forced disconnect");
    api_->disconnect();
}

void VelorinClientConnection::stop(const char* text)
{
    api_->stop(text);
}

void VelorinClientConnection::retire(const char* text)
{
    retired_ = text;
    api_->stop(text);
}

void VelorinClientConnection::addConnectCallback(ConnectCallback* callback)
{
    std::lock_guard<std::mutex> guard(callbacksLock_);
    callbacks_.push_back(callback);
}

void VelorinClientConnection::removeConnectCallback(ConnectCallback* callback)
{
    std::unique_lock<std::mutex> lock(callbacksLock_);
    auto it = std::find(callbacks_.begin(), callbacks_.end(), callback);
    if (it != callbacks_.end())
        callbacks_.erase(it);
    // A call-back another thread is running is waited for: its owner may
    // free it once this returns.
    if (callbacksRunner_ != std::this_thread::get_id())
        callbacksIdle_.wait(lock, [&] { return callbacksRunning_ != callback; });
}

// --- the cache of shared connections ----------------------------------------

namespace {

class Connections : public CoCache {
public:
    // A key naming a server; it may carry a connection made beforehand,
    // outside the cache's lock, which a new entry then takes over.
    class Key : public CoCache::Key {
    public:
        Key(const VelorinServerId& id, std::unique_ptr<VelorinClientConnection>* made) : id_(id), made_(made) {}
        const VelorinServerId& id() const { return id_; }
        std::unique_ptr<VelorinClientConnection>* made() const { return made_; }

    private:
        VelorinServerId id_;
        std::unique_ptr<VelorinClientConnection>* made_;
    };

    // Matches nothing: a look-up with it only deletes idle connections.
    class CleanKey : public CoCache::Key {
    };

    class Entry : public CoCache::SharedEntry {
    public:
        Entry(const VelorinServerId& id, std::unique_ptr<VelorinClientConnection> connection)
            : idText_(VelorinServerId(id).getId()), connection_(std::move(connection))
        {
            LOG_DEBUG("Creating shared connection '%p' to '%s'", static_cast<void*>(this), idText_.c_str());
        }
        ~Entry() override
        {
            LOG_DEBUG("Releasing shared connection '%p' to '%s'", static_cast<void*>(this), idText_.c_str());
        }

        bool matchKey(const CoCache::Key& key) override
        {
            const Key* k = dynamic_cast<const Key*>(&key);
            if (!k)
                return false;
            try {
                return connection_->getDaemonInfo(true).isSameServer(k->id());
            } catch (const std::exception& e) {
                LOG_DEBUG("%s", e.what());
                return false;
            }
        }
        // Called under the entry's own mutex.
        void incref() override
        {
            SharedEntry::incref();
            ++refs_;
            LOG_DEBUG("Referencing shared connection '%p' to '%s' (%d)", static_cast<void*>(this), idText_.c_str(),
                      refs_);
        }
        void decref() override
        {
            SharedEntry::decref();
            --refs_;
            LOG_DEBUG("Unreferencing shared connection '%p' to '%s' (%d)", static_cast<void*>(this),
                      idText_.c_str(), refs_);
        }

        VelorinClientConnection* connection() const { return connection_.get(); }

    private:
        std::string idText_;
        std::unique_ptr<VelorinClientConnection> connection_;
        int refs_ = 0;
    };

    Connections()
        : CoCache(s_cacheCapacity, static_cast<Int64>(s_cacheIdleSec) * 1000000, true, false)
    {
    }

protected:
    CoCache::Entry* create(const CoCache::Key& key) override
    {
        const Key* k = dynamic_cast<const Key*>(&key);
        if (!k)
            return nullptr;
        std::unique_ptr<VelorinClientConnection> connection;
        if (k->made() && *k->made())
            connection = std::move(*k->made());
        else
            connection.reset(new VelorinClientConnection(k->id()));
        return new Entry(k->id(), std::move(connection));
    }
};

// The cache, and a count of the caches made so far: a handle made with an
// earlier cache never gives its reference back to a later one. A closed
// cache hands out nothing and waits for its deletion in s_closed.
std::mutex s_connectionsLock;
Connections* s_connections = nullptr;
Connections* s_closed = nullptr;
unsigned s_generation = 0;

} // namespace

class VelorinClientConnection::Shared::Imp {
public:
    Imp(Connections* cache, unsigned generation, CoCache::Entry* entry)
        : cache_(cache), generation_(generation), entry_(entry)
    {
    }
    // Gives the reference back, unless the cache it came from is gone.
    void release()
    {
        std::lock_guard<std::mutex> guard(s_connectionsLock);
        if (s_connections == cache_ && s_generation == generation_)
            cache_->releaseCacheEntry(entry_);
    }
    VelorinClientConnection* connection() const { return static_cast<Connections::Entry*>(entry_)->connection(); }

private:
    Connections* cache_;
    unsigned generation_;
    CoCache::Entry* entry_;
};

VelorinClientConnection::Shared::Shared() : imp_(nullptr) {}

VelorinClientConnection::Shared::Shared(const VelorinServerId& id) : imp_(nullptr)
{
    {
        std::lock_guard<std::mutex> guard(s_connectionsLock);
        KZ_ASSERT_EXPR_(s_connections, "connections");
    }
    reset(&id);
}

VelorinClientConnection::Shared::~Shared()
{
    reset(nullptr);
}

void VelorinClientConnection::Shared::reset(const VelorinServerId* id)
{
    if (imp_) {
        imp_->release();
        delete imp_;
        imp_ = nullptr;
    }
    if (!id)
        return;

    // Matching compares addresses: a host name is looked up here, before
    // any lock is taken, as the connection would do.
    VelorinServerId key(*id);
    if (!*key.getStorageId())
        resolveHostName(key);

    // The cache is used only under s_connectionsLock, so that a stop
    // (uninit) never deletes it under a look-up.
    unsigned generation;
    {
        std::lock_guard<std::mutex> guard(s_connectionsLock);
        if (!s_connections)
            return;
        generation = s_generation;
        if (CoCache::Entry* entry =
                s_connections->getCacheEntry(Connections::Key(key, nullptr), false, true, false, 0)) {
            imp_ = new Imp(s_connections, generation, entry);
            return;
        }
    }
    // Made outside the locks: creating a connection looks up a host name and
    // may start discovery. Another thread may have added a matching
    // connection meanwhile, or the library may have stopped; this one is
    // then dropped (after the lock is released).
    std::unique_ptr<VelorinClientConnection> made(new VelorinClientConnection(*id));
    std::lock_guard<std::mutex> guard(s_connectionsLock);
    if (!s_connections || s_generation != generation)
        return;
    if (CoCache::Entry* entry = s_connections->getCacheEntry(Connections::Key(key, &made), true, true, true, 1))
        imp_ = new Imp(s_connections, generation, entry);
}

VelorinClientConnection* VelorinClientConnection::Shared::get()
{
    return imp_ ? imp_->connection() : nullptr;
}

const VelorinClientConnection* VelorinClientConnection::Shared::get() const
{
    return imp_ ? imp_->connection() : nullptr;
}

void VelorinClientConnection::Shared::init()
{
    std::lock_guard<std::mutex> guard(s_connectionsLock);
    if (!s_connections) {
        s_connections = new Connections;
        ++s_generation;
    }
}

void VelorinClientConnection::Shared::close()
{
    std::lock_guard<std::mutex> guard(s_connectionsLock);
    if (s_connections) {
        s_closed = s_connections;
        s_connections = nullptr;
    }
}

void VelorinClientConnection::Shared::uninit()
{
    close();
    Connections* cache;
    {
        std::lock_guard<std::mutex> guard(s_connectionsLock);
        cache = s_closed;
        s_closed = nullptr;
    }
    // Every connection goes with the cache, referenced or not.
    delete cache;
}

void VelorinClientConnection::Shared::releaseUnusedConnections(bool all)
{
    std::lock_guard<std::mutex> guard(s_connectionsLock);
    if (!s_connections)
        return;
    if (all)
        s_connections->resetCache(true);
    else
        s_connections->getCacheEntry(Connections::CleanKey(), false, false, false, 0);
}
