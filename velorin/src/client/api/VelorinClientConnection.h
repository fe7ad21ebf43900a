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
// a host name and start discovery, without the cache's lock held. No lock of
// the connection is held while the disconnect and connect call-backs run, so
// those may make calls of their own. stop() and the first step of disconnect()
// take no lock, so another thread can interrupt a call in progress.
#ifndef VELORIN_CLIENT_CONNECTION_H
#define VELORIN_CLIENT_CONNECTION_H

#include "VelorinDaemonInfo.h"
#include "VelorinTypes.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Velorin {
class CoMutex;
class rcAPI;
}

class VelorinClientConnection {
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
    class Shared {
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
        // connection in it by uninit(). close() makes every later reset()
        // hold nothing while the connections stay until uninit(), so that
        // their users can let go of them first.
        static void init();
        static void close();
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
    // The library stops: a call in progress is interrupted, and from now on
    // a call that needs a new link fails with text (of static storage)
    // instead of connecting; a live link still carries calls.
    void retire(const char* text);

    // Connect call-backs run after every reconnection, in registration
    // order, on the thread whose call reconnected, with no lock of this
    // connection held; one thread at a time runs them, and a reconnection
    // while they run makes that thread run them once more. A thread that
    // holds a lock the call-backs take (an event connection's subject lock,
    // between holdCallbacks() and releaseCallbacks()) only schedules them:
    // it runs them with runScheduledCallbacks() once it lets go, or the next
    // call on this connection does.
    void addConnectCallback(ConnectCallback* callback);
    // When another thread is running the call-back, waits for it to return.
    void removeConnectCallback(ConnectCallback* callback);
    void runScheduledCallbacks();
    static void holdCallbacks();
    static void releaseCallbacks();
    // Whether this thread, holding no such lock any more, scheduled
    // call-backs it could not run (asked once: the answer is then reset).
    static bool callbacksDeferredHere();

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

    // The call-backs and who runs them, under callbacksLock_, which is never
    // held while a call-back runs.
    std::vector<ConnectCallback*> callbacks_;
    std::mutex callbacksLock_;
    std::condition_variable callbacksIdle_;
    std::thread::id callbacksRunner_;
    ConnectCallback* callbacksRunning_ = nullptr;
    // Passes asked for (one per reconnection) and begun.
    std::atomic<unsigned> callbacksAsked_{0};
    std::atomic<unsigned> callbacksDone_{0};
    std::unique_ptr<Velorin::rcAPI> api_;
    VelorinServerId id_;
    std::unique_ptr<Velorin::CoMutex> accessLock_;
    // The cached description: read and written under its own lock, handed
    // out as copies.
    mutable std::mutex infoLock_;
    VelorinDaemonInfo info_;
    std::string linkAddress_;
    std::atomic<bool> refresh_;
    std::atomic<const char*> retired_{nullptr};
    std::unique_ptr<MulticastObserver> observer_;
};

#endif
