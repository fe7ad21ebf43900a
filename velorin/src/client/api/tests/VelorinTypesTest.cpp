/*
 * Checks the small value types of the client interface (strings, string lists, ids, server ids and
 * server descriptions) and the static operating system queries, by building objects, changing them
 * and comparing what they report. Many cases run through tables of inputs and expected results,
 * with the input streamed into the failure message so the failing row can be found. Copies are
 * changed and their sources read again, which shows that the two hold separate data. The user name
 * override in VelorinOS is state of the process, so the test that sets it also takes it back.
 * Tests that need the Unix account databases or a network namespace are compiled out on Windows.
 */
#include "VelorinDaemonInfo.h"
#include "VelorinTypes.h"

#include "clientTestSupport.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "../../../../../common/src/base/tcp/tests/netNamespace.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#endif

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// ---------------------------------------------------------------------------
// VelorinStr

TEST(VelorinStrTest, NullEmptyAndDefaultAreTheSharedEmptyString)
{
    // The temporary is gone after this line but its pointer is still compared below, so the empty
    // text must live in storage that no single string owns.
    const char* shared = VelorinStr().c_str();
    // Six routes to an empty string: default, null, empty text, null and empty text with a count
    // of 4, and a real text with a count of 0. A null with a count must not be read.
    const VelorinStr cases[] = {VelorinStr(), VelorinStr(nullptr), VelorinStr(""), VelorinStr(nullptr, 4),
                                VelorinStr("", 4), VelorinStr("abc", 0)};
    for (const VelorinStr& s : cases) {
        EXPECT_EQ(0u, s.length());
        EXPECT_TRUE(s.isEmpty());
        ASSERT_NE(nullptr, s.c_str());
        EXPECT_STREQ("", s.c_str());
        // Compares addresses, not texts: an empty string points at the shared buffer instead of
        // allocating one.
        EXPECT_EQ(shared, s.c_str());
        EXPECT_TRUE(s == "");
        // A null pointer is not equal to the empty string, although constructing from null gives
        // an empty string.
        EXPECT_FALSE(s == static_cast<const char*>(nullptr));
        EXPECT_TRUE(s != static_cast<const char*>(nullptr));
    }
}

// The count is an upper limit: 3 of "abcdef" gives "abc", while 5 on a text that ends after two
// characters gives "ab" with length 2, so X and Y never get in.
TEST(VelorinStrTest, CountedConstructionCopiesAtMostTheTextsOwnCharacters)
{
    EXPECT_STREQ("abc", VelorinStr("abcdef", 3).c_str());
    EXPECT_EQ(3u, VelorinStr("abcdef", 3).length());
    // A count past the text's NUL stops at the NUL instead of reading on.
    const char shortText[] = {'a', 'b', '\0', 'X', 'Y'};
    VelorinStr s(shortText, 5);
    EXPECT_EQ(2u, s.length());
    EXPECT_STREQ("ab", s.c_str());
}

TEST(VelorinStrTest, AssignmentCopiesAndEmptyTextsFreeTheBuffer)
{
    VelorinStr s("abcdef");
    // Taken before s is emptied, so the check on copy below proves that it does not share the
    // buffer s gives up.
    VelorinStr copy(s);
    s = "";
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(VelorinStr().c_str(), s.c_str());
    EXPECT_STREQ("abcdef", copy.c_str());

    s = "xyz";
    s = static_cast<const char*>(nullptr);
    EXPECT_TRUE(s.isEmpty());

    s = copy;
    EXPECT_EQ(copy, s);
    // Both sides are plain character pointers here, so this compares addresses: the texts are
    // equal but each string has its own buffer.
    EXPECT_NE(copy.c_str(), s.c_str());

    // A text inside the string itself.
    s = s.c_str() + 2;
    // The source pointed into the buffer being replaced, so the assignment has to copy before it
    // releases: offset 2 of "abcdef" leaves "cdef". The self-assignment that follows must keep the
    // text for the same reason.
    EXPECT_STREQ("cdef", s.c_str());
    s = s;
    EXPECT_STREQ("cdef", s.c_str());

    s.clear();
    EXPECT_TRUE(s.isEmpty());
    s = "q";
    s.reset();
    EXPECT_TRUE(s.isEmpty());
}

TEST(VelorinStrTest, AppendingNullEmptyAndNulChangesNothing)
{
    VelorinStr s("ab");
    s += static_cast<const char*>(nullptr);
    s += "";
    // Appending a NUL must not count as a character. The text would still print as "ab" if it did,
    // so the length of 2 is checked as well.
    s += '\0';
    s += VelorinStr();
    EXPECT_STREQ("ab", s.c_str());
    EXPECT_EQ(2u, s.length());

    s += 'c';
    s += "de";
    s += VelorinStr("f");
    EXPECT_STREQ("abcdef", s.c_str());
    // The right side is the string being grown, so its old text must stay readable until it is
    // copied: 6 characters become 12.
    s += s;
    EXPECT_STREQ("abcdefabcdef", s.c_str());
    // The pointer leads into the string's own buffer, which may move as it grows. Offset 10 of 12
    // characters is "ef", which brings the length to 14.
    s += s.c_str() + 10;
    EXPECT_STREQ("abcdefabcdefef", s.c_str());
    EXPECT_EQ(14u, s.length());

    VelorinStr empty;
    empty += 'x';
    EXPECT_STREQ("x", empty.c_str());
}

TEST(VelorinStrTest, Substr)
{
    const VelorinStr s("abcdefg");
    // The text has 7 characters. A start at or past the end (7, 8) gives an empty string, and a
    // length beyond the end is cut, so 5,10 gives "fg". The last row guards against overflow: 6 +
    // 0xffffffff wraps to 5 in 32 bits, so an end computed that way would lie before the start.
    struct Case {
        unsigned pos, len;
        const char* expected;
    } cases[] = {{5, 10, "fg"}, {7, 1, ""}, {8, 1, ""}, {0, 3, "abc"}, {2, 0, ""}, {0, 100, "abcdefg"},
                 {6, 0xffffffffu, "g"}};
    for (const Case& c : cases)
        EXPECT_STREQ(c.expected, s.substr(c.pos, c.len).c_str()) << c.pos << "," << c.len;
}

TEST(VelorinStrTest, ComparisonsAndIndexing)
{
    const VelorinStr abc("abc");
    EXPECT_TRUE(abc == VelorinStr("abc"));
    EXPECT_TRUE(abc != VelorinStr("abd"));
    EXPECT_TRUE(abc != VelorinStr("ab"));
    EXPECT_TRUE(abc == "abc");
    EXPECT_TRUE(abc != "abcd");
    EXPECT_TRUE(VelorinStr("ab") < abc);
    EXPECT_TRUE(abc < VelorinStr("b"));
    EXPECT_FALSE(abc < abc);
    // The empty string sorts before any text with characters, as a prefix sorts before the longer
    // text.
    EXPECT_TRUE(VelorinStr() < abc);
    EXPECT_EQ('b', abc[1u]);
    // Index 3 equals the length and reads the terminating NUL, so indexing is valid one place past
    // the last character.
    EXPECT_EQ('\0', abc[3u]);
    EXPECT_EQ(0, strcmp(abc, "abc")); // the conversion to a character pointer
}

// ---------------------------------------------------------------------------
// VelorinStrList

TEST(VelorinStrListTest, PushCopyAndCompare)
{
    VelorinStrList list;
    EXPECT_EQ(0u, list.size());
    list.push_back("one");
    // A null still takes a place in the list, stored as an empty string, so later indexes do not
    // shift.
    list.push_back(nullptr);
    list.push_back("three");
    ASSERT_EQ(3u, list.size());
    EXPECT_STREQ("one", list[0]);
    EXPECT_STREQ("", list.getStr(1));
    EXPECT_STREQ("three", list[2]);

    VelorinStrList copy(list);
    EXPECT_TRUE(copy == list);
    copy.push_back("four");
    EXPECT_FALSE(copy == list);
    EXPECT_EQ(3u, list.size());

    VelorinStrList assigned;
    assigned = copy;
    EXPECT_TRUE(assigned == copy);

    // Same size as list and equal up to the last character of the third entry, so a comparison
    // that looked at sizes or first entries alone would pass it. The empty second entry matches
    // the one pushed as null.
    VelorinStrList other;
    other.push_back("one");
    other.push_back("");
    other.push_back("threx");
    EXPECT_FALSE(other == list);
}

TEST(VelorinStrListTest, ReserveAndResizeBounds)
{
    VelorinStrList list;
    list.push_back("a");
    // Reserving leaves the size alone. The resize to 3 then keeps "a" and fills the two new places
    // with empty strings.
    list.reserve(10);
    list.resize(3);
    ASSERT_EQ(3u, list.size());
    EXPECT_STREQ("a", list[0]);
    EXPECT_STREQ("", list[2]);
    list.resize(1);
    EXPECT_EQ(1u, list.size());
    list.resize(0);
    EXPECT_EQ(0u, list.size());

    // A count of -1 must end in std::length_error, not in a silent return. The expected texts,
    // here and for resize, are those of libstdc++'s vector, internal function name included, so
    // they are compared letter by letter and do not depend on the length of the list.
    try {
        list.reserve(-1);
        FAIL() << "no exception";
    } catch (const std::length_error& e) {
        EXPECT_STREQ("vector::reserve", e.what());
    }
    try {
        list.resize(-1);
        FAIL() << "no exception";
    } catch (const std::length_error& e) {
        EXPECT_STREQ("vector::_M_default_append", e.what());
    }
}

// Each statement runs in a child process that must die with the assertion text on its error
// output. The parentheses are escaped because the text is matched as a regular expression. With
// one entry, index 1 is the first one out of range.
TEST(VelorinStrListDeathTest, IndexPastTheEndAborts)
{
    VelorinStrList list;
    list.push_back("a");
    EXPECT_DEATH(list.getStr(1), "index < size\\(\\)");
    EXPECT_DEATH(list[5], "index < size\\(\\)");
}

// ---------------------------------------------------------------------------
// Node and frame ids

TEST(VelorinIdTest, NodeAndFrameIdsHoldTheirTexts)
{
    VelorinNodeId a("n1"), b(VelorinStr("n2")), c(a), empty;
    EXPECT_STREQ("n1", c.id());
    EXPECT_STREQ("", empty.id());
    EXPECT_TRUE(a == c);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    c = b;
    EXPECT_STREQ("n2", c.id());
    // Setting null empties the id instead of keeping the old text or storing a null pointer.
    c.setId(nullptr);
    EXPECT_STREQ("", c.id());

    VelorinFrameId f("f1"), g(VelorinStr("f2"));
    VelorinFrameId h(f);
    h = g;
    EXPECT_STREQ("f2", h.id());
    h.setId("f3");
    EXPECT_STREQ("f3", h.id());
    // h began as a copy of f and was changed twice since, and f still has its own text.
    EXPECT_STREQ("f1", f.id());
}

// ---------------------------------------------------------------------------
// VelorinServerId

TEST(VelorinServerIdTest, ParsesAtTheLastColon)
{
    // The part after the last colon is a port if it starts with a non-zero number that fits, which
    // leaves the database empty; otherwise it is the database and the port is 0. So "srv:0" names
    // a database "0", and "7549x" gives port 7549 from its leading digits. Without a colon the
    // database defaults to QUARN, and that is added to the id text. With a colon the id text stays
    // as given, even where the database is empty.
    struct Case {
        const char* text;
        const char* address;
        const char* db;
        int port;
        const char* id;
    } cases[] = {
        {"srv", "srv", "QUARN", 0, "srv:QUARN"},
        {"srv:7549", "srv", "", 7549, "srv:7549"},
        {"srv:QUARN", "srv", "QUARN", 0, "srv:QUARN"},
        {"srv:Orvantis", "srv", "Orvantis", 0, "srv:Orvantis"},
        {"srv:0", "srv", "0", 0, "srv:0"},
        {"srv:", "srv", "", 0, "srv:"},
        {":QUARN", "", "QUARN", 0, ":QUARN"},
        {":", "", "", 0, ":"},
        {"10.0.0.5:7600", "10.0.0.5", "", 7600, "10.0.0.5:7600"},
        {"10.0.0.5:7549x", "10.0.0.5", "", 7549, "10.0.0.5:7549x"},
        {"srv:-5", "srv", "", -5, "srv:-5"},
        // Too large for a port: read as a database name.
        {"srv:99999999999", "srv", "99999999999", 0, "srv:99999999999"},
        // IPv6: the last colon splits, so brackets are needed for a port.
        {"::1", ":", "", 1, "::1"},
        {"[::1]:7549", "[::1]", "", 7549, "[::1]:7549"},
        {"[fe80::1]:QUARN", "[fe80::1]", "QUARN", 0, "[fe80::1]:QUARN"},
        {"fe80::1:QUARN", "fe80::1", "QUARN", 0, "fe80::1:QUARN"},
    };
    for (const Case& c : cases) {
        VelorinServerId id(c.text);
        EXPECT_STREQ(c.address, id.getIPAddr()) << c.text;
        EXPECT_STREQ(c.db, id.getDB()) << c.text;
        EXPECT_EQ(c.port, id.getPort()) << c.text;
        EXPECT_STREQ(c.id, id.getId()) << c.text;
        EXPECT_STREQ("", id.getStorageId()) << c.text;
        EXPECT_TRUE(id.isValid()) << c.text;
    }
}

// A new id text replaces address, database and port, but the storage id is not part of that text
// and survives.
TEST(VelorinServerIdTest, SetIdKeepsTheStorageId)
{
    VelorinServerId id("srv:QUARN");
    id.setStorageId("store-1");
    id.setId("other:7549");
    EXPECT_STREQ("store-1", id.getStorageId());
    EXPECT_STREQ("other:7549", id.getId());

    VelorinServerId empty;
    // Null is parsed like a text without a colon: empty address and the default database, hence
    // ":QUARN".
    empty.setId(nullptr);
    EXPECT_STREQ("", empty.getIPAddr());
    EXPECT_STREQ("QUARN", empty.getDB());
    EXPECT_STREQ(":QUARN", empty.getId());
}

// The id text is the address followed by one suffix: the database if there is one, otherwise the
// port if it is not 0. A database therefore hides port 7549 in "host:QUARN". With neither address
// nor database the port is written even when 0, giving ":0".
TEST(VelorinServerIdTest, BuildsTheIdTextFromItsParts)
{
    EXPECT_STREQ("host", VelorinServerId(nullptr, "host", 0).getId());
    EXPECT_STREQ("host", VelorinServerId("", "host", 0).getId());
    EXPECT_STREQ("host:QUARN", VelorinServerId("QUARN", "host", 0).getId());
    EXPECT_STREQ("host:QUARN", VelorinServerId("QUARN", "host", 7549).getId());
    EXPECT_STREQ("host:7549", VelorinServerId(nullptr, "host", 7549).getId());
    EXPECT_STREQ(":0", VelorinServerId(nullptr, nullptr, 0).getId());
    EXPECT_STREQ("host", VelorinServerId(0, "host").getId());
    EXPECT_STREQ("host:7549", VelorinServerId(7549, "host").getId());
    EXPECT_STREQ(":0", VelorinServerId().getId());

    // Each setter of a part shows up in the id text at once. Setting the database replaces ":7600"
    // by ":DB", while the storage id leaves the text as it was.
    VelorinServerId id(nullptr, "host", 0);
    id.setPort(7600);
    EXPECT_STREQ("host:7600", id.getId());
    id.setDB("DB");
    EXPECT_STREQ("host:DB", id.getId());
    id.setIPAddr("other");
    EXPECT_STREQ("other:DB", id.getId());
    id.setStorageId("s");
    EXPECT_STREQ("other:DB", id.getId());

    // An over-long text is cut to the 1023 characters that fit.
    VelorinServerId longId(nullptr, std::string(2000, 'h').c_str(), 1);
    EXPECT_EQ(1023u, strlen(longId.getId()));
}

TEST(VelorinServerIdTest, ValidityAndEquality)
{
    EXPECT_FALSE(VelorinServerId().isValid());
    EXPECT_FALSE(VelorinServerId("").isValid());
    // An address is not required: a port alone makes the id valid, and so does a storage id alone
    // further down.
    EXPECT_TRUE(VelorinServerId(7549, nullptr).isValid());
    VelorinServerId storageOnly;
    storageOnly.setStorageId("s");
    EXPECT_TRUE(storageOnly.isValid());

    // The id text is not compared.
    EXPECT_TRUE(VelorinServerId("srv:7549") == VelorinServerId("srv:7549x"));
    VelorinServerId parsed("srv");
    // Built from parts but equal to the parsed "srv", because parsing filled in the same default
    // database and port 0. A storage id on one side is then enough to make them differ.
    VelorinServerId built("QUARN", "srv", 0);
    EXPECT_TRUE(parsed == built);
    built.setStorageId("s");
    EXPECT_FALSE(parsed == built);
    EXPECT_FALSE(VelorinServerId("srv:7549") == VelorinServerId("srv:7550"));
    EXPECT_FALSE(VelorinServerId("srv:A") == VelorinServerId("srv:B"));
    EXPECT_FALSE(VelorinServerId("srv:A") == VelorinServerId("srw:A"));

    VelorinServerId copy(built);
    EXPECT_TRUE(copy == built);
    VelorinServerId assigned;
    assigned = built;
    EXPECT_TRUE(assigned == built);
    EXPECT_STREQ(built.getId(), assigned.getId());
}

// ---------------------------------------------------------------------------
// VelorinOS

TEST(VelorinOSTest, TypeNames)
{
    // Names match without regard to case but otherwise exactly: the trailing space in "Linux "
    // makes it unknown. Null is accepted and is unknown too.
    struct Case {
        const char* text;
        VelorinOS::OsType type;
    } cases[] = {{"Linux", VelorinOS::OS_LINUX},     {"linux", VelorinOS::OS_LINUX},
                 {"IRIX", VelorinOS::OS_IRIX},       {"windowsnt", VelorinOS::OS_WINNT},
                 {"MacOSX", VelorinOS::OS_MACOSX},   {"Unknown", VelorinOS::OS_UNKNOWN},
                 {"Linux ", VelorinOS::OS_UNKNOWN},  {"", VelorinOS::OS_UNKNOWN},
                 {nullptr, VelorinOS::OS_UNKNOWN}};
    for (const Case& c : cases)
        EXPECT_EQ(c.type, VelorinOS::strToOsType(c.text)) << (c.text ? c.text : "(null)");

    EXPECT_STREQ("Unknown", VelorinOS::OsTypeStr(VelorinOS::OS_UNKNOWN));
    // The name given back has its own spelling, "Irix", whatever the case of the text that was
    // parsed.
    EXPECT_STREQ("Irix", VelorinOS::OsTypeStr(VelorinOS::OS_IRIX));
    EXPECT_STREQ("Linux", VelorinOS::OsTypeStr(VelorinOS::OS_LINUX));
    EXPECT_STREQ("WindowsNT", VelorinOS::OsTypeStr(VelorinOS::OS_WINNT));
    EXPECT_STREQ("MacOSX", VelorinOS::OsTypeStr(VelorinOS::OS_MACOSX));
    // Values cast from outside the enumeration, on either side of it, must give "Unknown" and not
    // index past a table of names.
    EXPECT_STREQ("Unknown", VelorinOS::OsTypeStr(static_cast<VelorinOS::OsType>(7)));
    EXPECT_STREQ("Unknown", VelorinOS::OsTypeStr(static_cast<VelorinOS::OsType>(-1)));

#ifdef _WIN32
    EXPECT_EQ(VelorinOS::OS_WINNT, VelorinOS::getOSType());
#else
    EXPECT_EQ(VelorinOS::OS_LINUX, VelorinOS::getOSType());
#endif
    EXPECT_STREQ("unknown", VelorinOS::getOSVersion().c_str());
}

// Linux only: compares with the password and group databases (pwd.h, grp.h).
#ifndef _WIN32
TEST(VelorinOSTest, UserAndGroup)
{
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(nullptr, pw);
    // Copied at once, because getpwuid returns static storage that a later lookup, such as one
    // inside getUserId, may overwrite.
    const std::string user = pw->pw_name;

    EXPECT_EQ(user, VelorinOS::getUserId().c_str());
    VelorinOS::setUserId("render-farm");
    EXPECT_STREQ("render-farm", VelorinOS::getUserId().c_str());
    // Null withdraws the override, so the name of the effective user is reported again. Without
    // this the override would last into later tests of the process.
    VelorinOS::setUserId(nullptr);
    EXPECT_EQ(user, VelorinOS::getUserId().c_str());

    const VelorinStr group = VelorinOS::getGroupId();
    EXPECT_FALSE(group.isEmpty());
    EXPECT_NE(nullptr, getgrnam(group.c_str())) << group.c_str();
}
#endif

TEST(VelorinOSTest, LoopBackAddresses)
{
    struct Case {
        const char* ip;
        bool loopback;
    } cases[] = {{"localhost", true},         {"127.0.0.1", true},         {"::127.0.0.1", true},
                 {"::1", true},               {"::ffff:127.0.0.1", true},  {"::FFFF:127.0.0.1", true},
                 {"LOCALHOST", false},        {"127.0.0.2", false},        {"0:0:0:0:0:0:0:1", false},
                 {"", false},                 {nullptr, false},            {"10.0.0.1", false}};
    for (const Case& c : cases)
        EXPECT_EQ(c.loopback, VelorinOS::isLoopBackIP(c.ip)) << (c.ip ? c.ip : "(null)");
}

TEST(VelorinOSTest, LocalAddresses)
{
    clientTest::NetworkScope network;
    char host[256] = {};
    // The buffer is zeroed and one byte is held back, so the name is terminated even if
    // gethostname cuts it without adding a NUL.
    ASSERT_EQ(0, gethostname(host, sizeof host - 1));

    EXPECT_STREQ(host, VelorinOS::getHostName().c_str());
    EXPECT_TRUE(VelorinOS::isLocalIP("localhost"));
    EXPECT_TRUE(VelorinOS::isLocalIP("127.0.0.1"));
    EXPECT_TRUE(VelorinOS::isLocalIP(host));
    // This address is reserved for documentation and names under .invalid do not resolve, so
    // neither can belong to the test machine.
    EXPECT_FALSE(VelorinOS::isLocalIP("192.0.2.1"));
    EXPECT_FALSE(VelorinOS::isLocalIP("not-this-host.invalid"));
    EXPECT_FALSE(VelorinOS::isLocalIP(nullptr));
}

// Linux only: adds a veth link in a network namespace of its own.
#ifndef _WIN32
TEST(VelorinOSTest, AddressesOfLocalInterfacesAreLocal)
{
    VelorinTest::NetNamespace ns;
    VELORIN_NETNS_OR_SKIP(ns);
    ASSERT_TRUE(ns.ip("link add vl0 type veth peer name vl1"));
    ASSERT_TRUE(ns.ip("addr add 10.99.0.1/24 dev vl0"));
    ASSERT_TRUE(ns.ip("link set vl0 up"));
    // A veth end has a carrier only while its peer is up too, so vl1 must be raised although it
    // gets no address.
    ASSERT_TRUE(ns.ip("link set vl1 up"));
    // Only running interfaces count: the link must be running before the
    // first question.
    ASSERT_TRUE(ns.linkRunning("vl0"));

    clientTest::NetworkScope network;
    ns.run([] {
        EXPECT_TRUE(VelorinOS::isLocalIP("10.99.0.1"));
        EXPECT_TRUE(VelorinOS::isLocalIP("::ffff:10.99.0.1"));
        EXPECT_FALSE(VelorinOS::isLocalIP("10.99.0.2"));
    });
    // The interface list is read at each question: gone with the address.
    ASSERT_TRUE(ns.ip("addr del 10.99.0.1/24 dev vl0"));
    ns.run([] { EXPECT_FALSE(VelorinOS::isLocalIP("10.99.0.1")); });
}
#endif

// ---------------------------------------------------------------------------
// VelorinServerInfo

TEST(VelorinServerInfoTest, DefaultInfoShowsTheDefaultDescription)
{
    VelorinServerInfo info;
    EXPECT_EQ(2020, info.getVersionMajor());
    EXPECT_EQ(1, info.getVersionMinor());
    EXPECT_EQ(0, info.getVersionMaint());
    EXPECT_EQ(201, info.getDaemonInfo().getVersionBuildNumber());
    EXPECT_STREQ("", info.getHostname());
    EXPECT_STREQ("", info.getStorageId());
    EXPECT_TRUE(info.getDaemonInfo() == VelorinDaemonInfo());
}

TEST(VelorinServerInfoTest, ReadsAndChangesItsOwnCopy)
{
    VelorinDaemonInfo d;
    d.setMetadataIP(0, "10.0.0.5");
    // A second address, to show that the server id built below takes the one at index 0.
    d.setMetadataIP(1, "10.0.0.6");
    d.setHostName("srv");
    d.setDisplayName("Server");
    d.setDatabase("QUARN");
    d.setNodePort(7600);
    d.setHostUUID("uuid");
    d.setProduct("Velorin");
    d.setVendor("Quenvale");
    d.setProductVersionMajorNumber(3);
    d.setProductVersionMinorNumber(4);
    d.setProductVersionMaintNumber(5);
    d.setProductBuildNumber(6);
    d.setProductVersionString("3.4.5");

    VelorinServerInfo info(d);
    EXPECT_STREQ("srv", info.getHostname());
    EXPECT_STREQ("Server", info.getDisplayName());
    EXPECT_STREQ("uuid", info.getHostUUID());
    EXPECT_STREQ("Velorin", info.getProduct());
    EXPECT_STREQ("Quenvale", info.getVendor());
    EXPECT_EQ(3, info.getProductVersionMajor());
    EXPECT_EQ(4, info.getProductVersionMinor());
    EXPECT_EQ(5, info.getProductVersionMaint());
    EXPECT_EQ(6, info.getProductBuild());
    EXPECT_STREQ("3.4.5", info.getProductVersionStr());
    EXPECT_STREQ("QUARN", info.getDatabase());

    VelorinServerId id = info.getId();
    EXPECT_STREQ("10.0.0.5", id.getIPAddr());
    EXPECT_STREQ("QUARN", id.getDB());
    EXPECT_EQ(7600, id.getPort());
    EXPECT_STREQ("", id.getStorageId());
    // Changes the caller's id object alone; the info still reports an empty storage id.
    id.setStorageId("changed");
    EXPECT_STREQ("", info.getStorageId());

    info.setStorageId("store-9");
    EXPECT_STREQ("store-9", info.getId().getStorageId());
    // The info holds its own copy of the description, so d is unaffected by its setters. The last
    // check of this test repeats this for the database.
    EXPECT_STREQ("", d.getStorageId());

    info.setDatabase("ZZ");
    info.setVendor("V");
    info.setProduct("P");
    info.setProductVersionMajor(7);
    info.setProductVersionMinor(8);
    info.setProductVersionMaint(9);
    info.setProductBuild(10);
    info.setProductVersionStr("7.8.9");
    EXPECT_STREQ("ZZ", info.getDatabase());
    EXPECT_STREQ("V", info.getVendor());
    EXPECT_STREQ("P", info.getProduct());
    EXPECT_EQ(7, info.getProductVersionMajor());
    EXPECT_EQ(8, info.getProductVersionMinor());
    EXPECT_EQ(9, info.getProductVersionMaint());
    EXPECT_EQ(10, info.getProductBuild());
    EXPECT_STREQ("7.8.9", info.getProductVersionStr());
    EXPECT_STREQ("QUARN", d.getDatabase());
}

TEST(VelorinServerInfoTest, EqualityCopiesAndIdentity)
{
    VelorinDaemonInfo d;
    d.setMetadataIP(0, "10.0.0.5");
    d.setDatabase("QUARN");
    d.setStorageId("store-1");

    VelorinServerInfo a(d), b(d);
    EXPECT_TRUE(a == b);
    // Equality covers descriptive fields such as the product, not just the identity of the server.
    b.setProduct("other");
    EXPECT_FALSE(a == b);

    VelorinServerInfo c(a);
    EXPECT_TRUE(c == a);
    c = b;
    EXPECT_TRUE(c == b);
    // Assigning a plain description replaces everything c took from b, the product included, so c
    // equals a again.
    c = d;
    EXPECT_TRUE(c == a);
    c = c;
    EXPECT_TRUE(c == a);

    // Identity is looser than equality: b differs in its product yet is the same server.
    EXPECT_TRUE(a.isSameServer(b));
    VelorinServerId id("10.0.0.9:QUARN");
    id.setStorageId("store-1");
    EXPECT_TRUE(a.isSameServer(id));
    id.setStorageId("store-2");
    EXPECT_FALSE(a.isSameServer(id));
}

} // namespace
