// velorin_bg_io_tool's two steps that read outside input, without any
// network: the command line (parsing only) and a server's clip format. The
// first byte chooses the step. Each input must end in a usage exit, complete
// options, a resolution or a CoException.
//
// Command line: the rest of the input cut at NUL bytes, one argument each.
// Clip format: width, height, bits per pixel and channels as four
// little-endian int32, the scan format (one byte, kept to the values its
// type can hold), the pixel ratio as a float32 and the format tag (the rest).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CoException.h"
#include "CoMsg.h"
#include "FrameResolution.h"
#include "VelorinGetopt.h"
#include "VelorinTypes.h"
#include "qoBIOSubJobClient.h"
#include "qoConverter.h"
#include "velorin_bg_io_tool.h"
#include "velorin_bio.h"

namespace {

class Quiet : public Velorin::CoMsg::Router {
public:
    void post(const Velorin::CoMsg::Msg&) const override {}
};

void options(const uint8_t* data, size_t size)
{
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            pieces.emplace_back();
        else
            pieces.back().push_back(static_cast<char>(data[i]));
    }
    if (pieces.size() > 64)
        pieces.resize(64);
    std::vector<char*> argv;
    argv.push_back(strdup("velorin_bg_io_tool"));
    for (const std::string& p : pieces)
        argv.push_back(strdup(p.c_str()));
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);

    VelorinTools::resetGetopt();
    BgIoToolOptions o;
    if (parseBgIoToolOptions(argc, argv.data(), o)) {
        // Complete: both clips, texts inside the vector.
        if (!o.sourceClip || !o.destinationClip || !o.manager || !o.sourceServer || !o.destinationServer)
            abort();
    }
    for (char* a : argv)
        free(a);
}

int32_t int32At(const uint8_t* p)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | p[i];
    int32_t s;
    std::memcpy(&s, &v, sizeof s);
    return s;
}

void clipFormat(const uint8_t* data, size_t size)
{
    if (size < 21)
        return;
    float ratio;
    std::memcpy(&ratio, data + 17, sizeof ratio);
    // The scan format's type holds -8 .. 7.
    const int scan = static_cast<int>(data[16] % 16) - 8;
    const std::string tag(reinterpret_cast<const char*>(data + 21), size - 21);
    const VelorinClipFormat format(int32At(data), int32At(data + 4), int32At(data + 8), int32At(data + 12), 25.0f,
                                   ratio, static_cast<VelorinClipFormat::ScanFormat>(scan), tag.c_str(), "", "");
    try {
        const FrameResolution r = clipFormatToResolution(format, "clip");
        if (r.pixelFormat() == PF_UNKNOWN || r.height() == 0)
            abort();
        std::string text;
        frameResolutionToString(r, text);
        if (computeFramesPerTask(r, r) < 1)
            abort();
    } catch (const Velorin::CoException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Quiet quiet;
    Velorin::CoMsg::setRouter(&quiet);
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0)
        options(data + 1, size - 1);
    else
        clipFormat(data + 1, size - 1);
    return 0;
}
