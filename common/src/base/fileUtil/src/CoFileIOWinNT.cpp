// The Windows units of CoFileIO: whole-file locks and the preallocation
// probe, which offers no method but NONE.
#include "CoFileIO.h"

#include "CoException.h"
#include "macros.h"

#include <cerrno>
#include <cstring>

#include <io.h>
#include <windows.h>

namespace Velorin {

namespace {

bool preallocateNone(FILE*, CoFileIO::UInt64, CoFileIO::UInt64, std::string&)
{
    return true;
}

// A null stream or one without a descriptor gives INVALID_HANDLE_VALUE, so the failure surfaces in
// the lock or unlock call that receives it.
HANDLE streamHandle(FILE* file)
{
    const int fd = file ? ::_fileno(file) : -1;
    return fd >= 0 ? reinterpret_cast<HANDLE>(::_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
}

[[noreturn]] void throwLastError(int line)
{
    char text[256];
    // Read before FormatMessageA, which can replace the thread's last error.
    const DWORD error = ::GetLastError();
    // Inserts are ignored because system messages may hold placeholders such as %1 and no
    // arguments are passed. A zero result leaves only the number to report.
    if (!::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                          sizeof(text), nullptr))
        std::snprintf(text, sizeof(text), "Windows error %lu", static_cast<unsigned long>(error));
    CoException(line, __FILE__).fire(text, 0);
}

} // namespace

void CoFileIO::lock()
{
    KZ_DEV_ASSERT(file_);
    OVERLAPPED whole;
    std::memset(&whole, 0, sizeof(whole));
    // The zeroed OVERLAPPED starts the range at byte 0, and the two MAXDWORD halves make its
    // length 2^64 - 1, so bytes appended later are covered too. Without LOCKFILE_FAIL_IMMEDIATELY
    // the call waits.
    if (!::LockFileEx(streamHandle(file_), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
        throwLastError(__LINE__);
}

void CoFileIO::unlock()
{
    KZ_DEV_ASSERT(file_);
    OVERLAPPED whole;
    std::memset(&whole, 0, sizeof(whole));
    // The range must equal the one lock() took; Windows does not release part of a locked region.
    if (!::UnlockFileEx(streamHandle(file_), 0, MAXDWORD, MAXDWORD, &whole))
        throwLastError(__LINE__);
}

CoFileIO::Preallocator::PreallocateFnct CoFileIO::Preallocator::getPreallocateFunct(Method method, FileSystem)
{
    return method == METHOD_NONE ? preallocateNone : nullptr;
}

CoFileIO::Preallocator::FileSystem CoFileIO::Preallocator::findFileSystem(const CoFilePath&)
{
    return FS_UNKNOWN;
}

CoFileIO::Preallocator::FileSystem CoFileIO::Preallocator::findFileSystem(FILE*)
{
    return FS_UNKNOWN;
}

} // namespace Velorin
