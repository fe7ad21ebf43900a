/*
 * Places images in a world of 16 x 9 units and derives frame and pixel ratios back from that
 * placement. The ratio constructor and getSDBounds both go through getDefaultBoundsRegion, which
 * snaps the frame ratio with getSanitizedFrameAspectRatio and then sizes the region for the chosen
 * mode. Ratios are not stored: the getters compute them from pixel and world size, so changing
 * either size changes them. The equality tests share one tolerance, and getDesc uses operator== to
 * find a name in a fixed table of formats.
 */
#include "bounds.h"

#include <cmath>
#include <cstdio>
#include <algorithm>

#include "imageMath.h"
#include "macros.h"

namespace {

unsigned s_maxWidth = 16384;
unsigned s_maxHeight = 16384;

constexpr double RATIO_16_9 = 16.0 / 9.0;
constexpr double RATIO_4_3 = 4.0 / 3.0;
constexpr double RATIO_15_11 = 15.0 / 11.0;

bool near(double a, double b)
{
    // At 120 pixels per world unit the tolerance is about 0.01 pixel. NaN on either side compares
    // as different.
    return std::fabs(a - b) <= FrameBounds::TOLERANCE;
}

}  // namespace

unsigned FrameBounds::MAX_FRAME_WIDTH()
{
    return s_maxWidth;
}

unsigned FrameBounds::MAX_FRAME_HEIGHT()
{
    return s_maxHeight;
}

void FrameBounds::MAX_FRAME_WIDTH(unsigned width)
{
    s_maxWidth = width;
}

void FrameBounds::MAX_FRAME_HEIGHT(unsigned height)
{
    s_maxHeight = height;
}

FrameBounds::FrameBounds(unsigned width, unsigned height, double pixelRatio, DefaultBoundsMode mode)
    : _width(width), _height(height), _centerX(0.0), _centerY(0.0), _sizeX(16.0), _sizeY(9.0)
{
    // This test and the negated one below are written so that NaN takes the fallback too. A zero
    // width makes fr 0, which also becomes 1.0.
    const double pr = pixelRatio > 0.001 ? pixelRatio : 1.0;
    double fr = height ? width * pr / height : 1.0;
    if (!(fr > 0.01))
        fr = 1.0;
    getDefaultBoundsRegion(mode, width, height, fr, _centerX, _centerY, _sizeX, _sizeY);
}

void FrameBounds::setBounds(unsigned width, unsigned height, double centerX, double centerY,
                            double sizeX, double sizeY)
{
    _width = width;
    _height = height;
    _centerX = centerX;
    _centerY = centerY;
    _sizeX = sizeX;
    _sizeY = sizeY;
}

bool FrameBounds::operator==(const FrameBounds& other) const
{
    return _width == other._width && _height == other._height && near(_centerX, other._centerX) &&
           near(_centerY, other._centerY) && near(_sizeX, other._sizeX) && near(_sizeY, other._sizeY);
}

bool FrameBounds::isEqualTo(const FrameBounds& other) const
{
    // Two empty regions match whatever their centres are.
    if (isEmpty() && other.isEmpty())
        return true;
    return near(_centerX, other._centerX) && near(_centerY, other._centerY) &&
           near(_sizeX, other._sizeX) && near(_sizeY, other._sizeY);
}

bool FrameBounds::isEmpty() const
{
    // One flat side is enough, and negative sizes count as empty. The ratio getters rely on this
    // before they divide by _sizeY.
    return _sizeX <= TOLERANCE || _sizeY <= TOLERANCE;
}

bool FrameBounds::isValid() const
{
    return _width != 0 && _height != 0 && !isEmpty();
}

bool FrameBounds::isIncludedIn(const FrameBounds& other) const
{
    if (isEmpty())
        return true;
    return _centerX - _sizeX / 2 >= other._centerX - other._sizeX / 2 - TOLERANCE &&
           _centerY - _sizeY / 2 >= other._centerY - other._sizeY / 2 - TOLERANCE &&
           _centerX + _sizeX / 2 <= other._centerX + other._sizeX / 2 + TOLERANCE &&
           _centerY + _sizeY / 2 <= other._centerY + other._sizeY / 2 + TOLERANCE;
}

bool FrameBounds::isSameSamplingRatio(double xRatio, double yRatio) const
{
    // The ratios are pixels per world unit: 120 over 16 units gives 1920. Comparing as doubles
    // lets a huge or NaN ratio simply fail to match, with no conversion to an integer.
    return std::trunc(xRatio * _sizeX + 0.5) == static_cast<double>(_width) &&
           std::trunc(yRatio * _sizeY + 0.5) == static_cast<double>(_height);
}

double FrameBounds::getFrameRatio() const
{
    if (isEmpty()) {
        KZ_DEV_ASSERT(!"Invalid Bounds");
        return 0.0;
    }
    return _sizeX / _sizeY;
}

double FrameBounds::getPixelRatio() const
{
    if (_width == 0 || _height == 0 || isEmpty()) {
        KZ_DEV_ASSERT(!"Invalid Bounds");
        return 0.0;
    }
    // For example, 720 x 486 pixels shown at 12 x 9 units give 486 * 12 / (720 * 9) = 0.9.
    return _height * _sizeX / (static_cast<double>(_width) * _sizeY);
}

double FrameBounds::frameToPixelRatio(double frameRatio, unsigned width, unsigned height)
{
    if (width == 0)
        return 1.0;
    // NaN and results not above 0.001 become 1.0, but positive infinity passes through.
    const double pr = height * frameRatio / width;
    return pr > 0.001 ? pr : 1.0;
}

double FrameBounds::pixelToFrameRatio(double pixelRatio, unsigned width, unsigned height)
{
    if (height == 0)
        return 1.0;
    const double fr = width * pixelRatio / height;
    return fr > 0.01 ? fr : 1.0;
}

double FrameBounds::getSanitizedFrameAspectRatio(double frameRatio, unsigned width, unsigned height)
{
    if (width == 0 || height == 0 || std::fabs(frameRatio) < 0.01) {
        KZ_DEV_ASSERT(!"Invalid width, height or frame aspect ratio");
        return frameRatio;
    }
    // These ratios are tried before the integer test, so a rounded 1.78 becomes exactly 16/9
    // whatever the pixel size.
    if (std::fabs(frameRatio - RATIO_16_9) < 0.01)
        return RATIO_16_9;
    if (std::fabs(frameRatio - RATIO_4_3) < 0.01)
        return RATIO_4_3;
    if (width == 720 && height == 480 && std::fabs(frameRatio - RATIO_15_11) < 0.01)
        return RATIO_15_11;
    // Near an integer pixel ratio: that ratio exactly. Kept in floating point
    // (the ratio may be huge, infinite or NaN).
    const double pr = frameToPixelRatio(frameRatio, width, height);
    // For 720 x 486 and 1.4815, pr is about 1.00001 and the result is exactly 720/486. A negative
    // or NaN frame ratio arrives as pr 1.0 and comes back as the ratio for square pixels; positive
    // infinity fails the test and is returned unchanged.
    const double nearest = std::trunc(pr + 0.5);
    if (std::fabs(pr - nearest) < 0.001)
        return pixelToFrameRatio(nearest, width, height);
    return frameRatio;
}

void FrameBounds::getDefaultBoundsRegion(DefaultBoundsMode mode, unsigned width, unsigned height,
                                         double frameRatio, double& centerX, double& centerY,
                                         double& sizeX, double& sizeY)
{
    // All four outputs are set before the early return, so callers may pass uninitialised
    // variables, as getSDBounds does.
    centerX = 0.0;
    centerY = 0.0;
    sizeX = 16.0;
    sizeY = 9.0;
    if (width == 0 || height == 0 || std::fabs(frameRatio) < 0.01)
        return;
    const double fr = getSanitizedFrameAspectRatio(frameRatio, width, height);
    if (mode == DEFAULT_BOUNDS_FIT_HEIGHT) {
        sizeX = fr * 9.0;
    } else {
        const double pr = frameToPixelRatio(fr, width, height);
        // height / pr is the line count with square pixels, and 1080 such lines are 9 units. 720 x
        // 486 at 4/3 has pr 0.9, so 540 lines give a height of 4.5 and a width of 6; fit-height
        // gives 12 x 9.
        sizeY = height / pr / 1080.0 * 9.0;
        sizeX = sizeY * fr;
    }
}

FrameBounds FrameBounds::getSDBounds(DefaultBoundsMode mode, unsigned width, unsigned height, bool wide)
{
    double cx, cy, sx, sy;
    getDefaultBoundsRegion(mode, width, height, wide ? RATIO_16_9 : RATIO_4_3, cx, cy, sx, sy);
    return FrameBounds(width, height, cx, cy, sx, sy);
}

FrameBounds FrameBounds::getHDBounds(unsigned width, unsigned height)
{
    return FrameBounds(width, height, 0.0, 0.0, 16.0, 9.0);
}

FrameBounds FrameBounds::getEmptyBounds()
{
    return FrameBounds(0, 0, 0.0, 0.0, 0.0, 0.0);
}

double FrameBounds::percentageToWorld(double fraction)
{
    return fraction * 9.0;
}

unsigned FrameBounds::alignWidth(unsigned width, bool toFour)
{
    const unsigned m = toFour ? 4u : 2u;
    // Adding m - 1 before the division rounds up: 1918 with m = 4 gives 1921 / 4 * 4 = 1920.
    // Unlike in alignHeight, 0 stays 0.
    return (width + m - 1) / m * m;
}

unsigned FrameBounds::alignHeight(unsigned height)
{
    if (height < 2)
        return 2;
    return (height + 1) / 2 * 2;
}

void FrameBounds::grow(const FrameBounds& other)
{
    if (isEmpty()) {
        if (&other != this)
            *this = other;
        return;
    }
    if (other.isEmpty())
        return;
    const double left = std::min(_centerX - _sizeX / 2, other._centerX - other._sizeX / 2);
    const double right = std::max(_centerX + _sizeX / 2, other._centerX + other._sizeX / 2);
    const double bottom = std::min(_centerY - _sizeY / 2, other._centerY - other._sizeY / 2);
    const double top = std::max(_centerY + _sizeY / 2, other._centerY + other._sizeY / 2);
    // The pixel counts must be computed while _sizeX and _sizeY still hold the old size. 1920
    // pixels over -8 to 8, joined with a region from 0 to 16, span 24 units: 2880 pixels, centre
    // 4. The other's pixel size plays no part.
    _width = ImageMath::toUnsigned(std::floor(_width * (right - left) / _sizeX + 0.5));
    _height = ImageMath::toUnsigned(std::floor(_height * (top - bottom) / _sizeY + 0.5));
    _sizeX = right - left;
    _sizeY = top - bottom;
    _centerX = (left + right) / 2;
    _centerY = (bottom + top) / 2;
}

namespace {

struct Reference {
    FrameBounds bounds;
    const char* name;
};

const Reference* references(size_t& count)
{
    typedef FrameBounds B;
    // Built once, on the first call. SD formats appear once for each mode, because the modes place
    // the same pixels differently and operator== compares the placement too.
    static const Reference refs[] = {
        {B::getHDBounds(1920, 1080), "HD 1080"},
        {B::getHDBounds(1280, 720), "HD 720"},
        {B::getSDBounds(B::DEFAULT_BOUNDS_FIT_HEIGHT, 720, 486, false), "NTSC"},
        {B::getSDBounds(B::DEFAULT_BOUNDS_PIXEL_SCALE, 720, 486, false), "NTSC"},
        {B::getSDBounds(B::DEFAULT_BOUNDS_FIT_HEIGHT, 720, 486, true), "NTSC 16:9"},
        {B::getSDBounds(B::DEFAULT_BOUNDS_PIXEL_SCALE, 720, 486, true), "NTSC 16:9"},
        {B::getSDBounds(B::DEFAULT_BOUNDS_FIT_HEIGHT, 720, 576, false), "PAL"},
        {B::getSDBounds(B::DEFAULT_BOUNDS_PIXEL_SCALE, 720, 576, false), "PAL"},
        {B::getSDBounds(B::DEFAULT_BOUNDS_FIT_HEIGHT, 720, 576, true), "PAL 16:9"},
        {B::getSDBounds(B::DEFAULT_BOUNDS_PIXEL_SCALE, 720, 576, true), "PAL 16:9"},
    };
    count = sizeof(refs) / sizeof(refs[0]);
    return refs;
}

}  // namespace

char* FrameBounds::getDesc(bool nameOnly, char* buffer, size_t bufferSize) const
{
    if (!buffer)
        return nullptr;
    if (bufferSize == 0)
        return buffer;
    size_t count = 0;
    const Reference* refs = references(count);
    const char* name = "Custom";
    for (size_t i = 0; i < count; ++i) {
        // Pixel size alone does not earn a name: 1920 x 1080 with a moved centre stays "Custom".
        if (refs[i].bounds == *this) {
            name = refs[i].name;
            break;
        }
    }
    if (nameOnly)
        std::snprintf(buffer, bufferSize, "%s", name);
    else
        std::snprintf(buffer, bufferSize, "%s: [%ux%u]-(%.2f,%.2f)-(%.2fx%.2f)", name, _width, _height,
                      _centerX, _centerY, _sizeX, _sizeY);
    return buffer;
}
