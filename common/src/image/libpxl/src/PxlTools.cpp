/*
 * Answers questions about pixel formats (sizes, channels, depths, related formats, OpenGL numbers,
 * display texts) from one constant table with a row per format. Two lookups feed the rest: row
 * gives the related formats and names and reports values it has no row for, while descriptor gives
 * a packed 64-bit word and is silently 0 for such values. Small helpers unpack that word into
 * channels, component slots and bit depths, and the byte counts for rows, planes and frames build
 * on them. At the end, a registry with one current instance tells whether an optional OpenGL
 * extension was announced through the environment.
 */
#include "PxlTools.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <atomic>

#include "CoMsg.h"
#include "macros.h"
#include "osEnv.h"

namespace {

// Descriptor word of one row: size code, bit-depth codes of component slots
// 0 to 3, the slot sets of channels 0 to 3, kind and flags.
constexpr uint64_t D(unsigned sizeCode, unsigned b0, unsigned b1, unsigned b2, unsigned b3,
                     unsigned c0, unsigned c1, unsigned c2, unsigned c3, uint64_t flags)
{
    // Each field is widened before it is shifted, since the depth codes land at bit 32 and above.
    // PF_24_3x8 packs to 0x55503042100: depth codes 5, 5, 5, size code 3, then the slot sets 4, 2,
    // 1 of channels 2, 1 and 0.
    return flags | (uint64_t(c0) << 8) | (uint64_t(c1) << 12) | (uint64_t(c2) << 16) |
           (uint64_t(c3) << 20) | (uint64_t(sizeCode) << 24) | (uint64_t(b0) << 32) |
           (uint64_t(b1) << 36) | (uint64_t(b2) << 40) | (uint64_t(b3) << 44);
}

constexpr uint64_t K_YUV = PXL_KIND_YUV;
constexpr uint64_t F_LOG = PXL_LOG;
constexpr uint64_t F_LE = PXL_LITTLE_ENDIAN;
constexpr uint64_t F_FP = PXL_FLOAT;
constexpr uint64_t F_BIT6 = PXL_REVERSED;
constexpr uint64_t F_PLANAR = PXL_PLANAR;
// Chroma subsampling sits in bits 28 and 29, right above the size code. D has no parameter for it,
// so rows pass it in along with the flags.
constexpr uint64_t SUB(unsigned code) { return uint64_t(code) << 28; }

// The four formats after the first are the relatives handed out by PxlGetCorollary. PF_UNKNOWN in
// one of them means that the format has no such relative, as for the mono form of PF_8_332.
struct Row {
    PxlFormat format;
    PxlFormat mono;
    PxlFormat three;
    PxlFormat four;
    // Equal to format when nothing needs converting. Native does not mean little-endian
    // throughout: PF_48_3x16_BE names its LE twin, but PF_32_1010102_LE names the BE one.
    PxlFormat native;
    // 0 for formats that have no OpenGL type, such as PF_36_3x12_KZ.
    int oglType;
    const char* name;
    uint64_t descriptor;
};

// One row for PF_UNKNOWN, then one per value from PF_8_MONO to PF_NB.
const Row s_rows[] = {
    {PF_UNKNOWN, PF_UNKNOWN, PF_UNKNOWN, PF_UNKNOWN, PF_UNKNOWN, 0, "PF_UNKNOWN",
     D(0, 0, 0, 0, 0, 0x0, 0x0, 0x0, 0x0, 0)},
    {PF_8_MONO, PF_8_MONO, PF_24_3x8, PF_32_4x8, PF_8_MONO, GL_UNSIGNED_BYTE, "PF_8_MONO",
     D(1, 5, 0, 0, 0, 0x0, 0x0, 0x0, 0x1, 0)},
    {PF_8_332, PF_UNKNOWN, PF_8_332, PF_UNKNOWN, PF_8_332, GL_UNSIGNED_BYTE_3_3_2, "PF_8_332",
     D(1, 3, 3, 2, 0, 0x1, 0x2, 0x4, 0x0, 0)},
    {PF_16_MONO_10_BE, PF_16_MONO_10_BE, PF_48_3x10_LE, PF_64_4x10_LE, PF_16_MONO_10_LE, GL_UNSIGNED_SHORT, "PF_16_MONO_10_BE",
     D(2, 6, 0, 0, 0, 0x0, 0x0, 0x0, 0x1, 0)},
    {PF_16_MONO_10_LE, PF_16_MONO_10_LE, PF_48_3x10_LE, PF_64_4x10_LE, PF_16_MONO_10_LE, GL_UNSIGNED_SHORT, "PF_16_MONO_10_LE",
     D(2, 6, 0, 0, 0, 0x0, 0x0, 0x0, 0x1, F_LE)},
    {PF_16_MONO_12_BE, PF_16_MONO_12_BE, PF_48_3x12_LE, PF_64_4x12_LE, PF_16_MONO_12_LE, GL_UNSIGNED_SHORT, "PF_16_MONO_12_BE",
     D(2, 7, 0, 0, 0, 0x0, 0x0, 0x0, 0x1, 0)},
    {PF_16_MONO_12_LE, PF_16_MONO_12_LE, PF_48_3x12_LE, PF_64_4x12_LE, PF_16_MONO_12_LE, GL_UNSIGNED_SHORT, "PF_16_MONO_12_LE",
     D(2, 7, 0, 0, 0, 0x0, 0x0, 0x0, 0x1, F_LE)},
    {PF_16_MONO_BE, PF_16_MONO_BE, PF_48_3x16_LE, PF_64_4x16_LE, PF_16_MONO_LE, GL_UNSIGNED_SHORT, "PF_16_MONO_BE",
     D(2, 8, 0, 0, 0, 0x0, 0x0, 0x0, 0x1, 0)},
    {PF_16_MONO_LE, PF_16_MONO_LE, PF_48_3x16_LE, PF_64_4x16_LE, PF_16_MONO_LE, GL_UNSIGNED_SHORT, "PF_16_MONO_LE",
     D(2, 8, 0, 0, 0, 0x0, 0x0, 0x0, 0x1, F_LE)},
    {PF_16_MONO_FP_BE, PF_16_MONO_FP_BE, PF_48_3x16_FP_LE, PF_64_4x16_FP_LE, PF_16_MONO_FP_LE, GL_HALF_FLOAT, "PF_16_MONO_FP_BE",
     D(2, 8, 0, 0, 0, 0x0, 0x0, 0x0, 0x1, F_FP)},
    {PF_16_MONO_FP_LE, PF_16_MONO_FP_LE, PF_48_3x16_FP_LE, PF_64_4x16_FP_LE, PF_16_MONO_FP_LE, GL_HALF_FLOAT, "PF_16_MONO_FP_LE",
     D(2, 8, 0, 0, 0, 0x0, 0x0, 0x0, 0x1, F_LE | F_FP)},
    {PF_16_5551_BE, PF_UNKNOWN, PF_UNKNOWN, PF_16_5551_BE, PF_16_5551_LE, GL_UNSIGNED_SHORT_5_5_5_1, "PF_16_5551_BE",
     D(2, 4, 4, 4, 1, 0x1, 0x2, 0x4, 0x8, 0)},
    {PF_16_5551_LE, PF_UNKNOWN, PF_UNKNOWN, PF_16_5551_LE, PF_16_5551_LE, GL_UNSIGNED_SHORT_5_5_5_1, "PF_16_5551_LE",
     D(2, 4, 4, 4, 1, 0x1, 0x2, 0x4, 0x8, F_LE)},
    {PF_24_3x8, PF_8_MONO, PF_24_3x8, PF_32_4x8, PF_24_3x8, GL_UNSIGNED_BYTE, "PF_24_3x8",
     D(3, 5, 5, 5, 0, 0x1, 0x2, 0x4, 0x0, 0)},
    {PF_32_4x8, PF_8_MONO, PF_24_3x8, PF_32_4x8, PF_32_4x8, GL_UNSIGNED_BYTE, "PF_32_4x8",
     D(4, 5, 5, 5, 5, 0x1, 0x2, 0x4, 0x8, 0)},
    {PF_32_4x8_LOG, PF_UNKNOWN, PF_UNKNOWN, PF_32_4x8_LOG, PF_32_4x8_LOG, GL_UNSIGNED_BYTE, "PF_32_4x8_LOG",
     D(4, 5, 5, 5, 5, 0x1, 0x2, 0x4, 0x8, F_LOG)},
    {PF_32_MONO_BE, PF_32_MONO_BE, PF_96_3x32_LE, PF_128_4x32_LE, PF_32_MONO_LE, GL_UNSIGNED_INT, "PF_32_MONO_BE",
     D(4, 9, 0, 0, 0, 0x0, 0x0, 0x0, 0x1, 0)},
    {PF_32_MONO_LE, PF_32_MONO_LE, PF_96_3x32_LE, PF_128_4x32_LE, PF_32_MONO_LE, GL_UNSIGNED_INT, "PF_32_MONO_LE",
     D(4, 9, 0, 0, 0, 0x0, 0x0, 0x0, 0x1, F_LE)},
    {PF_32_MONO_FP_BE, PF_32_MONO_FP_BE, PF_96_3x32_FP_LE, PF_128_4x32_FP_LE, PF_32_MONO_FP_LE, GL_FLOAT, "PF_32_MONO_FP_BE",
     D(4, 9, 0, 0, 0, 0x0, 0x0, 0x0, 0x1, F_FP)},
    {PF_32_MONO_FP_LE, PF_32_MONO_FP_LE, PF_96_3x32_FP_LE, PF_128_4x32_FP_LE, PF_32_MONO_FP_LE, GL_FLOAT, "PF_32_MONO_FP_LE",
     D(4, 9, 0, 0, 0, 0x0, 0x0, 0x0, 0x1, F_LE | F_FP)},
    {PF_32_1010102_BE, PF_16_MONO_10_LE, PF_48_3x10_LE, PF_32_1010102_BE, PF_32_1010102_BE, GL_UNSIGNED_INT_10_10_10_2, "PF_32_1010102_BE",
     D(4, 6, 6, 6, 2, 0x1, 0x2, 0x4, 0x8, 0)},
    {PF_32_1010102_LE, PF_16_MONO_10_LE, PF_48_3x10_LE, PF_32_1010102_LE, PF_32_1010102_BE, GL_UNSIGNED_INT_10_10_10_2, "PF_32_1010102_LE",
     D(4, 6, 6, 6, 2, 0x1, 0x2, 0x4, 0x8, F_LE)},
    {PF_32_1010102_LOG_BE, PF_UNKNOWN, PF_UNKNOWN, PF_32_1010102_LOG_BE, PF_32_1010102_LOG_LE, GL_UNSIGNED_INT_10_10_10_2, "PF_32_1010102_LOG_BE",
     D(4, 6, 6, 6, 2, 0x1, 0x2, 0x4, 0x8, F_LOG)},
    {PF_32_1010102_LOG_LE, PF_UNKNOWN, PF_UNKNOWN, PF_32_1010102_LOG_LE, PF_32_1010102_LOG_LE, GL_UNSIGNED_INT_10_10_10_2, "PF_32_1010102_LOG_LE",
     D(4, 6, 6, 6, 2, 0x1, 0x2, 0x4, 0x8, F_LE | F_LOG)},
    {PF_36_3x12_KZ, PF_16_MONO_12_LE, PF_36_3x12_KZ, PF_64_4x12_LE, PF_36_3x12_KZ, 0, "PF_36_3x12_KZ",
     D(5, 7, 7, 7, 0, 0x1, 0x2, 0x4, 0x0, 0)},
    {PF_48_3x10_BE, PF_16_MONO_10_LE, PF_48_3x10_BE, PF_64_4x10_LE, PF_48_3x10_LE, GL_UNSIGNED_SHORT, "PF_48_3x10_BE",
     D(6, 6, 6, 6, 0, 0x1, 0x2, 0x4, 0x0, 0)},
    {PF_48_3x10_LE, PF_16_MONO_10_LE, PF_48_3x10_LE, PF_64_4x10_LE, PF_48_3x10_LE, GL_UNSIGNED_SHORT, "PF_48_3x10_LE",
     D(6, 6, 6, 6, 0, 0x1, 0x2, 0x4, 0x0, F_LE)},
    {PF_48_3x12_BE, PF_16_MONO_12_LE, PF_48_3x12_BE, PF_64_4x12_LE, PF_48_3x12_LE, GL_UNSIGNED_SHORT, "PF_48_3x12_BE",
     D(6, 7, 7, 7, 0, 0x1, 0x2, 0x4, 0x0, 0)},
    {PF_48_3x12_LE, PF_16_MONO_12_LE, PF_48_3x12_LE, PF_64_4x12_LE, PF_48_3x12_LE, GL_UNSIGNED_SHORT, "PF_48_3x12_LE",
     D(6, 7, 7, 7, 0, 0x1, 0x2, 0x4, 0x0, F_LE)},
    {PF_48_3x16_BE, PF_16_MONO_LE, PF_48_3x16_BE, PF_64_4x16_LE, PF_48_3x16_LE, GL_UNSIGNED_SHORT, "PF_48_3x16_BE",
     D(6, 8, 8, 8, 0, 0x1, 0x2, 0x4, 0x0, 0)},
    {PF_48_3x16_LE, PF_16_MONO_LE, PF_48_3x16_LE, PF_64_4x16_LE, PF_48_3x16_LE, GL_UNSIGNED_SHORT, "PF_48_3x16_LE",
     D(6, 8, 8, 8, 0, 0x1, 0x2, 0x4, 0x0, F_LE)},
    {PF_48_3x16_FP_BE, PF_16_MONO_FP_LE, PF_48_3x16_FP_BE, PF_64_4x16_FP_LE, PF_48_3x16_FP_LE, GL_HALF_FLOAT, "PF_48_3x16_FP_BE",
     D(6, 8, 8, 8, 0, 0x1, 0x2, 0x4, 0x0, F_FP)},
    {PF_48_3x16_FP_LE, PF_16_MONO_FP_LE, PF_48_3x16_FP_LE, PF_64_4x16_FP_LE, PF_48_3x16_FP_LE, GL_HALF_FLOAT, "PF_48_3x16_FP_LE",
     D(6, 8, 8, 8, 0, 0x1, 0x2, 0x4, 0x0, F_LE | F_FP)},
    {PF_64_4x10_BE, PF_16_MONO_10_LE, PF_48_3x10_LE, PF_64_4x10_BE, PF_64_4x10_LE, GL_UNSIGNED_SHORT, "PF_64_4x10_BE",
     D(7, 6, 6, 6, 6, 0x1, 0x2, 0x4, 0x8, 0)},
    {PF_64_4x10_LE, PF_16_MONO_10_LE, PF_48_3x10_LE, PF_64_4x10_LE, PF_64_4x10_LE, GL_UNSIGNED_SHORT, "PF_64_4x10_LE",
     D(7, 6, 6, 6, 6, 0x1, 0x2, 0x4, 0x8, F_LE)},
    {PF_64_4x12_BE, PF_16_MONO_12_LE, PF_48_3x12_LE, PF_64_4x12_BE, PF_64_4x12_LE, GL_UNSIGNED_SHORT, "PF_64_4x12_BE",
     D(7, 7, 7, 7, 7, 0x1, 0x2, 0x4, 0x8, 0)},
    {PF_64_4x12_LE, PF_16_MONO_12_LE, PF_48_3x12_LE, PF_64_4x12_LE, PF_64_4x12_LE, GL_UNSIGNED_SHORT, "PF_64_4x12_LE",
     D(7, 7, 7, 7, 7, 0x1, 0x2, 0x4, 0x8, F_LE)},
    {PF_64_4x16_BE, PF_16_MONO_LE, PF_48_3x16_LE, PF_64_4x16_BE, PF_64_4x16_LE, GL_UNSIGNED_SHORT, "PF_64_4x16_BE",
     D(7, 8, 8, 8, 8, 0x1, 0x2, 0x4, 0x8, 0)},
    {PF_64_4x16_LE, PF_16_MONO_LE, PF_48_3x16_LE, PF_64_4x16_LE, PF_64_4x16_LE, GL_UNSIGNED_SHORT, "PF_64_4x16_LE",
     D(7, 8, 8, 8, 8, 0x1, 0x2, 0x4, 0x8, F_LE)},
    {PF_64_4x16_FP_BE, PF_16_MONO_FP_LE, PF_48_3x16_FP_LE, PF_64_4x16_FP_BE, PF_64_4x16_FP_LE, GL_HALF_FLOAT, "PF_64_4x16_FP_BE",
     D(7, 8, 8, 8, 8, 0x1, 0x2, 0x4, 0x8, F_FP)},
    {PF_64_4x16_FP_LE, PF_16_MONO_FP_LE, PF_48_3x16_FP_LE, PF_64_4x16_FP_LE, PF_64_4x16_FP_LE, GL_HALF_FLOAT, "PF_64_4x16_FP_LE",
     D(7, 8, 8, 8, 8, 0x1, 0x2, 0x4, 0x8, F_LE | F_FP)},
    {PF_64_2x32_FP_BE, PF_UNKNOWN, PF_UNKNOWN, PF_UNKNOWN, PF_64_2x32_FP_LE, 0, "PF_64_2x32_FP_BE",
     D(7, 9, 9, 0, 0, 0x1, 0x2, 0x0, 0x0, F_FP)},
    {PF_64_2x32_FP_LE, PF_UNKNOWN, PF_UNKNOWN, PF_UNKNOWN, PF_64_2x32_FP_LE, 0, "PF_64_2x32_FP_LE",
     D(7, 9, 9, 0, 0, 0x1, 0x2, 0x0, 0x0, F_LE | F_FP)},
    {PF_96_3x32_BE, PF_32_MONO_LE, PF_96_3x32_BE, PF_128_4x32_LE, PF_96_3x32_LE, GL_UNSIGNED_INT, "PF_96_3x32_BE",
     D(9, 9, 9, 9, 0, 0x1, 0x2, 0x4, 0x0, 0)},
    {PF_96_3x32_LE, PF_32_MONO_LE, PF_96_3x32_LE, PF_128_4x32_LE, PF_96_3x32_LE, GL_UNSIGNED_INT, "PF_96_3x32_LE",
     D(9, 9, 9, 9, 0, 0x1, 0x2, 0x4, 0x0, F_LE)},
    {PF_96_3x32_FP_BE, PF_32_MONO_FP_LE, PF_96_3x32_FP_BE, PF_128_4x32_FP_LE, PF_96_3x32_FP_LE, GL_FLOAT, "PF_96_3x32_FP_BE",
     D(9, 9, 9, 9, 0, 0x1, 0x2, 0x4, 0x0, F_FP)},
    {PF_96_3x32_FP_LE, PF_32_MONO_FP_LE, PF_96_3x32_FP_LE, PF_128_4x32_FP_LE, PF_96_3x32_FP_LE, GL_FLOAT, "PF_96_3x32_FP_LE",
     D(9, 9, 9, 9, 0, 0x1, 0x2, 0x4, 0x0, F_LE | F_FP)},
    {PF_128_4x32_BE, PF_32_MONO_LE, PF_96_3x32_LE, PF_128_4x32_BE, PF_128_4x32_LE, GL_UNSIGNED_INT, "PF_128_4x32_BE",
     D(10, 9, 9, 9, 9, 0x1, 0x2, 0x4, 0x8, 0)},
    {PF_128_4x32_LE, PF_32_MONO_LE, PF_96_3x32_LE, PF_128_4x32_BE, PF_128_4x32_LE, GL_UNSIGNED_INT, "PF_128_4x32_LE",
     D(10, 9, 9, 9, 9, 0x1, 0x2, 0x4, 0x8, F_LE)},
    {PF_128_4x32_FP_BE, PF_32_MONO_FP_LE, PF_96_3x32_FP_LE, PF_128_4x32_FP_BE, PF_128_4x32_FP_LE, GL_FLOAT, "PF_128_4x32_FP_BE",
     D(10, 9, 9, 9, 9, 0x1, 0x2, 0x4, 0x8, F_FP)},
    {PF_128_4x32_FP_LE, PF_32_MONO_FP_LE, PF_96_3x32_FP_LE, PF_128_4x32_FP_LE, PF_128_4x32_FP_LE, GL_FLOAT, "PF_128_4x32_FP_LE",
     D(10, 9, 9, 9, 9, 0x1, 0x2, 0x4, 0x8, F_LE | F_FP)},
    {PF_32_1010102_BE_REV, PF_16_MONO_10_LE, PF_48_3x10_LE, PF_32_1010102_BE_REV, PF_32_1010102_BE_REV, GL_UNSIGNED_INT_2_10_10_10_REV, "PF_32_1010102_BE_REV",
     D(4, 6, 6, 6, 2, 0x1, 0x2, 0x4, 0x8, F_BIT6)},
    {PF_32_1010102_LE_REV, PF_16_MONO_10_LE, PF_48_3x10_LE, PF_32_1010102_LE_REV, PF_32_1010102_BE_REV, GL_UNSIGNED_INT_2_10_10_10_REV, "PF_32_1010102_LE_REV",
     D(4, 6, 6, 6, 2, 0x1, 0x2, 0x4, 0x8, F_LE | F_BIT6)},
    {PF_32_4x8_BGRA, PF_8_MONO, PF_24_3x8, PF_32_4x8, PF_32_4x8, GL_UNSIGNED_BYTE, "PF_32_4x8_BGRA",
     D(4, 5, 5, 5, 5, 0x4, 0x2, 0x1, 0x8, 0)},
    {PF_64_4x16_BGRX, PF_16_MONO_LE, PF_48_3x16_LE, PF_64_4x16_LE, PF_64_4x16_LE, GL_UNSIGNED_SHORT, "PF_64_4x16_BGRX",
     D(7, 8, 8, 8, 0, 0x1, 0x2, 0x4, 0x0, F_LE)},
    {PF_24_3x8_BGR, PF_8_MONO, PF_24_3x8, PF_32_4x8, PF_24_3x8, GL_UNSIGNED_BYTE, "PF_24_3x8_BGR",
     D(3, 5, 5, 5, 0, 0x4, 0x2, 0x1, 0x0, 0)},
    {PF_64_4x16_ARGB_BE, PF_16_MONO_BE, PF_48_3x16_BE, PF_64_4x16_BE, PF_64_4x16_LE, GL_UNSIGNED_SHORT, "PF_64_4x16_ARGB_BE",
     D(7, 8, 8, 8, 8, 0x2, 0x4, 0x8, 0x1, 0)},
    {PF_32_2101010_BE, PF_16_MONO_10_LE, PF_48_3x10_LE, PF_32_2101010_BE, PF_32_2101010_BE, 0, "PF_32_2101010_BE",
     D(4, 6, 6, 6, 0, 0x1, 0x2, 0x4, 0x0, 0)},
    {PF_32_4x8_BGRX, PF_8_MONO, PF_24_3x8, PF_32_4x8, PF_32_4x8_BGRX, GL_UNSIGNED_BYTE, "PF_32_4x8_BGRX",
     D(4, 5, 5, 5, 0, 0x1, 0x2, 0x4, 0x0, F_LE)},
    {PF_YUV_V210, PF_16_MONO_10_LE, PF_48_3x10_LE, PF_64_4x10_LE, PF_YUV_V210, 0, "PF_YUV_V210",
     D(4, 6, 6, 6, 0, 0x1, 0x2, 0x4, 0x0, K_YUV | F_LE | F_BIT6 | SUB(1))},
    {PF_YUV_W210, PF_16_MONO_10_LE, PF_48_3x10_LE, PF_64_4x10_LE, PF_YUV_W210, 0, "PF_YUV_W210",
     D(6, 8, 8, 8, 0, 0x2, 0x1, 0x4, 0x0, K_YUV | F_LE | F_PLANAR | SUB(1))},
    {PF_YUV_YV16, PF_8_MONO, PF_24_3x8, PF_32_4x8, PF_YUV_YV16, 0, "PF_YUV_YV16",
     D(3, 5, 5, 5, 0, 0x2, 0x1, 0x4, 0x0, K_YUV | F_LE | F_PLANAR | SUB(1))},
    {PF_YUV_YV12, PF_8_MONO, PF_24_3x8, PF_32_4x8, PF_YUV_YV12, 0, "PF_YUV_YV12",
     D(3, 5, 5, 5, 0, 0x2, 0x1, 0x4, 0x0, K_YUV | F_LE | F_PLANAR | SUB(2))},
    {PF_YUV_UYVY, PF_8_MONO, PF_24_3x8, PF_32_4x8, PF_YUV_UYVY, 0, "PF_YUV_UYVY",
     D(2, 5, 5, 5, 0, 0x1, 0x2, 0x4, 0x0, K_YUV | F_LE | F_BIT6 | SUB(1))},
    {PF_YUV_YUYV, PF_8_MONO, PF_24_3x8, PF_32_4x8, PF_YUV_YUYV, 0, "PF_YUV_YUYV",
     D(2, 5, 5, 5, 5, 0x8, 0x5, 0x2, 0x0, K_YUV | F_LE | SUB(1))},
    {PF_32_888222_BGR, PF_16_MONO_10_LE, PF_32_888222_BGR, PF_32_1010102_LE, PF_32_888222_BGR, 0, "PF_32_888222_BGR",
     D(4, 6, 6, 6, 0, 0x4, 0x2, 0x1, 0x0, F_LE)},
    {PF_YUV_W412, PF_16_MONO_10_LE, PF_48_3x10_LE, PF_64_4x10_LE, PF_YUV_W412, 0, "PF_YUV_W412",
     D(6, 7, 7, 7, 0, 0x2, 0x1, 0x4, 0x0, K_YUV | F_LE | F_PLANAR)},
    {PF_YUV_Y210, PF_16_MONO_10_LE, PF_48_3x10_LE, PF_64_4x10_LE, PF_YUV_Y210, 0, "PF_YUV_Y210",
     D(4, 6, 0, 0, 0, 0x8, 0x5, 0x2, 0x0, K_YUV | F_LE | SUB(1))},
    {PF_YUV_V216, PF_16_MONO_LE, PF_48_3x16_LE, PF_64_4x16_LE, PF_YUV_V216, 0, "PF_YUV_V216",
     D(4, 8, 8, 8, 8, 0x4, 0xa, 0x1, 0x0, K_YUV | F_LE | SUB(1))},
    {PF_YUVA_R4FL, PF_32_MONO_FP_LE, PF_96_3x32_FP_LE, PF_128_4x32_FP_LE, PF_YUVA_R4FL, GL_FLOAT, "PF_YUVA_R4FL",
     D(10, 9, 9, 9, 9, 0x8, 0x2, 0x4, 0x1, K_YUV | F_LE | F_FP)},
    {PF_64_4x10_BGRX, PF_16_MONO_10_LE, PF_48_3x10_LE, PF_64_4x10_LE, PF_64_4x10_LE, GL_UNSIGNED_SHORT, "PF_64_4x10_BGRX",
     D(7, 6, 6, 6, 0, 0x1, 0x2, 0x4, 0x0, F_LE)},
    {PF_NB, PF_NB, PF_NB, PF_NB, PF_NB, 0, "PF_NB",
     D(0, 0, 0, 0, 0, 0x0, 0x0, 0x0, 0x0, 0)},
};

// Rows are found by position, value - (FIRST_FORMAT - 1), so PF_8_MONO is row 1. Entries must
// follow the enum order without gaps.
constexpr int FIRST_FORMAT = PF_8_MONO;
constexpr int ROW_COUNT = sizeof(s_rows) / sizeof(s_rows[0]);
// Catches a missing or extra row when the enum grows, but not two rows in the wrong order.
static_assert(ROW_COUNT == 72, "one row for PF_UNKNOWN and one per format up to PF_NB");

// The row of a format; values without one are reported and use row 0.
const Row& row(PxlFormat fmt)
{
    const int v = static_cast<int>(fmt);
    // Both spellings of "no format" are accepted without a message: PF_UNKNOWN itself and the
    // value just below the first format.
    if (v == PF_UNKNOWN || v == FIRST_FORMAT - 1)
        return s_rows[0];
    // PF_NB is included here and has a row of its own, whereas descriptor stops before it.
    if (v >= FIRST_FORMAT && v <= PF_NB)
        return s_rows[v - (FIRST_FORMAT - 1)];
    std::fprintf(stderr, "No corollaries for format (%d).\n", v);
    return s_rows[0];
}

// The descriptor without the corollary report: 0 outside the formats.
uint64_t descriptor(PxlFormat fmt)
{
    // A zero word makes the queries built on it answer with neutral values: size 0, no channels, 0
    // bits.
    const int v = static_cast<int>(fmt);
    if (v >= FIRST_FORMAT && v < PF_NB)
        return s_rows[v - (FIRST_FORMAT - 1)].descriptor;
    return 0;
}

// Returns a set, not an index: bit k is on when the channel occupies slot k. In PF_YUV_YUYV
// channel 1 has 0x5, slots 0 and 2, because it occurs twice in a group.
unsigned channelSlots(uint64_t d, unsigned channel)
{
    return channel < 4 ? static_cast<unsigned>((d >> (8 + 4 * channel)) & 0xf) : 0;
}

unsigned slotBits(uint64_t d, unsigned slot)
{
    // Maps the 4-bit depth code to bits: 5 is 8 bits, 6 is 10, 9 is 32. Unused codes read as 0,
    // the same as an empty slot.
    static const unsigned bits[16] = {0, 1, 2, 3, 5, 8, 10, 12, 16, 32, 0, 0, 0, 0, 0, 0};
    return slot < 4 ? bits[(d >> (32 + 4 * slot)) & 0xf] : 0;
}

// The raw code rather than the bit count; bitDepthId numbers its results by it.
unsigned slotCode(uint64_t d, unsigned slot)
{
    return slot < 4 ? static_cast<unsigned>((d >> (32 + 4 * slot)) & 0xf) : 0;
}

// The first component slot a channel occupies, or -1.
int firstSlot(uint64_t d, unsigned channel)
{
    // The lowest slot wins. For PF_32_4x8_BGRA channel 0 has the set 0x4, which gives slot 2.
    const unsigned set = channelSlots(d, channel);
    for (int k = 0; k < 4; ++k)
        if (set & (1u << k))
            return k;
    return -1;
}

unsigned subsamplingCode(uint64_t d)
{
    return static_cast<unsigned>((d >> 28) & 0x3);
}

unsigned maxOfBits(unsigned bits)
{
    // 32 bits are handled apart because shifting a 32-bit value by 32 is undefined. Smaller depths
    // follow the formula: 10 bits give 1024 - 1 = 1023.
    return bits >= 32 ? 0xffffffffu : (bits == 0 ? 0u : (1u << bits) - 1u);
}

uint64_t roundUp(uint64_t value, uint64_t multiple)
{
    // The multiple must not be 0. Rounding 15 up to a multiple of 4 gives 18 / 4 * 4 = 16.
    return (value + multiple - 1) / multiple * multiple;
}

// The pixel count a row size is computed from: the width, or for
// PF_36_3x12_KZ the number of 8-pixel groups.
uint64_t rowUnits(PxlFormat fmt, uint64_t width)
{
    // A started group counts as a full one: width 9 needs 2 groups.
    return fmt == PF_36_3x12_KZ ? (width + 7) / 8 : width;
}

void copyText(const char* text, char* buffer, size_t size)
{
    // Text that does not fit is cut and still terminated. With no buffer or no room, nothing is
    // written.
    if (buffer && size > 0)
        std::snprintf(buffer, size, "%s", text);
}

}  // namespace

uint64_t PxlGetDescriptor(PxlFormat fmt)
{
    return descriptor(fmt);
}

unsigned PxlGetSize(PxlFormat fmt)
{
    // Bytes per pixel, except for code 5: there 36 is the size of a group of 8 pixels at 36 bits
    // each, which is why row sizes go through rowUnits. For subsampled YUV the entry alone does
    // not give the stored size.
    static const unsigned sizes[16] = {0, 1, 2, 3, 4, 36, 6, 8, 9, 12, 16, 0, 0, 0, 0, 0};
    return sizes[(descriptor(fmt) >> 24) & 0xf];
}

const char* PxlGetFormatName(PxlFormat fmt)
{
    return row(fmt).name;
}

// Without a buffer the table's own string is returned, so the result can be used either way. With
// a buffer the result is that buffer, possibly holding a shortened name.
const char* PxlGetFormatName(PxlFormat fmt, char* buffer, size_t size)
{
    const char* name = row(fmt).name;
    if (!buffer)
        return name;
    copyText(name, buffer, size);
    return buffer;
}

// Reads one column of the format's row. A value without a row is reported by row and then answered
// from the PF_UNKNOWN row; an unknown column is reported here.
PxlFormat PxlGetCorollary(PxlFormat fmt, int column)
{
    const Row& r = row(fmt);
    switch (column) {
    case PXL_COROLLARY_FORMAT: return r.format;
    case PXL_COROLLARY_MONO: return r.mono;
    case PXL_COROLLARY_RGB: return r.three;
    case PXL_COROLLARY_RGBA: return r.four;
    case PXL_COROLLARY_NATIVE: return r.native;
    // This column is an OpenGL number that merely travels in the return type. Callers must cast it
    // back to int and not treat it as a format.
    case PXL_COROLLARY_OGL_TYPE: return static_cast<PxlFormat>(r.oglType);
    default:
        std::fprintf(stderr, "Unsupported conversion (%d).\n", column);
        return PF_UNKNOWN;
    }
}

PxlFormat PxlGetNativeFormat(PxlFormat fmt)
{
    return PxlGetCorollary(fmt, PXL_COROLLARY_NATIVE);
}

// Gives fmt the channel arrangement of model while staying in its own family: PF_8_MONO with an
// RGB model becomes PF_24_3x8. The depth of model plays no part.
PxlFormat PxlGetCorollaryLike(PxlFormat fmt, PxlFormat model)
{
    switch (descriptor(model) & PXL_LAYOUT_MASK) {
    case PXL_LAYOUT_RGB: return PxlGetCorollary(fmt, PXL_COROLLARY_RGB);
    case PXL_LAYOUT_MONO: return PxlGetCorollary(fmt, PXL_COROLLARY_MONO);
    case PXL_LAYOUT_RGBA: return PxlGetCorollary(fmt, PXL_COROLLARY_RGBA);
    // Layouts without a column of their own leave the format as it is.
    default: return fmt;
    }
}

// Compares the mono relatives, so PF_24_3x8 and PF_32_4x8 match. Byte order counts for mono
// formats, which are their own relative: PF_16_MONO_10_BE and PF_16_MONO_10_LE differ. Two formats
// without a mono relative both give PF_UNKNOWN and compare equal.
bool PxlSameMonoFamily(PxlFormat a, PxlFormat b)
{
    return PxlGetCorollary(a, PXL_COROLLARY_MONO) == PxlGetCorollary(b, PXL_COROLLARY_MONO);
}

// Counts channels with at least one slot, not slots: PF_YUV_YUYV fills four slots but has three
// channels.
unsigned PxlGetNbChannels(PxlFormat fmt)
{
    const uint64_t d = descriptor(fmt);
    unsigned n = 0;
    for (unsigned c = 0; c < 4; ++c)
        if (channelSlots(d, c))
            ++n;
    return n;
}

// Tests for channel 3. Mono rows keep their single component there, so PF_8_MONO answers true as
// well.
bool PxlHasAlpha(PxlFormat fmt)
{
    return channelSlots(descriptor(fmt), 3) != 0;
}

// True whenever the little-endian flag is missing, which includes byte-sized formats such as
// PF_24_3x8 and values that are no format.
bool PxlIsBigEndian(PxlFormat fmt)
{
    return (descriptor(fmt) & PXL_LITTLE_ENDIAN) == 0;
}

bool PxlIsFloat(PxlFormat fmt)
{
    return (descriptor(fmt) & PXL_FLOAT) != 0;
}

bool PxlIsPlanar(PxlFormat fmt)
{
    return (descriptor(fmt) & PXL_PLANAR) != 0;
}

bool PxlIsRGB(PxlFormat fmt)
{
    return (descriptor(fmt) & PXL_KIND_MASK) == PXL_KIND_RGB;
}

bool PxlIsYUV(PxlFormat fmt)
{
    return (descriptor(fmt) & PXL_KIND_MASK) == PXL_KIND_YUV;
}

bool PxlIs422(PxlFormat fmt)
{
    return PxlIsYUV(fmt) && subsamplingCode(descriptor(fmt)) == 1;
}

bool PxlIs420(PxlFormat fmt)
{
    return PxlIsYUV(fmt) && subsamplingCode(descriptor(fmt)) == 2;
}

// 0 covers two cases: formats that are not YUV, and YUV rows without a subsampling code, such as
// PF_YUV_W412.
int PxlGetChromaSubsampling(PxlFormat fmt)
{
    if (!PxlIsYUV(fmt))
        return 0;
    switch (subsamplingCode(descriptor(fmt))) {
    case 1: return PXL_CHROMA_422;
    case 2: return PXL_CHROMA_420;
    case 3: return PXL_CHROMA_411;
    default: return 0;
    }
}

// Goes from the channel to its first slot and then to that slot's depth. Channel 3 of
// PF_32_1010102_BE is in slot 3 and has 2 bits; a channel the format lacks has 0.
unsigned PxlGetComponentBits(PxlFormat fmt, unsigned channel)
{
    const uint64_t d = descriptor(fmt);
    const int slot = firstSlot(d, channel);
    return slot < 0 ? 0 : slotBits(d, static_cast<unsigned>(slot));
}

// Takes slot 0, whichever channel lives there, so PF_32_1010102_BE gives 10 although its alpha has
// 2 bits.
unsigned PxlGetComponentBits(PxlFormat fmt)
{
    return slotBits(descriptor(fmt), 0);
}

namespace {

// The largest component value: 1 for floating point, otherwise all bits set, as 255 for 8 bits. An
// absent component gives 0, which callers must expect before dividing by it.
unsigned componentMax(uint64_t d, int slot)
{
    if (slot < 0)
        return 0;
    const unsigned bits = slotBits(d, static_cast<unsigned>(slot));
    if (bits == 0)
        return 0;
    return (d & PXL_FLOAT) ? 1u : maxOfBits(bits);
}

// Counts codes from the bit width alone, so a 16-bit float gives 65536 too. The 64-bit result is
// needed for 32-bit components, with 4294967296 levels, and a missing component gives 1.
uint64_t componentLevels(uint64_t d, int slot)
{
    const unsigned bits = slot < 0 ? 0 : slotBits(d, static_cast<unsigned>(slot));
    return bits == 0 ? 1 : (uint64_t(1) << bits);
}

// Has no number for floating point or for a missing slot; both give 0.
int bitDepthId(uint64_t d, int slot)
{
    if ((d & PXL_FLOAT) || slot < 0)
        return 0;
    const unsigned code = slotCode(d, static_cast<unsigned>(slot));
    // The ids run in step with the depth codes: 8 bits has code 5 and so id 71. Renumbering the
    // codes in the table would shift these results.
    return (code >= 1 && code <= 9) ? 66 + static_cast<int>(code) : 0;
}

}  // namespace

unsigned PxlGetComponentMax(PxlFormat fmt, unsigned channel)
{
    const uint64_t d = descriptor(fmt);
    return componentMax(d, firstSlot(d, channel));
}

unsigned PxlGetComponentMax(PxlFormat fmt)
{
    return componentMax(descriptor(fmt), 0);
}

double PxlGetComponentMaxD(PxlFormat fmt, unsigned channel)
{
    return static_cast<double>(PxlGetComponentMax(fmt, channel));
}

double PxlGetComponentMaxD(PxlFormat fmt)
{
    return static_cast<double>(PxlGetComponentMax(fmt));
}

uint64_t PxlGetComponentLevels(PxlFormat fmt, unsigned channel)
{
    const uint64_t d = descriptor(fmt);
    return componentLevels(d, firstSlot(d, channel));
}

uint64_t PxlGetComponentLevels(PxlFormat fmt)
{
    return componentLevels(descriptor(fmt), 0);
}

int PxlGetBitDepthId(PxlFormat fmt, unsigned channel)
{
    const uint64_t d = descriptor(fmt);
    return bitDepthId(d, firstSlot(d, channel));
}

int PxlGetBitDepthId(PxlFormat fmt)
{
    return bitDepthId(descriptor(fmt), 0);
}

// The ids are fixed numbers unrelated to the order of the cases; a layout without one gives 0.
int PxlGetLayoutId(PxlFormat fmt)
{
    switch (descriptor(fmt) & PXL_LAYOUT_MASK) {
    case PXL_LAYOUT_XY: return 54;
    case PXL_LAYOUT_RGB: return 50;
    case PXL_LAYOUT_YUV: return 53;
    case PXL_LAYOUT_MONO: return 33;
    case PXL_LAYOUT_YUV_MONO: return 48;
    case PXL_LAYOUT_ARGB: return 49;
    case PXL_LAYOUT_BGRA: return 52;
    case PXL_LAYOUT_RGBA: return 51;
    default: return 0;
    }
}

// The reverse lookup, from properties to a format: 16 bits, 3 channels, little-endian and float
// give PF_48_3x16_FP_LE. Combinations without an entry, such as 2 channels or an 8-bit float, give
// PF_UNKNOWN.
PxlFormat PxlFormatFor(unsigned bits, unsigned channels, bool bigEndian, bool isFloat)
{
    // Columns: 1, 3 and 4 channels; pairs of little- and big-endian.
    struct Choice {
        PxlFormat le, be;
    };
    const Choice* table = nullptr;
    static const Choice b8[3] = {{PF_8_MONO, PF_8_MONO}, {PF_24_3x8, PF_24_3x8}, {PF_32_4x8, PF_32_4x8}};
    // The three-channel entry is the packed 32-bit format for either byte order, so bigEndian has
    // no effect there.
    static const Choice b10[3] = {{PF_16_MONO_10_LE, PF_16_MONO_10_BE},
                                  {PF_32_1010102_BE, PF_32_1010102_BE},
                                  {PF_64_4x10_LE, PF_64_4x10_BE}};
    static const Choice b12[3] = {{PF_16_MONO_12_LE, PF_16_MONO_12_BE},
                                  {PF_48_3x12_LE, PF_48_3x12_BE},
                                  {PF_64_4x12_LE, PF_64_4x12_BE}};
    static const Choice b16[3] = {{PF_16_MONO_LE, PF_16_MONO_BE},
                                  {PF_48_3x16_LE, PF_48_3x16_BE},
                                  {PF_64_4x16_LE, PF_64_4x16_BE}};
    static const Choice b16f[3] = {{PF_16_MONO_FP_LE, PF_16_MONO_FP_BE},
                                   {PF_48_3x16_FP_LE, PF_48_3x16_FP_BE},
                                   {PF_64_4x16_FP_LE, PF_64_4x16_FP_BE}};
    static const Choice b32[3] = {{PF_32_MONO_LE, PF_32_MONO_BE},
                                  {PF_96_3x32_LE, PF_96_3x32_BE},
                                  {PF_128_4x32_LE, PF_128_4x32_BE}};
    static const Choice b32f[3] = {{PF_32_MONO_FP_LE, PF_32_MONO_FP_BE},
                                   {PF_96_3x32_FP_LE, PF_96_3x32_FP_BE},
                                   {PF_128_4x32_FP_LE, PF_128_4x32_FP_BE}};
    switch (bits) {
    // Depths 1 and 4 have no formats of their own here and share the 8-bit choices.
    case 1:
    case 4:
    case 8: table = isFloat ? nullptr : b8; break;
    case 10: table = isFloat ? nullptr : b10; break;
    case 12: table = isFloat ? nullptr : b12; break;
    case 16: table = isFloat ? b16f : b16; break;
    case 32: table = isFloat ? b32f : b32; break;
    default: break;
    }
    // Turns the channel count into a table column; -1 marks counts that have none and must be
    // caught before indexing.
    int column = channels == 1 ? 0 : channels == 3 ? 1 : channels == 4 ? 2 : -1;
    if (!table || column < 0)
        return PF_UNKNOWN;
    return bigEndian ? table[column].be : table[column].le;
}

// The formats tested by name are their own native format, so the table would leave them packed.
// The others go to their native format.
PxlFormat PxlGetUnpackedFormat(PxlFormat fmt)
{
    if (fmt == PF_32_1010102_BE || fmt == PF_32_2101010_BE)
        return PF_48_3x10_LE;
    if (fmt == PF_36_3x12_KZ)
        return PF_48_3x12_LE;
    return PxlGetNativeFormat(fmt);
}

PxlFormat PxlGetExpandedFormat(PxlFormat fmt)
{
    // A maximum of 1023 identifies 10-bit integers in slot 0; floats report 1 and do not match.
    // PF_32_1010102_BE thus becomes PF_48_3x12_LE here, where PxlGetUnpackedFormat gives
    // PF_48_3x10_LE.
    if (PxlGetComponentMax(fmt) == 1023)
        return PF_48_3x12_LE;
    return PxlGetUnpackedFormat(fmt);
}

// Also true when only the byte order differs: PF_48_3x16_BE becomes PF_48_3x16_LE.
bool PxlNeedsUnpacking(PxlFormat fmt)
{
    return fmt != PxlGetUnpackedFormat(fmt);
}

// Tries the whole-layout matches first and then the formats with a single channel. If neither
// applies, an error is posted and 0 returned.
int PxlGetOglFormat(PxlFormat fmt)
{
    const uint64_t d = descriptor(fmt);
    const uint64_t layout = d & PXL_LAYOUT_MASK;
    const unsigned c0 = channelSlots(d, 0), c1 = channelSlots(d, 1), c2 = channelSlots(d, 2),
                   c3 = channelSlots(d, 3);
    if (layout == PXL_LAYOUT_MONO || layout == PXL_LAYOUT_YUV_MONO)
        return GL_LUMINANCE;
    if (layout == PXL_LAYOUT_RGB)
        return GL_RGB;
    if (layout == PXL_LAYOUT_RGBA)
        return GL_RGBA;
    if (layout == PXL_LAYOUT_BGRA)
        return GL_BGRA;
    if (c0 && !c1 && !c2 && !c3)
        return GL_RED;
    if (!c0 && c1 && !c2 && !c3)
        return GL_GREEN;
    if (!c0 && !c1 && c2 && !c3)
        return GL_BLUE;
    // Slot 0 is masked out because channel 3 alone in slot 0 is how the mono rows are written;
    // other slots mean a lone alpha.
    if (!c0 && !c1 && !c2 && (c3 & 0xe))
        return GL_ALPHA;
    Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, Velorin::CoMsg::postError)(
        "Unsupported format (%s:%d) in PxlGetOglFormat", PxlGetFormatName(fmt), static_cast<int>(fmt));
    return 0;
}

int PxlGetOglType(PxlFormat fmt)
{
    const int type = row(fmt).oglType;
    // Half floats depend on an optional extension, so the table's type is handed out only if the
    // registry knows it. Otherwise an error is posted and the result is 0, as for formats without
    // a type.
    if (type == GL_HALF_FLOAT && !PxlRegistry::instance()->isExtraExtension("GL_ARB_half_float_pixel")) {
        Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, Velorin::CoMsg::postError)(
            "Unsupported format (%s:%d) in PxlGetOglType", PxlGetFormatName(fmt), static_cast<int>(fmt));
        return 0;
    }
    return type;
}

// Plane numbers are component slots, and the chroma ones are those of channels 0 and 2 in the
// format's row. PF_YUV_YUYV has these in 0x8 and 0x2, hence planes 3 and 1. A new YUV row needs a
// case here too.
bool PxlIsChromaPlane(PxlFormat fmt, unsigned plane)
{
    switch (fmt) {
    case PF_YUV_V210:
    case PF_YUV_UYVY:
    case PF_YUV_V216:
        return plane == 0 || plane == 2;
    case PF_YUV_W210:
    case PF_YUV_YV16:
    case PF_YUV_YV12:
    case PF_YUV_W412:
        return plane == 1 || plane == 2;
    case PF_YUV_YUYV:
    case PF_YUV_Y210:
        return plane == 1 || plane == 3;
    case PF_YUVA_R4FL:
        return plane == 2 || plane == 3;
    default:
        // Formats that are not YUV pass this check and simply have no chroma plane; a YUV format
        // without a case trips it.
        KZ_DEV_ASSERT(!PxlIsYUV(fmt) || !"Unknown YUV format. Please add.");
        return false;
    }
}

// Rows are padded to a multiple of 4 bytes: 5 pixels of PF_24_3x8 take 15 bytes and occupy 16.
uint64_t PxlGetRowBytes(PxlFormat fmt, uint64_t width)
{
    // This format is stored in blocks of 48 pixels and 128 bytes, so size times width does not
    // apply. Width 1920 is 40 blocks, or 5120 bytes.
    if (fmt == PF_YUV_V210)
        return (width + 47) / 48 * 128;
    return roundUp(PxlGetSize(fmt) * rowUnits(fmt, width), 4);
}

// Rounds in whole units, not bytes, until the row ends on a 4-byte boundary: 5 pixels of PF_24_3x8
// become 8, which is 24 bytes. For PF_36_3x12_KZ the result counts groups of 8 pixels.
uint64_t PxlGetAlignedWidth(PxlFormat fmt, uint64_t width)
{
    // Indexed by the size modulo 4: the smallest unit count whose bytes divide by 4. Odd sizes
    // need 4 units, a remainder of 2 needs 2, and multiples of 4 need none extra.
    static const uint64_t alignment[4] = {1, 4, 2, 4};
    return roundUp(rowUnits(fmt, width), alignment[PxlGetSize(fmt) % 4]);
}

uint64_t PxlGetPlaneRowBytes(PxlFormat fmt, uint64_t width, unsigned plane)
{
    // Interleaved formats have no separate planes in memory, so the plane number is ignored and
    // the full row returned.
    if (!PxlIsPlanar(fmt))
        return PxlGetRowBytes(fmt, width);
    // Components take whole bytes in a plane: 12 bits use 2. At width 1920 a PF_YUV_W210 row has
    // 3840 bytes for luma and half that for each chroma plane.
    uint64_t bytes = width * ((PxlGetComponentBits(fmt) + 7) / 8);
    if (PxlIsChromaPlane(fmt, plane)) {
        switch (PxlGetChromaSubsampling(fmt)) {
        case PXL_CHROMA_422:
        case PXL_CHROMA_420: bytes /= 2; break;
        case PXL_CHROMA_411: bytes /= 4; break;
        default: KZ_DEV_ASSERT(!"Unknown chroma subsampling."); break;
        }
    }
    return roundUp(bytes, 4);
}

// For interleaved formats this is an equal share of the frame, not a block that can be addressed:
// PF_24_3x8 at 1920 by 1080 gives 6220800 / 3 = 2073600.
uint64_t PxlGetPlaneBytes(PxlFormat fmt, uint64_t width, uint64_t height, unsigned plane)
{
    if (PxlIsPlanar(fmt)) {
        uint64_t bytes = height * PxlGetPlaneRowBytes(fmt, width, plane);
        // The row size has already been halved for the width; 4:2:0 also halves the number of
        // rows. PF_YUV_YV12 at 1920 by 1080 has chroma planes of 960 * 1080 / 2 = 518400 bytes.
        if (PxlIsChromaPlane(fmt, plane) && PxlGetChromaSubsampling(fmt) == PXL_CHROMA_420)
            bytes /= 2;
        return bytes;
    }
    const unsigned nbChannels = PxlGetNbChannels(fmt);
    KZ_DEV_ASSERT(nbChannels != 0);
    const uint64_t frame = PxlGetFrameBytes(fmt, width, height);
    // A value without channels must not reach the division.
    return nbChannels ? frame / nbChannels : frame;
}

// Sums the planes, so that each keeps its own padding and subsampling: PF_YUV_YV12 at 1920 by 1080
// takes 2073600 + 2 * 518400 = 3110400 bytes. This and PxlGetPlaneBytes call each other, but in
// opposite branches of the planar test, so the calls end.
uint64_t PxlGetFrameBytes(PxlFormat fmt, uint64_t width, uint64_t height)
{
    if (!PxlIsPlanar(fmt))
        return height * PxlGetRowBytes(fmt, width);
    uint64_t total = 0;
    const unsigned planes = PxlGetNbChannels(fmt);
    for (unsigned p = 0; p < planes; ++p)
        total += PxlGetPlaneBytes(fmt, width, height, p);
    return total;
}

const char* PxlGetDepthText(PxlFormat fmt, char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return buffer;
    // The 36 bytes of an 8-pixel group equal the 36 bits of one pixel, so that size is used as it
    // stands and the others are multiplied by 8. PF_48_3x16_FP_LE prints as "48FPLE".
    const unsigned depth = fmt == PF_36_3x12_KZ ? PxlGetSize(fmt) : 8 * PxlGetSize(fmt);
    std::snprintf(buffer, size, "%u%s%s", depth, PxlIsFloat(fmt) ? "FP" : "",
                  PxlIsBigEndian(fmt) ? "" : "LE");
    return buffer;
}

// Writes one depth when the outer channels agree, as "8-bit", and otherwise a list, as "3/3/2" for
// PF_8_332. A value without channels gives an empty text, and a short buffer cuts the result.
const char* PxlGetBitsText(PxlFormat fmt, char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return buffer;
    // Its 2-bit alpha would otherwise produce "10/10/10/2", which is what PF_32_1010102_LE gets.
    if (fmt == PF_32_1010102_BE) {
        copyText("10-bit", buffer, size);
        return buffer;
    }
    unsigned bits[4];
    // Mono formats start at channel 3, so the first channel with bits has to be searched for
    // instead of assumed to be 0.
    int first = -1, last = -1;
    for (unsigned c = 0; c < 4; ++c) {
        bits[c] = PxlGetComponentBits(fmt, c);
        if (bits[c]) {
            if (first < 0)
                first = static_cast<int>(c);
            last = static_cast<int>(c);
        }
    }
    char text[64] = "";
    size_t used = 0;
    if (first >= 0) {
        used += static_cast<size_t>(std::snprintf(text, sizeof text, "%u", bits[first]));
        // Only the first and last channels are compared; a different depth between them would not
        // show.
        if (first == last || bits[first] == bits[last]) {
            used += static_cast<size_t>(std::snprintf(text + used, sizeof text - used, "-bit"));
        } else {
            for (int c = first + 1; c <= last; ++c)
                used += static_cast<size_t>(std::snprintf(text + used, sizeof text - used, "/%u", bits[c]));
        }
    }
    if (PxlIsFloat(fmt))
        std::snprintf(text + used, sizeof text - used, " fp");
    copyText(text, buffer, size);
    return buffer;
}

const char* PxlGetBitsText(PxlFormat fmt)
{
    // One buffer serves all calls: the next call overwrites the text, so callers that keep it must
    // copy it.
    static char s_buffer[32];
    return PxlGetBitsText(fmt, s_buffer, sizeof s_buffer);
}

// Adds a mark to the depth when the format is not its own native one, so PF_48_3x16_BE gives
// "16-bit b". The mark tells the byte order even if the difference is in the channel order, as for
// PF_32_4x8_BGRA. The result lives until the next call of this function.
const char* PxlGetBitsOrderText(PxlFormat fmt)
{
    static char s_buffer[32];
    PxlGetBitsText(fmt, s_buffer, sizeof s_buffer);
    const char* suffix = "";
    // Has to be asked by name: this format is its own native one and would get no mark.
    if (fmt == PF_36_3x12_KZ)
        suffix = " pk";
    else if (PxlGetNativeFormat(fmt) != fmt)
        suffix = PxlIsBigEndian(fmt) ? " b" : " l";
    const size_t used = std::strlen(s_buffer);
    std::snprintf(s_buffer + used, sizeof s_buffer - used, "%s", suffix);
    return s_buffer;
}

// Walks the slots in storage order, so the letters follow the memory layout: PF_32_4x8_BGRA has
// channel 2 in slot 0 and prints as "BGRA".
const char* PxlGetChannelsText(PxlFormat fmt, char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return buffer;
    const uint64_t d = descriptor(fmt);
    if ((d & PXL_LAYOUT_MASK) == PXL_LAYOUT_XY) {
        copyText("XY", buffer, size);
        return buffer;
    }
    const bool yuv = (d & PXL_KIND_MASK) == PXL_KIND_YUV;
    char text[8] = "";
    size_t used = 0;
    for (unsigned slot = 0; slot < 4; ++slot) {
        // The channels in this slot; exactly one gives a letter.
        unsigned present = 0, channel = 0;
        for (unsigned c = 0; c < 4; ++c) {
            if (channelSlots(d, c) & (1u << slot)) {
                ++present;
                channel = c;
            }
        }
        // Unused slots are skipped, which gives PF_8_332 three letters.
        if (present != 1)
            continue;
        char letter = 0;
        switch (channel) {
        // The YUV letters depend on the slot as well as the channel: PF_YUV_UYVY has channels 0, 1
        // and 2 in slots 0, 1 and 2 and prints as "VYU".
        case 0: letter = (yuv && slot == 0) ? 'V' : 'R'; break;
        case 1: letter = (yuv && slot == 1) ? 'Y' : 'G'; break;
        case 2: letter = (yuv && slot == 2) ? 'U' : 'B'; break;
        case 3: letter = (yuv && slot == 0) ? 'Y' : 'A'; break;
        }
        text[used++] = letter;
    }
    text[used] = '\0';
    copyText(text, buffer, size);
    return buffer;
}

namespace {

// The position of a name is the numeric value of its colour space; both conversions rely on that
// order and on the count of four.
const char* const s_colourSpaceNames[] = {"PCS_UNKNOWN", "PCS_601", "PCS_709", "PCS_2020"};

}  // namespace

// The match is exact, including case and the PCS_ prefix. Null and unknown names trip the
// assertion and fall back to PCS_UNKNOWN.
PxlColourSpace PxlColourSpaceFromString(const char* text)
{
    if (text) {
        for (int i = 0; i < 4; ++i)
            if (std::strcmp(text, s_colourSpaceNames[i]) == 0)
                return static_cast<PxlColourSpace>(i);
    }
    KZ_DEV_ASSERT(!"Unrecognized PxlColourSpace string");
    return PCS_UNKNOWN;
}

const char* PxlColourSpaceToString(PxlColourSpace space)
{
    const int v = static_cast<int>(space);
    if (v >= 0 && v < 4)
        return s_colourSpaceNames[v];
    KZ_DEV_ASSERT(!"Unrecognized PxlColourSpace");
    return s_colourSpaceNames[0];
}

// With a null buffer the constant name is returned; otherwise the buffer is, cut to its size.
const char* PxlColourSpaceToString(PxlColourSpace space, char* buffer, size_t size)
{
    const char* name = PxlColourSpaceToString(space);
    if (!buffer)
        return name;
    copyText(name, buffer, size);
    return buffer;
}

// Only an unknown space is replaced: height 576 gives PCS_601, and 720 or more gives PCS_709.
// PCS_2020 is kept when given but never chosen here.
PxlColourSpace PxlDefaultColourSpace(PxlColourSpace space, unsigned height)
{
    if (space != PCS_UNKNOWN)
        return space;
    return height < 720 ? PCS_601 : PCS_709;
}

// Registry of optional capabilities.

namespace {

// Does not own the registry it points to. It is atomic because instance may run on several threads
// at once.
std::atomic<PxlRegistry*> s_current{nullptr};

PxlRegistry* defaultRegistry()
{
    static std::once_flag once;
    static PxlRegistry* registry = nullptr;  // lives for the whole process
    // Created on first demand and never deleted, so pointers from instance to this fallback stay
    // valid.
    std::call_once(once, [] { registry = new PxlRegistry; });
    return registry;
}

}  // namespace

// The newest registry becomes the current one simply by being made.
PxlRegistry::PxlRegistry()
{
    s_current.store(this);
}

PxlRegistry::~PxlRegistry()
{
    // The exchange clears the pointer only if it still names this object, so destroying an older
    // registry does not unseat a newer one. It needs a local copy because a failed exchange
    // overwrites it. A registry that was current earlier is not restored.
    PxlRegistry* self = this;
    s_current.compare_exchange_strong(self, nullptr);
}

PxlRegistry* PxlRegistry::instance()
{
    PxlRegistry* current = s_current.load();
    if (current)
        return current;
    // The first time, the constructor has already made the fallback current, so the exchange below
    // fails and leaves it in expected. After another registry was current and destroyed, the
    // exchange succeeds and puts the fallback back.
    PxlRegistry* fallback = defaultRegistry();
    PxlRegistry* expected = nullptr;
    // Another thread may have made a registry meanwhile: it stays current.
    if (s_current.compare_exchange_strong(expected, fallback))
        return fallback;
    return expected;
}

// Looks the name up in a list taken from KZ_EXTRA_EXTENSIONS. An unset variable, a null name or an
// empty name gives false.
bool PxlRegistry::isExtraExtension(const char* name)
{
    static std::once_flag once;
    static const char* s_extensions = nullptr;
    // The variable is read once per process, so later changes have no effect. The copy keeps the
    // list independent of the storage behind the environment.
    std::call_once(once, [] {
        const char* value = Velorin::OsEnv::getVariable("KZ_EXTRA_EXTENSIONS");
        if (value)
            s_extensions = strdup(value);  // kept for the whole process
    });
    if (!s_extensions || !name || !*name)
        return false;
    const char* found = std::strstr(s_extensions, name);
    if (!found)
        return false;
    // The name must end where the entry ends: "GL_ARB" is not found in "GL_ARB_half_float_pixel",
    // because an underscore follows it. Blank, colon and comma all separate entries.
    const char next = found[std::strlen(name)];
    return next == '\0' || next == ' ' || next == ':' || next == ',';
}
