// The POSIX file-system operations of CoFilePath, and the parts of the text
// operations that depend on the system (home directories, expansion).
#include "CoFilePath.h"

#include "CoException.h"
#include "CoMsg.h"
#include "CoUser.h"
#include "osEnv.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace Velorin {

namespace {

// The bits are mapped one by one because READ is 1 and EXECUTE is 4, the reverse of the octal
// digits. User READ|WRITE (3) with group and other READ (1) becomes 0644.
mode_t perm2UNIXMode(const CoFilePath::Permissions& perm)
{
    mode_t mode = 0;
    const int user = perm.userMode(), group = perm.groupMode(), other = perm.otherMode();
    if (user & CoFilePath::READ) mode |= S_IRUSR;
    if (user & CoFilePath::WRITE) mode |= S_IWUSR;
    if (user & CoFilePath::EXECUTE) mode |= S_IXUSR;
    if (group & CoFilePath::READ) mode |= S_IRGRP;
    if (group & CoFilePath::WRITE) mode |= S_IWGRP;
    if (group & CoFilePath::EXECUTE) mode |= S_IXGRP;
    if (other & CoFilePath::READ) mode |= S_IROTH;
    if (other & CoFilePath::WRITE) mode |= S_IWOTH;
    if (other & CoFilePath::EXECUTE) mode |= S_IXOTH;
    return mode;
}

int modeBits(mode_t mode, mode_t r, mode_t w, mode_t x)
{
    return ((mode & r) ? CoFilePath::READ : 0) | ((mode & w) ? CoFilePath::WRITE : 0)
        | ((mode & x) ? CoFilePath::EXECUTE : 0);
}

// Only the nine access bits survive; set-user-id, set-group-id, sticky and file type bits are
// dropped. Mode 0754 becomes user 7, group 5 and other 1.
CoFilePath::Permissions UNIXMode2Perm(mode_t mode)
{
    return CoFilePath::Permissions(modeBits(mode, S_IRUSR, S_IWUSR, S_IXUSR),
                                   modeBits(mode, S_IRGRP, S_IWGRP, S_IXGRP),
                                   modeBits(mode, S_IROTH, S_IWOTH, S_IXOTH));
}

// Takes the error number as an argument so that errno is read before CoException is constructed.
// The line is the caller's. Since the function is declared noreturn, fire() must not return.
[[noreturn]] void throwError(int err, int line)
{
    CoException(line, __FILE__).fire(std::strerror(err), 0);
}

// Home directory of the named account, through the reentrant lookup.
bool userHomeDir(const std::string& user, std::string& dir, int& err)
{
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() gives -1 when it has no suggestion; 8192 bytes are then the starting size.
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 8192);
    for (;;) {
        struct passwd pw;
        struct passwd* result = 0;
        err = ::getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &result);
        // ERANGE means the buffer is too small. It is doubled until it holds at least 1048576
        // bytes (seven doublings from 8192); after that ERANGE is returned as the error.
        if (err == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (err != 0)
            return false;
        // The lookup reports an unknown account as success with a null result, so an error number
        // has to be supplied for the caller's message.
        if (!result) {
            err = ENOENT;
            return false;
        }
        // pw_dir points into buf, so the text is copied before buf is destroyed.
        dir = pw.pw_dir ? pw.pw_dir : "";
        return true;
    }
}

// Text that is not a number reads as 0, which means no retries; a negative count has the same
// effect in changeToRealOwner().
int chownRetries()
{
    const char* text = OsEnv::getVariable("KZ_CHOWN_NUM_RETRIES");
    return text ? static_cast<int>(std::strtol(text, 0, 10)) : 10;
}

} // namespace

const char* CoFilePath::rootDir()
{
    return "/";
}

const char* CoFilePath::tempDir()
{
    return "/var/tmp";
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
    // Built apart from path_ and swapped in at the end, so an exception midway leaves the path as
    // it was. Inserted values are not scanned for further "~" or "$".
    std::string out;
    const size_t n = path_.size();
    size_t i = 0;
    while (i < n) {
        char c = path_[i];
        if (c != '~' && c != '$') {
            out += c;
            ++i;
            continue;
        }
        size_t end = i + 1;
        // The name runs up to the next separator. In "$ROOT/a" end is 5 and the key is "ROOT";
        // copying resumes at the "/".
        while (end < n && !isPathSeparator(path_[end]))
            ++end;
        std::string key = path_.substr(i + 1, end - i - 1);
        if (c == '~') {
            if (key.empty()) {
                out += homeDir();
            } else {
                std::string dir;
                int err = 0;
                if (!userHomeDir(key, dir, err))
                    throwError(err, __LINE__);
                out += dir;
            }
        } else {
            // A "$" without a name is treated like an unset variable and throws ENOENT.
            const char* value = key.empty() ? 0 : OsEnv::getVariable(key.c_str());
            if (!value)
                throwError(ENOENT, __LINE__);
            out += value;
        }
        i = end;
    }
    path_.swap(out);
    return clean();
}

bool CoFilePath::access(int perms) const
{
    // F_OK alone tests existence, which is what exists() asks for with NONE. The system call
    // judges by the real user ID, not the effective one, which matters in a set-user-id program.
    int mode = F_OK;
    if (perms & READ) mode |= R_OK;
    if (perms & WRITE) mode |= W_OK;
    if (perms & EXECUTE) mode |= X_OK;
    if (::access(path_.c_str(), mode) == 0)
        return true;
    int err = errno;
    // EACCES gives false for exists() too, so false can also mean that a directory on the way may
    // not be searched. An error such as ENOTDIR, when a parent is a regular file, throws.
    switch (err) {
    case ENOENT:
    case EIO:
    case EACCES:
    case ETIMEDOUT:
        return false;
    case EROFS:
        if (perms & WRITE)
            return false;
        break;
    default:
        break;
    }
    CoException(__LINE__, __FILE__).fire(std::strerror(err), "%s", path_.c_str());
}

CoFilePath::Type CoFilePath::getType() const
{
    // A known type is not read again while the cache stands, even if the object on disk changes.
    if (type_ != UNKNOWN)
        return type_;
    struct stat st;
    // stat() follows links, so a link to a directory counts as a directory. A failure is not
    // cached, and neither is a type such as a device or socket, so the next call asks the system
    // again.
    if (::stat(path_.c_str(), &st) != 0)
        return UNKNOWN;
    if (S_ISDIR(st.st_mode))
        type_ = DIRECTORY;
    else if (S_ISREG(st.st_mode))
        type_ = REGULAR_FILE;
    return type_;
}

bool CoFilePath::isSymLink() const
{
    struct stat st;
    // lstat() looks at the link itself, where stat() would describe its target. Any failure gives
    // false.
    return ::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

CoFilePath::Permissions CoFilePath::getPermissions() const
{
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0)
        throwError(errno, __LINE__);
    return UNIXMode2Perm(st.st_mode);
}

int64_t CoFilePath::size() const
{
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0)
        throwError(errno, __LINE__);
    return static_cast<int64_t>(st.st_size);
}

time_t CoFilePath::lastModified() const
{
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0)
        throwError(errno, __LINE__);
    return st.st_mtime;
}

uint64_t CoFilePath::getAvailSpaceMB() const
{
    struct statfs fs;
    // The parent directory is queried, so the file itself need not exist yet.
    if (::statfs(directoryName().c_str(), &fs) != 0)
        throwError(errno, __LINE__);
    // Block counts are in units of f_frsize; f_bsize serves when that is zero. The 64-bit casts
    // keep the product from overflowing a narrower type. With 1000 free blocks of 4096 bytes,
    // 4096000 / 1048576 gives 3.
    uint64_t blockSize = fs.f_frsize ? static_cast<uint64_t>(fs.f_frsize) : static_cast<uint64_t>(fs.f_bsize);
    return static_cast<uint64_t>(fs.f_bavail) * blockSize / (1024u * 1024u);
}

CoFilePath CoFilePath::realPath() const
{
    // With a null buffer realpath() allocates the result, which must be freed here. It fails if a
    // component of the path does not exist.
    char* real = ::realpath(path_.c_str(), 0);
    if (!real)
        throwError(errno, __LINE__);
    CoFilePath result{std::string(real)};
    std::free(real);
    return result;
}

CoFilePath& CoFilePath::currentWorkingDir()
{
    // No fixed limit: a working directory of any length is returned whole.
    char* cwd = ::getcwd(0, 0);
    if (!cwd)
        throwError(errno, __LINE__);
    path_ = cwd;
    std::free(cwd);
    resetCaches();
    return *this;
}

void CoFilePath::createFile(const Permissions& perm, bool exclusive) const
{
    // An existing file is emptied, unless exclusive is set, in which case open() fails with
    // EEXIST. The process umask can remove bits from perm.
    int flags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | (exclusive ? O_EXCL : 0);
    int fd = ::open(path_.c_str(), flags, perm2UNIXMode(perm));
    if (fd < 0)
        throwError(errno, __LINE__);
    // Some file systems, such as NFS, report a failed write or creation only at close, so this
    // result counts as well.
    if (::close(fd) != 0)
        throwError(errno, __LINE__);
}

void CoFilePath::createDir(const Permissions& perm, CreateDirOptions options) const
{
    // Recurses up to the nearest existing directory, then creates downwards. With only "/a"
    // present, "/a/b/c" first makes "/a/b" and then itself. The new parents get the same perm, so
    // it must let the owner write and search. The inequality stops the climb at "/" or ".".
    if (options.isSet(CREATE_DIR_AND_PARENTS)) {
        CoFilePath parent(directoryName());
        if (parent.path_ != path_ && !parent.exists())
            parent.createDir(perm, options);
    }
    if (::mkdir(path_.c_str(), perm2UNIXMode(perm)) == 0)
        return;
    int err = errno;
    // With this option EEXIST is accepted whatever kind of object holds the name.
    if (err == EEXIST && options.isSet(CREATE_DIR_NO_ALREADY_EXISTS_ERROR))
        return;
    CoException(__LINE__, __FILE__).fire(std::strerror(err), "mkdir %s", path_.c_str());
}

void CoFilePath::removeDir() const
{
    if (::rmdir(path_.c_str()) != 0) {
        int err = errno;
        CoException(__LINE__, __FILE__).fire(std::strerror(err), "rmdir %s", path_.c_str());
    }
}

void CoFilePath::removeFile(RemoveFileOptions options) const
{
    // unlink() removes a symbolic link itself, not its target.
    if (::unlink(path_.c_str()) == 0)
        return;
    int err = errno;
    if (err == ENOENT && options.isSet(REMOVE_FILE_NO_NO_SUCH_FILE_ERROR))
        return;
    CoException(__LINE__, __FILE__).fire(std::strerror(err), "unlink %s", path_.c_str());
}

void CoFilePath::createLink(const CoFilePath& src, bool softLinkFlag) const
{
    // A symbolic link stores src's text as given: a relative src is resolved from the link's
    // directory and need not exist. A hard link needs an existing src on the same file system.
    int rc = softLinkFlag ? ::symlink(src.path(), path_.c_str()) : ::link(src.path(), path_.c_str());
    if (rc != 0)
        throwError(errno, __LINE__);
}

void CoFilePath::chmod(const Permissions& perm) const
{
    // Follows a symbolic link to its target, unlike chown(). The mode holds only access bits, so
    // set-user-id, set-group-id and sticky bits are cleared on an object that had them.
    if (::chmod(path_.c_str(), perm2UNIXMode(perm)) != 0) {
        int err = errno;
        CoException(__LINE__, __FILE__).fire(std::strerror(err), "chmod %s", path_.c_str());
    }
}

void CoFilePath::chown(int uid, int gid) const
{
    // The last component is never followed: a link is changed itself, and
    // a link swapped in for a file between a check and the change cannot
    // redirect the change to another object.
    if (::fchownat(AT_FDCWD, path_.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid),
                   AT_SYMLINK_NOFOLLOW) != 0) {
        int err = errno;
        CoException(__LINE__, __FILE__).fire(std::strerror(err), "Error while changing ownership of '%s'",
                                             path_.c_str());
    }
}

void CoFilePath::chown(const char* userName, const char* groupName) const
{
    int uid = -1;
    if (userName) {
        // Cleared so that a leftover value cannot be taken for the cause; if the lookup returns -1
        // and errno is still 0, the name is reported as ENOENT.
        errno = 0;
        uid = CoUser::userNameToId(userName);
        if (uid == -1) {
            int err = errno ? errno : ENOENT;
            CoException(__LINE__, __FILE__).fire(std::strerror(err), "Error while retrieve user '%s' information.",
                                                 userName);
        }
    }
    int gid = -1;
    if (groupName) {
        errno = 0;
        gid = CoUser::groupNameToId(groupName);
        if (gid == -1) {
            int err = errno ? errno : ENOENT;
            CoException(__LINE__, __FILE__).fire(std::strerror(err), "Error while retrieve group '%s' information.",
                                                 groupName);
        }
    }
    // Both names are resolved before anything changes, so an unknown group does not leave a
    // changed owner behind. A null name passes -1 and keeps that field.
    chown(uid, gid);
}

void CoFilePath::renameTo(const CoFilePath& newFile)
{
    // Replaces an existing target. Across file systems rename() fails with EXDEV, which throws
    // here.
    if (::rename(path_.c_str(), newFile.path()) != 0) {
        if (errno != ESTALE)
            throwError(errno, __LINE__);
        // A stale NFS handle: looking the target up refreshes it.
        struct stat st;
        (void)::lstat(newFile.path(), &st);
        if (::rename(path_.c_str(), newFile.path()) != 0)
            throwError(errno, __LINE__);
    }
    // Reached only after a successful rename, so on an exception the object still names the old
    // path.
    path_ = newFile.path_;
    resetCaches();
}

bool CoFilePath::changeToRealOwner()
{
    int effective = -1, real = -1;
    if (!CoUser::getEffectiveID(effective) || !CoUser::getRealID(real)) {
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)("Unable to retrieve effective and real user ID");
        return false;
    }
    // Nothing to hand over unless the program runs as root on behalf of another user; this counts
    // as success.
    if (effective != 0 || effective == real)
        return true;

    // Read once per process: later changes of the variable have no effect.
    static const int maxRetries = chownRetries();
    int retries = maxRetries;
    for (;;) {
        // Never follows the last component (see chown).
        if (::fchownat(AT_FDCWD, path_.c_str(), static_cast<uid_t>(real), static_cast<gid_t>(-1),
                       AT_SYMLINK_NOFOLLOW) == 0)
            return true;
        int err = errno;
        // Only EPERM is retried, after a one-second sleep. The default of 10 allows 11 attempts,
        // so the caller may be blocked for about 10 seconds. Other errors end the loop at once.
        if (err == EPERM && retries > 0) {
            CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)(
                "Unable to set the ownership from user %d to user %d for link %s: Permission denied. Retrying.",
                effective, real, path_.c_str());
            ::sleep(1);
            --retries;
            continue;
        }
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)(
            "Unable to set the ownership from user %d to user %d for %s : %s.", effective, real, path_.c_str(),
            std::strerror(err));
        return false;
    }
}

} // namespace Velorin
