// A background copy job: sub-jobs in insertion order, written as the job
// details that the render-queue manager stores and the copy plug-in on the
// processing host reads. Sub-jobs whose settings agree and whose frame
// lists join up are merged while writing.
//
//     qoBIOJob job;
//     job.addVideoSubJob(src, dst, prx, srcRes, dstRes, prxRes, 3, 4, ConverterSettings());
//     std::ostringstream out;
//     Velorin::CoXmlWriter xml(out, Velorin::CoXmlWriter::UTF8, 0, 0, "\t");
//     int tasks = 0;
//     job.writeDetails(xml, processingHost, tasks);
#ifndef VARDO_BIO_QOBIOJOB_H
#define VARDO_BIO_QOBIOJOB_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "CoXmlWriter.h"
#include "FrameResolution.h"
#include "qoConverter.h"
#include "qoBIOUtil.h"
#include "qoFrameList.h"

// One kind of copy work inside a job.
class qoBIOSubJob {
public:
    // Same settings, own copies of the frame lists.
    virtual qoBIOSubJob* clone() const = 0;
    virtual ~qoBIOSubJob() {}
    // The sub-job's child elements; processingHost -1 (or below) leaves the
    // host out.
    virtual void writeXml(Velorin::CoXmlWriter& writer, int processingHost) const = 0;
    // Takes over other's frames when both form one run; false otherwise.
    virtual bool merge(const qoBIOSubJob& other) = 0;
    virtual int numTasks() const = 0;
    // Adds the files the job must carry to the manager.
    virtual void getAttachments(std::set<std::string>& attachments) const = 0;
};

class qoBIOJob {
public:
    qoBIOJob() {}
    virtual ~qoBIOJob();

    // Appends a video sub-job without codec, LUT, time code, tape name or
    // colour space, with link criteria 7. Always true.
    bool addVideoSubJob(const QOFrameList& src, const QOFrameList& dst, const QOFrameList& prx,
                        const FrameResolution& srcRes, const FrameResolution& dstRes,
                        const FrameResolution& prxRes, uint8_t proxyType0, uint8_t proxyType2,
                        const ConverterSettings& converter);

    // Tasks of the sub-jobs as they stand (before merging).
    int numTasks() const;
    // Writes the details: format, user, the merged sub-jobs; totalTasks is
    // the task count of the merged sub-jobs. The job itself is unchanged.
    void writeDetails(Velorin::CoXmlWriter& writer, int processingHost, int& totalTasks) const;

    const std::vector<qoBIOSubJob*>& subJobs() const { return subJobs_; }

    // Submits a job to the manager for the copy plug-in "Vardo".
    class Submitter : public qoQVJobSubmitter {
    public:
        explicit Submitter(const VelorinServerId& manager) : qoQVJobSubmitter(manager) {}

        // The job runs on processingHost (a framestore id; below 0: any
        // host, and the job asks for no server).
        bool submit(qoBIOJob& job, int processingHost, const char* jobName, const char* description,
                    int priority, const char* serverGroup, const char* servers,
                    const std::vector<std::string>* dependencies, const char* onJobCompletion,
                    int onJobCompletionDelay, std::string* jobIdOut);
    };

private:
    qoBIOJob(const qoBIOJob&) = delete;
    qoBIOJob& operator=(const qoBIOJob&) = delete;

    std::vector<qoBIOSubJob*> subJobs_;
};

#endif
