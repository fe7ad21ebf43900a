/*
 * Converts a value between its plain text and the escaped form used on the wire. The reading side
 * may get its input in pieces cut anywhere, even between a backslash and its letter, because
 * escapePending_ carries the open escape into the next call. Reading appends to what is already
 * held, so clear() has to come between two values. The writing side does the reverse for LF, TAB
 * and backslash.
 */
#include "rcValue.h"

#include <cstring>

namespace Velorin {

rcValue::rcValue() : value_(256), escapePending_(false) {}

rcValue::~rcValue() {}

void rcValue::clear()
{
    value_.clear();
    escapePending_ = false;
}

void rcValue::appendEscapedChar(char c)
{
    if (escapePending_) {
        escapePending_ = false;
        if (c == 'n')
            value_ += '\n';
        else if (c == 't')
            value_ += '\t';
        else
            value_ += c;
    } else if (c == '\\') {
        escapePending_ = true;
    } else {
        value_ += c;
    }
}

void rcValue::appendEscapedChars(const char* data, size_t n)
{
    const char* p = data;
    const char* const end = data + n;
    while (p < end) {
        // Finishes an escape opened by an earlier call or by the previous turn of this loop.
        if (escapePending_) {
            appendEscapedChar(*p++);
            continue;
        }
        // The bytes up to the next backslash stand for themselves.
        const char* backslash = static_cast<const char*>(memchr(p, '\\', static_cast<size_t>(end - p)));
        const char* stop = backslash ? backslash : end;
        value_.append(p, static_cast<size_t>(stop - p));
        p = stop;
        if (backslash) {
            escapePending_ = true;
            ++p;
        }
    }
}

std::string rcValue::escapedValue() const
{
    const char* p = value_.c_str();
    size_t rawLen = strlen(p);
    std::string out;
    // Room for about one escape per ten bytes; with more, the string simply grows.
    out.reserve(rawLen ? static_cast<size_t>(rawLen * 1.1) : 1);
    appendEscaped(out, p);
    return out;
}

void rcValue::appendEscaped(std::string& out, const char* p)
{
    for (;;) {
        size_t run = strcspn(p, "\n\t\\");
        out.append(p, run);
        p += run;
        switch (*p) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default: return; // the terminating NUL
        }
        ++p;
    }
}

} // namespace Velorin
