// The private implementation behind a server handle, and the version gates
// by which the client adapts to older servers.
//
// A server implementation holds one counted reference to the shared
// node-service connection of its server and builds on it, at the first
// operation that needs the server, the base-service client, the node-service
// client and the event subscriptions. It keeps its own copy of the server's
// description (refreshed under its lock from a snapshot of the shared
// connection's), the path-translation tables and the last error text, and
// serialises all of it with one recursive mutex.
//
// A server call: take the mutex, init(), get the description when the choice
// of method depends on a gate, call the client; a failure copies the client's
// error into the last error. A success never clears the last error.
//
// Locks, in the order they are taken: this mutex, the event connection's
// subject lock, the shared connection's access lock. stop() and
// isConnected() do not take the mutex, so another thread can interrupt a
// call that holds it.
#ifndef VELORIN_SERVER_IMP_H
#define VELORIN_SERVER_IMP_H

#include "VelorinBaseClientAPI.h"
#include "VelorinClientConnection.h"
#include "VelorinDaemonInfo.h"
#include "VelorinEventMonitor.h"
#include "VelorinFrameClientAPI.h"
#include "VelorinFrameInterface.h"
#include "VelorinNodeClientAPI.h"
#include "VelorinTypes.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The version gates: each is "the server is not older than" one version.
namespace VelorinVersionGates {

enum Gate {
    STREAM,                   // stream ids, readStream, pushStream, pullStream
    FAST_ACK,                 // fast acknowledgement of frame reads
    PARAMS,                   // read parameters of frame reads
    GET_NB_READ_AHEADS,       // "GetNbReadAheads" (else 2)
    INVALIDATE_CACHE,         // frame cache invalidation (else nothing sent)
    GET_CHILDREN_EX,          // "GetChildrenEx"
    GET_DISPLAY_EX,           // "GetDisplayNameEx"
    CREATE_NODE_EX,           // "CreateNodeEx"
    FRAME_PATHS_EX,           // "GetFramePathsEx", "SetFramePathsEx"
    GET_FRAME_PATHS,          // plain "GetFramePaths" (else no paths)
    SET_METADATA,             // "SetMetaData"
    SET_FRAME_PATHS,          // plain "SetFramePaths" (else no linking)
    GET_FRAMES_EX,            // "GetFramesEx"
    ALLOCATE_FRAMES_EX,       // "AllocateFramesEx"
    CAN_CREATE_NODE,          // "CanCreateNode" (else the local table)
    DUPLICATE_NODE,           // "DuplicateNode"
    CLIP_FORMAT_EX,           // "GetClipFormatEx"
    CREATE_NODE_METADATA,     // metadata passed to "CreateNodeEx"
    NUM_GATES
};

struct Entry {
    Gate gate;
    const char* name;
    int major, minor, maint, build;
};

// The table, one entry per gate in the order of Gate.
const Entry* table();
const Entry& entry(Gate gate);

// Not older than major.minor.maint.build: compared number by number, the
// build at least the one given.
bool notOlderThan(int srvMajor, int srvMinor, int srvMaint, int srvBuild, int major, int minor, int maint,
                  int build);
bool supports(const VelorinDaemonInfo& info, Gate gate);

// The local answer of "CanCreateNode" for servers that lack it: 1 when the
// parent type allows the child type, 0 when it does not, -1 when the parent
// type is not in the table.
int canCreateLocally(const char* parentType, const char* childType);

} // namespace VelorinVersionGates

// The type strings of the local table.
#define HOST_TYPE_STR "HOST"
#define VOLUME_TYPE_STR "VOLUME"
#define PROJET_TYPE_STR "PROJECT"
#define SHARED_VAULT_TYPE_STR "SHARED_VAULT"
#define WORKSPACE_TYPE_STR "WORKSPACE"
#define BINENTRY_TYPE_STR "BINENTRY"
#define BIN_TYPE_STR "BIN"
#define LIBRARY_TYPE_STR "LIBRARY"
#define FOLDER_TYPE_STR "FOLDER"
#define CLIP_TYPE_STR "CLIP"
#define REEL_TYPE_STR "REEL"
#define DIR_TYPE_STR "DIR"
#define HIRES_TYPE_STR "HIRES"
#define LOWRES_TYPE_STR "LOWRES"
#define SLATE_TYPE_STR "SLATE"
#define FILE_TYPE_STR "FILE"

class VelorinServerImp : public VelorinDaemonInfoMgr {
public:
    typedef VelorinNodeInterface::NodeInfo NodeInfo;
    typedef VelorinNodeInterface::NodeType NodeType;

    // Copies the id; nothing is created or connected.
    explicit VelorinServerImp(const VelorinServerId& id);
    ~VelorinServerImp() override;

    // Builds the clients once; false with the reason as last error (tried
    // again by the next operation).
    bool init();

    // The library stops: every implementation interrupts its calls and
    // transfers in progress, then lets go of its clients, its event
    // subscriptions and its shared connection, as if never initialised.
    // Later operations fail as before the library's start (init() finds no
    // connection cache) and the destruction touches nothing of the stopped
    // library. Called between Shared::close() and Shared::uninit().
    static void detachAll();

    // The calling thread's copy of the description, refreshed from the
    // shared connection's; null with the reason as last error. The record
    // stays valid until the implementation is destroyed; only this thread's
    // next getDaemonInfo() changes it (and only when the description
    // changed).
    const VelorinDaemonInfo* getDaemonInfo() override;
    // The description is kept by the shared connection and renewed after a
    // reconnection: nothing to forget here.
    void clearDaemonInfo() override {}
    // The last error (of any thread's failure), as the calling thread's copy:
    // valid until this thread's next lastError() on this implementation, or
    // its destruction.
    const char* lastError() override;
    void setLastError(const std::string& text);

    // info must not be null.
    static bool serverNotOlderThan(const VelorinDaemonInfo* info, int major, int minor, int maint, int build);
    static bool isStreamSupported(const VelorinDaemonInfo* info);
    static bool isFastAckSupported(const VelorinDaemonInfo* info);
    static bool isParamsSupported(const VelorinDaemonInfo* info);
    static bool isGetNbReadAheadsSupported(const VelorinDaemonInfo* info);
    static bool isInvalidateCacheSupported(const VelorinDaemonInfo* info);
    static bool isGetChildrenExSupported(const VelorinDaemonInfo* info);
    static bool isGetDisplayExSupported(const VelorinDaemonInfo* info);
    static bool isCreateNodeExSupported(const VelorinDaemonInfo* info);
    static bool isFramePathsExSupported(const VelorinDaemonInfo* info);
    static bool isGetFramePathsSupported(const VelorinDaemonInfo* info);
    static bool isSetMetadataSupported(const VelorinDaemonInfo* info);
    static bool isSetFramePathsSupported(const VelorinDaemonInfo* info);
    static bool isGetFrameExSupported(const VelorinDaemonInfo* info);
    static bool isAllocateFramesExSupported(const VelorinDaemonInfo* info);
    static bool isCanCreateNodeSupported(const VelorinDaemonInfo* info);
    static bool isDuplicateNodeSupported(const VelorinDaemonInfo* info);
    static bool isClipFormatExSupported(const VelorinDaemonInfo* info);
    static bool isCreateNodeMetadataSupported(const VelorinDaemonInfo* info);

    // Node creation. When the node was created but its metadata could not
    // be written afterwards (servers that take no metadata on creation),
    // the result is false and newChild still names the new node.
    bool createNode(const VelorinNodeId& parentNode, const char* displayName, NodeType type,
                    const char* extendedType, const char* stream, const char* metaData,
                    const VelorinClipFormat& format, VelorinNodeId& newChild);
    bool canCreateNode(const VelorinNodeId& parentNode, const char* extendedType, bool& canCreate);
    bool setMetaData(const VelorinNodeId& node, const char* stream, const char* metaData);

    // Node-service operations of the node handles, the method chosen by the
    // gates. Lists are filled only on success.
    bool getRootNode(VelorinNodeId& root);
    bool getParentNodeId(const VelorinNodeId& node, VelorinNodeId& parent);
    bool getChildren(const VelorinNodeId& node, std::vector<NodeInfo>& children);
    bool getType(const VelorinNodeId& node, NodeType& type, int& extendedType);
    bool getTypeStr(const VelorinNodeId& node, std::string& type);
    bool getDisplayName(const VelorinNodeId& node, std::string& name);
    bool getFormat(const VelorinNodeId& node, VelorinClipFormat& format);
    bool getFrames(const VelorinNodeId& node, std::vector<VelorinFrameId>& frames);
    bool getFramePaths(const VelorinNodeId& node, std::vector<std::string>& paths);
    bool setFramePaths(const VelorinNodeId& node, const std::vector<std::string>& paths,
                       const VelorinClipFormat& format);
    bool getNbReadAheads(const VelorinNodeId& node, int& nbReadAheads);
    bool queryMetaDataSupport(const VelorinNodeId& node, std::vector<std::string>& streams);
    bool getMetaData(const VelorinNodeId& node, const char* stream, const char* filter, int depth,
                     std::string& metaData);
    bool getStreamId(const VelorinNodeId& node, VelorinStr& streamId);
    bool renameNode(VelorinNodeId& node, const char* displayName);
    bool destroyNode(const VelorinNodeId& node);
    bool duplicateNode(const VelorinNodeId& parentNode, const VelorinNodeId& dupeNode, const char* displayName,
                       VelorinNodeId& newChild);
    bool allocateFrames(const VelorinNodeId& node, int numFrames, const VelorinClipFormat& format,
                        std::vector<VelorinFrameId>& frames);

    // The server handle's operations.
    const VelorinServerId& getId();
    bool getStorageId(VelorinStr& id);
    bool getDisplayName(VelorinStr& name);
    bool getProtocolVersion(int& major, int& minor);
    bool compareVersion(bool& greaterOrEqual, int major, int minor, int maint, int build);
    bool getInfo(VelorinServerInfo& info);
    const char* getHostName();
    const char* getHostUUID();
    bool getVendor(VelorinStr& vendor);
    bool getProduct(VelorinStr& product);
    bool getVersion(int& major, int& minor);
    bool ping(unsigned timeoutMS);
    bool registerNodeEventHandler(const VelorinNodeId& subject, VelorinNodeEvent::Handler* hdlr,
                                  const char* streamFormat, const char* metaData);
    bool unregisterNodeEventHandler(const VelorinNodeId& subject, VelorinNodeEvent::Handler* hdlr);
    void stop(const char* reason);
    void disconnect();
    bool isConnected();

    // The frame-service client, made on first use (with the raw data
    // connection it uses, which connects on the first transfer). Throws
    // Velorin::CoException when the description is unavailable. Call it
    // with the mutex held.
    VelorinFrameClientAPI& frameApi();

    // Frame and stream transfers: each holds the mutex for its whole
    // length; the frame client's exceptions become the last error. With
    // frame null, nothing is read: nextFrameId1 (and nextFrameId2) are only
    // announced as read-aheads.
    bool readFrame(const char* frame, const void* params, size_t paramsSize, void* buf, size_t bufSize,
                   const char* nextFrameId1, const char* nextFrameId2);
    bool writeFrame(const char* frame, const void* buf, size_t bufSize);
    // numItems: the items asked for on entry, read on return.
    bool readStream(const char* streamId, void* buf, size_t bufSize, size_t itemOffset, size_t size,
                    size_t& numItems);
    bool pushStream(const char* streamId, const char* localFilePath);
    bool pullStream(const char* streamId, const char* localFilePath);
    bool invalidateCache();

    // Path translation (the tables are fetched once).
    bool translatePaths(const VelorinStrList& srcPaths, VelorinStrList& dstPaths, const char* srcHost,
                        const char* dstHost, VelorinOS::OsType srcOS, VelorinOS::OsType dstOS);
    bool getNumTranslationGroups(int& count);
    bool getTranslationGroup(int index, VelorinPathTranslationGroup& group);
    bool getNumHostTranslations(int& count);
    bool getHostTranslation(int index, VelorinHostTranslation& translation);
    bool getNumOsTypeTranslations(int& count);
    bool getOsTypeTranslation(int index, VelorinOsTypeTranslation& translation);

    VelorinBaseClientAPI* getBaseApi() { return baseAPI_.get(); }
    VelorinNodeClientAPI* getNodeApi() { return nodeAPI_.get(); }

    std::recursive_mutex& mutex() { return mutex_; }

private:
    VelorinServerImp(const VelorinServerImp&) = delete;
    // A frame-client operation under the mutex; exceptions become the last
    // error.
    template <class Transfer>
    bool transfer(Transfer t);
    VelorinServerImp& operator=(const VelorinServerImp&) = delete;

    // A server call on the node client: under the mutex, after init; the
    // client's error copied on failure.
    template <class Call>
    bool nodeCall(Call call);
    template <class Call>
    bool baseCall(Call call);
    // Under the mutex: init and the description (null with the last error).
    const VelorinDaemonInfo* initAndInfo();

    // Fetches a dirty table under the mutex and reads the reply outside it.
    template <class Record>
    bool refreshTable(std::vector<Record>& table, std::atomic<bool>& dirty,
                      const VelorinBaseClientReplies::Table<Record>& source);
    // A table's size, or one of its records (index checked against error).
    template <class Record>
    bool tableSize(std::vector<Record>& table, std::atomic<bool>& dirty,
                   const VelorinBaseClientReplies::Table<Record>& source, int& count);
    template <class Record>
    bool tableRecord(std::vector<Record>& table, std::atomic<bool>& dirty,
                     const VelorinBaseClientReplies::Table<Record>& source, int index, Record& out,
                     const char* error);
    // Under the mutex: read gets the server's description (false with the
    // last error when there is none).
    template <class Read>
    bool withInfo(Read read);
    // Whether the server serves streams; false with the last error if not.
    bool streamsServed();
    // detachAll()'s two steps: without the mutex, then under it.
    void interrupt();
    void detach();
    // Lets go of the frame client and connection, the event subscriptions,
    // the clients and the shared connection, in that order (detach() and
    // the destructor).
    void release();

    VelorinClientConnection::Shared baseConn_;
    VelorinClientConnection* nodeConn_;
    std::unique_ptr<VelorinBaseClientAPI> baseAPI_;
    std::unique_ptr<VelorinNodeClientAPI> nodeAPI_;
    std::unique_ptr<VelorinEventMonitor::Connection> eventConn_;
    std::atomic<bool> nodeApiInitialized_;
    std::vector<VelorinPathTranslationGroup> translationGroups_;
    std::vector<VelorinHostTranslation> hostTranslations_;
    std::vector<VelorinOsTypeTranslation> osTypeTranslations_;
    std::string lastError_;
    std::recursive_mutex mutex_;
    VelorinServerId serverId_;
    std::atomic<bool> translationGroupsDirty_;
    std::atomic<bool> hostTranslationsDirty_;
    std::atomic<bool> osTypeTranslationsDirty_;
    std::unique_ptr<VelorinFrameClientAPI> frameApi_;
    std::unique_ptr<VelorinRawDataClientConnection> frameConn_;
    std::atomic<bool> frameApiInitialized_;
    // frameConn_ for stop(), which runs without the mutex.
    std::atomic<VelorinRawDataClientConnection*> liveFrameConn_;
    // What is handed out as pointers, one set per calling thread, under the
    // mutex: each is replaced only by that thread's next call of the same
    // kind (the map holds one entry per thread that asked; an exited
    // thread's id, when the system gives it to a new thread, finds its
    // entry).
    struct ThreadCopies {
        VelorinDaemonInfo info;  // getDaemonInfo()
        std::string lastError;   // lastError()
        std::string hostName;    // getHostName()
        std::string hostUUID;    // getHostUUID()
    };
    ThreadCopies& threadCopies();
    std::map<std::thread::id, ThreadCopies> threadCopies_;
    // The shared connection held by baseConn_, published for stop() and
    // isConnected(), which run without the mutex.
    std::atomic<VelorinClientConnection*> liveConn_;
};

#endif
