// FrameResolution: the picture of a clip (bounds, pixel format, video scan
// format and colour space), with the byte sizes of a frame, comparisons and
// resizing by factors.
#ifndef VELORIN_IMAGE_FRAMERESOLUTION_H
#define VELORIN_IMAGE_FRAMERESOLUTION_H

#include <cstdint>

#include "ColourSpaceId.h"
#include "PxlTools.h"
#include "bounds.h"

// Any int is a valid value (scan formats arrive as numbers from texts).
enum VideoScanFormat : int {
    VIDEO_SCAN_UNKNOWN = -1,
    VIDEO_SCAN_FIELD_1_FIRST = 0,
    VIDEO_SCAN_FIELD_2_FIRST = 1,
    VIDEO_SCAN_PROGRESSIVE = 2
};

// Bytes of a frame as written by an I/O layer: (width, height, format).
typedef uint64_t (*ResolutionFrameBytesIOCB)(unsigned width, unsigned height, PxlFormat format);
void ResolutionSetFrameBytesIOCB(ResolutionFrameBytesIOCB callback);

class FrameResolution {
public:
    enum MatchType : int {
        MATCH_EXACT = 0,   // same width and height
        MATCH_COVERS = 1,  // at least as large (2 pixels of width to spare)
        MATCH_ANY = 2
    };

    static constexpr double DEF_PIXEL_RATIO = 1.0;

    // 0 x 0 bounds (centre (0, 0), size (16, 9)), no pixel format, no scan
    // format, CS_UNKNOWN: invalid. The two defaults start as the same value.
    static const FrameResolution INVALID_RES;
    static FrameResolution DEFAULT_RES;
    static FrameResolution DEFAULT_PROXY_RES;
    // Replace a default and return its previous value.
    static FrameResolution setDefaultResolution(const FrameResolution& resolution, bool proxy);
    static FrameResolution setDefaultResolutionWithFrameRatio(unsigned width, unsigned height,
                                                              double frameRatio, PxlFormat pixelFormat,
                                                              VideoScanFormat scanFormat, bool proxy);

    constexpr FrameResolution(const FrameBounds& bounds, PxlFormat pixelFormat,
                              VideoScanFormat scanFormat, ColourSpaceId colourSpaceId = ColourSpaceId())
        : _bounds(bounds), _pixelFormat(pixelFormat), _scanFormat(scanFormat),
          _colourSpaceId(colourSpaceId) {}
    FrameResolution(unsigned width, unsigned height, double pixelRatio, PxlFormat pixelFormat,
                    VideoScanFormat scanFormat, ColourSpaceId colourSpaceId = ColourSpaceId());
    FrameResolution(unsigned width, unsigned height, PxlFormat pixelFormat, double frameRatio,
                    VideoScanFormat scanFormat, ColourSpaceId colourSpaceId = ColourSpaceId());
    FrameResolution(unsigned width, unsigned height, PxlFormat pixelFormat, VideoScanFormat scanFormat,
                    ColourSpaceId colourSpaceId = ColourSpaceId());

    const FrameBounds& bounds() const { return _bounds; }
    unsigned width() const { return _bounds.getWidth(); }
    unsigned height() const { return _bounds.getHeight(); }
    PxlFormat pixelFormat() const { return _pixelFormat; }
    VideoScanFormat scanFormat() const { return _scanFormat; }
    ColourSpaceId colourSpaceId() const { return _colourSpaceId; }
    double pixelRatio() const { return _bounds.getPixelRatio(); }
    double frameRatio() const { return _bounds.getFrameRatio(); }

    void setBounds(const FrameBounds& bounds) { _bounds = bounds; }
    void setBounds(unsigned width, unsigned height, double pixelRatio);
    void setPixelFormat(PxlFormat pixelFormat) { _pixelFormat = pixelFormat; }
    void setScanFormat(VideoScanFormat scanFormat) { _scanFormat = scanFormat; }
    void setColourSpaceId(ColourSpaceId colourSpaceId) { _colourSpaceId = colourSpaceId; }
    void setResolution(const FrameBounds& bounds, PxlFormat pixelFormat, VideoScanFormat scanFormat,
                       ColourSpaceId colourSpaceId = ColourSpaceId());
    void setResolution(unsigned width, unsigned height, double pixelRatio, PxlFormat pixelFormat,
                       VideoScanFormat scanFormat, ColourSpaceId colourSpaceId = ColourSpaceId());
    void setResolutionWithFrameRatio(unsigned width, unsigned height, double frameRatio,
                                     PxlFormat pixelFormat, VideoScanFormat scanFormat,
                                     ColourSpaceId colourSpaceId = ColourSpaceId());

    // With scaleRegion the world size follows, so the pixel density stays.
    void changeWidth(unsigned newWidth, bool scaleRegion);
    void changeHeight(unsigned newHeight, bool scaleRegion);
    void changePixelRatio(double pixelRatio);
    // Scales the size (width aligned for the pixel format, height following
    // the aligned width); the world region is kept. Nothing changes for a
    // zero width or factors that are not positive.
    void applyResFactor(double xFactor, double yFactor);

    bool isValid() const;
    bool isMatching(const FrameResolution& other, MatchType type) const;
    bool operator==(const FrameResolution& other) const;
    bool operator!=(const FrameResolution& other) const { return !(*this == other); }
    // Pixel format, line size, height, scan format, then pixel ratio (to
    // 0.001) or colour space.
    bool operator<(const FrameResolution& other) const;
    bool closeEnoughForReformat(const FrameResolution& other) const;
    // Also accepts scan formats that can be edited together, unless
    // KZ_NO_FLEXIBILITY_WITH_SCAN_FORMAT is set.
    bool closeEnoughForEditing(const FrameResolution& other) const;

    uint64_t framePixelSize() const;
    int64_t inc() const;
    int64_t stride() const;
    int64_t size() const;
    // Frame bytes in the buffer (native) format of the pixel format.
    uint64_t frameBufferSize() const;
    uint64_t frameByteSize() const { return frameBufferSize(); }
    // The same in the buffer format's corollary for otherFormat's layout.
    uint64_t frameBufferSize(PxlFormat otherFormat) const;
    uint64_t frameByteSizeIO() const;
    // The larger of the two above, rounded up to whole memory pages.
    uint64_t framePageSize(PxlFormat otherFormat) const;
    uint64_t framePageSize() const;

private:
    int64_t compare(const FrameResolution& other) const;

    FrameBounds _bounds;
    PxlFormat _pixelFormat;
    VideoScanFormat _scanFormat;
    ColourSpaceId _colourSpaceId;
};

#endif
