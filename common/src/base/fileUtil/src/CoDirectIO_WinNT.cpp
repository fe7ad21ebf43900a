// Direct I/O on Windows: plain buffered C run-time I/O with the front end's
// contract (alignment and size figures, chunked transfers, error numbers,
// messages, sync on request). The page cache is never bypassed here:
// canDoDirectIO still answers whether a transfer would qualify, but every
// transfer goes through the cache.
#include "CoDirectIO.h"

#include "CoFileIO.h"
#include "CoMsg.h"
#include "bufferAllocator.h"
#include "osEnv.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace Velorin {

namespace {

const int kDirectIOAlignment = 512;
const uint64_t kDefaultOptimalChunkSize = 64ull * 1024 * 1024;
// One C run-time call moves at most an int's worth of bytes.
const uint64_t kMostPerCall = 1ull << 30;

// A chunk size of 0 would never finish a transfer: such a setting, or one
// that does not parse, keeps the default.
uint64_t readOptimalChunkSize()
{
    const char* text = OsEnv::getVariable("KZ_DIO_OPTIMAL_CHUNK_SIZE");
    long long value = text ? std::strtoll(text, 0, 10) : 0;
    uint64_t size = value > 0 ? static_cast<uint64_t>(value) : kDefaultOptimalChunkSize;
    return size < kMostPerCall ? size : kMostPerCall;
}

const uint64_t optimalChunkSize = readOptimalChunkSize();

#define DIO_ERROR CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)
#define DIO_WARNING CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)

// Opens path in binary mode, not inherited by child processes; returns 0,
// or the error number (logged) with fd -1.
int openFile(const char* path, int flags, int& fd)
{
    fd = ::_open(path, flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd >= 0)
        return 0;
    int err = errno;
    DIO_ERROR("Unable to open file '%s': %s", path, std::strerror(err));
    return err;
}

// Reads into buffer until it is full or the file ends; 0 or an error number.
int readLoop(int fd, char* buffer, size_t bufferSize, size_t& done)
{
    done = 0;
    while (done < bufferSize) {
        const uint64_t left = bufferSize - done;
        const unsigned want = static_cast<unsigned>(left < optimalChunkSize ? left : optimalChunkSize);
        const int n = ::_read(fd, buffer + done, want);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        return n == 0 ? 0 : errno;
    }
    return 0;
}

// The read shared by both read forms: the descriptor is open and is closed
// here.
int readFromFD(int fd, const char* path, char* buffer, size_t bufferSize, size_t& actualSize, off_t fileOffset)
{
    actualSize = 0;
    int err = 0;
    size_t done = 0;
    if (bufferSize == 0) {
        DIO_ERROR("File \"%s\" is empty.", path);
        err = ENOENT;
    } else if (fileOffset >= 0 && ::_lseeki64(fd, fileOffset, SEEK_SET) < 0) {
        err = errno;
        DIO_ERROR("Failed to seek file \"%s\" at offset %ld: %s", path, static_cast<long>(fileOffset),
                  std::strerror(err));
    } else {
        err = readLoop(fd, buffer, bufferSize, done);
    }
    actualSize = done;
    ::_close(fd);
    if (err != 0) {
        DIO_ERROR("Unable to read %ld bytes from '%s' @ %lu: %s", static_cast<long>(bufferSize), path,
                  static_cast<unsigned long>(fileOffset), std::strerror(err));
        return err;
    }
    return 0;
}

} // namespace

namespace CoDirectIO {

int read(const char* path, char* buffer, size_t bufferSize, size_t& actualSize, off_t fileOffset)
{
    actualSize = 0;
    int fd;
    if (int err = openFile(path, _O_RDONLY, fd))
        return err;
    return readFromFD(fd, path, buffer, bufferSize, actualSize, fileOffset);
}

int read(const char* path, CoBuffer& buffer, size_t& actualSize, off_t fileOffset)
{
    actualSize = 0;
    int fd;
    if (int err = openFile(path, _O_RDONLY, fd))
        return err;
    struct _stati64 st;
    if (::_fstati64(fd, &st) != 0) {
        int err = errno;
        DIO_ERROR("Unable to stat file '%s': %s.", path, std::strerror(err));
        ::_close(fd);
        return err;
    }
    const long long from = fileOffset < 0 ? 0 : fileOffset;
    uint64_t transfer = 0;
    if (from < st.st_size) {
        transfer = static_cast<uint64_t>(st.st_size - from);
        transfer = (transfer + kDirectIOAlignment - 1) / kDirectIOAlignment * kDirectIOAlignment;
    }
    if (transfer > SIZE_MAX) {
        DIO_ERROR("Unable to read %ld bytes from '%s' @ %lu: %s", static_cast<long>(transfer), path,
                  static_cast<unsigned long>(fileOffset), std::strerror(ENOMEM));
        ::_close(fd);
        return ENOMEM;
    }
    buffer.reset(static_cast<size_t>(transfer), kDirectIOAlignment);
    if (transfer > 0 && !buffer.data()) {
        DIO_ERROR("Unable to read %ld bytes from '%s' @ %lu: %s", static_cast<long>(transfer), path,
                  static_cast<unsigned long>(fileOffset), std::strerror(ENOMEM));
        ::_close(fd);
        return ENOMEM;
    }
    return readFromFD(fd, path, buffer.data(), static_cast<size_t>(transfer), actualSize, fileOffset);
}

int write(const char* path, const char* buffer, size_t bufferSize, bool newFile, EnableFlag, bool sync,
          off_t fileOffset)
{
    if (newFile && ::_unlink(path) != 0 && errno != ENOENT) {
        int err = errno;
        DIO_ERROR("%s: %s", std::strerror(err), path);
        return err;
    }
    int fd;
    if (int err = openFile(path, _O_WRONLY | _O_CREAT, fd))
        return err;

    int err = 0;
    if (fileOffset != 0 && ::_lseeki64(fd, fileOffset, SEEK_SET) < 0) {
        err = errno;
        DIO_ERROR("Unable to lseek file '%s' at offset %ld: %s", path, static_cast<long>(fileOffset),
                  std::strerror(err));
    }
    size_t done = 0;
    while (err == 0 && done < bufferSize) {
        const uint64_t left = bufferSize - done;
        const unsigned want = static_cast<unsigned>(left < optimalChunkSize ? left : optimalChunkSize);
        const int n = ::_write(fd, buffer + done, want);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // A write that moves nothing would never finish: the disk is full.
        err = n < 0 ? errno : ENOSPC;
        DIO_ERROR("Unable to write %ld bytes to '%s': %s", static_cast<long>(bufferSize), path,
                  std::strerror(err));
    }

    // A failure to sync or to close is a failed write.
    if (err == 0 && sync && ::_commit(fd) != 0) {
        err = errno;
        DIO_ERROR("Unable to sync file '%s': %s", path, std::strerror(err));
    }
    if (::_close(fd) != 0 && err == 0) {
        err = errno;
        DIO_ERROR("Unable to close file '%s': %s", path, std::strerror(err));
    }
    return err;
}

} // namespace CoDirectIO
} // namespace Velorin
