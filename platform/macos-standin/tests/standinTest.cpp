// The stand-in's own behaviour: run loops (stop, wake-up, sources, timers),
// the dynamic store's key matching, and the sysctl records.
#include <CoreFoundation/CoreFoundation.h>
#include <SystemConfiguration/SystemConfiguration.h>
#include <sys/sysctl.h>

#include "macStandin/hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef std::chrono::steady_clock Clock;

// Runs a run loop on a thread of its own; `setUp` schedules what the loop
// serves before it runs.
struct LoopThread {
    // Returns once setUp has run on the new thread. The callable is copied, but what it captures
    // by reference must outlive the thread.
    template <typename F>
    explicit LoopThread(F setUp)
    {
        std::promise<CFRunLoopRef> ready;
        auto loopReady = ready.get_future();
        thread = std::thread([this, setUp, &ready] {
            CFRunLoopRef loop = CFRunLoopGetCurrent();
            setUp(loop);
            // Published before the loop runs, so a stop sent straight after construction can come
            // too early and be forgotten.
            ready.set_value(loop);
            CFRunLoopRun();
            returned = true;
        });
        loop = loopReady.get();
    }
    // Only joins and does not stop the loop. A test has to end the run first, or this waits for as
    // long as the loop runs.
    ~LoopThread()
    {
        if (thread.joinable())
            thread.join();
    }
    // Polls every 5 ms and gives up at the limit without stopping anything, so a test can also use
    // it to show that the loop is still running.
    bool returnsWithin(std::chrono::milliseconds limit)
    {
        const Clock::time_point end = Clock::now() + limit;
        while (!returned && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return returned;
    }

    std::thread thread;
    CFRunLoopRef loop = nullptr;
    std::atomic<bool> returned{false};
};

struct Counter {
    std::atomic<int> count{0};
    std::atomic<std::thread::id> thread{};
};

void countPerform(void* info)
{
    Counter* c = static_cast<Counter*>(info);
    // Stored before the count goes up, so a test that sees the new count also sees the thread it
    // came from.
    c->thread = std::this_thread::get_id();
    ++c->count;
}

// The caller owns the source, and the counter must outlive its use, since the context only holds a
// plain pointer to it.
CFRunLoopSourceRef countingSource(Counter& counter)
{
    CFRunLoopSourceContext context = {};
    context.info = &counter;
    context.perform = countPerform;
    return CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
}

// Performed on the loop's own thread, where the current loop is the one being served.
void stopCurrent(void*)
{
    CFRunLoopStop(CFRunLoopGetCurrent());
}

} // namespace

TEST(MacStandinRunLoop, RunReturnsAtOnceWithNothingScheduled)
{
    // A new thread has a loop with no sources or timers. If the run did not return, the join would
    // hang.
    std::thread([] { CFRunLoopRun(); }).join();
}

TEST(MacStandinRunLoop, AStopWhileNotRunningIsForgotten)
{
    Counter counter;
    CFRunLoopSourceRef source = countingSource(counter);
    // setUp runs on the loop thread ahead of CFRunLoopRun, which guarantees that this stop comes
    // too early.
    LoopThread t([&](CFRunLoopRef loop) {
        CFRunLoopAddSource(loop, source, kCFRunLoopDefaultMode);
        CFRunLoopStop(loop); // not running yet
    });
    // The 200 ms also give the loop time to get going, so the stop that follows finds it running.
    EXPECT_FALSE(t.returnsWithin(std::chrono::milliseconds(200)));
    CFRunLoopStop(t.loop);
    EXPECT_TRUE(t.returnsWithin(std::chrono::seconds(10)));
    CFRunLoopSourceInvalidate(source);
    CFRelease(source);
}

TEST(MacStandinRunLoop, ASignalledSourceRunsOnTheLoopThreadOnceWokenUp)
{
    Counter counter;
    CFRunLoopSourceRef source = countingSource(counter);
    CFRunLoopSourceContext stopContext = {};
    stopContext.perform = stopCurrent;
    CFRunLoopSourceRef stopper = CFRunLoopSourceCreate(kCFAllocatorDefault, 1, &stopContext);
    std::thread::id loopThread;
    LoopThread t([&](CFRunLoopRef loop) {
        loopThread = std::this_thread::get_id();
        CFRunLoopAddSource(loop, source, kCFRunLoopDefaultMode);
        CFRunLoopAddSource(loop, stopper, kCFRunLoopDefaultMode);
    });
    // Signalling only marks the source; the wake-up makes a sleeping loop look at it.
    CFRunLoopSourceSignal(source);
    CFRunLoopWakeUp(t.loop);
    // Waits up to about 5 s, 1000 turns of 5 ms, and leaves as soon as the source has run.
    for (int i = 0; i < 1000 && counter.count == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // One signal gives one call: the mark does not stay set after the source has been performed.
    EXPECT_EQ(1, counter.count.load());
    EXPECT_EQ(loopThread, counter.thread.load());
    EXPECT_FALSE(t.returned);

    // A signal given before the loop runs is kept until it does; the
    // stopping source ends the run from inside.
    CFRunLoopSourceSignal(stopper);
    CFRunLoopWakeUp(t.loop);
    EXPECT_TRUE(t.returnsWithin(std::chrono::seconds(10)));
    CFRunLoopSourceInvalidate(source);
    CFRunLoopSourceInvalidate(stopper);
    CFRelease(source);
    CFRelease(stopper);
}

namespace {

// The count is atomic because the test polls it. rearmTimes is set before the loop thread starts,
// and after that only the call-back changes it.
struct TimerLog {
    std::atomic<int> fired{0};
    int rearmTimes = 0; // re-arms itself this many times, 50 ms ahead
    std::vector<double> dates;
};

void timerFired(CFRunLoopTimerRef timer, void* info)
{
    TimerLog* log = static_cast<TimerLog*>(info);
    log->dates.push_back(CFAbsoluteTimeGetCurrent());
    ++log->fired;
    if (log->rearmTimes > 0) {
        --log->rearmTimes;
        // Replaces the date that the interval would give, which in the test below is a century
        // away.
        CFRunLoopTimerSetNextFireDate(timer, CFAbsoluteTimeGetCurrent() + 0.05);
    }
}

} // namespace

TEST(MacStandinRunLoop, TimersCanBeReArmedFromTheirCallBackAndFromOtherThreads)
{
    // 100 years of 365 days, in seconds.
    const double century = 3153600000.0;
    TimerLog log;
    log.rearmTimes = 2;
    CFRunLoopTimerContext context = {0, &log, nullptr, nullptr, nullptr};
    // The timer has to repeat: one without an interval becomes invalid after firing and could not
    // be armed again.
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + century,
                                                   century, 0, 0, timerFired, &context);
    LoopThread t([&](CFRunLoopRef loop) { CFRunLoopAddTimer(loop, timer, kCFRunLoopDefaultMode); });

    // A date a century ahead is waited for, not overflowed into the past.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(0, log.fired.load());

    // Re-armed from here: fires once, then twice more as it re-arms itself.
    CFRunLoopTimerSetNextFireDate(timer, CFAbsoluteTimeGetCurrent() + 0.1);
    for (int i = 0; i < 1000 && log.fired < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Four times the 50 ms re-arm delay, so a fourth firing would show up in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // One firing from the date set by the test and two from rearmTimes.
    EXPECT_EQ(3, log.fired.load());
    // Then it waits for its interval again.
    EXPECT_GT(CFRunLoopTimerGetNextFireDate(timer), CFAbsoluteTimeGetCurrent() + century - 10);

    CFRunLoopStop(t.loop);
    EXPECT_TRUE(t.returnsWithin(std::chrono::seconds(10)));
    CFRunLoopTimerInvalidate(timer);
    CFRelease(timer);
}

namespace {

struct StoreLog {
    std::vector<std::string> keys;
};

// Copies the keys out, then stops the loop it runs on. The test learns of the notification by
// seeing the run return.
void storeChanged(SCDynamicStoreRef, CFArrayRef changed, void* info)
{
    StoreLog* log = static_cast<StoreLog*>(info);
    for (CFIndex i = 0; i < CFArrayGetCount(changed); ++i)
        log->keys.push_back(CFStringGetCStringPtr(static_cast<CFStringRef>(CFArrayGetValueAtIndex(changed, i)),
                                                  kCFStringEncodingUTF8));
    CFRunLoopStop(CFRunLoopGetCurrent());
}

// The caller releases the array, which holds its own references to the strings.
CFArrayRef strings(std::initializer_list<const char*> texts)
{
    CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    for (const char* text : texts) {
        CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
        CFArrayAppendValue(array, s);
        CFRelease(s);
    }
    return array;
}

} // namespace

TEST(MacStandinDynamicStore, KeysMatchExactlyAndPatternsWhole)
{
    StoreLog log;
    SCDynamicStoreContext context = {0, &log, nullptr, nullptr, nullptr};
    CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, "test", kCFStringEncodingUTF8);
    SCDynamicStoreRef store = SCDynamicStoreCreate(kCFAllocatorDefault, name, storeChanged, &context);
    CFRelease(name);
    ASSERT_NE(nullptr, store);
    CFArrayRef keys = strings({"Setup:/System"});
    // The bracketed part needs at least one character and no slash. "en0" fits, while an empty
    // name and "en0/sub" do not, and "XState:" shows that the match must begin at the first
    // character.
    CFArrayRef patterns = strings({"State:/Network/Interface/[^/]+/IPv4"});
    ASSERT_TRUE(SCDynamicStoreSetNotificationKeys(store, keys, patterns));
    CFRelease(keys);
    CFRelease(patterns);
    // One source serves every case and is added to the new loop of each case's own thread.
    CFRunLoopSourceRef source = SCDynamicStoreCreateRunLoopSource(kCFAllocatorDefault, store, 0);
    ASSERT_NE(nullptr, source);

    struct Case {
        const char* key;
        bool matches;
    } const cases[] = {
        {"Setup:/System", true},
        {"Setup:/System/Extra", false},
        {"State:/Network/Interface/en0/IPv4", true},
        {"State:/Network/Interface/bridge100/IPv4", true},
        {"State:/Network/Interface/en0/IPv6", false},
        {"State:/Network/Interface/en0/sub/IPv4", false},
        {"State:/Network/Interface//IPv4", false},
        {"XState:/Network/Interface/en0/IPv4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // No loop thread exists at this point, so the log can be cleared without a lock.
        log.keys.clear();
        // The call-back stops the loop; a key that matches nothing leaves
        // it running until the stop below.
        LoopThread t([&](CFRunLoopRef loop) { CFRunLoopAddSource(loop, source, kCFRunLoopDefaultMode); });
        MacStandin::postChangedKey(c.key);
        // A match returns as soon as the call-back stops the loop, so its long limit costs
        // nothing. A key that should not match uses up its 200 ms each time.
        const bool called = t.returnsWithin(std::chrono::milliseconds(c.matches ? 10000 : 200));
        EXPECT_EQ(c.matches, called);
        if (!called)
            CFRunLoopStop(t.loop);
        EXPECT_TRUE(t.returnsWithin(std::chrono::seconds(10)));
        // Joined before the keys are read, so the call-back can no longer be writing them. The
        // destructor then finds nothing to join.
        t.thread.join();
        if (c.matches)
            EXPECT_EQ(std::vector<std::string>{c.key}, log.keys);
        else
            EXPECT_TRUE(log.keys.empty());
    }
    CFRunLoopSourceInvalidate(source);
    CFRelease(source);
    CFRelease(store);
}

TEST(MacStandinDynamicStore, InjectedFailuresSetTheStatus)
{
    MacStandin::failCalls("SCDynamicStoreCreate", kSCStatusNoStoreServer);
    CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, "test", kCFStringEncodingUTF8);
    EXPECT_EQ(nullptr, SCDynamicStoreCreate(kCFAllocatorDefault, name, nullptr, nullptr));
    MacStandin::clearFailures();
    CFRelease(name);
    // The status outlasts clearFailures: the registered error is what the failed creation left
    // behind.
    EXPECT_EQ(kSCStatusNoStoreServer, SCError());
    EXPECT_STREQ("Configuration daemon not (no longer) available", SCErrorString(SCError()));
}

TEST(MacStandinSysctl, ProcessRecordsAndFailures)
{
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(getpid())};
    kinfo_proc info;
    size_t size = sizeof(info);
    ASSERT_EQ(0, sysctl(mib, 4, &info, &size, nullptr, 0));
    EXPECT_EQ(getpid(), info.kp_proc.p_pid);
    // The executable's name cut to its first 16 characters.
    EXPECT_STREQ("macos_standin_te", info.kp_proc.p_comm);

    // A missing process gives a zeroed record, not an error.
    std::ifstream in("/proc/sys/kernel/pid_max");
    long max = 0;
    in >> max;
    // Linux gives out process ids below pid_max, so no process can have this one.
    mib[3] = static_cast<int>(max);
    // Filled with non-zero bytes, so the zeros checked below can only have been written by the
    // call.
    std::memset(&info, 0x5a, sizeof(info));
    size = sizeof(info);
    ASSERT_EQ(0, sysctl(mib, 4, &info, &size, nullptr, 0));
    EXPECT_EQ(0, info.kp_proc.p_pid);
    EXPECT_STREQ("", info.kp_proc.p_comm);

    // Drops the calls made above, so the exact comparison at the end covers the memory-size
    // queries only.
    MacStandin::clearCallLog();
    MacStandin::failCalls("sysctl 6 24", ENOMEM);
    int memsize[2] = {CTL_HW, HW_MEMSIZE};
    uint64_t bytes = 0;
    size = sizeof(bytes);
    // Reset so that the ENOMEM checked below must come from this call.
    errno = 0;
    EXPECT_EQ(-1, sysctl(memsize, 2, &bytes, &size, nullptr, 0));
    EXPECT_EQ(ENOMEM, errno);
    MacStandin::clearFailures();
    EXPECT_EQ(0, sysctl(memsize, 2, &bytes, &size, nullptr, 0));
    EXPECT_GT(bytes, 0u);
    // Both calls are in the log, the failed one included, because logging comes before the failure
    // is looked up.
    EXPECT_EQ((std::vector<std::string>{"sysctl 6 24", "sysctl 6 24"}), MacStandin::callLog());
}
