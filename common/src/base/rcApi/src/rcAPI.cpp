#include "rcAPI.h"

#include "CoIoTcpDescriptor.h"
#include "CoNetwork.h"
#include "CoNetworkUtil.h"
#include "CoTime.h"
#include "rcCommand.h"
#include "rcConnectionInfo.h"
#include "rcReplyReader.h"
#include "rcResult.h"
#include "rcValue.h"

#include "CoSocketCompat.h"

#include <errno.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace Velorin {

namespace {

const unsigned RESULT_BUFFER_SIZE = 32768;

// The socket's receive time-out: a blocking receive returns at least this
// often. Waits are blocking receives only while more than a slice and a
// margin remain (the kernel rounds the time-out up to its tick); the last
// stretch is one exact wait, so a time-out ends on its millisecond.
const unsigned RECV_SLICE_MS = 200;
const unsigned RECV_MARGIN_MS = 50;

uint64_t remainingMs(uint64_t deadline)
{
    const uint64_t now = CoTime::getTime();
    return now >= deadline ? 0u : (deadline - now) / 1000u;
}

// Waits at most ms for the events; true when the socket is ready (or in
// error). An interrupted wait counts as not ready.
bool waitReady(int fd, short events, uint64_t ms)
{
#ifdef _WIN32
    pollfd p = coPollEntry(fd, events);
    return coPoll(&p, 1, static_cast<int>(std::min<uint64_t>(ms, INT_MAX))) > 0;
#else
    pollfd p{fd, events, 0};
    timespec timeout;
    timeout.tv_sec = static_cast<time_t>(ms / 1000);
    timeout.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    return ::ppoll(&p, 1, &timeout, nullptr) > 0;
#endif
}

std::string errorText(int error)
{
#ifdef _WIN32
    return coSocketErrorText(error);
#else
    char text[256];
    return ::strerror_r(error, text, sizeof text);
#endif
}

// The effective user and group a link was opened with; Windows has no such
// numbers, and no fork that could change them under a link.
void effectiveIds(int32_t& uid, int32_t& gid)
{
#ifdef _WIN32
    uid = 0;
    gid = 0;
#else
    uid = static_cast<int32_t>(geteuid());
    gid = static_cast<int32_t>(getegid());
#endif
}

// Clears a flag when the scope ends.
struct FlagGuard {
    std::atomic<bool>& flag;
    ~FlagGuard() { flag.store(false); }
};

const char* const INVALID_REPLY = "Invalid reply: the line holds a NUL byte";

std::string timedOutText()
{
    char text[128];
    CoIoDescriptor::getIoError(CoIoDescriptor::IOE_TIMEDOUT, text, sizeof text);
    return text;
}

} // namespace

uint64_t rcAPI::packVersion(const unsigned short* numbers, unsigned count)
{
    uint64_t version = 0;
    for (unsigned i = 0; numbers && i < count && i < 4; ++i)
        version |= static_cast<uint64_t>(numbers[i]) << (48 - 16 * i);
    return version;
}

rcAPI::rcAPI() : rcAPI(nullptr, 0) {}

rcAPI::rcAPI(const unsigned short* numbers, unsigned count)
    : version_(packVersion(numbers, count)), uid_(-1), gid_(-1), reader_(new rcReplyReader), timedOut_(false),
      stopped_(false), inCall_(false)
{
    CoNetwork::init();
}

rcAPI::~rcAPI()
{
    disconnect();
    reader_.reset();
    CoNetwork::uninit();
}

std::string rcAPI::lastError() const
{
    std::lock_guard<std::mutex> guard(stopMutex_);
    return lastError_;
}

void rcAPI::setLastError(const char* text)
{
    std::lock_guard<std::mutex> guard(stopMutex_);
    lastError_ = text ? text : "";
}

bool rcAPI::isConnected() const
{
    return descriptor_ && descriptor_->isActive();
}

void rcAPI::disconnect()
{
    std::unique_ptr<CoIoTcpDescriptor> closing;
    {
        // Not while stop() is using the descriptor.
        std::lock_guard<std::mutex> guard(stopMutex_);
        closing = std::move(descriptor_);
    }
    closing.reset();
    std::vector<char>().swap(buffer_);
    // A line cut off with the link is of no use.
    if (reader_)
        reader_->release();
}

void rcAPI::stop(const char* reason)
{
    std::lock_guard<std::mutex> guard(stopMutex_);
    if (!descriptor_ || !descriptor_->isValid())
        return;
    lastError_ = reason ? std::string(reason) : CoNetworkUtil::strerror(CoNetworkUtil::ERROR_CONNABORTED);
    // The call sets inCall_ before it looks at stopped_, and this sets
    // stopped_ before it looks at inCall_: one of the two sees the other.
    stopped_.store(true);
    if (inCall_.load()) {
        // Wakes the call's wait at once; the call closes the link.
        ::shutdown(static_cast<CoSocket>(descriptor_->id()), CO_SHUT_RDWR);
    }
}

bool rcAPI::stoppedCall(std::string& result, const char* method)
{
    disconnect();
    std::string text = lastError();
    if (text.empty()) {
        char buf[128];
        snprintf(buf, sizeof buf, "%s command stopped.", method ? method : "");
        text = buf;
        setLastError(buf);
    }
    result = text;
    return false;
}

bool rcAPI::fail(std::string& result, const std::string& text, bool closeConnection)
{
    setLastError(text.c_str());
    result = text;
    if (closeConnection)
        disconnect();
    return false;
}

bool rcAPI::connect(const char* host, int port, unsigned timeoutMs)
{
    disconnect();
    timedOut_ = false;
    stopped_ = false;

    reader_->setMaxLineBytes(rcReplyReader::configuredMaxLineBytes());
    try {
        buffer_.assign(RESULT_BUFFER_SIZE, '\0');
    } catch (const std::bad_alloc&) {
        setLastError("Cannot allocate result buffer.");
        return false;
    }

    std::unique_ptr<CoIoTcpDescriptor> descriptor(new CoIoTcpDescriptor(host, port, 0, 0, 10));
    if (!descriptor->lastError().empty()) {
        setLastError(descriptor->lastError().c_str());
        descriptor.reset();
        std::vector<char>().swap(buffer_);
        return false;
    }
    // Replies are read with blocking receives bounded by the socket's
    // receive time-out; writes never wait (MSG_DONTWAIT).
    // On Windows the link stays non-blocking and each read waits for it in
    // WSAPoll slices instead.
#ifndef _WIN32
    const int fd = descriptor->id();
    const int flags = ::fcntl(fd, F_GETFL);
    timeval slice{0, static_cast<suseconds_t>(RECV_SLICE_MS * 1000)};
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice) != 0) {
        setLastError(errorText(errno).c_str());
        descriptor.reset();
        std::vector<char>().swap(buffer_);
        return false;
    }
#endif
    {
        std::lock_guard<std::mutex> guard(stopMutex_);
        descriptor_ = std::move(descriptor);
    }
    effectiveIds(uid_, gid_);

    rcConnectionInfo info(version_);
    info.fillInfo(descriptor_.get());
    const std::string record = info.toAttrStream();

    std::string reply;
    if (call(0, rcSysCalls::CALL_LOGIN, record.c_str(), true, reply, timeoutMs))
        return true;
    // A server that predates the login answers that it does not know it.
    const std::string unknown = std::string("Unknown method: ") + rcSysCalls::CALL_LOGIN;
    if (reply == unknown || reply == "Unknown method: '" + std::string(rcSysCalls::CALL_LOGIN) + "'.")
        return true;
    setLastError(reply.c_str());
    disconnect();
    return false;
}

bool rcAPI::writeRequest(std::string& result, const char* method, uint64_t deadline)
{
    // A request line nearly always fits the socket's buffer at once; the
    // rest waits for room within the deadline.
    const int fd = descriptor_->id();
    size_t written = 0;
    for (;;) {
        const int n = descriptor_->nonBlockingWrite(request_.data() + written,
                                                    static_cast<unsigned>(request_.size() - written));
        if (stopped_.load())
            return stoppedCall(result, method);
        if (n < 0)
            return fail(result, descriptor_->lastError(), true);
        written += static_cast<size_t>(n);
        if (written == request_.size())
            return true;
        const uint64_t left = remainingMs(deadline);
        if (left == 0)
            return fail(result, timedOutText(), true);
        waitReady(fd, POLLOUT, std::min<uint64_t>(left, RECV_SLICE_MS));
    }
}

bool rcAPI::call(int objectId, const char* method, const char* value, bool sync, std::string& result,
                 unsigned timeoutMs)
{
    timedOut_.store(false, std::memory_order_relaxed);
    stopped_.store(false);

    int32_t euid = 0;
    int32_t egid = 0;
    effectiveIds(euid, egid);
    if (egid != gid_ || euid != uid_) {
        char text[80];
        snprintf(text, sizeof text, "Credentials %d:%d do not match connection's %d:%d", euid, egid, uid_, gid_);
        return fail(result, text, true);
    }
    // No probe of the link here: a link that the peer closed fails on the
    // call's own read with its error text, and is closed.
    if (!descriptor_ || !descriptor_->isValid())
        return fail(result, "Connection not established.", false);

    // 64-bit microseconds: the longest time-out does not wrap.
    const uint64_t deadline = CoTime::getTime() + static_cast<uint64_t>(timeoutMs) * 1000u;

    // The request line: type, object, method and escaped value, separated
    // by single spaces.
    request_.clear();
    request_ += sync ? rcCommand::typeToStr(rcCommand::TYPE_SYNC) : rcCommand::typeToStr(rcCommand::TYPE_ASYNC);
    char object[16];
    snprintf(object, sizeof object, " %d ", objectId);
    request_ += object;
    request_ += method ? method : "";
    request_ += ' ';
    rcValue::appendEscaped(request_, value ? value : "");
    request_ += '\n';

    inCall_.store(true);
    FlagGuard inCall{inCall_};
    if (stopped_.load())
        return stoppedCall(result, method);
    if (!writeRequest(result, method, deadline))
        return false;
    if (request_.capacity() > rcCommand::LARGE_LINE)
        std::string().swap(request_);

    if (!sync) {
        result.clear();
        return true;
    }

    reader_->start();
    const int fd = descriptor_->id();
    bool first = true;
    for (;;) {
        // The first read waits at least 1 ms, even with no time left; a long
        // time-out needs no clock reading before it.
        uint64_t left = first && timeoutMs >= RECV_SLICE_MS + RECV_MARGIN_MS ? timeoutMs : remainingMs(deadline);
        if (first && left == 0)
            left = 1;
        first = false;
        ssize_t n = 0;
        int error = 0;
#ifdef _WIN32
        if (left > 0 && waitReady(fd, POLLIN, std::min<uint64_t>(left, RECV_SLICE_MS))) {
            n = ::recv(static_cast<CoSocket>(fd), buffer_.data(), static_cast<int>(RESULT_BUFFER_SIZE), 0);
        } else {
            n = -1;
            coSetLastSocketError(CO_EWOULDBLOCK);
        }
#else
        if (left >= RECV_SLICE_MS + RECV_MARGIN_MS) {
            n = ::recv(fd, buffer_.data(), RESULT_BUFFER_SIZE, 0);
        } else if (left > 0 && waitReady(fd, POLLIN, left)) {
            n = ::recv(fd, buffer_.data(), RESULT_BUFFER_SIZE, MSG_DONTWAIT);
        } else {
            n = -1;
            errno = EAGAIN;
        }
#endif
        if (n < 0) {
            error = coLastSocketError();
            if (error == EAGAIN || error == CO_EWOULDBLOCK || error == CO_EINTR)
                error = 0;  // nothing this time
        }
        if (stopped_.load())
            return stoppedCall(result, method);
        if (n == 0) {
            // The peer's end of stream.
            char text[128];
            CoIoDescriptor::getIoError(CoIoDescriptor::IOE_CONNRESET, text, sizeof text);
            return fail(result, text, true);
        }
        if (error != 0)
            return fail(result, errorText(error), true);

        const rcReplyReader::Status status =
            n > 0 ? reader_->feed(buffer_.data(), static_cast<size_t>(n)) : rcReplyReader::MORE;
        switch (status) {
        case rcReplyReader::MORE:
            if (remainingMs(deadline) > 0)
                continue;
            // The part of the line read so far is of no use any more.
            reader_->release();
            timedOut_.store(true);
            return fail(result, timedOutText(), false);
        case rcReplyReader::INVALID:
            // Closing the link lets go of the line read so far.
            return fail(result, INVALID_REPLY, true);
        case rcReplyReader::TOO_LONG: {
            char text[128];
            snprintf(text, sizeof text, "Reply line too long: more than %llu bytes without an end of line",
                     static_cast<unsigned long long>(reader_->maxLineBytes()));
            return fail(result, text, true);
        }
        case rcReplyReader::COMPLETE:
            break;
        }

        result = reader_->result().value();
        // A long reply's buffer goes back once it is handled.
        const bool ok = reader_->result().code() == rcResult::CODE_OK;
        reader_->release();
        if (!ok) {
            setLastError(result.c_str());
            return false;
        }
        return true;
    }
}

} // namespace Velorin
