#ifndef VELORIN_CO_STRING_BUILDER_H
#define VELORIN_CO_STRING_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace Velorin {

// A growable byte buffer that always keeps one spare byte so that its content
// can be handed out NUL-terminated. The capacity never shrinks, so a builder
// that is cleared and refilled line after line stops allocating once it has
// reached the size of the longest line, unless trim() gives an unusually
// large block back.
class CoStringBuilder
{
public:
    explicit CoStringBuilder(uint64_t capacity);
    virtual ~CoStringBuilder();

    CoStringBuilder(const CoStringBuilder&) = delete;
    CoStringBuilder& operator=(const CoStringBuilder&) = delete;

    uint64_t length() const { return _len; }
    uint64_t capacity() const { return _size; }

    // Writes a NUL after the content and returns the block.
    const char* c_str() const;
    operator const char*() const { return c_str(); }

    void clear() { _len = 0; }
    // Gives a block grown past `limit` bytes back, keeping `capacity` bytes
    // (at least the content and its terminator). A failed shrink keeps the
    // block as it is.
    void trim(uint64_t limit, uint64_t capacity);

    void setValue(const char* text);
    void setValue(const std::string& text);
    CoStringBuilder& operator=(const char* text)
    {
        setValue(text);
        return *this;
    }

    CoStringBuilder& operator+=(char c)
    {
        if (_size - 1 < _len + 1)
            grow(2);
        _buf[_len++] = c;
        return *this;
    }
    CoStringBuilder& operator+=(const std::string& text);
    CoStringBuilder& append(const char* data, size_t n);

private:
    void grow(uint64_t factor);
    void reserveFor(uint64_t n);
    void replace(const char* data, uint64_t n);

    uint64_t _size; // capacity in bytes, always > 0
    char* _buf;
    uint64_t _len;  // bytes in use, always < _size
};

} // namespace Velorin

#endif
