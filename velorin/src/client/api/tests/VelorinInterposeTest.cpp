// A program that carries base-layer code of its own beside
// libvelorinClientAPI.so (as velorin_bg_io_tool does) must not take the
// place of the library's: the library keeps its internals to itself and
// binds its calls to its own functions. This program links the shared
// library only and defines, under their own names, a global of the thread
// manager and the start of networking; the library must go on using its
// own.
#include "VelorinClientAPI.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

std::atomic<int> s_networkInitCalls{0};

} // namespace

// Velorin::CoThreadMgr::_instance: the thread manager's instance, which the
// library sets when it starts its first thread. Were the program's copy
// used, the library would write it here.
void* g_threadMgrInstance __asm__("_ZN7Velorin11CoThreadMgr9_instanceE") = nullptr;

// Velorin::CoNetwork::init() and uninit(): a start that always fails.
// Were these called, VelorinClientInit would report a failure.
bool programNetworkInit() __asm__("_ZN7Velorin9CoNetwork4initEv");
bool programNetworkInit()
{
    ++s_networkInitCalls;
    return false;
}
bool programNetworkUninit() __asm__("_ZN7Velorin9CoNetwork6uninitEv");
bool programNetworkUninit()
{
    ++s_networkInitCalls;
    return false;
}

TEST(VelorinInterposeTest, TheLibraryKeepsItsOwnGlobalsAndFunctions)
{
    ASSERT_TRUE(VelorinClientInit());
    EXPECT_EQ(0, s_networkInitCalls.load());
    // The library started its threads through its own thread manager.
    EXPECT_EQ(nullptr, g_threadMgrInstance);
    EXPECT_TRUE(VelorinClientUninit());
    EXPECT_EQ(0, s_networkInitCalls.load());
    EXPECT_EQ(nullptr, g_threadMgrInstance);
}
