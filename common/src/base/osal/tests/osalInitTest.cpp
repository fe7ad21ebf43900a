/*
 * Checks that initialization succeeds when repeated and again after a finalize, and leaves the CPU
 * information initialized in both rounds.
 */
#include <gtest/gtest.h>

#include "osCpuInfo.h"
#include "osalInit.h"

using namespace Velorin;

TEST(OsalInit, InitialisesTheCpuInformationOnce) {
    EXPECT_TRUE(OsalInit::performInitialize());
    EXPECT_TRUE(OsCpuInfo::initialized());
    EXPECT_TRUE(OsalInit::performInitialize());
    OsalInit::performFinalize();
    EXPECT_TRUE(OsalInit::performInitialize());
    EXPECT_TRUE(OsCpuInfo::initialized());
}
