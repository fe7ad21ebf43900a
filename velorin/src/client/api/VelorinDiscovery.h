// How the shared node-service connections and the cache of unreachable
// addresses reach server discovery: resolving a server id into the server's
// description, reporting a connection, dropping an unreachable server,
// asking the network for one server, and observing the list of servers.
//
// The process uses the discovery client (VelorinMulticastClient, created by
// the first use); a test may put a stand-in of its own in its place with
// install(), so that nothing is multicast.
//
// Locks: callers may hold the connection cache's lock or a connection's
// access lock while they call resolve, connectedTo, remove and find.
// Observers are called with the discovery list's lock held: notify() must
// not call back into discovery nor take the connection cache's lock.
#ifndef VELORIN_DISCOVERY_H
#define VELORIN_DISCOVERY_H

#include "VelorinDaemonInfo.h"
#include "VelorinMulticastClient.h"
#include "VelorinTypes.h"

class VelorinDiscovery {
public:
    // The observers of the discovery client.
    typedef VelorinMulticastClient::Observer Observer;
    typedef VelorinMulticastClient::Observer::Event Event;

    virtual ~VelorinDiscovery() {}

    // A copy of the first known server that the id names.
    virtual bool resolve(const VelorinServerId& id, VelorinDaemonInfo& info) = 0;
    // A connection to the server succeeded.
    virtual void connectedTo(const VelorinServerId& id) = 0;
    // The server is dropped from the list.
    virtual void remove(const VelorinServerId& id) = 0;
    // Asks the network for the server with that storage id.
    virtual void find(const char* storageId) = 0;
    virtual void addObserver(Observer* observer) = 0;
    virtual void removeObserver(Observer* observer) = 0;

    // The discovery in use.
    static VelorinDiscovery& get();
    // Puts another discovery in place (null: the discovery client again) and
    // returns the one it replaces. Meant for tests, before connections exist.
    static VelorinDiscovery* install(VelorinDiscovery* discovery);
};

#endif
