// The server end of the remote-call protocol: listens on a TCP port, accepts
// connections, reads request lines from each, dispatches them to registered
// methods on registered objects and writes the reply lines.
//
// It starts no thread: its owner runs callIOHandlers() in a loop on one
// thread, and every method runs there. Other threads may call cancel(), and
// register and unregister objects: the object table is locked across each
// dispatch, so once unregisterObject() has returned no method runs on that
// object any more.
//
// Every connection must begin with "_login" and a valid connection record;
// until then a peer may send at most MAX_BYTES_BEFORE_LOGIN bytes, and it
// must log in within the login time-out (ClientLimits). Replies are written
// without blocking: what a peer does not take at once waits in its own queue
// and goes out when its socket is writable, so a peer that stops reading
// delays nobody else. It is dropped when its queue passes the bound or its
// replies make no progress for the stall time-out.
//
// Logged-in connections may stay idle for as long as they like, but their
// number is bounded: per peer address, and in all (connections of every
// kind) so that a share of the process's descriptors always stays free. Past
// a bound the least recently active connection of the address that holds
// the most is closed, so a fresh client is always served. A request line
// is bounded in length too. A connection that ends gives its buffers back at
// once.
#ifndef VELORIN_RC_SERVER_CONTEXT_H
#define VELORIN_RC_SERVER_CONTEXT_H

#include "CoIoTcpServerHandler.h"
#include "CoMutex.h"
#include "rcAppContext.h"
#include "rcCommand.h"
#include "rcConnectionInfo.h"
#include "rcMethod.h"
#include "rcResult.h"
#include "rcSysCalls.h"

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Velorin {

class rcServerContext : public rcAppContext, public CoIoTcpServerHandler {
public:
    // The serial of a client's connection record.
    typedef uint32_t ClientId;

    // Whether a method may be called on object 0 (with a null object) or
    // only on a registered object.
    enum ObjectUse { OBJECT_OPTIONAL = 0, OBJECT_REQUIRED = 1 };

    static const size_t MAX_BYTES_BEFORE_LOGIN = 64 * 1024;

    // What one peer may hold of the server. Each past limit ends that
    // peer's connection with a logged message.
    struct ClientLimits {
        // From accept to a successful "_login".
        int64_t loginTimeoutMs = 10000;
        // Connections not logged in yet; a new one closes the oldest.
        size_t maxPendingLogins = 256;
        // Unsent reply bytes: a reply that would make the queue pass this
        // while earlier replies are still unsent drops the peer.
        size_t maxQueuedBytes = 64u * 1024 * 1024;
        // Queued replies that make no progress for this long drop the peer.
        int64_t writeStallMs = 30000;
        // How long the listener rests when accepting fails for want of
        // descriptors or memory.
        int64_t acceptBackoffMs = 100;
        // Logged-in connections from one peer address; a new login past it
        // closes the least recently active one of that address.
        size_t maxLoggedInPerAddress = 64;
        // Connections of every kind; 0: half of the process's descriptor
        // limit (RLIMIT_NOFILE), so that at least half of it, and at least
        // 64 descriptors, stay free for the rest of the process. A new
        // connection past it closes the least recently active one of the
        // address that holds the most.
        size_t maxConnections = 0;
        // Bytes of one request line after the login.
        uint64_t maxLineBytes = 1000000000;
    };

    // One accepted connection.
    class Client : public CoIoHandler {
    public:
        // Takes ownership of the descriptor.
        Client(CoIoTcpDescriptor* descriptor, rcServerContext& server);
        ~Client() override;

        const CoIoDescriptor* descriptor() const override;
        CoIoDescriptor* descriptor() override;
        bool handleRead() override;
        bool handleException() override;

        ClientId getId() const { return static_cast<ClientId>(connInfo_.getSerial()); }
        // Logs the client in with a record (stamped with the time, keeping
        // this client's serial and taking the peer's address).
        void setConnectionInfo(const rcConnectionInfo& record);
        const rcConnectionInfo& getConnectionInfo() const { return connInfo_; }
        bool isLoggedIn() const { return connInfo_.isValid(); }
        void setCurrentMethod(const rcMethod* method) { currentMethod_ = method; }
        // Writes a delayed reply when the client waits for one.
        bool returnFromDelayedCommand(rcResult& result);

    private:
        friend class rcServerContext;

        Client(const Client&) = delete;
        Client& operator=(const Client&) = delete;

        bool handleWrite() override;
        bool breakConnection(const char* why);
        // Closes the connection outside of its own handlers.
        void drop(const char* why);
        // Closes the descriptor and gives the buffers back.
        void closeConnection();
        // Writes one reply line, or queues what cannot go out now; a
        // failure is logged.
        bool writeReply(const rcResult& result);
        size_t queuedBytes() const { return outQueue_.size() - outSent_; }

        std::unique_ptr<CoIoTcpDescriptor> descriptor_;
        rcServerContext& server_;
        rcCommand command_;
        rcConnectionInfo connInfo_;
        const rcMethod* currentMethod_;
        size_t bytesBeforeLogin_;
        // Unsent reply bytes start at outSent_.
        std::string outQueue_;
        size_t outSent_;
        int64_t acceptedAtMs_;
        int64_t lastWriteMs_;
        // Bytes of the request line being read.
        uint64_t lineBytes_;
        // When the peer last sent something, in the server's count of reads.
        uint64_t lastActivity_;
        // The peer's address once logged in (IPv4 without the IPv6 prefix).
        std::string address_;
    };

    // port -1: a port that the system chooses.
    explicit rcServerContext(int port);
    // The first free port of the range.
    rcServerContext(int minPort, int maxPort);
    ~rcServerContext() override;

    // Decides on a login whose record is valid; true unless overridden.
    virtual bool login(const rcConnectionInfo& info);
    bool handleConnection(CoIoTcpDescriptor* descriptor) override;
    bool handleException() override;
    // Accepts one connection; rests the listener when out of descriptors.
    bool handleRead() override;

    void setClientLimits(const ClientLimits& limits);
    const ClientLimits& clientLimits() const { return limits_; }
    // The bound on connections of every kind now in force.
    size_t connectionCap() const;

    bool isValid() const { return isValid_; }
    int getPort() const { return CoIoTcpServerHandler::getPort(); }
    bool ping() const { return true; }

    // A copy of the method is kept; a name already present is refused.
    bool registerMethod(const rcMethod& method, ObjectUse objectUse = OBJECT_OPTIONAL);
    // Id 0 is reserved; an id already present is refused. The object is not
    // owned.
    bool registerObject(int id, void* object);
    bool unregisterObject(int id);

    // The client whose command runs now (or ran last): its id (0 when none)
    // and record (null when none).
    ClientId getCurrentClientId() const;
    const rcConnectionInfo* getCurrentConnectionInfo() const;
    void setCurrentConnectionInfo(const rcConnectionInfo& record);
    // Whether the client is still connected.
    bool isIdValid(ClientId id);
    // Answers a command of a delayed-return method, on the server's thread.
    void returnFromDelayedCommand(ClientId id, bool ok, const char* value);
    bool isLoginCommand(const rcCommand& command);

    const std::vector<Client*>& clients() const { return clients_; }

protected:
    void initSC();
    void processCommand(rcCommand& command, Client* client);
    Client* findClient(ClientId id);
    // The registered objects, in id order (under the tables' lock, which a
    // method or login() running now already holds).
    std::vector<void*> registeredObjects() const;
    // Login deadlines, stalled replies and the listener's rest.
    int64_t onTimer() override;

private:
    friend class rcSysCalls;

    struct Registered {
        rcMethod method;
        ObjectUse objectUse;
    };

    rcServerContext(const rcServerContext&) = delete;
    rcServerContext& operator=(const rcServerContext&) = delete;

    // A login that the server refused leaves the client logged out.
    void logOutCurrentClient();
    // A client made in a process forked for its connection.
    bool inForkedSession() const;

    std::vector<Client*> clients_;
    std::map<std::string, Registered> methods_;
    std::map<int32_t, void*> objects_;
    rcResult result_;
    // The reply line being written (reused).
    std::string replyLine_;
    Client* currentClient_;
    bool isValid_;
    // The process that made the server: a different one is a child forked
    // for one connection.
    pid_t creatorPid_;
    // Guards the method and object tables; held across each dispatch.
    mutable CoMutex tablesMutex_;

    // Asks for onTimer() by the given time (monotonic milliseconds).
    void wakeBy(int64_t atMs);
    void closeOldestPendingLogin();
    // Makes room for one more connection under maxConnections.
    void closeForRoom();
    // The valid client of an address (other than except) that was active
    // least recently, or null; count tells how many the address holds.
    Client* leastActiveOf(const std::string& address, const Client* except, size_t& count) const;
    // A client has logged in: keeps its address under its bound.
    void loggedIn(Client* client);

    ClientLimits limits_;
    // When onTimer() next has work; INT64_MAX: none.
    int64_t nextTimerMs_;
    // The listener rests until this time; 0: it listens.
    int64_t acceptResumeMs_;
    bool acceptShortageLogged_;
    // Counts reads from every client: tells which was active last.
    uint64_t reads_;
};

} // namespace Velorin

#endif
