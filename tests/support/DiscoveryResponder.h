// A stand-in for the discovery side of a Velorin server, for tests: it
// listens on the discovery port (joined to the group), answers every find
// with a DISCOVER_SERVERS_REPLY (72) carrying its description, announces
// (71) or withdraws (73) itself on demand, sends raw bytes, and records
// every datagram it receives.
//
// Its datagrams are written here by hand, key by key, so that tests check
// the client against the wire format rather than against the client's own
// encoder. Plain sockets (POSIX, or Winsock through the socket
// compatibility header); of the library it takes only that header's helpers.
#pragma once

#include "CoSocketCompat.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace VelorinTest {

// Discovery request types as they travel.
enum DiscoveryType {
    DISCOVER_SERVERS = 71,
    DISCOVER_SERVERS_REPLY = 72,
    REMOVE_SERVER = 73,
    FIND_SERVERS = 74,
};

// One attribute: name, a blank, the value's length in decimal, a blank and
// the value's bytes.
std::string attribute(const std::string& name, const std::string& value);

// A discovery datagram: "Version", "Type" and "Data" in that order.
std::string discoveryDatagram(int type, const std::string& data, int version = 1);

// The value of the first attribute with that name in an attribute-stream
// text; false when there is none or the text is malformed before it.
bool findAttribute(const std::string& text, const std::string& name, std::string& value);

// A server description written key by key in a server's order. Address
// lists stop at their first entry; a field left empty is still written
// (as servers do), except those listed as optional below.
struct DiscoveryDescription {
    std::vector<std::string> metadataIPs;   // IP0, IP1, ...
    std::vector<std::string> dataIPs;       // FrameIP0, ...
    bool writeLegacyHost = true;            // "Hostname" = metadata address 0
    std::string hostName = "responder";
    std::string displayName = "Responder";
    std::string osType = "Linux";
    std::string database = "QUARN";
    int nodePort = 7549;
    int framePort = 7550;
    int versionMajor = 2020, versionMinor = 1, versionMaint = 0, versionBuild = 201;
    std::string product = "Velorin";
    std::string vendor = "Quenvale";
    int productMajor = 1, productMinor = 2, productMaint = 3, productBuild = 4;
    std::string productVersionStr = "1.2.3";
    std::string storageId;                  // optional: written when not empty
    std::string hostUUID;                   // optional: written when not empty
    // Attributes appended as they are (name, value).
    std::vector<std::pair<std::string, std::string>> extra;

    std::string text() const;
};

// One datagram a responder received.
struct DiscoveryDatagram {
    std::string sender;
    unsigned port = 0;
    std::string bytes;
    int type = 0;           // the "Type" found in it, 0 when none
    std::string data;       // its "Data"
    bool unicastSocket = false;  // came in on the unicast-address socket
};

// The servers that a server has heard announce themselves, as a server
// keeps them for its "GetDaemonList": the description of each
// DISCOVER_SERVERS (or reply) by the server's identity (its first metadata
// address, database and node port), dropped again by a REMOVE_SERVER of its
// address and database. The server's own identity is never kept, nor more
// than a bounded number of servers. Not locked: one thread uses it.
class HeardServers {
public:
    explicit HeardServers(const std::string& ownDescription, size_t capacity = 64);

    enum Change { UNCHANGED, UPDATED, ADDED };
    Change hear(const DiscoveryDatagram& d);
    // The descriptions, in the order of the identities.
    std::vector<std::string> descriptions() const;

private:
    struct Identity {
        std::string address, database, port;
        bool operator==(const Identity& o) const {
            return address == o.address && database == o.database && port == o.port;
        }
        bool operator<(const Identity& o) const {
            return address != o.address ? address < o.address
                                        : database != o.database ? database < o.database : port < o.port;
        }
    };
    static Identity identity(const std::string& description);

    Identity own_;
    size_t capacity_;
    std::map<Identity, std::string> servers_;
};

class DiscoveryResponder {
public:
    struct Options {
        unsigned port = 7555;
        std::string group = "224.0.0.1";
        // Address of the interface on which the group is joined and from
        // which announcements leave; empty for the system's choice.
        std::string interfaceAddress;
        // When set, a second socket bound to this address and the port, so
        // that finds sent there by unicast reach the responder even when
        // another process listens on the port of every address.
        std::string unicastAddress;
        bool answerFinds = true;
        // Called on the responder's thread for every datagram received,
        // after it was recorded (and a find answered).
        std::function<void(DiscoveryResponder&, const DiscoveryDatagram&)> onDatagram;
    };

    using Datagram = DiscoveryDatagram;

    DiscoveryResponder(const DiscoveryDescription& description, const Options& options);
    ~DiscoveryResponder();
    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

    // Whether the sockets are ready; error() says why not.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    void setDescription(const DiscoveryDescription& description);
    std::string descriptionText() const;

    // Sends a datagram of this type with the description, to the group
    // (host empty) or to host:port (port 0 = the discovery port). True when
    // the datagram left.
    bool announce(int type = DISCOVER_SERVERS, const std::string& host = std::string(), unsigned port = 0);
    // Sends bytes as they are.
    bool sendRaw(const std::string& bytes, const std::string& host = std::string(), unsigned port = 0);

    std::vector<Datagram> received() const;
    int findsAnswered() const { return finds_.load(); }
    // Waits (polling, bounded) until some received datagram satisfies pred.
    bool waitFor(const std::function<bool(const Datagram&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    void clearReceived();

private:
    void run();
    void readFrom(int fd);
    bool sendTo(const std::string& bytes, const sockaddr_in& to);

    Options options_;
    std::string error_;
    // Winsock started for the responder's sockets (nothing on POSIX).
    struct Sockets {
        Sockets();
        ~Sockets();
    } sockets_;
    int groupSocket_ = -1;
    int unicastSocket_ = -1;
    // Wakes the thread: a pipe, or a loopback socket pair on Windows.
    int wakeup_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::string description_;
    std::vector<Datagram> received_;
    std::atomic<int> finds_{0};
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

}  // namespace VelorinTest
