/*
 * Converts texts between the process's LC_CTYPE locale and UTF-8, and cuts delimited texts into
 * tokens. Both conversions first ask whether the locale's codeset is already UTF-8 and then leave
 * the bytes unchecked; otherwise they walk the text one character at a time, with the code point
 * as the middle step. A character that cannot be converted costs a '?' and a warning, never the
 * whole text. The tokenizer shares nothing with them: it keeps its position between calls and
 * hands out pointers into its own buffer.
 */
#include "VelorinBaseInterface.h"

#include "CoMsg.h"
#include "macros.h"

#include <clocale>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>

using Velorin::CoMsg::postWarning;
using Velorin::CoMsgBuilder;

namespace {

const char* currentLocale()
{
    // A null locale argument only queries the setting. The text belongs to the C library, and a
    // later setlocale may overwrite it, so it is used at once and not kept.
    const char* name = setlocale(LC_CTYPE, nullptr);
    return name ? name : "";
}

// The locale's codeset is written exactly "UTF-8": texts are already UTF-8.
bool isUTF8Locale()
{
    // "en_US.UTF-8" matches; "C", which has no dot, and "en_US.utf8" do not, and such texts take
    // the character-by-character path.
    const char* dot = strchr(currentLocale(), '.');
    return dot && strcmp(dot + 1, "UTF-8") == 0;
}

// Byte i of text, or 0 at and after its end.
unsigned byteAt(const char* text, size_t length, size_t i)
{
    return i < length ? static_cast<unsigned char>(text[i]) : 0u;
}

// The caller has already refused values above 0x10FFFF, so four bytes are the longest form. For
// example, 0xE9 takes the two-byte branch: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
void appendUTF8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

VelorinBaseInterface::VelorinBaseInterface() {}

VelorinBaseInterface::~VelorinBaseInterface() {}

std::string VelorinBaseInterface::localeToUTF8(const char* text)
{
    if (!text)
        return std::string();
    if (isUTF8Locale())
        return text;

    const size_t length = strlen(text);
    std::string out;
    out.reserve(length);
    mbstate_t state;
    memset(&state, 0, sizeof state);
    size_t pos = 0;
    while (pos < length) {
        wchar_t wc = 0;
        const size_t n = mbrtowc(&wc, text + pos, length - pos, &state);
        if (n == 0)
            break; // a NUL character: the end of the text
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            // Not a character of the locale, or one cut off by the end of
            // the text: one '?' for the byte, then go on after it.
            CoMsgBuilder<false>(__FILE__, __LINE__, postWarning)(
                "Invalid character for locale %s: %02x %02x %02x %02x", currentLocale(), byteAt(text, length, pos),
                byteAt(text, length, pos + 1), byteAt(text, length, pos + 2), byteAt(text, length, pos + 3));
            out += '?';
            // After a failed conversion the shift state is unspecified, so it must be cleared
            // before the next character is read.
            memset(&state, 0, sizeof state);
            // Here all the remaining bytes form the start of one character, so a single '?' stands
            // for them all.
            if (n == static_cast<size_t>(-2))
                break;
            ++pos;
            continue;
        }
        const uint32_t c = static_cast<uint32_t>(wc);
        // A negative wchar_t has become a huge unsigned value and is refused here too.
        if (c > 0x10FFFF) {
            CoMsgBuilder<false>(__FILE__, __LINE__, postWarning)("Unsupported character in string: 0x%x", c);
            out += '?';
        } else {
            appendUTF8(out, c);
        }
        pos += n;
    }
    return out;
}

void VelorinBaseInterface::utf8ToLocale(std::string& text)
{
    if (isUTF8Locale())
        return;

    // Four NULs after the text: a sequence cut off at the end reads them
    // instead of running past it.
    std::string source = text;
    source.append(4, '\0');
    const unsigned char* s = reinterpret_cast<const unsigned char*>(source.data());
    // The limit leaves out the added NULs, so they can be read as continuation bytes but never
    // start a character.
    const size_t limit = text.size();

    std::string out;
    out.reserve(text.size());
    mbstate_t state;
    memset(&state, 0, sizeof state);
    size_t pos = 0;
    while (pos < limit && s[pos] != 0) {
        const unsigned lead = s[pos];
        uint32_t c;
        size_t n;
        if (lead < 0x80) {
            c = lead;
            n = 1;
        } else if ((lead & 0xE0) == 0xC0) {
            // The bytes C3 A9 give (3 << 6) | 0x29 = 0xE9.
            c = ((lead & 0x1F) << 6) | (s[pos + 1] & 0x3F);
            n = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            c = ((lead & 0x0F) << 12) | ((s[pos + 1] & 0x3F) << 6) | (s[pos + 2] & 0x3F);
            n = 3;
        } else if ((lead & 0xF8) == 0xF0) {
            c = ((lead & 0x07) << 18) | ((s[pos + 1] & 0x3F) << 12) | ((s[pos + 2] & 0x3F) << 6) |
                (s[pos + 3] & 0x3F);
            n = 4;
        } else {
            CoMsgBuilder<false>(__FILE__, __LINE__, postWarning)(
                "Invalid UTF8 character in string: %02x %02x %02x %02x", s[pos], s[pos + 1], s[pos + 2],
                s[pos + 3]);
            out += '?';
            // Only this byte is skipped, so a stray continuation byte does not swallow the valid
            // character after it.
            ++pos;
            continue;
        }

        char buffer[MB_LEN_MAX];
        // An encoded zero, such as C0 80, counts as a failure: converting it would put a NUL
        // inside the text.
        const size_t written = c == 0 ? static_cast<size_t>(-1)
                                      : wcrtomb(buffer, static_cast<wchar_t>(c), &state);
        if (written == static_cast<size_t>(-1)) {
            CoMsgBuilder<false>(__FILE__, __LINE__, postWarning)(
                "Cannot convert Unicode character 0x%x to locale %s", c, currentLocale());
            CoMsgBuilder<false>(__FILE__, __LINE__, postWarning)(
                "Source UTF8: %02x %02x %02x %02x", s[pos], s[pos + 1], s[pos + 2], s[pos + 3]);
            out += '?';
            memset(&state, 0, sizeof state);
        } else {
            out.append(buffer, written);
        }
        // A cut-off sequence can carry pos beyond limit, which simply ends the loop.
        pos += n;
    }
    text.swap(out);
}

VelorinTokenizer::VelorinTokenizer(const char* input, char delimiter)
    : input_(input), delimiter_(delimiter), start_(0), end_(-1), last_(false)
{
    KZ_ASSERT(input_);
    // The terminating NUL is copied as well; it ends the last token, which has no delimiter after
    // it.
    text_.assign(input_, input_ + strlen(input_) + 1);
}

const char* VelorinTokenizer::getNext()
{
    if (last_)
        return nullptr;
    const int size = static_cast<int>(text_.size()) - 1; // without the NUL
    if (size == 0) {
        last_ = true;
        return nullptr;
    }
    for (int i = start_; i < size; ++i) {
        if (text_[i] == delimiter_) {
            // Overwriting the delimiter ends the token in place. The buffer is never resized, so
            // tokens returned earlier stay valid.
            text_[i] = '\0';
            end_ = i;
            const int token = start_;
            start_ = i + 1;
            return &text_[token];
        }
    }
    last_ = true;
    // After a trailing delimiter start_ equals size: for "a," it is 2, the index of the NUL, so
    // the last token is empty.
    return &text_[start_];
}
