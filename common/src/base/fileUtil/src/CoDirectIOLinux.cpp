// Direct I/O on Linux (O_DIRECT), and CoFilePath::moveFile, which copies
// through it across file systems.
#include "CoDirectIO.h"

#include "CoException.h"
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
#include <sys/stat.h>
#include <unistd.h>

namespace Velorin {

namespace {

const int kDirectIOAlignment = 512;
const uint64_t kDefaultOptimalChunkSize = 64ull * 1024 * 1024;
const int kDefaultMaxChunkWriteRetries = 10;

// A chunk size of 0 would never finish a transfer: such a setting, or one
// that does not parse, keeps the default.
uint64_t readOptimalChunkSize()
{
    const char* text = OsEnv::getVariable("KZ_DIO_OPTIMAL_CHUNK_SIZE");
    if (!text)
        return kDefaultOptimalChunkSize;
    long value = std::strtol(text, 0, 10);
    return value > 0 ? static_cast<uint64_t>(value) : kDefaultOptimalChunkSize;
}

// Every chunk gets at least one attempt.
int readMaxChunkWriteRetries()
{
    const char* text = OsEnv::getVariable("KZ_DIO_MAX_CHUNK_WRITE_RETRIES");
    if (!text)
        return kDefaultMaxChunkWriteRetries;
    long value = std::strtol(text, 0, 10);
    return value > 0 ? static_cast<int>(value) : 1;
}

// Read once, at load.
const uint64_t optimalChunkSize = readOptimalChunkSize();
const int maxChunkWriteRetries = readMaxChunkWriteRetries();

#define DIO_ERROR CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)
#define DIO_WARNING CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)
#define DIO_DEBUG CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)

// A transfer cut into chunks of at most _maxSize bytes.
class IOState {
public:
    IOState(uint64_t bufSize, uint64_t maxSize) : _bufSize(bufSize), _maxSize(maxSize), _offset(0) {}

    // The size of the next chunk after lastChunk bytes were done (0 when
    // the transfer is complete); offset receives where it starts.
    uint64_t nextChunk(uint64_t lastChunk, int err, uint64_t& offset)
    {
        if (err == 0)
            _offset += lastChunk;
        offset = _offset;
        uint64_t left = _bufSize - _offset;
        return left < _maxSize ? left : _maxSize;
    }

private:
    uint64_t _bufSize;
    uint64_t _maxSize;
    uint64_t _offset;
};

int openRetrying(const char* path, int flags, mode_t mode)
{
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens path; returns 0, or the error number (logged) with fd -1.
int openFile(const char* path, int flags, mode_t mode, int& fd)
{
    fd = openRetrying(path, flags, mode);
    if (fd >= 0)
        return 0;
    int err = errno;
    DIO_ERROR("Unable to open file '%s': %s", path, std::strerror(err));
    return err;
}

bool setDirect(int fd, bool on)
{
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    flags = on ? (flags | O_DIRECT) : (flags & ~O_DIRECT);
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

bool positionFilePointer(const char* path, int fd, off_t pos, int& err)
{
    if (::lseek(fd, pos, SEEK_SET) == static_cast<off_t>(-1)) {
        err = errno;
        DIO_ERROR("Failed to seek file \"%s\" at offset %ld: %s", path, static_cast<long>(pos), std::strerror(err));
        return false;
    }
    return true;
}

// Reads into buffer until it is full or the file ends; 0 or an error number.
int readLoop(int fd, char* buffer, size_t bufferSize, size_t& done)
{
    const uint64_t chunk = bufferSize < optimalChunkSize ? bufferSize : optimalChunkSize;
    done = 0;
    while (done < bufferSize) {
        size_t want = static_cast<size_t>(bufferSize - done < chunk ? bufferSize - done : chunk);
        ssize_t n = ::read(fd, buffer + done, want);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0)
            return 0;
        if (errno == EINTR)
            continue;
        return errno;
    }
    return 0;
}

// The read shared by both read forms: the descriptor is open and is closed
// here.
int readFromFD(int fd, const char* path, char* buffer, size_t bufferSize, size_t& actualSize, off_t fileOffset)
{
    actualSize = 0;
    bool direct = CoDirectIO::canDoDirectIO(CoFilePath(path), buffer, bufferSize, fileOffset);
    if (direct && !setDirect(fd, true)) {
        DIO_DEBUG("Cannot enable direct I/O for file: '%s' : %s ", path, std::strerror(errno));
        direct = false;
    }

    int err = 0;
    size_t done = 0;
    if (bufferSize == 0) {
        DIO_ERROR("File \"%s\" is empty.", path);
        err = ENOENT;
    } else {
        if (fileOffset < 0 || positionFilePointer(path, fd, fileOffset, err))
            err = readLoop(fd, buffer, bufferSize, done);
        if (err != 0 && direct && (err == EIO || err == EFAULT || err == EINVAL)) {
            if (!setDirect(fd, false))
                DIO_DEBUG("Cannot disable direct I/O for file: '%s' : %s ", path, std::strerror(errno));
            DIO_DEBUG("Read failed (%s).  Retrying without Direct IO", std::strerror(err));
            err = 0;
            done = 0;
            if (fileOffset < 0 || positionFilePointer(path, fd, fileOffset, err))
                err = readLoop(fd, buffer, bufferSize, done);
        }
    }
    actualSize = done;
    ::close(fd);
    if (err != 0) {
        DIO_ERROR("Unable to read %ld bytes from '%s' @ %zu: %s", static_cast<long>(bufferSize), path,
                  static_cast<size_t>(fileOffset), std::strerror(err));
        return err;
    }
    return 0;
}

// Writes one chunk with its attempts; 0 or an error number.
int writeChunk(int fd, const char* path, const char* chunk, uint64_t chunkOffset, size_t chunkSize,
               size_t bufferSize, bool& direct)
{
    size_t done = 0;
    for (int attempt = 0; attempt < maxChunkWriteRetries; ++attempt) {
        const size_t left = chunkSize - done;
        ssize_t n = ::write(fd, chunk + done, left);
        if (n >= 0 && static_cast<size_t>(n) == left)
            return 0;
        if (n < 0) {
            int err = errno;
            if (err == EINTR) {
                --attempt;  // interrupted before writing: no attempt used
                continue;
            }
            if (err == EINVAL && direct) {
                if (!setDirect(fd, false))
                    DIO_DEBUG("Cannot disable direct I/O for file: '%s' : %s ", path, std::strerror(errno));
                DIO_DEBUG("Write failed (%zu bytes to %s).Retrying without Direct IO", left, path);
                direct = false;
                continue;
            }
            DIO_ERROR("Unable to write %zu bytes to '%s': %s", bufferSize, path, std::strerror(err));
            return err;
        }
        if (attempt + 1 >= maxChunkWriteRetries)
            break;
        DIO_WARNING("Partially written chunk failed (offset:%zu written:%zu/%zu bytes to %s).",
                    static_cast<size_t>(chunkOffset), static_cast<size_t>(n), left, path);
        done += static_cast<size_t>(n);
    }
    DIO_ERROR("Unable to write %zu bytes to '%s': %s", bufferSize, path, std::strerror(EINVAL));
    return EINVAL;
}

} // namespace

namespace CoDirectIO {

int read(const char* path, char* buffer, size_t bufferSize, size_t& actualSize, off_t fileOffset)
{
    actualSize = 0;
    int fd;
    if (int err = openFile(path, O_RDONLY, 0, fd))
        return err;
    return readFromFD(fd, path, buffer, bufferSize, actualSize, fileOffset);
}

int read(const char* path, CoBuffer& buffer, size_t& actualSize, off_t fileOffset)
{
    actualSize = 0;
    int fd;
    if (int err = openFile(path, O_RDONLY, 0, fd))
        return err;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        DIO_ERROR("Unable to stat file '%s': %s.", path, std::strerror(err));
        ::close(fd);
        return err;
    }
    const off_t from = fileOffset < 0 ? 0 : fileOffset;
    uint64_t transfer = 0;
    if (from < st.st_size) {
        transfer = static_cast<uint64_t>(st.st_size - from);
        transfer = (transfer + kDirectIOAlignment - 1) / kDirectIOAlignment * kDirectIOAlignment;
    }
    buffer.reset(static_cast<size_t>(transfer), kDirectIOAlignment);
    if (transfer > 0 && !buffer.data()) {
        DIO_ERROR("Unable to read %ld bytes from '%s' @ %zu: %s", static_cast<long>(transfer), path,
                  static_cast<size_t>(fileOffset), std::strerror(ENOMEM));
        ::close(fd);
        return ENOMEM;
    }
    return readFromFD(fd, path, buffer.data(), static_cast<size_t>(transfer), actualSize, fileOffset);
}

int write(const char* path, const char* buffer, size_t bufferSize, bool newFile, EnableFlag directIOFlag,
          bool sync, off_t fileOffset)
{
    if (newFile && ::unlink(path) != 0 && errno != ENOENT) {
        int err = errno;
        DIO_ERROR("%s: %s", std::strerror(err), path);
        return err;
    }
    int fd;
    if (int err = openFile(path, O_WRONLY | O_CREAT, 0666, fd))
        return err;

    bool direct = directIOFlag == ENABLE
        || (directIOFlag == AUTO && canDoDirectIO(CoFilePath(path), buffer, bufferSize, fileOffset));
    if (direct && !setDirect(fd, true))
        DIO_DEBUG("Cannot enable direct I/O for file: '%s' : %s ", path, std::strerror(errno));

    int err = 0;
    if (fileOffset != 0 && ::lseek(fd, fileOffset, SEEK_SET) == static_cast<off_t>(-1)) {
        err = errno;
        DIO_ERROR("Unable to lseek file '%s' at offset %ld: %s", path, static_cast<long>(fileOffset),
                  std::strerror(err));
    }

    if (err == 0 && bufferSize > 0) {
        IOState state(bufferSize, optimalChunkSize);
        uint64_t offset = 0;
        for (uint64_t chunk = state.nextChunk(0, 0, offset); chunk > 0 && err == 0;
             chunk = state.nextChunk(chunk, err, offset)) {
            err = writeChunk(fd, path, buffer + offset, offset, static_cast<size_t>(chunk), bufferSize, direct);
        }
    }

    // Direct writes leave the size and the allocation in the page cache
    // too, so a requested sync applies to both ways of writing; a failure
    // to sync or to close is a failed write.
    if (err == 0 && sync && ::fsync(fd) != 0) {
        err = errno;
        DIO_ERROR("Unable to sync file '%s': %s", path, std::strerror(err));
    }
    if (::close(fd) != 0 && err == 0) {
        err = errno;
        DIO_ERROR("Unable to close file '%s': %s", path, std::strerror(err));
    }
    return err;
}

} // namespace CoDirectIO

// --- CoFilePath::moveFile ---------------------------------------------------

namespace {

// Makes the directory entry of a new file durable.
int syncDirectoryOf(const CoFilePath& file)
{
    int fd = openRetrying(file.directoryName().c_str(), O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0)
        return errno;
    int err = 0;
    if (::fsync(fd) != 0 && errno != EINVAL)
        err = errno;
    ::close(fd);
    return err;
}

// Copies srcFile to newFile through direct I/O and removes srcFile; 0 or
// an error number, with newFile removed again on failure.
int moveFile_withDiskIO(const CoFilePath& srcFile, const CoFilePath& newFile)
{
    CoBuffer buffer(0, 0);
    size_t actual = 0;
    int err = 0;
    struct stat st;
    if (::stat(srcFile.path(), &st) != 0)
        return errno;
    // An empty file has nothing to read: only the empty target is made.
    if (st.st_size > 0)
        err = CoDirectIO::read(srcFile.path(), buffer, actual, 0);
    if (err != 0)
        return err;
    err = CoDirectIO::write(newFile.path(), buffer.data(), actual, true, CoDirectIO::AUTO, true, 0);
    if (err == 0)
        err = syncDirectoryOf(newFile);
    // The source goes only once the copy is complete and on the device.
    if (err == 0 && ::unlink(srcFile.path()) != 0)
        err = errno;
    if (err != 0)
        ::unlink(newFile.path());
    return err;
}

} // namespace

void CoFilePath::moveFile(const CoFilePath& newFile)
{
    if (::link(path_.c_str(), newFile.path()) == 0) {
        if (::unlink(path_.c_str()) != 0) {
            int err = errno;
            ::unlink(newFile.path());
            CoException(__LINE__, __FILE__).fire(std::strerror(err), 0);
        }
    } else {
        int err = errno;
        if (err != EXDEV)
            CoException(__LINE__, __FILE__).fire(std::strerror(err), 0);
        err = moveFile_withDiskIO(*this, newFile);
        if (err != 0)
            CoException(__LINE__, __FILE__).fire(std::strerror(err), 0);
    }
    path_ = newFile.path_;
    resetCaches();
}

} // namespace Velorin
