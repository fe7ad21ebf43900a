/*
 * Builds an exception's whole text in one fixed buffer: the message, in verbose mode the throw
 * site, then the expert data. The constructors fill it with at most a message and throw site;
 * fire() composes it again with the expert data and throws a copy. expertData() reads from an
 * offset into the same buffer.
 */
#include "CoException.h"

#include <cstdio>
#include <cstring>

namespace Velorin {

bool CoException::verbose_ = false;

CoException::CoException(int line, const char* file) : line_(line), expertDataOffset_(0)
{
    // The file name must be in place first, as setWhat() prints it in verbose mode.
    setFile(file);
    setWhat("", nullptr);
}

CoException::CoException(const char* message, int line, const char* file)
    : line_(line), expertDataOffset_(0)
{
    setFile(file);
    setWhat(message, nullptr);
}

CoException::~CoException() noexcept {}

void CoException::setFile(const char* file)
{
    std::snprintf(file_, sizeof(file_), "%s", file ? file : "");
}

const char* CoException::what() const noexcept
{
    return what_;
}

const char* CoException::expertData() const noexcept
{
    // An offset, unlike a pointer, stays valid when fire() throws a copy.
    return what_ + expertDataOffset_;
}

void CoException::fire(const char* msg, const char* expertData, ...)
{
    va_list args;
    va_start(args, expertData);
    setWhat(msg, expertData, args);
    va_end(args);
    throw *this;
}

void CoException::enableVerboseExceptions(bool enable)
{
    verbose_ = enable;
}

bool CoException::verboseExceptions()
{
    return verbose_;
}

void CoException::setWhat(const char* msg, const char* expertData, ...)
{
    va_list args;
    va_start(args, expertData);
    // args picks the va_list overload, a better match than the ellipsis, so this does not call
    // itself.
    setWhat(msg, expertData, args);
    va_end(args);
}

void CoException::setWhat(const char* msg, const char* expertData, va_list args)
{
    int len = std::snprintf(what_, sizeof(what_), "%s", msg ? msg : "");
    if (len < 0) {
        what_[0] = '\0';
        len = 0;
    }
    if (len >= kWhatSize) {
        // The message was cut: no room for anything else.
        expertDataOffset_ = kWhatSize - 1;
        return;
    }
    if (verbose_) {
        int n = std::snprintf(what_ + len, kWhatSize - len, " f:%s l:%d", file_, static_cast<int>(line_));
        if (n < 0 || n >= kWhatSize - len) {
            expertDataOffset_ = kWhatSize - 1;
            return;
        }
        len += n;
    }
    // Room is needed for a separator, one character and the terminator. Without verbose mode the
    // separator stays a null character: for "abc" and "x=1", what() ends at offset 3 and
    // expertData() starts at 4.
    if (expertData && kWhatSize - len > 2) {
        if (verbose_)
            what_[len] = ' ';  // what() then shows the expert data too
        expertDataOffset_ = len + 1;
        if (std::vsnprintf(what_ + len + 1, kWhatSize - len - 1, expertData, args) < 0)
            what_[len + 1] = '\0';
    } else {
        expertDataOffset_ = len;
    }
}

}  // namespace Velorin
