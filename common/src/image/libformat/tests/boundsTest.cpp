/*
 * Checks the geometry of FrameBounds, which ties a pixel count to a centred rectangle in world
 * units. The tests cover the conversions between frame and pixel ratio, the default regions of
 * both modes, alignment, comparisons with a tolerance, text descriptions and growing to enclose
 * another rectangle. Many expected numbers follow from a scale of 120 pixels per world unit, by
 * which 1920x1080 becomes 16 by 9. Zero, infinite, NaN and oversized inputs are included because
 * the results end up as integer pixel counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "bounds.h"

namespace {

typedef FrameBounds B;

// Sizes come out of divisions, so they are compared within 1e-9 and not bit by bit.
void expectSize(const FrameBounds& b, double sizeX, double sizeY)
{
    EXPECT_NEAR(sizeX, b.getSizeX(), 1e-9);
    EXPECT_NEAR(sizeY, b.getSizeY(), 1e-9);
}

}  // namespace

TEST(FrameBounds, SanitizedFrameAspectRatios)
{
    // A ratio close to a standard one snaps to it: 1.78 is 0.0022 from 16/9. Otherwise the pixel
    // ratio is examined: 1.3637 * 480 / 720 = 0.90913 becomes 10/11, which gives a frame ratio of
    // 15/11.
    struct Case {
        double ratio;
        unsigned width, height;
        double expected;
    } cases[] = {
        {1.78, 1920, 1080, 16.0 / 9.0},
        {1.766, 1920, 1080, 1.766},            // just outside 0.01 of 16/9
        {1.34, 720, 576, 4.0 / 3.0},
        {1.3637, 720, 480, 15.0 / 11.0},
        {1.3637, 720, 486, 1.3637},            // pixel ratio 0.9205: no integer near
        {2.6667, 1440, 1080, 1440.0 * 2 / 1080},  // pixel ratio 2.000025 -> 2
        {1.0004, 1080, 1080, 1.0},
        {0.005, 1920, 1080, 0.005},            // too small: unchanged
        {1.5, 0, 1080, 1.5},                   // no width: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ratio) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_DOUBLE_EQ(c.expected, B::getSanitizedFrameAspectRatio(c.ratio, c.width, c.height));
    }
    // Exact equality, tighter than the few rounding steps EXPECT_DOUBLE_EQ allows: the snapped
    // result must be this very constant.
    EXPECT_EQ(16.0 / 9.0, B::getSanitizedFrameAspectRatio(1.78, 1920, 1080));
    // Huge and infinite ratios come back unchanged, without an integer
    // conversion on the way; NaN falls back to the pixel ratio 1.
    EXPECT_EQ(1e300, B::getSanitizedFrameAspectRatio(1e300, 1920, 1080));
    EXPECT_TRUE(std::isinf(B::getSanitizedFrameAspectRatio(INFINITY, 1920, 1080)));
    EXPECT_DOUBLE_EQ(1000.0 / 1080, B::getSanitizedFrameAspectRatio(NAN, 1000, 1080));
}

TEST(FrameBounds, RatioConversions)
{
    // The pixel ratio is the frame ratio times height over width: 4/3 * 486 / 720 = 0.9. A zero
    // size or a ratio that is negative or too small gives 1.0 in both directions.
    EXPECT_DOUBLE_EQ(0.9, B::frameToPixelRatio(4.0 / 3.0, 720, 486));
    EXPECT_DOUBLE_EQ(1.0, B::frameToPixelRatio(1.5, 0, 486));
    EXPECT_DOUBLE_EQ(1.0, B::frameToPixelRatio(-2.0, 720, 486));
    EXPECT_DOUBLE_EQ(4.0 / 3.0, B::pixelToFrameRatio(0.9, 720, 486));
    EXPECT_DOUBLE_EQ(1.0, B::pixelToFrameRatio(0.9, 720, 0));
    EXPECT_DOUBLE_EQ(1.0, B::pixelToFrameRatio(0.001, 720, 486));

    const B pal = B::getSDBounds(B::DEFAULT_BOUNDS_PIXEL_SCALE, 720, 576, false);
    EXPECT_NEAR(4.0 / 3.0, pal.getFrameRatio(), 1e-12);
    EXPECT_NEAR(576.0 * 4 / 3 / 720, pal.getPixelRatio(), 1e-12);
    // The getters report 0.0 for empty bounds or a missing pixel count, unlike the static
    // conversions, which fall back to 1.0.
    EXPECT_EQ(0.0, B::getEmptyBounds().getFrameRatio());
    EXPECT_EQ(0.0, B(0, 1080, 0, 0, 16, 9).getPixelRatio());
}

TEST(FrameBounds, DefaultRegionsInBothModes)
{
    // Pixel scale sets the width to pixels / 120 and derives the height from the frame ratio: 720
    // gives 6, and 6 / (4/3) = 4.5. Fit height fixes the height at 9 and derives the width: 9 *
    // 4/3 = 12. Without pixels both modes use 16 by 9.
    struct Case {
        unsigned width, height;
        double pixelRatio;
        B::DefaultBoundsMode mode;
        double sizeX, sizeY;
    } cases[] = {
        {1920, 1080, 1.0, B::DEFAULT_BOUNDS_PIXEL_SCALE, 16, 9},
        {960, 540, 1.0, B::DEFAULT_BOUNDS_PIXEL_SCALE, 8, 4.5},
        {1920, 1080, 1.0, B::DEFAULT_BOUNDS_FIT_HEIGHT, 16, 9},
        {960, 540, 1.0, B::DEFAULT_BOUNDS_FIT_HEIGHT, 16, 9},
        {720, 486, 0.9, B::DEFAULT_BOUNDS_PIXEL_SCALE, 6, 4.5},
        {720, 486, 0.9, B::DEFAULT_BOUNDS_FIT_HEIGHT, 12, 9},
        {720, 486, 0.0, B::DEFAULT_BOUNDS_FIT_HEIGHT, 720.0 / 486 * 9, 9},  // ratio 1.0 used
        {0, 0, 1.0, B::DEFAULT_BOUNDS_PIXEL_SCALE, 16, 9},
        {0, 0, 1.0, B::DEFAULT_BOUNDS_FIT_HEIGHT, 16, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " mode " + std::to_string(c.mode));
        B b(c.width, c.height, c.pixelRatio, c.mode);
        EXPECT_EQ(0.0, b.getCenterX());
        EXPECT_EQ(0.0, b.getCenterY());
        expectSize(b, c.sizeX, c.sizeY);
        // The zero-sized cases have a proper region but no pixels, which makes them invalid.
        EXPECT_EQ(c.width != 0, b.isValid());
    }

    const B def;
    EXPECT_EQ(1920u, def.getWidth());
    expectSize(def, 16, 9);
    expectSize(B::getSDBounds(B::DEFAULT_BOUNDS_FIT_HEIGHT, 720, 486, false), 12, 9);
    expectSize(B::getSDBounds(B::DEFAULT_BOUNDS_PIXEL_SCALE, 720, 486, false), 6, 4.5);
    // The last argument selects a 16:9 frame, so at pixel scale the width stays 6 and the height
    // drops to 6 * 9 / 16 = 3.375.
    expectSize(B::getSDBounds(B::DEFAULT_BOUNDS_FIT_HEIGHT, 720, 576, true), 16, 9);
    expectSize(B::getSDBounds(B::DEFAULT_BOUNDS_PIXEL_SCALE, 720, 576, true), 6, 3.375);

    // A ratio that cannot be represented leaves empty, invalid bounds.
    EXPECT_FALSE(B(1920, 1080, INFINITY, B::DEFAULT_BOUNDS_PIXEL_SCALE).isValid());
    // NaN is replaced by the ratio 1.0, while infinity is not.
    EXPECT_TRUE(B(1920, 1080, NAN, B::DEFAULT_BOUNDS_PIXEL_SCALE) == B(1920, 1080, 1.0, B::DEFAULT_BOUNDS_PIXEL_SCALE));
}

TEST(FrameBounds, Alignment)
{
    // Rounds up to a multiple of 4 with true and of 2 with false; aligned values stay. Heights
    // become even and at least 2.
    EXPECT_EQ(724u, B::alignWidth(721, true));
    EXPECT_EQ(722u, B::alignWidth(721, false));
    EXPECT_EQ(720u, B::alignWidth(720, true));
    EXPECT_EQ(720u, B::alignWidth(720, false));
    EXPECT_EQ(2u, B::alignHeight(0));
    EXPECT_EQ(2u, B::alignHeight(1));
    EXPECT_EQ(486u, B::alignHeight(485));
    EXPECT_EQ(486u, B::alignHeight(486));
}

TEST(FrameBounds, ComparisonsWithinTheTolerance)
{
    const B a(1920, 1080, 0, 0, 16, 9);
    // The tolerance is exclusive: a shift of 0.00008 is equal, 0.0001 is not.
    EXPECT_TRUE(a == B(1920, 1080, 0.00008, 0, 16, 9));
    EXPECT_FALSE(a == B(1920, 1080, 0.0001, 0, 16, 9));
    EXPECT_FALSE(a == B(1921, 1080, 0, 0, 16, 9));
    // Compares the world rectangles alone, so other pixel counts do not matter. Two empty
    // rectangles are equal wherever they lie, and one zero side makes a rectangle empty.
    EXPECT_TRUE(a.isEqualTo(B(1921, 1000, 0, 0, 16, 9)));
    EXPECT_TRUE(B::getEmptyBounds().isEqualTo(B(10, 10, 5, 5, 0, 3)));
    // Centred at 4 and 8 wide, it spans 0 to 8 and touches the right edge. A shift of 0.00005
    // stays within the tolerance, 0.001 does not.
    EXPECT_TRUE(B(10, 10, 4, 0, 8, 9).isIncludedIn(a));
    EXPECT_TRUE(B(10, 10, 4.00005, 0, 8, 9).isIncludedIn(a));
    EXPECT_FALSE(B(10, 10, 4.001, 0, 8, 9).isIncludedIn(a));
    EXPECT_TRUE(B::getEmptyBounds().isIncludedIn(a));
    // 1920 / 16 and 1080 / 9 both give 120 pixels per unit.
    EXPECT_TRUE(a.isSameSamplingRatio(120, 120));
    EXPECT_FALSE(a.isSameSamplingRatio(100, 120));
    EXPECT_EQ(16384u, B::MAX_FRAME_WIDTH());
    EXPECT_EQ(24u, B::MIN_FRAME_HEIGHT());
    EXPECT_DOUBLE_EQ(4.5, B::percentageToWorld(0.5));
}

TEST(FrameBounds, Descriptions)
{
    // A name needs matching pixel counts and a matching world size: one more pixel, or a height of
    // 4.4 instead of 4.5, makes it "Custom". Both default modes lead to the same name.
    struct Case {
        B bounds;
        const char* name;
    } cases[] = {
        {B(), "HD 1080"},
        {B::getHDBounds(1280, 720), "HD 720"},
        {B::getSDBounds(B::DEFAULT_BOUNDS_FIT_HEIGHT, 720, 486, false), "NTSC"},
        {B::getSDBounds(B::DEFAULT_BOUNDS_PIXEL_SCALE, 720, 486, false), "NTSC"},
        {B::getSDBounds(B::DEFAULT_BOUNDS_PIXEL_SCALE, 720, 486, true), "NTSC 16:9"},
        {B(720, 576, 0, 0, 6, 4.5), "PAL"},
        {B::getSDBounds(B::DEFAULT_BOUNDS_FIT_HEIGHT, 720, 576, true), "PAL 16:9"},
        {B(720, 576, 0, 0, 6, 4.4), "Custom"},
        {B(1921, 1080, 0, 0, 16, 9), "Custom"},
    };
    char buffer[64];
    for (const Case& c : cases)
        EXPECT_STREQ(c.name, c.bounds.getDesc(true, buffer, sizeof buffer));

    EXPECT_STREQ("HD 1080: [1920x1080]-(0.00,0.00)-(16.00x9.00)", B().getDesc(false, buffer, 64));
    // The size includes the terminator, so 4 leaves three characters and 1 leaves an empty text.
    EXPECT_STREQ("HD ", B().getDesc(true, buffer, 4));
    EXPECT_STREQ("HD 1080: [", B().getDesc(false, buffer, 11));
    EXPECT_STREQ("", B().getDesc(true, buffer, 1));
    EXPECT_EQ(nullptr, B().getDesc(true, nullptr, 10));
}

TEST(FrameBounds, Grow)
{
    B b;
    // The rectangles span -8 to 8 and 0 to 16, so the union is 24 wide around 4. The density is
    // kept: 24 * 120 = 2880 pixels.
    b.grow(B(1920, 1080, 8, 0, 16, 9));
    EXPECT_EQ(2880u, b.getWidth());
    EXPECT_EQ(1080u, b.getHeight());
    EXPECT_DOUBLE_EQ(4.0, b.getCenterX());
    EXPECT_DOUBLE_EQ(0.0, b.getCenterY());
    expectSize(b, 24, 9);

    B empty = B::getEmptyBounds();
    // Empty bounds take over the other rectangle, and growing by empty bounds changes nothing.
    empty.grow(b);
    EXPECT_TRUE(empty == b);
    B same = b;
    same.grow(B::getEmptyBounds());
    EXPECT_TRUE(same == b);

    // A far-away rectangle: the pixel count saturates instead of wrapping.
    B far(4000000000u, 10, 0, 0, 1, 1);
    // At 4 billion pixels per unit, a union about 1e12 wide needs some 4e21 pixels, so the count
    // stops at the largest 32-bit value.
    far.grow(B(10, 10, 1e12, 0, 1, 1));
    EXPECT_EQ(4294967295u, far.getWidth());
}
