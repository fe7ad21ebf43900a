/*
 * Encodes and parses the length-prefixed attribute text of discovery, runs a thread that records
 * and answers datagrams, and keeps a table of servers heard from. One attribute stream nests in
 * another: DiscoveryDescription::text() becomes the Data value of discoveryDatagram(), and
 * findAttribute() reads both levels. The constructor opens the sockets and starts run(), which
 * hands each readable socket to readFrom(); the destructor joins that thread before closing them.
 * mutex_ guards the description text and the received list, which callers share with the thread.
 * HeardServers works on parsed datagrams and has no lock.
 */
#include "DiscoveryResponder.h"

#include <errno.h>
#include <string.h>
#ifndef _WIN32
#include <fcntl.h>
#endif

#include <cstdlib>

namespace VelorinTest {

using namespace Velorin;

namespace {

// Takes numeric IPv4 text only; a host name is not looked up and gives false.
bool parseAddress(const std::string& host, unsigned port, sockaddr_in& out) {
    memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(port));
    return inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1;
}

// Reads the system's last error, so it has to be called right after the failing call, before
// another one can overwrite that value.
std::string systemError(const std::string& what) {
#ifdef _WIN32
    return what + ": " + coSocketErrorText(coLastSocketError());
#else
    return what + ": " + strerror(errno);
#endif
}

// A datagram socket as the front end's int id; -1 when none was made.
int datagramSocket() {
    const CoSocket s = ::socket(AF_INET, SOCK_DGRAM | CO_SOCK_CLOEXEC, 0);
    return coIsInvalidSocket(s) ? -1 : coSocketId(s);
}

// setsockopt with the value's size, whatever the system's pointer type.
template <typename T>
int setOption(int fd, int level, int name, const T& value) {
    // The type T decides the length passed on, so a value has to be declared with the type the
    // system expects for that option. The char pointer suits Winsock and converts to the void
    // pointer of POSIX.
    return ::setsockopt(static_cast<CoSocket>(fd), level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

// out[0] is the end that run() polls, out[1] the end that wake() writes to.
bool wakeupPair(int out[2]) {
#ifdef _WIN32
    CoSocket pair[2];
    if (!coLoopbackSocketPair(pair))
        return false;
    out[0] = coSocketId(pair[0]);
    out[1] = coSocketId(pair[1]);
    return true;
#else
    return ::pipe2(out, O_CLOEXEC) == 0;
#endif
}

void wake(int fd) {
    const char c = 'q';
#ifdef _WIN32
    ::send(static_cast<CoSocket>(fd), &c, 1, 0);
#else
    // The result can be ignored: quit_ is set before the wake-up, so a lost byte only delays the
    // exit until the current poll times out.
    ssize_t ignored = ::write(fd, &c, 1);
    (void)ignored;
#endif
}

void closeWakeup(int fd) {
#ifdef _WIN32
    coCloseSocket(fd);
#else
    ::close(fd);
#endif
}

}  // namespace

// attribute("Type", "72") gives "Type 2 72". The length counts bytes, and nothing follows the
// value, so the next name starts directly after it and a value may itself contain blanks or whole
// attributes.
std::string attribute(const std::string& name, const std::string& value) {
    return name + " " + std::to_string(value.size()) + " " + value;
}

// Type 74 with empty data gives "Version 1 1Type 2 74Data 0 ", ending in the blank before the
// empty value.
std::string discoveryDatagram(int type, const std::string& data, int version) {
    return attribute("Version", std::to_string(version)) + attribute("Type", std::to_string(type)) +
           attribute("Data", data);
}

// Steps from attribute to attribute by the stated lengths, so a name that occurs inside a value is
// not matched. Looking for Type in "Version 1 1Type 2 74", the blanks are at 7 and 9 and the
// length is 1, so the next name starts at 9 + 1 + 1 = 11. value is left unchanged when the result
// is false.
bool findAttribute(const std::string& text, const std::string& name, std::string& value) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t blank = text.find(' ', pos);
        if (blank == std::string::npos)
            return false;
        size_t blank2 = text.find(' ', blank + 1);
        if (blank2 == std::string::npos)
            return false;
        const std::string lengthText = text.substr(blank + 1, blank2 - blank - 1);
        // Digits only, because strtoul would also take a sign, leading blanks or trailing text.
        if (lengthText.empty() || lengthText.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const size_t length = std::strtoul(lengthText.c_str(), nullptr, 10);
        // Compares with the bytes that remain instead of adding to the position, so a huge length
        // cannot wrap around. A number too large for strtoul comes back as its maximum and fails
        // here too.
        if (length > text.size() - blank2 - 1)
            return false;
        if (text.compare(pos, blank - pos, name) == 0 && blank - pos == name.size()) {
            value = text.substr(blank2 + 1, length);
            return true;
        }
        pos = blank2 + 1 + length;
    }
    return false;
}

std::string DiscoveryDescription::text() const {
    std::string t;
    // A gap ends the list: with three entries of which the second is empty, only IP0 is written.
    for (size_t i = 0; i < metadataIPs.size() && !metadataIPs[i].empty(); ++i)
        t += attribute("IP" + std::to_string(i), metadataIPs[i]);
    for (size_t i = 0; i < dataIPs.size() && !dataIPs[i].empty(); ++i)
        t += attribute("FrameIP" + std::to_string(i), dataIPs[i]);
    // Differs from the HostName below only in case; findAttribute() compares exactly, so the two
    // stay separate.
    if (writeLegacyHost)
        t += attribute("Hostname", metadataIPs.empty() ? std::string() : metadataIPs[0]);
    t += attribute("HostName", hostName);
    t += attribute("DisplayName", displayName);
    t += attribute("OSType", osType);
    t += attribute("Database", database);
    t += attribute("NodePort", std::to_string(nodePort));
    t += attribute("FramePort", std::to_string(framePort));
    t += attribute("VersionMajor", std::to_string(versionMajor));
    t += attribute("VersionMinor", std::to_string(versionMinor));
    t += attribute("VersionMaint", std::to_string(versionMaint));
    t += attribute("VersionBuild", std::to_string(versionBuild));
    t += attribute("Product", product);
    t += attribute("Vendor", vendor);
    t += attribute("ProductVersionMajor", std::to_string(productMajor));
    t += attribute("ProductVersionMinor", std::to_string(productMinor));
    t += attribute("ProductVersionMaint", std::to_string(productMaint));
    t += attribute("ProductVersionStr", productVersionStr);
    t += attribute("ProductBuild", std::to_string(productBuild));
    if (!storageId.empty())
        t += attribute("StorageId", storageId);
    if (!hostUUID.empty())
        t += attribute("HostUUID", hostUUID);
    // Written last, so for a name that is already present findAttribute() still returns the
    // earlier value.
    for (const auto& kv : extra)
        t += attribute(kv.first, kv.second);
    return t;
}

// As a member, this is constructed before the constructor body of the responder opens a socket and
// destroyed after the destructor body has closed them.
DiscoveryResponder::Sockets::Sockets() {
#ifdef _WIN32
    coSocketsInit();
#endif
}

DiscoveryResponder::Sockets::~Sockets() {
#ifdef _WIN32
    coSocketsUninit();
#endif
}

// Each failure sets error_ and returns before the thread is started. Descriptors not yet opened
// are still -1, so the destructor can clean up from any of these points.
DiscoveryResponder::DiscoveryResponder(const DiscoveryDescription& description, const Options& options)
    : options_(options), description_(description.text()) {
    sockaddr_in any;
    parseAddress("0.0.0.0", options_.port, any);
    groupSocket_ = datagramSocket();
    const int one = 1;
    if (groupSocket_ < 0) {
        error_ = systemError("socket");
        return;
    }
    // Must come before bind to have an effect; it lets other sockets that also set it share the
    // discovery port.
    setOption(groupSocket_, SOL_SOCKET, SO_REUSEADDR, one);
    if (::bind(groupSocket_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        error_ = systemError("bind group socket");
        return;
    }
    ip_mreq req;
    memset(&req, 0, sizeof req);
    inet_pton(AF_INET, options_.group.c_str(), &req.imr_multiaddr);
    req.imr_interface.s_addr = htonl(INADDR_ANY);
    if (!options_.interfaceAddress.empty()) {
        inet_pton(AF_INET, options_.interfaceAddress.c_str(), &req.imr_interface);
        // The membership below governs only what is received; this option selects the interface
        // for what is sent.
        setOption(groupSocket_, IPPROTO_IP, IP_MULTICAST_IF, req.imr_interface);
    }
    if (setOption(groupSocket_, IPPROTO_IP, IP_ADD_MEMBERSHIP, req) != 0) {
        error_ = systemError("join " + options_.group);
        return;
    }
#ifdef _WIN32
    // Winsock takes these two as DWORD values.
    const DWORD ttl = 1, loop = 1;
#else
    const unsigned char ttl = 1, loop = 1;
#endif
    // A TTL of 1 keeps announcements on the local network, and the loop option lets listeners on
    // this same host hear them.
    setOption(groupSocket_, IPPROTO_IP, IP_MULTICAST_TTL, ttl);
    setOption(groupSocket_, IPPROTO_IP, IP_MULTICAST_LOOP, loop);

    if (!options_.unicastAddress.empty()) {
        sockaddr_in local;
        if (!parseAddress(options_.unicastAddress, options_.port, local)) {
            error_ = "bad unicast address " + options_.unicastAddress;
            return;
        }
        unicastSocket_ = datagramSocket();
        // The group socket already holds this port for every address, so both sockets set the
        // option to let the second bind succeed.
        if (unicastSocket_ >= 0)
            setOption(unicastSocket_, SOL_SOCKET, SO_REUSEADDR, one);
        if (unicastSocket_ < 0 || ::bind(unicastSocket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            error_ = systemError("bind " + options_.unicastAddress);
            return;
        }
    }
    if (!wakeupPair(wakeup_)) {
        error_ = systemError("wake-up pipe");
        return;
    }
    // Started last, so the thread finds the sockets and wake-up descriptors in their final state
    // and can read them without the lock.
    thread_ = std::thread([this] { run(); });
}

// The order matters: request the stop, wake the poll, join, and only then close, so the thread
// never polls a closed or reused descriptor. The join also waits for a running onDatagram
// callback, which therefore must not destroy the responder itself.
DiscoveryResponder::~DiscoveryResponder() {
    quit_ = true;
    if (wakeup_[1] >= 0)
        wake(wakeup_[1]);
    if (thread_.joinable())
        thread_.join();
    for (int fd : {groupSocket_, unicastSocket_})
        if (fd >= 0)
            coCloseSocket(fd);
    for (int fd : {wakeup_[0], wakeup_[1]})
        if (fd >= 0)
            closeWakeup(fd);
}

void DiscoveryResponder::setDescription(const DiscoveryDescription& description) {
    std::lock_guard<std::mutex> guard(mutex_);
    description_ = description.text();
}

std::string DiscoveryResponder::descriptionText() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return description_;
}

// Sends from the group socket, so the source port is the discovery port and the chosen multicast
// interface applies. A partial send counts as failure.
bool DiscoveryResponder::sendTo(const std::string& bytes, const sockaddr_in& to) {
    return ::sendto(static_cast<CoSocket>(groupSocket_), bytes.data(), static_cast<int>(bytes.size()), CO_MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&to), sizeof to) == static_cast<int>(bytes.size());
}

bool DiscoveryResponder::sendRaw(const std::string& bytes, const std::string& host, unsigned port) {
    sockaddr_in to;
    if (!parseAddress(host.empty() ? options_.group : host, port ? port : options_.port, to))
        return false;
    return sendTo(bytes, to);
}

// descriptionText() returns a copy, so the lock is not held during the send.
bool DiscoveryResponder::announce(int type, const std::string& host, unsigned port) {
    return sendRaw(discoveryDatagram(type, descriptionText()), host, port);
}

void DiscoveryResponder::run() {
    // Every wait is bounded, so the loop sees quit_ even without a wake-up.
    while (!quit_) {
        // Without a unicast socket the third entry merely repeats the group socket, and the count
        // of 2 keeps it out of the poll.
        pollfd fds[3] = {coPollEntry(wakeup_[0], POLLIN), coPollEntry(groupSocket_, POLLIN),
                         coPollEntry(unicastSocket_ >= 0 ? unicastSocket_ : groupSocket_, POLLIN)};
        const CoPollCount count = unicastSocket_ >= 0 ? 3 : 2;
        const int n = coPoll(fds, count, 200);
        // Covers both a timeout and a failed poll; either way quit_ is checked again.
        if (n <= 0)
            continue;
        if (fds[0].revents)
            break;
        // Reads one datagram per ready socket; any still queued make the next poll return at once.
        for (CoPollCount i = 1; i < count; ++i)
            if (fds[i].revents & POLLIN)
                readFrom(i == 1 ? groupSocket_ : unicastSocket_);
    }
}

void DiscoveryResponder::readFrom(int fd) {
    // Larger than any UDP payload over IPv4, so no datagram is cut short.
    std::vector<char> buffer(65536);
    sockaddr_in from;
    socklen_t fromLen = sizeof from;
    // Ready by the poll: this read does not block.
    const int n = static_cast<int>(::recvfrom(static_cast<CoSocket>(fd), buffer.data(), static_cast<int>(buffer.size()),
                                              0, reinterpret_cast<sockaddr*>(&from), &fromLen));
    // Zero is not an error: an empty datagram is recorded too, with type 0.
    if (n < 0)
        return;
    Datagram d;
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    d.sender = text;
    d.port = ntohs(from.sin_port);
    d.bytes.assign(buffer.data(), static_cast<size_t>(n));
    d.unicastSocket = fd == unicastSocket_;
    std::string type;
    if (findAttribute(d.bytes, "Type", type))
        d.type = std::atoi(type.c_str());
    findAttribute(d.bytes, "Data", d.data);
    {
        // The lock covers only the recording. It is released before the reply and the callback,
        // since descriptionText() and other methods a callback may use take the same non-recursive
        // mutex. Recording first also means that whoever holds the reply can already find the
        // request in received().
        std::lock_guard<std::mutex> guard(mutex_);
        received_.push_back(d);
    }
    if (d.type == FIND_SERVERS && options_.answerFinds) {
        // The answer goes to the request's source address and port, from the
        // socket the request came in on.
        const std::string reply = discoveryDatagram(DISCOVER_SERVERS_REPLY, descriptionText());
        if (::sendto(static_cast<CoSocket>(fd), reply.data(), static_cast<int>(reply.size()), CO_MSG_NOSIGNAL,
                     reinterpret_cast<sockaddr*>(&from), sizeof from) == static_cast<int>(reply.size()))
            ++finds_;
    }
    if (options_.onDatagram)
        options_.onDatagram(*this, d);
}

HeardServers::HeardServers(const std::string& ownDescription, size_t capacity)
    : own_(identity(ownDescription)), capacity_(capacity) {}

// A field missing from the description stays empty in the identity; hear() rejects one without an
// address.
HeardServers::Identity HeardServers::identity(const std::string& description) {
    Identity id;
    findAttribute(description, "IP0", id.address);
    findAttribute(description, "Database", id.database);
    findAttribute(description, "NodePort", id.port);
    return id;
}

HeardServers::Change HeardServers::hear(const DiscoveryDatagram& d) {
    const Identity id = identity(d.data);
    if (id.address.empty() || id == own_)
        return UNCHANGED;
    if (d.type == REMOVE_SERVER) {
        // A removal names the server by address and database (the tool
        // that announces one for a dead server knows no more).
        const size_t before = servers_.size();
        // Leaves the port out of the comparison, so two servers with the same address and database
        // but ports 7549 and 7559 both go. erase() returns the next valid iterator, hence no
        // increment in that branch.
        for (auto it = servers_.begin(); it != servers_.end();) {
            if (it->first.address == id.address && it->first.database == id.database)
                it = servers_.erase(it);
            else
                ++it;
        }
        return servers_.size() == before ? UNCHANGED : UPDATED;
    }
    if (d.type != DISCOVER_SERVERS && d.type != DISCOVER_SERVERS_REPLY)
        return UNCHANGED;
    auto known = servers_.find(id);
    if (known != servers_.end()) {
        // A repeated identical announcement is no change; only a different text for the same
        // identity is.
        if (known->second == d.data)
            return UNCHANGED;
        known->second = d.data;
        return UPDATED;
    }
    // Tested after the lookup, so a full table still updates the servers it knows and ignores only
    // new ones until a removal makes room.
    if (servers_.size() >= capacity_)
        return UNCHANGED;
    servers_.emplace(id, d.data);
    return ADDED;
}

// Follows the map's order, in which ports compare as text: "10000" comes before "7549".
std::vector<std::string> HeardServers::descriptions() const {
    std::vector<std::string> out;
    for (const auto& s : servers_)
        out.push_back(s.second);
    return out;
}

// Returns a copy, so the caller can go through it while the thread keeps recording.
std::vector<DiscoveryResponder::Datagram> DiscoveryResponder::received() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return received_;
}

void DiscoveryResponder::clearReceived() {
    std::lock_guard<std::mutex> guard(mutex_);
    received_.clear();
}

// Looks at the whole record on each pass, so datagrams received before the call count as well; use
// clearReceived() first when only new ones matter. pred runs on a copy without the lock and may
// see the same datagram repeatedly. The record is checked at least once, even with a zero timeout.
bool DiscoveryResponder::waitFor(const std::function<bool(const Datagram&)>& pred,
                                 std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (const Datagram& d : received())
            if (pred(d))
                return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace VelorinTest
