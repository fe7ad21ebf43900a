// The stand-in's file-system event streams: batching and merging, the
// no-defer flag, history replay, flushes, start failures, and real changes
// seen through inotify.
#include <CoreServices/CoreServices.h>

#include "macStandin/hooks.h"
#include "scratchDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

typedef std::chrono::steady_clock Clock;

// One delivered event, with its path copied so that a test can read it after the call-back has
// returned.
struct Event {
    std::string path;
    uint32_t flags;
    uint64_t id;
};

// Records the batches a stream delivers, and the thread they came on.
struct Sink {
    // Guards the batches and the thread id, which the call-back writes on the loop thread while a
    // test waits on its own.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<Event>> batches;
    std::thread::id thread;

    static void callback(ConstFSEventStreamRef, void* info, size_t count, void* paths,
                         const FSEventStreamEventFlags flags[], const FSEventStreamEventId ids[])
    {
        // The info pointer is the fixture's sink, put into the stream context by make().
        Sink* sink = static_cast<Sink*>(info);
        std::vector<Event> batch;
        // The paths arrive as an array of C strings because no stream here asks for CF types in
        // its creation flags.
        for (size_t i = 0; i < count; ++i)
            batch.push_back(Event{static_cast<char**>(paths)[i], flags[i], ids[i]});
        std::lock_guard<std::mutex> guard(sink->mutex);
        sink->thread = std::this_thread::get_id();
        sink->batches.push_back(batch);
        sink->changed.notify_all();
    }

    // Counts from the sink's creation, since batches are never cleared: a test asks for 1, then
    // for 2. It returns false when the limit passes, so a short limit can also show that nothing
    // was delivered.
    bool waitForBatches(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return batches.size() >= n; });
    }

    // Returns a copy, so a test can go through it while the loop thread adds more batches.
    std::vector<std::vector<Event>> get()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return batches;
    }

    // Waits until an event of that path with all these flags has come.
    bool waitForEvent(const std::string& path, uint32_t flags, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] {
            // Searches from the first batch, so an event that came before the wait began counts as
            // well. The flags must all be on one event, which may carry others too, as merged
            // events do.
            for (const auto& batch : batches)
                for (const Event& e : batch)
                    if (e.path == path && (e.flags & flags) == flags)
                        return true;
            return false;
        });
    }
};

// A thread that runs its run loop until told to stop.
struct LoopThread {
    // Returns only when the new thread has published its loop with the timer on it, so a stream
    // can be scheduled on the loop straight away.
    LoopThread()
    {
        std::promise<CFRunLoopRef> ready;
        auto loopReady = ready.get_future();
        thread = std::thread([this, &ready] {
            loop = CFRunLoopGetCurrent();
            // Kept until joined: the thread's end releases its own reference.
            CFRetain(loop);
            // A timer far away keeps the loop running while no stream is on it.
            CFRunLoopTimerContext context = {0, nullptr, nullptr, nullptr, nullptr};
            // First firing and interval are both 1e9 seconds, about 31 years, so the empty
            // call-back is not expected to run during a test.
            keepAlive = CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + 1e9, 1e9, 0, 0,
                                             [](CFRunLoopTimerRef, void*) {}, &context);
            CFRunLoopAddTimer(loop, keepAlive, kCFRunLoopDefaultMode);
            ready.set_value(loop);
            // CFRunLoopRun can return for reasons other than the destructor's stop. Only done ends
            // the thread; otherwise the loop is entered again.
            while (!done)
                CFRunLoopRun();
            CFRunLoopTimerInvalidate(keepAlive);
            CFRelease(keepAlive);
        });
        loop = loopReady.get();
    }
    ~LoopThread()
    {
        // Set before the stop. The other way round, the loop could return, still read false and
        // run again.
        done = true;
        CFRunLoopStop(loop);
        CFRunLoopWakeUp(loop);
        // A stop that came before the loop ran is forgotten: ask again.
        while (thread.joinable()) {
            // A join has no time limit, so it runs on a helper thread while this one repeats the
            // stop every 50 ms. Once it has finished, the thread is no longer joinable and the
            // outer loop ends.
            auto finished = std::async(std::launch::async, [this] { thread.join(); });
            while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
                CFRunLoopStop(loop);
        }
        // Released only after the join, because the stops above still use the loop until then.
        CFRelease(loop);
    }

    std::thread thread;
    CFRunLoopRef loop = nullptr;
    CFRunLoopTimerRef keepAlive = nullptr;
    std::atomic<bool> done{false};
};

// Tests post their events by hand on a stream served by a separate loop thread. Real file events
// are off unless a test turns them on, so other activity on the disk cannot disturb the expected
// batches.
class FSEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MacStandin::setRealFileEvents(false);
        MacStandin::clearCallLog();
    }
    void TearDown() override
    {
        // Runs after a failed ASSERT as well, which leaves only the test body. The streams must go
        // here, while the sink and the loop they point to still exist, in the order stop,
        // invalidate, release.
        for (FSEventStreamRef s : streams) {
            FSEventStreamStop(s);
            FSEventStreamInvalidate(s);
            FSEventStreamRelease(s);
        }
        MacStandin::clearFailures();
        MacStandin::setRealFileEvents(true);
    }

    // Creates a stream on the given paths, schedules it on the loop thread and, unless told
    // otherwise, starts it. The fixture owns the result, so a test must not release it. Null means
    // that creation failed.
    FSEventStreamRef make(const std::vector<std::string>& paths, FSEventStreamEventId since, double latency,
                          FSEventStreamCreateFlags flags, bool start = true)
    {
        // These call-backs make the array retain its strings, so each can be released as soon as
        // it has been appended.
        CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
        for (const std::string& p : paths) {
            CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, p.c_str(), kCFStringEncodingUTF8);
            CFArrayAppendValue(array, s);
            CFRelease(s);
        }
        FSEventStreamContext context = {0, &sink, nullptr, nullptr, nullptr};
        FSEventStreamRef stream = FSEventStreamCreate(kCFAllocatorDefault, &Sink::callback, &context, array, since,
                                                      latency, flags);
        CFRelease(array);
        if (!stream)
            return nullptr;
        // Recorded before scheduling and starting, so TearDown cleans up even when the start
        // fails.
        streams.push_back(stream);
        FSEventStreamScheduleWithRunLoop(stream, loop.loop, kCFRunLoopDefaultMode);
        if (start) {
            // ASSERT cannot be used in a function that returns a value, so a failed start is noted
            // and the stream is still returned.
            EXPECT_TRUE(FSEventStreamStart(stream));
        }
        return stream;
    }

    // Declared before the loop and so destroyed after it: the loop thread has been joined by the
    // time the sink goes.
    Sink sink;
    LoopThread loop;
    std::vector<FSEventStreamRef> streams;
};

TEST_F(FSEventsTest, OneBatchAfterTheLatencyWithTheFlagsOfAPathMerged)
{
    // The 0.3 s latency is long enough for the four posts below to fall into one batch. The
    // trailing slash is given on purpose: the watched path comes back as "/w".
    FSEventStreamRef stream = make({"/w/"}, kFSEventStreamEventIdSinceNow, 0.3, kFSEventStreamCreateFlagFileEvents);
    ASSERT_NE(nullptr, stream);
    EXPECT_EQ(std::vector<std::string>{"/w"}, MacStandin::watchedStreamPaths());
    EXPECT_EQ(kFSEventStreamEventIdSinceNow, FSEventStreamGetLatestEventId(stream));

    const Clock::time_point posted = Clock::now();
    const uint64_t first = MacStandin::postFileSystemEvent("/w/f", kFSEventStreamEventFlagItemCreated);
    MacStandin::postFileSystemEvent("/w-b/f", kFSEventStreamEventFlagItemCreated); // not below /w
    MacStandin::postFileSystemEvent("/w/d/g", kFSEventStreamEventFlagItemRemoved);
    const uint64_t last = MacStandin::postFileSystemEvent(
        "/w/f", kFSEventStreamEventFlagItemRemoved | kFSEventStreamEventFlagItemIsFile);
    ASSERT_TRUE(sink.waitForBatches(1));
    // A little under the 300 ms latency, to leave room for timing differences. The clock was read
    // before the first post, so the wait is measured in full.
    EXPECT_GE(Clock::now() - posted, std::chrono::milliseconds(250));

    // Ids go beyond 32 bits and grow.
    EXPECT_GT(first, 0xFFFFFFFFULL);
    EXPECT_GT(last, first);
    const auto batches = sink.get();
    ASSERT_EQ(1u, batches.size());
    // Four posts make two events: "/w-b/f" is outside the tree, and the two posts for "/w/f" are
    // merged.
    ASSERT_EQ(2u, batches[0].size());
    EXPECT_EQ("/w/f", batches[0][0].path);
    EXPECT_EQ(kFSEventStreamEventFlagItemCreated | kFSEventStreamEventFlagItemRemoved |
                  kFSEventStreamEventFlagItemIsFile,
              batches[0][0].flags);
    // A merged event keeps the place of its first post but takes the id of its last. It therefore
    // stands before "/w/d/g" although its id is higher.
    EXPECT_EQ(last, batches[0][0].id);
    EXPECT_EQ("/w/d/g", batches[0][1].path);
    EXPECT_EQ(loop.thread.get_id(), sink.thread);
    // The latest id moves with delivery; before the first batch it was still the value the stream
    // was created with.
    EXPECT_EQ(last, FSEventStreamGetLatestEventId(stream));
}

TEST_F(FSEventsTest, NoDeferDeliversTheFirstEventAfterAQuietPeriodAtOnce)
{
    ASSERT_NE(nullptr, make({"/n"}, kFSEventStreamEventIdSinceNow, 1.0,
                            kFSEventStreamCreateFlagNoDefer | kFSEventStreamCreateFlagFileEvents));
    const Clock::time_point posted = Clock::now();
    MacStandin::postFileSystemEvent("/n/a", kFSEventStreamEventFlagItemModified);
    ASSERT_TRUE(sink.waitForBatches(1));
    // Half the latency of 1 s, so a delivery that had been deferred would miss it.
    EXPECT_LT(Clock::now() - posted, std::chrono::milliseconds(500));

    // Within the latency of that delivery: batched until it has passed.
    MacStandin::postFileSystemEvent("/n/b", kFSEventStreamEventFlagItemModified);
    MacStandin::postFileSystemEvent("/n/c", kFSEventStreamEventFlagItemModified);
    ASSERT_TRUE(sink.waitForBatches(2));
    // Measured from just before the first post, which was delivered almost at once, so the second
    // batch is due at about 1000 ms. Both later posts must be in it.
    EXPECT_GE(Clock::now() - posted, std::chrono::milliseconds(900));
    EXPECT_EQ(2u, sink.get()[1].size());
}

TEST_F(FSEventsTest, StreamSinceAnIdReplaysTheLaterEventsThenHistoryDone)
{
    // Posted while no stream exists, which shows that history is kept without a watcher.
    const uint64_t before = MacStandin::postFileSystemEvent("/h/old", kFSEventStreamEventFlagItemCreated);
    const uint64_t since = FSEventsGetCurrentEventId();
    // The current id is that of the last post, so a stream since this id leaves out "/h/old" and
    // begins with the next event.
    EXPECT_EQ(before, since);
    const uint64_t e1 = MacStandin::postFileSystemEvent("/h/a", kFSEventStreamEventFlagItemCreated);
    MacStandin::postFileSystemEvent("/elsewhere", kFSEventStreamEventFlagItemCreated);
    const uint64_t e2 = MacStandin::postFileSystemEvent("/h/b/c", kFSEventStreamEventFlagItemRemoved);

    // Not started: nothing yet.
    FSEventStreamRef stream = make({"/h"}, since, 0.1, kFSEventStreamCreateFlagFileEvents, false);
    ASSERT_NE(nullptr, stream);
    // Three times the latency, so an event delivered without a start would have been seen.
    EXPECT_FALSE(sink.waitForBatches(1, std::chrono::milliseconds(300)));
    EXPECT_EQ(since, FSEventStreamGetLatestEventId(stream));

    ASSERT_TRUE(FSEventStreamStart(stream));
    ASSERT_TRUE(sink.waitForBatches(1));
    const auto batch = sink.get()[0];
    // The two later events below "/h" and the closing marker; "/elsewhere" is filtered out of the
    // replay too.
    ASSERT_EQ(3u, batch.size());
    EXPECT_EQ("/h/a", batch[0].path);
    EXPECT_EQ(e1, batch[0].id);
    EXPECT_EQ("/h/b/c", batch[1].path);
    EXPECT_EQ(e2, batch[1].id);
    EXPECT_EQ(kFSEventStreamEventFlagHistoryDone, batch[2].flags);
    EXPECT_GT(batch[2].id, e2);
}

TEST_F(FSEventsTest, FlushesDeliverWhatIsPending)
{
    // The latency of 30 s is far beyond the sink's 5 s limit, so a batch that arrives in time can
    // only come from a flush.
    FSEventStreamRef stream = make({"/f"}, kFSEventStreamEventIdSinceNow, 30.0, kFSEventStreamCreateFlagFileEvents);
    ASSERT_NE(nullptr, stream);
    const uint64_t id = MacStandin::postFileSystemEvent("/f/x", kFSEventStreamEventFlagItemModified);
    // The synchronous flush returns after the call-back has run.
    FSEventStreamFlushSync(stream);
    EXPECT_EQ(1u, sink.get().size());
    EXPECT_EQ(id, FSEventStreamGetLatestEventId(stream));

    const uint64_t next = MacStandin::postFileSystemEvent("/f/y", kFSEventStreamEventFlagItemModified);
    // The asynchronous flush returns the id of the last pending event and may deliver later, hence
    // the wait that follows.
    EXPECT_EQ(next, FSEventStreamFlushAsync(stream));
    EXPECT_TRUE(sink.waitForBatches(2));

    // Nothing pending: returns at once.
    const Clock::time_point asked = Clock::now();
    FSEventStreamFlushSync(stream);
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(1));
    for (const std::string& line : MacStandin::callLog())
        EXPECT_EQ(std::string::npos, line.find("FSEventStreamFlushSync ")) << line;
}

TEST_F(FSEventsTest, StartCanFailAndAStoppedStreamQueuesNothing)
{
    // Registered before the stream is made with start off, so the failure hits the explicit start
    // below and not make().
    MacStandin::failCalls("FSEventStreamStart", 1);
    FSEventStreamRef stream = make({"/s"}, kFSEventStreamEventIdSinceNow, 0.1, 0, false);
    ASSERT_NE(nullptr, stream);
    EXPECT_FALSE(FSEventStreamStart(stream));
    MacStandin::clearFailures();
    EXPECT_TRUE(MacStandin::watchedStreamPaths().empty());

    // A failed start does not spoil the stream: the same one starts once the failure is cleared.
    ASSERT_TRUE(FSEventStreamStart(stream));
    FSEventStreamStop(stream);
    // Falls between the stop and the next start. A restart does not replay it, so the batch below
    // must hold "/s/seen" alone.
    MacStandin::postFileSystemEvent("/s/lost", kFSEventStreamEventFlagItemModified);
    ASSERT_TRUE(FSEventStreamStart(stream));
    MacStandin::postFileSystemEvent("/s/seen", kFSEventStreamEventFlagItemModified);
    ASSERT_TRUE(sink.waitForBatches(1));
    // Also rules out a late second batch, by waiting three times the latency.
    EXPECT_FALSE(sink.waitForBatches(2, std::chrono::milliseconds(300)));
    ASSERT_EQ(1u, sink.get()[0].size());
    EXPECT_EQ("/s/seen", sink.get()[0][0].path);

    // An unscheduled stream cannot start.
    FSEventStreamRef loose = make({"/s"}, kFSEventStreamEventIdSinceNow, 0.1, 0, false);
    // make() schedules every stream, so that has to be undone to get an unscheduled one.
    FSEventStreamUnscheduleFromRunLoop(loose, loop.loop, kCFRunLoopDefaultMode);
    EXPECT_FALSE(FSEventStreamStart(loose));
}

TEST_F(FSEventsTest, RealChangesBelowTheWatchedTree)
{
    // Undoes the setting from SetUp, and must come before the stream is made and started.
    MacStandin::setRealFileEvents(true);
    VelorinTest::ScratchDir scratch("velorin_fsevents");
    // The expected paths are compared as whole strings, so links in the scratch path are resolved
    // first. With a null buffer realpath allocates the result, which is freed below.
    char* r = ::realpath(scratch.path().c_str(), nullptr);
    ASSERT_NE(nullptr, r);
    const std::string d = r;
    std::free(r);
    // Made before the stream starts, so it tests a subdirectory that is already there at that
    // time.
    ASSERT_EQ(0, ::mkdir((d + "/old").c_str(), 0755));
    ASSERT_NE(nullptr, make({d}, kFSEventStreamEventIdSinceNow, 0.05, kFSEventStreamCreateFlagFileEvents));

    const uint32_t file = kFSEventStreamEventFlagItemIsFile;
    const uint32_t dir = kFSEventStreamEventFlagItemIsDir;
    VelorinTest::writeFile(d + "/a", "x");
    // Creation and modification are waited for separately, so it does not matter whether they
    // arrive as one merged event or as two.
    EXPECT_TRUE(sink.waitForEvent(d + "/a", kFSEventStreamEventFlagItemCreated | file));
    EXPECT_TRUE(sink.waitForEvent(d + "/a", kFSEventStreamEventFlagItemModified | file));
    ASSERT_EQ(0, ::chmod((d + "/a").c_str(), 0600));
    EXPECT_TRUE(sink.waitForEvent(d + "/a", kFSEventStreamEventFlagItemInodeMetaMod | file));

    // Below: an existing directory, and one made now.
    VelorinTest::writeFile(d + "/old/b", "y");
    EXPECT_TRUE(sink.waitForEvent(d + "/old/b", kFSEventStreamEventFlagItemCreated | file));
    ASSERT_EQ(0, ::mkdir((d + "/new").c_str(), 0755));
    EXPECT_TRUE(sink.waitForEvent(d + "/new", kFSEventStreamEventFlagItemCreated | dir));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    VelorinTest::writeFile(d + "/new/c", "z");
    EXPECT_TRUE(sink.waitForEvent(d + "/new/c", kFSEventStreamEventFlagItemCreated | file));

    ASSERT_EQ(0, std::rename((d + "/a").c_str(), (d + "/old/a2").c_str()));
    // A rename is reported under both names. The old one is matched on the renamed flag alone,
    // with no item type asked for.
    EXPECT_TRUE(sink.waitForEvent(d + "/a", kFSEventStreamEventFlagItemRenamed));
    EXPECT_TRUE(sink.waitForEvent(d + "/old/a2", kFSEventStreamEventFlagItemRenamed | file));
    ASSERT_EQ(0, ::unlink((d + "/old/b").c_str()));
    EXPECT_TRUE(sink.waitForEvent(d + "/old/b", kFSEventStreamEventFlagItemRemoved));
}

} // namespace
