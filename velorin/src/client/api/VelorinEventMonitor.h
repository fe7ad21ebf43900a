// Node events: servers tell this process about changes to nodes by calling
// "NodeEvent" on the event monitor, a remote-call server inside the process
// that listens on a port the system picks.
//
// Each server handle that subscribes owns one VelorinEventMonitor::Connection
// bound to its base service client. The connection keeps the subscriptions
// (which handler wants the events of which node), registers them with the
// server ("RegisterEvents" / "UnregisterEvents" with the monitor's port and
// the connection's id), renews them after the node-service connection was
// made again, queues the events that arrive for it and delivers them to the
// handlers of the node.
//
// Delivery runs on the monitor thread ("Velorin Event Monitor"), or, while
// another thread holds the connection's subject lock (it is registering or
// removing a handler, renewing the subscriptions or destroying the
// connection), on that thread just before it lets the lock go. Handlers run
// with the subject lock and the queue lock held: a handler must neither
// register nor remove handlers of its own connection, nor destroy its own
// connection (the destructor waits for a renewal of it in progress, which
// waits for the subject lock).
//
// Renewal after a reconnection runs on the thread whose call reconnected,
// with no lock of the node-service connection held (its connect call-back).
// A thread that holds a subject lock never renews: its reconnections only
// schedule the renewals, which it runs once it has let the lock go (or the
// next call on that node-service connection does), so no subject lock is
// ever waited for while another is held. Each reconnection renews every
// subscription, also one that happens while a renewal runs.
//
// A "NodeEvent" is taken only on a registered connection object (object 0 is
// refused) and only from an address of the server that the connection's
// subscriptions were made with, while the connection holds a subscription.
// Who may stay connected is decided at login (VelorinEventAdmission.cpp):
// only a peer at an address of a server that some connection holds a
// subscription with; when that peer is on this host (Linux), only when its
// socket belongs to root or to the user whose socket listens on the
// server's node port. Others are closed right after their login, logged.
// The login holds no secret: a peer on another host that has a server's
// address is taken at its word.
//
// Locks, in the order they are taken: the subject lock, then the queue lock.
// The monitor thread takes the queue lock and only tries the subject lock,
// so it never waits for a subscription change.
#ifndef VELORIN_EVENT_MONITOR_H
#define VELORIN_EVENT_MONITOR_H

#include "VelorinTypes.h"

#include "CoLastErrLogger.h"
#include "CoMutex.h"
#include "rcServerContext.h"

#include <atomic>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Velorin {
class CoThread;
}

class VelorinBaseClientAPI;

// One subscription: a node, and optionally a stream format and metadata.
// Ordered by node id, then stream format, then metadata (byte strings).
struct VelorinEventSubject {
    VelorinEventSubject() {}
    VelorinEventSubject(const VelorinNodeId& node, const std::string& format = std::string(),
                        const std::string& meta = std::string())
        : nodeId(node), streamFormat(format), metaData(meta)
    {
    }

    bool operator<(const VelorinEventSubject& other) const
    {
        if (nodeId < other.nodeId)
            return true;
        if (other.nodeId < nodeId)
            return false;
        if (streamFormat != other.streamFormat)
            return streamFormat < other.streamFormat;
        return metaData < other.metaData;
    }

    VelorinNodeId nodeId;
    std::string streamFormat;
    std::string metaData;
};

class VelorinEventMonitor : public Velorin::rcServerContext {
public:
    // The subscriptions of one server handle, bound to its base client,
    // which must outlive it.
    class Connection : public Velorin::CoLastErrLogger {
    public:
        explicit Connection(VelorinBaseClientAPI& baseAPI);
        ~Connection() override;

        // Unique in the process: 1 for the first connection, then 2, ...
        int getId() const { return _id; }

        // Adds a handler (not owned; duplicates allowed) for the events of a
        // node. The first handler of a subject sends "RegisterEvents".
        bool registerEventHandler(const VelorinNodeId& nodeId, VelorinNodeEvent::Handler* handler,
                                  const char* streamFormat, const char* metaData);
        // Removes every occurrence of the handler from every subject of the
        // node; "UnregisterEvents" goes when the node's last subject goes.
        bool unregisterEventHandler(const VelorinNodeId& nodeId, VelorinNodeEvent::Handler* handler);
        // Renews every subscription after the node-service connection was
        // made again: one "UnregisterEvents" for all, then a "RegisterEvents"
        // per subject.
        void reconnect();

        // An event received for this connection: queued, then delivered
        // unless another thread holds the subject lock (it delivers then).
        void notify(const VelorinNodeEvent& event);
        // Delivers the queue; called with the subject lock held.
        void flushQueuedEvents();

        // Whether a "NodeEvent" sent from this address may be taken: the
        // connection holds a subscription and the address is one of its
        // server's.
        bool acceptsEventsFrom(const std::string& address) const;
        // The node-service ports its server is known by (description, id).
        std::vector<unsigned> serverNodePorts() const;

    private:
        class ConnectCallback;
        class SubjectsGuard;

        // The handlers of one subject. A subject is in the map from the
        // moment its first "RegisterEvents" is about to go (so events that
        // come back before the reply are delivered) and is taken out again
        // when no registration of it succeeded.
        struct Subscription {
            std::vector<VelorinNodeEvent::Handler*> handlers;
            int registering = 0;       // "RegisterEvents" calls in flight
            bool confirmed = false;    // one of them succeeded
            unsigned serial = 0;       // tells a subject made again apart
        };
        typedef std::map<VelorinEventSubject, Subscription> Subjects;

        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;

        // Lets the subject lock go, delivering what is queued first; takes
        // it again while events keep arriving that nobody else will deliver.
        void releaseSubjects();
        void lockSubjects();
        bool tryLockSubjects();
        void subjectsChanged() { _subscribed = !_subjects.empty(); }
        unsigned monitorPort() const;

        const int _id;
        VelorinBaseClientAPI& _baseAPI;
        Subjects _subjects;
        Velorin::CoMutex _subjectsLock;
        std::list<VelorinNodeEvent> _queuedEvents;
        Velorin::CoMutex _queuedEventsLock;
        std::unique_ptr<ConnectCallback> _connectCallback;
        // Read without the subject lock by the monitor thread.
        std::atomic<bool> _subscribed{false};
        std::atomic<bool> _eventsQueued{false};
        unsigned _nextSerial = 0;
    };

    // Created on first use (which opens the listening socket), destroyed at
    // process exit.
    static VelorinEventMonitor& getInstance();
    ~VelorinEventMonitor() override;

    // Starts the thread "Velorin Event Monitor" unless it runs already.
    void start();
    // Ends the thread: signals it, wakes its wait and joins it.
    void stop();
    bool isRunning() const;

    // The port sent in every subscription; false when the monitor could not
    // listen.
    bool isListening() const { return isValid() && getPort() > 0; }

    void addConnection(Connection* connection);
    void removeConnection(Connection* connection);

    // Reads the value of a "NodeEvent" call (an attribute stream with
    // "NodeId", "Type" and "Details"); false with the error reply's text
    // when a key is missing.
    static bool readNodeEvent(const std::string& stream, std::unique_ptr<VelorinNodeEvent>& event,
                              std::string& error);

protected:
    // Admission of a peer that has just logged in (see above).
    bool login(const Velorin::rcConnectionInfo& info) override;

private:
    VelorinEventMonitor();
    VelorinEventMonitor(const VelorinEventMonitor&) = delete;
    VelorinEventMonitor& operator=(const VelorinEventMonitor&) = delete;

    static void threadFunction(void* monitor);
    void run();
    static bool receiveNodeEvent(void* object, const Velorin::rcMethod& method, Velorin::rcParam::Array& params,
                                 Velorin::rcParam& result);

    std::list<Connection*> _connections;
    Velorin::CoMutex _connectionsLock;
    std::atomic<bool> _shutdownRequested{false};
    Velorin::CoThread* _thread = nullptr;
    // Serialises start() and stop().
    mutable Velorin::CoMutex _threadLock;
    // The socket table could not be asked once: said once.
    bool _ownerCheckWarned = false;
};

#endif
