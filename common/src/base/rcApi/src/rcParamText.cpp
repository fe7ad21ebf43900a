/*
 * Converts texts to and from their quoted form and splits parameter lists. The tokenizer leaves
 * the escapes in its tokens, so a quoted text has to pass through the unescaper after the split to
 * become the original again.
 */
#include "rcParamText.h"

#include <cstring>

namespace Velorin {

rcParamStringToEscapedString::rcParamStringToEscapedString(const char* text)
{
    if (text == nullptr)
        return;
    size_t n = strlen(text);
    str_.reserve(n + 2);
    str_ += '"';
    for (size_t i = 0; i < n; ++i) {
        // Without its own escape, a backslash at the end of the text would swallow the closing
        // quote.
        if (text[i] == '"' || text[i] == '\\')
            str_ += '\\';
        str_ += text[i];
    }
    str_ += '"';
}

rcParamEscapedStringToString::rcParamEscapedStringToString(const char* text)
{
    if (text == nullptr)
        return;
    size_t n = strlen(text);
    str_.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c == '"' && (i == 0 || i == n - 1))
            continue;
        // A backslash that is the last byte is dropped.
        if (c == '\\') {
            if (i + 1 < n)
                str_ += text[++i];
            continue;
        }
        str_ += c;
    }
}

std::vector<std::string> rcParamTokenize(const std::string& value, size_t maxTokens)
{
    std::vector<std::string> tokens;
    if (maxTokens == 0)
        return tokens;
    std::string current;
    bool quoted = false;
    const size_t n = value.size();
    for (size_t i = 0; i < n; ++i) {
        char c = value[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            // Two spaces in a row give an empty token between them.
            tokens.push_back(current);
            current.clear();
            if (tokens.size() == maxTokens)
                return tokens;
        } else if (c == '\\') {
            current += c;
            if (i + 1 < n)
                current += value[++i];
        } else {
            current += c;
        }
    }
    // An empty value still gives one token, the empty one.
    tokens.push_back(current);
    return tokens;
}

} // namespace Velorin
