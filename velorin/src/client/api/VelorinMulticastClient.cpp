/*
 * Keeps a list of the servers found by UDP multicast and tells observers when messages add, change
 * or remove one. Requests leave through one private socket per network interface; datagrams come
 * in through those and a public socket and pass from receive through readFrom and handle to add or
 * remove. Start-up opens the wake-up pipe, fills the list with a synchronous query and then starts
 * the thread, which alternates between receive and resync. Where locks nest, the order is
 * interfaces, list, observers; taking them the other way round could deadlock.
 */
#include "VelorinMulticastClient.h"

#include "VelorinClientConnection.h"
#include "VelorinLogText.h"
#include "VelorinRecordCheck.h"

#include "CoException.h"
#include "CoForcedUnwind.h"
#include "CoIoTcpDescriptor.h"
#include "CoMsg.h"
#include "CoNetworkConfig.h"
#include "CoNetworkUtil.h"
#include "CoPosixUtil.h"
#include "CoSocketCompat.h"
#include "CoThread.h"
#include "CoTime.h"
#include "osEnv.h"
#include "rcAttrStream.h"

#include <errno.h>
#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <iterator>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#define MC_LOG(level) ::Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, ::Velorin::CoMsg::level)
// Traces of the first and second level of VELORIN_MULTICAST_DEBUG.
#define MC_TRACE1 if (s_debug < 1) {} else MC_LOG(postDebug)
// The empty branch before the else keeps the message arguments from being evaluated below the
// level, so the escaping of a datagram in send is not paid for. It also lets a trace stand in an
// unbraced if without capturing a later else.
#define MC_TRACE2 if (s_debug < 2) {} else MC_LOG(postDebug)

using Velorin::CoException;
using Velorin::CoMulticast;
using Velorin::CoMutex;
using Velorin::CoMutexGuard;
using Velorin::CoNetworkDispatcher;
using Velorin::CoNetworkInterface;
using Velorin::rcAttrStream;

namespace {

// Read once when the library is loaded, straight from the environment.
long long envNumber(const char* name, long long fallback)
{
    const char* text = Velorin::OsEnv::getVariable(name);
    if (!text || !*text)
        return fallback;
    // Text that does not start with a number gives 0, not the fallback, and anything after the
    // number is ignored: "12x" gives 12.
    return std::strtoll(text, nullptr, 10);
}

const int s_debug = static_cast<int>(envNumber("VELORIN_MULTICAST_DEBUG", 0));

// The ageing period in microseconds. A period below one second would make
// the thread age the list without pause (0 drops every server at once), so
// it is held to at least one second, and to at most a year.
int64_t resyncPeriod()
{
    long long seconds = envNumber("VELORIN_MULTICAST_RESYNC_TIME", 300);
    if (seconds < 1)
        seconds = 1;
    // The upper limit also keeps the multiplication in range: 366 days are 31622400 seconds, about
    // 3.2e13 microseconds, while an unlimited value could overflow int64_t. The default of 300
    // becomes 300000000.
    if (seconds > 366LL * 24 * 3600)
        seconds = 366LL * 24 * 3600;
    return static_cast<int64_t>(seconds) * 1000000;
}
const int64_t s_resyncTime = resyncPeriod();

const unsigned s_getDaemonListTimeoutMs =
    static_cast<unsigned>(envNumber("VELORIN_GETDAEMONINFO_TIMEOUT", 5000));

// Read at every use.
bool noLoopback()
{
    // Being set is what counts, not the value: even "0" turns loop-back addresses off.
    return Velorin::OsEnv::getVariable("VELORIN_NO_LOOPBACK") != nullptr;
}

// Large enough for any UDP datagram over IPv4 or IPv6 without jumbograms.
const size_t RECEIVE_BUFFER_SIZE = 65536;
// The longest pause of a wait, so that a stop is seen even if a wake-up was
// lost.
const int MAX_WAIT_MS = 2000;
// The pause after an unexpected failure of the thread loop.
const int BACK_OFF_MS = 200;

const int DEFAULT_NODE_PORT = 7549;
const char* const DEFAULT_DATABASE = "QUARN";

// Warnings about dropped datagrams: anybody on the network can send junk,
// so at most JUNK_WARNINGS of them per JUNK_WINDOW; the first one after a
// window that dropped more also tells how many went unreported.
const unsigned JUNK_WARNINGS = 10;
const std::chrono::seconds JUNK_WINDOW(60);

// The window starts with the first warning admitted, not at fixed times. If 25 bad datagrams come
// within one minute, the first 10 are reported and 15 are counted; the next one after that minute
// is reported, with unreported set to 15.
class JunkWarnings {
public:
    // Whether this one is reported; unreported: how many were not since the
    // last one that was.
    bool admit(uint64_t& unreported)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto now = std::chrono::steady_clock::now();
        // shown_ is 0 here only before the very first warning, when windowStart_ holds no real
        // time yet. The steady clock keeps a change of the system time from stretching or cutting
        // the window.
        if (shown_ == 0 || now - windowStart_ >= JUNK_WINDOW) {
            windowStart_ = now;
            shown_ = 0;
        }
        if (shown_ >= JUNK_WARNINGS) {
            ++unreported_;
            // The caller's unreported is left untouched here; it is written only for a warning
            // that is admitted.
            return false;
        }
        ++shown_;
        unreported = unreported_;
        unreported_ = 0;
        return true;
    }

private:
    std::mutex mutex_;
    std::chrono::steady_clock::time_point windowStart_;
    unsigned shown_ = 0;
    uint64_t unreported_ = 0;
};

JunkWarnings s_junkWarnings;

// The list's entry of a server heard of again: true when it changed (the
// observers are to be told), false when it was heard unchanged. Then the
// server is alive: its last-seen time moves on, so that ageing drops only
// servers gone quiet; nothing changed for the observers.
bool refreshEntry(VelorinDaemonInfo& entry, const VelorinDaemonInfo& info)
{
    MC_TRACE1("Velorin Multicast: updating '%s'", info.getStorageId());
    if (entry == info) {
        entry.update();
        return false;
    }
    entry = info;
    return true;
}

std::atomic<VelorinMulticastClient*> s_instance(nullptr);

CoMutex& creationLock()
{
    // Allocated once and not destroyed, so the lock can still be taken while static objects are
    // being torn down at the end of the process.
    static CoMutex* const lock = new CoMutex(false);
    return *lock;
}

const char* skipMappedPrefix(const char* ip)
{
    return Velorin::CoIoTcpDescriptor::skipIPv4InIPv6Prefix(ip);
}

// The id with a host name replaced by its address, so that matching the id
// against descriptions under the list lock looks nothing up.
VelorinServerId withResolvedHost(const VelorinServerId& id)
{
    VelorinServerId resolved(id);
    const char* host = id.getIPAddr();
    if (host && *host &&
        Velorin::CoIoTcpDescriptor::getAddrType(host) == Velorin::CoIoTcpDescriptor::AT_HOSTNAME) {
        // When the lookup fails, the id keeps its host name and is compared as it was given.
        // Callers do this before they take the list lock, since a name lookup can block for a long
        // time.
        std::string ip;
        if (Velorin::CoIoTcpDescriptor::getIpAddrFromHostName(host, ip) && !ip.empty()) {
            resolved.setIPAddr(ip.c_str());
        }
    }
    return resolved;
}

// The wake-up of the discovery thread: a pipe on POSIX systems, a loopback
// socket pair on Windows (WSAPoll waits on sockets only). Both ends are
// ints; -1 when closed.
#ifdef _WIN32
bool openWakeUp(int ends[2], std::string& error)
{
    // Winsock is started for the pair on its own, as WSAStartup counts.
    WSADATA data;
    const int rc = ::WSAStartup(MAKEWORD(2, 0), &data);
    if (rc != 0) {
        error = Velorin::coSocketErrorText(rc);
        return false;
    }
    Velorin::CoSocket pair[2];
    if (!Velorin::coLoopbackSocketPair(pair)) {
        error = Velorin::coSocketErrorText(::WSAGetLastError());
        ::WSACleanup();
        return false;
    }
    ends[0] = Velorin::coSocketId(pair[0]);
    ends[1] = Velorin::coSocketId(pair[1]);
    return true;
}

void closeWakeUp(int ends[2])
{
    // With both ends closed there is no successful WSAStartup left to balance. WSACleanup must run
    // once for each success, so a second close may not reach it.
    if (ends[0] == -1 && ends[1] == -1)
        return;
    for (int i = 0; i < 2; ++i) {
        if (ends[i] != -1)
            Velorin::coCloseSocket(ends[i]);
        ends[i] = -1;
    }
    ::WSACleanup();
}

// False with the error text when nothing could be written. A full socket
// buffer already holds a pending wake-up.
bool postWakeUp(int end, std::string& error)
{
    const char byte = '\n';
    if (::send(static_cast<Velorin::CoSocket>(end), &byte, 1, 0) == 1)
        return true;
    const int err = ::WSAGetLastError();
    if (err == WSAEWOULDBLOCK)
        return true;
    error = Velorin::coSocketErrorText(err);
    return false;
}

void drainWakeUp(int end)
{
    char bytes[64];
    ::recv(static_cast<Velorin::CoSocket>(end), bytes, sizeof bytes, 0);
}

std::string socketErrorText(int error)
{
    return Velorin::coSocketErrorText(error);
}

// The arrival interface of a datagram is not asked for on Windows.
void enablePacketInfo(int) {}
#else
bool openWakeUp(int ends[2], std::string& error)
{
    // O_CLOEXEC keeps programs started by this process from inheriting the pipe. On failure both
    // ends become -1, which wakeUp, backOff and receive take as having no pipe.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        error = Velorin::systemErrorText(errno);
        ends[0] = ends[1] = -1;
        return false;
    }
    return true;
}

void closeWakeUp(int ends[2])
{
    for (int i = 0; i < 2; ++i) {
        if (ends[i] != -1)
            ::close(ends[i]);
        ends[i] = -1;
    }
}

bool postWakeUp(int end, std::string& error)
{
    const char byte = '\n';
    if (::write(end, &byte, 1) != 1) {
        error = Velorin::systemErrorText(errno);
        return false;
    }
    return true;
}

void drainWakeUp(int end)
{
    // The pipe is blocking, so this is called only after poll has reported the end. Bytes beyond
    // these eight make the next poll return at once and are taken then: wake-ups posted close
    // together may merge, but none is lost.
    char bytes[8];
    ssize_t ignored = ::read(end, bytes, sizeof bytes);
    (void)ignored;
}

std::string socketErrorText(int error)
{
    return Velorin::systemErrorText(error);
}

void enablePacketInfo(int socket)
{
    const int one = 1;
    // Both options are tried and their results ignored, as one of them may not fit the family of
    // the socket. Where neither takes effect, the arrival index stays 0, and a checking
    // acceptSender then lets only loop-back senders through.
    setsockopt(socket, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    setsockopt(socket, IPPROTO_IPV6, IPV6_RECVPKTINFO, &one, sizeof one);
}

bool isLoopbackInterface(unsigned index)
{
    char name[IF_NAMESIZE + 1] = {0};
    // Index 0 stands for an unknown interface. Each failure in this function gives false, so
    // acceptSender goes on to compare the sender with the interface's network instead of accepting
    // it outright.
    if (index == 0 || !if_indextoname(index, name))
        return false;
    // The socket only serves as a handle for the ioctl; nothing is sent or received through it.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request;
    std::memset(&request, 0, sizeof request);
    // The name fits: if_indextoname writes at most IF_NAMESIZE bytes with its NUL.
    std::memcpy(request.ifr_name, name, std::min(std::strlen(name), sizeof request.ifr_name - 1));
    const bool loopback = ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_LOOPBACK);
    ::close(fd);
    return loopback;
}
#endif

std::string listAddresses(const VelorinDaemonInfo& info, bool data)
{
    std::string text;
    // The addresses fill the slots from the front, so the first empty slot ends the list.
    // fixVelorinDaemonInfo keeps it that way when it takes addresses out.
    for (unsigned i = 0; i < VelorinDaemonInfo::MAX_IPS; ++i) {
        const char* ip = data ? info.getDataIP(i) : info.getMetadataIP(i);
        if (!ip || !*ip)
            break;
        text += ip;
        text += ' ';
    }
    return text;
}

// Asks the server of a description for the servers it knows, over a
// private connection (never a shared one), closed when the call ends. A
// failure throws.
std::string fetchDaemonList(const VelorinDaemonInfo& info)
{
    // This blocks on the network, so it must not run under the list lock; fetchListFromServer
    // calls it before taking that lock.
    VelorinClientConnection connection(info.getServerId());
    std::string reply;
    connection.callMethod("GetDaemonList", "", true, reply, s_getDaemonListTimeoutMs);
    return reply;
}

} // namespace

const char* VelorinMulticastClient::DEFAULT_SCOPE()
{
    return "224.0.0.1";
}

// ---------------------------------------------------------------------------
// Creation and destruction

VelorinMulticastClient* VelorinMulticastClient::getInstance()
{
    return _getInstance(true);
}

VelorinMulticastClient* VelorinMulticastClient::_getInstance(bool create)
{
    // This first look avoids the lock once the client exists; the second one, under the lock,
    // finds a client that another thread created while this one waited. With create false nothing
    // is started, so removeObserver and dump never open sockets or start a thread.
    VelorinMulticastClient* client = s_instance.load();
    if (client || !create)
        return client;
    CoMutexGuard guard(creationLock());
    client = s_instance.load();
    if (client)
        return client;

    // The defaults go in first and stand wherever the configuration leaves a value alone.
    unsigned port = DEFAULT_PORT;
    std::string scope = DEFAULT_SCOPE();
    unsigned ttl = DEFAULT_TTL;
    Velorin::CoNetworkConfig& config = Velorin::CoNetworkConfig::getInstance();
    config.getSelfDiscoveryPort(port);
    config.getSelfDiscoveryScope(scope);
    config.getSelfDiscoveryTTL(ttl);

    client = new VelorinMulticastClient(port, scope.c_str(), ttl);
    // The first caller waits for the start-up query inside: up to about one second for each of its
    // two attempts to get an answer, and on an answer also for the fetch of that server's list.
    client->startThread(true);
    return client;
}

void VelorinMulticastClient::stop()
{
    CoMutexGuard guard(creationLock());
    // The pointer is cleared before the delete, so a getInstance call made meanwhile does not get
    // the dying client: it waits at the creation lock and then makes a new one. Pointers handed
    // out earlier are invalid once this returns.
    VelorinMulticastClient* client = s_instance.exchange(nullptr);
    delete client;
}

VelorinMulticastClient::VelorinMulticastClient(unsigned port, const char* scope, unsigned ttl)
    : _port(port),
      _scope(scope ? scope : ""),
      _ttl(ttl),
      _listLock(false),
      _thread(nullptr),
      _publicSocket(port, scope, nullptr),
      _nextResync(0),
      _shutdown(false),
      _interfacesLock(false),
      _observersLock(false),
      _queryLock(false),
      _buffer(RECEIVE_BUFFER_SIZE + 1),
      // A time-to-live above 1 asks for discovery across routers: senders
      // are then not held to the networks of the local interfaces.
      _checkSenders(ttl <= 1),
      _dispatcher(CoNetworkDispatcher::FLAG_UPDATE_ON_NETWORK_EVENTS)
{
    _ctlPipe[0] = _ctlPipe[1] = -1;
    // From here on getInstance returns this object without asking for the creation lock, which
    // _getInstance still holds while the constructor runs.
    s_instance = this;

    // The observer is registered before the refresh, so that events the refresh raises reach
    // addInterface and dropInterface.
    _networkObserver.reset(new NetworkObserver(this));
    _dispatcher.addObserver(CoNetworkDispatcher::TYPE_MULTICAST, _networkObserver.get());
    _dispatcher.refresh(true);

    // A failure here is logged and not fatal: the private sockets can still send requests and
    // receive datagrams, and receive leaves the public socket out of its poll when it has no
    // descriptor.
    try {
        _publicSocket.setTTL(static_cast<int>(_ttl));
        _publicSocket.bind(false);
        _publicSocket.join();
        enablePacketInfo(_publicSocket.getSocket());
    } catch (const CoException& e) {
        MC_LOG(postError)("Could not bind/join public multicast socket on '%u/%s/%u': %s", _port, _scope.c_str(),
                          _ttl, e.what());
    }
}

VelorinMulticastClient::~VelorinMulticastClient()
{
    // The order matters. The dispatcher is cut off first, so that it does not change the
    // interfaces during the teardown. The thread must have ended before the pipe it waits on is
    // closed and before the interfaces whose sockets it polls are deleted.
    _dispatcher.removeObserver(CoNetworkDispatcher::TYPE_MULTICAST, _networkObserver.get());
    _networkObserver.reset();
    try {
        _publicSocket.drop();
    } catch (const CoException& e) {
        MC_LOG(postError)("Could not uninitialize public multicast socket ['%s']: %s", _scope.c_str(), e.what());
    }
    stopThread();
    closeWakeUp(_ctlPipe);
    CoMutexGuard guard(_interfacesLock);
    for (Interface* i : _interfaces)
        delete i;
    _interfaces.clear();
}

// ---------------------------------------------------------------------------
// Observers

void VelorinMulticastClient::addObserver(Observer* observer)
{
    // This starts discovery if it is not running yet. The observer is not owned and must be
    // removed before it is destroyed; it is not told about servers already in the list. Added
    // twice, it is told twice, and removeObserver takes back one registration per call.
    VelorinMulticastClient* client = getInstance();
    CoMutexGuard guard(client->_observersLock);
    client->_observers.push_back(observer);
}

void VelorinMulticastClient::removeObserver(Observer* observer)
{
    VelorinMulticastClient* client = _getInstance(false);
    if (!client)
        return;
    CoMutexGuard guard(client->_observersLock);
    for (auto it = client->_observers.begin(); it != client->_observers.end(); ++it) {
        if (*it == observer) {
            client->_observers.erase(it);
            break;
        }
    }
}

void VelorinMulticastClient::notifyObservers(Observer::Event event, const VelorinDaemonInfo& info)
{
    // The callers hold the list lock, and on the receive path the interfaces lock as well, so an
    // observer runs inside those locks and holds up discovery until it returns. Another thread's
    // removeObserver waits here for a round of notifications to end.
    CoMutexGuard guard(_observersLock);
    for (Observer* observer : _observers)
        observer->notify(event, info);
}

// ---------------------------------------------------------------------------
// Interfaces

void VelorinMulticastClient::NetworkObserver::callback(CoNetworkDispatcher::EventType event,
                                                      const CoNetworkInterface& interface)
{
    // IPv6 interfaces and those without multicast are passed over for additions and removals
    // alike. Of the remaining events, whatever is not an addition is taken as the end of the
    // interface.
    const int attributes = interface.getAttributes();
    if ((attributes & CoNetworkInterface::ATTRIBUTES_IPV6) || !(attributes & CoNetworkInterface::ATTRIBUTES_MULTICAST))
        return;
    if (event == CoNetworkDispatcher::EVENT_ADD_INTERFACE)
        _client->addInterface(interface);
    else
        _client->dropInterface(interface);
}

void VelorinMulticastClient::addInterface(const CoNetworkInterface& interface)
{
    Interface* entry = new Interface(interface);
    MC_TRACE1("Velorin Multicast: start multicasting on '%s'", interface.getName());
    // If this fails, the entry still goes into the list, where dropInterface can find it later.
    // When not even the socket object could be made, send and receive pass over the entry.
    try {
        entry->_socket.reset(new CoMulticast(_port, _scope.c_str(), interface.getIP()));
        entry->_socket->setTTL(static_cast<int>(_ttl));
        entry->_socket->setLoopback(true);
        entry->_socket->bind(true);
        enablePacketInfo(entry->_socket->getSocket());
        MC_TRACE2("Velorin Multicast: opened private socket '%d' on  '%s' '%s:%u/%s/%u'", entry->_socket->getSocket(),
                  interface.getName(), interface.getIP(), _port, _scope.c_str(), _ttl);
    } catch (const CoException& e) {
        MC_LOG(postError)("Could not bind private multicast socket on '%s' '%s:%u/%s/%u': %s", interface.getName(),
                          interface.getIP(), _port, _scope.c_str(), _ttl, e.what());
    }
    MC_TRACE1("Velorin Multicast: multicast on %s '%s:%u/%s/%u'", interface.getName(), interface.getIP(), _port,
              _scope.c_str(), _ttl);
    {
        CoMutexGuard guard(_interfacesLock);
        _interfaces.push_back(entry);
    }
    // Asks for servers at once, so that those on the new network need not announce themselves
    // first. This must come after the block above, because send takes the interfaces lock itself.
    // The request goes out on the other interfaces too.
    refresh(nullptr);
}

void VelorinMulticastClient::dropInterface(const CoNetworkInterface& interface)
{
    MC_TRACE1("Velorin Multicast: drop multicasting on '%s'", interface.getName());
    {
        CoMutexGuard guard(_interfacesLock);
        for (Interface* entry : _interfaces) {
            // The entry is only marked, since receive may be polling its socket at this moment.
            // receive deletes marked entries before it builds its next poll set, and the wake-up
            // below brings that forward. Passing over marked entries matters when the same
            // interface was dropped and added again in the meantime: the second drop then finds
            // the new entry.
            if (!entry->_toBeDropped && entry->_interface == interface) {
                entry->_toBeDropped = true;
                break;
            }
        }
    }
    wakeUp();
}

// ---------------------------------------------------------------------------
// Thread

void VelorinMulticastClient::startThread(bool askServers)
{
    std::string text;
    if (!openWakeUp(_ctlPipe, text)) {
        MC_LOG(postError)("Could not create control pipe: %s", text.c_str());
        CoException(__LINE__, __FILE__).fire(text.c_str(), nullptr);
    }
    // getServers asks the network only while _thread is null, so both attempts must come before
    // createThread. This machine is asked first, and the whole scope only if that found nothing.
    // When neither succeeds, the thread starts all the same, and the list can fill from datagrams
    // received later.
    if (askServers) {
        int found = 0;
        try {
            found = getServers(nullptr, nullptr, "127.0.0.1", 0);
        } catch (...) {
            CO_RETHROW_FORCED_UNWIND();
            found = 0;
        }
        if (found == 0) {
            try {
                getServers(nullptr, nullptr, nullptr, 0);
            } catch (const std::exception& e) {
                MC_LOG(postWarning)("Could not fetch servers list: %s", e.what());
            }
        }
    }
    // Once _thread is set, getServers no longer reads the sockets, which leaves receive to the new
    // thread alone.
    _thread = Velorin::CoThreadMgr::getInstance().createThread("Velorin Multicast", Velorin::CoThread::UNMANAGED_THREAD,
                                                               &threadFunction, this);
}

void VelorinMulticastClient::threadFunction(void* client)
{
    static_cast<VelorinMulticastClient*>(client)->threadCB();
}

bool VelorinMulticastClient::wakeUp()
{
    // Without a pipe there is nobody to wake; a waiting thread then notices a change when its
    // current slice of at most MAX_WAIT_MS ends.
    if (_ctlPipe[0] == -1 || _ctlPipe[1] == -1)
        return false;
    std::string text;
    if (!postWakeUp(_ctlPipe[1], text)) {
        MC_LOG(postWarning)("Could not write on control pipe: %s", text.c_str());
        return false;
    }
    return true;
}

void VelorinMulticastClient::stopThread()
{
    Velorin::CoThread* thread = _thread.load();
    if (!thread)
        return;
    // The flag is set before the wake-up: a thread woken first could find it still clear and go
    // back to waiting.
    _shutdown = true;
    // Without a wake-up the thread still sees the flag within MAX_WAIT_MS:
    // waiting is safer than cancelling a thread that may hold a lock.
    wakeUp();
    // The client must stay whole until this returns, because the thread works on its members up to
    // the end of threadCB.
    thread->wait();
    delete thread;
    _thread = nullptr;
}

void VelorinMulticastClient::backOff()
{
    if (_ctlPipe[0] == -1) {
        Velorin::CoTime::sleepMs(BACK_OFF_MS);
        return;
    }
    // Waiting on the pipe instead of sleeping lets stopThread cut the pause short. The byte is not
    // read here; if the loop goes on, the next receive drains it.
    pollfd p = Velorin::coPollEntry(_ctlPipe[0], POLLIN);
    Velorin::coPoll(&p, 1, BACK_OFF_MS);
}

void VelorinMulticastClient::threadCB()
{
    // No exception may leave this function (one thrown on this thread would
    // end the process), except the unwinding of a cancelled thread.
    while (!_shutdown) {
        try {
            // _nextResync starts at 0, so the first pass goes to resync, which sets the next time
            // one period ahead. After that receive gets the time still left; it returns early
            // after a handled datagram, which is why the rest is worked out anew on each pass.
            const uint64_t now = Velorin::CoTime::getTime();
            if (_nextResync > now)
                receive(static_cast<int64_t>(_nextResync - now));
            else
                resync();
        } catch (const std::exception& e) {
            MC_LOG(postError)("Velorin Multicast: %s", e.what());
            backOff();
        } catch (...) {
            CO_RETHROW_FORCED_UNWIND();
            MC_LOG(postError)("Velorin Multicast: unexpected failure");
            backOff();
        }
    }
}

// ---------------------------------------------------------------------------
// Waiting and reading

bool VelorinMulticastClient::receive(int64_t timeoutMicroseconds)
{
    // One absolute deadline covers all the polls below, so neither their slices nor ignored
    // datagrams lengthen the wait. A time-out of zero or less returns false without polling. The
    // result is true once a datagram was handled, and false when the time ran out or the client is
    // stopping.
    const uint64_t deadline = Velorin::CoTime::getTime() + static_cast<uint64_t>(timeoutMicroseconds > 0 ? timeoutMicroseconds : 0);
    std::vector<pollfd> fds;
    bool warnedNoInterface = false;
    for (;;) {
        if (_shutdown)
            return false;
        const uint64_t now = Velorin::CoTime::getTime();
        if (now >= deadline)
            return false;
        const int64_t remaining = static_cast<int64_t>(deadline - now);
        if (s_debug >= 2) {
            const std::string until = Velorin::CoTime::getTimeStr(deadline);
            MC_LOG(postDebug)("Velorin Multicast: waiting for sockets activity until %s", until.c_str());
        }

        // The set is built anew for each poll, in an order the code after the poll relies on: the
        // private sockets, then the public socket if it is open, and the pipe last. With two
        // interfaces these are entries 0 and 1, entry 2 and entry 3.
        fds.clear();
        {
            CoMutexGuard guard(_interfacesLock);
            for (auto it = _interfaces.begin(); it != _interfaces.end();) {
                // Dropped interfaces are deleted here, between two polls, when no poll is using
                // their sockets. The lock keeps send from using an entry while it goes away.
                if ((*it)->_toBeDropped) {
                    delete *it;
                    it = _interfaces.erase(it);
                } else {
                    if ((*it)->_socket)
                        fds.push_back(Velorin::coPollEntry((*it)->_socket->getSocket(), POLLIN));
                    ++it;
                }
            }
            // Once per wait: the polls of one wait are cut into slices.
            if (_interfaces.empty() && !warnedNoInterface) {
                MC_LOG(postWarning)("No local multicast interface found.");
                warnedNoInterface = true;
            }
        }
        const size_t privateCount = fds.size();
        const int publicSocket = _publicSocket.getSocket();
        if (publicSocket >= 0)
            fds.push_back(Velorin::coPollEntry(publicSocket, POLLIN));
        const bool pipeOpen = _ctlPipe[0] != -1 && _ctlPipe[1] != -1;
        if (pipeOpen)
            fds.push_back(Velorin::coPollEntry(_ctlPipe[0], POLLIN));
        if (fds.empty())
            MC_LOG(postDebug)("poll() will be called on no file descriptor.");

        // Rounded up: with 1 microsecond left, plain division would give 0 and the loop would spin
        // until the deadline, while this waits 1 ms. 1500 microseconds become 2 ms.
        int64_t waitMs = (remaining + 999) / 1000;
        // A long wait is cut into slices of at most 2000 ms. After each one the loop checks the
        // stop flag again and picks up the sockets of interfaces added in the meantime.
        if (waitMs > MAX_WAIT_MS)
            waitMs = MAX_WAIT_MS;
        const int n = Velorin::coPoll(fds.data(), static_cast<Velorin::CoPollCount>(fds.size()), static_cast<int>(waitMs));
        if (n < 0) {
            const int err = Velorin::coLastSocketError();
            // A signal interrupted the poll; nothing is wrong with the sockets, so the loop goes
            // on with the time that is left.
            if (err == Velorin::CO_EINTR)
                continue;
            const std::string text = socketErrorText(err);
            MC_LOG(postError)("Error while waiting on sockets: %s", text.c_str());
            CoException(__LINE__, __FILE__).fire(text.c_str(), nullptr);
        }
        if (_shutdown)
            return false;
        // Only this slice has run out; the deadline itself is checked at the top of the loop.
        if (n == 0)
            continue;

        // A wake-up alone is not a result: handled stays false, and the next turn rebuilds the
        // set, which is how a dropped interface gets deleted soon after dropInterface.
        if (pipeOpen && fds.back().revents)
            drainWakeUp(_ctlPipe[0]);
        bool handled = false;
        {
            // Held for the whole reading, because acceptSender, called from readFrom, walks the
            // interfaces.
            CoMutexGuard guard(_interfacesLock);
            if (publicSocket >= 0 && fds[privateCount].revents) {
                MC_TRACE2("Velorin Multicast: received on public socket '%d' on '%u/%s/%u'", publicSocket, _port,
                          _scope.c_str(), _ttl);
                // readFrom stands before the || so that it runs for each ready socket, even when
                // an earlier one has already handled something. One datagram is read per socket
                // and turn; any others make the next poll return at once.
                handled = readFrom(publicSocket) || handled;
            }
            for (size_t i = 0; i < privateCount; ++i) {
                if (!fds[i].revents)
                    continue;
                // The list was unlocked during the poll and may have changed, so the interface is
                // found again by its descriptor. A descriptor that no entry has any more is not
                // read.
                for (Interface* entry : _interfaces) {
                    if (entry->_socket && entry->_socket->getSocket() == static_cast<int>(fds[i].fd)) {
                        MC_TRACE2("Velorin Multicast: received on private socket '%d' on '%s' '%s:%u/%s/%u'",
                                  static_cast<int>(fds[i].fd), entry->_interface.getName(), entry->_interface.getIP(), _port,
                                  _scope.c_str(), _ttl);
                        handled = readFrom(static_cast<int>(fds[i].fd)) || handled;
                        break;
                    }
                }
            }
        }
        if (handled)
            return true;
    }
}

namespace {

// Reads one waiting datagram into buffer (at most size bytes): its length,
// or -1 when nothing was read (an unexpected error is posted). truncated
// tells a datagram longer than the buffer; arrival is the index of the
// interface it came in on, 0 when unknown.
#ifdef _WIN32
long receiveDatagram(int socket, char* buffer, size_t size, sockaddr_storage& from, bool& truncated,
                     unsigned& arrival)
{
    arrival = 0;
    truncated = false;
    int fromLength = sizeof from;
    const int n = ::recvfrom(static_cast<Velorin::CoSocket>(socket), buffer, static_cast<int>(size), 0,
                             reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n >= 0)
        return n;
    const int err = ::WSAGetLastError();
    // Here the buffer has been filled and the rest of the datagram is lost. It is returned as
    // truncated with the full size, so that readFrom can log the sender and drop it instead of
    // taking it as nothing read.
    if (err == WSAEMSGSIZE) {
        truncated = true;
        return static_cast<long>(size);
    }
    // On a UDP socket WSAECONNRESET tells of an earlier send that met a closed port, so it says
    // nothing about this read and is passed over like an empty socket.
    if (err != WSAEWOULDBLOCK && err != WSAEINTR && err != WSAECONNRESET)
        MC_LOG(postWarning)("Velorin Multicast: could not receive on socket '%d': %s", socket,
                            Velorin::coSocketErrorText(err).c_str());
    return -1;
}

std::string interfaceName(unsigned)
{
    return "?";
}
#else
long receiveDatagram(int socket, char* buffer, size_t size, sockaddr_storage& from, bool& truncated,
                     unsigned& arrival)
{
    arrival = 0;
    truncated = false;
    // The union gives the byte array the alignment of cmsghdr, which the CMSG macros count on.
    // There is room for the packet information of both families.
    union {
        char bytes[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(in_pktinfo))];
        cmsghdr align;
    } control;
    iovec iov;
    iov.iov_base = buffer;
    iov.iov_len = size;
    msghdr message;
    std::memset(&message, 0, sizeof message);
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof control.bytes;

    // A socket that poll reported may have nothing left to read, for instance after a bad
    // checksum. A blocking call would then hang with the interfaces lock held and stall sending
    // and stopping too.
    const ssize_t n = ::recvmsg(socket, &message, MSG_DONTWAIT);
    if (n < 0) {
        const int err = errno;
        if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR && err != ECONNRESET)
            MC_LOG(postWarning)("Velorin Multicast: could not receive on socket '%d': %s", socket,
                                Velorin::systemErrorText(err).c_str());
        return -1;
    }
    truncated = (message.msg_flags & MSG_TRUNC) != 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            // Copied out instead of read through a cast pointer, because CMSG_DATA need not be
            // aligned for the structure.
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            arrival = static_cast<unsigned>(info.ipi_ifindex);
        } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
            in6_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            arrival = info.ipi6_ifindex;
        }
    }
    return static_cast<long>(n);
}

std::string interfaceName(unsigned index)
{
    char name[IF_NAMESIZE + 1] = {0};
    if (!index || !if_indextoname(index, name))
        return "?";
    return name;
}
#endif

} // namespace

bool VelorinMulticastClient::readFrom(int socket)
{
    sockaddr_storage from;
    std::memset(&from, 0, sizeof from);
    // One byte is kept for the terminating NUL: of the 65537 bytes at most 65536 are read, so
    // text[n] lies inside the buffer even after a full read.
    const size_t size = _buffer.size() - 1;
    bool truncated = false;
    unsigned arrival = 0;
    const long n = receiveDatagram(socket, _buffer.data(), size, from, truncated, arrival);
    // This covers the empty datagram as well, which is dropped without a message.
    if (n <= 0)
        return false;

    std::string sender;
    unsigned port = 0;
    CoMulticast::addrToIPAndPort(from, sender, port);
    if (truncated) {
        MC_LOG(postDebug)("Velorin Multicast: dropped a datagram from '%s:%u' longer than %lu bytes", sender.c_str(),
                          port, static_cast<unsigned long>(size));
        return false;
    }
    // The sender is checked before the text is parsed, so garbage from foreign networks does not
    // use up the limited number of warnings for invalid datagrams.
    if (!acceptSender(sender, port, arrival)) {
        MC_LOG(postDebug)("Velorin Multicast: ignored a datagram from '%s:%u' received on %s: the sender is not "
                          "on that interface's network",
                          sender.c_str(), port, interfaceName(arrival).c_str());
        return false;
    }

    char* text = _buffer.data();
    text[n] = '\0';
    if (s_debug >= 2)
        MC_LOG(postDebug)("Velorin Multicast: received %ld bytes from '%s:%u': \"%s\"", static_cast<long>(n),
                          sender.c_str(), port, velorinEscapedText(text, static_cast<size_t>(n)).c_str());

    // Only a whole datagram is read: one that is cut, garbled or carries a
    // half description is dropped whole (and then always parses below).
    VelorinMulticastProtocol::RequestType type = VelorinMulticastProtocol::REQUEST_INVALID;
    rcAttrStream data;
    std::string why;
    if (!velorinWholeDatagram(text, static_cast<size_t>(n), why) ||
        !VelorinMulticastProtocol::parse(text, type, data)) {
        uint64_t unreported = 0;
        // The counter is shared by all sockets and senders, so one noisy peer can also silence the
        // warnings about others until the window ends.
        if (s_junkWarnings.admit(unreported)) {
            if (unreported > 0)
                MC_LOG(postWarning)("Velorin Multicast: %" PRIu64 " more invalid datagrams were not reported",
                                    unreported);
            MC_LOG(postWarning)("Invalid/Corrupted packet received from '%s:%u': %s", sender.c_str(), port,
                                velorinEscapedText(text, static_cast<size_t>(n)).c_str());
            MC_TRACE1("Velorin Multicast: the datagram from '%s:%u' was dropped: %s", sender.c_str(), port,
                      why.c_str());
        }
        return false;
    }
    MC_TRACE1("Velorin Multicast: received '%s' from '%s:%u'", VelorinMulticastProtocol::getRequestTypeStr(type),
              sender.c_str(), port);
    // The result decides whether receive returns to its caller or goes on waiting.
    return handle(type, data, sender.c_str(), port);
}

namespace {

// Whether address is on the IPv4 network of the interface.
bool onNetworkOf(const Velorin::CoNetworkInterface& iface, const in_addr& address)
{
    in_addr local, mask;
    // Both addresses are in network byte order, as is the mask, so they can be compared without
    // conversion. With a 24-bit mask, the first three bytes must agree and the last may differ. An
    // address or mask that cannot be parsed counts as no match.
    return inet_pton(AF_INET, iface.getIP(), &local) == 1 && inet_pton(AF_INET, iface.getNetmask(), &mask) == 1 &&
           (local.s_addr & mask.s_addr) == (address.s_addr & mask.s_addr);
}

} // namespace

bool VelorinMulticastClient::acceptSender(const std::string& sender, unsigned, unsigned arrivalIndex) const
{
    if (!_checkSenders)
        return true;
    // An IPv4 sender may be written as an IPv6-mapped address, which inet_pton refuses for
    // AF_INET; without its prefix it is checked like any other IPv4 address.
    const char* ip = skipMappedPrefix(sender.c_str());
    in_addr address;
    if (inet_pton(AF_INET, ip, &address) != 1) {
        // Of the senders that are not IPv4, only the IPv6 loop-back address is accepted while
        // senders are checked; text that is no address at all is refused.
        in6_addr address6;
        return inet_pton(AF_INET6, ip, &address6) == 1 && IN6_IS_ADDR_LOOPBACK(&address6);
    }
    // In host byte order the first byte of the address is the top one, so the whole 127 block
    // counts as loop-back, not just 127.0.0.1.
    if ((ntohl(address.s_addr) >> 24) == 127)
        return true;
#ifdef _WIN32
    // The arrival interface is not known here: the sender must be on the
    // network of one of the multicast interfaces.
    (void)arrivalIndex;
    for (const Interface* entry : _interfaces) {
        if (entry->_toBeDropped)
            continue;
        if (onNetworkOf(entry->_interface, address))
            return true;
    }
    return false;
#else
    // Only this host's own datagrams arrive on a loop-back interface.
    if (isLoopbackInterface(arrivalIndex))
        return true;
    // With an unknown arrival interface there is no network to compare with, so the sender is
    // refused.
    char name[IF_NAMESIZE + 1] = {0};
    if (!arrivalIndex || !if_indextoname(arrivalIndex, name))
        return false;
    // Several entries can share an interface name when it has more than one address, so the search
    // goes on after a network that does not match. Marked entries no longer vouch for anybody.
    for (const Interface* entry : _interfaces) {
        if (entry->_toBeDropped || std::strcmp(entry->_interface.getName(), name) != 0)
            continue;
        if (onNetworkOf(entry->_interface, address))
            return true;
    }
    return false;
#endif
}

// ---------------------------------------------------------------------------
// Handling

bool VelorinMulticastClient::handle(VelorinMulticastProtocol::RequestType type, const rcAttrStream& data,
                                    const char* sender, unsigned)
{
    // True ends the wait in receive, false lets it go on. Both discovery types carry a server's
    // description and are treated alike, whether or not this client asked for it.
    switch (type) {
    case VelorinMulticastProtocol::REQUEST_DISCOVER_SERVERS:
    case VelorinMulticastProtocol::REQUEST_DISCOVER_SERVERS_REPLY: {
        VelorinDaemonInfo info(data);
        fixVelorinDaemonInfo(info, sender);
        add(info);
        return true;
    }
    case VelorinMulticastProtocol::REQUEST_REMOVE_SERVER: {
        VelorinDaemonInfo info(data);
        remove(info.getServerId());
        return true;
    }
    // These carry nothing for the list. Among them is this client's own REQUEST_FIND_SERVERS,
    // which can come back through multicast loop-back; false keeps getServers from ending its wait
    // on its own question.
    case VelorinMulticastProtocol::REQUEST_INVALID:
    case VelorinMulticastProtocol::REQUEST_START_OF_SERVICES:
    case VelorinMulticastProtocol::REQUEST_FIND_SERVERS:
    case VelorinMulticastProtocol::REQUEST_END_OF_SERVICES:
        return false;
    default:
        MC_LOG(postWarning)("Unknown request type: %d.", static_cast<int>(type));
        return false;
    }
}

void VelorinMulticastClient::fixVelorinDaemonInfo(VelorinDaemonInfo& info, const char* sender)
{
    // The address a datagram came from is known to reach this host, so it is added to the metadata
    // addresses unless it is already there. The scan stops at a match or takes the first empty
    // slot. Callers pass null when the description did not come from the server itself.
    if (sender) {
        const char* ip = skipMappedPrefix(sender);
        for (unsigned i = 0;; ++i) {
            const char* slot = info.getMetadataIP(i);
            if (i >= VelorinDaemonInfo::MAX_IPS || !slot || !*slot) {
                info.setMetadataIP(i, ip);
                break;
            }
            if (std::strcmp(slot, ip) == 0)
                break;
        }
    }
    // A loop-back address in the description of another machine would lead back to this one, so it
    // is taken out; for a local server it stays unless VELORIN_NO_LOOPBACK is set.
    if (!info.isLocal() || noLoopback()) {
        for (int data = 0; data < 2; ++data) {
            std::vector<std::string> kept;
            unsigned used = 0;
            for (; used < VelorinDaemonInfo::MAX_IPS; ++used) {
                const char* slot = data ? info.getDataIP(used) : info.getMetadataIP(used);
                if (!slot || !*slot)
                    break;
                if (!VelorinOS::isLoopBackIP(slot))
                    kept.push_back(slot);
            }
            for (unsigned i = 0; i < used; ++i) {
                const char* value = i < kept.size() ? kept[i].c_str() : "";
                if (data)
                    info.setDataIP(i, value);
                else
                    info.setMetadataIP(i, value);
            }
        }
    }
    // A port of 0 and an empty database count as not given. Filling in the database here matters
    // to getServers, which compares it with the name it was asked for.
    if (info.getNodePort() == 0)
        info.setNodePort(DEFAULT_NODE_PORT);
    if (!*info.getDatabase())
        info.setDatabase(DEFAULT_DATABASE);
}

// ---------------------------------------------------------------------------
// The list

void VelorinMulticastClient::add(const VelorinDaemonInfo& info)
{
    CoMutexGuard guard(_listLock);
    // The scan ends at the first entry for the same server. An updated entry stays in its place;
    // the list is sorted only after an addition.
    for (VelorinDaemonInfo& entry : _list) {
        if (!info.isSameServer(entry))
            continue;
        // Observers are told while the list lock is held, so they hear of changes in the order in
        // which the changes were made.
        if (refreshEntry(entry, info))
            notifyObservers(Observer::UPDATED, info);
        return;
    }
    MC_TRACE1("Velorin Multicast: adding '%s'", info.getStorageId());
    _list.push_back(info);
    _list.sort([](const VelorinDaemonInfo& a, const VelorinDaemonInfo& b) { return a < b; });
    notifyObservers(Observer::ADDED, info);
}

void VelorinMulticastClient::remove(const VelorinServerId& id)
{
    const VelorinServerId resolved = withResolvedHost(id);
    CoMutexGuard guard(_listLock);
    for (auto it = _list.begin(); it != _list.end(); ++it) {
        if (!it->isSameServer(resolved))
            continue;
        // The copy is needed because the observers are told after the entry has been erased.
        const VelorinDaemonInfo removed(*it);
        _list.erase(it);
        MC_TRACE1("Velorin Multicast: Removing '%s'", id.getStorageId());
        notifyObservers(Observer::REMOVED, removed);
        return;
    }
}

void VelorinMulticastClient::setServers(VelorinDaemonInfoList& list)
{
    CoMutexGuard guard(_listLock);
    // Entries are overwritten pairwise, then the surplus is erased or the rest appended: with five
    // old and three new servers, three are overwritten and two erased. The result keeps the order
    // of the given list, and no observer is told.
    auto target = _list.begin();
    auto source = list.begin();
    for (; source != list.end() && target != _list.end(); ++source, ++target)
        *target = *source;
    _list.erase(target, _list.end());
    for (; source != list.end(); ++source)
        _list.push_back(*source);
}

void VelorinMulticastClient::resync()
{
    const uint64_t now = Velorin::CoTime::getTime();
    // A server is dropped after two silent periods, so one missed announcement does not cost it
    // its place. With 300 seconds, the limit is 600; as the check runs about every 300 seconds, a
    // silent server is gone after at most about 900.
    const uint64_t span = 2 * static_cast<uint64_t>(s_resyncTime);
    // The times are unsigned: if now were smaller than the span, the subtraction would wrap to a
    // huge threshold and empty the list.
    const uint64_t threshold = now > span ? now - span : 0;
    if (s_debug >= 2) {
        const std::string since = Velorin::CoTime::getTimeStr(threshold);
        MC_LOG(postDebug)("Velorin Multicast: discarding servers inactive since %s", since.c_str());
    }
    {
        CoMutexGuard guard(_listLock);
        for (auto it = _list.begin(); it != _list.end();) {
            if (it->getLastUpdate() < threshold) {
                MC_TRACE1("Velorin Multicast: discarding '%s'", it->getStorageId());
                it = _list.erase(it);
            } else {
                ++it;
            }
        }
    }
    _nextResync = now + static_cast<uint64_t>(s_resyncTime);
}

void VelorinMulticastClient::connectedTo(const VelorinServerId& id)
{
    const VelorinServerId resolved = withResolvedHost(id);
    {
        // A connection proves that the server is alive, so its last-seen time moves on as if it
        // had been heard. This block gives the lock back before send takes the interfaces lock;
        // the receive path takes the two in the opposite order, and holding both here could
        // deadlock.
        CoMutexGuard guard(_listLock);
        for (VelorinDaemonInfo& entry : _list) {
            if (entry.isSameServer(resolved)) {
                entry.update();
                return;
            }
        }
    }
    // The server is not in the list yet, so it is asked for a description at its own address. The
    // original id is used, as send takes the host as text.
    VelorinDaemonInfo request;
    request.setDatabase(id.getDB());
    request.setStorageId(id.getStorageId());
    try {
        send(VelorinMulticastProtocol::REQUEST_FIND_SERVERS, request.toAttrStream(), id.getIPAddr(), 0);
    } catch (const CoException& e) {
        MC_LOG(postWarning)("Could not broadcast discovery request: %s", e.what());
    }
}

void VelorinMulticastClient::find(const char* storageId)
{
    if (!storageId || !*storageId)
        return;
    // The request only goes out here. An answer comes in later through receive and add, so the
    // server is not in the list yet when this returns.
    VelorinDaemonInfo request;
    request.setStorageId(storageId);
    try {
        send(VelorinMulticastProtocol::REQUEST_FIND_SERVERS, request.toAttrStream(), nullptr, 0);
    } catch (const CoException& e) {
        MC_LOG(postWarning)("Could not broadcast discovery request: %s", e.what());
    }
}

void VelorinMulticastClient::refresh(const char* database)
{
    rcAttrStream data;
    // Without a database the request carries no attributes at all, so it is not narrowed to one.
    if (database) {
        VelorinDaemonInfo request;
        request.setDatabase(database);
        data = request.toAttrStream();
    }
    try {
        send(VelorinMulticastProtocol::REQUEST_FIND_SERVERS, data, nullptr, 0);
    } catch (const CoException& e) {
        MC_LOG(postWarning)("Could not broadcast discovery request: %s", e.what());
    }
}

bool VelorinMulticastClient::resolve(const VelorinServerId& id, VelorinDaemonInfo& info) const
{
    MC_LOG(postDebug)("Resolving VelorinServerId( '%s' [%s:%d/%s] )", id.getStorageId(), id.getIPAddr(), id.getPort(),
                      id.getDB());
    // Only the list is searched and nothing is sent. info is written on a match alone; when the
    // result is false it still holds what the caller had in it.
    const VelorinServerId resolved = withResolvedHost(id);
    CoMutexGuard guard(_listLock);
    for (const VelorinDaemonInfo& entry : _list) {
        if (!entry.isSameServer(resolved))
            continue;
        info = entry;
        if (s_debug >= 1) {
            MC_LOG(postDebug)("Resolved VelorinServerId( '%s' [%s:%d/%s] ):\n Display Name: %s\n Storage Id  : %s\n"
                              " Ports       : %u / %u\n Metadata IPs: %s\n Data IPs    : %s",
                              id.getStorageId(), id.getIPAddr(), id.getPort(), id.getDB(), entry.getDisplayName(),
                              entry.getStorageId(), static_cast<unsigned>(entry.getNodePort()),
                              static_cast<unsigned>(entry.getFramePort()), listAddresses(entry, false).c_str(),
                              listAddresses(entry, true).c_str());
        }
        return true;
    }
    MC_LOG(postDebug)("Unable to resolve VelorinServerId( '%s' [%s:%d/%s] )", id.getStorageId(), id.getIPAddr(),
                      id.getPort(), id.getDB());
    if (s_debug >= 1) {
        for (const VelorinDaemonInfo& entry : _list)
            MC_LOG(postDebug)("Candidate on %s: '%s'", entry.getDisplayName(), entry.getStorageId());
    }
    return false;
}

void VelorinMulticastClient::dump()
{
    VelorinMulticastClient* client = _getInstance(false);
    if (!client)
        return;
    // The list is copied so that slow output does not hold the lock and block discovery.
    VelorinDaemonInfoList copy;
    {
        CoMutexGuard guard(client->_listLock);
        copy = client->_list;
    }
    for (const VelorinDaemonInfo& entry : copy)
        std::printf("%s\t%s\t%s\t%s\n", entry.getDisplayName(), entry.getDatabase(), entry.getStorageId(),
                    entry.getMetadataIP(0));
}

// ---------------------------------------------------------------------------
// Sending (only from the private sockets)

void VelorinMulticastClient::send(VelorinMulticastProtocol::RequestType type, const rcAttrStream& data,
                                  const char* host, unsigned port)
{
    // Built once before the lock is taken; the same bytes go out on each interface.
    const std::string datagram = VelorinMulticastProtocol::create(type, data);
    const char* typeName = VelorinMulticastProtocol::getRequestTypeStr(type);
    bool sent = false;
    CoMutexGuard guard(_interfacesLock);
    // Without a host, the datagram goes out on each usable interface, and a failure on one is
    // logged without stopping the others. With a host, the first interface that sends it ends the
    // loop; failures before that are silent, since another interface may have the route, and a
    // single warning follows when none worked.
    for (Interface* entry : _interfaces) {
        if (entry->_toBeDropped || !entry->_socket)
            continue;
        MC_TRACE1("Velorin Multicast: Sending '%s' to '%s:%u' on %s", typeName, host ? host : _scope.c_str(),
                  port ? port : _port, entry->_interface.getName());
        MC_TRACE2("Velorin Multicast: Sending '%s'", velorinEscapedText(datagram.data(), datagram.size()).c_str());
        try {
            CoMutexGuard socketGuard(entry->_socketLock);
            entry->_socket->send(datagram.data(), datagram.size(), host, port);
            if (host) {
                sent = true;
                break;
            }
        } catch (const CoException& e) {
            if (!host)
                MC_LOG(postWarning)("Could not broadcast %s request on %s: %s", typeName,
                                    entry->_interface.getName(), e.what());
        }
    }
    if (host && !sent)
        MC_LOG(postWarning)("Could not unicast %s request to %s: %s", typeName, host,
                            Velorin::CoNetworkUtil::strerror(Velorin::CoNetworkUtil::ERROR_EHOSTUNREACH).c_str());
}

// ---------------------------------------------------------------------------
// Queries

int VelorinMulticastClient::getServers(VelorinDaemonInfoList* list, const char* database, const char* host,
                                       unsigned port)
{
    {
        // One query at a time, and only before the thread runs.
        CoMutexGuard query(_queryLock);
        // Once the thread runs, it keeps the list current, and a call just reads the list below.
        // Before that, this call does the thread's work itself: it sends the request and reads the
        // sockets through receive.
        if (!_thread.load()) {
            const char* where = host ? host : "<network>";
            MC_TRACE1("Velorin Multicast: finding servers on %s:%u", where, _port);
            {
                CoMutexGuard guard(_listLock);
                // Emptied first, so that an entry found in the loop below means that a server has
                // been heard since.
                _list.clear();
            }
            rcAttrStream data;
            if (database) {
                VelorinDaemonInfo request;
                request.setDatabase(database);
                data = request.toAttrStream();
            }
            send(VelorinMulticastProtocol::REQUEST_FIND_SERVERS, data, host, port);
            // One second in microseconds for the whole wait, however many datagrams arrive in it.
            const uint64_t deadline = Velorin::CoTime::getTime() + 1000000;
            for (;;) {
                {
                    // The break leaves the waiting loop, not just this block. The list is checked
                    // again after each successful receive, because a removal message also counts
                    // as handled but adds no entry.
                    CoMutexGuard guard(_listLock);
                    if (!_list.empty())
                        break;
                }
                if (s_debug >= 2) {
                    const std::string until = Velorin::CoTime::getTimeStr(deadline);
                    MC_LOG(postDebug)("Velorin Multicast: waiting on sockets until %s", until.c_str());
                }
                const uint64_t now = Velorin::CoTime::getTime();
                if (now >= deadline || !receive(static_cast<int64_t>(deadline - now))) {
                    MC_LOG(postDebug)("Unable to find a Velorin daemon on %s (time-out).", host ? host : _scope.c_str());
                    return 0;
                }
            }
            // One server is enough, as it is asked for the others it knows. It is copied so that
            // this network call runs without the list lock.
            VelorinDaemonInfo first;
            {
                CoMutexGuard guard(_listLock);
                first = _list.front();
            }
            fetchListFromServer(first, database);
        }
    }

    if (list)
        list->clear();
    // With a null list the servers are only counted, which is all startThread needs. Database
    // names must match exactly, including case.
    int count = 0;
    CoMutexGuard guard(_listLock);
    for (const VelorinDaemonInfo& entry : _list) {
        if (database && std::strcmp(entry.getDatabase(), database) != 0)
            continue;
        ++count;
        if (list)
            list->push_back(entry);
    }
    return count;
}

void VelorinMulticastClient::fetchListFromServer(const VelorinDaemonInfo& info, const char* database)
{
    VelorinServerId id = info.getServerId();
    MC_TRACE1("Velorin Multicast: fetching servers list from '%s'.", id.getId());
    // The reply is fetched and decoded before the list lock is taken, so a slow server does not
    // block the list. If the call throws, the list stays as it was.
    const std::string reply = fetchDaemonList(info);
    VelorinDaemonInfoList servers;
    VelorinMulticastProtocol::decode(reply, servers, database);
    MC_TRACE1("Velorin Multicast: fetched %ld servers from '%s'.", static_cast<long>(servers.size()), id.getId());
    // Null, because these descriptions were passed on by another server, whose address must not be
    // entered as theirs. Loop-back addresses are still taken out and defaults filled in.
    for (VelorinDaemonInfo& server : servers)
        fixVelorinDaemonInfo(server, nullptr);

    // Each server is added or updated as add does, but under one hold of the
    // list lock, with the list sorted once at the end, and with the entry of
    // the same server found through its storage id (or, without one, its
    // database and host UUID) rather than by a scan of the whole list: a
    // list of n servers costs about n steps, not n times the list's length.
    // Only servers known by their addresses alone are still compared with
    // each such entry.
    typedef VelorinDaemonInfoList::iterator Entry;
    CoMutexGuard guard(_listLock);
    // The indexes hold list iterators, which stay valid while entries are appended or updated.
    // They are usable only within this one hold of the lock, as another thread could erase entries
    // afterwards.
    std::unordered_map<std::string, Entry> byStorageId;
    std::map<std::pair<std::string, std::string>, Entry> byHostUUID;
    std::vector<Entry> byAddress;
    // The first entry of each key in list order is the one isSameServer
    // would meet first; entries keep their keys when they are updated.
    const auto learn = [&](Entry e) {
        // The lookups below pick an index by the same rule: storage id first, then database with
        // host UUID, then addresses. The two must be changed together, or a known server would be
        // missed and added a second time.
        if (*e->getStorageId())
            byStorageId.emplace(e->getStorageId(), e);
        else if (*e->getHostUUID())
            byHostUUID.emplace(std::make_pair(std::string(e->getDatabase()), std::string(e->getHostUUID())), e);
        else
            byAddress.push_back(e);
    };
    for (Entry e = _list.begin(); e != _list.end(); ++e)
        learn(e);
    bool added = false;
    for (const VelorinDaemonInfo& server : servers) {
        Entry found = _list.end();
        if (*server.getStorageId()) {
            const auto it = byStorageId.find(server.getStorageId());
            if (it != byStorageId.end())
                found = it->second;
        } else if (*server.getHostUUID()) {
            const auto it =
                byHostUUID.find(std::make_pair(std::string(server.getDatabase()), std::string(server.getHostUUID())));
            if (it != byHostUUID.end())
                found = it->second;
        } else {
            // Without a storage id or host UUID there is no key to look up, so isSameServer
            // compares the addresses with the few entries of the same kind.
            for (Entry e : byAddress) {
                if (server.isSameServer(*e)) {
                    found = e;
                    break;
                }
            }
        }
        if (found != _list.end()) {
            if (refreshEntry(*found, server))
                notifyObservers(Observer::UPDATED, server);
            continue;
        }
        MC_TRACE1("Velorin Multicast: adding '%s'", server.getStorageId());
        _list.push_back(server);
        // The new entry is indexed at once, so a server that occurs twice in the reply updates it
        // the second time instead of being added again.
        learn(std::prev(_list.end()));
        added = true;
        notifyObservers(Observer::ADDED, server);
    }
    // Updates alone leave the order as it is, just as in add.
    if (added)
        _list.sort([](const VelorinDaemonInfo& a, const VelorinDaemonInfo& b) { return a < b; });
}
