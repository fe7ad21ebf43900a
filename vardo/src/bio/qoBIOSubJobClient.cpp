/*
 * Holds one video copy run: works out how many frames go into a task, joins runs that continue
 * each other and writes the result as XML elements. The constructor clones the three frame lists
 * and derives the frames per task from the source and destination resolutions; numTasks divides by
 * that figure. merge grows the lists in place, so qoBIOJob calls it on clones, and it makes all
 * its checks before the first append, so a refusal leaves the run unchanged.
 */
#include "qoBIOSubJobClient.h"

#include <cstring>
#include <typeinfo>

#include "CoMsg.h"
#include "macros.h"
#include "qoBIOUtil.h"

using Velorin::CoXmlWriter;

namespace {

// Largest transfer of one task: 60 MiB less one byte.
const int64_t kTaskBytes = 62914559;

float transferBytesPerPixel(PxlFormat format)
{
    switch (static_cast<int>(format)) {
    case PF_24_3x8:
        return 3.0f;
    case PF_32_4x8:
    case PF_32_1010102_BE:
    case PF_32_1010102_LE:
        return 4.0f;
    case PF_36_3x12_KZ:
        return 4.5f;
    case PF_48_3x12_BE:
    case PF_48_3x12_LE:
    case PF_48_3x16_FP_BE:
    case PF_48_3x16_FP_LE:
        return 6.0f;
    case PF_96_3x32_FP_BE:
    case PF_96_3x32_FP_LE:
        return 12.0f;
    default:
        Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, Velorin::CoMsg::postWarning)(
            "Unexpected pixel format in Vardo transfer: %d", static_cast<int>(format));
        return 6.0f;
    }
}

// The framestore id: the top ten bits of a storage frame id.
uint64_t framestoreOf(uint64_t id)
{
    return id >> 54;
}

// True when both lists hold ids and their first ids lie on different
// framestores.
bool onOtherFramestores(const QOFrameList& a, const QOFrameList& b)
{
    // A list that does not hold ids gives null here and never counts as different. The empty check
    // must precede data()[0], since an empty list may have null data. Just the first ids are
    // compared, not the rest of each list.
    const QOFrameIdList* ia = dynamic_cast<const QOFrameIdList*>(&a);
    const QOFrameIdList* ib = dynamic_cast<const QOFrameIdList*>(&b);
    if (!ia || !ib || ia->isEmpty() || ib->isEmpty())
        return false;
    return framestoreOf(ia->data()[0]) != framestoreOf(ib->data()[0]);
}

void writeListElement(CoXmlWriter& writer, const char* name, const QOFrameList& list)
{
    std::string text;
    list.toText(text);
    qoXmlWriteElement(writer, name, text);
}

void writeResolutionElement(CoXmlWriter& writer, const char* name, const FrameResolution& resolution)
{
    std::string text;
    frameResolutionToString(resolution, text);
    qoXmlWriteElement(writer, name, text);
}

} // namespace

int64_t transferFrameBytes(const FrameResolution& resolution)
{
    // At 1920 x 1080 and 4 bytes per pixel this is 8294400. The range check must precede the
    // conversion, because converting a float beyond the int64 range is undefined.
    const float bytes = static_cast<float>(resolution.width()) * transferBytesPerPixel(resolution.pixelFormat()) *
                        static_cast<float>(resolution.height());
    // 2^63 is the first float past the range.
    if (!(bytes < 9223372036854775808.0f))
        return INT64_MAX;
    return static_cast<int64_t>(bytes);
}

int computeFramesPerTask(const FrameResolution& src, const FrameResolution& dst)
{
    const int64_t s = transferFrameBytes(src);
    const int64_t d = transferFrameBytes(dst);
    // Both lie in 0 .. INT64_MAX: a sum past the range is more than a task.
    const int64_t sum = s > INT64_MAX - d ? INT64_MAX : s + d;
    // Guards the division below. The result is at least 1 on every path, which numTasks needs as
    // its divisor.
    if (sum <= 0)
        return 1;
    // The smallest number of frames whose transfer reaches kTaskBytes + 1 bytes. With 8294400
    // bytes on each side, 62914559 / 16588800 is 3, so a task gets 4 frames.
    return static_cast<int>(kTaskBytes / sum + 1);
}

// Works byte by byte, so the buffer needs no alignment. Bytes 11 22 33 44 become 44 33 22 11; one
// to three bytes left over at the end stay as they are.
void qoSwapBytes32(void* buffer, size_t size)
{
    unsigned char* p = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i + 4 <= size; i += 4) {
        const unsigned char b0 = p[i], b1 = p[i + 1];
        p[i] = p[i + 3];
        p[i + 1] = p[i + 2];
        p[i + 2] = b1;
        p[i + 3] = b0;
    }
}

qoBIOVideoSubJob::qoBIOVideoSubJob(const QOFrameList& srcFrames, const QOFrameList& dstFrames,
                                   const QOFrameList& prxFrames, const FrameResolution& srcRes,
                                   const FrameResolution& dstRes, const FrameResolution& prxRes,
                                   uint8_t proxyType0, uint8_t proxyType2, const ConverterSettings& converter,
                                   int codecId, const std::string& lutCtFileName, int startFrame,
                                   int frameCodeMode, const std::string& tapeName, int linkCriteria,
                                   const std::string& colourSpaceId)
    : srcFrames_(srcFrames.clone()),
      dstFrames_(dstFrames.clone()),
      prxFrames_(prxFrames.clone()),
      srcRes_(srcRes),
      dstRes_(dstRes),
      prxRes_(prxRes),
      proxyType_{proxyType0, 0, proxyType2, 0},
      converter_(converter),
      codecId_(codecId),
      lutCtFileName_(lutCtFileName),
      startFrame_(startFrame),
      frameCodeMode_(frameCodeMode),
      framesPerTask_(computeFramesPerTask(srcRes, dstRes)),
      tapeName_(tapeName),
      linkCriteria_(linkCriteria),
      colourSpaceId_(colourSpaceId),
      clientVersion_(45)
{
    KZ_ASSERT(dstFrames_->isEmpty() || dstFrames_->size() == srcFrames_->size());
    KZ_ASSERT(dstFrames_->isEmpty() || dstFrames_->isWritable());
    KZ_ASSERT(prxFrames_->isEmpty() || prxFrames_->isWritable());
}

qoBIOVideoSubJob::~qoBIOVideoSubJob()
{
    delete prxFrames_;
    delete dstFrames_;
    delete srcFrames_;
}

qoBIOSubJob* qoBIOVideoSubJob::clone() const
{
    // The constructor takes just proxy type bytes 0 and 2 and zeroes the others, so all four are
    // copied afterwards. Frames per task is derived again from the same resolutions.
    qoBIOVideoSubJob* copy = new qoBIOVideoSubJob(*srcFrames_, *dstFrames_, *prxFrames_, srcRes_, dstRes_, prxRes_,
                                                  proxyType_[0], proxyType_[2], converter_, codecId_,
                                                  lutCtFileName_, startFrame_, frameCodeMode_, tapeName_,
                                                  linkCriteria_, colourSpaceId_);
    std::memcpy(copy->proxyType_, proxyType_, sizeof proxyType_);
    return copy;
}

int qoBIOVideoSubJob::frameCount() const
{
    return srcFrames_ ? srcFrames_->size() : 0;
}

uint32_t qoBIOVideoSubJob::proxyTypeValue() const
{
    // Bytes are widened first, since 128 or more shifted by 24 would not fit a signed int. Types 3
    // and 4 in bytes 0 and 2 give 3 + 4 * 65536 = 262147.
    return static_cast<uint32_t>(proxyType_[0]) | static_cast<uint32_t>(proxyType_[1]) << 8 |
           static_cast<uint32_t>(proxyType_[2]) << 16 | static_cast<uint32_t>(proxyType_[3]) << 24;
}

int qoBIOVideoSubJob::numTasks() const
{
    // Rounds up for one or more frames: 10 frames at 4 per task give 9 / 4 + 1 = 3, and 8 give 7 /
    // 4 + 1 = 2.
    return (frameCount() - 1) / framesPerTask_ + 1;
}

bool qoBIOVideoSubJob::merge(const qoBIOSubJob& otherJob)
{
    const qoBIOVideoSubJob* other = dynamic_cast<const qoBIOVideoSubJob*>(&otherJob);
    if (!other)
        return false;
    // A run without frames is absorbed whatever its settings, and this run stays as it is.
    if (other->frameCount() == 0)
        return true;
    // Frames per task needs no comparison, as it follows from the source and destination
    // resolutions compared here.
    if (srcRes_ != other->srcRes_ || dstRes_ != other->dstRes_ || prxRes_ != other->prxRes_ ||
        std::memcmp(proxyType_, other->proxyType_, sizeof proxyType_) != 0 || converter_ != other->converter_ ||
        codecId_ != other->codecId_ || lutCtFileName_ != other->lutCtFileName_)
        return false;
    // Time-coded runs must follow each other.
    if (frameCodeMode_ != 0 && startFrame_ + frameCount() != other->startFrame_)
        return false;
    if (frameCodeMode_ != other->frameCodeMode_ || tapeName_ != other->tapeName_ ||
        linkCriteria_ != other->linkCriteria_ || colourSpaceId_ != other->colourSpaceId_)
        return false;
    // Joining 10 frames with destinations to 5 without would leave 15 sources and 10 destinations,
    // breaking the constructor's length rule.
    if (frameCount() != 0 && (dstFrames_->isEmpty() != other->dstFrames_->isEmpty() ||
                              prxFrames_->isEmpty() != other->prxFrames_->isEmpty()))
        return false;
    // Movie segments refuse every append, so a run that reads from one takes no further frames.
    if (!srcFrames_->canAppend(*other->srcFrames_) || !dstFrames_->canAppend(*other->dstFrames_) ||
        !prxFrames_->canAppend(*other->prxFrames_))
        return false;
    if (onOtherFramestores(*srcFrames_, *other->srcFrames_) || onOtherFramestores(*dstFrames_, *other->dstFrames_) ||
        onOtherFramestores(*prxFrames_, *other->prxFrames_))
        return false;
    srcFrames_->append(*other->srcFrames_);
    dstFrames_->append(*other->dstFrames_);
    prxFrames_->append(*other->prxFrames_);
    return true;
}

void qoBIOVideoSubJob::writeXml(CoXmlWriter& writer, int processingHost) const
{
    qoXmlWriteElement(writer, "Operation", 1);
    qoXmlWriteElement(writer, "MetaDataFormat", 200);
    if (processingHost >= 0)
        qoXmlWriteElement(writer, "ProcessingHost", processingHost);
    qoXmlWriteElement(writer, "ClientVersion", clientVersion_);
    qoXmlWriteElement(writer, "FrameCount", frameCount());
    qoXmlWriteElement(writer, "ProxyType", static_cast<int>(proxyTypeValue()));
    qoXmlWriteElement(writer, "NbFramesPerTask", framesPerTask_);
    qoXmlWriteElement(writer, "StartFrame", startFrame_);
    qoXmlWriteElement(writer, "FrameCodeMode", frameCodeMode_);
    writeListElement(writer, "SrcFrames", *srcFrames_);
    writeListElement(writer, "DstFrames", *dstFrames_);
    writeListElement(writer, "ProxyFrames", *prxFrames_);
    std::string converter;
    converterSettingsToString(converter_, converter);
    qoXmlWriteElement(writer, "Converter", converter);
    // The unsigned cast turns -1, which addVideoSubJob passes for no codec, into 4294967295.
    qoXmlWriteElement(writer, "CodecID", static_cast<uint32_t>(codecId_));
    writeResolutionElement(writer, "SrcFormat", srcRes_);
    writeResolutionElement(writer, "DstFormat", dstRes_);
    writeResolutionElement(writer, "ProxyFormat", prxRes_);
    // The LUT, tape name and colour space elements appear just when set; the others, apart from
    // the processing host, are written every time.
    if (!lutCtFileName_.empty())
        qoXmlWriteElement(writer, "LUTCTFilename", lutCtFileName_);
    if (!tapeName_.empty())
        qoXmlWriteElement(writer, "TapeName", tapeName_);
    qoXmlWriteElement(writer, "LinkCriteria", static_cast<uint32_t>(linkCriteria_));
    if (!colourSpaceId_.empty())
        qoXmlWriteElement(writer, "ColorSpaceID", colourSpaceId_);
    qoXmlWriteElement(writer, "DstFileFormat", "", false);
    qoXmlWriteElement(writer, "ProxyFileFormat", "", false);
}

void qoBIOVideoSubJob::getAttachments(std::set<std::string>& attachments) const
{
    if (!lutCtFileName_.empty())
        attachments.insert(lutCtFileName_);
}
