/*
 * Checks how network interfaces are described, admitted and ranked, first on hand-built values and
 * then against real links. The host tests build veth pairs with the ip command, point the
 * configuration at a scratch file, and compare a dispatcher's list for each type, and the events
 * it sends to recording observers, with the expected ones. Links and configuration path must be in
 * place before a dispatcher is asked for its lists. Observers live on the stack, so a test takes
 * them off the dispatcher before they go out of scope.
 */
#include "CoFileMonitor.h"
#include "CoNetwork.h"
#include "CoNetworkConfig.h"
#include "CoNetworkDispatcher.h"
#include "CoNetworkInterface.h"
#include "netTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

using Velorin::CoNetworkConfig;
using Velorin::CoNetworkDispatcher;
using Velorin::CoNetworkInterface;
using netTest::ScratchDir;
using netTest::sh;
using netTest::waitUntil;
using netTest::writeFile;

namespace {

typedef CoNetworkInterface I;
typedef CoNetworkDispatcher D;

// --- Interfaces, entries and texts ------------------------------------------------

TEST(NetworkInterface, AttributeTexts)
{
    // An OR of flags carries no order, so the order of the words is fixed by the function itself:
    // ipv4, multicast, gateway here, and loopback ahead of ipv6 below.
    EXPECT_EQ("ipv4|multicast|gateway", I::getAttributesStr(I::ATTRIBUTES_IPV4 | I::ATTRIBUTES_MULTICAST |
                                                             I::ATTRIBUTES_GATEWAY));
    EXPECT_EQ("loopback|ipv6", I::getAttributesStr(I::ATTRIBUTES_LOOPBACK | I::ATTRIBUTES_IPV6));
    // The empty mask and the full mask have words of their own instead of an empty text or a list
    // of all the flags.
    EXPECT_EQ("none", I::getAttributesStr(0));
    EXPECT_EQ("any", I::getAttributesStr(I::ATTRIBUTES_ANY));
    // A bit without a word contributes an empty word.
    EXPECT_EQ("ipv4|", I::getAttributesStr(I::ATTRIBUTES_IPV4 | 0x100));
    EXPECT_EQ("gateway", I::getAttributeStr(I::ATTRIBUTES_GATEWAY));
    // Unlike the mask version, the single-attribute version gives an empty text for a value that
    // has no word of its own.
    EXPECT_EQ("", I::getAttributeStr(static_cast<I::Attributes>(3)));

    // Parsing is not the exact inverse of printing. "gateway" is a printed word but does not
    // parse, matching is case-sensitive ("IPV4" fails), and an unknown word gives the same value
    // as "none", so a caller cannot tell the two apart.
    const struct {
        const char* text;
        I::Attributes value;
    } words[] = {{"loopback", I::ATTRIBUTES_LOOPBACK}, {"ipv4", I::ATTRIBUTES_IPV4},
                 {"ipv6", I::ATTRIBUTES_IPV6},         {"multicast", I::ATTRIBUTES_MULTICAST},
                 {"any", I::ATTRIBUTES_ANY},           {"gateway", I::ATTRIBUTES_NONE},
                 {"none", I::ATTRIBUTES_NONE},         {"IPV4", I::ATTRIBUTES_NONE}};
    for (const auto& w : words)
        EXPECT_EQ(w.value, I::getAttributeFromStr(w.text)) << w.text;
    // A null text is accepted and treated like an unknown word.
    EXPECT_EQ(I::ATTRIBUTES_NONE, I::getAttributeFromStr(nullptr));
}

// Each unequal case changes one constructor argument of the base, in argument order, so a
// comparison that ignored a field would fail on exactly that field's line. Change detection in a
// refresh depends on such differences being seen, for example when only the gateway flag moves.
TEST(NetworkInterface, EqualityCoversEveryField)
{
    const I base("eth0", I::ATTRIBUTES_IPV4, "10.0.0.1", "255.0.0.0", 1000);
    EXPECT_TRUE(base == I("eth0", I::ATTRIBUTES_IPV4, "10.0.0.1", "255.0.0.0", 1000));
    EXPECT_FALSE(base == I("eth1", I::ATTRIBUTES_IPV4, "10.0.0.1", "255.0.0.0", 1000));
    EXPECT_FALSE(base == I("eth0", I::ATTRIBUTES_IPV4 | I::ATTRIBUTES_GATEWAY, "10.0.0.1", "255.0.0.0", 1000));
    EXPECT_FALSE(base == I("eth0", I::ATTRIBUTES_IPV4, "10.0.0.2", "255.0.0.0", 1000));
    EXPECT_FALSE(base == I("eth0", I::ATTRIBUTES_IPV4, "10.0.0.1", "255.255.0.0", 1000));
    EXPECT_FALSE(base == I("eth0", I::ATTRIBUTES_IPV4, "10.0.0.1", "255.0.0.0", 10000));
    // Null texts become empty strings, so callers such as names() below can build a std::string
    // from getName() directly.
    const I empty(nullptr, 0, nullptr, nullptr, 0);
    EXPECT_STREQ("", empty.getName());
    EXPECT_STREQ("", empty.getIP());
}

TEST(NetworkDispatcher, TypeTexts)
{
    // The text returned by getTypeStr lives until the end of the full expression, so the c_str()
    // pointer stays valid while getTypeFromStr reads it.
    for (D::Type type : {D::TYPE_ALL, D::TYPE_METADATA, D::TYPE_DATA, D::TYPE_MULTICAST})
        EXPECT_EQ(type, D::getTypeFromStr(D::getTypeStr(type).c_str()));
    // The round trip would also pass with other consistent spellings; this pins one actual word.
    EXPECT_EQ("multicast", D::getTypeStr(D::TYPE_MULTICAST));
}

// A lower weight ranks earlier. Loopback is 0 and is admitted whatever the names say. Without
// names a gateway gets 1 and other interfaces 2. With names the weight is the 1-based position of
// the matching name.
TEST(NetworkDispatcher, EntryWeights)
{
    I loopback("lo", I::ATTRIBUTES_LOOPBACK | I::ATTRIBUTES_IPV4, "127.0.0.1", "255.0.0.0", 1000);
    I eth0("eth0", I::ATTRIBUTES_IPV4, "10.0.0.1", "255.0.0.0", 1000);
    I eth1("eth1", I::ATTRIBUTES_IPV4, "10.1.0.1", "255.0.0.0", 1000);
    I eth2("eth2", I::ATTRIBUTES_IPV4, "10.2.0.1", "255.0.0.0", 1000);
    I gateway("eth3", I::ATTRIBUTES_IPV4 | I::ATTRIBUTES_GATEWAY, "10.3.0.1", "255.0.0.0", 1000);

    // With ranked, eth2 gets 1 and eth1 gets 2. The "*" stands third, so an unnamed gateway gets 3
    // and other unnamed interfaces get 4. The list only has no "*", so what it does not name is
    // refused.
    const D::Names none, ranked{"eth2", "eth1", "*"}, only{"eth2"};
    const struct {
        I* interface;
        // A null pointer and an empty list mean the same here: no restriction by name.
        const D::Names* names;
        bool admitted;
        unsigned int weight;
    } cases[] = {
        {&loopback, &only, true, 0}, {&loopback, nullptr, true, 0}, {&eth0, nullptr, true, 2},
        {&eth0, &none, true, 2},     {&gateway, &none, true, 1},    {&eth2, &ranked, true, 1},
        {&eth1, &ranked, true, 2},   {&eth0, &ranked, true, 4},     {&gateway, &ranked, true, 3},
        {&eth2, &only, true, 1},     {&eth0, &only, false, 0},      {&gateway, &only, false, 0},
    };
    for (const auto& c : cases) {
        D::Entry entry;
        EXPECT_EQ(c.admitted, D::Entry::create(entry, c.interface, c.names)) << c.interface->getName();
        // Weight and interface are compared only after a successful create; for a refused
        // interface the result alone counts.
        if (c.admitted) {
            EXPECT_EQ(c.weight, entry.getWeight()) << c.interface->getName();
            // The entry hands back the very pointer it was created with, not a copy, so the
            // interface has to outlive the entry.
            EXPECT_EQ(c.interface, entry.getInterface());
        }
    }
}

// --- Dispatchers on hosts made in network namespaces -------------------------------

// lo; a0 (IPv4 and IPv6, multicast) paired with a1 (IPv4, multicast off); ib0
// and c0 (IPv4, multicast), each paired with a link without addresses; the
// default route on a0.
void makeHost()
{
    // veth links exist only in pairs, so three commands give six links. p0 and p1 get no address
    // and therefore never show up in a list.
    for (const char* pair : {"a0 type veth peer name a1", "ib0 type veth peer name p0", "c0 type veth peer name p1"})
        ASSERT_TRUE(sh(std::string("ip link add ") + pair));
    for (const char* link : {"a0", "a1", "ib0", "p0", "c0", "p1"}) {
        // This has to come before the link goes up. Otherwise the kernel would give each link an
        // fe80 address of its own, and the address counts in the tests below would no longer hold.
        ASSERT_TRUE(sh(std::string("ip link set ") + link + " addrgenmode none"));
        ASSERT_TRUE(sh(std::string("ip link set ") + link + " up"));
    }
    // Takes a1 out of the multicast list while it stays in the others.
    ASSERT_TRUE(sh("ip link set a1 multicast off"));
    ASSERT_TRUE(sh("ip addr add 10.71.0.1/24 dev a0"));
    // nodad skips duplicate address detection, so the address is usable at once instead of being
    // tentative for a while.
    ASSERT_TRUE(sh("ip -6 addr add fd71::1/64 dev a0 nodad"));
    ASSERT_TRUE(sh("ip addr add 10.72.0.1/24 dev a1"));
    // The /16 prefix differs from the /24 of the other links, so that the netmask check cannot
    // pass with a fixed value.
    ASSERT_TRUE(sh("ip addr add 10.73.0.1/16 dev ib0"));
    ASSERT_TRUE(sh("ip addr add 10.74.0.1/24 dev c0"));
    // This is an IPv4 route, yet the tests expect the gateway flag on the IPv6 address of a0 too:
    // the flag follows the link, not the address family.
    ASSERT_TRUE(sh("ip route add default dev a0"));
}

// The configuration of the child: a scratch file, missing until written.
class ConfigFile {
public:
    ConfigFile() : _path(_dir / "network.cfg")
    {
        ::setenv("KZ_NETWORK_CFG_FILE", _path.c_str(), 1);
        // Drops values read under an earlier path, so that the next access reads from this one.
        CoNetworkConfig::getInstance().reset(false);
    }
    // The body runs before the members are destroyed, so the configuration is reset while the
    // scratch directory still exists.
    ~ConfigFile() { CoNetworkConfig::getInstance().reset(false); }

    // Takes the "Key=value" text for the section body, for example "Data=a0". The reset comes
    // after the write; done earlier, a read in between could bring the old content back.
    void write(const std::string& interfaces)
    {
        writeFile(_path, "[Interfaces]\n" + interfaces + "\n");
        CoNetworkConfig::getInstance().reset(false);
    }
    const std::string& path() const { return _path; }
    const ScratchDir& dir() const { return _dir; }

private:
    // Must stay declared before _path: members are initialised in declaration order, and _path is
    // built from _dir.
    ScratchDir _dir;
    std::string _path;
};

// Gives one name per address, not per link, in the dispatcher's order. A link with two addresses
// appears twice, which is why the expected lists contain "lo" and "a0" in pairs.
std::vector<std::string> names(D& dispatcher, D::Type type)
{
    std::vector<CoNetworkInterface> list;
    EXPECT_TRUE(dispatcher.getInterfaces(list, type));
    std::vector<std::string> result;
    for (const CoNetworkInterface& i : list)
        result.push_back(i.getName());
    return result;
}

// Searches by address because names repeat. The result points into the given list, so it is valid
// only while that list exists unchanged; null means the address is not there.
const CoNetworkInterface* find(const std::vector<CoNetworkInterface>& list, const std::string& ip)
{
    for (const CoNetworkInterface& i : list)
        if (ip == i.getIP())
            return &i;
    return nullptr;
}

typedef std::vector<std::string> Names;

class RecordingObserver : public D::Observer {
public:
    void callback(D::EventType event, const CoNetworkInterface& interface) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _events.push_back((event == D::EVENT_ADD_INTERFACE ? "+" : "-") + std::string(interface.getName()) + " " +
                          interface.getIP());
    }
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Returns a copy made under the lock, so the caller can iterate while further events
        // arrive.
        return _events;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _events.clear();
    }
    bool has(const std::string& event)
    {
        // events() takes the lock itself. Locking here as well would deadlock, since std::mutex is
        // not recursive.
        for (const std::string& e : events())
            if (e == event)
                return true;
        return false;
    }

private:
    std::mutex _mutex;
    std::vector<std::string> _events;
};

NETNS_TEST(NetworkDispatcher, EmptyNamesAdmitEveryAddressInPreferenceOrder)
{
    makeHost();
    ConfigFile config;
    D dispatcher(D::FLAG_NONE);

    std::vector<CoNetworkInterface> all;
    ASSERT_TRUE(dispatcher.getInterfaces(all, D::TYPE_ALL));
    // Two addresses on lo, two on a0, and one each on a1, ib0 and c0. No refresh was called
    // explicitly beforehand.
    ASSERT_EQ(7u, all.size());
    const CoNetworkInterface* a0 = find(all, "10.71.0.1");
    ASSERT_TRUE(a0);
    EXPECT_STREQ("a0", a0->getName());
    EXPECT_STREQ("255.255.255.0", a0->getNetmask());
    EXPECT_EQ("ipv4|multicast|gateway", I::getAttributesStr(a0->getAttributes()));
    EXPECT_EQ(1000u, a0->getThroughput());
    ASSERT_TRUE(find(all, "fd71::1"));
    EXPECT_EQ("ipv6|multicast|gateway", I::getAttributesStr(find(all, "fd71::1")->getAttributes()));
    ASSERT_TRUE(find(all, "10.72.0.1"));
    EXPECT_EQ("ipv4", I::getAttributesStr(find(all, "10.72.0.1")->getAttributes()));
    ASSERT_TRUE(find(all, "127.0.0.1"));
    EXPECT_EQ("loopback|ipv4", I::getAttributesStr(find(all, "127.0.0.1")->getAttributes()));
    ASSERT_TRUE(find(all, "10.73.0.1"));
    // ib0 is a veth link like a0 but reports ten times its throughput; the opposite orders for
    // metadata and data below rest on this difference.
    EXPECT_EQ(10000u, find(all, "10.73.0.1")->getThroughput());
    EXPECT_STREQ("255.255.0.0", find(all, "10.73.0.1")->getNetmask());

    // Loopback first, then the default route, then by throughput: lower for
    // metadata, higher for data; names last.
    EXPECT_EQ((Names{"lo", "lo", "a0", "a0", "a1", "c0", "ib0"}), names(dispatcher, D::TYPE_METADATA));
    // Past the gateway a0, ib0 leads with 10000; a1 and c0 tie at 1000 and fall back to name
    // order.
    EXPECT_EQ((Names{"lo", "lo", "a0", "a0", "ib0", "a1", "c0"}), names(dispatcher, D::TYPE_DATA));
    // lo and a1 lack the multicast flag, so four of the seven addresses remain.
    EXPECT_EQ((Names{"a0", "a0", "c0", "ib0"}), names(dispatcher, D::TYPE_MULTICAST));

    std::vector<CoNetworkInterface> ipv4;
    ASSERT_TRUE(dispatcher.getInterfaces(ipv4, D::TYPE_METADATA, &D::IPv4Filter));
    // The filter removes ::1 and fd71::1 from the seven addresses.
    EXPECT_EQ(5u, ipv4.size());
    for (const CoNetworkInterface& i : ipv4)
        EXPECT_TRUE(i.getAttributes() & I::ATTRIBUTES_IPV4) << i.getName();

    // The list starts with one element, so that both clearing it and appending to it on failure
    // would be noticed.
    std::vector<CoNetworkInterface> untouched(1, *a0);
    EXPECT_FALSE(dispatcher.getInterfaces(untouched, static_cast<D::Type>(7)));
    EXPECT_EQ(1u, untouched.size());
    EXPECT_EQ("Internal error", dispatcher.lastError());
}

NETNS_TEST(NetworkDispatcher, ConfiguredNamesAdmitAndRankInterfaces)
{
    makeHost();
    ConfigFile config;
    // In the Data case a1 has position 2 and "*" position 3, so the gateway a0 gets 3 and the rest
    // 4, where ib0 precedes c0 by throughput. In the last case ib0 precedes c0 although metadata
    // prefers lower throughput: the configured position is compared first. A name that matches
    // nothing costs a warning, not a failure.
    const struct {
        const char* interfaces;
        D::Type type;
        Names expected;
        const char* warning;
    } cases[] = {
        {"Metadata=a1", D::TYPE_METADATA, {"lo", "lo", "a1"}, nullptr},
        {"Data=ib1,a1,*", D::TYPE_DATA, {"lo", "lo", "a1", "a0", "a0", "ib0", "c0"},
         "Data interface 'ib1' is invalid or down"},
        // The names also decide which interfaces count as multicast-capable:
        // nothing is admitted through "*".
        {"Multicast=c0,*", D::TYPE_MULTICAST, {"c0"}, nullptr},
        {"Multicast=zz", D::TYPE_MULTICAST, {}, "Multicast interface 'zz' is invalid or down"},
        {"Metadata=ib0,c0", D::TYPE_METADATA, {"lo", "lo", "ib0", "c0"}, nullptr},
    };
    for (const auto& c : cases) {
        config.write(c.interfaces);
        // The capture must exist before the dispatcher does, so that a warning given at any point
        // of its life is counted.
        netTest::LogCapture log;
        D dispatcher(D::FLAG_NONE);
        EXPECT_EQ(c.expected, names(dispatcher, c.type)) << c.interfaces;
        // The first count covers warnings of any text and the second this text alone; together
        // they demand exactly one warning, and the right one.
        EXPECT_EQ(c.warning ? 1 : 0, log.count(Velorin::CoMsg::LEVEL_WARN)) << c.interfaces;
        if (c.warning) {
            EXPECT_EQ(1, log.count(Velorin::CoMsg::LEVEL_WARN, c.warning)) << c.interfaces;
        }
    }
}

NETNS_TEST(NetworkDispatcher, DefaultRouteMovesAndVanishes)
{
    makeHost();
    ConfigFile config;
    D dispatcher(D::FLAG_NONE);
    RecordingObserver observer;
    dispatcher.addObserver(D::TYPE_DATA, &observer);
    ASSERT_TRUE(dispatcher.refresh(false));
    // An observer registered before the first refresh is told about each address already present.
    EXPECT_EQ(7u, observer.events().size());
    observer.clear();

    ASSERT_TRUE(sh("ip route replace default dev a1"));
    ASSERT_TRUE(dispatcher.refresh(true));
    // Each address whose attributes changed is dropped and added again:
    // the drops first (old order), then the additions (enumeration order).
    Names events = observer.events();
    // Three addresses change: the two on a0 lose the gateway flag and the one on a1 gains it. Each
    // gives a drop and an addition.
    ASSERT_EQ(6u, events.size());
    for (size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(i < 3 ? '-' : '+', events[i][0]) << events[i];
    // The order between drops and additions has been checked above, so sorting loses nothing. '+'
    // sorts before '-' in ASCII, which puts the additions first in the expected list.
    std::sort(events.begin(), events.end());
    EXPECT_EQ((Names{"+a0 10.71.0.1", "+a0 fd71::1", "+a1 10.72.0.1", "-a0 10.71.0.1", "-a0 fd71::1",
                     "-a1 10.72.0.1"}),
              events);
    // a1 now leads as the gateway. a0 has fallen back among the others, behind ib0 by throughput
    // and before c0 by name.
    EXPECT_EQ((Names{"lo", "lo", "a1", "ib0", "a0", "a0", "c0"}), names(dispatcher, D::TYPE_DATA));

    ASSERT_TRUE(sh("ip route del default"));
    ASSERT_TRUE(dispatcher.refresh(true));
    std::vector<CoNetworkInterface> all;
    ASSERT_TRUE(dispatcher.getInterfaces(all, D::TYPE_ALL));
    for (const CoNetworkInterface& i : all)
        EXPECT_FALSE(i.getAttributes() & I::ATTRIBUTES_GATEWAY) << i.getName();
    // a0 still comes first, but now by name among the links at 1000; ib0 is last because metadata
    // prefers lower throughput.
    EXPECT_EQ((Names{"lo", "lo", "a0", "a0", "a1", "c0", "ib0"}), names(dispatcher, D::TYPE_METADATA));
    dispatcher.removeObserver(D::TYPE_DATA, &observer);
}

NETNS_TEST(NetworkDispatcher, AnInterfaceGoingDownIsDroppedFromEachList)
{
    makeHost();
    ConfigFile config;
    // There is no "*", so c0 stays out of the data list and its loss must not reach the data
    // observer.
    config.write("Data=a0");
    D dispatcher(D::FLAG_NONE);
    RecordingObserver all, data, multicast;
    dispatcher.addObserver(D::TYPE_ALL, &all);
    dispatcher.addObserver(D::TYPE_DATA, &data);
    dispatcher.addObserver(D::TYPE_MULTICAST, &multicast);
    // The second registration of the same observer must have no effect: one event is expected
    // below, and one removal is enough at the end.
    dispatcher.addObserver(D::TYPE_MULTICAST, &multicast);
    ASSERT_TRUE(dispatcher.refresh(false));
    all.clear();
    data.clear();
    multicast.clear();

    ASSERT_TRUE(sh("ip link set c0 down"));
    ASSERT_TRUE(dispatcher.refresh(true));
    EXPECT_EQ(Names{"-c0 10.74.0.1"}, all.events());
    EXPECT_EQ(Names{"-c0 10.74.0.1"}, multicast.events());
    // c0 was not in the data list.
    EXPECT_TRUE(data.events().empty());

    dispatcher.removeObserver(D::TYPE_ALL, &all);
    dispatcher.removeObserver(D::TYPE_DATA, &data);
    dispatcher.removeObserver(D::TYPE_MULTICAST, &multicast);
}

NETNS_TEST(NetworkDispatcher, AFailedRefreshKeepsTheLists)
{
    makeHost();
    ConfigFile config;
    D dispatcher(D::FLAG_NONE);
    RecordingObserver observer;
    dispatcher.addObserver(D::TYPE_ALL, &observer);
    ASSERT_TRUE(dispatcher.refresh(false));
    ASSERT_EQ(7u, observer.events().size());
    observer.clear();

    // The configuration cannot be read: a directory stands at its path.
    ASSERT_EQ(0, ::mkdir(config.path().c_str(), 0755));
    // Without the reset the refresh could go on with values read earlier and would not meet the
    // directory.
    CoNetworkConfig::getInstance().reset(false);
    EXPECT_FALSE(dispatcher.refresh(true));
    // find() returning 0 means that the message begins with this text; what follows it is left
    // open.
    EXPECT_EQ(0u, dispatcher.lastError().find("Could not read '" + config.path() + "'")) << dispatcher.lastError();
    EXPECT_EQ(7u, names(dispatcher, D::TYPE_ALL).size());
    EXPECT_EQ(7u, names(dispatcher, D::TYPE_METADATA).size());

    // The next good refresh finds nothing new to announce.
    EXPECT_TRUE(dispatcher.refresh(true));
    // Had the failed refresh emptied the lists, the seven addresses would be announced again here.
    EXPECT_TRUE(observer.events().empty());
    dispatcher.removeObserver(D::TYPE_ALL, &observer);
}

NETNS_TEST(NetworkDispatcher, FollowsNetworkAndConfigurationChanges)
{
    makeHost();
    ConfigFile config;
    // The file monitor is started before the networking and stopped after it, so it runs for the
    // dispatcher's whole life.
    Velorin::CoFileMonitor::init();
    Velorin::CoFileMonitor::start();
    ASSERT_TRUE(Velorin::CoNetwork::init());
    {
        // The inner scope destroys the dispatcher before CoNetwork::uninit is called.
        D dispatcher(D::FLAG_UPDATE_ON_NETWORK_EVENTS);
        RecordingObserver all, metadata;
        dispatcher.addObserver(D::TYPE_ALL, &all);
        dispatcher.addObserver(D::TYPE_METADATA, &metadata);
        // An empty value names nothing and so admits all interfaces, which puts c0 in the metadata
        // list for the later change to remove.
        config.write("Metadata=");
        ASSERT_TRUE(dispatcher.refresh(false));

        ASSERT_TRUE(sh("ip addr add 10.76.0.1/24 dev a1"));
        // No refresh is called after the change. The update arrives asynchronously, hence the
        // waiting.
        EXPECT_TRUE(waitUntil([&] { return all.has("+a1 10.76.0.1"); }));

        // The configuration file is watched from the first refresh on.
        writeFile(config.path(), "[Interfaces]\nMetadata=a0\n");
        EXPECT_TRUE(waitUntil([&] { return metadata.has("-c0 10.74.0.1"); }));
        // The list is polled separately from the event, so the test assumes no order between the
        // notification and the visible list.
        EXPECT_TRUE(waitUntil([&] { return names(dispatcher, D::TYPE_METADATA) == Names{"lo", "lo", "a0", "a0"}; }));

        dispatcher.removeObserver(D::TYPE_ALL, &all);
        dispatcher.removeObserver(D::TYPE_METADATA, &metadata);
    }
    ASSERT_TRUE(Velorin::CoNetwork::uninit());
    Velorin::CoFileMonitor::stop();
}

} // namespace
