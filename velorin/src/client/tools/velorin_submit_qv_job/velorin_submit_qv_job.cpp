// velorin_submit_qv_job: creates one job on the render-queue manager
// "Orvantis": a JOB node under "/jobs" with the streams "info", the details
// ("details" or "xmlDetails"), an optional pushed file and last "state" =
// "waiting", which releases the job. A failure after the node was created
// removes it again.
#include "VelorinClientAPI.h"
#include "VelorinGetopt.h"
#include "VelorinTypes.h"

#include "CoFileIO.h"
#include "CoFilePath.h"
#include "CoSignalHandler.h"

#include <clocale>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

int usage(const char* program)
{
    printf("Usage: %s\n", program);
    printf("  -h <host name or IP address> (default = localhost)\n");
    printf("  -n <job name>\n");
    printf("  -d <job description>\n");
    printf("  -t <number of tasks in job (default=0)>\n");
    printf("  -s <comma-separated list of servers>\n");
    printf("  -P <renderer/plugin name>\n");
    printf("  [ -D <job details data file> ]\n");
    printf("  [ -x (inline XML job details) ]\n");
    printf("  [ -p <job priority (default = 0 (critical))>\n");
    printf("  [ -a <attachment filename>\n");
    printf("\n");
    return 1;
}

// Appends one element and a line end to the text that becomes the "info" stream. Elements keep the
// order of the options, and a repeated option adds another element instead of replacing the first:
// -t 5 -t 6 gives two numTasks elements.
void appendElement(std::string& info, const char* tag, const char* value)
{
    info += '<';
    info += tag;
    info += '>';
    info += value;
    info += "</";
    info += tag;
    info += ">\n";
}

// Reads the whole details file as text (ending at its first NUL byte).
std::string readDetails(const Velorin::CoFilePath& path)
{
    const int64_t size = path.size();
    // The extra byte leaves room for the terminator when the read fills the whole size.
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
    Velorin::CoFileIO file(path);
    file.openFile("r");
    const size_t read = file.read(buffer.data(), 1, static_cast<size_t>(size));
    // The terminator goes where reading stopped, not at the file size, since a read may deliver
    // less. With a size of 4 and 3 characters read, it lands at index 3.
    buffer[read] = '\0';
    file.closeFile();
    return std::string(buffer.data());
}

// Undoes the creation of the job and supplies the exit status. Callers print lastError() first,
// because destroyNode is a further call on the same handle. The result of the removal does not
// change the status.
int failed(VelorinNodeHandle& job)
{
    job.destroyNode();
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Takes the character set from the user's environment. Only LC_CTYPE is changed, so number
    // formatting stays that of the "C" locale.
    setlocale(LC_CTYPE, "");
    Velorin::CoSignalHandler_SIGPIPE ignorePipe(nullptr);

    const char* program = argc > 0 && argv[0] ? argv[0] : "velorin_submit_qv_job";
    std::string host = "localhost";
    std::string jobName;
    // Collects the elements while the options are parsed; it is sent in one piece once the job
    // node exists.
    std::string info;
    Velorin::CoFilePath detailsPath;
    bool inlineXml = false;
    std::string attachment;

    int c;
    while ((c = VelorinTools::getopt(argc, argv, "h:n:p:P:d:V:a:t:D:s:x")) != -1) {
        const char* arg = VelorinTools::optarg;
        switch (c) {
        case 'h':
            host = arg;
            break;
        case 'n':
            jobName = arg;
            break;
        case 'd':
            appendElement(info, "description", arg);
            break;
        case 't':
            appendElement(info, "numTasks", arg);
            break;
        case 's':
            appendElement(info, "servers", arg);
            break;
        case 'P':
            appendElement(info, "pluginName", arg);
            break;
        case 'p':
            appendElement(info, "priority", arg);
            break;
        case 'D':
            detailsPath = Velorin::CoFilePath(arg);
            break;
        case 'x':
            // Only selects the stream name for the details, so it has no effect without -D.
            inlineXml = true;
            break;
        case 'a':
            attachment = arg;
            break;
        default:
            return usage(program);
        }
    }

    VelorinClient client;
    if (!client.init()) {
        printf("Unable to initialize Velorin client API.\n");
        return 1;
    }

    VelorinServerHandle server{VelorinServerId("Orvantis", host.c_str(), 0)};
    VelorinNodeHandle jobs(server, "/jobs");
    VelorinNodeHandle job;

    // Up to here there is nothing to undo, so a failure returns directly. Once this call has
    // filled in job, each error exit has to go through failed().
    if (!jobs.createNode(jobName.c_str(), "JOB", job)) {
        printf("Cannot create job: %s\n", jobs.lastError());
        return 1;
    }
    if (!job.setMetaData("info", info.c_str())) {
        printf("Cannot set job info: %s\n", job.lastError());
        return failed(job);
    }
    if (!std::string(detailsPath.path()).empty()) {
        std::string details;
        // Catches a details file that cannot be read, so that the new node is still removed before
        // the program ends.
        try {
            details = readDetails(detailsPath);
        } catch (const std::exception& e) {
            printf("Unable to read job details data file: %s\n", e.what());
            return failed(job);
        }
        if (!job.setMetaData(inlineXml ? "xmlDetails" : "details", details.c_str())) {
            printf("Cannot set job details: %s\n", job.lastError());
            return failed(job);
        }
    }
    if (!attachment.empty()) {
        // The id is copied into a string so that it outlasts the statement. The file is pushed
        // through the server handle and addressed by this id, which is why the error text comes
        // from server and not from job.
        const std::string id = job.getNodeId().id();
        if (!server.pushStream(id.c_str(), attachment.c_str())) {
            printf("Cannot set send file '%s': %s\n", attachment.c_str(), server.lastError());
            return failed(job);
        }
    }
    // Any further stream has to be written above this step, because the job may be picked up as
    // soon as the state is set.
    if (!job.setMetaData("state", "waiting")) {
        printf("Cannot set job state: %s\n", job.lastError());
        return failed(job);
    }
    printf("Successfully submitted job %s\n", job.getNodeId().id());
    return 0;
}
