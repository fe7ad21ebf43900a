// KzDso on the Win32 loader, with a test library built beside this program.
#include "kzDso.h"
#include "kzDsoMgr.h"

#include "../../compile/tests/winChildProcess.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <stdexcept>
#include <string>

using Velorin::KzDso;
using Velorin::KzDsoMgr;

namespace {

// Must match dsoTestVariant in the test library, since the cast from void* checks nothing.
typedef const char* (*VariantFn)();

// Has no directory: the Win32 loader looks in the program's own directory, where the library is
// built.
const char kLibName[] = "velorinDsoTest.dll";

// The directory of the running program without a trailing separator, to compare with what
// getDsoLocation() returns.
std::string programDir()
{
    char path[MAX_PATH * 4];
    const DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof(path));
    const std::string file(path, n);
    return file.substr(0, file.find_last_of("\\/"));
}

} // namespace

// The error text is copied straight after the failed load, before other calls can change the
// thread's last-error number.
TEST(KzDsoWindows, MissingLibraryGivesNullQuietly)
{
    testing::internal::CaptureStderr();
    KzDso* dso = KzDso::openDso("velorinNoSuchLibrary.dll");
    // ERROR_MOD_NOT_FOUND
    const std::string error = KzDso::getErrorString();
    EXPECT_EQ(nullptr, dso);
    EXPECT_EQ(nullptr, KzDsoMgr::getInstance()->getDso("velorinNoSuchLibrary.dll"));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ("126", error);
    EXPECT_STREQ(".dll", KzDso::getDefaultExtension());
}

TEST(KzDsoWindows, SymbolsAndTheirErrors)
{
    // openDso() hands over ownership, so the test must delete the object itself.
    std::unique_ptr<KzDso> dso(KzDso::openDso(kLibName));
    ASSERT_NE(nullptr, dso);
    EXPECT_STREQ(kLibName, dso->getDsoName());

    EXPECT_EQ(nullptr, dso->getSymbol("noSuchSymbol"));
    // ERROR_PROC_NOT_FOUND
    EXPECT_STREQ("127", KzDso::getErrorString());

    VariantFn fn = reinterpret_cast<VariantFn>(dso->getSymbol("dsoTestVariant"));
    ASSERT_NE(nullptr, fn);
    // The library stays loaded when its object goes.
    dso.reset();
    // This call runs code inside the library, so it works only while the library is still mapped.
    EXPECT_STREQ("plain", fn());
    EXPECT_NE(nullptr, ::GetModuleHandleA(kLibName));
}

TEST(KzDsoWindows, ExceptionsCrossTheLibraryEdge)
{
    // Must match the signature of dsoTestThrow.
    typedef void (*ThrowFn)(const char*);
    std::unique_ptr<KzDso> dso(KzDso::openDso(kLibName));
    ASSERT_NE(nullptr, dso);
    ThrowFn fn = reinterpret_cast<ThrowFn>(dso->getSymbol("dsoTestThrow"));
    ASSERT_NE(nullptr, fn);
    // Two rounds show that a throw and catch across the edge works again after the first one.
    for (const char* what : {"first", "second"}) {
        try {
            fn(what);
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(what, e.what());
        }
    }
    // The library and this program share one C++ run-time.
    EXPECT_NE(nullptr, ::GetModuleHandleA("libstdc++-6.dll"));
}

TEST(KzDsoWindows, ManagerCachesAndLocatesLoadedModules)
{
    KzDsoMgr* mgr = KzDsoMgr::getInstance();
    KzDso* dso = mgr->getDso(kLibName);
    ASSERT_NE(nullptr, dso);
    // Part of the name finds the stored object, so no second load takes place.
    EXPECT_EQ(dso, mgr->getDso("velorinDsoTest"));

    const std::string dir = programDir();
    const size_t lastSeparator = dir.find_last_of("\\/");
    // With "C:\build\out" as the program's directory, this is "out" and the expected location is
    // "C:\build".
    const std::string dirName = dir.substr(lastSeparator + 1);
    struct Case {
        const char* name;
        bool found;
        std::string location;
    } cases[] = {
        {kLibName, true, dir},
        // The program itself is a loaded module too.
        {"dsoMgr_windows_tests.exe", true, dir},
        // A directory name gives the directory that holds it.
        {dirName.c_str(), true, dir.substr(0, lastSeparator)},
        {"libNotLoadedAnywhere", false, "unchanged"},
    };
    for (const Case& c : cases) {
        // Starts from a marker value for each case, so a failed search that wrote to the location
        // would show.
        std::string location = "unchanged";
        EXPECT_EQ(c.found, mgr->getDsoLocation(c.name, location)) << c.name;
        EXPECT_EQ(c.location, location) << c.name;
    }
}

TEST(KzDsoWindows, DebugSwitchPostsTheFailures)
{
    // A child is needed because KZ_DSO_DEBUG is read at program start; setting it in this process
    // would come too late.
    const VelorinTest::WinChildResult r =
        VelorinTest::runTestInChild("KzDsoWindowsChild.DISABLED_FailsLoudly", "KZ_DSO_DEBUG", "1");
    EXPECT_EQ(0, r.exitCode) << r.output;
    // Guards against a filter that matches nothing, which also ends with exit code 0.
    EXPECT_NE(std::string::npos, r.output.find("[  PASSED  ] 1 test")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("Error while loading library velorinNoSuchLibrary.dll: 126"))
        << r.output;
    EXPECT_NE(std::string::npos, r.output.find("Error while getting symbol noSuchSymbol in library "
                                               "velorinDsoTest.dll: 127"))
        << r.output;
}

// The child's half of DebugSwitchPostsTheFailures. Ordinary runs skip it as disabled;
// runTestInChild() passes the flag that enables it. Its two failures post the messages that the
// parent searches for.
TEST(KzDsoWindowsChild, DISABLED_FailsLoudly)
{
    EXPECT_EQ(nullptr, KzDso::openDso("velorinNoSuchLibrary.dll"));
    std::unique_ptr<KzDso> dso(KzDso::openDso(kLibName));
    ASSERT_NE(nullptr, dso);
    EXPECT_EQ(nullptr, dso->getSymbol("noSuchSymbol"));
}
