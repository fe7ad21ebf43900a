/*
 * Builds the XML description of a render job and creates the job as a node under /jobs on a
 * manager server. The small write helpers format one value each, jobInfo strings them together,
 * and createJob passes the resulting text along when it creates the node. After that createJob
 * adds the details and an optional archive, and sets the state to waiting as its last step. The
 * last generated name and its repeat counter are shared by the whole process and guarded by a
 * mutex.
 */
#include "qoBIOUtil.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <exception>
#include <mutex>
#include <sstream>

#include "CoFilePath.h"
#include "CoTemporaryFile.h"
#include "CoTime.h"
#include "envVar.h"
#include "VelorinTypes.h"
#include "CoMsg.h"

using Velorin::CoXmlWriter;

// With escape false the text goes out as it is, so the caller must know that it holds no XML
// special characters. The number overloads do, as they write digits and a sign.
void qoXmlWriteElement(CoXmlWriter& writer, const char* name, const char* text, bool escape)
{
    writer.startElement(name);
    writer.addText(text, escape, CoXmlWriter::LOCALE);
    writer.endElement();
}

void qoXmlWriteElement(CoXmlWriter& writer, const char* name, const std::string& text)
{
    qoXmlWriteElement(writer, name, text.c_str(), true);
}

void qoXmlWriteElement(CoXmlWriter& writer, const char* name, int value)
{
    // The longest 32-bit value, -2147483648, takes 11 characters and the terminator.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    qoXmlWriteElement(writer, name, buffer, false);
}

void qoXmlWriteElement(CoXmlWriter& writer, const char* name, uint32_t value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%" PRIu32, value);
    qoXmlWriteElement(writer, name, buffer, false);
}

// Each id becomes a separator, 0x and 16 padded digits, 19 characters in all, which is what the
// reserve counts on. The ids 1 and 2 give a line break, 0x0000000000000001, a blank and
// 0x0000000000000002. Further line breaks come before ids 64, 128 and so on. A count of zero or
// less writes an empty element.
void qoXmlWriteElement(CoXmlWriter& writer, const char* name, const uint64_t* ids, int count)
{
    std::string text;
    if (count > 0)
        text.reserve(static_cast<size_t>(count) * 19);
    char buffer[24];
    for (int i = 0; i < count; ++i) {
        std::snprintf(buffer, sizeof buffer, "%c0x%016" PRIx64, i % 64 == 0 ? '\n' : ' ', ids[i]);
        text += buffer;
    }
    qoXmlWriteElement(writer, name, text.c_str(), false);
}

void qoXmlWriteAttribute(CoXmlWriter& writer, const char* name, const std::string& value)
{
    writer.addAttribute(name, value.c_str(), true, CoXmlWriter::LOCALE);
}

void qoXmlWriteAttribute(CoXmlWriter& writer, const char* name, int value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    writer.addAttribute(name, buffer, false, CoXmlWriter::ASCII);
}

namespace {

std::mutex s_nameMutex;
// Holds the name without its "(n)" suffix, so that the next call can compare its own bare name
// with it. Access needs s_nameMutex.
std::string s_lastName;
int s_repeat = 0;

} // namespace

// The time has a resolution of one second, so quick calls with one prefix produce equal names.
// Three such calls in a row give X, X(1) and X(2); a different name in between starts the counting
// again.
void generateJobName(const char* prefix, std::string& out)
{
    const std::string when = Velorin::CoTime::getCurrentTimeStr("%y-%m-%d_%H.%M.%S");

    out = prefix ? prefix : "";
    out += "_";
    out += VelorinOS::getHostName().c_str();
    out += "_";
    out += when;

    // Only the two shared variables need the lock, so the host name and the time are fetched
    // before it is taken.
    std::lock_guard<std::mutex> lock(s_nameMutex);
    if (out == s_lastName) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "(%d)", ++s_repeat);
        out += suffix;
    } else {
        s_lastName = out;
        s_repeat = 0;
    }
}

// Keeps the characters from 0x20 to 0x7F and drops the others without a substitute. With forName
// the characters that file names commonly forbid go too: "a/b:c" becomes "abc" for a name and
// stays as it is for a description. Null gives an empty string.
std::string sanitizeJobText(const char* text, bool forName)
{
    std::string result;
    if (!text)
        return result;
    // A zeroed state is the initial conversion state, and a local one keeps calls independent of
    // each other. The text is decoded by the current C locale.
    std::mbstate_t state;
    std::memset(&state, 0, sizeof state);
    const char* p = text;
    size_t left = std::strlen(text);
    while (left > 0) {
        wchar_t wc = 0;
        const size_t used = std::mbrtowc(&wc, p, left, &state);
        // The two negative results mean an invalid or a cut-off sequence. They must not reach the
        // pointer arithmetic below, so decoding ends here and the text gathered so far is
        // returned.
        if (used == 0 || used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2))
            break;
        p += used;
        left -= used;
        const unsigned long code = static_cast<unsigned long>(static_cast<uint32_t>(wc));
        if (code < 0x20 || code > 0x7F)
            continue;
        // strchr would also find a zero code, the terminator of the set, but codes below 0x20 have
        // been dropped by now.
        if (forName && std::strchr("\"*/:<>?\\|", static_cast<int>(code)))
            continue;
        result += static_cast<char>(code);
    }
    return result;
}

namespace {

// Read by no one; kept registered as the manager's other clients do.
Velorin::EnvVar<bool> s_debugIntermediateProfile =
    Velorin::makeEnvVar<bool>("KZ_DEBUG_INTERMEDIATE_PROFILE", false);
Velorin::RegEnvVar<bool> s_regDebugIntermediateProfile(__FILE__, s_debugIntermediateProfile);

const char* const kModule = "vardo/src/bio/qoBIOUtil";

// The job information XML, after its declaration.
std::string jobInfo(const std::string& description, int numTasks, const char* serverGroup, const char* servers,
                    int serverCount, const char* pluginName, int priority, const char* onJobCompletion,
                    int onJobCompletionDelay, const std::vector<std::string>* dependencies)
{
    std::ostringstream out;
    {
        // The inner block ends the writer's life before the stream is read, so anything its
        // destructor writes is part of the result.
        CoXmlWriter writer(out, CoXmlWriter::UTF8, 0, 0, "\t");
        qoXmlWriteElement(writer, "description", description);
        qoXmlWriteElement(writer, "numTasks", numTasks);
        // A server group takes precedence, and servers is then ignored. One of the two elements is
        // written in either case, if need be an empty servers element.
        if (serverGroup && *serverGroup)
            qoXmlWriteElement(writer, "serverGroup", serverGroup, true);
        else
            qoXmlWriteElement(writer, "servers", servers ? servers : "", true);
        qoXmlWriteElement(writer, "serverCount", serverCount);
        qoXmlWriteElement(writer, "pluginName", pluginName ? pluginName : "", true);
        qoXmlWriteElement(writer, "priority", priority);
        // Null, empty and "default" all leave the element out, and a delay given with them is
        // dropped as well.
        if (onJobCompletion && *onJobCompletion && std::strcmp(onJobCompletion, "default") != 0) {
            qoXmlWriteElement(writer, "onJobCompletion", onJobCompletion, true);
            if (onJobCompletionDelay != 0)
                qoXmlWriteElement(writer, "onJobCompletionDelay", onJobCompletionDelay);
        }
        // Ids are joined with commas, "a" and "b" giving "a,b". A null or empty list writes no
        // element.
        if (dependencies) {
            std::string joined;
            for (size_t i = 0; i < dependencies->size(); ++i) {
                if (i)
                    joined += ",";
                joined += (*dependencies)[i];
            }
            if (!joined.empty())
                qoXmlWriteElement(writer, "dependencies", joined);
        }
    }
    return out.str();
}

} // namespace

// The handle belongs to this object and is deleted in the destructor.
qoQVJobSubmitter::qoQVJobSubmitter(const VelorinServerId& manager) : server_(new VelorinServerHandle(manager))
{
}

qoQVJobSubmitter::~qoQVJobSubmitter()
{
    delete server_;
}

// Returning false makes createJob skip the upload and carry on; it does not count as an error.
bool qoQVJobSubmitter::makeAttachment(const std::string&, const std::set<std::string>&)
{
    return false;
}

bool qoQVJobSubmitter::connect()
{
    if (!server_->ping(30000)) {
        setModule(kModule, __LINE__).postError("%s", server_->lastError());
        return false;
    }
    return true;
}

// The node has to exist before details, archive and state can be attached to it. From then on each
// failure branch destroys it before returning false, so no half-built job is left behind.
bool qoQVJobSubmitter::createJob(const char* pluginName, const char* serverGroup, const char* servers,
                                 const char* jobName, bool generateName, const char* description,
                                 const char* details, int numTasks, int priority, int serverCount,
                                 const std::set<std::string>* attachments,
                                 const std::vector<std::string>* dependencies, const char* onJobCompletion,
                                 int onJobCompletionDelay, std::string* jobIdOut)
{
    std::string name;
    // A missing name forces generation, whatever generateName says.
    if (!jobName || !*jobName) {
        jobName = "Vardo";
        generateName = true;
    }
    if (generateName)
        generateJobName(jobName, name);
    else
        name = jobName;
    // Cleaning comes after generation, so that characters brought in by the prefix or the host
    // name are filtered too.
    name = sanitizeJobText(name.c_str(), true);
    const std::string cleanDescription = sanitizeJobText(description, false);

    VelorinNodeHandle jobs(*server_, "/jobs");
    Velorin::CoMsgBuilder<false>(kModule, __LINE__, Velorin::CoMsg::postNotice)(
        "Submitting job '%s' to %d Orvantis Server(s): %s.", name.c_str(), serverCount,
        serverGroup ? serverGroup : (servers ? servers : ""));

    const std::string info = jobInfo(cleanDescription, numTasks, serverGroup, servers, serverCount, pluginName,
                                     priority, onJobCompletion, onJobCompletionDelay, dependencies);
    VelorinNodeHandle job;
    if (!jobs.createNode(name.c_str(), "JOB", "info", info.c_str(), job)) {
        setModule(kModule, __LINE__).postError("Cannot create job %s: %s", name.c_str(), jobs.lastError());
        return false;
    }

    const char* text = details ? details : "";
    // An XML declaration at the very start is cut off up to its first '>', so that "<?xml
    // version="1.0"?><a/>" is stored as "<a/>".
    if (std::strncmp(text, "<?xml", 5) == 0) {
        const char* end = std::strchr(text, '>');
        if (!end) {
            setModule(kModule, __LINE__).postError("Invalid XML header in job details");
            job.destroyNode();
            return false;
        }
        text = end + 1;
    }
    if (!job.setMetaData("xmlDetails", text)) {
        setModule(kModule, __LINE__).postError("Cannot set job details: %s", job.lastError());
        job.destroyNode();
        return false;
    }

    if (attachments && !attachments->empty()) {
        // The archive lives in a new temporary file for this step only.
        std::string path = "tmp.zip";
        std::string error;
        try {
            Velorin::CoTemporaryFile zip(Velorin::CoFilePath(Velorin::CoFilePath::tempDir()), "tmp.zip");
            // Copied out because the error message below needs the path after zip has gone out of
            // scope.
            path = zip.getPath();
            if (makeAttachment(path, *attachments) && !server_->pushStream(job.getNodeId().id(), path.c_str()))
                error = server_->lastError();
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!error.empty()) {
            setModule(kModule, __LINE__).postError("Cannot send ZIP attachment %s: %s", path.c_str(), error.c_str());
            job.destroyNode();
            return false;
        }
    }

    // Comes last, so that the job is not marked as waiting before its details and archive are in
    // place.
    if (!job.setMetaData("state", "waiting")) {
        setModule(kModule, __LINE__).postError("Cannot set job state: %s", job.lastError());
        job.destroyNode();
        return false;
    }
    // Written on success only; after a failure the caller's string is unchanged.
    if (jobIdOut)
        *jobIdOut = job.getNodeId().id();
    return true;
}
