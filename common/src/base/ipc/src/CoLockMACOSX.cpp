// The macOS counting lock: a count guarded by a mutex, with a condition on
// which get() waits while no unit is free (macOS has no unnamed
// semaphores).
#include "CoLock.h"

#include "CoIpcFailure.h"

#include <cstring>

#define CO_LOCK_POST_DEBUG ::Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, ::Velorin::CoMsg::postDebug)

namespace Velorin {

CoLock::CoLock(unsigned int value)
    : _value(value), _adjustment(0)
{
    int rc = ::pthread_mutex_init(&_mutex, nullptr);
    if (rc != 0)
        VELORIN_IPC_FAIL("Error creating the mutex: %s", rc);
    rc = ::pthread_cond_init(&_condition, nullptr);
    if (rc != 0)
        VELORIN_IPC_FAIL("Error creating the condition variable: %s", rc);
}

// A failure here is posted as a debug message and the process goes on, unlike in the other
// methods, which stop it.
CoLock::~CoLock()
{
    char buffer[256];
    int rc = ::pthread_cond_destroy(&_condition);
    if (rc != 0)
        CO_LOCK_POST_DEBUG("Error destroying condition variable: %s",
                           IpcFailure::errorText(rc, buffer, sizeof(buffer)));
    rc = ::pthread_mutex_destroy(&_mutex);
    if (rc != 0)
        CO_LOCK_POST_DEBUG("Error destroying mutex: %s", IpcFailure::errorText(rc, buffer, sizeof(buffer)));
}

namespace {

void lockMutex(pthread_mutex_t& mutex)
{
    const int rc = ::pthread_mutex_lock(&mutex);
    if (rc != 0)
        VELORIN_IPC_FAIL("Error locking the mutex: %s", rc);
}

void unlockMutex(pthread_mutex_t& mutex)
{
    const int rc = ::pthread_mutex_unlock(&mutex);
    if (rc != 0)
        VELORIN_IPC_FAIL("Error unlocking the mutex: %s", rc);
}

} // namespace

void CoLock::get()
{
    lockMutex(_mutex);
    // Rechecked after each wake-up, because a wait may end spuriously or another thread may take
    // the unit before this one has the mutex back.
    while (_value == 0) {
        // pthread_cond_wait gives up the mutex while asleep and holds it again on return, so both
        // changes of _adjustment are made under the mutex.
        --_adjustment;
        const int rc = ::pthread_cond_wait(&_condition, &_mutex);
        ++_adjustment;
        if (rc != 0)
            VELORIN_IPC_FAIL("Error waiting on the condition variable: %s", rc);
    }
    --_value;
    unlockMutex(_mutex);
}

bool CoLock::tryGet()
{
    lockMutex(_mutex);
    const bool taken = _value > 0;
    if (taken)
        --_value;
    unlockMutex(_mutex);
    return taken;
}

void CoLock::release()
{
    lockMutex(_mutex);
    ++_value;
    // The signal is sent with the mutex held, so a woken waiter goes on only after the unlock
    // below.
    const int rc = ::pthread_cond_signal(&_condition);
    if (rc != 0)
        VELORIN_IPC_FAIL("Error singnaling the condition variable: %s", rc);
    unlockMutex(_mutex);
}

int CoLock::valueSnapshot() const
{
    lockMutex(_mutex);
    // With two threads blocked and no free unit this gives 0 + -2 = -2; just after one release(),
    // before a waiter has run, it gives 1 + -2 = -1.
    const int value = static_cast<int>(_value) + _adjustment;
    unlockMutex(_mutex);
    return value;
}

} // namespace Velorin
