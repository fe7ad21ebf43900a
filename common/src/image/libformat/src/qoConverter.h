// Text forms of the copy job's picture values: converter settings, frame
// resolutions ("width,height,depth,ratio,scan", also with named frame
// sizes), depth tags of pixel formats and the process-wide default
// resolution (QO_DEFAULT_FRAME_FORMAT).
#ifndef VELORIN_IMAGE_QOCONVERTER_H
#define VELORIN_IMAGE_QOCONVERTER_H

#include <cstdint>
#include <string>

#include "FrameResolution.h"
#include "PxlTools.h"

// Eight conversion parameters, carried as "%d,%d,%d,%d,%d,%d,%d,%d".
struct ConverterSettings {
    int param1 = 3;
    int param2 = 2;
    int param3 = 1;
    int param4 = 0;
    int param5 = 0;
    bool param6 = true;
    int16_t param7 = -1;
    int16_t param8 = -1;

    bool operator==(const ConverterSettings& other) const;
    bool operator!=(const ConverterSettings& other) const { return !(*this == other); }
};

void converterSettingsToString(const ConverterSettings& settings, std::string& text);
// Comma-separated numbers (empty fields skipped) into the fields in order;
// fewer than eight leave the rest unchanged. False for a ninth number.
bool parseConverterSettings(ConverterSettings& settings, const char* text);

// A frame size named in resolution texts.
struct NamedFrameFormat {
    const char* name;
    unsigned width;
    unsigned height;
    PxlFormat pixelFormat;
    VideoScanFormat scanFormat;
};
// "BLOCK", "NTSC", "PAL", "HDTV", "FILM", "FILM4K", then an entry whose name
// is null.
const NamedFrameFormat* namedFrameFormats();

// Depth tags: "24", "30", "32", "36", "48", "48LE", "48fp", "48fpLE",
// "96fpLE", or "PF_#" and the format number. Anything else gives 0.
int pxlFormatFromTag(const char* tag);
std::string pxlFormatToTag(PxlFormat format);

// Applies "width,height,depth,ratio,scan" (the first two may be a named
// frame size) to resolution; true when the result is usable.
bool parseFrameResolution(FrameResolution& resolution, const char* text);
// The default resolution with text applied; INVALID_RES when text is null
// or cannot be parsed.
FrameResolution toFrameResolution(const char* text);
void frameResolutionToString(const FrameResolution& resolution, std::string& text);

// QO_DEFAULT_FRAME_FORMAT (default "1920,1080,24,1,2") parsed from
// INVALID_RES, once, at the first use.
const FrameResolution& defaultFrameResolution();

// Resolution accessors of the text forms: ratios are 1.0 when the bounds
// are not valid.
float getFrameRatio(const FrameResolution& resolution);
float getPixelRatio(const FrameResolution& resolution);
// Usable: a 1-pixel-high block without format, or valid bounds with a pixel
// and a scan format.
bool isValidResolution(const FrameResolution& resolution);
// Keeps the pixel ratio (1.0 when the bounds are not valid).
void setFrameSize(FrameResolution& resolution, unsigned width, unsigned height);
// Keeps the size.
void setFrameRatio(FrameResolution& resolution, float frameRatio);
void setScanFormat(FrameResolution& resolution, int scanFormat);

#endif
