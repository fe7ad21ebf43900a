// The macOS units of CoFileIO: file-system detection from the statfs type
// number and preallocation with fcntl(F_PREALLOCATE).
#include "CoFileIO.h"

#include "CoMacFileSystem.h"
#include "CoMsg.h"

#include <cerrno>
#include <cstring>

namespace Velorin {

namespace {

// statfs type numbers of the file systems told apart.
const unsigned int kMacNfsType = 2;
const unsigned int kMacHfsType = 17;
const unsigned int kMacHfsPlusType = 23;
const unsigned int kMacApfsType = 24;

// A number that is not listed gives FS_GENERIC, not FS_UNKNOWN: the query worked, but the type
// gets no special treatment. FS_UNKNOWN is left to findFileSystem() for a failed query.
CoFileIO::Preallocator::FileSystem fileSystemOf(const MacFileSystem::StatFs& st)
{
    switch (st.f_type) {
    case kMacNfsType:
        return CoFileIO::Preallocator::FS_NFS;
    case kMacHfsType:
    case kMacHfsPlusType:
        return CoFileIO::Preallocator::FS_HFS;
    case kMacApfsType:
        return CoFileIO::Preallocator::FS_APFS;
    default:
        return CoFileIO::Preallocator::FS_GENERIC;
    }
}

// Succeeds without touching the file, so METHOD_NONE stays distinct from the null pointer that
// getPreallocateFunct() returns for an unsupported combination.
bool preallocateNone(FILE*, CoFileIO::UInt64, CoFileIO::UInt64, std::string&)
{
    return true;
}

bool preallocateFcntl(FILE* file, CoFileIO::UInt64 offset, CoFileIO::UInt64 len, std::string& err)
{
    // A null file becomes descriptor -1 instead of reaching fileno().
    const int fd = file ? ::fileno(file) : -1;
    fstore_t request;
    std::memset(&request, 0, sizeof(request));
    request.fst_flags = F_ALLOCATECONTIG | F_ALLOCATEALL;
    request.fst_posmode = F_PEOFPOSMODE;
    request.fst_offset = static_cast<off_t>(offset);
    request.fst_length = static_cast<off_t>(len);
    request.fst_bytesalloc = 0;
    if (MacFileSystem::preallocate(fd, &request) != -1)
        return true;
    err = std::strerror(errno);
    return false;
}

} // namespace

// The result can be null, so it must be tested before it is called. METHOD_F_PREALLOCATE with
// FS_APFS gives preallocateFcntl; with FS_NFS, FS_GENERIC or FS_UNKNOWN it gives 0.
CoFileIO::Preallocator::PreallocateFnct CoFileIO::Preallocator::getPreallocateFunct(Method method,
                                                                                     FileSystem fileSystem)
{
    switch (method) {
    case METHOD_NONE:
        return preallocateNone;
    case METHOD_F_PREALLOCATE:
        return fileSystem == FS_HFS || fileSystem == FS_APFS ? preallocateFcntl : 0;
    default:
        return 0;
    }
}

CoFileIO::Preallocator::FileSystem CoFileIO::Preallocator::findFileSystem(const CoFilePath& path)
{
    MacFileSystem::StatFs st;
    if (MacFileSystem::statFs(path.path(), &st) == 0)
        return fileSystemOf(st);
    // Saved at once, because isDirectory() and exists() below make system calls that can overwrite
    // errno.
    const int err = errno;
    if (err == ENOENT && !path.isDirectory()) {
        // A file about to be made lies on the file system of its directory.
        CoFilePath parent(path.directoryName());
        // The inequality ends the recursion at "." and "/", which directoryName() maps to
        // themselves. For a missing "/vol/new.mov" the search goes on with "/vol" if that exists;
        // if it does not, the warning below is posted.
        if (parent != path && parent.exists())
            return findFileSystem(parent);
    }
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)(
        "Could not determine file system type for '%s': %s.", path.path(), std::strerror(err));
    return FS_UNKNOWN;
}

CoFileIO::Preallocator::FileSystem CoFileIO::Preallocator::findFileSystem(FILE* stream)
{
    MacFileSystem::StatFs st;
    const int fd = stream ? ::fileno(stream) : -1;
    if (fd >= 0 && MacFileSystem::fstatFs(fd, &st) == 0)
        return fileSystemOf(st);
    // Without a descriptor fstatFs() is not called and errno may be left over from earlier work,
    // so EBADF is reported instead.
    const int err = fd < 0 ? EBADF : errno;
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)("Could not determine file system type: %s.",
                                                               std::strerror(err));
    return FS_UNKNOWN;
}

} // namespace Velorin
