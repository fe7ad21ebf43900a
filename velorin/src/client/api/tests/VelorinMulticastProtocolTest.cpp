/*
 * Checks the text protocol that Velorin servers and clients exchange: single request datagrams,
 * lists of server descriptions, and the strict checks that decide whether a received text is
 * whole. The tests build their input by hand from length-prefixed records instead of relying on
 * the writer, so reader and writer are each held to the same fixed format. Descriptions travel as
 * an attribute stream nested inside the value of a Data or NodeN record, and are turned back into
 * objects for comparison. Refusals are judged by return value and by captured log lines, and
 * crafted lists are also timed for how their cost grows with size.
 */
#include "VelorinMulticastProtocol.h"
#include "VelorinRecordCheck.h"

#include "../../../../../common/src/base/osal/tests/LogCapture.h"
#include "growthCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Velorin::CoMsg::LEVEL_DEBUG;
using Velorin::CoMsg::LEVEL_ERROR;
using Velorin::rcAttrStream;
typedef VelorinMulticastProtocol P;

// Writes one record as name, byte length of the value, then the value itself. Nothing separates a
// record from the next one, since the length tells where the value ends: Version and Type give
// "Version 1 1Type 2 71". An empty value still leaves the trailing space, as in "Data 0 ".
std::string kv(const std::string& name, const std::string& value)
{
    return name + " " + std::to_string(value.size()) + " " + value;
}

// Builds a description that differs by name and database. The default node port 7600 is
// deliberately not 7549, the value an entry without a NodePort ends up with, so a port lost on the
// way shows up in the comparisons.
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

// The nested stream counts as one opaque value: "Database 5 QUARN" is 16 bytes, so the expected
// text ends in "Data 16 Database 5 QUARN".
TEST(VelorinMulticastProtocolTest, CreateWritesVersionTypeAndData)
{
    rcAttrStream data;
    data.addStringValue("Database", "QUARN");
    const std::string text = P::create(P::REQUEST_FIND_SERVERS, data);
    EXPECT_EQ(kv("Version", "1") + kv("Type", "74") + kv("Data", kv("Database", "QUARN")), text);

    // An empty stream must still produce a Data record of length zero, because the reader refuses
    // a datagram that has no Data at all.
    EXPECT_EQ(kv("Version", "1") + kv("Type", "71") + kv("Data", ""), P::create(P::REQUEST_DISCOVER_SERVERS, rcAttrStream()));
}

TEST(VelorinMulticastProtocolTest, ParsesEveryRequestType)
{
    const VelorinDaemonInfo info = record("alpha", "QUARN");
    const std::string inner = info.toAttrStream().getStreamStr();
    // 70 to 75 is the whole range of valid types. The payload is compared both as raw text and as
    // a rebuilt description, so neither the bytes nor their meaning may change in parsing.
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

// The expected messages also fix which fault is reported when several are present: an empty text
// lacks everything, yet the missing version is what gets named. A version that is not numeric
// reads as 0 and is refused as incompatible, and 69 and 76 probe the values just outside the valid
// types.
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
        // A fresh capture per case keeps a message logged for an earlier case from satisfying this
        // one.
        VelorinTest::LogCapture log;
        P::RequestType type = P::REQUEST_INVALID;
        // The output starts with a valid record so that any write to it would be visible: a
        // refused datagram must leave the caller's stream as it was.
        rcAttrStream out("untouched 0 ");
        EXPECT_FALSE(P::parse(c.text.c_str(), type, out)) << c.text;
        EXPECT_TRUE(log.has(LEVEL_ERROR, c.error)) << c.text;
        EXPECT_EQ("untouched 0 ", out.getStreamStr());
    }

    // Without data the type is known all the same.
    P::RequestType type = P::REQUEST_INVALID;
    // The type is stored before the data is looked for, so a changed type is no sign of success;
    // callers have to go by the return value. A null text is refused as well.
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
    // The loop includes n equal to the full size, so the uncut text is tried too. A cut inside the
    // type, such as "Type 2 7", must not come out as some other valid request, hence the check on
    // type whenever parsing succeeds.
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
    // Filling every metadata address slot is what pushes the text past the 1023 byte limit.
    for (unsigned i = 0; i < VelorinDaemonInfo::MAX_IPS; ++i)
        big.setMetadataIP(i, ("10.0.0." + std::to_string(i)).c_str());
    const std::string oversized = P::create(P::REQUEST_DISCOVER_SERVERS_REPLY, big.toAttrStream());
    // Without this the substr below might cut nothing, and the test would pass without having
    // tried a shortened datagram.
    ASSERT_GT(oversized.size(), 1023u);
    P::RequestType type = P::REQUEST_INVALID;
    rcAttrStream data;
    ASSERT_TRUE(P::parse(oversized.substr(0, 1023).c_str(), type, data));
    EXPECT_EQ(P::REQUEST_DISCOVER_SERVERS_REPLY, type);
    // The first address is written early enough to survive the cut, so it must still be readable
    // from the shortened data.
    const VelorinDaemonInfo cut(data);
    EXPECT_STREQ("10.0.0.0", cut.getMetadataIP(0));
}

// Value 0 has a name of its own, INVALID, while numbers that belong to no request, such as 1 and
// 76, give UNKNOWN instead of a null pointer or a neighbour's name.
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
    // A find result of 0 means the text begins with the count, directly followed by the first
    // node; node numbers start at 0.
    EXPECT_EQ(0u, text.find(kv("Count", "3") + kv("Node0", list.front().toAttrStream().getStreamStr())));

    // The list is not empty beforehand because decode appends: the old entry must stay in front
    // and the three decoded ones follow in their original order, giving four.
    VelorinDaemonInfoList back = {record("kept", "Q")};
    P::decode(text, back, nullptr);
    // This has to be an ASSERT, since the iterator below is advanced once per expected entry and
    // would run past the end of a shorter list.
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

    // An empty database name filters nothing, just like a null one.
    VelorinDaemonInfoList all;
    P::decode(text, all, "");
    EXPECT_EQ(3u, all.size());

    // The string still holds the three-server list here, so the exact comparison also shows that
    // encode replaces its output rather than adding to it.
    P::encode(VelorinDaemonInfoList(), text);
    EXPECT_EQ(kv("Count", "0"), text);
}

TEST(VelorinMulticastProtocolTest, ServerListEntries)
{
    // Node0 and Node2 of three; an entry without database or node port.
    const std::string entry0 = record("alpha", "QUARN").toAttrStream().getStreamStr();
    // This entry has a VersionMajor, which makes it complete enough to be listed; with only a
    // Hostname it would be skipped, as the next test shows. Its missing NodePort falls back to
    // 7549, while FramePort keeps the 7551 it was given.
    const std::string entry2 = kv("Hostname", "10.0.0.7") + kv("VersionMajor", "2020") + kv("FramePort", "7551");
    // Count promises three nodes but Node1 is absent. Decoding logs the gap and goes on to Node2
    // instead of stopping there.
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

// Entries that are not whole descriptions are never listed: one error
// tells how many were skipped.
TEST(VelorinMulticastProtocolTest, IncompleteServerListEntries)
{
    const std::string whole = record("alpha", "QUARN").toAttrStream().getStreamStr();
    // The outer lengths are correct, so the faults lie inside the entries: Node1 claims a 10 byte
    // StorageId but holds 4 bytes, Node2 has no VersionMajor, and Node3 has no length. The single
    // log line counts all three and gives the reason for the first, Node1.
    const std::string text = kv("Count", "4") + kv("Node0", whole) +
                             kv("Node1", kv("VersionMajor", "2020") + "StorageId 10 sid-") +
                             kv("Node2", kv("Hostname", "10.0.0.7")) + kv("Node3", "junk");
    VelorinTest::LogCapture log;
    VelorinDaemonInfoList list;
    P::decode(text, list, nullptr);
    ASSERT_EQ(1u, list.size());
    EXPECT_STREQ("store-alpha", list.front().getStorageId());
    EXPECT_TRUE(log.has(LEVEL_ERROR, "Skipped 3 incomplete server descriptions of 4 (first: a value runs past the end)."));
    EXPECT_EQ(1u, log.count());
}

// What the discovery client takes: whole datagrams whose descriptions are
// whole. Everything accepted parses, silently.
TEST(VelorinMulticastProtocolTest, WholeDatagramsAndDescriptions)
{
    const std::string inner = record("alpha", "QUARN").toAttrStream().getStreamStr();
    const std::string full = P::create(P::REQUEST_DISCOVER_SERVERS, record("alpha", "QUARN").toAttrStream());
    // The wrapper computes a correct length for whatever data it gets, so a refusal of such a
    // datagram comes from its contents and not from the outer records.
    auto datagram = [](const std::string& type, const std::string& data) {
        return kv("Version", "1") + kv("Type", type) + kv("Data", data);
    };
    // A short description that the strict check still accepts. The failing cases add one bad
    // record to it, so that record alone explains the refusal.
    const std::string bare = kv("VersionMajor", "2020") + kv("StorageId", "S-BARE");
    // The description is checked according to the type: broken ones are refused for 71 and 72,
    // while 70 passes with junk and 74 with nothing. A record with an empty name and extra blanks
    // before a length are tolerated; a repeated key, a port of 70000 or a number too large for 32
    // bits is not. The NUL case passes its length of 21 explicitly, because a string built from
    // the bare literal would end after 11 bytes.
    struct Case {
        std::string text;
        bool whole;
        const char* why;
    } cases[] = {
        {full, true, ""},
        {datagram("72", bare), true, ""},
        {datagram("73", inner), true, ""},
        {datagram("74", ""), true, ""},  // a find carries no description
        {datagram("70", "junk"), true, ""},
        {kv("Version", "2") + kv("Type", "72") + " 3 xyz" + kv("Data", bare), true, ""},  // a removed record
        {kv("Version", "1") + kv("Type", "71") + "Data  " + std::to_string(bare.size()) + " " + bare, true, ""},
        {datagram("71", ""), false, "the description has no VersionMajor"},
        {datagram("71", "hello"), false, "a record has no length"},
        {datagram("71", kv("VersionMajor", "2020") + "StorageId 10 sid-"), false, "a value runs past the end"},
        {datagram("72", bare + kv("StorageId", "other")), false, "the key StorageId appears twice"},
        {datagram("71", bare + kv("NodePort", "80x")), false, "NodePort is not a number"},
        {datagram("71", bare + kv("FramePort", "70000")), false, "FramePort is not a port"},
        {datagram("71", bare + kv("NodePort", "")), false, "NodePort is not a number"},
        {datagram("71", bare + kv("VersionBuild", "99999999999")), false, "VersionBuild is not a number"},
        {datagram("71", kv("VersionMajor", "0")), false, "the description's VersionMajor is below 1"},
        {datagram("71", kv("VersionMajor", "-3")), false, "the description's VersionMajor is below 1"},
        {full + "x", false, "a record has no length"},
        {full + "x 9 y", false, "a value runs past the end"},
        {datagram("71", bare) + kv("Type", "71"), false, "the key Type appears twice"},
        {std::string("Version 1 1\0Type 2 71", 21) + kv("Data", bare), false, "the datagram holds a NUL"},
        {kv("Version", "0") + kv("Type", "71") + kv("Data", bare), false, "no usable Version"},
        {kv("Version", "1x") + kv("Type", "71") + kv("Data", bare), false, "no usable Version"},
        {kv("Type", "71") + kv("Data", bare), false, "no usable Version"},
        {kv("Version", "1") + kv("Type", "76") + kv("Data", bare), false, "no known Type"},
        {kv("Version", "1") + kv("Type", "71"), false, "no Data"},
        {"Version -1 1", false, "a record's length is not a decimal number"},
        {"Version +1 1", false, "a record's length is not a decimal number"},
        {"", false, "no usable Version"},
    };
    for (const Case& c : cases) {
        std::string why;
        // Pointer and size are passed instead of a C string so that an embedded NUL can be seen.
        // The reason must stay empty for a whole datagram.
        EXPECT_EQ(c.whole, velorinWholeDatagram(c.text.data(), c.text.size(), why)) << c.text;
        EXPECT_EQ(c.why, why) << c.text;
        if (c.whole) {
            // The capture covers both parsing and building the description, so zero lines means
            // that neither of them complained about text the strict check let through.
            VelorinTest::LogCapture log;
            P::RequestType type = P::REQUEST_INVALID;
            rcAttrStream data;
            EXPECT_TRUE(P::parse(c.text.c_str(), type, data)) << c.text;
            (void)VelorinDaemonInfo(data);
            EXPECT_EQ(0u, log.count()) << c.text;
        }
    }
    // Every cut of a whole datagram is refused.
    for (size_t n = 0; n < full.size(); ++n) {
        std::string why;
        EXPECT_FALSE(velorinWholeDatagram(full.data(), n, why)) << n;
    }
    std::string why;
    EXPECT_TRUE(velorinWholeDescription(inner, why));
    EXPECT_FALSE(velorinWholeDescription(inner.substr(0, inner.size() - 1), why));
}

TEST(VelorinMulticastProtocolTest, EmptyAndLyingCounts)
{
    const std::string entry = kv("Node0", record("alpha", "QUARN").toAttrStream().getStreamStr());
    {
        VelorinTest::LogCapture log;
        VelorinDaemonInfoList list = {record("kept", "Q")};
        // Count decides whether entries are read at all: with a count of 0, or no Count record,
        // the Node0 that is present is ignored and the list keeps only its old entry.
        P::decode(kv("Count", "0") + entry, list, nullptr);
        P::decode(entry, list, nullptr);
        P::decode("", list, nullptr);
        EXPECT_EQ(1u, list.size());
        EXPECT_TRUE(log.has(LEVEL_DEBUG, "Stream does not have any nodes."));
    }
    {
        VelorinTest::LogCapture log;
        VelorinDaemonInfoList list;
        // A negative count also yields nothing, but without a log line, unlike the zero and
        // missing counts above.
        P::decode(kv("Count", "-4") + entry, list, nullptr);
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(0u, log.count());
    }
    // Counts far beyond the entries present are looked up only as far as
    // the text has records.
    for (const char* count : {"2147483647", "1000000000"}) {
        // Node0 must still be found although the count is absurd. The log may hold at most two
        // lines, enough for one about the first missing node and one that sums up the rest.
        VelorinTest::LogCapture log;
        VelorinDaemonInfoList list;
        P::decode(kv("Count", count) + entry, list, nullptr);
        ASSERT_EQ(1u, list.size()) << count;
        EXPECT_LE(log.count(), 2u) << count;
    }
}

// Lists that a hostile peer writes: a count of entries that are all absent
// among junk records, the entries in reverse order, entries that are all
// malformed. The cost per byte of a 1 MiB list is about that of a 64 KiB one
// (a search from the start for each entry made it 16 times as much, and
// took minutes), and the log gets a few lines, not one per entry.
TEST(VelorinMulticastProtocolTest, CraftedListsReadInLinearTimeAndLogALittle)
{
    const size_t small = clientTest::GROWTH_SMALL_INPUT, large = clientTest::GROWTH_LARGE_INPUT;

    // A junk record "x 0 " takes 4 bytes, so size divided by 4 is the number of records; 64 KiB
    // gives 16384. Claiming exactly as many nodes as there are records keeps the record limit on
    // lookups from shortening the work.
    auto absent = [](size_t size, int* count) {
        std::string junk;
        while (junk.size() < size)
            junk += kv("x", "");
        const int n = static_cast<int>(junk.size() / 4);
        if (count)
            *count = n;
        return kv("Count", std::to_string(n)) + junk;
    };
    // Puts Node0 last, so a reader that searched from the start for each entry would cross nearly
    // the whole text for the first one. The originals are collected only when the caller wants to
    // compare them.
    auto reversed = [](size_t size, VelorinDaemonInfoList* originals) {
        std::vector<std::string> entries;
        size_t total = 0;
        for (int i = 0; total < size; ++i) {
            const VelorinDaemonInfo original = record(("server" + std::to_string(i)).c_str(), "QUARN");
            if (originals)
                originals->push_back(original);
            entries.push_back(kv("Node" + std::to_string(i), original.toAttrStream().getStreamStr()));
            total += entries.back().size();
        }
        std::string text = kv("Count", std::to_string(entries.size()));
        // The index is unsigned, so it is tested before it is decremented: the body sees size - 1
        // down to 0, and an empty list is never entered.
        for (size_t i = entries.size(); i-- > 0;)
            text += entries[i];
        return text;
    };
    // Each entry is a sound outer record, such as "Node0 10 Hostname 5", whose inner record
    // announces 5 bytes and then ends.
    auto malformed = [](size_t size, int* bad) {
        std::string text;
        int n = 0;
        for (; text.size() < size; ++n)
            text += kv("Node" + std::to_string(n), "Hostname 5");
        if (bad)
            *bad = n;
        return kv("Count", std::to_string(n)) + text;
    };

    {
        int count = 0;
        const std::string big = absent(large, &count);
        const std::string all = std::to_string(count);
        VelorinDaemonInfoList list;
        bool missingFirst = false, missingRest = false;
        size_t lines = 0;
        EXPECT_LT(clientTest::growthPerByte(absent(small, nullptr), big,
                                            [&](const std::string& text) {
                                                VelorinTest::LogCapture log;
                                                // The callback runs on more than one text and decode
                                                // appends, so the list has to be emptied before each
                                                // run.
                                                list.clear();
                                                P::decode(text, list, nullptr);
                                                // The expected messages contain the count of the
                                                // large text, so the flags checked afterwards are
                                                // true only if the last run was on that text.
                                                missingFirst = log.has(LEVEL_ERROR, "Stream is missing node 0 of " + all + ".");
                                                missingRest = log.has(LEVEL_ERROR, "Stream is missing " + std::to_string(count - 1) +
                                                                                       " more nodes of " + all + ".");
                                                lines = log.count();
                                            }),
                  clientTest::GROWTH_BOUND_16X);
        EXPECT_TRUE(list.empty());
        EXPECT_TRUE(missingFirst);
        EXPECT_TRUE(missingRest);
        // Exactly two lines for the whole list: one names node 0, the other sums up the remaining
        // count - 1.
        EXPECT_EQ(2u, lines);
    }
    {
        VelorinDaemonInfoList originals, list;
        const std::string big = reversed(large, &originals);
        EXPECT_LT(clientTest::growthPerByte(reversed(small, nullptr), big,
                                            [&](const std::string& text) {
                                                list.clear();
                                                P::decode(text, list, nullptr);
                                            }),
                  clientTest::GROWTH_BOUND_16X);
        // The sizes must match before the loop below walks both lists with one iterator. The
        // comparison then shows that entries come out in node order although the text holds them
        // backwards.
        ASSERT_EQ(originals.size(), list.size());
        auto it = list.begin();
        for (const VelorinDaemonInfo& original : originals)
            ASSERT_TRUE(*it++ == original) << original.getDisplayName();
    }
    {
        int bad = 0;
        const std::string big = malformed(large, &bad);
        VelorinDaemonInfoList list;
        size_t lines = 0;
        EXPECT_LT(clientTest::growthPerByte(malformed(small, nullptr), big,
                                            [&](const std::string& text) {
                                                VelorinTest::LogCapture log;
                                                list.clear();
                                                P::decode(text, list, nullptr);
                                                lines = log.count();
                                            }),
                  clientTest::GROWTH_BOUND_16X);
        EXPECT_LE(list.size(), static_cast<size_t>(bad));
        // At least one line must report the malformed entries, and no more than two may, however
        // many there are.
        EXPECT_GE(lines, 1u);
        EXPECT_LE(lines, 2u);
    }
}

} // namespace
