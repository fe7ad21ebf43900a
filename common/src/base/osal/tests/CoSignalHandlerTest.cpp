// Signal handlers. Dispositions are process-wide, so every case runs in a
// forked child and reports through its exit status.
#include "CoSignalHandler.h"

#include "CoStderrLogger.h"
#include "childProcess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

using Velorin::CoSignalHandler;
using Velorin::CoSignalHandler_SIGPIPE;
using Velorin::CoSignalHandlerSafeGuard;
using VelorinTest::expectChildSucceeds;

namespace {

// Passing a null new action makes sigaction() a pure query, so a check can read the current
// disposition without changing it.
void (*installedHandler(int sig))(int)
{
    struct sigaction current;
    sigaction(sig, nullptr, &current);
    return current.sa_handler;
}

void plainHandler(int) {}

// The fields are volatile sig_atomic_t because a signal handler writes them while the interrupted
// code reads them in its wait loop.
struct Call {
    volatile sig_atomic_t sig = 0;
    volatile sig_atomic_t pid = 0;
    volatile sig_atomic_t code = 0;
    volatile sig_atomic_t count = 0;
};
// Both tables are indexed directly by signal number. With 65 slots, indexes 0 to 64 are valid,
// which covers Linux signal numbers. Having one table per handler shows which of two handlers ran
// for the same signal.
Call firstCalls[65];
Call secondCalls[65];

void record(Call* table, int sig, int pid, int code)
{
    table[sig].sig = sig;
    table[sig].pid = pid;
    table[sig].code = code;
    // The count is raised last, so code that sees it above zero finds the other fields already
    // filled in.
    table[sig].count = table[sig].count + 1;
}

void firstExtended(int sig, int pid, int, int code)
{
    record(firstCalls, sig, pid, code);
}

void secondExtended(int sig, int pid, int, int code)
{
    record(secondCalls, sig, pid, code);
}

} // namespace

TEST(CoSignalHandler, IgnoredSigpipeTurnsWritesToClosedPeersIntoErrors)
{
    expectChildSucceeds([] {
        // Without SIG_IGN the write below would end the child by SIGPIPE, and the EPIPE result
        // could never be looked at.
        CoSignalHandler_SIGPIPE ignore(nullptr);
        CHILD_CHECK(installedHandler(SIGPIPE) == SIG_IGN);
        int fds[2];
        CHILD_CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
        close(fds[1]);
        char byte = 'x';
        CHILD_CHECK(write(fds[0], &byte, 1) == -1 && errno == EPIPE);
        return 0;
    });
}

TEST(CoSignalHandler, HandlerOutlivesItsObject)
{
    // The inner braces destroy each handler object before the check, which proves that the
    // destructor leaves the disposition alone. A null handler installs SIG_IGN; the cast is needed
    // to choose between the plain and the extended constructor.
    expectChildSucceeds([] {
        { CoSignalHandler handler(SIGINT, &plainHandler); }
        CHILD_CHECK(installedHandler(SIGINT) == &plainHandler);
        { CoSignalHandler ignore(SIGINT, static_cast<CoSignalHandler::Handler>(nullptr)); }
        CHILD_CHECK(installedHandler(SIGINT) == SIG_IGN);
        return 0;
    });
}

TEST(CoSignalHandler, ExtendedHandlersGetSignalAndSender)
{
    // The child waits for SIGUSR1 and SIGUSR2 sent by this process.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t parent = getpid();
    // Empties the stdio buffers before the fork, so the child does not inherit pending text that
    // could be printed twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        sigset_t blocked, old;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        sigaddset(&blocked, SIGUSR2);
        // Both signals are blocked before the parent learns that the child is ready. One that
        // arrives between the count test and sigsuspend() then stays pending instead of being
        // missed, and sigsuspend() lets it in while it waits.
        sigprocmask(SIG_BLOCK, &blocked, &old);
        CoSignalHandler replaced(SIGUSR1, &firstExtended);
        // This second registration for SIGUSR1 must replace the first, so
        // firstCalls[SIGUSR1].count has to stay 0.
        CoSignalHandler usr1(SIGUSR1, &secondExtended);
        CoSignalHandler usr2(SIGUSR2, &firstExtended);
        // A null handler keeps the table entry.
        CoSignalHandler keep(SIGUSR2, static_cast<CoSignalHandler::ExtendedHandler>(nullptr));
        char byte = 'r';
        if (write(ready[1], &byte, 1) != 1)
            _exit(2);
        // If a signal never comes, SIGALRM ends the child after 30 seconds, and the parent reports
        // a death by signal instead of waiting forever.
        alarm(30);
        // The loop is needed because sigsuspend() may return after just one of the two signals.
        while (secondCalls[SIGUSR1].count == 0 || firstCalls[SIGUSR2].count == 0)
            sigsuspend(&old);
        int bad = 0;
        bad |= firstCalls[SIGUSR1].count != 0;
        bad |= secondCalls[SIGUSR1].sig != SIGUSR1 || secondCalls[SIGUSR1].pid != parent;
        bad |= secondCalls[SIGUSR1].code != SI_USER;
        bad |= firstCalls[SIGUSR2].sig != SIGUSR2 || firstCalls[SIGUSR2].pid != parent;
        _exit(bad);
    }
    char byte;
    // Blocks until the child has its handlers in place. A signal sent earlier could meet the
    // default action, which ends the process.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    kill(pid, SIGUSR1);
    kill(pid, SIGUSR2);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(ready[0]);
    close(ready[1]);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CoSignalHandler, SafeGuardRestoresDispositions)
{
    expectChildSucceeds([] {
        // SIGINT is ignored before the guard exists, so the guard must bring back SIG_IGN and not
        // simply reset to the default. SIGTERM, untouched before the guard, must return to
        // SIG_DFL.
        CoSignalHandler ignoreInt(SIGINT, static_cast<CoSignalHandler::Handler>(nullptr));
        CHILD_CHECK(!CoSignalHandlerSafeGuard::initialized);
        {
            CoSignalHandlerSafeGuard guard;
            CHILD_CHECK(CoSignalHandlerSafeGuard::initialized);
            CoSignalHandler handler(SIGINT, &plainHandler);
            CoSignalHandler term(SIGTERM, &plainHandler);
            CHILD_CHECK(installedHandler(SIGINT) == &plainHandler);
        }
        // Also passes SIGKILL and SIGSTOP, which cannot be installed.
        CHILD_CHECK(!CoSignalHandlerSafeGuard::initialized);
        CHILD_CHECK(installedHandler(SIGINT) == SIG_IGN);
        CHILD_CHECK(installedHandler(SIGTERM) == SIG_DFL);
        return 0;
    });
}

TEST(CoSignalHandlerDeathTest, RefusedRegistrationStopsTheProcess)
{
    // The kernel refuses a handler for SIGKILL with EINVAL, whose text is "Invalid argument". The
    // logger is created first so that the message reaches stderr, where the death test looks for
    // it.
    EXPECT_DEATH(
        {
            Velorin::CoStderrLogger logger;
            CoSignalHandler handler(SIGKILL, &plainHandler);
        },
        "Could not register signal handler: Invalid argument");
}
