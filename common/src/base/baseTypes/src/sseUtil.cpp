/*
 * Answers feature queries from a table that the first query fills through CPUID. The enumerators
 * are the table's indexes, so their values, kFeatureCount and the slots written by detect have to
 * stay in step. On other processors detect writes no slot and the answers stay false.
 */
#include "sseUtil.h"

#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace Velorin {

namespace {

const unsigned int kFeatureCount = 7;

// Not locked: two threads making the first query both detect and store the
// same answers.
bool detected = false;
bool supported[kFeatureCount] = {};

void detect()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    // Leaf 0 reports the highest basic leaf, which has to be checked before leaf 1 or 7 is read.
    const unsigned int highestLeaf = eax;
    if (highestLeaf > 0) {
        __cpuid(1, eax, ebx, ecx, edx);
        supported[SSEUtil::CPU_SSSE3] = (ecx >> 9) & 1;
        supported[SSEUtil::CPU_SSE4_1] = (ecx >> 19) & 1;
        supported[SSEUtil::CPU_SSE4_2] = (ecx >> 20) & 1;
        supported[SSEUtil::CPU_AVX] = (ecx >> 28) & 1;
        // The variable's presence counts, even with an empty value, and is read only during
        // detection.
        supported[SSEUtil::CPU_CVT16] = ((ecx >> 29) & 1) && std::getenv("KZ_DISABLE_CVT16") == nullptr;
    }
    if (highestLeaf > 6) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        supported[SSEUtil::CPU_ERMS] = (ebx >> 9) & 1;
        supported[SSEUtil::CPU_AVX2] = (ebx >> 5) & 1;
    }
#endif
    detected = true;
}

}  // namespace

bool SSEUtil::isSupported(CpuFeature feature)
{
    if (!detected)
        detect();
    const unsigned int index = static_cast<unsigned int>(feature);
    return index < kFeatureCount && supported[index];
}

bool SSEUtil::isSimdEnabled()
{
    return isSupported(CPU_SSSE3);
}

}  // namespace Velorin
