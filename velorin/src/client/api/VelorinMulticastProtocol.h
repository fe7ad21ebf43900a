// The two texts of server discovery: the datagram that clients, servers and
// tools exchange over UDP multicast, and the server list that a server
// returns for "GetDaemonList". Both are attribute streams carrying server
// descriptions. No state: every operation may run on any thread.
#ifndef VELORIN_MULTICAST_PROTOCOL_H
#define VELORIN_MULTICAST_PROTOCOL_H

#include "VelorinDaemonInfo.h"
#include "VelorinExport.h"

#include "rcAttrStream.h"

#include <string>

class VELORIN_API VelorinMulticastProtocol
{
public:
    enum RequestType {
        REQUEST_INVALID = 0,
        REQUEST_START_OF_SERVICES = 70,
        REQUEST_DISCOVER_SERVERS = 71,
        REQUEST_DISCOVER_SERVERS_REPLY = 72,
        REQUEST_REMOVE_SERVER = 73,
        REQUEST_FIND_SERVERS = 74,
        REQUEST_END_OF_SERVICES = 75
    };

    // "Version" 1, "Type" and "Data" (the text of data).
    static std::string create(RequestType type, const Velorin::rcAttrStream& data);
    // false, after logging why, for a datagram without a usable version, a
    // known type or data. The type is stored as soon as it is known.
    static bool parse(const char* text, RequestType& type, Velorin::rcAttrStream& data);

    // "Count" and "Node<i>" for each record, in list order.
    static void encode(const VelorinDaemonInfoList& list, std::string& text);
    // Appends the records of a server list (only those of database when it
    // is given and not empty). The count is trusted only up to the number of
    // records the text holds; an entry that is not a whole description
    // (velorinWholeDescription) is skipped, with one error for them all.
    static void decode(const std::string& text, VelorinDaemonInfoList& list, const char* database);

    static const char* getRequestTypeStr(RequestType type);

private:
    VelorinMulticastProtocol() = delete;
};

#endif
