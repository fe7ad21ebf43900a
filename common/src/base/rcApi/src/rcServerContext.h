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
// until then a peer may send at most MAX_BYTES_BEFORE_LOGIN bytes.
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

        bool breakConnection(const char* why);
        // Writes one reply line; a failure is logged.
        bool writeReply(const rcResult& result);

        std::unique_ptr<CoIoTcpDescriptor> descriptor_;
        rcServerContext& server_;
        rcCommand command_;
        rcConnectionInfo connInfo_;
        const rcMethod* currentMethod_;
        size_t bytesBeforeLogin_;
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
    void waitForReturnValue(rcResult& result);
    Client* findClient(ClientId id);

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
    Client* currentClient_;
    bool isValid_;
    // The process that made the server: a different one is a child forked
    // for one connection.
    pid_t creatorPid_;
    // Guards the method and object tables; held across each dispatch.
    CoMutex tablesMutex_;
};

} // namespace Velorin

#endif
