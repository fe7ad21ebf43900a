// The private state of a node handle: the node id, the server handle it is
// reached through, and the values fetched from the server with a dirty flag
// each (true: fetch before use). The handle has no lock: one thread uses a
// node handle at a time; each remote call takes the server implementation's
// lock for its length.
#ifndef VELORIN_NODE_IMP_H
#define VELORIN_NODE_IMP_H

#include "VelorinClientAPI.h"
#include "VelorinNodeInterface.h"
#include "VelorinTypes.h"

#include <string>
#include <vector>

class VelorinNodeImp {
public:
    VelorinNodeImp(const VelorinServerHandle& server, const VelorinNodeId& id);
    VelorinNodeImp(const VelorinNodeImp& other) = default;
    VelorinNodeImp& operator=(const VelorinNodeImp& other) = default;

    VelorinServerImp& serverImp() const { return server_->imp(); }

    VelorinNodeId id_;
    VelorinNodeId parentId_;
    std::vector<VelorinNodeInterface::NodeInfo> children_;
    std::vector<VelorinFrameId> frames_;
    std::vector<std::string> framePaths_;
    std::vector<std::string> metaDataStreams_;
    VelorinClipFormat format_;
    VelorinClipFormat formatForPendingSetNumFrames_;
    VelorinNodeInterface::NodeType type_;
    int extendedType_;
    std::string typeStr_;
    std::string displayName_;
    const VelorinServerHandle* server_;
    bool parentDirty_;
    bool childrenDirty_;
    bool metaDataStreamsDirty_;
    bool framesDirty_;
    bool formatDirty_;
    bool typeDirty_;
    bool displayNameDirty_;
    bool framesPathsDirty_;
    bool formatForPendingSetNumFramesValidFlag_;
    bool nbReadAheadsDirty_;
    int nbReadAheads_;

    // Refreshes; false with the reason in the server's last error (the
    // cache stays empty and dirty).
    bool refreshChildren();
    bool refreshMetaDataStreams();
    bool refreshFormat();
    bool refreshType();
    bool refreshFrames();
    bool refreshFramePaths();
    // The format of an allocation or a link: the creation format of a clip
    // this handle made, else the clip's own.
    bool chooseFormat();
};

#endif
