// The frame-service operations of one server over its raw data connection:
// frame reads (with read parameters, read-ahead announcements and fast
// acknowledgement), frame writes, streams, files sent and fetched, the
// server's frame cache dropped, and a no-op.
//
// A server that does not hold a frame may answer a read-ahead with the
// description of the server that does; later reads of that frame go to that
// server over a connection of its own. Redirections are followed only to a
// server that discovery already knows under the same storage id, and the
// connection to it is made from discovery's description of it.
//
// Every operation completes or throws Velorin::CoException; none retries.
// A failed operation closes the connection it used, so no reply bytes left
// on a stream are ever taken for the next reply. One thread at a time (the
// server implementation's lock).
#ifndef VELORIN_FRAME_CLIENT_API_H
#define VELORIN_FRAME_CLIENT_API_H

#include "VelorinDaemonInfo.h"
#include "VelorinFrameInterface.h"
#include "VelorinTypes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Redirected connections, one per server identity (storage id, else first
// data address) and frame port. Each has its own copy of the server's
// description, so reusing a redirection entry never moves a connection to
// another server.
class VelorinConnectionCache {
public:
    VelorinConnectionCache();
    ~VelorinConnectionCache();

    // The connection to the entry's server, created (not connected) when
    // there is none yet.
    VelorinRawDataClientConnection& get(VelorinDaemonInfoMgr& entry);
    size_t size() const { return connections_.size(); }

    // The key of a description: (identity, frame port).
    static std::pair<std::string, int> keyOf(const VelorinDaemonInfo& info);

private:
    VelorinConnectionCache(const VelorinConnectionCache&) = delete;
    VelorinConnectionCache& operator=(const VelorinConnectionCache&) = delete;

    class Slot;
    std::map<std::pair<std::string, int>, std::unique_ptr<Slot>> connections_;
};

class VelorinRedirectionsCache {
public:
    class Entry : public VelorinDaemonInfoMgr {
    public:
        Entry();
        ~Entry() override;
        void clearDaemonInfo() override;
        const VelorinDaemonInfo* getDaemonInfo() override { return &info; }
        const char* lastError() override { return ""; }

        bool used;
        std::string frameId;
        VelorinDaemonInfo info;
        uint64_t lastAccess;  // microseconds since the epoch
    };

    // size: KZ_VELORIN_REDIRECTION_CACHE_SIZE (0: nothing recorded).
    explicit VelorinRedirectionsCache(unsigned size);
    ~VelorinRedirectionsCache();

    // The connection of the frame's redirection, or fallback.
    VelorinRawDataClientConnection* find(const std::string& frameId, VelorinRawDataClientConnection* fallback);
    // Records (or renews) the frame's redirection; the least recently found
    // or added entry makes room when all are used.
    void add(const std::string& frameId, const VelorinDaemonInfo& info);

    unsigned size() const { return size_; }
    // The server recorded for a frame (null when none).
    const VelorinDaemonInfo* lookup(const std::string& frameId) const;
    VelorinConnectionCache& connections() { return connections_; }

    // KZ_VELORIN_REDIRECTION_CACHE_SIZE as read at load.
    static unsigned defaultSize();

private:
    VelorinRedirectionsCache(const VelorinRedirectionsCache&) = delete;
    VelorinRedirectionsCache& operator=(const VelorinRedirectionsCache&) = delete;

    uint64_t stamp();

    // Entries are made as they are first needed, up to size_.
    std::vector<std::unique_ptr<Entry>> entries_;
    unsigned size_;
    VelorinConnectionCache connections_;
    uint64_t lastStamp_;
};

class VelorinFrameClientAPI : public VelorinFrameInterface {
public:
    enum { DATA_BUFFER_SIZE = 262144 };

    // Nothing is sent. The description decides whether read-aheads ask for
    // redirections.
    VelorinFrameClientAPI(VelorinRawDataClientConnection& connection, const VelorinDaemonInfo& description);
    ~VelorinFrameClientAPI() override;

    void readFrame(const char* frameId, char* buffer, size_t bufferSize, const void* params, size_t paramsSize,
                   const char* readAheadId1, const char* readAheadId2, bool fastAck);
    void readAhead(const VelorinFrameId& frameId, const void* params, size_t paramsSize, size_t bufferSize,
                   bool& redirected, VelorinDaemonInfo& description);
    void writeFrame(const char* frameId, const char* data, size_t size);
    // itemCount: the items asked for on entry, received on return.
    void readStream(const char* streamId, void* buffer, size_t bufferSize, size_t itemOffset, size_t itemSize,
                    size_t& itemCount);
    void pushFile(const char* remoteName, const char* localPath);
    void pullFile(const char* remoteName, const char* localPath);
    void invalidateCache();
    void noOp();

    // The 256 KiB buffer that files move through, allocated on first use.
    char* getDataBuffer() const;

    bool redirectionsEnabled() const { return redirect_; }
    VelorinRedirectionsCache& redirections() { return redirections_; }

    // Version gates: read-aheads ask for redirections from 2010.1.1 (but not
    // later 2010.1 releases) and from 2010.2 on; fast acknowledgement needs
    // 2009.1.
    static bool isRedirectionSupported(const VelorinDaemonInfo& info);
    static bool isFastAckSupported(const VelorinDaemonInfo& info);

private:
    VelorinFrameClientAPI(const VelorinFrameClientAPI&) = delete;
    VelorinFrameClientAPI& operator=(const VelorinFrameClientAPI&) = delete;

    void sendRequest(VelorinRawDataClientConnection& c, Method method, const char* id, uint64_t size,
                     const void* params, size_t paramsSize, bool alwaysParamSize, const char* data = nullptr,
                     size_t dataSize = 0);
    uint64_t readSize(VelorinRawDataClientConnection& c);
    void handleReturnCode(VelorinRawDataClientConnection& c);
    void readAheadOn(const std::string& frameId, const void* params, size_t paramsSize, size_t bufferSize,
                     bool& redirected, VelorinDaemonInfo& description);

    VelorinRawDataClientConnection& connection_;
    VelorinRedirectionsCache redirections_;
    mutable std::unique_ptr<char[]> dataBuffer_;
    bool redirect_;
};

#endif
