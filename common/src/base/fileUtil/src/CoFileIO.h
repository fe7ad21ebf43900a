// A file path that can hold an open stdio stream on the file it names, with
// thin throwing wrappers over buffered stdio, whole-file advisory locks, and
// the preallocation policy chosen per file system.
#ifndef VELORIN_CO_FILE_IO_H
#define VELORIN_CO_FILE_IO_H

#include "CoExport.h"

#include "CoFilePath.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace Velorin {

class VELORIN_API CoFileIO : public CoFilePath {
public:
    typedef uint64_t UInt64;

    // Reserves disk space for a file before it is written, by the method
    // that its file system supports.
    class Preallocator {
    public:
        enum Method {
            METHOD_INVALID = -1,
            METHOD_NONE = 0,
            METHOD_FALLOCATE = 1,
            METHOD_RESERVE = 2,
            METHOD_F_PREALLOCATE = 3,
            NUM_METHODS = 4
        };
        enum FileSystem {
            FS_UNKNOWN = -1,
            FS_GENERIC = 0,
            FS_XFS = 1,
            FS_HFS = 2,
            FS_NFS = 3,
            FS_SMB = 4,
            FS_APFS = 5
        };
        // Reserves len bytes at offset for the stream's file; on failure
        // fills err and returns false.
        typedef bool (*PreallocateFnct)(FILE* file, UInt64 offset, UInt64 len, std::string& err);

        Preallocator(Method method = METHOD_NONE, FileSystem fileSystem = FS_GENERIC);
        // The best method for the file system of path (or, for a file still
        // to be made, of its nearest existing directory).
        explicit Preallocator(const CoFilePath& path);

        Method getMethod() const { return _method; }
        void setMethod(Method method) { _method = method; }
        // By display name, ignoring case.
        void setMethod(const char* method) { _method = getMethodFromStr(method); }
        FileSystem getFileSystem() const { return _fileSystem; }
        void setFileSystem(FileSystem fileSystem) { _fileSystem = fileSystem; }
        void setFileSystem(const char* fileSystem) { _fileSystem = getFileSystemFromStr(fileSystem); }
        const char* getMethodStr() const { return getMethodStr(_method); }
        const char* getFileSystemStr() const { return getFileSystemStr(_fileSystem); }

        bool isSupported() const { return isSupported(_method, _fileSystem); }
        static bool isSupported(Method method, FileSystem fileSystem);

        // Reserves the space; throws CoException when the pair has no
        // method or the reservation fails. An unknown file system is first
        // found from the stream.
        bool preallocate(FILE* file, size_t offset, size_t len);

        static const char* getMethodStr(Method method);
        static const char* getFileSystemStr(FileSystem fileSystem);
        static Method getMethodFromStr(const char* str);
        static FileSystem getFileSystemFromStr(const char* str);
        static FileSystem findFileSystem(const CoFilePath& path);
        static FileSystem findFileSystem(FILE* stream);

    private:
        static PreallocateFnct getPreallocateFunct(Method method, FileSystem fileSystem);

        Method _method;
        FileSystem _fileSystem;
    };

    CoFileIO(const char* path = 0, const char* p1 = 0, const char* p2 = 0);
    CoFileIO(const CoFilePath& path);
    CoFileIO(const std::string& path);
    // Takes the path, the stream and its ownership.
    CoFileIO(CoFileIO&& other) noexcept;
    // Closes an owned stream (a failure to close is posted, not thrown).
    ~CoFileIO() override;

    CoFileIO& operator=(const CoFileIO&) = delete;
    bool operator==(const CoFileIO&) const = delete;
    bool operator!=(const CoFileIO&) const = delete;

    // Uses a caller's stream without owning it; the path becomes empty.
    void setFilePtr(FILE* file);
    FILE* filePtr() const { return file_; }

    // Close an owned stream, then change the path.
    void setPath(const char* path);
    void setPath(const CoFilePath& path);

    // fopen with the stdio mode flags; the stream is owned.
    void openFile(const char* flags);
    // Closes an owned stream; the stream pointer becomes null in any case.
    // Throws when closing loses data (the final flush failed).
    void closeFile();
    void flushFile();
    // Absolute position from the start.
    void seek(UInt64 offset);

    // The stdio operations. Each throws when the stream's error indicator
    // is set afterwards; the indicator stays set, so every later call on the
    // stream throws too.
    size_t write(const void* ptr, size_t size, size_t nitems);
    size_t write(const std::string& bytes);
    size_t putStr(const char* str);
    int putChar(int c);
    int print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    size_t read(void* ptr, size_t size, size_t nitems);
    // EOF at the end of the file.
    int getChar();
    int scan(const char* fmt, ...) __attribute__((format(scanf, 2, 3)));
    bool isEOF() const;

    // Exclusive advisory lock on the whole file (blocking), and its release.
    void lock();
    void unlock();

    // The whole file, read through a stream of its own that is closed again.
    std::string openAndReadRawBuffer();
    // The same with a NUL after the file's bytes.
    std::string openAndReadASCIIFile();

    // Opens the path with "w+" when no stream is open, then reserves the
    // space through the preallocator.
    bool preallocate(size_t offset, size_t len, Preallocator& preallocator);

protected:
    // openFile without throwing: 0 or the error number.
    int _openFile(const char* flags);
    // Owns a stream opened by a derived class (after closing any other).
    void adoptFile(FILE* file);
    // Closes an owned stream; returns 0 or the error number of the close.
    int closeQuietly();

private:
    CoFileIO(const CoFileIO&) = delete;

    void throwIfError() const;

    FILE* file_;
    bool opened_;
};

} // namespace Velorin

#endif
