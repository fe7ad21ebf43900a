// The server tools run as child processes, each test case in a network
// namespace of its own (loopback up, multicast routed to it), against
// loopback test services holding the tool nodes ("/braskfs", "/jobs",
// "/tintara"). Every tool starts discovery; its datagrams stay in the
// namespace.
#include "DiscoveryResponder.h"
#include "VelorinTestNodeTree.h"
#include "VelorinTestService.h"
#include "VelorinTestToolNodes.h"
#include "../../../../../common/src/base/compile/tests/childProcess.h"
#include "../../../../../common/src/base/tcp/tests/netNamespace.h"
#include "toolRunner.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using VelorinTest::DiscoveryDescription;
using VelorinTest::DiscoveryResponder;
using VelorinTest::NodeTree;
using VelorinTest::ServiceDescription;
using VelorinTest::TestService;
using VelorinTest::ToolNodes;
using VelorinTest::ToolResult;
using VelorinTest::runTool;

namespace {

void enterNamespace()
{
    ASSERT_EQ(0, ::unshare(CLONE_NEWNET));
    ASSERT_TRUE(VelorinTest::sh("ip link set lo up"));
    ASSERT_TRUE(VelorinTest::sh("ip link set lo multicast on"));
    ASSERT_TRUE(VelorinTest::sh("ip route add 224.0.0.0/4 dev lo"));
}

void runIsolated(const std::string& childCase)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    const VelorinTest::ChildResult r = VelorinTest::runChild(childCase);
    EXPECT_TRUE(r.exitedWith(0)) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("[  PASSED  ] 1 test")) << r.output;
}

// A case whose body runs in a child process, in a namespace of its own.
#define SERVER_TOOL_TEST(name)                                                        \
    static void name##_body();                                                        \
    TEST(ServerTools, name) { runIsolated("ServerToolsChild.DISABLED_" #name); }     \
    TEST(ServerToolsChild, DISABLED_##name)                                           \
    {                                                                                 \
        enterNamespace();                                                             \
        if (::testing::Test::HasFatalFailure())                                       \
            return;                                                                   \
        name##_body();                                                                \
    }                                                                                 \
    static void name##_body()

// A service with its node tree and the tool nodes. The tree outlives the
// service, whose thread calls it.
struct Server {
    explicit Server(const TestService::Config& config = TestService::Config())
    {
        service.reset(new TestService(config));
        tree.reset(new NodeTree(*service));
        nodes.reset(new ToolNodes(*service, *tree));
    }
    ~Server() { service.reset(); }
    std::string id() const { return service->idText(); }

    std::unique_ptr<NodeTree> tree;
    std::unique_ptr<ToolNodes> nodes;
    std::unique_ptr<TestService> service;
};

// The discovery side of a service: answers the finds of the tools with the
// service's description, so that discovery starts without waiting.
std::unique_ptr<DiscoveryResponder> respondFor(const TestService& t)
{
    const ServiceDescription d = t.description();
    DiscoveryDescription a;
    a.metadataIPs = {"127.0.0.1"};
    a.dataIPs = {"127.0.0.1"};
    a.hostName = d.hostName;
    a.displayName = d.displayName;
    a.database = d.database;
    a.nodePort = d.nodePort;
    a.framePort = d.framePort;
    a.storageId = d.storageId;
    a.productMajor = d.productVersion[0];
    a.productMinor = d.productVersion[1];
    DiscoveryResponder::Options o;
    o.interfaceAddress = "127.0.0.1";
    std::unique_ptr<DiscoveryResponder> r(new DiscoveryResponder(a, o));
    EXPECT_TRUE(r->ok()) << r->error();
    return r;
}

std::string writeFile(const std::string& name, const std::string& bytes)
{
    const std::string path = "/tmp/velorin-server-tools-" + std::to_string(getpid()) + "-" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}


// ---------------------------------------------------------------------------
// velorin_translate_path

const char kTranslateUsage[] =
    "Usage: %s\n"
    "  [-h <host name or IP of Velorin server> (default = localhost)]\n"
    "  [-p <path on Velorin server host to translate>]\n"
    "  [-f <file containing paths on remote host to translate to \n"
    "      path on the local host, delimited by new lines>]\n"
    "  [-H <destination host name> (default = localhost)]\n"
    "  [-O <destination operating system> (Irix,Linux,WindowsNT,MacOSX)]\n\n"
    "  Either -p or -f must be specified, but not both.\n"
    "\n";

std::string usageOf(const char* format, const std::string& program)
{
    char buffer[4096];
    snprintf(buffer, sizeof buffer, format, VelorinTest::toolPath(program).c_str());
    return buffer;
}

SERVER_TOOL_TEST(TranslatePaths)
{
    Server s;
    const auto responder = respondFor(*s.service);
    s.service->setTranslations({{"/mnt/media", "M:\\media"}});
    const std::string display = s.service->description().displayName;

    // One path, for a named host and system: the request as the Part writes
    // it (source host the server's display name, source system unknown).
    ToolResult r = runTool("velorin_translate_path", {"-h", s.id(), "-p", "/mnt/media/a b", "-H", "dst", "-O", "WindowsNT"});
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_EQ("M:\\media/a b\n", r.out);
    ASSERT_EQ(1u, s.service->lines("TranslatePaths").size());
    EXPECT_EQ("sync 0 TranslatePaths \"" + display + "\" 0 \"dst\" 3 \"/mnt/media/a b\"\n",
              s.service->lines("TranslatePaths")[0]);

    // A file "a\n\nb": two paths; without -H the destination is the server host.
    s.service->clearLog();
    const std::string file = writeFile("paths", "/mnt/media/a\n\nb");
    r = runTool("velorin_translate_path", {"-h", s.id(), "-f", file});
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_EQ("M:\\media/a\nb\n", r.out);
    ASSERT_EQ(1u, s.service->lines("TranslatePaths").size());
    EXPECT_EQ("sync 0 TranslatePaths \"" + display + "\" 0 \"" + s.id() + "\" 0 \"/mnt/media/a\",\"b\"\n",
              s.service->lines("TranslatePaths")[0]);

    // An empty file: an empty list goes to the server as it is.
    s.service->clearLog();
    const std::string empty = writeFile("empty", "");
    r = runTool("velorin_translate_path", {"-h", s.id(), "-f", empty, "-H", "d"});
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_EQ("", r.out);
    ASSERT_EQ(1u, s.service->lines("TranslatePaths").size());
    EXPECT_EQ("sync 0 TranslatePaths \"" + display + "\" 0 \"d\" 0 \n", s.service->lines("TranslatePaths")[0]);

    // A failing server.
    s.service->setFault("TranslatePaths", TestService::FAULT_ERROR_REPLY, 1, "no table here");
    r = runTool("velorin_translate_path", {"-h", s.id(), "-p", "/x"});
    EXPECT_TRUE(r.exitedWith(1)) << r.describe();
    EXPECT_EQ("Unable to translate paths on server '" + s.id() + "' to local path: no table here\n", r.out);

    // A path file that cannot be read.
    r = runTool("velorin_translate_path", {"-h", s.id(), "-f", "/nonexistent/paths"});
    EXPECT_TRUE(r.exitedWith(1)) << r.describe();
    EXPECT_EQ(0u, r.out.find("Cannot read path file '/nonexistent/paths': ")) << r.out;
    unlink(file.c_str());
    unlink(empty.c_str());

    // Usage errors: both options, neither, an unknown one; nothing is sent.
    s.service->clearLog();
    const std::vector<std::vector<std::string>> bad = {
        {"-h", s.id(), "-p", "/x", "-f", "/y"}, {"-h", s.id()}, {"-p", "/x", "-q"}, {"-p"}};
    for (const auto& args : bad) {
        r = runTool("velorin_translate_path", args);
        EXPECT_TRUE(r.exitedWith(1)) << r.describe();
        EXPECT_EQ(usageOf(kTranslateUsage, "velorin_translate_path"), r.out);
    }
    EXPECT_TRUE(s.service->lines().empty());
}

// ---------------------------------------------------------------------------
// velorin_set_tintara_path

const char kTintaraUsage[] =
    "Usage: %s \n  [-p <path> Tintara shared transform path]\n"
    "  [-h \"<hosts>\" list of hosts on which to apply path (comma or space separated)]\n"
    "  [-a <all> apply to all servers (default=false)]\n"
    "  [-t <time in sec> Time to wait for replies (default = 0s)]\n"
    "  |-g <server IP>[:<port>]] Use specific server as network gateway]\n";

const char kValue[] = "<Tintara><SharedTransformPath>/cm/a&b<c></SharedTransformPath></Tintara>";

// Four QUARN servers srvA .. srvD of product versions 2016.3, 2017.0,
// 2017.1 and 2018.0, which discovery finds: the first answers the finds and
// lists all four with "GetDaemonList".
struct Four {
    Four()
    {
        const char* names[] = {"srvA", "srvB", "srvC", "srvD"};
        const int versions[][2] = {{2016, 3}, {2017, 0}, {2017, 1}, {2018, 0}};
        std::vector<std::string> records;
        for (int i = 0; i < 4; ++i) {
            TestService::Config config;
            config.database = "QUARN";
            servers[i].reset(new Server(config));
            TestService& t = *servers[i]->service;
            t.setDisplayName(names[i]);
            t.setProductVersion(versions[i][0], versions[i][1], 0);
            records.push_back(t.descriptionText());
        }
        std::string list;
        VelorinTest::appendAttribute(list, "Count", "4");
        for (int i = 0; i < 4; ++i)
            VelorinTest::appendAttribute(list, "Node" + std::to_string(i), records[i]);
        servers[0]->service->setReply("GetDaemonList", list);

        responder = respondFor(*servers[0]->service);
    }
    // The number of "XML" writes to "/tintara" each server was asked for.
    std::vector<size_t> writes() const
    {
        std::vector<size_t> out;
        for (const auto& s : servers)
            out.push_back(s->nodes->tintaraWrites().size());
        return out;
    }
    void clear()
    {
        for (auto& s : servers)
            s->service->clearLog();
    }

    std::unique_ptr<Server> servers[4];
    std::unique_ptr<DiscoveryResponder> responder;
};

const std::string kSkipA = "Skipping unsupported legacy server 'srvA' (version 2016.3)\n";
const std::string kSkipB = "Skipping unsupported legacy server 'srvB' (version 2017.0)\n";

std::string prompt(const char* name)
{
    return std::string("Apply path to server '") + name + "'? (y/n/a) (default=n)\n";
}

std::string applied(const char* name)
{
    return std::string("Applied path to server '") + name + "'\n";
}

SERVER_TOOL_TEST(TintaraByNameAndAll)
{
    Four f;
    // A write that fails is reported and the others go on; still status 0.
    f.servers[2]->service->setFault("SetMetaData", TestService::FAULT_ERROR_REPLY, 1, "read-only");
    ToolResult r = runTool("velorin_set_tintara_path", {"-p", "/cm/a&b<c>", "-a"});
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_EQ(kSkipA + kSkipB + "Unable to set Tintara shared transform path on host 'srvC': read-only\n" +
                  applied("srvD"),
              r.out);
    // Both were asked; only srvD keeps the value.
    EXPECT_EQ((std::vector<size_t>{0, 0, 1, 1}), f.writes());
    EXPECT_EQ(0u, f.servers[2]->tree->node("/tintara").metadata.count("XML"));
    EXPECT_EQ(kValue, f.servers[3]->tree->node("/tintara").metadata["XML"]);

    // -a: every server; the legacy ones are skipped, the others written.
    f.clear();
    r = runTool("velorin_set_tintara_path", {"-p", "/cm/a&b<c>", "-a"});
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_EQ(kSkipA + kSkipB + applied("srvC") + applied("srvD"), r.out);
    EXPECT_EQ((std::vector<size_t>{0, 0, 1, 1}), f.writes());
    EXPECT_EQ(std::vector<std::string>{kValue}, f.servers[2]->nodes->tintaraWrites());

    // Names from two -h options; -a on top selects every server again.
    f.clear();
    r = runTool("velorin_set_tintara_path", {"-p", "/cm/a&b<c>", "-h", "srvA, srvB", "-h", "srvC"});
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_EQ(kSkipA + kSkipB + applied("srvC"), r.out);
    EXPECT_EQ((std::vector<size_t>{0, 0, 1, 0}), f.writes());
    f.clear();
    r = runTool("velorin_set_tintara_path", {"-h", "srvC", "-a", "-p", "/cm/a&b<c>"});
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_EQ(kSkipA + kSkipB + applied("srvC") + applied("srvD"), r.out);
}

SERVER_TOOL_TEST(TintaraPrompts)
{
    Four f;
    struct Case {
        const char* input;
        std::string out;
        std::vector<size_t> writes;
    };
    const Case cases[] = {
        {"y\nn\n", kSkipA + kSkipB + prompt("srvC") + prompt("srvD"), {0, 0, 1, 0}},
        {"n\nYes please\n", kSkipA + kSkipB + prompt("srvC") + prompt("srvD"), {0, 0, 0, 1}},
        {"\n\n", kSkipA + kSkipB + prompt("srvC") + prompt("srvD"), {0, 0, 0, 0}},
        // 'a' on the first writes it without the line and every later one
        // without asking, with the line.
        {"a\n", kSkipA + kSkipB + prompt("srvC") + applied("srvD"), {0, 0, 1, 1}},
        // End of input: the error line, the server skipped.
        {"",
         kSkipA + kSkipB + prompt("srvC") + "Error parsing input: end of input.\n" + prompt("srvD") +
             "Error parsing input: end of input.\n",
         {0, 0, 0, 0}},
        {"y", kSkipA + kSkipB + prompt("srvC") + prompt("srvD") + "Error parsing input: end of input.\n",
         {0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        f.clear();
        const ToolResult r = runTool("velorin_set_tintara_path", {"-p", "/cm/a&b<c>"}, c.input);
        EXPECT_TRUE(r.exitedWith(0)) << c.input << r.describe();
        EXPECT_EQ(c.out, r.out) << c.input;
        EXPECT_EQ(c.writes, f.writes()) << c.input;
    }
}

SERVER_TOOL_TEST(TintaraUsageStopsBeforeAnyContact)
{
    Four f;
    f.clear();
    f.responder->clearReceived();
    const std::string usage = usageOf(kTintaraUsage, "velorin_set_tintara_path");
    ToolResult r = runTool("velorin_set_tintara_path", {"-a", "-h", "srvC"});
    EXPECT_TRUE(r.exitedWith(1)) << r.describe();
    EXPECT_EQ("Please specify a Tintara shared transform path with -p.\n" + usage, r.out);
    for (const auto& args : std::vector<std::vector<std::string>>{{"-p", "/x", "-t", "-1"}, {"-p", "/x", "-z"}, {"-p"}}) {
        r = runTool("velorin_set_tintara_path", args);
        EXPECT_TRUE(r.exitedWith(1)) << r.describe();
        EXPECT_EQ(usage, r.out);
    }
    for (const auto& s : f.servers)
        EXPECT_TRUE(s->service->lines().empty());
    EXPECT_TRUE(f.responder->received().empty());
}

SERVER_TOOL_TEST(TintaraNamesPrintThroughTheFilter)
{
    Four f;
    f.servers[3]->service->setDisplayName("srvD\x1b[2J");
    // srvA lists the new name.
    std::string list;
    VelorinTest::appendAttribute(list, "Count", "4");
    for (int i = 0; i < 4; ++i)
        VelorinTest::appendAttribute(list, "Node" + std::to_string(i), f.servers[i]->service->descriptionText());
    f.servers[0]->service->setReply("GetDaemonList", list);
    const ToolResult r = runTool("velorin_set_tintara_path", {"-p", "/p", "-a"});
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_EQ(kSkipA + kSkipB + applied("srvC") + applied("srvD?[2J"), r.out);
}

} // namespace
