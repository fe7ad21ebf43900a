// Pixel formats: every in-memory pixel layout the image tools know, described
// by a corollary row (related formats, OpenGL type, name) and a 64-bit
// descriptor word (channels, component slots and bits, byte order, packing).
// Also the two small colour vectors, the YUV matrix names and the registry of
// optional capabilities.
//
// Sizes are computed in unsigned 64-bit arithmetic. Values outside the table
// never fail: they are reported on standard error and treated as PF_UNKNOWN.
#ifndef VELORIN_IMAGE_PXLTOOLS_H
#define VELORIN_IMAGE_PXLTOOLS_H

#include <cstddef>
#include <cstdint>

#include "PxlGl.h"

// Any int is a valid PxlFormat (formats arrive as numbers from texts and
// peers); only the values below have a row of their own.
enum PxlFormat : int {
    PF_UNKNOWN = 0,
    PF_8_MONO = 112,
    PF_8_332 = 113,
    PF_16_MONO_10_BE = 114,
    PF_16_MONO_10_LE = 115,
    PF_16_MONO_12_BE = 116,
    PF_16_MONO_12_LE = 117,
    PF_16_MONO_BE = 118,
    PF_16_MONO_LE = 119,
    PF_16_MONO_FP_BE = 120,
    PF_16_MONO_FP_LE = 121,
    PF_16_5551_BE = 122,
    PF_16_5551_LE = 123,
    PF_24_3x8 = 124,
    PF_32_4x8 = 125,
    PF_32_4x8_LOG = 126,
    PF_32_MONO_BE = 127,
    PF_32_MONO_LE = 128,
    PF_32_MONO_FP_BE = 129,
    PF_32_MONO_FP_LE = 130,
    PF_32_1010102_BE = 131,
    PF_32_1010102_LE = 132,
    PF_32_1010102_LOG_BE = 133,
    PF_32_1010102_LOG_LE = 134,
    PF_36_3x12_KZ = 135,
    PF_48_3x10_BE = 136,
    PF_48_3x10_LE = 137,
    PF_48_3x12_BE = 138,
    PF_48_3x12_LE = 139,
    PF_48_3x16_BE = 140,
    PF_48_3x16_LE = 141,
    PF_48_3x16_FP_BE = 142,
    PF_48_3x16_FP_LE = 143,
    PF_64_4x10_BE = 144,
    PF_64_4x10_LE = 145,
    PF_64_4x12_BE = 146,
    PF_64_4x12_LE = 147,
    PF_64_4x16_BE = 148,
    PF_64_4x16_LE = 149,
    PF_64_4x16_FP_BE = 150,
    PF_64_4x16_FP_LE = 151,
    PF_64_2x32_FP_BE = 152,
    PF_64_2x32_FP_LE = 153,
    PF_96_3x32_BE = 154,
    PF_96_3x32_LE = 155,
    PF_96_3x32_FP_BE = 156,
    PF_96_3x32_FP_LE = 157,
    PF_128_4x32_BE = 158,
    PF_128_4x32_LE = 159,
    PF_128_4x32_FP_BE = 160,
    PF_128_4x32_FP_LE = 161,
    PF_32_1010102_BE_REV = 162,
    PF_32_1010102_LE_REV = 163,
    PF_32_4x8_BGRA = 164,
    PF_64_4x16_BGRX = 165,
    PF_24_3x8_BGR = 166,
    PF_64_4x16_ARGB_BE = 167,
    PF_32_2101010_BE = 168,
    PF_32_4x8_BGRX = 169,
    PF_YUV_V210 = 170,
    PF_YUV_W210 = 171,
    PF_YUV_YV16 = 172,
    PF_YUV_YV12 = 173,
    PF_YUV_UYVY = 174,
    PF_YUV_YUYV = 175,
    PF_32_888222_BGR = 176,
    PF_YUV_W412 = 177,
    PF_YUV_Y210 = 178,
    PF_YUV_V216 = 179,
    PF_YUVA_R4FL = 180,
    PF_64_4x10_BGRX = 181,
    PF_NB = 182,
};

// Column numbers of PxlGetCorollary.
enum PxlCorollary : int {
    PXL_COROLLARY_FORMAT = 0,
    PXL_COROLLARY_MONO = 1,
    PXL_COROLLARY_RGB = 2,
    PXL_COROLLARY_RGBA = 3,
    PXL_COROLLARY_NATIVE = 4,
    PXL_COROLLARY_OGL_TYPE = 5
};

// Descriptor word fields.
enum : uint64_t {
    PXL_KIND_MASK = 0x3,
    PXL_KIND_RGB = 0x0,
    PXL_KIND_YUV = 0x2,
    PXL_LOG = 0x4,
    PXL_LITTLE_ENDIAN = 0x10,
    PXL_FLOAT = 0x20,
    PXL_REVERSED = 0x40,
    PXL_PLANAR = 0x80,
    PXL_LAYOUT_MASK = 0xffff03,
    PXL_LAYOUT_XY = 0x2100,
    PXL_LAYOUT_RGB = 0x42100,
    PXL_LAYOUT_RGBA = 0x842100,
    PXL_LAYOUT_BGRA = 0x812400,
    PXL_LAYOUT_ARGB = 0x184200,
    PXL_LAYOUT_MONO = 0x100000,
    PXL_LAYOUT_YUV_MONO = 0x100002,
    PXL_LAYOUT_YUV = 0x42102
};

// Chroma subsampling ids.
enum : int {
    PXL_CHROMA_422 = 1003,  // horizontal by 2
    PXL_CHROMA_420 = 1004,  // horizontal and vertical by 2
    PXL_CHROMA_411 = 1005   // horizontal by 4
};

// Format queries.
uint64_t PxlGetDescriptor(PxlFormat fmt);
unsigned PxlGetSize(PxlFormat fmt);  // bytes per pixel (36 bits for PF_36_3x12_KZ)
const char* PxlGetFormatName(PxlFormat fmt);
// Writes the name with "%s" into buffer (cut to size) and returns buffer.
const char* PxlGetFormatName(PxlFormat fmt, char* buffer, size_t size);
PxlFormat PxlGetCorollary(PxlFormat fmt, int column);
PxlFormat PxlGetNativeFormat(PxlFormat fmt);
PxlFormat PxlGetCorollaryLike(PxlFormat fmt, PxlFormat model);
bool PxlSameMonoFamily(PxlFormat a, PxlFormat b);
unsigned PxlGetNbChannels(PxlFormat fmt);
bool PxlHasAlpha(PxlFormat fmt);
bool PxlIsBigEndian(PxlFormat fmt);
bool PxlIsFloat(PxlFormat fmt);
bool PxlIsPlanar(PxlFormat fmt);
bool PxlIsRGB(PxlFormat fmt);
bool PxlIsYUV(PxlFormat fmt);
bool PxlIs422(PxlFormat fmt);
bool PxlIs420(PxlFormat fmt);
int PxlGetChromaSubsampling(PxlFormat fmt);

// Component queries of a channel (0 R or V, 1 G or Y, 2 B or U, 3 A or the
// single channel of mono formats); without a channel they apply to
// component slot 0.
unsigned PxlGetComponentBits(PxlFormat fmt, unsigned channel);
unsigned PxlGetComponentBits(PxlFormat fmt);
unsigned PxlGetComponentMax(PxlFormat fmt, unsigned channel);
unsigned PxlGetComponentMax(PxlFormat fmt);
double PxlGetComponentMaxD(PxlFormat fmt, unsigned channel);
double PxlGetComponentMaxD(PxlFormat fmt);
uint64_t PxlGetComponentLevels(PxlFormat fmt, unsigned channel);
uint64_t PxlGetComponentLevels(PxlFormat fmt);
int PxlGetBitDepthId(PxlFormat fmt, unsigned channel);
int PxlGetBitDepthId(PxlFormat fmt);
int PxlGetLayoutId(PxlFormat fmt);

// The format with that many bits per component and channels (1, 3 or 4);
// PF_UNKNOWN when there is none.
PxlFormat PxlFormatFor(unsigned bits, unsigned channels, bool bigEndian, bool isFloat);
PxlFormat PxlGetUnpackedFormat(PxlFormat fmt);
PxlFormat PxlGetExpandedFormat(PxlFormat fmt);
bool PxlNeedsUnpacking(PxlFormat fmt);
int PxlGetOglFormat(PxlFormat fmt);
int PxlGetOglType(PxlFormat fmt);
bool PxlIsChromaPlane(PxlFormat fmt, unsigned plane);

// Sizes in bytes (width and height in pixels).
uint64_t PxlGetRowBytes(PxlFormat fmt, uint64_t width);
uint64_t PxlGetAlignedWidth(PxlFormat fmt, uint64_t width);
uint64_t PxlGetPlaneRowBytes(PxlFormat fmt, uint64_t width, unsigned plane);
uint64_t PxlGetPlaneBytes(PxlFormat fmt, uint64_t width, uint64_t height, unsigned plane);
uint64_t PxlGetFrameBytes(PxlFormat fmt, uint64_t width, uint64_t height);

// Texts. The forms with a buffer write at most size bytes, always
// terminated, and return the buffer. The forms without one return a
// process-wide buffer (not reentrant).
const char* PxlGetDepthText(PxlFormat fmt, char* buffer, size_t size);
const char* PxlGetBitsText(PxlFormat fmt, char* buffer, size_t size);
const char* PxlGetBitsText(PxlFormat fmt);
const char* PxlGetBitsOrderText(PxlFormat fmt);
const char* PxlGetChannelsText(PxlFormat fmt, char* buffer, size_t size);

// YUV matrices.
enum PxlColourSpace : int {
    PCS_UNKNOWN = 0,
    PCS_601 = 1,
    PCS_709 = 2,
    PCS_2020 = 3
};

PxlColourSpace PxlColourSpaceFromString(const char* text);
const char* PxlColourSpaceToString(PxlColourSpace space);
const char* PxlColourSpaceToString(PxlColourSpace space, char* buffer, size_t size);
PxlColourSpace PxlDefaultColourSpace(PxlColourSpace space, unsigned height);

// N float channels, 0 by default.
template <unsigned N>
class PxlChannelVector {
public:
    PxlChannelVector() : _c() {}

    const float* get() const { return _c; }
    // Each channel clamped to [0, 1], times max, plus 0.5, truncated.
    void get(unsigned* out, unsigned max) const
    {
        for (unsigned i = 0; i < N; ++i) {
            double v = _c[i] > 0.0f ? (_c[i] < 1.0f ? _c[i] : 1.0f) : 0.0f;  // NaN gives 0
            out[i] = static_cast<unsigned>(v * max + 0.5);
        }
    }
    void set(const unsigned* in, unsigned max)
    {
        const float scale = 1.0f / static_cast<float>(max);
        for (unsigned i = 0; i < N; ++i)
            _c[i] = static_cast<float>(in[i]) * scale;
    }
    void set(const float* in)
    {
        for (unsigned i = 0; i < N; ++i)
            _c[i] = in[i];
    }
    void scale(float factor)
    {
        for (unsigned i = 0; i < N; ++i)
            _c[i] *= factor;
    }
    bool operator==(const PxlChannelVector& other) const
    {
        for (unsigned i = 0; i < N; ++i) {
            float d = _c[i] - other._c[i];
            if (!(d < 1e-4f && d > -1e-4f))
                return false;
        }
        return true;
    }
    bool operator!=(const PxlChannelVector& other) const { return !(*this == other); }

protected:
    float _c[N];
};

class PxlRGB : public PxlChannelVector<3> {
public:
    PxlRGB() {}
    PxlRGB(float r, float g, float b) { _c[0] = r; _c[1] = g; _c[2] = b; }
    float getR() const { return _c[0]; }
    float getG() const { return _c[1]; }
    float getB() const { return _c[2]; }
    void setR(float v) { _c[0] = v; }
    void setG(float v) { _c[1] = v; }
    void setB(float v) { _c[2] = v; }
};

class PxlRGBA : public PxlChannelVector<4> {
public:
    PxlRGBA() {}
    PxlRGBA(float r, float g, float b, float a) { _c[0] = r; _c[1] = g; _c[2] = b; _c[3] = a; }
    float getR() const { return _c[0]; }
    float getG() const { return _c[1]; }
    float getB() const { return _c[2]; }
    float getA() const { return _c[3]; }
    void setR(float v) { _c[0] = v; }
    void setG(float v) { _c[1] = v; }
    void setB(float v) { _c[2] = v; }
    void setA(float v) { _c[3] = v; }
};

// Answers whether an optional capability (an OpenGL extension) is there.
// The registry constructed last is the current one; destroying it makes the
// default registry current again.
class PxlRegistry {
public:
    PxlRegistry();
    virtual ~PxlRegistry();

    // The default answer: KZ_EXTRA_EXTENSIONS (read once, at the first call)
    // names the extension, followed by a blank, ':', ',' or the end.
    virtual bool isExtraExtension(const char* name);

    // The current registry; the default one when none was made.
    static PxlRegistry* instance();

    PxlRegistry(const PxlRegistry&) = delete;
    PxlRegistry& operator=(const PxlRegistry&) = delete;
};

#endif
