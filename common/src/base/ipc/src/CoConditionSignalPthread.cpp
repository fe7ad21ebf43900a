/*
 * Waits on and signals a POSIX condition variable under the object's own mutex, where a failed
 * call other than a destroy trips the check. A wait may also end without a signal, so callers hold
 * the lock, test their own condition and wait again in a loop.
 */
#include "CoConditionSignal.h"

#include "CoIpcFailure.h"
#include "CoTime.h"

#include <cerrno>
#include <pthread.h>

namespace Velorin {

struct CoConditionSignal::Imp {
    pthread_mutex_t mutex;
    pthread_cond_t condition;
};

CoConditionSignal::CoConditionSignal()
    : imp_(new Imp)
{
    VELORIN_IPC_CHECK(::pthread_mutex_init(&imp_->mutex, nullptr) == 0);
    VELORIN_IPC_CHECK(::pthread_cond_init(&imp_->condition, nullptr) == 0);
}

CoConditionSignal::~CoConditionSignal()
{
    ::pthread_cond_destroy(&imp_->condition);
    ::pthread_mutex_destroy(&imp_->mutex);
    delete imp_;
}

void CoConditionSignal::lock()
{
    VELORIN_IPC_CHECK(::pthread_mutex_lock(&imp_->mutex) == 0);
}

void CoConditionSignal::unlock()
{
    VELORIN_IPC_CHECK(::pthread_mutex_unlock(&imp_->mutex) == 0);
}

void CoConditionSignal::signal()
{
    VELORIN_IPC_CHECK(::pthread_cond_signal(&imp_->condition) == 0);
}

void CoConditionSignal::waitForSignal()
{
    VELORIN_IPC_CHECK(::pthread_cond_wait(&imp_->condition, &imp_->mutex) == 0);
}

bool CoConditionSignal::waitForSignal(int* ms)
{
    // 64-bit arithmetic throughout: time-outs of 100 000 000 ms and more
    // are in use, and ms * 1000 does not fit an int.
    const int64_t now = static_cast<int64_t>(CoTime::getTime());
    // pthread_cond_timedwait expects an absolute time, not a duration: 1500 ms from 2000000 us
    // gives 3500000 us, split into 3 s and 500000000 ns.
    int64_t deadline = now + static_cast<int64_t>(*ms) * 1000;
    // A negative deadline would give a negative tv_nsec, which is invalid; 0 is long past and
    // times out at once.
    if (deadline < 0) {
        deadline = 0;
    }
    timespec abstime;
    abstime.tv_sec = static_cast<time_t>(deadline / 1000000);
    abstime.tv_nsec = static_cast<long>(deadline % 1000000) * 1000L;

    const int rc = ::pthread_cond_timedwait(&imp_->condition, &imp_->mutex, &abstime);
    const int64_t after = static_cast<int64_t>(CoTime::getTime());
    if (rc == ETIMEDOUT) {
        *ms = 0;
        return false;
    }
    VELORIN_IPC_CHECK(rc == 0);
    *ms = remainingMs(deadline - after);
    return true;
}

} // namespace Velorin
