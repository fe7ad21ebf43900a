// What direct I/O asks of a transfer, the same on every platform that has
// it: the alignment figures and the test of whether a transfer qualifies.
// The transfers themselves are the platform's own.
#include "CoDirectIO.h"

#include "CoFileIO.h"
#include "CoMsg.h"
#include "osEnv.h"

#include <atomic>
#include <cstdint>

namespace Velorin {

namespace {

const int kDirectIOAlignment = 512;

#define DIO_WARNING CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)

} // namespace

namespace CoDirectIO {

int getDirectIORequiredUserBufferAlignment()
{
    return kDirectIOAlignment;
}

int getDirectIORequiredTransferSizeMultiple()
{
    return kDirectIOAlignment;
}

int getDirectIORequiredFileOffsetMultiple()
{
    return kDirectIOAlignment;
}

bool canDoDirectIO(const CoFilePath& path, const char* buffer, size_t readSize, off_t filePos)
{
    static const bool disableDirectIO =
        OsEnv::getVariable("KZ_BDSIO_DISABLE") != 0 || OsEnv::getVariable("KZ_DISABLE_DIRECT_IO") != 0;
    static std::atomic<bool> fReport(true);
    if (disableDirectIO) {
        if (fReport.exchange(false))
            DIO_WARNING("Direct I/O disabled by env. var.");
        return false;
    }
    if (reinterpret_cast<uintptr_t>(buffer) % kDirectIOAlignment != 0) {
        DIO_WARNING("Direct I/O disabled, misaligned buffer %p not aligned on %d-bytes.",
                    static_cast<const void*>(buffer), kDirectIOAlignment);
        return false;
    }
    if (readSize % kDirectIOAlignment != 0) {
        DIO_WARNING("Direct I/O disabled, I/O size %ld not multiple of %d.", static_cast<long>(readSize),
                    kDirectIOAlignment);
        return false;
    }
    if (filePos % kDirectIOAlignment != 0) {
        DIO_WARNING("Direct I/O disabled, offset %ld not multiple of %d.", static_cast<long>(filePos),
                    kDirectIOAlignment);
        return false;
    }
    CoFileIO::Preallocator::FileSystem fs = CoFileIO::Preallocator::findFileSystem(path);
    return fs != CoFileIO::Preallocator::FS_NFS && fs != CoFileIO::Preallocator::FS_SMB;
}

} // namespace CoDirectIO

} // namespace Velorin
