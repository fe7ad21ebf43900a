// velorin_read_stream: reads a number of items of a server stream, in
// chunks, into a local file, timing every read, and prints the statistics.
#include "PerfTimer.h"
#include "VelorinClientAPI.h"
#include "VelorinGetopt.h"
#include "VelorinToolText.h"
#include "VelorinTypes.h"

#include "CoFileIO.h"
#include "CoMsg.h"
#include "CoSignalHandler.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const s_module = "velorin/src/client/tools\\velorin_read_stream";

#define TOOL_USER Velorin::CoMsgBuilder<false>(s_module, __LINE__, Velorin::CoMsg::postUser)
#define TOOL_ERROR Velorin::CoMsgBuilder<false>(s_module, __LINE__, Velorin::CoMsg::postError)
#define TOOL_DEBUG Velorin::CoMsgBuilder<false>(s_module, __LINE__, Velorin::CoMsg::postDebug)

int usage(const char* program)
{
    printf("Usage: %s\n", program);
    printf("  -s <stream id>\n");
    printf("  -o <item offset from beginning of stream> (default 0)\n");
    printf("  -f <output stream file path> (default = ./stream.raw>\n");
    printf("  -c <chunk size in bytes> (default 256kB)\n");
    printf("  -b <item size in bytes> (default 4 bytes)\n");
    printf("  -n <number of items> \n");
    printf("  -v verbose time display for each read operation\n");
    printf("  -h <host name or IP address> (default = localhost)\n");
    printf("\n");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const char* program = argc > 0 && argv[0] ? argv[0] : "velorin_read_stream";
    std::string host = "localhost";
    std::string outputPath = "./stream.raw";
    std::string streamId;
    int itemOffset = 0;
    int chunkSize = 262144;
    int itemSize = 4;
    int numItems = 0;
    bool verbose = false;

    int c;
    while ((c = VelorinTools::getopt(argc, argv, "h:s:o:f:c:b:n:v")) != -1) {
        const char* arg = VelorinTools::optarg;
        switch (c) {
        case 'h':
            host = arg;
            break;
        case 's':
            streamId = arg;
            break;
        case 'o':
            itemOffset = VelorinTools::toInt(arg);
            break;
        case 'f':
            outputPath = arg;
            break;
        case 'c':
            chunkSize = VelorinTools::toInt(arg);
            break;
        case 'b':
            itemSize = VelorinTools::toInt(arg);
            break;
        case 'n':
            numItems = VelorinTools::toInt(arg);
            break;
        case 'v':
            verbose = true;
            break;
        default:
            return usage(program);
        }
    }
    if (streamId.empty()) {
        printf("Stream id not specified.\n");
        return usage(program);
    }
    if (numItems == 0) {
        printf("Number of items not specified.\n");
        return usage(program);
    }
    // Sizes and counts must be positive and a chunk must hold an item: else
    // a read asks for no item and the loop never ends.
    if (numItems < 0 || chunkSize <= 0 || itemSize <= 0 || chunkSize < itemSize)
        return usage(program);

    VelorinClient client;
    if (!client.init()) {
        printf("Unable to initialize Velorin client API.\n");
        return 1;
    }
    Velorin::CoMsg::setDefaultFilterLevel(Velorin::CoMsg::LEVEL_NOTICE);
    TOOL_USER("Reading '%s' stream.", streamId.c_str());
    Velorin::CoSignalHandler_SIGPIPE ignorePipe(nullptr);

    VelorinServerHandle server{VelorinServerId(host.c_str())};
    std::vector<unsigned char> buffer(static_cast<size_t>(chunkSize), 0);
    Velorin::CoFileIO file(outputPath.c_str());
    try {
        file.openFile("wb");
    } catch (const std::exception& e) {
        TOOL_ERROR("Unable to open output file '%s': %s", outputPath.c_str(), e.what());
        return 1;
    }
    VelorinTools::PerfTimer timer("Read Stream");

    size_t remaining = static_cast<size_t>(numItems);
    size_t offset = static_cast<size_t>(itemOffset);
    const size_t perChunk = static_cast<size_t>(chunkSize) / static_cast<size_t>(itemSize);
    while (remaining > 0) {
        size_t count = remaining < perChunk ? remaining : perChunk;
        const size_t asked = count;
        timer.start();
        const bool ok = server.readStream(streamId.c_str(), buffer.data(), buffer.size(), offset,
                                          static_cast<size_t>(itemSize), count);
        if (!ok) {
            TOOL_ERROR("Unable to read stream %s:%s\n", streamId.c_str(), server.lastError());
            return 1;
        }
        timer.stop();
        // (%lu: the Windows C run-time has no %zu.)
        TOOL_DEBUG("Read stream '%s': 'number of offset items:'%d' number of items read: '%lu'", streamId.c_str(),
                   static_cast<int>(offset), static_cast<unsigned long>(count));
        timer.printElapsed(s_module, __LINE__, verbose);
        if (count == 0) {
            // The stream ended early: asking again would give nothing either.
            TOOL_ERROR("Unable to read stream %s: no item read, %lu items missing\n", streamId.c_str(),
                       static_cast<unsigned long>(remaining));
            return 1;
        }
        if (count > asked) {
            TOOL_ERROR("Unable to read stream %s: %lu items read, %lu asked\n", streamId.c_str(),
                       static_cast<unsigned long>(count), static_cast<unsigned long>(asked));
            return 1;
        }
        remaining -= count;
        offset += count;
        try {
            file.write(buffer.data(), static_cast<size_t>(itemSize), count);
        } catch (const std::exception& e) {
            TOOL_ERROR("Unable to write output file '%s': %s", outputPath.c_str(), e.what());
            return 1;
        }
    }
    try {
        file.closeFile();
    } catch (const std::exception& e) {
        TOOL_ERROR("Unable to write output file '%s': %s", outputPath.c_str(), e.what());
        return 1;
    }

    printf("Stream %s successfully read.\n", streamId.c_str());
    fflush(stdout);
    TOOL_USER("Performance Statistics Dump");
    TOOL_USER("Operation    Total (ms)     kB/s  Min (ms)  Max (ms)  Avg (ms)     Iter");
    TOOL_USER("%s", std::string(71, '-').c_str());
    timer.setBytes(static_cast<uint32_t>(chunkSize));
    const std::string row = timer.streamRow();
    if (!row.empty())
        TOOL_USER("%s", row.c_str());
    return 0;
}
