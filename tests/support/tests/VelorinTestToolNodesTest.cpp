// The test service as the server tools see it: the tool nodes, metadata
// writes read back from the log, the translation table, the product-version
// knob and faults that wait for their turn.
#include "VelorinTestNodeTree.h"
#include "VelorinTestService.h"
#include "VelorinTestToolNodes.h"

#include "rcAPI.h"
#include "rcAttrStream.h"

#include <gtest/gtest.h>

#include <string>

using namespace VelorinTest;

namespace {

// Each test runs a service in its own process and talks to it through a real client connection on
// the loopback, so a check covers the request text, the service's parsing and the reply. State is
// set on the service object directly, requests go through the client, and what they left behind is
// read back from the tree and tool node objects. Calls run one after another, and later checks
// depend on the nodes and writes of earlier ones.
const unsigned short VERSION[] = {2020, 1, 0, 201};

struct Client {
    explicit Client(TestService& service) : api(VERSION, 4)
    {
        // A constructor cannot use ASSERT_TRUE, which returns a value-less result, so a failed
        // connection is recorded and the test runs on.
        EXPECT_TRUE(api.connect("127.0.0.1", service.port(), 5000)) << api.lastError();
    }
    // The reply value, or "error: <text>".
    std::string call(const char* method, const std::string& value)
    {
        std::string reply;
        // Failure is folded into the returned string, so one EXPECT_EQ checks both outcomes: ""
        // means success with an empty reply.
        if (!api.call(0, method, value.c_str(), true, reply, 5000))
            return "error: " + std::string(api.lastError());
        return reply;
    }
    Velorin::rcAPI api;
};

TEST(TestToolNodes, NodesJobsAndMetadataWritesInOrder)
{
    TestService service;
    NodeTree tree(service);
    ToolNodes nodes(service, tree);
    Client c(service);

    EXPECT_EQ("VOLUME", c.call("GetNodeTypeStr", "\"/braskfs\""));
    std::string job;
    {
        std::string create;
        appendAttribute(create, "Parent", "/jobs");
        appendAttribute(create, "Displ", "render <1>");
        appendAttribute(create, "Type", "0");
        appendAttribute(create, "ExType", "JOB");
        job = c.call("CreateNodeEx", create);
    }
    // An "error: ..." reply does not start with 'n', so a failed creation stops here, before the
    // id is used in later requests.
    ASSERT_EQ(0u, job.find('n')) << job;
    EXPECT_EQ(std::vector<std::string>{job}, nodes.children("/jobs"));
    EXPECT_EQ("JOB", c.call("GetNodeTypeStr", "\"" + job + "\""));

    // On the wire only the quotes and the backslash are escaped; the newline and tab travel raw.
    // The value read back below has the escapes removed.
    EXPECT_EQ("", c.call("SetMetaData", "\"" + job + "\" \"info\" \"<a>&\\\"x\\\"\n\ty\\\\z\""));
    EXPECT_EQ("", c.call("SetMetaData", "\"/tintara\" \"XML\" \"<T>one</T>\""));
    EXPECT_EQ("", c.call("SetMetaData", "\"/tintara\" \"other\" \"ignored\""));
    EXPECT_EQ("", c.call("SetMetaData", "\"/tintara\" \"XML\" \"<T>two</T>\""));
    EXPECT_EQ("", c.call("DestroyNode", "\"" + job + "\""));

    // A clip created with frame buffer size 0 gets the size a server picks.
    std::string clip;
    {
        std::string fmt;
        appendAttribute(fmt, "w", "10");
        appendAttribute(fmt, "h", "4");
        appendAttribute(fmt, "bpp", "24");
        appendAttribute(fmt, "sz", "0");
        std::string create;
        appendAttribute(create, "Parent", "/braskfs");
        appendAttribute(create, "Displ", "c");
        appendAttribute(create, "Type", "1");
        appendAttribute(create, "ExType", "CLIP");
        appendAttribute(create, "Fmt", fmt);
        clip = c.call("CreateNodeEx", create);
    }
    // 10 * 4 pixels * 24 bits / 8 = 120 bytes.
    EXPECT_EQ("120", tree.node(clip).format.size);

    // The job is already destroyed here, yet its write must still be found.
    const auto writes = nodes.metadataWrites(job);
    ASSERT_EQ(1u, writes.size());
    EXPECT_EQ("info", writes[0].stream);
    EXPECT_EQ("<a>&\"x\"\n\ty\\z", writes[0].value);
    // One write to the job and three to "/tintara"; the "other" stream counts here but is left out
    // of tintaraWrites().
    EXPECT_EQ(4u, nodes.metadataWrites().size());
    EXPECT_EQ((std::vector<std::string>{"<T>one</T>", "<T>two</T>"}), nodes.tintaraWrites());
    EXPECT_TRUE(nodes.children("/jobs").empty());
    EXPECT_EQ(std::vector<std::string>{job}, nodes.destroyed());
}

TEST(TestToolNodes, TranslationTableProductVersionAndLateFaults)
{
    TestService service;
    service.setTranslations({{"/mnt/a", "X:\\a"}, {"/mnt", "/net"}});
    Client c(service);
    // "/mnt/a/b" matches both prefixes and must take the "/mnt/a" entry, keeping "/b". "/other"
    // matches none and stays as it is, and the empty last path leaves the trailing comma.
    EXPECT_EQ("X:\\a/b,/net/c,/other,", c.call("TranslatePaths", "\"h\" 0 \"d\" 3 \"/mnt/a/b\",\"/mnt/c\",\"/other\",\"\""));

    service.setProductVersion(2017, 1, 3);
    service.setDisplayName("srvA");
    Velorin::rcAttrStream d(service.descriptionText().c_str());
    std::string v;
    ASSERT_TRUE(d.getStringValue("ProductVersionMinor", v));
    EXPECT_EQ("1", v);
    ASSERT_TRUE(d.getStringValue("ProductVersionStr", v));
    EXPECT_EQ("2017.1.3", v);
    ASSERT_TRUE(d.getStringValue("DisplayName", v));
    EXPECT_EQ("srvA", v);

    // The third and fourth "Ping" fail, the others pass.
    service.setFaultAfter("Ping", 2, TestService::FAULT_ERROR_REPLY, 2, "late");
    EXPECT_EQ("", c.call("Ping", ""));
    EXPECT_EQ("", c.call("Ping", ""));
    EXPECT_EQ("error: late", c.call("Ping", ""));
    EXPECT_EQ("error: late", c.call("Ping", ""));
    EXPECT_EQ("", c.call("Ping", ""));
}

} // namespace
