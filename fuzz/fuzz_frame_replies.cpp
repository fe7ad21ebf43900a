// Arbitrary reply bytes fed to the frame client's reply readers: the first
// byte chooses the operation (frame read with status, fast-acknowledged read,
// stream, redirected read-ahead, frame write, file fetch, cache drop) and a
// buffer or item size; the rest is what the server "sent". Every operation
// must end (completed or thrown), stay inside its buffers, and leave the
// connection closed whenever the exchange failed (a fast-acknowledged read
// whose buffer carries the server's error was read whole and keeps it).

#include "VelorinDaemonInfo.h"
#include "VelorinDiscovery.h"
#include "VelorinFrameClientAPI.h"
#include "VelorinFrameInterface.h"
#include "fuzzCheck.h"

#include "CoMsg.h"

#include "../tests/support/NoDiscovery.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Velorin;

namespace {

// Replies come from memory; requests are swallowed.
class MemoryLink : public VelorinRawDataClientConnection::Link {
public:
    MemoryLink(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t send(const VelorinRawDataClientConnection::Piece* pieces, size_t count) override
    {
        size_t total = 0;
        for (size_t i = 0; i < count; ++i)
            total += pieces[i].size;
        return total;
    }
    long receive(char* out, size_t len, bool waitAll) override
    {
        const size_t left = size_ - pos_;
        if (left == 0 || (waitAll && left < len)) {
            pos_ = size_;
            return 0;
        }
        const size_t n = std::min(len, left);
        memcpy(out, data_ + pos_, n);
        pos_ += n;
        return static_cast<long>(n);
    }
    Probe probe() override { return IDLE; }
    void interrupt() override {}
    bool interrupted() const override { return false; }
    const std::string& error() const override { return error_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    std::string error_;
};

class Provider : public VelorinDaemonInfoMgr {
public:
    void clearDaemonInfo() override {}
    const VelorinDaemonInfo* getDaemonInfo() override { return &info; }
    const char* lastError() override { return ""; }
    VelorinDaemonInfo info;
};

class MemoryConnection : public VelorinRawDataClientConnection {
public:
    MemoryConnection(VelorinDaemonInfoMgr& provider, const uint8_t* data, size_t size)
        : VelorinRawDataClientConnection(provider), data_(data), size_(size)
    {
    }

protected:
    std::unique_ptr<Link> openLink(const VelorinDaemonInfo&, std::string& error) override
    {
        if (opened_) {
            error = "reopened";
            return nullptr;
        }
        opened_ = true;
        return std::unique_ptr<Link>(new MemoryLink(data_, size_));
    }

private:
    const uint8_t* data_;
    size_t size_;
    bool opened_ = false;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CoMsg::setFilterLevel(CoMsg::LEVEL_UNKNOWN);
    static VelorinTest::NoDiscovery s_noServers;
    VelorinDiscovery::install(&s_noServers);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned op = data[0] % 7;
    const unsigned param = data[0] / 7;  // 0 .. 36
    Provider provider;                   // version 2020.1: redirections asked for
    MemoryConnection connection(provider, data + 1, size - 1);
    VelorinFrameClientAPI client(connection, provider.info);
    bool failed = false;
    try {
        switch (op) {
        case 0: {
            std::vector<char> buffer(param + 1);
            client.readFrame("F", buffer.data(), buffer.size(), nullptr, 0, nullptr, nullptr, false);
            break;
        }
        case 1: {
            // The caller's buffer is exactly its size: reading past it is caught.
            std::unique_ptr<char[]> buffer(new char[4096]);
            client.readFrame("F", buffer.get(), 4096, "p", 1, nullptr, nullptr, true);
            break;
        }
        case 2: {
            const size_t itemSize = param % 9;  // 0 included
            size_t count = 5;
            std::unique_ptr<char[]> buffer(new char[64]);
            try {
                client.readStream("S", buffer.get(), 64, 0, itemSize, count);
                check(count * itemSize <= 64);
            } catch (...) {
                failed = true;
            }
            break;
        }
        case 3: {
            bool redirected = true;
            VelorinDaemonInfo where;
            client.readAhead(VelorinFrameId("F"), nullptr, 0, 10, redirected, where);
            // Nobody is known to discovery: a redirection is never followed.
            check(!redirected);
            check(client.redirections().lookup("F") == nullptr);
            break;
        }
        case 4:
            client.writeFrame("W", "abc", 3);
            break;
        case 5:
            client.pullFile("remote", "/dev/null");
            break;
        default:
            client.invalidateCache();
            break;
        }
    } catch (...) {
        failed = true;
    }
    if (failed && op != 1)
        check(!connection.isConnected());
    return 0;
}
