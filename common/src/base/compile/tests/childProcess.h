// Runs test cases of the current test binary in a child process with its own
// environment, so that what a unit reads at load can be tested. Child cases
// are named DISABLED_* so that they only run when asked for here. Checks of
// process-wide state run as a function in a forked child instead.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace VelorinTest {

struct ChildResult {
    int status = -1;      // as from waitpid
    std::string output;   // stdout and stderr together

    bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
    bool killedBy(int sig) const { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }
};

typedef std::vector<std::pair<std::string, std::string>> ChildEnv;

// Runs "<this binary> --gtest_filter=<filter>" with the present environment,
// minus every variable named in unset, plus the given ones.
inline ChildResult runChild(const std::string& filter, const ChildEnv& env = {},
                            const std::vector<std::string>& unset = {})
{
    ChildResult result;

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const auto& u : unset)
            drop = drop || u == name;
        for (const auto& kv : env)
            drop = drop || kv.first == name;
        if (!drop)
            envStrings.push_back(entry);
    }
    for (const auto& kv : env)
        envStrings.push_back(kv.first + "=" + kv.second);
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back(&s[0]);
    envp.push_back(nullptr);

    std::string filterArg = "--gtest_filter=" + filter;
    std::string disabledArg = "--gtest_also_run_disabled_tests";
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, &filterArg[0], &disabledArg[0], nullptr};

    int fds[2];
    if (pipe(fds) != 0)
        return result;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        execve(exe, argv, envp.data());
        _exit(127);
    }
    close(fds[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd p = {fds[0], POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        if (n == 0)
            continue;
        ssize_t got = read(fds[0], buffer, sizeof(buffer));
        if (got <= 0)
            break;
        result.output.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    waitpid(pid, &result.status, 0);
    return result;
}

// Runs body in a forked child (only the calling thread is copied) and returns
// its result (the child's exit status), or -1 when the child did not exit
// normally. The child exits without running exit handlers; an exception out
// of body makes its result 98. The body reports through its result only.
inline int inChild(const std::function<int()>& body)
{
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int rc = 99;
        try {
            rc = body();
        } catch (...) {
            rc = 98;
        }
        std::fflush(nullptr);
        ::_exit(rc);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Runs body in a forked child, which exits with body's result without running
// exit handlers, and expects that result to be 0.
inline void expectChildSucceeds(const std::function<int()>& body)
{
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int rc = body();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(rc);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace VelorinTest

// Inside a child body: fails the child with a line on stderr when cond is
// false.
#define CHILD_CHECK(cond)                                                              \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                                                  \
        }                                                                              \
    } while (0)
