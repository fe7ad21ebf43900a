// The loopback test service: a node service for tests, built on the
// project's own remote-call server. It listens on a port that the system
// picks (or a given one), runs its loop on a thread of its own and serves
// login, "GetDaemonInfo", "GetDaemonList", "Ping", "QueryVersion",
// "Shutdown", the path-translation methods and "RegisterEvents" /
// "UnregisterEvents", and sends "NodeEvent" back to the subscribers' event
// monitors on demand.
//
// Every request line is logged exactly as it arrived, so tests check what a
// client sends byte for byte. The description it serves is written key by
// key as an attribute stream here, never by the client library, so tests
// check the client's reader against the format, not against its own writer.
//
// Fault hooks make a method answer with an error, drop the connection once
// the request line has been read, never answer, answer slowly, or refuse
// logins. Loopback only: it binds nothing but what rcServerContext binds and
// is reached by tests on 127.0.0.1.
#ifndef VELORIN_TEST_SERVICE_H
#define VELORIN_TEST_SERVICE_H

#include "VelorinFrameService.h"
#include "rcServerContext.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace VelorinTest {

// The fields of a served description, with the attribute-stream keys of a
// server description. Texts left empty are not written, except those that
// are always present (see writeDescription).
struct ServiceDescription {
    std::vector<std::string> metadataIPs{"127.0.0.1"};  // "IP0", "IP1", ...
    std::vector<std::string> dataIPs{"127.0.0.1"};      // "FrameIP0", ...
    std::string legacyAddress = "127.0.0.1";            // "Hostname"
    std::string hostName = "localhost";                 // "HostName"
    std::string displayName;                            // "DisplayName"
    std::string osType = "Linux";                       // "OSType"
    std::string database;                               // "Database"
    int nodePort = 0;                                   // "NodePort"
    int framePort = 0;                                  // "FramePort"
    int version[4] = {2020, 1, 0, 201};                 // "VersionMajor" .. "VersionBuild"
    std::string product = "Velorin Test Service";       // "Product"
    std::string vendor = "Quenvale";                    // "Vendor"
    int productVersion[3] = {1, 0, 0};                  // "ProductVersionMajor" .. "Maint"
    std::string productVersionStr = "1.0.0";            // "ProductVersionStr"
    int productBuild = 1;                               // "ProductBuild"
    std::string storageId;                              // "StorageId"
    std::string hostUUID;                               // "HostUUID" (written when not empty)
};

// The attribute-stream text of a description: each value as its key, a
// blank, its length in decimal, a blank and its bytes.
std::string writeDescription(const ServiceDescription& d);
// One attribute appended to a stream text.
void appendAttribute(std::string& stream, const std::string& key, const std::string& value);

class TestService : public Velorin::rcServerContext {
public:
    // What a method does instead of answering normally.
    enum FaultKind {
        FAULT_ERROR_REPLY,  // answer "error" with the fault's text
        FAULT_DROP,         // read the request line, then close the connection
        FAULT_NO_REPLY,     // read the request line and never answer it
        FAULT_SLOW,         // answer after the fault's delay
    };

    struct Config {
        int port = -1;           // -1: a port the system picks
        std::string database;    // empty: a unique one
        std::string storageId;   // empty: a unique one
        int framePort = -1;      // -1: the node port + 1, or the frame service's port
        // Serve frames (VelorinFrameService.h) on TCP, and also on the local
        // socket of this service's database when frameSocket is set.
        bool frames = false;
        bool frameSocket = false;
    };

    // One logged request line, with the number of the connection it came on
    // (1 for the first accepted connection).
    struct Request {
        unsigned connection;
        std::string line;  // as received, with its LF
    };

    // A subscription made with "RegisterEvents".
    struct Subscription {
        unsigned port;
        int connectionId;
        std::string subject;
        std::string fmt;
        std::string meta;
    };

    TestService();
    explicit TestService(const Config& config);
    ~TestService() override;

    bool valid() const { return isValid(); }
    // The frame service (null unless Config::frames).
    FrameService* frames() { return frames_.get(); }
    int port() const { return getPort(); }
    int framePort() const;
    std::string database() const;
    std::string storageId() const;
    // "127.0.0.1:<port>", an identity naming this service by address and port.
    std::string idText() const;

    // The description served by "GetDaemonInfo" and listed by "GetDaemonList".
    ServiceDescription description() const;
    std::string descriptionText() const;
    void setDescription(const ServiceDescription& d);
    // The version knob: the description's four version numbers.
    void setVersion(int major, int minor, int maint, int build);
    // The product version knob: "ProductVersionMajor" .. "Maint" and the
    // "ProductVersionStr" written from them ("2017.1.0").
    void setProductVersion(int major, int minor, int maint);
    // The display name of the description.
    void setDisplayName(const std::string& name);
    // Further descriptions listed by "GetDaemonList" after this service's own.
    void addListedServer(const std::string& descriptionText);
    // Replaces them all.
    void setListedServers(const std::vector<std::string>& descriptionTexts);

    // Replaces the value of a method's normal answer.
    void setReply(const std::string& method, const std::string& value);

    // The translation table of "TranslatePaths": a path that begins with a
    // source prefix has it replaced by the destination prefix (the first
    // matching entry counts); other paths translate to themselves.
    void setTranslations(const std::vector<std::pair<std::string, std::string>>& prefixes);

    // Serves one more method by a handler of its own (fixtures such as the
    // node tree add theirs): it gets the request's value and gives the reply
    // value, or false with the error text. Canned replies and fault hooks
    // apply as to the built-in methods. The handler runs on the service's
    // thread under the service's lock, so it must not call the service.
    typedef std::function<bool(const std::string& value, std::string& reply, std::string& error)> Handler;
    bool addMethod(const std::string& name, Handler handler);

    // Fault hooks. count: how many requests of that method get the fault
    // (-1: every one). A fault on "_login" applies to logins.
    void setFault(const std::string& method, FaultKind kind, int count = -1, const std::string& text = "it failed",
                  unsigned delayMs = 0);
    // The same, once `skip` requests of the method have been served normally.
    void setFaultAfter(const std::string& method, int skip, FaultKind kind, int count = 1,
                       const std::string& text = "it failed");
    void clearFaults();
    void refuseLogins(bool refuse);

    // The request log.
    std::vector<Request> requests() const;
    // The lines of one method (every line when method is empty).
    std::vector<std::string> lines(const std::string& method = std::string()) const;
    void clearLog();
    // Waits (bounded) until the log holds at least n lines of the method.
    bool waitForLines(const std::string& method, size_t n, int timeoutMs = 5000) const;

    unsigned connectionsAccepted() const { return accepted_.load(); }
    int logins() const { return logins_.load(); }
    int shutdownRequests() const { return shutdowns_.load(); }
    std::vector<Subscription> subscriptions() const;

    // The reply to one "NodeEvent" call.
    struct EventReply {
        bool ok;
        std::string value;
    };

    // The attribute stream of a node event, written key by key here:
    // "NodeId", "Type", "Details" (a key left null is not written).
    static std::string nodeEventStream(const char* nodeId, const char* type, const char* details);
    // Calls back a client's event monitor as a server does: connects to the
    // port on 127.0.0.1 (from the source address given, any when empty),
    // logs in and calls "NodeEvent" on object connectionId once per stream,
    // in order, on one connection. False when the monitor could not be
    // reached or logged into, or a reply did not come within timeoutMs;
    // replies then holds those that came.
    static bool sendNodeEvents(unsigned port, int connectionId, const std::vector<std::string>& streams,
                               std::vector<EventReply>& replies, const std::string& fromAddress = std::string(),
                               int timeoutMs = 5000);
    // Sends the event to every subscription made for the node (once per
    // monitor port and connection id); the number of calls answered "ok".
    int notifySubscribers(const std::string& nodeId, const std::string& type, const std::string& details);

    // Runs an action on the service's thread and waits for it (10 s at most).
    bool runOnServer(std::function<void()> action);
    // Closes every open client connection (from the service's thread).
    bool dropConnections();
    // As a restart: forgets every subscription and closes every connection.
    bool restart();

    // rcServerContext
    bool login(const Velorin::rcConnectionInfo& info) override;
    bool handleSocket(int socket) override;

    // Used by the connection wrapper.
    struct LineFault {
        bool drop = false;
        bool swallow = false;
    };
    LineFault takeLineFault(const std::string& method);
    void logLine(unsigned connection, const std::string& line);

private:
    struct Fault {
        FaultKind kind;
        int remaining;
        std::string text;
        unsigned delayMs;
        int skip;
    };

    void init(const Config& config);
    void registerAll();
    void run();
    // The handler of every served method.
    static bool serve(void* object, const Velorin::rcMethod& method, Velorin::rcParam::Array& params,
                      Velorin::rcParam& result);
    bool answer(const std::string& method, const std::string& value, std::string& reply, std::string& error);
    // Takes the fault of a method that acts in the handler (error or slow).
    bool takeHandlerFault(const std::string& method, Fault& fault);

    mutable std::mutex mutex_;
    mutable std::condition_variable logChanged_;
    ServiceDescription description_;
    std::vector<std::string> listed_;
    std::map<std::string, std::string> replies_;
    std::vector<std::pair<std::string, std::string>> translations_;
    std::map<std::string, Handler> handlers_;  // keys named by registered methods
    std::map<std::string, Fault> faults_;
    std::vector<Request> log_;
    std::vector<Subscription> subscriptions_;
    std::vector<std::function<void()>> actions_;
    std::atomic<bool> refuseLogins_{false};
    std::atomic<unsigned> accepted_{0};
    std::atomic<int> logins_{0};
    std::atomic<int> shutdowns_{0};
    std::atomic<bool> quit_{false};
    std::unique_ptr<FrameService> frames_;
    std::thread thread_;
};

} // namespace VelorinTest

#endif
