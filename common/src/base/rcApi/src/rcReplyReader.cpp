#include "rcReplyReader.h"

#include "osEnv.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Velorin {

const char* const rcReplyReader::MAX_LINE_VARIABLE = "KZ_RC_MAX_REPLY_BYTES";

uint64_t rcReplyReader::configuredMaxLineBytes()
{
    const char* text = OsEnv::getVariable(MAX_LINE_VARIABLE);
    if (!text || *text < '0' || *text > '9')
        return DEFAULT_MAX_LINE_BYTES;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value == 0 || value > DEFAULT_MAX_LINE_BYTES)
        return DEFAULT_MAX_LINE_BYTES;
    return static_cast<uint64_t>(value);
}

rcReplyReader::rcReplyReader(uint64_t maxLineBytes) : lineBytes_(0), max_(1)
{
    setMaxLineBytes(maxLineBytes);
}

void rcReplyReader::setMaxLineBytes(uint64_t maxLineBytes)
{
    max_ = maxLineBytes > 0 ? maxLineBytes : 1;
}

void rcReplyReader::start()
{
    result_.reset();
    lineBytes_ = 0;
}

rcReplyReader::Status rcReplyReader::feed(const char* data, size_t n)
{
    // Only as many bytes as the bound leaves room for are taken; an LF right
    // after them still ends the line.
    const uint64_t room = max_ - lineBytes_;
    const size_t take = n < room ? n : static_cast<size_t>(room);
    for (size_t i = 0; i < take; ++i) {
        const char c = data[i];
        if (c == '\0') {
            // Values are texts: a peer that sends a NUL is not speaking the
            // protocol, and the rest of its line cannot be trusted.
            lineBytes_ += i;
            return INVALID;
        }
        if (result_.appendChar(c)) {
            lineBytes_ += i;
            return COMPLETE;
        }
    }
    lineBytes_ += take;
    if (take == n)
        return MORE;
    if (data[take] == '\n')
        return COMPLETE;
    return data[take] == '\0' ? INVALID : TOO_LONG;
}

void rcReplyReader::release()
{
    result_.reset();
    result_.trim();
    lineBytes_ = 0;
}

} // namespace Velorin
