/*
 * Carries the operations of a server handle to a remote Velorin server and opens the connections
 * for them on first use. A call takes the handle's recursive mutex, runs init(), picks a request
 * the server's version can serve, and passes it on through nodeCall(), baseCall() or, for frames
 * and streams, transfer(). A failed call returns false or null and leaves its text in lastError_,
 * from where lastError() copies it for the calling thread. Strings and daemon info handed out as
 * pointers live in per-thread records, so another thread's call does not change them. Stopping
 * goes round the mutex through two atomic connection pointers, and a process-wide set of live
 * handles lets detachAll() make them let go of their connections.
 */
#include "VelorinServerImp.h"

#include "VelorinBaseClientReplies.h"

#include "CoException.h"
#include "CoForcedUnwind.h"
#include "macros.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <set>
#include <thread>

namespace VelorinVersionGates {

namespace {

// A row's position is its gate: entry() indexes by the enum value and does not look at the row's
// first field, so the rows must stay in enum order. The numbers are the lowest version that
// passes. Servers whose major number is a year pass the 2.5 and 2.6 rows as well, because 2007 is
// greater than 2.
const Entry s_table[NUM_GATES] = {
    {STREAM, "isStreamSupported", 2007, 1, 0, 0},
    {FAST_ACK, "isFastAckSupported", 2009, 1, 0, 0},
    {PARAMS, "isParamsSupported", 2010, 0, 0, 0},
    {GET_NB_READ_AHEADS, "isGetNbReadAheadsSupported", 2010, 1, 1, 0},
    {INVALIDATE_CACHE, "isInvalidateCacheSupported", 2012, 0, 0, 5120},
    {GET_CHILDREN_EX, "isGetChildrenExSupported", 2012, 0, 0, 5134},
    {GET_DISPLAY_EX, "isGetDisplayExSupported", 2012, 0, 0, 5134},
    {CREATE_NODE_EX, "isCreateNodeExSupported", 2012, 0, 0, 5134},
    {FRAME_PATHS_EX, "isFramePathsExSupported", 2012, 1, 1, 5758},
    {GET_FRAME_PATHS, "isGetFramePathsSupported", 2, 5, 0, 0},
    {SET_METADATA, "isSetMetadataSupported", 2, 5, 0, 0},
    {SET_FRAME_PATHS, "isSetFramePathsSupported", 2, 6, 0, 0},
    {GET_FRAMES_EX, "isGetFrameExSupported", 2013, 1, 0, 6115},
    {ALLOCATE_FRAMES_EX, "isAllocateFramesExSupported", 2013, 1, 0, 6115},
    {CAN_CREATE_NODE, "isCanCreateNodeSupported", 2015, 0, 0, 0},
    {DUPLICATE_NODE, "isDuplicateNodeSupported", 2017, 0, 0, 144},
    {CLIP_FORMAT_EX, "isClipFormatExSupported", 2017, 1, 0, 238},
    {CREATE_NODE_METADATA, "isCreateNodeMetadataSupported", 2019, 2, 0, 138},
};

// Slots that a row leaves out are null, and the lookup skips them. A row can therefore be shorter
// than the arrays, but not longer.
struct LocalRule {
    const char* parents[5];
    const char* children[3];
};

// The parent and child types that canCreateLocally() allows, for servers that cannot be asked. A
// lookup ends at the first row naming the parent, so a parent type must have all its children in
// one row. The last row has no children: its types are known as parents but accept nothing, which
// differs from a type that is absent here.
const LocalRule s_localTable[] = {
    {{HOST_TYPE_STR}, {VOLUME_TYPE_STR}},
    {{VOLUME_TYPE_STR}, {PROJET_TYPE_STR}},
    {{PROJET_TYPE_STR}, {SHARED_VAULT_TYPE_STR}},
    {{SHARED_VAULT_TYPE_STR, WORKSPACE_TYPE_STR, BINENTRY_TYPE_STR}, {BIN_TYPE_STR, LIBRARY_TYPE_STR}},
    {{BIN_TYPE_STR, LIBRARY_TYPE_STR, FOLDER_TYPE_STR}, {FOLDER_TYPE_STR, CLIP_TYPE_STR}},
    {{REEL_TYPE_STR}, {CLIP_TYPE_STR}},
    {{DIR_TYPE_STR}, {DIR_TYPE_STR}},
    {{CLIP_TYPE_STR, HIRES_TYPE_STR, LOWRES_TYPE_STR, SLATE_TYPE_STR, FILE_TYPE_STR}, {}},
};

} // namespace

const Entry* table()
{
    return s_table;
}

const Entry& entry(Gate gate)
{
    KZ_ASSERT(gate >= 0 && gate < NUM_GATES);
    return s_table[gate];
}

// Compares the numbers from the most significant down, and the first difference decides. Against a
// required 2012.1.1.5758, a server at 2012.2.0.0 passes because minor 2 is above 1, whatever its
// build. One at 2012.1.1.5757 gets as far as the build and fails, and an equal version passes.
bool notOlderThan(int srvMajor, int srvMinor, int srvMaint, int srvBuild, int major, int minor, int maint,
                  int build)
{
    if (srvMajor != major)
        return srvMajor > major;
    if (srvMinor != minor)
        return srvMinor > minor;
    if (srvMaint != maint)
        return srvMaint > maint;
    return srvBuild >= build;
}

bool supports(const VelorinDaemonInfo& info, Gate gate)
{
    const Entry& e = entry(gate);
    return notOlderThan(info.getVersionMajorNumber(), info.getVersionMinorNumber(), info.getVersionMaintNumber(),
                        info.getVersionBuildNumber(), e.major, e.minor, e.maint, e.build);
}

// Returns 1 if the child type is allowed, 0 if the parent is known but does not take that child,
// and -1 if the parent is null or in no row. A clip in a bin gives 1, a reel in a bin gives 0. A
// null child under a known parent also gives 0.
int canCreateLocally(const char* parentType, const char* childType)
{
    if (!parentType)
        return -1;
    for (const LocalRule& rule : s_localTable) {
        for (const char* parent : rule.parents) {
            if (!parent || strcmp(parent, parentType) != 0)
                continue;
            for (const char* child : rule.children) {
                if (child && childType && strcmp(child, childType) == 0)
                    return 1;
            }
            // The parent was found, so the answer is final and later rows are not tried.
            return 0;
        }
    }
    return -1;
}

} // namespace VelorinVersionGates

using namespace VelorinVersionGates;

namespace {

// The mutex is recursive because locked methods call each other: createNode() holds it while
// initAndInfo(), setMetaData() and setLastError() take it again.
typedef std::lock_guard<std::recursive_mutex> Lock;

const char* const NOT_SUPPORTED = "Functionality not supported on remote Velorin server.";
const char* const NO_LINKING = "Server does not support linking to existing media files.";
const char* const NOT_STARTED = "The Velorin client library is not initialized (VelorinClientInit)";

// The system's own text for a permission error, used where an older server lacks node duplication
// or streams.
std::string accessDenied()
{
    return strerror(EACCES);
}

bool empty(const char* text)
{
    return !text || !*text;
}

} // namespace

// --- the live implementations ---------------------------------------------

namespace {

// Every implementation of the process, so that the library's stop can make
// them let go of what it deletes. Never freed: handles may be destroyed by
// static destructors that run after this unit's.
struct LiveImps {
    std::mutex lock;
    std::condition_variable idle;
    std::set<VelorinServerImp*> all;
    // The implementation being detached, which its destruction waits for.
    VelorinServerImp* detaching = nullptr;
};

LiveImps& liveImps()
{
    static LiveImps* const live = new LiveImps;
    return *live;
}

} // namespace

// Makes every live handle drop its connections and API objects. The handles themselves survive:
// detach() clears their initialized flags, so a later call goes through init() again.
void VelorinServerImp::detachAll()
{
    LiveImps& live = liveImps();
    std::unique_lock<std::mutex> lock(live.lock);
    // Calls and transfers in progress on other threads end first, so that
    // their mutexes are let go.
    for (VelorinServerImp* imp : live.all)
        imp->interrupt();
    // A copy is walked because the set can change whenever the lock is dropped in the loop below.
    const std::vector<VelorinServerImp*> snapshot(live.all.begin(), live.all.end());
    for (VelorinServerImp* imp : snapshot) {
        // Destroyed meanwhile: nothing to do. (One made since at the same
        // address holds nothing of the stopped library.)
        if (!live.all.count(imp))
            continue;
        // Set before the lock is dropped, so that a destructor starting now sees it and waits.
        // Without it the handle could be destroyed while detach() is still running on it.
        live.detaching = imp;
        // detach() may have to wait for the handle's mutex. Meanwhile other handles can still be
        // created and destroyed, which needs this lock.
        lock.unlock();
        imp->detach();
        lock.lock();
        live.detaching = nullptr;
        live.idle.notify_all();
    }
}

// Works without mutex_, because the thread to be interrupted holds that mutex for the length of
// its call. It reads only the atomic pointers, which are null while there is no connection.
// detachAll() calls it with the registry locked, so the handle cannot leave the set meanwhile.
void VelorinServerImp::interrupt()
{
    if (VelorinClientConnection* conn = liveConn_.load())
        conn->retire(NOT_STARTED);
    if (VelorinRawDataClientConnection* frames = liveFrameConn_.load())
        frames->stop();
}

void VelorinServerImp::detach()
{
    Lock lock(mutex_);
    // The flags are cleared before anything is deleted, since init() and frameApi() test them
    // first without the mutex. A thread arriving now then goes on to wait for the lock.
    nodeApiInitialized_ = false;
    frameApiInitialized_ = false;
    release();
}

// Tears down in the reverse order of use. The atomic pointers go first, so that stop() and
// interrupt() no longer pick up a connection about to be deleted. Each API object goes before the
// connection or API it was built on: the frame API before the frame connection, the event
// connection before the base API, and both APIs before the base connection.
void VelorinServerImp::release()
{
    liveFrameConn_ = nullptr;
    liveConn_ = nullptr;
    frameApi_.reset();
    frameConn_.reset();
    // Ends the subscriptions; "UnregisterEvents" goes only over a link that
    // is still up.
    eventConn_.reset();
    nodeAPI_.reset();
    baseAPI_.reset();
    // Only a second pointer to the connection that baseConn_ holds, so it is cleared and not
    // deleted.
    nodeConn_ = nullptr;
    baseConn_.reset(nullptr);
}

// Opens no connection; that waits for the first call that needs one. The three translation tables
// start out dirty so that their first use loads them. The handle joins the live set last, when its
// members are ready for interrupt() and detach().
VelorinServerImp::VelorinServerImp(const VelorinServerId& id)
    : nodeConn_(nullptr), nodeApiInitialized_(false), serverId_(id), translationGroupsDirty_(true),
      hostTranslationsDirty_(true), osTypeTranslationsDirty_(true), frameApiInitialized_(false),
      liveFrameConn_(nullptr), liveConn_(nullptr)
{
    LiveImps& live = liveImps();
    std::lock_guard<std::mutex> lock(live.lock);
    live.all.insert(this);
}

VelorinServerImp::~VelorinServerImp()
{
    {
        LiveImps& live = liveImps();
        std::unique_lock<std::mutex> lock(live.lock);
        // If detachAll() is working on this handle, its destruction waits here until that is done.
        // If it has not reached the handle yet, erasing it from the set makes detachAll() pass
        // over it.
        live.idle.wait(lock, [&] { return live.detaching != this; });
        live.all.erase(this);
    }
    release();
}

// Connects the handle once and returns true at once from then on, until detach() clears the flag.
// The second test under the lock is for threads that waited while another one connected. On
// failure the flag stays false, so the next call tries again.
bool VelorinServerImp::init()
{
    if (nodeApiInitialized_)
        return true;
    Lock lock(mutex_);
    if (nodeApiInitialized_)
        return true;
    if (!serverId_.isValid()) {
        setLastError("Invalid server id: '" + std::string(serverId_.getId()) + "'");
        return false;
    }
    try {
        // Cleared first, because the reset may replace the connection that this pointer still
        // names.
        liveConn_ = nullptr;
        baseConn_.reset(&serverId_);
    } catch (const std::exception& e) {
        setLastError(e.what());
        return false;
    }
    VelorinClientConnection* conn = baseConn_.get();
    // No exception but no connection either: this is reported as the client library not being
    // initialized.
    if (!conn) {
        setLastError(NOT_STARTED);
        return false;
    }
    // The event connection was built on the old base API, so it has to go before that API is
    // replaced.
    eventConn_.reset();
    baseAPI_.reset(new VelorinBaseClientAPI(*conn));
    nodeConn_ = conn;
    nodeAPI_.reset(new VelorinNodeClientAPI(*nodeConn_));
    eventConn_.reset(new VelorinEventMonitor::Connection(*baseAPI_));
    // Published once the API objects exist. From here on stop() and isConnected() can reach the
    // connection without the mutex.
    liveConn_ = conn;
    // Set last, because another thread that sees it true skips the lock and expects everything
    // above to be in place.
    nodeApiInitialized_ = true;
    return true;
}

// The calling thread's own record, created empty on first use. The map is shared, so mutex_ must
// be held here.
VelorinServerImp::ThreadCopies& VelorinServerImp::threadCopies()
{
    // A map's values keep their place while others are added.
    return threadCopies_[std::this_thread::get_id()];
}

// Returns null on failure, with the reason in lastError_. The result points into the calling
// thread's record, so it can still be used after the lock is gone. A later call on the same thread
// may overwrite its contents in place.
const VelorinDaemonInfo* VelorinServerImp::getDaemonInfo()
{
    Lock lock(mutex_);
    if (!init() || !baseAPI_)
        return nullptr;
    const VelorinDaemonInfo* shared = nullptr;
    if (!baseAPI_->getDaemonInfo(shared) || !shared) {
        setLastError(baseAPI_->lastError());
        return nullptr;
    }
    // The base client hands out its own snapshot; copy it into the calling
    // thread's record only when it changed, so that pointers into it stay
    // put.
    VelorinDaemonInfo& info = threadCopies().info;
    if (!(info == *shared) || info.getLastUpdate() != shared->getLastUpdate())
        info = *shared;
    return &info;
}

// The error is shared by all threads of the handle: this gives the latest failure on any of them,
// and a successful call does not clear it. The pointer belongs to the calling thread and stays
// good until that thread calls this again after the text has changed.
const char* VelorinServerImp::lastError()
{
    Lock lock(mutex_);
    std::string& text = threadCopies().lastError;
    if (text != lastError_)
        text = lastError_;
    return text.c_str();
}

void VelorinServerImp::setLastError(const std::string& text)
{
    Lock lock(mutex_);
    lastError_ = text;
}

// --- gates ------------------------------------------------------------------

bool VelorinServerImp::serverNotOlderThan(const VelorinDaemonInfo* info, int major, int minor, int maint,
                                          int build)
{
    KZ_ASSERT(info);
    return notOlderThan(info->getVersionMajorNumber(), info->getVersionMinorNumber(), info->getVersionMaintNumber(),
                        info->getVersionBuildNumber(), major, minor, maint, build);
}

// Defines one member function per gate, answering from the version table. The caller must pass a
// non-null info, normally the result of getDaemonInfo(), which can be null and has to be tested
// first.
#define VELORIN_GATE(function, gate)                                                                                \
    bool VelorinServerImp::function(const VelorinDaemonInfo* info)                                                \
    {                                                                                                              \
        KZ_ASSERT(info);                                                                                           \
        return supports(*info, gate);                                                                              \
    }

VELORIN_GATE(isStreamSupported, STREAM)
VELORIN_GATE(isFastAckSupported, FAST_ACK)
VELORIN_GATE(isParamsSupported, PARAMS)
VELORIN_GATE(isGetNbReadAheadsSupported, GET_NB_READ_AHEADS)
VELORIN_GATE(isInvalidateCacheSupported, INVALIDATE_CACHE)
VELORIN_GATE(isGetChildrenExSupported, GET_CHILDREN_EX)
VELORIN_GATE(isGetDisplayExSupported, GET_DISPLAY_EX)
VELORIN_GATE(isCreateNodeExSupported, CREATE_NODE_EX)
VELORIN_GATE(isFramePathsExSupported, FRAME_PATHS_EX)
VELORIN_GATE(isGetFramePathsSupported, GET_FRAME_PATHS)
VELORIN_GATE(isSetMetadataSupported, SET_METADATA)
VELORIN_GATE(isSetFramePathsSupported, SET_FRAME_PATHS)
VELORIN_GATE(isGetFrameExSupported, GET_FRAMES_EX)
VELORIN_GATE(isAllocateFramesExSupported, ALLOCATE_FRAMES_EX)
VELORIN_GATE(isCanCreateNodeSupported, CAN_CREATE_NODE)
VELORIN_GATE(isDuplicateNodeSupported, DUPLICATE_NODE)
VELORIN_GATE(isClipFormatExSupported, CLIP_FORMAT_EX)
VELORIN_GATE(isCreateNodeMetadataSupported, CREATE_NODE_METADATA)

#undef VELORIN_GATE

// --- server calls -------------------------------------------------------------

template <class Call>
bool VelorinServerImp::nodeCall(Call call)
{
    Lock lock(mutex_);
    if (!init() || !nodeAPI_)
        return false;
    if (!call(*nodeAPI_)) {
        setLastError(nodeAPI_->lastError());
        return false;
    }
    return true;
}

// The same as nodeCall(), for requests on the base API.
template <class Call>
bool VelorinServerImp::baseCall(Call call)
{
    Lock lock(mutex_);
    if (!init() || !baseAPI_)
        return false;
    if (!call(*baseAPI_)) {
        setLastError(baseAPI_->lastError());
        return false;
    }
    return true;
}

// Callers hold mutex_ across this and the request that follows, so that the connection the version
// was read from is still the one used.
const VelorinDaemonInfo* VelorinServerImp::initAndInfo()
{
    if (!init())
        return nullptr;
    return getDaemonInfo();
}

// Creates the node with the newest request the server knows and fits the metadata in where it can.
// A 2019.2.0.138 server takes stream and metadata in the creation itself. A 2018 server gets
// createNodeEx() without them, then a separate setMetaData(). One before 2012.0.0.5134 gets plain
// createNode() first.
bool VelorinServerImp::createNode(const VelorinNodeId& parentNode, const char* displayName, NodeType type,
                                  const char* extendedType, const char* stream, const char* metaData,
                                  const VelorinClipFormat& format, VelorinNodeId& newChild)
{
    Lock lock(mutex_);
    const VelorinDaemonInfo* info = initAndInfo();
    if (!info || !nodeAPI_)
        return false;
    // Empty strings count the same as null here: metadata is involved as soon as one of the two
    // has text.
    const bool withMetaData = !(empty(stream) && empty(metaData));
    // This gate asks for a later version than the one for createNodeEx(), so whenever it is true
    // the branch that can carry the metadata is taken.
    const bool onCreation = withMetaData && isCreateNodeMetadataSupported(info);
    const bool heldBack = withMetaData && !onCreation;
    const bool ex = isCreateNodeExSupported(info);
    // Received in a local, so that newChild keeps its old value if the creation fails.
    VelorinNodeId made;
    bool ok;
    if (ex)
        ok = nodeAPI_->createNodeEx(parentNode, displayName, type, extendedType, onCreation ? stream : nullptr,
                                    onCreation ? metaData : nullptr, format, made);
    else
        ok = nodeAPI_->createNode(parentNode, displayName, type, extendedType, format, made);
    if (!ok) {
        setLastError(nodeAPI_->lastError());
        return false;
    }
    // Assigned before the second request. If setMetaData() then fails, the function returns false
    // although the node exists, and newChild holds its id.
    newChild = made;
    if (heldBack && metaData)
        return setMetaData(newChild, stream, metaData);
    return true;
}

// Asks the server if it supports the question. Otherwise it fetches only the parent's type and
// decides from the local table. A false return means that no answer was found; a refusal is a true
// return with canCreate set to false.
bool VelorinServerImp::canCreateNode(const VelorinNodeId& parentNode, const char* extendedType, bool& canCreate)
{
    Lock lock(mutex_);
    const VelorinDaemonInfo* info = initAndInfo();
    if (!info || !nodeAPI_)
        return false;
    if (isCanCreateNodeSupported(info)) {
        if (!nodeAPI_->canCreateNode(parentNode, extendedType, canCreate)) {
            setLastError(nodeAPI_->lastError());
            return false;
        }
        return true;
    }
    std::string parentType;
    if (!nodeAPI_->getNodeTypeStr(parentNode, parentType)) {
        setLastError(nodeAPI_->lastError());
        return false;
    }
    const int allowed = canCreateLocally(parentType.c_str(), extendedType);
    // A parent type outside the table is an error and not a refusal, and canCreate is left as it
    // was.
    if (allowed < 0) {
        setLastError("Unhandled parent node type '" + parentType + "'");
        return false;
    }
    canCreate = allowed == 1;
    return true;
}

// Also the second step of createNode() for servers that cannot take metadata on creation.
bool VelorinServerImp::setMetaData(const VelorinNodeId& node, const char* stream, const char* metaData)
{
    Lock lock(mutex_);
    const VelorinDaemonInfo* info = initAndInfo();
    if (!info)
        return false;
    if (!isSetMetadataSupported(info)) {
        setLastError(NOT_SUPPORTED);
        return false;
    }
    return nodeCall([&](VelorinNodeClientAPI& api) { return api.setMetaData(node, stream, metaData); });
}

bool VelorinServerImp::getRootNode(VelorinNodeId& root)
{
    return nodeCall([&](VelorinNodeClientAPI& api) { return api.getRootNode(root); });
}

bool VelorinServerImp::getParentNodeId(const VelorinNodeId& node, VelorinNodeId& parent)
{
    return nodeCall([&](VelorinNodeClientAPI& api) { return api.getParentNode(node, parent); });
}

// The reply is collected in a local and swapped in on success, so a failed call leaves the
// caller's list untouched. The other list getters here do the same.
bool VelorinServerImp::getChildren(const VelorinNodeId& node, std::vector<NodeInfo>& children)
{
    Lock lock(mutex_);
    const VelorinDaemonInfo* info = initAndInfo();
    if (!info)
        return false;
    const bool ex = isGetChildrenExSupported(info);
    std::vector<NodeInfo> got;
    if (!nodeCall([&](VelorinNodeClientAPI& api) {
            return ex ? api.getChildrenEx(node, got) : api.getChildren(node, got);
        }))
        return false;
    children.swap(got);
    return true;
}

bool VelorinServerImp::getType(const VelorinNodeId& node, NodeType& type, int& extendedType)
{
    return nodeCall([&](VelorinNodeClientAPI& api) { return api.getNodeType(node, type, extendedType); });
}

bool VelorinServerImp::getTypeStr(const VelorinNodeId& node, std::string& type)
{
    std::string got;
    if (!nodeCall([&](VelorinNodeClientAPI& api) { return api.getNodeTypeStr(node, got); }))
        return false;
    type = got;
    return true;
}

bool VelorinServerImp::getDisplayName(const VelorinNodeId& node, std::string& name)
{
    Lock lock(mutex_);
    const VelorinDaemonInfo* info = initAndInfo();
    if (!info)
        return false;
    const bool ex = isGetDisplayExSupported(info);
    std::string got;
    if (!nodeCall([&](VelorinNodeClientAPI& api) {
            return ex ? api.getDisplayNameEx(node, got) : api.getDisplayName(node, got);
        }))
        return false;
    name = got;
    return true;
}

bool VelorinServerImp::getFormat(const VelorinNodeId& node, VelorinClipFormat& format)
{
    Lock lock(mutex_);
    const VelorinDaemonInfo* info = initAndInfo();
    if (!info)
        return false;
    const bool ex = isClipFormatExSupported(info);
    // Starts as a copy of the caller's format, so whatever the reply does not set keeps the
    // caller's value.
    VelorinClipFormat got(format);
    if (!nodeCall([&](VelorinNodeClientAPI& api) {
            return ex ? api.getClipFormatEx(node, got) : api.getClipFormat(node, got);
        }))
        return false;
    format = got;
    return true;
}

bool VelorinServerImp::getFrames(const VelorinNodeId& node, std::vector<VelorinFrameId>& frames)
{
    Lock lock(mutex_);
    const VelorinDaemonInfo* info = initAndInfo();
    if (!info)
        return false;
    const bool ex = isGetFrameExSupported(info);
    std::vector<VelorinFrameId> got;
    if (!nodeCall([&](VelorinNodeClientAPI& api) {
            return ex ? api.getFramesEx(node, got) : api.getFrames(node, got);
        }))
        return false;
    frames.swap(got);
    return true;
}

// A server older than both gates gets no request: the result is then an empty list and success.
// Callers cannot tell this from a node without paths.
bool VelorinServerImp::getFramePaths(const VelorinNodeId& node, std::vector<std::string>& paths)
{
    Lock lock(mutex_);
    const VelorinDaemonInfo* info = initAndInfo();
    if (!info)
        return false;
    std::vector<std::string> got;
    if (isFramePathsExSupported(info)) {
        if (!nodeCall([&](VelorinNodeClientAPI& api) { return api.getFramePathsEx(node, got); }))
            return false;
    } else if (isGetFramePathsSupported(info)) {
        if (!nodeCall([&](VelorinNodeClientAPI& api) { return api.getFramePaths(node, got); }))
            return false;
    }
    paths.swap(got);
    return true;
}

// Unlike reading the paths, setting them fails on a server that has neither request. A 2.5 server
// can list paths but not set them, since setting starts at 2.6.
bool VelorinServerImp::setFramePaths(const VelorinNodeId& node, const std::vector<std::string>& paths,
                                     const VelorinClipFormat& format)
{
    Lock lock(mutex_);
    const VelorinDaemonInfo* info = initAndInfo();
    if (!info)
        return false;
    if (isFramePathsExSupported(info))
        return nodeCall([&](VelorinNodeClientAPI& api) { return api.setFramePathsEx(node, paths, format); });
    if (isSetFramePathsSupported(info))
        return nodeCall([&](VelorinNodeClientAPI& api) { return api.setFramePaths(node, paths, format); });
    setLastError(NO_LINKING);
    return false;
}

bool VelorinServerImp::getNbReadAheads(const VelorinNodeId& node, int& nbReadAheads)
{
    Lock lock(mutex_);
    const VelorinDaemonInfo* info = initAndInfo();
    if (!info)
        return false;
    // Older servers are not asked; the fixed answer counts as success.
    if (!isGetNbReadAheadsSupported(info)) {
        nbReadAheads = 2;
        return true;
    }
    int got = 0;
    if (!nodeCall([&](VelorinNodeClientAPI& api) { return api.getNbReadAheads(node, got); }))
        return false;
    nbReadAheads = got;
    return true;
}

bool VelorinServerImp::queryMetaDataSupport(const VelorinNodeId& node, std::vector<std::string>& streams)
{
    std::vector<std::string> got;
    if (!nodeCall([&](VelorinNodeClientAPI& api) { return api.queryMetaDataSupport(node, got); }))
        return false;
    streams.swap(got);
    return true;
}

bool VelorinServerImp::getMetaData(const VelorinNodeId& node, const char* stream, const char* filter, int depth,
                                   std::string& metaData)
{
    std::string got;
    if (!nodeCall([&](VelorinNodeClientAPI& api) { return api.getMetaData(node, stream, filter, depth, got); }))
        return false;
    metaData = got;
    return true;
}

bool VelorinServerImp::getStreamId(const VelorinNodeId& node, VelorinStr& streamId)
{
    Lock lock(mutex_);
    const VelorinDaemonInfo* info = initAndInfo();
    if (!info)
        return false;
    // Without stream support the id is an empty string and the call succeeds. The stream transfers
    // themselves fail on such a server, in streamsServed().
    if (!isStreamSupported(info)) {
        streamId = "";
        return true;
    }
    VelorinStr got;
    if (!nodeCall([&](VelorinNodeClientAPI& api) { return api.getStreamId(node, got); }))
        return false;
    streamId = got;
    return true;
}

bool VelorinServerImp::renameNode(VelorinNodeId& node, const char* displayName)
{
    return nodeCall([&](VelorinNodeClientAPI& api) { return api.renameNode(node, displayName); });
}

bool VelorinServerImp::destroyNode(const VelorinNodeId& node)
{
    return nodeCall([&](VelorinNodeClientAPI& api) { return api.destroyNode(node); });
}

bool VelorinServerImp::duplicateNode(const VelorinNodeId& parentNode, const VelorinNodeId& dupeNode,
                                     const char* displayName, VelorinNodeId& newChild)
{
    Lock lock(mutex_);
    const VelorinDaemonInfo* info = initAndInfo();
    if (!info)
        return false;
    // There is no older request to fall back on, so this fails before anything is sent.
    if (!isDuplicateNodeSupported(info)) {
        setLastError(accessDenied());
        return false;
    }
    return nodeCall(
        [&](VelorinNodeClientAPI& api) { return api.duplicateNode(parentNode, dupeNode, displayName, newChild); });
}

bool VelorinServerImp::allocateFrames(const VelorinNodeId& node, int numFrames, const VelorinClipFormat& format,
                                      std::vector<VelorinFrameId>& frames)
{
    Lock lock(mutex_);
    const VelorinDaemonInfo* info = initAndInfo();
    if (!info)
        return false;
    const bool ex = isAllocateFramesExSupported(info);
    std::vector<VelorinFrameId> got;
    if (!nodeCall([&](VelorinNodeClientAPI& api) {
            return ex ? api.allocateFramesEx(node, numFrames, format, got)
                      : api.allocateFrames(node, numFrames, format, got);
        }))
        return false;
    frames.swap(got);
    return true;
}

// --- the server handle's operations -------------------------------------------

const VelorinServerId& VelorinServerImp::getId()
{
    init();
    return serverId_;
}

// Runs read on the calling thread's daemon info, under the mutex. If there is no info, read is not
// run and the caller's output arguments stay as they were.
template <class Read>
bool VelorinServerImp::withInfo(Read read)
{
    Lock lock(mutex_);
    const VelorinDaemonInfo* info = getDaemonInfo();
    if (!info)
        return false;
    read(*info);
    return true;
}

bool VelorinServerImp::getStorageId(VelorinStr& id)
{
    return withInfo([&](const VelorinDaemonInfo& info) { id = info.getStorageId(); });
}

bool VelorinServerImp::getDisplayName(VelorinStr& name)
{
    return withInfo([&](const VelorinDaemonInfo& info) { name = info.getDisplayName(); });
}

// These numbers are the daemon's, the ones the gates compare. getVersion() asks for the node
// plug-in's version instead.
bool VelorinServerImp::getProtocolVersion(int& major, int& minor)
{
    return withInfo([&](const VelorinDaemonInfo& info) {
        major = info.getVersionMajorNumber();
        minor = info.getVersionMinorNumber();
    });
}

bool VelorinServerImp::compareVersion(bool& greaterOrEqual, int major, int minor, int maint, int build)
{
    return withInfo([&](const VelorinDaemonInfo& info) {
        greaterOrEqual = serverNotOlderThan(&info, major, minor, maint, build);
    });
}

bool VelorinServerImp::getInfo(VelorinServerInfo& out)
{
    return withInfo([&](const VelorinDaemonInfo& info) { out = info; });
}

namespace {

// text, kept in copy; copy is assigned only when the text changed.
const char* keep(std::string& copy, const char* text)
{
    if (copy != text)
        copy = text;
    return copy.c_str();
}

} // namespace

// The name gets its own copy beside the daemon info. A refresh that changes other parts of the
// info then leaves pointers returned earlier alone.
const char* VelorinServerImp::getHostName()
{
    Lock lock(mutex_);
    const VelorinDaemonInfo* info = getDaemonInfo();
    return info ? keep(threadCopies().hostName, info->getHostName()) : nullptr;
}

const char* VelorinServerImp::getHostUUID()
{
    Lock lock(mutex_);
    const VelorinDaemonInfo* info = getDaemonInfo();
    return info ? keep(threadCopies().hostUUID, info->getHostUUID()) : nullptr;
}

bool VelorinServerImp::getVendor(VelorinStr& vendor)
{
    std::string got;
    if (!nodeCall([&](VelorinNodeClientAPI& api) { return api.queryNodePlugInVendor(got); }))
        return false;
    vendor = got.c_str();
    return true;
}

bool VelorinServerImp::getProduct(VelorinStr& product)
{
    std::string got;
    if (!nodeCall([&](VelorinNodeClientAPI& api) { return api.queryNodePlugInProduct(got); }))
        return false;
    product = got.c_str();
    return true;
}

bool VelorinServerImp::getVersion(int& major, int& minor)
{
    return nodeCall([&](VelorinNodeClientAPI& api) { return api.queryNodePlugInVersion(major, minor); });
}

bool VelorinServerImp::ping(unsigned timeoutMS)
{
    return baseCall([&](VelorinBaseClientAPI& api) { return api.ping(timeoutMS); });
}

// Connects first if needed, as the event connection is created in init(). The handler must not be
// null.
bool VelorinServerImp::registerNodeEventHandler(const VelorinNodeId& subject, VelorinNodeEvent::Handler* hdlr,
                                                const char* streamFormat, const char* metaData)
{
    KZ_ASSERT(hdlr);
    Lock lock(mutex_);
    if (!init() || !eventConn_)
        return false;
    if (!eventConn_->registerEventHandler(subject, hdlr, streamFormat, metaData)) {
        setLastError(eventConn_->lastError());
        return false;
    }
    return true;
}

// Does not call init(): removing a handler is no reason to open a connection. After detach() the
// subscriptions are already gone, so this succeeds.
bool VelorinServerImp::unregisterNodeEventHandler(const VelorinNodeId& subject, VelorinNodeEvent::Handler* hdlr)
{
    KZ_ASSERT(hdlr);
    Lock lock(mutex_);
    // Nothing was ever registered without the event connection.
    if (!eventConn_)
        return true;
    if (!eventConn_->unregisterEventHandler(subject, hdlr)) {
        setLastError(eventConn_->lastError());
        return false;
    }
    return true;
}

// Takes no lock, so it can end a call that is holding the mutex on another thread. Taking the
// mutex here would mean waiting for the very call that is to be stopped.
void VelorinServerImp::stop(const char* reason)
{
    if (VelorinClientConnection* conn = liveConn_.load())
        conn->stop(reason);
    if (VelorinRawDataClientConnection* frames = liveFrameConn_.load())
        frames->stop();
}

// Takes the mutex and so waits for a running call, unlike stop(). The connections are closed but
// not deleted and the initialized flags stay set, so later calls go on using the same objects.
void VelorinServerImp::disconnect()
{
    Lock lock(mutex_);
    if (frameConn_) {
        frameConn_->stop();
        frameConn_->disconnect();
    }
    if (VelorinClientConnection* conn = baseConn_.get())
        conn->disconnect();
}

// --- frames and streams ------------------------------------------------------------

VelorinFrameClientAPI& VelorinServerImp::frameApi()
{
    if (frameApiInitialized_)
        return *frameApi_;
    Lock lock(mutex_);
    if (frameApiInitialized_)
        return *frameApi_;
    const VelorinDaemonInfo* info = getDaemonInfo();
    if (!info)
        Velorin::CoException(__LINE__, __FILE__).fire(lastError_.c_str(), nullptr);
    // The old objects are let go in order: first the pointer that stop() reads, then the API, then
    // the connection it was built on. If building the new ones throws, the flag is still false and
    // the next call starts over.
    liveFrameConn_ = nullptr;
    frameApi_.reset();
    frameConn_.reset(new VelorinRawDataClientConnection(*this));
    frameApi_.reset(new VelorinFrameClientAPI(*frameConn_, *info));
    liveFrameConn_ = frameConn_.get();
    frameApiInitialized_ = true;
    return *frameApi_;
}

// Turns the exceptions of the frame API into the false-and-lastError() result of the other calls.
// The mutex is held for the whole transfer, so a handle runs one at a time and its other locked
// calls wait. stop() and interrupt() can still reach the connection.
template <class Transfer>
bool VelorinServerImp::transfer(Transfer t)
{
    Lock lock(mutex_);
    try {
        t(frameApi());
    } catch (const std::exception& e) {
        setLastError(e.what());
        return false;
    } catch (...) {
        // With GCC on Linux, cancelling a thread unwinds it with an exception that this catch-all
        // also receives. It must be thrown on, since swallowing it ends the process.
        CO_RETHROW_FORCED_UNWIND();
        setLastError("Unknown error in a frame transfer");
        return false;
    }
    return true;
}

bool VelorinServerImp::readFrame(const char* frame, const void* params, size_t paramsSize, void* buf,
                                 size_t bufSize, const char* nextFrameId1, const char* nextFrameId2)
{
    Lock lock(mutex_);
    const VelorinDaemonInfo* info = initAndInfo();
    if (!info)
        return false;
    const bool fastAck = isFastAckSupported(info);
    // A server that does not know read parameters is sent a size of 0, so the frame is read
    // without them and no error is raised.
    const size_t sentParams = isParamsSupported(info) ? paramsSize : 0;
    return transfer([&](VelorinFrameClientAPI& api) {
        api.readFrame(frame, static_cast<char*>(buf), bufSize, params, sentParams, nextFrameId1, nextFrameId2,
                      fastAck);
    });
}

bool VelorinServerImp::writeFrame(const char* frame, const void* buf, size_t bufSize)
{
    Lock lock(mutex_);
    if (!init())
        return false;
    return transfer(
        [&](VelorinFrameClientAPI& api) { api.writeFrame(frame, static_cast<const char*>(buf), bufSize); });
}

// Stream transfers call this first, so an unsupported server is refused before a frame connection
// is opened. It needs no lock of its own, as info points into this thread's record.
bool VelorinServerImp::streamsServed()
{
    const VelorinDaemonInfo* info = getDaemonInfo();
    if (!info)
        return false;
    if (!isStreamSupported(info)) {
        setLastError(accessDenied());
        return false;
    }
    return true;
}

bool VelorinServerImp::readStream(const char* streamId, void* buf, size_t bufSize, size_t itemOffset, size_t size,
                                  size_t& numItems)
{
    if (!streamsServed())
        return false;
    // numItems is read as well as written: its value goes into the request, and it changes only if
    // the transfer succeeds.
    size_t count = numItems;
    if (!transfer([&](VelorinFrameClientAPI& api) { api.readStream(streamId, buf, bufSize, itemOffset, size, count); }))
        return false;
    numItems = count;
    return true;
}

bool VelorinServerImp::pushStream(const char* streamId, const char* localFilePath)
{
    if (!streamsServed())
        return false;
    return transfer([&](VelorinFrameClientAPI& api) { api.pushFile(streamId, localFilePath); });
}

bool VelorinServerImp::pullStream(const char* streamId, const char* localFilePath)
{
    if (!streamsServed())
        return false;
    return transfer([&](VelorinFrameClientAPI& api) { api.pullFile(streamId, localFilePath); });
}

bool VelorinServerImp::invalidateCache()
{
    const VelorinDaemonInfo* info = getDaemonInfo();
    if (!info)
        return false;
    // Success without a request: an older server has no such operation, and callers need not treat
    // it as an error.
    if (!isInvalidateCacheSupported(info))
        return true;
    return transfer([&](VelorinFrameClientAPI& api) { api.invalidateCache(); });
}

// Neither connects nor waits for mutex_, so it does not queue behind a long transfer. It is false
// before the first successful init() and after detach().
bool VelorinServerImp::isConnected()
{
    VelorinClientConnection* conn = liveConn_.load();
    return conn && conn->isConnected();
}

// --- path translation -------------------------------------------------------------

bool VelorinServerImp::translatePaths(const VelorinStrList& srcPaths, VelorinStrList& dstPaths,
                                      const char* srcHost, const char* dstHost, VelorinOS::OsType srcOS,
                                      VelorinOS::OsType dstOS)
{
    Lock lock(mutex_);
    if (!init())
        return false;
    // Declared outside the block because srcHost may point into it until the request is done.
    VelorinStr source;
    if (!srcHost) {
        if (!getDisplayName(source))
            return false;
        srcHost = source.c_str();
    }
    std::string destination;
    if (!dstHost) {
        const char* host = getHostName();
        if (!host)
            return false;
        destination = host;
        dstHost = destination.c_str();
    }
    return baseCall([&](VelorinBaseClientAPI& api) {
        return api.translatePaths(srcPaths, dstPaths, srcHost, dstHost, srcOS, dstOS);
    });
}

// Loads a table from the server if it is marked dirty, and otherwise does nothing. The request
// runs under the mutex; the parsing does not. Two threads may therefore both load the table, in
// which case the later one's result stays.
template <class Record>
bool VelorinServerImp::refreshTable(std::vector<Record>& table, std::atomic<bool>& dirty,
                                    const VelorinBaseClientReplies::Table<Record>& source)
{
    if (!dirty)
        return true;
    // The reply comes from the peer and may be large: it is read without
    // the mutex, so that the handle's other users need not wait for it.
    std::string reply;
    {
        Lock lock(mutex_);
        // Tested again because another thread may have loaded the table while this one waited for
        // the lock.
        if (!dirty)
            return true;
        // A refresh that fails after this leaves the table empty and still dirty, so the next use
        // asks the server again.
        table.clear();
        if (!baseCall([&](VelorinBaseClientAPI& api) {
                return api.call(source.method, std::string(), reply, VelorinBaseClientReplies::LONG_TIME_OUT_MS);
            }))
            return false;
    }
    std::vector<Record> got;
    std::string error;
    if (!source.read(reply, got, error)) {
        setLastError(error);
        return false;
    }
    Lock lock(mutex_);
    // The swap and the flag change happen under one lock. A thread that sees the flag clear and
    // then takes the mutex finds the full table.
    table.swap(got);
    dirty = false;
    return true;
}

namespace {

// Bounds-checked copy of one record: with 3 records, indexes 0 to 2 pass, while -1 and 3 set the
// given error and leave out alone. The caller holds the handle's mutex, which keeps the table from
// being swapped during the copy.
template <class Record>
bool pick(const std::vector<Record>& table, int index, Record& out, VelorinServerImp& imp, const char* error)
{
    if (index < 0 || static_cast<size_t>(index) >= table.size()) {
        imp.setLastError(error);
        return false;
    }
    out = table[index];
    return true;
}

} // namespace

// The lock is taken only after the refresh, so that it is not held while the reply is parsed.
template <class Record>
bool VelorinServerImp::tableSize(std::vector<Record>& table, std::atomic<bool>& dirty,
                                 const VelorinBaseClientReplies::Table<Record>& source, int& count)
{
    if (!refreshTable(table, dirty, source))
        return false;
    Lock lock(mutex_);
    count = static_cast<int>(table.size());
    return true;
}

// The index is checked against the table as it is after the refresh. Once the table is loaded,
// going through its records costs no further requests.
template <class Record>
bool VelorinServerImp::tableRecord(std::vector<Record>& table, std::atomic<bool>& dirty,
                                   const VelorinBaseClientReplies::Table<Record>& source, int index, Record& out,
                                   const char* error)
{
    if (!refreshTable(table, dirty, source))
        return false;
    Lock lock(mutex_);
    return pick(table, index, out, *this, error);
}

using VelorinBaseClientReplies::GROUPS;
using VelorinBaseClientReplies::HOST_TRANSLATIONS;
using VelorinBaseClientReplies::OS_TYPE_TRANSLATIONS;

// This getter and the five below differ only in the table, its dirty flag and the reply
// description that go together. Mixing them up would mark one table clean after loading another.
bool VelorinServerImp::getNumTranslationGroups(int& count)
{
    return tableSize(translationGroups_, translationGroupsDirty_, GROUPS, count);
}

bool VelorinServerImp::getTranslationGroup(int index, VelorinPathTranslationGroup& group)
{
    return tableRecord(translationGroups_, translationGroupsDirty_, GROUPS,
                       index, group, "Translation group index out of range");
}

bool VelorinServerImp::getNumHostTranslations(int& count)
{
    return tableSize(hostTranslations_, hostTranslationsDirty_, HOST_TRANSLATIONS, count);
}

bool VelorinServerImp::getHostTranslation(int index, VelorinHostTranslation& translation)
{
    return tableRecord(hostTranslations_, hostTranslationsDirty_, HOST_TRANSLATIONS,
                       index, translation, "Host Translation index out of range");
}

bool VelorinServerImp::getNumOsTypeTranslations(int& count)
{
    return tableSize(osTypeTranslations_, osTypeTranslationsDirty_, OS_TYPE_TRANSLATIONS,
                     count);
}

bool VelorinServerImp::getOsTypeTranslation(int index, VelorinOsTypeTranslation& translation)
{
    return tableRecord(osTypeTranslations_, osTypeTranslationsDirty_, OS_TYPE_TRANSLATIONS,
                       index, translation, "OS Type Translation index out of range");
}
