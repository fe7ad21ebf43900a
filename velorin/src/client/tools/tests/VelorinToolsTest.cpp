// The discovery tools run as child processes, each test case in a network
// namespace of its own (loopback up, multicast routed to it, 127.0.0.2-4 as
// aliases), against loopback test services that answer "GetDaemonList" and,
// through discovery responders, the finds of the tools' discovery clients.
#include "DiscoveryResponder.h"
#include "VelorinClientAPI.h"
#include "VelorinServerList.h"
#include "TestServiceProcess.h"
#include "VelorinTestService.h"
#include "../../../../../common/src/base/compile/tests/childProcess.h"
#include "toolRunner.h"
#include "../../../../../common/src/base/tcp/tests/netNamespace.h"
#include "isolatedNetwork.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using VelorinTest::DiscoveryDescription;
using VelorinTest::DiscoveryResponder;
using VelorinTest::RunningTool;
using VelorinTest::ServiceDescription;
using VelorinTest::TestService;
using VelorinTest::ToolResult;
using VelorinTest::runTool;

namespace {

// The ASSERT in the loop ends just this function, so the caller has to look at HasFatalFailure()
// before going on, as TOOL_TEST does. Without that check a body would run with an alias missing
// and fail in confusing places.
void enterNamespace(bool multicastRoute = true)
{
    VelorinTest::enterOwnNetwork(true, multicastRoute);
    // The aliases let one case give services, responders and silent hosts addresses of their own,
    // so an expected output can tell by address which of them was reached.
    for (const char* alias : {"127.0.0.2/8", "127.0.0.3/8", "127.0.0.4/8"})
        ASSERT_TRUE(VelorinTest::sh(std::string("ip addr add ") + alias + " dev lo"));
}

// Takes the full gtest name of the child case, "ToolsChild.DISABLED_" plus the name given to
// TOOL_TEST. The DISABLED_ prefix keeps an ordinary test run from executing the body directly, in
// the network of the parent process.
void runIsolated(const std::string& childCase)
{
    VelorinTest::runIsolatedCase(childCase);
}

// A case whose body runs in a child process, in a namespace of its own.
#define TOOL_TEST(name, route)                                                       \
    static void name##_body();                                                       \
    TEST(Tools, name) { runIsolated("ToolsChild.DISABLED_" #name); }                 \
    TEST(ToolsChild, DISABLED_##name)                                                \
    {                                                                                \
        enterNamespace(route);                                                       \
        if (::testing::Test::HasFatalFailure())                                      \
            return;                                                                  \
        name##_body();                                                               \
    }                                                                                \
    static void name##_body()

// Gets a port without a listener by letting the kernel assign one on loopback and closing the
// socket again, without ever calling listen(). Nothing holds the port after the return, so take it
// shortly before it is used.
int deadPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port is still zero from the initialisation, which asks the kernel for an unused one.
    // getsockname() then writes the assigned port into the same structure.
    bind(fd, reinterpret_cast<sockaddr*>(&a), len);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Pads on the left like a printf width: text that is too long comes back whole, not cut. The size
// test has to come first, because width - s.size() is unsigned and would wrap. rjust("", 37) gives
// 37 blanks, the form an absent UUID takes in the expected rows.
std::string rjust(const std::string& s, size_t width)
{
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// The counterpart of rjust() with the blanks after the text. It builds the storage ID column of 48
// and the version column of 12, and also leaves longer text uncut.
std::string ljust(const std::string& s, size_t width)
{
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// A "GetDaemonList" answer holding these description texts.
std::string daemonList(const std::vector<std::string>& records)
{
    // The list is a "Count" attribute followed by "Node0", "Node1" and so on, numbered from zero
    // in the order given. No records gives "Count" 0 alone, which is how the tests build an empty
    // list.
    std::string list;
    VelorinTest::appendAttribute(list, "Count", std::to_string(records.size()));
    for (size_t i = 0; i < records.size(); ++i)
        VelorinTest::appendAttribute(list, "Node" + std::to_string(i), records[i]);
    return list;
}

ServiceDescription record(const std::string& name, const std::string& ip, int port,
                          const std::string& database = "QUARN")
{
    ServiceDescription d;
    d.metadataIPs = {ip};
    d.dataIPs = {ip};
    d.legacyAddress = ip;
    d.hostName = name + "-host";
    d.displayName = name;
    d.database = database;
    d.nodePort = port;
    d.framePort = port + 1;
    d.storageId = "sid-" + name;
    return d;
}

// Gives a service the description its discovery side announces (and that
// its "GetDaemonList" lists), and returns that description for a responder.
DiscoveryDescription publish(TestService& service, const std::string& ip, const std::string& name,
                             const std::vector<std::string>& dataIPs = {}, int framePort = -1,
                             const std::string& hostUUID = std::string())
{
    // Starting from the service's own description keeps its node port, database and storage ID, so
    // tests can go on using service.port() and service.storageId() in what they expect.
    ServiceDescription own = service.description();
    own.metadataIPs = {ip};
    // Without data addresses of its own the service announces the one address for both metadata
    // and data.
    own.dataIPs = dataIPs.empty() ? std::vector<std::string>{ip} : dataIPs;
    own.legacyAddress = ip;
    own.hostName = name + "-host";
    own.displayName = name;
    own.hostUUID = hostUUID;
    // The default of -1 keeps the service's frame port. A value of zero or more replaces it, which
    // lets a test announce a port where nothing listens.
    if (framePort >= 0)
        own.framePort = framePort;
    service.setDescription(own);

    // The responder takes a different type, so the fields are copied one by one from the
    // description just stored. A field added to one side has to be added here, or the discovery
    // answer and the "GetDaemonList" answer will disagree.
    DiscoveryDescription d;
    d.metadataIPs = own.metadataIPs;
    d.dataIPs = own.dataIPs;
    d.hostName = own.hostName;
    d.displayName = name;
    d.database = own.database;
    d.nodePort = own.nodePort;
    d.framePort = own.framePort;
    d.storageId = own.storageId;
    d.hostUUID = hostUUID;
    d.product = own.product;
    d.vendor = own.vendor;
    d.productVersionStr = own.productVersionStr;
    return d;
}

// A responder bound to its own address, joined to the group on loopback.
std::unique_ptr<DiscoveryResponder> respond(const DiscoveryDescription& d, const std::string& ip, bool answer = true)
{
    // With answer set to false the responder leaves finds unanswered, and the tests use it purely
    // to record the datagrams that arrive. The caller has to keep the returned pointer for as long
    // as the responder is needed.
    DiscoveryResponder::Options o;
    o.interfaceAddress = "127.0.0.1";
    o.unicastAddress = ip;
    o.answerFinds = answer;
    return std::unique_ptr<DiscoveryResponder>(new DiscoveryResponder(d, o));
}

// Splits at line ends and keeps empty lines in the middle, but a final line end adds no empty
// entry: "a\n\nb\n" gives "a", "" and "b". Text without a final line end still yields its last
// line.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Counts matches that do not overlap, since the search goes on behind each match: "aa" is found
// once in "aaa". The searched text must not be empty, because the position would then never
// advance.
size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// ---------------------------------------------------------------------------
// velorin_server_dump

// Runs "velorin_server_dump -g gateway" until its output is done (at most
// 100 runs, 100 ms apart) and returns the last run.
ToolResult dumpUntil(const std::string& gateway, const std::function<bool(const std::string&)>& done)
{
    // The last run is returned even when done() never accepted one, so callers have to test the
    // result again instead of taking the return as success.
    ToolResult r;
    for (int tries = 0; tries < 100; ++tries) {
        r = runTool("velorin_server_dump", {"-g", gateway});
        if (done(r.out))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return r;
}

// The line under the column titles. It has the same 86 dashes whichever optional columns are
// shown.
const std::string kRule = std::string(86, '-') + "\n";

// Builds the title line for a set of options. The name part takes 31 columns (15 of title and 16
// blanks), and the optional columns take 7 for the port, 37 for the UUID and 12 for the version,
// the same widths as the fields in the expected rows. Their order is fixed here and does not
// follow the order of the options.
std::string header(bool port, bool uuid, bool version)
{
    return "Velorin Servers" + std::string(16, ' ') + (port ? "Port   " : "") +
           (uuid ? ljust(" Host UUID", 37) : "") + (version ? " Prot       " : "") + " " + ljust("Storage ID", 48) +
           " Plug-In\n";
}

// Compares the whole output, blanks included, for several option sets against one fixed list. Name
// and host share 31 columns: the host is as wide as 30 less the length of the name, so "alpha" (5)
// leaves 25 and "same" (4) leaves 26. The two long names take that width to zero and below.
TOOL_TEST(DumpColumnsAndRecords, true)
{
    TestService gateway;
    ASSERT_TRUE(gateway.valid());
    // The long names also test the sorting: "ab..." comes before "alpha", and "zz-..." comes after
    // "same".
    const std::string name30 = "abcdefghijklmnopqrstuvwxyz0123";     // 30 bytes
    const std::string name33 = "zz-abcdefghijklmnopqrstuvwxyz0123";  // 33 bytes
    const std::string uuid = "0f1e2d3c-0000-4000-8000-00000000000a";
    // Just this record gets a UUID and a version of its own. The others show a blank UUID field
    // and v2020.1.0, so values that end up in the wrong row are noticed.
    ServiceDescription alpha = record("alpha", "10.9.0.1", 7549);
    alpha.hostUUID = uuid;
    alpha.version[0] = 2021;
    alpha.version[1] = 3;
    alpha.version[2] = 7;
    ServiceDescription wide = record(name30, "10.9.0.2", 7600);
    wide.hostName = "h30";
    ServiceDescription wider = record(name33, "10.9.0.3", 7601);
    wider.hostName = "h";
    ServiceDescription same = record("same", "10.9.0.4", 7602);
    same.hostName = "same";
    // Listed out of order: the tool shows them sorted by name.
    gateway.setReply("GetDaemonList", daemonList({VelorinTest::writeDescription(same),
                                                  VelorinTest::writeDescription(alpha),
                                                  VelorinTest::writeDescription(wider),
                                                  VelorinTest::writeDescription(wide)}));
    // The gateway was created without a fixed port, so the port has to be part of the -g value.
    const std::string g = "127.0.0.1:" + std::to_string(gateway.port());
    // Vendor, product and version text come from the defaults that record() leaves alone, which is
    // why all rows end alike.
    const std::string tail = " Quenvale Velorin Test Service 1.0.0\n";

    struct Case {
        std::vector<std::string> options;
        std::string expected;
    };
    // Options are given singly, reversed as "-v -p" and bundled as "-pUv", while the columns stay
    // in the order port, UUID, version. The bundled case also filters on the database that all
    // four records have, so no row may drop out.
    const Case cases[] = {
        {{},
         header(false, false, false) + kRule +
             // 30 bytes: width 0, the host follows after one blank.
             name30 + " " + "h30" + " " + ljust("sid-" + name30, 48) + tail +
             "alpha " + rjust("alpha-host", 25) + " " + ljust("sid-alpha", 48) + tail +
             // Name equal to host: no host text, only the blanks of the field.
             "same " + std::string(26, ' ') + " " + ljust("sid-same", 48) + tail +
             // 33 bytes: width -3, the host left-aligned in 3 columns.
             name33 + " " + "h  " + " " + ljust("sid-" + name33, 48) + tail},
        {{"-U"},
         header(false, true, false) + kRule + name30 + " h30" + rjust("", 37) + " " + ljust("sid-" + name30, 48) +
             tail + "alpha " + rjust("alpha-host", 25) + rjust(uuid, 37) + " " + ljust("sid-alpha", 48) + tail +
             "same " + std::string(26, ' ') + rjust("", 37) + " " + ljust("sid-same", 48) + tail + name33 + " h  " +
             rjust("", 37) + " " + ljust("sid-" + name33, 48) + tail},
        {{"-v", "-p"},
         header(true, false, true) + kRule + name30 + " h30" + "( 7600)" + ljust(" v2020.1.0", 12) + " " +
             ljust("sid-" + name30, 48) + tail + "alpha " + rjust("alpha-host", 25) + "( 7549)" +
             ljust(" v2021.3.7", 12) + " " + ljust("sid-alpha", 48) + tail + "same " + std::string(26, ' ') +
             "( 7602)" + ljust(" v2020.1.0", 12) + " " + ljust("sid-same", 48) + tail + name33 + " h  " + "( 7601)" +
             ljust(" v2020.1.0", 12) + " " + ljust("sid-" + name33, 48) + tail},
        {{"-pUv", "-d", "QUARN"},
         header(true, true, true) + kRule + name30 + " h30" + "( 7600)" + rjust("", 37) +
             ljust(" v2020.1.0", 12) + " " + ljust("sid-" + name30, 48) + tail + "alpha " +
             rjust("alpha-host", 25) + "( 7549)" + rjust(uuid, 37) + ljust(" v2021.3.7", 12) + " " +
             ljust("sid-alpha", 48) + tail + "same " + std::string(26, ' ') + "( 7602)" + rjust("", 37) +
             ljust(" v2020.1.0", 12) + " " + ljust("sid-same", 48) + tail + name33 + " h  " + "( 7601)" +
             rjust("", 37) + ljust(" v2020.1.0", 12) + " " + ljust("sid-" + name33, 48) + tail},
        // Another database: nothing matches.
        {{"-d", "OTHER"}, header(false, false, false) + kRule},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back("-g");
        args.push_back(g);
        const ToolResult r = runTool("velorin_server_dump", args);
        // The options are joined just to name the failing case in the messages.
        std::string shown;
        for (const std::string& o : c.options)
            shown += o + " ";
        EXPECT_TRUE(r.exitedWith(0)) << shown << r.describe();
        EXPECT_EQ(c.expected, r.out) << shown;
    }
}

// One gateway serves three situations in turn, each set up by changing its reply before the next
// run. An empty list is a success that prints the titles and the rule; an error reply is a failure
// that prints neither.
TOOL_TEST(DumpEmptyFailingAndEscapedLists, true)
{
    TestService gateway;
    ASSERT_TRUE(gateway.valid());
    const std::string g = "127.0.0.1:" + std::to_string(gateway.port());

    gateway.setReply("GetDaemonList", daemonList({}));
    ToolResult r = runTool("velorin_server_dump", {"-g", g});
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_EQ(header(false, false, false) + kRule, r.out);

    // A name that holds escape bytes cannot drive the terminal.
    ServiceDescription evil = record("ev\x1b]0;x\x07il", "10.9.0.9", 7549);
    // The host name gets a carriage return and the vendor a DEL byte, so each of the printed texts
    // is tested with a control character of its own.
    evil.hostName = "h\rst";
    evil.vendor = "V\x7f";
    gateway.setReply("GetDaemonList", daemonList({VelorinTest::writeDescription(evil)}));
    r = runTool("velorin_server_dump", {"-g", g});
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    // Each control byte is expected as one "?", so the widths still add up: the name has 10 bytes
    // and leaves 20 columns for the host. The storage ID shows the same marks because record()
    // derives it from the name.
    EXPECT_NE(std::string::npos, r.out.find("ev?]0;x?il " + rjust("h?st", 20) + " sid-ev?]0;x?il ")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(" V? Velorin Test Service")) << r.out;
    // The cast matters: where char is signed, bytes from 0x80 up would be negative and look like
    // control characters. DEL is 0x7f and passes this test, so it is covered by the vendor check
    // above.
    for (char c : r.out)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << r.out;

    // The fault takes the place of the list set before. Its text has to show up in the tool's
    // message, so that a user sees the server's reason.
    gateway.setFault("GetDaemonList", TestService::FAULT_ERROR_REPLY, -1, "no list today");
    r = runTool("velorin_server_dump", {"-g", g});
    EXPECT_TRUE(r.exitedWith(1)) << r.describe();
    // Comparing the position with zero requires the output to begin with the message, so nothing
    // may be printed ahead of it.
    EXPECT_EQ(0u, r.out.find("Unable to acquire the server list: ")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("no list today")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("Velorin Servers")) << r.out;
}

// Checks which of two services on the same host gets the request. Each lists one server under a
// different name, so the output shows which one answered, and the request logs show that the other
// was not asked.
TOOL_TEST(DumpGatewayReachesThatInstanceOnly, true)
{
    TestService::Config fixed;
    // A fixed port is possible because the case has a network namespace to itself, where no other
    // program can hold it. It is the port the tool is expected to use when -g names none.
    fixed.port = 7549;
    TestService standard(fixed);
    TestService other;
    ASSERT_TRUE(standard.valid());
    ASSERT_TRUE(other.valid());
    standard.setReply("GetDaemonList", daemonList({VelorinTest::writeDescription(record("gee", "10.9.1.1", 7549))}));
    other.setReply("GetDaemonList", daemonList({VelorinTest::writeDescription(record("aitch", "10.9.1.2", 7549))}));

    // A gateway without a port and one whose port is not a number must both reach the service on
    // 7549. A valid port must reach the other service and leave that one alone.
    struct Case {
        std::string gateway;
        bool standard;
    } const cases[] = {
        {"127.0.0.2", true},
        {"127.0.0.2:x", true},
        {"127.0.0.2:" + std::to_string(other.port()), false},
    };
    for (const Case& c : cases) {
        // The logs are emptied before each run so that the counts below belong to this run alone.
        standard.clearLog();
        other.clearLog();
        const ToolResult r = runTool("velorin_server_dump", {"-g", c.gateway});
        EXPECT_TRUE(r.exitedWith(0)) << c.gateway << r.describe();
        EXPECT_NE(std::string::npos, r.out.find(c.standard ? "gee " : "aitch ")) << c.gateway << r.out;
        EXPECT_EQ(std::string::npos, r.out.find(c.standard ? "aitch " : "gee ")) << c.gateway << r.out;
        // Exactly one request is expected at the chosen service and none at the other. A tool that
        // tried both and showed the right list would still fail here.
        EXPECT_EQ(c.standard ? 1u : 0u, standard.lines("GetDaemonList").size()) << c.gateway;
        EXPECT_EQ(c.standard ? 0u : 1u, other.lines("GetDaemonList").size()) << c.gateway;
    }
}

// With no -g the tool has to find the service by itself through the responder. Both sides tell the
// same story because publish() sets the service's description and returns the one the responder
// announces.
TOOL_TEST(DumpThroughDiscovery, true)
{
    TestService service;
    ASSERT_TRUE(service.valid());
    auto responder = respond(publish(service, "127.0.0.2", "discovered"), "127.0.0.2");
    ASSERT_TRUE(responder->ok()) << responder->error();

    const ToolResult r = runTool("velorin_server_dump", {"-t", "1", "-p"});
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    const std::vector<std::string> lines = linesOf(r.out);
    // The three lines are the titles, the rule and the one record, so a server listed twice would
    // be caught here.
    ASSERT_EQ(3u, lines.size()) << r.out;
    // "discovered" has 10 characters, which leaves 20 columns for the host. The port is
    // right-aligned to 5 places inside its brackets, since the service's port may have fewer
    // digits.
    EXPECT_EQ("discovered " + rjust("discovered-host", 20) + "(" + rjust(std::to_string(service.port()), 5) + ") " +
                  ljust(service.storageId(), 48) + " Quenvale Velorin Test Service 1.0.0",
              lines[2]);
    // A lower bound is enough, because the tool may send more than one find during its wait.
    EXPECT_GE(responder->findsAnswered(), 1);
}

// Three test services announcing on one host: each lists the others it has
// heard in its "GetDaemonList" answer, so a listing through discovery shows
// all three whichever of them answers the tool's first find.
TOOL_TEST(DumpListsEveryServiceAnnouncingOnTheHost, true)
{
    const std::vector<std::string> names = {"alpha-service", "beta-service", "gamma-service"};
    // The services are separate processes and have to stay in this vector until the end of the
    // case, as the last part still asks the first and third of them.
    std::vector<std::unique_ptr<VelorinTest::ServiceProcess>> services;
    for (const std::string& name : names) {
        services.emplace_back(new VelorinTest::ServiceProcess(
            {"--announce", "--display-name", name, "--lifetime", "300"}));
        ASSERT_TRUE(services.back()->started()) << services.back()->error();
    }
    // Each name must start a line exactly once, so a missing server and a duplicate both fail. The
    // leading line end works for the first record too, because the titles and the rule come before
    // it.
    const auto listsAll = [&names](const std::string& out) {
        for (const std::string& name : names)
            if (countOf(out, "\n" + name + " ") != 1)
                return false;
        return true;
    };
    // Each has heard the others (bounded wait).
    for (const auto& service : services) {
        // Asking each service directly makes sure that all of them know the whole list before
        // discovery is used. Otherwise the runs below could fail just because a service had not
        // yet heard the others.
        const ToolResult r = dumpUntil(service->idText(), listsAll);
        ASSERT_TRUE(listsAll(r.out)) << service->idText() << r.describe();
    }
    // Which service answers first can differ from run to run, so several runs are made, and each
    // has to show the complete list.
    for (int run = 0; run < 10; ++run) {
        const ToolResult r = runTool("velorin_server_dump", {});
        ASSERT_TRUE(r.exitedWith(0)) << "run " << run << r.describe();
        ASSERT_TRUE(listsAll(r.out)) << "run " << run << "\n" << r.out;
    }

    // A removal announced for one of them drops it from the others' lists.
    ASSERT_TRUE(runTool("velorin_remove_server", {"-i", "127.0.0.1", "-d", services[2]->database}).exitedWith(0));
    // Asks the first service until the third is gone from its list. The checks after it repeat the
    // condition, since the wait can run out, and make sure that the two remaining services were
    // not dropped as well.
    const ToolResult r = dumpUntil(services[0]->idText(),
                                   [](const std::string& out) { return countOf(out, "\ngamma-service ") == 0; });
    EXPECT_EQ(0u, countOf(r.out, "\ngamma-service ")) << r.out;
    EXPECT_EQ(1u, countOf(r.out, "\nalpha-service ")) << r.out;
    EXPECT_EQ(1u, countOf(r.out, "\nbeta-service ")) << r.out;
}

// Needs no namespace: these argument lists are all expected to end in the usage text and exit code
// 1. The usage names the program by the path it was started with, hence toolPath().
TEST(Tools, DumpUsage)
{
    const std::string usage = "Usage: " + VelorinTest::toolPath("velorin_server_dump") +
                              " \n  [-v] display protocol version\n  [-p] display Ports\n  [-U] display host UUIDs\n"
                              "  [-t <time in sec> Time to wait for replies (default = 0s)\n"
                              "  |-g <server IP>[:<port>]] Use specific server\n  [-d <database filter>] default = none\n";
    // Covers an unknown option, a negative time, an option without its value, a lone "/" and the
    // option character ":".
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-x"}, {"-t", "-1"}, {"-g"}, {"-v", "/"}, {"-:"}}) {
        const ToolResult r = runTool("velorin_server_dump", args);
        EXPECT_TRUE(r.exitedWith(1)) << args[0] << r.describe();
        EXPECT_EQ(usage, r.out) << args[0];
    }
}

// ---------------------------------------------------------------------------
// velorin_ip_resolver

TOOL_TEST(ResolverAnsweringAndRefusedAddresses, true)
{
    // The service answers on its metadata address, but its announced frame port has no listener.
    // The tool must therefore list both data addresses as known to the server and neither as
    // available to the client.
    TestService service;
    ASSERT_TRUE(service.valid());
    // Nothing listens on the frame port: the data addresses refuse.
    auto responder = respond(
        publish(service, "127.0.0.2", "resolved", {"127.0.0.2", "127.0.0.3"}, deadPort(), "uuid-resolved"),
        "127.0.0.2");
    ASSERT_TRUE(responder->ok()) << responder->error();

    // The server is looked up once by address and storage ID and once by storage ID alone. The
    // second form also uses "/" in place of "-" to introduce the option.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-H", "127.0.0.2", "-S", service.storageId()}, {"/S", service.storageId()}}) {
        const ToolResult r = runTool("velorin_ip_resolver", args);
        EXPECT_TRUE(r.exitedWith(0)) << r.describe();
        // The text ends right after the heading for available data addresses. As the whole output
        // is compared, a refused address printed there would fail the test.
        const std::string expected = "Name: resolved [" + service.database() +
                                     "]\nHost: resolved-host [uuid-resolved]\nServer Metadata IPs:\n 0: 127.0.0.2\n"
                                     "Client available Metadata IPs:\n 0: 127.0.0.2\nServer Data IPs:\n"
                                     " 0: 127.0.0.2\n 1: 127.0.0.3\nClient available Data IPs:\n";
        EXPECT_EQ(expected, r.out) << args[0];
    }
}

TOOL_TEST(ResolverLocalFrameSocket, true)
{
    // Here the frame side is switched on, so the data address is expected as available and the
    // tool must also print the path of the local message queue.
    TestService::Config config;
    config.frames = true;
    config.frameSocket = true;
    TestService service(config);
    ASSERT_TRUE(service.valid());
    auto responder = respond(publish(service, "127.0.0.1", "local"), "127.0.0.2");
    ASSERT_TRUE(responder->ok()) << responder->error();

    const ToolResult r = runTool("velorin_ip_resolver", {"-S", service.storageId()});
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_NE(std::string::npos, r.out.find("Client available Data IPs:\n 0: 127.0.0.1\n")) << r.out;
    // The directory in front depends on the machine, so the test fixes just the start of the path,
    // a slash, and its end.
    const size_t at = r.out.find("Client/server message queue: /");
    ASSERT_NE(std::string::npos, at) << r.out;
    const std::string tail = "/quen/msgq.vn." + service.database() + "." + std::to_string(service.framePort()) + "\n";
    // The tail is made of the service's database and frame port, and it has to be the last thing
    // printed. Finding it at exactly the output's length less its own length proves that.
    EXPECT_EQ(r.out.size() - tail.size(), r.out.find(tail, at)) << r.out;
}

TOOL_TEST(ResolverLoopEndsOnSignalsAndPausesWhenUnresolved, true)
{
    TestService service;
    ASSERT_TRUE(service.valid());
    auto responder = respond(publish(service, "127.0.0.2", "looped"), "127.0.0.2");
    ASSERT_TRUE(responder->ok()) << responder->error();

    // Both signals have to end the loop in an orderly way: exit code 0, not death by the signal.
    for (int sig : {SIGINT, SIGTERM}) {
        RunningTool tool("velorin_ip_resolver", {"-l", "-S", service.storageId()});
        // The log's output reaches a pipe only when the tool ends, so the
        // passes are counted afterwards.
        tool.readFor(std::chrono::milliseconds(4000));
        tool.signal(sig);
        const ToolResult r = tool.finish();
        EXPECT_TRUE(r.exitedWith(0)) << sig << r.describe();
        // The prompt is printed once in each pass, so its count is the number of passes. The
        // bounds are wide, since the start-up takes an unknown part of the four seconds.
        const size_t passes = countOf(r.out, "Press ctrl-C to abort\n");
        EXPECT_GE(passes, 1u) << r.out;
        EXPECT_LE(passes, 5u) << r.out;
        // The pass under way when the signal came was completed.
        EXPECT_EQ(passes, countOf(r.out, "Name: looped")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("Last check at ")) << r.out;
        // Output that is not a terminal gets no clear sequence.
        EXPECT_EQ(std::string::npos, r.out.find('\033')) << r.out;
    }

    // A server that cannot be resolved: one pass a second, not a spin.
    // (The failure is posted at error level, which the library's default
    // filter hides.)
    RunningTool tool("velorin_ip_resolver", {"-l", "-H", "127.0.0.4", "-S", "nobody-here"}, "",
                     {{"KZ_MSG_LEVEL", "error"}});
    // The message repeats the address and the storage ID from the command line. No responder in
    // this case has that address or that ID, so each pass ends in this failure.
    const std::string failure = "Could not resolve server info 127.0.0.4/nobody-here.\n";
    tool.readFor(std::chrono::milliseconds(5000));
    tool.signal(SIGINT);
    const ToolResult r = tool.finish();
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    // Five seconds less the start-up: a few passes, not thousands.
    const size_t failures = countOf(r.out, failure);
    EXPECT_GE(failures, 2u) << r.out;
    EXPECT_LE(failures, 6u) << r.out;
}

// On a terminal, loop mode clears the screen before each pass with the
// terminal's sequence (no shell is run).
TOOL_TEST(ResolverLoopClearsATerminal, true)
{
    // Needs a real terminal on the tool's standard output, which a pipe is not, so the case opens
    // a pseudo-terminal and starts the tool itself instead of using runTool().
    TestService service;
    ASSERT_TRUE(service.valid());
    auto responder = respond(publish(service, "127.0.0.2", "onscreen"), "127.0.0.2");
    ASSERT_TRUE(responder->ok()) << responder->error();

    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    // grantpt() and unlockpt() must both succeed before the other end can be opened.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, grantpt(master));
    ASSERT_EQ(0, unlockpt(master));
    // ptsname() returns a buffer that a later call may overwrite, so the path is copied. This and
    // the other strings are made before fork(), which leaves the child with plain system calls up
    // to execl().
    const std::string slavePath = ptsname(master);
    const std::string program = VelorinTest::toolPath("velorin_ip_resolver");
    const std::string storage = service.storageId();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int slave = open(slavePath.c_str(), O_RDWR);
        // _exit() ends the child without running the exit handlers or flushing the buffers it
        // inherited from the test program.
        if (slave < 0)
            _exit(127);
        dup2(slave, STDOUT_FILENO);
        execl(program.c_str(), program.c_str(), "-l", "-S", storage.c_str(), static_cast<char*>(nullptr));
        // Reached just when execl() fails. The exit code 127 then makes the final check fail in
        // the parent.
        _exit(127);
    }
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool signalled = false;
    int status = 0;
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p = {master, POLLIN, 0};
        // The short timeout keeps the loop turning while the tool is silent, so that its end and
        // the deadline are noticed as well.
        if (poll(&p, 1, 100) > 0) {
            char buffer[4096];
            // Once the tool has closed its end, reading the master can fail on Linux instead of
            // reporting an end of file. Such results are skipped, and waitpid() below decides when
            // to stop.
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0)
                out.append(buffer, static_cast<size_t>(n));
        }
        // Waits for two passes, because the test wants to see the screen cleared at least twice.
        // The flag makes sure that the signal is sent once.
        if (!signalled && countOf(out, "Press ctrl-C to abort") >= 2) {
            kill(pid, SIGINT);
            signalled = true;
        }
        // This call already collects the child. The flag then keeps the cleanup below from
        // signalling or waiting for a process ID that is no longer ours.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(master);
    EXPECT_TRUE(signalled) << out;
    // The status is judged only if the tool ended by itself; after the SIGKILL above it would say
    // nothing about the tool.
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    // Moves the cursor to the top left and erases the display. The output must begin with it,
    // directly followed by the first pass. Neither text holds a line end, which the terminal would
    // turn into "\r\n".
    const std::string clear = "\033[H\033[2J";
    EXPECT_GE(countOf(out, clear), 2u) << out;
    EXPECT_EQ(0u, out.find(clear + "Name: onscreen [")) << out;
}

// A list with a gateway asks that server; discovery's own list is left as
// it was.
TOOL_TEST(GatewayListLeavesDiscoveryAlone, true)
{
    // Uses the client library inside the test process and not a tool, because the point is that
    // two kinds of list live side by side in one process.
    TestService discovered;
    TestService gateway;
    ASSERT_TRUE(discovered.valid() && gateway.valid());
    auto responder = respond(publish(discovered, "127.0.0.2", "discovered"), "127.0.0.2");
    ASSERT_TRUE(responder->ok()) << responder->error();
    // The second record belongs to another database, so the filter "QUARN" below must bring the
    // count down from two to one.
    gateway.setReply("GetDaemonList", daemonList({VelorinTest::writeDescription(record("gee", "10.9.1.1", 7549)),
                                                  VelorinTest::writeDescription(record("other", "10.9.1.2", 7549,
                                                                                       "OTHER"))}));
    VelorinClient client;
    ASSERT_TRUE(client.init());
    {
        // A first list through discovery, limited to this block, makes sure the discovered server
        // is already known before the gateway is asked.
        VelorinServerList all;
        int count = 0;
        ASSERT_TRUE(all.getNumNodes(count)) << all.lastError();
        ASSERT_EQ(1, count);
    }
    const std::string host = "127.0.0.3";
    VelorinServerList viaGateway("QUARN", host.c_str(), gateway.port());
    int count = 0;
    ASSERT_TRUE(viaGateway.getNumNodes(count)) << viaGateway.lastError();
    ASSERT_EQ(1, count);
    VelorinServerInfo info;
    ASSERT_TRUE(viaGateway.getNode(0, info));
    EXPECT_STREQ("gee", info.getDisplayName());
    // One request has to serve both calls: getNumNodes() and the getNode() after it must not ask
    // the gateway twice.
    EXPECT_EQ(1u, gateway.lines("GetDaemonList").size());

    // A new list without a gateway must still show the discovered server alone. Finding "gee" here
    // would mean that the gateway's answer had leaked into the shared list.
    VelorinServerList all;
    ASSERT_TRUE(all.getNumNodes(count)) << all.lastError();
    ASSERT_EQ(1, count);
    ASSERT_TRUE(all.getNode(0, info));
    EXPECT_STREQ("discovered", info.getDisplayName());

    // A gateway that does not answer: false with the reason.
    VelorinServerList dead(nullptr, host.c_str(), deadPort());
    // count still holds 1 from the list before, so the zero expected below shows that a failed
    // call sets it and does not leave it alone.
    EXPECT_FALSE(dead.getNumNodes(count));
    EXPECT_STRNE("", dead.lastError());
    EXPECT_EQ(0, count);
}

TEST(Tools, ResolverUsage)
{
    const std::string program = VelorinTest::toolPath("velorin_ip_resolver");
    // Each line is one message; the log adds no line end to a text that has
    // one.
    const std::string usage =
        "Usage: " + program + "\n  -H <IP address>\n  -S <Storage ID>\n  -l <loop>\n  -h this message\n\n";
    // No arguments, the help option, -l without a server to look for, an unknown option ahead of a
    // valid one and an option without its value are all answered alike, with exit code 1 even for
    // -h.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"-h"}, {"-l"}, {"-x", "-H", "a"}, {"-H"}}) {
        const ToolResult r = runTool("velorin_ip_resolver", args);
        EXPECT_TRUE(r.exitedWith(1)) << r.describe();
        EXPECT_EQ(usage, r.out);
    }
}

// ---------------------------------------------------------------------------
// velorin_remove_server

// The removal datagrams (type 73) that reached the group, in order.
std::vector<DiscoveryResponder::Datagram> removals(const DiscoveryResponder& listener)
{
    std::vector<DiscoveryResponder::Datagram> out;
    for (const DiscoveryResponder::Datagram& g : listener.received())
        if (g.type == 73)
            out.push_back(g);
    return out;
}

TOOL_TEST(RemoveServerSendsOneDatagram, true)
{
    // The description is mere filler, as this responder does not answer finds. It joins the group
    // to record what the tool sends.
    DiscoveryDescription quiet;
    quiet.metadataIPs = {"127.0.0.9"};
    auto listener = respond(quiet, "127.0.0.3", false);
    ASSERT_TRUE(listener->ok()) << listener->error();

    const ToolResult r = runTool("velorin_remove_server", {"-i", "10.0.0.7", "/d", "QUARN"});
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    // A successful removal prints nothing, so any stray message counts as a failure.
    EXPECT_EQ("", r.out);
    ASSERT_TRUE(listener->waitFor([](const DiscoveryResponder::Datagram& g) { return g.type == 73; }));
    // The wait above ends with the first removal. The extra time lets a second one arrive, without
    // which the count of one would prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto got = removals(*listener);
    ASSERT_EQ(1u, got.size());
    // "Version" 1, "Type" 73, then "Data": a default description with the
    // address and the database, every key in the record's write order.
    std::string data;
    // The order matters because the finished datagram is compared byte for byte. "Hostname" and
    // "HostName" are two different keys: the first repeats the address given with -i, and the
    // second is the host's name, which is empty here.
    const std::pair<const char*, const char*> keys[] = {
        {"IP0", "10.0.0.7"},         {"Hostname", "10.0.0.7"},   {"HostName", ""},
        {"DisplayName", ""},         {"OSType", "Unknown"},      {"Database", "QUARN"},
        {"NodePort", "0"},           {"FramePort", "0"},         {"VersionMajor", "2020"},
        {"VersionMinor", "1"},       {"VersionMaint", "0"},      {"VersionBuild", "201"},
        {"Product", ""},             {"Vendor", ""},             {"ProductVersionMajor", "0"},
        {"ProductVersionMinor", "0"}, {"ProductVersionMaint", "0"}, {"ProductVersionStr", ""},
        {"ProductBuild", "0"},       {"StorageId", ""},          {"HostUUID", ""},
    };
    for (const auto& kv : keys)
        data += VelorinTest::attribute(kv.first, kv.second);
    EXPECT_EQ(VelorinTest::discoveryDatagram(73, data), got[0].bytes);
}

TOOL_TEST(RemoveServerWithoutMulticastRoute, false)
{
    // The route and the address are taken away whatever state the namespace is in. The results are
    // ignored, because the route may not exist in the first place.
    VelorinTest::sh("ip route del 224.0.0.0/4 dev lo");
    VelorinTest::sh("ip addr del 127.0.0.1/8 dev lo");
    const ToolResult r = runTool("velorin_remove_server", {"-i", "10.0.0.7", "-d", "QUARN"});
    EXPECT_TRUE(r.exitedWith(1)) << r.describe();
    // Just the beginning is fixed; the reason behind it comes from the system and may differ.
    EXPECT_EQ(0u, r.out.find("Could not multicast shutdown: ")) << r.out;
}

TEST(Tools, RemoveServerUsage)
{
    const std::string usage =
        "Broadcast a remove server multicast message alike what servers do\n"
        "when shutting down. This can be used to remove lingering dead servers.\n"
        "\nIf the server is still alive, it will broadcast notification to\nadd itself back on lists.\n"
        "\nUsage: " + VelorinTest::toolPath("velorin_remove_server") +
        "\n  -i <IP address>\n  -d <database/server type>\n  -h this message\n\n";
    // Both the address and the database are required, and an empty address counts as missing. The
    // help option gives the same text and exit code as a mistake.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-i", "10.0.0.7"}, {"-d", "QUARN"}, {"-i", "", "-d", "QUARN"}, {"-h"}, {}, {"-i"}}) {
        const ToolResult r = runTool("velorin_remove_server", args);
        EXPECT_TRUE(r.exitedWith(1)) << r.describe();
        EXPECT_EQ(usage, r.out);
    }
}

// ---------------------------------------------------------------------------
// velorin_network_tool

// Three services whose lists disagree about b-srv and name a dead server:
//   A (127.0.0.1): a-srv, b-srv, d-dead      B (127.0.0.2): b-srv, c-srv
//   C (127.0.0.3): c-srv, b-renamed (B's identity under another name)
// Walked from A: A, then B, then C, whose report of B conflicts with the
// stored one (prompt from C); then d-dead cannot be reached (prompt from A).
struct Network {
    // Runs after the three services are constructed, so their ports are known when the lists are
    // written. It checks nothing itself, since gtest's ASSERT macros cannot be used in a
    // constructor. Each test has to assert valid() and ok() before using the network.
    Network()
    {
        dead = deadPort();
        bSrv = VelorinTest::writeDescription(record("b-srv", "127.0.0.2", b.port()));
        const std::string aSrv = VelorinTest::writeDescription(record("a-srv", "127.0.0.1", a.port()));
        const std::string cSrv = VelorinTest::writeDescription(record("c-srv", "127.0.0.3", c.port()));
        // Same address, port and database as b-srv under another name. The tool's conflict message
        // names address and database, so it is these that make the two records the same server.
        const std::string renamed = VelorinTest::writeDescription(record("b-renamed", "127.0.0.2", b.port()));
        const std::string dDead = VelorinTest::writeDescription(record("d-dead", "127.0.0.4", dead));
        a.setReply("GetDaemonList", daemonList({aSrv, bSrv, dDead}));
        b.setReply("GetDaemonList", daemonList({bSrv, cSrv}));
        c.setReply("GetDaemonList", daemonList({cSrv, renamed}));
        DiscoveryDescription quiet;
        quiet.metadataIPs = {"127.0.0.9"};
        listener = respond(quiet, "127.0.0.4", false);
    }
    // The starting point of the walk, given to the tool with -g. The address matches the one in
    // the a-srv record.
    std::string gateway() const { return "127.0.0.1:" + std::to_string(a.port()); }

    TestService a, b, c;
    int dead = 0;
    std::string bSrv;
    std::unique_ptr<DiscoveryResponder> listener;
};

// Gives the display names from the removal datagrams in order of arrival, repeats included, so a
// test can compare the sequence and not just the set.
std::vector<std::string> removedNames(const DiscoveryResponder& listener)
{
    std::vector<std::string> names;
    for (const DiscoveryResponder::Datagram& g : removals(listener)) {
        // A new string for each datagram, so that a name cannot carry over from the one before.
        std::string name;
        VelorinTest::findAttribute(g.data, "DisplayName", name);
        names.push_back(name);
    }
    return names;
}

TOOL_TEST(NetworkWalkAnswers, true)
{
    Network net;
    ASSERT_TRUE(net.a.valid() && net.b.valid() && net.c.valid());
    ASSERT_TRUE(net.listener->ok()) << net.listener->error();

    // The answer is 255 times "x" and then 45 times "y". If the surplus were read as the next
    // answer, it would begin with "y" and could remove d-dead, which the expected list leaves out.
    const std::string longLine = std::string(255, 'x') + std::string(45, 'y') + "\n";
    // One set of answers typed at the prompts, the names whose removal must be multicast, in
    // order, and how often the conflict question must appear.
    struct Case {
        const char* name;
        std::string input;
        // With "1\ny\n" the stored b-srv is kept, so b-renamed is removed, and then d-dead. Answer
        // 0 removes both names, b-srv first, and text without digits counts as 0. Numbers outside
        // 0 to 2 ask again, hence two prompts for "7". At the end of the input nothing more is
        // removed.
        std::vector<std::string> removed;
        size_t conflictPrompts;
    } const cases[] = {
        {"1 then y", "1\ny\n", {"b-renamed", "d-dead"}, 1},
        {"1 then Yes", "1\nYes\n", {"b-renamed", "d-dead"}, 1},
        {"1 then n", "1\nn\n", {"b-renamed"}, 1},
        {"1 then empty", "1\n\n", {"b-renamed"}, 1},
        {"0 then n", "0\nn\n", {"b-srv", "b-renamed"}, 1},
        // 2 keeps b-renamed; the top list's b-srv then conflicts with it.
        {"2 then n then 1", "2\nn\n1\n", {"b-srv", "b-srv"}, 2},
        {"no digits", "none\nn\n", {"b-srv", "b-renamed"}, 1},
        {"7 then 1", "7\n1\nn\n", {"b-renamed"}, 2},
        {"-1 then 1", "-1\n1\nn\n", {"b-renamed"}, 2},
        // Only the first 255 characters count; the rest is not the next answer.
        {"300 characters", longLine + "n\n", {"b-srv", "b-renamed"}, 1},
        {"end of input", "", {}, 1},
        {"end of input at Y/N", "1\n", {"b-renamed"}, 1},
    };
    for (const Case& c : cases) {
        // All cases share one network, so the datagrams of the case before have to be forgotten
        // first.
        net.listener->clearReceived();
        const ToolResult r = runTool("velorin_network_tool", {"-g", net.gateway()}, c.input);
        EXPECT_TRUE(r.exitedWith(0)) << c.name << r.describe();
        EXPECT_EQ(c.conflictPrompts, countOf(r.out, "Select Correct Info [0,1,2] > ")) << c.name << r.out;
        EXPECT_EQ(1u, countOf(r.out, "Remove from servers list? [Y/N] > ")) << c.name << r.out;
        EXPECT_NE(std::string::npos, r.out.find("\nConflicting information for ")) << c.name;
        // The conflict message says "receive from" and the one about the dead server "received
        // from". The texts are matched as the tool prints them, so correcting one here alone would
        // break the test.
        EXPECT_NE(std::string::npos, r.out.find("( Server information receive from '127.0.0.3:" +
                                                std::to_string(net.c.port()) + "' )\n"))
            << c.name << r.out;
        EXPECT_NE(std::string::npos, r.out.find("( Server information received from '127.0.0.1:" +
                                                std::to_string(net.a.port()) + "' )\n"))
            << c.name << r.out;
        const std::string closing = "\n3 servers on the network.\n";
        // The count is 3 for all of these answers: d-dead is not counted even when the user keeps
        // it, and b's server still counts when both of its names are removed. Comparing positions
        // makes this the last line of the output.
        EXPECT_EQ(r.out.size() - closing.size(), r.out.rfind(closing)) << c.name << r.out;
        if (!c.removed.empty())
            net.listener->waitFor(
                [&](const DiscoveryResponder::Datagram&) { return removals(*net.listener).size() >= c.removed.size(); },
                std::chrono::seconds(3));
        // Gives surplus datagrams time to arrive. For the case that expects no removal this is the
        // whole wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(c.removed, removedNames(*net.listener)) << c.name << r.out;
        // Each removal that was sent must also have been announced to the user, and none announced
        // without being sent.
        EXPECT_EQ(c.removed.size(), countOf(r.out, "Broadcasting remove of ")) << c.name << r.out;
    }
    // Every server was contacted through its own list: A once, B and C as
    // the walk reached them.
    EXPECT_GE(net.b.lines("GetDaemonList").size(), 1u);
    // The services' logs are not cleared between the cases, so this is a lower bound over all
    // walks.
    EXPECT_GE(net.c.lines("GetDaemonList").size(), 1u);
}

// The whole transcript of one walk, answers 1 (keep the stored b-srv) and y
// (remove the dead server).
TOOL_TEST(NetworkWalkTranscript, true)
{
    Network net;
    ASSERT_TRUE(net.a.valid() && net.b.valid() && net.c.valid());
    ASSERT_TRUE(net.listener->ok()) << net.listener->error();
    const ToolResult r = runTool("velorin_network_tool", {"-g", net.gateway()}, "1\ny\n");
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();

    const std::string pa = std::to_string(net.a.port()), pb = std::to_string(net.b.port()),
                      pc = std::to_string(net.c.port()), pd = std::to_string(net.dead);
    // Progress lines: a shorter line blanks out the rest of the one before.
    size_t width = 0;
    // Mimics the tool's way of rewriting one line. The padding fills up to the length of the line
    // before, but the remembered width is the unpadded length: after 60 characters, a line of 50
    // gets 10 blanks and the next one is measured against 50. The calls must therefore be made in
    // the order of the output.
    auto progress = [&](const std::string& line) {
        std::string text = line;
        if (line.size() < width)
            text += std::string(width - line.size(), ' ');
        width = line.size();
        return text;
    };
    std::string expected;
    expected += progress("\rContacting a-srv:QUARN [127.0.0.1:QUARN/127.0.0.1:" + pa + "]");
    expected += progress("\rContacting b-srv:QUARN [127.0.0.2:QUARN/127.0.0.2:" + pb + "]");
    expected += progress("\rContacting c-srv:QUARN [127.0.0.3:QUARN/127.0.0.3:" + pc + "]");
    // Choice 1 is the record already stored and choice 2 the one just reported. Both show the same
    // port, since they are the same server. The answer 1 is not echoed, so the removal of
    // b-renamed follows directly on the prompt.
    expected += "\nConflicting information for 127.0.0.2:QUARN.\n( Server information receive from '127.0.0.3:" + pc +
                "' )\n 1: b-srv [ 127.0.0.2:" + pb + " ]\n 2: b-renamed [ 127.0.0.2:" + pb +
                " ]\n 0: None\nSelect Correct Info [0,1,2] > ";
    expected += "Broadcasting remove of b-renamed:QUARN [127.0.0.2:QUARN/127.0.0.2:" + pb + "]\n";
    expected += progress("\rContacting d-dead:QUARN [127.0.0.4:QUARN/127.0.0.4:" + pd + "]");
    // The reason comes from the connection: taken from the output.
    const std::string failedPrefix = "\rd-dead:QUARN [127.0.0.4:QUARN/127.0.0.4:" + pd + "]: ";
    // Finds the reason between the failure prefix and the note that follows it. The trailing
    // blanks are then cut off, as they are padding over the longer line before.
    const size_t at = r.out.find(failedPrefix);
    ASSERT_NE(std::string::npos, at) << r.out;
    const size_t end = r.out.find("\n( Server information received", at);
    ASSERT_NE(std::string::npos, end) << r.out;
    std::string reason = r.out.substr(at + failedPrefix.size(), end - at - failedPrefix.size());
    while (!reason.empty() && reason.back() == ' ')
        reason.pop_back();
    EXPECT_FALSE(reason.empty());
    // Putting the trimmed reason through progress() adds the padding again, so the final
    // comparison still checks the number of blanks.
    expected += progress(failedPrefix + reason);
    width = 0;
    expected += "\n( Server information received from '127.0.0.1:" + pa + "' )\nRemove from servers list? [Y/N] > ";
    expected += "Broadcasting remove of d-dead:QUARN [127.0.0.4:QUARN/127.0.0.4:" + pd + "]\n";
    expected += "\n3 servers on the network.\n";
    EXPECT_EQ(expected, r.out);
}

TOOL_TEST(NetworkWalkEmptyAndUnreadableLists, true)
{
    // Covers the smallest networks: a gateway that lists nobody, one that lists just itself, and
    // one that cannot be reached.
    TestService a;
    ASSERT_TRUE(a.valid());
    a.setReply("GetDaemonList", daemonList({}));
    ToolResult r = runTool("velorin_network_tool", {"-g", "127.0.0.1:" + std::to_string(a.port())});
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    // Nothing was contacted, so there is no progress line. The word stays singular for 0 as well
    // as for 1; the larger walks expect "3 servers".
    EXPECT_EQ("\n0 server on the network.\n", r.out);

    a.setReply("GetDaemonList", daemonList({VelorinTest::writeDescription(record("solo", "127.0.0.1", a.port()))}));
    r = runTool("velorin_network_tool", {"-g", "127.0.0.1:" + std::to_string(a.port())});
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    // 26 is the length of the closing text with both of its line ends, so the text has to stand at
    // the very end.
    EXPECT_EQ(r.out.size() - 26, r.out.rfind("\n1 server on the network.\n")) << r.out;
    EXPECT_EQ(0u, r.out.find("\rContacting solo:QUARN [")) << r.out;

    r = runTool("velorin_network_tool", {"-g", "127.0.0.1:" + std::to_string(deadPort())});
    EXPECT_TRUE(r.exitedWith(1)) << r.describe();
    // Protects the substr() below: with fewer than two characters the unsigned subtraction would
    // wrap and substr() would throw.
    ASSERT_GE(r.out.size(), 2u);
    EXPECT_EQ("\n\n", r.out.substr(r.out.size() - 2)) << r.out;
    // A first server that cannot be reached is an error and not an empty network, so no count may
    // be printed.
    EXPECT_EQ(std::string::npos, r.out.find("on the network")) << r.out;
}

TEST(Tools, NetworkToolUsage)
{
    const std::string usage = "Use self discovery to identify and contact all Velorin servers\n"
                              "on the network. User can forcely remove dead servers from the\nlist\n\nUsage: " +
                              VelorinTest::toolPath("velorin_network_tool") +
                              "\n -g <gateway IP>  : Multicast/Unicast target ( default = broadcast )\n"
                              " -h               : Display help\n";
    // The tool runs without arguments as well, so unlike for the resolver an empty list is not
    // among the usage cases. Help, an unknown option and -g without a value all end with exit code
    // 1.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"-h"}, {"-x"}, {"-g"}}) {
        const ToolResult r = runTool("velorin_network_tool", args);
        EXPECT_TRUE(r.exitedWith(1)) << r.describe();
        EXPECT_EQ(usage, r.out);
    }
}

} // namespace
