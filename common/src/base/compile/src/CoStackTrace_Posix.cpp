/*
 * Turns the calling thread's stack into text with backtrace() and backtrace_symbols(), either
 * printed through a log callback or stored in a vector. Both functions bound the depth, capture
 * into a local array and start their output at frame 2. The two frames left out still count
 * towards the depth, so a depth of 100 gives at most 98 lines.
 */
#include "CoStackTrace.h"

#include <execinfo.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace Velorin {

namespace {

unsigned int boundedDepth(unsigned int depth)
{
    return depth < kCoStackTraceMaxDepth ? depth : kCoStackTraceMaxDepth;
}

void printfLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printfLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

}  // namespace

// backtrace() is called directly by both functions (not through a helper) so
// that frame 0 is the tracing function and frame 1 its caller.

void CoStackTracePrint(unsigned int depth, const char* title, void (*logCB)(const char* format, ...))
{
    if (!logCB)
        logCB = &printfLog;

    depth = boundedDepth(depth);
    void* frames[kCoStackTraceMaxDepth];
    // A depth of 0 skips the capture, and no frame lines are printed between the two markers.
    int count = depth ? backtrace(frames, static_cast<int>(depth)) : 0;
    char** symbols = count > 0 ? backtrace_symbols(frames, count) : nullptr;

    if (title) {
        logCB("-----------------------------------------\n");
        // The title goes in as an argument, so percent signs in it are not read as conversions.
        logCB("%s\n", title);
    }
    logCB("-------------- STACK BEGIN --------------\n");
    for (int i = 2; i < count; ++i)
        logCB("#%03d %s\n", i, symbols && symbols[i] ? symbols[i] : "");
    logCB("--------------- STACK END ---------------\n");
    // backtrace_symbols() returns one malloc'ed block that also holds the strings, so a single
    // free() is enough, and a null pointer is accepted.
    std::free(symbols);
}

void CoStackTraceGet(std::vector<std::string>& trace, unsigned int depth)
{
    trace.clear();
    depth = boundedDepth(depth);
    trace.reserve(depth);
    void* frames[kCoStackTraceMaxDepth];
    int count = depth ? backtrace(frames, static_cast<int>(depth)) : 0;
    char** symbols = count > 0 ? backtrace_symbols(frames, count) : nullptr;

    for (int i = 2; i < count; ++i) {
        char number[16];
        std::snprintf(number, sizeof(number), "#%03d ", i);
        std::string line(number);
        // Without symbols the entry keeps just its number, such as "#002 ".
        if (symbols && symbols[i])
            line += symbols[i];
        trace.push_back(line);
    }
    std::free(symbols);
}

}  // namespace Velorin
