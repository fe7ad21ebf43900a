/*
 * Formats text and times into strings, compares text in natural order, and splits or interprets
 * short texts. The formatters try a small buffer first and retry with more room, assigning output
 * only from a complete result. Both sorters and the string overload of the comparison end in the
 * alphaNumCompare that takes pointers, so the order is defined in one place.
 */
#include "stringUtil.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

#include <boost/tokenizer.hpp>

namespace Velorin {

namespace {

const size_t kSmallText = 256;
const size_t kSmallWideText = 1024;
// Wide formatting cannot report the length it needs, so the buffer doubles
// until the text fits; past this size the text is taken as unformattable.
const size_t kMaxWideText = size_t(1) << 22;

// Unlike std::isdigit, this ignores the locale and accepts negative char values.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

void StringUtil::sprintf(std::string& output, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vsprintf(output, format, args);
    va_end(args);
}

void StringUtil::vsprintf(std::string& output, const char* format, va_list args)
{
    if (!format) {
        output.clear();
        return;
    }
    char small[kSmallText];
    va_list copy;
    // vsnprintf uses up the list it is given, so each of the two passes works on its own copy and
    // args stays usable for the second.
    va_copy(copy, args);
    int len = std::vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    if (len < 0) {
        output.clear();
        return;
    }
    // len leaves out the NUL, so 255 characters still fit here and 256 go on to the second pass.
    if (static_cast<size_t>(len) < sizeof(small)) {
        output.assign(small, static_cast<size_t>(len));
        return;
    }
    // A separate buffer: the arguments may point into output itself.
    std::string text(static_cast<size_t>(len), '\0');
    va_copy(copy, args);
    // The extra byte is the string's own terminator, which vsnprintf overwrites with the same NUL.
    std::vsnprintf(&text[0], text.size() + 1, format, copy);
    va_end(copy);
    output.swap(text);
}

void StringUtil::wsprintf(std::wstring& output, const wchar_t* format, ...)
{
    if (!format) {
        output.clear();
        return;
    }
    va_list args;
    wchar_t small[kSmallWideText];
    va_start(args, format);
    // A result only counts when it fits: the Windows run-time reports the
    // length of a cut text instead of failing.
    int len = std::vswprintf(small, kSmallWideText, format, args);
    va_end(args);
    if (len >= 0 && static_cast<size_t>(len) < kSmallWideText) {
        output.assign(small, static_cast<size_t>(len));
        return;
    }
    // Tries 2048, 4096 and so on up to 4194304 wide characters, restarting the argument list each
    // time because the previous attempt consumed it.
    for (size_t size = 2 * kSmallWideText; size <= kMaxWideText; size *= 2) {
        std::unique_ptr<wchar_t[]> buffer(new wchar_t[size]);
        va_start(args, format);
        len = std::vswprintf(buffer.get(), size, format, args);
        va_end(args);
        if (len >= 0 && static_cast<size_t>(len) < size) {
            output.assign(buffer.get(), static_cast<size_t>(len));
            return;
        }
    }
    // Reached when the text is too long or can't be converted; a conversion error also goes
    // through every size first.
    output.clear();
}

// output is cleared before format is read, so format must not point into it.
void StringUtil::strftime(std::string& output, const char* format, const tm* timeptr)
{
    output.clear();
    if (!format || !timeptr)
        return;
    char buffer[512];
    for (size_t size = 32; size <= sizeof(buffer); size *= 2) {
        size_t len = std::strftime(buffer, size, format, timeptr);
        // A result of 0 means either an empty text or too little room, so the loop doubles from 32
        // up to 512 in both cases.
        if (len != 0 && len < size) {
            output.assign(buffer, len);
            return;
        }
    }
}

void StringUtil::wcsftime(std::wstring& output, const wchar_t* format, const tm* timeptr)
{
    output.clear();
    if (!format || !timeptr)
        return;
    wchar_t buffer[512];
    for (size_t size = 32; size <= 512; size *= 2) {
        // As for wsprintf: a cut text is not a result.
        size_t len = std::wcsftime(buffer, size, format, timeptr);
        if (len != 0 && len < size) {
            output.assign(buffer, len);
            return;
        }
    }
}

// Walks both texts in step and returns at the first difference. A digit run is consumed whole, so
// "file10" against "file9" compares 10 with 9 and returns 1.
int StringUtil::alphaNumCompare(const char* lhs, const char* rhs, bool isCaseSensitive)
{
    if (!lhs)
        return rhs ? -1 : 0;
    if (!rhs)
        return 1;

    // Characters compare as signed 8-bit values.
    while (*lhs && *rhs) {
        const signed char l = static_cast<signed char>(*lhs);
        const signed char r = static_cast<signed char>(*rhs);
        if (!isDigit(*lhs)) {
            if (isDigit(*rhs))
                return 1;  // text sorts after numbers
            if (isCaseSensitive) {
                if (l != r)
                    return l < r ? -1 : 1;
            } else if (l != r) {
                // toupper is defined only for unsigned char values and EOF, hence the cast before
                // the call.
                const signed char ul = static_cast<signed char>(std::toupper(static_cast<unsigned char>(l)));
                const signed char ur = static_cast<signed char>(std::toupper(static_cast<unsigned char>(r)));
                if (ul != ur)
                    return ul < ur ? -1 : 1;
                // The same letter in two cases: upper case first.
                return std::isupper(static_cast<unsigned char>(l)) ? -1 : 1;
            }
            ++lhs;
            ++rhs;
        } else if (!isDigit(*rhs)) {
            return -1;
        } else if (*lhs == '0') {
            // Leading zeros compare one by one: more of them sort first.
            if (*rhs != '0')
                return -1;
            // "007" against "07" passes the first zero here, then meets '0' against '7' and sorts
            // first.
            ++lhs;
            ++rhs;
        } else {
            if (*rhs == '0')
                return 1;
            char* lend = nullptr;
            char* rend = nullptr;
            const unsigned long long lnum = std::strtoull(lhs, &lend, 10);
            const unsigned long long rnum = std::strtoull(rhs, &rend, 10);
            // strtoull returns ULLONG_MAX for a run too large to hold. One such run counts as the
            // larger; two can't be compared as numbers, so the rest of both texts is compared by
            // character.
            if (lnum == ULLONG_MAX) {
                if (rnum == ULLONG_MAX)
                    return isCaseSensitive ? std::strcmp(lhs, rhs) : strcasecmp(lhs, rhs);
                return 1;
            }
            if (rnum == ULLONG_MAX)
                return -1;
            if (lnum != rnum)
                return lnum < rnum ? -1 : 1;
            // Equal numbers: both sides continue after their digit run.
            lhs = lend;
            rhs = rend;
        }
    }
    // One text is used up here, and the shorter sorts first, as "ab" before "abc".
    if (*lhs)
        return 1;
    if (*rhs)
        return -1;
    return 0;
}

int StringUtil::alphaNumCompare(const std::string& lhs, const std::string& rhs, bool isCaseSensitive)
{
    return alphaNumCompare(lhs.c_str(), rhs.c_str(), isCaseSensitive);
}

bool StringUtil::strToBool(const char* str)
{
    static const char* const kTrueWords[] = {"1", "yes", "on", "true", "y"};
    for (const char* word : kTrueWords) {
        // The whole text has to match, so "10" and " yes" are false.
        if (strcasecmp(str, word) == 0)
            return true;
    }
    return false;
}

std::vector<std::string> StringUtil::stringToTokenPath(const std::string& str, const char* separator)
{
    typedef boost::tokenizer<boost::char_separator<char>> Tokenizer;
    // Each character of separator divides on its own, and empty pieces are dropped: "/a//b/" split
    // at "/" gives "a" and "b".
    boost::char_separator<char> sep(separator);
    Tokenizer tokens(str, sep);
    return std::vector<std::string>(tokens.begin(), tokens.end());
}

bool AlphaNumStringSorter::operator()(const std::string& lhs, const std::string& rhs) const
{
    const int c = StringUtil::alphaNumCompare(lhs, rhs, _isCaseSensitive);
    // Descending order tests c > 0 instead of negating c < 0, so equal texts give false both ways,
    // as std::sort requires.
    return _isAscending ? c < 0 : c > 0;
}

bool AlphaNumCharSorter::operator()(const char* lhs, const char* rhs) const
{
    // Null pointers are allowed and come first in ascending order, last in descending.
    const int c = StringUtil::alphaNumCompare(lhs, rhs, _isCaseSensitive);
    return _isAscending ? c < 0 : c > 0;
}

}  // namespace Velorin
