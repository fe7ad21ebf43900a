// The one remote-call link of this process to the node service of one
// server. It connects on its first call, trying the server's addresses in
// turn; makes every call of the base and node clients under one access lock;
// reconnects once when it finds the link dropped; tells the program and the
// event subscriptions about drops and reconnections; and caches the server's
// description.
//
// Connections are shared: every user that names the same server holds the
// same connection through a Shared handle, handed out by a process-wide,
// reference-counted cache (VELORIN_SHARED_CONNECTIONS slots and idle
// seconds, 16 and 30 by default). The cache grows when every slot holds a
// referenced connection.
//
// Locks, in the order they are taken: the caller's own lock (a server
// implementation's), a connection's access lock, the connection cache's
// lock, then the discovery locks. A connection is created, which may look up
// a host name and start discovery, without the cache's lock held. The access
// lock is released while the disconnect and connect call-backs run, so those
// may make calls of their own. stop() and the first step of disconnect()
// take no lock, so another thread can interrupt a call in progress.
#ifndef VELORIN_CLIENT_CONNECTION_H
#define VELORIN_CLIENT_CONNECTION_H

#include "VelorinDaemonInfo.h"
#include "VelorinExport.h"
#include "VelorinTypes.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Velorin {
class CoMutex;
class rcAPI;
}

class VELORIN_API VelorinClientConnection {
public:
    // Run after every reconnection (the event monitor renews subscriptions).
    class ConnectCallback {
    public:
        virtual ~ConnectCallback();
        virtual void operator()() = 0;
    };

    // Told the server id of a connection whose link went down.
    typedef void (*DisconnectCallback)(const VelorinServerId& id);

    // The handle by which users hold a shared connection.
    class VELORIN_API Shared {
    public:
        // Holds nothing.
        Shared();
        // The cache's connection for the id, created when none matches. The
        // cache must exist (init()).
        explicit Shared(const VelorinServerId& id);
        ~Shared();

        // Releases the current reference, then takes one for the id (none
        // when id is null). Without a cache the handle just holds nothing.
        void reset(const VelorinServerId* id);

        VelorinClientConnection* get();
        const VelorinClientConnection* get() const;
        VelorinClientConnection* operator->() { return get(); }
        const VelorinClientConnection* operator->() const { return get(); }
        bool operator==(const VelorinClientConnection* connection) const { return get() == connection; }

        // The process-wide cache: created by init(), deleted with every
        // connection in it by uninit().
        static void init();
        static void uninit();
        // Deletes the connections that no handle references: all of them, or
        // those not handed out for the idle time-out.
        static void releaseUnusedConnections(bool all);

        class Imp;

    private:
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;

        Imp* imp_;
    };

    // Nothing is connected yet.
    explicit VelorinClientConnection(const VelorinServerId& id);
    ~VelorinClientConnection();

    // One call on object 0 with the retry rules: returns with the reply, or
    // throws Velorin::CoException with the failure's text.
    void callMethod(const char* method, const char* params, bool sync, std::string& reply, unsigned timeoutMs);

    // A copy of the server's description, fetched with "GetDaemonInfo" first
    // when it must be refreshed and cachedOnly is false. Throws as
    // callMethod does.
    VelorinDaemonInfo getDaemonInfo(bool cachedOnly);

    bool isConnected();
    // Interrupts a call in progress, then closes the link.
    void disconnect();
    // Interrupts a call in progress on another thread, which fails with the
    // text; the call is not repeated.
    void stop(const char* text);

    void addConnectCallback(ConnectCallback* callback);
    void removeConnectCallback(ConnectCallback* callback);

    // The identity the connection was made for (host name replaced by its
    // address, database "QUARN" when it named neither database nor port).
    const VelorinServerId& getServerId() const { return id_; }

    // The addresses the server is known by: the address of the last link
    // made, the metadata and data addresses of the cached description and
    // the id's own address (texts, as given; duplicates possible).
    std::vector<std::string> serverAddresses() const;

    static void registerDisconnectCallBack(DisconnectCallback callback);

private:
    class MulticastObserver;
    friend class MulticastObserver;

    VelorinClientConnection(const VelorinClientConnection&) = delete;
    VelorinClientConnection& operator=(const VelorinClientConnection&) = delete;

    // With the access lock held; throws when no address could be reached.
    void connect(unsigned timeoutMs);
    void connectCallbacks();
    static DisconnectCallback& getDisconnectCB();
    void callDisconnectCB();
    VelorinServerId cachedServerId();

    std::vector<ConnectCallback*> callbacks_;
    std::unique_ptr<Velorin::CoMutex> callbacksLock_;
    std::unique_ptr<Velorin::CoMutex> callbacksCallLock_;
    std::unique_ptr<Velorin::rcAPI> api_;
    VelorinServerId id_;
    std::unique_ptr<Velorin::CoMutex> accessLock_;
    // The cached description: read and written under its own lock, handed
    // out as copies.
    mutable std::mutex infoLock_;
    VelorinDaemonInfo info_;
    std::string linkAddress_;
    std::atomic<bool> refresh_;
    std::unique_ptr<MulticastObserver> observer_;
};

#endif
