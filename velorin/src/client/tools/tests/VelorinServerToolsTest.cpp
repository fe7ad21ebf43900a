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
#include "isolatedNetwork.h"
#include "threadNotices.h"
#include "toolRunner.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using VelorinTest::DiscoveryDescription;
using VelorinTest::FrameService;
using VelorinTest::DiscoveryResponder;
using VelorinTest::NodeTree;
using VelorinTest::ServiceDescription;
using VelorinTest::TestService;
using VelorinTest::ToolNodes;
using VelorinTest::ToolResult;
using VelorinTest::runTool;

namespace {

// A fatal gtest failure inside a helper ends only that helper, so the macro below asks
// HasFatalFailure() after this call. Without that check a body could go on in a network that was
// not set up.
void enterNamespace()
{
    VelorinTest::enterOwnNetwork();
}

// childCase is the full gtest name of the body's case. Its DISABLED_ prefix keeps an ordinary run
// of the test program from executing the body in the caller's own network; the visible ServerTools
// case hands the name over here instead.
void runIsolated(const std::string& childCase)
{
    VelorinTest::runIsolatedCase(childCase);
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
    // The service comes first because the tree and the tool nodes are built on references to it.
    // The frame side is switched on whatever the caller's config says, since frames() dereferences
    // the pointer without a check.
    explicit Server(TestService::Config config = TestService::Config())
    {
        config.frames = true;
        service.reset(new TestService(config));
        tree.reset(new NodeTree(*service));
        nodes.reset(new ToolNodes(*service, *tree));
    }
    // Stops the service while the tree and the tool nodes still exist. The member order below,
    // with service last, leads to the same sequence, so keep both in step when adding a member.
    ~Server() { service.reset(); }
    std::string id() const { return service->idText(); }
    FrameService& frames() const { return *service->frames(); }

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
    // Both address lists name loopback, so a tool that finds the service connects to the node and
    // frame ports inside the namespace.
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
    // Not an ASSERT: gtest's fatal assertions return without a value and so compile only in void
    // functions. A responder that did not come up is still returned, with the failure recorded.
    EXPECT_TRUE(r->ok()) << r->error();
    return r;
}

// The process id in the path keeps test children that run at the same time apart; the same name
// used twice in one process overwrites the first file. The temporary stream closes at the end of
// its statement, so the bytes are written out before the path is returned. The callers unlink the
// file.
std::string writeFile(const std::string& name, const std::string& bytes)
{
    const std::string path = "/tmp/velorin-server-tools-" + std::to_string(getpid()) + "-" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}


// A file that cannot be opened reads as an empty string, so a missing output shows up as a content
// or size mismatch in the caller.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A newline ends a line and does not open another: "a\n" gives one line, while "a\n\nb" gives "a",
// "" and "b". An empty text gives no lines, which lets the tests count the rows after a heading.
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

bool has(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}

std::string attr(const std::string& stream, const char* key)
{
    std::string v;
    VelorinTest::findAttribute(stream, key, v);
    return v;
}

// The format holds a single %s, which receives the full path under which the tool was started,
// because that is what its usage text shows. The buffer limits the result to 4095 characters.
std::string usageOf(const char* format, const std::string& program)
{
    char buffer[4096];
    snprintf(buffer, sizeof buffer, format, VelorinTest::toolPath(program).c_str());
    return buffer;
}

// ---------------------------------------------------------------------------
// velorin_transfer_perf

const char kRule[] = "-----------------------------------------------------------------------";

// The nodes created, as "<type> under <parent>", in order.
std::vector<std::string> created(const TestService& t)
{
    std::vector<std::string> out;
    for (const std::string& line : t.lines("CreateNodeEx")) {
        const std::string v = ToolNodes::requestValue(line);
        out.push_back(attr(v, "ExType") + " under " + attr(v, "Parent"));
    }
    return out;
}

// 18 is the length of "Percent complete: ". A shorter line can't compare equal, so substr(18) runs
// only on lines that have at least that many characters.
std::vector<std::string> percents(const std::string& out)
{
    std::vector<std::string> p;
    for (const std::string& line : linesOf(out))
        if (line.compare(0, 18, "Percent complete: ") == 0)
            p.push_back(line.substr(18));
    return p;
}

// The same service is source (-h) and destination (-H), so its log holds both halves of a
// transfer. A frame of 8 x 4 pixels at 24 bits takes 8 * 4 * 3 = 96 bytes, the size the tests look
// for.
std::vector<std::string> transferArgs(const Server& s, int frames)
{
    return {"-h", s.id(), "-H", s.id(), "-f", std::to_string(frames), "-x", "8", "-y", "4", "-b", "24"};
}

SERVER_TOOL_TEST(TransferTimesTwentyFrames)
{
    Server s;
    const auto responder = respondFor(*s.service);
    const ToolResult r = runTool("velorin_transfer_perf", transferArgs(s, 20));
    ASSERT_TRUE(r.exitedWith(0)) << r.describe();

    // Source, destination, then a library under each project and a clip
    // under each library; removed clips first, projects last.
    EXPECT_EQ((std::vector<std::string>{"PROJECT under /braskfs", "PROJECT under /braskfs", "LIBRARY under n1",
                                        "LIBRARY under n2", "CLIP under n3", "CLIP under n4"}),
              created(*s.service));
    // The ids follow the order of creation: n1 and n2 are the projects, n3 and n4 the libraries,
    // n5 and n6 the clips. Removal therefore runs from the leaves up, source before destination on
    // each level.
    EXPECT_EQ((std::vector<std::string>{"n5", "n6", "n3", "n4", "n1", "n2"}), s.nodes->destroyed());
    EXPECT_TRUE(s.nodes->children("/braskfs").empty());
    // The scratch names come from temporary files.
    const std::string v = ToolNodes::requestValue(s.service->lines("CreateNodeEx")[0]);
    // Position 0 means that the display name begins with "tmp"; the rest of it differs from run to
    // run and is not compared.
    EXPECT_EQ(0u, attr(v, "Displ").find("tmp")) << v;

    // 20 frames of 8 x 4 x 24 bits written to the source, copied to the
    // destination: zeroed buffers.
    int writes = 0;
    // The log also holds the reads of the copy step, so the other methods are passed over before
    // counting.
    for (const FrameService::Request& q : s.frames().requests()) {
        if (q.method != "WriteFrame")
            continue;
        ++writes;
        // The pixels are the tail of a request, behind its text fields. The explicit length builds
        // a string of 96 NUL bytes to compare them with.
        EXPECT_EQ(std::string(96, '\0'), q.bytes.substr(q.bytes.size() - 96));
    }
    // 20 writes fill the source clip and 20 more come from copying each frame to the destination.
    EXPECT_EQ(40, writes);

    const std::string out = VelorinTest::withoutThreadNotices(r.out);
    // Each of the 20 frames is worth 5 percent, yet a line is expected only at every tenth
    // percent, so every second frame prints one.
    EXPECT_EQ((std::vector<std::string>{"10", "20", "30", "40", "50", "60", "70", "80", "90", "100"}),
              percents(out));
    EXPECT_TRUE(has(out, "Allocating frame buffer of size: 96 bytes.\n")) << r.out;
    EXPECT_TRUE(has(out, "Processing 20 frames.\n")) << r.out;
    const std::string dump = std::string("Performance Statistics Dump\n") +
                             "Operation    Total (ms)     kB/s  Min (ms)  Max (ms)  Avg (ms)     Iter\n" + kRule + "\n";
    const size_t at = out.find(dump);
    ASSERT_NE(std::string::npos, at) << r.out;
    // Everything behind the rule must be rows of the table. Exactly one is expected, so a stray
    // message after the dump fails the count as well.
    const std::vector<std::string> rows = linesOf(out.substr(at + dump.size()));
    ASSERT_EQ(1u, rows.size()) << r.out;
    EXPECT_EQ(0u, rows[0].find("Write Frame ")) << rows[0];
    // The row ends with the count in a field of 12 behind a space, 13 characters in all. Finding
    // that text at size - 13 proves that nothing follows it. The count is 20 and not 40, so one
    // write per frame is timed.
    EXPECT_EQ(rows[0].size() - 13, rows[0].rfind("           20")) << rows[0];
}

SERVER_TOOL_TEST(TransferProgressAndNoFrames)
{
    Server s;
    const auto responder = respondFor(*s.service);
    ToolResult r = runTool("velorin_transfer_perf", transferArgs(s, 3));
    ASSERT_TRUE(r.exitedWith(0)) << r.describe();
    // With fewer than ten frames each one prints its line, with the fraction dropped: 100 / 3
    // gives 33, 200 / 3 gives 66, and the last frame gives 100.
    EXPECT_EQ((std::vector<std::string>{"33", "66", "100"}), percents(r.out));

    // No frames: nothing moves, the six nodes go, the dump has no row.
    s.service->clearLog();
    // Both logs start afresh because the first run also removed six nodes and sent frames.
    // Otherwise the checks below would count the two runs together.
    s.frames().clearLog();
    r = runTool("velorin_transfer_perf", transferArgs(s, 0));
    ASSERT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_EQ(6u, s.nodes->destroyed().size());
    EXPECT_TRUE(s.nodes->children("/braskfs").empty());
    EXPECT_TRUE(s.frames().requests().empty());
    const std::string out = VelorinTest::withoutThreadNotices(r.out);
    // The rule must be the last line of the output: after its final occurrence only the newline
    // remains.
    EXPECT_EQ(out.size() - std::string(kRule).size() - 1, out.rfind(kRule)) << r.out;

    // Usage.
    r = runTool("velorin_transfer_perf", {"-q"});
    // An option the tool does not know ends it with status 1 and the usage text, which has to be
    // the very first output.
    EXPECT_TRUE(r.exitedWith(1)) << r.describe();
    EXPECT_EQ(0u, r.out.find("Usage: ")) << r.out;
    EXPECT_TRUE(has(r.out, "  -b <bits per pixel: 24, 30, 48, etc> (default = 24)\n  -h <src host name or IP address> "
                           "(default = localhost)\n"));
}

// Makes one step of a transfer fail per case and checks the message, the status, the absent
// statistics and the nodes that stay behind. The tool does not remove its scratch nodes after a
// failure, and the expected lists pin that down.
SERVER_TOOL_TEST(TransferFaults)
{
    struct Case {
        const char* what;
        const char* method;  // a node-service method, or a frame-service one
        bool frame;
        // How many calls of a node-service method succeed before the failing one. It has no effect
        // on frame-service faults, which hit the first call.
        int skip;
        std::string message;
        std::vector<std::string> left;  // nodes left under "/braskfs" and below
    };
    // The lists follow from the order of creation. With skip 2 both projects are made and the
    // third CreateNodeEx fails, leaving n1 and n2. In "destination frames" the source clip n5
    // already has its frames but n6 does not exist yet, so frames are allocated before their clip
    // is created. In "third removal" n5 and n6 are gone when n3 fails, so n1 to n4 remain.
    const Case cases[] = {
        {"first project", "CreateNodeEx", false, 0, "Cannot create node: it failed\n", {}},
        {"first library", "CreateNodeEx", false, 2, "Cannot create node: it failed\n", {"n1", "n2"}},
        {"source clip", "CreateNodeEx", false, 4, "Cannot create clip node: it failed.\n", {"n1", "n2", "n3", "n4"}},
        {"destination frames", "AllocateFramesEx", false, 1, "Cannot allocate 3 frames: it failed.\n",
         {"n1", "n2", "n3", "n4", "n5"}},
        {"source write", "WriteFrame", true, 0, "Unable to write frame 0: ", {"n1", "n2", "n3", "n4", "n5", "n6"}},
        {"read", "ReadFrame", true, 0, "Unable to read frame: ", {"n1", "n2", "n3", "n4", "n5", "n6"}},
        {"third removal", "DestroyNode", false, 2, "Unable to destroy node: it failed.\n", {"n1", "n2", "n3", "n4"}},
    };
    for (const Case& c : cases) {
        // A new service for each case makes the ids start at n1 again and keeps the nodes and
        // faults of one case out of the next.
        Server s;
        const auto responder = respondFor(*s.service);
        if (c.frame)
            s.frames().setFault(c.method, FrameService::FAULT_ERROR_STATUS, 1, "it failed");
        else
            s.service->setFaultAfter(c.method, c.skip, TestService::FAULT_ERROR_REPLY);
        const ToolResult r = runTool("velorin_transfer_perf", transferArgs(s, 3));
        EXPECT_TRUE(r.exitedWith(1)) << c.what << r.describe();
        EXPECT_TRUE(has(r.out, c.message)) << c.what << r.out;
        // The reason given by the server has to reach the user as well as the tool's own sentence,
        // whichever side of the service failed.
        EXPECT_TRUE(has(r.out, "it failed")) << c.what << r.out;
        EXPECT_FALSE(has(r.out, "Performance Statistics Dump")) << c.what << r.out;
        // Walks the three levels the tool creates: projects, their libraries, and the clips below
        // those.
        std::vector<std::string> left;
        for (const std::string& p : s.nodes->children("/braskfs")) {
            left.push_back(p);
            for (const std::string& l : s.nodes->children(p)) {
                left.push_back(l);
                for (const std::string& clip : s.nodes->children(l))
                    left.push_back(clip);
            }
        }
        // The walk goes down before it goes across, so a full set arrives as n1, n3, n5, n2, n4,
        // n6. Sorting as text puts it in the order of the table, which works because the ids have
        // a single digit.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(c.left, left) << c.what;
    }
}

SERVER_TOOL_TEST(TransferWithoutATemporaryDirectory)
{
    Server s;
    const auto responder = respondFor(*s.service);
    // The tools of this child see a read-only temporary directory.
    ASSERT_EQ(0, ::unshare(CLONE_NEWNS));
    // Marks the whole mount tree private first. In a new mount namespace the mounts may still be
    // shared with the one it was copied from, and the tmpfs below could then appear outside this
    // child.
    ASSERT_EQ(0, ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr));
    // Read-only rather than merely restrictive permissions: root ignores a mode of 755, but nobody
    // can create a file on a read-only mount.
    ASSERT_EQ(0, ::mount("tmpfs", "/var/tmp", "tmpfs", MS_RDONLY, "mode=755"));
    const ToolResult r = runTool("velorin_transfer_perf", transferArgs(s, 3));
    EXPECT_TRUE(r.exitedWith(1)) << r.describe();
    EXPECT_TRUE(has(r.out, "Cannot create node: ")) << r.out;
    // The scratch name is needed for the first request, so the failure comes before any node is
    // asked for and nothing has to be removed.
    EXPECT_TRUE(s.service->lines("CreateNodeEx").empty());
}

// ---------------------------------------------------------------------------
// velorin_read_stream

std::string field(const std::string& s)
{
    // Each field of a frame request ends with a NUL. It is appended as a character because the
    // string literal "\0" would add nothing.
    return s + '\0';
}

// Compared with the tool's output as a whole, so each space and bracket counts and a change to the
// tool's usage text has to be made here too. The other usage constants in the document work the
// same way.
const char kStreamUsage[] =
    "Usage: %s\n"
    "  -s <stream id>\n"
    "  -o <item offset from beginning of stream> (default 0)\n"
    "  -f <output stream file path> (default = ./stream.raw>\n"
    "  -c <chunk size in bytes> (default 256kB)\n"
    "  -b <item size in bytes> (default 4 bytes)\n"
    "  -n <number of items> \n"
    "  -v verbose time display for each read operation\n"
    "  -h <host name or IP address> (default = localhost)\n"
    "\n";

// A chunk of 16 bytes holds 4 items of 4 bytes, so 10 items take three reads: 4 from item 0, 4
// from item 4 and the remaining 2 from item 8.
SERVER_TOOL_TEST(ReadStreamInChunks)
{
    Server s;
    const auto responder = respondFor(*s.service);
    const std::string out = "/tmp/velorin-server-tools-" + std::to_string(getpid()) + "-stream";
    ToolResult r =
        runTool("velorin_read_stream", {"-h", s.id(), "-s", "S9", "-n", "10", "-c", "16", "-b", "4", "-f", out});
    ASSERT_TRUE(r.exitedWith(0)) << r.describe();
    std::vector<std::string> asked;
    for (const FrameService::Request& q : s.frames().requests())
        if (q.method == "ReadStream")
            asked.push_back(q.bytes);
    // The fields after the stream name are the chunk size in bytes, the offset in items, the item
    // size and the number of items. The chunk size stays 16 even for the last read, which asks for
    // only 8 bytes.
    const std::string head = field("ReadStream") + field("S9") + field("16");
    EXPECT_EQ((std::vector<std::string>{head + field("0") + field("4") + field("4"),
                                        head + field("4") + field("4") + field("4"),
                                        head + field("8") + field("4") + field("2")}),
              asked);
    std::string expected;
    // 10 items of 4 bytes are 40 bytes. Each is worked out from its position in the stream, so
    // chunks written twice, left out or swapped would show.
    for (uint64_t k = 0; k < 40; ++k)
        expected += FrameService::streamByte(k);
    EXPECT_EQ(expected, readFile(out));
    const std::string shown = VelorinTest::withoutThreadNotices(r.out);
    EXPECT_EQ(0u, shown.find("Reading 'S9' stream.\n")) << r.out;
    const std::string dump = std::string("Stream S9 successfully read.\nPerformance Statistics Dump\n") +
                             "Operation    Total (ms)     kB/s  Min (ms)  Max (ms)  Avg (ms)     Iter\n" + kRule + "\n";
    const size_t at = shown.find(dump);
    ASSERT_NE(std::string::npos, at) << r.out;
    const std::vector<std::string> rows = linesOf(shown.substr(at + dump.size()));
    ASSERT_EQ(1u, rows.size()) << r.out;
    EXPECT_EQ(0u, rows[0].find("Read Stream  ")) << rows[0];
    // The stream row ends with the count in a field of 9 behind a space, hence 10 characters. The
    // count is 3 because each read is timed, not each item.
    EXPECT_EQ(rows[0].size() - 10, rows[0].rfind("         3")) << rows[0];

    // The stream ends early: a read that brings nothing ends the tool.
    s.frames().setStreamItems(5);
    // With 5 items on the server the first read brings 4, the second 1, and the third, from item 5
    // on, none. That gives the three requests, the 5 missing items and the 5 * 4 = 20 bytes left
    // in the file.
    s.frames().clearLog();
    r = runTool("velorin_read_stream", {"-h", s.id(), "-s", "S9", "-n", "10", "-c", "16", "-b", "4", "-f", out});
    EXPECT_TRUE(r.exitedWith(1)) << r.describe();
    EXPECT_TRUE(has(r.out, "Unable to read stream S9: no item read, 5 items missing")) << r.out;
    EXPECT_EQ(20u, readFile(out).size());
    EXPECT_EQ(3u, s.frames().requests().size());

    // A server error, and an output file that cannot be written.
    s.frames().setStreamItems(UINT64_MAX);
    // The item limit was lifted just before, so the injected status is the one reason left for the
    // read to fail. The fault is meant for a single call, which leaves the next run to meet only
    // its own bad output path.
    s.frames().setFault("ReadStream", FrameService::FAULT_ERROR_STATUS, 1, "no such stream");
    r = runTool("velorin_read_stream", {"-h", s.id(), "-s", "S9", "-n", "10", "-f", out});
    EXPECT_TRUE(r.exitedWith(1)) << r.describe();
    EXPECT_TRUE(has(r.out, "Unable to read stream S9:")) << r.out;
    EXPECT_TRUE(has(r.out, "no such stream")) << r.out;
    r = runTool("velorin_read_stream", {"-h", s.id(), "-s", "S9", "-n", "10", "-f", "/nonexistent/dir/out"});
    EXPECT_TRUE(r.exitedWith(1)) << r.describe();
    EXPECT_TRUE(has(r.out, "Unable to open output file '/nonexistent/dir/out': ")) << r.out;
    unlink(out.c_str());

    // Usage: sizes that are not positive, a chunk smaller than an item, no
    // stream, no count; nothing is read.
    s.frames().clearLog();
    const std::string usage = usageOf(kStreamUsage, "velorin_read_stream");
    // before is the line a missing argument prints ahead of the usage text; it is empty where the
    // usage stands alone.
    struct Bad {
        std::vector<std::string> args;
        std::string before;
    };
    const Bad bad[] = {
        {{"-s", "S", "-n", "4", "-b", "0"}, ""},
        {{"-s", "S", "-n", "4", "-c", "2", "-b", "4"}, ""},
        {{"-s", "S", "-n", "4", "-c", "0"}, ""},
        {{"-s", "S", "-n", "-3"}, ""},
        {{"-n", "4"}, "Stream id not specified.\n"},
        {{"-s", "S"}, "Number of items not specified.\n"},
        {{"-s", "S", "-n", "4", "-x"}, ""},
    };
    for (const Bad& b : bad) {
        r = runTool("velorin_read_stream", b.args);
        EXPECT_TRUE(r.exitedWith(1)) << r.describe();
        // Compares the whole output, so an additional message or a second copy of the usage would
        // fail too.
        EXPECT_EQ(b.before + usage, r.out);
    }
    EXPECT_TRUE(s.frames().requests().empty());
}

// ---------------------------------------------------------------------------
// velorin_submit_qv_job

// The manager: an "Orvantis" service that discovery finds on this host.
struct Manager : Server {
    // The base is complete before responder is initialized, so service can already be used there.
    // On the way out the responder goes first, and discovery stops offering a service that is
    // about to end.
    Manager() : Server(config()), responder(respondFor(*service)) {}
    // Static because it runs to build the base's argument, when no part of the Manager exists yet.
    static TestService::Config config()
    {
        TestService::Config c;
        c.database = "Orvantis";
        return c;
    }
    // The streams written to a node, as "stream=value".
    std::vector<std::string> streams(const std::string& node) const
    {
        // Keeps the order of the writes, which the tests rely on to show that the state comes
        // after the info and the details.
        std::vector<std::string> out;
        for (const ToolNodes::MetaWrite& w : nodes->metadataWrites(node))
            out.push_back(w.stream + "=" + w.value);
        return out;
    }
    std::unique_ptr<DiscoveryResponder> responder;
};

SERVER_TOOL_TEST(SubmitJobs)
{
    Manager m;
    const std::string details = writeFile("details.xml", "<job a=\"1\">\n  <x/>\n</job>\n");
    // The length is given because the data begins with a NUL, where a plain conversion from the
    // literal would stop. Three control bytes, a space and ten letters make 14, so 15 takes in the
    // closing NUL of the literal too: the attachment has to survive with a NUL at both ends.
    const std::string attachment = writeFile("attach.bin", std::string("\0\1\2 attachment", 15));
    ToolResult r = runTool("velorin_submit_qv_job",
                           {"-h", "127.0.0.1", "-n", "job <1>", "-d", "a", "-t", "3", "-d", "b&<c>", "-s", "s1,s2",
                            "-P", "plug", "-p", "5", "-D", details, "-x", "-a", attachment});
    ASSERT_TRUE(r.exitedWith(0)) << r.describe();
    ASSERT_EQ(1u, m.nodes->children("/jobs").size());
    const std::string job = m.nodes->children("/jobs")[0];
    EXPECT_EQ("Successfully submitted job " + job + "\n", r.out);
    const NodeTree::Node n = m.tree->node(job);
    EXPECT_EQ("job <1>", n.name);
    EXPECT_EQ("JOB", n.typeStr);
    // The info stream lists the options in command-line order. Both -d options are kept, with the
    // -t between them, and "b&<c>" is stored character for character. The name is missing from it
    // because it becomes the name of the node.
    EXPECT_EQ((std::vector<std::string>{"info=<description>a</description>\n<numTasks>3</numTasks>\n"
                                        "<description>b&<c></description>\n<servers>s1,s2</servers>\n"
                                        "<pluginName>plug</pluginName>\n<priority>5</priority>\n",
                                        "xmlDetails=<job a=\"1\">\n  <x/>\n</job>\n", "state=waiting"}),
              m.streams(job));
    // The attachment is filed under the job's node id, not under its local file name.
    std::string pushed;
    ASSERT_TRUE(m.frames().getFile(job, pushed));
    EXPECT_EQ(std::string("\0\1\2 attachment", 15), pushed);

    // Without -x the details are "details"; no options: the defaults.
    r = runTool("velorin_submit_qv_job", {"-D", details});
    ASSERT_TRUE(r.exitedWith(0)) << r.describe();
    // The jobs of this test pile up under "/jobs" in order of creation, so the second run's job is
    // at index 1 and the third's at index 2.
    const std::string second = m.nodes->children("/jobs")[1];
    EXPECT_EQ((std::vector<std::string>{"info=", "details=<job a=\"1\">\n  <x/>\n</job>\n", "state=waiting"}),
              m.streams(second));
    r = runTool("velorin_submit_qv_job", {"-x"});
    ASSERT_TRUE(r.exitedWith(0)) << r.describe();
    const std::string third = m.nodes->children("/jobs")[2];
    EXPECT_EQ("", m.tree->node(third).name);
    // Without -D no details stream is written at all, whereas the info stream is written even when
    // it is empty.
    EXPECT_EQ((std::vector<std::string>{"info=", "state=waiting"}), m.streams(third));
    unlink(details.c_str());
    unlink(attachment.c_str());
}

// Breaks each step of a submission in turn and checks that no half-made job stays under "/jobs",
// where a job without its state or attachment would otherwise be left.
SERVER_TOOL_TEST(SubmitFailuresLeaveNoJob)
{
    Manager m;
    const std::string details = writeFile("details.xml", "<d/>");
    const std::string attachment = writeFile("attach.bin", "bytes");
    const std::vector<std::string> args = {"-n", "j", "-d", "x", "-D", details, "-a", attachment};
    struct Case {
        const char* method;
        bool frame;
        int skip;
        std::string out;
    };
    // The cases follow the steps of the tool: create the node, write the info, write the details,
    // push the attachment, write the state. The last step is the third SetMetaData, so its skip is
    // 2 although PushFile comes in between.
    const Case cases[] = {
        {"CreateNodeEx", false, 0, "Cannot create job: it failed\n"},
        {"SetMetaData", false, 0, "Cannot set job info: it failed\n"},
        {"SetMetaData", false, 1, "Cannot set job details: it failed\n"},
        {"PushFile", true, 0, "Cannot set send file '" + attachment + "': "},
        {"SetMetaData", false, 2, "Cannot set job state: it failed\n"},
    };
    for (const Case& c : cases) {
        // One manager serves all the cases, so what is left of the previous fault must go before
        // the next is set.
        m.service->clearFaults();
        m.frames().clearFaults();
        if (c.frame)
            m.frames().setFault(c.method, FrameService::FAULT_ERROR_STATUS, 1, "it failed");
        else
            m.service->setFaultAfter(c.method, c.skip, TestService::FAULT_ERROR_REPLY);
        const ToolResult r = runTool("velorin_submit_qv_job", args);
        EXPECT_TRUE(r.exitedWith(1)) << c.out << r.describe();
        EXPECT_EQ(0u, r.out.find(c.out)) << r.out;
        EXPECT_TRUE(has(r.out, "it failed")) << r.out;
        EXPECT_TRUE(m.nodes->children("/jobs").empty()) << c.out;
    }
    // Only the last case came as far as the state.
    int states = 0;
    // The comparison adds 1 for each write to the state stream. In the last case that write was
    // refused and still has to be counted, so this list holds the writes that were asked for, not
    // only those that took effect.
    for (const ToolNodes::MetaWrite& w : m.nodes->metadataWrites())
        states += w.stream == "state";
    EXPECT_EQ(1, states);

    // A details file that does not exist: the job is removed again.
    m.service->clearFaults();
    m.frames().clearFaults();
    ToolResult r = runTool("velorin_submit_qv_job", {"-D", "/nonexistent/details"});
    EXPECT_TRUE(r.exitedWith(1)) << r.describe();
    EXPECT_EQ(0u, r.out.find("Unable to read job details data file: ")) << r.out;
    EXPECT_TRUE(m.nodes->children("/jobs").empty());
    // Four failures after the creation and this one each removed their job.
    EXPECT_EQ(5u, m.service->lines("DestroyNode").size());

    // -V is not an option of the tool.
    m.service->clearLog();
    // The log was emptied just before, so the check on it below shows that a wrong option ends the
    // tool before it talks to the manager.
    r = runTool("velorin_submit_qv_job", {"-V", "2"});
    EXPECT_TRUE(r.exitedWith(1)) << r.describe();
    EXPECT_EQ(0u, r.out.find("Usage: ")) << r.out;
    EXPECT_TRUE(has(r.out, "  [ -p <job priority (default = 0 (critical))>\n  [ -a <attachment filename>\n\n")) << r.out;
    EXPECT_TRUE(m.service->lines().empty());
    unlink(details.c_str());
    unlink(attachment.c_str());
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


SERVER_TOOL_TEST(TranslatePaths)
{
    Server s;
    const auto responder = respondFor(*s.service);
    // The one mapping replaces the front of a path. In "/mnt/media/a b" only "/mnt/media" changes,
    // and the slash and the space after it stay as they are.
    s.service->setTranslations({{"/mnt/media", "M:\\media"}});
    const std::string display = s.service->description().displayName;

    // One path, for a named host and system: the request as the protocol has
    // it (source host the server's display name, source system unknown).
    ToolResult r = runTool("velorin_translate_path", {"-h", s.id(), "-p", "/mnt/media/a b", "-H", "dst", "-O", "WindowsNT"});
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_EQ("M:\\media/a b\n", r.out);
    ASSERT_EQ(1u, s.service->lines("TranslatePaths").size());
    // After the method come the source host and system, the destination host and system, and the
    // quoted paths. -O WindowsNT travels as 3; without -O, as in the requests further down, the
    // destination system is 0.
    EXPECT_EQ("sync 0 TranslatePaths \"" + display + "\" 0 \"dst\" 3 \"/mnt/media/a b\"\n",
              s.service->lines("TranslatePaths")[0]);

    // A file "a\n\nb": two paths; without -H the destination is the server host.
    s.service->clearLog();
    const std::string file = writeFile("paths", "/mnt/media/a\n\nb");
    r = runTool("velorin_translate_path", {"-h", s.id(), "-f", file});
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    // "b" matches no mapping and comes back unchanged. The empty line between the two paths leaves
    // no trace in the request or in the output.
    EXPECT_EQ("M:\\media/a\nb\n", r.out);
    ASSERT_EQ(1u, s.service->lines("TranslatePaths").size());
    // Without -H the destination is the text given with -h, while the source is the display name
    // of the server.
    EXPECT_EQ("sync 0 TranslatePaths \"" + display + "\" 0 \"" + s.id() + "\" 0 \"/mnt/media/a\",\"b\"\n",
              s.service->lines("TranslatePaths")[0]);

    // An empty file: an empty list goes to the server as it is.
    s.service->clearLog();
    const std::string empty = writeFile("empty", "");
    r = runTool("velorin_translate_path", {"-h", s.id(), "-f", empty, "-H", "d"});
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_EQ("", r.out);
    ASSERT_EQ(1u, s.service->lines("TranslatePaths").size());
    // With no paths the line ends right after the separator that follows the system number, hence
    // the space before the newline.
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
    // The last entry gives -p without its value, which counts as a usage error like the others.
    // Two of the four name no server at all, yet they print the same text.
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

// What the tool stores for the path "/cm/a&b<c>". The path stands inside the element character for
// character, with no entities for &, < and >.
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
        // The name and the version have to be set before descriptionText() is taken, because the
        // record is a text copy and later changes to the server do not reach it.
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
        // Only srvA answers with the list. The tool hears of the other three through it, as the
        // single responder describes srvA too.
        servers[0]->service->setReply("GetDaemonList", list);

        responder = respondFor(*servers[0]->service);
    }
    // The number of "XML" writes to "/tintara" each server was asked for.
    std::vector<size_t> writes() const
    {
        // One number per server, srvA first, so {0, 0, 1, 1} means that srvC and srvD were each
        // asked once.
        std::vector<size_t> out;
        for (const auto& s : servers)
            out.push_back(s->nodes->tintaraWrites().size());
        return out;
    }
    // Empties the logs, from which writes() counts. Values already stored in a node tree and
    // faults not yet used up stay.
    void clear()
    {
        for (auto& s : servers)
            s->service->clearLog();
    }

    std::unique_ptr<Server> servers[4];
    std::unique_ptr<DiscoveryResponder> responder;
};

// These two servers lie below the lowest version the tool writes to: 2016.3 and 2017.0 are
// skipped, while srvC with 2017.1 is accepted.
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
    // The refused write left no value behind on srvC, although the request for it is in the log.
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
    // One list is separated by a comma and a space, and the second -h adds to the first instead of
    // replacing it. srvD is not named and must get neither a message nor a write.
    r = runTool("velorin_set_tintara_path", {"-p", "/cm/a&b<c>", "-h", "srvA, srvB", "-h", "srvC"});
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_EQ(kSkipA + kSkipB + applied("srvC"), r.out);
    EXPECT_EQ((std::vector<size_t>{0, 0, 1, 0}), f.writes());
    f.clear();
    // The options come in another order here, with -p last, so the choice of servers must not
    // depend on where the path stands.
    r = runTool("velorin_set_tintara_path", {"-h", "srvC", "-a", "-p", "/cm/a&b<c>"});
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_EQ(kSkipA + kSkipB + applied("srvC") + applied("srvD"), r.out);
}

// Without -h and -a the tool asks about each server it can write to. The two skipped servers are
// reported without a question, so each input holds at most two answers.
SERVER_TOOL_TEST(TintaraPrompts)
{
    Four f;
    struct Case {
        const char* input;
        std::string out;
        std::vector<size_t> writes;
    };
    // "Yes please" counts as a yes and an empty line takes the default, no. A server written after
    // its own question prints no "Applied" line. In the last case "y" without a newline is still a
    // valid answer for srvC, and only the question about srvD meets the end of the input.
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
        // All cases share the four servers, so the logs are emptied to count the writes of one run
        // alone.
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
    // Drops what the responder has received so far, so that one discovery request from the runs
    // below would be enough to fail the last check.
    f.responder->clearReceived();
    const std::string usage = usageOf(kTintaraUsage, "velorin_set_tintara_path");
    // -a and -h choose servers but give no path, which has a message of its own ahead of the usage
    // text.
    ToolResult r = runTool("velorin_set_tintara_path", {"-a", "-h", "srvC"});
    EXPECT_TRUE(r.exitedWith(1)) << r.describe();
    EXPECT_EQ("Please specify a Tintara shared transform path with -p.\n" + usage, r.out);
    // A negative wait, an unknown option and a -p without its value print the usage text alone.
    for (const auto& args : std::vector<std::vector<std::string>>{{"-p", "/x", "-t", "-1"}, {"-p", "/x", "-z"}, {"-p"}}) {
        r = runTool("velorin_set_tintara_path", args);
        EXPECT_TRUE(r.exitedWith(1)) << r.describe();
        EXPECT_EQ(usage, r.out);
    }
    for (const auto& s : f.servers)
        EXPECT_TRUE(s->service->lines().empty());
    // The services logged nothing, and the tool did not even start looking for servers: the
    // arguments are checked before discovery begins.
    EXPECT_TRUE(f.responder->received().empty());
}

SERVER_TOOL_TEST(TintaraNamesPrintThroughTheFilter)
{
    Four f;
    // The list that srvA hands out was built from the old names, so changing the name is not
    // enough and the reply has to be put together again below.
    f.servers[3]->service->setDisplayName("srvD\x1b[2J");
    // srvA lists the new name.
    std::string list;
    VelorinTest::appendAttribute(list, "Count", "4");
    for (int i = 0; i < 4; ++i)
        VelorinTest::appendAttribute(list, "Node" + std::to_string(i), f.servers[i]->service->descriptionText());
    f.servers[0]->service->setReply("GetDaemonList", list);
    const ToolResult r = runTool("velorin_set_tintara_path", {"-p", "/p", "-a"});
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    // The escape character comes out as "?" and the printable rest "[2J" stays. Printed raw, the
    // sequence would clear the user's terminal.
    EXPECT_EQ(kSkipA + kSkipB + applied("srvC") + applied("srvD?[2J"), r.out);
}

// ---------------------------------------------------------------------------
// The main job of scripts/velorin.sh run, from this build directory.

TEST(ServerTools, MainJobShowsTheToolsAtWork)
{
    // Creating a network namespace takes privileges, so without root the case is skipped and not
    // failed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the main job's network namespace needs root here";
    const std::string build = VelorinTest::toolPath("");
    // What the job leaves behind comes to this process (other jobs running
    // on the machine at the same time do not).
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0));
    // The timeout ends a job that hangs after 100 seconds, and its non-zero status then fails the
    // check below. Errors are merged into the output so that a failure message shows them in
    // place.
    const std::string command = "VELORIN_MAIN_JOB_PREBUILT=1 timeout 100 bash " VELORIN_TEST_SOURCE_DIR
                                "/../../../../scripts/main-job.sh " + build + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string out;
    char buffer[4096];
    size_t n;
    // Reads to the end of the output before pclose() waits for the job. Waiting first could block
    // both sides once the pipe is full.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << out;

    // The four outputs under their headings, in order.
    const char* const expected[] = {
        "== velorin_server_dump -v -p -g 127.0.0.1:",
        "main-job-service ",
        "== velorin_transfer_perf ",
        "Percent complete: 100\n",
        "Write Frame ",
        "== velorin_read_stream ",
        "Stream demo successfully read.\n",
        "4000 bytes written; the first 12: 0 1 2 3 4 5 6 7 8 9 10 11\n",
        "== velorin_translate_path ",
        "\n/Volumes/media/reel1/frame.0001.dpx\n",
    };
    size_t at = 0;
    for (const char* e : expected) {
        // Each search starts where the previous text was found, so the pieces must appear in this
        // order, while other output may stand between them.
        const size_t found = out.find(e, at);
        ASSERT_NE(std::string::npos, found) << e << "\n" << out;
        at = found;
    }

    // No process of the job is left: none of this process's children (the
    // job's orphans among them) is its test service.
    const std::string parent = " " + std::to_string(::getpid()) + " ";
    // The service may need a moment to end after the script has returned, so up to 50 looks are
    // taken, 0.1 seconds apart, about 5 seconds in all.
    for (int tries = 0; tries < 50; ++tries) {
        bool left = false;
        DIR* proc = opendir("/proc");
        ASSERT_NE(nullptr, proc);
        while (dirent* e = readdir(proc)) {
            // Entries of /proc that begin with a digit are processes; the rest is system
            // information.
            if (e->d_name[0] < '0' || e->d_name[0] > '9')
                continue;
            // "pid (name) state ppid ...": the parent follows the state.
            std::ifstream statFile(std::string("/proc/") + e->d_name + "/stat");
            const std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
            // The name in parentheses may itself contain a ")", so the last one is taken. A space,
            // the state letter and another space follow it, which puts the parent id with its
            // leading space at close + 3. The spaces on both sides of the wanted id keep 12 from
            // matching 123.
            const size_t close = stat.rfind(')');
            // A process that ended since the directory was read gives an empty text and is passed
            // over here.
            if (close == std::string::npos || stat.compare(close + 3, parent.size(), parent) != 0)
                continue;
            std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
            const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The arguments in cmdline are separated by NULs, so including one matches only where
            // an argument ends with this name. A process that has ended but was not yet collected
            // has an empty cmdline and does not count as running.
            left = left || cmdline.find(std::string("main-job-service") + '\0') != std::string::npos;
        }
        closedir(proc);
        // The first look that finds none ends the test with success; the failure below is reached
        // only after all the tries.
        if (!left)
            return;
        usleep(100000);
    }
    ADD_FAILURE() << "the job's test service is still running";
}

} // namespace
