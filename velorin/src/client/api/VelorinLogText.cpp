/*
 * Turns text into a form that stays on one log line by escaping its control characters. The
 * overload without a length measures the text with strlen and calls the other; a null text gives
 * an empty string.
 */
#include "VelorinLogText.h"

#include <cstdio>
#include <cstring>

std::string velorinEscapedText(const char* text, size_t length)
{
    std::string out;
    if (!text)
        return out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        // Unsigned, as a plain char such as 0xe9 may be negative and would pass for a value below
        // 0x20.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::string velorinEscapedText(const char* text)
{
    return velorinEscapedText(text, text ? std::strlen(text) : 0);
}
