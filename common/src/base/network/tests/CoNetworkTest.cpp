/*
 * Exercises the life cycle of the network layer, its change monitor and the identity of the local
 * host. Initialisation is counted: the first init starts the monitor thread, and the last uninit
 * stops it and drops the configuration that was read. The monitor tests change veth links with the
 * ip command and count the callbacks that reach observers on the monitor's thread. The identity
 * tests read names and the UUID through a scratch configuration, and exported directories from an
 * exports file. The count is shared by the whole process, so a test has to balance its init calls.
 */
#include "CoNetwork.h"
#include "CoNetworkConfig.h"
#include "CoNetworkLocal.h"
#include "CoNetworkMonitor.h"
#include "CoThread.h"
#include "netTestUtil.h"
#include "../../osal/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using Velorin::CoNetwork;
using Velorin::CoNetworkConfig;
using Velorin::CoNetworkLocal;
using Velorin::CoNetworkMonitor;
using netTest::CountingObserver;
using netTest::ScratchDir;
using netTest::sh;
using netTest::waitUntil;
using netTest::writeFile;

namespace {

// The network monitor's thread, or nullptr.
Velorin::CoThread* monitorThread()
{
    // The lookup is by name, so this text must equal the name under which the monitor registers
    // its thread.
    return Velorin::CoThreadMgr::getInstance().find("CoNetworkMonitor (Velorin)");
}

bool monitorThreadExists()
{
    return monitorThread() != nullptr;
}

std::string hostName()
{
    // The zeroed buffer and the length reduced by one keep a terminator in place even if
    // gethostname cuts a long name without adding one.
    char name[HOST_NAME_MAX + 1] = {0};
    ::gethostname(name, sizeof(name) - 1);
    return name;
}

// --- Start-up and shutdown -------------------------------------------------------

TEST(NetworkStartup, TheFirstInitStartsTheMonitorAndTheLastUninitStopsIt)
{
    // Also checks that the test starts with a count of zero; the steps below take it to 1, 2, 1
    // and 0.
    EXPECT_FALSE(CoNetwork::isInitialized());
    EXPECT_TRUE(CoNetwork::init());
    EXPECT_TRUE(CoNetwork::isInitialized());
    EXPECT_TRUE(monitorThreadExists());
    EXPECT_TRUE(CoNetwork::init());
    EXPECT_TRUE(CoNetwork::uninit());
    EXPECT_TRUE(CoNetwork::isInitialized());
    EXPECT_TRUE(monitorThreadExists());
    EXPECT_TRUE(CoNetwork::uninit());
    EXPECT_FALSE(CoNetwork::isInitialized());
    EXPECT_FALSE(monitorThreadExists());
}

TEST(NetworkStartup, GuardHoldsTheLayerForItsScope)
{
    EXPECT_FALSE(CoNetwork::isInitialized());
    {
        CoNetwork::Guard outer;
        EXPECT_TRUE(CoNetwork::isInitialized());
        EXPECT_TRUE(monitorThreadExists());
        {
            CoNetwork::Guard inner;
        }
        // The inner guard has given back only its own count, so the layer stays up until the outer
        // one ends.
        EXPECT_TRUE(CoNetwork::isInitialized());
    }
    EXPECT_FALSE(CoNetwork::isInitialized());
    EXPECT_FALSE(monitorThreadExists());
}

TEST(NetworkStartup, UnbalancedUninitLeavesTheCountAtZero)
{
    netTest::LogCapture log;
    // A surplus uninit fails and does not take the count below zero. If it did, the single init
    // further down would not be enough to bring the layer up.
    EXPECT_FALSE(CoNetwork::uninit());
    EXPECT_FALSE(CoNetwork::uninit());
    EXPECT_FALSE(CoNetwork::isInitialized());
    EXPECT_EQ(2, log.count(Velorin::CoMsg::LEVEL_ERROR, "CoNetwork::uninit called without a matching init"));

    // One init brings the layer up again, one uninit down.
    EXPECT_TRUE(CoNetwork::init());
    EXPECT_TRUE(CoNetwork::isInitialized());
    EXPECT_TRUE(monitorThreadExists());
    EXPECT_TRUE(CoNetwork::uninit());
    EXPECT_FALSE(CoNetwork::isInitialized());
    EXPECT_FALSE(monitorThreadExists());
}

TEST(NetworkStartup, TheLastUninitDropsTheConfigurationWithoutNotification)
{
    ScratchDir dir;
    const std::string path = dir / "network.cfg";
    writeFile(path, "[Interfaces]\nData=eth1\n");
    ::setenv("KZ_NETWORK_CFG_FILE", path.c_str(), 1);
    CountingObserver observer;
    CoNetworkConfig::getInstance().addObserver(observer);

    std::vector<std::string> list;
    ASSERT_TRUE(CoNetwork::init());
    EXPECT_TRUE(CoNetworkConfig::getInstance().getDataInterfaces(list));
    // The first read counts as a change for the observer.
    EXPECT_EQ(1, observer.count());
    // The file changes while the old values are held, so reading eth2 afterwards proves that
    // uninit dropped them.
    writeFile(path, "[Interfaces]\nData=eth2\n");
    ASSERT_TRUE(CoNetwork::uninit());
    EXPECT_EQ(1, observer.count());

    // The configuration can be read while the network layer is down. This read notifies again,
    // because it loads anew.
    EXPECT_TRUE(CoNetworkConfig::getInstance().getDataInterfaces(list));
    EXPECT_EQ(std::vector<std::string>{"eth2"}, list);
    EXPECT_EQ(2, observer.count());
    // Leaves no values from the scratch directory behind for later tests.
    CoNetworkConfig::getInstance().reset(false);
}

// The monitor itself is not counted: a second direct init trips its assertion. Nested use has to
// go through CoNetwork, whose count starts the monitor once.
TEST(NetworkStartupDeathTest, StartingTheMonitorTwiceAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CoNetworkMonitor::init();
            CoNetworkMonitor::init();
        },
        "_impl == 0");
}

// --- Change monitor --------------------------------------------------------------

class CallbackCounter : public CoNetworkMonitor::Observer {
public:
    void callback() override
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Counted before the wait, so a test can see that the monitor thread has entered the
        // callback and is being held there.
        ++count;
        // Holds the monitor thread while a test keeps it blocked.
        released.wait_for(lock, std::chrono::seconds(30), [&] { return !blocked; });
    }
    int get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
    void block(bool on)
    {
        std::lock_guard<std::mutex> lock(mutex);
        blocked = on;
        // The waiting thread checks its condition again after each wake-up, so notifying for
        // block(true) as well does no harm.
        released.notify_all();
    }

    std::mutex mutex;
    std::condition_variable released;
    int count = 0;
    bool blocked = false;
};

// Waits for a first callback and then a little more, so that a second one
// would have been seen.
int callbacksAfterChange(CallbackCounter& counter, int before)
{
    // The result of the wait is not needed: after a timeout the difference returned is simply 0,
    // and the caller's expectation fails.
    waitUntil([&] { return counter.get() > before; }, std::chrono::seconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return counter.get() - before;
}

NETNS_TEST(NetworkChangeMonitor, AddressesAndLinksCallEachObserver)
{
    ASSERT_TRUE(sh("ip link add m0 type veth peer name m1"));
    // A veth end has a carrier only when its peer is up as well, so m1 is raised first and m0
    // alone triggers the change.
    ASSERT_TRUE(sh("ip link set m1 up"));

    CallbackCounter registeredBefore;
    // Observers take part from construction to destruction, with no separate registration call.
    // This one is destroyed while the monitor runs and must not be called afterwards.
    auto gone = std::make_unique<CallbackCounter>();
    ASSERT_TRUE(CoNetwork::init());
    CallbackCounter registeredAfter;
    gone.reset();

    ASSERT_TRUE(sh("ip link set m0 up"));
    // Raising a link can produce more than one message, so only a minimum is demanded; exact
    // counts follow for single address changes.
    EXPECT_GE(callbacksAfterChange(registeredAfter, 0), 1);
#if defined(VELORIN_PLATFORM_MACOSX) || defined(VELORIN_PLATFORM_MACSTUB)
    // macOS calls 2 s after the first change of a burst; the link-local IPv6
    // address that comes with the link may still be settling: wait for quiet.
    for (int i = 0, seen = -1; i < 5 && seen != registeredAfter.get(); ++i) {
        // The loop ends once a whole pause of 2.5 s, longer than the 2 s delay, has brought no new
        // callback, or after five rounds.
        seen = registeredAfter.get();
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
#endif
    int before = registeredAfter.get();
    int beforeEarly = registeredBefore.get();
    // One observer was created before init and the other after it; both must have seen the same
    // changes.
    EXPECT_EQ(before, beforeEarly);

    // One new IPv4 address: one callback per observer.
    ASSERT_TRUE(sh("ip addr add 10.77.0.1/24 dev m0"));
    EXPECT_EQ(1, callbacksAfterChange(registeredAfter, before));
    EXPECT_EQ(beforeEarly + 1, registeredBefore.get());

    before = registeredAfter.get();
    ASSERT_TRUE(sh("ip addr del 10.77.0.1/24 dev m0"));
    ASSERT_TRUE(sh("ip -6 addr add fd77::1/64 dev m0 nodad"));
#if defined(VELORIN_PLATFORM_MACOSX) || defined(VELORIN_PLATFORM_MACSTUB)
    // macOS reports removals and IPv6 addresses too: one call for the burst.
    EXPECT_EQ(1, callbacksAfterChange(registeredAfter, before));
    before = registeredAfter.get();
#else
    // Removing an address, or adding an IPv6 one, reports nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The absence of a callback cannot be waited for, hence the fixed pause before comparing.
    EXPECT_EQ(before, registeredAfter.get());
#endif

    // A link going down is reported.
    ASSERT_TRUE(sh("ip link set m0 down"));
    EXPECT_GE(callbacksAfterChange(registeredAfter, before), 1);

    ASSERT_TRUE(CoNetwork::uninit());
    // Deleting one end of a veth pair removes the other too. The result is ignored because this is
    // only cleanup.
    sh("ip link del m0");
}

class ThrowingObserver : public CoNetworkMonitor::Observer {
public:
    void callback() override
    {
        ++calls;
        throw std::runtime_error("observer refused");
    }
    // Atomic because the monitor thread increments it while the test thread reads it.
    std::atomic<int> calls{0};
};

NETNS_TEST(NetworkChangeMonitor, AnObserverThatThrowsLeavesTheOthersAndTheThread)
{
    ASSERT_TRUE(sh("ip link add t0 type veth peer name t1"));
    ASSERT_TRUE(sh("ip link set t0 up && ip link set t1 up"));
    VelorinTest::LogCapture log;
    ThrowingObserver first;
    CallbackCounter second;
    ASSERT_TRUE(CoNetwork::init());
    // Lets the messages from creating the links pass, so that the count taken next is not raised
    // by them.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    int before = second.get();
    ASSERT_TRUE(sh("ip addr add 10.79.0.1/24 dev t0"));
    // The second observer must be called although the first one throws for the same change.
    EXPECT_GE(callbacksAfterChange(second, before), 1);
    EXPECT_GE(first.calls.load(), 1);
    // The log carries the exception's own text, which ties the message to this observer.
    EXPECT_TRUE(log.contains("Network change observer failed: observer refused"));

    // The thread goes on: the next change is reported too.
    before = second.get();
    ASSERT_TRUE(sh("ip addr add 10.79.1.1/24 dev t0"));
    EXPECT_GE(callbacksAfterChange(second, before), 1);

    ASSERT_TRUE(CoNetwork::uninit());
    sh("ip link del t0");
}

// An observer that waits at a cancellation point until its thread is
// cancelled.
class WaitingObserver : public CoNetworkMonitor::Observer {
public:
    void callback() override
    {
        // Set before the first pause, so that the test cancels the thread only once it is inside
        // the callback. pause is a POSIX cancellation point, and the loop resumes it after a
        // signal handler returns.
        entered = true;
        for (;;)
            ::pause();
    }
    std::atomic<bool> entered{false};
};

// The thread manager cancels the threads still running at exit. The monitor
// thread cancelled inside an observer unwinds through the handlers around
// the call (swallowing the unwinding would abort the process), and the
// networking stops afterwards.
NETNS_TEST(NetworkChangeMonitor, ACancelledObserverUnwindsTheThread)
{
    ASSERT_TRUE(sh("ip link add w0 type veth peer name w1"));
    ASSERT_TRUE(sh("ip link set w0 up && ip link set w1 up"));
    WaitingObserver observer;
    ASSERT_TRUE(CoNetwork::init());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(sh("ip addr add 10.79.2.1/24 dev w0"));
    ASSERT_TRUE(waitUntil([&] { return observer.entered.load(); }, std::chrono::seconds(10)));
    // Looked up while the observer holds the thread, so it must still be registered.
    Velorin::CoThread* thread = monitorThread();
    ASSERT_NE(nullptr, thread);
    EXPECT_EQ(0, thread->cancel());
    // Checked directly after cancel without waiting, so cancel must return only when the thread
    // has ended. The uninit below then has to cope with a monitor whose thread is already gone.
    EXPECT_FALSE(thread->isRunning());
    ASSERT_TRUE(CoNetwork::uninit());
    sh("ip link del w0");
}

NETNS_TEST(NetworkChangeMonitor, KeepsMonitoringAfterABurstOverflowsTheSocket)
{
    ASSERT_TRUE(sh("ip link add b0 type veth peer name b1"));
    ASSERT_TRUE(sh("ip link set b0 up && ip link set b1 up"));
    CallbackCounter counter;
    ASSERT_TRUE(CoNetwork::init());

    // The monitor thread is held in a callback while thousands of address
    // messages pile up in its socket.
    counter.block(true);
    // One change is enough to bring the thread into the callback, where it stays; the batch must
    // not start before that.
    ASSERT_TRUE(sh("ip addr add 10.78.0.1/32 dev b0"));
    ASSERT_TRUE(waitUntil([&] { return counter.get() >= 1; }));
    ScratchDir dir;
    std::string batch;
    for (int i = 0; i < 4000; ++i)
        batch += "addr add 10.79." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + "/32 dev b0\n";
    writeFile(dir / "batch", batch);
    // A single ip process applies the whole file, which fills the socket much faster than 4000
    // separate commands would.
    ASSERT_TRUE(sh("ip -batch " + (dir / "batch")));
    counter.block(false);

    // Once the backlog is read, a new change is still reported.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Read only after the pause, so that callbacks from the backlog are not mistaken for the new
    // change.
    const int before = counter.get();
    ASSERT_TRUE(sh("ip addr add 10.78.0.2/32 dev b0"));
    EXPECT_TRUE(waitUntil([&] { return counter.get() > before; }));

    ASSERT_TRUE(CoNetwork::uninit());
    sh("ip link del b0");
}

// --- Local host identity ----------------------------------------------------------

TEST(NetworkLocal, RemoveHostPath)
{
    // The prefix is cut only when "/hosts/" begins the path and a host name and a further slash
    // follow. That slash is kept, so the result is again absolute: "/hosts/render7/" becomes "/".
    // In the other cases the path stays as it was.
    const struct {
        const char* path;
        bool removed;
        const char* result;
    } cases[] = {
        {"/hosts/render7/data/clip", true, "/data/clip"},
        {"/hosts/render7/", true, "/"},
        {"/hosts/render7", false, "/hosts/render7"},
        {"/hosts/", false, "/hosts/"},
        {"/data/hosts/render7/clip", false, "/data/hosts/render7/clip"},
        {"hosts/render7/clip", false, "hosts/render7/clip"},
    };
    for (const auto& c : cases) {
        std::string path = c.path;
        EXPECT_EQ(c.removed, CoNetworkLocal::removeHostPath(path)) << c.path;
        EXPECT_EQ(c.result, path) << c.path;
    }
}

TEST(NetworkLocal, DisplayNameFallsBackToTheHostName)
{
    ScratchDir dir;
    const std::string path = dir / "network.cfg";
    ::setenv("KZ_NETWORK_CFG_FILE", path.c_str(), 1);
    // Needed because getHostName asserts that the layer is initialised, as the death test below
    // shows.
    ASSERT_TRUE(CoNetwork::init());

    std::string name;
    EXPECT_TRUE(CoNetworkLocal::getHostName(name));
    EXPECT_EQ(hostName(), name);

    // Covers a missing key, a key with an empty value and a real value; only the last one replaces
    // the host name.
    for (const char* configured : {"", "DisplayName=", "DisplayName=Grading 2"}) {
        writeFile(path, std::string("[Local]\n") + configured + "\n");
        CoNetworkConfig::getInstance().reset(false);
        EXPECT_TRUE(CoNetworkLocal::getDisplayName(name));
        EXPECT_EQ(std::string(configured) == "DisplayName=Grading 2" ? "Grading 2" : hostName(), name) << configured;
    }

    // A UUID that the configuration cannot give is posted as an error.
    netTest::LogCapture log;
    std::string uuid;
    // The last file written above holds only a display name, so no UUID can be found.
    EXPECT_FALSE(CoNetworkLocal::getUUID(uuid));
    EXPECT_EQ(1, log.count(Velorin::CoMsg::LEVEL_ERROR, "No host UUID configured. Please check " + path + "."));

    writeFile(path, "[Local]\nUUID=6ba7b810-9dad-11d1-80b4-00c04fd430c8\n");
    // Without the reset the values read before would still be used and the new UUID would not be
    // seen.
    CoNetworkConfig::getInstance().reset(false);
    EXPECT_TRUE(CoNetworkLocal::getUUID(uuid));
    EXPECT_EQ("6ba7b810-9dad-11d1-80b4-00c04fd430c8", uuid);

    ASSERT_TRUE(CoNetwork::uninit());
}

TEST(NetworkLocalDeathTest, HostNameNeedsTheNetworkLayer)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string name;
    // The expected text is a regular expression, so the parentheses of the asserted call are
    // escaped.
    EXPECT_DEATH(CoNetworkLocal::getHostName(name), "CoNetwork::isInitialized\\(\\)");
}

// The exports file is read from /etc: the case runs in a child with a mount
// namespace of its own, where a scratch directory is mounted over /etc.
TEST(NetworkLocal, ExportedDirectoriesGetTheHostPrefix)
{
    // Skipped, not failed, without root, since the child could not change its mounts.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mount namespaces need root";
    // The DISABLED_ prefix keeps the child case out of normal runs; it is started by name in a
    // process of its own, so that the replaced /etc never affects the other tests.
    VelorinTest::ChildResult r = VelorinTest::runChild("NetworkLocalChild.DISABLED_Exports");
    EXPECT_TRUE(r.exitedWith(0)) << r.output;
    // A run whose filter matches no test also exits with 0, so the output must show that one test
    // really passed.
    EXPECT_NE(std::string::npos, r.output.find("[  PASSED  ] 1 test")) << r.output;
}

TEST(NetworkLocalChild, DISABLED_Exports)
{
    ScratchDir etc;
    // Mixes tab and space separators, a comment at the line start and an indented one, a directory
    // without clients, and a line that does not begin with a path. Only /data and /vol/projects
    // count as exported.
    writeFile(etc / "exports",
              "# NFS exports\n"
              "/data\t*(rw,sync)\n"
              "/vol/projects render*(rw)\n"
              "#/private *(rw)\n"
              "  # /secret *(ro)\n"
              "/only\n"
              "no directory here\n");
    ASSERT_EQ(0, ::unshare(CLONE_NEWNS));
    // A new mount namespace can still share mount events with its origin. Making the whole tree
    // private first keeps the bind mount over /etc inside this process's namespace.
    ASSERT_EQ(0, ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr));
    ASSERT_EQ(0, ::mount(etc.path().c_str(), "/etc", nullptr, MS_BIND, nullptr));

    // For a host named render7, "/data/clip" becomes "/hosts/render7/data/clip", the form that
    // removeHostPath undoes.
    const std::string prefix = "/hosts/" + hostName();
    const struct {
        const char* path;
        bool prefixed;
    } cases[] = {
        {"/data/clip", true},
        {"/data/a/b", true},
        {"/data", false},
        {"/database/x", false},
        {"/vol/projects/show/shot", true},
        {"/vol/x", false},
        {"/private/x", false},
        {"/secret/x", false},
        {"/only/x", false},
    };
    // Only paths below an exported directory get the prefix, not "/data" itself. The match
    // respects component borders, so "/database/x" is not taken to be under "/data". When the call
    // returns false the path is unchanged.
    for (const auto& c : cases) {
        std::string path = c.path;
        EXPECT_EQ(c.prefixed, CoNetworkLocal::pathPrependHostForExportedDirectory(path)) << c.path;
        EXPECT_EQ(c.prefixed ? prefix + c.path : std::string(c.path), path) << c.path;
    }
    ::umount("/etc");
}

} // namespace
