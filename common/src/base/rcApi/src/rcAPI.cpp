#include "rcAPI.h"

#include "CoIoTcpDescriptor.h"
#include "CoNetwork.h"
#include "CoNetworkUtil.h"
#include "CoTime.h"
#include "rcCommand.h"
#include "rcConnectionInfo.h"
#include "rcResult.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <new>

namespace Velorin {

namespace {

const unsigned RESULT_BUFFER_SIZE = 32768;

// Longest single wait: a stop whose wake-up was taken by another waiter of
// the shared cancel pipe is still seen this soon.
const unsigned WAIT_SLICE_MS = 200;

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
    : version_(packVersion(numbers, count)), uid_(-1), gid_(-1), result_(new rcResult), timedOut_(false),
      stopped_(false)
{
    CoNetwork::init();
}

rcAPI::~rcAPI()
{
    disconnect();
    result_.reset();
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
}

void rcAPI::stop(const char* reason)
{
    std::lock_guard<std::mutex> guard(stopMutex_);
    if (!descriptor_ || !descriptor_->isValid())
        return;
    lastError_ = reason ? std::string(reason) : CoNetworkUtil::strerror(CoNetworkUtil::ERROR_CONNABORTED);
    stopped_ = true;
    descriptor_->stop();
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
    {
        std::lock_guard<std::mutex> guard(stopMutex_);
        descriptor_ = std::move(descriptor);
    }
    uid_ = static_cast<int32_t>(geteuid());
    gid_ = static_cast<int32_t>(getegid());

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

bool rcAPI::call(int objectId, const char* method, const char* value, bool sync, std::string& result,
                 unsigned timeoutMs)
{
    timedOut_ = false;
    stopped_ = false;

    const int euid = static_cast<int>(geteuid());
    const int egid = static_cast<int>(getegid());
    if (egid != gid_ || euid != uid_) {
        char text[80];
        snprintf(text, sizeof text, "Credentials %d:%d do not match connection's %d:%d", euid, egid, uid_, gid_);
        return fail(result, text, true);
    }
    if (!isConnected())
        return fail(result, "Connection not established.", false);

    // 64-bit microseconds: the longest time-out does not wrap.
    const uint64_t deadline = CoTime::getTime() + static_cast<uint64_t>(timeoutMs) * 1000u;
    auto remainingMs = [deadline]() -> unsigned {
        const uint64_t now = CoTime::getTime();
        return now >= deadline ? 0u : static_cast<unsigned>((deadline - now) / 1000u);
    };
    auto stoppedResult = [&]() {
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
    };

    rcCommand command;
    command.setType(sync ? rcCommand::TYPE_SYNC : rcCommand::TYPE_ASYNC);
    char object[16];
    snprintf(object, sizeof object, "%d", objectId);
    command.setObject(object);
    command.setMethod(method ? method : "");
    command.setValue(value ? value : "");
    const std::string line = command.escapedCommand();

    // A request line nearly always fits the socket's buffer at once; the
    // bounded waits are for the rest.
    size_t written = 0;
    int n = descriptor_->nonBlockingWrite(line.data(), static_cast<unsigned>(line.size()));
    for (;;) {
        if (n < 0) {
            if (stopped_)
                return stoppedResult();
            return fail(result, descriptor_->lastError(), true);
        }
        written += static_cast<size_t>(n);
        if (written == line.size())
            break;
        const unsigned left = remainingMs();
        if (left == 0)
            return fail(result, timedOutText(), true);
        if (stopped_)
            return stoppedResult();
        n = descriptor_->nonBlockingWriteSelect(line.data() + written, static_cast<unsigned>(line.size() - written),
                                                std::min(left, WAIT_SLICE_MS));
    }

    if (!sync) {
        result.clear();
        return true;
    }

    result_->reset();
    // The first read waits at least 1 ms, even with no time left.
    unsigned wait = std::max(remainingMs(), 1u);
    for (;;) {
        bool complete = false;
        bool nul = false;
        n = stopped_ ? 0 : descriptor_->nonBlockingReadSelect(buffer_.data(), RESULT_BUFFER_SIZE,
                                                               std::min(wait, WAIT_SLICE_MS));
        for (int i = 0; i < n && !complete && !nul; ++i) {
            const char c = buffer_[static_cast<size_t>(i)];
            nul = c == '\0';
            complete = result_->appendChar(c);
        }
        if (nul) {
            // Values are texts: a peer that sends a NUL is not speaking the
            // protocol, and the rest of its line cannot be trusted.
            result_->reset();
            result_->trim();
            return fail(result, INVALID_REPLY, true);
        }

        if (stopped_ || descriptor_->ioStopped())
            return stoppedResult();

        wait = remainingMs();
        timedOut_ = !complete && wait == 0;
        if (n < 0) {
            const std::string text = descriptor_->lastError();
            setLastError(text.c_str());
            disconnect();
            result = text;
            return false;
        }
        if (timedOut_) {
            const std::string text = timedOutText();
            setLastError(text.c_str());
            result = text;
            return false;
        }
        if (!complete)
            continue;

        result = result_->value();
        // A long reply's buffer goes back once it is handled.
        const bool ok = result_->code() == rcResult::CODE_OK;
        result_->reset();
        result_->trim();
        if (!ok) {
            setLastError(result.c_str());
            return false;
        }
        return true;
    }
}

} // namespace Velorin
