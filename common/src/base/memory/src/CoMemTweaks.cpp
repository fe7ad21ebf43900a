/*
 * Reads the C library's version at load and, on glibc newer than 2.11, tells malloc through
 * mallopt to keep to one arena. The version text is parsed first, then compared, and the options
 * are touched only after the comparison says yes.
 */
#include "CoMemTweaks.h"

#include "macros.h"

#include <cstdio>

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#include <malloc.h>
#endif

namespace Velorin {
namespace CoMemTweaks {

bool parseVersion(const char* text, unsigned& major, unsigned& minor)
{
    return text && std::sscanf(text, "%u.%u", &major, &minor) == 2;
}

bool limitsToOneArena(unsigned major, unsigned minor)
{
    // Packs both parts into one number so that one comparison orders them: 2.11 gives 131083, 2.12
    // gives 131084 and 3.0 gives 196608.
    const unsigned long long version = static_cast<unsigned long long>(major) * 65536u + minor;
    return version > 2ull * 65536u + 11u;
}

bool apply(const char* versionText)
{
    unsigned major = 0, minor = 0;
    const bool ok = parseVersion(versionText, major, minor);
    KZ_ASSERT(ok);
    if (!limitsToOneArena(major, minor))
        return false;
#if defined(M_ARENA_TEST) && defined(M_ARENA_MAX)
    ::mallopt(M_ARENA_TEST, 0);
    ::mallopt(M_ARENA_MAX, 1);
#endif
    return true;
}

const char* runtimeVersion()
{
#if defined(__GLIBC__)
    return ::gnu_get_libc_version();
#else
    return "";
#endif
}

namespace {
#if defined(__GLIBC__)
// Decided once, when the library is loaded.
[[maybe_unused]] const bool s_oneArena = apply(runtimeVersion());
#endif
} // namespace

} // namespace CoMemTweaks
} // namespace Velorin
