// The library's process-level entry points: the counted start and stop of
// the library, the scope holder VelorinClient that programs keep for the
// length of their main function, the library version, the release of idle
// shared connections and the process-wide disconnect call-back.
//
// A program starts the library on one thread before it creates any server
// handle and keeps it started while any server or node handle exists.
#ifndef VELORIN_CLIENT_API_H
#define VELORIN_CLIENT_API_H

#include "VelorinExport.h"
#include "VelorinTypes.h"

// Starts the library for the process: true when it is started, also when it
// was started already. Only the call that finds the library stopped does the
// work: the default log filter becomes "user", networking and the TCP layer
// are initialised (a failure gives false), and the event monitor, the cache
// of shared connections and the file monitor are started. The discovery
// client is started by its first user.
VELORIN_API bool VelorinClientInit();

// Undoes one successful VelorinClientInit; the call that ends the last one
// stops the library (file monitor, connection cache with every connection in
// it, discovery client, event monitor, TCP layer, networking). A call that
// matches no VelorinClientInit is refused: false, logged, nothing stopped.
VELORIN_API bool VelorinClientUninit();

// 2020, 1 and 0.
VELORIN_API void VelorinClientGetVersion(int& majorVersion, int& minorVersion, int& maintVersion);

// Deletes the shared node-service connections that no server handle holds:
// all of them with force, else those not handed out for the cache's idle
// time.
VELORIN_API void VelorinClientReleaseUnusedConnections(bool force);

// The function told the server id of a connection whose link went down
// (null: none). Set it before connections are opened.
VELORIN_API void VelorinRegisterDisconnectCallBack(void (*cb)(const VelorinServerId&));

// Holds the library started for its own lifetime once init() succeeded.
class VELORIN_API VelorinClient
{
public:
    VelorinClient();
    // VelorinClientUninit when init() succeeded.
    ~VelorinClient();

    // VelorinClientInit; the result is remembered.
    bool init();

private:
    VelorinClient(const VelorinClient&) = delete;
    VelorinClient& operator=(const VelorinClient&) = delete;

    bool _initialized;
};

#endif
