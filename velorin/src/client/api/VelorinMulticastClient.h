// The process-wide discovery client: keeps the list of Velorin servers known
// to this process, learns them from discovery datagrams on a multicast group,
// fetches the server list of the first server that answers, resolves server
// ids against that list and tells observers about added, changed and removed
// servers.
//
// Sockets: one public socket bound to the discovery port and joined to the
// group, and one private socket per multicast-capable IPv4 interface (bound
// to the interface's address, first free port from 49152). Every datagram is
// sent from the private sockets; the public one only listens. A datagram is
// handled only when its sender is on this host or on the network of the
// interface it arrived on, unless the configured time-to-live is above 1
// (routed discovery).
//
// Thread "Velorin Multicast": waits on the sockets and a wake-up pipe (a
// loopback socket pair on Windows) with poll(), handles datagrams and drops servers not heard of for twice the
// ageing period (VELORIN_MULTICAST_RESYNC_TIME). Nothing thrown on it leaves
// its thread function.
//
// Lock order (never take an earlier one while holding a later one):
//   1. the creation lock (getInstance, stop) and the start-up query lock;
//   2. the connection cache's lock (its users call resolve, remove,
//      connectedTo and find while holding it);
//   3. _interfacesLock (the discovery thread holds it while it reads and
//      handles datagrams, so list changes and notifications run under it);
//   4. an interface's _socketLock (each send);
//   5. _listLock;
//   6. _observersLock.
// Observers are called with _listLock and _observersLock held (and, on the
// discovery thread, _interfacesLock): notify() must not call back into the
// client nor take the connection cache's lock; it only sets flags or clears
// entries under locks of its own. Host names in server ids are resolved
// before any lock is taken, so no lock is held across a name look-up for the
// id; a description whose addresses are names may still resolve under
// _listLock.
#ifndef VELORIN_MULTICAST_CLIENT_H
#define VELORIN_MULTICAST_CLIENT_H

#include "VelorinDaemonInfo.h"
#include "VelorinExport.h"
#include "VelorinMulticastProtocol.h"
#include "VelorinTypes.h"

#include "CoMulticast.h"
#include "CoMutex.h"
#include "CoNetworkDispatcher.h"
#include "CoNetworkInterface.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace Velorin {
class CoThread;
class rcAttrStream;
}

class VELORIN_API VelorinMulticastClient {
public:
    enum { DEFAULT_PORT = 7555, DEFAULT_TTL = 1 };
    static const char* DEFAULT_SCOPE();

    class Observer {
    public:
        enum Event { UPDATED = 0, ADDED = 1, REMOVED = 2 };
        virtual ~Observer() {}
        virtual void notify(Event event, const VelorinDaemonInfo& info) = 0;
    };

    // The client, made on first use: sockets, interfaces, the start-up query
    // (this host first, then the group, 1 s each, then "GetDaemonList" from
    // the first server found) and the thread.
    static VelorinMulticastClient* getInstance();
    // Destroys the client if there is one; a later getInstance makes a new one.
    static void stop();
    // Makes the client when needed and appends the observer.
    static void addObserver(Observer* observer);
    // Removes the observer's first occurrence; never makes a client.
    static void removeObserver(Observer* observer);
    // Completes a received description: appends the sender's address, drops
    // loop-back addresses of a remote server (of every server with
    // VELORIN_NO_LOOPBACK), default node port and database.
    static void fixVelorinDaemonInfo(VelorinDaemonInfo& info, const char* sender);
    // One line per known server on standard output.
    static void dump();

    virtual ~VelorinMulticastClient();

    // Number of known servers (of database when given); list, when given,
    // receives copies of them. Queries the network only before the thread
    // runs (host null = the group).
    int getServers(VelorinDaemonInfoList* list, const char* database, const char* host, unsigned port);
    bool resolve(const VelorinServerId& id, VelorinDaemonInfo& info) const;
    void add(const VelorinDaemonInfo& info);
    void remove(const VelorinServerId& id);
    void setServers(VelorinDaemonInfoList& list);
    void connectedTo(const VelorinServerId& id);
    void find(const char* storageId);
    void refresh(const char* database);

protected:
    VelorinMulticastClient(unsigned port, const char* scope, unsigned ttl);

    virtual bool handle(VelorinMulticastProtocol::RequestType type, const Velorin::rcAttrStream& data,
                        const char* sender, unsigned port);
    virtual void resync();
    virtual void send(VelorinMulticastProtocol::RequestType type, const Velorin::rcAttrStream& data,
                      const char* host, unsigned port);
    virtual bool receive(int64_t timeoutMicroseconds);

private:
    // Tests reach the receive buffer through it.
    friend struct VelorinMulticastClientTestPeer;

    struct Interface {
        explicit Interface(const Velorin::CoNetworkInterface& interface)
            : _interface(interface), _toBeDropped(false) {}
        Velorin::CoNetworkInterface _interface;
        std::unique_ptr<Velorin::CoMulticast> _socket;
        Velorin::CoMutex _socketLock;
        bool _toBeDropped;
    };

    class NetworkObserver : public Velorin::CoNetworkDispatcher::Observer {
    public:
        explicit NetworkObserver(VelorinMulticastClient* client) : _client(client) {}
        void callback(Velorin::CoNetworkDispatcher::EventType event,
                      const Velorin::CoNetworkInterface& interface) override;

    private:
        VelorinMulticastClient* _client;
    };

    VelorinMulticastClient(const VelorinMulticastClient&) = delete;
    VelorinMulticastClient& operator=(const VelorinMulticastClient&) = delete;

    static VelorinMulticastClient* _getInstance(bool create);
    static void threadFunction(void* client);

    void startThread(bool askServers);
    void stopThread();
    bool wakeUp();
    void threadCB();
    void backOff();
    // Reads one datagram; true when it was handled with success. The caller
    // holds _interfacesLock.
    bool readFrom(int socket);
    // Whether a datagram from sender that arrived on the interface of that
    // index may be handled. The caller holds _interfacesLock.
    bool acceptSender(const std::string& sender, unsigned port, unsigned arrivalIndex) const;
    void fetchListFromServer(const VelorinDaemonInfo& info, const char* database);
    void notifyObservers(Observer::Event event, const VelorinDaemonInfo& info);
    void addInterface(const Velorin::CoNetworkInterface& interface);
    void dropInterface(const Velorin::CoNetworkInterface& interface);

    unsigned _port;
    std::string _scope;
    unsigned _ttl;
    VelorinDaemonInfoList _list;
    mutable Velorin::CoMutex _listLock;
    std::atomic<Velorin::CoThread*> _thread;
    Velorin::CoMulticast _publicSocket;
    uint64_t _nextResync;
    std::atomic<bool> _shutdown;
    int _ctlPipe[2];
    std::list<Interface*> _interfaces;
    Velorin::CoMutex _interfacesLock;
    std::vector<Observer*> _observers;
    Velorin::CoMutex _observersLock;
    Velorin::CoMutex _queryLock;
    std::vector<char> _buffer;   // guarded by _interfacesLock
    bool _checkSenders;
    std::unique_ptr<NetworkObserver> _networkObserver;
    Velorin::CoNetworkDispatcher _dispatcher;
};

#endif
