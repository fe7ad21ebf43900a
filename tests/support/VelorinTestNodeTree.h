// The node tree of the loopback test service: nodes with a parent, a display
// name (kept as the UTF-8 bytes received), a type and its type string, an
// extended type, children, a clip format, metadata per stream, frame ids,
// frame paths per host and operating system, and a read-ahead count.
//
// It serves the node methods, both the Ex forms (attribute streams and
// lists) and the plain ones (positional texts, comma lists), on a
// TestService. Requests are read with the remote-call layer's parameter
// splitter and attribute streams; replies are written by hand here, never by
// the client library, so that the client's readers are checked against the
// formats, not against its own writers.
//
// Malformed-list hooks make the list replies of "AllocateFramesEx",
// "GetFramesEx" and "GetFramePathsEx", or the entries of "GetChildrenEx",
// break in one chosen way.
#ifndef VELORIN_TEST_NODE_TREE_H
#define VELORIN_TEST_NODE_TREE_H

#include "VelorinTestService.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace VelorinTest {

class NodeTree {
public:
    // A clip format as the service keeps it: the numbers as received (texts),
    // so that what a client sent can be compared exactly.
    struct Format {
        std::string width = "1920", height = "1080", bpp = "24", channels = "3";
        std::string size = "6220800";
        std::string ratio = "1", rate = "25";
        std::string tag = "rgb";
        std::string scan = "4";
        std::string metaTag, meta, colourSpace;
    };

    struct Node {
        std::string id;
        std::string parent;
        std::string name;  // UTF-8, as received
        int type = 0;
        int extType = 0;
        std::string typeStr = "FOLDER";
        std::string extTypeText;  // as the creating request named it
        std::vector<std::string> children;
        bool hasFormat = false;
        Format format;
        std::map<std::string, std::string> metadata;
        std::vector<std::string> frames;
        // Paths per "<host>/<os type>".
        std::map<std::string, std::vector<std::string>> framePaths;
        int readAheads = 4;
    };

    enum ListFault {
        LIST_OK,
        LIST_SHORT,           // announces one item more than it holds
        LIST_LONG_ITEM,       // the last item's length runs past the end
        LIST_NEGATIVE_COUNT,  // the count is -1
        LIST_NO_BLANK,        // the count alone, without its blank
        LIST_TRAILING,        // a stray byte after the last item
        CHILD_NO_DISPL,       // the last "GetChildrenEx" entry lacks "Displ"
    };

    // Serves the node methods on the service. The service keeps calling the
    // tree: make it after the service and send nothing once it is gone.
    explicit NodeTree(TestService& service);

    static const char* rootId() { return "root"; }

    // Adds a node; an empty id makes a new one ("n<number>").
    std::string addNode(const std::string& parent, const std::string& name, int type = 0,
                        const std::string& typeStr = "FOLDER", const std::string& id = std::string());
    bool has(const std::string& id) const;
    Node node(const std::string& id) const;
    void setReadAheads(const std::string& id, int count);
    void setFormat(const std::string& id, const Format& format);
    // Adds a clip node (id as addNode) with the format and count frames, as
    // an "AllocateFrames" would; the ids of its frames.
    std::vector<std::string> addClip(const std::string& parent, const std::string& name, const std::string& id,
                                     const Format& format, int count);

    void setListFault(ListFault fault);
    // On: a clip format that arrives with a frame buffer size of 0 is kept
    // with the size a server would choose (width x height x bits / 8).
    void setServerFrameSizes(bool on);

    // The filter and depth of the last "GetMetaData".
    std::string lastFilter() const;
    std::string lastDepth() const;

private:
    typedef bool (NodeTree::*Handler)(const std::string& value, std::string& reply, std::string& error);
    void serve(TestService& service, const char* method, Handler handler);

    // Under mutex_.
    Node* find(const std::string& id, std::string& error);
    // The node, if it is a clip ("Not a clip" otherwise).
    Node* findClip(const std::string& id, std::string& error);
    // Gives the node the format and count new frames; their ids.
    std::vector<std::string> allocate(Node& n, const Format& format, int count);
    std::string newId();
    std::string create(const std::string& parent, const std::string& name, int type, const std::string& extType);
    void destroy(const std::string& id);
    std::string duplicate(const std::string& id, const std::string& parent, const std::string& name);
    std::string list(const std::vector<std::string>& items) const;
    Format received(const Format& f) const;
    static std::string join(const std::vector<std::string>& items);

    bool getRootNode(const std::string&, std::string&, std::string&);
    bool getParentNode(const std::string&, std::string&, std::string&);
    bool canCreateNode(const std::string&, std::string&, std::string&);
    bool renameNode(const std::string&, std::string&, std::string&);
    bool duplicateNode(const std::string&, std::string&, std::string&);
    bool destroyNode(const std::string&, std::string&, std::string&);
    bool getChildren(const std::string&, std::string&, std::string&);
    bool getChildrenEx(const std::string&, std::string&, std::string&);
    bool getNodeType(const std::string&, std::string&, std::string&);
    bool getNodeTypeStr(const std::string&, std::string&, std::string&);
    bool getDisplayName(const std::string&, std::string&, std::string&);
    bool getDisplayNameEx(const std::string&, std::string&, std::string&);
    bool getStorageId(const std::string&, std::string&, std::string&);
    bool queryVendor(const std::string&, std::string&, std::string&);
    bool queryProduct(const std::string&, std::string&, std::string&);
    bool queryPlugInVersion(const std::string&, std::string&, std::string&);
    bool getClipFormat(const std::string&, std::string&, std::string&);
    bool getClipFormatEx(const std::string&, std::string&, std::string&);
    bool createNode(const std::string&, std::string&, std::string&);
    bool createNodeEx(const std::string&, std::string&, std::string&);
    bool setMetaData(const std::string&, std::string&, std::string&);
    bool getMetaData(const std::string&, std::string&, std::string&);
    bool queryMetaDataSupport(const std::string&, std::string&, std::string&);
    bool getStreamId(const std::string&, std::string&, std::string&);
    bool allocateFrames(const std::string&, std::string&, std::string&);
    bool allocateFramesEx(const std::string&, std::string&, std::string&);
    bool getFrames(const std::string&, std::string&, std::string&);
    bool getFramesEx(const std::string&, std::string&, std::string&);
    bool getFramePaths(const std::string&, std::string&, std::string&);
    bool getFramePathsEx(const std::string&, std::string&, std::string&);
    bool setFramePaths(const std::string&, std::string&, std::string&);
    bool setFramePathsEx(const std::string&, std::string&, std::string&);
    bool getNbReadAheads(const std::string&, std::string&, std::string&);

    mutable std::mutex mutex_;
    std::map<std::string, Node> nodes_;
    unsigned nextNode_ = 1;
    unsigned nextFrame_ = 1;
    std::string storageId_;
    ListFault listFault_ = LIST_OK;
    bool serverFrameSizes_ = false;
    std::string lastFilter_;
    std::string lastDepth_;
};

} // namespace VelorinTest

#endif
