/*
 * Converts the microseconds left before a deadline to milliseconds, adding a half before
 * truncation: 1500 gives 2, 1499 gives 1.
 */
#include "CoConditionSignal.h"

#include <climits>

namespace Velorin {

int CoConditionSignal::remainingMs(int64_t remainingUs)
{
    if (remainingUs < 0) {
        return 0;
    }
    const double ms = static_cast<double>(remainingUs) / 1000.0 + 0.5;
    if (ms >= static_cast<double>(INT_MAX) + 1.0) {
        return 0;
    }
    return static_cast<int>(ms);
}

} // namespace Velorin
