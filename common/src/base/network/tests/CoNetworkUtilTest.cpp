#include "CoNetworkUtil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace Velorin;

TEST(CoNetworkUtil, ErrorTexts)
{
    EXPECT_EQ("", CoNetworkUtil::strerror(CoNetworkUtil::ERROR_NONE));
    EXPECT_EQ(std::strerror(ECONNREFUSED), CoNetworkUtil::strerror(CoNetworkUtil::ERROR_CONNREFUSED));
    EXPECT_EQ(std::strerror(EHOSTUNREACH), CoNetworkUtil::strerror(CoNetworkUtil::ERROR_EHOSTUNREACH));
    EXPECT_EQ(std::strerror(ECONNABORTED), CoNetworkUtil::strerror(CoNetworkUtil::ERROR_CONNABORTED));
    EXPECT_EQ(std::strerror(0), CoNetworkUtil::strerror(static_cast<CoNetworkUtil::NetworkError>(9)));
    errno = ENETDOWN;
    EXPECT_EQ(std::strerror(ENETDOWN), CoNetworkUtil::strerror(CoNetworkUtil::ERROR_LAST));
}
