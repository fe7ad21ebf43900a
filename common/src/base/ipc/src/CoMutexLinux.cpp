/*
 * Wraps a heap-allocated pthread mutex, made recursive on request; lock() and unlock() stop the
 * process on failure.
 */
#include "CoMutex.h"

#include "CoIpcFailure.h"

#include <cerrno>
#include <cstring>

namespace Velorin {

CoMutex::CoMutex(bool recursive)
    : mutex_(new pthread_mutex_t)
{
    pthread_mutexattr_t attr;
    VELORIN_IPC_CHECK(::pthread_mutexattr_init(&attr) == 0);
    if (recursive) {
        VELORIN_IPC_CHECK(::pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0);
    }
    VELORIN_IPC_CHECK(::pthread_mutex_init(mutex_, &attr) == 0);
    ::pthread_mutexattr_destroy(&attr);
}

CoMutex::~CoMutex()
{
    ::pthread_mutex_destroy(mutex_);
    delete mutex_;
}

void CoMutex::lock()
{
    int rc;
    while ((rc = ::pthread_mutex_lock(mutex_)) == EINTR) {
    }
    // pthread calls return the error number rather than setting errno, so rc itself is passed on
    // for the text.
    if (rc != 0) {
        VELORIN_IPC_FAIL("Can't lock mutex: %s", rc);
    }
}

bool CoMutex::tryLock()
{
    // False means that the mutex is busy or that the call failed; the two are not told apart.
    return ::pthread_mutex_trylock(mutex_) == 0;
}

void CoMutex::unlock()
{
    VELORIN_IPC_CHECK(::pthread_mutex_unlock(mutex_) == 0);
}

} // namespace Velorin
