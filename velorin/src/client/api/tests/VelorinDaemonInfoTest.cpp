/*
 * Checks how a server description record behaves in memory and as attribute-stream text, and how
 * records are matched to one another, to server ids and to hosts. The first half builds records
 * with setters or hand-written stream text, passes them through the stream writer and reader, and
 * compares fields, so both the exact text and the losses of a round trip are pinned down. The
 * second half fills small records that differ in storage id, database, UUID or addresses and runs
 * them through tables of expected answers. Those tables also fix which criterion outranks which,
 * so a change in the order of the checks shows up as a failing row.
 */
#include "VelorinDaemonInfo.h"

#include "clientTestSupport.h"

#include "../../../../../common/src/base/osal/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Velorin::rcAttrStream;

// One attribute-stream record, written by hand: name, blank, length, blank,
// value.
std::string kv(const std::string& name, const std::string& value)
{
    // The length counts the bytes of the value, and nothing follows the value, so records can be
    // joined by plain concatenation: kv("NodePort", "7549") gives "NodePort 4 7549" and the next
    // name starts right after the last digit. A value may contain blanks for the same reason, as
    // "Quarn A" with length 7 does.
    return name + " " + std::to_string(value.size()) + " " + value;
}

// Fills the fields that survive a write and a read, with addresses in consecutive slots from 0 and
// a major version high enough for the storage id to be read back. The maximum ports stay at their
// default because they would not survive. Tests of a loss start from this record and change just
// the field concerned.
VelorinDaemonInfo fullRecord()
{
    VelorinDaemonInfo d;
    d.setMetadataIP(0, "10.0.0.5");
    d.setMetadataIP(1, "fe80::5");
    d.setDataIP(0, "10.1.0.5");
    d.setDataIP(1, "10.2.0.5");
    d.setHostName("quarn-a");
    d.setDisplayName("Quarn A");
    d.setOsType(VelorinOS::OS_LINUX);
    d.setDatabase("QUARN");
    d.setNodePort(7549);
    d.setFramePort(7550);
    d.setVersionMajorNumber(2020);
    d.setVersionMinorNumber(2);
    d.setVersionMaintNumber(3);
    d.setVersionBuildNumber(4567);
    d.setProduct("Velorin Server");
    d.setVendor("Quenvale");
    d.setProductVersionMajorNumber(5);
    d.setProductVersionMinorNumber(6);
    d.setProductVersionMaintNumber(7);
    d.setProductBuildNumber(89);
    d.setProductVersionString("5.6.7 beta");
    d.setStorageId("storage-a");
    d.setHostUUID("6f1c0b76-6d52-4b8e-9a43-8e1f0a2b3c4d");
    return d;
}

TEST(VelorinDaemonInfoTest, DefaultRecord)
{
    VelorinDaemonInfo d;
    EXPECT_EQ(2020, d.getVersionMajorNumber());
    EXPECT_EQ(1, d.getVersionMinorNumber());
    EXPECT_EQ(0, d.getVersionMaintNumber());
    EXPECT_EQ(201, d.getVersionBuildNumber());
    EXPECT_EQ(VelorinOS::OS_UNKNOWN, d.getOsType());
    EXPECT_EQ(0, d.getNodePort());
    EXPECT_EQ(0, d.getFramePort());
    EXPECT_EQ(0, d.getMaxNodePort());
    EXPECT_EQ(0, d.getMaxFramePort());
    EXPECT_EQ(0, d.getProductBuildNumber());
    EXPECT_STREQ("", d.getProduct());
    EXPECT_STREQ("", d.getMetadataIP(0));
    EXPECT_GT(d.getLastUpdate(), 0u);
}

TEST(VelorinDaemonInfoTest, WritesEveryKeyInOrder)
{
    VelorinDaemonInfo d = fullRecord();
    // "Hostname" and "HostName" are two keys that differ only in case: the first repeats metadata
    // slot 0 for the legacy form, the second carries the host name. Key order matters here because
    // the whole text is compared, including ProductVersionStr standing before ProductBuild.
    const std::string expected =
        kv("IP0", "10.0.0.5") + kv("IP1", "fe80::5") + kv("FrameIP0", "10.1.0.5") + kv("FrameIP1", "10.2.0.5") +
        kv("Hostname", "10.0.0.5") + kv("HostName", "quarn-a") + kv("DisplayName", "Quarn A") +
        kv("OSType", "Linux") + kv("Database", "QUARN") + kv("NodePort", "7549") + kv("FramePort", "7550") +
        kv("VersionMajor", "2020") + kv("VersionMinor", "2") + kv("VersionMaint", "3") +
        kv("VersionBuild", "4567") + kv("Product", "Velorin Server") + kv("Vendor", "Quenvale") +
        kv("ProductVersionMajor", "5") + kv("ProductVersionMinor", "6") + kv("ProductVersionMaint", "7") +
        kv("ProductVersionStr", "5.6.7 beta") + kv("ProductBuild", "89") + kv("StorageId", "storage-a") +
        kv("HostUUID", "6f1c0b76-6d52-4b8e-9a43-8e1f0a2b3c4d");
    EXPECT_EQ(expected, d.toAttrStream().getStreamStr());

    // Empty texts are written too, with length 0.
    VelorinDaemonInfo empty;
    const std::string text = empty.toAttrStream().getStreamStr();
    // Position 0 proves that a record without addresses writes no IP or FrameIP record at all,
    // unlike empty texts.
    EXPECT_EQ(0u, text.find(kv("Hostname", "") + kv("HostName", "")));
    EXPECT_NE(std::string::npos, text.find(kv("OSType", "Unknown")));
    EXPECT_NE(std::string::npos, text.find(kv("VersionBuild", "201")));
}

TEST(VelorinDaemonInfoTest, WriteThenReadGivesTheSameRecord)
{
    const VelorinDaemonInfo d = fullRecord();
    const VelorinDaemonInfo back(d.toAttrStream());
    EXPECT_TRUE(back == d);
    // The loop goes one slot past the two that are set, so it also checks that slot 2 reads back
    // empty.
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_STREQ(d.getMetadataIP(i), back.getMetadataIP(i));
        EXPECT_STREQ(d.getDataIP(i), back.getDataIP(i));
    }
    EXPECT_STREQ("storage-a", back.getStorageId());

    // Sixty-four addresses of each kind survive.
    VelorinDaemonInfo many;
    // With every slot filled there is no empty one to end the address list, so writer and reader
    // both have to stop at the limit by themselves.
    for (unsigned i = 0; i < VelorinDaemonInfo::MAX_IPS; ++i) {
        many.setMetadataIP(i, ("10.0.0." + std::to_string(i)).c_str());
        many.setDataIP(i, ("10.1.0." + std::to_string(i)).c_str());
    }
    EXPECT_TRUE(VelorinDaemonInfo(many.toAttrStream()) == many);
}

TEST(VelorinDaemonInfoTest, DocumentedRoundTripExceptions)
{
    // Writing stops at the first empty slot.
    VelorinDaemonInfo gap = fullRecord();
    gap.setMetadataIP(1, "");
    gap.setMetadataIP(2, "10.0.0.7");
    VelorinDaemonInfo back{gap.toAttrStream()};
    EXPECT_FALSE(back == gap);
    EXPECT_STREQ("", back.getMetadataIP(2));

    // Without data addresses, data slot 0 takes metadata slot 0.
    VelorinDaemonInfo noData = fullRecord();
    noData.setDataIP(0, "");
    noData.setDataIP(1, "");
    back = VelorinDaemonInfo(noData.toAttrStream());
    EXPECT_STREQ("10.0.0.5", back.getDataIP(0));
    // Clearing the filled-in slot and then finding the records equal shows that this address was
    // the sole difference. The storage id case below uses the same method.
    back.setDataIP(0, "");
    EXPECT_TRUE(back == noData);

    // A storage id is read only from servers of version 3 and above.
    VelorinDaemonInfo old = fullRecord();
    old.setVersionMajorNumber(2);
    back = VelorinDaemonInfo(old.toAttrStream());
    EXPECT_STREQ("", back.getStorageId());
    back.setStorageId("storage-a");
    EXPECT_TRUE(back == old);

    // The maximum ports are never written.
    VelorinDaemonInfo ports = fullRecord();
    // The ports come back as 0, and since equality compares them, the records differ.
    ports.setMaxNodePort(7600);
    ports.setMaxFramePort(7601);
    back = VelorinDaemonInfo(ports.toAttrStream());
    EXPECT_EQ(0, back.getMaxNodePort());
    EXPECT_EQ(0, back.getMaxFramePort());
    EXPECT_FALSE(back == ports);
}

TEST(VelorinDaemonInfoTest, ReaderDefaultsFromALegacyAddressOnly)
{
    // One address supplies metadata slot 0, data slot 0, the host name and the display name.
    const VelorinDaemonInfo d{rcAttrStream(kv("Hostname", "10.0.0.5"))};
    EXPECT_STREQ("10.0.0.5", d.getMetadataIP(0));
    EXPECT_STREQ("", d.getMetadataIP(1));
    EXPECT_STREQ("10.0.0.5", d.getDataIP(0));
    EXPECT_STREQ("10.0.0.5", d.getHostName());
    EXPECT_STREQ("10.0.0.5", d.getDisplayName());
    EXPECT_STREQ("unknown", d.getProduct());
    EXPECT_STREQ("unknown", d.getVendor());
    EXPECT_STREQ("0.0.0", d.getProductVersionString());
    // The reader sets the version to zero when the keys are missing, so the constructor's 2020
    // does not show through and an old server is not taken for a recent one.
    EXPECT_EQ(0, d.getVersionMajorNumber());
    EXPECT_EQ(0, d.getVersionMinorNumber());
    EXPECT_EQ(0, d.getVersionMaintNumber());
    EXPECT_EQ(0, d.getVersionBuildNumber());
    EXPECT_EQ(VelorinOS::OS_UNKNOWN, d.getOsType());
    EXPECT_STREQ("", d.getDatabase());
    EXPECT_EQ(0, d.getNodePort());

    // The "unknown" product does not depend on an address being present.
    const VelorinDaemonInfo nothing{rcAttrStream("")};
    EXPECT_STREQ("", nothing.getMetadataIP(0));
    EXPECT_STREQ("", nothing.getHostName());
    EXPECT_STREQ("unknown", nothing.getProduct());
}

TEST(VelorinDaemonInfoTest, ReaderAddressRules)
{
    // An empty IP0 counts as no address: the legacy key fills slot 0.
    VelorinDaemonInfo d{rcAttrStream(kv("IP0", "") + kv("Hostname", "10.0.0.5") + kv("HostName", "srv"))};
    EXPECT_STREQ("10.0.0.5", d.getMetadataIP(0));
    EXPECT_STREQ("srv", d.getHostName());
    // The display name falls back to the host name first, not to the address.
    EXPECT_STREQ("srv", d.getDisplayName());

    // Reading stops at the first missing index.
    d = VelorinDaemonInfo(
        rcAttrStream(kv("IP0", "a") + kv("IP1", "b") + kv("IP3", "d") + kv("FrameIP1", "x") + kv("Hostname", "z")));
    // IP2 is missing, so "d" under IP3 is ignored. The legacy "z" does not become an address
    // because IP0 is present, yet it still serves as host name, since no HostName key is given.
    EXPECT_STREQ("a", d.getMetadataIP(0));
    EXPECT_STREQ("b", d.getMetadataIP(1));
    EXPECT_STREQ("", d.getMetadataIP(2));
    EXPECT_STREQ("", d.getMetadataIP(3));
    EXPECT_STREQ("a", d.getDataIP(0)); // FrameIP0 missing: no data address read
    EXPECT_STREQ("", d.getDataIP(1));
    EXPECT_STREQ("z", d.getHostName());

    // At most 64 of each.
    std::string text;
    // Indexes 0 to 69 are offered; 63 is the last one kept, and asking for slot 64 gives an empty
    // text instead of failing.
    for (int i = 0; i < 70; ++i)
        text += kv("IP" + std::to_string(i), "10.0.0." + std::to_string(i));
    d = VelorinDaemonInfo(rcAttrStream(text));
    EXPECT_STREQ("10.0.0.63", d.getMetadataIP(63));
    EXPECT_STREQ("", d.getMetadataIP(64));
}

TEST(VelorinDaemonInfoTest, ReaderValues)
{
    // Covers lenient parsing: a number is read up to its first non-digit, so "7600x" gives 7600,
    // and the unknown key is skipped. Major version 3 is the lowest that lets the storage id
    // through. Without ProductVersionStr the text is put together from the three numbers, a
    // negative one included, giving "1.2.-3".
    const std::string text = kv("OSType", "windowsnt") + kv("NodePort", "7600x") + kv("VersionMajor", "3") +
                             kv("StorageId", "s1") + kv("ProductVersionMajor", "1") +
                             kv("ProductVersionMinor", "2") + kv("ProductVersionMaint", "-3") +
                             kv("Extra", "ignored") + kv("HostUUID", "u1") + kv("Database", "ZZ");
    const VelorinDaemonInfo d{rcAttrStream(text)};
    EXPECT_EQ(VelorinOS::OS_WINNT, d.getOsType());
    EXPECT_EQ(7600, d.getNodePort());
    EXPECT_EQ(3, d.getVersionMajorNumber());
    EXPECT_STREQ("s1", d.getStorageId());
    EXPECT_STREQ("1.2.-3", d.getProductVersionString());
    EXPECT_STREQ("u1", d.getHostUUID());
    EXPECT_STREQ("ZZ", d.getDatabase());

    // An unrecognised system name is not an error; it maps to OS_UNKNOWN.
    EXPECT_EQ(VelorinOS::OS_UNKNOWN, VelorinDaemonInfo(rcAttrStream(kv("OSType", "BeOS"))).getOsType());
}

TEST(VelorinDaemonInfoTest, AddressSlotsBeyondTheLimit)
{
    // Must exist before the setters run, so that their warnings are captured.
    VelorinTest::LogCapture log;
    VelorinDaemonInfo d = fullRecord();
    const VelorinDaemonInfo before = d;
    // Valid slots are 0 to 63, so 64 is the first index refused. The setter logs the address and
    // leaves the record as it was, and the getters answer out-of-range slots with an empty text.
    d.setMetadataIP(64, "10.9.9.9");
    d.setDataIP(1000, "10.9.9.8");
    EXPECT_TRUE(d == before);
    EXPECT_TRUE(log.has(Velorin::CoMsg::LEVEL_WARN, "Exceeding maximum number of IPs allowed, ignoring 10.9.9.9"));
    EXPECT_TRUE(log.has(Velorin::CoMsg::LEVEL_WARN, "Exceeding maximum number of IPs allowed, ignoring 10.9.9.8"));
    EXPECT_STREQ("", d.getMetadataIP(64));
    EXPECT_STREQ("", d.getDataIP(64));

    // Clears both address lists, metadata and data.
    d.resetIPs();
    EXPECT_STREQ("", d.getMetadataIP(0));
    EXPECT_STREQ("", d.getDataIP(1));
}

TEST(VelorinDaemonInfoTest, EqualityAndOrder)
{
    VelorinDaemonInfo a = fullRecord();
    VelorinDaemonInfo b = fullRecord();
    b.update();
    EXPECT_TRUE(a == b); // the refresh time is not compared
    const VelorinDaemonInfo copy(a);
    // Copying carries the refresh time along instead of taking a new one.
    EXPECT_EQ(a.getLastUpdate(), copy.getLastUpdate());

    b.setMaxNodePort(1);
    EXPECT_FALSE(a == b);
    b = a;
    // Slot 5 lies behind empty slots, since only 0 and 1 are set. Equality still sees it, although
    // the stream writer would have stopped at slot 2.
    b.setDataIP(5, "x");
    EXPECT_FALSE(a == b);

    auto make = [](const char* name, const char* db) {
        VelorinDaemonInfo d;
        d.setDisplayName(name);
        d.setDatabase(db);
        return d;
    };
    // The display name sorts first and the database breaks ties, giving alpha/QUARN, alpha/ZZ,
    // beta/AA. Sorting by database first would put beta/AA at the front.
    std::vector<VelorinDaemonInfo> list = {make("beta", "AA"), make("alpha", "ZZ"), make("alpha", "QUARN")};
    std::sort(list.begin(), list.end());
    EXPECT_STREQ("alpha", list[0].getDisplayName());
    EXPECT_STREQ("QUARN", list[0].getDatabase());
    EXPECT_STREQ("ZZ", list[1].getDatabase());
    EXPECT_STREQ("beta", list[2].getDisplayName());
    // std::sort needs a strict order, so a record must not be less than its equal.
    EXPECT_FALSE(make("a", "b") < make("a", "b"));
}

TEST(VelorinDaemonInfoTest, ServerIdOfARecord)
{
    VelorinDaemonInfo d = fullRecord();
    // The id takes its address from metadata slot 0, not from the data addresses, and its text
    // form joins address and database without the port.
    VelorinServerId id = d.getServerId();
    EXPECT_STREQ("10.0.0.5", id.getIPAddr());
    EXPECT_STREQ("QUARN", id.getDB());
    EXPECT_EQ(7549, id.getPort());
    EXPECT_STREQ("storage-a", id.getStorageId());
    EXPECT_STREQ("10.0.0.5:QUARN", id.getId());
}

// ---------------------------------------------------------------------------
// Identity rules

VelorinDaemonInfo server(const char* db, std::vector<const char*> metadata, std::vector<const char*> data = {},
                         const char* storage = "", const char* uuid = "")
{
    // Sets just the fields that identity checks look at. Arguments left out stay empty, which lets
    // a test reach the later criteria. The fixed port 7549 is the one the address-and-port ids
    // below are matched against.
    VelorinDaemonInfo d;
    d.setDatabase(db);
    for (unsigned i = 0; i < metadata.size(); ++i)
        d.setMetadataIP(i, metadata[i]);
    for (unsigned i = 0; i < data.size(); ++i)
        d.setDataIP(i, data[i]);
    d.setStorageId(storage);
    d.setHostUUID(uuid);
    d.setNodePort(7549);
    return d;
}

class VelorinDaemonIdentityTest : public ::testing::Test {
protected:
    // A member, so it is set up before each test body and lasts until the body ends, covering the
    // lookups of "localhost" in the tables.
    clientTest::NetworkScope network;
};

TEST_F(VelorinDaemonIdentityTest, SameServerOfTwoRecords)
{
    const char* here = clientTest::localUUID();
    struct Case {
        const char* what;
        VelorinDaemonInfo a, b;
        bool same;
    } cases[] = {
        {"different storage ids, same addresses", server("QUARN", {"10.0.0.5"}, {}, "s1"),
         server("QUARN", {"10.0.0.5"}, {}, "s2"), false},
        {"one storage id empty", server("QUARN", {"10.0.0.5"}, {}, "s1"), server("QUARN", {"10.0.0.5"}), false},
        {"equal storage ids, other databases", server("QUARN", {"10.0.0.5"}, {}, "s1"),
         server("ZZ", {"10.9.0.9"}, {}, "s1"), true},
        {"other databases", server("QUARN", {"10.0.0.5"}), server("ZZ", {"10.0.0.5"}), false},
        {"equal UUIDs, other addresses", server("QUARN", {"10.0.0.5"}, {}, "", "u1"),
         server("QUARN", {"10.0.0.6"}, {}, "", "u1"), true},
        {"different UUIDs, same addresses", server("QUARN", {"10.0.0.5"}, {}, "", "u1"),
         server("QUARN", {"10.0.0.5"}, {}, "", here), false},
        {"shared metadata address", server("QUARN", {"10.0.0.5", "10.0.0.6"}),
         server("QUARN", {"10.0.0.7", "10.0.0.6"}), true},
        {"prefixed address", server("QUARN", {"::ffff:10.0.0.5"}), server("QUARN", {"::FFFF:10.0.0.5"}), true},
        {"data address of b", server("QUARN", {"10.0.0.5"}), server("QUARN", {"10.0.0.8"}, {"10.0.0.5"}), true},
        {"other hosts", server("QUARN", {"10.0.0.5"}), server("QUARN", {"10.0.0.8"}, {"10.0.0.9"}), false},
        {"both local", server("QUARN", {"127.0.0.1"}), server("QUARN", {"::1"}), true},
        {"b local, a remote", server("QUARN", {"192.0.2.7"}), server("QUARN", {"::1"}), false},
    };
    // Each pair is asked in one direction only, a against b; the row on the data address of b
    // matches a's metadata address with b's data address.
    for (const Case& c : cases)
        EXPECT_EQ(c.same, c.a.isSameServer(c.b)) << c.what;
}

TEST_F(VelorinDaemonIdentityTest, SameServerAsAnId)
{
    const VelorinDaemonInfo remote = server("QUARN", {"10.0.0.5", "::ffff:10.0.0.6"}, {"10.1.0.5"}, "s1");
    const VelorinDaemonInfo local = server("QUARN", {"::1"});
    // A record without addresses counts as local, which is why loopback ids match it below.
    const VelorinDaemonInfo noAddress = server("QUARN", {});
    const VelorinDaemonInfo elsewhere = server("QUARN", {"192.0.2.7"});
    // The text is parsed first and the storage id added afterwards, so a row can give an address
    // and database that contradict the storage id.
    auto withStorage = [](const char* text, const char* storage) {
        VelorinServerId id(text);
        id.setStorageId(storage);
        return id;
    };
    struct Case {
        const char* what;
        const VelorinDaemonInfo& info;
        VelorinServerId id;
        bool same;
    } cases[] = {
        {"storage id decides", remote, withStorage("10.9.9.9:ZZ", "s1"), true},
        {"other storage id", remote, withStorage("10.0.0.5:QUARN", "s2"), false},
        {"metadata address and database", remote, VelorinServerId("10.0.0.5:QUARN"), true},
        {"metadata address and port", remote, VelorinServerId("10.0.0.5:7549"), true},
        {"other port", remote, VelorinServerId("10.0.0.5:7600"), false},
        {"other database", remote, VelorinServerId("10.0.0.5:ZZ"), false},
        {"data address", remote, VelorinServerId("10.1.0.5:QUARN"), true},
        {"stored addresses are compared as stored", remote, VelorinServerId("10.0.0.6:QUARN"), false},
        {"prefixed IPv6 text", remote, VelorinServerId("::ffff:10.0.0.5:QUARN"), true},
        {"another host", remote, VelorinServerId("10.0.0.9:QUARN"), false},
        {"invalid host text", remote, VelorinServerId("bad host!:QUARN"), false},
        {"loopback id, local server", local, VelorinServerId("127.0.0.1:QUARN"), true},
        {"loopback id, server without address", noAddress, VelorinServerId("127.0.0.1:QUARN"), true},
        {"localhost resolves to loopback", noAddress, VelorinServerId("localhost"), true},
        {"loopback id, remote server", elsewhere, VelorinServerId("127.0.0.1:QUARN"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.same, c.info.isSameServer(c.id)) << c.what;
}

TEST_F(VelorinDaemonIdentityTest, SameHost)
{
    const VelorinDaemonInfo remote = server("QUARN", {"10.0.0.5", "::ffff:10.0.0.6"}, {"10.1.0.5"});
    const VelorinDaemonInfo local = server("QUARN", {"127.0.0.1"});
    struct Case {
        const VelorinDaemonInfo& info;
        const char* host;
        bool same;
    } cases[] = {
        {remote, "10.0.0.5", true},         {remote, "::ffff:10.0.0.5", true}, {remote, "10.0.0.6", true},
        {remote, "10.1.0.5", true},         {remote, "10.0.0.9", false},       {remote, "127.0.0.1", false},
        {remote, nullptr, false},           {local, "127.0.0.1", true},        {local, "::1", true},
        {local, "localhost", true},         {local, "10.0.0.9", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.same, c.info.isSameHost(c.host)) << (c.host ? c.host : "(null)");
}

TEST_F(VelorinDaemonIdentityTest, Locality)
{
    // The real UUID of this machine is needed to show that it outweighs a remote address.
    const char* here = clientTest::localUUID();
    struct Case {
        const char* what;
        VelorinDaemonInfo info;
        bool local;
    } cases[] = {
        {"this host's UUID, remote address", server("Q", {"192.0.2.7"}, {}, "", here), true},
        {"another UUID, loopback address", server("Q", {"127.0.0.1"}, {}, "", "u-else"), false},
        {"loopback addresses", server("Q", {"127.0.0.1", "::1", "localhost"}), true},
        {"one remote address", server("Q", {"127.0.0.1", "192.0.2.7"}), false},
        {"no address", server("Q", {}), true},
        {"addresses after an empty slot are not looked at", server("Q", {"127.0.0.1", "", "192.0.2.7"}), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.local, c.info.isLocal()) << c.what;
}

} // namespace
