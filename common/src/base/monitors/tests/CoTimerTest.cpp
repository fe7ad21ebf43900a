/*
 * Drives timers through a monitor whose own thread calls timeout(), while the test thread arms,
 * stops or destroys them. Helper timers record their calls under a mutex or in atomics, so that
 * the test can wait with a bound instead of hanging. The cases cover timing, re-arming, stopping,
 * destruction in either order, and timeouts that delete their timer, throw or are cancelled.
 * Settings taken from the environment are tried in child processes: a DISABLED_ test prints lines
 * marked with "@", and its parent test parses them.
 */
#include "CoTimer.h"

#include "CoThread.h"
#include "../../compile/tests/childProcess.h"
#include "../../osal/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace Velorin;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Counts its firings and remembers when and where the first one happened.
class CountingTimer : public CoTimer {
public:
    void timeout() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Time and thread are taken at the first firing only. Later ones just raise the count, so
        // an early wrong firing cannot be hidden by a later right one.
        if (fired_++ == 0) {
            firedAt_ = Clock::now();
            thread_ = std::this_thread::get_id();
        }
        // Signalled with the lock held: a waiter cannot get the mutex back, and go on to destroy
        // the timer, before notify_all has finished.
        cv_.notify_all();
    }
    const char* id() const override { return "counting"; }

    int fired()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return fired_;
    }
    // Waits (bounded) for the first firing; false when it did not come.
    bool waitFired(milliseconds bound = milliseconds(10000))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate makes an earlier firing count, so the call returns at once when the timer
        // fired before the wait began. It cannot be used to wait for a second firing.
        return cv_.wait_for(lock, bound, [&] { return fired_ > 0; });
    }
    Clock::time_point firedAt()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return firedAt_;
    }
    std::thread::id thread()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return thread_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int fired_ = 0;
    Clock::time_point firedAt_;
    std::thread::id thread_;
};

// Adds the process id, giving for example "fires.1234", so that test processes running side by
// side use different names.
std::string monitorName(const char* base)
{
    return std::string(base) + "." + std::to_string(getpid());
}

TEST(CoTimer, FiresOnceAfterItsTimeOnTheMonitorThread)
{
    CoTimer::Monitor monitor(monitorName("fires").c_str());
    CountingTimer timer;
    EXPECT_FALSE(timer.isRunning());
    // Read before start(), so the measured time can come out too long but not too short. The lower
    // bound of 990 ms leaves 10 ms for differences between clocks.
    const auto armed = Clock::now();
    monitor.start(&timer, 1);
    EXPECT_TRUE(timer.isRunning());
    ASSERT_TRUE(timer.waitFired());
    const auto after = timer.firedAt() - armed;
    EXPECT_GE(after, milliseconds(990));
    EXPECT_LT(after, milliseconds(5000));
    EXPECT_NE(std::this_thread::get_id(), timer.thread());
    // Asked right after the firing, perhaps while timeout() is still returning: a timer no longer
    // counts as running once it has been called.
    EXPECT_FALSE(timer.isRunning());
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(1, timer.fired());
}

TEST(CoTimer, ZeroSecondsFiresAtTheNextPassNotInTheCaller)
{
    CoTimer::Monitor monitor(monitorName("zero").c_str());
    CountingTimer timer;
    monitor.start(&timer, 0);
    ASSERT_TRUE(timer.waitFired(milliseconds(5000)));
    // A different thread id proves that start() did not call timeout() itself, even with nothing
    // to wait for.
    EXPECT_NE(std::this_thread::get_id(), timer.thread());
    EXPECT_EQ(1, timer.fired());
}

TEST(CoTimer, RearmingReplacesTheEntry)
{
    CoTimer::Monitor monitor(monitorName("rearm").c_str());
    CountingTimer timer;
    const auto armed = Clock::now();
    monitor.start(&timer, 1);
    monitor.start(&timer, 2);  // the 1 s entry is gone
    ASSERT_TRUE(timer.waitFired());
    // Had the first entry survived, the timer would have fired after about 1000 ms, and firedAt()
    // would have kept that earlier time.
    EXPECT_GE(timer.firedAt() - armed, milliseconds(1990));
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(1, timer.fired());
}

TEST(CoTimer, StoppedTimerNeverFiresAndStopIsHarmlessOtherwise)
{
    CoTimer::Monitor monitor(monitorName("stop").c_str());
    CountingTimer idle;
    idle.stop();  // never armed
    EXPECT_FALSE(idle.isRunning());

    CountingTimer stopped;
    monitor.start(&stopped, 1);
    stopped.stop();
    EXPECT_FALSE(stopped.isRunning());

    CountingTimer fired;
    monitor.start(&fired, 0);
    ASSERT_TRUE(fired.waitFired());
    fired.stop();  // already fired
    // Outlasts the one second the stopped timer was armed for, so an entry left in the monitor
    // would show up here.
    EXPECT_FALSE(stopped.waitFired(milliseconds(1500)));
    EXPECT_EQ(0, stopped.fired());
    EXPECT_EQ(1, fired.fired());

    // A stopped timer can be armed again.
    monitor.start(&stopped, 0);
    EXPECT_TRUE(stopped.waitFired());
}

TEST(CoTimer, TimerArmedDuringALongWaitFiresOnTime)
{
    CoTimer::Monitor monitor(monitorName("long").c_str());
    CountingTimer longOne;
    monitor.start(&longOne, 3600);
    std::this_thread::sleep_for(milliseconds(100));  // the monitor now sleeps for an hour

    CountingTimer soon;
    const auto armed = Clock::now();
    // Armed from another thread and joined, so start() has returned before the wait begins. The
    // monitor has to cut its hour-long sleep short for the new, earlier expiry.
    std::thread([&] { monitor.start(&soon, 1); }).join();
    ASSERT_TRUE(soon.waitFired());
    EXPECT_LT(soon.firedAt() - armed, milliseconds(5000));
    EXPECT_EQ(0, longOne.fired());
    EXPECT_TRUE(longOne.isRunning());
}

// Counts its firings and lets a waiter wake on each.
class PingTimer : public CoTimer {
public:
    void timeout() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++fired_;
        cv_.notify_all();
    }
    // The count is a running total since construction, not a number of new firings: round 7 of the
    // loop below waits for the seventh.
    bool waitFor(int count, milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, bound, [&] { return fired_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int fired_ = 0;
};

TEST(CoTimer, NoWakeUpIsLostWhileTheMonitorScans)
{
    // Re-arming as soon as the timer fired makes the arming land just after
    // the monitor's pass, while it is about to sleep; with an hour-long timer
    // listed, a lost wake-up would leave the timer unfired for that hour.
    CoTimer::Monitor monitor(monitorName("race").c_str());
    CountingTimer longOne;
    monitor.start(&longOne, 3600);
    PingTimer ping;
    // The gap between the monitor's scan and its sleep is narrow, so the arming is repeated 300
    // times. The assertion stops at the first lost wake-up and names its round.
    for (int round = 1; round <= 300; ++round) {
        monitor.start(&ping, 0);
        ASSERT_TRUE(ping.waitFor(round, milliseconds(5000))) << "round " << round;
    }

    // Many timers armed at once from several threads all fire.
    const int perThread = 100;
    const int threads = 4;
    // Held by pointer because a timer with a mutex cannot be moved, and the addresses handed to
    // the monitor must stay put while the vector grows.
    std::vector<std::unique_ptr<CountingTimer>> timers;
    for (int i = 0; i < perThread * threads; ++i) {
        timers.emplace_back(new CountingTimer);
    }
    std::vector<std::thread> armers;
    for (int t = 0; t < threads; ++t) {
        armers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                // Gives each thread its own block of a hundred: thread 2 at i = 5 arms timer 205.
                // No timer is armed by two threads.
                monitor.start(timers[static_cast<size_t>(t * perThread + i)].get(), 0);
            }
        });
    }
    for (std::thread& a : armers) {
        a.join();
    }
    for (auto& timer : timers) {
        ASSERT_TRUE(timer->waitFired(milliseconds(10000)));
        EXPECT_EQ(1, timer->fired());
    }
}

TEST(CoTimer, ExpiriesPastTwoToThe32MicrosecondsDoNotWrap)
{
    // 4295 s and 8590 s are just past 2^32 and 2^33 microseconds: cut to 32
    // bits they would expire within a few milliseconds.
    CoTimer::Monitor monitor(monitorName("wrap").c_str());
    CountingTimer a, b;
    // 4295 s is 4,295,000,000 microseconds, which leaves 32,704 after subtracting 2^32. 8590 s
    // leaves 65,408 after 2^33. Cut that way, both would run out well inside the 500 ms sleep.
    monitor.start(&a, 4295);
    monitor.start(&b, 8590);
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(0, a.fired());
    EXPECT_EQ(0, b.fired());
    EXPECT_TRUE(a.isRunning());
}

// Deletes itself when it fires.
class SelfDeletingTimer : public CoTimer {
public:
    explicit SelfDeletingTimer(std::atomic<int>& done) : done_(done) {}
    // The count lives outside the object, since nothing in the timer can be read once it is gone.
    ~SelfDeletingTimer() override { done_.fetch_add(1); }
    // Holds the monitor to a rule: after timeout() returns it may not touch the timer again.
    void timeout() override { delete this; }

private:
    std::atomic<int>& done_;
};

// Re-arms itself a number of times from its timeout.
class RepeatingTimer : public CountingTimer {
public:
    RepeatingTimer(CoTimer::Monitor& monitor, int times) : monitor_(monitor), left_(times) {}
    void timeout() override
    {
        // With times = 3 the first two calls leave 2 and 1 and arm again, and the third leaves 0
        // and records the firing. waitFired() therefore returns after the last call, and fired()
        // is 1.
        if (--left_ > 0) {
            // Runs on the monitor's own thread, so start() must not wait for the timeout that is
            // calling it.
            monitor_.start(this, 0);
        } else {
            CountingTimer::timeout();
        }
    }

private:
    CoTimer::Monitor& monitor_;
    int left_;
};

TEST(CoTimer, TimeoutMayDeleteOrRearmItsOwnTimer)
{
    CoTimer::Monitor monitor(monitorName("self").c_str());
    std::atomic<int> deleted{0};
    // Nobody else owns this timer: it is freed by its own timeout.
    monitor.start(new SelfDeletingTimer(deleted), 0);
    RepeatingTimer repeating(monitor, 3);
    monitor.start(&repeating, 0);
    ASSERT_TRUE(repeating.waitFired());
    const auto deadline = Clock::now() + milliseconds(5000);
    // Polled, because a timer that deletes itself offers nothing to wait on.
    while (deleted.load() == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_EQ(1, deleted.load());
}

// A timeout that takes its time.
class SlowTimer : public CoTimer {
public:
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    void timeout() override
    {
        started = true;
        std::this_thread::sleep_for(milliseconds(300));
        finished = true;
    }
};

TEST(CoTimer, StopWaitsForARunningTimeout)
{
    CoTimer::Monitor monitor(monitorName("slow").c_str());
    std::unique_ptr<SlowTimer> timer(new SlowTimer);
    monitor.start(timer.get(), 0);
    const auto deadline = Clock::now() + milliseconds(10000);
    // stop() has to arrive while the timeout is running. Called any earlier, it would merely
    // disarm the timer and test something else.
    while (!timer->started && Clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(timer->started);
    timer->stop();
    // Set at the end of the 300 ms sleep, so it is true here only if stop() waited for the timeout
    // to return.
    EXPECT_TRUE(timer->finished);
    timer.reset();  // safe now
}

// A timeout that throws.
class ThrowingTimer : public CoTimer {
public:
    std::atomic<int> calls{0};
    void timeout() override
    {
        // Counted before the throw, so the test can see the call although the function does not
        // return normally.
        ++calls;
        throw std::runtime_error("timeout refused");
    }
};

TEST(CoTimer, ATimeoutThatThrowsLeavesTheThreadServingTheOthers)
{
    const auto calledTimes = [](ThrowingTimer& timer, int n) {
        const auto deadline = Clock::now() + milliseconds(10000);
        while (timer.calls.load() < n && Clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(5));
        // Compares for equality, so one call too many fails as well as one too few.
        return timer.calls.load() == n;
    };
    VelorinTest::LogCapture log;
    CoTimer::Monitor monitor(monitorName("throws").c_str());
    ThrowingTimer throwing;
    CountingTimer counting;
    monitor.start(&throwing, 0);
    ASSERT_TRUE(calledTimes(throwing, 1));
    monitor.start(&counting, 0);
    // Both timers are served by the same thread, so once this one has fired the exception has been
    // dealt with and its message logged.
    ASSERT_TRUE(counting.waitFired());
    EXPECT_FALSE(throwing.isRunning());
    EXPECT_TRUE(log.has(Velorin::CoMsg::LEVEL_ERROR,
                        "Timer " + std::to_string(throwing.number()) + " timeout failed: timeout refused"));
    // The thrower can be armed again and is called again.
    monitor.start(&throwing, 0);
    ASSERT_TRUE(calledTimes(throwing, 2));
}

TEST(CoTimer, DestroyedMonitorDisarmsItsTimersWithoutCallingThem)
{
    // Timers that were stopped or have fired outlive their monitor too.
    CountingTimer stoppedEarlier, firedEarlier;
    {
        CoTimer::Monitor monitor(monitorName("before").c_str());
        monitor.start(&stoppedEarlier, 3600);
        stoppedEarlier.stop();
        monitor.start(&firedEarlier, 0);
        ASSERT_TRUE(firedEarlier.waitFired());
    }

    CountingTimer timer;
    {
        // The timer is declared outside this block and is still armed when the monitor is
        // destroyed. The monitor has to detach it, or the stop() below would reach for an object
        // that no longer exists.
        CoTimer::Monitor monitor(monitorName("gone").c_str());
        monitor.start(&timer, 3600);
    }
    EXPECT_FALSE(timer.isRunning());
    EXPECT_EQ(0, timer.fired());
    timer.stop();  // no monitor to reach any more

    // The timer can serve another monitor.
    CoTimer::Monitor other(monitorName("other").c_str());
    other.start(&timer, 0);
    EXPECT_TRUE(timer.waitFired());
}

TEST(CoTimer, MonitorThreadIsNamedAndRegistered)
{
    const std::string base = monitorName("named");
    {
        CoTimer::Monitor monitor(base.c_str());
        EXPECT_NE(nullptr, CoThreadMgr::getInstance().find((base + " (Velorin)").c_str()));
    }
    // Destroying the monitor ends its thread and takes the name out of the thread manager.
    EXPECT_EQ(nullptr, CoThreadMgr::getInstance().find((base + " (Velorin)").c_str()));
    CoTimer::Monitor unnamed(nullptr);
    EXPECT_NE(nullptr, CoThreadMgr::getInstance().find("Unnamed (Velorin)"));
}

TEST(CoTimer, NumbersAreUniqueAndIncreasing)
{
    // Timers take their numbers from the same counter, so the next two get first + 1 and first +
    // 2, as long as nothing else creates one in between.
    const uint32_t first = CoTimer::getNewId();
    CountingTimer a, b;
    EXPECT_EQ(first + 1, a.number());
    EXPECT_EQ(first + 2, b.number());
    // The qualified call bypasses the override in CountingTimer and reaches the base class
    // default, an empty string.
    EXPECT_STREQ("", static_cast<CoTimer&>(a).CoTimer::id());
}

TEST(CoTimerDeathTest, NullOrForeignTimerStopsTheProcess)
{
    // The dots around "handler" match whichever quote characters the C library prints in its
    // assertion message.
    EXPECT_DEATH(
        {
            CoTimer::Monitor monitor("death");
            monitor.start(nullptr, 1);
        },
        "Assertion .handler. failed");
    // A timer still armed on one monitor cannot be armed on another. It has to fire, be stopped or
    // lose its monitor first.
    EXPECT_DEATH(
        {
            CoTimer::Monitor first("first");
            CoTimer::Monitor second("second");
            CountingTimer timer;
            first.start(&timer, 3600);
            second.start(&timer, 1);
        },
        "handler->mon_ == this");
}

// A timeout that waits at a cancellation point until its thread is cancelled.
class WaitingTimer : public CoTimer {
public:
    std::atomic<bool> entered{false};
    void timeout() override
    {
        entered = true;
        // pause() is a cancellation point, and the loop goes back to it should a signal wake the
        // thread.
        for (;;)
            ::pause();
    }
};

// The thread manager cancels the threads still running at exit. A timer
// thread cancelled inside a timeout unwinds through the handlers around the
// timeout (swallowing the unwinding would abort the process), and the
// timer and the monitor are destroyed afterwards.
TEST(CoTimerChild, DISABLED_CancelledInATimeout)
{
    const std::string name = monitorName("cancelled");
    CoTimer::Monitor monitor(name.c_str());
    WaitingTimer timer;
    monitor.start(&timer, 0);
    const auto deadline = Clock::now() + milliseconds(10000);
    while (!timer.entered && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(5));
    ASSERT_TRUE(timer.entered);
    CoThread* thread = CoThreadMgr::getInstance().find((name + " (Velorin)").c_str());
    ASSERT_NE(nullptr, thread);
    EXPECT_EQ(0, thread->cancel());
    // Checked without a wait, so the thread has to be finished by the time cancel() returns.
    EXPECT_FALSE(thread->isRunning());
}

TEST(CoTimer, ACancelledTimeoutUnwindsItsThread)
{
    const VelorinTest::ChildResult r = VelorinTest::runChild("CoTimerChild.DISABLED_CancelledInATimeout");
    // A swallowed cancellation would abort the child, so a normal exit with code 0 shows that the
    // unwinding went through.
    EXPECT_TRUE(r.exitedWith(0)) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("[  PASSED  ] 1 test")) << r.output;
}

// ------------------------------------------- variables read at load (child)

// Arms a 1 s timer and prints how long it took to fire.
TEST(CoTimerChild, DISABLED_MeasureOneSecond)
{
    VelorinTest::LogCapture log;
    CoTimer::Monitor monitor("child");
    CountingTimer timer;
    const auto armed = Clock::now();
    monitor.start(&timer, 1);
    // The generous bound leaves room for the factor of 3 that the parent may set.
    ASSERT_TRUE(timer.waitFired(milliseconds(30000)));
    const auto ms = std::chrono::duration_cast<milliseconds>(timer.firedAt() - armed).count();
    std::cout << "@fired after " << ms << " ms" << std::endl;
    for (const auto& r : log.records()) {
        std::cout << "@log " << r.text << std::endl;
    }
}

long firedAfterMs(const std::string& output)
{
    const size_t at = output.find("@fired after ");
    // The marker is 13 characters long, and stol stops at the " ms" behind the number. Without a
    // marker the result is -1, which fails the lower bounds below.
    return at == std::string::npos ? -1 : std::stol(output.substr(at + 13));
}

TEST(CoTimerChild, FactorAppliesOnlyWithDebug)
{
    // The last list names variables the child must run without, so a debug setting in the caller's
    // environment cannot leak in.
    VelorinTest::ChildResult plain = VelorinTest::runChild(
        "CoTimerChild.DISABLED_MeasureOneSecond", {{"CO_TIMER_FACTOR", "3"}}, {"CO_TIMER_DEBUG"});
    ASSERT_TRUE(plain.exitedWith(0)) << plain.output;
    // Margins of a few percent: the timer keeps wall-clock time, which may
    // run a little apart from the clock the child measures with.
    EXPECT_GE(firedAfterMs(plain.output), 950);
    // Lies between the plain 1 s and the 3 s that the factor would give, so it tells the two apart
    // even on a slow machine.
    EXPECT_LT(firedAfterMs(plain.output), 2500);
    EXPECT_EQ(std::string::npos, plain.output.find("@log Starting timer")) << plain.output;

    VelorinTest::ChildResult debug = VelorinTest::runChild(
        "CoTimerChild.DISABLED_MeasureOneSecond",
        {{"CO_TIMER_FACTOR", "3"}, {"CO_TIMER_DEBUG", "1"}});
    ASSERT_TRUE(debug.exitedWith(0)) << debug.output;
    // One second times 3, less 100 ms of tolerance. The message checked below states the scaled
    // time too.
    EXPECT_GE(firedAfterMs(debug.output), 2900);
    EXPECT_NE(std::string::npos, debug.output.find("' timeout...")) << debug.output;
    EXPECT_NE(std::string::npos, debug.output.find("'counting'. Expires in 3 seconds"))
        << debug.output;
}

// Arms an hour-long timer and prints the monitor's waits for half a second.
TEST(CoTimerChild, DISABLED_LongWait)
{
    CoTimer::Monitor monitor("child");
    CountingTimer timer;
    VelorinTest::LogCapture log;
    monitor.start(&timer, 3600);
    std::this_thread::sleep_for(milliseconds(500));
    for (const auto& r : log.records()) {
        // rfind with position 0 tests for a prefix, and substr(8) then cuts off "Waiting " to
        // leave the number.
        if (r.text.rfind("Waiting ", 0) == 0) {
            std::cout << "@wait " << r.text.substr(8) << std::endl;
        }
    }
}

TEST(CoTimerChild, HourLongTimerMeansOneLongSleep)
{
    VelorinTest::ChildResult child =
        VelorinTest::runChild("CoTimerChild.DISABLED_LongWait", {{"CO_TIMER_DEBUG", "1"}},
                              {"CO_TIMER_FACTOR"});
    ASSERT_TRUE(child.exitedWith(0)) << child.output;
    std::vector<long> waits;
    for (size_t at = child.output.find("@wait "); at != std::string::npos;
         at = child.output.find("@wait ", at + 1)) {
        waits.push_back(std::stol(child.output.substr(at + 6)));
    }
    ASSERT_FALSE(waits.empty()) << child.output;
    // Allows for one wait begun before the timer was listed and one after. A monitor that woke up
    // regularly would print many more in half a second.
    EXPECT_LE(waits.size(), 2u) << child.output;
    // In milliseconds: an hour is 3,600,000, and up to one second may have passed between the
    // arming and the start of the wait.
    EXPECT_GE(waits.back(), 3599000);
    EXPECT_LE(waits.back(), 3600000);
}

} // namespace
