/*
 * Recognises numbered file names and turns them into printf formats: "shot.0012.exr" gives frame
 * 12 and "shot.%04ld.exr". Comparing names and building formats both rest on one search for the
 * last digit run, whose offsets split the text into prefix, number and suffix. Two names belong
 * together when prefix and suffix agree, and the list form checks this between neighbours. No
 * state is kept between calls; results go to buffers and references that the caller supplies.
 */
#include "CoFileSequence.h"

#include "macros.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Velorin {
namespace CoFileSequence {

namespace {

// The frame number of a name: its digits' place in the whole text and value.
struct NumberRun {
    // first and last are both inclusive, so "shot.0012.exr" has 5 and 8.
    size_t first;
    size_t last;
    long frame;
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Finds the last digit run of the last path component.
bool findNumberRun(const char* name, NumberRun& run)
{
    if (!name || !*name)
        return false;
    size_t i = std::strlen(name);
    // Searching from the end makes the last run win, even one in the extension: "clip12.mp4" gives
    // 4. A '/' ends the search, so digits in directory names do not count.
    while (i > 0) {
        --i;
        if (name[i] == '/')
            return false;
        if (isDigit(name[i])) {
            run.last = i;
            while (i > 0 && isDigit(name[i - 1]))
                --i;
            run.first = i;
            // Kept as a signed 32-bit value: the low 32 bits of what strtol
            // reads.
            // strtoll: long is 32-bit on Windows, where strtol would saturate.
            long long value = std::strtoll(name + run.first, nullptr, 10);
            // 4294967297 becomes 1 and 3000000000 becomes -1294967296. Digits beyond the range of
            // long long saturate in strtoll and come out as -1.
            run.frame = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(value)));
            return true;
        }
    }
    return false;
}

// Doubles each '%' of the literal text, which printf would otherwise read as the start of a
// conversion.
void appendEscaped(std::string& out, const char* begin, const char* end)
{
    for (const char* p = begin; p != end; ++p) {
        if (*p == '%')
            out += '%';
        out += *p;
    }
}

std::string numberConversion(const char* name, const NumberRun& run)
{
    // "0012" gives "%04ld" and "12" gives "%ld". A lone "0" is a value and not padding, hence the
    // test for more than one digit.
    size_t digits = run.last - run.first + 1;
    if (name[run.first] == '0' && digits > 1)
        return "%0" + std::to_string(digits) + "ld";
    return "%ld";
}

std::string wholeFormat(const char* name, const NumberRun& run)
{
    std::string format;
    appendEscaped(format, name, name + run.first);
    format += numberConversion(name, run);
    appendEscaped(format, name + run.last + 1, name + std::strlen(name));
    return format;
}

// Copies a format whole or not at all: a format cut short would rebuild
// wrong names, or end inside a conversion.
bool copyWhole(const std::string& text, char* buffer, size_t bufferLen)
{
    // Strictly less, because the terminator needs room too: 16 characters take a buffer of 17.
    if (text.size() < bufferLen) {
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return true;
    }
    if (bufferLen > 0)
        buffer[0] = '\0';
    return false;
}

} // namespace

bool isSequence(const char* filename, long* seqFrame, char* seqFormat, size_t seqFormatLen,
                long* firstDigitPtr, long* lastDigitPtr, char* filePrefix, size_t filePrefixLen,
                char* partialFormat, size_t partialFormatLen)
{
    if (!filename || !*filename)
        return false;
    // Done before the number search, so the prefix is filled in even when the name has no digits
    // and the result is false.
    if (filePrefix)
        extractFilePrefix(filename, filePrefix, filePrefixLen);

    NumberRun run;
    if (!findNumberRun(filename, run))
        return false;

    bool fits = true;
    if (seqFormat)
        fits = copyWhole(wholeFormat(filename, run), seqFormat, seqFormatLen) && fits;
    // copyWhole stands before the && so that it runs even when the first format did not fit.
    if (partialFormat)
        fits = copyWhole(numberConversion(filename, run), partialFormat, partialFormatLen) && fits;
    // One format that does not fit blanks both, and the frame and digit positions are left
    // untouched.
    if (!fits) {
        if (seqFormat && seqFormatLen > 0)
            seqFormat[0] = '\0';
        if (partialFormat && partialFormatLen > 0)
            partialFormat[0] = '\0';
        return false;
    }

    if (seqFrame)
        *seqFrame = run.frame;
    if (firstDigitPtr)
        *firstDigitPtr = static_cast<long>(run.first);
    if (lastDigitPtr)
        *lastDigitPtr = static_cast<long>(run.last);
    return true;
}

bool isSameSequence(const char* name1, const char* name2, bool sequential, long* retFrame1,
                    long* retFrame2)
{
    NumberRun run1, run2;
    if (!findNumberRun(name1, run1) || !findNumberRun(name2, run2))
        return false;
    // The runs must start at the same place after the same text but may differ in length, so
    // "f9.exr" and "f10.exr" match.
    if (run1.first != run2.first || std::strncmp(name1, name2, run1.first) != 0)
        return false;
    if (std::strcmp(name1 + run1.last + 1, name2 + run2.last + 1) != 0)
        return false;
    if (sequential) {
        // Widened because long can be 32-bit, where the difference of two extreme frames would
        // overflow. Equal frames pass, and so does a step of one in either direction.
        int64_t step = static_cast<int64_t>(run1.frame) - static_cast<int64_t>(run2.frame);
        if (step < -1 || step > 1)
            return false;
    }
    if (retFrame1)
        *retFrame1 = run1.frame;
    if (retFrame2)
        *retFrame2 = run2.frame;
    return true;
}

bool isSequence(const std::string& name1, const std::string& name2, std::string& format,
                long& seqBegin, long& seqEnd)
{
    long frame1 = 0, frame2 = 0;
    if (!isSameSequence(name1.c_str(), name2.c_str(), true, &frame1, &frame2))
        return false;
    NumberRun run;
    findNumberRun(name1.c_str(), run);
    format = wholeFormat(name1.c_str(), run);
    seqBegin = frame1;
    seqEnd = frame2;
    return true;
}

bool isSequence(const std::vector<std::string>& f, std::string& format, long& seqBegin,
                long& seqEnd)
{
    if (f.size() < 2)
        return false;
    long first = 0, last = 0;
    // Each name is compared with the one before it. last ends as the frame of the final name and
    // the first round supplies first: f1, f2, f3 give 1 and 3.
    for (size_t i = 1; i < f.size(); ++i) {
        long previous = 0;
        if (!isSameSequence(f[i].c_str(), f[i - 1].c_str(), true, &last, &previous))
            return false;
        if (i == 1)
            first = previous;
    }
    NumberRun run;
    findNumberRun(f.back().c_str(), run);
    format = wholeFormat(f.back().c_str(), run);
    seqBegin = first;
    seqEnd = last;
    return true;
}

void extractFilePrefix(const char* filename, char* filePrefix, size_t filePrefixLen)
{
    KZ_HARD_ASSERT(filePrefix);
    if (!filePrefix || filePrefixLen == 0 || !filename || !*filename)
        return;

    const char* slash = std::strrchr(filename, '/');
    std::string prefix(slash ? slash + 1 : filename);
    // Shortened first; the steps below can just remove characters, so the final copy fits with its
    // terminator.
    if (prefix.size() > filePrefixLen - 1)
        prefix.resize(filePrefixLen - 1);

    // "shot.0012.exr" loses ".exr", then the digits, then the dot, leaving "shot"; "shot_0012.exr"
    // leaves "shot_". A name without a dot keeps its digits.
    size_t dot = prefix.rfind('.');
    if (dot != std::string::npos) {
        prefix.resize(dot);
        while (!prefix.empty() && isDigit(prefix.back()))
            prefix.pop_back();
        if (!prefix.empty() && prefix.back() == '.')
            prefix.pop_back();
    }
    std::memcpy(filePrefix, prefix.c_str(), prefix.size() + 1);
}

} // namespace CoFileSequence
} // namespace Velorin
