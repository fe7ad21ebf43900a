#ifndef VELORIN_CO_LOCK_GUARD_H
#define VELORIN_CO_LOCK_GUARD_H

// CoLockGuard is declared beside the class it guards.
#include "CoLock.h"

#endif
