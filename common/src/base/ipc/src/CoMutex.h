#ifndef VELORIN_CO_MUTEX_H
#define VELORIN_CO_MUTEX_H

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace Velorin {

// A mutex, recursive on request. A failure of the operating system is never
// returned: it is reported and stops the process. On Windows every mutex is
// recursive (a Win32 mutex may be taken again by its owner), whatever the
// constructor was told.
class CoMutex {
public:
    explicit CoMutex(bool recursive = false);
    virtual ~CoMutex();

    // Blocks until the mutex is held (a recursive mutex may be taken again
    // by its holder).
    virtual void lock();
    // Takes the mutex only if that needs no waiting; true when taken.
    virtual bool tryLock();
    virtual void unlock();

private:
    CoMutex(const CoMutex&) = delete;
    CoMutex& operator=(const CoMutex&) = delete;

#if defined(_WIN32)
    void* mutex_; // the Win32 mutex handle
#else
    pthread_mutex_t* mutex_;
#endif
};

// Holds a CoMutex for a scope. The guard records whether it holds the mutex,
// so a function may release it around a call-out and take it again through
// the same guard; the destructor releases only what the guard holds.
class CoMutexGuard {
public:
    explicit CoMutexGuard(CoMutex& mutex, bool locked = true);
    ~CoMutexGuard();

    // Takes the mutex when this guard does not hold it.
    void lock();
    // True when held: already, or by a successful try.
    bool tryLock();
    // Releases the mutex when this guard holds it.
    void unlock();

private:
    CoMutexGuard(const CoMutexGuard&) = delete;
    CoMutexGuard& operator=(const CoMutexGuard&) = delete;

    CoMutex& mutex_;
    bool locked_;
};

// Tries a CoMutex once; unlocks it at the end of the scope only when the
// try succeeded.
class CoTryLockMutexGuard {
public:
    explicit CoTryLockMutexGuard(CoMutex& mutex);
    ~CoTryLockMutexGuard();

    bool isAcquired() const { return acquired_; }

private:
    CoTryLockMutexGuard(const CoTryLockMutexGuard&) = delete;
    CoTryLockMutexGuard& operator=(const CoTryLockMutexGuard&) = delete;

    CoMutex& mutex_;
    bool acquired_;
};

} // namespace Velorin

#endif
