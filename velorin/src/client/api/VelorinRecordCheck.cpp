/*
 * Decides whether a discovery text is whole by cutting it into name and value views and then
 * testing the values the client depends on. Both entry points go through scan() first, so later
 * steps can look up names knowing that no name occurs twice. A datagram of certain types holds a
 * description inside its data, which passes through the same scan a second time. Each step stops
 * at its first fault and leaves the reason in why.
 */
#include "VelorinRecordCheck.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Both views point into the scanned text, which must stay alive and unchanged as long as the
// records are used.
typedef std::pair<std::string_view, std::string_view> Record;  // name, value

// The records of a whole stream, in text order; false (with why) otherwise.
bool scan(std::string_view text, std::vector<Record>& records, std::string& why)
{
    // For "Version 1 1Type 2 70" the first name ends at 7, the length 1 puts the value at 10, and
    // the next record starts at 11 with no separator between them. An empty text gives no records
    // and still succeeds, so callers must ask for the keys they need.
    records.clear();
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t nameEnd = text.find(' ', pos);
        if (nameEnd == std::string_view::npos) {
            why = "a record has no length";
            return false;
        }
        size_t digits = nameEnd + 1;
        while (digits < text.size() && text[digits] == ' ')
            ++digits;
        uint64_t length = 0;
        size_t p = digits;
        for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
            length = length * 10 + static_cast<unsigned>(text[p] - '0');
            // Compared after each digit, so a long run of digits is refused before length can
            // overflow.
            if (length > text.size()) {
                why = "a value runs past the end";
                return false;
            }
        }
        if (p == digits || p >= text.size() || text[p] != ' ') {
            why = "a record's length is not a decimal number";
            return false;
        }
        const size_t valueStart = p + 1;
        // valueStart is at most text.size() here, so the subtraction cannot wrap, as adding a
        // length to a position might.
        if (length > text.size() - valueStart) {
            why = "a value runs past the end";
            return false;
        }
        if (nameEnd > pos)
            records.emplace_back(text.substr(pos, nameEnd - pos), text.substr(valueStart, length));
        pos = valueStart + length;
    }
    // Sorting a copy of the names brings equal ones together while the records keep their text
    // order. Blank names were left out above, so several removed records do not count as
    // duplicates.
    std::vector<std::string_view> names;
    names.reserve(records.size());
    for (const Record& r : records)
        names.push_back(r.first);
    std::sort(names.begin(), names.end());
    const auto twice = std::adjacent_find(names.begin(), names.end());
    if (twice != names.end()) {
        why = "the key " + std::string(*twice) + " appears twice";
        return false;
    }
    return true;
}

// The pointer leads into the vector and is good only until that vector changes; null means the
// name is absent.
const std::string_view* valueOf(const std::vector<Record>& records, std::string_view name)
{
    for (const Record& r : records) {
        if (r.first == name)
            return &r.second;
    }
    return nullptr;
}

// A decimal integer as "%d" writes it (at most 11 characters, so that every
// reader, which looks at the first 63, takes the same number).
bool decimalInt(std::string_view text, long long& value)
{
    // Eleven characters hold "-2147483648", and even eleven nines fit a long long, so the sum
    // below cannot overflow; the int range is tested at the end. An out-of-range number is stored
    // in value although the result is false.
    if (text.empty() || text.size() > 11)
        return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    value = text[0] == '-' ? -v : v;
    return value >= INT_MIN && value <= INT_MAX;
}

bool checkNumbers(const std::vector<Record>& records, std::string& why)
{
    static const char* const numbers[] = {"NodePort",        "FramePort",           "VersionMajor",
                                          "VersionMinor",    "VersionMaint",        "VersionBuild",
                                          "ProductVersionMajor", "ProductVersionMinor", "ProductVersionMaint",
                                          "ProductBuild"};
    for (const char* name : numbers) {
        const std::string_view* text = valueOf(records, name);
        long long value = 0;
        if (!text)
            continue;
        if (!decimalInt(*text, value)) {
            why = std::string(name) + " is not a number";
            return false;
        }
        // Among the names listed above only the two ports begin with N or F; a new name with
        // either initial would get the port range too.
        const bool port = name[0] == 'N' || name[0] == 'F';
        if (port && (value < 0 || value > 65535)) {
            why = std::string(name) + " is not a port";
            return false;
        }
    }
    return true;
}

bool wholeDescription(std::string_view text, std::string& why)
{
    std::vector<Record> records;
    if (!scan(text, records, why))
        return false;
    const std::string_view* major = valueOf(records, "VersionMajor");
    if (!major) {
        why = "the description has no VersionMajor";
        return false;
    }
    if (!checkNumbers(records, why))
        return false;
    // The result can be ignored: VersionMajor is present and is one of the names checkNumbers()
    // has just accepted.
    long long value = 0;
    decimalInt(*major, value);
    if (value < 1) {
        why = "the description's VersionMajor is below 1";
        return false;
    }
    return true;
}

} // namespace

bool velorinWholeDescription(const std::string& text, std::string& why)
{
    return wholeDescription(text, why);
}

bool velorinWholeDatagram(const char* text, size_t length, std::string& why)
{
    // A null text becomes an empty one, which scans as whole and is then refused for lacking a
    // Version.
    if (!text) {
        text = "";
        length = 0;
    }
    const std::string_view datagram(text, length);
    if (datagram.find('\0') != std::string_view::npos) {
        why = "the datagram holds a NUL";
        return false;
    }
    std::vector<Record> records;
    if (!scan(datagram, records, why))
        return false;
    const std::string_view* version = valueOf(records, "Version");
    const std::string_view* type = valueOf(records, "Type");
    const std::string_view* data = valueOf(records, "Data");
    long long v = 0;
    long long t = 0;
    if (!version || !decimalInt(*version, v) || v == 0) {
        why = "no usable Version";
        return false;
    }
    if (!type || !decimalInt(*type, t) || t < 70 || t > 75) {
        why = "no known Type";
        return false;
    }
    if (!data) {
        why = "no Data";
        return false;
    }
    // Types 70, 74 and 75 pass with any data, even an empty value, as only the key itself is
    // required for them.
    if (t >= 71 && t <= 73 && !wholeDescription(*data, why))
        return false;
    return true;
}
