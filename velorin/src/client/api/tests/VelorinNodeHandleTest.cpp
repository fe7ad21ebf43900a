// Node handles against the loopback test service: one remote call per cached
// value, what invalidates what, index errors, lists that are never cached
// short; the frame lists of a clip through the node service; path
// translation and its tables; finding children and resolving display paths.
#include "VelorinClientAPI.h"
#include "VelorinServerImp.h"

#include "VelorinTestNodeTree.h"
#include "VelorinTestService.h"
#include "clientTestSupport.h"
#include "connectionTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using VelorinTest::NodeTree;
using VelorinTest::TestService;

namespace {

::testing::Environment* const s_discoveryEnv =
    ::testing::AddGlobalTestEnvironment(new clientTest::DiscoveryEnvironment);

// Builds one attribute as name, byte length and value, for instance attr("0",
// "render,2,hostA,hostB") gives "0 20 render,2,hostA,hostB". Nothing separates one attribute from
// the next, so a reader has to go by the length to find where a value ends. That is also what lets
// a value contain spaces or further attributes, as the translation tables below do.
std::string attr(const std::string& name, const std::string& value)
{
    return name + " " + std::to_string(value.size()) + " " + value;
}

// Fixture for the whole file. It builds the same small tree for each test and connects one server
// handle to the loopback service. Tests then judge caching by counting request lines in the
// service log: a value served from a handle's cache adds no line.
class NodeHandleTest : public ::testing::Test {
protected:
    NodeHandleTest() : tree(service) {}

    void SetUp() override
    {
        // A failed ASSERT here ends SetUp and keeps the test body from running, so the bodies can
        // use the server handle without checking it.
        ASSERT_TRUE(service.valid());
        VelorinClientConnection::Shared::init();
        // The resulting tree is root > lib > (clip, folder, folder2) and folder > deep. Tests
        // depend on the order of lib's children: index 0 is clip, 1 is folder, 2 is folder2.
        tree.addNode(NodeTree::rootId(), "Library", 0, "LIBRARY", "lib");
        tree.addNode("lib", "Clip A", 1, "CLIP", "clip");
        tree.addNode("lib", "Folder", 0, "FOLDER", "folder");
        tree.addNode("folder", "Deep", 0, "FOLDER", "deep");
        // Shares its display name with "folder" but has its own id, so a lookup by name has to
        // choose between the two.
        tree.addNode("lib", "Folder", 0, "FOLDER", "folder2");
        server.reset(new VelorinServerHandle(VelorinServerId(service.idText().c_str())));
        ASSERT_TRUE(server->ping(5000)) << server->lastError();
        VelorinStr name;
        ASSERT_TRUE(server->getDisplayName(name)) << server->lastError();
        // The ping and the name request above leave lines in the log. Clearing it lets the counts
        // in a test start from zero and cover only that test's own calls.
        service.clearLog();
    }
    void TearDown() override
    {
        // Must come before uninit: as a member, the handle would otherwise live until the fixture
        // is destroyed, which is after the shared connection state has been shut down.
        server.reset();
        VelorinClientConnection::Shared::uninit();
    }

    // Requests logged for one method. Names are told apart in full: GetNodeType does not count
    // GetNodeTypeStr, which the type test relies on.
    size_t count(const char* method) const { return service.lines(method).size(); }
    // Requests logged for any method, used to show that an operation sent nothing at all.
    size_t total() const { return service.lines().size(); }

    clientTest::NetworkScope network;
    // Declared before tree because the constructor hands service to it, and members are built in
    // declaration order.
    TestService service;
    NodeTree tree;
    std::unique_ptr<VelorinServerHandle> server;
};

TEST_F(NodeHandleTest, ChildrenAreAskedOnceAndIndexedStrictly)
{
    VelorinNodeHandle lib(*server, "lib");
    int n = 0;
    ASSERT_TRUE(lib.getNumChildren(n));
    unsigned u = 0;
    // The unsigned overload reads the same cached list as the int one, hence a single request for
    // both.
    ASSERT_TRUE(lib.getNumChildren(u));
    EXPECT_EQ(3, n);
    EXPECT_EQ(3u, u);
    EXPECT_EQ(1u, count("GetChildrenEx"));

    VelorinNodeHandle child;
    ASSERT_TRUE(lib.getChild(0, child));
    EXPECT_STREQ("clip", child.getNodeId().id());
    // Compares addresses: the child refers to the very same server handle, not to a copy, so that
    // handle has to outlive the nodes obtained through it.
    EXPECT_EQ(server.get(), &child.getServer());
    // The child knows its name from the list.
    VelorinStr name;
    ASSERT_TRUE(child.getDisplayName(name));
    EXPECT_STREQ("Clip A", name);
    EXPECT_EQ(0u, count("GetDisplayNameEx"));

    // With three children the valid indices are 0 to 2, so 3 is the first one past the end and -1
    // the first one before it.
    for (int bad : {3, -1}) {
        // Resets the error between passes, so the message checked below must come from this pass.
        // It is set through the server and read through the node, which works because both report
        // the same last error.
        server->imp().setLastError("");
        EXPECT_FALSE(lib.getChild(bad, child)) << bad;
        EXPECT_STREQ("Child node index out of range", lib.lastError());
    }
    // The failed lookups did not touch their output: child is still the node from index 0.
    EXPECT_STREQ("clip", child.getNodeId().id());

    // A created child is appended without asking again.
    VelorinNodeHandle made;
    ASSERT_TRUE(lib.createNode("New", "FOLDER", made));
    ASSERT_TRUE(lib.getNumChildren(n));
    EXPECT_EQ(4, n);
    ASSERT_TRUE(lib.getChild(3, child));
    EXPECT_STREQ(made.getNodeId().id(), child.getNodeId().id());
    ASSERT_TRUE(child.getDisplayName(name));
    EXPECT_STREQ("New", name);
    EXPECT_EQ(1u, count("GetChildrenEx"));

    // A copy answers from the cache it copied; a fresh handle asks.
    VelorinNodeHandle copy(lib);
    ASSERT_TRUE(copy.getNumChildren(n));
    EXPECT_EQ(4, n);
    EXPECT_EQ(1u, count("GetChildrenEx"));
    VelorinNodeHandle assigned;
    assigned = lib;
    ASSERT_TRUE(assigned.getChild(3, child));
    EXPECT_EQ(1u, count("GetChildrenEx"));
    // A new handle for the same id starts with an empty cache, so this is the second request. It
    // also sees four children, which shows that the created node exists in the service and not
    // just in lib's list.
    ASSERT_TRUE(VelorinNodeHandle(*server, "lib").getNumChildren(n));
    EXPECT_EQ(4, n);
    EXPECT_EQ(2u, count("GetChildrenEx"));
}

TEST_F(NodeHandleTest, FailedListsAreNotCached)
{
    VelorinNodeHandle lib(*server, "lib");
    // The starting value -1 is no possible count, so the check after the two failures shows that a
    // failed call leaves the output alone.
    int n = -1;
    tree.setListFault(NodeTree::CHILD_NO_DISPL);
    EXPECT_FALSE(lib.getNumChildren(n));
    EXPECT_STREQ("Invalid children list", lib.lastError());
    VelorinNodeHandle child;
    EXPECT_FALSE(lib.getChild(0, child));
    EXPECT_EQ(-1, n);
    tree.setListFault(NodeTree::LIST_OK);
    ASSERT_TRUE(lib.getNumChildren(n));
    EXPECT_EQ(3, n);
    // One request for each of the two failures and one for the success. Had the bad list been
    // cached, the count would have stayed at 1.
    EXPECT_EQ(3u, count("GetChildrenEx"));

    // Frames: a short list fails and is asked again next time.
    VelorinNodeHandle clip(*server, "clip");
    ASSERT_TRUE(clip.setNumFrames(4)) << clip.lastError();
    // A second handle is needed because setNumFrames already gave clip its frame list; reading
    // through clip would not send the request that the fault is meant to spoil.
    VelorinNodeHandle again(*server, "clip");
    // Three ways for a list to disagree with its own count. Each must fail as a whole, for the
    // count and for a single frame id alike, instead of yielding the part that could be read.
    for (NodeTree::ListFault f : {NodeTree::LIST_SHORT, NodeTree::LIST_TRAILING, NodeTree::LIST_NEGATIVE_COUNT}) {
        tree.setListFault(f);
        EXPECT_FALSE(again.getNumFrames(n)) << f;
        EXPECT_STREQ("Invalid frame list", again.lastError());
        VelorinStr id;
        EXPECT_FALSE(again.getFrameId(0, id));
    }
    tree.setListFault(NodeTree::LIST_OK);
    ASSERT_TRUE(again.getNumFrames(n));
    EXPECT_EQ(4, n);
}

TEST_F(NodeHandleTest, SetNumFramesFailureFetchesAgain)
{
    VelorinNodeHandle clip(*server, "clip");
    ASSERT_TRUE(clip.setNumFrames(2));
    int n = 0;
    ASSERT_TRUE(clip.getNumFrames(n));
    EXPECT_EQ(2, n);
    // The reply to the allocation supplies the frame list, so reading the count afterwards needs
    // no GetFramesEx.
    EXPECT_EQ(0u, count("GetFramesEx"));

    // The allocation fails: the clip keeps its two frames, and the handle
    // asks instead of reporting an empty clip.
    service.setFault("AllocateFramesEx", TestService::FAULT_ERROR_REPLY, 1, "disk full");
    EXPECT_FALSE(clip.setNumFrames(3));
    EXPECT_STREQ("disk full", clip.lastError());
    ASSERT_TRUE(clip.getNumFrames(n));
    EXPECT_EQ(2, n);
    // The failed allocation dropped the cached list, so the count came from a new request. Keeping
    // the old list would have left this at 0.
    EXPECT_EQ(1u, count("GetFramesEx"));
}

TEST_F(NodeHandleTest, TypeNameFormatAndInvalidation)
{
    VelorinNodeHandle clip(*server, "clip");
    bool isClip = false;
    // The clip test, the numeric type and the type text share one cached fetch made of two
    // requests, GetNodeType and GetNodeTypeStr. Three getters therefore cost one of each.
    ASSERT_TRUE(clip.getIsClipNode(isClip));
    EXPECT_TRUE(isClip);
    int ext = -1;
    ASSERT_TRUE(clip.getNodeType(ext));
    VelorinStr text;
    ASSERT_TRUE(clip.getNodeTypeStr(text));
    EXPECT_STREQ("CLIP", text);
    EXPECT_EQ(1u, count("GetNodeType"));
    EXPECT_EQ(1u, count("GetNodeTypeStr"));

    // The type counts as fetched only when both calls succeed.
    VelorinNodeHandle lib(*server, "lib");
    // The fault applies to one call only, so the retry two lines down succeeds.
    service.setFault("GetNodeTypeStr", TestService::FAULT_ERROR_REPLY, 1, "no type");
    EXPECT_FALSE(lib.getNodeTypeStr(text));
    ASSERT_TRUE(lib.getNodeTypeStr(text));
    EXPECT_STREQ("LIBRARY", text);
    // One from clip, one from lib's failed attempt and one from its retry. The retry repeats
    // GetNodeType although that half had succeeded the first time.
    EXPECT_EQ(3u, count("GetNodeType"));
    service.setFault("GetNodeType", TestService::FAULT_ERROR_REPLY, 1, "no type");
    VelorinNodeHandle folder(*server, "folder");
    EXPECT_FALSE(folder.getIsClipNode(isClip));
    // Still three, as after lib's retry: when GetNodeType fails, the second request of the pair is
    // not sent.
    EXPECT_EQ(3u, count("GetNodeTypeStr"));

    VelorinClipFormat f;
    ASSERT_TRUE(clip.getClipFormat(f));
    ASSERT_TRUE(clip.getClipFormat(f));
    EXPECT_EQ(1920, f.width());
    EXPECT_EQ(1u, count("GetClipFormatEx"));

    ASSERT_TRUE(lib.getDisplayName(text));
    ASSERT_TRUE(lib.getDisplayName(text));
    EXPECT_STREQ("Library", text);
    EXPECT_EQ(1u, count("GetDisplayNameEx"));
    // A rename drops the cached name instead of storing the new one locally, so the next read asks
    // the service, which brings the count to 2.
    ASSERT_TRUE(lib.renameNode("Renamed"));
    ASSERT_TRUE(lib.getDisplayName(text));
    EXPECT_STREQ("Renamed", text);
    EXPECT_EQ(2u, count("GetDisplayNameEx"));

    // The parent: once, and from a copied cache.
    VelorinNodeHandle parent;
    ASSERT_TRUE(clip.getParentNode(parent));
    EXPECT_STREQ("lib", parent.getNodeId().id());
    VelorinNodeHandle copy(clip);
    ASSERT_TRUE(copy.getParentNode(parent));
    EXPECT_EQ(1u, count("GetParentNode"));
    // A handle may be its own output.
    ASSERT_TRUE(copy.getParentNode(copy));
    EXPECT_STREQ("lib", copy.getNodeId().id());
}

TEST_F(NodeHandleTest, SetNodeIdAndDestroyDropTheCache)
{
    VelorinNodeHandle node(*server, "folder");
    int n = 0;
    ASSERT_TRUE(node.getNumChildren(n));
    // Setting the id the handle already has keeps the cache; the count stays at 1. Only the change
    // to "lib" below forces a new request.
    node.setNodeId(VelorinNodeId("folder"));
    ASSERT_TRUE(node.getNumChildren(n));
    EXPECT_EQ(1u, count("GetChildrenEx"));
    node.setNodeId(VelorinNodeId("lib"));
    ASSERT_TRUE(node.getNumChildren(n));
    EXPECT_EQ(3, n);
    EXPECT_EQ(2u, count("GetChildrenEx"));

    VelorinNodeHandle deep(*server, "deep");
    VelorinStr name;
    ASSERT_TRUE(deep.getDisplayName(name));
    ASSERT_TRUE(deep.destroyNode());
    // Destroying the node clears what was cached but not the id, so the handle still names a node
    // that no longer exists.
    EXPECT_STREQ("deep", deep.getNodeId().id());
    EXPECT_FALSE(tree.has("deep"));
    // Every read asks again (and now fails: the node is gone).
    EXPECT_FALSE(deep.getDisplayName(name));
    // One request from before the destroy and one from the failed read after it. A name left in
    // the cache would have made that read succeed.
    EXPECT_EQ(2u, count("GetDisplayNameEx"));
}

TEST_F(NodeHandleTest, MetadataStreams)
{
    VelorinNodeHandle clip(*server, "clip");
    ASSERT_TRUE(clip.setMetaData("XML", "<clip/>"));
    int n = 0;
    ASSERT_TRUE(clip.getNumAvailableMetaDataStreams(n));
    EXPECT_EQ(2, n);
    VelorinStr stream;
    ASSERT_TRUE(clip.getAvailableMetaDataStream(1, stream));
    EXPECT_STREQ("XML", stream);
    EXPECT_FALSE(clip.getAvailableMetaDataStream(2, stream));
    EXPECT_STREQ("Metadata stream index out of range", clip.lastError());
    bool available = false;
    ASSERT_TRUE(clip.getIsMetaDataStreamAvailable("XML", available));
    EXPECT_TRUE(available);
    // Stream names are matched with case. An unknown name is not an error: the call succeeds and
    // reports false.
    ASSERT_TRUE(clip.getIsMetaDataStreamAvailable("xml", available));
    EXPECT_FALSE(available);
    // The count, the lookup by index and both availability checks were answered from one fetched
    // list.
    EXPECT_EQ(1u, count("QueryMetaDataSupport"));

    service.setReply("QueryMetaDataSupport", "BLOB");
    // Uses another node because clip already holds its stream list and would not see the new
    // reply.
    VelorinNodeHandle lib(*server, "lib");
    // Starts as true so that the check below proves the call wrote false.
    available = true;
    ASSERT_TRUE(lib.getIsMetaDataStreamAvailable("XML", available));
    EXPECT_FALSE(available);

    VelorinStr meta;
    ASSERT_TRUE(clip.getMetaData("XML", "", 0, meta));
    EXPECT_STREQ("<clip/>", meta);
    ASSERT_TRUE(clip.getMetaData("XML", "", 0, meta));
    // Unlike the list of streams, the metadata text is not cached: two equal reads send two
    // requests.
    EXPECT_EQ(2u, count("GetMetaData"));
    VelorinStr id;
    ASSERT_TRUE(clip.getStreamId(id));
    EXPECT_STREQ("stream-clip", id);
}

TEST_F(NodeHandleTest, ClipCreationFramesAndPaths)
{
    VelorinNodeHandle lib(*server, "lib");
    const VelorinClipFormat format(640, 480, 32, 4, 640ull * 480 * 4, 24.0f, 1.0f,
                                   VelorinClipFormat::SCAN_FORMAT_PROGRESSIVE, "rgba", "", "");
    VelorinNodeHandle clip;
    ASSERT_TRUE(lib.createClipNode("Shot", format, "CLIP", clip)) << lib.lastError();
    // Removes the requests made by createClipNode, so the counts below belong to what the new
    // handle does afterwards.
    service.clearLog();
    ASSERT_TRUE(clip.setNumFrames(5));
    int n = 0;
    ASSERT_TRUE(clip.getNumFrames(n));
    EXPECT_EQ(5, n);
    // The creation format was used: no format asked, none fetched.
    ASSERT_EQ(1u, count("AllocateFramesEx"));
    // The format travels as length-prefixed attributes with nothing between them: "w 3 640" runs
    // straight into "h 3 480". Finding 640 by 480 here shows that the format given at creation was
    // sent, although setNumFrames was called without one.
    EXPECT_NE(std::string::npos, service.lines("AllocateFramesEx")[0].find("w 3 640h 3 480")) << service.lines()[0];
    EXPECT_EQ(0u, count("GetClipFormatEx"));
    EXPECT_EQ(0u, count("GetFramesEx"));

    VelorinStr id;
    ASSERT_TRUE(clip.getFrameId(4, id));
    // Compares with the id held by the service's own tree, so the cached list must match in
    // content and order, not just in length.
    EXPECT_EQ(tree.node(clip.getNodeId().id()).frames[4], id.c_str());
    EXPECT_FALSE(clip.getFrameId(5, id));
    EXPECT_STREQ("Frame index out of range", clip.lastError());
    server->imp().setLastError("");
    EXPECT_FALSE(clip.getFrameId(-1, id));
    EXPECT_STREQ("Frame index out of range", clip.lastError());

    // Paths: none linked yet, so any index past the list is empty.
    VelorinStr path("x");
    ASSERT_TRUE(clip.getFrameIdPath(0, path));
    EXPECT_STREQ("", path);
    // Paths are looser than frame ids only at the upper end: an index past the list succeeds with
    // no path, while a negative one still fails.
    EXPECT_FALSE(clip.getFrameIdPath(-1, path));
    EXPECT_STREQ("Frame index out of range", clip.lastError());

    const VelorinStr paths[] = {"/media/shot.0001.dpx", "/media/shot.0002.dpx"};
    ASSERT_TRUE(clip.linkToFrames(paths, 2)) << clip.lastError();
    ASSERT_TRUE(clip.getFrameIdPath(1, path));
    EXPECT_STREQ("/media/shot.0002.dpx", path);
    ASSERT_TRUE(clip.getFrameIdPath(7, path));
    EXPECT_STREQ("", path);
    // One fetch before linking and one after it. Linking drops the cached paths, and the later
    // lookups of index 1 and index 7 share the second fetch.
    EXPECT_EQ(2u, count("GetFramePathsEx"));
    ASSERT_TRUE(clip.getNumFrames(n));
    // Linking drops the frame list too. The list from setNumFrames had answered every read so far;
    // this is the first time the frames are asked for.
    EXPECT_EQ(1u, count("GetFramesEx"));

    // The read-ahead count: 0 until fetched, then the server's, once.
    int ahead = -1;
    // Reading the count does not fetch it. Only activateReadAhead asks the service, and its second
    // call finds the value already there.
    ASSERT_TRUE(clip.getNbReadAheads(ahead));
    EXPECT_EQ(0, ahead);
    ASSERT_TRUE(clip.activateReadAhead());
    ASSERT_TRUE(clip.activateReadAhead());
    ASSERT_TRUE(clip.getNbReadAheads(ahead));
    EXPECT_EQ(4, ahead);
    EXPECT_EQ(1u, count("GetNbReadAheads"));
}

TEST_F(NodeHandleTest, DuplicateAppendsTheCopy)
{
    VelorinNodeHandle folder(*server, "folder");
    int n = 0;
    // Loads the child list, which holds just "deep", before duplicating. The handle must then
    // account for the copy, or the count below would still be 1.
    ASSERT_TRUE(folder.getNumChildren(n));
    VelorinNodeHandle copy;
    // The source sits under another parent; the copy is placed under the handle the call is made
    // on.
    ASSERT_TRUE(folder.duplicateNode(VelorinNodeHandle(*server, "clip"), "Clip Copy", copy)) << folder.lastError();
    ASSERT_TRUE(folder.getNumChildren(n));
    EXPECT_EQ(2, n);
    VelorinNodeHandle last;
    ASSERT_TRUE(folder.getChild(1, last));
    EXPECT_STREQ(copy.getNodeId().id(), last.getNodeId().id());
    EXPECT_TRUE(tree.has(copy.getNodeId().id()));
}

// --- path translation ---------------------------------------------------------------------

TEST_F(NodeHandleTest, TranslatePathsWithDefaultHosts)
{
    VelorinTest::ServiceDescription d = service.description();
    d.displayName = "Shown Name";
    d.hostName = "real-host";
    service.setDescription(d);
    // The handle goes first so that its connection counts as unused and can be released. The next
    // handle then connects anew and cannot answer with the names learned during SetUp.
    server.reset();
    VelorinClientConnection::Shared::releaseUnusedConnections(true);
    server.reset(new VelorinServerHandle(VelorinServerId(service.idText().c_str())));

    VelorinStr out;
    // Null hosts are filled in by the handle: the request below carries the server's display name
    // for the first and its host name for the second. The two are set to different texts above so
    // that a mix-up would show.
    ASSERT_TRUE(server->translatePath("/mnt/a", out, nullptr, nullptr, VelorinOS::OS_LINUX, VelorinOS::OS_WINNT))
        << server->lastError();
    EXPECT_STREQ("/mnt/a", out);
    const std::vector<std::string> lines = service.lines("TranslatePaths");
    ASSERT_EQ(1u, lines.size());
    // The numbers are the two system arguments in call order: 2 for OS_LINUX and 3 for OS_WINNT.
    EXPECT_EQ("sync 0 TranslatePaths \"Shown Name\" 2 \"real-host\" 3 \"/mnt/a\"\n", lines[0]);

    service.setReply("TranslatePaths", "");
    // Old content in the output must be replaced on success, even when the service has nothing to
    // return.
    out = "kept";
    ASSERT_TRUE(server->translatePath("/mnt/b", out, "a", "b", VelorinOS::OS_LINUX, VelorinOS::OS_LINUX));
    EXPECT_STREQ("", out);

    service.setFault("TranslatePaths", TestService::FAULT_ERROR_REPLY, 1, "no table");
    EXPECT_FALSE(server->translatePath("/mnt/c", out, "a", "b", VelorinOS::OS_LINUX, VelorinOS::OS_LINUX));
    EXPECT_STREQ("no table", server->lastError());
}

TEST_F(NodeHandleTest, TranslationTablesAreFetchedOnce)
{
    // A count attribute is followed by one attribute per entry, named by its index. A group's
    // value is a comma list of group name, system number and then hosts, so this one reads as
    // "render", system 2 and two hosts.
    service.setReply("GetTranslationGroups",
                     attr("numGroups", "1") + attr("0", "render,2,hostA,hostB"));
    // Here each entry's value is itself a run of attributes. The second entry carries only a
    // destination path, to show that an entry with missing fields is still accepted and counted.
    service.setReply("GetHostTranslations",
                     attr("numHostTranslations", "2") +
                         attr("0", attr("srcHost", "a") + attr("srcPath", "/x") + attr("dstHost", "b") +
                                       attr("dstPath", "X:")) +
                         attr("1", attr("dstPath", "/only")));
    service.setReply("GetOsTypeTranslations",
                     attr("numOsTypeTranslations", "1") +
                         attr("0", attr("srcType", "2") + attr("srcPath", "/m") + attr("dstType", "3") +
                                       attr("dstPath", "M:")));

    // A failure leaves the table to be fetched again.
    service.setFault("GetHostTranslations", TestService::FAULT_ERROR_REPLY, 1, "busy");
    int n = 0;
    EXPECT_FALSE(server->getNumHostTranslations(n));
    EXPECT_STREQ("busy", server->lastError());
    ASSERT_TRUE(server->getNumHostTranslations(n));
    ASSERT_TRUE(server->getNumHostTranslations(n));
    EXPECT_EQ(2, n);
    // The failed request plus the one that filled the table; the third call was served from the
    // cache.
    EXPECT_EQ(2u, count("GetHostTranslations"));

    VelorinServerHandle::HostTranslation t;
    ASSERT_TRUE(server->getHostTranslation(0, t));
    EXPECT_STREQ("a", t.getSourceHost());
    EXPECT_STREQ("/x", t.getSourcePath());
    EXPECT_STREQ("b", t.getDestinationHost());
    EXPECT_STREQ("X:", t.getDestinationPath());
    // The copy must own its strings: t is reused for the next entry, and kept still has to show
    // the values of the first.
    VelorinServerHandle::HostTranslation kept(t);
    ASSERT_TRUE(server->getHostTranslation(1, t));
    EXPECT_STREQ("/only", t.getDestinationPath());
    EXPECT_STREQ("X:", kept.getDestinationPath());
    // The table has two entries, so 2 is the first index past the end.
    for (int bad : {-1, 2}) {
        EXPECT_FALSE(server->getHostTranslation(bad, t));
        EXPECT_STREQ("Host Translation index out of range", server->lastError());
    }

    VelorinServerHandle::TranslationGroup g;
    ASSERT_TRUE(server->getNumTranslationGroups(n));
    EXPECT_EQ(1, n);
    ASSERT_TRUE(server->getTranslationGroup(0, g));
    EXPECT_STREQ("render", g.getGroupName());
    // The group's system number 2 is turned into a readable name, whereas an OS type translation
    // further down returns its "2" as sent.
    EXPECT_STREQ("Linux", g.getOSType());
    ASSERT_EQ(2, g.getNumHosts());
    EXPECT_STREQ("hostB", g.getHost(1));
    // Hosts have no success flag, so an index outside 0 to getNumHosts() - 1 yields a null
    // pointer. Callers must check for it before using the text.
    EXPECT_EQ(nullptr, g.getHost(2));
    EXPECT_EQ(nullptr, g.getHost(-1));
    EXPECT_FALSE(server->getTranslationGroup(1, g));
    EXPECT_STREQ("Translation group index out of range", server->lastError());

    VelorinServerHandle::OsTypeTranslation o;
    ASSERT_TRUE(server->getOsTypeTranslation(0, o));
    EXPECT_STREQ("2", o.getSourceType());
    EXPECT_STREQ("M:", o.getDestinationPath());
    EXPECT_FALSE(server->getOsTypeTranslation(1, o));
    EXPECT_STREQ("OS Type Translation index out of range", server->lastError());
    ASSERT_TRUE(server->getNumOsTypeTranslations(n));

    // Count, entries and failed index lookups all used one fetched table, for groups as for OS
    // types.
    EXPECT_EQ(1u, count("GetTranslationGroups"));
    EXPECT_EQ(1u, count("GetOsTypeTranslations"));
}

// --- display names -------------------------------------------------------------------------------

TEST_F(NodeHandleTest, FindChildByDisplayName)
{
    VelorinNodeHandle lib(*server, "lib");
    VelorinNodeHandle child;
    // A null name is refused before anything is sent, as the empty log shows.
    EXPECT_FALSE(VelorinFindChild(lib, nullptr, child));
    EXPECT_EQ(0u, total());

    // The first of two children of the same name wins.
    ASSERT_TRUE(VelorinFindChild(lib, "Folder", child));
    EXPECT_STREQ("folder", child.getNodeId().id());
    // Case matters; no match leaves the last child examined.
    server->imp().setLastError("earlier");
    // Finding no match returns false without setting an error, so the last error may stem from an
    // earlier call. The output is overwritten along the way: child ends on folder2, the last of
    // the three, and must not be taken for a result.
    EXPECT_FALSE(VelorinFindChild(lib, "folder", child));
    EXPECT_STREQ("earlier", server->lastError());
    EXPECT_STREQ("folder2", child.getNodeId().id());

    // The same handle as parent and child ends on the child.
    VelorinNodeHandle walker(*server, "lib");
    // Each child examined is written to the output, which here is also the parent. The search can
    // only go on because it reads the list from its own copy of the parent.
    ASSERT_TRUE(VelorinFindChild(walker, "Clip A", walker));
    EXPECT_STREQ("clip", walker.getNodeId().id());

    // One children call per search: lib's own cache is never filled (each
    // search works on a copy of it).
    EXPECT_EQ(3u, count("GetChildrenEx"));
    // Names are compared using the texts that came with the child list, so a search needs no name
    // request per child.
    EXPECT_EQ(0u, count("GetDisplayNameEx") + count("GetDisplayName"));
    // A parent whose children are cached costs nothing.
    int n = 0;
    // Fills lib's own cache, which the search then copies along with the handle.
    ASSERT_TRUE(lib.getNumChildren(n));
    service.clearLog();
    ASSERT_TRUE(VelorinFindChild(lib, "Clip A", child));
    EXPECT_EQ(0u, total());
}

TEST_F(NodeHandleTest, ResolveDisplayPaths)
{
    // One path to walk and its expected outcome; either node or error is null, depending on
    // whether the walk should succeed.
    struct Case {
        const char* path;
        const char* node;   // the node reached, or null when the walk fails
        const char* error;  // the last error of a failed walk
    };
    // Empty components and "." are skipped, so doubled or trailing slashes change nothing, and a
    // path with no names in it, such as "/" or null, ends on the root. The error names the path up
    // to the component that failed, with a leading slash: "Nothing/Library/" reports '/Nothing'
    // and leaves out the rest.
    const Case cases[] = {
        {"/Library/Folder/Deep", "deep", nullptr},
        {"//Library///Folder/Deep/", "deep", nullptr},
        {"Library/Folder", "folder", nullptr},
        {"/Library/./Folder/.//Deep", "deep", nullptr},
        {"Library/Clip A", "clip", nullptr},
        {"/", "root", nullptr},
        {"", "root", nullptr},
        {nullptr, "root", nullptr},
        {"/Library/Nothing", nullptr, "'/Library/Nothing' not found"},
        {"Nothing/Library/", nullptr, "'/Nothing' not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "null");
        // A failed walk leaves the caller's handle as it was.
        VelorinNodeHandle node(*server, "untouched");
        service.clearLog();
        EXPECT_EQ(c.node != nullptr, VelorinResolveDisplayPath(*server, c.path, node));
        EXPECT_STREQ(c.node ? c.node : "untouched", node.getNodeId().id());
        if (c.error) {
            EXPECT_STREQ(c.error, server->lastError());
        }
        // Holds for failed walks as well: names come with the child lists and are not requested
        // one by one.
        EXPECT_EQ(0u, count("GetDisplayNameEx") + count("GetDisplayName"));
    }
    // One root call and one children call per component.
    service.clearLog();
    VelorinNodeHandle node;
    ASSERT_TRUE(VelorinResolveDisplayPath(*server, "/Library/Folder/Deep", node));
    EXPECT_EQ(1u, count("GetRootNode"));
    // The lists of root, lib and folder. The node reached at the end is not asked for its own
    // children.
    EXPECT_EQ(3u, count("GetChildrenEx"));

    // A failing call on the way leaves its reason, and the handle.
    service.setFault("GetChildrenEx", TestService::FAULT_ERROR_REPLY, 1, "tree locked");
    EXPECT_FALSE(VelorinResolveDisplayPath(*server, "/Library", node));
    EXPECT_STREQ("tree locked", server->lastError());
    // Still the node from the successful walk above.
    EXPECT_STREQ("deep", node.getNodeId().id());
}

} // namespace
