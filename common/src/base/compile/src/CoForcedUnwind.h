// Cancelling a thread (pthread_cancel, which the thread manager does to the
// threads still running at process exit) unwinds the thread's stack with an
// exception that the C++ runtime does not own (glibc's forced unwinding). It
// must reach the thread's start: a handler that swallows it makes the C
// library abort the process ("FATAL: exception not rethrown").
//
// Every catch (...) that does not rethrow, on a path a cancelled thread can
// be on, begins with this statement:
//
//     } catch (...) {
//         CO_RETHROW_FORCED_UNWIND();
//         ...
//     }
//
// It rethrows every exception that is not a C++ one: inside a handler,
// std::current_exception() is empty exactly for those. (Naming the runtime's
// abi::__forced_unwind in a handler binds a reference to no object, which
// the undefined-behaviour sanitizer reports.)
#pragma once

#include <exception>

#define CO_RETHROW_FORCED_UNWIND()          \
    do {                                    \
        if (!std::current_exception())      \
            throw;                          \
    } while (0)
