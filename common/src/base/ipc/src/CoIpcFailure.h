// Failure policy of the synchronisation primitives: an operating-system
// failure is never returned to the caller; its text is printed on standard
// output and the process stops.
#ifndef VELORIN_CO_IPC_FAILURE_H
#define VELORIN_CO_IPC_FAILURE_H

#include "CoMsg.h"
#include "macros.h"

#include <cstdarg>
#include <cstring>

namespace Velorin {
namespace IpcFailure {

inline void postShell(const char* file, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    CoMsg::postShell(file, line, "-", format, args);
    va_end(args);
}

#if !defined(_WIN32)
// The system's text for an error number (thread-safe).
inline const char* errorText(int error, char* buffer, size_t size)
{
    return ::strerror_r(error, buffer, size);
}
#endif

} // namespace IpcFailure
} // namespace Velorin

// Posts `format` (one "%s" for the text of `error`) and stops the process.
#define VELORIN_IPC_FAIL(format, error)                                                  \
    do {                                                                                 \
        char ipcErrorBuffer_[256];                                                       \
        ::Velorin::IpcFailure::postShell(                                                \
            __FILE__, __LINE__, format,                                                  \
            ::Velorin::IpcFailure::errorText(error, ipcErrorBuffer_, sizeof(ipcErrorBuffer_))); \
        KZ_ASSERT(0);                                                                    \
    } while (0)

// Posts `format` (one "%d" for the numeric `code`, a Win32 error) and stops
// the process.
#define VELORIN_IPC_FAIL_CODE(format, code)                                              \
    do {                                                                                 \
        ::Velorin::IpcFailure::postShell(__FILE__, __LINE__, format, static_cast<int>(code)); \
        KZ_ASSERT(0);                                                                    \
    } while (0)

// Stops the process without a text when `cond` is false (always evaluated).
#define VELORIN_IPC_CHECK(cond) KZ_ASSERT(cond)

#endif
