// The processor time the calling thread has used: what a piece of work
// costs, whatever else the machine runs (time spent waiting for a processor
// does not count).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <time.h>
#endif

#include <chrono>
#include <cstdint>

namespace VelorinTest {

// On Windows it advances in clock ticks (about 16 ms).
inline std::chrono::nanoseconds threadProcessorTime()
{
#ifdef _WIN32
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user))
        return std::chrono::nanoseconds(0);
    auto ticks = [](const FILETIME& t) {
        return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100);
#else
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
#endif
}

} // namespace VelorinTest
