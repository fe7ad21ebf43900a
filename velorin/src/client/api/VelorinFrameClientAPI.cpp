#include "VelorinFrameClientAPI.h"

#include "VelorinDiscovery.h"

#include "CoException.h"
#include "CoFileIO.h"
#include "CoMsg.h"
#include "CoTime.h"
#include "ScopeGuard.h"
#include "envVar.h"
#include "osEnv.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/statvfs.h>
#endif

using namespace Velorin;

#define LOG_DEBUG CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)
#define LOG_WARN CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)

namespace {

EnvVar<bool> s_trace = makeEnvVar<bool>("KZ_VELORIN_TRACE", false);
RegEnvVar<bool> s_regTrace(__FILE__, s_trace);

bool tracing()
{
    return s_trace.getValue();
}

// KZ_VELORIN_REDIRECTION_CACHE_SIZE, read at load (base 10, default 32; a
// negative value keeps the default).
unsigned readCacheSize()
{
    const char* text = OsEnv::getVariable("KZ_VELORIN_REDIRECTION_CACHE_SIZE");
    if (!text)
        return 32;
    const long long v = strtoll(text, nullptr, 10);
    if (v < 0)
        return 32;
    return v > static_cast<long long>(UINT_MAX) ? UINT_MAX : static_cast<unsigned>(v);
}

const unsigned s_cacheSize = readCacheSize();

// The longest redirection reply taken: a server description is a few
// hundred bytes.
const uint64_t MAX_REDIRECT_LENGTH = 65536;

[[noreturn]] void fail(const char* text)
{
    CoException(__LINE__, __FILE__).fire(text, nullptr);
}

// Runs one message exchange on a connection; any failure closes that
// connection before it is passed on, so that what the server still had to
// say is never read as the next reply. A guard, not a handler: the failure,
// or a cancelled thread's unwinding, passes through untouched.
template <typename F> void exchange(VelorinRawDataClientConnection& c, F body)
{
    ScopeGuard<void> closeUnlessDone([&c] { c.disconnect(); });
    body();
    closeUnlessDone.dismiss();
}

// method NUL id NUL size NUL
std::string requestHead(VelorinFrameInterface::Method method, const char* id, uint64_t size)
{
    std::string head;
    head.reserve(64);
    VelorinFrameInterface::appendString(head, VelorinFrameInterface::methodToStr(method));
    VelorinFrameInterface::appendString(head, id);
    VelorinFrameInterface::appendSize(head, size);
    return head;
}

// Where a fetched file goes: how much room its file system has for it, and
// whether it may be removed after a failure (a new file, or a regular file
// that opening truncated; never a link, a device or a pipe).
struct LocalTarget {
    bool removable = false;
    bool measured = false;
    uint64_t room = 0;  // bytes, when measured
};

#ifdef _WIN32
std::string directoryOf(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash + 1);
}

LocalTarget examineTarget(const char* path)
{
    LocalTarget t;
    if (!path || !*path)
        return t;
    struct _stat64 st;
    uint64_t reclaimed = 0;
    if (::_stat64(path, &st) == 0) {
        if ((st.st_mode & _S_IFMT) != _S_IFREG)
            return t;
        t.removable = true;
        reclaimed = static_cast<uint64_t>(st.st_size);
    } else if (errno == ENOENT) {
        t.removable = true;
    } else {
        return t;
    }
    ULARGE_INTEGER available;
    if (::GetDiskFreeSpaceExA(directoryOf(path).c_str(), &available, nullptr, nullptr)) {
        t.measured = true;
        t.room = static_cast<uint64_t>(available.QuadPart) + reclaimed;
    }
    return t;
}
#else
std::string directoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

LocalTarget examineTarget(const char* path)
{
    LocalTarget t;
    if (!path || !*path)
        return t;
    // Removed after a failure only when the name itself is a regular file
    // or nothing yet.
    struct stat st;
    if (::lstat(path, &st) == 0)
        t.removable = S_ISREG(st.st_mode);
    else
        t.removable = errno == ENOENT;
    // The room where the bytes will land (through a link too); the blocks of
    // a file that opening truncates count as room.
    std::string measured;
    uint64_t reclaimed = 0;
    if (::stat(path, &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return t;
        measured = path;
        reclaimed = static_cast<uint64_t>(st.st_blocks) * 512;
    } else if (errno == ENOENT) {
        measured = directoryOf(path);
    } else {
        return t;
    }
    struct statvfs fs;
    if (::statvfs(measured.c_str(), &fs) == 0) {
        const uint64_t block = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
        t.measured = true;
        t.room = static_cast<uint64_t>(fs.f_bavail) * block + reclaimed;
    }
    return t;
}
#endif

bool notOlderThan(const VelorinDaemonInfo& info, int major, int minor, int maint, int build)
{
    if (info.getVersionMajorNumber() != major)
        return info.getVersionMajorNumber() > major;
    if (info.getVersionMinorNumber() != minor)
        return info.getVersionMinorNumber() > minor;
    if (info.getVersionMaintNumber() != maint)
        return info.getVersionMaintNumber() > maint;
    return info.getVersionBuildNumber() >= build;
}

} // namespace

// --- VelorinConnectionCache --------------------------------------------------

// One redirected connection with its own copy of the server's description.
class VelorinConnectionCache::Slot : public VelorinDaemonInfoMgr {
public:
    explicit Slot(const VelorinDaemonInfo& description) : info(description), connection(*this) {}
    void clearDaemonInfo() override {}
    const VelorinDaemonInfo* getDaemonInfo() override { return &info; }
    const char* lastError() override { return ""; }

    VelorinDaemonInfo info;
    VelorinRawDataClientConnection connection;
};

VelorinConnectionCache::VelorinConnectionCache() {}

VelorinConnectionCache::~VelorinConnectionCache() {}

std::pair<std::string, int> VelorinConnectionCache::keyOf(const VelorinDaemonInfo& info)
{
    std::string identity;
    if (*info.getStorageId())
        identity = std::string("storage:") + info.getStorageId();
    else
        identity = std::string("address:") + info.getDataIP(0);
    return std::make_pair(identity, info.getFramePort());
}

VelorinRawDataClientConnection& VelorinConnectionCache::get(VelorinDaemonInfoMgr& entry)
{
    const VelorinDaemonInfo* info = entry.getDaemonInfo();
    const VelorinDaemonInfo description = info ? *info : VelorinDaemonInfo();
    const auto key = keyOf(description);
    auto it = connections_.find(key);
    if (it != connections_.end()) {
        // The same server: its latest description serves the next connect.
        it->second->info = description;
        return it->second->connection;
    }
    std::unique_ptr<Slot> slot(new Slot(description));
    VelorinRawDataClientConnection& connection = slot->connection;
    connections_.emplace(key, std::move(slot));
    return connection;
}

// --- VelorinRedirectionsCache ------------------------------------------------

VelorinRedirectionsCache::Entry::Entry() : used(false), lastAccess(0) {}

VelorinRedirectionsCache::Entry::~Entry() {}

void VelorinRedirectionsCache::Entry::clearDaemonInfo() {}

VelorinRedirectionsCache::VelorinRedirectionsCache(unsigned size) : size_(size), lastStamp_(0) {}

VelorinRedirectionsCache::~VelorinRedirectionsCache() {}

unsigned VelorinRedirectionsCache::defaultSize()
{
    return s_cacheSize;
}

// Microseconds since the epoch, strictly increasing, so that entries found
// or added one after the other are never of the same age.
uint64_t VelorinRedirectionsCache::stamp()
{
    const uint64_t now = CoTime::getTime();
    lastStamp_ = now > lastStamp_ ? now : lastStamp_ + 1;
    return lastStamp_;
}

VelorinRawDataClientConnection* VelorinRedirectionsCache::find(const std::string& frameId,
                                                               VelorinRawDataClientConnection* fallback)
{
    if (size_ == 0)
        return fallback;
    for (auto& e : entries_) {
        if (e->used && e->frameId == frameId) {
            e->lastAccess = stamp();
            return &connections_.get(*e);
        }
    }
    return fallback;
}

const VelorinDaemonInfo* VelorinRedirectionsCache::lookup(const std::string& frameId) const
{
    for (const auto& e : entries_) {
        if (e->used && e->frameId == frameId)
            return &e->info;
    }
    return nullptr;
}

void VelorinRedirectionsCache::add(const std::string& frameId, const VelorinDaemonInfo& info)
{
    if (size_ == 0)
        return;
    for (auto& e : entries_) {
        if (e->used && e->frameId == frameId) {
            e->info = info;
            e->lastAccess = stamp();
            return;
        }
    }
    Entry* target;
    if (entries_.size() < size_) {
        entries_.emplace_back(new Entry);
        target = entries_.back().get();
    } else {
        target = entries_.front().get();
        for (auto& e : entries_) {
            if (e->lastAccess < target->lastAccess)
                target = e.get();
        }
    }
    target->used = true;
    target->frameId = frameId;
    target->info = info;
    target->lastAccess = stamp();
}

// --- VelorinFrameClientAPI ---------------------------------------------------

bool VelorinFrameClientAPI::isRedirectionSupported(const VelorinDaemonInfo& info)
{
    const int major = info.getVersionMajorNumber();
    const int minor = info.getVersionMinorNumber();
    if (major != 2010)
        return major > 2010;
    return minor > 1 || (minor == 1 && info.getVersionMaintNumber() == 1);
}

bool VelorinFrameClientAPI::isFastAckSupported(const VelorinDaemonInfo& info)
{
    return notOlderThan(info, 2009, 1, 0, 0);
}

VelorinFrameClientAPI::VelorinFrameClientAPI(VelorinRawDataClientConnection& connection,
                                             const VelorinDaemonInfo& description)
    : connection_(connection), redirections_(VelorinRedirectionsCache::defaultSize()),
      redirect_(isRedirectionSupported(description))
{
}

VelorinFrameClientAPI::~VelorinFrameClientAPI() {}

char* VelorinFrameClientAPI::getDataBuffer() const
{
    if (!dataBuffer_)
        dataBuffer_.reset(new char[DATA_BUFFER_SIZE]);
    return dataBuffer_.get();
}

void VelorinFrameClientAPI::sendRequest(VelorinRawDataClientConnection& c, Method method, const char* id,
                                        uint64_t size, const void* params, size_t paramsSize,
                                        bool alwaysParamSize, const char* data, size_t dataSize)
{
    if (tracing())
        LOG_DEBUG("Calling %s(%s, %" PRId64 ")", methodToStr(method), id ? id : "", static_cast<int64_t>(size));
    // The head, the parameter size and bytes and the data leave in one
    // system call where they fit: the bytes on the wire are those of
    // separate writes.
    std::string head = requestHead(method, id, size);
    if (paramsSize != 0 || alwaysParamSize)
        appendSize(head, paramsSize);
    const VelorinRawDataClientConnection::Piece pieces[] = {
        {head.data(), head.size()}, {params, paramsSize}, {data, dataSize}};
    c.write(pieces, 3);
}

uint64_t VelorinFrameClientAPI::readSize(VelorinRawDataClientConnection& c)
{
    std::string digits;
    if (!c.readField(digits, MAX_SIZE_FIELD_LENGTH))
        fail("Size field too long.");
    uint64_t value = 0;
    if (!parseSize(digits.data(), digits.size(), value))
        fail("Invalid size field.");
    return value;
}

void VelorinFrameClientAPI::handleReturnCode(VelorinRawDataClientConnection& c)
{
    // The first byte on its own: a success is that one NUL, and what follows
    // it (a frame's bytes) stays on the stream to be received straight into
    // its buffer rather than through the field buffer.
    char first = '\0';
    c.read(&first, 1);
    if (first == '\0')
        return;
    std::string status(1, first);
    std::string rest;
    const bool complete = c.readField(rest, MAX_STATUS_LENGTH - 1);
    status += rest;
    CoException(__LINE__, __FILE__).fire(status.c_str(), complete ? nullptr : "status cut at %d bytes",
                                         static_cast<int>(MAX_STATUS_LENGTH));
}

void VelorinFrameClientAPI::readFrame(const char* frameId, char* buffer, size_t bufferSize, const void* params,
                                      size_t paramsSize, const char* readAheadId1, const char* readAheadId2,
                                      bool fastAck)
{
    const bool useFastAck = fastAck && bufferSize >= MAX_ERROR_LENGTH;
    if (!params)
        paramsSize = 0;
    for (const char* ahead : {readAheadId1, readAheadId2}) {
        if (ahead && *ahead) {
            bool redirected = false;
            VelorinDaemonInfo description;
            readAheadOn(ahead, params, paramsSize, bufferSize, redirected, description);
        }
    }
    if (!frameId || !*frameId || !buffer || bufferSize == 0)
        return;

    VelorinRawDataClientConnection* c = &connection_;
    if (redirect_)
        c = redirections_.find(frameId, c);
    Method method;
    if (useFastAck)
        method = paramsSize != 0 ? METHOD_READ_FRAME_PARAMS_NO_ACK : METHOD_READ_FRAME_NO_ACK;
    else
        method = paramsSize != 0 ? METHOD_READ_FRAME_PARAMS : METHOD_READ_FRAME;
    exchange(*c, [&] {
        c->beginRequest();
        sendRequest(*c, method, frameId, bufferSize, params, paramsSize, false);
        if (!useFastAck)
            handleReturnCode(*c);
        c->read(buffer, bufferSize);
    });
    if (useFastAck) {
        static const size_t prefixLength = strlen(FAST_ACK_ERROR_PREFIX());
        if (memcmp(buffer, FAST_ACK_ERROR_PREFIX(), prefixLength) == 0) {
            // The text after the prefix, up to its NUL or the buffer's end.
            const char* text = buffer + prefixLength;
            const size_t length = strnlen(text, std::min<size_t>(bufferSize - prefixLength, MAX_ERROR_LENGTH));
            const std::string message(text, length);
            CoException(__LINE__, __FILE__).fire(message.c_str(), nullptr);
        }
    }
    if (tracing())
        LOG_DEBUG("Finished %s()", methodToStr(method));
}

void VelorinFrameClientAPI::readAhead(const VelorinFrameId& frameId, const void* params, size_t paramsSize,
                                      size_t bufferSize, bool& redirected, VelorinDaemonInfo& description)
{
    readAheadOn(frameId.id(), params, paramsSize, bufferSize, redirected, description);
}

void VelorinFrameClientAPI::readAheadOn(const std::string& frameId, const void* params, size_t paramsSize,
                                        size_t bufferSize, bool& redirected, VelorinDaemonInfo& description)
{
    redirected = false;
    if (!params)
        paramsSize = 0;
    if (!redirect_) {
        const Method method = paramsSize != 0 ? METHOD_READ_AHEAD_PARAMS : METHOD_READ_AHEAD;
        exchange(connection_, [&] {
            connection_.beginRequest();
            sendRequest(connection_, method, frameId.c_str(), bufferSize, params, paramsSize, false);
        });
        if (tracing())
            LOG_DEBUG("Finished %s()", methodToStr(method));
        return;
    }

    VelorinRawDataClientConnection* c = redirections_.find(frameId, &connection_);
    std::string text;
    exchange(*c, [&] {
        c->beginRequest();
        sendRequest(*c, METHOD_READ_AHEAD_REDIRECT, frameId.c_str(), bufferSize, params, paramsSize, true);
        const uint64_t n = readSize(*c);
        if (n > MAX_REDIRECT_LENGTH)
            fail("Redirection reply too long.");
        text.resize(static_cast<size_t>(n));
        if (n > 0)
            c->read(&text[0], text.size());
    });
    if (tracing())
        LOG_DEBUG("Finished %s()", methodToStr(METHOD_READ_AHEAD_REDIRECT));
    if (text.empty())
        return;

    // Followed only to a server discovery knows under the same storage id,
    // and then with discovery's description of it.
    const VelorinDaemonInfo named{Velorin::rcAttrStream(text)};
    VelorinDaemonInfo known;
    const bool follow = *named.getStorageId() && VelorinDiscovery::get().resolve(named.getServerId(), known) &&
                        strcmp(known.getStorageId(), named.getStorageId()) == 0;
    if (!follow) {
        LOG_WARN("Redirection of frame '%s' to unknown server '%s' / '%s' not followed", frameId.c_str(),
                 named.getDisplayName(), named.getStorageId());
        return;
    }
    redirections_.add(frameId, known);
    description = known;
    redirected = true;
}

void VelorinFrameClientAPI::writeFrame(const char* frameId, const char* data, size_t size)
{
    // The size announced is always followed by that many bytes.
    if (!data && size != 0)
        fail("No frame data.");
    exchange(connection_, [&] {
        connection_.beginRequest();
        sendRequest(connection_, METHOD_WRITE_FRAME, frameId, size, nullptr, 0, false, data, size);
        handleReturnCode(connection_);
    });
    if (tracing())
        LOG_DEBUG("Finished %s()", methodToStr(METHOD_WRITE_FRAME));
}

void VelorinFrameClientAPI::readStream(const char* streamId, void* buffer, size_t bufferSize, size_t itemOffset,
                                       size_t itemSize, size_t& itemCount)
{
    if (itemSize == 0)
        fail("Invalid item size.");
    exchange(connection_, [&] {
        connection_.beginRequest();
        if (tracing())
            LOG_DEBUG("Calling %s(%s, %" PRId64 ")", methodToStr(METHOD_READ_STREAM), streamId ? streamId : "",
                      static_cast<int64_t>(bufferSize));
        std::string head = requestHead(METHOD_READ_STREAM, streamId, bufferSize);
        appendSize(head, itemOffset);
        appendSize(head, itemSize);
        appendSize(head, itemCount);
        connection_.write(head.data(), head.size());
        handleReturnCode(connection_);
        const uint64_t m = readSize(connection_);
        // m items must fit the caller's buffer (and itemSize x m then
        // cannot wrap).
        if (m > bufferSize / itemSize)
            fail("Buffer too small.");
        connection_.read(static_cast<char*>(buffer), static_cast<size_t>(m) * itemSize);
        itemCount = static_cast<size_t>(m);
    });
    if (tracing())
        LOG_DEBUG("Finished %s()", methodToStr(METHOD_READ_STREAM));
}

void VelorinFrameClientAPI::pushFile(const char* remoteName, const char* localPath)
{
    // The size announced is that of the file opened, and exactly that many
    // bytes follow it.
    CoFileIO file(localPath);
    file.openFile("rb");
    struct stat st;
    if (::fstat(fileno(file.filePtr()), &st) != 0)
        CoException(__LINE__, __FILE__).fire(strerror(errno), "Could not examine \"%s\"", localPath);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    char* chunk = getDataBuffer();
    exchange(connection_, [&] {
        connection_.beginRequest();
        sendRequest(connection_, METHOD_PUSH_FILE, remoteName, size, nullptr, 0, false);
        handleReturnCode(connection_);
        uint64_t left = size;
        while (left > 0) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(left, DATA_BUFFER_SIZE));
            const size_t got = file.read(chunk, 1, want);
            if (got != want)
                CoException(__LINE__, __FILE__).fire("File changed while being sent.", "\"%s\" ended early", localPath);
            connection_.write(chunk, got);
            left -= got;
        }
        handleReturnCode(connection_);
    });
    if (tracing())
        LOG_DEBUG("Finished %s()", methodToStr(METHOD_PUSH_FILE));
}

void VelorinFrameClientAPI::pullFile(const char* remoteName, const char* localPath)
{
    char* chunk = getDataBuffer();
    std::unique_ptr<CoFileIO> file;
    // Set once the local file was created or truncated, when it may go.
    bool removeOnFailure = false;
    // No partial file is left behind, whatever ends the transfer (the stream
    // is closed first, which Windows needs to remove it).
    ScopeGuard<void> removePartial([&] {
        if (removeOnFailure) {
            file.reset();
            ::remove(localPath);
        }
    });
    exchange(connection_, [&] {
        connection_.beginRequest();
        sendRequest(connection_, METHOD_PULL_FILE, remoteName, DATA_BUFFER_SIZE, nullptr, 0, false);
        const uint64_t size = readSize(connection_);
        // The announced size must fit where the file goes: a server's
        // word alone never fills a disk.
        const LocalTarget target = examineTarget(localPath);
        if (target.measured && size > target.room) {
            const std::string text = std::string("Not enough free space for ") + localPath + ": " +
                                     std::to_string(size) + " bytes announced, " + std::to_string(target.room) +
                                     " available.";
            fail(text.c_str());
        }
        // Opened before any of the data is read: a file that cannot be
        // written ends the exchange (and the connection) here.
        file.reset(new CoFileIO(localPath));
        file->openFile("wb");
        removeOnFailure = target.removable;
        uint64_t left = size;
        while (left > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, DATA_BUFFER_SIZE));
            connection_.read(chunk, n);
            file->write(chunk, 1, n);
            left -= n;
        }
        file->closeFile();
        handleReturnCode(connection_);
    });
    removePartial.dismiss();
    if (tracing())
        LOG_DEBUG("Finished %s()", methodToStr(METHOD_PULL_FILE));
}

void VelorinFrameClientAPI::invalidateCache()
{
    exchange(connection_, [&] {
        connection_.beginRequest();
        if (tracing())
            LOG_DEBUG("Calling %s()", methodToStr(METHOD_INVALIDATE_CACHE));
        std::string head;
        appendString(head, methodToStr(METHOD_INVALIDATE_CACHE));
        connection_.write(head.data(), head.size());
        handleReturnCode(connection_);
    });
    if (tracing())
        LOG_DEBUG("Finished %s()", methodToStr(METHOD_INVALIDATE_CACHE));
}

void VelorinFrameClientAPI::noOp()
{
    exchange(connection_, [&] {
        connection_.beginRequest();
        if (tracing())
            LOG_DEBUG("Calling %s()", methodToStr(METHOD_NO_OP));
        std::string head;
        appendString(head, methodToStr(METHOD_NO_OP));
        connection_.write(head.data(), head.size());
    });
    if (tracing())
        LOG_DEBUG("Finished %s()", methodToStr(METHOD_NO_OP));
}
