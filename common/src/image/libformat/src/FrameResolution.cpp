/*
 * Holds a frame's bounds, pixel format, scan format and colour space as one value, and derives
 * comparisons and memory sizes from them. Constructors and setters build the bounds from width,
 * height and a pixel ratio, converting a frame ratio first where one is given. The size queries
 * pass the format and the dimensions to the pixel format functions, and the page size also takes
 * in what an installed callback reports. Process-wide state consists of the two default
 * resolutions, that callback and one environment setting.
 */
#include "FrameResolution.h"

#include <atomic>
#include <cmath>

#include "CoSystem.h"
#include "imageMath.h"
#include "macros.h"
#include "osEnv.h"

// All three start as constant values, ready before any code runs.
const FrameResolution FrameResolution::INVALID_RES(FrameBounds(0, 0, 0.0, 0.0, 16.0, 9.0), PF_UNKNOWN,
                                                   VIDEO_SCAN_UNKNOWN, ColourSpaceId());
// Starts with the same values as INVALID_RES, so isValid() is false until a default has been set.
// The defaults are plain objects without a lock, so callers must not replace one while another
// thread reads it.
FrameResolution FrameResolution::DEFAULT_RES(FrameBounds(0, 0, 0.0, 0.0, 16.0, 9.0), PF_UNKNOWN,
                                             VIDEO_SCAN_UNKNOWN, ColourSpaceId());
FrameResolution FrameResolution::DEFAULT_PROXY_RES(FrameBounds(0, 0, 0.0, 0.0, 16.0, 9.0), PF_UNKNOWN,
                                                   VIDEO_SCAN_UNKNOWN, ColourSpaceId());

namespace {

// Atomic, so the callback can be installed while other threads ask for sizes. Null means that none
// is installed.
std::atomic<ResolutionFrameBytesIOCB> s_frameBytesIO{nullptr};

// KZ_NO_FLEXIBILITY_WITH_SCAN_FORMAT set (any value), read once.
bool noScanFormatFlexibility()
{
    // The first caller initialises the static, so the variable must be set before the first
    // closeEnoughForEditing() call; later changes go unnoticed.
    static const bool strict = Velorin::OsEnv::getVariable("KZ_NO_FLEXIBILITY_WITH_SCAN_FORMAT") != nullptr;
    return strict;
}

// Used for all bounds that this code builds from a width, a height and a pixel ratio.
constexpr FrameBounds::DefaultBoundsMode PIXEL_SCALE = FrameBounds::DEFAULT_BOUNDS_PIXEL_SCALE;

}  // namespace

// Passing null removes the callback, and frameByteSizeIO() then returns 0.
void ResolutionSetFrameBytesIOCB(ResolutionFrameBytesIOCB callback)
{
    s_frameBytesIO.store(callback);
}

// Returns the replaced default so that a caller can restore it later. The copy must be made before
// the assignment, because target refers to the static object itself.
FrameResolution FrameResolution::setDefaultResolution(const FrameResolution& resolution, bool proxy)
{
    FrameResolution& target = proxy ? DEFAULT_PROXY_RES : DEFAULT_RES;
    FrameResolution previous = target;
    target = resolution;
    return previous;
}

// As setDefaultResolution(), but takes the proportions of the whole frame instead of those of a
// pixel.
FrameResolution FrameResolution::setDefaultResolutionWithFrameRatio(unsigned width, unsigned height,
                                                                    double frameRatio,
                                                                    PxlFormat pixelFormat,
                                                                    VideoScanFormat scanFormat, bool proxy)
{
    FrameResolution& target = proxy ? DEFAULT_PROXY_RES : DEFAULT_RES;
    FrameResolution previous = target;
    target.setResolutionWithFrameRatio(width, height, frameRatio, pixelFormat, scanFormat);
    return previous;
}

FrameResolution::FrameResolution(unsigned width, unsigned height, double pixelRatio,
                                 PxlFormat pixelFormat, VideoScanFormat scanFormat,
                                 ColourSpaceId colourSpaceId)
    : _bounds(width, height, pixelRatio, PIXEL_SCALE), _pixelFormat(pixelFormat),
      _scanFormat(scanFormat), _colourSpaceId(colourSpaceId)
{
}

// The third parameter tells the constructors apart: a double there is a pixel ratio, whereas a
// pixel format there followed by a double means a frame ratio, which is converted for these
// dimensions.
FrameResolution::FrameResolution(unsigned width, unsigned height, PxlFormat pixelFormat,
                                 double frameRatio, VideoScanFormat scanFormat,
                                 ColourSpaceId colourSpaceId)
    : _bounds(width, height, FrameBounds::frameToPixelRatio(frameRatio, width, height), PIXEL_SCALE),
      _pixelFormat(pixelFormat), _scanFormat(scanFormat), _colourSpaceId(colourSpaceId)
{
}

// Without a ratio the pixels are square.
FrameResolution::FrameResolution(unsigned width, unsigned height, PxlFormat pixelFormat,
                                 VideoScanFormat scanFormat, ColourSpaceId colourSpaceId)
    : _bounds(width, height, 1.0, PIXEL_SCALE), _pixelFormat(pixelFormat), _scanFormat(scanFormat),
      _colourSpaceId(colourSpaceId)
{
}

// Builds the bounds anew, so nothing of the old ones is carried over; pixel format, scan format
// and colour space stay.
void FrameResolution::setBounds(unsigned width, unsigned height, double pixelRatio)
{
    _bounds = FrameBounds(width, height, pixelRatio, PIXEL_SCALE);
}

void FrameResolution::setResolution(const FrameBounds& bounds, PxlFormat pixelFormat,
                                    VideoScanFormat scanFormat, ColourSpaceId colourSpaceId)
{
    *this = FrameResolution(bounds, pixelFormat, scanFormat, colourSpaceId);
}

void FrameResolution::setResolution(unsigned width, unsigned height, double pixelRatio,
                                    PxlFormat pixelFormat, VideoScanFormat scanFormat,
                                    ColourSpaceId colourSpaceId)
{
    *this = FrameResolution(width, height, pixelRatio, pixelFormat, scanFormat, colourSpaceId);
}

// Passes the format before the ratio, unlike its own parameter list, to select the constructor
// that reads the number as a frame ratio. In the other order it would be taken as a pixel ratio.
void FrameResolution::setResolutionWithFrameRatio(unsigned width, unsigned height, double frameRatio,
                                                  PxlFormat pixelFormat, VideoScanFormat scanFormat,
                                                  ColourSpaceId colourSpaceId)
{
    *this = FrameResolution(width, height, pixelFormat, frameRatio, scanFormat, colourSpaceId);
}

void FrameResolution::changeWidth(unsigned newWidth, bool scaleRegion)
{
    if (scaleRegion) {
        KZ_DEV_ASSERT(_bounds.isValid() && (newWidth >= 1));
        // A width of 0 has no proportion to scale by and would be a division by zero, so the
        // region keeps its size.
        if (_bounds.getWidth() != 0)
            _bounds.setSizeX(_bounds.getSizeX() * newWidth / _bounds.getWidth());
    }
    _bounds.setWidth(newWidth);
}

// The vertical counterpart of changeWidth(), with the same order of steps: going from 1080 to 540
// turns a size of 9.0 into 4.5.
void FrameResolution::changeHeight(unsigned newHeight, bool scaleRegion)
{
    if (scaleRegion) {
        KZ_DEV_ASSERT(_bounds.isValid() && (newHeight >= 1));
        if (_bounds.getHeight() != 0)
            _bounds.setSizeY(_bounds.getSizeY() * newHeight / _bounds.getHeight());
    }
    _bounds.setHeight(newHeight);
}

// Keeps the pixel counts but rebuilds everything else in the bounds from the new ratio.
void FrameResolution::changePixelRatio(double pixelRatio)
{
    _bounds = FrameBounds(width(), height(), pixelRatio, PIXEL_SCALE);
}

// Scales the pixel counts by the two factors, with alignment. The height is derived from the
// aligned width and not directly from yFactor, so what alignment does to the width carries over to
// the height.
void FrameResolution::applyResFactor(double xFactor, double yFactor)
{
    const unsigned oldWidth = width();
    const unsigned oldHeight = height();
    // Written as !(x > 0.0) so that NaN is refused along with zero and negative factors. A width
    // of 0 would be a divisor below. In all these cases the resolution stays unchanged.
    if (oldWidth == 0 || !(xFactor > 0.0) || !(yFactor > 0.0))
        return;
    // Lifts products that rounding left just under a whole number: 959.99999 would otherwise be
    // floored to 959 instead of 960.
    const double epsilon = static_cast<double>(0.0001f);
    // True for formats whose components go up to 255; only these ask alignWidth() for the toFour
    // alignment.
    const bool toFour = PxlGetComponentMax(_pixelFormat) == 255;
    const unsigned newWidth = FrameBounds::alignWidth(
        ImageMath::toUnsigned(std::floor(oldWidth * xFactor + epsilon)), toFour);
    // For 1920x1080 and factors of 0.5, a new width of 960 gives 960 * 0.5 / 1920 / 0.5 * 1080 =
    // 540 before alignment.
    const unsigned newHeight = FrameBounds::alignHeight(ImageMath::toUnsigned(
        std::floor(newWidth * yFactor / oldWidth / xFactor * oldHeight + epsilon)));
    _bounds.setWidth(newWidth);
    _bounds.setHeight(newHeight);
}

// The colour space is not consulted, so a resolution with an unknown one can still be valid.
bool FrameResolution::isValid() const
{
    return _bounds.isValid() && _pixelFormat != PF_UNKNOWN && _scanFormat != VIDEO_SCAN_UNKNOWN;
}

// An invalid resolution on either side matches nothing, not even with MATCH_ANY.
bool FrameResolution::isMatching(const FrameResolution& other, MatchType type) const
{
    if (!isValid() || !other.isValid())
        return false;
    switch (type) {
    case MATCH_EXACT: return width() == other.width() && height() == other.height();
    case MATCH_COVERS:
        // The width may fall short by two pixels, the height by none: 1918 covers 1920, 1917 does
        // not. The sum is made in 64 bits so that it cannot wrap for very large widths.
        return uint64_t(width()) + 2 >= other.width() && height() >= other.height();
    case MATCH_ANY: return true;
    default: return false;
    }
}

bool FrameResolution::operator==(const FrameResolution& other) const
{
    return _bounds == other._bounds && _pixelFormat == other._pixelFormat &&
           _scanFormat == other._scanFormat && _colourSpaceId == other._colourSpaceId;
}

// Orders by pixel format, row bytes, height, scan format and colour space, in that sequence. Only
// the sign of the result has a meaning. Colour space ids of names registered at run time depend on
// the order of registration, so that part of the order can differ between runs.
int64_t FrameResolution::compare(const FrameResolution& other) const
{
    if (_pixelFormat != other._pixelFormat)
        return int64_t(_pixelFormat) - int64_t(other._pixelFormat);
    const uint64_t line = PxlGetRowBytes(_pixelFormat, width());
    const uint64_t otherLine = PxlGetRowBytes(other._pixelFormat, other.width());
    // The row sizes are unsigned, so they are compared rather than subtracted; a difference could
    // wrap.
    if (line != otherLine)
        return line < otherLine ? -1 : 1;
    // Converting before the subtraction keeps the sign: 720 against 1080 gives -360.
    if (height() != other.height())
        return int64_t(height()) - int64_t(other.height());
    if (_scanFormat != other._scanFormat)
        return int64_t(_scanFormat) - int64_t(other._scanFormat);
    // The pixel ratio decides only when the colour spaces are equal. Truncation drops small
    // differences: 1.0 against 1.0005 gives -0.5 and so 0, while 1.0 against 1.5 gives -500 and so
    // -1.
    if (_colourSpaceId == other._colourSpaceId) {
        // Pixel ratios closer than 0.001 compare equal.
        const double d = std::trunc((pixelRatio() - other.pixelRatio()) * 1000.0);
        return d < 0 ? -1 : (d > 0 ? 1 : 0);
    }
    return int64_t(_colourSpaceId.getId()) - int64_t(other._colourSpaceId.getId());
}

bool FrameResolution::operator<(const FrameResolution& other) const
{
    return compare(other) < 0;
}

// Equality without the colour space.
bool FrameResolution::closeEnoughForReformat(const FrameResolution& other) const
{
    return _bounds == other._bounds && _pixelFormat == other._pixelFormat &&
           _scanFormat == other._scanFormat;
}

// Bounds and pixel format must be equal in either mode. The environment setting decides whether
// the scan formats must be equal too or just not have opposite field orders.
bool FrameResolution::closeEnoughForEditing(const FrameResolution& other) const
{
    if (noScanFormatFlexibility())
        return closeEnoughForReformat(other);
    if (!(_bounds == other._bounds) || _pixelFormat != other._pixelFormat)
        return false;
    // Only field 1 first against field 2 first cannot be edited together.
    const bool fieldOrders = (_scanFormat == VIDEO_SCAN_FIELD_1_FIRST && other._scanFormat == VIDEO_SCAN_FIELD_2_FIRST) ||
                             (_scanFormat == VIDEO_SCAN_FIELD_2_FIRST && other._scanFormat == VIDEO_SCAN_FIELD_1_FIRST);
    return !fieldOrders;
}

// Widened before multiplying, since 70000 x 70000 is 4,900,000,000 and does not fit in 32 bits.
uint64_t FrameResolution::framePixelSize() const
{
    return uint64_t(width()) * height();
}

int64_t FrameResolution::inc() const
{
    return PxlGetSize(_pixelFormat);
}

int64_t FrameResolution::stride() const
{
    return static_cast<int64_t>(PxlGetRowBytes(_pixelFormat, width()));
}

int64_t FrameResolution::size() const
{
    return static_cast<int64_t>(PxlGetFrameBytes(_pixelFormat, width(), height()));
}

// Counts the frame in the native counterpart of the pixel format, so the result can differ from
// size().
uint64_t FrameResolution::frameBufferSize() const
{
    return PxlGetFrameBytes(PxlGetNativeFormat(_pixelFormat), width(), height());
}

// The buffer format is derived from the native format and otherFormat together; the dimensions
// remain those of this resolution.
uint64_t FrameResolution::frameBufferSize(PxlFormat otherFormat) const
{
    const PxlFormat buffer = PxlGetCorollaryLike(PxlGetNativeFormat(_pixelFormat), otherFormat);
    return PxlGetFrameBytes(buffer, width(), height());
}

uint64_t FrameResolution::frameByteSizeIO() const
{
    // Loaded once into a local, so the null test and the call use the same pointer even if another
    // thread replaces the callback in between.
    ResolutionFrameBytesIOCB callback = s_frameBytesIO.load();
    return callback ? callback(width(), height(), _pixelFormat) : 0;
}

// Takes the larger of the I/O size and the buffer size, so that either fits, and rounds it up to
// whole pages. With pages of 4096 bytes, 10000 becomes 12288 and 8192 stays. Without a callback
// the I/O size is 0 and the buffer size decides.
uint64_t FrameResolution::framePageSize(PxlFormat otherFormat) const
{
    const uint64_t io = frameByteSizeIO();
    const uint64_t buffer = frameBufferSize(otherFormat);
    const uint64_t bytes = io > buffer ? io : buffer;
    const uint64_t page = static_cast<uint64_t>(Velorin::CoSystem::getPageSize());
    // A page size of 0 skips the rounding, which would divide by it.
    return page ? (bytes + page - 1) / page * page : bytes;
}

uint64_t FrameResolution::framePageSize() const
{
    return framePageSize(_pixelFormat);
}
