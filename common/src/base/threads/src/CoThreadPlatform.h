// Platform pieces of the POSIX threads, supplied by the platform unit.
#ifndef VELORIN_CO_THREAD_PLATFORM_H
#define VELORIN_CO_THREAD_PLATFORM_H

#include <pthread.h>

#include <string>

namespace Velorin {

// Longest thread name the kernel keeps, in bytes (without the terminator).
extern const size_t CO_THREAD_NAME_MAX;

// The name cut to what the kernel keeps, never in the middle of a UTF-8
// sequence.
std::string coThreadNameToFit(const char* name);

// Names the OS thread; the name is cut to fit. Failures are ignored.
void coSetThreadName(pthread_t thread, const char* name);

} // namespace Velorin

#endif
