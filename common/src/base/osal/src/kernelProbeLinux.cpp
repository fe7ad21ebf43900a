/*
 * Reports what machine and platform the process runs on. The processor name and kernel release
 * come from one uname call whose results are kept for the life of the process, and the platform
 * type and its string are derived from that processor name. The ABI, operating system and word
 * size are fixed answers for x86_64 Linux, and the ABI strings and library directory go through
 * kzGetABIType. Separately, kernelProbeInit and kernelProbeUninit share one descriptor, where -1
 * means closed.
 */
#include "kernelProbe.h"

#include "macros.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace Velorin {

namespace {

const char* const kKernelMemoryDevice = "/dev/kmem";

int g_kmemFd = -1;

// Copies at most 31 characters of text and terminates.
void copyCut(char (&out)[32], const char* text)
{
    // strnlen stops at 31, so out[n] is in bounds even for a longer text: a 40-character release
    // keeps its first 31 characters.
    const size_t n = strnlen(text, sizeof(out) - 1);
    memcpy(out, text, n);
    out[n] = '\0';
}

struct UnameTexts {
    char cpuType[32];
    char osRelease[32];

    // Both texts are emptied first, so a failing uname leaves empty strings, which
    // kzGetPlatformType then treats as an unknown platform.
    UnameTexts()
    {
        cpuType[0] = '\0';
        osRelease[0] = '\0';
        struct utsname u;
        if (uname(&u) == 0) {
            copyCut(cpuType, u.machine);
            copyCut(osRelease, u.release);
        }
    }
};

const UnameTexts& unameTexts()
{
    // Built on the first call, so it also works for static initialisers that run before
    // kernelProbeInstance is constructed.
    static const UnameTexts texts;
    return texts;
}

// Takes the processor type when the library is loaded.
class KernelProbe {
public:
    KernelProbe() { (void)kzGetCpuType(); }
    ~KernelProbe() {}
};

KernelProbe kernelProbeInstance;

} // namespace

int kernelProbeInit()
{
    if (g_kmemFd >= 0)
        return g_kmemFd;
    // A failed open leaves -1 behind, so the next call tries again and prints the message again.
    g_kmemFd = ::open(kKernelMemoryDevice, O_RDONLY | O_CLOEXEC);
    if (g_kmemFd < 0)
        fprintf(stderr, "Cannot open %s to read kernel symbol\n", kKernelMemoryDevice);
    return g_kmemFd;
}

void kernelProbeUninit()
{
    if (g_kmemFd >= 0)
        ::close(g_kmemFd);
    // Back to -1, so a repeated call closes nothing and kernelProbeInit can reopen the device.
    g_kmemFd = -1;
}

int kernelProbeIs64Bit()
{
    return 1;
}

const char* kzGetCpuType()
{
    return unameTexts().cpuType;
}

const char* kzGetOSRelease()
{
    return unameTexts().osRelease;
}

KzPlatformType kzGetPlatformType()
{
    // Worked out once from the cached processor name, ignoring case; the assertion below runs on
    // each call.
    static const KzPlatformType platformType = [] {
        const char* cpu = kzGetCpuType();
        if (strcasecmp(cpu, "i686") == 0 || strcasecmp(cpu, "x86_64") == 0 ||
            strcasecmp(cpu, "ia64") == 0)
            return KZ_PLATFORM_LINUX;
        return KZ_PLATFORM_UNKNOWN;
    }();
    KZ_ASSERT(platformType != KZ_PLATFORM_UNKNOWN);
    return platformType;
}

const char* kzGetPlatformString()
{
    switch (kzGetPlatformType()) {
    case KZ_PLATFORM_LINUX:
        return "linux-x86_64";
    case KZ_PLATFORM_MACOSX:
        return "macosx-x86_64";
    default:
        KZ_DEV_ASSERT(false);
        return "unknown_platform";
    }
}

KzABIType kzGetABIType()
{
    return KZ_LINUX_X86_64;
}

KzABIType kzLookUpABIType(const char* text)
{
    if (!text)
        return KZ_UNKNOWN_ABI;
    // Matching is case-sensitive. The short text "x86_64" always resolves to Linux, although
    // kzLookUpABITypeStringShort also returns it for KZ_MACOSX_X86_64, so the short form does not
    // round-trip for that value.
    if (strcmp(text, "KZ_LINUX_X86_64") == 0 || strcmp(text, "x86_64") == 0)
        return KZ_LINUX_X86_64;
    if (strcmp(text, "KZ_MACOSX_X86_64") == 0)
        return KZ_MACOSX_X86_64;
    return KZ_UNKNOWN_ABI;
}

const char* kzLookUpABITypeString(KzABIType abi)
{
    switch (abi) {
    case KZ_LINUX_X86_64:
        return "KZ_LINUX_X86_64";
    case KZ_MACOSX_X86_64:
        return "KZ_MACOSX_X86_64";
    default:
        KZ_DEV_ASSERT(false);
        return "KZ_UNKNOWN_ABI";
    }
}

const char* kzGetABITypeString()
{
    return kzLookUpABITypeString(kzGetABIType());
}

const char* kzLookUpABITypeStringShort(KzABIType abi)
{
    switch (abi) {
    case KZ_LINUX_X86_64:
    case KZ_MACOSX_X86_64:
        return "x86_64";
    default:
        KZ_DEV_ASSERT(false);
        return "KZ_UNKNOWN_ABI";
    }
}

const char* kzGetABITypeStringShort()
{
    return kzLookUpABITypeStringShort(kzGetABIType());
}

const char* kzGetABILibDir()
{
    switch (kzGetABIType()) {
    case KZ_LINUX_X86_64:
        return "/usr/lib64";
    case KZ_MACOSX_X86_64:
        return "/usr/lib";
    default:
        KZ_DEV_ASSERT(false);
        return "KZ_UNKNOWN_ABI";
    }
}

KzOSType kzGetOSType()
{
    return KZ_LINUX;
}

} // namespace Velorin
