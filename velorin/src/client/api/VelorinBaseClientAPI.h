// The server-level remote calls of the node service: stopping the server,
// pinging it, asking its protocol version and its description, translating
// file paths between hosts and operating systems, reading the server's
// path-translation tables, and subscribing an event monitor to node events.
//
// Every method is one synchronous call through the shared connection it was
// built on; a false result leaves the reason in lastError(). The client has
// no lock of its own: its callers serialise their use of it.
#ifndef VELORIN_BASE_CLIENT_API_H
#define VELORIN_BASE_CLIENT_API_H

#include "VelorinBaseInterface.h"
#include "VelorinClientConnection.h"
#include "VelorinDaemonInfo.h"
#include "VelorinTypes.h"

#include <string>
#include <vector>

struct VelorinEventSubject;
namespace VelorinBaseClientReplies {
template <class Record>
struct Table;
}

struct VelorinPathTranslationGroup {
    std::string groupName_;
    VelorinOS::OsType osType_ = VelorinOS::OS_UNKNOWN;
    std::vector<std::string> hosts_;
};

struct VelorinHostTranslation {
    std::string srcHost_;
    std::string srcPath_;
    std::string dstHost_;
    std::string dstPath_;
};

struct VelorinOsTypeTranslation {
    std::string srcType_;
    std::string srcPath_;
    std::string dstType_;
    std::string dstPath_;
};

class VelorinBaseClientAPI : public VelorinBaseInterface {
public:
    // Nothing is sent; the connection must outlive the client.
    explicit VelorinBaseClientAPI(VelorinClientConnection& conn);
    ~VelorinBaseClientAPI() override;

    bool isConnected() const;

    bool shutdown() override;
    bool ping(unsigned timeoutMS);
    // The server's protocol version: the two numbers of its reply.
    bool queryVersion(int& major, int& minor);
    // Points info at a copy of the server's description, held by this client
    // until the next call; "GetDaemonInfo" is sent only when the connection
    // must refresh it.
    bool getDaemonInfo(const VelorinDaemonInfo*& info);

    // Source paths may contain neither a comma nor a double quote: they
    // travel as a list of quoted texts separated by commas.
    bool translatePaths(const VelorinStrList& srcPaths, VelorinStrList& dstPaths, const char* srcHost,
                        const char* dstHost, VelorinOS::OsType srcOS, VelorinOS::OsType dstOS);
    bool getTranslationGroups(std::vector<VelorinPathTranslationGroup>& groups);
    bool getHostTranslations(std::vector<VelorinHostTranslation>& hostTranslations);
    bool getOsTypeTranslations(std::vector<VelorinOsTypeTranslation>& osTypeTranslations);

    // Event subscriptions of the monitor listening on port, for its
    // connection id (an empty node id drops every subscription of it).
    bool registerEventsOn(unsigned port, int connectionId, const VelorinEventSubject& subject);
    bool unregisterEventsOn(unsigned port, int connectionId, const VelorinNodeId& subject);

    // The connection the client calls through.
    VelorinClientConnection& getConnection() const { return conn_; }

    void addConnectCallback(VelorinClientConnection::ConnectCallback* cb);
    void removeConnectCallback(VelorinClientConnection::ConnectCallback* cb);

private:
    // The server implementation makes the table calls through call and
    // reads their replies itself, outside its lock.
    friend class VelorinServerImp;

    VelorinBaseClientAPI(const VelorinBaseClientAPI&) = delete;
    VelorinBaseClientAPI& operator=(const VelorinBaseClientAPI&) = delete;

    // One call; false with the failure as last error.
    bool call(const char* method, const std::string& params, std::string& reply, unsigned timeoutMs);
    // One translation table, emptied first; false with the last error.
    template <class Record>
    bool getTable(const VelorinBaseClientReplies::Table<Record>& table, std::vector<Record>& out);

    VelorinClientConnection& conn_;
    VelorinDaemonInfo daemonInfo_;
};

#endif
