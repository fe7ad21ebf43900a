#ifndef VELORIN_RC_COMMAND_H
#define VELORIN_RC_COMMAND_H

#include "CoStringBuilder.h"
#include "rcValue.h"

#include <cstdint>
#include <string>

namespace Velorin {

// One request line: type SP object SP method SP escaped-value LF.
// The parser takes one byte at a time and accepts anything; judging the
// fields is left to whoever executes the request.
class rcCommand
{
public:
    enum Type { TYPE_SYNC = 0, TYPE_ASYNC = 1 };
    enum Element { COMMAND = 0, OBJECT = 1, METHOD = 2, VALUE = 3 };

    rcCommand();
    virtual ~rcCommand();

    // Empties every field for the next line; the buffers keep their capacity.
    void reset();
    // After a line longer than LARGE_LINE: gives its buffers back, so that
    // a parser reused for every line keeps only its normal size.
    void trim();
    static const uint64_t LARGE_LINE = 64 * 1024;

    // Returns true when the byte is the LF that ends the line; the LF itself
    // is not stored and the caller resets the parser before the next line.
    bool appendChar(char c);
    // The same for the bytes of a buffer, up to and including the first LF:
    // returns how many it took, and sets `complete` when a LF ended the line.
    size_t appendChars(const char* data, size_t n, bool& complete);

    // TYPE_SYNC only for the exact word "sync"; anything else is asynchronous.
    Type type() const;
    void setType(Type type) { type_.setValue(typeToStr(type)); }
    static const char* typeToStr(Type type);

    const char* object() const { return object_.c_str(); }
    void setObject(const char* object) { object_.setValue(object); }
    const char* method() const { return method_.c_str(); }
    void setMethod(const char* method) { method_.setValue(method); }
    // The raw (unescaped) value.
    const char* value() const { return value_.value(); }
    void setValue(const char* value) { value_.setValue(value); }

    Element currentElement() const { return currentElement_; }

    // The whole request line, LF included.
    std::string escapedCommand() const;

private:
    CoStringBuilder type_;
    CoStringBuilder object_;
    CoStringBuilder method_;
    rcValue value_;
    Element currentElement_;
};

} // namespace Velorin

#endif
