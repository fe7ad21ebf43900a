// Removal of directory trees on POSIX systems. The walk goes through open
// directory descriptors and never follows a symbolic link, so a link in the
// tree (or a directory swapped for one while the walk runs) cannot lead it
// outside the tree.
#include "CoTemporaryFile.h"

#include "CoException.h"
#include "CoMsg.h"
#include "dirListing.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Velorin {

namespace {

const int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

void postEraseError(const CoFilePath& path, const char* what)
{
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)("Could not erase '%s': %s", path.path(), what);
}

// What opening a directory with O_NOFOLLOW reports for a non-directory.
bool notADirectory(int err)
{
    return err == ENOTDIR || err == ELOOP;
}

} // namespace

CoRecursiveDelete::CoRecursiveDelete(const CoFilePath& given, bool throwOnFailure)
    : _throwOnFailure(throwOnFailure), _dirFd(-1)
{
    // A trailing separator would make the system follow a link named by
    // the last component, whatever the flags.
    std::string text = given.getPath();
    while (text.size() > 1 && CoFilePath::isPathSeparator(text.back()))
        text.pop_back();
    const CoFilePath path(text);
    struct stat st;
    if (::lstat(path.path(), &st) != 0 && errno == ENOENT)
        return;
    try {
        int fd = ::open(path.path(), kDirFlags);
        if (fd < 0) {
            int err = errno;
            if (err == ENOENT)
                return;
            if (!notADirectory(err))
                CoException(__LINE__, __FILE__).fire(std::strerror(err), 0);
            // A file or a link: removed itself.
            if (::unlink(path.path()) != 0 && errno != ENOENT) {
                err = errno;
                CoException(__LINE__, __FILE__).fire(std::strerror(err), 0);
            }
            return;
        }
        _dirFd = fd;
        walk(path);
        ::close(_dirFd);
        _dirFd = -1;
        path.removeDir();
    } catch (const std::exception& e) {
        if (_dirFd >= 0)
            ::close(_dirFd);
        _dirFd = -1;
        if (_throwOnFailure)
            throw std::exception();
        postEraseError(path, e.what());
    }
}

CoRecursiveDelete::CoRecursiveDelete(int parentFd, const char* name, const CoFilePath& path)
    : _throwOnFailure(false), _dirFd(-1)
{
    try {
        int fd = ::openat(parentFd, name, kDirFlags);
        if (fd < 0) {
            int err = errno;
            if (!notADirectory(err))
                CoException(__LINE__, __FILE__).fire(std::strerror(err), 0);
            // Swapped for a non-directory since it was looked at.
            if (::unlinkat(parentFd, name, 0) != 0 && errno != ENOENT) {
                err = errno;
                CoException(__LINE__, __FILE__).fire(std::strerror(err), 0);
            }
            return;
        }
        _dirFd = fd;
        walk(path);
        ::close(_dirFd);
        _dirFd = -1;
        if (::unlinkat(parentFd, name, AT_REMOVEDIR) != 0) {
            int err = errno;
            CoException(__LINE__, __FILE__).fire(std::strerror(err), "rmdir %s", path.path());
        }
    } catch (const std::exception& e) {
        if (_dirFd >= 0)
            ::close(_dirFd);
        _dirFd = -1;
        postEraseError(path, e.what());
    }
}

CoRecursiveDelete::~CoRecursiveDelete()
{
}

void CoRecursiveDelete::walk(const CoFilePath& dir)
{
    // The listing gets a descriptor of its own; _dirFd stays usable for the
    // removals while it is read.
    int listFd = ::dup(_dirFd);
    DIR* listing = listFd >= 0 ? ::fdopendir(listFd) : 0;
    if (!listing) {
        int err = errno;
        if (listFd >= 0)
            ::close(listFd);
        CoException(__LINE__, __FILE__).fire(std::strerror(err), 0);
    }
    try {
        for (;;) {
            if (checkAbort())
                break;
            struct dirent* entry = nextDirEntry(listing);
            if (!entry)
                break;
            const char* name = entry->d_name;
            CoFilePath absPath(dir);
            absPath.concatenate(name);
            scanFile(absPath, dir, CoFilePath(name));
        }
    } catch (const std::exception& e) {
        ::closedir(listing);
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)("Could not scan '%s': %s", dir.path(), e.what());
        throw;
    }
    ::closedir(listing);
}

void CoRecursiveDelete::scanFile(const CoFilePath& absPath, const CoFilePath&, const CoFilePath& relPath)
{
    const char* name = relPath.path();
    struct stat st;
    if (::fstatat(_dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            failed(absPath, errno);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        // Nested levels post their failures; the removal of this level then
        // fails in turn (the directory is not empty).
        CoRecursiveDelete nested(_dirFd, name, absPath);
        return;
    }
    if (::unlinkat(_dirFd, name, 0) != 0 && errno != ENOENT)
        failed(absPath, errno);
}

void CoRecursiveDelete::failed(const CoFilePath& path, int err)
{
    if (_throwOnFailure)
        throw std::exception();
    postEraseError(path, std::strerror(err));
}

} // namespace Velorin
