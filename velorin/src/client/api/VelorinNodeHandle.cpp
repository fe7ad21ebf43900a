// The node handle with its cache, and the walks by display names.
#include "VelorinClientAPI.h"

#include "VelorinNodeImp.h"
#include "VelorinServerImp.h"

#include "CoFilePath.h"
#include "macros.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// These texts go to the server handle as its last error when an index check fails in this handle.
// No remote call is involved in such a failure.
const char* const CHILD_INDEX = "Child node index out of range";
const char* const STREAM_INDEX = "Metadata stream index out of range";
const char* const FRAME_INDEX = "Frame index out of range";

// The handle on no server that default-constructed node handles use; made
// once, never deleted.
const VelorinServerHandle& getDummyServer()
{
    // A function-local static is initialised once even when several threads arrive together. As
    // the object is never destroyed, default-made node handles with static storage can still reach
    // it while the program exits.
    static const VelorinServerHandle* const dummy = new VelorinServerHandle(VelorinServerId());
    return *dummy;
}

// A cached field: fetched while dirty, kept once a fetch succeeds. A failed
// fetch leaves it dirty, to be fetched again.
template <class Fetch>
bool refreshOnce(bool& dirty, Fetch fetch)
{
    // A clean field costs no remote call, so a change made by another client stays unseen until
    // something sets the flag again.
    if (!dirty)
        return true;
    // The flag is still set while fetch runs, so a fetch that fails halfway, or throws, leaves the
    // field marked for another try even if part of it was written.
    if (!fetch())
        return false;
    dirty = false;
    return true;
}

// Whether index names an entry of a list of size entries; if not, the
// server's last error says so.
bool inRange(VelorinNodeImp& me, int index, size_t size, const char* error)
{
    // The sign is tested before the cast to size_t. With three entries, 0 to 2 pass, while -1 and
    // 3 are refused, and an empty list refuses every index.
    if (index < 0 || static_cast<size_t>(index) >= size) {
        me.serverImp().setLastError(error);
        return false;
    }
    return true;
}

// Records a node just made under me and points newNode at it. newNode may be
// the very handle of me: the server is taken first and me is not touched
// once newNode has moved.
void adoptNewChild(VelorinNodeImp& me, const char* displayName, const VelorinNodeId& made,
                   VelorinNodeHandle& newNode)
{
    // This refers to the server handle itself, not to the pointer inside me, so it stays valid
    // when setNodeId deletes me.
    const VelorinServerHandle& server = *me.server_;
    // Adding to the list without touching its dirty flag works in both states: a clean list gains
    // the child without a new call, and a dirty one is cleared and fetched whole before its next
    // use.
    me.children_.push_back(VelorinNodeInterface::NodeInfo(displayName ? displayName : "", made.id()));
    newNode.setNodeId(made);
    newNode.setServer(server);
}

} // namespace

// --- the implementation ---------------------------------------------------------

VelorinNodeImp::VelorinNodeImp(const VelorinServerHandle& server, const VelorinNodeId& id)
    : id_(id), type_(VelorinNodeInterface::TYPE_NODE), extendedType_(0), server_(&server), parentDirty_(true),
      childrenDirty_(true), metaDataStreamsDirty_(true), framesDirty_(true), formatDirty_(true), typeDirty_(true),
      displayNameDirty_(true), framesPathsDirty_(true), formatForPendingSetNumFramesValidFlag_(false),
      nbReadAheadsDirty_(true), nbReadAheads_(0)
{
}

// On failure children_ may be empty or hold part of a reply, so callers must test the result
// before they read it.
bool VelorinNodeImp::refreshChildren()
{
    return refreshOnce(childrenDirty_, [&] {
        // List replies may be appended to what is already there. Without the clear, a retry after
        // a partly read reply would list the first children twice.
        children_.clear();
        return serverImp().getChildren(id_, children_);
    });
}

bool VelorinNodeImp::refreshMetaDataStreams()
{
    return refreshOnce(metaDataStreamsDirty_, [&] {
        metaDataStreams_.clear();
        return serverImp().queryMetaDataSupport(id_, metaDataStreams_);
    });
}

bool VelorinNodeImp::refreshFormat()
{
    return refreshOnce(formatDirty_, [&] { return serverImp().getFormat(id_, format_); });
}

// One flag covers the number, the extended type and the type text. If the second call fails, type_
// and extendedType_ are already new but the flag stays set, so the next getter repeats both calls.
bool VelorinNodeImp::refreshType()
{
    return refreshOnce(typeDirty_, [&] {
        return serverImp().getType(id_, type_, extendedType_) && serverImp().getTypeStr(id_, typeStr_);
    });
}

bool VelorinNodeImp::refreshFrames()
{
    return refreshOnce(framesDirty_, [&] {
        frames_.clear();
        return serverImp().getFrames(id_, frames_);
    });
}

bool VelorinNodeImp::refreshFramePaths()
{
    return refreshOnce(framesPathsDirty_, [&] {
        // Cleared for the same reason as the child list: entries left by a failed attempt must not
        // precede those of the next.
        framePaths_.clear();
        return serverImp().getFramePaths(id_, framePaths_);
    });
}

// Leaves in format_ the format that setNumFrames and linkToFrames send. A clip made through
// createClipNode uses the format it was created with and needs no call; any other node must first
// get its format from the server.
bool VelorinNodeImp::chooseFormat()
{
    if (formatForPendingSetNumFramesValidFlag_) {
        // formatDirty_ is left alone here, so a later getClipFormat still asks the server if the
        // flag was set.
        format_ = formatForPendingSetNumFrames_;
        return true;
    }
    return refreshFormat();
}

// --- construction and identity ----------------------------------------------------------

VelorinNodeHandle::VelorinNodeHandle() : imp_(new VelorinNodeImp(getDummyServer(), VelorinNodeId())) {}

// Nothing is sent. Only the address of the server handle is kept, so that handle must outlive this
// one and all copies made from it.
VelorinNodeHandle::VelorinNodeHandle(const VelorinServerHandle& server, const VelorinNodeId& nodeId)
    : imp_(new VelorinNodeImp(server, nodeId))
{
}

VelorinNodeHandle::VelorinNodeHandle(const VelorinServerHandle& server, const char* nodeIdStr)
    : imp_(new VelorinNodeImp(server, VelorinNodeId(nodeIdStr)))
{
}

// The copy gets its own cache with the values and dirty flags of this moment. Later fetches or
// changes through one handle do not show in the other.
VelorinNodeHandle::VelorinNodeHandle(const VelorinNodeHandle& src) : imp_(new VelorinNodeImp(src.imp())) {}

VelorinNodeHandle& VelorinNodeHandle::operator=(const VelorinNodeHandle& src)
{
    // Assignment copies into the existing implementation, so references obtained from this handle
    // stay valid but now show the source's values. The server pointer and any pending format come
    // along too.
    if (imp_ != src.imp_)
        *imp_ = src.imp();
    return *this;
}

VelorinNodeHandle::~VelorinNodeHandle()
{
    delete imp_;
}

// Returns a changeable object from a const method, which is what lets the const getters fill the
// cache.
VelorinNodeImp& VelorinNodeHandle::imp() const
{
    KZ_ASSERT(imp_ != 0);
    return *imp_;
}

// The reference points into the implementation and dies when setNodeId or destroyNode replaces it,
// so copy the id if it must survive such a call.
VelorinNodeId& VelorinNodeHandle::getNodeId() const
{
    return imp().id_;
}

// Moves the handle to another node. Everything cached belongs to the old node, so a real change of
// id swaps in an implementation with every field dirty, while setting the same id keeps the cache.
void VelorinNodeHandle::setNodeId(const VelorinNodeId& id)
{
    VelorinNodeImp& me = imp();
    if (strcmp(me.id_.id(), id.id()) == 0)
        return;
    // A handle that had no id yet just takes the new one. Going from "a" to "b" rebuilds the
    // implementation; going from no id to "b" does not.
    if (*me.id_.id()) {
        // The new object is built before the old is deleted, because it reads the server through
        // me and because a failed allocation then leaves the handle usable.
        VelorinNodeImp* fresh = new VelorinNodeImp(*me.server_, id);
        delete imp_;
        imp_ = fresh;
    } else {
        me.id_ = id;
    }
}

const VelorinServerHandle& VelorinNodeHandle::getServer() const
{
    return *imp().server_;
}

// Only the address is stored; ownership stays with the caller.
void VelorinNodeHandle::setServer(const VelorinServerHandle& server)
{
    imp().server_ = &server;
}

// The text belongs to the server handle, not to this node. Handles on the same server handle share
// it, so read it before another call can replace it.
const char* VelorinNodeHandle::lastError() const
{
    return getServer().lastError();
}

// --- reading ------------------------------------------------------------------------------

bool VelorinNodeHandle::getParentNode(VelorinNodeHandle& parent) const
{
    VelorinNodeImp& me = imp();
    if (!refreshOnce(me.parentDirty_, [&] {
            VelorinNodeId id;
            if (!me.serverImp().getParentNodeId(me.id_, id))
                return false;
            // The id is stored only after the call succeeded, so a failed call never leaves a
            // half-set parentId_.
            me.parentId_ = id;
            return true;
        }))
        return false;
    // Taken before parent changes: parent may be this handle.
    const VelorinNodeId parentId = me.parentId_;
    const VelorinServerHandle& server = *me.server_;
    parent.setNodeId(parentId);
    parent.setServer(server);
    return true;
}

bool VelorinNodeHandle::getNumChildren(unsigned int& numChildren) const
{
    // The count comes from the cached list, so asking for it and then for each child by getChild
    // costs one remote call for the list. On failure numChildren is unchanged.
    if (!imp().refreshChildren())
        return false;
    numChildren = static_cast<unsigned>(imp().children_.size());
    return true;
}

bool VelorinNodeHandle::getNumChildren(int& numChildren) const
{
    if (!imp().refreshChildren())
        return false;
    numChildren = static_cast<int>(imp().children_.size());
    return true;
}

// Points child at entry i of the cached list, fetching the list if needed. A bad index or a failed
// fetch leaves child as it was.
bool VelorinNodeHandle::getChild(int i, VelorinNodeHandle& child) const
{
    VelorinNodeImp& me = imp();
    if (!me.refreshChildren())
        return false;
    if (!inRange(me, i, me.children_.size(), CHILD_INDEX))
        return false;
    // Copied first: child may be this handle.
    const VelorinNodeInterface::NodeInfo entry = me.children_[i];
    const VelorinServerHandle& server = *me.server_;
    child.setNodeId(VelorinNodeId(entry.id()));
    child.setServer(server);
    // child.imp() is looked up again here because setNodeId may have replaced the implementation.
    // Seeding the name from the list saves a remote call per child when findChild compares names.
    child.imp().displayName_ = entry.displayName();
    child.imp().displayNameDirty_ = false;
    return true;
}

bool VelorinNodeHandle::getIsClipNode(bool& isClipFlag) const
{
    if (!imp().refreshType())
        return false;
    isClipFlag = imp().type_ == VelorinNodeInterface::TYPE_CLIP;
    return true;
}

bool VelorinNodeHandle::getNodeType(int& extendedType) const
{
    if (!imp().refreshType())
        return false;
    extendedType = imp().extendedType_;
    return true;
}

// Shares the fetch of getIsClipNode and getNodeType: whichever of the three is called first pays
// for the two remote calls, and the others answer from the cache.
bool VelorinNodeHandle::getNodeTypeStr(VelorinStr& str) const
{
    if (!imp().refreshType())
        return false;
    str = imp().typeStr_.c_str();
    return true;
}

bool VelorinNodeHandle::getDisplayName(VelorinStr& str) const
{
    VelorinNodeImp& me = imp();
    if (!refreshOnce(me.displayNameDirty_, [&] {
            std::string name;
            if (!me.serverImp().getDisplayName(me.id_, name))
                return false;
            me.displayName_ = name;
            return true;
        }))
        return false;
    str = me.displayName_.c_str();
    return true;
}

bool VelorinNodeHandle::getClipFormat(VelorinClipFormat& f) const
{
    if (!imp().refreshFormat())
        return false;
    f = imp().format_;
    return true;
}

// Not cached: the text depends on stream, filter and depth, so every call goes to the server. The
// caller's string changes only on success.
bool VelorinNodeHandle::getMetaData(const char* streamName, const char* filter, int depth,
                                    VelorinStr& metaData) const
{
    std::string got;
    if (!imp().serverImp().getMetaData(imp().id_, streamName, filter, depth, got))
        return false;
    metaData = got.c_str();
    return true;
}

bool VelorinNodeHandle::getNumAvailableMetaDataStreams(int& numStreams) const
{
    if (!imp().refreshMetaDataStreams())
        return false;
    numStreams = static_cast<int>(imp().metaDataStreams_.size());
    return true;
}

bool VelorinNodeHandle::getAvailableMetaDataStream(int index, VelorinStr& stream) const
{
    VelorinNodeImp& me = imp();
    if (!me.refreshMetaDataStreams())
        return false;
    if (!inRange(me, index, me.metaDataStreams_.size(), STREAM_INDEX))
        return false;
    stream = me.metaDataStreams_[index].c_str();
    return true;
}

// Looks the name up in the cached stream list by exact comparison, case included. The result tells
// whether the list could be had; the answer itself is in isAvailable, which a failed fetch leaves
// untouched.
bool VelorinNodeHandle::getIsMetaDataStreamAvailable(const char* streamFormat, bool& isAvailable) const
{
    VelorinNodeImp& me = imp();
    if (!me.refreshMetaDataStreams())
        return false;
    isAvailable = false;
    // A null name is an answered question, not an error: no stream matches it.
    if (!streamFormat)
        return true;
    for (const std::string& s : me.metaDataStreams_) {
        if (s == streamFormat) {
            isAvailable = true;
            break;
        }
    }
    return true;
}

bool VelorinNodeHandle::getStreamId(VelorinStr& streamId) const
{
    return imp().serverImp().getStreamId(imp().id_, streamId);
}

bool VelorinNodeHandle::canCreateNode(const char* extendedType, bool& canCreate) const
{
    return imp().serverImp().canCreateNode(imp().id_, extendedType, canCreate);
}

// --- changing the tree ------------------------------------------------------------------------

bool VelorinNodeHandle::createNode(const char* displayName, const char* extendedType, const char* stream,
                                   const char* metaData, VelorinNodeHandle& newNode)
{
    VelorinNodeImp& me = imp();
    VelorinNodeId made;
    // A plain node has no clip format, so a default one fills the parameter. The result is kept
    // apart from made because both are needed: made tells whether a node exists, ok whether
    // everything worked.
    const bool ok = me.serverImp().createNode(me.id_, displayName, VelorinNodeInterface::TYPE_NODE, extendedType,
                                              stream, metaData, VelorinClipFormat(), made);
    // A node created whose metadata could not be written is handed back
    // with the failure, so that a retry does not make it twice.
    if (!*made.id())
        return false;
    // From here me may be deleted, as newNode may be this very handle, so only the local ok is
    // used afterwards. A caller that gets false can still find the created node in newNode.
    adoptNewChild(me, displayName, made, newNode);
    return ok;
}

bool VelorinNodeHandle::createNode(const char* displayName, const char* extendedType, VelorinNodeHandle& newNode)
{
    return createNode(displayName, extendedType, nullptr, nullptr, newNode);
}

bool VelorinNodeHandle::createNode(const char* displayName, int extendedType, VelorinNodeHandle& newNode)
{
    char text[32];
    // The longest int, "-2147483648", takes 11 characters and the closing NUL, so 32 bytes cannot
    // cut the number short.
    snprintf(text, sizeof text, "%d", extendedType);
    return createNode(displayName, text, newNode);
}

bool VelorinNodeHandle::createClipNode(const char* displayName, const VelorinClipFormat& format,
                                       const char* extendedType, VelorinNodeHandle& newNode)
{
    VelorinNodeImp& me = imp();
    VelorinNodeId made;
    if (!me.serverImp().createNode(me.id_, displayName, VelorinNodeInterface::TYPE_CLIP, extendedType, "", "",
                                   format, made))
        return false;
    adoptNewChild(me, displayName, made, newNode);
    // Taken from newNode after the adoption, since setNodeId may have given it a new
    // implementation and me may be gone.
    VelorinNodeImp& fresh = newNode.imp();
    fresh.format_ = format;
    // The format stays dirty although it was just set, so getClipFormat reports what the server
    // holds rather than what was asked for.
    fresh.formatDirty_ = true;
    fresh.nbReadAheadsDirty_ = true;
    // Kept aside so that the first setNumFrames or linkToFrames can send this format without
    // asking the server; chooseFormat picks it up.
    fresh.formatForPendingSetNumFrames_ = format;
    fresh.formatForPendingSetNumFramesValidFlag_ = true;
    return true;
}

bool VelorinNodeHandle::createClipNode(const char* displayName, const VelorinClipFormat& format, int extendedType,
                                       VelorinNodeHandle& newNode)
{
    char text[32];
    snprintf(text, sizeof text, "%d", extendedType);
    return createClipNode(displayName, format, text, newNode);
}

bool VelorinNodeHandle::renameNode(const char* displayName)
{
    VelorinNodeImp& me = imp();
    if (!me.serverImp().renameNode(me.id_, displayName))
        return false;
    // The name is fetched again on next use instead of being taken from displayName, so the handle
    // shows the name the server really gave.
    me.displayNameDirty_ = true;
    return true;
}

bool VelorinNodeHandle::destroyNode()
{
    VelorinNodeImp& me = imp();
    if (!me.serverImp().destroyNode(me.id_))
        return false;
    // The handle keeps its id and server but forgets all that was cached, pending format included,
    // so later getters ask the server about the destroyed node instead of answering from old data.
    VelorinNodeImp* fresh = new VelorinNodeImp(*me.server_, me.id_);
    delete imp_;
    imp_ = fresh;
    return true;
}

bool VelorinNodeHandle::duplicateNode(const VelorinNodeHandle& dupeNode, const char* displayName,
                                      VelorinNodeHandle& newNode)
{
    VelorinNodeImp& me = imp();
    VelorinNodeId made;
    if (!me.serverImp().duplicateNode(me.id_, dupeNode.getNodeId(), displayName, made))
        return false;
    adoptNewChild(me, displayName, made, newNode);
    return true;
}

bool VelorinNodeHandle::setMetaData(const char* streamName, const char* metaData) const
{
    return imp().serverImp().setMetaData(imp().id_, streamName, metaData);
}

// --- frames through the node service -----------------------------------------------------------

bool VelorinNodeHandle::getNumFrames(unsigned int& numFrames) const
{
    if (!imp().refreshFrames())
        return false;
    numFrames = static_cast<unsigned>(imp().frames_.size());
    return true;
}

bool VelorinNodeHandle::getNumFrames(int& numFrames) const
{
    if (!imp().refreshFrames())
        return false;
    numFrames = static_cast<int>(imp().frames_.size());
    return true;
}

bool VelorinNodeHandle::getFrameId(int index, VelorinStr& frameId) const
{
    VelorinNodeImp& me = imp();
    if (!me.refreshFrames())
        return false;
    if (!inRange(me, index, me.frames_.size(), FRAME_INDEX))
        return false;
    frameId = me.frames_[index].id();
    return true;
}

// Unlike getFrameId, an index past the end is not an error: with three paths, 2 gives the third
// path, while 3 gives an empty text and true. Only a negative index or a failed fetch returns
// false.
bool VelorinNodeHandle::getFrameIdPath(int i, VelorinStr& frameId) const
{
    VelorinNodeImp& me = imp();
    if (!me.refreshFramePaths())
        return false;
    if (i < 0) {
        me.serverImp().setLastError(FRAME_INDEX);
        return false;
    }
    frameId = static_cast<size_t>(i) < me.framePaths_.size() ? me.framePaths_[i].c_str() : "";
    return true;
}

bool VelorinNodeHandle::setNumFrames(unsigned int numFrames)
{
    VelorinNodeImp& me = imp();
    // The format must be settled first, and a failure here leaves the cached frame list and its
    // flag as they were.
    if (!me.chooseFormat())
        return false;
    me.frames_.clear();
    // Until a new list arrives the cached one is not the clip's: a failure
    // leaves it to be fetched again.
    me.framesDirty_ = true;
    if (!me.serverImp().allocateFrames(me.id_, static_cast<int>(numFrames), me.format_, me.frames_))
        return false;
    // The server may hold a different format after the allocation, so it is asked again. The frame
    // list needs no new fetch, as the reply has just filled it.
    me.formatDirty_ = true;
    me.framesDirty_ = false;
    return true;
}

// Makes the clip refer to the given frame paths. The texts are copied into a list before the call,
// so the caller's array need only live until the return.
bool VelorinNodeHandle::linkToFrames(const VelorinStr* paths, int numPaths)
{
    VelorinNodeImp& me = imp();
    // No paths at all is valid, even with a null array, and sends an empty list. The negative
    // count must be caught here because reserve would take it as a huge size.
    if (numPaths < 0 || (numPaths > 0 && !paths)) {
        me.serverImp().setLastError("Invalid list of frame paths");
        return false;
    }
    if (!me.chooseFormat())
        return false;
    std::vector<std::string> list;
    list.reserve(numPaths);
    for (int i = 0; i < numPaths; ++i)
        list.push_back(paths[i].c_str());
    if (!me.serverImp().setFramePaths(me.id_, list, me.format_))
        return false;
    // New paths mean new frames, so both lists are fetched again on next use. After a failed call
    // the cached lists stay in force.
    me.framesPathsDirty_ = true;
    me.framesDirty_ = true;
    return true;
}

// Fetches the server's read-ahead count once and keeps it. Until a fetch succeeds, nbReadAheads_
// keeps its earlier value, which is 0 in a new handle.
bool VelorinNodeHandle::activateReadAhead()
{
    VelorinNodeImp& me = imp();
    return refreshOnce(me.nbReadAheadsDirty_, [&] {
        int count = 0;
        if (!me.serverImp().getNbReadAheads(me.id_, count))
            return false;
        me.nbReadAheads_ = count;
        return true;
    });
}

bool VelorinNodeHandle::getNbReadAheads(int& nbReadAheads) const
{
    // Reports the stored count without a call, so it is 0 until activateReadAhead, called directly
    // or by readFrame, has succeeded.
    nbReadAheads = imp().nbReadAheads_;
    return true;
}

bool VelorinNodeHandle::readFrame(int frameIndex, const void* params, size_t paramsSize, void* buffer,
                                  size_t bufferSize, ReadAheadHint readAheadHint)
{
    VelorinNodeImp& me = imp();
    if (!me.refreshFrames())
        return false;
    const int numFrames = static_cast<int>(me.frames_.size());
    if (frameIndex < 0 || frameIndex >= numFrames) {
        me.serverImp().setLastError(FRAME_INDEX);
        return false;
    }
    // The result is ignored on purpose of the read: without a count the frame is still read, just
    // with nothing requested ahead.
    activateReadAhead();
    // Frame 0 never triggers read-ahead requests; they begin with the second frame, if the
    // caller's hint allows them.
    if (frameIndex > 0 && readAheadHint != NO_READ_AHEAD) {
        const bool known = !me.nbReadAheadsDirty_ || activateReadAhead();
        if (known && me.nbReadAheads_ > 0) {
            // 64 bits: a large count times a hint must not wrap.
            const long long k = static_cast<long long>(readAheadHint) * me.nbReadAheads_;
            // The window is cut at the end of the clip. With 10 frames, frameIndex 8 and k 4, end
            // is min(12, 10) = 10, so frames 8 and 9 are requested.
            const long long end = std::min<long long>(frameIndex + k, numFrames);
            for (long long i = frameIndex; i < end; ++i) {
                // These requests name their frame in the read-ahead argument and pass neither a
                // frame to read nor a buffer; the final call does the opposite. A request that
                // fails ends the whole read with false.
                if (!me.serverImp().readFrame(nullptr, params, paramsSize, nullptr, bufferSize,
                                              me.frames_[static_cast<size_t>(i)].id(), nullptr))
                    return false;
            }
        }
    }
    return me.serverImp().readFrame(me.frames_[frameIndex].id(), params, paramsSize, buffer, bufferSize, nullptr,
                                    nullptr);
}

bool VelorinNodeHandle::readFrame(int index, void* buffer, size_t bufferSize, bool noReadAhead)
{
    // The short form sends no parameters and treats a read as part of forward playback unless the
    // caller opts out.
    return readFrame(index, nullptr, 0, buffer, bufferSize, noReadAhead ? NO_READ_AHEAD : READING_FORWARD);
}

bool VelorinNodeHandle::writeFrame(int index, const void* buf, size_t bufSize)
{
    VelorinNodeImp& me = imp();
    if (!me.refreshFrames())
        return false;
    // Writing never lengthens a clip: an index equal to the frame count is refused, so
    // setNumFrames must have made the frames first.
    if (!inRange(me, index, me.frames_.size(), FRAME_INDEX))
        return false;
    return me.serverImp().writeFrame(me.frames_[index].id(), buf, bufSize);
}

// --- walks by display names ------------------------------------------------------------------

namespace {

enum ChildSearch { CHILD_FOUND, CHILD_MISSING, CHILD_UNKNOWN };

// The first child of parent named displayName into child (which may be
// parent): found, no such child (child holds the last one examined, or is
// unchanged without children), or a call failed (its reason is the server
// handle's last error).
ChildSearch findChild(const VelorinNodeHandle& specifiedParent, const char* displayName, VelorinNodeHandle& child)
{
    // Works on a copy because child may be the same handle as the parent and getChild moves it on
    // each round. Children fetched here land in the copy's cache, not in the caller's handle.
    const VelorinNodeHandle parent(specifiedParent);
    int count = 0;
    if (!parent.getNumChildren(count))
        return CHILD_UNKNOWN;
    for (int i = 0; i < count; ++i) {
        // The index cannot be out of range, as count came from the same cached list of this
        // private copy. The name read below was seeded by getChild, so the loop adds no calls per
        // child.
        if (!parent.getChild(i, child))
            return CHILD_UNKNOWN;
        VelorinStr name;
        if (!child.getDisplayName(name))
            return CHILD_UNKNOWN;
        // The comparison is exact, and among children of the same name the first in the server's
        // order wins.
        if (strcmp(name.c_str(), displayName) == 0)
            return CHILD_FOUND;
    }
    return CHILD_MISSING;
}

} // namespace

// False covers both a missing child and a failed call, and child may have moved to another node by
// then. A null name returns false at once, with child untouched and no error text set.
bool VelorinFindChild(const VelorinNodeHandle& specifiedParent, const char* displayName, VelorinNodeHandle& child)
{
    if (!displayName)
        return false;
    return findChild(specifiedParent, displayName, child) == CHILD_FOUND;
}

// Follows a path of display names down from the root, one findChild per component. A null or empty
// path resolves to the root node itself.
bool VelorinResolveDisplayPath(const VelorinServerHandle& server, const char* displayPath, VelorinNodeHandle& child)
{
    std::string path;
    if (displayPath && *displayPath) {
        Velorin::CoFilePath normalised(displayPath);
        normalised.clean();
        normalised.genericPath(path);
    }
    // Walked on a handle of its own: the caller's changes only on success.
    VelorinNodeHandle node;
    if (!server.getRootNode(node))
        return false;
    std::string walked;
    size_t pos = 0;
    while (pos < path.size()) {
        // Skipping separators one by one means leading, doubled and closing slashes produce no
        // empty component.
        if (path[pos] == '/') {
            ++pos;
            continue;
        }
        // For "/a//b" the first component ends at 2 and gives "a"; the two slashes are skipped,
        // and from 4 no slash follows, so "b" runs to the end and pos becomes 5, which ends the
        // loop.
        const size_t end = path.find('/', pos);
        const std::string component = path.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? path.size() : end;
        walked += "/" + component;
        // Passing node as both parent and child is what moves the walk one level down, and
        // findChild allows it.
        switch (findChild(node, component.c_str(), node)) {
        case CHILD_FOUND:
            break;
        case CHILD_MISSING:
            // walked holds the path up to and including the missing part, so a failure at b in
            // "a/b/c" reads '/a/b' not found. findChild sets no text for a missing child, so it is
            // set here.
            server.imp().setLastError("'" + walked + "' not found");
            return false;
        case CHILD_UNKNOWN:
            // The failed call's reason is the server handle's last error.
            return false;
        }
    }
    child = node;
    return true;
}
