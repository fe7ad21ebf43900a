/*
 * Parses the command line of the copy tool, starts the client library and submits one copy job.
 * bgIoToolMain runs these steps in that order and turns a failure of any of them into exit status
 * 1. The parsed options hold pointers into argv, which therefore has to stay in place until the
 * submission is done.
 */
#include "velorin_bg_io_tool.h"

#include <cstdio>
#include <exception>

#include "CoMsg.h"
#include "VelorinClientAPI.h"
#include "VelorinGetopt.h"
#include "VelorinToolText.h"
#include "velorin_bio.h"

namespace {

const char* const kModule = "vardo/src/bio/tools/velorin_bg_io_tool";

} // namespace

// Options that are absent keep the defaults already in the structure. If one is given twice, the
// later value wins.
bool parseBgIoToolOptions(int argc, char** argv, BgIoToolOptions& options)
{
    // The first call stands apart so that a command line without options returns false and brings
    // up the usage. Its result is the first option handled by the loop, so both calls need the
    // same option string.
    int c = VelorinTools::getopt(argc, argv, "d:c:h:C:P:H:j:J:m:p:");
    if (c == -1)
        return false;
    for (; c != -1; c = VelorinTools::getopt(argc, argv, "d:c:h:C:P:H:j:J:m:p:")) {
        switch (c) {
        case 'c':
            options.sourceClip = VelorinTools::optarg;
            break;
        case 'C':
            options.destinationClip = VelorinTools::optarg;
            break;
        case 'P':
            options.proxyClip = VelorinTools::optarg;
            break;
        case 'h':
            options.sourceServer = VelorinTools::optarg;
            break;
        case 'H':
            options.destinationServer = VelorinTools::optarg;
            break;
        case 'm':
            options.manager = VelorinTools::optarg;
            break;
        case 'p':
            // A value of 0 has the same effect as leaving the option out: the host is derived from
            // the destination clip.
            options.processingHost = VelorinTools::toInt(VelorinTools::optarg);
            break;
        case 'j':
            options.jobName = VelorinTools::optarg;
            break;
        case 'J':
            options.description = VelorinTools::optarg;
            break;
        // The letter stays in the option string with its value, so "-d x" is consumed and parsing
        // goes on instead of ending in the default case.
        case 'd':
            Velorin::CoMsgBuilder<false>(kModule, __LINE__, Velorin::CoMsg::postUser)("Obsolete -d option ignored.");
            break;
        default:
            return false;
        }
    }
    // Tests for presence only; the ids themselves are first used when the clips are read.
    return options.sourceClip && options.destinationClip;
}

void printBgIoToolUsage(const char* program)
{
    std::printf("Usage for %s: \n"
                "   -c <Source clip node ID>\n"
                "   -C <Destination clip node ID>\n"
                "  [-h <Source Velorin server id> (default = localhost:QUARN)]\n"
                "  [-H <Destination Velorin server id> (default = localhost:QUARN)]\n"
                "  [-m <Orvantis Manager host name> (default = localhost)]\n"
                "  [-p <Processing host's Q+O framestore id> (default = destination host)]\n"
                "  [-P <Destination proxy clip node ID> (defaut is no proxy generation)]\n"
                "  [-j <Unique Job name> (default name is generated and unique)]\n"
                "  [-J \"<Job description>\" (default is empty)]\n",
                program ? program : "");
}

int bgIoToolMain(int argc, char** argv)
{
    BgIoToolOptions options;
    if (!parseBgIoToolOptions(argc, argv, options)) {
        // argc may be 0, and argv[0] is then no program name.
        printBgIoToolUsage(argc > 0 ? argv[0] : nullptr);
        return 1;
    }

    // The client is declared here so that it outlives the submission below.
    VelorinClient client;
    if (!client.init()) {
        std::printf("Unable to initialize Velorin client API.\n");
        return 1;
    }
    // submitCopyJob has no result and reports failure by throwing, so reaching the end of this
    // block means that the job was submitted.
    try {
        submitCopyJob(options.manager, options.sourceClip, options.destinationClip, options.proxyClip,
                      options.sourceServer, options.destinationServer, options.processingHost, options.jobName,
                      options.description);
    } catch (const std::exception& e) {
        Velorin::CoMsgBuilder<false>(kModule, __LINE__, Velorin::CoMsg::postError)("%s", e.what());
        return 1;
    }
    Velorin::CoMsgBuilder<false>(kModule, __LINE__, Velorin::CoMsg::postUser)(
        "Job successfully submitted to the Orvantis manager.");
    return 0;
}
