// The Windows bodies of the process, user, system, time and UUID services.
#include "CoProcess.h"
#include "CoSignalHandler.h"
#include "CoSystem.h"
#include "CoTime.h"
#include "CoUUID.h"
#include "CoUser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <string>

using namespace Velorin;

TEST(OsalWindows, ProgramNameKeepsItsExtension)
{
    std::string name;
    ASSERT_TRUE(CoProcess().getName(name));
    // The comparison is with the full file name, so renaming the test program breaks it.
    EXPECT_EQ("osal_windows_tests.exe", name);
    EXPECT_EQ(CoProcess::getCurrentProcessId(), CoProcess().getProcessId());
}

TEST(OsalWindows, UserHasANameAndNoPosixIdentity)
{
    std::string user;
    ASSERT_TRUE(CoUser::getEffectiveUser(user));
    EXPECT_FALSE(user.empty());
    std::string real;
    ASSERT_TRUE(CoUser::getRealUser(real));
    EXPECT_EQ(user, real);

    // A preset value: the failing calls below must leave the caller's variable alone.
    int id = 42;
    EXPECT_FALSE(CoUser::getEffectiveID(id));
    EXPECT_FALSE(CoUser::getEffectiveGroupID(id));
    EXPECT_EQ(42, id);
    std::string group = "untouched";
    EXPECT_FALSE(CoUser::getGroup(group));
    EXPECT_EQ("untouched", group);
    EXPECT_EQ(-1, CoUser::userNameToId(user));
    EXPECT_TRUE(CoUser::isValidUserId(0));
    EXPECT_FALSE(CoUser::pushUser(user));
    std::string password;
    EXPECT_TRUE(CoUser::getPassword(password));
    EXPECT_EQ("Unknown", password);
}

TEST(OsalWindows, CapabilitiesDoNothing)
{
    CoCapability caps;
    caps.addRawSocket().addRealTimeThread();
    CoCapability copy(caps);
    EXPECT_TRUE(CoProcess::setCaps(copy));
    EXPECT_TRUE(CoProcess::clearCaps(copy));
    // Goes out of scope at once, so both the constructor and the destructor of the guard run.
    CoCapabilityGuard guard(caps);
}

TEST(OsalWindows, SystemFigures)
{
    EXPECT_GE(CoSystem::getNumLogicalProcessors(), 1);
    EXPECT_EQ(4096, CoSystem::getPageSize());
    // Mebibytes: a machine with between 64 MiB and 64 TiB.
    const uint64_t mib = CoSystem::getPhysicalMemorySizeInMegaBytes();
    EXPECT_GE(mib, 64u);
    // The upper bound catches a wrong unit: 16 GiB given in bytes would be 17179869184, far above
    // 67108864.
    EXPECT_LT(mib, 64u * 1024 * 1024);

    // Starting at 7 proves that a failing call sets its outputs to 0; null pointers are accepted
    // for the other figures.
    uint64_t total = 7, resident = 7;
    EXPECT_FALSE(CoSystem::getSystemMemoryInfo(&total, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0u, total);
    EXPECT_FALSE(CoSystem::getProcessMemoryInfo(nullptr, &resident));
    EXPECT_EQ(0u, resident);
}

TEST(OsalWindows, TimeHasMillisecondResolutionAndShortSleepsOnlyYield)
{
    // getTime() counts microseconds, so a whole millisecond is a multiple of 1000. Twenty readings
    // make a pass by chance very unlikely.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(0u, CoTime::getTime() % 1000);
    const uint64_t now = CoTime::getTime();
    EXPECT_GT(now, 1500000000ull * 1000000u); // after 2017

    // Zero and negative times must return quickly; the large negative one would wait for weeks if
    // it were taken as unsigned.
    for (int ms : {0, -5, -2147483647}) {
        const auto start = std::chrono::steady_clock::now();
        CoTime::sleepMs(ms);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << ms;
    }
    const auto start = std::chrono::steady_clock::now();
    CoTime::sleepMs(50);
    // Allows 10 ms less than asked for, as the system's timer tick may end a sleep early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

    tm local;
    CoTime::getLocalTime(now, local);
    // tm_year counts from 1900, so 117 is 2017.
    EXPECT_GE(local.tm_year, 117);
}

TEST(OsalWindows, NewUuidValidatesAndEqualsItsUpperCaseForm)
{
    std::string uuid, error;
    ASSERT_TRUE(CoUUID::generate(uuid, error)) << error;
    EXPECT_EQ(36u, uuid.size());
    EXPECT_TRUE(CoUUID::validate(uuid));
    std::string upper = uuid;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(0, CoUUID::compare(uuid.c_str(), upper.c_str()));
    EXPECT_FALSE(CoUUID::validate(uuid.substr(0, 35)));
    // The added null makes 37 characters, which a check that stops at the first null would not
    // notice.
    EXPECT_FALSE(CoUUID::validate(uuid + std::string(1, '\0')));
}

namespace {
void neverCalled(int) {}
} // namespace

// Signal handlers are recorded and nothing is installed: the system's
// handling of each signal stays as it was.
TEST(OsalWindows, SignalHandlersInstallNothing)
{
    {
        CoSignalHandler interrupt(SIGINT, neverCalled);
        CoSignalHandler_SIGPIPE ignoreBrokenPipe(nullptr);
        CoSignalHandlerSafeGuard guard;
        EXPECT_TRUE(CoSignalHandlerSafeGuard::initialized);
    }
    EXPECT_FALSE(CoSignalHandlerSafeGuard::initialized);
    // signal() returns the handler it replaces; SIG_DFL shows that neverCalled was not left in
    // place.
    const auto previous = std::signal(SIGINT, SIG_DFL);
    EXPECT_TRUE(previous == SIG_DFL);
}
