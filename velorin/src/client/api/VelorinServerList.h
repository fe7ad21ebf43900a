// The public, copyable view of the servers that discovery knows: their
// number (optionally of one database), each server's description, and the
// server that an id or a storage id names. A list belongs to one thread at
// a time; every operation returns false on failure with the reason in
// lastError().
#ifndef VELORIN_SERVER_LIST_H
#define VELORIN_SERVER_LIST_H

#include "VelorinExport.h"
#include "VelorinTypes.h"

class VELORIN_API VelorinServerList {
public:
    // Null texts count as empty; an empty database means every server.
    VelorinServerList(const char* database = nullptr, const char* gatewayIpAddr = nullptr, int gatewayPort = 0);
    // A copy keeps the database and gateway; its servers and last error
    // start empty.
    VelorinServerList(const VelorinServerList& other);
    VelorinServerList& operator=(const VelorinServerList& other);
    ~VelorinServerList();

    // Takes a new snapshot of the known servers (sorted by display name,
    // then database) and counts them. With a gateway host the snapshot is
    // the gateway's own list ("GetDaemonList" over a private connection;
    // port 0 means 7549), and discovery's list is left alone.
    bool getNumNodes(int& count);
    // Server index of the last snapshot.
    bool getNode(int index, VelorinServerInfo& info);
    bool resolve(const VelorinServerId& id, VelorinServerInfo& info);
    // The id of the first known server with that storage id.
    bool resolveStorageId(const char* storageId, VelorinServerId& id);
    // Asks every server on the network to announce itself.
    bool refresh();

    const char* lastError() const;
    const char* getGatewayIpAddr() const;
    int getGatewayPort() const;

    struct Impl;

private:
    Impl* impl_;
};

#endif
