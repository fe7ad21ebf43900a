// Windows body of the stack trace: the return addresses of the frames, from
// the system's stack walker. Symbol names need the debugging help library
// and debug information, which release programs do not ship, so each frame
// is printed as its address.
#include "CoStackTrace.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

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

// The frames numbered as the POSIX body numbers them: 0 the tracing
// function, 1 its caller. The walk skips this helper's own frame (the
// walker takes at most 62 frames).
__attribute__((noinline)) int captureFrames(void** frames, unsigned int depth)
{
    if (depth == 0)
        return 0;
    return static_cast<int>(::CaptureStackBackTrace(1, depth > 62 ? 62 : depth, frames, nullptr));
}

}  // namespace

void CoStackTracePrint(unsigned int depth, const char* title, void (*logCB)(const char* format, ...))
{
    if (!logCB)
        logCB = &printfLog;

    depth = boundedDepth(depth);
    void* frames[kCoStackTraceMaxDepth];
    int count = captureFrames(frames, depth);

    if (title) {
        logCB("-----------------------------------------\n");
        logCB("%s\n", title);
    }
    logCB("-------------- STACK BEGIN --------------\n");
    for (int i = 2; i < count; ++i)
        logCB("#%03d %p\n", i, frames[i]);
    logCB("--------------- STACK END ---------------\n");
}

void CoStackTraceGet(std::vector<std::string>& trace, unsigned int depth)
{
    trace.clear();
    depth = boundedDepth(depth);
    void* frames[kCoStackTraceMaxDepth];
    int count = captureFrames(frames, depth);
    for (int i = 2; i < count; ++i) {
        char line[48];
        std::snprintf(line, sizeof(line), "#%03d %p", i, frames[i]);
        trace.push_back(line);
    }
}

}  // namespace Velorin
