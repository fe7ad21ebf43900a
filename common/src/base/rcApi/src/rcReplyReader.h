// Reads one reply line of the remote-call protocol from the bytes a server
// sends, in whatever pieces they arrive, and bounds its length.
//
// The bound keeps a server that never ends its line from growing the client
// without limit. The largest legitimate replies are lists: the frame ids of
// a clip of 10 million frames make about 400 MB (a 36-byte id and its
// length prefix per frame), their paths somewhat more; the default of
// 1,000,000,000 bytes leaves room above that and, since the value's block
// grows by doubling from 256 bytes, never makes it larger than 1 GiB. The
// environment variable KZ_RC_MAX_REPLY_BYTES may lower the bound (a larger
// value, 0 or a text that is not a number keep the default); rcAPI reads it
// at every connect.
#ifndef VELORIN_RC_REPLY_READER_H
#define VELORIN_RC_REPLY_READER_H

#include "rcResult.h"

#include <cstddef>
#include <cstdint>

namespace Velorin {

class rcReplyReader
{
public:
    enum Status {
        MORE,      // the line goes on
        COMPLETE,  // its LF came: result() holds the reply
        TOO_LONG,  // more than the bound without an LF
        INVALID    // a NUL byte: not a text line
    };

    static const uint64_t DEFAULT_MAX_LINE_BYTES = 1000000000;
    static const char* const MAX_LINE_VARIABLE;

    // The default, or the lower bound that the variable gives.
    static uint64_t configuredMaxLineBytes();

    explicit rcReplyReader(uint64_t maxLineBytes = DEFAULT_MAX_LINE_BYTES);

    // Bytes of a line before its LF; at least 1.
    void setMaxLineBytes(uint64_t maxLineBytes);
    uint64_t maxLineBytes() const { return max_; }

    // Starts a new line (the parser keeps its blocks).
    void start();
    // Takes the next bytes of the line. Stops at the LF that ends it: the
    // bytes after it are not looked at. After TOO_LONG or INVALID the line
    // is unusable; release() it.
    Status feed(const char* data, size_t n);

    const rcResult& result() const { return result_; }
    // Bytes of the current line so far, its LF not counted.
    uint64_t lineBytes() const { return lineBytes_; }

    // Forgets the line and gives the block of a long one back.
    void release();

private:
    rcResult result_;
    uint64_t lineBytes_;
    uint64_t max_;
};

} // namespace Velorin

#endif
