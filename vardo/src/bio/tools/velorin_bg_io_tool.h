// velorin_bg_io_tool: copies a clip in the background by submitting a copy
// job to the render-queue manager. The command line and the program entry.
#ifndef VARDO_BIO_TOOLS_VELORIN_BG_IO_TOOL_H
#define VARDO_BIO_TOOLS_VELORIN_BG_IO_TOOL_H

// The values of the command line; texts point into the argument vector.
struct BgIoToolOptions {
    const char* sourceClip = nullptr;                    // -c
    const char* destinationClip = nullptr;               // -C
    const char* proxyClip = nullptr;                     // -P
    const char* sourceServer = "localhost:QUARN";        // -h
    const char* destinationServer = "localhost:QUARN";   // -H
    const char* manager = "localhost";                   // -m
    int processingHost = 0;                              // -p (0: from the destination)
    const char* jobName = nullptr;                       // -j
    const char* description = nullptr;                   // -J
};

// Reads the options (with the tools' getopt, from its current position).
// False when the usage must be shown: no option, an unknown option, a
// missing value, or -c or -C missing.
bool parseBgIoToolOptions(int argc, char** argv, BgIoToolOptions& options);

void printBgIoToolUsage(const char* program);

// The whole program: parse, start the library, submit. The exit status.
int bgIoToolMain(int argc, char** argv);

#endif
