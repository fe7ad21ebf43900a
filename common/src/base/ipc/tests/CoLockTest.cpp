#include "CoConditionSignal.h"
#include "CoLock.h"
#include "CoMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <future>
#include <thread>
#include <vector>

#if !defined(VELORIN_PLATFORM_WINDOWS)
#include <semaphore.h>
#include <unistd.h>
#endif

using namespace Velorin;

namespace {

// Windows cannot tell a semaphore's count: its snapshot is always 0.
int snapshot(int count)
{
#if defined(VELORIN_PLATFORM_WINDOWS)
    (void)count;
    return 0;
#else
    return count;
#endif
}

// Every Windows mutex may be taken again by its holder.
#if defined(VELORIN_PLATFORM_WINDOWS)
const bool kPlainMutexIsRecursive = true;
#else
const bool kPlainMutexIsRecursive = false;
#endif

// Runs `f` on another thread and returns its result.
template <typename F>
auto onOtherThread(F f) -> decltype(f())
{
    return std::async(std::launch::async, f).get();
}

} // namespace

TEST(CoLock, ZeroCountTakesNothingUntilReleased)
{
    CoLock lock(0);
    EXPECT_EQ(0, lock.valueSnapshot());
    EXPECT_FALSE(lock.tryGet());
    lock.release();
    EXPECT_EQ(snapshot(1), lock.valueSnapshot());
    EXPECT_TRUE(lock.tryGet());
    EXPECT_EQ(0, lock.valueSnapshot());
    EXPECT_FALSE(lock.tryGet());
}

TEST(CoLock, TwoUnitsServeTwoTakers)
{
    CoLock lock(2);
    EXPECT_TRUE(lock.tryGet());
    EXPECT_TRUE(lock.tryGet());
    EXPECT_FALSE(lock.tryGet());
    EXPECT_EQ(0, lock.valueSnapshot());
    lock.release();
    EXPECT_EQ(snapshot(1), lock.valueSnapshot());
}

#if defined(VELORIN_PLATFORM_MACOSX) || defined(VELORIN_PLATFORM_MACSTUB)
// The macOS snapshot counts the threads blocked in get() below zero.
TEST(CoLock, SnapshotCountsBlockedWaiters)
{
    CoLock lock(0);
    EXPECT_EQ(0, lock.valueSnapshot());
    std::atomic<bool> ran{false};
    std::thread waiter([&] {
        lock.get();
        ran = true;
    });
    for (int i = 0; i < 1000 && lock.valueSnapshot() != -1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(-1, lock.valueSnapshot());
    EXPECT_FALSE(ran.load());
    lock.release();
    waiter.join();
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(0, lock.valueSnapshot());
}
#endif

TEST(CoLock, CountsItemsBetweenThreads)
{
    // A producer releases once per item, a consumer takes once per item:
    // the consumer sees every item and the count ends at zero.
    const int items = 2000;
    CoLock available(0);
    std::atomic<int> produced{0};
    std::thread producer([&] {
        for (int i = 0; i < items; ++i) {
            produced.fetch_add(1);
            available.release();
        }
    });
    int consumed = 0;
    for (int i = 0; i < items; ++i) {
        available.get();
        ++consumed;
        EXPECT_LE(consumed, produced.load());
    }
    producer.join();
    EXPECT_EQ(items, consumed);
    EXPECT_EQ(0, available.valueSnapshot());
    EXPECT_FALSE(available.tryGet());
}

TEST(CoLock, ReleasedByAnotherThreadWakesTheWaiter)
{
    CoLock lock(1);
    lock.get();
    auto waiter = std::async(std::launch::async, [&] {
        lock.get();
        return true;
    });
    EXPECT_EQ(std::future_status::timeout, waiter.wait_for(std::chrono::milliseconds(100)));
    std::thread([&] { lock.release(); }).join();
    ASSERT_EQ(std::future_status::ready, waiter.wait_for(std::chrono::seconds(30)));
    EXPECT_TRUE(waiter.get());
    EXPECT_EQ(0, lock.valueSnapshot());
}

TEST(CoLockGuard, GivesBackOnlyWhatItHolds)
{
    CoLock lock(1);
    {
        CoLockGuard guard(lock);
        EXPECT_EQ(0, lock.valueSnapshot());
        guard.release();
        guard.release();
        EXPECT_EQ(snapshot(1), lock.valueSnapshot());
        guard.get();
        guard.get(); // already held: no second take (it would block)
        EXPECT_EQ(0, lock.valueSnapshot());
    }
    EXPECT_EQ(snapshot(1), lock.valueSnapshot());
    {
        CoLockGuard guard(lock);
        guard.release();
    }
    EXPECT_EQ(snapshot(1), lock.valueSnapshot());
}

TEST(CoMutex, RecursiveMutexNeedsOneUnlockPerLock)
{
    CoMutex mutex(true);
    mutex.lock();
    EXPECT_TRUE(mutex.tryLock());
    EXPECT_FALSE(onOtherThread([&] { return mutex.tryLock(); }));
    mutex.unlock();
    EXPECT_FALSE(onOtherThread([&] { return mutex.tryLock(); }));
    mutex.unlock();
    EXPECT_TRUE(onOtherThread([&] {
        const bool taken = mutex.tryLock();
        if (taken) {
            mutex.unlock();
        }
        return taken;
    }));
}

TEST(CoMutex, PlainMutexIsNotTakenTwice)
{
    CoMutex mutex;
    mutex.lock();
    EXPECT_EQ(kPlainMutexIsRecursive, mutex.tryLock());
    if (kPlainMutexIsRecursive)
        mutex.unlock();
    mutex.unlock();
    EXPECT_TRUE(mutex.tryLock());
    mutex.unlock();
}

TEST(CoMutexGuard, UnlockedGuardHoldsNothingUntilTaken)
{
    CoMutex mutex;
    auto otherCanTake = [&] {
        return onOtherThread([&] {
            const bool taken = mutex.tryLock();
            if (taken) {
                mutex.unlock();
            }
            return taken;
        });
    };
    {
        CoMutexGuard guard(mutex, false);
        EXPECT_TRUE(otherCanTake());
        EXPECT_TRUE(guard.tryLock());
        EXPECT_TRUE(guard.tryLock()); // already held
        EXPECT_FALSE(otherCanTake());
        guard.unlock();
        guard.unlock();
        EXPECT_TRUE(otherCanTake());
        guard.lock();
        EXPECT_FALSE(otherCanTake());
    }
    EXPECT_TRUE(otherCanTake());

    // A try that fails records that nothing is held: the destructor must
    // not release the other holder's lock.
    mutex.lock();
    onOtherThread([&] {
        CoMutexGuard guard(mutex, false);
        EXPECT_FALSE(guard.tryLock());
        return 0;
    });
    EXPECT_FALSE(otherCanTake());
    mutex.unlock();
}

TEST(CoTryLockMutexGuard, DoesNotUnlockWhatItDidNotAcquire)
{
    CoMutex mutex;
    mutex.lock();
    const bool stillHeld = onOtherThread([&] {
        {
            CoTryLockMutexGuard guard(mutex);
            EXPECT_FALSE(guard.isAcquired());
        }
        return !mutex.tryLock();
    });
    EXPECT_TRUE(stillHeld);
    mutex.unlock();

    {
        CoTryLockMutexGuard guard(mutex);
        EXPECT_TRUE(guard.isAcquired());
        EXPECT_FALSE(onOtherThread([&] { return mutex.tryLock(); }));
    }
    EXPECT_TRUE(mutex.tryLock());
    mutex.unlock();
}

TEST(CoConditionSignal, RemainingTimeRoundsHalfUp)
{
    struct Case { int64_t us; int ms; };
    const Case cases[] = {
        {1400, 1}, {1499, 1}, {1500, 2}, {0, 0}, {499, 0}, {500, 1},
        {-1, 0}, {-1000000, 0},
        {100000000000LL, 100000000}, // 100 000 000 ms
        {static_cast<int64_t>(INT_MAX) * 1000, INT_MAX},
        {static_cast<int64_t>(INT_MAX) * 1000 + 500, 0}, // does not fit an int
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.ms, CoConditionSignal::remainingMs(c.us)) << c.us;
    }
}

TEST(CoConditionSignal, ZeroWaitTimesOutAndForgetsEarlierSignals)
{
    CoConditionSignal condition;
    condition.lock();
    condition.signal();
    int ms = 0;
    EXPECT_FALSE(condition.waitForSignal(&ms));
    EXPECT_EQ(0, ms);
    ms = -20;
    EXPECT_FALSE(condition.waitForSignal(&ms));
    EXPECT_EQ(0, ms);
    condition.unlock();
}

TEST(CoConditionSignal, TimedWaitTimesOutAfterItsDeadline)
{
    CoConditionSignal condition;
    condition.lock();
    int ms = 150;
    const auto start = std::chrono::steady_clock::now();
    bool signalled = true;
    // A spurious wake-up may end a wait early; retry within the budget.
    for (int i = 0; i < 10 && signalled; ++i) {
        signalled = condition.waitForSignal(&ms);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    condition.unlock();
    EXPECT_FALSE(signalled);
    EXPECT_EQ(0, ms);
    EXPECT_GE(elapsed, std::chrono::milliseconds(145));
}

// A signalled wait returns true with the time left; with a time-out of
// 100 000 000 ms (a value the system uses) the deadline must not wrap.
TEST(CoConditionSignal, SignalledWaitLeavesTheTimeLeft)
{
    const int timeouts[] = {60000, 100000000, INT_MAX};
    for (int timeout : timeouts) {
        CoConditionSignal condition;
        bool ready = false;
        std::thread signaller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            condition.lock();
            ready = true;
            condition.signal();
            condition.unlock();
        });
        condition.lock();
        int ms = timeout;
        bool result = true;
        for (int i = 0; i < 100 && !ready && result; ++i) {
            result = condition.waitForSignal(&ms);
        }
        condition.unlock();
        signaller.join();
        EXPECT_TRUE(result) << timeout;
        EXPECT_TRUE(ready) << timeout;
        EXPECT_LE(ms, timeout);
        EXPECT_GT(ms, timeout - 30000) << timeout;
    }
}

TEST(CoConditionSignal, UntimedWaitWakesOnSignal)
{
    CoConditionSignal condition;
    bool ready = false;
    std::thread signaller([&] {
        condition.lock();
        ready = true;
        condition.signal();
        condition.unlock();
    });
    condition.lock();
    while (!ready) {
        condition.waitForSignal();
    }
    condition.unlock();
    signaller.join();
    EXPECT_TRUE(ready);
}

#if defined(VELORIN_PLATFORM_LINUX)
// Failures of the operating system are reported on standard output and stop
// the process. Standard output is sent to standard error in the child so that
// the text can be matched. (The Linux semaphore's limits; the macOS lock has
// none to reach.)
TEST(CoLockDeathTest, SystemFailuresStopTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ::dup2(2, 1);
            CoLock lock(static_cast<unsigned int>(SEM_VALUE_MAX) + 1u);
        },
        "Can't create semaphore: Invalid argument");
    EXPECT_DEATH(
        {
            ::dup2(2, 1);
            CoLock lock(SEM_VALUE_MAX);
            lock.release();
        },
        "Can't release semaphore: Value too large");
}
#endif
