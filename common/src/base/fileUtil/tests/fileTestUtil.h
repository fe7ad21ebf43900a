// Helpers shared by the file-service tests: private scratch directories, the
// text of a thrown CoException and running a check in a child process.
#ifndef VELORIN_FILE_TEST_UTIL_H
#define VELORIN_FILE_TEST_UTIL_H

#include "CoException.h"
#include "scratchDir.h"

#include <cstdio>
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace fileTest {

// A scratch directory unique to this process, removed with its contents.
struct ScratchDir : VelorinTest::ScratchDir {
    ScratchDir() : VelorinTest::ScratchDir("velorin_files") {}
};

using VelorinTest::readFile;
using VelorinTest::writeFile;

// Runs op and returns the text of its CoException as "message|expert data",
// or "no throw".
template <typename Op>
std::string thrown(Op op)
{
    try {
        op();
    } catch (const Velorin::CoException& e) {
        return std::string(e.what()) + "|" + e.expertData();
    }
    return "no throw";
}

// Runs body in a forked child and returns its result (the child's exit
// status), or -1 when the child did not exit normally. The body must report
// through its result only.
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

} // namespace fileTest

#endif
