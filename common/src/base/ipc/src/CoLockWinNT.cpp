// CoLock on a Win32 semaphore.
#include "CoLock.h"

#include "CoIpcFailure.h"

#include <windows.h>

namespace Velorin {

CoLock::CoLock(unsigned int value)
{
    KZ_ASSERT(value < MAX_COUNT);
    semaphore_ = ::CreateSemaphoreW(nullptr, static_cast<LONG>(value), MAX_COUNT, nullptr);
    if (semaphore_ == nullptr) {
        VELORIN_IPC_FAIL_CODE("Can't create semaphore: %d", ::GetLastError());
    }
}

CoLock::~CoLock()
{
    if (!::CloseHandle(semaphore_)) {
        VELORIN_IPC_FAIL_CODE("Can't close semaphore: %d", ::GetLastError());
    }
}

void CoLock::get()
{
    // An infinite wait cannot time out, so a result other than WAIT_OBJECT_0 is a failure.
    if (::WaitForSingleObject(semaphore_, INFINITE) != WAIT_OBJECT_0) {
        VELORIN_IPC_FAIL_CODE("Can't lock semaphore: %d", ::GetLastError());
    }
}

bool CoLock::tryGet()
{
    // A zero timeout polls the semaphore; a failed wait gives false just like a count of 0,
    // without stopping the process.
    return ::WaitForSingleObject(semaphore_, 0) == WAIT_OBJECT_0;
}

void CoLock::release()
{
    // Windows refuses a release that would take the count past MAX_COUNT, so such a release stops
    // the process.
    if (!::ReleaseSemaphore(semaphore_, 1, nullptr)) {
        VELORIN_IPC_FAIL_CODE("Can't release semaphore: %d", ::GetLastError());
    }
}

int CoLock::valueSnapshot() const
{
    return 0;
}

} // namespace Velorin
