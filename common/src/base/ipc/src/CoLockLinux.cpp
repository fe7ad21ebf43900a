/*
 * Implements the counting lock on an unnamed POSIX semaphore, where get() takes a unit and
 * release() gives one back.
 */
#include "CoLock.h"

#include "CoIpcFailure.h"

#include <cerrno>

namespace Velorin {

CoLock::CoLock(unsigned int value)
{
    if (::sem_init(&semaphore_, 0, value) != 0) {
        VELORIN_IPC_FAIL("Can't create semaphore: %s", errno);
    }
}

CoLock::~CoLock()
{
    ::sem_destroy(&semaphore_);
}

void CoLock::get()
{
    while (::sem_wait(&semaphore_) != 0) {
        if (errno != EINTR) {
            VELORIN_IPC_FAIL("Can't lock semaphore: %s", errno);
        }
    }
}

bool CoLock::tryGet()
{
    int rc;
    // A signal only restarts the try; an empty semaphore (EAGAIN) ends the loop with rc nonzero
    // and so gives false without waiting.
    while ((rc = ::sem_trywait(&semaphore_)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

void CoLock::release()
{
    if (::sem_post(&semaphore_) != 0) {
        VELORIN_IPC_FAIL("Can't release semaphore: %s", errno);
    }
}

int CoLock::valueSnapshot() const
{
    int value = 0;
    if (::sem_getvalue(&semaphore_, &value) != 0) {
        VELORIN_IPC_FAIL("Can't get semaphore value: %s", errno);
    }
    return value;
}

} // namespace Velorin
