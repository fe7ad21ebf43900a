#ifndef VELORIN_CO_LOCK_H
#define VELORIN_CO_LOCK_H

#if defined(VELORIN_PLATFORM_MACOSX) || defined(VELORIN_PLATFORM_MACSTUB)
#include <cstdint>
#include <pthread.h>
#elif !defined(_WIN32)
#include <semaphore.h>
#endif

namespace Velorin {

// A counting semaphore private to the process. Built with 1 it is a plain
// lock; built with 0 it counts queued items. It may be released by a thread
// other than the one that took it. A failure of the operating system is never
// returned: it is reported and stops the process.
class CoLock {
public:
    explicit CoLock(unsigned int value = 1);
    virtual ~CoLock();

    // Waits until the count is positive, then decrements it (a wait
    // interrupted by a signal is resumed).
    virtual void get();
    // Decrements the count only if it is positive; true when decremented.
    virtual bool tryGet();
    // Increments the count, waking one waiter.
    virtual void release();

    // The current count (always 0 on Windows, which cannot tell it). The
    // macOS build also counts the waiters: minus the number of threads
    // blocked in get() while no unit is free.
    int valueSnapshot() const;

    // Largest count of the Windows semaphore.
    enum { MAX_COUNT = 0x7FFFFFFF };

private:
    CoLock(const CoLock&) = delete;
    CoLock& operator=(const CoLock&) = delete;

#if defined(_WIN32)
    void* semaphore_; // the Win32 semaphore handle
#elif defined(VELORIN_PLATFORM_MACOSX) || defined(VELORIN_PLATFORM_MACSTUB)
    uint32_t _value;      // free units
    int32_t _adjustment;  // 0, or minus the threads blocked in get()
    mutable pthread_mutex_t _mutex;
    pthread_cond_t _condition;
#else
    mutable sem_t semaphore_;
#endif
};

// Takes a CoLock for a scope and gives it back at the end unless released.
class CoLockGuard {
public:
    explicit CoLockGuard(CoLock& lock);
    virtual ~CoLockGuard();

    // Takes the lock when this guard does not hold it.
    void get();
    // Gives the lock back when this guard holds it.
    void release();

private:
    CoLockGuard(const CoLockGuard&) = delete;
    CoLockGuard& operator=(const CoLockGuard&) = delete;

    CoLock& lock_;
    bool locked_;
};

} // namespace Velorin

#endif
