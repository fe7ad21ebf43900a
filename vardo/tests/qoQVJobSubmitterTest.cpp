// The render-queue submitter against the loopback test service in this
// process: the information XML, names and descriptions, the details text
// and the failures that leave no job behind. Ids are not looked up on the
// network: a discovery stand-in that knows no server is installed first.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "VelorinClientAPI.h"
#include "VelorinDiscovery.h"
#include "VelorinFrameService.h"
#include "VelorinTestNodeTree.h"
#include "VelorinTestService.h"
#include "qoBIOUtil.h"

namespace {

// Every lookup fails and observers are dropped without ever being called, so an id has to carry a
// usable address itself.
class NoDiscovery : public VelorinDiscovery {
public:
    bool resolve(const VelorinServerId&, VelorinDaemonInfo&) override { return false; }
    void connectedTo(const VelorinServerId&) override {}
    void remove(const VelorinServerId&) override {}
    void find(const char*) override {}
    void addObserver(Observer*) override {}
    void removeObserver(Observer*) override {}
};

class Library : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Installed before VelorinClientInit so that the library finds this object from its first
        // use. As a member it lives as long as the environment, which lasts beyond TearDown.
        VelorinDiscovery::install(&discovery_);
        ASSERT_TRUE(VelorinClientInit());
    }
    void TearDown() override { VelorinClientUninit(); }

private:
    NoDiscovery discovery_;
};

// The initialiser registers the environment before main starts the tests. GoogleTest takes
// ownership of the object, so nothing here deletes it.
const ::testing::Environment* const s_library = ::testing::AddGlobalTestEnvironment(new Library);

class Submitter : public ::testing::Test {
protected:
    // The tree is built on the service, so service_ must stay declared before tree_; destruction
    // then runs in the opposite order. The "/jobs" folder is created up front because the tests
    // look for submitted jobs among its children.
    Submitter() : tree_(service_)
    {
        tree_.addNode(VelorinTest::NodeTree::rootId(), "jobs", 0, "FOLDER", "/jobs");
    }

    std::vector<std::string> jobs() const { return tree_.node("/jobs").children; }
    // Needs at least one job, as back() on an empty list is undefined. The tests call it right
    // after a successful createJob and expect the newest child at the end.
    VelorinTest::NodeTree::Node lastJob() const { return tree_.node(jobs().back()); }
    std::string id() const { return service_.idText(); }

    VelorinTest::TestService service_;
    VelorinTest::NodeTree tree_;
};

const char* const kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

} // namespace

TEST_F(Submitter, InformationXml)
{
    ASSERT_TRUE(service_.valid());
    struct Case {
        const char* what;
        const char* group;
        const char* servers;
        std::vector<std::string> dependencies;
        // Separates a null pointer from a list that is passed but joins to an empty string; both
        // must leave out the dependencies element.
        bool withDependencies;
        const char* completion;
        int delay;
        // Stays empty when the completion is null, empty or "default", whatever the delay.
        // Otherwise the completion is written, and the delay follows only if it is not 0:
        // "archive" with 30 gives both elements, with 0 just the first.
        std::string tail;  // after "priority"
        // Holds either the server list or the server group, not both: with "farm<1>" given,
        // "hostA" does not appear.
        std::string placement;
    };
    const std::vector<Case> cases = {
        {"default completion", nullptr, "", {}, false, "default", 5, "", "<servers></servers>\n"},
        {"no completion", nullptr, "hostA,hostB", {}, false, nullptr, 0, "", "<servers>hostA,hostB</servers>\n"},
        {"other completion, no delay", nullptr, "", {}, false, "archive", 0,
         "<onJobCompletion>archive</onJobCompletion>\n", "<servers></servers>\n"},
        {"other completion and a delay", nullptr, "", {}, false, "archive", 30,
         "<onJobCompletion>archive</onJobCompletion>\n<onJobCompletionDelay>30</onJobCompletionDelay>\n",
         "<servers></servers>\n"},
        {"a server group replaces the list", "farm<1>", "hostA", {}, false, "", 7, "",
         "<serverGroup>farm&lt;1&gt;</serverGroup>\n"},
        {"dependencies", nullptr, "", {"j1", "j&2"}, true, nullptr, 0, "<dependencies>j1,j&amp;2</dependencies>\n",
         "<servers></servers>\n"},
        {"dependencies that join to nothing", nullptr, "", {""}, true, nullptr, 0, "", "<servers></servers>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qoQVJobSubmitter submitter{VelorinServerId(id().c_str())};
        ASSERT_TRUE(submitter.connect()) << submitter.lastError();
        std::string jobId;
        // The numbers 4, 50 and 2 come back as numTasks, priority and serverCount in the XML
        // below.
        ASSERT_TRUE(submitter.createJob("Vardo", c.group, c.servers, "job", false, "a \"copy\" & more", "details", 4,
                                        50, 2, nullptr, c.withDependencies ? &c.dependencies : nullptr, c.completion,
                                        c.delay, &jobId))
            << submitter.lastError();
        // The job is found through its folder and not through jobId, so the comparison of the two
        // ids is a real check.
        const VelorinTest::NodeTree::Node job = lastJob();
        EXPECT_EQ(job.id, jobId);
        EXPECT_EQ("job", job.name);
        // The whole document is compared, which fixes the order of the elements and the line
        // breaks as well as the escaping of quotes and ampersands.
        EXPECT_EQ(std::string(kDeclaration) + "<description>a &quot;copy&quot; &amp; more</description>\n"
                                              "<numTasks>4</numTasks>\n" +
                      c.placement +
                      "<serverCount>2</serverCount>\n"
                      "<pluginName>Vardo</pluginName>\n"
                      "<priority>50</priority>\n" +
                      c.tail,
                  job.metadata.at("info"));
        EXPECT_EQ("details", job.metadata.at("xmlDetails"));
        EXPECT_EQ("waiting", job.metadata.at("state"));
    }
}

// Names lose characters such as '/', ':' and '?' and bytes outside ASCII, while descriptions keep
// the colon but lose the tab and the byte 0xff. A name that becomes empty this way stays empty; a
// generated one is used for a null or empty name or on request. A leading XML declaration is cut
// from the details, and the newline behind it remains.
TEST_F(Submitter, NamesDescriptionsAndDetails)
{
    ASSERT_TRUE(service_.valid());
    // Shared by all cases and never connected explicitly, so createJob has to connect by itself
    // and be usable repeatedly.
    qoQVJobSubmitter submitter{VelorinServerId(id().c_str())};
    struct Case {
        const char* name;
        bool generate;
        const char* description;
        const char* details;
        std::string nameAfter;  // "*": generated
        std::string descriptionAfter;
        std::string detailsAfter;
    };
    const std::vector<Case> cases = {
        {"a/b:c?", false, "x:y", "<?xml version=\"1.0\"?>\n<A/>\n", "abc", "x:y", "\n<A/>\n"},
        {"\xc3\xa9\xe2\x82\xac", false, "tab\tand\xff", "<B/>", "", "taband", "<B/>"},
        {nullptr, false, nullptr, "", "*Vardo_", "", ""},
        {"", false, "", "<?xml?>", "*Vardo_", "", ""},
        {"Mine", true, "d", "x", "*Mine_", "d", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        ASSERT_TRUE(submitter.createJob("Vardo", nullptr, "", c.name, c.generate, c.description, c.details, 1, 50, 1,
                                        nullptr, nullptr, "default", 0, nullptr))
            << submitter.lastError();
        const VelorinTest::NodeTree::Node job = lastJob();
        if (!c.nameAfter.empty() && c.nameAfter[0] == '*') {
            // Only the beginning of a generated name is checked: position 0 means that it starts
            // with the text behind the marker, for example "Vardo_".
            EXPECT_EQ(0u, job.name.find(c.nameAfter.substr(1))) << job.name;
        } else {
            EXPECT_EQ(c.nameAfter, job.name);
        }
        // The search includes both tags, so an empty expected description matches just an empty
        // element.
        EXPECT_NE(std::string::npos,
                  job.metadata.at("info").find("<description>" + c.descriptionAfter + "</description>\n"));
        EXPECT_EQ(c.detailsAfter, job.metadata.at("xmlDetails"));
    }
}

TEST_F(Submitter, FailuresLeaveNoJob)
{
    ASSERT_TRUE(service_.valid());
    {
        SCOPED_TRACE("a declaration without its end");
        qoQVJobSubmitter submitter{VelorinServerId(id().c_str())};
        EXPECT_FALSE(submitter.createJob("Vardo", nullptr, "", "j", false, "", "<?xml version", 1, 50, 1, nullptr,
                                         nullptr, "default", 0, nullptr));
        EXPECT_EQ("Invalid XML header in job details", submitter.lastError());
        EXPECT_TRUE(jobs().empty());
        // One DestroyNode request shows that the job node already existed when the details were
        // rejected and was then taken away again.
        EXPECT_EQ(1u, service_.lines("DestroyNode").size());
    }
    {
        SCOPED_TRACE("creation refused");
        service_.setFault("CreateNodeEx", VelorinTest::TestService::FAULT_ERROR_REPLY, 1, "full");
        qoQVJobSubmitter submitter{VelorinServerId(id().c_str())};
        EXPECT_FALSE(submitter.createJob("Vardo", nullptr, "", "j", false, "", "x", 1, 50, 1, nullptr, nullptr,
                                         "default", 0, nullptr));
        // The reply text "full" from the service ends up behind the job name in the error.
        EXPECT_EQ("Cannot create job j: full", submitter.lastError());
        EXPECT_TRUE(jobs().empty());
    }
    {
        SCOPED_TRACE("a manager that is not there");
        // Nothing is expected to listen on this port. The wording of a connection error can vary,
        // so the test merely requires that there is one.
        qoQVJobSubmitter submitter{VelorinServerId("127.0.0.1:1")};
        EXPECT_FALSE(submitter.connect());
        EXPECT_FALSE(submitter.lastError().empty());
    }
}

namespace {

// A submitter that builds its archive as a small file of known bytes.
class ZipSubmitter : public qoQVJobSubmitter {
public:
    using qoQVJobSubmitter::qoQVJobSubmitter;

    // Path and file names of the last makeAttachment call, kept so that the test can inspect them
    // after createJob has returned.
    std::string path;
    std::set<std::string> files;

protected:
    // Called in the course of createJob with the path to write to. The fixed content makes the
    // bytes that reach the service easy to recognise.
    bool makeAttachment(const std::string& at, const std::set<std::string>& names) override
    {
        path = at;
        files = names;
        FILE* f = std::fopen(at.c_str(), "wb");
        if (!f)
            return false;
        std::fputs("PK-archive", f);
        std::fclose(f);
        return true;
    }
};

} // namespace

TEST(SubmitterAttachment, PushedToTheJobNodeOrTheJobIsDestroyed)
{
    VelorinTest::TestService::Config config;
    // The fixture is not used here because the service needs this setting before it starts;
    // frames() is used below to read the pushed file and to inject a failure.
    config.frames = true;
    VelorinTest::TestService service(config);
    ASSERT_TRUE(service.valid());
    VelorinTest::NodeTree tree(service);
    tree.addNode(VelorinTest::NodeTree::rootId(), "jobs", 0, "FOLDER", "/jobs");
    const std::set<std::string> attachments = {"/luts/a.lut", "/luts/b.lut"};

    ZipSubmitter submitter{VelorinServerId(service.idText().c_str())};
    std::string jobId;
    ASSERT_TRUE(submitter.createJob("Vardo", nullptr, "", "zip", false, "", "d", 1, 50, 1, &attachments, nullptr,
                                    "default", 0, &jobId))
        << submitter.lastError();
    EXPECT_EQ(attachments, submitter.files);
    EXPECT_NE(std::string::npos, submitter.path.find("tmp")) << submitter.path;
    std::string pushed;
    // The file is stored under the id of the job, the same one that createJob returned.
    EXPECT_TRUE(service.frames()->getFile(jobId, pushed));
    EXPECT_EQ("PK-archive", pushed);
    EXPECT_NE(0, ::access(submitter.path.c_str(), F_OK));  // removed after the step
    EXPECT_EQ("waiting", tree.node(jobId).metadata.at("state"));

    // Set after the first submission, so that one succeeds and the next one meets the error.
    service.frames()->setFault("PushFile", VelorinTest::FrameService::FAULT_ERROR_STATUS, 1, "disk full");
    ZipSubmitter failing{VelorinServerId(service.idText().c_str())};
    EXPECT_FALSE(failing.createJob("Vardo", nullptr, "", "zip2", false, "", "d", 1, 50, 1, &attachments, nullptr,
                                   "default", 0, nullptr));
    // Position 0 means that the message begins with this text and names the local archive; the
    // cause reported by the service is looked for separately.
    EXPECT_EQ(0u, failing.lastError().find("Cannot send ZIP attachment " + failing.path + ": ")) << failing.lastError();
    EXPECT_NE(std::string::npos, failing.lastError().find("disk full")) << failing.lastError();
    EXPECT_EQ(1u, tree.node("/jobs").children.size());  // only the first job
}
