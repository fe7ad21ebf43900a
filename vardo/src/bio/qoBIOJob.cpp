/*
 * Holds the sub-jobs of a background copy, turns them into XML job details and submits those to
 * the render-queue manager. Sub-jobs are added first; submit then has writeDetails merge clones of
 * them, and passes the text on with the merged task count and the attachments. As merging works on
 * clones, the job keeps its own sub-jobs, which it deletes when destroyed.
 */
#include "qoBIOJob.h"

#include <cstdio>
#include <memory>
#include <sstream>

#include "CoUmask.h"
#include "CoUser.h"
#include "macros.h"
#include "qoBIOSubJobClient.h"
#include "qoBIOUtil.h"

using Velorin::CoXmlWriter;

qoBIOJob::~qoBIOJob()
{
    for (auto it = subJobs_.rbegin(); it != subJobs_.rend(); ++it)
        delete *it;
}

bool qoBIOJob::addVideoSubJob(const QOFrameList& src, const QOFrameList& dst, const QOFrameList& prx,
                              const FrameResolution& srcRes, const FrameResolution& dstRes,
                              const FrameResolution& prxRes, uint8_t proxyType0, uint8_t proxyType2,
                              const ConverterSettings& converter)
{
    // Frame code mode 0 makes merge ignore the start frame, so sub-jobs added here can join
    // although they all start at 0.
    subJobs_.push_back(new qoBIOVideoSubJob(src, dst, prx, srcRes, dstRes, prxRes, proxyType0, proxyType2,
                                            converter, -1, std::string(), 0, 0, std::string(), 7, std::string()));
    return true;
}

int qoBIOJob::numTasks() const
{
    int total = 0;
    for (const qoBIOSubJob* subJob : subJobs_)
        total += subJob->numTasks();
    return total;
}

namespace {

// The submitting user, as the processing host's plug-in reads it.
void writeUser(CoXmlWriter& writer)
{
    // Without a user name the whole element is left out; a group or id that cannot be read drops
    // just its own attribute.
    std::string name;
    if (!Velorin::CoUser::getEffectiveUser(name))
        return;
    writer.startElement("User");
    std::string group;
    if (Velorin::CoUser::getGroup(group))
        qoXmlWriteAttribute(writer, "Group", group);
    int id = 0;
    if (Velorin::CoUser::getEffectiveID(id))
        qoXmlWriteAttribute(writer, "UserId", id);
    if (Velorin::CoUser::getEffectiveGroupID(id))
        qoXmlWriteAttribute(writer, "GroupId", id);
    char umask[8];
    // Octal with a leading zero and at least two more digits: a mask of 18 gives 022.
    std::snprintf(umask, sizeof umask, "0%02o", Velorin::CoUmask::getInitial());
    qoXmlWriteAttribute(writer, "UMask", umask);
    writer.addText(name.c_str(), true, CoXmlWriter::LOCALE);
    writer.endElement();
}

} // namespace

void qoBIOJob::writeDetails(CoXmlWriter& writer, int processingHost, int& totalTasks) const
{
    totalTasks = 0;
    std::vector<bool> merged(subJobs_.size(), false);
    std::vector<std::unique_ptr<qoBIOSubJob>> kept;
    // Each run takes every later sub-job that fits it as grown so far, skipping those that do not.
    // If A joins C but not B, the output is A+C, then B.
    for (size_t i = 0; i < subJobs_.size(); ++i) {
        if (merged[i])
            continue;
        std::unique_ptr<qoBIOSubJob> run(subJobs_[i]->clone());
        KZ_ASSERT(run);
        merged[i] = true;
        for (size_t j = i + 1; j < subJobs_.size(); ++j)
            if (!merged[j] && run->merge(*subJobs_[j]))
                merged[j] = true;
        totalTasks += run->numTasks();
        kept.push_back(std::move(run));
    }

    qoXmlWriteElement(writer, "MetaDataFormat", "200", false);
    writeUser(writer);
    // The count comes before the sub-jobs in the output, so all merging has to be finished by now.
    qoXmlWriteElement(writer, "SubJobsCount", static_cast<int>(kept.size()));
    for (size_t i = 0; i < kept.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%s%d", "SubJob", static_cast<int>(i));
        writer.startElement(name);
        kept[i]->writeXml(writer, processingHost);
        writer.endElement();
    }
    while (!kept.empty())
        kept.pop_back();
}

bool qoBIOJob::Submitter::submit(qoBIOJob& job, int processingHost, const char* jobName, const char* description,
                                 int priority, const char* serverGroup, const char* servers,
                                 const std::vector<std::string>* dependencies, const char* onJobCompletion,
                                 int onJobCompletionDelay, std::string* jobIdOut)
{
    std::ostringstream details;
    int numTasks = 0;
    {
        // The inner block destroys the writer before the text is taken from the stream.
        CoXmlWriter writer(details, CoXmlWriter::UTF8, 0, 0, "\t");
        job.writeDetails(writer, processingHost, numTasks);
    }
    std::set<std::string> attachments;
    for (const qoBIOSubJob* subJob : job.subJobs())
        subJob->getAttachments(attachments);
    // The task count is that of the merged sub-jobs and can be lower than job.numTasks(), since
    // two part-filled tasks may become one.
    return createJob("Vardo", serverGroup, servers, jobName, false, description, details.str().c_str(), numTasks,
                     priority, processingHost >= 0 ? 1 : 0, &attachments, dependencies, onJobCompletion,
                     onJobCompletionDelay, jobIdOut);
}
