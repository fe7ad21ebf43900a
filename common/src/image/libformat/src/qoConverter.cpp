/*
 * Converts frame resolutions and converter settings to and from comma-separated texts.
 * parseFrameResolution splits a text and applies its fields in order, through the small setters,
 * to an existing FrameResolution, so trailing fields left out keep their earlier values.
 * toFrameResolution starts from a default that is itself parsed once, from an environment variable
 * or a built-in text. The writers use the field order of the parsers, so their output can be read
 * again.
 */
#include "qoConverter.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "macros.h"
#include "osEnv.h"

namespace {

// The fields of a comma-separated text; empty fields are dropped.
std::vector<std::string> splitAtCommas(const char* text)
{
    std::vector<std::string> fields;
    const char* p = text;
    // Dropping an empty field moves the later ones forward: in "1920,,24" the 24 becomes the
    // second field.
    while (*p) {
        const char* end = std::strchr(p, ',');
        const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (length)
            fields.emplace_back(p, length);
        p += length;
        if (*p == ',')
            ++p;
    }
    return fields;
}

// A ratio read from a text, in single precision (out of range: infinite).
float ratioFromText(const char* text)
{
    // atof gives 0 for text that is not a number. The range tests precede the cast because
    // converting an out-of-range double to float is undefined.
    const double value = std::atof(text);
    if (value > FLT_MAX)
        return INFINITY;
    if (value < -FLT_MAX)
        return -INFINITY;
    return static_cast<float>(value);
}

// The entry with the null name must stay last: the search in parseFrameResolution stops only there
// or at a match.
const NamedFrameFormat s_namedFormats[] = {
    {"BLOCK", 512, 1, PF_24_3x8, VIDEO_SCAN_PROGRESSIVE},
    {"NTSC", 720, 486, PF_24_3x8, VIDEO_SCAN_FIELD_1_FIRST},
    {"PAL", 720, 576, PF_24_3x8, VIDEO_SCAN_FIELD_1_FIRST},
    {"HDTV", 1920, 1080, PF_32_1010102_BE, VIDEO_SCAN_FIELD_1_FIRST},
    {"FILM", 2048, 1556, PF_32_1010102_BE, VIDEO_SCAN_PROGRESSIVE},
    {"FILM4K", 4096, 3112, PF_32_1010102_BE, VIDEO_SCAN_PROGRESSIVE},
    {nullptr, 0, 0, PF_UNKNOWN, VIDEO_SCAN_UNKNOWN},
};

struct DepthTag {
    const char* tag;
    PxlFormat format;
};

// Searched in both directions. Tags are compared whole and with case, so "48" does not catch
// "48LE".
const DepthTag s_depthTags[] = {
    {"24", PF_24_3x8},
    {"30", PF_32_1010102_BE},
    {"32", PF_32_4x8},
    {"36", PF_36_3x12_KZ},
    {"48", PF_48_3x12_BE},
    {"48LE", PF_48_3x12_LE},
    {"48fp", PF_48_3x16_FP_BE},
    {"48fpLE", PF_48_3x16_FP_LE},
    {"96fpLE", PF_96_3x32_FP_LE},
};

// Must stay an array, since sizeof yields the prefix length below.
const char NUMBERED_TAG[] = "PF_#";

}  // namespace

bool ConverterSettings::operator==(const ConverterSettings& other) const
{
    return param1 == other.param1 && param2 == other.param2 && param3 == other.param3 &&
           param4 == other.param4 && param5 == other.param5 && param6 == other.param6 &&
           param7 == other.param7 && param8 == other.param8;
}

void converterSettingsToString(const ConverterSettings& s, std::string& text)
{
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%d,%d,%d,%d,%d,%d,%d,%d", s.param1, s.param2, s.param3,
                  s.param4, s.param5, s.param6 ? 1 : 0, s.param7, s.param8);
    text = buffer;
}

bool parseConverterSettings(ConverterSettings& s, const char* text)
{
    // Null counts as success and leaves the settings as they are.
    if (!text)
        return true;
    int field = 0;
    for (const std::string& token : splitAtCommas(text)) {
        const int v = std::atoi(token.c_str());
        switch (++field) {
        case 1: s.param1 = v; break;
        case 2: s.param2 = v; break;
        case 3: s.param3 = v; break;
        case 4: s.param4 = v; break;
        case 5: s.param5 = v; break;
        case 6: s.param6 = v != 0; break;
        // Only the low 16 bits are kept, so 65535 becomes -1.
        case 7: s.param7 = static_cast<int16_t>(static_cast<uint16_t>(v)); break;
        case 8: s.param8 = static_cast<int16_t>(static_cast<uint16_t>(v)); break;
        // A ninth field fails the parse, but the first eight are already stored by then.
        default: return false;
        }
    }
    return true;
}

const NamedFrameFormat* namedFrameFormats()
{
    return s_namedFormats;
}

int pxlFormatFromTag(const char* tag)
{
    if (!tag)
        return PF_UNKNOWN;
    for (const DepthTag& d : s_depthTags)
        if (std::strcmp(tag, d.tag) == 0)
            return d.format;
    // The number is not checked against the known formats; the prefix without digits gives 0.
    if (std::strncmp(tag, NUMBERED_TAG, sizeof NUMBERED_TAG - 1) == 0)
        return std::atoi(tag + sizeof NUMBERED_TAG - 1);
    return PF_UNKNOWN;
}

std::string pxlFormatToTag(PxlFormat format)
{
    for (const DepthTag& d : s_depthTags)
        if (d.format == format)
            return d.tag;
    if (format == PF_UNKNOWN)
        return "PF_UNKNOWN";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%d", NUMBERED_TAG, static_cast<int>(format));
    return buffer;
}

float getFrameRatio(const FrameResolution& r)
{
    // Tested first because the ratio getters of FrameBounds assert and return 0.0 for bounds they
    // cannot use.
    if (!r.bounds().isValid())
        return 1.0f;
    const double ratio = r.frameRatio();
    return std::fabs(ratio) > FLT_MAX ? (ratio > 0 ? INFINITY : -INFINITY) : static_cast<float>(ratio);
}

float getPixelRatio(const FrameResolution& r)
{
    if (!r.bounds().isValid())
        return 1.0f;
    const double ratio = r.pixelRatio();
    return std::fabs(ratio) > FLT_MAX ? (ratio > 0 ? INFINITY : -INFINITY) : static_cast<float>(ratio);
}

bool isValidResolution(const FrameResolution& r)
{
    // A single row wider than one pixel passes with an unknown pixel format, whatever its scan
    // format.
    if (r.pixelFormat() == PF_UNKNOWN && r.height() == 1 && r.width() > 1)
        return true;
    return r.bounds().isValid() && r.pixelFormat() != PF_UNKNOWN && r.scanFormat() != VIDEO_SCAN_UNKNOWN;
}

void setFrameSize(FrameResolution& r, unsigned width, unsigned height)
{
    // Read before setBounds replaces the bounds. The pixel ratio is carried over, so the frame
    // ratio follows the new size.
    const double pixelRatio = r.bounds().isValid() ? r.pixelRatio() : 1.0;
    r.setBounds(width, height, pixelRatio);
}

void setFrameRatio(FrameResolution& r, float frameRatio)
{
    // The conversion uses the current width and height, so the size has to be set before the
    // ratio.
    r.setBounds(r.width(), r.height(), FrameBounds::frameToPixelRatio(frameRatio, r.width(), r.height()));
}

void setScanFormat(FrameResolution& r, int scanFormat)
{
    r.setScanFormat(static_cast<VideoScanFormat>(scanFormat));
}

bool parseFrameResolution(FrameResolution& r, const char* text)
{
    if (!text)
        return false;
    int position = 0;
    // The width waits here until the height arrives, so both are set in one call. If the text ends
    // first, the old height is kept: "1280" applied to 1920 x 1080 gives 1280 x 1080.
    int pendingWidth = 0;
    for (const std::string& token : splitAtCommas(text)) {
        const char* t = token.c_str();
        switch (position) {
        case 0:
            if (std::isalpha(static_cast<unsigned char>(t[0]))) {
                const NamedFrameFormat* named = s_namedFormats;
                while (named->name && strcasecmp(named->name, t) != 0)
                    ++named;
                if (!named->name)
                    return false;
                setFrameSize(r, named->width, named->height);
                // Width over height means square pixels, replacing the pixel ratio that
                // setFrameSize carried over: PAL gives 1.25, and 576 * 1.25 / 720 = 1.0.
                setFrameRatio(r, static_cast<float>(named->width) / static_cast<float>(named->height));
                r.setPixelFormat(named->pixelFormat);
                r.setScanFormat(named->scanFormat);
                position = 2;  // the name stands for width and height
                continue;
            }
            pendingWidth = std::atoi(t);
            break;
        case 1:
            setFrameSize(r, static_cast<unsigned>(pendingWidth), static_cast<unsigned>(std::atoi(t)));
            pendingWidth = 0;
            break;
        case 2: r.setPixelFormat(static_cast<PxlFormat>(pxlFormatFromTag(t))); break;
        case 3: setFrameRatio(r, ratioFromText(t)); break;
        case 4: setScanFormat(r, std::atoi(t)); break;
        // Too many fields fail the parse with r already changed, so callers should discard r on
        // false.
        default: return false;
        }
        ++position;
    }
    if (pendingWidth)
        setFrameSize(r, static_cast<unsigned>(pendingWidth), r.height());
    return isValidResolution(r);
}

const FrameResolution& defaultFrameResolution()
{
    // The variable is read on the first call only; later changes to it have no effect.
    static const FrameResolution resolution = [] {
        const char* text = Velorin::OsEnv::getVariable("QO_DEFAULT_FRAME_FORMAT");
        if (!text)
            text = "1920,1080,24,1,2";
        // Starting from an invalid value means the text must supply the pixel and scan formats
        // itself: "PAL" is enough, "1280,720" is not.
        FrameResolution r = FrameResolution::INVALID_RES;
        if (!parseFrameResolution(r, text)) {
            KZ_DEV_ASSERT(!"Cannot parse string format");
            r = FrameResolution::INVALID_RES;
        }
        return r;
    }();
    return resolution;
}

FrameResolution toFrameResolution(const char* text)
{
    if (!text) {
        KZ_DEV_ASSERT(!"str");
        return FrameResolution::INVALID_RES;
    }
    // Works on a copy, so "1280,720" takes its pixel and scan formats from the default, which
    // itself stays unchanged.
    FrameResolution r = defaultFrameResolution();
    if (!parseFrameResolution(r, text)) {
        KZ_DEV_ASSERT(!"Cannot parse string format");
        return FrameResolution::INVALID_RES;
    }
    return r;
}

void frameResolutionToString(const FrameResolution& r, std::string& text)
{
    char buffer[256];
    // The colour space is not written. The ratio goes through float, at most 39 digits before the
    // point, so the text fits the buffer. 1920 x 1080 at 16/9 in PF_32_1010102_BE, field 1 first,
    // gives "1920,1080,30,1.777778,0".
    std::snprintf(buffer, sizeof buffer, "%d,%d,%s,%f,%d", static_cast<int>(r.width()),
                  static_cast<int>(r.height()), pxlFormatToTag(r.pixelFormat()).c_str(),
                  static_cast<double>(getFrameRatio(r)), static_cast<int>(r.scanFormat()));
    text = buffer;
}
