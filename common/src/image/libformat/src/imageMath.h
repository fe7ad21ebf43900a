// Conversions of computed sizes to pixel counts: a ratio read from a text may
// be huge, infinite or NaN, and must never reach an out-of-range conversion.
#ifndef VELORIN_IMAGE_IMAGEMATH_H
#define VELORIN_IMAGE_IMAGEMATH_H

#include <cstdint>

namespace ImageMath {

// The integer part of v as unsigned 32-bit: 0 for NaN and values below 0,
// the largest value for values above it.
inline unsigned toUnsigned(double v)
{
    if (!(v > 0.0))
        return 0;
    if (v >= 4294967295.0)
        return 4294967295u;
    return static_cast<unsigned>(v);
}

}  // namespace ImageMath

#endif
