#ifndef VELORIN_RC_VALUE_H
#define VELORIN_RC_VALUE_H

#include "CoStringBuilder.h"

#include <string>

namespace Velorin {

// The value field of a request or reply line. On the wire LF, TAB and
// backslash are written as two-byte escapes so that a raw LF always ends the
// line; every other byte is written as itself. A value is a NUL-terminated
// text: the writer stops at the first NUL.
class rcValue
{
public:
    rcValue();
    virtual ~rcValue();

    // Empties the content and forgets a pending escape.
    void clear();
    // Gives back the block of an unusually long value (see CoStringBuilder).
    void trim(uint64_t limit, uint64_t capacity) { value_.trim(limit, capacity); }
    void setValue(const char* text) { value_.setValue(text); }
    const char* value() const { return value_.c_str(); }

    // Reader: takes one byte of the escaped form.
    void appendEscapedChar(char c);
    // The same for n bytes (none of them a LF).
    void appendEscapedChars(const char* data, size_t n);

    // Writer: the escaped form of the content up to its first NUL.
    std::string escapedValue() const;
    // Appends the escaped form of a text (up to its first NUL) to `out`.
    static void appendEscaped(std::string& out, const char* text);

private:
    CoStringBuilder value_;
    bool escapePending_;
};

} // namespace Velorin

#endif
