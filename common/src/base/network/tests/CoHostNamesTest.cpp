/*
 * Checks how host names and addresses are classified and tidied, looked up in both directions, and
 * given up when the resolver hangs. Cases that need their own name-service files are DISABLED_
 * cases of HostNamesNs: a plain test starts them in a child process, where ENTER_PRIVATE_HOSTS
 * installs the files, so the parent keeps the machine's name service. A skip in the child is found
 * in its output and becomes a skip of the parent test.
 */
#include "CoException.h"
#include "CoIoTcpDescriptor.h"
#include "CoNetworkHostResolver.h"
#include "../../osal/tests/LogCapture.h"
#include "childProcess.h"
#include "privateHosts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Velorin;
using VelorinTest::LogCapture;

namespace {

typedef CoIoTcpDescriptor T;

std::string label(size_t n, char c = 'a')
{
    return std::string(n, c);
}

// Runs a DISABLED_ case of this binary in a child process; skips the calling
// test when not root.
#define RUN_AS_ROOT_CHILD(name, env)                                                  \
    do {                                                                           \
        if (geteuid() != 0)                                                        \
            GTEST_SKIP() << "needs root for private name-service files";           \
        VelorinTest::ChildResult r = VelorinTest::runChild("HostNamesNs." name, env); \
        if (r.output.find("[  SKIPPED ]") != std::string::npos)                    \
            GTEST_SKIP() << r.output;                                              \
        EXPECT_TRUE(r.exitedWith(0)) << r.output;                                  \
        EXPECT_NE(std::string::npos, r.output.find("[  PASSED  ] 1 test")) << r.output; \
    } while (0)

// Left as bare statements, not wrapped in do/while, because var must live in the calling test's
// scope until that test returns. GTEST_SKIP also returns from the function it stands in, which a
// helper function could not do for its caller.
#define ENTER_PRIVATE_HOSTS(var, hosts, name, swallow)                  \
    VelorinTest::PrivateHosts var(hosts, name, swallow);                \
    if (!var.error().empty())                                           \
        GTEST_SKIP() << "no private name-service files: " << var.error()

const char* const HOSTS = "127.0.0.1 localhost\n"
                          "127.0.0.7 velorin-a.studio.example velorin-a\n"
                          "127.0.0.8 velorin-b\n";

} // namespace

// Length counts per label and for the whole text. Four labels of 63 with three dots make 4 * 63 +
// 3 = 255 characters; the added "b" gives 256 and also makes the last label 64 long, so that case
// breaks both limits.
TEST(HostNames, AddressTypes)
{
    struct Case {
        std::string text;
        T::AddressType type;
    } cases[] = {
        {"192.168.1.20", T::AT_IPV4},
        {"::1", T::AT_IPV6},
        {"::ffff:10.1.2.3", T::AT_IPV6},
        {"fe80::1:2", T::AT_IPV6},
        {"a", T::AT_HOSTNAME},
        {"render-07.studio.example", T::AT_HOSTNAME},
        {"1host", T::AT_HOSTNAME},
        {"300.1.1.1", T::AT_HOSTNAME},  // labels of digits are names
        {label(63), T::AT_HOSTNAME},
        {label(64), T::AT_UNKNOWN},
        // 255 characters in four labels of 63: still a name; one more is not.
        {label(63) + "." + label(63) + "." + label(63) + "." + label(63), T::AT_HOSTNAME},
        {label(63) + "." + label(63) + "." + label(63) + "." + label(63) + "b", T::AT_UNKNOWN},
        {"-render", T::AT_UNKNOWN},
        {"render-", T::AT_UNKNOWN},
        {"a..b", T::AT_UNKNOWN},
        {"host.", T::AT_UNKNOWN},
        {"under_score", T::AT_UNKNOWN},
        {"white space", T::AT_UNKNOWN},
    };
    LogCapture log;
    for (const Case& c : cases)
        EXPECT_EQ(c.type, T::getAddrType(c.text.c_str())) << c.text;
    EXPECT_TRUE(log.has(CoMsg::LEVEL_WARN, "Invalid host name or address: '-render'"));

    // The first capture already holds the warnings from the table, so a second one shows that
    // empty and null text are refused without a message.
    LogCapture quiet;
    EXPECT_EQ(T::AT_UNKNOWN, T::getAddrType(""));
    EXPECT_EQ(T::AT_UNKNOWN, T::getAddrType(nullptr));
    EXPECT_EQ(0u, quiet.count());
}

TEST(HostNames, Tidying)
{
    const char* mapped = "::FFFF:10.1.2.3";
    EXPECT_STREQ("10.1.2.3", T::skipIPv4InIPv6Prefix(mapped));
    // Comparing const char pointers with EXPECT_EQ checks the address, not the text: without a
    // full prefix the function must return the very pointer it was given. "::ffff" and "::ffff1:2"
    // only begin like the prefix, as the colon after it is absent.
    for (const char* same : {"::1", "::ffff", "10.1.2.3", "::ffff1:2"})
        EXPECT_EQ(same, T::skipIPv4InIPv6Prefix(same));
    EXPECT_EQ(nullptr, T::skipIPv4InIPv6Prefix(nullptr));

    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"render.studio.example", "render"},
        {"10.1.2.3", "10.1.2.3"},
        {"render", "render"},
        {"7th.floor", "7th"},
        {"", ""},
        {"::1", "::1"},
    };
    for (const Case& c : cases) {
        std::string name = c.in;
        T::makeDisplayableHostName(name);
        EXPECT_EQ(c.out, name) << c.in;
    }
}

TEST(HostNames, NumericAndLoopbackLookups)
{
    EXPECT_EQ("127.0.0.1", T::getIpAddrFromHostName("127.0.0.1"));
    EXPECT_EQ("::1", T::getIpAddrFromHostName("::1"));
    std::string ip;
    // Either address family is accepted, since the machine's own name service decides which one
    // localhost gives first.
    ASSERT_TRUE(T::getIpAddrFromHostName("localhost", ip));
    EXPECT_TRUE(ip == "127.0.0.1" || ip == "::1") << ip;

    // No name at all: refused by the resolver itself.
    EXPECT_THROW(T::getIpAddrFromHostName(nullptr), CoException);
    LogCapture log;
    ip = "kept";
    EXPECT_FALSE(T::getIpAddrFromHostName(nullptr, ip));
    EXPECT_EQ("kept", ip);
    ASSERT_EQ(1u, log.count());
    // A find() result of 0 means that the message starts with this text; what follows comes from
    // the system and is not compared.
    EXPECT_EQ(0u, log.records()[0].text.find("Could not resolve '(null)': "));

    std::string name;
    EXPECT_FALSE(T::getHostNameFromIpAddr(nullptr, name, false));
    EXPECT_TRUE(T::getHostName(name));
    EXPECT_FALSE(name.empty());
}

// Host name, reverse look-ups and the local address cache against private
// name-service files.
TEST(HostNamesNs, DISABLED_LocalHostNameAndAddress)
{
    ENTER_PRIVATE_HOSTS(hosts, HOSTS, "velorin-a.studio.example", false);

    // The domain is cut, except for ".local" names.
    EXPECT_EQ("velorin-a", T::getHostName());
    ASSERT_TRUE(hosts.setHostName("velorin-a.local"));
    EXPECT_EQ("velorin-a.local", T::getHostName());
    // The exception also covers names that merely continue after ".local", so this one keeps its
    // domain too.
    ASSERT_TRUE(hosts.setHostName("velorin-a.localdomain"));
    EXPECT_EQ("velorin-a.localdomain", T::getHostName());

    // The local domain is left out of names found for addresses.
    ASSERT_TRUE(hosts.setHostName("velorin-a.studio.example"));
    // The hosts file gives the full name for this address. Its domain is dropped because it equals
    // that of the host name, which therefore had to be set back first.
    EXPECT_EQ("velorin-a", T::getHostNameFromIpAddr("127.0.0.7", true));
    std::string name;
    EXPECT_TRUE(T::getHostNameFromIpAddr("127.0.0.99", name, false));
    EXPECT_EQ("127.0.0.99", name);  // no name: numeric
    LogCapture log;
    // With true as the last argument an address without a name is a failure, not a numeric answer.
    EXPECT_FALSE(T::getHostNameFromIpAddr("127.0.0.99", name, true));
    ASSERT_EQ(1u, log.count());
    EXPECT_EQ(0u, log.records()[0].text.find("Could not get host name of '127.0.0.99': "));

    // Looked up once, then answered from the cache within the minute.
    ASSERT_TRUE(hosts.setHostName("velorin-a"));
    EXPECT_EQ("127.0.0.7", T::getLocalIP());
    ASSERT_TRUE(hosts.setHostName("velorin-b"));
    EXPECT_EQ("127.0.0.7", T::getLocalIP());
    T::resetCachedValues();
    EXPECT_EQ("127.0.0.8", T::getLocalIP());

    // A failing look-up keeps what the cache had.
    ASSERT_TRUE(hosts.setHostName("velorin-unknown"));
    T::resetCachedValues();
    std::string ip = "kept";
    EXPECT_FALSE(T::getLocalIP(ip));
    EXPECT_EQ("kept", ip);
    EXPECT_THROW(T::getLocalIP(), CoException);
}

TEST(HostNames, LocalHostNameAndAddress)
{
    RUN_AS_ROOT_CHILD("DISABLED_LocalHostNameAndAddress", {});
}

TEST(HostResolver, ResolvesLoopbackNames)
{
    LogCapture log;
    EXPECT_TRUE(CoNetworkHostResolver::canResolve("localhost"));
    EXPECT_TRUE(log.has(CoMsg::LEVEL_DEBUG, "Got IP 127.0.0.1 for host localhost"));
    EXPECT_TRUE(CoNetworkHostResolver::canResolve("127.0.0.1"));
    EXPECT_FALSE(CoNetworkHostResolver::canResolve(nullptr));
    EXPECT_TRUE(CoNetworkHostResolver::canResolveAsync("localhost"));
    EXPECT_TRUE(log.has(CoMsg::LEVEL_DEBUG, "Status of resolve thread: Online"));
}

// A look-up that hangs in the resolver: the caller gives up at its time-out
// while the look-up thread stays blocked, and the process goes on resolving
// and allocating.
TEST(HostNamesNs, DISABLED_HangingLookUpTimesOut)
{
    ENTER_PRIVATE_HOSTS(hosts, HOSTS, "velorin-a", true);
    LogCapture log;

    EXPECT_TRUE(CoNetworkHostResolver::canResolveAsync("velorin-b"));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(CoNetworkHostResolver::canResolveAsync("velorin-hangs"));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The parent test sets KZ_ASYNC_RESOLVE_TIMEOUT to 1, and the bound of 900 ms leaves some room
    // below one second. The upper bound stays under the 30 s of the look-up, so a caller that
    // simply waited for it to finish would fail here.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(20));  // the look-up itself hangs 30 s
    EXPECT_TRUE(log.has(CoMsg::LEVEL_DEBUG, "Status of resolve thread: Unknown"));
    EXPECT_TRUE(log.has(CoMsg::LEVEL_DEBUG, "Sleeping until resolve is done..."));

    // Each round allocates 1000 blocks of 4096 bytes, about 4 MB, and frees them at its end. This
    // would stall if the blocked thread held a lock of the heap or the resolver.
    for (int i = 0; i < 3; ++i) {
        std::vector<std::unique_ptr<char[]>> blocks;
        for (int j = 0; j < 1000; ++j)
            blocks.emplace_back(new char[4096]);
        EXPECT_TRUE(CoNetworkHostResolver::canResolve("velorin-a"));
        EXPECT_EQ("127.0.0.8", CoIoTcpDescriptor::getIpAddrFromHostName("velorin-b"));
    }
    EXPECT_TRUE(CoNetworkHostResolver::canResolveAsync("velorin-a"));
}

TEST(HostResolver, HangingLookUpTimesOut)
{
    // The parentheses around the environment keep the preprocessor from splitting the macro
    // argument at the commas inside the braces.
    RUN_AS_ROOT_CHILD("DISABLED_HangingLookUpTimesOut",
                      (VelorinTest::ChildEnv{{"KZ_ASYNC_RESOLVE_TIMEOUT", "1"}, {"KZ_ASYNC_SLEEP", "0.1"}}));
}
