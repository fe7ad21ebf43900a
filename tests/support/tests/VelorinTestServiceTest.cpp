// The loopback test service itself: what it serves, its request log and its
// fault hooks, seen from a raw socket and from the remote-call client.
#include "DiscoveryResponder.h"
#include "TestServiceProcess.h"
#include "VelorinFrameService.h"
#include "VelorinTestService.h"
#ifndef _WIN32
#include "isolatedNetwork.h"
#endif

#include "CoIoTcpDescriptor.h"
#include "CoNetwork.h"
#include "CoProcess.h"
#include "rcAPI.h"
#include "rcAttrStream.h"
#include "../../../common/src/base/rcApi/tests/rcRawPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace VelorinTest;

namespace {

const unsigned short VERSION[] = {2020, 1, 0, 201};

// A raw connection logged in to the service.
struct LoggedIn {
    explicit LoggedIn(TestService& service) : peer(service.port())
    {
        EXPECT_TRUE(peer.connected());
        EXPECT_TRUE(peer.send(RawPeer::loginLine()));
        EXPECT_EQ("ok \n", peer.readLine());
    }
    std::string call(const std::string& line, int timeoutMs = 5000)
    {
        EXPECT_TRUE(peer.send(line));
        return peer.readLine(timeoutMs);
    }
    RawPeer peer;
};

std::string valueOf(const std::string& stream, const char* key)
{
    Velorin::rcAttrStream s(stream.c_str());
    std::string v;
    EXPECT_TRUE(s.getStringValue(key, v)) << key;
    return v;
}

TEST(TestService, ServesItsDescriptionWithUniqueIds)
{
    TestService a;
    TestService b;
    ASSERT_TRUE(a.valid());
    ASSERT_TRUE(b.valid());
    LoggedIn c(a);
    const std::string reply = c.call("sync 0 GetDaemonInfo \"\"\n");
    ASSERT_EQ(0u, reply.find("ok ")) << reply;
    const std::string stream = reply.substr(3, reply.size() - 4);
    EXPECT_EQ(stream, a.descriptionText());
    EXPECT_EQ("127.0.0.1", valueOf(stream, "IP0"));
    EXPECT_EQ(std::to_string(a.port()), valueOf(stream, "NodePort"));
    EXPECT_EQ(std::to_string(a.framePort()), valueOf(stream, "FramePort"));
    EXPECT_EQ(a.database(), valueOf(stream, "Database"));
    EXPECT_EQ(a.storageId(), valueOf(stream, "StorageId"));
    EXPECT_NE(a.database(), b.database());
    EXPECT_NE(a.storageId(), b.storageId());
    EXPECT_EQ(1, a.logins());

    // The hand-written stream: key, blank, length, blank, bytes.
    std::string s;
    appendAttribute(s, "IP0", "127.0.0.1");
    appendAttribute(s, "Empty", "");
    EXPECT_EQ("IP0 9 127.0.0.1Empty 0 ", s);
}

TEST(TestService, ListsVersionsAndTranslates)
{
    TestService service;
    service.addListedServer("Database 5 OTHER");
    service.setVersion(2012, 3, 4, 5);
    LoggedIn c(service);
    const std::string list = c.call("sync 0 GetDaemonList \n");
    ASSERT_EQ(0u, list.find("ok ")) << list;
    const std::string text = list.substr(3, list.size() - 4);
    EXPECT_EQ("2", valueOf(text, "Count"));
    EXPECT_EQ(service.descriptionText(), valueOf(text, "Node0"));
    EXPECT_EQ("Database 5 OTHER", valueOf(text, "Node1"));
    EXPECT_EQ("2012", valueOf(service.descriptionText(), "VersionMajor"));
    EXPECT_EQ("5", valueOf(service.descriptionText(), "VersionBuild"));

    EXPECT_EQ("ok 2012 3\n", c.call("sync 0 QueryVersion \n"));
    EXPECT_EQ("ok \n", c.call("sync 0 Ping \n"));
    EXPECT_EQ("ok /x,/y\n", c.call("sync 0 TranslatePaths \"a\" 2 \"b\" 3 \"/x\",\"/y\"\n"));
    service.setReply("TranslatePaths", "X:\\x");
    EXPECT_EQ("ok X:\\\\x\n", c.call("sync 0 TranslatePaths \"a\" 2 \"b\" 3 \"/x\"\n"));
    EXPECT_EQ("ok \n", c.call("sync 0 Shutdown \n"));
    EXPECT_EQ(1, service.shutdownRequests());

    EXPECT_EQ("ok \n", c.call("sync 0 RegisterEvents Port 4 7000Connection 1 3Subject 2 n1Fmt 1 f\n"));
    EXPECT_EQ("ok \n", c.call("sync 0 RegisterEvents Port 4 7000Connection 1 3Subject 2 n2\n"));
    auto subs = service.subscriptions();
    ASSERT_EQ(2u, subs.size());
    EXPECT_EQ(7000u, subs[0].port);
    EXPECT_EQ(3, subs[0].connectionId);
    EXPECT_EQ("n1", subs[0].subject);
    EXPECT_EQ("f", subs[0].fmt);
    EXPECT_EQ("ok \n", c.call("sync 0 UnregisterEvents Port 4 7000Connection 1 3Subject 2 n1\n"));
    ASSERT_EQ(1u, service.subscriptions().size());
    EXPECT_EQ("ok \n", c.call("sync 0 UnregisterEvents Port 4 7000Connection 1 3Subject 0 \n"));
    EXPECT_TRUE(service.subscriptions().empty());
}

TEST(TestService, LogsEveryLineExactlyAsReceived)
{
    TestService service;
    LoggedIn c(service);
    // A line sent one byte at a time is logged whole; escapes stay as sent.
    const std::string line = "sync 0 TranslatePaths \"h\" 2 \"g\" 3 \"a\\\\b\\tc\"\n";
    for (char ch : line)
        ASSERT_TRUE(c.peer.send(std::string(1, ch)));
    EXPECT_EQ(0u, c.peer.readLine().find("ok "));
    // Two lines in one write, one of a method the service does not know.
    ASSERT_TRUE(c.peer.send("sync 0 Ping \nsync 0 Nope x\n"));
    EXPECT_EQ("ok \n", c.peer.readLine());
    EXPECT_EQ("error Unknown method: Nope\n", c.peer.readLine());

    const auto all = service.requests();
    ASSERT_EQ(4u, all.size());
    EXPECT_EQ(0u, all[0].line.find("sync 0 _login "));
    EXPECT_EQ(line, all[1].line);
    EXPECT_EQ("sync 0 Ping \n", all[2].line);
    EXPECT_EQ("sync 0 Nope x\n", all[3].line);
    for (const auto& r : all)
        EXPECT_EQ(1u, r.connection);
    EXPECT_EQ(std::vector<std::string>{"sync 0 Ping \n"}, service.lines("Ping"));
    service.clearLog();
    EXPECT_TRUE(service.requests().empty());
}

TEST(TestService, FaultHooks)
{
    TestService service;
    {
        // An error reply for one request, then normal answers.
        service.setFault("Ping", TestService::FAULT_ERROR_REPLY, 1, "no ping today");
        LoggedIn c(service);
        EXPECT_EQ("error no ping today\n", c.call("sync 0 Ping \n"));
        EXPECT_EQ("ok \n", c.call("sync 0 Ping \n"));

        // Never answered: the line is logged, later requests are answered.
        service.setFault("QueryVersion", TestService::FAULT_NO_REPLY, 1);
        EXPECT_EQ("", c.call("sync 0 QueryVersion \n", 300));
        EXPECT_EQ(1u, service.lines("QueryVersion").size());
        EXPECT_EQ("ok \n", c.call("sync 0 Ping \n"));

        // Slow: answered after the delay.
        service.setFault("Ping", TestService::FAULT_SLOW, 1, "", 300);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ("ok \n", c.call("sync 0 Ping \n"));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

        // Dropped once the line was read.
        service.setFault("Ping", TestService::FAULT_DROP, 1);
        EXPECT_TRUE(c.peer.send("sync 0 Ping \n"));
        EXPECT_TRUE(c.peer.closedWithin());
        EXPECT_EQ(5u, service.lines("Ping").size());
    }
    {
        LoggedIn c(service);
        EXPECT_EQ("ok \n", c.call("sync 0 Ping \n"));
        EXPECT_TRUE(service.dropConnections());
        EXPECT_TRUE(c.peer.closedWithin());
    }
    {
        // A refused login is answered with an error and the link closed.
        service.refuseLogins(true);
        RawPeer peer(service.port());
        ASSERT_TRUE(peer.send(RawPeer::loginLine()));
        EXPECT_EQ("error Authentication failed\n", peer.readLine());
        EXPECT_TRUE(peer.closedWithin());
        service.refuseLogins(false);
    }
    {
        // A login that is never answered.
        service.setFault("_login", TestService::FAULT_NO_REPLY, 1);
        Velorin::rcAPI api(VERSION, 4);
        EXPECT_FALSE(api.connect("127.0.0.1", service.port(), 300));
        EXPECT_TRUE(api.timedOut());
        EXPECT_TRUE(api.connect("127.0.0.1", service.port(), 5000)) << api.lastError();
        std::string reply;
        EXPECT_TRUE(api.call(0, "Ping", "", true, reply, 5000)) << reply;
    }
    EXPECT_EQ(5u, service.connectionsAccepted());
}

// The frame service over TCP: frames written and read back byte for byte,
// the request log and a fault.
TEST(TestService, FrameServiceOverTcp)
{
    FrameService frames;
    ASSERT_TRUE(frames.valid());
    frames.putFrame("f1", "abcd");
    RawPeer peer(frames.port());
    ASSERT_TRUE(peer.connected());

    const std::string read("ReadFrame\0f1\0" "6\0", 15);
    ASSERT_TRUE(peer.send(read));
    // An empty status, then the frame padded to the buffer size.
    EXPECT_EQ(std::string("\0abcd\0\0", 7), peer.readBytes(7));

    ASSERT_TRUE(peer.send(std::string("WriteFrame\0f2\0" "3\0xyz", 19)));
    EXPECT_EQ(std::string("\0", 1), peer.readBytes(1));
    std::string stored;
    EXPECT_TRUE(frames.getFrame("f2", stored));
    EXPECT_EQ("xyz", stored);

    frames.setFault("ReadFrame", FrameService::FAULT_ERROR_STATUS, 1, "no frame today");
    ASSERT_TRUE(peer.send(read));
    EXPECT_EQ(std::string("no frame today\0", 15), peer.readBytes(15));

    ASSERT_TRUE(frames.waitForRequests(3));
    const auto log = frames.requests();
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ(read, log[0].bytes);
    EXPECT_EQ("WriteFrame", log[1].method);
    EXPECT_EQ(19u, log[1].size);
    EXPECT_FALSE(log[0].local);
    EXPECT_EQ(1u, frames.connectionsAccepted());
}

// Rewriting a frame: a read in progress on another connection keeps sending
// the frame it started with, and each write stores exactly its own bytes,
// whether the frame grows or shrinks.
TEST(TestService, FrameRewritesLeaveReadsInProgressAlone)
{
    FrameService frames;
    ASSERT_TRUE(frames.valid());
    // Larger than what the socket buffers hold, so the read's reply stays
    // in progress until the reader takes it.
    const size_t size = 16u << 20;
    frames.putFrame("f", std::string(size, 'a'));

    RawPeer reader(frames.port());
    RawPeer writer(frames.port());
    ASSERT_TRUE(reader.connected() && writer.connected());
    const std::string sizeText = std::to_string(size);
    ASSERT_TRUE(reader.send(std::string("ReadFrame\0f\0", 12) + sizeText + std::string(1, '\0')));
    // The status and the first bytes: the service is sending the frame.
    ASSERT_EQ(std::string("\0aaaa", 5), reader.readBytes(5));

    auto write = [&](const std::string& bytes) {
        return writer.send(std::string("WriteFrame\0f\0", 13) + std::to_string(bytes.size()) +
                           std::string(1, '\0') + bytes) &&
               writer.readBytes(1) == std::string(1, '\0');
    };
    // Twice: the second write may reuse the block the first one replaced.
    ASSERT_TRUE(write(std::string(size, 'b')));
    ASSERT_TRUE(write(std::string(size, 'c')));

    const std::string rest = reader.readBytes(size - 4, 20000);
    ASSERT_EQ(size - 4, rest.size());
    EXPECT_EQ(std::string::npos, rest.find_first_not_of('a'));

    std::string stored;
    ASSERT_TRUE(frames.getFrame("f", stored));
    EXPECT_EQ(size, stored.size());
    EXPECT_EQ(std::string::npos, stored.find_first_not_of('c'));
    for (const std::string& bytes : std::vector<std::string>{"xyz", "", "12345", std::string(size + 7, 'd'), "q"}) {
        ASSERT_TRUE(write(bytes)) << bytes.size();
        ASSERT_TRUE(frames.getFrame("f", stored));
        EXPECT_TRUE(bytes == stored) << bytes.size() << " bytes written, " << stored.size() << " stored";
    }
}

// Node events are sent to a monitor as a server sends them: a login, then
// one "NodeEvent" line per event on the subscriber's connection id.
TEST(TestService, SendsNodeEventsToAMonitor)
{
    // The login record names this host.
    Velorin::CoNetwork::Guard network;
    Velorin::CoIoTcpDescriptor::init();
    const Velorin::CoSocket listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_FALSE(Velorin::coIsInvalidSocket(listener));
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, ::listen(listener, 4));
    ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
    const unsigned port = ntohs(address.sin_port);

    std::vector<std::string> lines;
    std::thread monitor([&] {
        const Velorin::CoSocket accepted = ::accept(listener, nullptr, nullptr);
        if (Velorin::coIsInvalidSocket(accepted))
            return;
        RawPeer peer(Velorin::coSocketId(accepted), true);
        for (const char* reply : {"ok \n", "ok first\n", "error second\n"}) {
            lines.push_back(peer.readLine());
            peer.send(reply);
        }
    });
    std::vector<TestService::EventReply> replies;
    const bool sent = TestService::sendNodeEvents(
        port, 7, {TestService::nodeEventStream("n1", "NodeChanged", ""), TestService::nodeEventStream("n2", nullptr, nullptr)},
        replies);
    monitor.join();
    Velorin::coCloseSocket(Velorin::coSocketId(listener));
    Velorin::CoIoTcpDescriptor::uninit();

    EXPECT_TRUE(sent);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(0u, lines[0].find("sync 0 _login ")) << lines[0];
    EXPECT_EQ("sync 7 NodeEvent NodeId 2 n1Type 11 NodeChangedDetails 0 \n", lines[1]);
    EXPECT_EQ("sync 7 NodeEvent NodeId 2 n2\n", lines[2]);
    ASSERT_EQ(2u, replies.size());
    EXPECT_TRUE(replies[0].ok);
    EXPECT_EQ("first", replies[0].value);
    EXPECT_FALSE(replies[1].ok);
    EXPECT_EQ("second", replies[1].value);
}

// The discovery responder answers a find sent to the group with its
// description, from the port the find came to, and records the find.
void discoveryBody()
{
    DiscoveryDescription d;
    d.metadataIPs = {"127.0.0.1"};
    d.dataIPs = {"127.0.0.1"};
    d.displayName = "Answering";
    d.storageId = "store-1";
    DiscoveryResponder::Options o;
    // A port of this test's own: other programs may discover beside it.
    o.port = 17000 + static_cast<unsigned>(Velorin::CoProcess::getCurrentProcessId() % 4000);
    o.interfaceAddress = "127.0.0.1";
    DiscoveryResponder responder(d, o);
    ASSERT_TRUE(responder.ok()) << responder.error();

    const Velorin::CoSocket s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_FALSE(Velorin::coIsInvalidSocket(s));
    const int fd = Velorin::coSocketId(s);
    in_addr loopback;
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&loopback), sizeof loopback);
    sockaddr_in group;
    memset(&group, 0, sizeof group);
    group.sin_family = AF_INET;
    group.sin_port = htons(static_cast<uint16_t>(o.port));
    ::inet_pton(AF_INET, "224.0.0.1", &group.sin_addr);
    const std::string find = discoveryDatagram(FIND_SERVERS, "");
    ASSERT_EQ(static_cast<int>(find.size()),
              static_cast<int>(::sendto(s, find.data(), static_cast<int>(find.size()), 0,
                                        reinterpret_cast<const sockaddr*>(&group), sizeof group)));

    pollfd p = Velorin::coPollEntry(fd, POLLIN);
    ASSERT_EQ(1, Velorin::coPoll(&p, 1, 5000));
    char buffer[4096];
    const int n = static_cast<int>(::recv(s, buffer, sizeof buffer, 0));
    Velorin::coCloseSocket(fd);
    ASSERT_GT(n, 0);
    EXPECT_EQ(discoveryDatagram(DISCOVER_SERVERS_REPLY, d.text()), std::string(buffer, static_cast<size_t>(n)));
    // The responder counts the answer once it has left.
    for (int i = 0; i < 500 && responder.findsAnswered() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(1, responder.findsAnswered());
    EXPECT_TRUE(responder.waitFor([&](const DiscoveryResponder::Datagram& g) {
        return g.type == FIND_SERVERS && g.bytes == find && g.sender == "127.0.0.1";
    }));
}

#ifdef _WIN32
// The Windows suites run in a network namespace whose loopback carries
// multicast.
TEST(TestService, DiscoveryResponderAnswersFinds)
{
    Velorin::CoIoTcpDescriptor::init();
    discoveryBody();
    Velorin::CoIoTcpDescriptor::uninit();
}
#else
TEST(TestService, DiscoveryResponderAnswersFinds)
{
    runIsolatedCase("TestServiceChild.DISABLED_DiscoveryResponderAnswersFinds");
}
TEST(TestServiceChild, DISABLED_DiscoveryResponderAnswersFinds)
{
    enterOwnNetwork();
    if (!::testing::Test::HasFatalFailure())
        discoveryBody();
}
#endif

// The program prints its ports and serves until it is told to stop.
TEST(TestService, RunsAsAChildProcess)
{
    ServiceProcess child({"--database", "CHILDDB", "--version", "2019.2.0.7", "--lifetime", "60"});
    ASSERT_TRUE(child.started()) << child.error();
    EXPECT_EQ("CHILDDB", child.database);
    EXPECT_GT(child.framePort, 0);
    EXPECT_FALSE(child.storageId.empty());
    {
        Velorin::rcAPI api(VERSION, 4);
        ASSERT_TRUE(api.connect("127.0.0.1", child.nodePort, 5000)) << api.lastError();
        std::string reply;
        EXPECT_TRUE(api.call(0, "QueryVersion", "", true, reply, 5000));
        EXPECT_EQ("2019 2", reply);
    }
    // Stopped by SIGTERM (POSIX) or the end of its input (Windows), it ends
    // cleanly.
    EXPECT_EQ(0, child.stop());
}

// A bad command line ends the program before it prints its ports.
TEST(TestService, ChildRefusesABadCommandLine)
{
    ServiceProcess child({"--port", "not-a-number"}, 10000);
    EXPECT_FALSE(child.started());
    EXPECT_EQ(2, child.stop());
}

} // namespace
