#include "VelorinEventMonitor.h"

#include "VelorinBaseClientAPI.h"
#include "VelorinClientConnection.h"

#include "CoForcedUnwind.h"
#include "CoIoTcpDescriptor.h"
#include "CoMsg.h"
#include "CoThread.h"
#include "CoTime.h"
#include "osEnv.h"
#include "rcAttrStream.h"
#include "rcConnectionInfo.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <exception>

using namespace Velorin;

#define LOG_USER CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postUser)
#define LOG_DEBUG CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)
#define LOG_WARN CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)
#define LOG_ERROR CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)

// Called between the last delivery and the release of a connection's
// subject lock; lets a test make an event arrive exactly then.
namespace VelorinEventMonitorTesting {
void (*beforeSubjectsUnlock)(int connectionId) = nullptr;
}

namespace {

const unsigned PING_TIME_OUT_MS = 5000;
// The longest wait of the monitor thread for a call; stop() wakes it sooner.
const unsigned MAX_WAIT_SECONDS = 2;
// The longest request line a server may send.
const uint64_t MAX_EVENT_LINE_BYTES = 16 * 1024 * 1024;

// Set at all, whatever its value: the trace messages are posted.
const bool s_debugEvents = OsEnv::getVariable("KZ_DEBUG_VELORIN_EVENTS") != nullptr;

// The one string parameter of "NodeEvent", filled at load.
rcParam::Info s_nodeEventParams[] = {{nullptr, "stream"}, {nullptr, nullptr}};
struct NodeEventParamsInit {
    NodeEventParamsInit() { s_nodeEventParams[0].type_ = &rcParamString::getType(); }
} s_nodeEventParamsInit;

std::atomic<int> s_nextConnectionId{0};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

} // namespace

// --- the renewal hook -------------------------------------------------------

class VelorinEventMonitor::Connection::ConnectCallback : public VelorinClientConnection::ConnectCallback {
public:
    explicit ConnectCallback(Connection& connection) : _connection(connection) {}
    void operator()() override { _connection.reconnect(); }

private:
    Connection& _connection;
};

// Holds the subject lock for a scope; the queue is delivered just before
// each release.
class VelorinEventMonitor::Connection::SubjectsGuard {
public:
    explicit SubjectsGuard(Connection& connection) : _connection(connection) { _connection.lockSubjects(); }
    ~SubjectsGuard() { _connection.releaseSubjects(); }

private:
    SubjectsGuard(const SubjectsGuard&) = delete;
    SubjectsGuard& operator=(const SubjectsGuard&) = delete;

    Connection& _connection;
};

// --- connection -------------------------------------------------------------

VelorinEventMonitor::Connection::Connection(VelorinBaseClientAPI& baseAPI)
    : _id(++s_nextConnectionId), _baseAPI(baseAPI), _connectCallback(new ConnectCallback(*this))
{
    _baseAPI.addConnectCallback(_connectCallback.get());
    VelorinEventMonitor::getInstance().addConnection(this);
}

VelorinEventMonitor::Connection::~Connection()
{
    _baseAPI.removeConnectCallback(_connectCallback.get());
    if (VelorinEventMonitor::getInstance().isListening() &&
        !_baseAPI.unregisterEventsOn(monitorPort(), _id, VelorinNodeId("")))
        LOG_DEBUG("%s", _baseAPI.lastError().c_str());
    {
        SubjectsGuard guard(*this);
        flushQueuedEvents();
        _subjects.clear();
        subjectsChanged();
    }
    // Once the object is unregistered no "NodeEvent" reaches this connection.
    VelorinEventMonitor::getInstance().removeConnection(this);
}

unsigned VelorinEventMonitor::Connection::monitorPort() const
{
    return static_cast<unsigned>(VelorinEventMonitor::getInstance().getPort());
}

bool VelorinEventMonitor::Connection::registerEventHandler(const VelorinNodeId& nodeId,
                                                           VelorinNodeEvent::Handler* handler,
                                                           const char* streamFormat, const char* metaData)
{
    if (s_debugEvents)
        LOG_USER("Registering event handler %p for '%s'", static_cast<void*>(handler), nodeId.id());
    if (!handler) {
        setModule(__FILE__, __LINE__).postError("Invalid handler pointer");
        return false;
    }
    if (!VelorinEventMonitor::getInstance().isListening()) {
        // A subscription names the port the server calls back on.
        setModule(__FILE__, __LINE__).postError("The event monitor is not listening: no events can be received");
        return false;
    }
    if (!_baseAPI.ping(PING_TIME_OUT_MS)) {
        setModule(__FILE__, __LINE__).postError("%s", _baseAPI.lastError().c_str());
        return false;
    }

    const VelorinEventSubject subject(nodeId, streamFormat ? streamFormat : "", metaData ? metaData : "");
    unsigned serial;
    {
        SubjectsGuard guard(*this);
        auto it = _subjects.find(subject);
        if (it != _subjects.end() && it->second.confirmed) {
            it->second.handlers.push_back(handler);
            return true;
        }
        // Pending until the server has accepted it: events that come back
        // meanwhile find the handler.
        if (it == _subjects.end()) {
            it = _subjects.emplace(subject, Subscription()).first;
            it->second.serial = ++_nextSerial;
            subjectsChanged();
        }
        it->second.handlers.push_back(handler);
        ++it->second.registering;
        serial = it->second.serial;
    }

    const bool ok = _baseAPI.registerEventsOn(monitorPort(), _id, subject);
    const std::string error = ok ? std::string() : _baseAPI.lastError();
    {
        SubjectsGuard guard(*this);
        auto it = _subjects.find(subject);
        if (it != _subjects.end() && it->second.serial == serial) {
            Subscription& s = it->second;
            --s.registering;
            if (ok) {
                s.confirmed = true;
            } else {
                // Rolled back: this call's handler goes, and the subject with
                // it when no registration of it succeeded.
                auto last = std::find(s.handlers.rbegin(), s.handlers.rend(), handler);
                if (last != s.handlers.rend())
                    s.handlers.erase(std::next(last).base());
                if (!s.confirmed && s.registering == 0) {
                    _subjects.erase(it);
                    subjectsChanged();
                }
            }
        }
    }
    if (!ok) {
        setModule(__FILE__, __LINE__).postError("%s", error.c_str());
        return false;
    }
    return true;
}

bool VelorinEventMonitor::Connection::unregisterEventHandler(const VelorinNodeId& nodeId,
                                                             VelorinNodeEvent::Handler* handler)
{
    if (s_debugEvents)
        LOG_USER("Unregistering event handler %p for '%s'", static_cast<void*>(handler), nodeId.id());
    if (!handler) {
        setModule(__FILE__, __LINE__).postError("Invalid handler pointer");
        return false;
    }
    _baseAPI.ping(PING_TIME_OUT_MS);

    SubjectsGuard guard(*this);
    // The handler leaves every subject of the node. Subjects left without
    // handlers go; the server hears of it only when the node has no subject
    // left, since "UnregisterEvents" names the node alone.
    std::vector<Subjects::iterator> emptied;
    bool nodeKeepsSubjects = false;
    for (auto it = _subjects.lower_bound(VelorinEventSubject(nodeId));
         it != _subjects.end() && it->first.nodeId == nodeId; ++it) {
        Subscription& s = it->second;
        s.handlers.erase(std::remove(s.handlers.begin(), s.handlers.end(), handler), s.handlers.end());
        if (s.handlers.empty() && s.registering == 0)
            emptied.push_back(it);
        else
            nodeKeepsSubjects = true;
    }
    if (emptied.empty())
        return true;
    if (!nodeKeepsSubjects && _baseAPI.isConnected() &&
        !_baseAPI.unregisterEventsOn(monitorPort(), _id, nodeId)) {
        // The empty subjects stay: a later call asks the server again.
        setModule(__FILE__, __LINE__).postError("%s", _baseAPI.lastError().c_str());
        return false;
    }
    for (auto it : emptied)
        _subjects.erase(it);
    subjectsChanged();
    return true;
}

void VelorinEventMonitor::Connection::reconnect()
{
    if (!VelorinEventMonitor::getInstance().isListening())
        return;
    const unsigned port = monitorPort();
    _baseAPI.unregisterEventsOn(port, _id, VelorinNodeId(""));
    if (!_baseAPI.isConnected())
        return;

    // Never run by a thread that holds a subject lock (the node-service
    // connection schedules the renewal until that thread lets go).
    SubjectsGuard guard(*this);
    for (const auto& entry : _subjects) {
        if (!_baseAPI.isConnected())
            break;
        if (!_baseAPI.registerEventsOn(port, _id, entry.first))
            LOG_ERROR("%s", _baseAPI.lastError().c_str());
    }
}

void VelorinEventMonitor::Connection::notify(const VelorinNodeEvent& event)
{
    if (s_debugEvents)
        LOG_USER("Received node event %s/%s [%s]", event.getNodeId().id(), event.getType().c_str(),
                 event.getDetails().getStream());
    {
        CoMutexGuard queue(_queuedEventsLock);
        _queuedEvents.push_back(event);
        _eventsQueued = true;
    }
    // A thread that holds the subject lock delivers before it lets go.
    if (tryLockSubjects())
        releaseSubjects();
}

// While a thread holds a subject lock, renewals (which take subject locks)
// that its calls cause are only scheduled: lock order is kept without a
// subject lock ever waited for under another.
void VelorinEventMonitor::Connection::lockSubjects()
{
    _subjectsLock.lock();
    VelorinClientConnection::holdCallbacks();
}

bool VelorinEventMonitor::Connection::tryLockSubjects()
{
    if (!_subjectsLock.tryLock())
        return false;
    VelorinClientConnection::holdCallbacks();
    return true;
}

void VelorinEventMonitor::Connection::releaseSubjects()
{
    for (;;) {
        flushQueuedEvents();
        if (VelorinEventMonitorTesting::beforeSubjectsUnlock)
            VelorinEventMonitorTesting::beforeSubjectsUnlock(_id);
        VelorinClientConnection::releaseCallbacks();
        _subjectsLock.unlock();
        // An event queued after the delivery above found the lock held and
        // left it to this thread: deliver it, unless another thread holds
        // the lock now (that one delivers it).
        if (!_eventsQueued.load() || !tryLockSubjects())
            break;
    }
    // A call of this thread reconnected while it held the lock: it renews
    // now, holding nothing.
    if (VelorinClientConnection::callbacksDeferredHere())
        _baseAPI.getConnection().runScheduledCallbacks();
}

void VelorinEventMonitor::Connection::flushQueuedEvents()
{
    CoMutexGuard queue(_queuedEventsLock);
    for (const VelorinNodeEvent& event : _queuedEvents) {
        const VelorinNodeId& node = event.getNodeId();
        for (auto it = _subjects.lower_bound(VelorinEventSubject(node));
             it != _subjects.end() && it->first.nodeId == node; ++it) {
            for (VelorinNodeEvent::Handler* handler : it->second.handlers) {
                if (s_debugEvents)
                    LOG_USER("Notifying event handler %p of event %s/%s [%s]", static_cast<void*>(handler),
                             node.id(), event.getType().c_str(), event.getDetails().getStream());
                // One handler's failure neither stops the others nor leaves
                // the queue half delivered.
                try {
                    (*handler)(event);
                } catch (const std::exception& e) {
                    LOG_ERROR("Event handler %p failed on event %s/%s: %s", static_cast<void*>(handler), node.id(),
                              event.getType().c_str(), e.what());
                } catch (...) {
                    CO_RETHROW_FORCED_UNWIND();
                    LOG_ERROR("Event handler %p failed on event %s/%s", static_cast<void*>(handler), node.id(),
                              event.getType().c_str());
                }
            }
        }
    }
    _queuedEvents.clear();
    _eventsQueued = false;
}

bool VelorinEventMonitor::Connection::acceptsEventsFrom(const std::string& address) const
{
    if (!_subscribed.load() || address.empty())
        return false;
    const std::string peer = CoIoTcpDescriptor::skipIPv4InIPv6Prefix(address.c_str());
    for (const std::string& known : _baseAPI.getConnection().serverAddresses())
        if (peer == CoIoTcpDescriptor::skipIPv4InIPv6Prefix(known.c_str()))
            return true;
    return false;
}

// --- monitor ----------------------------------------------------------------

VelorinEventMonitor& VelorinEventMonitor::getInstance()
{
    static VelorinEventMonitor s_monitor;
    return s_monitor;
}

VelorinEventMonitor::VelorinEventMonitor() : rcServerContext(-1)
{
    if (!isValid()) {
        LOG_ERROR("The event monitor cannot listen: %s", CoIoTcpServerHandler::descriptor()->lastError().c_str());
        return;
    }
    // Events are about a connection's subscriptions: a call on object 0 is
    // refused by the server end itself.
    registerMethod(rcMethod(*this, "NodeEvent", receiveNodeEvent, rcParamString::getType(), s_nodeEventParams,
                            rcMethod::TYPE_DIRECT_RETURN),
                   OBJECT_REQUIRED);
    // An event is a node id, a type and a small dictionary.
    ClientLimits limits;
    limits.maxLineBytes = MAX_EVENT_LINE_BYTES;
    setClientLimits(limits);
}

VelorinEventMonitor::~VelorinEventMonitor()
{
    stop();
}

void VelorinEventMonitor::start()
{
    CoMutexGuard guard(_threadLock);
    if (_thread)
        return;
    if (!isListening()) {
        LOG_ERROR("The event monitor cannot listen: no node events will be received");
        return;
    }
    _shutdownRequested = false;
    _thread = CoThreadMgr::getInstance().createThread("Velorin Event Monitor", CoThread::UNMANAGED_THREAD,
                                                      &threadFunction, this);
    if (!_thread)
        LOG_ERROR("Could not start the event monitor thread");
}

void VelorinEventMonitor::stop()
{
    CoMutexGuard guard(_threadLock);
    if (!_thread)
        return;
    _shutdownRequested = true;
    // The wake-up stays pending until the thread's next wait.
    cancel();
    _thread->wait();
    delete _thread;
    _thread = nullptr;
}

bool VelorinEventMonitor::isRunning() const
{
    CoMutexGuard guard(_threadLock);
    return _thread != nullptr;
}

void VelorinEventMonitor::threadFunction(void* monitor)
{
    static_cast<VelorinEventMonitor*>(monitor)->run();
}

void VelorinEventMonitor::run()
{
    while (!_shutdownRequested.load()) {
        try {
            // stop() wakes the wait; the bound only keeps a lost wake-up
            // from holding the thread.
            callIOHandlers(MAX_WAIT_SECONDS);
        } catch (const std::exception& e) {
            LOG_ERROR("Event monitor: %s", e.what());
            CoTime::sleepMs(10);
        } catch (...) {
            CO_RETHROW_FORCED_UNWIND();
            LOG_ERROR("Event monitor: unknown exception");
            CoTime::sleepMs(10);
        }
    }
}

void VelorinEventMonitor::addConnection(Connection* connection)
{
    CoMutexGuard guard(_connectionsLock);
    _connections.push_back(connection);
    if (!registerObject(connection->getId(), connection))
        LOG_WARN("Could not register connection '%d'", connection->getId());
}

void VelorinEventMonitor::removeConnection(Connection* connection)
{
    CoMutexGuard guard(_connectionsLock);
    auto it = std::find(_connections.begin(), _connections.end(), connection);
    if (it == _connections.end())
        return;
    _connections.erase(it);
    if (!unregisterObject(connection->getId()))
        LOG_WARN("Could not unregister connection '%d'", connection->getId());
}

bool VelorinEventMonitor::readNodeEvent(const std::string& text, std::unique_ptr<VelorinNodeEvent>& event,
                                        std::string& error)
{
    rcAttrStream stream(text.c_str());
    const char* const keys[] = {"NodeId", "Type", "Details"};
    std::string values[3];
    for (int i = 0; i < 3; ++i) {
        if (!stream.getStringValue(keys[i], values[i])) {
            error = format("Missing '%s' parameter", keys[i]);
            return false;
        }
    }
    event.reset(new VelorinNodeEvent(VelorinNodeId(values[0].c_str()), VelorinStr(values[1].c_str()),
                                     VelorinDictionary(values[2].c_str())));
    return true;
}

bool VelorinEventMonitor::receiveNodeEvent(void* object, const rcMethod& method, rcParam::Array& params,
                                           rcParam& result)
{
    VelorinEventMonitor& monitor = static_cast<VelorinEventMonitor&>(method.getServerContext());
    Connection* connection = static_cast<Connection*>(object);
    const rcConnectionInfo* info = monitor.getCurrentConnectionInfo();
    const std::string peer = CoIoTcpDescriptor::skipIPv4InIPv6Prefix(info ? info->getIpAddr().c_str() : "");
    if (!connection || !connection->acceptsEventsFrom(peer)) {
        const int id = connection ? connection->getId() : 0;
        LOG_WARN("Node event from '%s' refused: no subscription of connection %d was made with it", peer.c_str(),
                 id);
        method.setLastError(format("Node events are not accepted from '%s' on connection %d", peer.c_str(), id)
                                .c_str());
        return false;
    }

    std::unique_ptr<VelorinNodeEvent> event;
    std::string error;
    if (!readNodeEvent(params.size() > 0 ? params[0].stringValue() : std::string(), event, error)) {
        method.setLastError(error.c_str());
        return false;
    }
    connection->notify(*event);
    result.setStringValue("");
    return true;
}
