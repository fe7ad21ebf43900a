// Temporary files and directories, and the recursive delete, on the
// Windows C run-time. The front end's promises hold: a new name is taken
// only by exclusive creation, and a directory link found in a tree being
// removed is removed itself, never walked.
#include "CoTemporaryFile.h"

#include "CoException.h"
#include "CoMsg.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace Velorin {

namespace {

// A ':' is refused as well as a separator, because on Windows it can select a drive ("c:x") or a
// named stream of a file ("a:b").
bool isPlainName(const char* name)
{
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    for (const char* c = name; *c; ++c)
        if (CoFilePath::isPathSeparator(*c) || *c == ':')
            return false;
    return true;
}

// Six characters that differ between calls and processes.
std::string uniqueSuffix()
{
    // Shared by all calls in the process and atomic, so that two threads reading the same tick
    // count still start from different counter values.
    static std::atomic<unsigned> counter{0};
    LARGE_INTEGER ticks;
    ::QueryPerformanceCounter(&ticks);
    // The process id goes into the upper 32 bits, which separates processes that read the same
    // ticks with equal counters.
    uint64_t seed = static_cast<uint64_t>(ticks.QuadPart) ^ (static_cast<uint64_t>(::GetCurrentProcessId()) << 32)
        ^ (static_cast<uint64_t>(counter.fetch_add(1)) * 0x9E3779B97F4A7C15ull);
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string text;
    // Each round folds high bits into low ones and multiplies, so the next character depends on
    // the whole seed. The remainder runs from 0 to 35 and stays within the 26 letters and 10
    // digits: 0 gives 'a', 26 gives '0'. The result is likely, not certain, to be new, so the
    // caller must still handle a name that exists.
    for (int i = 0; i < 6; ++i) {
        seed ^= seed >> 29;
        seed *= 0xBF58476D1CE4E5B9ull;
        text += alphabet[seed % 36];
    }
    return text;
}

} // namespace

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

    CoFilePath expandedDir(dir);
    expandedDir.expand();
    // The base name is joined after the expansion, so its characters are taken literally.
    const CoFilePath templ(expandedDir.path(), baseName);
    CoFilePath::setPath(templ.getPath());

    // Round 0 tries the plain name, and round i after it the name numbered i - 1.
    for (int i = 0; !filePtr(); ++i) {
        // With _O_CREAT, _O_EXCL makes an existing file fail with EEXIST instead of being opened.
        // _O_NOINHERIT keeps child processes from holding the file open, and _O_BINARY stops
        // line-end translation, matching the "w+b" below.
        const int fd = ::_open(path(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                               _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            FILE* file = ::_fdopen(fd, "w+b");
            if (!file) {
                // Taken before the clean-up calls, which may set errno themselves.
                const int err = errno;
                ::_close(fd);
                ::_unlink(path());
                CoException(__LINE__, __FILE__).fire(std::strerror(err), "Could not open temporary file \"%s\"",
                                                     path());
            }
            adoptFile(file);
            break;
        }
        const int err = errno;
        // Only a taken name is worth another number; the INT_MAX test ends the search before i
        // overflows.
        if (err != EEXIST || i == INT_MAX)
            CoException(__LINE__, __FILE__).fire(std::strerror(err), "Could not open temporary file \"%s\"", path());
        // Built from templ each time, so the numbers replace each other instead of piling up.
        CoFilePath next(templ);
        next.appendToBase(std::to_string(i).c_str());
        CoFilePath::setPath(next.getPath());
    }
}

CoTemporaryFile::~CoTemporaryFile()
{
    // The file must be closed first: the run-time opens files without delete sharing, so _unlink
    // would fail on an open one.
    closeQuietly();
    if (*path())
        ::_unlink(path());
}

CoTemporaryDir::CoTemporaryDir(const CoFilePath& dir, const char* baseName, const Permissions& perm,
                               bool removeDir)
    : _removeDir(removeDir)
{
    if (!dir.exists())
        CoException(__LINE__, __FILE__).fire("Parent directory does not exists", 0);
    std::string name;
    // Attempts count from 0, so at most 1001 names are tried, each with a fresh suffix.
    for (int attempt = 0;; ++attempt) {
        name = dir.getPath();
        name += pathSeparator();
        name += baseName ? baseName : "";
        name += '_';
        name += uniqueSuffix();
        // _mkdir fails on an existing name, so success means this call created the directory.
        if (::_mkdir(name.c_str()) == 0)
            break;
        const int err = errno;
        if (err != EEXIST || attempt == 1000)
            CoException(__LINE__, __FILE__).fire(std::strerror(err), 0);
    }
    CoFilePath::setPath(name);
    // A throw here skips the destructor, so the new directory has to be removed before passing the
    // exception on.
    try {
        chmod(perm);
    } catch (...) {
        ::_rmdir(name.c_str());
        throw;
    }
}

CoTemporaryDir::~CoTemporaryDir()
{
    // Runs in a destructor, hence the false: failures are posted and nothing is thrown.
    if (_removeDir)
        CoRecursiveDelete removal(*this, false);
}

// ---------------------------------------------------------------------------
// CoRecursiveDelete: the scanner hands each entry of a directory to
// scanFile, which removes it (a directory after emptying it).

namespace {

// Junctions and symbolic links to directories carry both attributes; an ordinary directory lacks
// the reparse point.
bool isDirectoryLink(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

} // namespace

// A file is unlinked, a real directory is emptied through scan and then removed, and a directory
// link skips the scan: _rmdir takes away the link and leaves its target's content alone.
CoRecursiveDelete::CoRecursiveDelete(const CoFilePath& given, bool throwOnFailure)
    : _throwOnFailure(throwOnFailure), _dirFd(-1)
{
    const DWORD attributes = ::GetFileAttributesA(given.path());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return; // nothing there
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (::_unlink(given.path()) != 0)
            failed(given, errno);
        return;
    }
    if (!isDirectoryLink(attributes)) {
        try {
            Options options;
            options.recurseDepth = 0;
            options.ignoreAccessDenied = false;
            // An entry passed over would keep the directory from being empty, and _rmdir removes
            // only empty ones.
            options.ignoreDotFiles = false;
            options.includeDirectories = false;
            scan(given, options);
        } catch (const std::exception&) {
            // Without _throwOnFailure the removal below is still tried, and reports its own
            // failure if entries remain.
            if (_throwOnFailure)
                throw;
        }
    }
    if (::_rmdir(given.path()) != 0)
        failed(given, errno);
}

CoRecursiveDelete::~CoRecursiveDelete()
{
}

void CoRecursiveDelete::scanFile(const CoFilePath& absPath, const CoFilePath&, const CoFilePath&)
{
    const DWORD attributes = ::GetFileAttributesA(absPath.path());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // The nested object's constructor removes the subdirectory completely, with the same link
        // test and the same failure mode, before this call returns.
        CoRecursiveDelete inner(absPath, _throwOnFailure);
        return;
    }
    // _unlink refuses a read-only file, so write permission is given first.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        ::_chmod(absPath.path(), _S_IREAD | _S_IWRITE);
    // An entry that has meanwhile disappeared counts as removed.
    if (::_unlink(absPath.path()) != 0 && errno != ENOENT)
        failed(absPath, errno);
}

void CoRecursiveDelete::failed(const CoFilePath& path, int err)
{
    // Posted before the throw, because the bare std::exception carries neither path nor reason.
    // Without the throw the caller simply goes on.
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)("Could not remove '%s': %s", path.path(),
                                                               std::strerror(err));
    if (_throwOnFailure)
        throw std::exception();
}

} // namespace Velorin
