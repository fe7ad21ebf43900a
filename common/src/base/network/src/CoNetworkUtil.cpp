/*
 * Maps the small error enumeration to the platform's own error number and fetches the system's
 * text for it, in one version for Winsock and one for errno.
 */
#include "CoNetworkUtil.h"

#include "CoSocketCompat.h"

#include <cerrno>
#include <cstring>

namespace Velorin {
namespace CoNetworkUtil {

#ifdef _WIN32
std::string strerror(NetworkError error)
{
    int number;
    switch (error) {
    case ERROR_NONE: return std::string();
    case ERROR_LAST: number = ::WSAGetLastError(); break;
    case ERROR_CONNREFUSED: number = WSAECONNREFUSED; break;
    case ERROR_EHOSTUNREACH: number = WSAEHOSTUNREACH; break;
    case ERROR_CONNABORTED: number = WSAECONNABORTED; break;
    default: number = 0; break;
    }
    return coSocketErrorText(number);
}
#else
std::string strerror(NetworkError error)
{
    int number;
    switch (error) {
    case ERROR_NONE: return std::string();
    case ERROR_LAST: number = errno; break;
    case ERROR_CONNREFUSED: number = ECONNREFUSED; break;
    case ERROR_EHOSTUNREACH: number = EHOSTUNREACH; break;
    case ERROR_CONNABORTED: number = ECONNABORTED; break;
    default: number = 0; break;
    }
    char text[256];
    // This is the GNU form of strerror_r: the text it returns may lie outside the buffer, so the
    // returned pointer is used.
    return ::strerror_r(number, text, sizeof(text));
}
#endif

} // namespace CoNetworkUtil
} // namespace Velorin
