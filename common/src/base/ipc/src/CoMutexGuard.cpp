/*
 * Scoped holders of a CoMutex that remember whether they took it, so that the destructor unlocks
 * just what the guard itself locked.
 */
#include "CoMutex.h"

namespace Velorin {

CoMutexGuard::CoMutexGuard(CoMutex& mutex, bool locked)
    : mutex_(mutex), locked_(false)
{
    if (locked) {
        mutex_.lock();
        locked_ = true;
    }
}

CoMutexGuard::~CoMutexGuard()
{
    unlock();
}

void CoMutexGuard::lock()
{
    if (!locked_) {
        mutex_.lock();
        locked_ = true;
    }
}

bool CoMutexGuard::tryLock()
{
    // A guard that already holds the mutex does not try it again, so the result is true even for a
    // non-recursive mutex.
    if (!locked_) {
        locked_ = mutex_.tryLock();
    }
    return locked_;
}

void CoMutexGuard::unlock()
{
    if (locked_) {
        mutex_.unlock();
        locked_ = false;
    }
}

CoTryLockMutexGuard::CoTryLockMutexGuard(CoMutex& mutex)
    : mutex_(mutex), acquired_(mutex.tryLock())
{
}

CoTryLockMutexGuard::~CoTryLockMutexGuard()
{
    if (acquired_) {
        mutex_.unlock();
    }
}

} // namespace Velorin
