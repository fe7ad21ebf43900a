#ifndef VELORIN_KERNELPROBE_H
#define VELORIN_KERNELPROBE_H

namespace Velorin {

enum KzPlatformType {
    KZ_PLATFORM_LINUX = 0,
    KZ_PLATFORM_MACOSX = 1,
    KZ_PLATFORM_UNKNOWN = 2
};

enum KzABIType {
    KZ_LINUX_X86_64 = 0,
    KZ_MACOSX_X86_64 = 1,
    KZ_UNKNOWN_ABI = 2
};

enum KzOSType {
    KZ_LINUX = 1,
    KZ_MACOSX = 2
};

// Opens the kernel memory device read-only on the first call and returns
// its descriptor (the open one on later calls); -1 when it cannot be opened.
int kernelProbeInit();
// Closes the device; the next kernelProbeInit opens it again.
void kernelProbeUninit();
int kernelProbeIs64Bit();

// The machine hardware name and the kernel release (at most 31 characters).
const char* kzGetCpuType();
const char* kzGetOSRelease();

KzPlatformType kzGetPlatformType();
const char* kzGetPlatformString();

KzABIType kzGetABIType();
KzABIType kzLookUpABIType(const char* text);
const char* kzLookUpABITypeString(KzABIType abi);
const char* kzGetABITypeString();
const char* kzLookUpABITypeStringShort(KzABIType abi);
const char* kzGetABITypeStringShort();
const char* kzGetABILibDir();

KzOSType kzGetOSType();

} // namespace Velorin

#endif
