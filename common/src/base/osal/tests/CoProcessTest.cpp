/*
 * Checks process names, capability lists and the dropping of root rights by reading the resulting
 * state back from the system. Names are taken from sleepers that spawnSleeperNamed() starts and
 * reap() ends. Cases that change user ids run inside EXPECT_EXIT, because a process that has given
 * up root cannot take it back; there CHILD_CHECK ends the child with status 1, which the parent
 * sees as a failure. Several of them first imitate a set-user-id program, call
 * dropRootAllowCaps(), then inspect ids and capability sets. The Linux and macOS branches carry
 * different expectations for names and capabilities.
 */
#include "CoProcess.h"

#include "LogCapture.h"

#if defined(VELORIN_PLATFORM_MACSTUB)
#include "macStandin/hooks.h"
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sys/capability.h>
#include <sys/wait.h>
#include <unistd.h>

using Velorin::CoCapability;
using Velorin::CoCapabilityGuard;
using Velorin::CoProcess;
using VelorinTest::LogCapture;
namespace CoMsg = Velorin::CoMsg;

namespace {

// Passed to setresuid() as a bare number, so no account with this id has to exist.
const uid_t kUnprivilegedUid = 65534;

std::vector<int> listOf(const CoCapability& caps)
{
    return caps.getCapabilities();
}

bool capIsSet(cap_flag_t flag, cap_value_t cap)
{
    cap_t state = cap_get_proc();
    // Stays CAP_CLEAR if cap_get_flag() fails, so a failed query reads as not set. cap_get_proc()
    // returns an allocated copy, which cap_free() releases.
    cap_flag_value_t value = CAP_CLEAR;
    cap_get_flag(state, cap, flag, &value);
    cap_free(state);
    return value == CAP_SET;
}

// The calling thread's capability sets as text.
std::string capsText()
{
    cap_t state = cap_get_proc();
    char* text = cap_to_text(state, nullptr);
    std::string result = text ? text : "";
    cap_free(text);
    cap_free(state);
    return result;
}

// Starts /bin/sleep with the given argv[0] and returns once it has been
// exec'd, so that its command line is the new one.
pid_t spawnSleeperNamed(const char* argv0)
{
    int sync[2];
    // The pipe only signals the exec: O_CLOEXEC closes the child's write end when the new program
    // starts, and the parent's read then returns 0. If execl() fails, _exit(127) closes it just
    // the same.
    if (pipe2(sync, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(sync[0]);
        // The second argument becomes argv[0], independent of the file that is run. After 30
        // seconds a sleeper that was not reaped ends by itself.
        execl("/bin/sleep", argv0, "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    // With its own write end still open, the parent would never see the end of the pipe and would
    // hang in read().
    close(sync[1]);
    char c;
    while (read(sync[0], &c, 1) < 0 && errno == EINTR) {
    }
    close(sync[0]);
    return pid;
}

void reap(pid_t pid)
{
    // SIGKILL cannot be caught, so the wait ends soon; waiting also keeps a zombie from being left
    // behind.
    kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// A process id that no process can have: ids stay below pid_max.
pid_t unusedPid()
{
    std::ifstream in("/proc/sys/kernel/pid_max");
    long max = 0;
    in >> max;
    // 4194304 is used when the file is missing or holds no positive number.
    return static_cast<pid_t>(max > 0 ? max : 4194304);
}

// Checks inside a forked child; a failure ends the child with status 1.
#define CHILD_CHECK(cond)                                                        \
    do {                                                                         \
        if (!(cond)) {                                                           \
            fprintf(stderr, "child check failed at line %d: %s\n", __LINE__, #cond); \
            _exit(1);                                                            \
        }                                                                        \
    } while (0)

// A macro and not a function, since GTEST_SKIP must return from the test case itself.
#define REQUIRE_ROOT()                                                           \
    do {                                                                         \
        if (geteuid() != 0)                                                      \
            GTEST_SKIP() << "needs root to change user ids";                     \
    } while (0)

// Makes the forked child look like a program installed set-user-id root and
// started by an ordinary user.
void becomeSetUidRootProgram()
{
    // Real id 65534, effective and saved id 0: the ids the kernel gives such a program. The call
    // needs root, and a failure ends the process.
    CHILD_CHECK(setresuid(kUnprivilegedUid, 0, 0) == 0);
}

void expectIdsAll(uid_t uid)
{
    uid_t r, e, s;
    CHILD_CHECK(getresuid(&r, &e, &s) == 0);
    // The saved id counts too: a 0 left there would let the process become root again.
    CHILD_CHECK(r == uid && e == uid && s == uid);
}

} // namespace

TEST(CoProcessTest, IdIsGivenIdOrCurrentProcess)
{
    pid_t id = -1;
    EXPECT_TRUE(CoProcess().getId(id));
    EXPECT_EQ(getpid(), id);
    // An id of 0 stands for the current process, the same as no id.
    EXPECT_TRUE(CoProcess(0).getId(id));
    EXPECT_EQ(getpid(), id);
    EXPECT_TRUE(CoProcess(4321).getId(id));
    EXPECT_EQ(4321, id);
    EXPECT_EQ(getpid(), CoProcess::getCurrentProcessId());
    EXPECT_EQ(getpid(), CoProcess().getProcessId());
    EXPECT_EQ(4321, CoProcess(4321).getProcessId());
}

#if defined(VELORIN_PLATFORM_LINUX)
// Linux names and capability sets (the macOS build's follow).
TEST(CoProcessTest, NameIsProgramPathAfterLastSlash)
{
    struct Case {
        const char* argv0;
        const char* name;
    } const cases[] = {
        {"/usr/bin/tool", "tool"},
        {"tool", "tool"},
        {"./bin/tool", "tool"},
        {"/opt/dir/", ""},
    };
    for (const Case& c : cases) {
        const pid_t pid = spawnSleeperNamed(c.argv0);
        ASSERT_GT(pid, 0);
        // The preset value tells an empty name that was written, as for /opt/dir/, from a name
        // that was not touched.
        std::string name = "unchanged";
        const bool ok = CoProcess(pid).getName(name);
        // The sleeper must live until getName() has read its command line, and is reaped before
        // the checks report.
        reap(pid);
        EXPECT_TRUE(ok) << c.argv0;
        EXPECT_EQ(c.name, name) << c.argv0;
    }

    std::string self;
    ASSERT_TRUE(CoProcess().getName(self));
    EXPECT_EQ("osal_process_tests", self);
}

TEST(CoProcessTest, NameOfMissingProcessPostsOpenError)
{
    LogCapture log;
    const pid_t pid = unusedPid();
    std::string name;
    EXPECT_FALSE(CoProcess(pid).getName(name));
    const std::string expected = "Could not open '/proc/" + std::to_string(pid) +
                                 "/cmdline': " + strerror(ENOENT) + ".";
    EXPECT_TRUE(log.has(CoMsg::LEVEL_ERROR, expected));
}

TEST(CoCapabilityTest, GroupsAppendInOrderAndAdjacentRepeatsCollapse)
{
    EXPECT_EQ((std::vector<int>{CAP_DAC_OVERRIDE, CAP_SYS_RAWIO, CAP_NET_RAW}),
              listOf(CoCapability().addTapeDevice().addRawSocket()));
    // The same list in numbers: addTapeDevice() appends 1 and 17, addRawSocket() appends 13. In
    // the next line the second 23 directly follows the first and is dropped.
    EXPECT_EQ((std::vector<int>{1, 17, 13}), listOf(CoCapability().addTapeDevice().addRawSocket()));
    EXPECT_EQ((std::vector<int>{23}), listOf(CoCapability().addRealTimeThread().addRealTimeThread()));
    EXPECT_EQ((std::vector<int>{6}), listOf(CoCapability().addSetGroupId()));
    // Only adjacent repeats go: the list is not sorted.
    EXPECT_EQ((std::vector<int>{1, 17, 1, 17}), listOf(CoCapability().addTapeDevice().addTapeDevice()));
    EXPECT_TRUE(listOf(CoCapability()).empty());
}

TEST(CoCapabilityTest, CopiesAreIndependent)
{
    CoCapability original;
    original.addRawSocket();
    CoCapability copy(original);
    CoCapability assigned;
    assigned.addSetGroupId();
    assigned = original;
    // Changed only after both copies were taken, so a shared list would show up as 23 in them.
    original.addRealTimeThread();
    EXPECT_EQ((std::vector<int>{13}), listOf(copy));
    EXPECT_EQ((std::vector<int>{13}), listOf(assigned));
    EXPECT_EQ((std::vector<int>{13, 23}), listOf(original));

    CoCapability& self = assigned;
    // Self-assignment through a reference must keep the list, so the operator may not clear its
    // target before copying.
    assigned = self;
    EXPECT_EQ((std::vector<int>{13}), listOf(assigned));
}

TEST(CoProcessCapsTest, RootNeedsNoCapabilities)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs an effective user id of 0";
    LogCapture log;
    // Compared before and after, not with a fixed value, because root in a container may lack this
    // capability.
    const bool rawBefore = capIsSet(CAP_EFFECTIVE, CAP_NET_RAW);
    EXPECT_TRUE(CoProcess::setCaps(CoCapability().addRawSocket()));
    EXPECT_TRUE(CoProcess::clearCaps(CoCapability().addRawSocket()));
    EXPECT_EQ(rawBefore, capIsSet(CAP_EFFECTIVE, CAP_NET_RAW));
    EXPECT_TRUE(log.has(CoMsg::LEVEL_DEBUG, "Running as root so no need to set caps"));
    EXPECT_TRUE(log.has(CoMsg::LEVEL_DEBUG, "Running as root so no need to clear caps"));
}

#else
// macOS: the name is the kernel's command name (the executable's file name,
// at most 16 characters), and there are no capability sets.

TEST(CoProcessTest, NameIsTheExecutablesNameCutTo16Characters)
{
    // argv[0] plays no part here: each of these names still reads back as sleep.
    for (const char* argv0 : {"/usr/bin/tool", "tool", "/opt/dir/"}) {
        const pid_t pid = spawnSleeperNamed(argv0);
        ASSERT_GT(pid, 0);
        std::string name = "unchanged";
        const bool ok = CoProcess(pid).getName(name);
        reap(pid);
        EXPECT_TRUE(ok) << argv0;
        EXPECT_EQ("sleep", name) << argv0;
    }

    std::string self;
    ASSERT_TRUE(CoProcess().getName(self));
    EXPECT_EQ(std::string("osal_process_tests").substr(0, 16), self);
}

TEST(CoProcessTest, NameOfMissingProcessOrFailedQueryIsAnError)
{
    const pid_t pid = unusedPid();
    {
        LogCapture log;
        std::string name = "unchanged";
        EXPECT_FALSE(CoProcess(pid).getName(name));
        // A failed lookup leaves the caller's string alone.
        EXPECT_EQ("unchanged", name);
        EXPECT_TRUE(log.has(CoMsg::LEVEL_ERROR, "Could not retrieve process info for '" + std::to_string(pid) + "'."));
    }
#if defined(VELORIN_PLATFORM_MACSTUB)
    // Makes the query itself fail with EPERM. Unlike for the missing process above, the message
    // then carries the error text.
    MacStandin::failCalls("sysctl 1 14 1 ", EPERM);
    LogCapture log;
    std::string name;
    EXPECT_FALSE(CoProcess().getName(name));
    // Must be undone before the next case, or its lookups could fail as well.
    MacStandin::clearFailures();
    EXPECT_TRUE(log.has(CoMsg::LEVEL_ERROR, "Could not retrieve process info for '" + std::to_string(getpid()) +
                                                "': " + strerror(EPERM) + "."));
#endif
}

TEST(CoCapabilityTest, SetsCarryNothingAndChangeNothing)
{
    CoCapability caps;
    caps.addTapeDevice().addRealTimeThread().addSetGroupId().addRawSocket();
    CoCapability copy(caps);
    copy = caps;
    EXPECT_TRUE(listOf(copy).empty());
    EXPECT_TRUE(CoProcess::setCaps(caps));
    EXPECT_TRUE(CoProcess::clearCaps(caps));
    CoCapabilityGuard guard(caps);
    guard.setCapability(CoCapability().addRawSocket());
}

// dropRootAllowCaps in a forked child: (real, effective) before and after.
TEST(CoProcessCapsTest, DropRootBecomesTheRealUser)
{
    REQUIRE_ROOT();
    struct Case {
        uid_t real, effective, realAfter, effectiveAfter;
    } const cases[] = {
        {1000, 0, 1000, 1000},
        {0, 0, 0, 0},
        {1000, 1000, 1000, 1000},
    };
    // Each case sets its ids inside the EXPECT_EXIT child, so the test process stays root for the
    // next one. With real 1000 and effective 0, both end at 1000; with real 0, nothing changes.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.real) + "/" + std::to_string(c.effective));
        EXPECT_EXIT(
            {
                CHILD_CHECK(setresuid(c.real, c.effective, 0) == 0);
                CoProcess::dropRootAllowCaps(CoCapability().addRawSocket());
                CHILD_CHECK(getuid() == c.realAfter);
                CHILD_CHECK(geteuid() == c.effectiveAfter);
                _exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}
#endif // VELORIN_PLATFORM_LINUX

TEST(CoProcessCapsTest, ProcessStartedByRootKeepsRunningAsRoot)
{
    REQUIRE_ROOT();
    // Status 2 means the real id is not 0, which REQUIRE_ROOT does not check. The real id
    // separates this case from a set-user-id program: here dropRootAllowCaps() must leave ids and
    // capability sets as they are.
    EXPECT_EXIT(
        {
            if (getuid() != 0)
                _exit(2);
            const std::string before = capsText();
            CoProcess::dropRootAllowCaps(CoCapability().addRawSocket());
            expectIdsAll(0);
            CHILD_CHECK(capsText() == before);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(CoProcessCapsTest, DropWithoutCapabilitiesOnlyDropsRoot)
{
    REQUIRE_ROOT();
    // With an empty set nothing is kept. The failing setuid(0) shows that neither a saved id of 0
    // nor CAP_SETUID is left to get root back.
    EXPECT_EXIT(
        {
            becomeSetUidRootProgram();
            CoProcess::dropRootAllowCaps(CoCapability());
            expectIdsAll(kUnprivilegedUid);
            CHILD_CHECK(!capIsSet(CAP_PERMITTED, CAP_NET_RAW));
            CHILD_CHECK(!capIsSet(CAP_EFFECTIVE, CAP_SETUID));
            CHILD_CHECK(setuid(0) != 0);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

#if defined(VELORIN_PLATFORM_LINUX)
TEST(CoProcessCapsTest, DropKeepsChosenCapabilitiesPermittedOnly)
{
    REQUIRE_ROOT();
    // The drop leaves the chosen capabilities permitted but not effective, so they do nothing
    // until setCaps() raises them. In the last block one of two requested capabilities is not
    // permitted; the call fails as a whole, and CAP_NET_RAW, which alone would be allowed, stays
    // down too.
    EXPECT_EXIT(
        {
            becomeSetUidRootProgram();
            CoProcess::dropRootAllowCaps(CoCapability().addRawSocket().addRealTimeThread());
            expectIdsAll(kUnprivilegedUid);
            for (cap_value_t cap : {CAP_NET_RAW, CAP_SYS_NICE}) {
                CHILD_CHECK(capIsSet(CAP_PERMITTED, cap));
                CHILD_CHECK(!capIsSet(CAP_EFFECTIVE, cap));
            }
            // What the drop itself needed is gone.
            for (cap_value_t cap : {CAP_SETUID, CAP_SETPCAP, CAP_DAC_OVERRIDE}) {
                CHILD_CHECK(!capIsSet(CAP_PERMITTED, cap));
                CHILD_CHECK(!capIsSet(CAP_EFFECTIVE, cap));
            }

            // Permitted ones can be raised and lowered again.
            CHILD_CHECK(CoProcess::setCaps(CoCapability().addRawSocket()));
            CHILD_CHECK(capIsSet(CAP_EFFECTIVE, CAP_NET_RAW));
            CHILD_CHECK(!capIsSet(CAP_EFFECTIVE, CAP_SYS_NICE));
            CHILD_CHECK(CoProcess::clearCaps(CoCapability().addRawSocket()));
            CHILD_CHECK(!capIsSet(CAP_EFFECTIVE, CAP_NET_RAW));

            // Others cannot: the failure is reported and nothing changes.
            {
                LogCapture log;
                CHILD_CHECK(!CoProcess::setCaps(CoCapability().addRawSocket().addSetGroupId()));
                CHILD_CHECK(log.has(CoMsg::LEVEL_ERROR, std::string("Cannot set capabilities: ") +
                                                            strerror(EPERM)));
                CHILD_CHECK(!capIsSet(CAP_EFFECTIVE, CAP_NET_RAW));
                CHILD_CHECK(!capIsSet(CAP_EFFECTIVE, CAP_SETGID));
            }
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(CoProcessCapsTest, EmptySetsChangeNothing)
{
    REQUIRE_ROOT();
    // The child gives up root first, because as root the calls take a different path. setCaps()
    // warns about an empty set, clearCaps() is silent: the log count stays at 1.
    EXPECT_EXIT(
        {
            CHILD_CHECK(setresuid(kUnprivilegedUid, kUnprivilegedUid, kUnprivilegedUid) == 0);
            LogCapture log;
            CHILD_CHECK(CoProcess::setCaps(CoCapability()));
            CHILD_CHECK(log.count() == 1);
            CHILD_CHECK(log.has(CoMsg::LEVEL_WARN, "No capabilities to set"));
            CHILD_CHECK(CoProcess::clearCaps(CoCapability()));
            CHILD_CHECK(log.count() == 1);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(CoCapabilityGuardTest, RaisesForScopeAndRefusesSecondSet)
{
    REQUIRE_ROOT();
    // The first guard raises CAP_NET_RAW and refuses a second set. CAP_SYS_NICE is then raised by
    // a direct setCaps(), and when the guard ends it lowers only its own capability, which stays
    // permitted and can be raised again. The second guard starts empty, so its first
    // setCapability() is accepted.
    EXPECT_EXIT(
        {
            becomeSetUidRootProgram();
            CoProcess::dropRootAllowCaps(CoCapability().addRawSocket().addRealTimeThread());
            {
                CoCapabilityGuard guard(CoCapability().addRawSocket());
                CHILD_CHECK(capIsSet(CAP_EFFECTIVE, CAP_NET_RAW));

                LogCapture log;
                guard.setCapability(CoCapability().addRealTimeThread());
                CHILD_CHECK(log.has(CoMsg::LEVEL_ERROR,
                                    "Setting capabilities is only allowed once per capability guard"));
                CHILD_CHECK(capIsSet(CAP_EFFECTIVE, CAP_NET_RAW));
                CHILD_CHECK(!capIsSet(CAP_EFFECTIVE, CAP_SYS_NICE));

                // Raised outside the guard: the guard must not lower it.
                CHILD_CHECK(CoProcess::setCaps(CoCapability().addRealTimeThread()));
            }
            CHILD_CHECK(!capIsSet(CAP_EFFECTIVE, CAP_NET_RAW));
            CHILD_CHECK(capIsSet(CAP_EFFECTIVE, CAP_SYS_NICE));
            CHILD_CHECK(capIsSet(CAP_PERMITTED, CAP_NET_RAW));

            {
                // A guard without a set raises nothing and may take one later.
                CoCapabilityGuard guard;
                CHILD_CHECK(!capIsSet(CAP_EFFECTIVE, CAP_NET_RAW));
                guard.setCapability(CoCapability().addRawSocket());
                CHILD_CHECK(capIsSet(CAP_EFFECTIVE, CAP_NET_RAW));
            }
            CHILD_CHECK(!capIsSet(CAP_EFFECTIVE, CAP_NET_RAW));
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif // VELORIN_PLATFORM_LINUX
