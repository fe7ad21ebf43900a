// Processor features, detected once at the first query.
#pragma once

#include <cstdint>

namespace Velorin {

class SSEUtil {
public:
    enum CpuFeature : uint32_t {
        CPU_SSSE3 = 0,   // CPUID 1, ECX bit 9
        CPU_SSE4_1 = 1,  // CPUID 1, ECX bit 19
        CPU_SSE4_2 = 2,  // CPUID 1, ECX bit 20
        CPU_AVX = 3,     // CPUID 1, ECX bit 28
        CPU_CVT16 = 4,   // CPUID 1, ECX bit 29 (F16C); off when KZ_DISABLE_CVT16 is present
        CPU_ERMS = 5,    // CPUID 7.0, EBX bit 9
        CPU_AVX2 = 6,    // CPUID 7.0, EBX bit 5
    };

    // False for values outside the enumeration.
    static bool isSupported(CpuFeature feature);
    // Same as isSupported(CPU_SSSE3).
    static bool isSimdEnabled();
};

}  // namespace Velorin
