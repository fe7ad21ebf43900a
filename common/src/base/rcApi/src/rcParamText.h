#ifndef VELORIN_RC_PARAM_TEXT_H
#define VELORIN_RC_PARAM_TEXT_H

#include <string>
#include <vector>

namespace Velorin {

// A value that carries several parameters writes each text parameter in its
// quoted form and separates the parameters by single spaces.

// The quoted form of a text: a double quote, the text with a backslash put
// before every double quote and every backslash, a closing double quote.
// A null text gives the empty string (no quotes).
class rcParamStringToEscapedString
{
public:
    explicit rcParamStringToEscapedString(const char* text);
    const std::string& getEscapedString() const { return str_; }

private:
    std::string str_;
};

// The reverse: drops a double quote at the very first and at the very last
// position and every escaping backslash (the byte after a backslash is kept
// whatever it is). A null text gives the empty string.
class rcParamEscapedStringToString
{
public:
    explicit rcParamEscapedStringToString(const char* text);
    const std::string& getString() const { return str_; }

private:
    std::string str_;
};

// Splits a parameter-list value into at most maxTokens tokens. Spaces outside
// double quotes separate tokens; the quotes are dropped; a backslash and the
// byte after it are kept as they are and have no effect of their own. The
// tokens keep their backslash escapes. The end of the value ends the last
// token; the rest of the value is ignored once maxTokens tokens are read.
std::vector<std::string> rcParamTokenize(const std::string& value, size_t maxTokens);

} // namespace Velorin

#endif
