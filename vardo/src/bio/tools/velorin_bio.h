// The copy job builder of velorin_bg_io_tool: reads the clips on their
// servers, builds the job and submits it to the render-queue manager.
#ifndef VARDO_BIO_TOOLS_VELORIN_BIO_H
#define VARDO_BIO_TOOLS_VELORIN_BIO_H

#include <cstdint>
#include <vector>

class FrameResolution;
class VelorinClipFormat;
class VelorinStr;

// The picture of a clip as the copy needs it: size and pixel ratio, the
// pixel format chosen from the format tag and bit depth, the scan format.
// Throws CoException for a zero height, channels other than 3, an unknown
// scan format or an unsupported tag or depth. clipNodeId names the clip in
// the messages.
FrameResolution clipFormatToResolution(const VelorinClipFormat& format, const char* clipNodeId);

// Reads a clip on a server: its picture, display name and frame ids.
// Throws CoException with the server's reason on any failure.
void getClipInfo(FrameResolution& resolution, VelorinStr& displayName, std::vector<uint64_t>& frameIds,
                 const char* clipNodeId, const char* serverId);

// Describes the copy of a clip (and its proxy, when proxyClipId is neither
// null nor empty) and submits it to the manager as a waiting job. A
// processing host of 0 is taken from the destination's first frame id.
// Throws CoException when anything fails.
void submitCopyJob(const char* managerServerId, const char* sourceClipId, const char* destinationClipId,
                   const char* proxyClipId, const char* sourceServerId, const char* destinationServerId,
                   int processingHost, const char* jobName, const char* description);

#endif
