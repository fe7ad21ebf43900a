// Platform pieces of the threads, supplied by the platform units.
#ifndef VELORIN_CO_THREAD_PLATFORM_H
#define VELORIN_CO_THREAD_PLATFORM_H

#include <cstddef>
#include <string>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace Velorin {

// The calling thread's id as the logging facility stamps it.
int coThreadIdForLog();

#if !defined(_WIN32)
// Longest thread name the kernel keeps, in bytes (without the terminator).
extern const size_t CO_THREAD_NAME_MAX;

// The name cut to what the kernel keeps, never in the middle of a UTF-8
// sequence.
std::string coThreadNameToFit(const char* name);

// Names the OS thread; the name is cut to fit. Failures are ignored.
void coSetThreadName(pthread_t thread, const char* name);
#endif

} // namespace Velorin

#endif
