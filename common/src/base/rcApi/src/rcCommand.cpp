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
