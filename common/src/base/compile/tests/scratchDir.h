// Private scratch directories for tests, removed with their contents, and
// whole-file reads and writes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <system_error>
#else
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace VelorinTest {

#ifdef _WIN32
// A directory "<temporary directory>\<prefix>_<pid>_<n>" of this process,
// removed with its contents.
class ScratchDir {
public:
    explicit ScratchDir(const char* prefix)
    {
        static std::atomic<int> counter{0};
        std::error_code error;
        const std::filesystem::path base = std::filesystem::temp_directory_path(error);
        for (int attempt = 0; attempt < 100 && _path.empty() && !error; ++attempt) {
            const std::filesystem::path candidate = base
                / (std::string(prefix) + "_" + std::to_string(::GetCurrentProcessId()) + "_"
                   + std::to_string(counter++));
            if (std::filesystem::create_directory(candidate, error))
                _path = candidate.string();
        }
    }
    ~ScratchDir()
    {
        std::error_code error;
        if (!_path.empty())
            std::filesystem::remove_all(_path, error);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return _path; }
    std::string operator/(const std::string& name) const { return _path + "\\" + name; }

private:
    std::string _path;
};

// Sets or removes an environment variable of this process.
inline void setEnv(const char* name, const char* value)
{
    ::_putenv_s(name, value);
}
inline void unsetEnv(const char* name)
{
    ::_putenv_s(name, ""); // an empty value removes it on Windows
}
#else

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

// Sets or removes an environment variable of this process.
inline void setEnv(const char* name, const char* value)
{
    ::setenv(name, value, 1);
}
inline void unsetEnv(const char* name)
{
    ::unsetenv(name);
}
#endif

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
