#ifndef VELORIN_CO_MUTEX_GUARD_H
#define VELORIN_CO_MUTEX_GUARD_H

// CoMutexGuard is declared beside the class it guards.
#include "CoMutex.h"

#endif
