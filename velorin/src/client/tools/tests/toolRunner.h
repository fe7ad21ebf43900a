// Runs the console tools as child processes for tests: standard input
// given, standard output and error captured apart, exit status kept. Every
// wait is bounded; a tool still running at its deadline is killed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace VelorinTest {

struct ToolResult {
    int status = -1;   // as from waitpid
    std::string out;   // standard output
    std::string err;   // standard error
    bool timedOut = false;
    // False for a tool that was killed by a signal, and for the initial -1, which does not decode
    // as a normal exit.
    bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
    std::string describe() const
    {
        return "status " + std::to_string(status) + (timedOut ? " (killed at its deadline)" : "") + "\n--- out\n" +
               out + "\n--- err\n" + err;
    }
};

// The directory of the running test program, where the tools are built.
inline std::string toolPath(const std::string& name)
{
    char buffer[4096];
    // readlink adds no terminating zero, so the length it returns bounds the string. If it fails,
    // self is empty, rfind gives npos, npos + 1 wraps to 0 and the bare name is returned.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string self = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    return self.substr(0, self.rfind('/') + 1) + name;
}

// A tool started with its input written to a file, so that writing it can
// never block.
class RunningTool {
public:
    RunningTool(const std::string& name, const std::vector<std::string>& args, const std::string& input = std::string(),
                const std::vector<std::pair<std::string, std::string>>& env = {})
    {
        char inputPath[] = "/tmp/velorin-tool-input.XXXXXX";
        const int inputFd = mkstemp(inputPath);
        if (inputFd < 0)
            return;
        // The name goes at once, while the open descriptor keeps the contents; nothing is left
        // behind in /tmp however the test ends.
        unlink(inputPath);
        size_t done = 0;
        // write may take less than it was offered, so the loop goes on from where it stopped.
        while (done < input.size()) {
            const ssize_t w = write(inputFd, input.data() + done, input.size() - done);
            if (w <= 0)
                break;
            done += static_cast<size_t>(w);
        }
        // The child shares this descriptor's file offset. Without the rewind it would start at the
        // end and see empty input.
        lseek(inputFd, 0, SEEK_SET);

        std::vector<std::string> argStrings;
        argStrings.push_back(toolPath(name));
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        // Pointers are taken only when argStrings is complete, because growing the vector could
        // move the strings. The same holds for envStrings and envp below.
        std::vector<char*> argv;
        for (std::string& s : argStrings)
            argv.push_back(&s[0]);
        argv.push_back(nullptr);
        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            const std::string key = entry.substr(0, entry.find('='));
            bool replaced = false;
            // An inherited entry whose key is given in env is left out, so the tool sees one
            // value: with A=0 inherited and A given as 1, only A=1 is passed.
            for (const auto& kv : env)
                replaced = replaced || kv.first == key;
            if (!replaced)
                envStrings.push_back(entry);
        }
        for (const auto& kv : env)
            envStrings.push_back(kv.first + "=" + kv.second);
        std::vector<char*> envp;
        for (std::string& s : envStrings)
            envp.push_back(&s[0]);
        envp.push_back(nullptr);

        int outPipe[2], errPipe[2];
        // Close-on-exec keeps these descriptors out of any other program started meanwhile, which
        // could hold a write end open and delay the end of output. The copies made by dup2 lack
        // the flag and survive the exec.
        if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
            close(inputFd);
            return;
        }
        pid_ = fork();
        // All strings were prepared before the fork, so the child makes only system calls that are
        // allowed there even if the parent has several threads.
        if (pid_ == 0) {
            dup2(inputFd, STDIN_FILENO);
            dup2(outPipe[1], STDOUT_FILENO);
            dup2(errPipe[1], STDERR_FILENO);
            execve(argv[0], argv.data(), envp.data());
            // Reached only if execve fails. _exit leaves out the parent's exit handlers and
            // buffered output, which the child has as copies.
            _exit(127);
        }
        close(inputFd);
        // While this process held a write end, reading would never come to the end of the stream.
        close(outPipe[1]);
        close(errPipe[1]);
        out_ = outPipe[0];
        err_ = errPipe[0];
    }

    ~RunningTool()
    {
        // A tool that was never finished is killed and reaped here, so it leaves neither a running
        // process nor a zombie.
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
        if (err_ >= 0)
            close(err_);
    }

    // A copy would kill the same process and close the same descriptors a second time.
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int sig) const
    {
        if (pid_ > 0)
            kill(pid_, sig);
    }

    // Reads what is there until the time has passed (the tool goes on).
    void readFor(std::chrono::milliseconds time) { collect(std::chrono::steady_clock::now() + time, false); }

    // Reads until the tool ends or the time-out, then reaps it.
    ToolResult finish(std::chrono::seconds timeout = std::chrono::seconds(40))
    {
        collect(std::chrono::steady_clock::now() + timeout, true);
        // Still not reaped means that the deadline passed while collecting. One last look catches
        // a tool that has just ended; otherwise it is killed, and what it printed so far is kept.
        // A second call finds reaped_ set and returns the same result.
        if (pid_ > 0 && !reaped_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                result_.status = status;
            } else {
                result_.timedOut = true;
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                result_.status = status;
            }
            reaped_ = true;
        }
        return result_;
    }

    const ToolResult& soFar() const { return result_; }

private:
    void collect(std::chrono::steady_clock::time_point deadline, bool untilEnd)
    {
        char buffer[4096];
        while (out_ >= 0 || err_ >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            // Less than a millisecond counts as 0 and ends the wait. poll must not get a negative
            // time, which would mean no limit.
            if (left <= 0)
                return;
            // A stream that has ended has descriptor -1, which poll ignores, so the other can be
            // watched alone.
            pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
            const int n = poll(p, 2, static_cast<int>(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                // A hang-up can come with data still in the pipe, so it leads to a read as well;
                // only a read of 0 bytes marks the end.
                if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t r = read(p[i].fd, buffer, sizeof buffer);
                if (r > 0) {
                    (i == 0 ? result_.out : result_.err).append(buffer, static_cast<size_t>(r));
                } else if (r == 0 || errno != EINTR) {
                    close(p[i].fd);
                    (i == 0 ? out_ : err_) = -1;
                }
            }
        }
        // readFor() stops here even if both streams have ended, and leaves the reaping to finish()
        // or the destructor.
        if (!untilEnd)
            return;
        // Both streams ended: the tool is ending; wait for it (bounded).
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                result_.status = status;
                reaped_ = true;
                return;
            }
            // Looks again every 10 ms, as waitpid itself has no time-out.
            usleep(10000);
        }
    }

    pid_t pid_ = -1;
    // Once the process is reaped the system may give its id to another, so neither finish() nor
    // the destructor may kill it after this is set.
    bool reaped_ = false;
    int out_ = -1;
    int err_ = -1;
    // Grows over all calls, so finish() after readFor() returns the output from the start.
    ToolResult result_;
};

inline ToolResult runTool(const std::string& name, const std::vector<std::string>& args,
                          const std::string& input = std::string(),
                          const std::vector<std::pair<std::string, std::string>>& env = {})
{
    RunningTool tool(name, args, input, env);
    return tool.finish();
}

} // namespace VelorinTest
