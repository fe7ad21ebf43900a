/*
 * Checks FrameResolution: validity, construction from pixel or frame ratios, the matching rules,
 * scaling, ordering and buffer sizes. A resolution joins pixel counts and a world region with a
 * pixel format, a scan format and a colour space, and the tests vary one of these at a time
 * against a 1920x1080 base. The two default resolutions and the IO size callback are process-wide,
 * so tests that change them put them back. The strict scan format rule depends on an environment
 * variable and is therefore tried in child processes.
 */
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "FrameResolution.h"
#include "childProcess.h"

namespace {

typedef FrameResolution R;

// Base value with square pixels. The scan format comes before the pixel format here, the reverse
// of the constructor's order.
R hd(VideoScanFormat scan = VIDEO_SCAN_PROGRESSIVE, PxlFormat fmt = PF_24_3x8)
{
    return R(1920, 1080, 1.0, fmt, scan);
}

}  // namespace

TEST(FrameResolution, ConstantsStartInvalid)
{
    // The casts add const: a braced list needs one pointer type for all its elements, and the two
    // defaults are not const objects while INVALID_RES is.
    for (const R* r : {&R::INVALID_RES, const_cast<const R*>(&R::DEFAULT_RES), const_cast<const R*>(&R::DEFAULT_PROXY_RES)}) {
        EXPECT_FALSE(r->isValid());
        EXPECT_EQ(0u, r->width());
        EXPECT_EQ(0u, r->height());
        // The world region is 16 by 9 even without pixels, so a sensible region does not make a
        // resolution valid.
        EXPECT_EQ(16.0, r->bounds().getSizeX());
        EXPECT_EQ(9.0, r->bounds().getSizeY());
        EXPECT_EQ(PF_UNKNOWN, r->pixelFormat());
        EXPECT_EQ(VIDEO_SCAN_UNKNOWN, r->scanFormat());
        EXPECT_TRUE(r->colourSpaceId() == CS_UNKNOWN);
    }
    EXPECT_TRUE(R::INVALID_RES == R(0, 0, 1.0, PF_UNKNOWN, VIDEO_SCAN_UNKNOWN));
    EXPECT_TRUE(hd().isValid());
    // Valid bounds are not enough; an unknown scan or pixel format also makes the resolution
    // invalid.
    EXPECT_FALSE(hd(VIDEO_SCAN_UNKNOWN).isValid());
    EXPECT_FALSE(hd(VIDEO_SCAN_PROGRESSIVE, PF_UNKNOWN).isValid());
}

TEST(FrameResolution, DefaultSetters)
{
    // The setter returns the value it replaces. The last argument picks the target: false for
    // DEFAULT_RES, true for DEFAULT_PROXY_RES.
    const R previous = R::setDefaultResolution(hd(), false);
    EXPECT_TRUE(previous == R::INVALID_RES);
    EXPECT_TRUE(R::DEFAULT_RES == hd());
    R::setDefaultResolutionWithFrameRatio(720, 576, 4.0 / 3, PF_24_3x8, VIDEO_SCAN_FIELD_1_FIRST, true);
    EXPECT_NEAR(4.0 / 3, R::DEFAULT_PROXY_RES.frameRatio(), 1e-12);
    // Puts both defaults back, because ConstantsStartInvalid expects them invalid whichever test
    // runs first.
    R::setDefaultResolution(R::INVALID_RES, false);
    R::setDefaultResolution(R::INVALID_RES, true);
}

TEST(FrameResolution, Constructors)
{
    // Here the fourth argument is a frame ratio: 4/3 * 486 / 720 gives the pixel ratio 0.9. The
    // world width is 720 / 120 = 6.
    const R byFrameRatio(720, 486, PF_24_3x8, 4.0 / 3, VIDEO_SCAN_FIELD_1_FIRST, CS_SRGB);
    EXPECT_NEAR(0.9, byFrameRatio.pixelRatio(), 1e-12);
    EXPECT_NEAR(6.0, byFrameRatio.bounds().getSizeX(), 1e-9);
    EXPECT_TRUE(byFrameRatio.colourSpaceId() == CS_SRGB);
    const R square(720, 486, PF_24_3x8, VIDEO_SCAN_FIELD_1_FIRST);
    EXPECT_NEAR(1.0, square.pixelRatio(), 1e-12);
    R r = square;
    r.setResolutionWithFrameRatio(720, 486, 4.0 / 3, PF_24_3x8, VIDEO_SCAN_FIELD_1_FIRST, CS_SRGB);
    EXPECT_TRUE(r == byFrameRatio);
    // A new pixel ratio has to rebuild the world region as well, so that it equals the region made
    // with square pixels from the start.
    r.changePixelRatio(1.0);
    EXPECT_TRUE(r.bounds() == square.bounds());
}

TEST(FrameResolution, CloseEnoughForEditing)
{
    // For editing, only two opposite field orders clash; progressive or unknown goes with either.
    struct Case {
        VideoScanFormat a, b;
        bool editing;
    } cases[] = {
        {VIDEO_SCAN_FIELD_1_FIRST, VIDEO_SCAN_PROGRESSIVE, true},
        {VIDEO_SCAN_FIELD_1_FIRST, VIDEO_SCAN_FIELD_2_FIRST, false},
        {VIDEO_SCAN_FIELD_2_FIRST, VIDEO_SCAN_FIELD_1_FIRST, false},
        {VIDEO_SCAN_UNKNOWN, VIDEO_SCAN_FIELD_2_FIRST, true},
        {VIDEO_SCAN_PROGRESSIVE, VIDEO_SCAN_PROGRESSIVE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " against " + std::to_string(c.b));
        EXPECT_EQ(c.editing, hd(c.a).closeEnoughForEditing(hd(c.b)));
        // Reformatting is stricter: the scan formats must be equal, which holds for the last row
        // alone.
        EXPECT_EQ(c.a == c.b, hd(c.a).closeEnoughForReformat(hd(c.b)));
    }
    // The colour space does not count; the format and bounds do.
    R other = hd();
    other.setColourSpaceId(CS_SRGB);
    EXPECT_TRUE(hd().closeEnoughForEditing(other));
    EXPECT_TRUE(hd().closeEnoughForReformat(other));
    EXPECT_FALSE(hd() == other);
    EXPECT_FALSE(hd().closeEnoughForEditing(hd(VIDEO_SCAN_PROGRESSIVE, PF_32_4x8)));
    EXPECT_FALSE(hd().closeEnoughForEditing(R(1920, 1080, 1.1, PF_24_3x8, VIDEO_SCAN_PROGRESSIVE)));
}

// The prefix keeps the test out of normal runs, where it would fail because field 1 first and
// progressive are close enough. NoFlexibilityWithScanFormatWhenSet starts it by name in a child.
TEST(FrameResolutionChild, DISABLED_StrictScanFormats)
{
    EXPECT_FALSE(hd(VIDEO_SCAN_FIELD_1_FIRST).closeEnoughForEditing(hd(VIDEO_SCAN_PROGRESSIVE)));
    EXPECT_FALSE(hd(VIDEO_SCAN_FIELD_1_FIRST).closeEnoughForEditing(hd(VIDEO_SCAN_FIELD_2_FIRST)));
    EXPECT_TRUE(hd().closeEnoughForEditing(hd()));
}

TEST(FrameResolution, NoFlexibilityWithScanFormatWhenSet)
{
    const char* var = "KZ_NO_FLEXIBILITY_WITH_SCAN_FORMAT";
    // Even "0" turns the strict rule on, so it counts that the variable is set, not what it says.
    for (const char* value : {"", "0"}) {
        VelorinTest::ChildResult r =
            VelorinTest::runChild("FrameResolutionChild.DISABLED_StrictScanFormats", {{var, value}});
        EXPECT_TRUE(r.exitedWith(0)) << r.output;
        // A filter that matches no test also exits with 0, so the output must show that one test
        // did run.
        EXPECT_NE(std::string::npos, r.output.find("[  PASSED  ] 1 test")) << r.output;
    }
    // The last argument removes the variable from the child's environment, in case it is set for
    // the whole run. The strict test must then fail, which proves that the variable makes the
    // difference.
    VelorinTest::ChildResult unset =
        VelorinTest::runChild("FrameResolutionChild.DISABLED_StrictScanFormats", {}, {var});
    EXPECT_FALSE(unset.exitedWith(0));
}

TEST(FrameResolution, Matching)
{
    const R big = hd();
    const R narrower(1918, 1080, 1.0, PF_24_3x8, VIDEO_SCAN_PROGRESSIVE);
    const R shorter(1920, 1078, 1.0, PF_24_3x8, VIDEO_SCAN_PROGRESSIVE);
    // Covering forgives two missing pixels in width, so 1918 covers 1920 and 1917 does not. Height
    // gets no such allowance: 1078 lines do not cover 1080.
    EXPECT_TRUE(narrower.isMatching(big, R::MATCH_COVERS));
    EXPECT_FALSE(R(1917, 1080, 1.0, PF_24_3x8, VIDEO_SCAN_PROGRESSIVE).isMatching(big, R::MATCH_COVERS));
    EXPECT_FALSE(shorter.isMatching(big, R::MATCH_COVERS));
    EXPECT_TRUE(big.isMatching(shorter, R::MATCH_COVERS));
    EXPECT_FALSE(narrower.isMatching(big, R::MATCH_EXACT));
    // Exact compares the frame size; different scan and pixel formats do not matter.
    EXPECT_TRUE(big.isMatching(hd(VIDEO_SCAN_FIELD_1_FIRST, PF_32_4x8), R::MATCH_EXACT));
    EXPECT_TRUE(shorter.isMatching(big, R::MATCH_ANY));
    // A number outside the enum matches nothing, and an invalid resolution fails even MATCH_ANY.
    EXPECT_FALSE(shorter.isMatching(big, static_cast<R::MatchType>(3)));
    EXPECT_FALSE(R::INVALID_RES.isMatching(big, R::MATCH_ANY));
}

TEST(FrameResolution, ApplyResFactor)
{
    // Widths round up to a multiple of 4 for 8-bit formats, and heights to an even number. 1362 *
    // 0.5 = 681 becomes 684, and the height 684 * 768 / 1362 = 385.7 is cut to 385 and aligned to
    // 386. From 1366 the same steps give 384.6, cut to 384. In the last row the width drops to 0,
    // so the height falls to its minimum of 2.
    struct Case {
        unsigned width, height;
        PxlFormat fmt;
        double x, y;
        unsigned newWidth, newHeight;
    } cases[] = {
        {1920, 1080, PF_24_3x8, 0.5, 0.5, 960, 540},
        {1366, 768, PF_24_3x8, 0.5, 0.5, 684, 384},
        {1362, 768, PF_24_3x8, 0.5, 0.5, 684, 386},  // the height follows the aligned width
        {1362, 768, PF_48_3x16_LE, 0.5, 0.5, 682, 384},  // not 8-bit: even widths
        {1920, 1080, PF_24_3x8, 0.5, 0.25, 960, 270},
        {1920, 1080, PF_24_3x8, 1e-9, 0.5, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        R r(c.width, c.height, 1.0, c.fmt, VIDEO_SCAN_PROGRESSIVE);
        // Scaling changes the pixel counts alone, so the world size must stay exactly the same,
        // hence the comparison without tolerance.
        const double sizeX = r.bounds().getSizeX(), sizeY = r.bounds().getSizeY();
        r.applyResFactor(c.x, c.y);
        EXPECT_EQ(c.newWidth, r.width());
        EXPECT_EQ(c.newHeight, r.height());
        EXPECT_EQ(sizeX, r.bounds().getSizeX());
        EXPECT_EQ(sizeY, r.bounds().getSizeY());
    }
    // Factors that are not positive, or huge, never reach a bad conversion.
    R r = hd();
    r.applyResFactor(-1.0, 0.5);
    EXPECT_EQ(1920u, r.width());
    // The width stops at 4294967295; the next multiple of 4 is 2^32, which wraps to 0 in 32 bits.
    r.applyResFactor(1e300, 1.0);
    EXPECT_EQ(0u, r.width());  // saturated, then aligned past the top
}

TEST(FrameResolution, ChangeWidthAndHeight)
{
    R r = hd();
    // With true the world width shrinks along with the pixels, 16 * 960 / 1920 = 8, and the pixel
    // ratio is kept. With false, as further down, the world width stays at 8 and the pixels change
    // shape instead.
    r.changeWidth(960, true);
    EXPECT_EQ(960u, r.width());
    EXPECT_EQ(1080u, r.height());
    EXPECT_DOUBLE_EQ(8.0, r.bounds().getSizeX());
    EXPECT_DOUBLE_EQ(9.0, r.bounds().getSizeY());
    r.changeHeight(540, true);
    EXPECT_DOUBLE_EQ(4.5, r.bounds().getSizeY());
    r.changeWidth(100, false);
    EXPECT_EQ(100u, r.width());
    EXPECT_DOUBLE_EQ(8.0, r.bounds().getSizeX());
}

TEST(FrameResolution, Ordering)
{
    // World sizes given directly: the bounds constructor from a pixel ratio
    // would snap these ratios to 1.
    const R a(FrameBounds(1920, 1080, 0, 0, 16, 9), PF_24_3x8, VIDEO_SCAN_PROGRESSIVE);
    const R b(FrameBounds(1920, 1080, 0, 0, 16 * 1.0005, 9), PF_24_3x8, VIDEO_SCAN_PROGRESSIVE);
    // Stops here if the ratio was snapped to 1, since the comparisons below would then prove
    // nothing.
    ASSERT_NEAR(1.0005, b.pixelRatio(), 1e-12);
    // Neither is less than the other, so a ratio difference of 0.0005 counts as equal in the
    // ordering, while 0.002 does not.
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    const R c(FrameBounds(1920, 1080, 0, 0, 16 * 1.002, 9), PF_24_3x8, VIDEO_SCAN_PROGRESSIVE);
    EXPECT_TRUE(a < c);
    EXPECT_FALSE(c < a);

    EXPECT_TRUE(a < hd(VIDEO_SCAN_PROGRESSIVE, PF_32_4x8));           // pixel format first
    EXPECT_TRUE(R(1280, 1080, 1.0, PF_24_3x8, VIDEO_SCAN_PROGRESSIVE) < a);  // then line size
    EXPECT_TRUE(R(1920, 720, 1.0, PF_24_3x8, VIDEO_SCAN_PROGRESSIVE) < a);   // then height
    EXPECT_TRUE(hd(VIDEO_SCAN_FIELD_1_FIRST) < a);                    // then scan format
    R srgb = a;
    srgb.setColourSpaceId(CS_SRGB);
    EXPECT_TRUE(a < srgb);                                             // then colour space
    // Differs from c in colour space alone, and unknown sorts before sRGB.
    R srgbWide = c;
    srgbWide.setColourSpaceId(CS_SRGB);
    EXPECT_FALSE(srgbWide < c);
}

namespace {

// A fixed answer unlike the computed 1000000 bytes shows whether the callback was used.
uint64_t fixedBytes(unsigned, unsigned, PxlFormat)
{
    return 5000000;
}

}  // namespace

TEST(FrameResolution, Sizes)
{
    // 500 * 500 = 250000 pixels of 4 bytes give a stride of 2000 and 1000000 bytes.
    const R r(500, 500, 1.0, PF_32_4x8, VIDEO_SCAN_PROGRESSIVE);
    EXPECT_EQ(250000u, r.framePixelSize());
    EXPECT_EQ(4, r.inc());
    EXPECT_EQ(2000, r.stride());
    EXPECT_EQ(1000000, r.size());
    EXPECT_EQ(1000000u, r.frameBufferSize());
    EXPECT_EQ(1000000u, r.frameByteSize());
    EXPECT_EQ(0u, r.frameByteSizeIO());
    // The expected page sizes hold for 4096-byte pages: 1000000 bytes need 245 pages, which is
    // 1003520.
    ASSERT_EQ(4096, sysconf(_SC_PAGESIZE));
    EXPECT_EQ(1003520u, r.framePageSize());

    // With the callback set, the page size follows its larger result: 5000000 bytes take 1221
    // pages, or 5001216.
    ResolutionSetFrameBytesIOCB(fixedBytes);
    EXPECT_EQ(5000000u, r.frameByteSizeIO());
    EXPECT_EQ(5001216u, r.framePageSize());
    // The callback is global and would otherwise alter the sizes seen by later tests.
    ResolutionSetFrameBytesIOCB(nullptr);

    // The buffer format is the native corollary, changed to the layout of
    // the other format.
    const R be(100, 10, 1.0, PF_48_3x12_BE, VIDEO_SCAN_PROGRESSIVE);
    EXPECT_EQ(6000u, be.frameBufferSize());
    EXPECT_EQ(8000u, be.frameBufferSize(PF_32_4x8));
    EXPECT_EQ(2000u, be.frameBufferSize(PF_8_MONO));
    EXPECT_EQ(6000u, be.frameBufferSize(PF_YUV_V210));
    EXPECT_EQ(8192u, be.framePageSize(PF_32_4x8));

    // 64-bit sizes.
    const R huge(70000, 70000, 1.0, PF_128_4x32_FP_LE, VIDEO_SCAN_PROGRESSIVE);
    EXPECT_EQ(uint64_t(70000) * 70000, huge.framePixelSize());
    EXPECT_EQ(int64_t(70000) * 70000 * 16, huge.size());
    EXPECT_EQ(0, R::INVALID_RES.size());
}

namespace {

// Read while this unit is being initialised, before main. The sizes 16 and 9 are not zero, so
// constants not yet set up would be noticed.
const bool s_invalidAtLoad = R::INVALID_RES.scanFormat() == VIDEO_SCAN_UNKNOWN &&
                             R::INVALID_RES.bounds().getSizeX() == 16.0 &&
                             R::DEFAULT_RES.bounds().getSizeY() == 9.0;

}  // namespace

TEST(FrameResolution, ConstantsAreReadyAtLoad)
{
    EXPECT_TRUE(s_invalidAtLoad);
}
