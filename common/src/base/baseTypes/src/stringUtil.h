// String helpers shared by the base layer.
#pragma once

#include <cstdarg>
#include <ctime>
#include <string>
#include <vector>

namespace Velorin {

// The value of a hexadecimal digit of either letter case; -1 for any other
// character.
inline int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

class StringUtil {
public:
    // output becomes the formatted text (empty for a null format). Texts under
    // 256 bytes are formatted without touching the heap.
    static void sprintf(std::string& output, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
    static void vsprintf(std::string& output, const char* format, va_list args)
        __attribute__((format(printf, 2, 0)));
    static void wsprintf(std::wstring& output, const wchar_t* format, ...);

    // output becomes the formatted time; it stays empty for a null time or
    // format, and for a text that is empty or longer than 511 characters.
    static void strftime(std::string& output, const char* format, const tm* timeptr);
    static void wcsftime(std::wstring& output, const wchar_t* format, const tm* timeptr);

    // Natural order: digit runs compare as numbers, numbers sort before other
    // characters, a null text before any text. Negative, 0 or positive.
    static int alphaNumCompare(const char* lhs, const char* rhs, bool isCaseSensitive);
    static int alphaNumCompare(const std::string& lhs, const std::string& rhs, bool isCaseSensitive);

    // True for "1", "yes", "on", "true" and "y" in any letter case; false for
    // anything else. str must not be null.
    static bool strToBool(const char* str);

    // The non-empty pieces of str between characters of separator.
    static std::vector<std::string> stringToTokenPath(const std::string& str, const char* separator);
};

// Sorting predicates over alphaNumCompare.
class AlphaNumStringSorter {
public:
    AlphaNumStringSorter(bool isCaseSensitive, bool isAscending)
        : _isCaseSensitive(isCaseSensitive), _isAscending(isAscending) {}
    bool operator()(const std::string& lhs, const std::string& rhs) const;

private:
    bool _isCaseSensitive;
    bool _isAscending;
};

class AlphaNumCharSorter {
public:
    AlphaNumCharSorter(bool isCaseSensitive, bool isAscending)
        : _isCaseSensitive(isCaseSensitive), _isAscending(isAscending) {}
    bool operator()(const char* lhs, const char* rhs) const;

private:
    bool _isCaseSensitive;
    bool _isAscending;
};

}  // namespace Velorin
