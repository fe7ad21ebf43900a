// CoConditionSignal on a CoMutex and a Win32 auto-reset event. A waiter
// clears the event before it releases the mutex, so a signal given while
// nobody waits is lost, and one given between the release and the wait is
// kept for the waiter.
#include "CoConditionSignal.h"

#include "CoMsg.h"
#include "CoMutex.h"
#include "CoTime.h"
#include "macros.h"

#include <windows.h>

#define CO_LOG(post) ::Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, ::Velorin::CoMsg::post)

namespace Velorin {

struct CoConditionSignal::Imp {
    Imp() : mutex(false), event(nullptr) {}
    CoMutex mutex;
    HANDLE event;
};

CoConditionSignal::CoConditionSignal()
    : imp_(new Imp)
{
    imp_->event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (imp_->event == nullptr) {
        CO_LOG(postError)("Unable to create condition : %d", static_cast<int>(::GetLastError()));
        KZ_ASSERT(0);
    }
}

CoConditionSignal::~CoConditionSignal()
{
    ::CloseHandle(imp_->event);
    delete imp_;
}

void CoConditionSignal::lock()
{
    imp_->mutex.lock();
}

void CoConditionSignal::unlock()
{
    imp_->mutex.unlock();
}

void CoConditionSignal::signal()
{
    if (!::SetEvent(imp_->event)) {
        CO_LOG(postError)("Unable to signal condition : %d", static_cast<int>(::GetLastError()));
        KZ_ASSERT(0);
    }
}

void CoConditionSignal::waitForSignal()
{
    ::ResetEvent(imp_->event);
    imp_->mutex.unlock();
    const DWORD status = ::WaitForSingleObject(imp_->event, INFINITE);
    if (status != WAIT_OBJECT_0) {
        CO_LOG(postError)("Unexpected error while waiting for signal: %d", static_cast<int>(::GetLastError()));
        KZ_ASSERT(0);
    }
    imp_->mutex.lock();
}

bool CoConditionSignal::waitForSignal(int* ms)
{
    // A negative time-out waits for nothing: cast to a DWORD it would be a
    // wait of 49 days, or without limit for -1 (INFINITE).
    const int timeout = *ms > 0 ? *ms : 0;
    ::ResetEvent(imp_->event);
    imp_->mutex.unlock();
    const uint64_t before = CoTime::getTime();
    const DWORD status = ::WaitForSingleObject(imp_->event, static_cast<DWORD>(timeout));
    const uint64_t after = CoTime::getTime();
    imp_->mutex.lock();
    if (status == WAIT_OBJECT_0) {
        const int64_t elapsedMs = after > before ? static_cast<int64_t>((after - before) / 1000) : 0;
        const int64_t left = static_cast<int64_t>(timeout) - elapsedMs;
        *ms = left > 0 ? static_cast<int>(left) : 0;
        return true;
    }
    KZ_ASSERT(status == WAIT_TIMEOUT);
    *ms = 0;
    return false;
}

} // namespace Velorin
