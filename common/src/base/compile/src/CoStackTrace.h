// The calling thread's stack as text.
#pragma once

#include <string>
#include <vector>

namespace Velorin {

// Larger depths are cut to this many frames (the frame buffer lives on the
// stack of the tracing function).
constexpr unsigned int kCoStackTraceMaxDepth = 256;

typedef void (*CoStackTraceLogCallback)(const char* format, ...);

// Prints up to depth frames through logCB (printf when null):
//   -----------------------------------------     (only with a title)
//   <title>                                        (only with a title)
//   -------------- STACK BEGIN --------------
//   #002 <symbol line>                             (one line per frame from 2 on)
//   --------------- STACK END ---------------
// Frames 0 and 1 (this function and its caller) are left out.
void CoStackTracePrint(unsigned int depth, const char* title,
                       void (*logCB)(const char* format, ...));

// Replaces trace with one "#NNN <symbol line>" entry per frame from index 2
// on, for up to depth captured frames.
void CoStackTraceGet(std::vector<std::string>& trace, unsigned int depth);

}  // namespace Velorin
