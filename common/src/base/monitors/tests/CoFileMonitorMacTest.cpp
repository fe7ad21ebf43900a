// The macOS file monitor driven through the stand-in's event service: events
// are injected (real changes are turned off), so each case knows exactly
// what the stream delivers.
#include "CoFileMonitor.h"
#include "CoThread.h"
#include "fileMonitorTestUtil.h"

#include "../../compile/tests/childProcess.h"
#include "../../osal/tests/LogCapture.h"

#include <CoreServices/CoreServices.h>
#include "macStandin/hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/capability.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using Velorin::CoFileMonitor;
using monitorTest::Recorder;
using monitorTest::ScratchDir;
using monitorTest::writeFile;

namespace {

typedef std::chrono::steady_clock Clock;

const CoFileMonitor::EventType MODIFIED = CoFileMonitor::EVENT_TYPE_MODIFIED;
const CoFileMonitor::EventType ADDED = CoFileMonitor::EVENT_TYPE_CHILD_ADDED;
const CoFileMonitor::EventType REMOVED = CoFileMonitor::EVENT_TYPE_CHILD_REMOVED;

// Each constant ORs what happened with the kind of item, because the stream delivers both in one
// word. CREATED_FILE, for instance, is 0x100 | 0x10000 = 0x10100, the first value in the flag
// table of DISABLED_Names.
const uint32_t CREATED_FILE = kFSEventStreamEventFlagItemCreated | kFSEventStreamEventFlagItemIsFile;
const uint32_t CREATED_DIR = kFSEventStreamEventFlagItemCreated | kFSEventStreamEventFlagItemIsDir;
const uint32_t REMOVED_FILE = kFSEventStreamEventFlagItemRemoved | kFSEventStreamEventFlagItemIsFile;
const uint32_t MODIFIED_FILE = kFSEventStreamEventFlagItemModified | kFSEventStreamEventFlagItemIsFile;

// Longer than a batch's latency and two polls of pending files.
void settle()
{
    // The tests wait here before they assert that nothing further was told. If the wait became
    // shorter than the slowest possible report, those assertions would still pass but prove
    // nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
}

// Notifiers that write into one journal, so that order across them shows.
struct Journal {
    // Guards lines, which notify() appends to while the test body reads them.
    std::mutex mutex;
    std::vector<std::string> lines;

    // Hands out a copy made under the lock, so a test can compare the whole list while further
    // events are still being appended.
    std::vector<std::string> get()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return lines;
    }
};

class Tagged : public Recorder {
public:
    Tagged(Journal& journal, const std::string& tag) : _journal(journal), _tag(tag) {}
    // Writes one line per event, such as "a ADDED top". An event with an empty path leaves a
    // trailing space, as in "b MODIFIED ", and the expected lists spell that space out.
    void notify(const Event& event) override
    {
        // Indexed by the event type, so the order of the names has to follow the enumerators'
        // values: 0 MODIFIED, 1 ADDED, 2 REMOVED.
        static const char* const names[] = {"MODIFIED", "ADDED", "REMOVED"};
        {
            std::lock_guard<std::mutex> guard(_journal.mutex);
            _journal.lines.push_back(_tag + " " + names[event.type] + " " + event.path);
        }
        // Comes after the journal entry, so a test woken by the recorder finds the line already
        // written. It also runs with the journal unlocked, so nothing the recorder does can block
        // on that mutex.
        Recorder::notify(event);
    }

private:
    // Not owned: the journal has to be declared before the notifiers that write to it, as it is in
    // the fixture and in the settling test.
    Journal& _journal;
    std::string _tag;
};

// Gives each case a running monitor on a fresh directory, with injected events as the sole source,
// and undoes the registrations afterwards.
class FileMonitorMacTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.path().empty());
        // Has to precede start(), so that no stream ever opens with real changes on. The call log
        // is emptied here too, which limits the check in TearDown to the calls of this one case.
        MacStandin::setRealFileEvents(false);
        MacStandin::clearCallLog();
        CoFileMonitor::init();
        CoFileMonitor::start();
    }
    void TearDown() override
    {
        // Registrations survive stop(), so one left behind would be picked up again by the next
        // start() with a pointer to a notifier that died with this fixture.
        for (auto& r : registered)
            CoFileMonitor::removePath(r.first, r.second);
        CoFileMonitor::stop();
        MacStandin::clearFailures();
        MacStandin::setRealFileEvents(true);
        // Read after stop(), so shutting down is covered as well. FSEventStreamFlushSync blocks
        // its caller until pending events have been delivered, and the monitor is held to never
        // calling it. The trailing space makes the match end at the end of the function's name.
        for (const std::string& line : MacStandin::callLog())
            EXPECT_EQ(std::string::npos, line.find("FSEventStreamFlushSync ")) << line;
    }

    bool watch(const std::string& path, CoFileMonitor::Notifier* notifier)
    {
        // Recorded before the attempt, so the pair is removed in TearDown whatever addPath
        // returns. A test that removes such a watch itself also takes the pair out of the list.
        registered.push_back(std::make_pair(path, notifier));
        return CoFileMonitor::addPath(path, notifier);
    }

    // The real path, as the stream names it.
    std::string real(const std::string& path)
    {
        // With a null buffer realpath allocates the result, hence the free below, which accepts
        // null. A path that cannot be resolved, such as one that does not exist yet, is returned
        // as it was given.
        char* r = ::realpath(path.c_str(), nullptr);
        std::string text = r ? r : path;
        std::free(r);
        return text;
    }

    // Members are destroyed in reverse order: the notifiers go first, then the journal they refer
    // to, and the directory last.
    ScratchDir dir;
    Journal journal;
    Tagged a{journal, "a"}, b{journal, "b"}, c{journal, "c"};
    std::vector<std::pair<std::string, CoFileMonitor::Notifier*>> registered;
};

// Does without the fixture, whose SetUp would already have started the monitor, and therefore
// switches real events off and on again by itself.
TEST(FileMonitorMacStopped, AddPathBeforeStartIsFalseAndRecordsNothing)
{
    ScratchDir dir;
    Recorder recorder;
    MacStandin::setRealFileEvents(false);
    CoFileMonitor::init();
    EXPECT_FALSE(CoFileMonitor::addPath(dir.path(), &recorder));
    CoFileMonitor::start();
    // Nothing was kept for the start to watch.
    EXPECT_TRUE(MacStandin::watchedStreamPaths().empty());
    CoFileMonitor::stop();
    MacStandin::setRealFileEvents(true);
}

// Both spellings return true while the list of streamed paths stays empty, so a caller cannot
// learn from the result that no events will come. The link shows that the path is resolved before
// it is compared with the root.
TEST_F(FileMonitorMacTest, RootAndLinksToItAreAcceptedAndWatchNothing)
{
    ASSERT_EQ(0, ::symlink("/", (dir / "root").c_str()));
    for (const std::string& path : {std::string("/"), dir / "root"}) {
        EXPECT_TRUE(CoFileMonitor::addPath(path, &a)) << path;
        EXPECT_TRUE(MacStandin::watchedStreamPaths().empty()) << path;
    }
    ::unlink((dir / "root").c_str());
}

TEST_F(FileMonitorMacTest, CoveredPathsAreNotStreamedAndOnlyDirectChildrenAreTold)
{
    const std::string x = real(dir / "x");
    ASSERT_EQ(0, ::mkdir(x.c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((x + "/y").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((x + "/y/z").c_str(), 0755));
    // '-' is character 45 and '/' is 47, so this name sorts after x but before x/y and separates
    // the two in the ordered list.
    ASSERT_EQ(0, ::mkdir((x + "-b").c_str(), 0755));
    // The child is registered before its parent, so coverage has to be worked out over the whole
    // set and not just for the path being added.
    ASSERT_TRUE(watch(x + "/y", &b));
    ASSERT_TRUE(watch(x, &a));
    ASSERT_TRUE(watch(x + "-b", &c));
    // /x-b sorts between /x and /x/y: only neighbours are compared, and
    // /x-b does not cover /x/y.
    EXPECT_EQ((std::vector<std::string>{x, x + "-b", x + "/y"}), MacStandin::watchedStreamPaths());

    // With x-b gone, x and x/y become neighbours and x/y drops out of the stream. Its notifier b
    // stays registered and is served from the stream of x, as the events below show.
    CoFileMonitor::removePath(x + "-b", &c);
    registered.pop_back();
    EXPECT_EQ((std::vector<std::string>{x}), MacStandin::watchedStreamPaths());

    ASSERT_EQ(0, ::mkdir((x + "/y/z/deep").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((x + "/y/sub").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((x + "/top").c_str(), 0755));
    // This directory is a grandchild of x/y, so neither watched path is its direct parent and
    // nobody is told. It is posted first: once the two later events have arrived, a wrong report
    // for it would already be in the journal.
    MacStandin::postFileSystemEvent(x + "/y/z/deep", CREATED_DIR);
    MacStandin::postFileSystemEvent(x + "/y/sub", CREATED_DIR);
    MacStandin::postFileSystemEvent(x + "/top", CREATED_DIR);
    ASSERT_TRUE(a.waitFor(ADDED, "top"));
    ASSERT_TRUE(b.waitFor(ADDED, "sub"));
    // The exact list proves three things at once: nothing for deep, sub told to b but not to a,
    // and delivery in the order of posting.
    EXPECT_EQ((std::vector<std::string>{"b ADDED sub", "a ADDED top"}), journal.get());
}

// The file is watched twice, through its directory and by itself. The directory hears ADDED at
// creation and again once the size holds still, and the file's own notifier hears one MODIFIED at
// that second moment.
TEST_F(FileMonitorMacTest, FileWrittenForAWhileIsAddedAtOnceThenAgainOnceSettled)
{
    const std::string d = real(dir.path());
    // A writer that stalls for two polls lets the size settle early, which
    // is right but not this case: such an attempt is made again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string name = "clip" + std::to_string(attempt) + ".dpx";
        const std::string file = d + "/" + name;
        writeFile(file, "");
        Journal j;
        // Fresh notifiers and a fresh journal for each attempt, so an abandoned attempt leaves no
        // lines behind. They bypass watch() because they die at the end of the loop body, before
        // TearDown would remove them.
        Tagged inDir(j, "a"), itself(j, "b");
        ASSERT_TRUE(CoFileMonitor::addPath(d, &inDir));
        ASSERT_TRUE(CoFileMonitor::addPath(file, &itself));

        MacStandin::postFileSystemEvent(file, CREATED_FILE);
        const bool added = inDir.waitFor(ADDED, name, std::chrono::milliseconds(2000));
        // Growing: modifications are not forwarded and the file stays pending.
        std::string content;
        Clock::time_point last = Clock::now();
        Clock::duration longestGap(0);
        // Thirty rounds of 50 ms make at least 1.5 s of writing, longer than settle(). A monitor
        // that ignored the changing size would have made its second report within that time.
        for (int i = 0; i < 30; ++i) {
            // Adds five bytes a round, 5, 10, up to 150, so that any two looks at the file in
            // different rounds see different sizes.
            content += "frame";
            writeFile(file, content);
            MacStandin::postFileSystemEvent(file, MODIFIED_FILE);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const Clock::time_point now = Clock::now();
            // Tracks the longest time between two writes, which tells afterwards whether the size
            // could have looked stable while writing was still going on.
            longestGap = std::max(longestGap, now - last);
            last = now;
        }
        const Clock::time_point written = Clock::now();
        // Taken before the wait for the settled report, so it holds what was told while the file
        // was still growing: the first ADDED and nothing else.
        const std::vector<std::string> during = j.get();
        const bool settled = itself.waitFor(MODIFIED, "");
        const Clock::time_point told = Clock::now();
        settle();
        // Both removals come before the stall check, because its continue destroys the notifiers
        // and the monitor must not keep pointers to them.
        CoFileMonitor::removePath(file, &itself);
        CoFileMonitor::removePath(d, &inDir);
        // A pause above 400 ms voids the attempt. The expectations come after this check, so a
        // stalled writer causes another try and not a failure.
        if (longestGap > std::chrono::milliseconds(400))
            continue;

        EXPECT_TRUE(added);
        EXPECT_EQ((std::vector<std::string>{"a ADDED " + name}), during);
        EXPECT_TRUE(settled);
        EXPECT_LT(told - written, std::chrono::milliseconds(2000));
        // The directory's notifier is told before the file's own one, and the extra settle() above
        // shows that nothing follows.
        EXPECT_EQ((std::vector<std::string>{"a ADDED " + name, "a ADDED " + name, "b MODIFIED "}), j.get());
        return;
    }
    GTEST_SKIP() << "the writer stalled in every attempt";
}

TEST_F(FileMonitorMacTest, RemovalOfPendingAndOfJustCreatedFiles)
{
    const std::string d = real(dir.path());
    ASSERT_TRUE(watch(d, &a));

    // Pending (its size keeps changing faster than the polls look), then
    // removed in a later event.
    std::string content = "1";
    writeFile(d + "/pending", content);
    MacStandin::postFileSystemEvent(d + "/pending", CREATED_FILE);
    ASSERT_TRUE(a.waitFor(ADDED, "pending"));
    // Six writes 100 ms apart keep the file pending for about 600 ms. No event is posted for them:
    // the polls see the new size for themselves.
    for (int i = 0; i < 6; ++i) {
        content += "1";
        writeFile(d + "/pending", content);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // One more change of size just before the removal keeps the file from counting as settled in
    // between.
    writeFile(d + "/pending", content + "1");
    // The file is still on disk, so the removal is taken from the event's flags. It also closes
    // the pending creation, which is why the journal has a second ADDED ahead of REMOVED.
    MacStandin::postFileSystemEvent(d + "/pending", REMOVED_FILE);
    ASSERT_TRUE(a.waitFor(REMOVED, "pending"));

    // Created and removed within one event: only the removal.
    MacStandin::postFileSystemEvent(d + "/brief", CREATED_FILE | REMOVED_FILE);
    ASSERT_TRUE(a.waitFor(REMOVED, "brief"));
    // Leaves time for a late ADDED of brief, which would mean that its creation had been put on
    // the pending list.
    settle();
    EXPECT_EQ((std::vector<std::string>{"a ADDED pending", "a ADDED pending", "a REMOVED pending",
                                        "a REMOVED brief"}),
              journal.get());
}

TEST_F(FileMonitorMacTest, ModificationOfAWatchedFileHasAnEmptyPath)
{
    const std::string file = real(dir.path()) + "/network.cfg";
    writeFile(file, "[Local]\n");
    ASSERT_TRUE(watch(file, &a));
    // Content and inode metadata change in a single event, and the notifier is still told once.
    // The path is empty because the change is to the watched item itself and not to a child.
    MacStandin::postFileSystemEvent(file, MODIFIED_FILE | kFSEventStreamEventFlagItemInodeMetaMod);
    ASSERT_TRUE(a.waitFor(MODIFIED, ""));
    settle();
    EXPECT_EQ((std::vector<std::string>{"a MODIFIED "}), journal.get());
}

TEST_F(FileMonitorMacTest, BatchStartingBeforeTheStartIdIsDropped)
{
    const std::string d = real(dir.path());
    ASSERT_EQ(0, ::mkdir((d + "/one").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((d + "/two").c_str(), 0755));
    ASSERT_TRUE(watch(d, &a));
    // The id is kept so that an event older than the rebuilt stream's start can be made from it.
    const uint64_t first = MacStandin::postFileSystemEvent(d + "/one", CREATED_DIR);
    ASSERT_TRUE(a.waitFor(ADDED, "one"));
    // A rebuild starts the new stream from the last delivered id.
    ASSERT_TRUE(watch(d + "/two", &b));
    ASSERT_EQ(0, ::mkdir((d + "/mark").c_str(), 0755));
    MacStandin::postFileSystemEvent(d + "/mark", CREATED_DIR);
    ASSERT_TRUE(a.waitFor(ADDED, "mark"));

    // Delivered a moment ago: these two wait for the latency and come as one
    // batch, whose first event is older than the start.
    MacStandin::postFileSystemEvent(d + "/old", CREATED_DIR, first - 1);
    // Its own id is newer than the start, yet it is lost along with the old event ahead of it: the
    // batch is judged by its first id and dropped as a whole.
    MacStandin::postFileSystemEvent(d + "/two", CREATED_DIR);
    // Lets the stale batch be delivered and dropped, so that the next event arrives in a batch of
    // its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // Shows that the stream still delivers after the drop. The path was already reported once,
    // hence the wait for a count of two.
    MacStandin::postFileSystemEvent(d + "/one", CREATED_DIR);
    ASSERT_TRUE(a.waitForCount(ADDED, "one", 2));
    EXPECT_EQ(0u, a.count(ADDED, "two"));
    EXPECT_EQ(0u, a.count(REMOVED, "old"));
}

TEST_F(FileMonitorMacTest, SecondStopDoesNothingAndBothThreadsEnd)
{
    ASSERT_NE(nullptr, Velorin::CoThreadMgr::getInstance().find("CoFileMonitor (runloop) (Velorin)"));
    ASSERT_NE(nullptr, Velorin::CoThreadMgr::getInstance().find("CoFileMonitor (create) (Velorin)"));
    CoFileMonitor::stop();
    EXPECT_EQ(nullptr, Velorin::CoThreadMgr::getInstance().find("CoFileMonitor (runloop) (Velorin)"));
    EXPECT_EQ(nullptr, Velorin::CoThreadMgr::getInstance().find("CoFileMonitor (create) (Velorin)"));
    CoFileMonitor::stop();
    EXPECT_FALSE(CoFileMonitor::addPath(dir.path(), &a));
    // Puts the monitor back in the running state and shows that a double stop does not prevent a
    // new start.
    CoFileMonitor::start();
}

// Runs in a child process so that the debug variable is in the environment from the beginning. The
// output is searched as well as the exit code, since a filter that matches no test also exits with
// 0.
TEST(FileMonitorMacFlags, DebugMessagesNameEveryFlag)
{
    ScratchDir dir;
    VelorinTest::ChildResult r = VelorinTest::runChild("FileMonitorMacFlagsChild.DISABLED_Names",
                                                       {{"KZ_FILE_MONITOR_DEBUG", "1"}, {"MONITOR_DIR", dir.path()}});
    EXPECT_TRUE(r.exitedWith(0)) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("[  PASSED  ] 1 test")) << r.output;
}

TEST(FileMonitorMacFlagsChild, DISABLED_Names)
{
    // Resolved because the expected messages contain the path as the stream names it.
    char* r = ::realpath(::getenv("MONITOR_DIR"), nullptr);
    ASSERT_NE(nullptr, r);
    const std::string d = r;
    std::free(r);
    // Names are printed from the lowest bit upwards. 0x10100 is bits 8 and 16, ItemCreated and
    // ItemIsFile, and 0x7FFFF sets bits 0 to 18 and so runs through all nineteen names.
    const struct {
        uint32_t flags;
        const char* text;
    } cases[] = {
        {0x10100, "[ ItemCreated ItemIsFile ]"},
        {0x1, "[ MustScanSubDirs ]"},
        {0x20 | 0x40 | 0x80, "[ RootChanged Mount Unmount ]"},
        {0x40800, "[ ItemRenamed ItemIsSymlink ]"},
        {0x7FFFF, "[ MustScanSubDirs UserDropped KernelDropped EventIdsWrapped HistoryDone RootChanged Mount "
                  "Unmount ItemCreated ItemRemoved ItemInodeMetaMod ItemRenamed ItemModified ItemFinderInfoMod "
                  "ItemChangeOwner ItemXattrMod ItemIsFile ItemIsDir ItemIsSymlink ]"},
    };
    VelorinTest::LogCapture log;
    MacStandin::setRealFileEvents(false);
    CoFileMonitor::init();
    CoFileMonitor::start();
    Recorder recorder;
    ASSERT_TRUE(CoFileMonitor::addPath(d, &recorder));
    ASSERT_TRUE(log.contains("Monitoring FS events on 1 paths"));
    // A rebuild after a delivery starts from a real id, after which an
    // event flagged HistoryDone is in order.
    MacStandin::postFileSystemEvent(d + "/first", REMOVED_FILE);
    ASSERT_TRUE(recorder.waitFor(REMOVED, "first"));
    ASSERT_EQ(0, ::mkdir((d + "/sub").c_str(), 0755));
    ASSERT_TRUE(CoFileMonitor::addPath(d + "/sub", &recorder));
    ASSERT_TRUE(log.contains("Discarding duplicated path " + d + "/sub [Covered by " + d + "]"));
    std::vector<std::string> expected;
    int n = 0;
    for (const auto& c : cases) {
        // A separate path per case, f0 to f4, ties each message to its own row of the table.
        const std::string path = d + "/f" + std::to_string(n++);
        const uint64_t id = MacStandin::postFileSystemEvent(path, c.flags);
        char hex[16];
        std::snprintf(hex, sizeof(hex), "0x%x", c.flags);
        expected.push_back("Received FS event " + std::to_string(id) + " - " + path + " - " + hex + " " + c.text);
    }
    // One deadline for the whole list: if messages are missing, the test ends after about ten
    // seconds in total and not ten for each line.
    const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
    for (const std::string& line : expected) {
        while (!log.has(Velorin::CoMsg::LEVEL_USER, line) && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(log.has(Velorin::CoMsg::LEVEL_USER, line)) << line;
    }
    CoFileMonitor::removePath(d + "/sub", &recorder);
    CoFileMonitor::removePath(d, &recorder);
    CoFileMonitor::stop();
}

// The mends around notifiers and the lock of addPath, removePath and stop.

TEST_F(FileMonitorMacTest, NotifierMayAddAndRemoveWatchesFromNotify)
{
    const std::string d = real(dir.path());
    ASSERT_EQ(0, ::mkdir((d + "/x").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((d + "/other").c_str(), 0755));
    ASSERT_TRUE(watch(d + "/x", &a));
    // Like the network configuration: watch again from inside notify(), and
    // move another watch along.
    a.onEvent = [&](const CoFileMonitor::Event&) {
        // The pair is already held, and adding it again from its own notifier still has to return
        // true without blocking on the monitor's lock.
        EXPECT_TRUE(CoFileMonitor::addPath(d + "/x", &a));
        EXPECT_TRUE(CoFileMonitor::addPath(d + "/other", &b));
    };
    // The notifier adds this watch later, so it is entered by hand for TearDown to remove.
    registered.push_back(std::make_pair(d + "/other", &b));
    // Pending events in the stream while the notifier rebuilds it.
    for (int i = 0; i < 5; ++i)
        MacStandin::postFileSystemEvent(d + "/x/f" + std::to_string(i), REMOVED_FILE);
    ASSERT_TRUE(a.waitFor(REMOVED, "f4"));
    // Five events, five reports: the rebuilds started from inside notify() neither lose nor repeat
    // what was queued.
    EXPECT_EQ(5u, a.events().size());
    EXPECT_EQ((std::vector<std::string>{d + "/other", d + "/x"}), MacStandin::watchedStreamPaths());

    MacStandin::postFileSystemEvent(d + "/other/g", REMOVED_FILE);
    ASSERT_TRUE(b.waitFor(REMOVED, "g"));

    // A notifier that drops its own watch hears nothing after.
    a.onEvent = [&](const CoFileMonitor::Event&) { CoFileMonitor::removePath(d + "/x", &a); };
    // The first entry is the watch of d/x, which the notifier is about to drop by itself.
    registered.erase(registered.begin());
    MacStandin::postFileSystemEvent(d + "/x/h1", REMOVED_FILE);
    MacStandin::postFileSystemEvent(d + "/x/h2", REMOVED_FILE);
    ASSERT_TRUE(a.waitFor(REMOVED, "h1"));
    settle();
    // h2 was posted right behind h1, so the removal has to take effect even for events already on
    // their way.
    EXPECT_EQ(0u, a.count(REMOVED, "h2"));
    EXPECT_EQ((std::vector<std::string>{d + "/other"}), MacStandin::watchedStreamPaths());
}

TEST_F(FileMonitorMacTest, DuplicateRegistrationIsHeldOnce)
{
    const std::string d = real(dir.path());
    ASSERT_TRUE(watch(d, &a));
    // Added directly and not through watch(), so that one entry stands for three additions. The
    // next line may spell the directory differently, but it resolves to the same path.
    ASSERT_TRUE(CoFileMonitor::addPath(d, &a));
    ASSERT_TRUE(CoFileMonitor::addPath(dir.path(), &a));
    MacStandin::postFileSystemEvent(d + "/one", REMOVED_FILE);
    ASSERT_TRUE(a.waitFor(REMOVED, "one"));
    settle();
    EXPECT_EQ(1u, a.events().size());

    // One removal takes it away.
    CoFileMonitor::removePath(d, &a);
    registered.clear();
    EXPECT_TRUE(MacStandin::watchedStreamPaths().empty());
}

TEST_F(FileMonitorMacTest, WatchSurvivesStopAndStart)
{
    const std::string d = real(dir.path());
    ASSERT_TRUE(watch(d, &a));
    // Stopping closes the stream but keeps the registration, and start() opens the stream again
    // from what was kept.
    CoFileMonitor::stop();
    EXPECT_TRUE(MacStandin::watchedStreamPaths().empty());
    CoFileMonitor::start();
    EXPECT_EQ((std::vector<std::string>{d}), MacStandin::watchedStreamPaths());
    MacStandin::postFileSystemEvent(d + "/after", REMOVED_FILE);
    EXPECT_TRUE(a.waitFor(REMOVED, "after"));
}

TEST_F(FileMonitorMacTest, AddPathRacingStopFromTwoThreads)
{
    const std::string d = real(dir.path());
    ASSERT_EQ(0, ::mkdir((d + "/x").c_str(), 0755));
    std::atomic<bool> done(false);
    std::thread watcher([&] {
        for (int i = 0; i < 300 && !done; ++i) {
            // addPath returns false while the monitor is stopped, so the removal follows
            // successful additions only. A stop may fall between the two calls, and then the
            // removal works on a stopped monitor.
            if (CoFileMonitor::addPath(d + "/x", &b))
                CoFileMonitor::removePath(d + "/x", &b);
            MacStandin::postFileSystemEvent(d + "/x/f", REMOVED_FILE);
        }
    });
    for (int i = 0; i < 40; ++i) {
        CoFileMonitor::stop();
        CoFileMonitor::start();
    }
    // Ends the watcher early if it is still looping. It is joined before the final check, so that
    // check runs without competition.
    done = true;
    watcher.join();
    // Whatever the interleaving, the monitor still works.
    ASSERT_TRUE(watch(d, &a));
    MacStandin::postFileSystemEvent(d + "/last", REMOVED_FILE);
    EXPECT_TRUE(a.waitFor(REMOVED, "last"));
}

TEST(FileMonitorMacPermission, SizeStaysUnknownWhileStatIsDenied)
{
    // Permission bits do not bind root while it holds the overriding capabilities. They are
    // dropped in a child process, which leaves the rest of this run unaffected.
    if (::geteuid() != 0)
        GTEST_SKIP() << "dropping the overriding capabilities needs root";
    ScratchDir dir;
    VelorinTest::ChildResult r =
        VelorinTest::runChild("FileMonitorMacPermissionChild.DISABLED_WithoutOverride", {{"MONITOR_DIR", dir.path()}});
    EXPECT_TRUE(r.exitedWith(0)) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("[  PASSED  ] 1 test")) << r.output;
}

// Root without its overriding capabilities is held to the permission bits.
TEST(FileMonitorMacPermissionChild, DISABLED_WithoutOverride)
{
    cap_t caps = ::cap_get_proc();
    ASSERT_NE(nullptr, caps);
    const cap_value_t drop[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
    // Clears the two entries of drop from the effective set, and cap_set_proc below puts that into
    // force for the process.
    ASSERT_EQ(0, ::cap_set_flag(caps, CAP_EFFECTIVE, 2, drop, CAP_CLEAR));
    ASSERT_EQ(0, ::cap_set_proc(caps));
    ::cap_free(caps);
    const std::string locked = std::string(::getenv("MONITOR_DIR")) + "/locked";
    ASSERT_EQ(0, ::mkdir(locked.c_str(), 0700));
    writeFile(locked + "/f", "12345");
    VelorinTest::LogCapture log;
    MacStandin::setRealFileEvents(false);
    CoFileMonitor::init();
    CoFileMonitor::start();
    Recorder recorder;
    ASSERT_TRUE(CoFileMonitor::addPath(locked, &recorder));

    // Without search permission lstat fails with EACCES: the file counts as
    // there, with a size that is not known.
    ASSERT_EQ(0, ::chmod(locked.c_str(), 0600));
    MacStandin::postFileSystemEvent(locked + "/f", CREATED_FILE);
    ASSERT_TRUE(recorder.waitFor(ADDED, "f"));
    // Long enough for a second report if the unknown size counted as a stable one. The single
    // event checked next shows that it does not.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(1u, recorder.events().size());
    EXPECT_TRUE(log.contains("Could not stat " + locked + "/f: "));

    // Pending until a real size is seen twice.
    ASSERT_EQ(0, ::chmod(locked.c_str(), 0700));
    EXPECT_TRUE(recorder.waitForCount(ADDED, "f", 2, std::chrono::seconds(5)));
    CoFileMonitor::removePath(locked, &recorder);
    CoFileMonitor::stop();
}

} // namespace
