#ifndef VELORIN_RC_RESULT_H
#define VELORIN_RC_RESULT_H

#include "rcValue.h"

#include <cstdint>
#include <string>

namespace Velorin {

// One reply line: code SP escaped-value LF. The value is the method's result
// after "ok" and the error message after "error".
class rcResult
{
public:
    enum Code { CODE_OK = 0, CODE_ERROR = 1 };
    enum Element { CODE = 0, VALUE = 1 };

    rcResult();
    virtual ~rcResult();

    void reset();
    // After a line longer than LARGE_LINE: gives its buffer back, so that
    // a parser reused for every line keeps only its normal size.
    void trim();
    static const uint64_t LARGE_LINE = 64 * 1024;

    // Returns true when the byte is the LF that ends the line.
    bool appendChar(char c);

    // CODE_OK only for the exact word "ok"; any other code is an error.
    Code code() const { return code_ == "ok" ? CODE_OK : CODE_ERROR; }
    void setCode(Code code) { code_ = codeToStr(code); }
    static const char* codeToStr(Code code);

    // A copy of the raw (unescaped) value, up to its first NUL.
    std::string value() const { return value_.value(); }
    void setValue(const char* value) { value_.setValue(value); }

    Element currentElement() const { return currentElement_; }

    // The whole reply line, LF included.
    std::string escapedCommand() const;
    // The same, appended to `out` (a buffer reused line after line).
    void appendEscapedCommand(std::string& out) const;

private:
    std::string code_;
    rcValue value_;
    Element currentElement_;
};

} // namespace Velorin

#endif
