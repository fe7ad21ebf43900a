// Private scratch directories for tests, removed with their contents, and
// whole-file reads and writes.
#pragma once

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace VelorinTest {

inline int removeScratchEntry(const char* path, const struct stat*, int type, struct FTW*)
{
    // Entries a test left without write access go all the same. A link is
    // never changed: chmod would change what it points to.
    if (type != FTW_SL && type != FTW_SLN)
        ::chmod(path, 0700);
    return ::remove(path);
}

// A directory "/tmp/<prefix>_<pid>_XXXXXX" of this process, open to every
// user, removed with its contents.
class ScratchDir {
public:
    explicit ScratchDir(const char* prefix)
    {
        char templ[128];
        std::snprintf(templ, sizeof(templ), "/tmp/%s_%d_XXXXXX", prefix, static_cast<int>(::getpid()));
        const char* made = ::mkdtemp(templ);
        _path = made ? made : "";
        if (!_path.empty())
            ::chmod(_path.c_str(), 0755);
    }
    ~ScratchDir()
    {
        if (!_path.empty())
            ::nftw(_path.c_str(), removeScratchEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return _path; }
    std::string operator/(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

inline void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path.c_str(), std::ios::binary | std::ios::trunc) << text;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace VelorinTest
