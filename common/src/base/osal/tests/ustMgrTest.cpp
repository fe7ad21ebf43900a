/*
 * Checks how ustMgr picks a master among its references, answers time and genlock through it and
 * prints its trace. References are added first, selectBestReference then chooses the master, and
 * getUST and genlocked ask that master. The manager keeps the pointers it is given, and here they
 * point to objects local to a test, so the fixture empties the list around each test. The trace is
 * checked from a child process, since its switch is read at load.
 */
#include "ustMgr.h"

#include "../../compile/tests/childProcess.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace Velorin;

namespace {

// Answers with fixed values, so that each expected result is known. getUST stores the time even
// when it reports failure, so only its return value tells the two apart.
class FakeRef : public ustRef {
public:
    FakeRef(ustRefType kind, UST_t now, bool ok = true, bool locked = false)
        : kind_(kind), now_(now), ok_(ok), locked_(locked)
    {
    }
    bool getUST(UST_t& ust) override
    {
        ust = now_;
        return ok_;
    }
    ustRefType type() override { return kind_; }
    bool genlocked() override { return locked_; }

private:
    ustRefType kind_;
    UST_t now_;
    bool ok_;
    bool locked_;
};

// The manager is process-wide: every test starts from an empty list.
class UstMgrTest : public ::testing::Test {
protected:
    void SetUp() override { mgr().clearReferenceList(); }
    // The references of a test body are already destroyed at this point, so clearing must not call
    // into them.
    void TearDown() override { mgr().clearReferenceList(); }
    static ustMgr& mgr() { return ustMgr::instance(); }
};

TEST_F(UstMgrTest, WithoutMasterNothingIsKnown)
{
    // Starts at 99 to show that getUST without a master sets the time to 0.
    UST_t ust = 99;
    EXPECT_FALSE(mgr().getUST(ust));
    EXPECT_EQ(0u, ust);
    EXPECT_FALSE(mgr().genlocked());
    EXPECT_EQ(nullptr, mgr().getBestReference());
    EXPECT_EQ(&mgr(), &ustMgr::instance());
}

TEST_F(UstMgrTest, MasterSelection)
{
    FakeRef video(UST_REF_VIDEO, 1), gfx(UST_REF_GFX, 2), audio1(UST_REF_AUDIO, 3),
        audio2(UST_REF_AUDIO, 4);
    const struct {
        const char* what;
        std::vector<ustRef*> refs;
        ustRef* master;
    } cases[] = {
        {"first audio wins", {&video, &gfx, &audio1, &audio2}, &audio1},
        {"no audio: first listed", {&gfx, &video}, &gfx},
        {"empty list: none", {}, nullptr},
    };
    for (const auto& c : cases) {
        // Without this the audio references of the first case would still win in the second.
        mgr().clearReferenceList();
        for (ustRef* ref : c.refs) {
            mgr().addReference(ref);
        }
        mgr().selectBestReference();
        EXPECT_EQ(c.master, mgr().getBestReference()) << c.what;
    }
}

TEST_F(UstMgrTest, MasterAnswersTimeAndGenlock)
{
    FakeRef gfx(UST_REF_GFX, 1234, true, true);
    mgr().addReference(&gfx);
    UST_t ust = 0;
    // Adding selects nothing.
    EXPECT_FALSE(mgr().getUST(ust));
    mgr().selectBestReference();
    EXPECT_TRUE(mgr().getUST(ust));
    EXPECT_EQ(1234u, ust);
    EXPECT_TRUE(mgr().genlocked());

    mgr().clearReferenceList();
    EXPECT_FALSE(mgr().getUST(ust));
    EXPECT_EQ(0u, ust);
    EXPECT_FALSE(mgr().genlocked());
}

TEST_F(UstMgrTest, FailingMasterFailsGetUST)
{
    FakeRef broken(UST_REF_AUDIO, 5, false);
    mgr().addReference(&broken);
    mgr().selectBestReference();
    UST_t ust = 0;
    EXPECT_FALSE(mgr().getUST(ust));
}

TEST_F(UstMgrTest, SameReferenceTwiceIsListedTwiceAndRemovedAtOnce)
{
    FakeRef gfx(UST_REF_GFX, 1), audio(UST_REF_AUDIO, 2);
    mgr().addReference(&gfx);
    mgr().addReference(&gfx);
    mgr().addReference(&audio);
    mgr().removeReference(&gfx);
    mgr().selectBestReference();
    EXPECT_EQ(&audio, mgr().getBestReference());
    // An object removed while it is master has to stay alive until the next selection, since the
    // manager still points to it.
    mgr().removeReference(&audio);
    // Removing keeps the master until the next selection.
    EXPECT_EQ(&audio, mgr().getBestReference());
    // This is where a leftover second entry of gfx would show: it would be chosen instead of null.
    mgr().selectBestReference();
    EXPECT_EQ(nullptr, mgr().getBestReference());
    mgr().removeReference(&audio);  // absent: nothing happens
}

// Selection goes by kind and order in the list, so even a reference that cannot tell the time
// becomes master.
TEST_F(UstMgrTest, DefaultReferenceKnowsNothing)
{
    ustRef plain;
    UST_t value = 7;
    EXPECT_FALSE(plain.getUST(value));
    EXPECT_FALSE(plain.grain(value));
    EXPECT_FALSE(plain.genlocked());
    // Without an audio reference a plain one may still be chosen.
    mgr().addReference(&plain);
    mgr().selectBestReference();
    EXPECT_EQ(&plain, mgr().getBestReference());
}

typedef UstMgrTest UstMgrDeathTest;

TEST_F(UstMgrDeathTest, NullReferenceStopsTheProcess)
{
    // The dots stand for whatever quote marks the assertion message puts around ref.
    EXPECT_DEATH(mgr().addReference(nullptr), "Assertion .ref. failed");
    EXPECT_DEATH(mgr().removeReference(nullptr), "Assertion .ref. failed");
}

std::string addressText(const void* p)
{
    std::ostringstream os;
    os << p;
    return os.str();
}

// Runs in a child with KZ_UST_DEBUG set (read at load).
TEST_F(UstMgrTest, DISABLED_TraceChild)
{
    // The times lie on both sides of the 95 given to reportDrift: 100 is reported as late by 5 and
    // 90 as in advance by 5.
    FakeRef video(UST_REF_VIDEO, 100), audio(UST_REF_AUDIO, 90, true, true), broken(UST_REF_GFX, 0, false);
    // The parent cannot know the addresses in this process, so they are printed under a key for it
    // to look up.
    std::cout << "@video=" << addressText(&video) << "\n@audio=" << addressText(&audio)
              << "\n@broken=" << addressText(&broken) << std::endl;
    mgr().addReference(&video);
    mgr().addReference(&audio);
    mgr().selectBestReference();
    UST_t ust = 0;
    mgr().getUST(ust);
    mgr().genlocked();
    mgr().addReference(&broken);
    mgr().reportDrift(95);
    mgr().removeReference(&broken);
    mgr().clearReferenceList();
    mgr().selectBestReference();
}

TEST_F(UstMgrTest, DebugTracePrintsEveryStep)
{
    VelorinTest::ChildResult result =
        VelorinTest::runChild("UstMgrTest.DISABLED_TraceChild", {{"KZ_UST_DEBUG", "1"}});
    ASSERT_TRUE(result.exitedWith(0)) << result.output;
    const std::string& out = result.output;
    auto addr = [&](const std::string& key) {
        // Skips the key and its two marks, @ and =: for video that is 5 + 2 = 7 characters.
        const size_t at = out.find("@" + key + "=") + key.size() + 2;
        return out.substr(at, out.find('\n', at) - at);
    };
    const std::string video = addr("video"), audio = addr("audio"), broken = addr("broken");
    const std::vector<std::string> lines = {
        "USTMgr : Adding reference : " + video + ". Now got 1 references listed\n",
        "USTMgr : Adding reference : " + audio + ". Now got 2 references listed\n",
        "ustMgr : Found best reference\n",
        "USTMgr : Found master reference: " + audio + "\n",
        "USTMgr : getUST returns 90\n",
        "USTMgr : master is genlocked \n",
        " reference " + video + " late by 5\n",
        " reference " + audio + " in advance by 5\n",
        " reference " + broken + " ERROR : Can't getUST \n",
        "USTMgr : Removing reference : " + broken + ". Now got 2 references listed\n",
        "USTMgr : Clearing reference List \n",
        "USTMgr : Can't find master reference\n",
    };
    size_t from = 0;
    for (const std::string& line : lines) {
        const size_t at = out.find(line, from);
        ASSERT_NE(std::string::npos, at) << "missing in order: " << line << "\n" << out;
        // Searching on from the end of the last match enforces the order but allows other output
        // in between.
        from = at + line.size();
    }
}

// Holds only if this process was started without KZ_UST_DEBUG.
TEST_F(UstMgrTest, NoTraceByDefault)
{
    FakeRef audio(UST_REF_AUDIO, 1);
    ::testing::internal::CaptureStdout();
    mgr().addReference(&audio);
    mgr().selectBestReference();
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
}

} // namespace
