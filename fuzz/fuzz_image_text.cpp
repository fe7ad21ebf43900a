// Feeds arbitrary text to the image-format parsers (resolution texts from an
// invalid and from a valid start, converter settings, depth tags, file types,
// YUV matrix names), prints each result back and asks its sizes. Printed
// texts must stay within their 256-byte buffers.
#include "CoMsg.h"
#include "FrameResolution.h"
#include "PxlTools.h"
#include "qoConverter.h"
#include "qoTypes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

class SilentRouter : public Velorin::CoMsg::Router {
public:
    void post(const Velorin::CoMsg::Msg&) const override {}
};

void checkText(const std::string& text)
{
    if (text.size() >= 256)
        std::abort();
}

// Formats with a corollary row; the others are reported on standard error at
// every corollary look-up, which would flood the fuzzer's log.
bool hasRow(PxlFormat f)
{
    return f == PF_UNKNOWN || (f >= PF_8_MONO - 1 && f <= PF_NB);
}

void exercise(const FrameResolution& r)
{
    std::string text;
    frameResolutionToString(r, text);
    checkText(text);
    volatile uint64_t sink = r.framePixelSize();
    // Sizes may saturate near the 64-bit limit: add them without signed overflow.
    sink = sink + static_cast<uint64_t>(r.inc()) + static_cast<uint64_t>(r.stride()) + static_cast<uint64_t>(r.size());
    if (hasRow(r.pixelFormat()))
        sink = sink + r.frameBufferSize() + r.frameBufferSize(PF_32_4x8) + r.framePageSize();
    sink = sink + (isValidResolution(r) ? 1 : 0);
    volatile float ratio = getFrameRatio(r) + getPixelRatio(r);
    (void)ratio;
    char desc[64];
    r.bounds().getDesc(false, desc, sizeof desc);

    FrameResolution scaled = r;
    scaled.applyResFactor(0.5, 0.5);
    sink = sink + static_cast<uint64_t>(scaled.stride());
    const FrameResolution other(1920, 1080, 1.0, PF_24_3x8, VIDEO_SCAN_PROGRESSIVE);
    sink = sink + (r < other ? 1 : 0) + (other < r ? 1 : 0) + (r.closeEnoughForEditing(other) ? 1 : 0) +
           (r.isMatching(other, FrameResolution::MATCH_COVERS) ? 1 : 0);
    FrameBounds grown = r.bounds();
    grown.grow(other.bounds());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SilentRouter silent;
    Velorin::CoMsg::setRouter(&silent);
    if (size > 4096)
        return 0;

    const std::string input(reinterpret_cast<const char*>(data), size);
    const char* text = input.c_str();  // up to the first NUL

    FrameResolution fromInvalid = FrameResolution::INVALID_RES;
    parseFrameResolution(fromInvalid, text);
    exercise(fromInvalid);
    FrameResolution fromValid(1920, 1080, 1.0, PF_24_3x8, VIDEO_SCAN_PROGRESSIVE);
    parseFrameResolution(fromValid, text);
    exercise(fromValid);
    exercise(toFrameResolution(text));

    ConverterSettings settings;
    parseConverterSettings(settings, text);
    std::string printed;
    converterSettingsToString(settings, printed);
    checkText(printed);

    const PxlFormat format = static_cast<PxlFormat>(pxlFormatFromTag(text));
    checkText(pxlFormatToTag(format));
    volatile uint64_t bytes = PxlGetFrameBytes(format, 1920, 1080) + PxlGetRowBytes(format, 4294967295u);
    (void)bytes;

    const QO_FILE_TYPE type = parseFileType(text);
    checkText(fileTypeName(type));
    volatile bool classes = isImageOrMovieFileType(type) || isAudioFileType(type);
    (void)classes;

    PxlColourSpaceToString(PxlColourSpaceFromString(text));
    bool flag = false;
    stringToBool(flag, text);
    return 0;
}
