// The loopback test service itself: what it serves, its request log and its
// fault hooks, seen from a raw socket and from the remote-call client.
#include "VelorinTestService.h"

#include "rcAPI.h"
#include "rcAttrStream.h"
#include "../../../common/src/base/rcApi/tests/rcTestServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

extern char** environ;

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

// The program prints its ports and serves until it is told to stop.
TEST(TestService, RunsAsAChildProcess)
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    std::string program(self);
    program = program.substr(0, program.rfind('/') + 1) + "velorin_test_service";
    ASSERT_EQ(0, access(program.c_str(), X_OK)) << program;

    int out[2];
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const char* argv[] = {program.c_str(), "--database", "CHILDDB", "--version", "2019.2.0.7", "--lifetime", "60",
                          nullptr};
    pid_t pid = -1;
    ASSERT_EQ(0, posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ));
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);

    // The ports line; log lines (the network monitor's start) may come first.
    std::string first;
    for (int line = 0; line < 20 && first.compare(0, 21, "velorin_test_service ") != 0; ++line) {
        first.clear();
        char ch;
        while (first.size() < 512 && read(out[0], &ch, 1) == 1 && ch != '\n')
            first += ch;
    }
    close(out[0]);
    int port = 0;
    char database[64] = {0};
    ASSERT_EQ(2, sscanf(first.c_str(), "velorin_test_service node_port=%d frame_port=%*d database=%63s", &port,
                        database))
        << first;
    EXPECT_STREQ("CHILDDB", database);

    {
        Velorin::rcAPI api(VERSION, 4);
        ASSERT_TRUE(api.connect("127.0.0.1", port, 5000)) << api.lastError();
        std::string reply;
        EXPECT_TRUE(api.call(0, "QueryVersion", "", true, reply, 5000));
        EXPECT_EQ("2019 2", reply);
    }
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

} // namespace
