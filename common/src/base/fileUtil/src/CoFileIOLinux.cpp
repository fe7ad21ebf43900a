// The Linux units of CoFileIO: file-system detection and the preallocation
// functions.
#include "CoFileIO.h"

#include "CoException.h"
#include "CoMsg.h"
#include "macros.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <xfs/xfs.h>

namespace Velorin {

namespace {

const unsigned long kXfsMagic = 0x58465342;
const unsigned long kNfsMagic = 0x6969;
const unsigned long kSmbMagic = 0x517B;
const unsigned long kCifsMagic = 0xFF534D42;

// Sets fs on both outcomes, so a caller may use it even after false. The return value only tells a
// recognised number from the FS_GENERIC fallback: the path lookup logs that case, the stream
// lookup ignores it.
bool knownFileSystem(unsigned long magic, CoFileIO::Preallocator::FileSystem& fs)
{
    switch (magic) {
    case kXfsMagic:
        fs = CoFileIO::Preallocator::FS_XFS;
        return true;
    case kNfsMagic:
        fs = CoFileIO::Preallocator::FS_NFS;
        return true;
    case kSmbMagic:
    case kCifsMagic:
        fs = CoFileIO::Preallocator::FS_SMB;
        return true;
    default:
        fs = CoFileIO::Preallocator::FS_GENERIC;
        return false;
    }
}

// Where f_type is a signed 32-bit field and unsigned long has 64 bits, 0xFF534D42 would widen to
// 0xFFFFFFFFFF534D42 and miss kCifsMagic; the mask brings it back to 0xFF534D42.
unsigned long magicOf(const struct statfs& st)
{
    // f_type is signed on some ABIs; the magic numbers are 32-bit.
    return static_cast<unsigned long>(st.f_type) & 0xFFFFFFFFul;
}

// On false, fd is negative and err holds the text for EBADF; a null stream takes this path without
// reaching fileno.
bool streamDescriptor(FILE* file, int& fd, std::string& err)
{
    fd = file ? ::fileno(file) : -1;
    if (fd >= 0)
        return true;
    err = std::strerror(EBADF);
    return false;
}

// Succeeds without looking at the stream, so even a null one passes.
bool preallocateNone(FILE*, CoFileIO::UInt64, CoFileIO::UInt64, std::string&)
{
    return true;
}

bool preallocateFAllocate(FILE* file, CoFileIO::UInt64 offset, CoFileIO::UInt64 len, std::string& err)
{
    int fd;
    if (!streamDescriptor(file, fd, err))
        return false;
    // posix_fallocate returns its error number instead of setting errno, hence strerror(rc). It
    // also extends the file when the range passes its end: offset 4096 with len 8192 leaves a size
    // of at least 12288.
    int rc = ::posix_fallocate(fd, static_cast<off_t>(offset), static_cast<off_t>(len));
    if (rc == 0)
        return true;
    err = std::strerror(rc);
    return false;
}

// Unlike posix_fallocate, this reservation leaves the file size as it was, even when the range
// lies past the end.
bool preallocateXfsReserve(FILE* file, CoFileIO::UInt64 offset, CoFileIO::UInt64 len, std::string& err)
{
    int fd;
    if (!streamDescriptor(file, fd, err))
        return false;
    xfs_flock64_t request;
    std::memset(&request, 0, sizeof(request));
    // Whence 0 is SEEK_SET: l_start counts from the start of the file, not from the stream's
    // position.
    request.l_whence = 0;
    request.l_start = static_cast<int64_t>(offset);
    request.l_len = static_cast<int64_t>(len);
    if (::ioctl(fd, XFS_IOC_RESVSP64, &request) == 0)
        return true;
    err = std::strerror(errno);
    return false;
}

} // namespace

// A null result means the pair is unsupported: isSupported tests for it and preallocate throws on
// it. As METHOD_F_PREALLOCATE gives null here, the path constructor settles on METHOD_RESERVE for
// XFS and METHOD_FALLOCATE for the rest.
CoFileIO::Preallocator::PreallocateFnct CoFileIO::Preallocator::getPreallocateFunct(Method method,
                                                                                     FileSystem fileSystem)
{
    switch (method) {
    case METHOD_NONE:
        return preallocateNone;
    case METHOD_FALLOCATE:
        return preallocateFAllocate;
    case METHOD_RESERVE:
        return fileSystem == FS_XFS ? preallocateXfsReserve : 0;
    default:
        return 0;
    }
}

CoFileIO::Preallocator::FileSystem CoFileIO::Preallocator::findFileSystem(const CoFilePath& path)
{
    struct statfs st;
    if (::statfs(path.path(), &st) == 0) {
        FileSystem fs;
        if (!knownFileSystem(magicOf(st), fs))
            CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)("Unknown file system type: %lx", magicOf(st));
        return fs;
    }
    // Saved at once, since the path queries below may overwrite errno before the warning prints
    // it.
    int err = errno;
    if (err == ENOENT && !path.isDirectory()) {
        // A file about to be made lies on the file system of its directory.
        CoFilePath parent(path.directoryName());
        if (parent != path && parent.exists())
            return findFileSystem(parent);
    }
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)(
        "Could not determine file system type for '%s': %s.", path.path(), std::strerror(err));
    return FS_UNKNOWN;
}

CoFileIO::Preallocator::FileSystem CoFileIO::Preallocator::findFileSystem(FILE* stream)
{
    struct statfs st;
    int fd = stream ? ::fileno(stream) : -1;
    if (fd >= 0 && ::fstatfs(fd, &st) == 0) {
        FileSystem fs;
        knownFileSystem(magicOf(st), fs);
        return fs;
    }
    // With no descriptor fstatfs never ran, so errno would be unrelated to this failure.
    int err = fd < 0 ? EBADF : errno;
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)("Could not determine file system type: %s.",
                                                               std::strerror(err));
    return FS_UNKNOWN;
}

} // namespace Velorin
