// Test helper: runs test cases of the running test binary in a child process
// with an environment of its own, for behaviour that is fixed at load time.
#ifndef VELORIN_TESTS_CHILDPROCESS_H
#define VELORIN_TESTS_CHILDPROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace VelorinTest {

struct ChildResult {
    bool exited = false;  // ended normally (else killed by a signal or timed out)
    int exitCode = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs this binary with --gtest_filter=<filter>. The child's environment is
// ours without the names in `unset`, plus the "NAME=value" texts of `set`.
inline ChildResult runChild(const std::string& filter, const std::vector<std::string>& set,
                            const std::vector<std::string>& unset = {}, int timeoutSeconds = 60) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const std::string& u : unset)
            drop = drop || u == name;
        for (const std::string& s : set)
            drop = drop || s.substr(0, s.find('=')) == name;
        if (!drop)
            env.push_back(entry);
    }
    env.insert(env.end(), set.begin(), set.end());
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string filterArg = "--gtest_filter=" + filter;
    char self[] = "/proc/self/exe";
    char* argv[] = {self, &filterArg[0], nullptr};

    ChildResult result;
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        return result;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        execve(self, argv, envp.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }

    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t deadline = int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + int64_t(timeoutSeconds) * 1000;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    bool timedOut = false;
    while (open > 0) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t left = deadline - (int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
        if (left <= 0) {
            timedOut = true;
            break;
        }
        const int n = poll(fds, 2, static_cast<int>(left));
        if (n < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2 && n > 0; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            char buf[4096];
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& f : fds)
        if (f.fd >= 0)
            close(f.fd);
    if (timedOut)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!timedOut && WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

// Set in the environment of every child started by runChild users, so that a
// child-only test case can tell that it runs inside a child.
inline bool inChild(const char* marker) {
    return getenv(marker) != nullptr;
}

} // namespace VelorinTest

#endif
