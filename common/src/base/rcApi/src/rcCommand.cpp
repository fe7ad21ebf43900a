#include "rcCommand.h"

#include <cstring>

namespace Velorin {

rcCommand::rcCommand() : type_(256), object_(256), method_(256), currentElement_(COMMAND)
{
    reset();
}

rcCommand::~rcCommand() {}

// A pending escape left by a malformed line (one ending in a lone backslash)
// is dropped too, so that it cannot change the first value byte of the next
// line.
void rcCommand::reset()
{
    type_.clear();
    object_.clear();
    method_.clear();
    value_.clear();
    currentElement_ = COMMAND;
}

void rcCommand::trim()
{
    type_.trim(LARGE_LINE, 256);
    object_.trim(LARGE_LINE, 256);
    method_.trim(LARGE_LINE, 256);
    value_.trim(LARGE_LINE, 256);
}

bool rcCommand::appendChar(char c)
{
    if (c == '\n')
        return true;
    switch (currentElement_) {
    case COMMAND:
        if (c == ' ')
            currentElement_ = OBJECT;
        else
            type_ += c;
        break;
    case OBJECT:
        if (c == ' ')
            currentElement_ = METHOD;
        else
            object_ += c;
        break;
    case METHOD:
        if (c == ' ')
            currentElement_ = VALUE;
        else
            method_ += c;
        break;
    case VALUE:
        value_.appendEscapedChar(c);
        break;
    }
    return false;
}

size_t rcCommand::appendChars(const char* data, size_t n, bool& complete)
{
    complete = false;
    size_t i = 0;
    while (i < n) {
        if (currentElement_ == VALUE) {
            // The rest of the value up to the LF, in one go.
            const char* lf = static_cast<const char*>(memchr(data + i, '\n', n - i));
            const size_t end = lf ? static_cast<size_t>(lf - data) : n;
            value_.appendEscapedChars(data + i, end - i);
            if (!lf)
                return n;
            complete = true;
            return end + 1;
        }
        // A field of the head: its bytes up to the next blank or LF in one go.
        size_t end = i;
        while (end < n && data[end] != ' ' && data[end] != '\n')
            ++end;
        if (end > i) {
            CoStringBuilder& field =
                currentElement_ == COMMAND ? type_ : currentElement_ == OBJECT ? object_ : method_;
            field.append(data + i, end - i);
            i = end;
            continue;
        }
        if (appendChar(data[i++])) {
            complete = true;
            return i;
        }
    }
    return n;
}

rcCommand::Type rcCommand::type() const
{
    return strcmp(type_.c_str(), "sync") == 0 && type_.length() == 4 ? TYPE_SYNC : TYPE_ASYNC;
}

const char* rcCommand::typeToStr(Type type)
{
    switch (type) {
    case TYPE_SYNC: return "sync";
    case TYPE_ASYNC: return "async";
    }
    return "unknown";
}

std::string rcCommand::escapedCommand() const
{
    std::string escaped = value_.escapedValue();
    std::string line;
    line.reserve(type_.length() + object_.length() + method_.length() + escaped.size() + 4);
    line.append(type_.c_str(), type_.length());
    line += ' ';
    line.append(object_.c_str(), object_.length());
    line += ' ';
    line.append(method_.c_str(), method_.length());
    line += ' ';
    line += escaped;
    line += '\n';
    return line;
}

} // namespace Velorin
