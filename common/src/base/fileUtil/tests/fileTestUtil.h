// Helpers shared by the file-service tests: private scratch directories and
// running a check in a child process.
#ifndef VELORIN_FILE_TEST_UTIL_H
#define VELORIN_FILE_TEST_UTIL_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fileTest {

inline int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    ::chmod(path, 0700);
    return ::remove(path);
}

// A scratch directory unique to this process, removed with its contents.
class ScratchDir {
public:
    ScratchDir()
    {
        char templ[64];
        std::snprintf(templ, sizeof(templ), "/tmp/velorin_files_%d_XXXXXX", static_cast<int>(::getpid()));
        const char* made = ::mkdtemp(templ);
        path_ = made ? made : "";
        ::chmod(path_.c_str(), 0755);
    }
    ~ScratchDir()
    {
        if (!path_.empty())
            ::nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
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
