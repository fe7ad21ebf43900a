// Users and groups. Every case runs in a forked child that has its own mount
// namespace with fixture account files bound over /etc/passwd and
// /etc/group, so lookups are deterministic and identity switches never touch
// the test process. Needs root (skipped otherwise).
#include "CoUser.h"

#include "../../compile/tests/childProcess.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

using Velorin::CoUser;

namespace {

const int ALPHA = 4101;  // member of SHARED
const int BETA = 4102;   // member of SHARED
const int MANY = 4103;   // member of 300 extra groups
const int SHARED = 4200;
const int FIRST_EXTRA_GROUP = 5000;
const int EXTRA_GROUPS = 300;
// A child status reserved for a missing mount namespace. A body that returned 77 itself would be
// reported as skipped, not as failed.
const int SKIP_EXIT = 77;

// Fixture account files in a private temporary directory.
class AccountFiles {
public:
    AccountFiles()
    {
        char tmpl[] = "/tmp/velorin-user-test-XXXXXX";
        const char* d = mkdtemp(tmpl);
        dir_ = d ? d : "";
        // Both streams close when the constructor ends, so the files are complete on disk before a
        // child binds them.
        std::ofstream passwd(passwdPath());
        // Only vtbeta has a password field other than x, which lets the password case tell its
        // record from the rest.
        passwd << "root:x:0:0:root:/root:/bin/sh\n"
               << "vtalpha:x:4101:4101:alpha:/home/vtalpha:/bin/sh\n"
               << "vtbeta:pwbeta:4102:4102:beta:/home/vtbeta:/bin/sh\n"
               << "vtmany:x:4103:4103:many:/home/vtmany:/bin/sh\n";
        std::ofstream group(groupPath());
        // The groups named after users list no members: a user belongs to its own group only
        // through the group id in its passwd line. vtshared is the opposite case, with membership
        // through the list.
        group << "root:x:0:\n"
              << "vtalpha:x:4101:\n"
              << "vtbeta:x:4102:\n"
              << "vtmany:x:4103:\n"
              << "vtshared:x:4200:vtalpha,vtbeta\n";
        // Makes groups 5000 to 5299, all listing vtmany. With its own group 4103 that user is in
        // 301 groups.
        for (int i = 0; i < EXTRA_GROUPS; ++i)
            group << "vtx" << i << ":x:" << FIRST_EXTRA_GROUP + i << ":vtmany\n";
    }
    // In runWithAccounts the child leaves through _exit, so only the parent's copy of the object
    // removes the files, after the child has ended.
    ~AccountFiles()
    {
        unlink(passwdPath().c_str());
        unlink(groupPath().c_str());
        rmdir(dir_.c_str());
    }
    std::string passwdPath() const { return dir_ + "/passwd"; }
    std::string groupPath() const { return dir_ + "/group"; }

private:
    std::string dir_;
};

// Binds the fixture files over the account database in a new mount namespace
// of the calling process.
bool useFixtureAccounts(const AccountFiles& files)
{
    // Must come first: the mounts below then belong to this process's own namespace and vanish
    // with it.
    if (unshare(CLONE_NEWNS) != 0)
        return false;
    // A new namespace starts with the sharing mode of the old one. Without this recursive switch
    // to private, the binds below could spread back to the machine's real /etc.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    return mount(files.passwdPath().c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0 &&
           mount(files.groupPath().c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
}

// Runs body in a forked child with the fixture accounts; the child's exit
// status is the test's verdict.
void runWithAccounts(const std::function<int()>& body)
{
    // The skip returns from this helper only, so a test should put nothing after its call that
    // relies on the body having run.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    AccountFiles files;
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!useFixtureAccounts(files))
            _exit(SKIP_EXIT);
        // _exit keeps the child from returning into the test runner and from running the
        // destructors of objects it shares with the parent. The body's return value becomes the
        // status, and 0 is the passing one.
        _exit(body());
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A crash in the body ends the child by a signal and leaves no exit status to read, so this is
    // checked before WEXITSTATUS is used.
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == SKIP_EXIT)
        GTEST_SKIP() << "cannot make a mount namespace";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Real, effective and saved id, in that order, so Ids{ALPHA, ALPHA, 0} reads as a process acting
// as ALPHA that can still go back to root. Group ids use the same form.
struct Ids {
    uid_t r, e, s;
    bool operator==(const Ids& o) const { return r == o.r && e == o.e && s == o.s; }
};

Ids userIds()
{
    // The saved id is read too, since it alone shows whether a switch can be undone.
    Ids ids;
    getresuid(&ids.r, &ids.e, &ids.s);
    return ids;
}

Ids groupIds()
{
    Ids ids;
    getresgid(&ids.r, &ids.e, &ids.s);
    return ids;
}

std::set<gid_t> supplementaryGroups()
{
    // 512 entries leave room for the 301 groups of vtmany. If getgroups fails it returns -1, and
    // the result is an empty set.
    gid_t list[512];
    int n = getgroups(512, list);
    return std::set<gid_t>(list, list + (n > 0 ? n : 0));
}

std::string home()
{
    const char* h = getenv("HOME");
    // The marker differs from any real path, so an unset HOME cannot pass for an empty one.
    return h ? h : "<unset>";
}

} // namespace

TEST(CoUser, NameAndIdLookups)
{
    runWithAccounts([] {
        std::string s;
        CHILD_CHECK(CoUser::groupIdToName(SHARED, s) && s == "vtshared");
        // No fixture group has id 12345, so the name falls back on the digits. A negative id has
        // no such fallback: it fails and leaves the output alone.
        CHILD_CHECK(CoUser::groupIdToName(12345, s) && s == "12345");
        s = "unchanged";
        CHILD_CHECK(!CoUser::groupIdToName(-7, s) && s == "unchanged");

        // A known name gives its id, and a text made up wholly of digits is taken as the id even
        // when no such group exists, as with 1001. A negative number, digits followed by letters,
        // an empty text and an unknown name all give -1.
        struct {
            const char* text;
            int id;
        } groupNames[] = {{"vtshared", SHARED}, {"root", 0},  {"1001", 1001},  {"-5", -1},
                          {"nosuchgroup", -1},  {"12abc", -1}, {"", -1}};
        for (const auto& c : groupNames)
            CHILD_CHECK(CoUser::groupNameToId(c.text) == c.id);

        CHILD_CHECK(CoUser::userNameToId("vtalpha") == ALPHA);
        CHILD_CHECK(CoUser::userNameToId("nosuchuser") == -1);
        CHILD_CHECK(CoUser::userIdToName(BETA, s) && s == "vtbeta");
        s = "unchanged";
        // Unlike a group id, a user id without a record does not turn into its digits: the call
        // fails and the output stays as it was.
        CHILD_CHECK(!CoUser::userIdToName(4999, s) && s == "unchanged");

        int gid = -1;
        CHILD_CHECK(CoUser::getGroup(BETA, gid) && gid == BETA);
        CHILD_CHECK(CoUser::getGroup("vtalpha", gid) && gid == ALPHA);
        CHILD_CHECK(!CoUser::getGroup(4999, gid));
        CHILD_CHECK(!CoUser::getGroup("nosuchuser", gid));

        // Here the membership comes from the member list of vtshared. The next line covers the
        // other source, the user's own group from its passwd line.
        CHILD_CHECK(CoUser::isMember(ALPHA, SHARED));
        CHILD_CHECK(CoUser::isMember(ALPHA, ALPHA));
        CHILD_CHECK(!CoUser::isMember(ALPHA, BETA));
        CHILD_CHECK(!CoUser::isMember(4999, SHARED));
        CHILD_CHECK(CoUser::isValidUserId(0) && !CoUser::isValidUserId(-1));
        return 0;
    });
}

TEST(CoUser, GroupListsAndUsers)
{
    runWithAccounts([] {
        std::vector<std::string> names;
        CHILD_CHECK(CoUser::getGroups(names, "vtalpha"));
        // The result joins the user's own group with the groups that list it. Comparing sets
        // leaves the order open.
        CHILD_CHECK((std::set<std::string>(names.begin(), names.end()) ==
                     std::set<std::string>{"vtalpha", "vtshared"}));
        // A failed lookup must neither clear the caller's list nor add to it.
        names = {"kept"};
        CHILD_CHECK(!CoUser::getGroups(names, "nosuchuser") && names.size() == 1);

        // More groups than the first guess of 256: the list grows and holds
        // them all, the next call too.
        for (int round = 0; round < 2; ++round) {
            std::vector<int> ids;
            CHILD_CHECK(CoUser::getGroupIDs(ids, "vtmany"));
            // 300 extra groups and the user's own one make 301, so a duplicate or a lost entry
            // shows in the size. The two ends of the range, 5000 and 5299, are checked below.
            CHILD_CHECK(ids.size() == static_cast<size_t>(EXTRA_GROUPS + 1));
            std::set<int> set(ids.begin(), ids.end());
            CHILD_CHECK(set.count(MANY) == 1);
            CHILD_CHECK(set.count(FIRST_EXTRA_GROUP) == 1 && set.count(FIRST_EXTRA_GROUP + EXTRA_GROUPS - 1) == 1);
        }

        // Appends, in database order.
        std::vector<std::string> users = {"first"};
        CHILD_CHECK(CoUser::getUsers(users));
        CHILD_CHECK((users == std::vector<std::string>{"first", "root", "vtalpha", "vtbeta", "vtmany"}));
        return 0;
    });
}

TEST(CoUser, HomeAndPasswordOfRealUser)
{
    runWithAccounts([] {
        std::string s;
        CHILD_CHECK(CoUser::getHomeDir(s) && s == "/root");
        // Only the real id changes. The effective id stays root, which is what allows the later
        // setresuid call, and the lookups that follow must go by the real id.
        CHILD_CHECK(setresuid(BETA, 0, 0) == 0);
        CHILD_CHECK(CoUser::getPassword(s) && s == "pwbeta");
        CHILD_CHECK(CoUser::getHomeDir(s) && s == "/home/vtbeta");
        // A real user without an account record falls back on HOME.
        CHILD_CHECK(setresuid(4999, 0, 0) == 0);
        setenv("HOME", "/from/env", 1);
        CHILD_CHECK(CoUser::getHomeDir(s) && s == "/from/env");
        // HOME stands in for a missing home directory only; a password needs an account record.
        CHILD_CHECK(!CoUser::getPassword(s));
        unsetenv("HOME");
        // With neither a record nor HOME there is nothing left to answer with, so the call fails.
        CHILD_CHECK(!CoUser::getHomeDir(s));
        return 0;
    });
}

TEST(CoUser, TwoIdSwitchIsReversible)
{
    runWithAccounts([] {
        CHILD_CHECK(CoUser::setUser(0, ALPHA));
        // Root survives only in the saved slot, and that is what makes the switch reversible.
        CHILD_CHECK((userIds() == Ids{ALPHA, ALPHA, 0}));
        // The supplementary groups move along with the user ids: SHARED is there because vtshared
        // lists vtalpha.
        CHILD_CHECK(supplementaryGroups().count(SHARED) == 1);
        int id = -1;
        CHILD_CHECK(CoUser::getRealID(id) && id == ALPHA);
        CHILD_CHECK(CoUser::getEffectiveID(id) && id == ALPHA);

        // The kernel lets a process acting as ALPHA take only ids it already holds, so getting to
        // BETA means passing through the saved root id.
        CHILD_CHECK(CoUser::setUser(std::string("vtbeta")));
        CHILD_CHECK((userIds() == Ids{BETA, BETA, 0}));
        CHILD_CHECK(CoUser::setUser(std::string("root")));
        CHILD_CHECK((userIds() == Ids{0, 0, 0}));

        // An unknown name switches nothing.
        CHILD_CHECK(!CoUser::setUser(std::string("nosuchuser")));
        CHILD_CHECK((userIds() == Ids{0, 0, 0}));
        return 0;
    });
}

TEST(CoUser, PushAndPopRestoreTheExactPair)
{
    runWithAccounts([] {
        // Real and effective ids differ: a pop must not make them equal.
        CHILD_CHECK(setresuid(BETA, 0, 0) == 0);
        CHILD_CHECK(CoUser::pushUser(0, ALPHA));
        CHILD_CHECK((userIds() == Ids{ALPHA, ALPHA, 0}));
        // Pushed on top of ALPHA, so the two pops below must undo the switches in reverse order:
        // first back to ALPHA, then to the starting ids.
        CHILD_CHECK(CoUser::pushUser(std::string("vtmany")));
        CHILD_CHECK((userIds() == Ids{MANY, MANY, 0}));
        CHILD_CHECK(CoUser::popUser());
        CHILD_CHECK((userIds() == Ids{ALPHA, ALPHA, 0}));
        CHILD_CHECK(CoUser::popUser());
        // The pair comes back as it was, 4102 real and 0 effective, so both ids have to be
        // remembered, not just one.
        CHILD_CHECK((userIds() == Ids{BETA, 0, 0}));
        return 0;
    });
}

TEST(CoUser, UserGuardRestoresThePairAndHome)
{
    runWithAccounts([] {
        // Ids already in force: nothing switched, HOME still set.
        setenv("HOME", "/elsewhere", 1);
        {
            CoUser::PushUserIdGuard guard(0, 0);
            CHILD_CHECK((userIds() == Ids{0, 0, 0}));
            CHILD_CHECK(home() == "/root");
        }

        CHILD_CHECK(setresuid(BETA, 0, 0) == 0);
        {
            // The form with one id gives the same result as the pair form: real and effective
            // ALPHA, with root kept as the saved id.
            CoUser::PushUserIdGuard guard(ALPHA);
            CHILD_CHECK((userIds() == Ids{ALPHA, ALPHA, 0}));
            CHILD_CHECK(home() == "/home/vtalpha");
            {
                CoUser::PushUserNameGuard byName("vtmany");
                CHILD_CHECK((userIds() == Ids{MANY, MANY, 0}));
                CHILD_CHECK(home() == "/home/vtmany");
            }
            CHILD_CHECK((userIds() == Ids{ALPHA, ALPHA, 0}));
            // The end of the inner guard must bring back HOME as well as the ids, or the outer
            // scope would run as ALPHA with the home of vtmany.
            CHILD_CHECK(home() == "/home/vtalpha");
        }
        CHILD_CHECK((userIds() == Ids{BETA, 0, 0}));
        // HOME is /root although the real id is BETA again, whose home is /home/vtbeta.
        CHILD_CHECK(home() == "/root");

        // Brings the real id back to root, so the next case starts from three equal ids and any
        // switch would show.
        CHILD_CHECK(setresuid(0, 0, 0) == 0);

        // An unknown name switches nothing and undoes nothing.
        {
            // The guard pushed nothing, so its destructor must not pop. A pop without a matching
            // push would stop the process, as the death test below shows.
            CoUser::PushUserNameGuard guard("nosuchuser");
            CHILD_CHECK((userIds() == Ids{0, 0, 0}));
        }
        CHILD_CHECK((userIds() == Ids{0, 0, 0}));
        return 0;
    });
}

TEST(CoUser, GroupSwitchesKeepTheUserIds)
{
    runWithAccounts([] {
        // User and group start with different real ids, 4102 and 4101, so a guard that mixed up
        // the two kinds would be noticed.
        CHILD_CHECK(setresuid(BETA, 0, 0) == 0);
        CHILD_CHECK(setresgid(ALPHA, 0, 0) == 0);
        {
            CoUser::PushGroupIdGuard guard(SHARED);
            CHILD_CHECK((groupIds() == Ids{SHARED, SHARED, 0}));
            CHILD_CHECK((userIds() == Ids{BETA, 0, 0}));
        }
        CHILD_CHECK((groupIds() == Ids{ALPHA, 0, 0}));
        CHILD_CHECK((userIds() == Ids{BETA, 0, 0}));

        // The two-id switch borrows root when the effective user is not root
        // and gives exactly the same user ids back.
        CHILD_CHECK(CoUser::setUser(0, ALPHA));
        CHILD_CHECK(CoUser::setGroup(std::string("vtshared")));
        CHILD_CHECK((groupIds() == Ids{SHARED, SHARED, 0}));
        CHILD_CHECK((userIds() == Ids{ALPHA, ALPHA, 0}));
        // An unknown group name is refused, as an unknown user name is.
        CHILD_CHECK(!CoUser::setGroup(std::string("nosuchgroup")));
        return 0;
    });
}

TEST(CoUser, SetGroupForMembersOnly)
{
    runWithAccounts([] {
        const gid_t before = getegid();
        // -1 asks for no change and counts as success, as does the group already in force.
        CHILD_CHECK(CoUser::setGroup(-1) && getegid() == before);
        CHILD_CHECK(CoUser::setGroup(static_cast<int>(before)) && getegid() == before);
        // As root, any group.
        CHILD_CHECK(CoUser::setGroup(BETA) && getgid() == static_cast<gid_t>(BETA));

        // Not root, not a member: refused.
        CHILD_CHECK(setresgid(ALPHA, ALPHA, ALPHA) == 0);
        // The group ids above had to go first: with all three user ids set to ALPHA the process
        // can no longer choose its groups freely. No saved root id is left to borrow either, so
        // the membership rule decides.
        CHILD_CHECK(setresuid(ALPHA, ALPHA, ALPHA) == 0);
        CHILD_CHECK(!CoUser::setGroup(BETA));
        CHILD_CHECK(getegid() == static_cast<gid_t>(ALPHA));
        return 0;
    });
}

TEST(CoUser, PermanentSwitchSetsGroupsFirstAndCannotReturn)
{
    runWithAccounts([] {
        // No record: refused before anything changes.
        CHILD_CHECK(!CoUser::setUser(4999));
        CHILD_CHECK((userIds() == Ids{0, 0, 0}));

        // Away from root with the two-id switch first: the permanent switch
        // still ends with every id changed.
        CHILD_CHECK(CoUser::pushUser(0, BETA));
        // The form with one id replaces all three ids, the saved one included, unlike the two-id
        // form used just above.
        CHILD_CHECK(CoUser::setUser(ALPHA));
        CHILD_CHECK((userIds() == Ids{ALPHA, ALPHA, ALPHA}));
        CHILD_CHECK((groupIds() == Ids{ALPHA, ALPHA, ALPHA}));
        // The sets must be equal, so a group left over from root or from BETA fails here. Only the
        // own group 4101 and 4200 may remain.
        CHILD_CHECK((supplementaryGroups() == std::set<gid_t>{ALPHA, SHARED}));
        // With no id equal to 0 left, the kernel refuses the way back, and the two-id switch fails
        // for the same reason.
        CHILD_CHECK(setuid(0) != 0);
        CHILD_CHECK(!CoUser::setUser(0, 0));
        // Already that user for good: nothing left to do.
        CHILD_CHECK(CoUser::setUser(ALPHA));
        return 0;
    });
}

TEST(CoUserDeathTest, PopOnEmptyStackStopsTheProcess)
{
    // The statement runs in a child process, so the stop does not end the test run. It needs
    // neither root nor the fixture accounts, as no id is looked up.
    EXPECT_DEATH(CoUser::popUser(), "UIDStack.empty");
}

// Trace levels of KZ_SUID_DEBUG, read at load: checked in a child process.
TEST(CoUserTrace, DISABLED_SwitchInChild)
{
    AccountFiles files;
    if (!useFixtureAccounts(files))
        GTEST_SKIP();
    EXPECT_TRUE(CoUser::setUser(0, ALPHA));
    // Meant to fail: its error line is what the parent looks for in the output.
    EXPECT_FALSE(CoUser::setUser(0, -1));
    // Back to root, so that the leak checker can inspect the process at exit.
    EXPECT_TRUE(CoUser::setUser(0, 0));
    // Linux clears the dumpable flag when the effective id changes and does not set it again on
    // the way back. A leak checker that attaches to the process needs it on.
    prctl(PR_SET_DUMPABLE, 1);
}

TEST(CoUserTrace, LevelsAddIdsAndStack)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    // Each level adds to the one before: ids are printed from level 2 and the stack from level 3.
    // The error line appears from level 1 and is tested apart, by the first character of the
    // level.
    struct {
        const char* level;
        bool ids;
        bool stack;
    } cases[] = {{"0", false, false}, {"1", false, false}, {"2", true, false}, {"3", true, true}};
    for (const auto& c : cases) {
        // The trace level is read at load, so setting it in this process would come too late. Each
        // level needs a newly started program.
        VelorinTest::ChildResult r = VelorinTest::runChild(
            "CoUserTrace.DISABLED_SwitchInChild", {{"KZ_SUID_DEBUG", c.level}, {"KZ_MSG_LEVEL", "debug"}});
        ASSERT_TRUE(r.exitedWith(0)) << r.output;
        // A skipped child also exits with 0, so the skip can be seen only in its output.
        if (r.output.find("[  SKIPPED ]") != std::string::npos)
            GTEST_SKIP() << "cannot make a mount namespace";
        // The comparison works both ways: at levels 0 and 1 the line must be absent. 4101 is
        // ALPHA, and the group stays 0 because the two-id user switch does not touch it.
        EXPECT_EQ(r.output.find("APPLICATION CURRENT REAL USER       UID: 4101, GID: 0") != std::string::npos,
                  c.ids)
            << c.level << "\n" << r.output;
        EXPECT_EQ(r.output.find("APPLICATION CURRENT EFFECTIVE USER  UID: 4101, GID: 0") != std::string::npos,
                  c.ids)
            << c.level;
        EXPECT_EQ(r.output.find("STACK BEGIN") != std::string::npos, c.stack) << c.level;
        EXPECT_EQ(r.output.find("ERROR setting UID (0, -1)") != std::string::npos, c.level[0] != '0')
            << c.level;
    }
}
