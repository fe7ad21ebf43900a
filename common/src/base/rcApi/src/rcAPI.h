// The client end of the remote-call protocol: one TCP connection to a
// remote-call server, opened with a login, over which the owner makes calls
// one at a time. A call writes one request line and, when synchronous, reads
// one reply line, all within a deadline in milliseconds.
//
// The object starts no thread and serialises nothing: its owner makes one
// call at a time. stop() may come from any other thread to interrupt a call
// that is waiting. Every failure returns false and leaves its text in
// lastError(); nothing is thrown.
//
// A call costs the socket round trip and little more: the reply is read with
// a blocking receive bounded by the socket's receive time-out (short slices,
// the last stretch before the deadline waited for exactly), and stop() shuts
// the socket down under a waiting call, which wakes it at once. The link is
// closed after a stop in any case.
//
// A reply line may hold at most the bound of rcReplyReader (1,000,000,000
// bytes, lowered by KZ_RC_MAX_REPLY_BYTES, read at every connect): past it
// the call fails with "Reply line too long: ...", the link is closed and the
// line's memory given back. A call that times out also gives its part of a
// line back.
#ifndef VELORIN_RC_API_H
#define VELORIN_RC_API_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rcSysCalls.h"

namespace Velorin {

class CoIoTcpDescriptor;
class rcReplyReader;

class rcAPI {
public:
    static const int DEFAULT_PORT = 10000;

    // Version 0. Brings networking up (and the destructor down again).
    rcAPI();
    // The version packed from up to four 16-bit numbers, the first in the
    // top bits; further numbers are ignored.
    rcAPI(const unsigned short* numbers, unsigned count);
    virtual ~rcAPI();

    // Opens the connection (10 s to connect) and logs in within timeoutMs.
    bool connect(const char* host, int port, unsigned timeoutMs);
    // One call: value is the raw request value; result receives the reply
    // value on success and the error text on failure.
    bool call(int objectId, const char* method, const char* value, bool sync, std::string& result,
              unsigned timeoutMs);
    bool isConnected() const;
    void disconnect();
    // Interrupts a waiting call, which then fails with `reason` (null: the
    // system's text for an aborted connection). Does nothing while
    // disconnected.
    void stop(const char* reason);

    std::string lastError() const;
    void setLastError(const char* text);
    bool stopped() const { return stopped_.load(); }
    bool timedOut() const { return timedOut_.load(); }

    uint64_t version() const { return version_; }
    static uint64_t packVersion(const unsigned short* numbers, unsigned count);

private:
    rcAPI(const rcAPI&) = delete;
    rcAPI& operator=(const rcAPI&) = delete;

    // Fails a call: the text becomes the last error and the result.
    bool fail(std::string& result, const std::string& text, bool closeConnection);
    // Ends a call that stop() interrupted.
    bool stoppedCall(std::string& result, const char* method);
    // Writes the request line within the deadline; false with the result
    // set on failure.
    bool writeRequest(std::string& result, const char* method, uint64_t deadline);

    std::unique_ptr<CoIoTcpDescriptor> descriptor_;
    uint64_t version_;
    int32_t uid_;
    int32_t gid_;
    // The reply parser with its length bound, reused by every call.
    std::unique_ptr<rcReplyReader> reader_;
    std::string lastError_;
    std::vector<char> buffer_;
    std::atomic<bool> timedOut_;
    std::atomic<bool> stopped_;
    // A call is under way: stop() shuts the socket down to wake it.
    std::atomic<bool> inCall_;
    // The request line, kept to reuse its block.
    std::string request_;
    // Hands lastError_ over between stop() and the waiting call, and keeps
    // the descriptor alive while stop() uses it.
    mutable std::mutex stopMutex_;
};

} // namespace Velorin

#endif
