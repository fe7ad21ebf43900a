// check(): stops the run on a broken invariant, so that libFuzzer reports the
// input that broke it.
#pragma once

#include <cstdlib>

namespace VelorinFuzz {

inline void check(bool ok)
{
    if (!ok)
        abort();
}

} // namespace VelorinFuzz

using VelorinFuzz::check;
