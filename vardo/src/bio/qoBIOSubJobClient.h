// The video sub-job of a background copy: a run of source frames copied to
// destination frames (and optionally rendered as proxy frames) in tasks of
// a bounded size.
#ifndef VARDO_BIO_QOBIOSUBJOBCLIENT_H
#define VARDO_BIO_QOBIOSUBJOBCLIENT_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "FrameResolution.h"
#include "qoBIOJob.h"
#include "qoConverter.h"
#include "qoFrameList.h"

class qoBIOVideoSubJob : public virtual qoBIOSubJob {
public:
    // Takes copies of the three lists. The destination list is empty or as
    // long as the source list; non-empty destination and proxy lists must
    // be writable (checked; a broken rule aborts).
    qoBIOVideoSubJob(const QOFrameList& srcFrames, const QOFrameList& dstFrames, const QOFrameList& prxFrames,
                     const FrameResolution& srcRes, const FrameResolution& dstRes,
                     const FrameResolution& prxRes, uint8_t proxyType0, uint8_t proxyType2,
                     const ConverterSettings& converter, int codecId, const std::string& lutCtFileName,
                     int startFrame, int frameCodeMode, const std::string& tapeName, int linkCriteria,
                     const std::string& colourSpaceId);
    ~qoBIOVideoSubJob() override;

    qoBIOSubJob* clone() const override;
    void writeXml(Velorin::CoXmlWriter& writer, int processingHost) const override;
    bool merge(const qoBIOSubJob& other) override;
    int numTasks() const override;
    void getAttachments(std::set<std::string>& attachments) const override;

    int frameCount() const;
    int framesPerTask() const { return framesPerTask_; }
    // The proxy type bytes read as one little-endian 32-bit number.
    uint32_t proxyTypeValue() const;

private:
    qoBIOVideoSubJob(const qoBIOVideoSubJob&) = delete;
    qoBIOVideoSubJob& operator=(const qoBIOVideoSubJob&) = delete;

    QOFrameList* srcFrames_;
    QOFrameList* dstFrames_;
    QOFrameList* prxFrames_;
    FrameResolution srcRes_;
    FrameResolution dstRes_;
    FrameResolution prxRes_;
    uint8_t proxyType_[4];
    ConverterSettings converter_;
    int codecId_;
    std::string lutCtFileName_;
    int startFrame_;
    int frameCodeMode_;
    int framesPerTask_;
    std::string tapeName_;
    int linkCriteria_;
    std::string colourSpaceId_;
    int clientVersion_;
};

// Bytes of one frame in a transfer: width x bytes per pixel x height in
// single precision, truncated (huge products give the largest value). An
// unexpected pixel format counts 6 bytes per pixel, with a warning.
int64_t transferFrameBytes(const FrameResolution& resolution);
// 62914559 / (s + d) + 1, s and d being the transfer bytes of a source and
// a destination frame; 1 when s + d is 0 or the quotient is 0.
int computeFramesPerTask(const FrameResolution& src, const FrameResolution& dst);
// Reverses the byte order of every whole 32-bit word of the buffer.
void qoSwapBytes32(void* buffer, size_t size);

#endif
