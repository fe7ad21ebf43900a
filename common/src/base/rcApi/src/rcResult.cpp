/*
 * Parses and writes one reply line. appendChar() collects the code up to the first space and
 * passes the later bytes to the value, which undoes their escapes; reset() has to come before the
 * next line.
 */
#include "rcResult.h"

namespace Velorin {

rcResult::rcResult() : currentElement_(CODE)
{
    reset();
}

rcResult::~rcResult() {}

// Like rcCommand::reset(), this also drops a pending escape left by a
// malformed line.
void rcResult::reset()
{
    code_.clear();
    value_.clear();
    currentElement_ = CODE;
}

void rcResult::trim()
{
    value_.trim(LARGE_LINE, 256);
    if (code_.capacity() > LARGE_LINE)
        std::string(code_).swap(code_);
}

bool rcResult::appendChar(char c)
{
    // Checked in both states, so "ok" and an LF without a space is a complete reply with an empty
    // value.
    if (c == '\n')
        return true;
    if (currentElement_ == CODE) {
        // Later spaces belong to the value.
        if (c == ' ')
            currentElement_ = VALUE;
        else
            code_ += c;
    } else {
        value_.appendEscapedChar(c);
    }
    return false;
}

const char* rcResult::codeToStr(Code code)
{
    switch (code) {
    case CODE_OK: return "ok";
    case CODE_ERROR: return "error";
    }
    return "unknown";
}

std::string rcResult::escapedCommand() const
{
    std::string line;
    appendEscapedCommand(line);
    return line;
}

void rcResult::appendEscapedCommand(std::string& out) const
{
    out += code_;
    out += ' ';
    rcValue::appendEscaped(out, value_.value());
    out += '\n';
}

} // namespace Velorin
