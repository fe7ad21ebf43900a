/*
 * Scoped hold on a CoLock: locked_ records whether this guard owes a release, so a repeated get()
 * or release() does nothing.
 */
#include "CoLock.h"

namespace Velorin {

CoLockGuard::CoLockGuard(CoLock& lock)
    : lock_(lock), locked_(false)
{
    get();
}

CoLockGuard::~CoLockGuard()
{
    release();
}

void CoLockGuard::get()
{
    if (!locked_) {
        lock_.get();
        locked_ = true;
    }
}

void CoLockGuard::release()
{
    if (locked_) {
        lock_.release();
        locked_ = false;
    }
}

} // namespace Velorin
