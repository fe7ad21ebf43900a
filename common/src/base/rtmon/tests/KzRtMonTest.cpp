/*
 * Checks which monitor the hook ends up with: the null one without the switch or without the
 * plug-in, the plug-in's own when both are there. Hook and environment are process-wide, so tests
 * that use the hook destroy it at their end. The plug-in case runs in a child process and reads
 * the plug-in's counters through its exported functions.
 */
#include "KzRtMon.h"

#include "kzDso.h"
#include "kzDsoMgr.h"

#include "../../compile/tests/childProcess.h"
#include "../../osal/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using Velorin::KzDsoMgr;
using Velorin::KzRtMonAPI;
namespace CoMsg = Velorin::CoMsg;

namespace {

template <typename Fn>
Fn pluginFunction(const char* name)
{
    Velorin::KzDso* dso = KzDsoMgr::getInstance()->getDso("libKZrtmon.so");
    return dso ? reinterpret_cast<Fn>(dso->getSymbol(name)) : nullptr;
}

} // namespace

TEST(KzRtMonTest, WithoutSwitchTheNullMonitorIsUsed)
{
    unsetenv("KZ_RTMON");
    KzRtMonAPI* hook = KzRtMonAPI::Instance();
    EXPECT_EQ(hook, KzRtMonAPI::Instance());
    // No monitor yet: reports go nowhere.
    hook->logUserTSTaskname(1, "before init");
    hook->logUserTS(1, 2, 3, 4, 5);
    hook->dumpTaskNames();
    EXPECT_FALSE(hook->init());
    hook->logUserTSTaskname(1, "after init");
    KzRtMonAPI::Destroy();
}

TEST(KzRtMonTest, SwitchWithoutPluginFallsBackToNullMonitor)
{
    setenv("KZ_RTMON", "1", 1);
    VelorinTest::LogCapture log;
    EXPECT_FALSE(KzRtMonAPI::Instance()->init());
    EXPECT_FALSE(log.has(CoMsg::LEVEL_NOTICE, "rtmon: loading..."));
    KzRtMonAPI::Destroy();
    unsetenv("KZ_RTMON");
}

TEST(KzRtMonTest, PluginIsPickedUpByName)
{
    // The search path must be in the environment before the child starts, as the dynamic loader
    // reads it at start-up. An empty KZ_RTMON is enough for the switch.
    const VelorinTest::ChildResult r = VelorinTest::runChild(
        "KzRtMonInChild.DISABLED_UsesPlugin",
        {{"KZ_RTMON", ""}, {"LD_LIBRARY_PATH", RTMON_PLUGIN_DIR}});
    // A test filter that matches nothing also exits with 0, so the output must show that one test
    // passed.
    EXPECT_TRUE(r.exitedWith(0) && r.output.find("[  PASSED  ] 1 test") != std::string::npos)
        << r.output;
}

TEST(KzRtMonInChild, DISABLED_UsesPlugin)
{
    VelorinTest::LogCapture log;
    KzRtMonAPI* hook = KzRtMonAPI::Instance();
    EXPECT_TRUE(hook->init());
    EXPECT_TRUE(log.has(CoMsg::LEVEL_NOTICE, "rtmon: loading..."));

    auto tasksLogged = pluginFunction<int (*)()>("fakeRtMonTasksLogged");
    auto destroyed = pluginFunction<int (*)()>("fakeRtMonDestroyed");
    auto lastTask = pluginFunction<const char* (*)()>("fakeRtMonLastTask");
    ASSERT_TRUE(tasksLogged && destroyed && lastTask);

    hook->logUserTSTaskname(42, "worker");
    EXPECT_EQ(1, tasksLogged());
    EXPECT_STREQ("42:worker", lastTask());

    // A second init replaces the monitor.
    EXPECT_TRUE(hook->init());
    EXPECT_EQ(1, destroyed());

    // Destroy takes the monitor with it; the next hook has none.
    KzRtMonAPI::Destroy();
    // One monitor went with the second init(), the other with Destroy(): 1 + 1 = 2.
    EXPECT_EQ(2, destroyed());
    KzRtMonAPI::Instance()->logUserTSTaskname(7, "ignored");
    EXPECT_EQ(1, tasksLogged());

    // Without the switch the plug-in stays unused even though it is there.
    unsetenv("KZ_RTMON");
    EXPECT_FALSE(KzRtMonAPI::Instance()->init());
    KzRtMonAPI::Instance()->logUserTSTaskname(8, "null");
    EXPECT_EQ(1, tasksLogged());
    KzRtMonAPI::Destroy();
}
