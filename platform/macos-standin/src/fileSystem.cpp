// statfs, fstatfs and fcntl(F_PREALLOCATE) with macOS numbers, on Linux calls.
#include "macStandin/fileSystem.h"
#include "macStandin/hooks.h"

#include "standinInternal.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace MacStandin {

namespace {

// The f_type Linux reports for NFS. convert() tells only this one apart; any other type becomes
// FSTYPE_OTHER unless an override applies.
const unsigned long LINUX_NFS_MAGIC = 0x6969;

struct FileSystemState {
    std::mutex mutex;
    std::vector<std::pair<std::string, uint32_t>> types;
    // The request as the caller passed it, before fcntl() clears fst_bytesalloc.
    fstore_t lastRequest{};
};

FileSystemState& state()
{
    static FileSystemState* instance = new FileSystemState;
    return *instance;
}

// Compares whole path components: /Volumes/a covers /Volumes/a and /Volumes/a/x but not
// /Volumes/ab. An empty prefix covers every path.
bool isBelow(const std::string& path, const std::string& prefix)
{
    if (path.compare(0, prefix.size(), prefix) != 0)
        return false;
    return path.size() == prefix.size() || prefix.empty() || prefix.back() == '/' ||
           path[prefix.size()] == '/';
}

// The type that a test gave the path (longest prefix), or 0.
uint32_t overriddenType(const std::string& path)
{
    FileSystemState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    uint32_t type = 0;
    size_t best = 0;
    for (const auto& entry : s.types) {
        // With /a and /a/b set, /a/b/c takes the type of /a/b. The test for 0 lets an empty prefix
        // count, as its length is not greater than best.
        if (isBelow(path, entry.first) && (type == 0 || entry.first.size() > best)) {
            type = entry.second;
            best = entry.first.size();
        }
    }
    return type;
}

void convert(const struct ::statfs& in, const std::string& path, struct statfs* out)
{
    std::memset(out, 0, sizeof(*out));
    out->f_bsize = static_cast<uint32_t>(in.f_bsize);
    out->f_blocks = in.f_blocks;
    out->f_bfree = in.f_bfree;
    out->f_bavail = in.f_bavail;
    // Keeps the low 32 bits, so sign extension of a signed f_type does not affect the comparison.
    const unsigned long magic = static_cast<unsigned long>(in.f_type) & 0xFFFFFFFFul;
    out->f_type = magic == LINUX_NFS_MAGIC ? FSTYPE_NFS : FSTYPE_OTHER;
    // Applied before the name is chosen, so that f_fstypename agrees with the overridden type.
    if (const uint32_t type = overriddenType(path))
        out->f_type = type;
    const char* name = out->f_type == FSTYPE_NFS ? "nfs"
                     : out->f_type == FSTYPE_APFS ? "apfs"
                     : out->f_type == FSTYPE_HFS || out->f_type == FSTYPE_HFS_PLUS ? "hfs"
                     : "linux";
    // The last byte stays 0 from the memset, which ends the string even if the name fills the
    // field.
    std::strncpy(out->f_fstypename, name, sizeof(out->f_fstypename) - 1);
}

// The path an open descriptor names, for the type overrides.
std::string descriptorPath(int fd)
{
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink() adds no terminator, so the string is built from the returned length. On failure
    // the path is empty and only an empty prefix can match it.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

} // namespace

int statfs(const char* path, struct statfs* buffer)
{
    // A nonzero result is an errno value to fail with, and the real call is then not made.
    if (const int error = detail::recordCall(std::string("statfs ") + (path ? path : ""))) {
        errno = error;
        return -1;
    }
    struct ::statfs st;
    // Null arguments give EFAULT without reaching the system; otherwise errno is left as the
    // system call set it.
    if (!path || !buffer || ::statfs(path, &st) != 0) {
        if (!path || !buffer)
            errno = EFAULT;
        return -1;
    }
    convert(st, path, buffer);
    return 0;
}

int fstatfs(int fd, struct statfs* buffer)
{
    if (const int error = detail::recordCall("fstatfs " + std::to_string(fd))) {
        errno = error;
        return -1;
    }
    struct ::statfs st;
    if (!buffer || ::fstatfs(fd, &st) != 0) {
        if (!buffer)
            errno = EFAULT;
        return -1;
    }
    convert(st, descriptorPath(fd), buffer);
    return 0;
}

// Supports F_PREALLOCATE only; other commands, or a null argument, fail with EINVAL.
int fcntl(int fd, int command, void* argument)
{
    if (const int error = detail::recordCall("fcntl " + std::to_string(fd) + " " + std::to_string(command))) {
        errno = error;
        return -1;
    }
    if (command != F_PREALLOCATE || !argument) {
        errno = EINVAL;
        return -1;
    }
    fstore_t* request = static_cast<fstore_t*>(argument);
    {
        FileSystemState& s = state();
        std::lock_guard<std::mutex> guard(s.mutex);
        // Recorded before the checks, so a request that is refused below can still be read back.
        s.lastRequest = *request;
    }
    // Cleared first, so every failure from here on reports no space allocated.
    request->fst_bytesalloc = 0;
    if (request->fst_offset < 0 || request->fst_length < 0) {
        errno = EINVAL;
        return -1;
    }

    struct stat st;
    if (::fstat(fd, &st) != 0)
        return -1;
    // Space is reserved from the end of what the file holds (F_PEOFPOSMODE)
    // or at the offset (F_VOLPOSMODE); the file's size does not change.
    off_t start = request->fst_offset;
    // For a file of 4096 bytes, offset 0 and length 8192 reserve bytes 4096 to 12287, while the
    // size stays 4096.
    if (request->fst_posmode == F_PEOFPOSMODE)
        start += st.st_size;
    else if (request->fst_posmode != F_VOLPOSMODE) {
        errno = EINVAL;
        return -1;
    }
    // fallocate() rejects a length of 0 with EINVAL, so an empty request succeeds here without
    // calling it.
    if (request->fst_length == 0)
        return 0;
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, start, request->fst_length) != 0)
        return -1;
    request->fst_bytesalloc = request->fst_length;
    return 0;
}

// Entries are appended, not replaced: for a prefix set twice, the first nonzero type stays in
// effect until clearFileSystemTypes().
void setFileSystemType(const std::string& prefix, uint32_t type)
{
    FileSystemState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.types.emplace_back(prefix, type);
}

void clearFileSystemTypes()
{
    FileSystemState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.types.clear();
}

// Before any F_PREALLOCATE call this returns a request with all fields zero.
fstore_t lastPreallocateRequest()
{
    FileSystemState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.lastRequest;
}

} // namespace MacStandin
