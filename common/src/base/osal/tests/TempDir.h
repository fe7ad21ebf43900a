// Test helper: a private temporary directory removed with its files.
#ifndef VELORIN_TESTS_TEMPDIR_H
#define VELORIN_TESTS_TEMPDIR_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include "scratchDir.h"
#else
#include <unistd.h>
#endif

namespace VelorinTest {

#ifdef _WIN32
// On Windows: a scratch directory of this process.
class TempDir {
public:
    TempDir() : _dir("velorin-test") {}

    const std::string& path() const { return _dir.path(); }

    // Writes a file in the directory and returns its path.
    std::string write(const std::string& name, const std::string& content)
    {
        const std::string file = _dir / name;
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    // A path in the directory that names no file.
    std::string missing(const std::string& name) const { return _dir / name; }

private:
    ScratchDir _dir;
};
#else
class TempDir {
public:
    TempDir()
    {
        const char* base = getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/velorin-test-XXXXXX";
        std::vector<char> buffer(templ.begin(), templ.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()))
            _path = buffer.data();
    }
    ~TempDir()
    {
        for (const std::string& f : _files)
            unlink(f.c_str());
        if (!_path.empty())
            rmdir(_path.c_str());
    }

    const std::string& path() const { return _path; }

    // Writes a file in the directory and returns its path.
    std::string write(const std::string& name, const std::string& content)
    {
        const std::string file = _path + "/" + name;
        std::ofstream(file, std::ios::binary) << content;
        _files.push_back(file);
        return file;
    }

    // A path in the directory that names no file.
    std::string missing(const std::string& name) const { return _path + "/" + name; }

private:
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string _path;
    std::vector<std::string> _files;
};
#endif

} // namespace VelorinTest

#endif
