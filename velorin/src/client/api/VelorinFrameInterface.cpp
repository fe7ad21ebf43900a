#include "VelorinFrameInterface.h"

#include "VelorinDaemonInfo.h"
#include "VelorinDiscovery.h"
#include "VelorinResolver.h"

#include "CoException.h"
#include "CoIoMsgQDescriptor.h"
#include "CoIoTcpDescriptor.h"
#include "CoMsg.h"
#include "CoSocketCompat.h"
#include "osEnv.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

using namespace Velorin;

#define LOG_DEBUG CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)
#define LOG_WARN CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)

namespace {

const char* const METHOD_NAMES[VelorinFrameInterface::NUM_METHODS] = {
    "ReadFrame",       "WriteFrame",      "ReadAhead",       "NoOp",
    "PullFile",        "PushFile",        "ReadStream",      "ReadFrameNoAck",
    "ReadFrameParams", "ReadAheadParams", "ReadFrameParamsNoAck", "ReadAheadRedirect",
    "InvalidateCache"};

const size_t DEFAULT_IO_CHUNK = 1073741824;  // 1 GiB
const int DEFAULT_FRAME_PORT = 7550;
const int CONNECT_TIME_OUT_SEC = 10;
// Bytes received ahead while reading fields: a status and a few size fields
// fit many times over.
const size_t FIELD_BUFFER_SIZE = 4096;

long readLong(const char* name, long defaultValue)
{
    const char* text = OsEnv::getVariable(name);
    return text ? strtol(text, nullptr, 10) : defaultValue;
}

// KZ_VELORIN_NETIO_BUF_SIZE, read at load: below 1 it could not move
// anything, so the default stays; above what one system call reports in its
// int result it is cut to that.
size_t readIoChunk()
{
    const long v = readLong("KZ_VELORIN_NETIO_BUF_SIZE", static_cast<long>(DEFAULT_IO_CHUNK));
    if (v < 1)
        return DEFAULT_IO_CHUNK;
    return static_cast<size_t>(std::min<long>(v, INT_MAX));
}

// QO_VELORIN_TCP_BUF_SIZE, read at load: socket buffer sizes of each TCP
// frame connection (0: the system's).
int readTcpBufferSize()
{
    const long v = readLong("QO_VELORIN_TCP_BUF_SIZE", 0);
    return v < 0 ? 0 : static_cast<int>(std::min<long>(v, INT_MAX));
}

// VELORIN_FRAME_STALL_TIMEOUT_SEC, read at load: a transfer that moves no
// byte for this long fails and closes its connection (a server that died
// without a reset, or a peer that stopped reading). Below 1: the default.
const long DEFAULT_STALL_SEC = 60;
const long MAX_STALL_SEC = 86400;

long readStallSeconds()
{
    const long v = readLong("VELORIN_FRAME_STALL_TIMEOUT_SEC", DEFAULT_STALL_SEC);
    if (v < 1)
        return DEFAULT_STALL_SEC;
    return std::min(v, MAX_STALL_SEC);
}

const size_t s_ioChunk = readIoChunk();
const int s_tcpBufferSize = readTcpBufferSize();
const long s_stallSeconds = readStallSeconds();

// What a stalled transfer reports (the reader's text is prefixed with
// "Cannot read data on socket: ").
std::string stallText(const char* what)
{
    return std::string("Connection stalled: nothing ") + what + " for " + std::to_string(s_stallSeconds) + " s";
}

#ifdef _WIN32
// Winsock's texts: the errno values of the C run-time have no socket texts.
const int LINK_ABORTED = WSAECONNABORTED;
// The error of a transfer that made no progress for the stall bound.
const int LINK_STALLED = WSAETIMEDOUT;

bool stalledCall(int error)
{
    return error == LINK_STALLED;
}

std::string errnoText(int error)
{
    return coSocketErrorText(error);
}

int lastLinkError()
{
    return ::WSAGetLastError();
}

// At most this many buffers go into one send call.
const size_t MAX_PIECES = 64;
typedef WSABUF PieceBuffer;
PieceBuffer pieceBuffer(char* data, size_t len)
{
    PieceBuffer b;
    b.buf = data;
    b.len = static_cast<ULONG>(len);
    return b;
}

// The link's socket is non-blocking on Windows, where shutting a socket down
// does not wake a call blocked on it from another thread: a transfer that
// would block waits in WSAPoll slices and gives up once interrupted, or once
// the socket stayed unready for the stall bound.
const int WAIT_SLICE_MS = 100;

// True when the socket is ready (or failed: the next call tells why);
// false, with the reason as the last socket error, when the link was
// interrupted or nothing happened for the stall bound.
bool waitLink(int fd, short events, const std::atomic<bool>& interrupted)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(s_stallSeconds);
    for (;;) {
        if (interrupted) {
            ::WSASetLastError(LINK_ABORTED);
            return false;
        }
        pollfd p = coPollEntry(fd, events);
        if (coPoll(&p, 1, WAIT_SLICE_MS) != 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::WSASetLastError(LINK_STALLED);
            return false;
        }
    }
}

// Bytes moved by one send of the buffers, or -1 with the error in
// lastLinkError().
long sendPieces(int fd, std::vector<PieceBuffer>& buffers, const std::atomic<bool>& interrupted)
{
    for (;;) {
        DWORD sent = 0;
        if (::WSASend(static_cast<CoSocket>(fd), buffers.data(), static_cast<DWORD>(buffers.size()), &sent, 0,
                      nullptr, nullptr) == 0)
            return static_cast<long>(sent);
        if (::WSAGetLastError() != WSAEWOULDBLOCK || !waitLink(fd, POLLOUT, interrupted))
            return -1;
    }
}

// One receive of at most len bytes (waitAll is met by the caller's loop:
// the rest is asked for again after a short read).
long receiveSome(int fd, char* data, size_t len, bool, const std::atomic<bool>& interrupted)
{
    const int asked = static_cast<int>(std::min<size_t>(len, INT_MAX));
    for (;;) {
        const int n = ::recv(static_cast<CoSocket>(fd), data, asked, 0);
        if (n >= 0 || ::WSAGetLastError() != WSAEWOULDBLOCK || !waitLink(fd, POLLIN, interrupted))
            return n;
    }
}

bool interruptedCall(int)
{
    return false;
}

VelorinRawDataClientConnection::Link::Probe probeLink(int fd)
{
    char byte;
    if (::recv(static_cast<CoSocket>(fd), &byte, 1, MSG_PEEK) > 0)
        return VelorinRawDataClientConnection::Link::PENDING;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? VelorinRawDataClientConnection::Link::IDLE
                                                 : VelorinRawDataClientConnection::Link::CLOSED;
}

// The mode the link's transfers expect: non-blocking on Windows.
bool prepareLink(int fd)
{
    u_long on = 1;
    return ::ioctlsocket(static_cast<CoSocket>(fd), FIONBIO, &on) == 0;
}

// The stall bound is kept by waitLink.
bool boundLink(int)
{
    return true;
}
const char* const PREPARE_LINK_FAILED = "Couldn't set socket as non-blocking: %s";
#else
const int LINK_ABORTED = ECONNABORTED;
// A blocking socket's send or receive time-out: the call moved no byte for
// the stall bound.
bool stalledCall(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

std::string errnoText(int error)
{
    char text[256];
    return ::strerror_r(error, text, sizeof text);
}

int lastLinkError()
{
    return errno;
}

const size_t MAX_PIECES = IOV_MAX;
typedef iovec PieceBuffer;
PieceBuffer pieceBuffer(char* data, size_t len)
{
    return {data, len};
}

long sendPieces(int fd, std::vector<PieceBuffer>& buffers, const std::atomic<bool>&)
{
    msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_iov = buffers.data();
    msg.msg_iovlen = buffers.size();
    return static_cast<long>(::sendmsg(fd, &msg, MSG_NOSIGNAL));
}

long receiveSome(int fd, char* data, size_t len, bool waitAll, const std::atomic<bool>&)
{
    return static_cast<long>(::recv(fd, data, len, waitAll ? MSG_WAITALL : 0));
}

bool interruptedCall(int error)
{
    return error == EINTR;
}

VelorinRawDataClientConnection::Link::Probe probeLink(int fd)
{
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        return VelorinRawDataClientConnection::Link::PENDING;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return VelorinRawDataClientConnection::Link::IDLE;
    return VelorinRawDataClientConnection::Link::CLOSED;
}

// The mode the link's transfers expect: blocking on POSIX systems.
bool prepareLink(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && ((flags & O_NONBLOCK) == 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1);
}
const char* const PREPARE_LINK_FAILED = "Couldn't set socket as blocking: %s";

// Send and receive time-outs of the stall bound on the blocking socket. A
// call that moves no byte within the bound fails with EAGAIN; one that
// moved some returns them, and the next call waits afresh. So the bound
// costs no system call per transfer, and a transfer fails between one and
// two bounds after its last byte moved.
bool boundLink(int fd)
{
    timeval bound;
    bound.tv_sec = static_cast<time_t>(s_stallSeconds);
    bound.tv_usec = 0;
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) == 0;
}

// Whether the peer of a local socket runs as root or as this user: a socket
// file in the shared directory may have been made by anybody.
bool trustedPeer(int fd, std::string& why)
{
    ucred cred;
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
        why = errnoText(errno);
        return false;
    }
    if (cred.uid != 0 && cred.uid != ::geteuid()) {
        why = "the server runs as another user (uid " + std::to_string(cred.uid) + ")";
        return false;
    }
    return true;
}
#endif

// A connected stream socket (TCP or local) in blocking mode. Transfers are
// plain blocking system calls, so frames move at the speed of the socket;
// interrupt() shuts the socket down, which wakes exactly the call blocked on
// it. (On Windows the socket is non-blocking and waits end in slices: see
// waitLink.)
class SocketLink : public VelorinRawDataClientConnection::Link {
public:
    explicit SocketLink(std::unique_ptr<CoIoDescriptor> descriptor)
        : descriptor_(std::move(descriptor)), fd_(descriptor_->id()), interrupted_(false)
    {
    }

    size_t send(const VelorinRawDataClientConnection::Piece* pieces, size_t count) override
    {
        std::vector<PieceBuffer> iov;
        iov.reserve(std::min<size_t>(count, MAX_PIECES));
        size_t total = 0;
        size_t index = 0;
        size_t offset = 0;  // into pieces[index]
        while (index < count) {
            // One call: pieces from index on, at most s_ioChunk bytes.
            iov.clear();
            size_t batch = 0;
            for (size_t i = index, off = offset; i < count && iov.size() < MAX_PIECES && batch < s_ioChunk;
                 ++i, off = 0) {
                const size_t len = std::min(pieces[i].size - off, s_ioChunk - batch);
                if (len == 0)
                    continue;
                iov.push_back(pieceBuffer(const_cast<char*>(static_cast<const char*>(pieces[i].data)) + off, len));
                batch += len;
            }
            if (iov.empty())
                break;
            const long n = sendPieces(fd_, iov, interrupted_);
            if (n < 0) {
                const int error = lastLinkError();
                if (interruptedCall(error) && !interrupted_)
                    continue;
                // An interrupted link's failure is named by its caller.
                if (interrupted_)
                    return total;
                error_ = stalledCall(error) ? stallText("sent") : errnoText(error);
                return total;
            }
            if (interrupted_)
                return total + static_cast<size_t>(n);
            total += static_cast<size_t>(n);
            // Step over what went out.
            size_t done = static_cast<size_t>(n);
            while (done > 0 && index < count) {
                const size_t rest = pieces[index].size - offset;
                if (done < rest) {
                    offset += done;
                    done = 0;
                } else {
                    done -= rest;
                    ++index;
                    offset = 0;
                }
            }
            while (index < count && pieces[index].size == offset) {
                ++index;
                offset = 0;
            }
        }
        return total;
    }

    long receive(char* data, size_t len, bool waitAll) override
    {
        size_t got = 0;
        while (got < len) {
            const long n = receiveSome(fd_, data + got, len - got, waitAll, interrupted_);
            if (n > 0) {
                got += static_cast<size_t>(n);
                if (!waitAll || interrupted_)
                    break;
                continue;
            }
            if (interrupted_)
                break;
            if (n == 0)
                return 0;
            const int error = lastLinkError();
            if (interruptedCall(error))
                continue;
            error_ = stalledCall(error) ? stallText("received") : errnoText(error);
            return -1;
        }
        return static_cast<long>(got);
    }

    Probe probe() override { return probeLink(fd_); }

    void interrupt() override
    {
        interrupted_ = true;
        ::shutdown(static_cast<CoSocket>(fd_), CO_SHUT_RDWR);
    }

    bool interrupted() const override { return interrupted_; }
    const std::string& error() const override { return error_; }

private:
    std::unique_ptr<CoIoDescriptor> descriptor_;
    const int fd_;
    std::atomic<bool> interrupted_;
    std::string error_;
};

} // namespace

// --- VelorinDaemonInfoMgr, VelorinFrameInterface -----------------------------

VelorinDaemonInfoMgr::~VelorinDaemonInfoMgr() {}

VelorinFrameInterface::~VelorinFrameInterface() {}

const char* VelorinFrameInterface::FAST_ACK_ERROR_PREFIX()
{
    return "Fetcher la vache! An error occurred while reading a frame from the Velorin server:";
}

const char* VelorinFrameInterface::methodToStr(Method method)
{
    return method >= 0 && method < NUM_METHODS ? METHOD_NAMES[method] : nullptr;
}

VelorinFrameInterface::Method VelorinFrameInterface::strToMethod(const char* name)
{
    if (name) {
        for (int m = 0; m < NUM_METHODS; ++m) {
            if (std::strcmp(name, METHOD_NAMES[m]) == 0)
                return static_cast<Method>(m);
        }
    }
    return NUM_METHODS;
}

void VelorinFrameInterface::appendString(std::string& out, const char* text)
{
    if (text)
        out += text;
    out += '\0';
}

void VelorinFrameInterface::appendSize(std::string& out, uint64_t size)
{
    char digits[24];
    char* p = digits + sizeof digits;
    do {
        *--p = static_cast<char>('0' + size % 10);
        size /= 10;
    } while (size != 0);
    out.append(p, static_cast<size_t>(digits + sizeof digits - p));
    out += '\0';
}

bool VelorinFrameInterface::parseSize(const char* digits, size_t length, uint64_t& value)
{
    if (length == 0)
        return false;
    uint64_t v = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = digits[i];
        if (c < '0' || c > '9')
            return false;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (v > (static_cast<uint64_t>(INT64_MAX) - d) / 10)
            return false;
        v = v * 10 + d;
    }
    value = v;
    return true;
}

// --- VelorinRawDataClientConnection ------------------------------------------

VelorinRawDataClientConnection::Link::~Link() {}

VelorinRawDataClientConnection::VelorinRawDataClientConnection(VelorinDaemonInfoMgr& provider)
    : provider_(provider), buffer_(new char[FIELD_BUFFER_SIZE]), bufferStart_(0), bufferEnd_(0)
{
}

VelorinRawDataClientConnection::~VelorinRawDataClientConnection()
{
    setLink(nullptr);
}

size_t VelorinRawDataClientConnection::ioChunkSize()
{
    return s_ioChunk;
}

void VelorinRawDataClientConnection::setLink(std::unique_ptr<Link> link)
{
    std::unique_ptr<Link> old;
    {
        std::lock_guard<std::mutex> guard(linkLock_);
        old = std::move(link_);
        link_ = std::move(link);
    }
    bufferStart_ = bufferEnd_ = 0;
}

std::unique_ptr<VelorinRawDataClientConnection::Link>
VelorinRawDataClientConnection::openLink(const VelorinDaemonInfo& info, std::string& error)
{
    const char* name = info.getDisplayName();
    const char* storage = info.getStorageId();

#ifndef _WIN32
    // The local socket, for a server on this host whose socket file exists
    // in a directory fit for it, and whose peer is root or this user (not on
    // Windows, which has no local frame sockets).
    const std::string path = info.getFrameMsgQ().c_str();
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && info.isLocal() && info.canUseFrameMsgQ()) {
        LOG_DEBUG("Connecting to server '%s' / '%s' using '%s'", name, storage, path.c_str());
        std::unique_ptr<CoIoMsgQDescriptor> d(new CoIoMsgQDescriptor);
        std::string why;
        if (d->open(path) && d->lastError().empty()) {
            if (trustedPeer(d->id(), why) && prepareLink(d->id()) && boundLink(d->id())) {
                LOG_DEBUG("Connected to server '%s' / '%s' using '%s'", name, storage, path.c_str());
                return std::unique_ptr<Link>(new SocketLink(std::move(d)));
            }
            if (why.empty())
                why = errnoText(errno);
        } else {
            why = d->lastError();
        }
        LOG_WARN("Could not connect to socket pipe file '%s': %s", path.c_str(), why.c_str());
    }
#endif

    // TCP on each usable data address.
    VelorinResolver resolver(info);
    const int port = info.getFramePort() != 0 ? info.getFramePort() : DEFAULT_FRAME_PORT;
    for (unsigned i = 0;; ++i) {
        const char* ip = resolver.getIP(VelorinResolver::DATA, i);
        if (!ip || !*ip)
            break;
        LOG_DEBUG("Connecting to server '%s' / '%s' using '%s:%u'", name, storage, ip, static_cast<unsigned>(port));
        std::unique_ptr<CoIoTcpDescriptor> d(
            new CoIoTcpDescriptor(ip, port, s_tcpBufferSize, s_tcpBufferSize, CONNECT_TIME_OUT_SEC));
        if (d->isValid() && !prepareLink(d->id()))
            LOG_WARN(PREPARE_LINK_FAILED, errnoText(lastLinkError()).c_str());
        if (d->isValid() && !boundLink(d->id()))
            LOG_WARN("Couldn't bound the transfers of the socket: %s", errnoText(lastLinkError()).c_str());
        error = d->lastError();
        if (error.empty() && d->isValid()) {
            LOG_DEBUG("Connected to server '%s' / '%s'", name, storage);
            VelorinDiscovery::get().connectedTo(info.getServerId());
            return std::unique_ptr<Link>(new SocketLink(std::move(d)));
        }
        if (error.empty())
            error = "Could not connect";
        VelorinResolver::flagInaccesibleIP(ip);
    }
    return nullptr;
}

void VelorinRawDataClientConnection::connect()
{
    const VelorinDaemonInfo* current = provider_.getDaemonInfo();
    if (!current) {
        const char* why = provider_.lastError();
        CoException(__LINE__, __FILE__).fire(why ? why : "", nullptr);
    }
    const VelorinDaemonInfo info(*current);
    std::string error = "No data interface found";
    std::unique_ptr<Link> link = openLink(info, error);
    if (!link) {
        disconnect();
        CoException(__LINE__, __FILE__).fire(error.c_str(), nullptr);
    }
    setLink(std::move(link));
}

void VelorinRawDataClientConnection::ensureConnected()
{
    if (!link_)
        connect();
}

void VelorinRawDataClientConnection::beginRequest()
{
    if (link_) {
        const bool buffered = bufferStart_ != bufferEnd_;
        const Link::Probe state = buffered ? Link::PENDING : link_->probe();
        if (state != Link::IDLE) {
            LOG_DEBUG("Frame connection %s; connecting again",
                      state == Link::CLOSED ? "closed by the server" : "holds bytes nobody asked for");
            disconnect();
        }
    }
    ensureConnected();
}

bool VelorinRawDataClientConnection::isConnected()
{
    return link_ && link_->probe() != Link::CLOSED;
}

void VelorinRawDataClientConnection::disconnect()
{
    provider_.clearDaemonInfo();
    setLink(nullptr);
}

void VelorinRawDataClientConnection::stop()
{
    std::lock_guard<std::mutex> guard(linkLock_);
    if (link_)
        link_->interrupt();
}

void VelorinRawDataClientConnection::write(const char* data, size_t len)
{
    const Piece piece = {data, len};
    write(&piece, 1);
}

void VelorinRawDataClientConnection::write(const Piece* pieces, size_t count)
{
    size_t total = 0;
    for (size_t i = 0; i < count; ++i)
        total += pieces[i].size;
    if (total == 0)
        return;
    ensureConnected();
    const size_t sent = link_->send(pieces, count);
    if (sent != total) {
        std::string text = link_->error();
        if (link_->interrupted())
            text = "Operation aborted.";
        else if (text.empty())
            text = errnoText(LINK_ABORTED);
        disconnect();
        CoException(__LINE__, __FILE__).fire(text.c_str(), "ret: %d writing %d bytes", static_cast<int>(sent),
                                             static_cast<int>(total));
    }
}

void VelorinRawDataClientConnection::failRead(long result, size_t got, size_t asked)
{
    std::string text;
    if (link_ && link_->interrupted()) {
        text = "Operation aborted.";
    } else if (result == 0) {
        text = "Connection closed";
    } else if (result < 0) {
        text = "Cannot read data on socket: ";
        text += link_ ? link_->error() : std::string();
        if (text.size() > 255)
            text.resize(255);
    } else {
        text = "Operation aborted.";
    }
    disconnect();
    CoException(__LINE__, __FILE__).fire(text.c_str(), "read %" PRIu64 " of %" PRIu64 " bytes", static_cast<uint64_t>(got),
                                         static_cast<uint64_t>(asked));
}

void VelorinRawDataClientConnection::fillBuffer()
{
    bufferStart_ = bufferEnd_ = 0;
    const long n = link_->receive(buffer_.get(), FIELD_BUFFER_SIZE, false);
    if (n <= 0)
        failRead(n, 0, 1);
    bufferEnd_ = static_cast<size_t>(n);
}

void VelorinRawDataClientConnection::receiveExact(char* data, size_t len)
{
    size_t got = std::min(len, bufferEnd_ - bufferStart_);
    if (got > 0) {
        std::memcpy(data, buffer_.get() + bufferStart_, got);
        bufferStart_ += got;
    }
    while (got < len) {
        const size_t ask = std::min(len - got, s_ioChunk);
        const long n = link_->receive(data + got, ask, true);
        if (n != static_cast<long>(ask))
            failRead(n, got + (n > 0 ? static_cast<size_t>(n) : 0), len);
        got += ask;
    }
}

void VelorinRawDataClientConnection::read(char* data, size_t len)
{
    if (len == 0)
        return;
    ensureConnected();
    receiveExact(data, len);
}

bool VelorinRawDataClientConnection::readField(std::string& out, size_t maxBytes)
{
    out.clear();
    ensureConnected();
    for (;;) {
        if (bufferStart_ == bufferEnd_)
            fillBuffer();
        const char* p = buffer_.get() + bufferStart_;
        const size_t take = std::min(bufferEnd_ - bufferStart_, maxBytes - out.size());
        const void* nul = std::memchr(p, '\0', take);
        if (nul) {
            const size_t k = static_cast<size_t>(static_cast<const char*>(nul) - p);
            out.append(p, k);
            bufferStart_ += k + 1;
            return true;
        }
        out.append(p, take);
        bufferStart_ += take;
        if (out.size() >= maxBytes)
            return false;
    }
}
