/*
 * Checks the pixel format queries, size arithmetic, texts, colour vectors and capability registry
 * against expected values written out by hand. Most tests loop over a local table of cases and
 * name the current row with SCOPED_TRACE, so a failure points at its format. Failures of the tools
 * are observed in two ways: table lookups report on standard error, caught by stderrOf, while the
 * OpenGL queries report through the log, caught by a LogCapture. The registry is shared by the
 * whole process and reads its environment variable once, so the tests that depend on that variable
 * run in child processes started by the last test.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "../../../base/osal/tests/LogCapture.h"
#include "PxlTools.h"
#include "childProcess.h"

namespace {

// The pixel-format table as documented for every row: value, name, channel
// count, alpha, big-endian, floating point, planar, bytes per pixel (bits
// for PF_36_3x12_KZ) and mono corollary.
struct Expected {
    // Kept as a plain number and cast in the test, so the row is tied to the numeric value that
    // texts and peers send, not just to the enumerator.
    int value;
    const char* name;
    unsigned channels;
    // True for the mono formats too: their single channel is number 3, the same number as alpha.
    bool alpha;
    // True wherever the format is not marked little-endian. That includes formats where byte order
    // means nothing, such as PF_8_MONO, and the empty rows PF_UNKNOWN and PF_NB.
    bool bigEndian;
    bool isFloat;
    bool planar;
    // A nominal size, not enough to compute a row: PF_YUV_V210 has 4 here, yet 1920 pixels take
    // 5120 bytes and not 7680.
    unsigned size;
    // PF_UNKNOWN where there is no mono relative, as for the log and 5551 formats. A big-endian
    // colour format usually maps to a little-endian mono one: PF_48_3x16_BE gives PF_16_MONO_LE,
    // but PF_64_4x16_ARGB_BE keeps PF_16_MONO_BE.
    PxlFormat mono;
};

// Values 1 to 111 have no row. PF_NB does have one: it answers with its own name and is its own
// mono corollary, though its channel count and size are 0. The first value past the table is
// therefore 183, not 182.
const Expected s_table[] = {
    {0, "PF_UNKNOWN", 0, false, true, false, false, 0, PF_UNKNOWN},
    {112, "PF_8_MONO", 1, true, true, false, false, 1, PF_8_MONO},
    {113, "PF_8_332", 3, false, true, false, false, 1, PF_UNKNOWN},
    {114, "PF_16_MONO_10_BE", 1, true, true, false, false, 2, PF_16_MONO_10_BE},
    {115, "PF_16_MONO_10_LE", 1, true, false, false, false, 2, PF_16_MONO_10_LE},
    {116, "PF_16_MONO_12_BE", 1, true, true, false, false, 2, PF_16_MONO_12_BE},
    {117, "PF_16_MONO_12_LE", 1, true, false, false, false, 2, PF_16_MONO_12_LE},
    {118, "PF_16_MONO_BE", 1, true, true, false, false, 2, PF_16_MONO_BE},
    {119, "PF_16_MONO_LE", 1, true, false, false, false, 2, PF_16_MONO_LE},
    {120, "PF_16_MONO_FP_BE", 1, true, true, true, false, 2, PF_16_MONO_FP_BE},
    {121, "PF_16_MONO_FP_LE", 1, true, false, true, false, 2, PF_16_MONO_FP_LE},
    {122, "PF_16_5551_BE", 4, true, true, false, false, 2, PF_UNKNOWN},
    {123, "PF_16_5551_LE", 4, true, false, false, false, 2, PF_UNKNOWN},
    {124, "PF_24_3x8", 3, false, true, false, false, 3, PF_8_MONO},
    {125, "PF_32_4x8", 4, true, true, false, false, 4, PF_8_MONO},
    {126, "PF_32_4x8_LOG", 4, true, true, false, false, 4, PF_UNKNOWN},
    {127, "PF_32_MONO_BE", 1, true, true, false, false, 4, PF_32_MONO_BE},
    {128, "PF_32_MONO_LE", 1, true, false, false, false, 4, PF_32_MONO_LE},
    {129, "PF_32_MONO_FP_BE", 1, true, true, true, false, 4, PF_32_MONO_FP_BE},
    {130, "PF_32_MONO_FP_LE", 1, true, false, true, false, 4, PF_32_MONO_FP_LE},
    {131, "PF_32_1010102_BE", 4, true, true, false, false, 4, PF_16_MONO_10_LE},
    {132, "PF_32_1010102_LE", 4, true, false, false, false, 4, PF_16_MONO_10_LE},
    {133, "PF_32_1010102_LOG_BE", 4, true, true, false, false, 4, PF_UNKNOWN},
    {134, "PF_32_1010102_LOG_LE", 4, true, false, false, false, 4, PF_UNKNOWN},
    {135, "PF_36_3x12_KZ", 3, false, true, false, false, 36, PF_16_MONO_12_LE},
    {136, "PF_48_3x10_BE", 3, false, true, false, false, 6, PF_16_MONO_10_LE},
    {137, "PF_48_3x10_LE", 3, false, false, false, false, 6, PF_16_MONO_10_LE},
    {138, "PF_48_3x12_BE", 3, false, true, false, false, 6, PF_16_MONO_12_LE},
    {139, "PF_48_3x12_LE", 3, false, false, false, false, 6, PF_16_MONO_12_LE},
    {140, "PF_48_3x16_BE", 3, false, true, false, false, 6, PF_16_MONO_LE},
    {141, "PF_48_3x16_LE", 3, false, false, false, false, 6, PF_16_MONO_LE},
    {142, "PF_48_3x16_FP_BE", 3, false, true, true, false, 6, PF_16_MONO_FP_LE},
    {143, "PF_48_3x16_FP_LE", 3, false, false, true, false, 6, PF_16_MONO_FP_LE},
    {144, "PF_64_4x10_BE", 4, true, true, false, false, 8, PF_16_MONO_10_LE},
    {145, "PF_64_4x10_LE", 4, true, false, false, false, 8, PF_16_MONO_10_LE},
    {146, "PF_64_4x12_BE", 4, true, true, false, false, 8, PF_16_MONO_12_LE},
    {147, "PF_64_4x12_LE", 4, true, false, false, false, 8, PF_16_MONO_12_LE},
    {148, "PF_64_4x16_BE", 4, true, true, false, false, 8, PF_16_MONO_LE},
    {149, "PF_64_4x16_LE", 4, true, false, false, false, 8, PF_16_MONO_LE},
    {150, "PF_64_4x16_FP_BE", 4, true, true, true, false, 8, PF_16_MONO_FP_LE},
    {151, "PF_64_4x16_FP_LE", 4, true, false, true, false, 8, PF_16_MONO_FP_LE},
    {152, "PF_64_2x32_FP_BE", 2, false, true, true, false, 8, PF_UNKNOWN},
    {153, "PF_64_2x32_FP_LE", 2, false, false, true, false, 8, PF_UNKNOWN},
    {154, "PF_96_3x32_BE", 3, false, true, false, false, 12, PF_32_MONO_LE},
    {155, "PF_96_3x32_LE", 3, false, false, false, false, 12, PF_32_MONO_LE},
    {156, "PF_96_3x32_FP_BE", 3, false, true, true, false, 12, PF_32_MONO_FP_LE},
    {157, "PF_96_3x32_FP_LE", 3, false, false, true, false, 12, PF_32_MONO_FP_LE},
    {158, "PF_128_4x32_BE", 4, true, true, false, false, 16, PF_32_MONO_LE},
    {159, "PF_128_4x32_LE", 4, true, false, false, false, 16, PF_32_MONO_LE},
    {160, "PF_128_4x32_FP_BE", 4, true, true, true, false, 16, PF_32_MONO_FP_LE},
    {161, "PF_128_4x32_FP_LE", 4, true, false, true, false, 16, PF_32_MONO_FP_LE},
    {162, "PF_32_1010102_BE_REV", 4, true, true, false, false, 4, PF_16_MONO_10_LE},
    {163, "PF_32_1010102_LE_REV", 4, true, false, false, false, 4, PF_16_MONO_10_LE},
    {164, "PF_32_4x8_BGRA", 4, true, true, false, false, 4, PF_8_MONO},
    {165, "PF_64_4x16_BGRX", 3, false, false, false, false, 8, PF_16_MONO_LE},
    {166, "PF_24_3x8_BGR", 3, false, true, false, false, 3, PF_8_MONO},
    {167, "PF_64_4x16_ARGB_BE", 4, true, true, false, false, 8, PF_16_MONO_BE},
    {168, "PF_32_2101010_BE", 3, false, true, false, false, 4, PF_16_MONO_10_LE},
    {169, "PF_32_4x8_BGRX", 3, false, false, false, false, 4, PF_8_MONO},
    {170, "PF_YUV_V210", 3, false, false, false, false, 4, PF_16_MONO_10_LE},
    {171, "PF_YUV_W210", 3, false, false, false, true, 6, PF_16_MONO_10_LE},
    {172, "PF_YUV_YV16", 3, false, false, false, true, 3, PF_8_MONO},
    {173, "PF_YUV_YV12", 3, false, false, false, true, 3, PF_8_MONO},
    {174, "PF_YUV_UYVY", 3, false, false, false, false, 2, PF_8_MONO},
    {175, "PF_YUV_YUYV", 3, false, false, false, false, 2, PF_8_MONO},
    {176, "PF_32_888222_BGR", 3, false, false, false, false, 4, PF_16_MONO_10_LE},
    {177, "PF_YUV_W412", 3, false, false, false, true, 6, PF_16_MONO_10_LE},
    {178, "PF_YUV_Y210", 3, false, false, false, false, 4, PF_16_MONO_10_LE},
    {179, "PF_YUV_V216", 3, false, false, false, false, 4, PF_16_MONO_LE},
    {180, "PF_YUVA_R4FL", 4, true, false, true, false, 16, PF_32_MONO_FP_LE},
    {181, "PF_64_4x10_BGRX", 3, false, false, false, false, 8, PF_16_MONO_10_LE},
    {182, "PF_NB", 0, false, true, false, false, 0, PF_NB},
};

// Runs body with standard error redirected and returns what it wrote. Captures can't be nested, so
// body must not call stderrOf itself. It is a plain function pointer, so only lambdas without
// captures fit and the format under test has to be written inside the lambda.
std::string stderrOf(void (*body)())
{
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

}  // namespace

// Walks the table and asks one query per column. The FORMAT corollary must give back the format
// itself, which catches a row stored at the wrong index even when its other columns happen to
// match a neighbour's.
TEST(PxlTools, EveryRowAgreesWithTheFormatTable)
{
    // 72 is PF_UNKNOWN plus the 71 values from 112 to 182. A new format needs a row in s_table and
    // a higher count here, otherwise the loop would silently leave it untested.
    ASSERT_EQ(72u, sizeof(s_table) / sizeof(s_table[0]));
    for (const Expected& e : s_table) {
        const PxlFormat f = static_cast<PxlFormat>(e.value);
        SCOPED_TRACE(e.name);
        EXPECT_STREQ(e.name, PxlGetFormatName(f));
        EXPECT_EQ(e.channels, PxlGetNbChannels(f));
        EXPECT_EQ(e.alpha, PxlHasAlpha(f));
        EXPECT_EQ(e.bigEndian, PxlIsBigEndian(f));
        EXPECT_EQ(e.isFloat, PxlIsFloat(f));
        EXPECT_EQ(e.planar, PxlIsPlanar(f));
        EXPECT_EQ(e.size, PxlGetSize(f));
        EXPECT_EQ(e.mono, PxlGetCorollary(f, PXL_COROLLARY_MONO));
        EXPECT_EQ(f, PxlGetCorollary(f, PXL_COROLLARY_FORMAT));
    }
}

TEST(PxlTools, RowPlaneAndFrameBytes)
{
    // Rows are padded to a multiple of 4 bytes: one PF_24_3x8 pixel takes 3 bytes and gives 4,
    // three PF_16_MONO_BE pixels take 6 and give 8. PF_YUV_V210 is counted in blocks of 48 pixels
    // and 128 bytes, so width 1 already costs 128 and width 1920 costs 40 * 128 = 5120.
    // PF_36_3x12_KZ takes its size as bits: 1920 * 36 / 8 = 8640.
    struct Case {
        PxlFormat fmt;
        uint64_t width;
        uint64_t rowBytes;
    } cases[] = {
        {PF_YUV_YV12, 1920, 5760},
        {PF_YUV_V210, 1920, 5120},
        {PF_YUV_V210, 1, 128},
        {PF_36_3x12_KZ, 1920, 8640},
        {PF_24_3x8, 1, 4},
        {PF_24_3x8, 1920, 5760},
        {PF_16_MONO_BE, 3, 8},
        {PF_UNKNOWN, 1920, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(PxlGetFormatName(c.fmt)) + " " + std::to_string(c.width));
        EXPECT_EQ(c.rowBytes, PxlGetRowBytes(c.fmt, c.width));
    }

    // For a subsampled planar format the size per pixel and the row bytes ignore the subsampling.
    // PF_YUV_YV12 has rows of 1920 * 3 = 5760 bytes, and 1080 of them would be 6220800, but the
    // real frame is 2073600 + 2 * 518400 = 3110400. Buffers must be sized with PxlGetFrameBytes,
    // not with row bytes times height.
    EXPECT_EQ(3u, PxlGetSize(PF_YUV_YV12));
    EXPECT_EQ(1920u, PxlGetPlaneRowBytes(PF_YUV_YV12, 1920, 0));
    EXPECT_EQ(960u, PxlGetPlaneRowBytes(PF_YUV_YV12, 1920, 1));
    EXPECT_EQ(1920u * 1080u, PxlGetPlaneBytes(PF_YUV_YV12, 1920, 1080, 0));
    EXPECT_EQ(960u * 540u, PxlGetPlaneBytes(PF_YUV_YV12, 1920, 1080, 1));
    EXPECT_EQ(1920u * 1080u + 2u * 960u * 540u, PxlGetFrameBytes(PF_YUV_YV12, 1920, 1080));
    // 4:2:2 planar: chroma planes are half as wide, full height.
    EXPECT_EQ(1920u * 1080u * 2u, PxlGetFrameBytes(PF_YUV_YV16, 1920, 1080));
    // Packed formats: the frame split evenly over the channels.
    EXPECT_EQ(1920u * 1080u, PxlGetPlaneBytes(PF_24_3x8, 1920, 1080, 0));
    // The 36 must be taken as bits here as well; read as bytes, the frame would come out eight
    // times too large.
    EXPECT_EQ(8640u * 1080u, PxlGetFrameBytes(PF_36_3x12_KZ, 1920, 1080));

    // 64-bit sizes: no wrap at 4 GiB.
    EXPECT_EQ(uint64_t(16) * 65536 * 65536, PxlGetFrameBytes(PF_128_4x32_FP_LE, 65536, 65536));

    // Alignment of widths by bytes per pixel.
    EXPECT_EQ(724u, PxlGetAlignedWidth(PF_8_MONO, 721));
    // The width grows until the row fills whole 4-byte units. At 2 bytes per pixel an even width
    // is enough, so 721 becomes 722; at 1 or 3 bytes it has to be a multiple of 4, so 724; at 4
    // bytes any width fits and 721 stays.
    EXPECT_EQ(722u, PxlGetAlignedWidth(PF_16_MONO_BE, 721));
    EXPECT_EQ(724u, PxlGetAlignedWidth(PF_24_3x8, 721));
    EXPECT_EQ(721u, PxlGetAlignedWidth(PF_32_4x8, 721));
    EXPECT_EQ(91u, PxlGetAlignedWidth(PF_36_3x12_KZ, 721));
}

TEST(PxlTools, CorollariesAndTheirFailures)
{
    EXPECT_EQ(PF_24_3x8, PxlGetCorollary(PF_32_4x8, PXL_COROLLARY_RGB));
    EXPECT_EQ(PF_48_3x16_FP_LE, PxlGetNativeFormat(PF_48_3x16_FP_BE));
    // Column 5 holds an OpenGL type, not a pixel format, although the function returns PxlFormat.
    // The cast turns it back into a number; such a result must not be passed to the format
    // queries.
    EXPECT_EQ(GL_UNSIGNED_INT_2_10_10_10_REV, static_cast<int>(PxlGetCorollary(PF_32_1010102_LE_REV, 5)));
    // The result takes its component depth from the first argument and its kind of channels (mono,
    // RGB or RGBA) from the model. Ten-bit RGBA with an RGB model gives PF_48_3x10_LE, and with a
    // mono model PF_16_MONO_10_LE.
    EXPECT_EQ(PF_48_3x10_LE, PxlGetCorollaryLike(PF_32_1010102_BE, PF_24_3x8));
    EXPECT_EQ(PF_16_MONO_10_LE, PxlGetCorollaryLike(PF_32_1010102_BE, PF_8_MONO));
    EXPECT_EQ(PF_64_4x12_LE, PxlGetCorollaryLike(PF_48_3x12_BE, PF_32_4x8));
    EXPECT_EQ(PF_YUV_V210, PxlGetCorollaryLike(PF_YUV_V210, PF_YUV_V210));
    // Formats are of one family when their mono corollaries agree: PF_8_MONO for both of these,
    // whatever their channel order or count, against PF_16_MONO_LE for PF_48_3x16_LE below.
    EXPECT_TRUE(PxlSameMonoFamily(PF_24_3x8, PF_32_4x8_BGRA));
    EXPECT_FALSE(PxlSameMonoFamily(PF_24_3x8, PF_48_3x16_LE));

    // The whole text is compared, so the call must report exactly once. The expectation inside the
    // lambda also checks that a bad column falls back to PF_UNKNOWN.
    EXPECT_EQ("Unsupported conversion (6).\n", stderrOf([] {
                  EXPECT_EQ(PF_UNKNOWN, PxlGetCorollary(PF_32_4x8, 6));
              }));
    EXPECT_EQ("Unsupported conversion (-1).\n", stderrOf([] {
                  EXPECT_EQ(PF_UNKNOWN, PxlGetCorollary(PF_32_4x8, -1));
              }));
    // 183 is the first value above PF_NB and -7 is below zero. Both ends must be tested before the
    // table is indexed, since formats can arrive as arbitrary numbers.
    EXPECT_EQ("No corollaries for format (183).\n", stderrOf([] {
                  EXPECT_STREQ("PF_UNKNOWN", PxlGetFormatName(static_cast<PxlFormat>(183)));
              }));
    EXPECT_EQ("No corollaries for format (-7).\n", stderrOf([] {
                  EXPECT_EQ(PF_UNKNOWN, PxlGetNativeFormat(static_cast<PxlFormat>(-7)));
              }));
    // 111 shares row 0 without a report; the descriptor queries never report.
    EXPECT_EQ("", stderrOf([] {
                  EXPECT_STREQ("PF_UNKNOWN", PxlGetFormatName(static_cast<PxlFormat>(111)));
                  EXPECT_EQ(0u, PxlGetSize(static_cast<PxlFormat>(999)));
                  EXPECT_EQ(0u, PxlGetDescriptor(PF_NB));
              }));
}

TEST(PxlTools, FormatForBitsAndChannels)
{
    // Depths from 1 to 8 share the 8-bit formats: 1 bit mono gives 112 and 4 bits RGB gives 124.
    // Ten-bit RGB gives the packed 131 (PF_32_1010102_BE) even when little-endian is asked for, so
    // the caller must read the byte order from the result. Zero bits, 14 bits, and 0 or 2 channels
    // give 0, PF_UNKNOWN.
    struct Case {
        unsigned bits, channels;
        bool bigEndian, isFloat;
        int expected;
    } cases[] = {
        {1, 1, false, false, 112}, {4, 3, true, false, 124}, {8, 4, false, false, 125},
        {10, 1, false, false, 115}, {10, 1, true, false, 114}, {10, 3, false, false, 131},
        {10, 4, false, false, 145}, {10, 4, true, false, 144},
        {12, 1, false, false, 117}, {12, 1, true, false, 116}, {12, 3, false, false, 139},
        {12, 3, true, false, 138}, {12, 4, false, false, 147}, {12, 4, true, false, 146},
        {16, 1, false, false, 119}, {16, 1, true, false, 118}, {16, 1, false, true, 121},
        {16, 1, true, true, 120}, {16, 3, false, false, 141}, {16, 3, true, false, 140},
        {16, 3, false, true, 143}, {16, 3, true, true, 142}, {16, 4, false, false, 149},
        {16, 4, true, false, 148}, {16, 4, false, true, 151}, {16, 4, true, true, 150},
        {32, 1, false, false, 128}, {32, 1, true, false, 127}, {32, 1, false, true, 130},
        {32, 1, true, true, 129}, {32, 3, false, false, 155}, {32, 3, true, false, 154},
        {32, 3, false, true, 157}, {32, 3, true, true, 156}, {32, 4, false, false, 159},
        {32, 4, true, false, 158}, {32, 4, false, true, 161}, {32, 4, true, true, 160},
        {14, 3, false, false, 0}, {8, 2, false, false, 0}, {16, 0, false, false, 0},
        {0, 3, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " channels");
        EXPECT_EQ(c.expected, static_cast<int>(PxlFormatFor(c.bits, c.channels, c.bigEndian, c.isFloat)));
    }
}

TEST(PxlTools, ComponentQueries)
{
    EXPECT_EQ(10u, PxlGetComponentBits(PF_32_1010102_BE, 0));
    EXPECT_EQ(2u, PxlGetComponentBits(PF_32_1010102_BE, 3));
    // Mono data answers on channel 3 and has no channel 0. Code that loops over channels 0 to 2
    // would find 0 bits in a mono format.
    EXPECT_EQ(8u, PxlGetComponentBits(PF_8_MONO, 3));
    EXPECT_EQ(0u, PxlGetComponentBits(PF_8_MONO, 0));
    EXPECT_EQ(1u, PxlGetComponentBits(PF_16_5551_LE, 3));
    // Without a channel the answer comes from slot 0, here a 10-bit component: 2^10 - 1 = 1023.
    // The 2-bit alpha has to be asked for by number and gives 2^2 - 1 = 3.
    EXPECT_EQ(1023u, PxlGetComponentMax(PF_32_1010102_BE));
    EXPECT_EQ(3u, PxlGetComponentMax(PF_32_1010102_BE, 3));
    EXPECT_EQ(255u, PxlGetComponentMax(PF_24_3x8));
    // 32 bits is the edge case: shifting a 32-bit 1 by 32 is undefined in C++, so the maximum
    // can't be computed that way at this depth.
    EXPECT_EQ(4294967295u, PxlGetComponentMax(PF_128_4x32_LE));
    EXPECT_DOUBLE_EQ(4294967295.0, PxlGetComponentMaxD(PF_96_3x32_BE, 1));
    // Floating-point components have a nominal maximum of 1, not one derived from their 16 bits.
    EXPECT_EQ(1u, PxlGetComponentMax(PF_48_3x16_FP_LE));
    EXPECT_EQ(0u, PxlGetComponentMax(PF_24_3x8, 3));
    // Levels are 2^bits and need 64 bits, as 2^32 does not fit an unsigned int. A missing channel
    // has 0 bits and therefore 1 level, while its maximum is 0.
    EXPECT_EQ(uint64_t(4294967296), PxlGetComponentLevels(PF_32_MONO_LE, 3));
    EXPECT_EQ(1024u, PxlGetComponentLevels(PF_32_1010102_BE));
    EXPECT_EQ(1u, PxlGetComponentLevels(PF_24_3x8, 3));
    EXPECT_EQ(71, PxlGetBitDepthId(PF_24_3x8));
    EXPECT_EQ(75, PxlGetBitDepthId(PF_32_MONO_LE, 3));
    // 0 means that there is no id, here because the component is floating point and in the next
    // check because the channel does not exist.
    EXPECT_EQ(0, PxlGetBitDepthId(PF_32_MONO_FP_LE, 3));
    EXPECT_EQ(0, PxlGetBitDepthId(PF_24_3x8, 3));

    // An id exists only for some channel orders. PF_24_3x8_BGR gets 0 just like PF_UNKNOWN, so 0
    // does not prove that the format is unknown.
    struct Layout {
        PxlFormat fmt;
        int id;
    } layouts[] = {{PF_24_3x8, 50}, {PF_32_4x8, 51}, {PF_32_4x8_BGRA, 52}, {PF_64_4x16_ARGB_BE, 49},
                   {PF_8_MONO, 33}, {PF_64_2x32_FP_LE, 54}, {PF_YUV_V210, 53}, {PF_24_3x8_BGR, 0},
                   {PF_UNKNOWN, 0}};
    for (const Layout& l : layouts)
        EXPECT_EQ(l.id, PxlGetLayoutId(l.fmt)) << PxlGetFormatName(l.fmt);

    EXPECT_TRUE(PxlIsYUV(PF_YUV_YV12));
    EXPECT_TRUE(PxlIs420(PF_YUV_YV12));
    EXPECT_TRUE(PxlIs422(PF_YUV_V210));
    EXPECT_FALSE(PxlIsRGB(PF_YUV_UYVY));
    EXPECT_TRUE(PxlIsRGB(PF_24_3x8));
    // 0 stands for no subsampling. A YUV format with full chroma and an RGB format both return it,
    // so it can't be used to tell the two kinds apart.
    EXPECT_EQ(PXL_CHROMA_420, PxlGetChromaSubsampling(PF_YUV_YV12));
    EXPECT_EQ(0, PxlGetChromaSubsampling(PF_YUV_W412));
    EXPECT_EQ(0, PxlGetChromaSubsampling(PF_24_3x8));

    // Unpacking gives three components in 16-bit words, little-endian, and drops alpha.
    // PF_48_3x16_BE is already unpacked, but its byte order still changes.
    EXPECT_EQ(PF_48_3x10_LE, PxlGetUnpackedFormat(PF_32_1010102_BE));
    EXPECT_EQ(PF_48_3x10_LE, PxlGetUnpackedFormat(PF_32_2101010_BE));
    EXPECT_EQ(PF_48_3x12_LE, PxlGetUnpackedFormat(PF_36_3x12_KZ));
    EXPECT_EQ(PF_48_3x16_LE, PxlGetUnpackedFormat(PF_48_3x16_BE));
    // Expanding goes one step further and raises 10-bit components to 12 bits; the 8-bit format
    // comes back unchanged.
    EXPECT_EQ(PF_48_3x12_LE, PxlGetExpandedFormat(PF_32_1010102_BE));
    EXPECT_EQ(PF_48_3x12_LE, PxlGetExpandedFormat(PF_64_4x10_BE));
    EXPECT_EQ(PF_24_3x8, PxlGetExpandedFormat(PF_24_3x8));
    EXPECT_TRUE(PxlNeedsUnpacking(PF_36_3x12_KZ));
    EXPECT_FALSE(PxlNeedsUnpacking(PF_24_3x8));

    // The plane number follows the channel numbers: 0 is V, 1 is Y, 2 is U. It is not checked
    // against the channel count, as plane 3 of the three-channel PF_YUV_YUYV counts as chroma.
    EXPECT_TRUE(PxlIsChromaPlane(PF_YUV_V210, 0));
    EXPECT_FALSE(PxlIsChromaPlane(PF_YUV_V210, 1));
    EXPECT_TRUE(PxlIsChromaPlane(PF_YUV_YV12, 2));
    EXPECT_TRUE(PxlIsChromaPlane(PF_YUV_YUYV, 3));
    EXPECT_TRUE(PxlIsChromaPlane(PF_YUVA_R4FL, 2));
    EXPECT_FALSE(PxlIsChromaPlane(PF_24_3x8, 1));
}

TEST(PxlTools, OpenGlFormats)
{
    EXPECT_EQ(GL_RGB, PxlGetOglFormat(PF_24_3x8));
    EXPECT_EQ(GL_RGBA, PxlGetOglFormat(PF_32_4x8));
    EXPECT_EQ(GL_BGRA, PxlGetOglFormat(PF_32_4x8_BGRA));
    EXPECT_EQ(GL_LUMINANCE, PxlGetOglFormat(PF_16_MONO_BE));
    EXPECT_EQ(GL_UNSIGNED_BYTE, PxlGetOglType(PF_24_3x8));
    EXPECT_EQ(GL_UNSIGNED_INT_10_10_10_2, PxlGetOglType(PF_32_1010102_BE));

    // The capture has to exist before the failing call to see its message. The query returns 0
    // instead of a usable OpenGL format, so callers must test for 0.
    VelorinTest::LogCapture log;
    EXPECT_EQ(0, PxlGetOglFormat(PF_YUV_V210));
    EXPECT_TRUE(log.has(Velorin::CoMsg::LEVEL_ERROR, "Unsupported format (PF_YUV_V210:170) in PxlGetOglFormat"));
}

TEST(PxlTools, Texts)
{
    struct Case {
        PxlFormat fmt;
        // Total bits per pixel, then FP for floating point and LE for little-endian; big-endian
        // adds nothing. PF_48_3x16_FP_LE gives 48FPLE.
        const char* depth;
        // One number when the components count as equal, otherwise a list by slot.
        // PF_32_1010102_BE is the special case: it is shown as 10-bit, while its little-endian
        // twin spells out 10/10/10/2.
        const char* bits;
        // The bits text plus a suffix for formats that depart from the usual layout of their
        // depth. The usual one differs by depth: 12-bit RGB is marked when big-endian, 1010102
        // when little-endian.
        const char* bitsOrder;
        const char* channels;
    } cases[] = {
        {PF_24_3x8, "24", "8-bit", "8-bit", "RGB"},
        {PF_32_4x8, "32", "8-bit", "8-bit", "RGBA"},
        {PF_32_4x8_BGRA, "32", "8-bit", "8-bit b", "BGRA"},
        {PF_8_MONO, "8", "8-bit", "8-bit", "A"},
        {PF_16_5551_LE, "16LE", "5/5/5/1", "5/5/5/1", "RGBA"},
        {PF_16_5551_BE, "16", "5/5/5/1", "5/5/5/1 b", "RGBA"},
        {PF_32_1010102_BE, "32", "10-bit", "10-bit", "RGBA"},
        {PF_32_1010102_LE, "32LE", "10/10/10/2", "10/10/10/2 l", "RGBA"},
        {PF_48_3x16_FP_LE, "48FPLE", "16-bit fp", "16-bit fp", "RGB"},
        {PF_48_3x12_BE, "48", "12-bit", "12-bit b", "RGB"},
        {PF_48_3x12_LE, "48LE", "12-bit", "12-bit", "RGB"},
        {PF_36_3x12_KZ, "36", "12-bit", "12-bit pk", "RGB"},
        {PF_YUV_V210, "32LE", "10-bit", "10-bit", "VYU"},
        {PF_64_2x32_FP_LE, "64FPLE", "32-bit fp", "32-bit fp", "XY"},
        {PF_UNKNOWN, "0", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(PxlGetFormatName(c.fmt));
        // One buffer serves several calls, so each result is compared before the next call
        // overwrites it. The forms without a buffer need the same care, because their storage is
        // shared by the whole process.
        char buffer[32];
        EXPECT_STREQ(c.depth, PxlGetDepthText(c.fmt, buffer, sizeof buffer));
        EXPECT_STREQ(c.bits, PxlGetBitsText(c.fmt, buffer, sizeof buffer));
        EXPECT_STREQ(c.bits, PxlGetBitsText(c.fmt));
        EXPECT_STREQ(c.bitsOrder, PxlGetBitsOrderText(c.fmt));
        EXPECT_STREQ(c.channels, PxlGetChannelsText(c.fmt, buffer, sizeof buffer));
    }
    // Short buffers are cut and stay terminated.
    char small[4];
    // Four bytes leave room for three characters and the terminator, so 10/10/10/2 becomes 10/.
    EXPECT_STREQ("10/", PxlGetBitsText(PF_32_1010102_LE, small, sizeof small));
    EXPECT_STREQ("48F", PxlGetDepthText(PF_48_3x16_FP_LE, small, sizeof small));
    EXPECT_STREQ("PF_", PxlGetFormatName(PF_24_3x8, small, sizeof small));
}

TEST(PxlTools, ColourSpaces)
{
    EXPECT_EQ(PCS_709, PxlColourSpaceFromString("PCS_709"));
    EXPECT_EQ(PCS_2020, PxlColourSpaceFromString("PCS_2020"));
    EXPECT_EQ(PCS_UNKNOWN, PxlColourSpaceFromString("pcs_709"));
    EXPECT_EQ(PCS_UNKNOWN, PxlColourSpaceFromString(nullptr));
    EXPECT_STREQ("PCS_601", PxlColourSpaceToString(PCS_601));
    EXPECT_STREQ("PCS_UNKNOWN", PxlColourSpaceToString(static_cast<PxlColourSpace>(9)));
    // PCS_2020 has eight characters and would need nine bytes, so an eight-byte buffer loses the
    // last one.
    char buffer[8];
    EXPECT_STREQ("PCS_202", PxlColourSpaceToString(PCS_2020, buffer, sizeof buffer));
    // Height decides only when the space is unknown, and 720 is the first height that gives
    // PCS_709. A known space is kept, even at height 486.
    EXPECT_EQ(PCS_601, PxlDefaultColourSpace(PCS_UNKNOWN, 719));
    EXPECT_EQ(PCS_709, PxlDefaultColourSpace(PCS_UNKNOWN, 720));
    EXPECT_EQ(PCS_2020, PxlDefaultColourSpace(PCS_2020, 486));
}

TEST(PxlTools, ColourVectors)
{
    PxlRGB rgb(0.5f, 2.0f, -1.0f);
    unsigned out[3];
    // 0.5 * 255 + 0.5 is exactly 128. The value 2.0 is clamped to 1 first, giving 255.5 and,
    // truncated, 255; -1.0 is clamped to 0.
    rgb.get(out, 255);
    EXPECT_EQ(128u, out[0]);
    EXPECT_EQ(255u, out[1]);
    EXPECT_EQ(0u, out[2]);
    // The sum 4294967295.5 is exact in double. In float it would round to 4294967296, which no
    // longer fits an unsigned int.
    rgb.get(out, 4294967295u);
    EXPECT_EQ(4294967295u, out[1]);

    const unsigned in[4] = {0, 255, 51, 255};
    PxlRGBA rgba;
    rgba.set(in, 255);
    EXPECT_FLOAT_EQ(0.2f, rgba.getB());
    EXPECT_FLOAT_EQ(1.0f, rgba.getA());
    PxlRGBA copy = rgba;
    // Equality allows a difference below 1e-4 per channel, so a shift of 0.00005 still compares
    // equal. It is not transitive: several such steps add up to a difference.
    copy.setG(copy.getG() + 0.00005f);
    EXPECT_TRUE(copy == rgba);
    copy.scale(0.5f);
    EXPECT_TRUE(copy != rgba);
    EXPECT_FLOAT_EQ(0.5f, copy.getA());
}

namespace {

// Accepts every extension name without looking at the environment. Constructing one is enough to
// make it current, through the base constructor.
class AllExtensions : public PxlRegistry {
public:
    bool isExtraExtension(const char*) override { return true; }
};

}  // namespace

TEST(PxlTools, RegistryDestroyedFallsBackToTheDefault)
{
    // Must be fetched before the inner scope. The last check works because this is the default
    // registry: destroying another one brings back the default, not whichever was current before
    // it.
    PxlRegistry* const original = PxlRegistry::instance();
    ASSERT_NE(nullptr, original);
    {
        AllExtensions all;
        EXPECT_EQ(&all, PxlRegistry::instance());
        // The half-float type is granted only through the current registry, so this shows that the
        // override is really consulted.
        EXPECT_EQ(GL_HALF_FLOAT, PxlGetOglType(PF_16_MONO_FP_BE));
    }
    EXPECT_EQ(original, PxlRegistry::instance());
}

// Children: KZ_EXTRA_EXTENSIONS is read once.
TEST(PxlToolsChild, DISABLED_HalfFloatSupported)
{
    // Both names must be listed in the variable. A new case that uses this child therefore has to
    // include GL_EXT_other as well.
    EXPECT_EQ(GL_HALF_FLOAT, PxlGetOglType(PF_48_3x16_FP_LE));
    EXPECT_TRUE(PxlRegistry::instance()->isExtraExtension("GL_EXT_other"));
}

// The refusal must be visible twice: as the result 0 and as a logged error naming the format and
// its number.
TEST(PxlToolsChild, DISABLED_HalfFloatUnsupported)
{
    VelorinTest::LogCapture log;
    EXPECT_EQ(0, PxlGetOglType(PF_48_3x16_FP_LE));
    EXPECT_TRUE(log.has(Velorin::CoMsg::LEVEL_ERROR, "Unsupported format (PF_48_3x16_FP_LE:143) in PxlGetOglType"));
}

TEST(PxlTools, HalfFloatFollowsExtraExtensions)
{
    const char* var = "KZ_EXTRA_EXTENSIONS";
    // The accepted values put the name at the end, before a blank and before a colon.
    // GL_ARB_half_float_pixels contains the name but goes on with another letter, so it must not
    // match. An empty value and an unset variable are separate cases.
    struct Case {
        const char* value;  // null: unset
        const char* child;
    } cases[] = {
        {"GL_EXT_other,GL_ARB_half_float_pixel", "DISABLED_HalfFloatSupported"},
        {"GL_ARB_half_float_pixel GL_EXT_other", "DISABLED_HalfFloatSupported"},
        {"GL_EXT_other:GL_ARB_half_float_pixel:", "DISABLED_HalfFloatSupported"},
        {"GL_EXT_other,GL_ARB_half_float_pixels", "DISABLED_HalfFloatUnsupported"},
        {"", "DISABLED_HalfFloatUnsupported"},
        {nullptr, "DISABLED_HalfFloatUnsupported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        VelorinTest::ChildEnv env;
        if (c.value)
            env.push_back({var, c.value});
        // A new process for each case, as the variable's first reading would otherwise hold for
        // the cases after it. The DISABLED_ prefix keeps the child tests out of a normal run,
        // where the variable would not be set for them.
        VelorinTest::ChildResult r =
            VelorinTest::runChild(std::string("PxlToolsChild.") + c.child, env, {var});
        EXPECT_TRUE(r.exitedWith(0)) << r.output;
        // The exit code alone is not enough: a filter that matches no test can also end with 0,
        // for instance after a child test is renamed. The summary line proves that one test ran
        // and passed.
        EXPECT_NE(std::string::npos, r.output.find("[  PASSED  ] 1 test")) << r.output;
    }
}
