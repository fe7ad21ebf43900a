#ifndef VELORIN_CO_NETWORK_UTIL_H
#define VELORIN_CO_NETWORK_UTIL_H

#include <string>

namespace Velorin {

// Texts of the small set of network errors reported by the client layers.
namespace CoNetworkUtil {

enum NetworkError : int {
    ERROR_NONE = 0,
    ERROR_LAST = 1,         // the current errno
    ERROR_CONNREFUSED = 2,
    ERROR_EHOSTUNREACH = 3,
    ERROR_CONNABORTED = 4
};

// The system's text of the error; empty for ERROR_NONE, the text of error
// number 0 for a value outside the set.
std::string strerror(NetworkError error);

} // namespace CoNetworkUtil
} // namespace Velorin

#endif
