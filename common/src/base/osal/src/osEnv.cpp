/*
 * Reads and sets process environment variables, treating a null name as not set.
 */
#include "osEnv.h"

#include <cstdlib>

namespace Velorin {

const char* OsEnv::getVariable(const char* name) {
    return name ? std::getenv(name) : nullptr;
}

bool OsEnv::putVariable(const char* assignment) {
    return ::putenv(const_cast<char*>(assignment)) != 0;
}

} // namespace Velorin
