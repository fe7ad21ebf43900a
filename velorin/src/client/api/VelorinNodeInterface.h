// The operations the library performs on the node tree of one server. The
// node service client implements them, one remote call each. On failure an
// operation returns false and leaves the reason in lastError(), which a
// success does not clear; results come back through the reference arguments.
#ifndef VELORIN_NODE_INTERFACE_H
#define VELORIN_NODE_INTERFACE_H

#include "VelorinTypes.h"

#include <string>
#include <vector>

class VelorinNodeInterface
{
public:
    enum NodeType { TYPE_NODE = 0, TYPE_CLIP = 1, NUM_TYPES = 2 };

    // One child of a node as the node service lists it.
    class NodeInfo
    {
    public:
        NodeInfo(std::string name, std::string id);
        NodeInfo(const NodeInfo& other);
        NodeInfo& operator=(const NodeInfo& other);
        ~NodeInfo();

        const char* displayName() const { return name_.c_str(); }
        const char* id() const { return id_.c_str(); }

    private:
        std::string name_;
        std::string id_;
    };

    virtual ~VelorinNodeInterface();

    virtual bool getRootNode(VelorinNodeId& node) = 0;
    virtual bool getParentNode(const VelorinNodeId& node, VelorinNodeId& parent) = 0;
    // The numeric extended type is not served: false, nothing else.
    virtual bool createNode(const VelorinNodeId& parentNode, const char* displayName, NodeType type,
                            int extendedType, const char* stream, const char* metaData,
                            const VelorinClipFormat& format, VelorinNodeId& newChild);
    virtual bool canCreateNode(const VelorinNodeId& parentNode, const char* extendedType, bool& canCreate) = 0;
    // false, nothing else, unless an implementation serves it.
    virtual bool renameNode(VelorinNodeId& node, const char* displayName);
    virtual bool destroyNode(const VelorinNodeId& node) = 0;
    virtual bool duplicateNode(const VelorinNodeId& parentNode, const VelorinNodeId& dupeNode,
                               const char* displayName, VelorinNodeId& newChild) = 0;
    virtual bool getChildren(const VelorinNodeId& node, std::vector<NodeInfo>& children) = 0;
    virtual bool getNodeType(const VelorinNodeId& node, NodeType& type, int& extendedType) = 0;
    virtual bool getNodeTypeStr(const VelorinNodeId& node, std::string& type) = 0;
    virtual bool getDisplayName(const VelorinNodeId& node, std::string& name) = 0;
    virtual bool allocateFrames(const VelorinNodeId& node, int numFrames, const VelorinClipFormat& format,
                                std::vector<VelorinFrameId>& frames) = 0;
    virtual bool getFrames(const VelorinNodeId& node, std::vector<VelorinFrameId>& frameIdList) = 0;
    virtual bool getFramePaths(const VelorinNodeId& node, std::vector<std::string>& paths) = 0;
    virtual bool setFramePaths(const VelorinNodeId& node, const std::vector<std::string>& paths,
                               const VelorinClipFormat& format) = 0;
    virtual bool getClipFormat(const VelorinNodeId& node, VelorinClipFormat& format) = 0;
    virtual bool getNbReadAheads(const VelorinNodeId& node, int& nbReadAhead) = 0;
    virtual bool getMetaData(const VelorinNodeId& node, const char* streamName, const char* filter, int depth,
                             std::string& metaData) = 0;
    virtual bool setMetaData(const VelorinNodeId& node, const char* streamName, const char* metaData) = 0;
    virtual bool queryMetaDataSupport(const VelorinNodeId& node, std::vector<std::string>& availStreams) = 0;
    virtual bool getStreamId(const VelorinNodeId& node, VelorinStr& streamId) = 0;

    void setLastError(const std::string& text) { lastError_ = text; }
    const std::string& lastError() const { return lastError_; }

protected:
    VelorinNodeInterface();

private:
    std::string lastError_;
};

#endif
