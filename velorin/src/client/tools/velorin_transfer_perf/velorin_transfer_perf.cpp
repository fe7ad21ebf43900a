// velorin_transfer_perf: builds a scratch PROJECT, LIBRARY and CLIP on a
// source and a destination server, fills the source clip with frames,
// copies it frame by frame while timing every read and write, prints the
// statistics of the writes and removes the six nodes again.
#include "PerfTimer.h"
#include "VelorinClientAPI.h"
#include "VelorinGetopt.h"
#include "VelorinToolText.h"
#include "VelorinTypes.h"

#include "CoFilePath.h"
#include "CoMsg.h"
#include "CoSignalHandler.h"
#include "CoTemporaryFile.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const s_module = "velorin/src/client/tools\\velorin_transfer_perf";

// These are macros and not functions so that __LINE__ is the line of the message itself; inside a
// function it would be the same line for each caller.
#define TOOL_USER Velorin::CoMsgBuilder<false>(s_module, __LINE__, Velorin::CoMsg::postUser)
#define TOOL_ERROR Velorin::CoMsgBuilder<false>(s_module, __LINE__, Velorin::CoMsg::postError)
#define TOOL_NOTICE Velorin::CoMsgBuilder<false>(s_module, __LINE__, Velorin::CoMsg::postNotice)
#define TOOL_DEBUG Velorin::CoMsgBuilder<false>(s_module, __LINE__, Velorin::CoMsg::postDebug)

int usage(const char* program)
{
    printf("Usage: %s\n", program);
    printf("  -p src volume (default = /braskfs)\n");
    printf("  -P dst volume (default = /braskfs)\n");
    printf("  -f <number of frames to create> (default = 100)\n");
    printf("  -x <frame width> (default = 720)\n");
    printf("  -y <frame height> (default = 486)\n");
    printf("  -b <bits per pixel: 24, 30, 48, etc> (default = 24)\n");
    printf("  -h <src host name or IP address> (default = localhost)\n");
    printf("  -H <dst host name or IP address> (default = localhost)\n");
    printf("  -v <verbose>\n");
    printf("\n");
    return 1;
}

// A scratch node named like a fresh temporary file, under the parent node of
// the given server. A temporary directory that cannot be used is reported
// like a failed creation.
bool createScratchNode(const VelorinServerHandle& server, const char* parentId, const char* type,
                       VelorinNodeHandle& child)
{
    // Declared outside the try block because the name is needed after the temporary file object
    // has gone out of scope. The file serves only to obtain a fresh name.
    std::string name;
    try {
        Velorin::CoTemporaryFile file(Velorin::CoFilePath(Velorin::CoFilePath::tempDir()), "tmp");
        name = file.baseName();
    } catch (const std::exception& e) {
        TOOL_ERROR("Cannot create node: %s", e.what());
        return false;
    }
    VelorinNodeHandle parent(server, parentId);
    if (!parent.createNode(name.c_str(), type, child)) {
        TOOL_ERROR("Cannot create node: %s", parent.lastError());
        return false;
    }
    TOOL_DEBUG("Created %s node '%s'.\n", type, child.getNodeId().id());
    return true;
}

// The fixed name "node" is enough, as main passes a library it has just created, and the source
// and destination clips lie in different libraries.
bool createClip(VelorinNodeHandle& library, const VelorinClipFormat& format, VelorinNodeHandle& clip)
{
    if (!library.createClipNode("node", format, "CLIP", clip)) {
        TOOL_ERROR("Cannot create clip node: %s.", library.lastError());
        return false;
    }
    TOOL_DEBUG("Created clip node '%s'.\n", clip.getNodeId().id());
    return true;
}

// Sets the length of a new clip and removes that clip if this fails. The message is built before
// destroyNode, while lastError() still belongs to the failed allocation. The cast keeps the value,
// because main refuses negative counts; zero is passed on.
bool allocate(VelorinNodeHandle& clip, int frames)
{
    if (!clip.setNumFrames(static_cast<unsigned int>(frames))) {
        TOOL_ERROR("Cannot allocate %d frames: %s.", frames, clip.lastError());
        clip.destroyNode();
        return false;
    }
    TOOL_DEBUG("Successfully allocated %d frames\n", frames);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const char* program = argc > 0 && argv[0] ? argv[0] : "velorin_transfer_perf";
    std::string srcHost = "localhost", dstHost = "localhost";
    std::string srcVolume = "/braskfs", dstVolume = "/braskfs";
    int frames = 100;
    // Starts with the defaults that the usage text names. Options replace only width, height and
    // bits per pixel; the other values hold for each run. Both clips are created from this one
    // format.
    VelorinClipFormat format(720, 486, 24, 3, static_cast<uint64_t>(0), 30.0f, 1.0f, VelorinClipFormat::SCAN_FORMAT_PROGRESSIVE,
                             VelorinClipFormat::FORMAT_RGB(), nullptr, nullptr);
    // Only handed to printElapsed; it does not alter the message filter level set below.
    bool verbose = false;

    int c;
    while ((c = VelorinTools::getopt(argc, argv, "h:H:p:P:f:x:y:b:v")) != -1) {
        const char* arg = VelorinTools::optarg;
        switch (c) {
        case 'h':
            srcHost = arg;
            break;
        case 'H':
            dstHost = arg;
            break;
        case 'p':
            srcVolume = arg;
            break;
        case 'P':
            dstVolume = arg;
            break;
        case 'f':
            frames = VelorinTools::toInt(arg);
            if (frames < 0)
                return usage(program);
            break;
        case 'x':
            format.setWidth(VelorinTools::toInt(arg));
            break;
        case 'y':
            format.setHeight(VelorinTools::toInt(arg));
            break;
        case 'b':
            format.setBitsPerPixel(VelorinTools::toInt(arg));
            break;
        case 'v':
            verbose = true;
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
    Velorin::CoMsg::setDefaultFilterLevel(Velorin::CoMsg::LEVEL_NOTICE);
    Velorin::CoSignalHandler_SIGPIPE ignorePipe(nullptr);

    VelorinServerHandle srcServer{VelorinServerId(srcHost.c_str())};
    VelorinServerHandle dstServer{VelorinServerId(dstHost.c_str())};

    // Source and destination may be the same server, as both hosts default to localhost. The fresh
    // names from createScratchNode keep the two trees apart.
    VelorinNodeHandle srcProject, dstProject, srcLibrary, dstLibrary, srcClip, dstClip;
    // The order matters: a library needs the id of its project and a clip needs its library. The
    // || chain stops at the first failure, so no step uses a handle that was not filled in. The
    // helpers have already reported the error.
    if (!createScratchNode(srcServer, srcVolume.c_str(), "PROJECT", srcProject) ||
        !createScratchNode(dstServer, dstVolume.c_str(), "PROJECT", dstProject) ||
        !createScratchNode(srcServer, srcProject.getNodeId().id(), "LIBRARY", srcLibrary) ||
        !createScratchNode(dstServer, dstProject.getNodeId().id(), "LIBRARY", dstLibrary) ||
        !createClip(srcLibrary, format, srcClip) || !createClip(dstLibrary, format, dstClip))
        return 1;

    if (!allocate(srcClip, frames) || !allocate(dstClip, frames))
        return 1;

    // The frame size is taken from the source clip as created, not worked out from the options.
    // For 720 x 486 at 24 bits the pixels alone are 1,049,760 bytes, but the clip's own format
    // decides how large the buffer must be.
    VelorinClipFormat written;
    if (!srcClip.getClipFormat(written)) {
        TOOL_ERROR("Cannot read clip format: %s.", srcClip.lastError());
        return 1;
    }
    const size_t size = static_cast<size_t>(written.frameBufferSize());
    // (%lu: the Windows C run-time has no %zu.)
    TOOL_NOTICE("Allocating frame buffer of size: %lu bytes.", static_cast<unsigned long>(size));
    // Held by pointer so that the memory can be given back before the end of main. The allocation
    // sits in a try block because a very large size makes the vector throw.
    std::unique_ptr<std::vector<unsigned char>> buffer;
    try {
        // Zeroed, so that no stale memory goes out on the wire.
        buffer.reset(new std::vector<unsigned char>(size, 0));
    } catch (const std::exception& e) {
        TOOL_ERROR("%s", e.what());
        return 1;
    }
    // data() of an empty vector need not be null, so a size of zero is turned into a definite null
    // pointer.
    unsigned char* data = buffer->empty() ? nullptr : buffer->data();

    // Fills the source so that there is something to read back. This happens before the timers
    // exist, so these writes are not part of the statistics.
    for (int i = 0; i < frames; ++i) {
        if (!srcClip.writeFrame(i, data, size)) {
            TOOL_ERROR("Unable to write frame %d: %s\n", i, srcClip.lastError());
            return 1;
        }
    }

    VelorinTools::PerfTimer readTimer("Read Frame");
    VelorinTools::PerfTimer writeTimer("Write Frame");
    TOOL_NOTICE("Processing %d frames.", frames);
    int reported = 0;
    for (int m = 0; m < frames; ++m) {
        // m is the frame index from 0, while k counts finished frames from 1 for the messages and
        // the percentage.
        const int k = m + 1;
        // The timer encloses just the transfer and the check of its result. Looking up the frame
        // id and printing come after stop(), so their cost is not measured; the write below
        // follows the same pattern.
        readTimer.start();
        const bool read = srcClip.readFrame(m, nullptr, 0, data, size, VelorinNodeHandle::READING_FORWARD);
        if (!read) {
            TOOL_ERROR("Unable to read frame: %s.", srcClip.lastError());
            return 1;
        }
        readTimer.stop();
        VelorinStr id;
        srcClip.getFrameId(m, id);
        TOOL_DEBUG("Read frame %d: '%s'", k, id.c_str());
        readTimer.printElapsed(s_module, __LINE__, verbose);

        writeTimer.start();
        // Sends the buffer that the read has just filled, so each frame passes through this
        // program's memory on its way between the servers.
        const bool wrote = dstClip.writeFrame(m, data, size);
        if (!wrote) {
            TOOL_ERROR("Unable to write frame: %s.", dstClip.lastError());
            return 1;
        }
        writeTimer.stop();
        dstClip.getFrameId(m, id);
        TOOL_DEBUG("Wrote frame %d: '%s'", k, id.c_str());
        writeTimer.printElapsed(s_module, __LINE__, verbose);

        // Computed in 64 bits because k * 100 would overflow an int above 21,474,836 frames. With
        // zero frames the loop body never runs, so there is no division by zero.
        const int percent = static_cast<int>((static_cast<long long>(k) * 100) / frames);
        // Reports only when the tens digit grows: 1000 frames give a notice at frame 100, none for
        // 101 to 199, and the next at 200. With 3 frames the notices are 33, 66 and 100.
        if (percent / 10 > reported / 10) {
            TOOL_NOTICE("Percent complete: %d", percent);
            reported = percent;
        }
    }
    // Frees the frame memory before the clean-up. data points into it and must not be used from
    // here on.
    buffer.reset();

    // Children come before their parents: clips, then libraries, then projects.
    VelorinNodeHandle* const order[] = {&srcClip, &dstClip, &srcLibrary, &dstLibrary, &srcProject, &dstProject};
    for (VelorinNodeHandle* node : order) {
        // Copied before the node is destroyed, because the message afterwards still needs the id.
        const std::string id = node->getNodeId().id();
        if (!node->destroyNode()) {
            TOOL_ERROR("Unable to destroy node: %s.", node->lastError());
            return 1;
        }
        TOOL_DEBUG("Node '%s' destroyed", id.c_str());
    }

    TOOL_USER("Performance Statistics Dump");
    TOOL_USER("Operation    Total (ms)     kB/s  Min (ms)  Max (ms)  Avg (ms)     Iter");
    TOOL_USER("%s", std::string(71, '-').c_str());
    // The timer needs the bytes moved per write for the kB/s column, so this has to come before
    // transferRow(). Only the write timer gets a row; read times appear solely through
    // printElapsed.
    writeTimer.setBytes(static_cast<uint32_t>(size));
    const std::string row = writeTimer.transferRow();
    if (!row.empty())
        TOOL_USER("%s", row.c_str());
    return 0;
}
