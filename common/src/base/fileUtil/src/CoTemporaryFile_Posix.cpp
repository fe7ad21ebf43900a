// Temporary files and directories on POSIX systems.
#include "CoTemporaryFile.h"

#include "CoException.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace Velorin {

namespace {

// A base name that is not a single plain name would place the file in
// another directory.
bool isPlainName(const char* name)
{
    // These two hold no separator, so the loop below would let them through although they name
    // directories.
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    for (const char* c = name; *c; ++c)
        if (CoFilePath::isPathSeparator(*c))
            return false;
    return true;
}

} // namespace

// Tries one name after another until an exclusive creation succeeds, so finding a free name and
// taking it are a single step.
CoTemporaryFile::CoTemporaryFile(const CoFilePath& dir, const char* baseName)
{
    if (!baseName || !*baseName)
        CoException(__LINE__, __FILE__).fire("Empty base name", 0);
    if (!isPlainName(baseName))
        CoException(__LINE__, __FILE__).fire("Invalid base name", "Base name '%s' is not a plain file name",
                                             baseName);
    if (!dir.exists())
        CoException(__LINE__, __FILE__).fire("Directory does not exists", "Directory '%s' does not exists",
                                             dir.path());

    // Only the directory is expanded: the base name is taken as it is, so
    // that it cannot turn into a path elsewhere.
    CoFilePath expandedDir(dir);
    expandedDir.expand();
    const CoFilePath templ(expandedDir.path(), baseName);
    CoFilePath::setPath(templ.getPath());

    // For "tmp.txt" round 0 tries tmp.txt itself, round 1 tmp0.txt and round 2 tmp1.txt: the
    // number appended at the end of a round is i before its increment.
    for (int i = 0; !filePtr(); ++i) {
        // Exclusive creation never opens an existing file nor follows a link.
        int fd = ::open(path(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            FILE* file = ::fdopen(fd, "w+");
            if (!file) {
                // Saved first because close and unlink may change errno. The clean-up is done here
                // since the destructor does not run for a constructor that throws.
                int err = errno;
                ::close(fd);
                ::unlink(path());
                CoException(__LINE__, __FILE__).fire(std::strerror(err), "Could not open temporary file \"%s\"",
                                                     path());
            }
            adoptFile(file);
            break;
        }
        int err = errno;
        if (err != EEXIST)
            CoException(__LINE__, __FILE__).fire(std::strerror(err), "Could not open temporary file \"%s\"", path());
        // Stops before ++i would overflow.
        if (i == INT_MAX)
            CoException(__LINE__, __FILE__).fire(std::strerror(EEXIST), "Could not open temporary file \"%s\"",
                                                 path());
        // Starts again from templ, so that tmp0.txt is followed by tmp1.txt and not by tmp01.txt.
        CoFilePath next(templ);
        next.appendToBase(std::to_string(i).c_str());
        CoFilePath::setPath(next.getPath());
    }
}

CoTemporaryFile::~CoTemporaryFile()
{
    closeQuietly();
    if (*path())
        ::unlink(path());
}

CoTemporaryDir::CoTemporaryDir(const CoFilePath& dir, const char* baseName, const Permissions& perm,
                               bool removeDir)
    : _removeDir(removeDir)
{
    if (!dir.exists())
        CoException(__LINE__, __FILE__).fire("Parent directory does not exists", 0);
    char templ[1032];
    // mkdtemp needs the six X at the end and overwrites them in place. A path cut short by the
    // buffer loses that ending and is refused with EINVAL.
    std::snprintf(templ, sizeof(templ), "%s%c%s_XXXXXX", dir.path(), pathSeparator(), baseName ? baseName : "");
    if (!::mkdtemp(templ)) {
        int err = errno;
        CoException(__LINE__, __FILE__).fire(std::strerror(err), 0);
    }
    CoFilePath::setPath(templ);
    // mkdtemp creates the directory for its owner alone, so perm is applied afterwards. If that
    // throws, the destructor will not run and the still empty directory is removed here.
    try {
        chmod(perm);
    } catch (...) {
        ::rmdir(templ);
        throw;
    }
}

CoTemporaryDir::~CoTemporaryDir()
{
    // The constructor call does the whole removal. Failures are posted, not thrown, because an
    // exception leaving a destructor ends the program.
    if (_removeDir)
        CoRecursiveDelete removal(*this, false);
}

} // namespace Velorin
