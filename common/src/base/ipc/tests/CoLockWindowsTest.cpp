// Windows bodies of the locks: a mutex is always recursive, a counting lock
// cannot tell its count, a condition wait keeps what is left of its time.
#include "CoConditionSignal.h"
#include "CoLock.h"
#include "CoMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <unistd.h>

using namespace Velorin;

namespace {

long long msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST(CoMutexWindows, NonRecursiveMutexIsTakenTwiceByItsHolder)
{
    CoMutex mutex(false);
    mutex.lock();
    mutex.lock();
    bool otherTook = true;
    std::thread([&] { otherTook = mutex.tryLock(); }).join();
    EXPECT_FALSE(otherTook);
    mutex.unlock();
    std::thread([&] { otherTook = mutex.tryLock(); }).join();
    EXPECT_FALSE(otherTook) << "one unlock per lock";
    mutex.unlock();
    std::thread([&] {
        otherTook = mutex.tryLock();
        if (otherTook)
            mutex.unlock();
    }).join();
    EXPECT_TRUE(otherTook);
}

TEST(CoLockWindows, ZeroCountBlocksUntilReleased)
{
    CoLock lock(0);
    EXPECT_FALSE(lock.tryGet());
    std::atomic<bool> taken{false};
    std::thread waiter([&] {
        lock.get();
        taken = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(taken);
    EXPECT_EQ(0, lock.valueSnapshot());
    lock.release();
    waiter.join();
    EXPECT_TRUE(taken);
    EXPECT_FALSE(lock.tryGet()) << "the one unit went to the waiter";
    for (int i = 0; i < 3; ++i)
        lock.release();
    EXPECT_EQ(0, lock.valueSnapshot()) << "the count is never told on Windows";
    EXPECT_TRUE(lock.tryGet());
}

TEST(CoConditionSignalWindows, ZeroOrNegativeTimeOutReturnsAtOnce)
{
    // A negative time-out passed on to the system would be a wait of 49
    // days, or without end for -1.
    for (int timeout : {0, -1, -20, -2147483647 - 1}) {
        CoConditionSignal condition;
        condition.lock();
        int ms = timeout;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(condition.waitForSignal(&ms)) << timeout;
        EXPECT_LT(msSince(start), 1000) << timeout;
        EXPECT_EQ(0, ms) << timeout;
        condition.unlock();
    }
}

TEST(CoConditionSignalWindows, SignalAtHalfTheTimeOutLeavesAboutHalf)
{
    // The wait keeps what is left of its time: the time-out less the time
    // it really waited. The bounds come from both threads' clocks, not from
    // the signaller's nominal sleep, which a loaded machine stretches.
    constexpr int timeout = 1000;
    constexpr int half = timeout / 2;
    CoConditionSignal condition;
    std::chrono::steady_clock::time_point locked, signalling;
    condition.lock();
    std::thread signaller([&] {
        // The lock is free only once the waiter has cleared the event and
        // let go of it in its wait: the sleep is all inside the wait.
        condition.lock();
        locked = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(half));
        signalling = std::chrono::steady_clock::now();
        condition.signal();
        condition.unlock();
    });
    int ms = timeout;
    const auto start = std::chrono::steady_clock::now();
    const bool signalled = condition.waitForSignal(&ms);
    const auto end = std::chrono::steady_clock::now();
    condition.unlock();
    signaller.join();
    const long long slept = std::chrono::duration_cast<std::chrono::milliseconds>(signalling - locked).count();
    const long long call = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
    // Half the time-out is the margin for a late signaller: only a sleep
    // stretched past the deadline makes this a time-out.
    ASSERT_TRUE(signalled) << "the signaller slept " << slept << " ms";
    // The wait lasted no longer than the call (2 ms for the clocks'
    // millisecond steps) ...
    EXPECT_GE(ms, timeout - call - 2) << "call " << call << " ms";
    // ... and at least from the signaller's lock to its signal, less the
    // waiter's own steps between letting go of the lock and starting to
    // count (200 ms for those on a loaded machine: a remainder that half
    // the wait did not reduce, or reduced by half of it, is still caught).
    EXPECT_LE(ms, timeout - slept + 200) << "the signaller slept " << slept << " ms";
}

TEST(CoConditionSignalWindows, SignalWithoutWaiterIsLost)
{
    CoConditionSignal condition;
    condition.lock();
    condition.signal();
    int ms = 100;
    EXPECT_FALSE(condition.waitForSignal(&ms));
    condition.unlock();
}

// Only the owner may release a Win32 mutex: any other thread's unlock is a
// failure, posted on standard output, and the process aborts (exit code 3
// of the C run-time). Standard output is sent to standard error in the
// child so that the text can be matched.
TEST(CoMutexWindowsDeathTest, UnlockByAnotherThreadStopsTheProcess)
{
    EXPECT_EXIT(
        {
            ::dup2(2, 1);
            CoMutex mutex;
            mutex.lock();
            std::thread([&] { mutex.unlock(); }).join();
        },
        ::testing::ExitedWithCode(3), "Can't release mutex: 288");
}
