/*
 * Runs a loopback service on its own thread so that a test can watch and disturb the remote calls
 * a client makes. Accepted bytes pass through a descriptor that logs each complete line and may
 * swallow it or end the connection; lines let through reach the server context, which hands the
 * registered methods to one static function and on to a common answering routine. Test threads and
 * the service thread share the description, canned replies, faults, subscriptions and log under
 * one mutex. Work on live connections is queued for the service thread instead. A small
 * hand-written client at the end logs in to a client's callback port and delivers node events.
 */
#include "VelorinTestService.h"

#include "CoIoTcpDescriptor.h"
#include "CoProcess.h"
#include "CoSocketCompat.h"
#include "rcAPI.h"
#include "rcAttrStream.h"
#include "rcConnectionInfo.h"
#include "rcResult.h"
#include "rcValue.h"
#ifndef _WIN32
#include <fcntl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace VelorinTest {

using namespace Velorin;

namespace {

// The methods served, with the value they answer by default (null: computed).
const char* const METHODS[] = {
    "GetDaemonInfo",        "GetDaemonList",       "Ping",
    "QueryVersion",         "Shutdown",            "TranslatePaths",
    "GetTranslationGroups", "GetHostTranslations", "GetOsTypeTranslations",
    "RegisterEvents",       "UnregisterEvents",
};

// The table is static because callers receive a bare pointer to it. The type is filled in at run
// time, and the entry of null pointers marks the end of the parameter list.
const rcParam::Info* oneString()
{
    static rcParam::Info table[] = {{nullptr, "value"}, {nullptr, nullptr}};
    table[0].type_ = &rcParamString::getType();
    return table;
}

std::atomic<unsigned> s_instances{0};

std::string number(long v)
{
    return std::to_string(v);
}

// The third blank-separated word of a request line: its method.
std::string methodOf(const std::string& line)
{
    // Skips two words, then takes the text up to the next blank or newline: "sync 7 Ping x" gives
    // "Ping". A line with fewer than two blanks gives an empty text.
    size_t start = 0;
    for (int word = 0; word < 2; ++word) {
        const size_t blank = line.find(' ', start);
        if (blank == std::string::npos)
            return std::string();
        start = blank + 1;
    }
    size_t end = line.find_first_of(" \n", start);
    if (end == std::string::npos)
        end = line.size();
    return line.substr(start, end - start);
}

// An accepted connection that logs every request line as it arrives and
// applies the faults that act on the line itself (drop, never answer).
// The server sees the bytes it is given: a swallowed line never reaches it.
class LoggingDescriptor : public CoIoTcpDescriptor {
public:
    LoggingDescriptor(int fd, TestService& service, unsigned number)
        : CoIoTcpDescriptor(fd), service_(service), number_(number)
    {
    }

    // Reads at most half of what the caller's buffer holds, since the output can be longer than
    // the input: a head held back by earlier reads is released together with the new bytes.
    // Returns the number of bytes passed on, which is 0 when all that arrived was held back or
    // swallowed. After a drop, the shutdown happens at the end of this read and the descriptor
    // closes itself on the next one.
    int nonBlockingRead(void* buf, unsigned int nbyte) override
    {
        if (dropped_) {
            close();
            setLastError("dropped by the test service");
            return -1;
        }
        // Room for the held head of a line next to what is read now.
        const unsigned half = nbyte / 2;
        if (half == 0)
            return 0;
        std::string input(half, '\0');
        const int n = CoIoTcpDescriptor::nonBlockingRead(&input[0], half);
        if (n <= 0)
            return n;
        std::string out;
        for (int i = 0; i < n; ++i)
            take(input[static_cast<size_t>(i)], out);
        if (dropped_) {
            // The client sees the connection end once the line was read.
            ::shutdown(static_cast<CoSocket>(id()), CO_SHUT_RDWR);
        }
        memcpy(buf, out.data(), out.size());
        return static_cast<int>(out.size());
    }

private:
    enum State { HEAD, FORWARD, SWALLOW, DROP };

    // Handles one byte, so a line may arrive split over reads in any way, or several lines in one
    // read. The head is withheld until the method is known; from then on the state decides for the
    // rest of the line, and the newline returns it to HEAD. Once a drop has taken effect, later
    // bytes are neither passed on nor logged.
    void take(char c, std::string& out)
    {
        if (dropped_)
            return;
        line_ += c;
        if (state_ == HEAD) {
            head_ += c;
            int blanks = 0;
            for (char h : head_)
                blanks += h == ' ';
            // The third blank ends the method name: "sync 7 Ping " is enough to decide. A newline
            // decides for a line without a value, and the limit of 1024 bytes keeps a line without
            // blanks from being held back without end. The fault is asked for once per line,
            // because asking uses up its counts.
            if (blanks >= 3 || c == '\n' || head_.size() >= 1024) {
                const TestService::LineFault fault = service_.takeLineFault(methodOf(head_));
                if (fault.drop) {
                    state_ = DROP;
                } else if (fault.swallow) {
                    state_ = SWALLOW;
                } else {
                    state_ = FORWARD;
                    out += head_;
                }
                head_.clear();
            }
        } else if (state_ == FORWARD) {
            out += c;
        }
        // Logs dropped and swallowed lines too, with their newline. This happens before the read
        // returns its bytes to the server, so once a client has a reply, its request is already in
        // the log.
        if (c == '\n') {
            service_.logLine(number_, line_);
            line_.clear();
            if (state_ == DROP)
                dropped_ = true;
            state_ = HEAD;
        }
    }

    TestService& service_;
    const unsigned number_;
    State state_ = HEAD;
    std::string head_;
    std::string line_;
    bool dropped_ = false;
};

} // namespace

// Writes key, byte length and value, with nothing between one attribute and the next: "NodePort"
// with "7001" becomes "NodePort 4 7001". As the length delimits the value, it may hold blanks or a
// whole nested stream, which the server list relies on.
void appendAttribute(std::string& stream, const std::string& key, const std::string& value)
{
    stream += key;
    stream += ' ';
    stream += number(static_cast<long>(value.size()));
    stream += ' ';
    stream += value;
}

// "Hostname" and "HostName" are two separate keys that differ only in case: the first carries the
// legacy address, the second the host name. An empty host UUID leaves its key out, while other
// empty texts are still written with length 0.
std::string writeDescription(const ServiceDescription& d)
{
    std::string s;
    for (size_t i = 0; i < d.metadataIPs.size(); ++i)
        appendAttribute(s, "IP" + number(static_cast<long>(i)), d.metadataIPs[i]);
    for (size_t i = 0; i < d.dataIPs.size(); ++i)
        appendAttribute(s, "FrameIP" + number(static_cast<long>(i)), d.dataIPs[i]);
    appendAttribute(s, "Hostname", d.legacyAddress);
    appendAttribute(s, "HostName", d.hostName);
    appendAttribute(s, "DisplayName", d.displayName);
    appendAttribute(s, "OSType", d.osType);
    appendAttribute(s, "Database", d.database);
    appendAttribute(s, "NodePort", number(d.nodePort));
    appendAttribute(s, "FramePort", number(d.framePort));
    appendAttribute(s, "VersionMajor", number(d.version[0]));
    appendAttribute(s, "VersionMinor", number(d.version[1]));
    appendAttribute(s, "VersionMaint", number(d.version[2]));
    appendAttribute(s, "VersionBuild", number(d.version[3]));
    appendAttribute(s, "Product", d.product);
    appendAttribute(s, "Vendor", d.vendor);
    appendAttribute(s, "ProductVersionMajor", number(d.productVersion[0]));
    appendAttribute(s, "ProductVersionMinor", number(d.productVersion[1]));
    appendAttribute(s, "ProductVersionMaint", number(d.productVersion[2]));
    appendAttribute(s, "ProductVersionStr", d.productVersionStr);
    appendAttribute(s, "ProductBuild", number(d.productBuild));
    appendAttribute(s, "StorageId", d.storageId);
    if (!d.hostUUID.empty())
        appendAttribute(s, "HostUUID", d.hostUUID);
    return s;
}

// --- service ----------------------------------------------------------------

TestService::TestService() : TestService(Config()) {}

TestService::TestService(const Config& config) : rcServerContext(config.port)
{
    init(config);
}

// The flag is set before the wake-up so that the loop finds it when it leaves its wait. The join
// must finish before the members go, as the thread uses them; a service that was not valid never
// started a thread, hence the check.
TestService::~TestService()
{
    quit_ = true;
    cancel();
    if (thread_.joinable())
        thread_.join();
}

// The process id and a counter make the default names differ between services of one process and
// between processes running at the same time. The description is complete and the methods are
// registered before the thread starts, so the loop never sees them half made.
void TestService::init(const Config& config)
{
    const unsigned n = ++s_instances;
    const std::string tag = number(static_cast<long>(CoProcess::getCurrentProcessId())) + "_" + number(n);
    description_.database = config.database.empty() ? "TS" + tag : config.database;
    description_.storageId = config.storageId.empty() ? "test-storage-" + tag : config.storageId;
    description_.nodePort = getPort();
    // Without a frame service this port is only announced: the configured one, or the node port
    // plus one. With a frame service it is replaced below by the port that service reports.
    description_.framePort = config.framePort >= 0 ? config.framePort : getPort() + 1;
    if (config.frames) {
        FrameService::Config frameConfig;
        frameConfig.port = config.framePort >= 0 ? config.framePort : 0;
        if (config.frameSocket)
            frameConfig.socketDatabase = description_.database;
        frames_.reset(new FrameService(frameConfig));
        description_.framePort = frames_->port();
    }
    description_.displayName = "velorin-test-" + tag;
    // Without a valid server context nothing is registered and no thread runs; queued actions
    // would then never be carried out.
    if (!isValid())
        return;
    registerAll();
    thread_ = std::thread([this] { run(); });
}

void TestService::registerAll()
{
    // All methods share one function and one text parameter; the name decides later what is
    // answered.
    for (const char* name : METHODS)
        registerMethod(rcMethod(*this, name, serve, rcParamString::getType(), oneString(),
                                rcMethod::TYPE_DIRECT_RETURN));
}

void TestService::run()
{
    // The queued actions are swapped out under the lock and run without it, so an action may
    // itself call members that take the mutex. The wait is limited to 200 ms, which bounds the
    // delay before a new action or the end is noticed even without a wake-up.
    while (!quit_) {
        std::vector<std::function<void()>> actions;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            actions.swap(actions_);
        }
        for (auto& action : actions)
            action();
        timeval tv{0, 200000};
        callIOHandlers(&tv);
    }
}

int TestService::framePort() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return description_.framePort;
}

std::string TestService::database() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return description_.database;
}

std::string TestService::storageId() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return description_.storageId;
}

std::string TestService::idText() const
{
    return "127.0.0.1:" + number(port());
}

ServiceDescription TestService::description() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return description_;
}

std::string TestService::descriptionText() const
{
    return writeDescription(description());
}

void TestService::setDescription(const ServiceDescription& d)
{
    std::lock_guard<std::mutex> guard(mutex_);
    description_ = d;
}

void TestService::setVersion(int major, int minor, int maint, int build)
{
    std::lock_guard<std::mutex> guard(mutex_);
    description_.version[0] = major;
    description_.version[1] = minor;
    description_.version[2] = maint;
    description_.version[3] = build;
}

// Keeps the version text in step with the numbers: 2020, 1, 0 gives "2020.1.0".
void TestService::setProductVersion(int major, int minor, int maint)
{
    std::lock_guard<std::mutex> guard(mutex_);
    description_.productVersion[0] = major;
    description_.productVersion[1] = minor;
    description_.productVersion[2] = maint;
    description_.productVersionStr = number(major) + "." + number(minor) + "." + number(maint);
}

void TestService::setDisplayName(const std::string& name)
{
    std::lock_guard<std::mutex> guard(mutex_);
    description_.displayName = name;
}

void TestService::setTranslations(const std::vector<std::pair<std::string, std::string>>& prefixes)
{
    std::lock_guard<std::mutex> guard(mutex_);
    translations_ = prefixes;
}

void TestService::addListedServer(const std::string& text)
{
    std::lock_guard<std::mutex> guard(mutex_);
    listed_.push_back(text);
}

void TestService::setListedServers(const std::vector<std::string>& texts)
{
    std::lock_guard<std::mutex> guard(mutex_);
    listed_ = texts;
}

void TestService::setReply(const std::string& method, const std::string& value)
{
    std::lock_guard<std::mutex> guard(mutex_);
    replies_[method] = value;
}

// Refuses a name that already has an added handler. The handler runs on the service thread while
// the mutex is held, so it must not call members of this service that lock it, such as
// description() or setReply(): the mutex is not recursive and the call would deadlock.
bool TestService::addMethod(const std::string& name, Handler handler)
{
    const char* key = nullptr;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (handlers_.count(name))
            return false;
        // The method gets the text of the stored key, not of the argument, which may be gone after
        // this call. Map entries keep their address when others are added, so the pointer stays
        // good as long as the entry does.
        key = handlers_.emplace(name, std::move(handler)).first->first.c_str();
    }
    return registerMethod(
        rcMethod(*this, key, serve, rcParamString::getType(), oneString(), rcMethod::TYPE_DIRECT_RETURN));
}

// Replaces an earlier fault of the same method together with its counters. A count of 0 means no
// fault, and a negative one never runs down, so it lasts until it is replaced or cleared.
void TestService::setFault(const std::string& method, FaultKind kind, int count, const std::string& text,
                           unsigned delayMs)
{
    std::lock_guard<std::mutex> guard(mutex_);
    faults_[method] = Fault{kind, count, text, delayMs, 0};
}

// The first skip requests pass untouched and are not taken from count. With skip 2 and count 1,
// requests one and two are served, the third meets the fault and the fourth is served again. The
// delay is 0 here, so a slow fault would not wait.
void TestService::setFaultAfter(const std::string& method, int skip, FaultKind kind, int count,
                                const std::string& text)
{
    std::lock_guard<std::mutex> guard(mutex_);
    faults_[method] = Fault{kind, count, text, 0, skip};
}

void TestService::clearFaults()
{
    std::lock_guard<std::mutex> guard(mutex_);
    faults_.clear();
}

void TestService::refuseLogins(bool refuse)
{
    refuseLogins_ = refuse;
}

std::vector<TestService::Request> TestService::requests() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return log_;
}

std::vector<std::string> TestService::lines(const std::string& method) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> out;
    for (const Request& r : log_)
        if (method.empty() || methodOf(r.line) == method)
            out.push_back(r.line);
    return out;
}

void TestService::clearLog()
{
    std::lock_guard<std::mutex> guard(mutex_);
    log_.clear();
}

// Counts the whole log again after each notification, so lines that arrived before the call count
// as well. An empty method counts every line. False means that the time ran out with fewer than n
// lines.
bool TestService::waitForLines(const std::string& method, size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return logChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        size_t count = 0;
        for (const Request& r : log_)
            count += method.empty() || methodOf(r.line) == method;
        return count >= n;
    });
}

std::vector<TestService::Subscription> TestService::subscriptions() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return subscriptions_;
}

// Queues the action for the service thread and waits for it, up to 1000 times 10 ms. The flag is
// shared because the caller may give up first; a false result does not withdraw the action, which
// can still run later, so what it captures must live long enough. Called from the service thread
// itself it would wait for its own loop and time out.
bool TestService::runOnServer(std::function<void()> action)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        actions_.push_back([action, done] {
            action();
            *done = true;
        });
    }
    cancel();
    for (int i = 0; i < 1000 && !*done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return *done;
}

// The connections belong to the service thread, so they are closed there, between two rounds of
// its loop, and not while one of them is being read.
bool TestService::dropConnections()
{
    return runOnServer([this] {
        for (Client* client : clients())
            client->descriptor()->close();
    });
}

// --- node events sent back to clients ----------------------------------------

namespace {

bool setNonBlocking(int fd)
{
#ifdef _WIN32
    u_long on = 1;
    return ::ioctlsocket(static_cast<CoSocket>(fd), FIONBIO, &on) == 0;
#else
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
#endif
}

bool retryLater(int error)
{
    return error == CO_EWOULDBLOCK || error == CO_EINTR || error == EAGAIN;
}

// Writes the whole text within the deadline (the socket is non-blocking).
bool writeAll(int fd, const std::string& text, std::chrono::steady_clock::time_point deadline)
{
    size_t done = 0;
    // A send may take only part of the text, so the loop continues from what is done. When the
    // socket is full it polls for the time left; the poll result is not needed, as the next send
    // shows whether there is room and the deadline ends the loop.
    while (done < text.size()) {
        const int n = static_cast<int>(::send(static_cast<CoSocket>(fd), text.data() + done,
                                              static_cast<int>(text.size() - done), CO_MSG_NOSIGNAL));
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && !retryLater(coLastSocketError()))
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p = coPollEntry(fd, POLLOUT);
        coPoll(&p, 1, static_cast<int>(left.count()));
    }
    return true;
}

// Reads one reply line within the deadline.
bool readReply(int fd, std::string& pending, TestService::EventReply& reply,
               std::chrono::steady_clock::time_point deadline)
{
    // Bytes are collected in pending until a newline is there, then exactly one line is fed to the
    // result parser. Anything after it stays in pending for the next call, so the same buffer must
    // be used for the whole connection. A poll that times out goes back to the deadline check; a
    // received length of 0 means the peer has closed.
    for (;;) {
        const size_t lf = pending.find('\n');
        if (lf != std::string::npos) {
            rcResult result;
            for (size_t i = 0; i <= lf; ++i)
                result.appendChar(pending[i]);
            pending.erase(0, lf + 1);
            reply.ok = result.code() == rcResult::CODE_OK;
            reply.value = result.value();
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p = coPollEntry(fd, POLLIN);
        if (coPoll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        const int n = static_cast<int>(::recv(static_cast<CoSocket>(fd), buffer, sizeof buffer, 0));
        if (n == 0)
            return false;
        if (n < 0) {
            if (retryLater(coLastSocketError()))
                continue;
            return false;
        }
        pending.append(buffer, static_cast<size_t>(n));
    }
}

// Builds the form that methodOf takes apart: object 7 and "NodeEvent" give "sync 7 NodeEvent "
// followed by the escaped value and a newline.
std::string requestLine(int object, const char* method, const std::string& value)
{
    std::string line = "sync " + number(object) + " " + method + " ";
    rcValue::appendEscaped(line, value.c_str());
    line += '\n';
    return line;
}

} // namespace

// A null pointer leaves the attribute out altogether, while an empty text is written with length
// 0, so a test can send both cases.
std::string TestService::nodeEventStream(const char* nodeId, const char* type, const char* details)
{
    std::string s;
    if (nodeId)
        appendAttribute(s, "NodeId", nodeId);
    if (type)
        appendAttribute(s, "Type", type);
    if (details)
        appendAttribute(s, "Details", details);
    return s;
}

// Opens a connection of its own, logs in on object 0 and sends the streams one by one to the given
// connection id, waiting for each reply. True means that every stream got a reply, not that the
// client accepted it: that is in the ok of each entry. On failure, replies keeps those received so
// far. One deadline covers the login and all events together.
bool TestService::sendNodeEvents(unsigned port, int connectionId, const std::vector<std::string>& streams,
                                 std::vector<EventReply>& replies, const std::string& fromAddress, int timeoutMs)
{
    replies.clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    CoIoTcpDescriptor::init();
    const CoSocket s = ::socket(AF_INET, SOCK_STREAM | CO_SOCK_CLOEXEC, 0);
    if (coIsInvalidSocket(s)) {
        CoIoTcpDescriptor::uninit();
        return false;
    }
    const int fd = coSocketId(s);
    // From here on every return closes the socket and only then undoes the init call, in that
    // order.
    std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
        coCloseSocket(*f);
        delete f;
        CoIoTcpDescriptor::uninit();
    });
    if (!fromAddress.empty()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (::inet_pton(AF_INET, fromAddress.c_str(), &from.sin_addr) != 1 ||
            ::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
            return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connection is made while the socket still blocks; it turns non-blocking afterwards
    // because the read and write helpers rely on poll and the deadline.
    if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 || !setNonBlocking(fd))
        return false;

    // The login record of a client of version 2020.1.0.201.
    const unsigned short version[] = {2020, 1, 0, 201};
    rcConnectionInfo record(rcAPI::packVersion(version, 4));
    record.fillInfo(nullptr);
    std::string pending;
    EventReply login{false, std::string()};
    if (!writeAll(fd, requestLine(0, "_login", record.toAttrStream()), deadline) ||
        !readReply(fd, pending, login, deadline) || !login.ok)
        return false;
    for (const std::string& stream : streams) {
        EventReply reply{false, std::string()};
        if (!writeAll(fd, requestLine(connectionId, "NodeEvent", stream), deadline) ||
            !readReply(fd, pending, reply, deadline))
            return false;
        replies.push_back(reply);
    }
    return true;
}

// A client that subscribed to the node several times, say with different formats, gets the event
// once, as targets are compared by port and connection id. Clients are served one after another,
// and one that fails is not counted but does not stop the rest.
int TestService::notifySubscribers(const std::string& nodeId, const std::string& type, const std::string& details)
{
    std::vector<std::pair<unsigned, int>> targets;
    // Works on a copy, so the mutex is free while events are sent. A client may call this service
    // while it handles the event, and the answer needs that mutex.
    for (const Subscription& s : subscriptions()) {
        const std::pair<unsigned, int> target(s.port, s.connectionId);
        if (s.subject == nodeId && std::find(targets.begin(), targets.end(), target) == targets.end())
            targets.push_back(target);
    }
    int answered = 0;
    const std::vector<std::string> streams{nodeEventStream(nodeId.c_str(), type.c_str(), details.c_str())};
    for (const auto& target : targets) {
        std::vector<EventReply> replies;
        if (sendNodeEvents(target.first, target.second, streams, replies) && replies.size() == 1 && replies[0].ok)
            ++answered;
    }
    return answered;
}

// Looks like a restart to clients while the ports, description and log stay. The subscriptions go
// first: were they cleared after the drop, one made by a client that reconnects quickly could be
// lost.
bool TestService::restart()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        subscriptions_.clear();
    }
    return dropConnections();
}

// Refused logins are counted too.
bool TestService::login(const rcConnectionInfo&)
{
    ++logins_;
    return !refuseLogins_;
}

bool TestService::handleSocket(int socket)
{
    return handleConnection(new LoggingDescriptor(socket, *this, ++accepted_));
}

// Takes only the kinds that act on the line; the error and slow kinds are left untouched for
// takeHandlerFault. As both check the kind before changing a counter, a request uses up skip or
// count once and not twice.
TestService::LineFault TestService::takeLineFault(const std::string& method)
{
    LineFault out;
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = faults_.find(method);
    if (it == faults_.end())
        return out;
    Fault& f = it->second;
    if (f.kind != FAULT_DROP && f.kind != FAULT_NO_REPLY)
        return out;
    if (f.remaining == 0)
        return out;
    if (f.skip > 0) {
        --f.skip;
        return out;
    }
    if (f.remaining > 0)
        --f.remaining;
    out.drop = f.kind == FAULT_DROP;
    out.swallow = f.kind == FAULT_NO_REPLY;
    return out;
}

void TestService::logLine(unsigned connection, const std::string& line)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        log_.push_back(Request{connection, line});
    }
    // Notifies after the lock is released, so a woken waiter can take the mutex at once.
    logChanged_.notify_all();
}

bool TestService::takeHandlerFault(const std::string& method, Fault& fault)
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = faults_.find(method);
    if (it == faults_.end())
        return false;
    Fault& f = it->second;
    if ((f.kind != FAULT_ERROR_REPLY && f.kind != FAULT_SLOW) || f.remaining == 0)
        return false;
    if (f.skip > 0) {
        --f.skip;
        return false;
    }
    if (f.remaining > 0)
        --f.remaining;
    fault = f;
    return true;
}

// Runs on the service thread for every registered method and finds its service through the
// method's context. The fault is a copy, so the slow wait holds no lock and test threads can still
// use the service. After the delay the request is answered normally, whereas an error fault ends
// it here.
bool TestService::serve(void*, const rcMethod& method, rcParam::Array& params, rcParam& result)
{
    TestService& self = static_cast<TestService&>(method.getServerContext());
    const std::string name = method.getName();
    Fault fault;
    if (self.takeHandlerFault(name, fault)) {
        if (fault.kind == FAULT_ERROR_REPLY) {
            method.setLastError(fault.text.c_str());
            return false;
        }
        // Slow: the whole loop waits, in slices so that the service can end.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(fault.delayMs);
        while (!self.quit_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string reply;
    std::string error;
    const std::string value = params.size() > 0 ? params[0].stringValue() : std::string();
    if (!self.answer(name, value, reply, error)) {
        method.setLastError(error.c_str());
        return false;
    }
    result.setStringValue(reply);
    return true;
}

// Order of precedence: a canned reply, then an added handler, then the built-in answer.
// Subscriptions and the shutdown count are updated before that, so they are right even when the
// reply is canned. The mutex is held throughout, which is why the description is read directly
// here instead of through description().
bool TestService::answer(const std::string& method, const std::string& value, std::string& reply,
                         std::string& error)
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto canned = replies_.find(method);
    if (method == "RegisterEvents" || method == "UnregisterEvents") {
        rcAttrStream stream(value.c_str());
        Subscription s{0, 0, std::string(), std::string(), std::string()};
        int port = 0;
        if (!stream.getIntValue("Port", port) || !stream.getIntValue("Connection", s.connectionId) ||
            !stream.getStringValue("Subject", s.subject)) {
            error = "Invalid subscription";
            return false;
        }
        s.port = static_cast<unsigned>(port);
        stream.getStringValue("Fmt", s.fmt);
        stream.getStringValue("Meta", s.meta);
        if (method == "RegisterEvents") {
            subscriptions_.push_back(s);
        } else {
            // Goes from the back so that erasing an entry does not shift those still to be
            // checked. An empty subject removes all subscriptions of that port and connection.
            for (size_t i = subscriptions_.size(); i-- > 0;) {
                const Subscription& o = subscriptions_[i];
                if (o.port == s.port && o.connectionId == s.connectionId &&
                    (s.subject.empty() || o.subject == s.subject))
                    subscriptions_.erase(subscriptions_.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    // A shutdown request is only counted; the service keeps running.
    if (method == "Shutdown")
        ++shutdowns_;
    if (canned != replies_.end()) {
        reply = canned->second;
        return true;
    }
    auto handler = handlers_.find(method);
    if (handler != handlers_.end())
        return handler->second(value, reply, error);
    if (method == "GetDaemonInfo") {
        reply = writeDescription(description_);
    } else if (method == "GetDaemonList") {
        std::string list;
        // The count includes this service, which is always Node0: two listed servers give Count 3
        // with Node1 and Node2. Their texts are put in exactly as they were set.
        appendAttribute(list, "Count", number(static_cast<long>(1 + listed_.size())));
        appendAttribute(list, "Node0", writeDescription(description_));
        for (size_t i = 0; i < listed_.size(); ++i)
            appendAttribute(list, "Node" + number(static_cast<long>(i + 1)), listed_[i]);
        reply = list;
    } else if (method == "QueryVersion") {
        reply = number(description_.version[0]) + " " + number(description_.version[1]);
    } else if (method == "TranslatePaths") {
        // Without a canned answer every path goes through the translation
        // table (itself when no prefix matches): the quoted texts after the
        // head, in order.
        size_t pos = 0;
        // The first two quoted texts are the head and are skipped. With the prefix "/x" mapped to
        // "/z", the value "a" "b" "/x/1" "/y/2" gives /z/1,/y/2 without quotes. The first matching
        // prefix in table order wins, and it is compared as plain text, so "/x" also matches
        // "/xy". A quote that is never closed ends the scan.
        int quoted = 0;
        std::string out;
        while (pos < value.size()) {
            const size_t open = value.find('"', pos);
            if (open == std::string::npos)
                break;
            const size_t close = value.find('"', open + 1);
            if (close == std::string::npos)
                break;
            if (++quoted > 2) {
                if (quoted > 3)
                    out += ',';
                std::string path = value.substr(open + 1, close - open - 1);
                for (const auto& t : translations_) {
                    if (path.compare(0, t.first.size(), t.first) == 0) {
                        path = t.second + path.substr(t.first.size());
                        break;
                    }
                }
                out += path;
            }
            pos = close + 1;
        }
        reply = out;
    } else {
        reply.clear();
    }
    return true;
}

} // namespace VelorinTest
