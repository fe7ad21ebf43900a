// CoMutex on a Win32 mutex. A Win32 mutex is re-entrant for its owner, so
// every CoMutex of the Windows build is recursive.
#include "CoMutex.h"

#include "CoIpcFailure.h"

#include <windows.h>

namespace Velorin {

CoMutex::CoMutex(bool)
    : mutex_(::CreateMutexW(nullptr, FALSE, nullptr))
{
    if (mutex_ == nullptr) {
        VELORIN_IPC_FAIL_CODE("Can't open mutex: %d", ::GetLastError());
    }
}

CoMutex::~CoMutex()
{
    if (mutex_ != nullptr && !::CloseHandle(mutex_)) {
        VELORIN_IPC_FAIL_CODE("Can't close mutex: %d", ::GetLastError());
    }
}

void CoMutex::lock()
{
    // An abandoned mutex (its owner ended holding it) is a failure too: what
    // it guarded may be half changed.
    if (::WaitForSingleObject(mutex_, INFINITE) != WAIT_OBJECT_0) {
        VELORIN_IPC_FAIL_CODE("Can't lock mutex: %d", ::GetLastError());
    }
}

bool CoMutex::tryLock()
{
    return ::WaitForSingleObject(mutex_, 0) == WAIT_OBJECT_0;
}

void CoMutex::unlock()
{
    if (!::ReleaseMutex(mutex_)) {
        VELORIN_IPC_FAIL_CODE("Can't release mutex: %d", ::GetLastError());
    }
}

} // namespace Velorin
