#include "VelorinMulticastProtocol.h"

#include "../../../../../common/src/base/osal/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Velorin::CoMsg::LEVEL_DEBUG;
using Velorin::CoMsg::LEVEL_ERROR;
using Velorin::rcAttrStream;
typedef VelorinMulticastProtocol P;

std::string kv(const std::string& name, const std::string& value)
{
    return name + " " + std::to_string(value.size()) + " " + value;
}

VelorinDaemonInfo record(const char* name, const char* db, int nodePort = 7600)
{
    VelorinDaemonInfo d;
    d.setMetadataIP(0, "10.0.0.5");
    d.setDataIP(0, "10.1.0.5");
    d.setDisplayName(name);
    d.setHostName(name);
    d.setDatabase(db);
    d.setNodePort(nodePort);
    d.setFramePort(7550);
    d.setStorageId((std::string("store-") + name).c_str());
    return d;
}

TEST(VelorinMulticastProtocolTest, CreateWritesVersionTypeAndData)
{
    rcAttrStream data;
    data.addStringValue("Database", "QUARN");
    const std::string text = P::create(P::REQUEST_FIND_SERVERS, data);
    EXPECT_EQ(kv("Version", "1") + kv("Type", "74") + kv("Data", kv("Database", "QUARN")), text);

    EXPECT_EQ(kv("Version", "1") + kv("Type", "71") + kv("Data", ""), P::create(P::REQUEST_DISCOVER_SERVERS, rcAttrStream()));
}

TEST(VelorinMulticastProtocolTest, ParsesEveryRequestType)
{
    const VelorinDaemonInfo info = record("alpha", "QUARN");
    const std::string inner = info.toAttrStream().getStreamStr();
    for (int t = 70; t <= 75; ++t) {
        P::RequestType type = P::REQUEST_INVALID;
        rcAttrStream data;
        const std::string text = kv("Version", "1") + kv("Type", std::to_string(t)) + kv("Data", inner);
        ASSERT_TRUE(P::parse(text.c_str(), type, data)) << t;
        EXPECT_EQ(t, static_cast<int>(type));
        EXPECT_EQ(inner, data.getStreamStr());
        EXPECT_TRUE(VelorinDaemonInfo(data) == info);
    }
    // A later version is accepted, and the writer's text parses.
    P::RequestType type = P::REQUEST_INVALID;
    rcAttrStream data;
    ASSERT_TRUE(P::parse((kv("Version", "2") + kv("Type", "72") + kv("Data", inner)).c_str(), type, data));
    EXPECT_EQ(P::REQUEST_DISCOVER_SERVERS_REPLY, type);
    ASSERT_TRUE(P::parse(P::create(P::REQUEST_REMOVE_SERVER, info.toAttrStream()).c_str(), type, data));
    EXPECT_EQ(P::REQUEST_REMOVE_SERVER, type);
}

TEST(VelorinMulticastProtocolTest, RefusedDatagrams)
{
    const std::string data = kv("Data", "");
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {kv("Type", "71") + data, "Request is lacking a version tag: " + kv("Type", "71") + data + "."},
        {"", "Request is lacking a version tag: ."},
        {kv("Version", "0") + kv("Type", "71") + data, "Request's version is incompatible: 0"},
        {kv("Version", "x") + kv("Type", "71") + data, "Request's version is incompatible: 0"},
        {kv("Version", "1") + data, "Request is lacking a type tag: " + kv("Version", "1") + data + "."},
        {kv("Version", "1") + kv("Type", "69") + data, "Unknown request type: 69."},
        {kv("Version", "1") + kv("Type", "76") + data, "Unknown request type: 76."},
        {kv("Version", "1") + kv("Type", "0") + data, "Unknown request type: 0."},
        {kv("Version", "1") + kv("Type", "-71") + data, "Unknown request type: -71."},
        // Cut inside the data: the length runs past the end, which gives
        // the rest of the text, so only a cut before "Data" loses it.
        {kv("Version", "1") + kv("Type", "71") + "Dat", "Request is lacking data: " + kv("Version", "1") +
                                                           kv("Type", "71") + "Dat."},
    };
    for (const Case& c : cases) {
        VelorinTest::LogCapture log;
        P::RequestType type = P::REQUEST_INVALID;
        rcAttrStream out("untouched 0 ");
        EXPECT_FALSE(P::parse(c.text.c_str(), type, out)) << c.text;
        EXPECT_TRUE(log.has(LEVEL_ERROR, c.error)) << c.text;
        EXPECT_EQ("untouched 0 ", out.getStreamStr());
    }

    // Without data the type is known all the same.
    P::RequestType type = P::REQUEST_INVALID;
    rcAttrStream out;
    EXPECT_FALSE(P::parse((kv("Version", "1") + kv("Type", "73")).c_str(), type, out));
    EXPECT_EQ(P::REQUEST_REMOVE_SERVER, type);
    EXPECT_FALSE(P::parse(nullptr, type, out));
}

TEST(VelorinMulticastProtocolTest, TruncatedAndOversizedDatagrams)
{
    const std::string full = P::create(P::REQUEST_DISCOVER_SERVERS, record("alpha", "QUARN").toAttrStream());
    // Every cut either fails or yields a type of the valid range.
    VelorinTest::LogCapture log;
    for (size_t n = 0; n <= full.size(); ++n) {
        P::RequestType type = P::REQUEST_INVALID;
        rcAttrStream data;
        if (P::parse(full.substr(0, n).c_str(), type, data)) {
            EXPECT_EQ(P::REQUEST_DISCOVER_SERVERS, type);
        }
    }
    // A datagram as a receiver cuts it at 1023 bytes still parses: the data
    // length is cut to what is there.
    VelorinDaemonInfo big = record("alpha", "QUARN");
    for (unsigned i = 0; i < VelorinDaemonInfo::MAX_IPS; ++i)
        big.setMetadataIP(i, ("10.0.0." + std::to_string(i)).c_str());
    const std::string oversized = P::create(P::REQUEST_DISCOVER_SERVERS_REPLY, big.toAttrStream());
    ASSERT_GT(oversized.size(), 1023u);
    P::RequestType type = P::REQUEST_INVALID;
    rcAttrStream data;
    ASSERT_TRUE(P::parse(oversized.substr(0, 1023).c_str(), type, data));
    EXPECT_EQ(P::REQUEST_DISCOVER_SERVERS_REPLY, type);
    const VelorinDaemonInfo cut(data);
    EXPECT_STREQ("10.0.0.0", cut.getMetadataIP(0));
}

TEST(VelorinMulticastProtocolTest, RequestTypeNames)
{
    struct Case {
        int type;
        const char* name;
    } cases[] = {{0, "INVALID"},
                 {70, "START_OF_SERVICES"},
                 {71, "DISCOVER_SERVERS"},
                 {72, "DISCOVER_SERVERS_REPLY"},
                 {73, "REMOVE_SERVER"},
                 {74, "FIND_SERVERS"},
                 {75, "END_OF_SERVICES"},
                 {1, "UNKNOWN"},
                 {76, "UNKNOWN"}};
    for (const Case& c : cases)
        EXPECT_STREQ(c.name, P::getRequestTypeStr(static_cast<P::RequestType>(c.type))) << c.type;
}

TEST(VelorinMulticastProtocolTest, ServerListRoundTrip)
{
    VelorinDaemonInfoList list = {record("alpha", "QUARN"), record("beta", "ZZ"), record("gamma", "QUARN")};
    std::string text;
    P::encode(list, text);
    EXPECT_EQ(0u, text.find(kv("Count", "3") + kv("Node0", list.front().toAttrStream().getStreamStr())));

    VelorinDaemonInfoList back = {record("kept", "Q")};
    P::decode(text, back, nullptr);
    ASSERT_EQ(4u, back.size());
    auto it = back.begin();
    EXPECT_STREQ("kept", (it++)->getDisplayName());
    for (const VelorinDaemonInfo& original : list)
        EXPECT_TRUE(*it++ == original);

    VelorinDaemonInfoList quarn;
    P::decode(text, quarn, "QUARN");
    ASSERT_EQ(2u, quarn.size());
    EXPECT_STREQ("alpha", quarn.front().getDisplayName());
    EXPECT_STREQ("gamma", quarn.back().getDisplayName());

    VelorinDaemonInfoList all;
    P::decode(text, all, "");
    EXPECT_EQ(3u, all.size());

    P::encode(VelorinDaemonInfoList(), text);
    EXPECT_EQ(kv("Count", "0"), text);
}

TEST(VelorinMulticastProtocolTest, ServerListEntries)
{
    // Node0 and Node2 of three; an entry without database or node port.
    const std::string entry0 = record("alpha", "QUARN").toAttrStream().getStreamStr();
    const std::string entry2 = kv("Hostname", "10.0.0.7") + kv("FramePort", "7551");
    const std::string text = kv("Count", "3") + kv("Node0", entry0) + kv("Node2", entry2);

    VelorinTest::LogCapture log;
    VelorinDaemonInfoList list;
    P::decode(text, list, nullptr);
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(7600, list.front().getNodePort());
    EXPECT_EQ(7549, list.back().getNodePort());
    EXPECT_EQ(7551, list.back().getFramePort());
    EXPECT_TRUE(log.has(LEVEL_ERROR, "Stream is missing node 1 of 3."));

    // A database filter drops entries of other databases and without one.
    VelorinDaemonInfoList quarn;
    P::decode(text, quarn, "QUARN");
    ASSERT_EQ(1u, quarn.size());
    EXPECT_STREQ("alpha", quarn.front().getDisplayName());
}

TEST(VelorinMulticastProtocolTest, EmptyAndLyingCounts)
{
    const std::string entry = kv("Node0", record("alpha", "QUARN").toAttrStream().getStreamStr());
    {
        VelorinTest::LogCapture log;
        VelorinDaemonInfoList list = {record("kept", "Q")};
        P::decode(kv("Count", "0") + entry, list, nullptr);
        P::decode(entry, list, nullptr);
        P::decode("", list, nullptr);
        EXPECT_EQ(1u, list.size());
        EXPECT_TRUE(log.has(LEVEL_DEBUG, "Stream does not have any nodes."));
    }
    {
        VelorinTest::LogCapture log;
        VelorinDaemonInfoList list;
        P::decode(kv("Count", "-4") + entry, list, nullptr);
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(0u, log.count());
    }
    // Counts far beyond the entries present are looked up only as far as
    // the text has records.
    for (const char* count : {"2147483647", "1000000000"}) {
        VelorinTest::LogCapture log;
        VelorinDaemonInfoList list;
        P::decode(kv("Count", count) + entry, list, nullptr);
        ASSERT_EQ(1u, list.size()) << count;
        EXPECT_LE(log.count(), 2u) << count;
    }
}

} // namespace
