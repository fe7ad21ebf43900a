// FrameBounds: an image's size in pixels and its placement in a world space
// whose reference frame is 16 units wide and 9 units high. From the two come
// the frame aspect ratio (width over height as shown) and the pixel aspect
// ratio. World values compare within a small tolerance.
#ifndef VELORIN_IMAGE_BOUNDS_H
#define VELORIN_IMAGE_BOUNDS_H

#include <cstddef>

class FrameBounds {
public:
    enum DefaultBoundsMode : int {
        // The image is 9 units high and as wide as its frame ratio makes it.
        DEFAULT_BOUNDS_FIT_HEIGHT = 0,
        // The world size follows the pixel size: 120 pixels of width per
        // unit (1920 pixels are 16 units); the height follows the frame ratio.
        DEFAULT_BOUNDS_PIXEL_SCALE = 1
    };

    static constexpr double TOLERANCE = 8.7890625e-05;

    static unsigned MIN_FRAME_WIDTH() { return 24; }
    static unsigned MIN_FRAME_HEIGHT() { return 24; }
    // Limits offered to callers (16384 at start); nothing here enforces them.
    static unsigned MAX_FRAME_WIDTH();
    static unsigned MAX_FRAME_HEIGHT();
    static void MAX_FRAME_WIDTH(unsigned width);
    static void MAX_FRAME_HEIGHT(unsigned height);
    static double REFERENCE_FRAME_SIZEX_WCU() { return 16.0; }
    static double REFERENCE_FRAME_SIZEY_WCU() { return 9.0; }

    // 1920 x 1080, centre (0, 0), size (16, 9).
    constexpr FrameBounds()
        : _width(1920), _height(1080), _centerX(0.0), _centerY(0.0), _sizeX(16.0), _sizeY(9.0) {}
    constexpr FrameBounds(unsigned width, unsigned height, double centerX, double centerY,
                          double sizeX, double sizeY)
        : _width(width), _height(height), _centerX(centerX), _centerY(centerY), _sizeX(sizeX),
          _sizeY(sizeY) {}
    // The default world region of an image of that size and pixel ratio
    // (1.0 when the ratio is not above 0.001).
    FrameBounds(unsigned width, unsigned height, double pixelRatio, DefaultBoundsMode mode);

    void setBounds(unsigned width, unsigned height, double centerX, double centerY, double sizeX,
                   double sizeY);

    unsigned getWidth() const { return _width; }
    unsigned getHeight() const { return _height; }
    double getCenterX() const { return _centerX; }
    double getCenterY() const { return _centerY; }
    double getSizeX() const { return _sizeX; }
    double getSizeY() const { return _sizeY; }
    void setWidth(unsigned width) { _width = width; }
    void setHeight(unsigned height) { _height = height; }
    void setCenterX(double v) { _centerX = v; }
    void setCenterY(double v) { _centerY = v; }
    void setSizeX(double v) { _sizeX = v; }
    void setSizeY(double v) { _sizeY = v; }

    // Same pixel size and world values within the tolerance.
    bool operator==(const FrameBounds& other) const;
    bool operator!=(const FrameBounds& other) const { return !(*this == other); }
    // Both empty, or the world values within the tolerance (sizes ignored).
    bool isEqualTo(const FrameBounds& other) const;
    bool isEmpty() const;
    bool isValid() const;
    // The world rectangle lies inside the other's, widened by the tolerance.
    bool isIncludedIn(const FrameBounds& other) const;
    bool isSameSamplingRatio(double xRatio, double yRatio) const;

    // 0.0 for empty bounds (a development check).
    double getFrameRatio() const;
    double getPixelRatio() const;

    static double frameToPixelRatio(double frameRatio, unsigned width, unsigned height);
    static double pixelToFrameRatio(double pixelRatio, unsigned width, unsigned height);
    // Snaps ratios near 16/9, 4/3, 15/11 (720 x 480 only) or near an integer
    // pixel ratio to the exact value.
    static double getSanitizedFrameAspectRatio(double frameRatio, unsigned width, unsigned height);
    static void getDefaultBoundsRegion(DefaultBoundsMode mode, unsigned width, unsigned height,
                                       double frameRatio, double& centerX, double& centerY,
                                       double& sizeX, double& sizeY);
    static FrameBounds getSDBounds(DefaultBoundsMode mode, unsigned width, unsigned height, bool wide);
    static FrameBounds getHDBounds(unsigned width, unsigned height);
    static FrameBounds getEmptyBounds();
    // A fraction of the frame height in world units.
    static double percentageToWorld(double fraction);

    // Up to a multiple of 4 (toFour) or 2.
    static unsigned alignWidth(unsigned width, bool toFour);
    // Up to an even number, at least 2.
    static unsigned alignHeight(unsigned height);

    // Becomes the union of both world rectangles, at the same pixel density.
    void grow(const FrameBounds& other);

    // "HD 1080", "HD 720", "NTSC", "NTSC 16:9", "PAL", "PAL 16:9" or
    // "Custom"; with nameOnly false followed by the size, centre and world
    // size. Cut to bufferSize (terminated); returns buffer.
    char* getDesc(bool nameOnly, char* buffer, size_t bufferSize) const;

private:
    unsigned _width;
    unsigned _height;
    double _centerX;
    double _centerY;
    double _sizeX;
    double _sizeY;
};

#endif
