/*
 * Tests the process-wide CoNetworkConfig against a scratch file named by KZ_NETWORK_CFG_FILE. The
 * instance keeps its content between tests, so the fixture drops it before and after each of its
 * own and counts announcements with an observer. Without the file monitor a rewritten file is
 * noticed only after reset(false); with it, the tests note the count, change the file, wait for
 * the count to rise and then read. Creation without write access runs in a child process, because
 * giving up root cannot be undone.
 */
#include "CoFileMonitor.h"
#include "CoNetworkConfig.h"
#include "CoNetworkDispatcher.h"
#include "CoNetwork.h"
#include "CoUUID.h"
#include "netTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <sys/stat.h>
#include <thread>
#ifdef _WIN32
#include <direct.h>
#endif

using Velorin::CoFileMonitor;
using Velorin::CoNetworkConfig;
using netTest::CountingObserver;
using netTest::ScratchDir;
using netTest::waitUntil;
using netTest::writeFile;

namespace {

CoNetworkConfig& config()
{
    return CoNetworkConfig::getInstance();
}

// Reads the metadata interfaces, loading the file if no content is held, and joins them with '|'
// so that empty entries stay visible: "a", "" and "b" give "a||b". An empty list and a list of one
// empty entry both give "".
std::string metadata()
{
    std::vector<std::string> list;
    EXPECT_TRUE(config().getMetadataInterfaces(list));
    std::string joined;
    for (size_t i = 0; i < list.size(); ++i)
        joined += (i ? "|" : "") + list[i];
    return joined;
}

class NetworkConfigTest : public ::testing::Test {
protected:
    // The path is set before the content is dropped, so the first read of a test loads from the
    // scratch directory and not from an earlier test's file.
    void SetUp() override
    {
        ASSERT_FALSE(dir.path().empty());
        path = dir / "network.cfg";
        VelorinTest::setEnv("KZ_NETWORK_CFG_FILE", path.c_str());
        config().reset(false);
        config().addObserver(observer);
    }
    // The observer is a member of the fixture while the configuration outlives it, so it is taken
    // off first. The monitor stops before the content is dropped, and the variable goes last.
    void TearDown() override
    {
        config().removeObserver(observer);
        if (monitorStarted)
            CoFileMonitor::stop();
        config().reset(false);
        VelorinTest::unsetEnv("KZ_NETWORK_CFG_FILE");
    }

    // Call this before the read whose file is to be watched: a file is put under watch when it is
    // loaded, and only if the monitor is running by then. The flag lets TearDown() stop just a
    // monitor that was started.
    void startFileMonitor()
    {
        CoFileMonitor::init();
        CoFileMonitor::start();
        monitorStarted = true;
    }

    ScratchDir dir;
    std::string path;
    CountingObserver observer;
    bool monitorStarted = false;
};

TEST_F(NetworkConfigTest, MissingFileGivesTheDefaultsAndIsTriedOnce)
{
    // The stale entry shows that the getter empties the list instead of leaving or extending it.
    std::vector<std::string> list{"stale"};
    EXPECT_TRUE(config().getMetadataInterfaces(list));
    EXPECT_TRUE(list.empty());
    // Port, TTL and scope keep what the caller passed in when the file gives no value, so callers
    // put their default there. The display name differs: it is overwritten with an empty string.
    unsigned int port = 7555, ttl = 1;
    std::string scope = "224.0.0.1", name = "kept";
    EXPECT_TRUE(config().getSelfDiscoveryPort(port));
    EXPECT_TRUE(config().getSelfDiscoveryTTL(ttl));
    EXPECT_TRUE(config().getSelfDiscoveryScope(scope));
    EXPECT_TRUE(config().getDisplayName(name));
    EXPECT_EQ(7555u, port);
    EXPECT_EQ(1u, ttl);
    EXPECT_EQ("224.0.0.1", scope);
    EXPECT_EQ("", name);

    // The missing UUID is recorded, not posted.
    netTest::LogCapture log;
    std::string uuid = "untouched";
    EXPECT_FALSE(config().getUUID(uuid));
    EXPECT_EQ("untouched", uuid);
    const std::string expected = "No host UUID configured. Please check " + path + ".";
    EXPECT_EQ(expected, config().lastError());
    EXPECT_EQ(0, log.count(expected));

    // Nothing was loaded: nobody is told, and a file written now is not read
    // before the content is dropped.
    EXPECT_EQ(0, observer.count());
    writeFile(path, "[Interfaces]\nMetadata=eth0\n");
    EXPECT_EQ("", metadata());
    config().reset(false);
    EXPECT_EQ("eth0", metadata());
}

TEST_F(NetworkConfigTest, FileIsReadOnceAndTheLoadAnnouncedOnceFromTheReader)
{
    writeFile(path,
              "[Local]\nUUID=0f8fad5b-d9cb-469f-a165-70867728950e\nDisplayName=Suite 4\n"
              "[Interfaces]\nMetadata=eth1\nData=ib0,*\nMulticast=eth2\n"
              "[SelfDiscovery]\nPort=7600\nScope=239.1.2.3\nTTL=4\n");

    EXPECT_EQ("eth1", metadata());
    EXPECT_EQ(1, observer.count());
    // The announcement is made inside the getter that caused the load, on its own thread, so an
    // observer runs in the middle of a reader's call.
    EXPECT_EQ(std::this_thread::get_id(), observer.threads().at(0));

    // The starting values differ from those in the file, so a getter that left its argument alone
    // would be caught: port 7555 must become 7600, TTL 1 must become 4.
    std::string uuid, name, scope = "224.0.0.1";
    unsigned int port = 7555, ttl = 1;
    std::vector<std::string> data, multicast;
    EXPECT_TRUE(config().getUUID(uuid));
    EXPECT_TRUE(config().getDisplayName(name));
    EXPECT_TRUE(config().getDataInterfaces(data));
    EXPECT_TRUE(config().getMulticastInterfaces(multicast));
    EXPECT_TRUE(config().getSelfDiscoveryPort(port));
    EXPECT_TRUE(config().getSelfDiscoveryScope(scope));
    EXPECT_TRUE(config().getSelfDiscoveryTTL(ttl));
    EXPECT_EQ("0f8fad5b-d9cb-469f-a165-70867728950e", uuid);
    EXPECT_EQ("Suite 4", name);
    EXPECT_EQ((std::vector<std::string>{"ib0", "*"}), data);
    EXPECT_EQ((std::vector<std::string>{"eth2"}), multicast);
    EXPECT_EQ(7600u, port);
    EXPECT_EQ("239.1.2.3", scope);
    EXPECT_EQ(4u, ttl);

    // Unchanged file, no monitor: neither read nor announced again.
    writeFile(path, "[Interfaces]\nMetadata=eth9\n");
    EXPECT_EQ("eth1", metadata());
    EXPECT_EQ(1, observer.count());

    // reset(false) tells nobody; the next reader loads and announces.
    config().reset(false);
    EXPECT_EQ(1, observer.count());
    EXPECT_EQ("eth9", metadata());
    EXPECT_EQ(2, observer.count());
}

TEST_F(NetworkConfigTest, InterfaceListsAreSplitAtEveryCommaAndTrimmed)
{
    // Blanks and tabs around entries go, but empty entries between or after commas stay: "eth0,"
    // gives "eth0" and an empty entry, hence "eth0|".
    const struct {
        const char* value;
        const char* expected;  // entries joined by '|'
    } cases[] = {
        {"Metadata = eth1 , eth0,* ", "eth1|eth0|*"},
        {"Metadata=a,,b", "a||b"},
        {"Metadata=eth0,", "eth0|"},
        {"Metadata=", ""},
        {"Metadata=\t eth3\t", "eth3"},
    };
    for (const auto& c : cases) {
        writeFile(path, std::string("[Interfaces]\n") + c.value + "\n");
        // No monitor runs here, so without this each case after the first would still see the
        // first one's content.
        config().reset(false);
        EXPECT_EQ(c.expected, metadata()) << c.value;
    }
}

TEST_F(NetworkConfigTest, InvalidUUIDIsRefused)
{
    writeFile(path, "[Local]\nUUID=not-a-uuid\n");
    std::string uuid = "untouched";
    // A malformed value is handled like a missing one: the call fails, the argument keeps its text
    // and the reason is found in lastError().
    EXPECT_FALSE(config().getUUID(uuid));
    EXPECT_EQ("untouched", uuid);
    EXPECT_EQ("Invalid UUID 'not-a-uuid'", config().lastError());
}

TEST_F(NetworkConfigTest, UnreadableFileFailsOnceThenGivesTheDefaults)
{
    // A directory at the path cannot be read as a file.
#ifdef _WIN32
    ASSERT_EQ(0, ::_mkdir(path.c_str()));
#else
    ASSERT_EQ(0, ::mkdir(path.c_str(), 0755));
#endif
    std::vector<std::string> list;
    // Only the first read reports the failure. The attempt then counts as done, so the next call
    // succeeds with an empty list, and observers are not told in either case.
    EXPECT_FALSE(config().getMetadataInterfaces(list));
    EXPECT_EQ(0u, config().lastError().find("Could not read '" + path + "': ")) << config().lastError();
    EXPECT_TRUE(config().getMetadataInterfaces(list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(0, observer.count());
}

TEST_F(NetworkConfigTest, CreateIfMissingWritesTheTemplateWithANewUUIDAndWatchesIt)
{
    startFileMonitor();
#ifdef _WIN32
    path = dir / "cfg\\sub\\network.cfg";
    VelorinTest::setEnv("KZ_NETWORK_CFG_FILE", path.c_str());
    EXPECT_TRUE(config().createIfMissing());
    EXPECT_EQ(0, observer.count());
#else
    path = dir / "cfg/sub/network.cfg";
    ::setenv("KZ_NETWORK_CFG_FILE", path.c_str(), 1);
    // The mode of the created directories depends on the process's umask, so it is fixed for the
    // call and put back straight after: 0777 without 022 gives the 0755 checked below.
    const mode_t savedMask = ::umask(022);

    EXPECT_TRUE(config().createIfMissing());
    ::umask(savedMask);
    // Creating the file is not announced to observers, unlike loading one.
    EXPECT_EQ(0, observer.count());

    struct stat info;
    ASSERT_EQ(0, ::stat((dir / "cfg/sub").c_str(), &info));
    EXPECT_EQ(0755u, info.st_mode & 0777);
#endif
    const std::string text = netTest::readFile(path);
    // The names with '#' are commented-out settings: the template shows the defaults without
    // setting them.
    for (const char* expected : {"[Local]", "[Interfaces]", "[SelfDiscovery]", "#DisplayName=", "#Metadata=",
                                 "#Data=", "#Multicast=", "#Port=7555", "#Scope=224.0.0.1", "#TTL=1"})
        EXPECT_NE(std::string::npos, text.find(expected)) << expected;

    std::string uuid;
    EXPECT_TRUE(config().getUUID(uuid));
    EXPECT_TRUE(Velorin::CoUUID::validate(uuid));
    // The UUID held in memory must be the one written, or the host would change its identity at
    // the next load.
    EXPECT_NE(std::string::npos, text.find("UUID=" + uuid));

    // A second call keeps the UUID.
    EXPECT_TRUE(config().createIfMissing());
    std::string again;
    EXPECT_TRUE(config().getUUID(again));
    EXPECT_EQ(uuid, again);

#ifndef _WIN32
    // The written file is watched: editing it drops the content (Linux only:
    // no file is watched on Windows).
    const int before = observer.count();
    // The template already has an [Interfaces] section, so this also needs a setting in a repeated
    // section to be read.
    writeFile(path, netTest::readFile(path) + "\n[Interfaces]\nMetadata=eth5\n");
    ASSERT_TRUE(waitUntil([&] { return observer.count() > before; }));
    EXPECT_EQ("eth5", metadata());
#endif
}

TEST_F(NetworkConfigTest, CreateIfMissingAddsAUUIDToAFileWithoutOne)
{
    writeFile(path, "# site settings\n[Interfaces]\nMetadata=eth7\n");
    EXPECT_TRUE(config().createIfMissing());
    // The UUID is added to the existing text: the comment and the setting of the site must both
    // survive.
    const std::string text = netTest::readFile(path);
    EXPECT_NE(std::string::npos, text.find("# site settings"));
    EXPECT_NE(std::string::npos, text.find("Metadata=eth7"));
    std::string uuid;
    EXPECT_TRUE(config().getUUID(uuid));
    EXPECT_NE(std::string::npos, text.find("UUID=" + uuid));
}

#ifndef _WIN32
// Linux only from here to the deadlock case: switching users, and reloads
// that need a watched file (no file is watched on Windows).

// As a user who may not write the configuration directory: the content is
// kept in memory and the call succeeds.
TEST(NetworkConfigPermission, CreateIfMissingWithoutWriteAccess)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "switching users needs root";
    ScratchDir dir;
    ASSERT_EQ(0, ::mkdir((dir / "locked").c_str(), 0555));
    // The first path fails at creating the file, the second already at creating its directory;
    // both must end in content kept in memory.
    for (const char* file : {"locked/network.cfg", "locked/missing/network.cfg"}) {
        VelorinTest::ChildResult r = VelorinTest::runChild(
            "NetworkConfigPermissionChild.DISABLED_CreateAsNobody", {{"KZ_NETWORK_CFG_FILE", dir / file}});
        EXPECT_TRUE(r.exitedWith(0)) << file << "\n" << r.output;
        // The exit code alone is not enough, since a filter that matches no test also ends with 0.
        EXPECT_NE(std::string::npos, r.output.find("[  PASSED  ] 1 test")) << r.output;
    }
    struct stat info;
    EXPECT_NE(0, ::stat((dir / "locked/network.cfg").c_str(), &info));
}

TEST(NetworkConfigPermissionChild, DISABLED_CreateAsNobody)
{
    // The group has to change first: once the user is no longer root, the process may not change
    // its group.
    ASSERT_EQ(0, ::setgid(65534));
    ASSERT_EQ(0, ::setuid(65534));
    netTest::LogCapture log;
    EXPECT_TRUE(config().createIfMissing()) << config().lastError();
    std::string uuid;
    EXPECT_TRUE(config().getUUID(uuid));
    EXPECT_TRUE(Velorin::CoUUID::validate(uuid));
    config().reset(false);
}

TEST_F(NetworkConfigTest, ChangedAndReplacedFilesAreReloaded)
{
    startFileMonitor();
    writeFile(path, "[Interfaces]\nMetadata=eth1\n");
    EXPECT_EQ("eth1", metadata());
    ASSERT_EQ(1, observer.count());

    // Written in place.
    writeFile(path, "[Interfaces]\nMetadata=eth2\n");
    // One write may be noticed more than once, so the count is only required to reach a minimum,
    // here and in the waits below.
    ASSERT_TRUE(waitUntil([&] { return observer.count() >= 2; }));
    EXPECT_EQ("eth2", metadata());

    // Replaced by a rename, and then changed again: the new file is watched
    // from the next read on.
    for (const char* name : {"eth3", "eth4"}) {
        const int before = observer.count();
        netTest::replaceFile(path, std::string("[Interfaces]\nMetadata=") + name + "\n");
        ASSERT_TRUE(waitUntil([&] { return observer.count() > before; })) << name;
        // The count may rise before the new content can be read, so the value itself is polled
        // too.
        ASSERT_TRUE(waitUntil([&] { return metadata() == name; })) << name;
        // Let the kernel's notices about the old file arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Late notices about the replaced file must not bring its content back.
        EXPECT_EQ(name, metadata());
    }
    const int before = observer.count();
    writeFile(path, "[Interfaces]\nMetadata=eth5\n");
    ASSERT_TRUE(waitUntil([&] { return observer.count() > before; }));
    EXPECT_EQ("eth5", metadata());
}

TEST_F(NetworkConfigTest, NewPathTakesEffectAtTheNextLoadAndMovesTheWatch)
{
    startFileMonitor();
    const std::string other = dir / "other.cfg";
    writeFile(path, "[Interfaces]\nMetadata=old\n");
    writeFile(other, "[Interfaces]\nMetadata=new\n");
    EXPECT_EQ("old", metadata());

    ::setenv("KZ_NETWORK_CFG_FILE", other.c_str(), 1);
    // The variable is looked up when a file is loaded, not at each read, so the held content stays
    // until it is dropped.
    EXPECT_EQ("old", metadata());
    config().reset(false);
    EXPECT_EQ("new", metadata());

    // The old file is not watched any more; the new one is.
    int before = observer.count();
    writeFile(path, "[Interfaces]\nMetadata=old2\n");
    // That nothing happens cannot be waited for, so a fixed time is given in which a wrong notice
    // would arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(before, observer.count());
    writeFile(other, "[Interfaces]\nMetadata=new2\n");
    ASSERT_TRUE(waitUntil([&] { return observer.count() > before; }));
    EXPECT_EQ("new2", metadata());
}

TEST_F(NetworkConfigTest, FirstReadBeforeTheFileMonitorRunsIsNotWatched)
{
    writeFile(path, "[Interfaces]\nMetadata=eth1\n");
    EXPECT_EQ("eth1", metadata());
    startFileMonitor();
    writeFile(path, "[Interfaces]\nMetadata=eth2\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The one announcement is the first load: starting the monitor later does not put a file
    // already read under watch.
    EXPECT_EQ(1, observer.count());
    EXPECT_EQ("eth1", metadata());

    // Read again once dropped: watched from then on.
    config().reset(false);
    EXPECT_EQ("eth2", metadata());
    const int before = observer.count();
    writeFile(path, "[Interfaces]\nMetadata=eth3\n");
    ASSERT_TRUE(waitUntil([&] { return observer.count() > before; }));
}

#endif

// Changes of the file arrive on the file monitor thread while other threads
// read values and an interface dispatcher refreshes; observers read values
// from their notification. Nothing may wait for ever.
TEST_F(NetworkConfigTest, ChangesDuringReadsDoNotDeadlock)
{
    startFileMonitor();
    ASSERT_TRUE(Velorin::CoNetwork::init());
    writeFile(path, "[Interfaces]\nMetadata=eth0\n");
    // Reading from within the notification would hang if the configuration told its observers
    // while holding a lock that its getters also take.
    observer.onNotify = [] { metadata(); };
    // The configured names match no interface here: keep the warnings quiet.
    netTest::QuietLog quiet;

    // The work runs on a thread of its own so that this one can limit the time it takes. The
    // dispatcher lives inside the task and is gone before CoNetwork::uninit() is called below.
    auto scenario = std::async(std::launch::async, [&] {
        Velorin::CoNetworkDispatcher dispatcher(Velorin::CoNetworkDispatcher::FLAG_UPDATE_ON_NETWORK_EVENTS);
        std::atomic<bool> done(false);
        std::thread reader([&] {
            // The bound ends the loop even if done is never set, for instance when the changing
            // loop is stuck.
            for (int i = 0; i < 100000 && !done; ++i)
                metadata();
        });
        std::thread refresher([&] {
            for (int i = 0; i < 100000 && !done; ++i)
                dispatcher.refresh(true);
        });
        // Odd rounds write in place and even ones replace the file by a rename, so both kinds of
        // change meet the readers. The last round is i = 19, an in-place write, which gives the
        // "eth19" expected at the end.
        for (int i = 0; i < 20; ++i) {
            if (i % 2)
                writeFile(path, "[Interfaces]\nMetadata=eth" + std::to_string(i) + "\n");
            else
                netTest::replaceFile(path, "[Interfaces]\nMetadata=eth" + std::to_string(i) + "\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Set before the joins; otherwise both threads would go on to their full 100000 rounds.
        done = true;
        reader.join();
        refresher.join();
    });
    if (scenario.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "deadlock between configuration reads and file changes";
        // Returning is no way out of a deadlock: the destructor of a future from std::async waits
        // for its task. The process is therefore ended with _Exit, which does not flush the
        // streams, so this is done by hand to keep the failure text.
        std::fflush(nullptr);
        std::_Exit(1);
    }
    observer.onNotify = nullptr;
#ifndef _WIN32
    // Windows watches no file: the content read first stays.
    EXPECT_TRUE(waitUntil([] { return metadata() == "eth19"; }));
#endif
    Velorin::CoNetwork::uninit();
}

} // namespace
