// What the server tools expect to find on a server, on top of the test
// service's node tree: the media volume "/braskfs" (PROJECT, LIBRARY and
// CLIP nodes with frames go under it), the render-queue manager's "/jobs"
// (JOB nodes with metadata streams) and the colour-management node
// "/tintara" (its "XML" stream).
//
// The metadata writes are read back from the service's request log, so
// tests see every write in the order it arrived, also to nodes that were
// destroyed since.
#ifndef VELORIN_TEST_TOOL_NODES_H
#define VELORIN_TEST_TOOL_NODES_H

#include "VelorinTestNodeTree.h"
#include "VelorinTestService.h"

#include <string>
#include <vector>

namespace VelorinTest {

class ToolNodes {
public:
    static const char* volume() { return "/braskfs"; }
    static const char* jobs() { return "/jobs"; }
    static const char* tintara() { return "/tintara"; }

    // One "SetMetaData" (or metadata given at creation) as it arrived.
    struct MetaWrite {
        std::string node;
        std::string stream;
        std::string value;
    };

    // Adds the three nodes to the tree (of the service) and has it choose
    // the frame buffer size of clips created with size 0.
    ToolNodes(TestService& service, NodeTree& tree);

    // Every metadata write, in order (of one node when node is not empty).
    std::vector<MetaWrite> metadataWrites(const std::string& node = std::string()) const;
    // The values written to the "XML" stream of "/tintara", in order.
    std::vector<std::string> tintaraWrites() const;
    // The children of a node that still exist, in creation order.
    std::vector<std::string> children(const std::string& node) const;
    // The nodes named by the "DestroyNode" requests, in order.
    std::vector<std::string> destroyed() const;
    // The value field of a logged request line, unescaped.
    static std::string requestValue(const std::string& line);
    // Its positional parameters, unquoted (at most n).
    static std::vector<std::string> requestParams(const std::string& line, size_t n);

private:
    TestService& service_;
    NodeTree& tree_;
};

} // namespace VelorinTest

#endif
