/*
 * Prepares and submits a job that copies one clip to another, optionally with a proxy.
 * submitCopyJob reads the clips through getClipInfo, which converts each clip's format with
 * clipFormatToResolution and collects its frame ids. It then checks the lengths, fills in a
 * missing host or description, builds the job and hands it to a submitter. Errors travel as
 * exceptions from the place where they are found, often with a log message that names the clip or
 * server posted first.
 */
#include "velorin_bio.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "CoException.h"
#include "CoMsg.h"
#include "FrameResolution.h"
#include "VelorinClientAPI.h"
#include "qoBIOJob.h"
#include "qoConverter.h"
#include "qoFrameList.h"

namespace {

const char* const kModule = "vardo/src/bio/tools/velorin_bio";

// A macro and not a function, so that __LINE__ is the line of the message itself.
#define BIO_LOG(poster) Velorin::CoMsgBuilder<false>(kModule, __LINE__, Velorin::CoMsg::poster)

// The line is passed in so that the exception names the caller's position. Callers rely on this
// not returning and have no return or fallback value after it.
[[noreturn]] void fail(int line, const char* message)
{
    Velorin::CoException(line, kModule).fire(message, nullptr);
}

// Pixel format of a tag and bit depth; PF_UNKNOWN when unsupported.
PxlFormat pixelFormatOf(const char* tag, int bits)
{
    // A format is chosen in two steps: the tag selects a row, then the row and the bit depth
    // select the pixel format. The OpenEXR tag leads to FLOAT_LE, which at 48 bits gives
    // PF_48_3x16_FP_LE and at any other depth PF_UNKNOWN. The DPX tag at 30 bits gives
    // PF_32_1010102_BE.
    enum Row { INTEGER_LE, INTEGER_BE, FLOAT_LE, FLOAT_BE, NONE };
    struct TagRow {
        const char* tag;
        Row row;
    };
    const TagRow tags[] = {
        {VelorinClipFormat::FORMAT_RGB_LE(), INTEGER_LE},      {VelorinClipFormat::FORMAT_RGB(), INTEGER_BE},
        {VelorinClipFormat::FORMAT_RGB_FLOAT_LE(), FLOAT_LE},  {VelorinClipFormat::FORMAT_RGB_FLOAT(), FLOAT_BE},
        {VelorinClipFormat::FORMAT_OPENEXR(), FLOAT_LE},       {VelorinClipFormat::FORMAT_FERROW(), INTEGER_LE},
        {VelorinClipFormat::FORMAT_DPX(), INTEGER_LE},         {VelorinClipFormat::FORMAT_JPEG(), INTEGER_LE},
        {VelorinClipFormat::FORMAT_PICT(), INTEGER_LE},        {VelorinClipFormat::FORMAT_PIXAR(), INTEGER_LE},
        {VelorinClipFormat::FORMAT_SGI(), INTEGER_LE},         {VelorinClipFormat::FORMAT_LORENDANE(), INTEGER_LE},
        {VelorinClipFormat::FORMAT_TARGA(), INTEGER_LE},       {VelorinClipFormat::FORMAT_TOLU(), INTEGER_LE},
        {VelorinClipFormat::FORMAT_TIFF(), INTEGER_LE},        {VelorinClipFormat::FORMAT_WAVEFRONT(), INTEGER_LE},
        {VelorinClipFormat::FORMAT_PHOTOSHOP(), INTEGER_LE},   {VelorinClipFormat::FORMAT_CINEON(), INTEGER_LE},
        {VelorinClipFormat::FORMAT_TDI(), INTEGER_LE},
    };
    Row row = NONE;
    for (const TagRow& t : tags) {
        // Tags are compared by content, so tag must not be null. An unlisted tag leaves the row at
        // NONE.
        if (std::strcmp(tag, t.tag) == 0) {
            row = t.row;
            break;
        }
    }
    switch (row) {
    case INTEGER_LE:
    case INTEGER_BE:
        switch (bits) {
        case 24:
            return PF_24_3x8;
        case 30:
        // Three 10-bit channels fill 30 bits and are stored in 32, so both depths name the same
        // layout.
        case 32:
            return PF_32_1010102_BE;
        case 36:
            return PF_36_3x12_KZ;
        case 48:
            // This is the one integer depth where the row's byte order decides; at 24, 30, 32 and
            // 36 bits both integer rows give the same result.
            return row == INTEGER_LE ? PF_48_3x12_LE : PF_48_3x12_BE;
        default:
            return PF_UNKNOWN;
        }
    case FLOAT_LE:
        return bits == 48 ? PF_48_3x16_FP_LE : PF_UNKNOWN;
    case FLOAT_BE:
        return bits == 48 ? PF_48_3x16_FP_BE : PF_UNKNOWN;
    case NONE:
        break;
    }
    return PF_UNKNOWN;
}

} // namespace

// The checks run in the order height, channels, scan format, pixel format, and the first one that
// fails decides the message.
FrameResolution clipFormatToResolution(const VelorinClipFormat& format, const char* clipNodeId)
{
    const char* clip = clipNodeId ? clipNodeId : "";
    if (format.height() == 0) {
        BIO_LOG(postError)("Clip %s has unsupported format", clip);
        fail(__LINE__, "Invalid clip format: Frame height is zero.");
    }
    if (format.numChannels() != 3) {
        BIO_LOG(postError)("Clip %s has unsupported format", clip);
        fail(__LINE__, "Invalid clip format: Unsupported number of pixel channels");
    }
    // Left unset on purpose: each case assigns it, and the default case does not return.
    VideoScanFormat scan;
    switch (format.scanFormat()) {
    // The odd and even variants are merged, as the result records only which field comes first.
    case VelorinClipFormat::SCAN_FORMAT_FIELD_1_ODD:
    case VelorinClipFormat::SCAN_FORMAT_FIELD_1_EVEN:
        scan = VIDEO_SCAN_FIELD_1_FIRST;
        break;
    case VelorinClipFormat::SCAN_FORMAT_FIELD_2_ODD:
    case VelorinClipFormat::SCAN_FORMAT_FIELD_2_EVEN:
        scan = VIDEO_SCAN_FIELD_2_FIRST;
        break;
    case VelorinClipFormat::SCAN_FORMAT_PROGRESSIVE:
        scan = VIDEO_SCAN_PROGRESSIVE;
        break;
    default:
        fail(__LINE__, "Invalid scan format");
    }
    FrameResolution resolution(static_cast<unsigned>(format.width()), static_cast<unsigned>(format.height()),
                               static_cast<double>(format.pixelRatio()), PF_UNKNOWN, scan, CS_UNKNOWN);
    const PxlFormat pixelFormat = pixelFormatOf(format.formatTag(), format.bitsPerPixel());
    if (pixelFormat == PF_UNKNOWN)
        Velorin::CoException(__LINE__, kModule)
            .fire("Invalid clip format: Unsupported frame depth", "Clip %s has unsupported format", clip);
    resolution.setPixelFormat(pixelFormat);
    return resolution;
}

// The outputs are filled step by step, so after an exception they may hold a mix of old and new
// values and should not be used.
void getClipInfo(FrameResolution& resolution, VelorinStr& displayName, std::vector<uint64_t>& frameIds,
                 const char* clipNodeId, const char* serverId)
{
    // Each object is built from the one before it, and they are destroyed in reverse order.
    const VelorinServerId id(serverId);
    const VelorinServerHandle server(id);
    const VelorinNodeHandle clip(server, clipNodeId);

    VelorinClipFormat format;
    if (!clip.getClipFormat(format)) {
        BIO_LOG(postError)("Cannot get format of clip %s on %s", clipNodeId, serverId);
        fail(__LINE__, clip.lastError());
    }
    if (!clip.getDisplayName(displayName)) {
        BIO_LOG(postError)("Cannot get display name of clip %s on %s", clipNodeId, serverId);
        fail(__LINE__, clip.lastError());
    }
    resolution = clipFormatToResolution(format, clipNodeId);

    int count = 0;
    if (!clip.getNumFrames(count)) {
        BIO_LOG(postError)("Cannot get number of frames of clip %s", clipNodeId);
        fail(__LINE__, clip.lastError());
    }
    // The vector may come in with ids from an earlier clip. A count of zero or less leaves it
    // empty.
    frameIds.clear();
    frameIds.reserve(count > 0 ? static_cast<size_t>(count) : 0);
    for (int i = 0; i < count; ++i) {
        VelorinStr text;
        if (!clip.getFrameId(i, text)) {
            BIO_LOG(postError)("Cannot get id of frame %d of clip %s", i, clipNodeId);
            fail(__LINE__, clip.lastError());
        }
        // parseFrameId reports no errors: text without digits becomes id 0, and too large a number
        // becomes UINT64_MAX.
        frameIds.push_back(parseFrameId(text.c_str()));
    }
}

// Clips are read and checked before the manager is contacted, so a bad clip or a length mismatch
// leaves nothing behind there.
void submitCopyJob(const char* managerServerId, const char* sourceClipId, const char* destinationClipId,
                   const char* proxyClipId, const char* sourceServerId, const char* destinationServerId,
                   int processingHost, const char* jobName, const char* description)
{
    // A neutral start value. prxRes keeps it, together with an empty id list, when no proxy is
    // wanted.
    const FrameResolution none(0, 0, 1.0, PF_UNKNOWN, VIDEO_SCAN_PROGRESSIVE, CS_UNKNOWN);
    FrameResolution srcRes = none, dstRes = none, prxRes = none;
    VelorinStr srcName, dstName, prxName;
    std::vector<uint64_t> srcIds, dstIds, prxIds;

    getClipInfo(srcRes, srcName, srcIds, sourceClipId, sourceServerId);
    getClipInfo(dstRes, dstName, dstIds, destinationClipId, destinationServerId);
    // The proxy is looked up on the destination server; there is no server parameter of its own
    // for it.
    if (proxyClipId && *proxyClipId)
        getClipInfo(prxRes, prxName, prxIds, proxyClipId, destinationServerId);

    // Source and destination frames are paired by position, so both lists need the same length.
    if (srcIds.size() != dstIds.size()) {
        BIO_LOG(postError)("Clip length mismatch: %d versus %d.", static_cast<int>(srcIds.size()),
                           static_cast<int>(dstIds.size()));
        fail(__LINE__, "Clip length mismatch");
    }
    if (processingHost == 0) {
        // Two empty clips leave no frame to take the host from.
        if (dstIds.empty())
            fail(__LINE__, "Cannot derive processing host: destination clip has no frames");
        // The host sits in the top 10 bits of a frame id, so the result lies between 0 and 1023.
        // For 0x0040000000000001 the shift by 54 gives 1.
        processingHost = static_cast<int>(dstIds[0] >> 54);
    }

    // Declared outside the block because description may point to it until submit has returned.
    char generated[512];
    if (!description || !*description) {
        // snprintf cuts the text at 511 characters, so long clip names shorten the description but
        // cannot overrun it. The proxy wording depends on the frames found, so a proxy clip
        // without frames is not mentioned.
        std::snprintf(generated, sizeof generated, "Copy clip '%s' from host '%s' to '%s' on host '%s'%s",
                      srcName.c_str(), sourceServerId, dstName.c_str(), destinationServerId,
                      prxIds.empty() ? "" : " with proxy generation");
        description = generated;
    }

    const ConverterSettings converter;
    qoBIOJob job;
    // The three lists are views of the local vectors and hold no ids of their own. The vectors
    // must therefore stay alive and unchanged until the submission is over.
    job.addVideoSubJob(QOFrameIdListRef(srcIds), QOFrameIdListRef(dstIds), QOFrameIdListRef(prxIds), srcRes,
                       dstRes, prxRes, 3, 4, converter);

    qoBIOJob::Submitter submitter{VelorinServerId(managerServerId)};
    // Connecting comes first, so that an unreachable manager is reported as such and not as a
    // failed submission.
    if (!submitter.connect()) {
        BIO_LOG(postError)("Cannot connect to %s", managerServerId);
        fail(__LINE__, submitter.lastError().c_str());
    }
    if (!submitter.submit(job, processingHost, jobName, description, 50, nullptr, "", nullptr, "default", 0,
                          nullptr)) {
        BIO_LOG(postError)("Failed job submission to %s", managerServerId);
        fail(__LINE__, submitter.lastError().c_str());
    }
}
