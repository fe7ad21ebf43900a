// The version gates as a table, then against the loopback test service at
// every boundary version (the method chosen is read from the service's
// request log), and the server handle: description getters, remote calls,
// last error, copies, stop and unreachable servers.
#include "VelorinClientAPI.h"
#include "VelorinServerImp.h"

#include "VelorinTestNodeTree.h"
#include "VelorinTestService.h"
#include "clientTestSupport.h"
#include "connectionTestSupport.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using VelorinTest::NodeTree;
using VelorinTest::TestService;
namespace G = VelorinVersionGates;

namespace {

::testing::Environment* const s_discoveryEnv =
    ::testing::AddGlobalTestEnvironment(new clientTest::DiscoveryEnvironment);

// The numbers in order: major, minor, maint, build. It stays a plain aggregate so that the tables
// below can write a version as {{2012, 0, 0, 5134}}, the outer braces for the struct and the inner
// ones for the array.
struct Version {
    int v[4];
};

// Sets the version and nothing else, so two descriptions built here can differ only in the numbers
// that the gate functions compare.
VelorinDaemonInfo described(const Version& v)
{
    VelorinDaemonInfo info;
    info.setVersionMajorNumber(v.v[0]);
    info.setVersionMinorNumber(v.v[1]);
    info.setVersionMaintNumber(v.v[2]);
    info.setVersionBuildNumber(v.v[3]);
    return info;
}

// The version just below a gate's: one build less, or, at build 0, the
// number before borrowed from (2010.1.1.0 -> 2010.1.0.99999).
Version below(const G::Entry& e)
{
    // Works on a copy of the gate's numbers. With a build above 0 only the build changes:
    // 2012.0.0.5134 gives 2012.0.0.5133.
    Version v{{e.major, e.minor, e.maint, e.build}};
    if (v.v[3] > 0) {
        --v.v[3];
        return v;
    }
    // At build 0 the loop walks from maint back to major and takes one from the first number that
    // is not 0. 2009.1.0.0 passes over maint, lowers minor and gives 2009.0.99.99999; 2010.0.0.0
    // goes back to major and gives 2009.99.99.99999.
    v.v[3] = 99999;
    for (int i = 2; i >= 0; --i) {
        if (v.v[i] > 0) {
            --v.v[i];
            // Fills the numbers between the borrowed one and the build. The bound is 3, not 4,
            // because the build already holds 99999.
            for (int j = i + 1; j < 3; ++j)
                v.v[j] = 99;
            return v;
        }
    }
    // Reached only when major, minor and maint are all 0 and there is nothing to borrow from. The
    // gates in the table below have a major number of at least 2, so they return inside the loop.
    return v;
}

// --- the table ------------------------------------------------------------------------

TEST(VersionGates, TableHoldsEveryGateAtItsVersion)
{
    // One row ties together what has to agree for a gate: its enumerator, the name and version in
    // the gate table, and the function callers use. The functions are static members, which is why
    // a plain function pointer can hold them.
    struct Expected {
        G::Gate gate;
        const char* name;
        Version at;
        bool (*function)(const VelorinDaemonInfo*);
    };
    const Expected expected[] = {
        {G::STREAM, "isStreamSupported", {{2007, 1, 0, 0}}, &VelorinServerImp::isStreamSupported},
        {G::FAST_ACK, "isFastAckSupported", {{2009, 1, 0, 0}}, &VelorinServerImp::isFastAckSupported},
        {G::PARAMS, "isParamsSupported", {{2010, 0, 0, 0}}, &VelorinServerImp::isParamsSupported},
        {G::GET_NB_READ_AHEADS, "isGetNbReadAheadsSupported", {{2010, 1, 1, 0}},
         &VelorinServerImp::isGetNbReadAheadsSupported},
        {G::INVALIDATE_CACHE, "isInvalidateCacheSupported", {{2012, 0, 0, 5120}},
         &VelorinServerImp::isInvalidateCacheSupported},
        {G::GET_CHILDREN_EX, "isGetChildrenExSupported", {{2012, 0, 0, 5134}},
         &VelorinServerImp::isGetChildrenExSupported},
        {G::GET_DISPLAY_EX, "isGetDisplayExSupported", {{2012, 0, 0, 5134}},
         &VelorinServerImp::isGetDisplayExSupported},
        {G::CREATE_NODE_EX, "isCreateNodeExSupported", {{2012, 0, 0, 5134}},
         &VelorinServerImp::isCreateNodeExSupported},
        {G::FRAME_PATHS_EX, "isFramePathsExSupported", {{2012, 1, 1, 5758}},
         &VelorinServerImp::isFramePathsExSupported},
        {G::GET_FRAME_PATHS, "isGetFramePathsSupported", {{2, 5, 0, 0}},
         &VelorinServerImp::isGetFramePathsSupported},
        {G::SET_METADATA, "isSetMetadataSupported", {{2, 5, 0, 0}}, &VelorinServerImp::isSetMetadataSupported},
        {G::SET_FRAME_PATHS, "isSetFramePathsSupported", {{2, 6, 0, 0}},
         &VelorinServerImp::isSetFramePathsSupported},
        {G::GET_FRAMES_EX, "isGetFrameExSupported", {{2013, 1, 0, 6115}}, &VelorinServerImp::isGetFrameExSupported},
        {G::ALLOCATE_FRAMES_EX, "isAllocateFramesExSupported", {{2013, 1, 0, 6115}},
         &VelorinServerImp::isAllocateFramesExSupported},
        {G::CAN_CREATE_NODE, "isCanCreateNodeSupported", {{2015, 0, 0, 0}},
         &VelorinServerImp::isCanCreateNodeSupported},
        {G::DUPLICATE_NODE, "isDuplicateNodeSupported", {{2017, 0, 0, 144}},
         &VelorinServerImp::isDuplicateNodeSupported},
        {G::CLIP_FORMAT_EX, "isClipFormatExSupported", {{2017, 1, 0, 238}},
         &VelorinServerImp::isClipFormatExSupported},
        {G::CREATE_NODE_METADATA, "isCreateNodeMetadataSupported", {{2019, 2, 0, 138}},
         &VelorinServerImp::isCreateNodeMetadataSupported},
    };
    // A gate added to the enumeration without a row here fails at this count instead of going
    // untested. A new gate therefore needs its row in the same change.
    ASSERT_EQ(static_cast<size_t>(G::NUM_GATES), sizeof expected / sizeof expected[0]);
    for (const Expected& x : expected) {
        // The entry's own gate is compared as well as its contents, so an entry that is stored
        // under another gate's place shows up even where two gates share a version, as the three
        // at 2012.0.0.5134 do.
        const G::Entry& e = G::entry(x.gate);
        EXPECT_EQ(x.gate, e.gate);
        EXPECT_STREQ(x.name, e.name);
        const Version at{{e.major, e.minor, e.maint, e.build}};
        // Version has no comparison of its own; as vectors the numbers can be compared at once,
        // and a failure prints both lists.
        EXPECT_EQ((std::vector<int>(x.at.v, x.at.v + 4)), (std::vector<int>(at.v, at.v + 4))) << x.name;
        // At the gate and above: yes; just below: no.
        const VelorinDaemonInfo atInfo = described(at);
        EXPECT_TRUE(x.function(&atInfo)) << x.name;
        // Above the highest gate in the table, 2019.2.0.138, so this description has to pass each
        // of them. A gate added beyond 2020.1.0.201 needs a higher number here.
        const VelorinDaemonInfo newer = described(Version{{2020, 1, 0, 201}});
        EXPECT_TRUE(x.function(&newer)) << x.name;
        // Derived from the entry rather than from the expected row; the comparison of the two
        // versions above is what ties this check to the expected version.
        const VelorinDaemonInfo older = described(below(e));
        EXPECT_FALSE(x.function(&older)) << x.name << " below";
    }
}

// Calls the comparison itself, without a gate entry, so the rows can pick numbers that no gate
// has. The first differing number decides: 2011.99.99.99999 against 2012.0.0.0 is settled at 2011
// < 2012, and the large numbers after it count for nothing. Equal versions count as not older.
TEST(VersionGates, NotOlderThanComparesNumberByNumber)
{
    struct Case {
        Version server, gate;
        bool expected;
    };
    const Case cases[] = {
        {{{2012, 0, 0, 5134}}, {{2012, 0, 0, 5134}}, true},
        {{{2012, 0, 0, 5133}}, {{2012, 0, 0, 5134}}, false},
        // A higher number decides, whatever follows.
        {{{2012, 1, 0, 0}}, {{2012, 0, 0, 5134}}, true},
        {{{2012, 0, 1, 0}}, {{2012, 0, 0, 5134}}, true},
        {{{2013, 0, 0, 0}}, {{2012, 9, 9, 9999}}, true},
        {{{2011, 99, 99, 99999}}, {{2012, 0, 0, 0}}, false},
        // A gate on a protocol number admits every year-numbered server.
        {{{2007, 0, 0, 0}}, {{2, 5, 0, 0}}, true},
        {{{2, 5, 0, 0}}, {{2, 6, 0, 0}}, false},
        {{{2, 6, 0, 0}}, {{2, 6, 0, 0}}, true},
        {{{0, 0, 0, 0}}, {{0, 0, 0, 0}}, true},
    };
    for (const Case& c : cases) {
        const VelorinDaemonInfo info = described(c.server);
        EXPECT_EQ(c.expected, VelorinServerImp::serverNotOlderThan(&info, c.gate.v[0], c.gate.v[1], c.gate.v[2],
                                                                    c.gate.v[3]))
            << c.server.v[0] << "." << c.server.v[1] << "." << c.server.v[2] << "." << c.server.v[3];
    }
}

// The answer has three values: 1 allowed, 0 not allowed, and -1 when the parent type is not one
// the local table knows. Names match by case, so "library" is an unknown parent (-1), while
// "folder" under a known parent is just a child that is not allowed (0). A null child also gives
// 0.
TEST(VersionGates, LocalCanCreateTable)
{
    struct Case {
        const char* parent;
        const char* child;
        int expected;
    };
    const Case cases[] = {
        {"HOST", "VOLUME", 1},          {"HOST", "PROJECT", 0},       {"VOLUME", "PROJECT", 1},
        {"PROJECT", "SHARED_VAULT", 1}, {"PROJECT", "BIN", 0},        {"SHARED_VAULT", "BIN", 1},
        {"WORKSPACE", "LIBRARY", 1},    {"BINENTRY", "BIN", 1},       {"BINENTRY", "FOLDER", 0},
        {"BIN", "FOLDER", 1},           {"LIBRARY", "FOLDER", 1},     {"LIBRARY", "BIN", 0},
        {"FOLDER", "CLIP", 1},          {"REEL", "CLIP", 1},          {"REEL", "FOLDER", 0},
        {"DIR", "DIR", 1},              {"DIR", "FILE", 0},           {"CLIP", "CLIP", 0},
        {"HIRES", "FOLDER", 0},         {"LOWRES", "CLIP", 0},        {"SLATE", "DIR", 0},
        {"FILE", "FILE", 0},            {"STREAM", "CLIP", -1},       {"library", "FOLDER", -1},
        {"LIBRARY", "folder", 0},       {"", "FOLDER", -1},           {"LIBRARY", nullptr, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, G::canCreateLocally(c.parent, c.child)) << c.parent << " / " << (c.child ? c.child : "null");
    // A null parent is checked apart from the table because the loop streams the parent into its
    // failure message, and a null character pointer must not be streamed.
    EXPECT_EQ(-1, G::canCreateLocally(nullptr, "FOLDER"));
}

// --- against the test service ---------------------------------------------------------------

class ServerHandleTest : public ::testing::Test {
public:
    // The tree is built on the service, so service has to stay declared before tree: members are
    // constructed in the order of their declaration, whatever this list says.
    ServerHandleTest() : tree(service) {}

    // The library is started and the tree filled before open makes the first connection. If an
    // assertion fails here or inside open, gtest skips the test body, so tests can rely on a
    // connected handle.
    void SetUp() override
    {
        ASSERT_TRUE(service.valid());
        VelorinClientConnection::Shared::init();
        // The tests count on this shape: "lib" starts with two children, "clip" starts without
        // frames, and "stream" has a type that the local creation table does not know as a parent.
        tree.addNode(NodeTree::rootId(), "Library", 0, "LIBRARY", "lib");
        tree.addNode("lib", "Clip A", 1, "CLIP", "clip");
        tree.addNode("lib", "Folder", 0, "FOLDER", "folder");
        tree.addNode(NodeTree::rootId(), "Stream", 0, "STREAM", "stream");
        open();
    }
    void TearDown() override
    {
        // The handle goes before the library is shut down, since it may still hold the shared
        // connection.
        server.reset();
        VelorinClientConnection::Shared::uninit();
    }

    // A handle on a server describing itself with this version: the shared
    // connection (which caches the description) is dropped first.
    void atVersion(const Version& v)
    {
        // The order matters. While the handle lives its connection is in use and would not be
        // released, so the next handle would share it and still see the old description. The
        // version is set before open because open fetches the description.
        server.reset();
        VelorinClientConnection::Shared::releaseUnusedConnections(true);
        service.setVersion(v.v[0], v.v[1], v.v[2], v.v[3]);
        open();
    }
    void open()
    {
        server.reset(new VelorinServerHandle(VelorinServerId(service.idText().c_str())));
        // Connected and described, so the log holds only what a test sends.
        ASSERT_TRUE(server->ping(5000)) << server->lastError();
        // The name is thrown away; the call is made to get the description fetched now. Without it
        // a test's first call could add a GetDaemonInfo line to the log and upset the exact lists
        // compared below.
        VelorinStr name;
        ASSERT_TRUE(server->getDisplayName(name)) << server->lastError();
        service.clearLog();
    }

    // The methods of the logged lines, in order.
    std::vector<std::string> methods() const
    {
        // The method is the third field of a log line, between the second and third spaces. In "x
        // y Ping z" the spaces are at 1, 3 and 8, so substr(4, 4) gives "Ping". Without a third
        // space c is npos, and substr runs to the end of the line.
        std::vector<std::string> out;
        for (const std::string& line : service.lines()) {
            const size_t a = line.find(' ');
            const size_t b = line.find(' ', a + 1);
            const size_t c = line.find(' ', b + 1);
            out.push_back(line.substr(b + 1, c - b - 1));
        }
        return out;
    }

    VelorinServerImp& imp() { return server->imp(); }

    // Declaration order is also lifetime order: the network scope is there before the service
    // starts, and the handle, declared last, is destroyed before the tree and service it talks to.
    clientTest::NetworkScope network;
    TestService service;
    NodeTree tree;
    std::unique_ptr<VelorinServerHandle> server;
};

// The type methods() returns, so expected lists compare directly with the log. Inside a gtest
// macro a list of two or more needs parentheses around it, because the preprocessor would split it
// at the comma.
typedef std::vector<std::string> Methods;

TEST_F(ServerHandleTest, NodeMethodsAtEachBoundary)
{
    // Each case: an operation of a node handle, the versions just at and
    // just below its gate, and the methods it sends there.
    struct Case {
        const char* what;
        Version at, below;
        Methods atMethods, belowMethods;
        // Gets the fixture as an argument and reads the handle from it at call time. atVersion
        // replaces the handle before each run, so a handle captured when the table is built would
        // be gone by then.
        std::function<bool(ServerHandleTest&)> run;
    };
    const Case cases[] = {
        {"children", {{2012, 0, 0, 5134}}, {{2012, 0, 0, 5133}}, {"GetChildrenEx"}, {"GetChildren"},
         [](ServerHandleTest& t) {
             // The two children are "Clip A" and "Folder". The tree is not rebuilt between cases,
             // and the create case adds nodes under "lib", so this case has to come before it.
             int n = 0;
             return VelorinNodeHandle(*t.server, "lib").getNumChildren(n) && n == 2;
         }},
        {"display name", {{2012, 0, 0, 5134}}, {{2012, 0, 0, 5133}}, {"GetDisplayNameEx"}, {"GetDisplayName"},
         [](ServerHandleTest& t) {
             VelorinStr name;
             return VelorinNodeHandle(*t.server, "lib").getDisplayName(name) && name == "Library";
         }},
        {"create", {{2012, 0, 0, 5134}}, {{2012, 0, 0, 5133}}, {"CreateNodeEx"}, {"CreateNode"},
         [](ServerHandleTest& t) {
             VelorinNodeHandle made;
             return VelorinNodeHandle(*t.server, "lib").createNode("New", "FOLDER", made);
         }},
        {"clip format", {{2017, 1, 0, 238}}, {{2017, 1, 0, 237}}, {"GetClipFormatEx"}, {"GetClipFormat"},
         [](ServerHandleTest& t) {
             VelorinClipFormat f;
             return VelorinNodeHandle(*t.server, "clip").getClipFormat(f) && f.width() == 1920;
         }},
        {"frames", {{2013, 1, 0, 6115}}, {{2013, 1, 0, 6114}}, {"GetFramesEx"}, {"GetFrames"},
         [](ServerHandleTest& t) {
             // Starts at -1 so that 0 has to be written by the call. The clip has no frames yet:
             // the allocation case, which sets 3 on the same node, comes later in the table.
             int n = -1;
             return VelorinNodeHandle(*t.server, "clip").getNumFrames(n) && n == 0;
         }},
        {"allocation", {{2013, 1, 0, 6115}}, {{2013, 1, 0, 6114}}, {"GetClipFormat", "AllocateFramesEx"},
         {"GetClipFormat", "AllocateFrames"},
         [](ServerHandleTest& t) { return VelorinNodeHandle(*t.server, "clip").setNumFrames(3); }},
        {"frame paths Ex", {{2012, 1, 1, 5758}}, {{2012, 1, 1, 5757}}, {"GetFramePathsEx"}, {"GetFramePaths"},
         [](ServerHandleTest& t) {
             VelorinStr p;
             return VelorinNodeHandle(*t.server, "clip").getFrameIdPath(0, p);
         }},
        {"frame paths plain", {{2, 5, 0, 0}}, {{2, 4, 99, 99999}}, {"GetFramePaths"}, {},
         [](ServerHandleTest& t) {
             // Starts as "x", so an empty result shows that the path was cleared. Below 2.5 the
             // call still succeeds with an empty path, but sends nothing.
             VelorinStr p("x");
             return VelorinNodeHandle(*t.server, "clip").getFrameIdPath(0, p) && p.isEmpty();
         }},
        {"link Ex", {{2012, 1, 1, 5758}}, {{2012, 1, 1, 5757}}, {"GetClipFormat", "SetFramePathsEx"},
         {"GetClipFormat", "SetFramePaths"},
         [](ServerHandleTest& t) {
             // Linking asks for the clip format first on both sides of the gate, as allocation
             // does; only the second method in the list tells the versions apart.
             const VelorinStr paths[] = {"/media/a.dpx", "/media/b.dpx"};
             return VelorinNodeHandle(*t.server, "clip").linkToFrames(paths, 2);
         }},
        {"can create", {{2015, 0, 0, 0}}, {{2014, 99, 99, 99999}}, {"CanCreateNode"}, {"GetNodeTypeStr"},
         [](ServerHandleTest& t) {
             // From 2015 the server answers. Below, the client asks only for the node's type,
             // LIBRARY here, and looks up LIBRARY / FOLDER in its local table, which gives 1.
             bool can = false;
             return VelorinNodeHandle(*t.server, "lib").canCreateNode("FOLDER", can) && can;
         }},
        {"stream id", {{2007, 1, 0, 0}}, {{2007, 0, 99, 99999}}, {"GetStreamId"}, {},
         [](ServerHandleTest& t) {
             // Starts as "x" so that an empty id below the gate has to come from the call. At the
             // gate the id's value is left open, and the log comparison shows that it was asked
             // for.
             VelorinStr id("x");
             const bool ok = VelorinNodeHandle(*t.server, "clip").getStreamId(id);
             // Below the gate the id is empty without asking.
             return ok && (!t.service.lines("GetStreamId").empty() || id.isEmpty());
         }},
        {"read-ahead count", {{2010, 1, 1, 0}}, {{2010, 1, 0, 99999}}, {"GetNbReadAheads"}, {},
         [](ServerHandleTest& t) {
             // Three calls on one handle, with at most one request expected: the count is 0 before
             // read-ahead is activated, and only the count taken afterwards may ask the server.
             VelorinNodeHandle clip(*t.server, "clip");
             int n = -1;
             if (!clip.getNbReadAheads(n) || n != 0 || !clip.activateReadAhead() || !clip.getNbReadAheads(n))
                 return false;
             // The service's count is 4; old servers read ahead 2.
             return n == (t.service.lines("GetNbReadAheads").empty() ? 2 : 4);
         }},
    };
    // atVersion clears the log on each side, so the lists compared are exactly what run sent. A
    // superfluous request fails the case just as a wrong method does.
    for (const Case& c : cases) {
        atVersion(c.at);
        EXPECT_TRUE(c.run(*this)) << c.what << ": " << server->lastError();
        EXPECT_EQ(c.atMethods, methods()) << c.what << " at its gate";
        atVersion(c.below);
        EXPECT_TRUE(c.run(*this)) << c.what << ": " << server->lastError();
        EXPECT_EQ(c.belowMethods, methods()) << c.what << " below its gate";
    }
}

TEST_F(ServerHandleTest, RefusalsBelowTheirGates)
{
    VelorinNodeHandle made;

    // Node handles refer to the server handle they were made on, and atVersion destroys that one.
    // Each version therefore makes its own node handles, and those of the version before are not
    // used again.
    atVersion({{2017, 0, 0, 144}});
    VelorinNodeHandle lib2(*server, "lib");
    ASSERT_TRUE(lib2.duplicateNode(VelorinNodeHandle(*server, "clip"), "Copy", made)) << server->lastError();
    EXPECT_EQ(Methods{"DuplicateNode"}, methods());

    atVersion({{2017, 0, 0, 143}});
    VelorinNodeHandle lib3(*server, "lib");
    EXPECT_FALSE(lib3.duplicateNode(VelorinNodeHandle(*server, "clip"), "Copy", made));
    // The refusal carries the system's text for EACCES, so it is compared through strerror and not
    // with fixed words. The empty log shows that the client refused without asking the server.
    EXPECT_STREQ(strerror(EACCES), server->lastError());
    EXPECT_TRUE(methods().empty());

    // 2.5 takes metadata but links no frames; 2.6 links through the plain
    // method.
    atVersion({{2, 5, 0, 0}});
    VelorinNodeHandle clip25(*server, "clip");
    EXPECT_TRUE(clip25.setMetaData("XML", "<a/>")) << server->lastError();
    const VelorinStr paths[] = {"/media/a.dpx"};
    EXPECT_FALSE(clip25.linkToFrames(paths, 1));
    EXPECT_STREQ("Server does not support linking to existing media files.", server->lastError());
    // GetClipFormat is in the log although linking failed: the format is requested before the
    // missing support is reported. SetFramePaths must not appear.
    EXPECT_EQ((Methods{"SetMetaData", "GetClipFormat"}), methods());

    atVersion({{2, 6, 0, 0}});
    VelorinNodeHandle clip26(*server, "clip");
    EXPECT_TRUE(clip26.setMetaData("XML", "<b/>"));
    EXPECT_TRUE(clip26.linkToFrames(paths, 1)) << server->lastError();
    EXPECT_EQ((Methods{"SetMetaData", "GetClipFormat", "SetFramePaths"}), methods());

    atVersion({{2, 4, 99, 99999}});
    VelorinNodeHandle clip24(*server, "clip");
    EXPECT_FALSE(clip24.setMetaData("XML", "<c/>"));
    EXPECT_STREQ("Functionality not supported on remote Velorin server.", server->lastError());
    EXPECT_TRUE(methods().empty());
}

TEST_F(ServerHandleTest, CanCreateFromTheLocalTable)
{
    // Below the 2015.0.0.0 gate of CanCreateNode, so the client decides by itself. In the cases,
    // ok is whether the call succeeded and can is the answer it gave; a "no" is still a successful
    // call.
    atVersion({{2014, 0, 0, 0}});
    struct Case {
        const char* parent;
        const char* child;
        bool ok, can;
    };
    const Case cases[] = {
        {"lib", "FOLDER", true, true},
        {"lib", "BIN", true, false},
        {"clip", "CLIP", true, false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so a call that leaves it untouched fails
        // the case.
        bool can = !c.can;
        EXPECT_EQ(c.ok, VelorinNodeHandle(*server, c.parent).canCreateNode(c.child, can)) << c.parent;
        EXPECT_EQ(c.can, can) << c.parent << " / " << c.child;
    }
    // Plants a known text, so the message checked below has to come from the refused call. For an
    // unknown parent type the call fails and leaves can as it was, hence the true expected
    // afterwards.
    server->imp().setLastError("before");
    bool can = true;
    EXPECT_FALSE(VelorinNodeHandle(*server, "stream").canCreateNode("CLIP", can));
    EXPECT_STREQ("Unhandled parent node type 'STREAM'", server->lastError());
    EXPECT_TRUE(can);
    EXPECT_TRUE(service.lines("CanCreateNode").empty());
}

// From 2019.2.0.138 the stream and metadata travel inside the creation request; one build earlier,
// and at older versions, a SetMetaData request follows it. The caller makes the same createNode
// call in each case.
TEST_F(ServerHandleTest, CreationWithMetadataByVersion)
{
    struct Case {
        Version v;
        Methods sent;
        bool streamInCreation;
    };
    const Case cases[] = {
        {{{2019, 2, 0, 138}}, {"CreateNodeEx"}, true},
        {{{2019, 2, 0, 137}}, {"CreateNodeEx", "SetMetaData"}, false},
        {{{2019, 1, 0, 0}}, {"CreateNodeEx", "SetMetaData"}, false},
        {{{2012, 0, 0, 5133}}, {"CreateNode", "SetMetaData"}, false},
    };
    for (const Case& c : cases) {
        atVersion(c.v);
        VelorinNodeHandle lib(*server, "lib");
        VelorinNodeHandle made;
        ASSERT_TRUE(lib.createNode("Job", "FOLDER", "XML", "<job/>", made)) << server->lastError();
        EXPECT_EQ(c.sent, methods()) << c.v.v[0] << "." << c.v.v[1] << "." << c.v.v[3];
        // The first method of a case is the one that creates. Its log line includes the arguments,
        // so searching it for the metadata tells whether they went along with the creation.
        const std::vector<std::string> creation = service.lines(c.sent[0]);
        ASSERT_EQ(1u, creation.size());
        EXPECT_EQ(c.streamInCreation, creation[0].find("<job/>") != std::string::npos) << creation[0];
        // By either route the metadata must end up on the new node, which is looked up by the id
        // handed back.
        EXPECT_EQ("<job/>", tree.node(made.getNodeId().id()).metadata["XML"]);
    }

    // Without a stream and metadata nothing is written afterwards.
    atVersion({{2019, 1, 0, 0}});
    // This version would need a second request for metadata, so a SetMetaData sent for empty texts
    // would show in the log.
    VelorinNodeHandle made;
    ASSERT_TRUE(VelorinNodeHandle(*server, "lib").createNode("Plain", "FOLDER", "", "", made));
    EXPECT_EQ(Methods{"CreateNodeEx"}, methods());
}

TEST_F(ServerHandleTest, NodeCreatedButMetadataRefusedIsHandedBack)
{
    atVersion({{2019, 1, 0, 0}});
    // The fault hits one request only: the setMetaData further down, through the handle handed
    // back, succeeds.
    service.setFault("SetMetaData", TestService::FAULT_ERROR_REPLY, 1, "metadata refused");
    VelorinNodeHandle lib(*server, "lib");
    int before = 0;
    ASSERT_TRUE(lib.getNumChildren(before));
    VelorinNodeHandle made;
    EXPECT_FALSE(lib.createNode("Job", "FOLDER", "XML", "<job/>", made));
    EXPECT_STREQ("metadata refused", server->lastError());
    // The node exists and the caller knows it: writing the metadata again
    // needs no second node.
    ASSERT_FALSE(std::string(made.getNodeId().id()).empty());
    EXPECT_TRUE(tree.has(made.getNodeId().id()));
    int after = 0;
    ASSERT_TRUE(lib.getNumChildren(after));
    EXPECT_EQ(before + 1, after);
    EXPECT_TRUE(made.setMetaData("XML", "<job/>")) << server->lastError();
    // The log has not been cleared since atVersion, so this covers the whole test so far: the
    // retry wrote metadata and created no second node.
    EXPECT_EQ(1u, service.lines("CreateNodeEx").size());

    // A creation that fails hands back nothing.
    service.setFault("CreateNodeEx", TestService::FAULT_ERROR_REPLY, 1, "no room");
    // A fresh handle, since made still holds the earlier node and could not show that nothing was
    // handed back.
    VelorinNodeHandle none;
    EXPECT_FALSE(lib.createNode("Other", "FOLDER", none));
    EXPECT_STREQ("", none.getNodeId().id());
    EXPECT_STREQ("no room", server->lastError());
}

TEST_F(ServerHandleTest, DescriptionGetters)
{
    // Changes a copy of the current description, so the fields not named here keep their values.
    // It is installed before atVersion because a connection keeps the description it fetched.
    VelorinTest::ServiceDescription d = service.description();
    d.displayName = "Shown Name";
    d.hostName = "host-a";
    d.hostUUID = "6f1e0a52-93c4-4b1e-8d0b-5b7a2f0c9d11";
    service.setDescription(d);
    atVersion({{2012, 0, 0, 5134}});

    VelorinServerInfo info;
    ASSERT_TRUE(server->getInfo(info));
    EXPECT_STREQ("Shown Name", info.getDisplayName());
    EXPECT_EQ(2012, info.getVersionMajor());
    VelorinStr text;
    ASSERT_TRUE(server->getStorageId(text));
    EXPECT_EQ(service.storageId(), text.c_str());
    ASSERT_TRUE(server->getDisplayName(text));
    EXPECT_STREQ("Shown Name", text);
    EXPECT_STREQ("host-a", server->getHostName());
    EXPECT_STREQ(d.hostUUID.c_str(), server->getHostUUID());
    // Both start at values other than the expected 2012 and 0; with minor starting at 0 an
    // unwritten result would pass.
    int major = 0, minor = -1;
    ASSERT_TRUE(server->getProtocolVersion(major, minor));
    EXPECT_EQ(2012, major);
    EXPECT_EQ(0, minor);
    bool ge = false;
    // Tells whether the server is at least the given version: equal at build 5134 gives true, one
    // build more gives false.
    ASSERT_TRUE(server->compareVersion(ge, 2012, 0, 0, 5134));
    EXPECT_TRUE(ge);
    ASSERT_TRUE(server->compareVersion(ge, 2012, 0, 0, 5135));
    EXPECT_FALSE(ge);
    // All of it from the description fetched once.
    EXPECT_TRUE(service.lines("GetDaemonInfo").empty());

    // The node plug-in's own vendor, product and version.
    ASSERT_TRUE(server->getVendor(text));
    EXPECT_STREQ("Quenvale", text);
    ASSERT_TRUE(server->getProduct(text));
    EXPECT_STREQ("Velorin Test Node Service", text);
    ASSERT_TRUE(server->getVersion(major, minor));
    EXPECT_EQ(3, major);
    EXPECT_EQ(7, minor);
    // The log is exact since atVersion, so it also shows that the getters further up sent nothing,
    // while these three each asked the server. The plug-in's 3.7 is independent of the server's
    // 2012.0.
    EXPECT_EQ((Methods{"QueryNodePlugInVendor", "QueryNodePlugInProduct", "QueryNodePlugInVersion"}), methods());

    VelorinNodeHandle root;
    ASSERT_TRUE(server->getRootNode(root));
    EXPECT_STREQ("root", root.getNodeId().id());
    // Compared by address: the node handle refers to this very server handle and not to a copy of
    // it, so errors of its calls are found there.
    EXPECT_EQ(server.get(), &root.getServer());
    EXPECT_EQ(service.idText(), server->getIdStr());
    EXPECT_TRUE(server->isConnected());
}

TEST_F(ServerHandleTest, LastErrorIsKeptAndCopiesHaveTheirOwn)
{
    service.setFault("GetRootNode", TestService::FAULT_ERROR_REPLY, 1, "no root today");
    VelorinNodeHandle root;
    EXPECT_FALSE(server->getRootNode(root));
    EXPECT_STREQ("no root today", server->lastError());
    // A later success leaves the reason of the last failure.
    ASSERT_TRUE(server->getRootNode(root));
    EXPECT_STREQ("no root today", server->lastError());
    EXPECT_STREQ("no root today", root.lastError());

    // A copy starts with an empty last error instead of taking over the original's, and a failure
    // on one leaves the other's text alone.
    VelorinServerHandle copy(*server);
    EXPECT_STREQ("", copy.lastError());
    service.setFault("GetRootNode", TestService::FAULT_ERROR_REPLY, 1, "copy failed");
    EXPECT_FALSE(copy.getRootNode(root));
    EXPECT_STREQ("copy failed", copy.lastError());
    EXPECT_STREQ("no root today", server->lastError());
    // Both share one node-service connection.
    EXPECT_EQ(1u, service.connectionsAccepted());
}

// The texts a handle hands out (host name, host UUID, last error, and the
// description the implementation gives its frame connection) belong to the
// calling thread: another thread that changes them through the same handle
// (a new description after a reconnection, new failures) leaves them alone;
// the caller's own next call gives the new values.
TEST_F(ServerHandleTest, TextsHandedOutStayValidForTheirThread)
{
    VelorinTest::ServiceDescription d = service.description();
    d.hostName = "host-first";
    d.hostUUID = "6f1e0a52-93c4-4b1e-8d0b-5b7a2f0c9d11";
    service.setDescription(d);
    atVersion({{2012, 0, 0, 5134}});
    service.setFault("GetRootNode", TestService::FAULT_ERROR_REPLY, 1, "the first failure");
    VelorinNodeHandle root;
    ASSERT_FALSE(server->getRootNode(root));

    // The pointers are kept across the changes made by the other thread and are read again only
    // after the join. This thread makes no further call on the handle until then, as its own next
    // call may replace the texts.
    const char* host = server->getHostName();
    const char* uuid = server->getHostUUID();
    const char* error = server->lastError();
    const VelorinDaemonInfo* info = imp().getDaemonInfo();
    ASSERT_NE(nullptr, host);
    ASSERT_NE(nullptr, uuid);
    ASSERT_NE(nullptr, info);
    const char* infoHost = info->getHostName();

    std::thread other([&] {
        for (int i = 0; i < 20; ++i) {
            VelorinTest::ServiceDescription changed = d;
            // Much longer than the first name, so a text shared between the threads would have to
            // move to new storage or be overwritten, and the kept pointers would show it.
            changed.hostName = "host-" + std::string(200, 'x') + std::to_string(i);
            changed.hostUUID = "uuid-" + std::to_string(i);
            service.setDescription(changed);
            // Reconnected: the description is fetched again.
            server->disconnect();
            // An assertion that fails in here ends only this thread's function. The join below
            // still happens, and the checks after it still run.
            ASSERT_TRUE(server->ping(5000)) << server->lastError();
            // The calls below matter for more than their null checks: they make this thread fetch
            // its own texts from the changed description, which is when a shared buffer would be
            // overwritten.
            ASSERT_NE(nullptr, server->getHostName());
            ASSERT_NE(nullptr, server->getHostUUID());
            ASSERT_NE(nullptr, imp().getDaemonInfo());
            service.setFault("GetRootNode", TestService::FAULT_ERROR_REPLY, 1,
                             "failure " + std::string(300, 'y') + std::to_string(i));
            VelorinNodeHandle node;
            ASSERT_FALSE(server->getRootNode(node));
            ASSERT_NE(nullptr, server->lastError());
        }
    });
    other.join();

    EXPECT_STREQ("host-first", host);
    EXPECT_STREQ(d.hostUUID.c_str(), uuid);
    EXPECT_STREQ("the first failure", error);
    EXPECT_STREQ("host-first", infoHost);
    // This thread's next calls see what changed.
    EXPECT_EQ("host-" + std::string(200, 'x') + "19", server->getHostName());
    // The loop counts from 0 to 19, so the last round's texts end in 19.
    EXPECT_STREQ("uuid-19", server->getHostUUID());
    EXPECT_EQ("failure " + std::string(300, 'y') + "19", server->lastError());
}

TEST_F(ServerHandleTest, StopEndsADelayedReplyPromptly)
{
    // The service takes the ping and does not answer, so for the next 60 seconds only stop can end
    // the call early.
    service.setFault("Ping", TestService::FAULT_NO_REPLY, 1);
    bool result = true;
    std::chrono::steady_clock::time_point ended;
    std::thread caller([&] {
        result = server->ping(60000);
        ended = std::chrono::steady_clock::now();
    });
    // Stop must meet a call in progress. The log shows that the request arrived, and the short
    // pause gives the caller time to settle into waiting for the reply.
    ASSERT_TRUE(service.waitForLines("Ping", 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto stopped = std::chrono::steady_clock::now();
    server->stop("stopped by the test");
    caller.join();
    EXPECT_FALSE(result);
    // ended is written by the caller thread and read after the join. Three seconds leave room for
    // a slow machine and are still far from the 60-second time-out, so the two ways of ending
    // cannot be confused.
    EXPECT_LT(ended - stopped, std::chrono::seconds(3));
    EXPECT_NE(nullptr, strstr(server->lastError(), "stopped by the test")) << server->lastError();
    // The handle works again afterwards.
    EXPECT_TRUE(server->ping(5000)) << server->lastError();
}

TEST_F(ServerHandleTest, UnreachableAndUnusableServers)
{
    // A port nobody listens on: a socket bound and closed again.
    const std::string dead = "127.0.0.1:" + std::to_string(clientTest::deadPort());

    {
        VelorinServerHandle gone{VelorinServerId(dead.c_str())};
        EXPECT_EQ(nullptr, gone.getHostName());
        // The search leaves out the first letter so that both "Connect" and "connect" match.
        EXPECT_NE(nullptr, strstr(gone.lastError(), "onnect")) << gone.lastError();
        VelorinNodeHandle root;
        EXPECT_FALSE(gone.getRootNode(root));
        EXPECT_STRNE("", gone.lastError());
        EXPECT_FALSE(gone.isConnected());
    }

    // A default node handle is on no server at all.
    VelorinNodeHandle nowhere;
    int n = 0;
    EXPECT_FALSE(nowhere.getNumChildren(n));
    EXPECT_STRNE("", nowhere.lastError());

    // Without the library started no server is reached.
    server.reset();
    VelorinClientConnection::Shared::uninit();
    VelorinServerHandle early{VelorinServerId(service.idText().c_str())};
    EXPECT_FALSE(early.ping(1000));
    EXPECT_NE(nullptr, strstr(early.lastError(), "not initialized")) << early.lastError();
    VelorinClientConnection::Shared::init();
    // init is tried again by the next operation.
    EXPECT_TRUE(early.ping(5000)) << early.lastError();
}

} // namespace

namespace {

// Records events as "id/type" in the order they arrive. The test polls the list while an event may
// be coming in on another thread, so both sides take the mutex.
class RecordingHandler : public VelorinNodeEvent::Handler {
public:
    void operator()(const VelorinNodeEvent& event) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        events.push_back(std::string(event.getNodeId().id()) + "/" + event.getType().c_str());
    }
    // Returns a copy made under the lock, so the caller can compare it while further events
    // arrive.
    std::vector<std::string> seen()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

TEST(ServerHandleEvents, HandlersOfAServerHandle)
{
    clientTest::NetworkScope network;
    // Started through the public function and matched by VelorinClientUninit at the end. The inner
    // block makes sure that the handle, tree and service are gone before that call.
    ASSERT_TRUE(VelorinClientInit());
    {
        TestService service;
        NodeTree tree(service);
        tree.addNode(NodeTree::rootId(), "Library", 0, "LIBRARY", "lib");
        VelorinServerHandle server{VelorinServerId(service.idText().c_str())};
        RecordingHandler handler;

        // Nothing registered: nothing to undo, nothing sent.
        EXPECT_TRUE(server.unregisterEventHandler(VelorinNodeId("lib"), &handler));
        // Neither making the handle nor an unregistration without a registration opens a
        // connection; the registration below is the first call that needs one.
        EXPECT_EQ(0u, service.connectionsAccepted());

        ASSERT_TRUE(server.registerEventHandler(VelorinNodeId("lib"), &handler, nullptr, nullptr))
            << server.lastError();
        ASSERT_EQ(1u, service.lines("RegisterEvents").size());
        // The result is the number of subscribers reached, so 1 shows that the subscription was in
        // place at the service before the event was sent.
        EXPECT_EQ(1, service.notifySubscribers("lib", "NodeChanged", ""));
        // Delivery is not immediate. The loop waits up to 100 x 20 ms, two seconds, and stops at
        // the first event; the comparison below then requires exactly that one.
        for (int i = 0; i < 100 && handler.seen().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(std::vector<std::string>{"lib/NodeChanged"}, handler.seen());

        ASSERT_TRUE(server.unregisterEventHandler(VelorinNodeId("lib"), &handler)) << server.lastError();
        // An assertion and not an expectation, because back() on an empty list is undefined.
        ASSERT_FALSE(service.lines("UnregisterEvents").empty());
        EXPECT_NE(std::string::npos, service.lines("UnregisterEvents").back().find("lib"))
            << service.lines("UnregisterEvents").back();

        // A refused subscription fails with the server's reason.
        service.setFault("RegisterEvents", TestService::FAULT_ERROR_REPLY, 1, "no events here");
        // The earlier registration has been undone, so this one needs a new request, and that
        // request meets the fault. The server's reason is looked for inside the message, which may
        // hold more text around it.
        EXPECT_FALSE(server.registerEventHandler(VelorinNodeId("lib"), &handler, "XML", nullptr));
        EXPECT_NE(nullptr, strstr(server.lastError(), "no events here")) << server.lastError();
    }
    VelorinClientUninit();
}

} // namespace
