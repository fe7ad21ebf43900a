#include "CoFileMonitor.h"
#include "fileMonitorTestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using Velorin::CoFileMonitor;
using monitorTest::Recorder;
using monitorTest::ScratchDir;
using monitorTest::writeFile;

namespace {

#if VELORIN_PLATFORM_MACOSX || VELORIN_PLATFORM_MACSTUB
// The macOS monitor reports a new file as added when it is created and again
// once its size has settled, open or not, and tells a directory's notifiers
// nothing of changes inside its children.
const bool MAC = true;
#else
const bool MAC = false;
#endif

const CoFileMonitor::EventType MODIFIED = CoFileMonitor::EVENT_TYPE_MODIFIED;
const CoFileMonitor::EventType ADDED = CoFileMonitor::EVENT_TYPE_CHILD_ADDED;
const CoFileMonitor::EventType REMOVED = CoFileMonitor::EVENT_TYPE_CHILD_REMOVED;

// Longer than the one-second wait for pending creations: what has not been
// reported by then is not going to be.
void settle()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
}

class FileMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.path().empty());
        ASSERT_FALSE(other.path().empty());
        CoFileMonitor::init();
        CoFileMonitor::start();
    }
    void TearDown() override
    {
        for (auto& r : registered)
            CoFileMonitor::removePath(r.first, r.second);
        CoFileMonitor::stop();
    }

    bool watch(const std::string& path, Recorder* recorder)
    {
        registered.push_back(std::make_pair(path, recorder));
        return CoFileMonitor::addPath(path, recorder);
    }

    ScratchDir dir;
    ScratchDir other;
    // Members, so that they outlive the watches that TearDown removes.
    Recorder recorder, first, second, stranger;
    std::vector<std::pair<std::string, CoFileMonitor::Notifier*>> registered;
};

TEST_F(FileMonitorTest, NewFileIsAddedOnceWhenItsWriterClosesIt)
{
    ASSERT_TRUE(watch(dir.path(), &recorder));

    int fd = ::open((dir / "clip.dpx").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(5, ::write(fd, "frame", 5));
    if (MAC) {
        // Added at once, and again once the size has settled.
        ASSERT_TRUE(recorder.waitForCount(ADDED, "clip.dpx", 2));
        ::close(fd);
        settle();
        EXPECT_EQ(2u, recorder.events().size());
        EXPECT_EQ(2u, recorder.count(ADDED, "clip.dpx"));
        return;
    }
    // Still open: the creation waits for the close.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(0u, recorder.events().size());
    ::close(fd);

    ASSERT_TRUE(recorder.waitFor(ADDED, "clip.dpx"));
    settle();
    ASSERT_EQ(1u, recorder.events().size());
}

TEST_F(FileMonitorTest, RewritingAnExistingFileIsOneModification)
{
    writeFile(dir / "old.cfg", "a");
    ASSERT_TRUE(watch(dir.path(), &recorder));
    if (MAC) {
        // The file's own notifiers hear of it (the first change at once, the
        // rest of the rewrite in the next batch); its directory's do not.
        ASSERT_TRUE(watch(dir / "old.cfg", &second));
        writeFile(dir / "old.cfg", "b");
        ASSERT_TRUE(second.waitFor(MODIFIED));
        settle();
        EXPECT_EQ(0u, recorder.events().size());
        EXPECT_EQ(second.count(MODIFIED), second.events().size());
        return;
    }

    writeFile(dir / "old.cfg", "b");
    ASSERT_TRUE(recorder.waitFor(MODIFIED));
    settle();
    ASSERT_EQ(1u, recorder.events().size());
    EXPECT_EQ("", recorder.events()[0].path);
}

TEST_F(FileMonitorTest, NewSubdirectoryIsAddedAfterAQuietSecond)
{
    ASSERT_TRUE(watch(dir.path(), &recorder));

    ASSERT_EQ(0, ::mkdir((dir / "sub").c_str(), 0755));
    ASSERT_TRUE(recorder.waitFor(ADDED, "sub"));
    settle();
    EXPECT_EQ(1u, recorder.events().size());
}

TEST_F(FileMonitorTest, RenamesAndDeletionsOfChildren)
{
    ScratchDir& outside = other;
    writeFile(outside / "in.txt", "x");
    writeFile(dir / "out.txt", "y");
    writeFile(dir / "gone.txt", "z");
    ASSERT_TRUE(watch(dir.path(), &recorder));

    ASSERT_EQ(0, std::rename((outside / "in.txt").c_str(), (dir / "in.txt").c_str()));
    ASSERT_EQ(0, std::rename((dir / "out.txt").c_str(), (outside / "out.txt").c_str()));
    ASSERT_EQ(0, ::unlink((dir / "gone.txt").c_str()));

    EXPECT_TRUE(recorder.waitFor(ADDED, "in.txt"));
    EXPECT_TRUE(recorder.waitFor(REMOVED, "out.txt"));
    EXPECT_TRUE(recorder.waitFor(REMOVED, "gone.txt"));
}

TEST_F(FileMonitorTest, RegistrationsShareOneWatchPerPath)
{
    ASSERT_TRUE(watch(dir.path(), &first));
    ASSERT_TRUE(watch(dir.path(), &second));
    // Added twice, held once.
    ASSERT_TRUE(CoFileMonitor::addPath(dir.path(), &first));

    writeFile(dir / "a", "1");
    // On macOS a new file is added twice: at creation and once settled.
    const size_t additions = MAC ? 2 : 1;
    ASSERT_TRUE(first.waitForCount(ADDED, "a", additions));
    ASSERT_TRUE(second.waitForCount(ADDED, "a", additions));
    settle();
    EXPECT_EQ(additions, first.events().size());

    // Removing one notifier keeps the watch of the other.
    CoFileMonitor::removePath(dir.path(), &first);
    writeFile(dir / "b", "2");
    ASSERT_TRUE(second.waitFor(ADDED, "b"));
    EXPECT_EQ(0u, first.count(ADDED, "b"));

    // Removing the last one ends the watch; a notifier never added changes
    // nothing.
    CoFileMonitor::removePath(dir.path(), &stranger);
    CoFileMonitor::removePath(dir.path(), &second);
    second.clear();
    writeFile(dir / "c", "3");
    settle();
    EXPECT_EQ(0u, second.events().size());
}

TEST_F(FileMonitorTest, MissingPathIsNotWatched)
{
    EXPECT_FALSE(watch(dir / "missing", &recorder));
}

TEST(FileMonitorStopped, AddPathNeedsARunningMonitorAndStopWithoutStartDoesNothing)
{
    ScratchDir dir;
    Recorder recorder;
    CoFileMonitor::init();
    CoFileMonitor::stop();
    EXPECT_FALSE(CoFileMonitor::addPath(dir.path(), &recorder));
    CoFileMonitor::removePath(dir.path(), &recorder);
}

TEST(FileMonitorStopped, StopIsPrompt)
{
    CoFileMonitor::start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto before = std::chrono::steady_clock::now();
    CoFileMonitor::stop();
    // The idle wait is 30 seconds; the cancel pipe ends it at once.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
}

TEST_F(FileMonitorTest, WatchesSurviveAStopAndStartWithoutCrossingNotifiers)
{
    Recorder& early = first;
    Recorder& late = second;
    ASSERT_TRUE(watch(dir.path(), &early));

    CoFileMonitor::stop();
    CoFileMonitor::start();

    // The new instance numbers its watches afresh: the first new watch gets
    // the number the early one had before the stop.
    ASSERT_TRUE(watch(other.path(), &late));
    writeFile(other / "late", "x");
    ASSERT_TRUE(late.waitFor(ADDED, "late"));

    writeFile(dir / "early", "y");
    ASSERT_TRUE(early.waitFor(ADDED, "early"));
    settle();
    EXPECT_EQ(0u, early.count(ADDED, "late"));
    EXPECT_EQ(0u, late.count(ADDED, "early"));
}

TEST_F(FileMonitorTest, RemovedWhileStoppedIsNotWatchedAfterRestart)
{
    ASSERT_TRUE(CoFileMonitor::addPath(dir.path(), &recorder));
    CoFileMonitor::stop();
    CoFileMonitor::removePath(dir.path(), &recorder);
    CoFileMonitor::start();

    writeFile(dir / "f", "x");
    settle();
    EXPECT_EQ(0u, recorder.events().size());
}

TEST_F(FileMonitorTest, FileReplacedByRenameCanBeWatchedAgainFromNotify)
{
    const std::string file = dir / "network.cfg";
    writeFile(file, "[Local]\n");
    // Like the network configuration: every event makes the notifier watch
    // its path again, from inside notify().
    recorder.onEvent = [&](const CoFileMonitor::Event&) { CoFileMonitor::addPath(file, &recorder); };
    ASSERT_TRUE(watch(file, &recorder));

    writeFile(dir / "network.cfg.new", "[Interfaces]\n");
    ASSERT_EQ(0, std::rename((dir / "network.cfg.new").c_str(), file.c_str()));
    ASSERT_TRUE(recorder.waitFor(MODIFIED));
    settle();

    // The new file is watched: a change of it is reported.
    recorder.clear();
    writeFile(file, "[SelfDiscovery]\n");
    EXPECT_TRUE(recorder.waitFor(MODIFIED));
}

} // namespace
