// The Windows interface list (synthetic records through the query seam),
// the change monitor (injected changes through the request seam), the
// resolver stubs and the default configuration path.
#include "CoMsg.h"
#include "CoNetwork.h"
#include "CoNetworkConfig.h"
#include "CoNetworkDispatcher.h"
#include "CoNetworkHostResolver.h"
#include "CoNetworkMonitor.h"
#include "CoNetworkWindowsSeams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Velorin;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// Routes messages to itself for as long as it lives. The destructor sets the router to null rather
// than to an earlier one, so two captures cannot be nested.
class MessageCapture : public CoMsg::Router {
public:
    MessageCapture() { CoMsg::setRouter(this); }
    ~MessageCapture() override { CoMsg::setRouter(nullptr); }
    void post(const CoMsg::Msg& msg) const override { texts.push_back(msg.getMsg()); }
    bool has(const std::string& part) const
    {
        for (const std::string& t : texts)
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    }
    // Mutable because post() is const in the router interface yet has to append here.
    mutable std::vector<std::string> texts;
};

// Makes getConfigFileName public under this name, so a test can ask for the path without creating
// a configuration object.
struct ConfigPath : CoNetworkConfig {
    using CoNetworkConfig::getConfigFileName;
};

INTERFACE_INFO record(u_long flags, const char* address, const char* netmask)
{
    INTERFACE_INFO info;
    // Zeroed first, so that the fields not set below, such as the broadcast address, hold no stray
    // values.
    std::memset(&info, 0, sizeof(info));
    info.iiFlags = flags;
    info.iiAddress.AddressIn.sin_family = AF_INET;
    info.iiNetmask.AddressIn.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &info.iiAddress.AddressIn.sin_addr);
    ::inet_pton(AF_INET, netmask, &info.iiNetmask.AddressIn.sin_addr);
    return info;
}

// The records that the seam hands out, and the room of every query.
std::vector<INTERFACE_INFO> g_records;
// Counted in records, not bytes; one entry is added per query, so the list also shows how often
// the caller tried.
std::vector<DWORD> g_rooms;

// Plays the system's interface query. A buffer that is too small gets WSAEFAULT and nothing is
// written, which leaves it to the caller to try again with more room; otherwise the records are
// copied and their size in bytes is reported.
int fakeQuery(SOCKET, void* buffer, DWORD size, DWORD* returned)
{
    g_rooms.push_back(size / static_cast<DWORD>(sizeof(INTERFACE_INFO)));
    const DWORD needed = static_cast<DWORD>(g_records.size() * sizeof(INTERFACE_INFO));
    if (needed > size)
        return WSAEFAULT;
    std::memcpy(buffer, g_records.data(), needed);
    *returned = needed;
    return 0;
}

struct QuerySeam {
    // Tied to a scope so that the fake is removed even when an ASSERT leaves the test early.
    QuerySeam() { CoNetworkWindowsSeams::setInterfaceQuery(fakeQuery); }
    ~QuerySeam() { CoNetworkWindowsSeams::setInterfaceQuery(nullptr); }
};

std::vector<CoNetworkInterface> interfaces(CoNetworkDispatcher::Type type)
{
    // A new dispatcher for each call, refreshed before it is read, so the result reflects the
    // present g_records and configuration.
    CoNetworkDispatcher dispatcher(CoNetworkDispatcher::FLAG_NONE);
    std::vector<CoNetworkInterface> found;
    EXPECT_TRUE(dispatcher.refresh(true));
    EXPECT_TRUE(dispatcher.getInterfaces(found, type));
    return found;
}

std::vector<std::string> names(const std::vector<CoNetworkInterface>& list)
{
    std::vector<std::string> out;
    for (const CoNetworkInterface& i : list)
        out.push_back(i.getName());
    return out;
}

} // namespace

TEST(NetworkWindows, InterfaceNamesKeepTheirPositions)
{
    QuerySeam seam;
    const u_long up = IFF_UP | IFF_MULTICAST;
    // The number in a name is the record's position in this list: positions 2 and 4 become eth2
    // and eth4, and the down records at 1 and 3 leave gaps instead of shifting the later ones. The
    // loopback at position 0 is called lo.
    g_records = {record(IFF_UP | IFF_LOOPBACK, "127.0.0.1", "255.0.0.0"), record(0, "10.0.0.1", "255.0.0.0"),
                 record(up, "192.0.2.2", "255.255.255.0"), record(0, "10.0.0.3", "255.0.0.0"),
                 record(IFF_UP, "198.51.100.4", "255.255.255.0")};
    const std::vector<CoNetworkInterface> all = interfaces(CoNetworkDispatcher::TYPE_ALL);
    std::vector<std::string> got = names(all);
    // Sorted because the order of the list is not what is tested.
    std::sort(got.begin(), got.end());
    EXPECT_EQ((std::vector<std::string>{"eth2", "eth4", "lo"}), got);
    for (const CoNetworkInterface& i : all) {
        EXPECT_FALSE(i.getAttributes() & CoNetworkInterface::ATTRIBUTES_GATEWAY) << i.getName();
        EXPECT_TRUE(i.getAttributes() & CoNetworkInterface::ATTRIBUTES_IPV4) << i.getName();
        const std::string name = i.getName();
        EXPECT_EQ(name == "lo", (i.getAttributes() & CoNetworkInterface::ATTRIBUTES_LOOPBACK) != 0);
        EXPECT_EQ(name == "eth2", (i.getAttributes() & CoNetworkInterface::ATTRIBUTES_MULTICAST) != 0);
        if (name == "eth2") {
            EXPECT_STREQ("192.0.2.2", i.getIP());
            EXPECT_STREQ("255.255.255.0", i.getNetmask());
        }
    }
    // eth4 is up but lacks IFF_MULTICAST, so eth2 alone passes this filter.
    EXPECT_EQ((std::vector<std::string>{"eth2"}), names(interfaces(CoNetworkDispatcher::TYPE_MULTICAST)));
}

TEST(NetworkWindows, MulticastFilterNamesOtherInterfacesOnly)
{
    QuerySeam seam;
    g_records = {record(IFF_UP | IFF_MULTICAST, "192.0.2.1", "255.255.255.0")};
    const char* file = "i31_network.cfg";
    FILE* f = std::fopen(file, "wb");
    ASSERT_NE(nullptr, f);
    // The filter names eth7 while the only record sits at position 0, so the interface must lose
    // its multicast attribute although its flags include IFF_MULTICAST.
    std::fputs("[Interfaces]\nMulticast=eth7\n", f);
    std::fclose(f);
    ::_putenv_s("KZ_NETWORK_CFG_FILE", file);
    // Makes the configuration forget what it read earlier, so that the file just written takes
    // effect.
    CoNetworkConfig::getInstance().reset(false);
    // Only the list is taken here; the checks wait until the variable, the configuration and the
    // file are cleaned up, so a failed ASSERT leaves nothing behind for later tests. On Windows,
    // setting a variable to an empty text removes it.
    const std::vector<CoNetworkInterface> all = interfaces(CoNetworkDispatcher::TYPE_ALL);
    ::_putenv_s("KZ_NETWORK_CFG_FILE", "");
    CoNetworkConfig::getInstance().reset(false);
    std::remove(file);
    ASSERT_EQ(1u, all.size());
    EXPECT_FALSE(all[0].getAttributes() & CoNetworkInterface::ATTRIBUTES_MULTICAST);
}

TEST(NetworkWindows, FortyRecordsAfterTwoEnlargements)
{
    QuerySeam seam;
    g_records.clear();
    for (int i = 0; i < 40; ++i)
        g_records.push_back(record(IFF_UP, ("192.0.2." + std::to_string(i + 1)).c_str(), "255.255.255.0"));
    // Cleared so that only the queries of the next call are recorded.
    g_rooms.clear();
    EXPECT_EQ(40u, interfaces(CoNetworkDispatcher::TYPE_ALL).size());
    // The room doubles until the records fit: 16 and 32 are too small for 40, and 64 is enough, so
    // the third query succeeds.
    EXPECT_EQ((std::vector<DWORD>{16, 32, 64}), g_rooms);

    // More than 128 records: the list cannot be read.
    g_records.resize(130, record(IFF_UP, "192.0.2.200", "255.255.255.0"));
    MessageCapture capture;
    CoNetworkDispatcher dispatcher(CoNetworkDispatcher::FLAG_NONE);
    // With 130 records even a room of 128 is too small, and refresh must report failure and post a
    // message rather than return part of the list.
    EXPECT_FALSE(dispatcher.refresh(true));
    EXPECT_TRUE(capture.has("Could not retrieve interfaces list: ")) << capture.texts.size();
}

TEST(NetworkWindows, ResolverSaysNo)
{
    MessageCapture capture;
    // Even localhost is refused, which shows that the answer does not depend on the name.
    EXPECT_FALSE(CoNetworkHostResolver::canResolve("localhost"));
    EXPECT_FALSE(CoNetworkHostResolver::canResolveAsync("localhost"));
    EXPECT_TRUE(capture.has("Unimplemented"));
}

TEST(NetworkWindows, DefaultConfigurationPathHasItsSeparators)
{
    // The variable overrides the default path, so the test means something only when it is unset
    // or empty.
    if (std::getenv("KZ_NETWORK_CFG_FILE") && *std::getenv("KZ_NETWORK_CFG_FILE"))
        GTEST_SKIP() << "KZ_NETWORK_CFG_FILE is set";
    const char* drive = std::getenv("SystemDrive");
    // Falls back to C: when SystemDrive is unset or empty. Each doubled backslash is one separator
    // in the path.
    const std::string expected = std::string(drive && *drive ? drive : "C:") + "\\opt\\Quenvale\\cfg\\network.cfg";
    EXPECT_EQ(expected, ConfigPath::getConfigFileName());
}

// --- change monitor ---------------------------------------------------------

namespace {

// Atomic because the monitor's thread counts while the test's thread reads. g_injected is a plain
// int, so set it before the monitor starts and leave it alone while it runs.
std::atomic<int> g_requests{0};
std::atomic<int> g_changes{0};
int g_injected = 0;

// Signals the first g_injected requests at once; later ones stay pending.
DWORD injectingRequest(HANDLE*, OVERLAPPED* overlapped)
{
    // fetch_add returns the count before this request: with g_injected at 3, the requests seeing
    // 0, 1 and 2 are signalled and the fourth, seeing 3, is not.
    if (g_requests.fetch_add(1) < g_injected)
        ::SetEvent(overlapped->hEvent);
    // Returned for signalled requests too: it means that the request was accepted and that the
    // event will tell of the change.
    return ERROR_IO_PENDING;
}

DWORD failingRequest(HANDLE*, OVERLAPPED*)
{
    ++g_requests;
    // Anything but a pending or successful result, so that the monitor treats the registration as
    // failed.
    return ERROR_NOT_SUPPORTED;
}

void onChange()
{
    ++g_changes;
}

// Networking for a test; its own monitor (started by the first init) is
// given time to make its first, real request, so that only the test's
// monitor meets the seam.
class NetworkForMonitorTest {
public:
    // The _guard member is constructed before this body runs, so the wait begins once networking
    // is already up.
    NetworkForMonitorTest() { std::this_thread::sleep_for(milliseconds(300)); }

private:
    CoNetwork::Guard _guard;
};

bool waitFor(const std::function<bool()>& done)
{
    // Waits at most about 5 s (500 times 10 ms). The condition is asked once more at the end, so a
    // change during the last sleep still counts.
    for (int i = 0; i < 500 && !done(); ++i)
        std::this_thread::sleep_for(milliseconds(10));
    return done();
}

} // namespace

TEST(NetworkWindows, MonitorStartsAndStopsPromptly)
{
    CoNetwork::Guard network;
    CoNetworkMonitorImpl* monitor = CoNetworkMonitorImpl::create(onChange);
    monitor->start();
    // Gives the thread time to reach its wait, so that stop() has to interrupt it.
    std::this_thread::sleep_for(milliseconds(100));
    const auto start = steady_clock::now();
    monitor->stop();
    EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
    delete monitor;
}

// Networking brought up and down at once: the monitor thread may first run
// after the uninit, and must then end quietly rather than abort.
TEST(NetworkWindows, QuickInitAndUninitEndTheMonitorQuietly)
{
    // Repeated because the outcome depends on which thread runs first; a single round could miss
    // the late start.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(CoNetwork::init());
        ASSERT_TRUE(CoNetwork::uninit());
    }
    EXPECT_FALSE(CoNetwork::isInitialized());
}

TEST(NetworkWindows, MonitorCallsBackOncePerChange)
{
    NetworkForMonitorTest network;
    // Reset only after the network object is built, and before the seam is set, so that the counts
    // belong to this test's monitor.
    g_requests = 0;
    g_changes = 0;
    g_injected = 3;
    CoNetworkWindowsSeams::setAddrChangeRequest(injectingRequest);
    CoNetworkMonitorImpl* monitor = CoNetworkMonitorImpl::create(onChange);
    monitor->start();
    // Three signalled changes lead to a fourth request, which stays pending. Seeing it means the
    // monitor has returned to waiting.
    EXPECT_TRUE(waitFor([] { return g_requests.load() >= 4; }));
    // Leaves time for a surplus callback to show up before the exact count is checked.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(3, g_changes.load());
    monitor->stop();
    delete monitor;
    // Put back only after the monitor is stopped and deleted, so that it does not meet the real
    // request midway.
    CoNetworkWindowsSeams::setAddrChangeRequest(nullptr);
}

TEST(NetworkWindows, MonitorPostsItsErrorAndEndsWhenRegistrationFails)
{
    NetworkForMonitorTest network;
    // Declared after the network object and so destroyed before it: the router is removed while
    // networking is still up.
    MessageCapture capture;
    g_requests = 0;
    g_changes = 0;
    CoNetworkWindowsSeams::setAddrChangeRequest(failingRequest);
    CoNetworkMonitorImpl* monitor = CoNetworkMonitorImpl::create(onChange);
    monitor->start();
    EXPECT_TRUE(waitFor([&] { return capture.has("Could not register for IP notifications: "); }));
    // A monitor that retried after the failure would raise the request count during this pause.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(1, g_requests.load()); // the thread ended: no further request
    EXPECT_EQ(0, g_changes.load());
    monitor->stop();
    delete monitor;
    CoNetworkWindowsSeams::setAddrChangeRequest(nullptr);
}
