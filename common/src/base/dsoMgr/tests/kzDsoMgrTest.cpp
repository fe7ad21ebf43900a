/*
 * Loads a small test library through KzDsoMgr and checks caching, failures, locations and the
 * environment switches. Tests in one process share the manager and its list, so each loads what it
 * needs through getDso() and gets the cached object if it is there. The switches are read at
 * program start, so their tests run a DISABLED_ case in a child process through passesInChild().
 */
#include "kzDso.h"
#include "kzDsoMgr.h"

#include "../../compile/tests/childProcess.h"

#include <gtest/gtest.h>

#include <string>

using Velorin::KzDso;
using Velorin::KzDsoMgr;

namespace {

// Must match the signature of dsoTestVariant in the test library; the cast in variantOf() is not
// checked.
typedef const char* (*VariantFn)();

const std::string kLibPath = DSO_TEST_LIB;

// Gives the directory without a trailing '/', the form that getDsoLocation() returns.
std::string dirOf(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

std::string variantOf(KzDso* dso)
{
    VariantFn fn = reinterpret_cast<VariantFn>(dso->getSymbol("dsoTestVariant"));
    return fn ? fn() : "<none>";
}

// Runs one disabled test case of this binary in a child with its own
// environment and tells whether it ran and passed.
::testing::AssertionResult passesInChild(const std::string& test, const VelorinTest::ChildEnv& env,
                                         std::string* output = nullptr)
{
    const VelorinTest::ChildResult r = VelorinTest::runChild(test, env);
    if (output)
        *output = r.output;
    // Exit code 0 is not enough: a filter that matches no test also exits 0.
    if (r.exitedWith(0) && r.output.find("[  PASSED  ] 1 test") != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "child " << test << ":\n" << r.output;
}

} // namespace

TEST(KzDsoMgrTest, LoadsOnceAndFindsLoadedLibraryByPartOfItsName)
{
    KzDsoMgr* mgr = KzDsoMgr::getInstance();
    ASSERT_EQ(mgr, KzDsoMgr::getInstance());
    KzDso* dso = mgr->getDso(kLibPath.c_str());
    ASSERT_NE(nullptr, dso);
    EXPECT_EQ(kLibPath, dso->getDsoName());
    EXPECT_EQ(dso, mgr->getDso(kLibPath.c_str()));
    // Part of the file name is enough, because the manager compares with strstr.
    EXPECT_EQ(dso, mgr->getDso("velorinDsoTest"));
    EXPECT_EQ("plain", variantOf(dso));
    EXPECT_EQ(nullptr, dso->getSymbol("noSuchSymbol"));
}

TEST(KzDsoMgrTest, LibraryThatCannotLoadGivesNullEveryTime)
{
    KzDsoMgr* mgr = KzDsoMgr::getInstance();
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, mgr->getDso("/nonexistent/libnothing.so"));
    // The second call goes to the loader again, as the manager does not store failures.
    EXPECT_EQ(nullptr, mgr->getDso("/nonexistent/libnothing.so"));
    // Without KZ_DSO_DEBUG failures print nothing.
    EXPECT_EQ("", testing::internal::GetCapturedStderr());

    // Fails once more right before the reason is read, because dlerror() reports the latest
    // failure.
    EXPECT_EQ(nullptr, KzDso::openDso("/nonexistent/libnothing.so"));
    const char* reason = KzDso::getErrorString();
    ASSERT_NE(nullptr, reason);
    EXPECT_NE(std::string::npos, std::string(reason).find("libnothing.so"));

    // A name that does not fit the name buffer is refused, not cut.
    const std::string tooLong = kLibPath + std::string(5000, '/');
    // No stored name can contain this longer one, so the request gets past the list and reaches
    // the length check.
    EXPECT_EQ(nullptr, mgr->getDso(tooLong.c_str()));
    EXPECT_STREQ(".so", KzDso::getDefaultExtension());
}

TEST(KzDsoMgrTest, LocationIsTheDirectoryOfAMappedLibrary)
{
    KzDsoMgr* mgr = KzDsoMgr::getInstance();
    // The library must be mapped before its location can be found.
    ASSERT_NE(nullptr, mgr->getDso(kLibPath.c_str()));
    const std::string libDir = dirOf(kLibPath);

    std::string location;
    EXPECT_TRUE(mgr->getDsoLocation("libvelorinDsoTest.so", location));
    EXPECT_EQ(libDir, location);

    // A directory name gives the directory that holds it.
    const std::string dirName = libDir.substr(libDir.rfind('/') + 1);
    EXPECT_TRUE(mgr->getDsoLocation(dirName.c_str(), location));
    EXPECT_EQ(dirOf(libDir), location);

    location = "unchanged";
    EXPECT_FALSE(mgr->getDsoLocation("libNotMappedAnywhere", location));
    EXPECT_EQ("unchanged", location);
    // Text of the address and permission columns is not a path.
    EXPECT_FALSE(mgr->getDsoLocation("r-xp", location));
    EXPECT_EQ("unchanged", location);
}

TEST(KzDsoMgrTest, SecondManagerStopsTheProcess)
{
    // The statement runs in a child process. getInstance() comes first so that the second
    // constructor finds _instance set. The expected text is the spelling of the KZ_ASSERT
    // condition, so rewording that condition breaks this test.
    EXPECT_DEATH(
        {
            KzDsoMgr::getInstance();
            KzDsoMgr second;
        },
        "_instance == __null");
}

TEST(KzDsoMgrTest, InstrumentedVariantsWhenAsked)
{
    EXPECT_TRUE(passesInChild("KzDsoMgrInChild.DISABLED_LoadsInstrumentedVariant",
                              {{"KZ_USE_PURE_DSO", "1"}}));
}

TEST(KzDsoMgrInChild, DISABLED_LoadsInstrumentedVariant)
{
    KzDso* dso = KzDsoMgr::getInstance()->getDso(kLibPath.c_str());
    ASSERT_NE(nullptr, dso);
    // The stored name is the one that was loaded, with the suffix.
    EXPECT_EQ(kLibPath + ".pure", dso->getDsoName());
    EXPECT_EQ("pure", variantOf(dso));
}

TEST(KzDsoMgrTest, DebugSwitchReportsFailures)
{
    std::string err;
    // The empty value still switches debugging on: the code tests whether the variable exists, not
    // what it holds.
    EXPECT_TRUE(passesInChild("KzDsoMgrInChild.DISABLED_FailsLoudly", {{"KZ_DSO_DEBUG", ""}}, &err));
    EXPECT_NE(std::string::npos, err.find("DSO Error: /nonexistent/libnothing.so")) << err;
    EXPECT_NE(std::string::npos, err.find("DSO Symbol Error: ")) << err;
    EXPECT_NE(std::string::npos, err.find("noSuchSymbol")) << err;
}

// Its failures produce the messages that DebugSwitchReportsFailures looks for in the child's
// output.
TEST(KzDsoMgrInChild, DISABLED_FailsLoudly)
{
    EXPECT_EQ(nullptr, KzDsoMgr::getInstance()->getDso("/nonexistent/libnothing.so"));
    KzDso* dso = KzDsoMgr::getInstance()->getDso(kLibPath.c_str());
    ASSERT_NE(nullptr, dso);
    EXPECT_EQ(nullptr, dso->getSymbol("noSuchSymbol"));
}
