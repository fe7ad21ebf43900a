// The base service client against the loopback test service: the request
// line of every method byte for byte, reply parsing (malformed replies
// included), time-outs and failures.
#include "VelorinBaseClientAPI.h"
#include "VelorinBaseClientReplies.h"
#include "VelorinEventMonitor.h"

#include "VelorinTestService.h"
#include "clientTestSupport.h"
#include "connectionTestSupport.h"
#include "growthCheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace clientTest;
using VelorinTest::TestService;
using VelorinTest::appendAttribute;

namespace {

::testing::Environment* const s_discoveryEnv = ::testing::AddGlobalTestEnvironment(new DiscoveryEnvironment);

// The framing comes from the test service's own helper, so canned replies match what that service
// writes. The text is the key, the value's length and the value, so key "x" with an empty value
// takes 4 bytes. The result can itself be the value of another attribute, which is how nested
// records are built below.
std::string attr(const std::string& key, const std::string& value)
{
    std::string s;
    appendAttribute(s, key, value);
    return s;
}

VelorinStrList list(std::initializer_list<const char*> items)
{
    VelorinStrList l;
    for (const char* i : items)
        l.push_back(i);
    return l;
}

// Copies the list into a standard vector so that EXPECT_EQ can compare it whole and print both
// sides when they differ.
std::vector<std::string> items(const VelorinStrList& l)
{
    std::vector<std::string> out;
    for (unsigned i = 0; i < l.size(); ++i)
        out.push_back(l[i]);
    return out;
}

class BaseClient : public ::testing::Test {
protected:
    // The order matters: the shared connection state is initialised before a connection is taken
    // from it, and the client is built on that connection. A failed assertion here makes the test
    // body not run, so tests may use client without checking it.
    void SetUp() override
    {
        ASSERT_TRUE(service.valid());
        VelorinClientConnection::Shared::init();
        const VelorinServerId id(service.idText().c_str());
        shared.reset(&id);
        client.reset(new VelorinBaseClientAPI(*shared.get()));
        // Connected and logged in, so that the log holds only what a test
        // sends.
        ASSERT_TRUE(client->ping(5000)) << client->lastError();
        service.clearLog();
    }
    void TearDown() override
    {
        // Runs in the reverse order of SetUp. The client was built on a reference to the shared
        // connection, so it has to go before the connection is released, and both go before the
        // global state is torn down.
        client.reset();
        shared.reset(nullptr);
        VelorinClientConnection::Shared::uninit();
    }

    std::vector<std::string> sent() const { return service.lines(); }

    // Members are constructed in this order and destroyed in the opposite one, so the network
    // scope is there before the service starts and outlasts it. Moving a member changes that
    // order.
    NetworkScope network;
    TestService service;
    VelorinClientConnection::Shared shared;
    std::unique_ptr<VelorinBaseClientAPI> client;
};

TEST_F(BaseClient, RequestLinesByteForByte)
{
    VelorinStrList out;
    std::vector<VelorinPathTranslationGroup> groups;
    std::vector<VelorinHostTranslation> hosts;
    std::vector<VelorinOsTypeTranslation> types;
    const VelorinDaemonInfo* info = nullptr;
    int major = 0, minor = 0;
    const std::string longHost(2000, 'h');
    // Operating systems travel as numbers: Linux is 2, Windows NT 3 and Mac OS X 4. The event
    // requests carry attributes with nothing between one value and the next name, so the length
    // alone ends a value: port 7001 and connection 4 give "Port 4 7001Connection 1 4". Format and
    // metadata name appear only when the subject has them.
    const struct {
        std::function<bool()> call;
        // A std::string and not a plain pointer, because the line with the long host name is put
        // together at run time.
        std::string line;
    } cases[] = {
        {[&] { return client->ping(5000); }, "sync 0 Ping \n"},
        {[&] { return client->shutdown(); }, "sync 0 Shutdown \n"},
        {[&] { return client->queryVersion(major, minor); }, "sync 0 QueryVersion \n"},
        {[&] { return client->getDaemonInfo(info); }, "sync 0 GetDaemonInfo \"\"\n"},
        {[&] { return client->translatePaths(list({"/x", "/y"}), out, "a", "b", VelorinOS::OS_LINUX, VelorinOS::OS_WINNT); },
         "sync 0 TranslatePaths \"a\" 2 \"b\" 3 \"/x\",\"/y\"\n"},
        {[&] { return client->translatePaths(list({}), out, "a", "b", VelorinOS::OS_LINUX, VelorinOS::OS_WINNT); },
         "sync 0 TranslatePaths \"a\" 2 \"b\" 3 \n"},
        // Backslashes are escaped by the line, not by the client.
        {[&] {
             // The path here is the four characters C:\d. The expected line holds two backslashes,
             // and being a C++ literal it needs four to say so.
             return client->translatePaths(list({"C:\\d"}), out, "w", "l", VelorinOS::OS_WINNT, VelorinOS::OS_LINUX);
         },
         "sync 0 TranslatePaths \"w\" 3 \"l\" 2 \"C:\\\\d\"\n"},
        // A long head is sent whole.
        {[&] {
             return client->translatePaths(list({"/p"}), out, longHost.c_str(), "b", VelorinOS::OS_LINUX,
                                           VelorinOS::OS_MACOSX);
         },
         "sync 0 TranslatePaths \"" + longHost + "\" 2 \"b\" 4 \"/p\"\n"},
        {[&] { return client->getTranslationGroups(groups); }, "sync 0 GetTranslationGroups \n"},
        {[&] { return client->getHostTranslations(hosts); }, "sync 0 GetHostTranslations \n"},
        {[&] { return client->getOsTypeTranslations(types); }, "sync 0 GetOsTypeTranslations \n"},
        {[&] { return client->registerEventsOn(7001, 4, VelorinEventSubject(VelorinNodeId("n/1"))); },
         "sync 0 RegisterEvents Port 4 7001Connection 1 4Subject 3 n/1\n"},
        {[&] { return client->registerEventsOn(7001, 4, VelorinEventSubject(VelorinNodeId("n/1"), "rgb", "m1")); },
         "sync 0 RegisterEvents Port 4 7001Connection 1 4Subject 3 n/1Fmt 3 rgbMeta 2 m1\n"},
        {[&] { return client->unregisterEventsOn(7001, 4, VelorinNodeId("n/1")); },
         "sync 0 UnregisterEvents Port 4 7001Connection 1 4Subject 3 n/1\n"},
        {[&] { return client->unregisterEventsOn(7001, 4, VelorinNodeId("")); },
         "sync 0 UnregisterEvents Port 4 7001Connection 1 4Subject 0 \n"},
    };
    // The log is emptied before each call, so comparing with a list of one line proves both the
    // exact bytes and that the call sent a single request.
    for (const auto& c : cases) {
        service.clearLog();
        EXPECT_TRUE(c.call()) << c.line << client->lastError();
        EXPECT_EQ(std::vector<std::string>{c.line}, sent());
    }
    // The test service counts the shutdown request and goes on serving, so the calls after it in
    // the table still find their connection.
    EXPECT_EQ(1, service.shutdownRequests());
    EXPECT_TRUE(client->isConnected());
}

TEST_F(BaseClient, QueryVersionReplies)
{
    // The value -1 marks a number that was not written. A failed parse must leave both alone, so
    // "5" may not store its major number before the minor one has been found. Leading blanks, a
    // tab between the numbers and text after them are accepted.
    const struct {
        const char* reply;
        bool ok;
        int major, minor;
    } cases[] = {
        {"2012 7", true, 2012, 7},
        {"  3\t4 extra", true, 3, 4},
        {"5", false, -1, -1},
        {"", false, -1, -1},
        {"x y", false, -1, -1},
    };
    for (const auto& c : cases) {
        service.setReply("QueryVersion", c.reply);
        int major = -1, minor = -1;
        EXPECT_EQ(c.ok, client->queryVersion(major, minor)) << c.reply;
        EXPECT_EQ(c.major, major) << c.reply;
        EXPECT_EQ(c.minor, minor) << c.reply;
        if (!c.ok) {
            // The message quotes the reply as it was received, so an empty reply shows up as two
            // quotes with nothing between them.
            EXPECT_EQ(std::string("Invalid version reply: '") + c.reply + "'", client->lastError());
        }
    }
}

TEST_F(BaseClient, TranslatePaths)
{
    // The entry "kept" makes a change visible: a refused call must neither clear the result nor
    // add to it.
    VelorinStrList out = list({"kept"});
    // Refused before anything is sent.
    EXPECT_FALSE(client->translatePaths(list({"/x"}), out, "", "", VelorinOS::OS_LINUX, VelorinOS::OS_LINUX));
    // Both host names are empty in this call, and the message names the source, so the source is
    // checked first.
    EXPECT_EQ("Invalid source host name given", client->lastError());
    EXPECT_FALSE(client->translatePaths(list({"/x"}), out, nullptr, "b", VelorinOS::OS_LINUX, VelorinOS::OS_LINUX));
    EXPECT_EQ("Invalid source host name given", client->lastError());
    EXPECT_FALSE(client->translatePaths(list({"/x"}), out, "a", nullptr, VelorinOS::OS_LINUX, VelorinOS::OS_LINUX));
    EXPECT_EQ("Invalid destination host name given", client->lastError());
    // Paths are sent in double quotes with commas between them, so either character inside a path
    // would change how the line is split. The good path in front shows that one bad path refuses
    // the whole list, and the message names the bad one.
    for (const char* bad : {"/a,b", "/a\"b"}) {
        EXPECT_FALSE(client->translatePaths(list({"/ok", bad}), out, "a", "b", VelorinOS::OS_LINUX,
                                            VelorinOS::OS_LINUX));
        EXPECT_EQ(std::string("Invalid source path given (a comma or a double quote cannot be sent): ") + bad,
                  client->lastError());
    }
    // Covers the five refused calls together, because SetUp left the log empty and nothing has
    // cleared it since.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(std::vector<std::string>{"kept"}, items(out));

    // Fewer paths than were sent is accepted, even none at all, but more is an error that leaves
    // the result untouched. Empty fields count as paths: "/a,,/b" gives three entries with an
    // empty one in the middle, and a lone comma gives two empty ones.
    const struct {
        const char* reply;
        std::initializer_list<const char*> sources;
        bool ok;
        std::vector<std::string> result;
    } cases[] = {
        {"", {}, true, {}},
        {"X:\\x,X:\\y", {"/x", "/y"}, true, {"X:\\x", "X:\\y"}},
        {"/a,,/b", {"1", "2", "3"}, true, {"/a", "", "/b"}},
        {",", {"1", "2"}, true, {"", ""}},
        {"", {"1"}, true, {}},
        {"/a,/b,/c", {"1", "2"}, false, {"kept"}},
        {"/a", {}, false, {"kept"}},
    };
    for (const auto& c : cases) {
        service.setReply("TranslatePaths", c.reply);
        // Filled again for every case, so that "kept" can be found afterwards only if this very
        // call left the list alone.
        out = list({"kept"});
        EXPECT_EQ(c.ok, client->translatePaths(list(c.sources), out, "a", "b", VelorinOS::OS_LINUX,
                                               VelorinOS::OS_WINNT))
            << c.reply;
        EXPECT_EQ(c.result, items(out)) << c.reply;
    }
    // This is the message of the last case in the table, where one path came back although none
    // was sent. The number in brackets is how many were sent.
    EXPECT_EQ("TranslatePaths returned more paths than were sent (0)", client->lastError());

    // A failed call leaves the result as it was.
    service.setFault("TranslatePaths", TestService::FAULT_ERROR_REPLY, 1, "no table");
    out = list({"kept"});
    EXPECT_FALSE(client->translatePaths(list({"/x"}), out, "a", "b", VelorinOS::OS_LINUX, VelorinOS::OS_WINNT));
    EXPECT_EQ("no table", client->lastError());
    EXPECT_EQ(std::vector<std::string>{"kept"}, items(out));
}

TEST_F(BaseClient, TranslationGroups)
{
    std::vector<VelorinPathTranslationGroup> groups(3);
    // Two announced, one given; a group without OS type; the rest empty.
    service.setReply("GetTranslationGroups", attr("numGroups", "3") + attr("0", "render,2,hostA,hostB") +
                                                 attr("2", "lonely"));
    ASSERT_TRUE(client->getTranslationGroups(groups)) << client->lastError();
    ASSERT_EQ(3u, groups.size());
    // An entry is split at its commas into the group name, the number of the operating system and
    // then the hosts, so "render,2,hostA,hostB" is a Linux group with two hosts.
    EXPECT_EQ("render", groups[0].groupName_);
    EXPECT_EQ(VelorinOS::OS_LINUX, groups[0].osType_);
    EXPECT_EQ((std::vector<std::string>{"hostA", "hostB"}), groups[0].hosts_);
    // No record is named "1", yet its row exists with empty fields. Rows are placed by record name
    // and not by order of arrival, which is why "lonely" lands at index 2.
    EXPECT_EQ("", groups[1].groupName_);
    EXPECT_TRUE(groups[1].hosts_.empty());
    EXPECT_EQ("lonely", groups[2].groupName_);
    EXPECT_EQ(VelorinOS::OS_UNKNOWN, groups[2].osType_);

    service.setReply("GetTranslationGroups", "");
    // A reply without a count is valid and means no groups, so the three rows of the call before
    // have to disappear.
    EXPECT_TRUE(client->getTranslationGroups(groups));
    EXPECT_TRUE(groups.empty());

    // Counts that no reply can mean fail, with the table emptied.
    for (const char* count : {"-1", "2147483647"}) {
        // Given rows first, because an empty table after the call would prove nothing if it had
        // been empty before. 2147483647 is the largest 32-bit signed value: a reader that sized
        // the table by it before checking would ask for a huge amount of memory.
        groups.resize(2);
        service.setReply("GetTranslationGroups", attr("numGroups", count));
        EXPECT_FALSE(client->getTranslationGroups(groups)) << count;
        EXPECT_EQ(std::string("Invalid numGroups in reply: ") + count, client->lastError());
        EXPECT_TRUE(groups.empty());
    }
    // An error reply empties the table as well. This differs from translatePaths, which keeps the
    // caller's old result when it fails.
    groups.resize(2);
    service.setFault("GetTranslationGroups", TestService::FAULT_ERROR_REPLY, 1, "no groups");
    EXPECT_FALSE(client->getTranslationGroups(groups));
    EXPECT_EQ("no groups", client->lastError());
    EXPECT_TRUE(groups.empty());
}

TEST_F(BaseClient, HostAndOsTypeTranslations)
{
    std::vector<VelorinHostTranslation> hosts(1);
    service.setReply("GetHostTranslations",
                     attr("numHostTranslations", "2") +
                         attr("0", attr("srcHost", "a") + attr("srcPath", "/x") + attr("dstHost", "b") +
                                       attr("dstPath", "X:")) +
                         attr("1", attr("dstPath", "/only")));
    ASSERT_TRUE(client->getHostTranslations(hosts)) << client->lastError();
    // Each row is an attribute whose value is a string of attributes. The second record gives just
    // dstPath, and the fields it lacks come out empty instead of failing the whole reply.
    ASSERT_EQ(2u, hosts.size());
    EXPECT_EQ("a", hosts[0].srcHost_);
    EXPECT_EQ("/x", hosts[0].srcPath_);
    EXPECT_EQ("b", hosts[0].dstHost_);
    EXPECT_EQ("X:", hosts[0].dstPath_);
    EXPECT_EQ("", hosts[1].srcHost_);
    EXPECT_EQ("/only", hosts[1].dstPath_);

    // Without a count: an empty table.
    service.setReply("GetHostTranslations", attr("0", attr("srcHost", "a")));
    // The count decides how many rows are read, so the record named "0" is ignored here and the
    // two rows from the previous call are dropped.
    EXPECT_TRUE(client->getHostTranslations(hosts));
    EXPECT_TRUE(hosts.empty());
    service.setReply("GetHostTranslations", attr("numHostTranslations", "-3"));
    hosts.resize(1);
    EXPECT_FALSE(client->getHostTranslations(hosts));
    EXPECT_TRUE(hosts.empty());

    std::vector<VelorinOsTypeTranslation> types;
    service.setReply("GetOsTypeTranslations",
                     attr("numOsTypeTranslations", "1") +
                         attr("0", attr("srcType", "2") + attr("srcPath", "/m") + attr("dstType", "3") +
                                       attr("dstPath", "M:")));
    ASSERT_TRUE(client->getOsTypeTranslations(types));
    ASSERT_EQ(1u, types.size());
    // The types of this table stay the text that was sent, here "2" and "3", whereas a translation
    // group turns its number into an enum value.
    EXPECT_EQ("2", types[0].srcType_);
    EXPECT_EQ("/m", types[0].srcPath_);
    EXPECT_EQ("3", types[0].dstType_);
    EXPECT_EQ("M:", types[0].dstPath_);
    service.setReply("GetOsTypeTranslations", attr("numOsTypeTranslations", "-1"));
    EXPECT_FALSE(client->getOsTypeTranslations(types));
    // The message names the count attribute of the table that was asked for, so the three readers
    // can be told apart by their errors.
    EXPECT_EQ("Invalid numOsTypeTranslations in reply: -1", client->lastError());
    EXPECT_TRUE(types.empty());
}

// Tables that a hostile peer writes: every record absent among records of
// other names, or the records in reverse order. The readers find each
// record through an index of the names, so the cost per byte of a 1 MiB
// table is about that of a 64 KiB one (reading record by record from the
// start for each entry made it 16 times as much, and took minutes).
TEST(BaseClientReplies, CraftedTablesReadInLinearTime)
{
    const size_t small = clientTest::GROWTH_SMALL_INPUT, large = clientTest::GROWTH_LARGE_INPUT;
    std::string error;

    // Builds a table in which no wanted record exists. It announces as many rows as there are
    // fillers, so the reader looks for "0", "1" and so on among records that are all named "x".
    auto absent = [](size_t size, size_t* count) {
        std::string filler;
        while (filler.size() < size)
            filler += attr("x", "");
        // A filler record is 4 bytes: the name, a blank, the length 0 and another blank. A text of
        // 65536 bytes thus announces 16384 rows.
        const size_t n = filler.size() / 4;
        if (count)
            *count = n;
        return attr("numHostTranslations", std::to_string(n)) + filler;
    };
    // Writes the highest index first and "0" last, so a search from the start would pass nearly
    // the whole text to find the first row. The records are handed back in rising order for the
    // caller to count.
    auto reversed = [](size_t size, std::vector<std::string>* kept) {
        std::vector<std::string> records;
        size_t total = 0;
        for (int i = 0; total < size; ++i) {
            records.push_back(attr(std::to_string(i), attr("srcHost", "h" + std::to_string(i)) +
                                                          attr("srcPath", "/p") + attr("dstHost", "d") +
                                                          attr("dstPath", "D:")));
            total += records.back().size();
        }
        std::string text = attr("numHostTranslations", std::to_string(records.size()));
        // The index is unsigned, so it is compared before it is decremented. With n records the
        // body sees n-1 down to 0, and the loop ends without relying on a negative value.
        for (size_t i = records.size(); i-- > 0;)
            text += records[i];
        if (kept)
            *kept = records;
        return text;
    };
    // The same reversed layout for groups, whose records hold comma-separated text instead of
    // nested attributes and so go through another reader.
    auto groups = [](size_t size, size_t* count) {
        std::vector<std::string> entries;
        size_t total = 0;
        for (int i = 0; total < size; ++i) {
            entries.push_back(attr(std::to_string(i), "g" + std::to_string(i) + ",2,a,b"));
            total += entries.back().size();
        }
        if (count)
            *count = entries.size();
        std::string text = attr("numGroups", std::to_string(entries.size()));
        for (size_t i = entries.size(); i-- > 0;)
            text += entries[i];
        return text;
    };

    {
        std::vector<VelorinHostTranslation> hosts;
        bool read = false;
        size_t count = 0;
        const std::string big = absent(large, &count);
        // The callback stores its outcome in read and hosts, and the checks below compare them
        // with the large text. They hold only if that text is the last one read.
        EXPECT_LT(clientTest::growthPerByte(absent(small, nullptr), big,
                                            [&](const std::string& text) {
                                                read = VelorinBaseClientReplies::hostTranslations(text, hosts, error);
                                            }),
                  clientTest::GROWTH_BOUND_16X);
        // These two assertions stop the test before the last row is looked at, since calling
        // back() on an empty vector is undefined.
        ASSERT_TRUE(read) << error;
        ASSERT_EQ(count, hosts.size());
        EXPECT_EQ("", hosts.back().srcHost_);
    }
    {
        std::vector<std::string> records;
        std::vector<VelorinHostTranslation> hosts;
        bool read = false;
        const std::string big = reversed(large, &records);
        EXPECT_LT(clientTest::growthPerByte(reversed(small, nullptr), big,
                                            [&](const std::string& text) {
                                                read = VelorinBaseClientReplies::hostTranslations(text, hosts, error);
                                            }),
                  clientTest::GROWTH_BOUND_16X);
        ASSERT_TRUE(read) << error;
        ASSERT_EQ(records.size(), hosts.size());
        // Row i must hold host "h" followed by i although the text ran backwards. ASSERT ends the
        // test at the first wrong row instead of reporting thousands of them.
        for (size_t i = 0; i < hosts.size(); ++i) {
            ASSERT_EQ("h" + std::to_string(i), hosts[i].srcHost_);
            ASSERT_EQ("D:", hosts[i].dstPath_);
        }
    }
    {
        std::vector<VelorinPathTranslationGroup> out;
        bool read = false;
        size_t count = 0;
        const std::string big = groups(large, &count);
        EXPECT_LT(clientTest::growthPerByte(groups(small, nullptr), big,
                                            [&](const std::string& text) {
                                                read = VelorinBaseClientReplies::groups(text, out, error);
                                            }),
                  clientTest::GROWTH_BOUND_16X);
        ASSERT_TRUE(read) << error;
        ASSERT_EQ(count, out.size());
        // Group "g0" was written last and must still come first. The last row is checked too, so
        // both ends of the table are known to be filled.
        EXPECT_EQ("g0", out.front().groupName_);
        EXPECT_EQ((std::vector<std::string>{"a", "b"}), out.back().hosts_);
    }
}

TEST_F(BaseClient, DescriptionAndFailures)
{
    const VelorinDaemonInfo* info = nullptr;
    // The call hands out a pointer to a description that is not freed here. The same pointer is
    // used again further down, for the discovery event and for the comparison after the failure.
    ASSERT_TRUE(client->getDaemonInfo(info));
    ASSERT_NE(nullptr, info);
    EXPECT_STREQ(service.database().c_str(), info->getDatabase());
    EXPECT_STREQ(service.storageId().c_str(), info->getStorageId());
    EXPECT_EQ(service.port(), info->getNodePort());
    EXPECT_EQ(2020, info->getVersionMajorNumber());
    // Cached: asked once.
    ASSERT_TRUE(client->getDaemonInfo(info));
    EXPECT_EQ(1u, service.lines("GetDaemonInfo").size());

    // A slow answer beyond the ping's time-out fails; the long time-out of
    // the other methods waits for it.
    service.setFault("Ping", TestService::FAULT_SLOW, 1, "", 600);
    // The answer is delayed by 600 against a time-out of 200, so the ping gives up first. The
    // version query that follows meets the same delay and succeeds, which also shows that the
    // client remains usable after a time-out.
    EXPECT_FALSE(client->ping(200));
    EXPECT_FALSE(client->lastError().empty());
    service.setFault("QueryVersion", TestService::FAULT_SLOW, 1, "", 600);
    int major = 0, minor = 0;
    EXPECT_TRUE(client->queryVersion(major, minor)) << client->lastError();

    // Error replies become the last error, verbatim.
    service.setFault("RegisterEvents", TestService::FAULT_ERROR_REPLY, 1, "no events here");
    EXPECT_FALSE(client->registerEventsOn(1, 2, VelorinEventSubject(VelorinNodeId("n"))));
    EXPECT_EQ("no events here", client->lastError());

    // A server that can no longer be reached: the description stays.
    const VelorinDaemonInfo* before = info;
    // Logins are refused before the connections are dropped. The other way round, the client could
    // log in again in between and the call below would succeed.
    service.refuseLogins(true);
    service.dropConnections();
    // A discovery event marks the description for refresh.
    discovery().announce(VelorinDiscovery::Observer::UPDATED, *info);
    // Set to the old pointer beforehand, so the comparison shows that a failed refresh neither
    // clears it nor replaces it. Without the event above, the cached description would be returned
    // and the lost server would go unnoticed.
    const VelorinDaemonInfo* again = before;
    EXPECT_FALSE(client->getDaemonInfo(again));
    EXPECT_EQ(before, again);
    // The error is that of the refused login, so the client did try to connect again before it
    // gave up.
    EXPECT_EQ("Authentication failed", client->lastError());
    EXPECT_FALSE(client->isConnected());
}

} // namespace
