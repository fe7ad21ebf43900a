/*
 * Serves remote calls over TCP from an event loop. Each connection gets a Client, which cuts the
 * bytes it reads into request lines, has processCommand() run them, and writes the reply from the
 * server's shared result_, queueing what the socket does not take. "_login" has to succeed before
 * other commands are let through. The deadlines for logging in, for stalled writes and for resting
 * the listener share one timer. A dropped client is closed and unregistered at once but stays in
 * clients_ until the next accept or the server's end, so loops over clients_ may drop clients as
 * they go.
 */
#include "rcServerContext.h"

#include "CoException.h"
#include "CoIoTcpDescriptor.h"
#include "CoMsg.h"
#include "macros.h"
#include "osEnv.h"

#include "CoSocketCompat.h"

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <algorithm>
#include <unordered_map>

namespace Velorin {

namespace {

// A macro, so that the file and line are those of the place that logs.
#define LOG_ERROR CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)

// Set in a process forked for one connection, so that clients made later in
// that process start logged in.
const char* const CONNINFO_VARIABLE = "KZ_RC_CONNINFO";

#ifdef _WIN32
int currentPid() { return ::_getpid(); }
#else
pid_t currentPid() { return ::getpid(); }
#endif

// Accept failures for want of descriptors or memory: they pass with time.
bool isResourceShortage(int error)
{
#ifdef _WIN32
    return error == WSAEMFILE || error == WSAENOBUFS;
#else
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
#endif
}

std::string acceptErrorText(int error)
{
#ifdef _WIN32
    return coSocketErrorText(error);
#else
    return strerror(error);
#endif
}

// Monotonic milliseconds, for deadlines that must not follow the wall clock.
int64_t nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// An emptied reply queue keeps at most this much of its block.
const size_t QUEUE_KEEP = 64 * 1024;

std::string format(const char* fmt, int value)
{
    char text[64];
    snprintf(text, sizeof text, fmt, value);
    return text;
}

// The object id of a request: base-10 strtol of the field, the common case
// of a few plain digits without calling it.
int objectId(const char* text)
{
    int value = 0;
    const char* p = text;
    // Nine digits at most keep value at or below 999,999,999, inside an int.
    for (; *p >= '0' && *p <= '9' && p - text < 9; ++p)
        value = value * 10 + (*p - '0');
    // "12" is answered here; "-3", "12x", ten digits or an empty field go on to strtol.
    if (*p == '\0' && p != text)
        return value;
    return static_cast<int>(strtol(text, nullptr, 10));
}

} // namespace

// --- clients ----------------------------------------------------------------

rcServerContext::Client::Client(CoIoTcpDescriptor* descriptor, rcServerContext& server)
    : CoIoHandler(READ | EXCEPTION), descriptor_(descriptor), server_(server), connInfo_(0),
      currentMethod_(nullptr), bytesBeforeLogin_(0), outSent_(0), acceptedAtMs_(nowMs()), lastWriteMs_(0),
      lineBytes_(0), lastActivity_(server.reads_)
{
    command_.reset();
    // Only a session forked for this connection inherits the login of the
    // process that accepted it; a plain server never trusts the variable.
    if (!server_.inForkedSession())
        return;
    const char* inherited = OsEnv::getVariable(CONNINFO_VARIABLE);
    if (!inherited)
        return;
    // No descriptor is needed here: setConnectionInfo() puts in the peer's address when it takes
    // the record over.
    const rcConnectionInfo record(inherited, nullptr);
    if (record.isValid())
        setConnectionInfo(record);
    else
        LOG_ERROR("Invalid client login information");
}

rcServerContext::Client::~Client() {}

const CoIoDescriptor* rcServerContext::Client::descriptor() const
{
    return descriptor_.get();
}

CoIoDescriptor* rcServerContext::Client::descriptor()
{
    return descriptor_.get();
}

void rcServerContext::Client::setConnectionInfo(const rcConnectionInfo& record)
{
    // The login time comes from this server's clock; setClientInfo() leaves it as set here.
    connInfo_.setTimestamp(static_cast<unsigned>(time(nullptr)));
    connInfo_.setClientInfo(record, descriptor_.get());
    connInfo_.logConnection();
}

// Closes the socket and gives the buffers back, but leaves the client registered and in clients_;
// drop() also unregisters it.
void rcServerContext::Client::closeConnection()
{
    descriptor_->close();
    // What a long line or a peer that did not read left behind goes now,
    // not when the client object goes.
    command_.reset();
    command_.trim();
    lineBytes_ = 0;
    // clear() would keep the block, so the queue is swapped with an empty string.
    std::string().swap(outQueue_);
    outSent_ = 0;
}

bool rcServerContext::Client::breakConnection(const char* why)
{
    LOG_ERROR("%s", why);
    closeConnection();
    return false;
}

// Ends a client from outside its read handler, or from a reply written within it. The object is
// not deleted, because one of its own methods may still be running; handleConnection() deletes it
// later.
void rcServerContext::Client::drop(const char* why)
{
    LOG_ERROR("%s", why);
    closeConnection();
    server_.unregisterIOHandler(this);
}

// Takes one buffer from the socket and runs each complete line in it, so a single read may run
// several commands. An unfinished line stays in command_ for the next read.
bool rcServerContext::Client::handleRead()
{
    char buffer[8191];
    const int n = descriptor_->nonBlockingRead(buffer, sizeof buffer);
    if (n < 0) {
        closeConnection();
        return false;
    }
    // reads_ counts the reads of all clients and serves as a clock: the client with the smaller
    // stamp has been quiet for longer.
    lastActivity_ = ++server_.reads_;
    // The parser takes the bytes a line at a time; the caps count every byte.
    for (int i = 0; i < n;) {
        size_t avail = static_cast<size_t>(n - i);
        // Asked again on each turn, since a login line lifts the cap for the bytes that follow it
        // in the same buffer.
        if (!isLoggedIn()) {
            if (bytesBeforeLogin_ >= MAX_BYTES_BEFORE_LOGIN)
                return breakConnection("Too much data before login, breaking connection");
            // The parser gets no more than the cap leaves room for. Exactly the cap is allowed;
            // the connection breaks when a further byte is waiting on the next turn.
            const size_t room = MAX_BYTES_BEFORE_LOGIN - bytesBeforeLogin_;
            if (avail > room)
                avail = room;
        }
        bool complete = false;
        const size_t used = command_.appendChars(buffer + i, avail, complete);
        i += static_cast<int>(used);
        if (!isLoggedIn())
            bytesBeforeLogin_ += used;
        // The bytes of the line, its LF left out.
        lineBytes_ += complete ? used - 1 : used;
        // Tested before the line is run, so a line over the limit is refused even if its LF came
        // in the same read.
        if (lineBytes_ > server_.limits_.maxLineBytes)
            return breakConnection("Request line too long, breaking connection");
        if (!complete)
            continue;
        lineBytes_ = 0;

        // Remembered now because command_ is reset before the last test of this loop needs the
        // answer.
        const bool isLogin = strcmp(command_.method(), rcSysCalls::CALL_LOGIN) == 0;
        if (!isLoggedIn() && !isLogin)
            return breakConnection("Invalid client info, breaking connection");

        server_.processCommand(command_, this);
        // A null current method means that the method or the object was not found, and that error
        // goes out at once. A method with delayed return is answered through
        // returnFromDelayedCommand() instead.
        if (command_.type() == rcCommand::TYPE_SYNC &&
            (!currentMethod_ || currentMethod_->getMethodType() == rcMethod::TYPE_DIRECT_RETURN))
            writeReply(server_.result_);  // the value the command left
        command_.reset();
        // A long line's buffers go back once it is handled.
        command_.trim();
        // result_ is shared by all clients; the reset keeps one command's value out of another's
        // reply.
        server_.result_.reset();
        server_.result_.trim();
        // Dropped while its command ran (a reply queue past the bound).
        if (!descriptor_->isValid())
            return false;

        // A failed login ends the connection, after writeReply() has had its turn with the error
        // text.
        if (isLogin && !isLoggedIn())
            return breakConnection("Invalid client info, breaking connection");
    }
    return true;
}

bool rcServerContext::Client::handleWrite()
{
    if (queuedBytes() > 0) {
        // The write reports its count as an int, so a single call offers at most INT_MAX bytes.
        const size_t left = queuedBytes();
        const int n = descriptor_->nonBlockingWrite(outQueue_.data() + outSent_,
                                                    left > INT_MAX ? INT_MAX : static_cast<unsigned>(left));
        if (n < 0) {
            // The replies are lost; the read side ends the connection.
            LOG_ERROR("%s", descriptor_->lastError().c_str());
            outQueue_.clear();
            outSent_ = 0;
        } else if (n > 0) {
            // The sent part is only stepped over here, which spares moving the rest of the queue
            // after each partial write.
            outSent_ += static_cast<size_t>(n);
            // Only bytes really taken push the stall deadline on; a write of 0 bytes leaves it
            // where it was.
            lastWriteMs_ = nowMs();
            server_.wakeBy(lastWriteMs_ + server_.limits_.writeStallMs);
        }
    }
    if (queuedBytes() == 0) {
        outQueue_.clear();
        outSent_ = 0;
        if (outQueue_.capacity() > QUEUE_KEEP)
            std::string().swap(outQueue_);
        // A socket with room is ready for writing all the time, so with an empty queue the loop
        // would call this handler on each pass.
        setMask(mask() & ~WRITE);
    } else if (outSent_ >= QUEUE_KEEP && outSent_ >= outQueue_.size() / 2) {
        // The sent front is cut off once it is at least 64 KiB and half of the queue, so no more
        // bytes are moved than were sent. With 200,000 bytes queued, 70,000 sent stay in place and
        // 100,000 are cut.
        outQueue_.erase(0, outSent_);
        outSent_ = 0;
    }
    return true;
}

bool rcServerContext::Client::handleException()
{
    LOG_ERROR("%s", descriptor_->lastError().c_str());
    // The loop drops the handler: nobody would serve the connection again.
    closeConnection();
    return true;
}

bool rcServerContext::Client::returnFromDelayedCommand(rcResult& result)
{
    if (!currentMethod_ || currentMethod_->getMethodType() != rcMethod::TYPE_DELAYED_RETURN) {
        LOG_ERROR("Trying to do a delayed return for a client that isn't waiting for it.");
        return false;
    }
    // Answered: a second return for the same command would be taken by the
    // peer as the reply to its next one.
    currentMethod_ = nullptr;
    return writeReply(result);
}

// Keeps replies in order: the socket is tried directly only when nothing is queued, otherwise the
// line joins the end of the queue. False means that this reply was neither fully written nor
// queued.
bool rcServerContext::Client::writeReply(const rcResult& result)
{
    if (!descriptor_->isValid())
        return false;
    // Written into the server's line buffer, which keeps its block from
    // reply to reply.
    std::string& line = server_.replyLine_;
    line.clear();
    result.appendEscapedCommand(line);
    // The destructor runs on each way out, after the line has been copied to the queue, so one
    // huge reply does not leave its block with the server.
    struct KeepUsual {
        std::string& line;
        ~KeepUsual()
        {
            if (line.capacity() > QUEUE_KEEP)
                std::string().swap(line);
        }
    } keepUsual{line};
    size_t written = 0;
    if (queuedBytes() == 0) {
        // A reply line nearly always fits the socket's buffer at once.
        const int n = descriptor_->nonBlockingWrite(line.data(), static_cast<unsigned>(line.size()));
        if (n < 0) {
            LOG_ERROR("%s", descriptor_->lastError().c_str());
            return false;
        }
        written = static_cast<size_t>(n);
        if (written == line.size())
            return true;
        outQueue_.clear();
        outSent_ = 0;
        // The stall clock starts when the queue stops being empty. Replies added later do not
        // restart it, so a peer cannot put off the deadline by sending more requests.
        lastWriteMs_ = nowMs();
        server_.wakeBy(lastWriteMs_ + server_.limits_.writeStallMs);
    } else if (queuedBytes() + line.size() > server_.limits_.maxQueuedBytes) {
        // Earlier replies are still unsent: the peer does not read.
        char text[160];
        // The bound is tested only while earlier replies wait, so a single reply larger than the
        // bound can still go out.
        snprintf(text, sizeof text, "Client %u does not read its replies (%zu bytes queued), breaking connection",
                 getId(), queuedBytes());
        drop(text);
        return false;
    }
    // If the socket took 400 bytes of a 1000-byte line, the 600 from offset 400 are queued; behind
    // earlier replies, written is 0 and the whole line is.
    outQueue_.append(line, written, std::string::npos);
    setMask(mask() | WRITE);
    return true;
}

// --- server -----------------------------------------------------------------

rcServerContext::rcServerContext(int port)
    : rcAppContext(), CoIoTcpServerHandler(port, 0, 0), currentClient_(nullptr), isValid_(false),
      creatorPid_(currentPid()), tablesMutex_(true), nextTimerMs_(INT64_MAX), acceptResumeMs_(0),
      acceptShortageLogged_(false), reads_(0)
{
    const std::string& error = CoIoTcpServerHandler::descriptor()->lastError();
    // A port that cannot be opened shows as an error text on the descriptor. The server then stays
    // invalid: no system calls are registered and the listener does not join the loop.
    if (!error.empty()) {
        LOG_ERROR("Unable to set-up port %d to accept connections: %s", port, error.c_str());
        return;
    }
    initSC();
}

rcServerContext::rcServerContext(int minPort, int maxPort)
    : rcAppContext(), CoIoTcpServerHandler(minPort, maxPort, 0, 0), currentClient_(nullptr), isValid_(false),
      creatorPid_(currentPid()), tablesMutex_(true), nextTimerMs_(INT64_MAX), acceptResumeMs_(0),
      acceptShortageLogged_(false), reads_(0)
{
    const std::string& error = CoIoTcpServerHandler::descriptor()->lastError();
    if (!error.empty()) {
        LOG_ERROR("Unable to find port in range %d to %d accept connections: %s", minPort, maxPort, error.c_str());
        return;
    }
    initSC();
}

rcServerContext::~rcServerContext()
{
    for (Client* client : clients_) {
        // Unregistered before it is deleted, so the loop keeps no pointer to a freed client.
        unregisterIOHandler(client);
        delete client;
    }
    clients_.clear();
    currentClient_ = nullptr;
}

void rcServerContext::logOutCurrentClient()
{
    // Only the validity flag changes; the fields of the record stay readable.
    if (currentClient_)
        currentClient_->connInfo_.setValid(false);
}

void rcServerContext::initSC()
{
    isValid_ = true;
    // The system calls go in before the listener, so they are there for the first client.
    rcSysCalls::registerSysCallHandler(*this);
    // The listening socket is a blocking one: it must be registered once
    // only, or a second dispatch in one pass would block in accept.
    registerIOHandler(static_cast<CoIoTcpServerHandler*>(this));
}

bool rcServerContext::login(const rcConnectionInfo&)
{
    return true;
}

bool rcServerContext::inForkedSession() const
{
    // A forked child inherits creatorPid_ from its parent, while its own process id differs. The
    // cast is there because forkOnConnection() is not a const method.
    return const_cast<rcServerContext*>(this)->forkOnConnection() && currentPid() != creatorPid_;
}

bool rcServerContext::handleConnection(CoIoTcpDescriptor* descriptor)
{
    // Deletes the clients closed since the last accept. Going from the end to the front, an erase
    // moves only entries that were already looked at.
    for (size_t i = clients_.size(); i-- > 0;) {
        Client* client = clients_[i];
        if (client->descriptor_->isValid())
            continue;
        unregisterIOHandler(client);
        clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
        // Otherwise getCurrentClientId() would read a freed client until the next command.
        if (currentClient_ == client)
            currentClient_ = nullptr;
        delete client;
    }
    // Replies are never written waiting: a peer that stops reading must not
    // hold up the loop.
#ifdef _WIN32
    u_long nonBlocking = 1;
    ::ioctlsocket(static_cast<CoSocket>(descriptor->id()), FIONBIO, &nonBlocking);
#else
    const int flags = fcntl(descriptor->id(), F_GETFL);
    if (flags != -1 && !(flags & O_NONBLOCK))
        fcntl(descriptor->id(), F_SETFL, flags | O_NONBLOCK);
#endif
    // Both make room before the new client joins the list, so the newcomer is not the one closed.
    // With a limit of 10 and 10 logins pending, the oldest goes and the newcomer is the tenth.
    closeOldestPendingLogin();
    closeForRoom();
    Client* client = new Client(descriptor, *this);
    clients_.push_back(client);
    registerIOHandler(client);
    // A client that inherited its login needs no login deadline.
    if (!client->isLoggedIn())
        wakeBy(client->acceptedAtMs_ + limits_.loginTimeoutMs);
    return true;
}

void rcServerContext::closeOldestPendingLogin()
{
    size_t pending = 0;
    Client* oldest = nullptr;
    for (Client* client : clients_) {
        if (client->descriptor_->isValid() && !client->isLoggedIn()) {
            ++pending;
            // clients_ is in order of acceptance, so the first match is the oldest.
            if (!oldest)
                oldest = client;
        }
    }
    if (oldest && pending >= limits_.maxPendingLogins)
        oldest->drop("Too many connections waiting to log in, breaking the oldest");
}

size_t rcServerContext::connectionCap() const
{
    if (limits_.maxConnections > 0)
        return limits_.maxConnections;
    uint64_t limit = 1024;
#ifndef _WIN32
    rlimit descriptors;
    if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0)
        limit = descriptors.rlim_cur == RLIM_INFINITY ? (uint64_t(1) << 20) : descriptors.rlim_cur;
#endif
    // Half of the descriptors, and at least 64, are left for the rest of the process, with a floor
    // of 4 connections. A limit of 1024 gives 512, 100 gives 36, and 66 gives 4.
    const uint64_t reserve = std::max<uint64_t>(limit / 2, 64);
    return limit > reserve + 4 ? static_cast<size_t>(limit - reserve) : 4;
}

// Finds the open connection of an address whose last read lies furthest back; on a tie the one
// accepted first wins. count gets the number of open connections of that address, except left out,
// and 0 goes with a null result.
rcServerContext::Client* rcServerContext::leastActiveOf(const std::string& address, const Client* except,
                                                        size_t& count) const
{
    count = 0;
    Client* found = nullptr;
    for (Client* client : clients_) {
        if (client == except || !client->descriptor_->isValid() || client->address_ != address)
            continue;
        ++count;
        if (!found || client->lastActivity_ < found->lastActivity_)
            found = client;
    }
    return found;
}

void rcServerContext::closeForRoom()
{
    const size_t cap = connectionCap();
    size_t open = 0;
    for (Client* client : clients_)
        open += client->descriptor_->isValid() ? 1 : 0;
    // One close per accept is enough to stop the number from growing.
    if (open < cap)
        return;
    // The address that holds the most connections gives up the one that
    // was active least recently; connections not logged in yet count as
    // one address of their own.
    std::unordered_map<std::string, size_t> perAddress;
    for (Client* client : clients_)
        if (client->descriptor_->isValid())
            ++perAddress[client->address_];
    // Points to a key inside perAddress, so the map must stay unchanged until the message is
    // written.
    const std::string* busiest = nullptr;
    size_t most = 0;
    for (const auto& entry : perAddress) {
        if (entry.second > most) {
            most = entry.second;
            busiest = &entry.first;
        }
    }
    size_t held = 0;
    // The cap is at least 1, so at this point an open connection exists and neither busiest nor
    // the victim is null. With three connections from one address and two from another, the first
    // address loses one.
    Client* victim = leastActiveOf(*busiest, nullptr, held);
    char text[200];
    snprintf(text, sizeof text, "Too many connections (%zu), breaking the least recently active one from '%s'",
             open, busiest->empty() ? "(not logged in)" : busiest->c_str());
    victim->drop(text);
}

void rcServerContext::loggedIn(Client* client)
{
    // Without its IPv6 prefix, an IPv4 peer counts as the same address whichever way it connected.
    client->address_ = CoIoTcpDescriptor::skipIPv4InIPv6Prefix(client->connInfo_.getIpAddr().c_str());
    // An empty address_ marks a client that has not logged in, so an unknown address needs a text
    // of its own.
    if (client->address_.empty())
        client->address_ = "?";
    size_t same = 0;
    Client* victim = leastActiveOf(client->address_, client, same);
    // The new client is left out of the count and cannot be the victim. With a limit of 8 and 8
    // others from the address, one is dropped and 8 remain.
    if (victim && same >= limits_.maxLoggedInPerAddress) {
        char text[200];
        snprintf(text, sizeof text,
                 "Too many connections from '%s' (%zu), breaking the least recently active one",
                 client->address_.c_str(), same + 1);
        victim->drop(text);
    }
}

bool rcServerContext::handleRead()
{
    const bool keep = CoIoTcpServerHandler::handleRead();
    const int error = lastAcceptError();
    if (isResourceShortage(error)) {
        // The pending connection keeps the listener ready: rest it instead
        // of failing the same accept on every pass.
        if (!acceptShortageLogged_) {
            CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)(
                "Cannot accept connections: %s; retrying every %d ms", acceptErrorText(error).c_str(),
                static_cast<int>(limits_.acceptBackoffMs));
            // One warning per shortage: the flag is cleared when an accept goes through without
            // error, not by errors of another kind.
            acceptShortageLogged_ = true;
        }
        acceptResumeMs_ = nowMs() + limits_.acceptBackoffMs;
        // An empty mask stops events for the listener until onTimer() restores it; the wakeBy()
        // below makes sure that this happens.
        setMask(0);
        wakeBy(acceptResumeMs_);
    } else if (error == 0) {
        acceptShortageLogged_ = false;
    }
    return keep;
}

void rcServerContext::setClientLimits(const ClientLimits& limits)
{
    limits_ = limits;
    // Deadlines already running are looked at again under the new limits.
    nextTimerMs_ = 0;
}

// Only moves the next wake-up forward. A deadline that has become void costs one extra pass, as
// onTimer() works out the next one afresh.
void rcServerContext::wakeBy(int64_t atMs)
{
    if (atMs < nextTimerMs_)
        nextTimerMs_ = atMs;
}

// Returns the milliseconds until it wants to be called again, or -1 without a deadline. The early
// returns spare the walk over the clients while nothing is due.
int64_t rcServerContext::onTimer()
{
    if (nextTimerMs_ == INT64_MAX)
        return -1;
    const int64_t now = nowMs();
    if (now < nextTimerMs_)
        return nextTimerMs_ - now;

    int64_t next = INT64_MAX;
    if (acceptResumeMs_ != 0) {
        if (now >= acceptResumeMs_) {
            acceptResumeMs_ = 0;
            setMask(READ | EXCEPTION);
        } else {
            next = acceptResumeMs_;
        }
    }
    for (Client* client : clients_) {
        if (!client->descriptor_->isValid())
            continue;
        if (!client->isLoggedIn()) {
            const int64_t due = client->acceptedAtMs_ + limits_.loginTimeoutMs;
            if (now >= due) {
                client->drop("Client did not log in in time, breaking connection");
                continue;
            }
            next = std::min(next, due);
        }
        if (client->queuedBytes() > 0) {
            const int64_t due = client->lastWriteMs_ + limits_.writeStallMs;
            if (now >= due) {
                char text[160];
                snprintf(text, sizeof text,
                         "Client %u took none of its replies for %lld ms, breaking connection", client->getId(),
                         static_cast<long long>(limits_.writeStallMs));
                client->drop(text);
                continue;
            }
            next = std::min(next, due);
        }
    }
    // With deadlines at 5,000 and 7,500 and the time at 4,000, the timer is set to 5,000 and the
    // caller told to wait 1,000.
    nextTimerMs_ = next;
    return next == INT64_MAX ? -1 : std::max<int64_t>(next - now, 1);
}

bool rcServerContext::handleException()
{
    return true;
}

bool rcServerContext::registerMethod(const rcMethod& method, ObjectUse objectUse)
{
    CoMutexGuard guard(tablesMutex_);
    const std::string name = method.getName() ? method.getName() : "";
    if (methods_.count(name)) {
        LOG_ERROR("Method '%s' already registered", name.c_str());
        return false;
    }
    // The table holds a copy, so a temporary may be passed, but the name pointer inside must stay
    // good. A second method with the same name does not replace the first.
    methods_.emplace(name, Registered{method, objectUse});
    return true;
}

bool rcServerContext::registerObject(int id, void* object)
{
    // In a request, id 0 stands for no object.
    if (id == 0) {
        LOG_ERROR("Reserved object Id");
        return false;
    }
    CoMutexGuard guard(tablesMutex_);
    if (objects_.count(id)) {
        LOG_ERROR("Object '%d' already registered", id);
        return false;
    }
    // Only the pointer is stored; the object stays the property of whoever registered it.
    objects_[id] = object;
    return true;
}

bool rcServerContext::unregisterObject(int id)
{
    CoMutexGuard guard(tablesMutex_);
    // Since processCommand() keeps the lock during a call, another thread waits here until the
    // running handler is done with the object.
    return objects_.erase(id) > 0;
}

std::vector<void*> rcServerContext::registeredObjects() const
{
    CoMutexGuard guard(tablesMutex_);
    std::vector<void*> out;
    out.reserve(objects_.size());
    for (const auto& entry : objects_)
        out.push_back(entry.second);
    // A snapshot: once the lock is released, its objects may be unregistered by another thread.
    return out;
}

rcServerContext::ClientId rcServerContext::getCurrentClientId() const
{
    // The current client is that of the latest command and stays set after the command ends.
    return currentClient_ ? currentClient_->getId() : 0;
}

const rcConnectionInfo* rcServerContext::getCurrentConnectionInfo() const
{
    return currentClient_ ? &currentClient_->getConnectionInfo() : nullptr;
}

void rcServerContext::setCurrentConnectionInfo(const rcConnectionInfo& record)
{
    if (currentClient_)
        currentClient_->setConnectionInfo(record);
}

// Also finds clients that are closed but not deleted yet; isIdValid() tells them apart.
rcServerContext::Client* rcServerContext::findClient(ClientId id)
{
    for (Client* client : clients_)
        if (client->getId() == id)
            return client;
    return nullptr;
}

bool rcServerContext::isIdValid(ClientId id)
{
    Client* client = findClient(id);
    return client && client->descriptor_->isValid();
}

void rcServerContext::returnFromDelayedCommand(ClientId id, bool ok, const char* value)
{
    Client* client = findClient(id);
    // The client may have been deleted while its answer was being prepared; the answer is then
    // dropped.
    if (!client)
        return;
    result_.setCode(ok ? rcResult::CODE_OK : rcResult::CODE_ERROR);
    result_.setValue(value ? value : "");
    client->returnFromDelayedCommand(result_);
}

bool rcServerContext::isLoginCommand(const rcCommand& command)
{
    if (strcmp(command.method(), rcSysCalls::CALL_LOGIN) != 0)
        return false;
    // A record with version 0 does not count as a login here.
    return rcConnectionInfo(command.value(), nullptr).getVersion() != 0;
}

// Looks up the method and the object, runs the handler and leaves the outcome in result_ for
// handleRead() to send. For a command that is not synchronous the handler runs as well, but its
// outcome is not kept.
void rcServerContext::processCommand(rcCommand& command, Client* client)
{
    KZ_ASSERT(client);
    currentClient_ = client;
    const bool sync = command.type() == rcCommand::TYPE_SYNC;

    // Held across the call, so that an object is never used after another
    // thread unregistered it.
    CoMutexGuard guard(tablesMutex_);
    auto method = methods_.find(command.method());
    if (method == methods_.end()) {
        if (sync) {
            result_.setCode(rcResult::CODE_ERROR);
            result_.setValue((std::string("Unknown method: ") + command.method()).c_str());
        }
        // With no current method, handleRead() sends the error now instead of waiting for a
        // delayed return.
        client->setCurrentMethod(nullptr);
        return;
    }

    const int id = objectId(command.object());
    void* object = nullptr;
    // Kept apart from the pointer, because null may be a registered object or an allowed absence.
    bool known = true;
    if (id != 0) {
        auto found = objects_.find(id);
        known = found != objects_.end();
        if (known)
            object = found->second;
    } else {
        // Object 0 has no object: a method that needs one is refused.
        known = method->second.objectUse == OBJECT_OPTIONAL;
    }
    if (!known) {
        if (sync) {
            result_.setCode(rcResult::CODE_ERROR);
            result_.setValue(format("Invalid Object: %d", id).c_str());
        }
        client->setCurrentMethod(nullptr);
        return;
    }

    const rcMethod& m = method->second.method;
    // The client keeps this pointer into the table after the call, and returnFromDelayedCommand()
    // reads the method's type through it, so the entry has to outlast the wait.
    client->setCurrentMethod(&m);
    std::string out;
    const bool ok = m.callMethod(object, command.value(), out);
    if (sync && m.getMethodType() == rcMethod::TYPE_DIRECT_RETURN) {
        result_.setCode(ok ? rcResult::CODE_OK : rcResult::CODE_ERROR);
        result_.setValue(out.c_str());
    }
}

// --- system calls -----------------------------------------------------------

const char* const rcSysCalls::CALL_LOGIN = "_login";
const char* const rcSysCalls::CALL_PING = "_ping";

namespace {

// The one string parameter of "_login", filled at load.
rcParam::Info s_loginParams[] = {{nullptr, "connectionInfo"}, {nullptr, nullptr}};
// The type is filled in by a constructor at load; until then the null type_ makes the table look
// empty. getType() creates its instance on first use, so the order in which static objects are
// built does not matter.
struct LoginParamsInit {
    LoginParamsInit() { s_loginParams[0].type_ = &rcParamString::getType(); }
} s_loginParamsInit;

bool sysPing(void*, const rcMethod&, rcParam::Array&, rcParam&)
{
    // The void result has an empty text, so the reply is "ok" with no value.
    return true;
}

} // namespace

const rcParam::Info* rcSysCalls::loginParamList()
{
    return s_loginParams;
}

// "_login": checks the record, logs the current client in with it and asks
// the server whether it accepts the login.
bool rcSysCalls::sysLogin(void*, const rcMethod& method, rcParam::Array& params, rcParam& result)
{
    rcServerContext& server = method.getServerContext();
    // A single declared parameter gets the whole request value, spaces included.
    const std::string text = params[0].stringValue();
    const rcConnectionInfo record(text.c_str(), nullptr);
    // The exception leaves through callMethod(), which makes its text the error reply. The
    // client's stored record has not been touched yet.
    if (!record.isValid())
        CoException(__LINE__, __FILE__).fire("Authentication failed for client's login information", nullptr);

    // Stored before the server is asked, so login() judges a record with the peer's real address
    // and this server's timestamp, not the address the client wrote.
    server.setCurrentConnectionInfo(record);
    const rcConnectionInfo* loggedIn = server.getCurrentConnectionInfo();
    if (!loggedIn || !server.login(*loggedIn)) {
        // Takes back the login stored just above; handleRead() then breaks the connection.
        server.logOutCurrentClient();
        CoException(__LINE__, __FILE__).fire("Authentication failed", nullptr);
    }
    // The limit per address is applied after acceptance, so a refused login costs no other client
    // its connection.
    if (server.currentClient_)
        server.loggedIn(server.currentClient_);
#ifndef _WIN32
    if (server.forkOnConnection() && record.getVersion() != 0) {
        // One connection per forked session: the variable reaches only it.
        KZ_DEV_ASSERT(static_cast<pid_t>(syscall(SYS_gettid)) == getpid());
        // The 0 keeps a value that is already set, and setenv still reports success then.
        if (setenv(CONNINFO_VARIABLE, text.c_str(), 0) != 0)
            CoException(__LINE__, __FILE__).fire("Failed to propagate login info to session", nullptr);
    }
#endif
    result.setStringValue("");
    return true;
}

void rcSysCalls::registerSysCallHandler(rcServerContext& server)
{
    // Both names are static constants, so they outlive the copies in the table.
    server.registerMethod(rcMethod(server, CALL_PING, sysPing, rcParamVoid::getType(), rcMethod::getDudParamList(),
                                   rcMethod::TYPE_DIRECT_RETURN));
    server.registerMethod(rcMethod(server, CALL_LOGIN, sysLogin, rcParamString::getType(), loginParamList(),
                                   rcMethod::TYPE_DIRECT_RETURN));
}

} // namespace Velorin
