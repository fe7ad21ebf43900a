// Capturing call-backs for the assertion machinery.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "macros.h"

namespace VelorinTest {

// The static inside an inline function gives one log for the whole binary, whichever source file
// calls it.
inline std::string& capturedLog()
{
    static std::string log;
    return log;
}

inline void captureLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void captureLog(const char* format, ...)
{
    // Text beyond 4095 characters of a single call is cut by vsnprintf; separate calls are
    // appended one after the other.
    char buffer[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    capturedLog() += buffer;
}

inline int& flushCount()
{
    static int count;
    return count;
}

inline void countFlush()
{
    ++flushCount();
}

// Marks the flush on stderr, so that a dying child shows it.
inline void markFlush()
{
    static const char text[] = "FLUSH-CALLBACK\n";
    (void)!write(STDERR_FILENO, text, sizeof(text) - 1);
}

struct AllowDecision {
    bool allow = true;
    int calls = 0;
    std::string text;
    std::string file;
    int line = 0;
};

// The data pointer must be that of a live AllowDecision. Both texts are copied into strings, so
// they can be read after the call.
inline bool recordAllow(const char* text, const char* file, int line, void* data)
{
    AllowDecision* d = static_cast<AllowDecision*>(data);
    ++d->calls;
    d->text = text;
    d->file = file;
    d->line = line;
    return d->allow;
}

// Resets every call-back when the test ends.
struct CallbackReset {
    // The log and the counter are emptied as well, since the next test in this process shares
    // them.
    ~CallbackReset()
    {
        Velorin::kzSetAllowAssertCallback(nullptr, nullptr);
        Velorin::kzSetAssertLogCallback(nullptr);
        Velorin::kzSetAssertLogFlushCallback(nullptr);
        capturedLog().clear();
        flushCount() = 0;
    }
};

// Moves on by one character after a match, so overlapping matches count: "aa" occurs twice in
// "aaa".
inline size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

}  // namespace VelorinTest
