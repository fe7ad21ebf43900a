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
    CoConditionSignal condition;
    std::atomic<bool> waiting{false};
    condition.lock();
    std::thread signaller([&] {
        while (!waiting)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        condition.lock();
        condition.signal();
        condition.unlock();
    });
    int ms = 400;
    waiting = true;
    const bool signalled = condition.waitForSignal(&ms);
    condition.unlock();
    signaller.join();
    EXPECT_TRUE(signalled);
    EXPECT_GE(ms, 100);
    EXPECT_LE(ms, 210);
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
