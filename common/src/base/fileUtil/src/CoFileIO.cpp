// The stdio wrappers of CoFileIO and the platform-neutral part of the
// preallocator.
#include "CoFileIO.h"

#include <algorithm>

#include "CoException.h"
#include "CoMsg.h"
#include "macros.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <strings.h>

namespace Velorin {

namespace {

[[noreturn]] void throwErrno(int err, int line)
{
    CoException(line, __FILE__).fire(std::strerror(err), 0);
}

const char* const kMethodNames[] = {"None", "FAllocate", "Reserve", "F_Preallocate"};
const char* const kFileSystemNames[] = {"Generic", "XFS", "HFS/HFS Plus", "NFS", "SMB/CIFS", "APFS"};

} // namespace

// --- CoFileIO ---------------------------------------------------------------

CoFileIO::CoFileIO(const char* path, const char* p1, const char* p2)
    : CoFilePath(path, p1, p2), file_(0), opened_(false)
{
}

CoFileIO::CoFileIO(const CoFilePath& path)
    : CoFilePath(path), file_(0), opened_(false)
{
}

CoFileIO::CoFileIO(const std::string& path)
    : CoFilePath(path), file_(0), opened_(false)
{
}

CoFileIO::CoFileIO(CoFileIO&& other) noexcept
    : CoFilePath(std::move(other)), file_(other.file_), opened_(other.opened_)
{
    other.file_ = 0;
    other.opened_ = false;
}

CoFileIO::~CoFileIO()
{
    int err = closeQuietly();
    if (err != 0)
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)("Could not close \"%s\": %s", path(),
                                                                   std::strerror(err));
}

int CoFileIO::closeQuietly()
{
    int err = 0;
    if (file_ && opened_ && std::fclose(file_) != 0)
        err = errno ? errno : EIO;
    file_ = 0;
    opened_ = false;
    return err;
}

void CoFileIO::closeFile()
{
    // fclose writes what is still buffered: a failure there means lost data.
    int err = closeQuietly();
    if (err != 0)
        CoException(__LINE__, __FILE__).fire(std::strerror(err), "Could not close \"%s\"", path());
}

void CoFileIO::setFilePtr(FILE* file)
{
    closeFile();
    CoFilePath::setPath(std::string());
    file_ = file;
    opened_ = false;
}

void CoFileIO::setPath(const char* path)
{
    closeFile();
    CoFilePath::setPath(std::string(path ? path : ""));
}

void CoFileIO::setPath(const CoFilePath& path)
{
    closeFile();
    CoFilePath::setPath(path.getPath());
}

int CoFileIO::_openFile(const char* flags)
{
    int closeErr = closeQuietly();
    if (closeErr != 0)
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)("Could not close \"%s\": %s", path(),
                                                                   std::strerror(closeErr));
    FILE* file = std::fopen(path(), flags);
    if (!file)
        return errno ? errno : EINVAL;
    file_ = file;
    opened_ = true;
    return 0;
}

void CoFileIO::adoptFile(FILE* file)
{
    closeFile();
    file_ = file;
    opened_ = file != 0;
}

void CoFileIO::openFile(const char* flags)
{
    closeFile();
    int err = _openFile(flags);
    if (err != 0)
        CoException(__LINE__, __FILE__).fire(std::strerror(err), "Could not open \"%s\" (flags:%s)", path(), flags);
}

void CoFileIO::flushFile()
{
    KZ_DEV_ASSERT(file_);
    if (std::fflush(file_) != 0) {
        int err = errno;
        CoException(__LINE__, __FILE__).fire(std::strerror(err), "Could not flush \"%s\"", path());
    }
}

void CoFileIO::seek(UInt64 offset)
{
    KZ_DEV_ASSERT(file_);
    if (::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
        int err = errno;
        CoException(__LINE__, __FILE__).fire(std::strerror(err), "Could not seek to %lu in \"%s\"",
                                             static_cast<unsigned long>(offset), path());
    }
}

void CoFileIO::throwIfError() const
{
    if (std::ferror(file_))
        throwErrno(errno ? errno : EIO, __LINE__);
}

size_t CoFileIO::write(const void* ptr, size_t size, size_t nitems)
{
    KZ_DEV_ASSERT(file_);
    errno = 0;
    size_t n = std::fwrite(ptr, size, nitems, file_);
    throwIfError();
    return n;
}

size_t CoFileIO::write(const std::string& bytes)
{
    return write(bytes.data(), 1, bytes.size());
}

size_t CoFileIO::putStr(const char* str)
{
    return write(str, 1, std::strlen(str));
}

int CoFileIO::putChar(int c)
{
    KZ_DEV_ASSERT(file_);
    errno = 0;
    int r = putc(c, file_);
    throwIfError();
    return r;
}

int CoFileIO::print(const char* fmt, ...)
{
    KZ_DEV_ASSERT(file_);
    errno = 0;
    va_list args;
    va_start(args, fmt);
    int n = std::vfprintf(file_, fmt, args);
    va_end(args);
    throwIfError();
    return n;
}

size_t CoFileIO::read(void* ptr, size_t size, size_t nitems)
{
    KZ_DEV_ASSERT(file_);
    errno = 0;
    size_t n = std::fread(ptr, size, nitems, file_);
    throwIfError();
    return n;
}

int CoFileIO::getChar()
{
    KZ_DEV_ASSERT(file_);
    errno = 0;
    int c = getc(file_);
    throwIfError();
    return c;
}

int CoFileIO::scan(const char* fmt, ...)
{
    KZ_DEV_ASSERT(file_);
    errno = 0;
    va_list args;
    va_start(args, fmt);
    int n = std::vfscanf(file_, fmt, args);
    va_end(args);
    throwIfError();
    return n;
}

bool CoFileIO::isEOF() const
{
    return file_ && std::feof(file_);
}

namespace {

// Grows text by up to want bytes that fread writes in place, and gives the
// number read (fewer only at the end of the file or on an error, which the
// caller checks with ferror). Where the standard library can grow a string
// without filling it (resize_and_overwrite), every byte of the text is
// written once, by the read; otherwise the text grows in steps of at most
// 1 MiB just ahead of the read, so that the bytes it zero-fills are still in
// the cache when the read writes over them.
size_t appendRead(std::string& text, size_t want, FILE* file)
{
    const size_t have = text.size();
#if defined(__cpp_lib_string_resize_and_overwrite)
    size_t got = 0;
    text.resize_and_overwrite(have + want, [&](char* bytes, size_t) noexcept {
        got = std::fread(bytes + have, 1, want, file);
        return have + got;
    });
    return got;
#else
    const size_t STEP = 1024 * 1024;
    size_t got = 0;
    while (got < want) {
        const size_t piece = std::min(want - got, STEP);
        text.resize(have + got + piece);
        const size_t n = std::fread(&text[have + got], 1, piece, file);
        got += n;
        if (n < piece)
            break;
    }
    text.resize(have + got);
    return got;
#endif
}

} // namespace

std::string CoFileIO::openAndReadRawBuffer()
{
#ifdef _WIN32
    // The bytes as they are: in the Windows C run-time's text mode CR LF
    // would become LF and a ^Z byte would end the read.
    openFile("rb");
#else
    openFile("r");
#endif
    std::string bytes;
    try {
        // Straight from the file into the text: the stream's own buffer
        // would only add a copy.
        std::setvbuf(file_, nullptr, _IONBF, 0);
        errno = 0;
        // The size stat gives, in one read; a file that shrank meanwhile
        // gives what it holds.
        const size_t expected = static_cast<size_t>(size());
        const size_t got = appendRead(bytes, expected, file_);
        throwIfError();
        if (got == expected) {
            // The file may hold more than stat said: it grew, or stat cannot
            // tell its size (a pipe, a file of /proc). One byte says whether
            // there is more; the rest is read in growing pieces.
            const int more = getChar();
            if (more != EOF) {
                bytes.push_back(static_cast<char>(more));
                for (;;) {
                    const size_t want = std::max<size_t>(bytes.size(), 64 * 1024);
                    const size_t n = appendRead(bytes, want, file_);
                    throwIfError();
                    if (n < want)
                        break;
                }
            }
        }
    } catch (...) {
        closeQuietly();
        throw;
    }
    closeFile();
    return bytes;
}

std::string CoFileIO::openAndReadASCIIFile()
{
    std::string text = openAndReadRawBuffer();
    text.push_back('\0');
    return text;
}

bool CoFileIO::preallocate(size_t offset, size_t len, Preallocator& preallocator)
{
    if (!file_)
        openFile("w+");
    return preallocator.preallocate(file_, offset, len);
}

// --- Preallocator -------------------------------------------------------------

CoFileIO::Preallocator::Preallocator(Method method, FileSystem fileSystem)
    : _method(method), _fileSystem(fileSystem)
{
}

CoFileIO::Preallocator::Preallocator(const CoFilePath& path)
    : _method(METHOD_NONE), _fileSystem(findFileSystem(path))
{
    const Method preferred[] = {METHOD_F_PREALLOCATE, METHOD_RESERVE, METHOD_FALLOCATE};
    for (Method m : preferred) {
        if (isSupported(m, _fileSystem)) {
            _method = m;
            break;
        }
    }
}

bool CoFileIO::Preallocator::isSupported(Method method, FileSystem fileSystem)
{
    return getPreallocateFunct(method, fileSystem) != 0;
}

bool CoFileIO::Preallocator::preallocate(FILE* file, size_t offset, size_t len)
{
    if (_fileSystem == FS_UNKNOWN)
        _fileSystem = findFileSystem(file);
    PreallocateFnct fn = getPreallocateFunct(_method, _fileSystem);
    if (!fn) {
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)(
            "Unsupported preallocation type '%s' on filesystem type '%s'.", getMethodStr(), getFileSystemStr());
        CoException(__LINE__, __FILE__).fire("Unsupported preallocation type", 0);
    }
    std::string err;
    if (fn(file, offset, len, err))
        return true;
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)("Could not preallocate space: %s.", err.c_str());
    CoException(__LINE__, __FILE__).fire(err.c_str(), 0);
}

const char* CoFileIO::Preallocator::getMethodStr(Method method)
{
    if (method == METHOD_INVALID)
        return "Invalid";
    if (method >= METHOD_NONE && method < NUM_METHODS)
        return kMethodNames[method];
    KZ_DEV_ASSERT(!"Unhandle file system preallocation method");
    return "";
}

const char* CoFileIO::Preallocator::getFileSystemStr(FileSystem fileSystem)
{
    if (fileSystem == FS_UNKNOWN)
        return "Unknown";
    if (fileSystem >= FS_GENERIC && fileSystem <= FS_APFS)
        return kFileSystemNames[fileSystem];
    KZ_DEV_ASSERT(!"Unhandle file system type");
    return "";
}

CoFileIO::Preallocator::Method CoFileIO::Preallocator::getMethodFromStr(const char* str)
{
    for (int m = METHOD_NONE; str && m <= METHOD_F_PREALLOCATE; ++m)
        if (strcasecmp(str, kMethodNames[m]) == 0)
            return static_cast<Method>(m);
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)("Invalid media preallocation type string '%s'",
                                                                 str ? str : "");
    return METHOD_INVALID;
}

CoFileIO::Preallocator::FileSystem CoFileIO::Preallocator::getFileSystemFromStr(const char* str)
{
    for (int f = FS_GENERIC; str && f <= FS_APFS; ++f)
        if (strcasecmp(str, kFileSystemNames[f]) == 0)
            return static_cast<FileSystem>(f);
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)("Invalid file system type string '%s'",
                                                                 str ? str : "");
    return FS_UNKNOWN;
}

} // namespace Velorin
