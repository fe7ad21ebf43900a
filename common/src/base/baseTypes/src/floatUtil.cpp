/*
 * Turns long values into finished text before the stream sees them, and explicitly instantiates
 * ThrowAssertionFailed for the listed number types.
 */
#include "floatUtil.h"

#include <cstdio>

std::ostream& operator<<(std::ostream& os, const long& value)
{
    // A 64-bit value needs at most 21 bytes: a sign, 19 digits and the NUL.
    char text[40];
    std::snprintf(text, sizeof(text), "%ld", value);
    return os << static_cast<const char*>(text);
}

std::ostream& operator<<(std::ostream& os, const unsigned long& value)
{
    char text[40];
    std::snprintf(text, sizeof(text), "%lu", value);
    return os << static_cast<const char*>(text);
}

namespace Velorin {
namespace FloatUtil {

// The second argument is false for the floating-point types and true for the integers; a further
// type needs its own line here.
template class ThrowAssertionFailed<float, false>;
template class ThrowAssertionFailed<double, false>;
template class ThrowAssertionFailed<int8_t, true>;
template class ThrowAssertionFailed<uint8_t, true>;
template class ThrowAssertionFailed<int16_t, true>;
template class ThrowAssertionFailed<uint16_t, true>;
template class ThrowAssertionFailed<int32_t, true>;
template class ThrowAssertionFailed<uint32_t, true>;
template class ThrowAssertionFailed<int64_t, true>;
template class ThrowAssertionFailed<uint64_t, true>;

}  // namespace FloatUtil
}  // namespace Velorin
