// The local frame socket path and its directory. The directory is checked
// once per process, so each case runs in a forked child with a private
// mount namespace and a tmpfs on the temporary directory (root only).
#include "VelorinDaemonInfo.h"

#include "childProcess.h"

#include "../../../../../common/src/base/fileUtil/tests/mountTestUtil.h"
#include "../../../../../common/src/base/osal/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

const char* const TMP = "/var/tmp";
const char* const DIR = "/var/tmp/quen";

VelorinDaemonInfo localServer(const char* database, int framePort)
{
    VelorinDaemonInfo d;
    d.setDatabase(database);
    d.setFramePort(framePort);
    return d;
}

// Runs setup and the check in a child with a fresh tmpfs on /var/tmp.
void inFreshTmp(const std::function<int()>& body)
{
    // The child's return value carries the outcome, since a gtest failure recorded in a forked
    // process would not reach the parent. A body returns 0 on success and has to keep clear of 77,
    // which is reserved here for a failed mount.
    const int rc = VelorinTest::inChild([&]() -> int {
        // The mount object stays in scope while body runs. Mode 1777 gives the empty file system
        // the usual rights of a shared temporary directory: writable by all, with the sticky bit.
        fileTest::Mount tmp(TMP, "tmpfs", "mode=1777");
        if (!tmp.ok())
            return 77;
        return body();
    });
    // The skip leaves only this helper, so a caller continues after it; in a loop of cases the
    // next case still runs.
    if (rc == 77)
        GTEST_SKIP() << "no private tmpfs";
    EXPECT_EQ(0, rc);
}

class VelorinFrameSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps gtest from running the test body, so no child is forked without
        // root.
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root for a private mount namespace";
    }
};

TEST_F(VelorinFrameSocketTest, FreshDirectoryIsMadeStickyAndOpenToAll)
{
    // With this umask a plain mkdir of mode 01777 would give 01700. The mode check below therefore
    // passes only if the directory gets its full mode in spite of the umask.
    inFreshTmp([] {
        ::umask(077);
        // The capture exists before the first call that may look at the directory, so a warning
        // from that check would be counted by the count() == 0 test below.
        VelorinTest::LogCapture log;
        const VelorinDaemonInfo d = localServer("QUARN", 7550);
        CHILD_CHECK(std::string(d.getFrameMsgQ().c_str()) == "/var/tmp/quen/msgq.vn.QUARN.7550");
        CHILD_CHECK(d.canUseFrameMsgQ());
        struct stat st;
        CHILD_CHECK(::lstat(DIR, &st) == 0);
        CHILD_CHECK(S_ISDIR(st.st_mode));
        // The mask 07777 keeps the permission, set-id and sticky bits and drops the file type,
        // which S_ISDIR has tested separately.
        CHILD_CHECK((st.st_mode & 07777) == 01777);
        CHILD_CHECK(st.st_uid == ::geteuid());
        CHILD_CHECK(log.count() == 0);
        // Other servers share the checked directory.
        CHILD_CHECK(std::string(localServer("ZZ", 7600).getFrameMsgQ().c_str()) ==
                    "/var/tmp/quen/msgq.vn.ZZ.7600");
        return 0;
    });
}

TEST_F(VelorinFrameSocketTest, ExistingDirectoryIsUsedAndNeverChanged)
{
    inFreshTmp([] {
        CHILD_CHECK(::mkdir(DIR, 0750) == 0);
        // The umask can remove bits from the mode given to mkdir, so chmod sets the exact value
        // that is compared at the end.
        CHILD_CHECK(::chmod(DIR, 0750) == 0);
        const VelorinDaemonInfo d = localServer("QUARN", 7550);
        CHILD_CHECK(std::string(d.getFrameMsgQ().c_str()) == "/var/tmp/quen/msgq.vn.QUARN.7550");
        CHILD_CHECK(d.canUseFrameMsgQ());
        struct stat st;
        CHILD_CHECK(::lstat(DIR, &st) == 0);
        CHILD_CHECK((st.st_mode & 07777) == 0750);
        return 0;
    });
}

TEST_F(VelorinFrameSocketTest, SymbolicLinkIsRefused)
{
    inFreshTmp([] {
        CHILD_CHECK(::mkdir("/var/tmp/elsewhere", 0700) == 0);
        // The link's target is a directory of the same user with mode 0700, so neither its owner
        // nor its write rights can explain the refusal; only the link itself can.
        CHILD_CHECK(::symlink("/var/tmp/elsewhere", DIR) == 0);
        VelorinTest::LogCapture log;
        const VelorinDaemonInfo d = localServer("QUARN", 7550);
        // Asking for the path is separate from asking whether it may be used: the path is still
        // returned when the directory is refused.
        CHILD_CHECK(std::string(d.getFrameMsgQ().c_str()) == "/var/tmp/quen/msgq.vn.QUARN.7550");
        CHILD_CHECK(!d.canUseFrameMsgQ());
        CHILD_CHECK(log.has(Velorin::CoMsg::LEVEL_WARN,
                            "Not using the local frame socket directory /var/tmp/quen: it is a symbolic link"));
        struct stat st;
        CHILD_CHECK(::lstat("/var/tmp/elsewhere", &st) == 0);
        // A chmod through the link would land on the target, so its mode is compared as well.
        CHILD_CHECK((st.st_mode & 07777) == 0700);
        return 0;
    });
}

TEST_F(VelorinFrameSocketTest, DirectoryOfAnotherUserIsRefused)
{
    inFreshTmp([] {
        CHILD_CHECK(::mkdir(DIR, 0777) == 0);
        CHILD_CHECK(::chmod(DIR, 0777) == 0);
        // The directory is now wrong in two ways, with a foreign owner and world-writable without
        // the sticky bit. The expected warning names the owner, so that reason takes precedence.
        CHILD_CHECK(::chown(DIR, 4321, 4321) == 0);
        VelorinTest::LogCapture log;
        const VelorinDaemonInfo d = localServer("QUARN", 7550);
        CHILD_CHECK(!d.canUseFrameMsgQ());
        CHILD_CHECK(log.has(Velorin::CoMsg::LEVEL_WARN,
                            "Not using the local frame socket directory /var/tmp/quen: it belongs to another user"));
        struct stat st;
        CHILD_CHECK(::lstat(DIR, &st) == 0);
        CHILD_CHECK((st.st_mode & 07777) == 0777);
        CHILD_CHECK(st.st_uid == 4321);
        return 0;
    });
}

// A directory of root that anybody may write in is used only with the
// sticky bit, which keeps users from replacing each other's socket files.
TEST_F(VelorinFrameSocketTest, DirectoryOpenToAllNeedsTheStickyBit)
{
    struct Case {
        mode_t mode;
        // What decides is the write bit for others (0002) together with the sticky bit (01000).
        // 0703 has the first without the second and is refused; 01703 has both and passes. 0775
        // lets only the group write besides the owner, so it passes without the sticky bit.
        bool usable;
    } cases[] = {{0777, false}, {0703, false}, {01777, true}, {01703, true}, {0775, true}};
    for (const Case& c : cases) {
        // The trace labels the parent's check of the child's exit code. It prints the mode in
        // decimal, so 0777 shows as 511.
        SCOPED_TRACE(c.mode);
        inFreshTmp([&] {
            CHILD_CHECK(::mkdir(DIR, 0700) == 0);
            CHILD_CHECK(::chmod(DIR, c.mode) == 0);
            VelorinTest::LogCapture log;
            CHILD_CHECK(localServer("QUARN", 7550).canUseFrameMsgQ() == c.usable);
            // Comparing with !c.usable tests both directions: the warning must appear for a
            // refused mode and must be absent for an accepted one.
            CHILD_CHECK(log.has(Velorin::CoMsg::LEVEL_WARN,
                                "Not using the local frame socket directory /var/tmp/quen: anybody may replace its "
                                "files (world-writable, not sticky)") == !c.usable);
            struct stat st;
            CHILD_CHECK(::lstat(DIR, &st) == 0);
            CHILD_CHECK((st.st_mode & 07777) == c.mode);
            return 0;
        });
    }
}

TEST_F(VelorinFrameSocketTest, FileInPlaceOfTheDirectoryIsRefused)
{
    inFreshTmp([] {
        // Opening for writing creates an empty regular file under the directory's name, which is
        // all this case needs.
        FILE* f = fopen(DIR, "w");
        CHILD_CHECK(f != nullptr);
        fclose(f);
        const VelorinDaemonInfo d = localServer("QUARN", 7550);
        CHILD_CHECK(!d.canUseFrameMsgQ());
        return 0;
    });
}

TEST_F(VelorinFrameSocketTest, OnlyPlainDatabaseNamesUseTheLocalSocket)
{
    inFreshTmp([] {
        struct Case {
            const char* database;
            // One child serves all names, because the directory stays good and only the name
            // varies. A single dot is accepted, as in "a-b_c.1", but two in a row are not, even
            // inside a name such as "a..b". The last entry holds a two-byte UTF-8 letter.
            bool usable;
        } cases[] = {{"QUARN", true},     {"Orvantis", true}, {"a-b_c.1", true}, {"", false},
                     {"..", false},       {"../x", false},    {"a..b", false},   {"a/b", false},
                     {"/etc/x", false},   {"a b", false},     {"x\n", false},    {"caf\xc3\xa9", false}};
        for (const Case& c : cases) {
            // A plain return replaces CHILD_CHECK here so that the failing name is printed first.
            if (localServer(c.database, 7550).canUseFrameMsgQ() != c.usable) {
                fprintf(stderr, "database '%s'\n", c.database);
                return 1;
            }
        }
        // The path itself is unchanged.
        CHILD_CHECK(std::string(localServer("../x", 1).getFrameMsgQ().c_str()) == "/var/tmp/quen/msgq.vn.../x.1");
        return 0;
    });
}

} // namespace
