// The Windows file-system operations of CoFilePath, on the C run-time.
// Windows permissions know read and write for the owner only: group and
// other bits, and execute, are ignored.
#include "CoFilePath.h"

#include "CoException.h"
#include "CoPathExpand.h"
#include "macros.h"
#include "osEnv.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace Velorin {

namespace {

const size_t kMaxVariableName = 1023;

// err and line come from the caller, so errno is read right at the failing call and the report
// points there. Being noreturn, this relies on fire throwing: returning from here would be
// undefined behaviour.
[[noreturn]] void throwError(int err, int line)
{
    CoException(line, __FILE__).fire(std::strerror(err), 0);
}

[[noreturn]] void throwUnimplemented(int line)
{
    CoException(line, __FILE__).fire("Unimplemented on this system.", 0);
}

// Turns the owner's bits into the mode that _open and _chmod take. READ alone gives _S_IREAD,
// which makes a file read-only; READ with WRITE gives both bits.
int runtimeMode(const CoFilePath::Permissions& perm)
{
    int mode = 0;
    if (perm.userMode() & CoFilePath::READ)
        mode |= _S_IREAD;
    if (perm.userMode() & CoFilePath::WRITE)
        mode |= _S_IWRITE;
    return mode;
}

} // namespace

CoFilePath& CoFilePath::convertToNativePath()
{
    return *this;
}

const char* CoFilePath::rootDir()
{
    return "\\";
}

// Tries TMP, then TEMP, then settles for an empty string. The result is therefore not null, which
// homeDir needs when it builds a std::string from it.
const char* CoFilePath::tempDir()
{
    const char* dir = OsEnv::getVariable("TMP");
    if (!dir)
        dir = OsEnv::getVariable("TEMP");
    return dir ? dir : "";
}

std::string CoFilePath::homeDir()
{
    const char* home = OsEnv::getVariable("HOME");
    return home ? home : tempDir();
}

const char* CoFilePath::errnoString()
{
    return std::strerror(errno);
}

CoFilePath& CoFilePath::expand()
{
    // The expansion is built aside and swapped in after both error checks, so a failure reported
    // here leaves path_ as it was.
    std::string out;
    const PathExpandResult result = expandPathVariables(
        path_, out, [](char c) { return isPathSeparator(c); },
        [](const std::string& name) { return OsEnv::getVariable(name.c_str()); }, kMaxVariableName);
    if (result.status == PathExpandResult::NAME_TOO_LONG)
        CoException(__LINE__, __FILE__).fire("Environment variable name too long",
                                             "More than %u characters in '%s...'",
                                             static_cast<unsigned>(kMaxVariableName), result.variable.c_str());
    if (result.status == PathExpandResult::UNSET_VARIABLE)
        CoException(__LINE__, __FILE__).fire(std::strerror(ENOENT), "Environment variable '%s' is not set",
                                             result.variable.c_str());
    path_.swap(out);
    return clean();
}

// False covers both a missing path and a refused permission; other errors throw. With neither READ
// nor WRITE in perms the mode stays 0, which asks _access about existence alone.
bool CoFilePath::access(int perms) const
{
    int mode = 0;
    if (perms & READ)
        mode |= 4;
    if (perms & WRITE)
        mode |= 2;
    if (::_access(path_.c_str(), mode) == 0)
        return true;
    const int err = errno;
    if (err == ENOENT || err == EACCES)
        return false;
    CoException(__LINE__, __FILE__).fire(std::strerror(err), "%s", path_.c_str());
}

CoFilePath::Type CoFilePath::getType() const
{
    if (type_ != UNKNOWN)
        return type_;
    // A failed query is not stored: type_ stays UNKNOWN and the next call asks again, so a path
    // created later is still recognised. A successful answer is kept and reused without asking the
    // system.
    const DWORD attributes = ::GetFileAttributesA(path_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return UNKNOWN;
    type_ = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? DIRECTORY : REGULAR_FILE;
    return type_;
}

bool CoFilePath::isSymLink() const
{
    return false;
}

CoFilePath::Permissions CoFilePath::getPermissions() const
{
    throwUnimplemented(__LINE__);
}

int64_t CoFilePath::size() const
{
    struct _stat64 st;
    if (::_stat64(path_.c_str(), &st) != 0)
        throwError(errno, __LINE__);
    return static_cast<int64_t>(st.st_size);
}

time_t CoFilePath::lastModified() const
{
    struct _stat64 st;
    if (::_stat64(path_.c_str(), &st) != 0)
        throwError(errno, __LINE__);
    return static_cast<time_t>(st.st_mtime);
}

uint64_t CoFilePath::getAvailSpaceMB() const
{
    throwUnimplemented(__LINE__);
}

CoFilePath CoFilePath::realPath() const
{
    KZ_DEV_ASSERT(!"Unimplemented");
    return *this;
}

CoFilePath& CoFilePath::currentWorkingDir()
{
    // A directory name that does not fit, terminator included, makes _getcwd fail, and the error
    // is thrown before path_ changes.
    char buffer[1024];
    if (!::_getcwd(buffer, sizeof(buffer)))
        throwError(errno, __LINE__);
    path_ = buffer;
    resetCaches();
    return *this;
}

void CoFilePath::createFile(const Permissions& perm, bool exclusive) const
{
    // _O_TRUNC empties an existing file, while _O_EXCL turns an existing file into an error. The
    // mode passed to _open applies to a newly created file, so an existing one keeps its
    // permissions.
    const int flags = _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY | (exclusive ? _O_EXCL : 0);
    const int fd = ::_open(path_.c_str(), flags, runtimeMode(perm));
    if (fd < 0)
        throwError(errno, __LINE__);
    if (::_close(fd) != 0)
        throwError(errno, __LINE__);
}

void CoFilePath::createDir(const Permissions& perm, CreateDirOptions options) const
{
    // Missing ancestors are made first, through recursion with the same perm and options: if only
    // a exists, a/b is created before a/b/c. The comparison with path_ ends the recursion where a
    // path is its own directory name.
    if (options.isSet(CREATE_DIR_AND_PARENTS)) {
        CoFilePath parent(directoryName());
        if (parent.path_ != path_ && !parent.exists())
            parent.createDir(perm, options);
    }
    if (::_mkdir(path_.c_str()) == 0) {
        // _mkdir takes no mode, so the permissions follow as a second step; if that step throws,
        // the directory has already been created.
        chmod(perm);
        return;
    }
    const int err = errno;
    if (err == EEXIST && options.isSet(CREATE_DIR_NO_ALREADY_EXISTS_ERROR)) {
        chmod(perm);
        return;
    }
    CoException(__LINE__, __FILE__).fire(std::strerror(err), "_mkdir %s", path_.c_str());
}

void CoFilePath::removeDir() const
{
    if (::_rmdir(path_.c_str()) != 0)
        throwError(errno, __LINE__);
}

void CoFilePath::removeFile(RemoveFileOptions options) const
{
    if (::_unlink(path_.c_str()) == 0)
        return;
    const int err = errno;
    if (err == ENOENT && options.isSet(REMOVE_FILE_NO_NO_SUCH_FILE_ERROR))
        return;
    CoException(__LINE__, __FILE__).fire(std::strerror(err), "unlink %s", path_.c_str());
}

void CoFilePath::createLink(const CoFilePath&, bool) const
{
    CoException(__LINE__, __FILE__).fire("Links not supported on this filesystem.", 0);
}

void CoFilePath::chmod(const Permissions& perm) const
{
    if (::_chmod(path_.c_str(), runtimeMode(perm)) != 0)
        throwError(errno, __LINE__);
}

void CoFilePath::chown(int, int) const
{
    throwUnimplemented(__LINE__);
}

void CoFilePath::chown(const char*, const char*) const
{
    throwUnimplemented(__LINE__);
}

void CoFilePath::renameTo(const CoFilePath& newFile)
{
    if (::rename(path_.c_str(), newFile.path()) != 0)
        throwError(errno, __LINE__);
    // Reached after a successful rename, so on failure the object still names the old file. The
    // caches go because they described the old path.
    path_ = newFile.path_;
    resetCaches();
}

void CoFilePath::moveFile(const CoFilePath& newFile)
{
    renameTo(newFile);
}

bool CoFilePath::changeToRealOwner()
{
    return false;
}

} // namespace Velorin
