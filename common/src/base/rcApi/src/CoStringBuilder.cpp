/*
 * Keeps text in one malloc block that the builder owns, tracking the bytes in use apart from the
 * capacity. Writers first make room for their bytes and a terminator, then copy; the terminator
 * itself is written only when c_str() is called. Appending enlarges the block with its content,
 * while setting a value may swap it for a fresh one. Failed growth ends in an exception from
 * failAlloc, but a failed trim is ignored.
 */
#include "CoStringBuilder.h"

#include "CoException.h"
#include "stringUtil.h"

#include "macros.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace Velorin {

namespace {

// Also marks overflow: grow and replace clamp an overflowing size to this value and then treat it
// as a failed allocation.
const uint64_t kMaxSize = std::numeric_limits<uint64_t>::max();

[[noreturn]] void failAlloc(int line, const char* fmt, uint64_t bytes)
{
    std::string msg;
    // The format takes a long, which has 32 bits on Windows, so larger sizes are reported as the
    // largest long.
    StringUtil::sprintf(msg, fmt, static_cast<long>(bytes > static_cast<uint64_t>(std::numeric_limits<long>::max())
                                                        ? std::numeric_limits<long>::max()
                                                        : bytes));
    CoException(line, __FILE__).fire(msg.c_str(), "%s", strerror(ENOMEM));
    abort(); // not reached: fire() always throws
}

} // namespace

CoStringBuilder::CoStringBuilder(uint64_t capacity)
    : _size(capacity), _buf(nullptr), _len(0)
{
    // Later code computes _size - 1 and divides by _size, so zero would wrap or trap.
    KZ_ASSERT(_size > 0);
    if (_size > static_cast<uint64_t>(std::numeric_limits<size_t>::max()) ||
        (_buf = static_cast<char*>(malloc(static_cast<size_t>(_size)))) == nullptr) {
        failAlloc(__LINE__, "Unable to allocate %ld bytes.", _size);
    }
}

CoStringBuilder::~CoStringBuilder()
{
    free(_buf);
}

const char* CoStringBuilder::c_str() const
{
    KZ_ASSERT(_len < _size);
    // Possible in a const method because only the pointed-to byte changes. The next append
    // overwrites it.
    _buf[_len] = '\0';
    return _buf;
}

void CoStringBuilder::grow(uint64_t factor)
{
    if (factor < 2)
        return;
    // Dividing first detects an overflow that the multiplication would hide by wrapping.
    uint64_t newSize = (_size > kMaxSize / factor) ? kMaxSize : _size * factor;
    char* p = nullptr;
    if (newSize == kMaxSize || newSize > static_cast<uint64_t>(std::numeric_limits<size_t>::max()) ||
        (p = static_cast<char*>(realloc(_buf, static_cast<size_t>(newSize)))) == nullptr) {
        failAlloc(__LINE__, "Unable to grow string buffer to %ld bytes.", newSize);
    }
    // Assigned only after success: a failed realloc leaves the old block valid and still owned.
    _buf = p;
    _size = newSize;
}

// Makes room for n more bytes plus the terminator.
void CoStringBuilder::reserveFor(uint64_t n)
{
    // Keeps _size + n + 1 below from wrapping, and with it _len + n, as _len is less than _size.
    if (n > kMaxSize - _size - 1)
        failAlloc(__LINE__, "Unable to grow string buffer to %ld bytes.", kMaxSize);
    // With _size 16, _len 10 and n 40, 15 < 50 gives factor 57 / 16 + 1 = 4, so 64 bytes. The
    // factor is at least 2, so grow never ignores it.
    if (_size - 1 < _len + n)
        grow(((_size + n + 1) / _size) + 1);
}

CoStringBuilder& CoStringBuilder::append(const char* data, size_t n)
{
    if (n == 0)
        return *this;
    // May move the block, so data must not point into this builder.
    reserveFor(n);
    memcpy(_buf + _len, data, n);
    _len += n;
    return *this;
}

CoStringBuilder& CoStringBuilder::operator+=(const std::string& text)
{
    return append(text.data(), text.size());
}

// Replaces the content with n bytes. A block that is too small is swapped for
// a new one; the new block is taken before the old one is let go, so a failed
// allocation leaves the builder as it was.
void CoStringBuilder::replace(const char* data, uint64_t n)
{
    if (_size - 1 < n) {
        if (n >= kMaxSize - 1)
            failAlloc(__LINE__, "Unable to allocate buffer of %ld bytes.", kMaxSize);
        // With _size 16 and n 40 this is 41 / 16 + 1 = 3, so 48 bytes. The check above keeps n + 1
        // from wrapping to zero.
        uint64_t factor = ((n + 1) / _size) + 1;
        uint64_t newSize = (_size > kMaxSize / factor) ? kMaxSize : _size * factor;
        char* p = nullptr;
        if (newSize == kMaxSize || newSize > static_cast<uint64_t>(std::numeric_limits<size_t>::max()) ||
            (p = static_cast<char*>(malloc(static_cast<size_t>(newSize)))) == nullptr) {
            failAlloc(__LINE__, "Unable to allocate buffer of %ld bytes.", newSize);
        }
        free(_buf);
        _buf = p;
        _size = newSize;
    }
    if (n)
        memcpy(_buf, data, static_cast<size_t>(n));
    _len = n;
}

void CoStringBuilder::trim(uint64_t limit, uint64_t capacity)
{
    if (_size <= limit)
        return;
    // With 300 bytes in use, a capacity of 256 becomes 301. An empty builder asked for 0 keeps 1
    // byte.
    if (capacity <= _len)
        capacity = _len + 1;
    if (capacity >= _size)
        return;
    char* p = static_cast<char*>(realloc(_buf, static_cast<size_t>(capacity)));
    if (p == nullptr)
        return;
    _buf = p;
    _size = capacity;
}

void CoStringBuilder::setValue(const char* text)
{
    // A null text empties the builder; strlen must not see it.
    if (text == nullptr)
        text = "";
    replace(text, strlen(text));
}

void CoStringBuilder::setValue(const std::string& text)
{
    replace(text.data(), text.size());
}

} // namespace Velorin
