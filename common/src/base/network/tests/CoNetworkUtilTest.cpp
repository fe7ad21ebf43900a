/*
 * Checks that CoNetworkUtil::strerror gives the platform's own text for each error tested; the
 * codes and the text look-up are chosen per platform, so one test body serves both.
 */
#include "CoNetworkUtil.h"

#include "CoSocketCompat.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace Velorin;

namespace {

#ifdef _WIN32
// Winsock's codes and messages on Windows.
std::string text(int number)
{
    return coSocketErrorText(number);
}
const int kConnRefused = WSAECONNREFUSED, kHostUnreach = WSAEHOSTUNREACH, kConnAborted = WSAECONNABORTED,
          kNetDown = WSAENETDOWN;
#else
std::string text(int number)
{
    return std::strerror(number);
}
const int kConnRefused = ECONNREFUSED, kHostUnreach = EHOSTUNREACH, kConnAborted = ECONNABORTED,
          kNetDown = ENETDOWN;
#endif

} // namespace

TEST(CoNetworkUtil, ErrorTexts)
{
    EXPECT_EQ("", CoNetworkUtil::strerror(CoNetworkUtil::ERROR_NONE));
    EXPECT_EQ(text(kConnRefused), CoNetworkUtil::strerror(CoNetworkUtil::ERROR_CONNREFUSED));
    EXPECT_EQ(text(kHostUnreach), CoNetworkUtil::strerror(CoNetworkUtil::ERROR_EHOSTUNREACH));
    EXPECT_EQ(text(kConnAborted), CoNetworkUtil::strerror(CoNetworkUtil::ERROR_CONNABORTED));
    // The value 9 is expected to yield the text of code 0, not the empty text that ERROR_NONE
    // gives.
    EXPECT_EQ(text(0), CoNetworkUtil::strerror(static_cast<CoNetworkUtil::NetworkError>(9)));
    // ERROR_LAST depends on the last socket error, so it is set directly before the check; a
    // socket call in between could overwrite it.
    coSetLastSocketError(kNetDown);
    EXPECT_EQ(text(kNetDown), CoNetworkUtil::strerror(CoNetworkUtil::ERROR_LAST));
}
