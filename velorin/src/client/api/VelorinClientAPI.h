// The public client API.
//
// The library's process-level entry points: the counted start and stop of
// the library, the scope holder VelorinClient that programs keep for the
// length of their main function, the library version, the release of idle
// shared connections and the process-wide disconnect call-back.
//
// Handles on servers and on the nodes of their trees: a VelorinServerHandle
// is opened with a server identity; nothing is sent until the first
// operation that needs the server. A VelorinNodeHandle names one node of
// that server's tree and keeps what it learned about the node (parent,
// children, type, display name, clip format, metadata streams, frames, frame
// paths, read-ahead count) until an operation of its own makes it stale.
// Every operation returns false on failure, with the reason in the server
// handle's lastError() (a node handle's lastError() is its server handle's);
// a success does not clear it.
//
// Texts handed out by a handle (lastError(), getHostName(), getHostUUID())
// belong to the calling thread: each stays valid until the same thread
// calls the same operation again on that handle (for lastError(), on the
// server handle or any node handle opened from it), or the handle is
// destroyed. Calls of other threads never change or free them. The handle
// keeps one such set of texts for every thread that asked, until it is
// destroyed.
//
// A program starts the library on one thread before it creates any server
// handle and keeps it started while any server or node handle exists. A
// server handle must outlive the node handles opened from it.
//
// Handles that outlive the library's stop: the stop (the last
// VelorinClientUninit, or the end of a process that never made it) detaches
// every server handle still alive, and with it the node handles opened from
// it. Calls and transfers in progress on other threads are interrupted, the
// handle's node-event subscriptions end (its handlers are never called
// again) and it lets go of its connections. From then on every operation
// that needs the server fails with the last error "The Velorin client
// library is not initialized (VelorinClientInit)", and destroying the handle
// is safe whenever it happens. After a later VelorinClientInit the same
// handle connects afresh; its event handlers must be registered again.
#ifndef VELORIN_CLIENT_API_H
#define VELORIN_CLIENT_API_H

#include "VelorinExport.h"
#include "VelorinTypes.h"

#include <cstddef>

// Starts the library for the process: true when it is started, also when it
// was started already. Only the call that finds the library stopped does the
// work: the default log filter becomes "user", networking and the TCP layer
// are initialised (a failure gives false), and the event monitor, the cache
// of shared connections and the file monitor are started. The discovery
// client is started by its first user.
VELORIN_API bool VelorinClientInit();

// Undoes one successful VelorinClientInit; the call that ends the last one
// stops the library (file monitor, connection cache with every connection in
// it, after detaching the handles still alive, see above; discovery client,
// event monitor, TCP layer, networking). A call that matches no
// VelorinClientInit is refused: false, logged, nothing stopped.
//
// A process that ends (returns from main, calls exit()) with the library
// still started has it stopped at exit in the same way, before the static
// objects the library uses are destroyed; the library's threads are then
// ended in order rather than cancelled. (Not on Windows, where the end of
// the process terminates the threads first; nor in a child forked from the
// process that started the library.)
VELORIN_API bool VelorinClientUninit();

// 2020, 1 and 0.
VELORIN_API void VelorinClientGetVersion(int& majorVersion, int& minorVersion, int& maintVersion);

// Deletes the shared node-service connections that no server handle holds:
// all of them with force, else those not handed out for the cache's idle
// time.
VELORIN_API void VelorinClientReleaseUnusedConnections(bool force);

// The function told the server id of a connection whose link went down
// (null: none). Set it before connections are opened.
VELORIN_API void VelorinRegisterDisconnectCallBack(void (*cb)(const VelorinServerId&));

// Holds the library started for its own lifetime once init() succeeded.
class VELORIN_API VelorinClient
{
public:
    VelorinClient();
    // VelorinClientUninit when init() succeeded.
    ~VelorinClient();

    // VelorinClientInit; the result is remembered.
    bool init();

private:
    VelorinClient(const VelorinClient&) = delete;
    VelorinClient& operator=(const VelorinClient&) = delete;

    bool _initialized;
};

class VelorinServerImp;
class VelorinNodeImp;
class VelorinNodeHandle;
struct VelorinPathTranslationGroup;
struct VelorinHostTranslation;
struct VelorinOsTypeTranslation;

class VELORIN_API VelorinServerHandle
{
public:
    // One entry of the server's translation groups: a group name, an
    // operating-system type and the hosts of the group.
    class VELORIN_API TranslationGroup
    {
    public:
        TranslationGroup();
        TranslationGroup(const TranslationGroup& other);
        ~TranslationGroup();
        TranslationGroup& operator=(const TranslationGroup& other);
        TranslationGroup& operator=(const VelorinPathTranslationGroup& i);

        const char* getGroupName() const;
        const char* getOSType() const;
        int getNumHosts() const;
        // Null outside 0 .. getNumHosts() - 1.
        const char* getHost(int index) const;

    private:
        VelorinPathTranslationGroup* imp_;
    };

    // One host translation: a path on a source host and its form on a
    // destination host.
    class VELORIN_API HostTranslation
    {
    public:
        HostTranslation();
        HostTranslation(const HostTranslation& other);
        ~HostTranslation();
        HostTranslation& operator=(const HostTranslation& other);
        HostTranslation& operator=(const VelorinHostTranslation& i);

        const char* getSourceHost() const;
        const char* getSourcePath() const;
        const char* getDestinationHost() const;
        const char* getDestinationPath() const;

    private:
        VelorinHostTranslation* imp_;
    };

    // One operating-system-type translation.
    class VELORIN_API OsTypeTranslation
    {
    public:
        OsTypeTranslation();
        OsTypeTranslation(const OsTypeTranslation& other);
        ~OsTypeTranslation();
        OsTypeTranslation& operator=(const OsTypeTranslation& other);
        OsTypeTranslation& operator=(const VelorinOsTypeTranslation& i);

        const char* getSourceType() const;
        const char* getSourcePath() const;
        const char* getDestinationType() const;
        const char* getDestinationPath() const;

    private:
        VelorinOsTypeTranslation* imp_;
    };

    // Nothing is connected or checked.
    VelorinServerHandle(const VelorinServerId& serverId);
    // A new, independent implementation for the same server (its own lock,
    // last error, frame client, caches and subscriptions; the node-service
    // connection is shared).
    VelorinServerHandle(const VelorinServerHandle& server);
    virtual ~VelorinServerHandle();

    const VelorinServerId& getId() const;
    const char* getIdStr() const;
    VelorinServerImp& imp() const;

    // From the server's description.
    bool getInfo(VelorinServerInfo& info) const;
    bool getStorageId(VelorinStr& id) const;
    bool getDisplayName(VelorinStr& name) const;
    // Null when the description is unavailable; the text is the calling
    // thread's (see above).
    const char* getHostName() const;
    const char* getHostUUID() const;
    bool getProtocolVersion(int& major, int& minor) const;
    bool compareVersion(bool& greaterOrEqual, int major, int minor, int maint, int build) const;

    // Remote calls.
    bool getRootNode(VelorinNodeHandle& root) const;
    // The server's node plug-in (not the server's own version).
    bool getVendor(VelorinStr& vendor) const;
    bool getProduct(VelorinStr& product) const;
    bool getVersion(int& major, int& minor) const;
    bool ping(unsigned int timeoutMS) const;

    // Node events of subject for hdlr (not null, owned by the caller, which
    // keeps it alive while it is registered).
    bool registerEventHandler(const VelorinNodeId& subject, VelorinNodeEvent::Handler* hdlr,
                              const char* streamFormat, const char* metaData);
    bool unregisterEventHandler(const VelorinNodeId& subject, VelorinNodeEvent::Handler* hdlr);

    // From another thread: the call or transfer in progress fails with
    // reason. Reaches every handle that shares the node connection.
    void stop(const char* reason) const;
    // Closes the frame and node connections; the next call reconnects.
    void disconnect();
    bool isConnected() const;
    // The reason of the handle's most recent failure, on whichever thread;
    // the text is the calling thread's (see above).
    const char* lastError() const;

    // Frames by id over the frame service. A read brings exactly bufSize
    // bytes; nextFrameId1 and nextFrameId2 (null: none) are announced as
    // read-aheads first. One transfer at a time per handle.
    bool readFrame(const char* frameId, void* buf, size_t bufSize, const char* nextFrameId1,
                   const char* nextFrameId2);
    bool readFrame(const char* frameId, const void* params, size_t paramsSize, void* buf, size_t bufSize,
                   const char* nextFrameId1, const char* nextFrameId2);
    bool writeFrame(const char* frameId, const void* buf, size_t bufSize);
    // Items of size bytes from itemOffset on: numItems asked for on entry,
    // read on return.
    bool readStream(const char* streamId, void* buf, size_t bufSize, size_t itemOffset, size_t size,
                    size_t& numItems);
    // Sends a local file to the server under the stream id, or fetches it.
    bool pushStream(const char* streamId, const char* localFilePath);
    bool pullStream(const char* streamId, const char* localFilePath);
    // Drops the server's frame cache.
    bool invalidateCache();

    // Path translation by the server. A null source host is the server's
    // display name, a null destination host its host name.
    bool translatePaths(const VelorinStrList& srcPaths, VelorinStrList& dstPaths, const char* srcHost,
                        const char* dstHost, VelorinOS::OsType srcOS, VelorinOS::OsType dstOS);
    // The empty text when the server returned no path.
    bool translatePath(const VelorinStr& srcPath, VelorinStr& dstPath, const char* srcHost, const char* dstHost,
                       VelorinOS::OsType srcOS, VelorinOS::OsType dstOS);
    // The server's translation tables, fetched once per handle.
    bool getNumTranslationGroups(int& numGroups);
    bool getTranslationGroup(int index, TranslationGroup& group);
    bool getNumHostTranslations(int& numHostTranslations);
    bool getHostTranslation(int index, HostTranslation& hostTranslation);
    bool getNumOsTypeTranslations(int& numOsTypeTranslations);
    bool getOsTypeTranslation(int index, OsTypeTranslation& osTypeTranslation);

private:
    VelorinServerHandle& operator=(const VelorinServerHandle&) = delete;

    VelorinServerImp* imp_;
};

class VELORIN_API VelorinNodeHandle
{
public:
    enum ReadAheadHint { NO_READ_AHEAD = 0, READING_FORWARD = 1, READING_BACKWARD = -1 };

    // The empty node of a process-wide server handle on no server.
    VelorinNodeHandle();
    VelorinNodeHandle(const VelorinServerHandle& server, const VelorinNodeId& nodeId);
    VelorinNodeHandle(const VelorinServerHandle& server, const char* nodeIdStr);
    // Copies the cache too; the copy then lives its own life.
    VelorinNodeHandle(const VelorinNodeHandle& src);
    VelorinNodeHandle& operator=(const VelorinNodeHandle& src);
    virtual ~VelorinNodeHandle();

    VelorinNodeId& getNodeId() const;
    // Another id drops every cached value.
    void setNodeId(const VelorinNodeId& id);
    const VelorinServerHandle& getServer() const;
    void setServer(const VelorinServerHandle& server);
    const char* lastError() const;
    VelorinNodeImp& imp() const;

    bool getParentNode(VelorinNodeHandle& parent) const;
    bool getNumChildren(unsigned int& numChildren) const;
    bool getNumChildren(int& numChildren) const;
    // The child gets its display name along, so asking it costs nothing.
    bool getChild(int i, VelorinNodeHandle& child) const;
    bool getIsClipNode(bool& isClipFlag) const;
    bool getNodeType(int& extendedType) const;
    bool getNodeTypeStr(VelorinStr& str) const;
    bool getDisplayName(VelorinStr& str) const;
    bool getClipFormat(VelorinClipFormat& f) const;
    bool getMetaData(const char* streamName, const char* filter, int depth, VelorinStr& metaData) const;
    bool getNumAvailableMetaDataStreams(int& numStreams) const;
    bool getAvailableMetaDataStream(int index, VelorinStr& stream) const;
    bool getIsMetaDataStreamAvailable(const char* streamFormat, bool& isAvailable) const;
    bool getStreamId(VelorinStr& streamId) const;
    bool canCreateNode(const char* extendedType, bool& canCreate) const;

    bool createNode(const char* displayName, const char* extendedType, const char* stream, const char* metaData,
                    VelorinNodeHandle& newNode);
    bool createNode(const char* displayName, const char* extendedType, VelorinNodeHandle& newNode);
    bool createNode(const char* displayName, int extendedType, VelorinNodeHandle& newNode);
    bool createClipNode(const char* displayName, const VelorinClipFormat& format, const char* extendedType,
                        VelorinNodeHandle& newNode);
    bool createClipNode(const char* displayName, const VelorinClipFormat& format, int extendedType,
                        VelorinNodeHandle& newNode);
    bool renameNode(const char* displayName);
    bool destroyNode();
    // Copies dupeNode under this node.
    bool duplicateNode(const VelorinNodeHandle& dupeNode, const char* displayName, VelorinNodeHandle& newNode);
    bool setMetaData(const char* streamName, const char* metaData) const;

    // Frames of a clip, fetched once per handle.
    bool getNumFrames(unsigned int& numFrames) const;
    bool getNumFrames(int& numFrames) const;
    bool getFrameId(int index, VelorinStr& frameId) const;
    // The media file of frame i; the empty text past the end of the list.
    bool getFrameIdPath(int i, VelorinStr& frameId) const;
    // Allocates numFrames new frames (with the creation format of a clip
    // this handle created).
    bool setNumFrames(unsigned int numFrames);
    // Makes the frames refer to existing media files.
    bool linkToFrames(const VelorinStr* paths, int numPaths);
    // Fetches the read-ahead count when it is not known yet.
    bool activateReadAhead();
    // The count as known (0 until fetched); no remote call.
    bool getNbReadAheads(int& nbReadAheads) const;
    // Reads frame frameIndex (exactly bufferSize bytes). Reading forward
    // from an index above 0 first announces the next frames (the
    // read-ahead count of them, from this one on, up to the clip's end).
    bool readFrame(int frameIndex, const void* params, size_t paramsSize, void* buffer, size_t bufferSize,
                   ReadAheadHint readAheadHint);
    bool readFrame(int index, void* buffer, size_t bufferSize, bool noReadAhead);
    bool writeFrame(int index, const void* buf, size_t bufSize);

private:
    VelorinNodeImp* imp_;
};

// The first child of specifiedParent whose display name is displayName
// (exact bytes). child may be the same handle as specifiedParent.
VELORIN_API bool VelorinFindChild(const VelorinNodeHandle& specifiedParent, const char* displayName,
                                  VelorinNodeHandle& child);
// The node at a '/'-separated path of display names from the root; an empty
// or null path, or "/", is the root. On failure child is left as it was; a
// component that no child bears gives the last error "'/a/b' not found" (the
// path up to that component).
VELORIN_API bool VelorinResolveDisplayPath(const VelorinServerHandle& server, const char* displayPath,
                                           VelorinNodeHandle& child);

#endif
