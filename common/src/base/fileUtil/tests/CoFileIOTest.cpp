// Stream wrappers, locks and preallocation of CoFileIO.
#include "CoFileIO.h"

#include "CoException.h"
#include "fileTestUtil.h"
#ifndef _WIN32
#include "mountTestUtil.h"
#endif

#include "../../osal/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

#if defined(VELORIN_PLATFORM_MACSTUB)
#include "macStandin/hooks.h"
#endif

using Velorin::CoException;
using Velorin::CoFileIO;
using Velorin::CoFilePath;
using Velorin::CoMsg::LEVEL_ERROR;
using Velorin::CoMsg::LEVEL_WARN;
using VelorinTest::LogCapture;
#ifndef _WIN32
using fileTest::Mount;
#endif
using fileTest::ScratchDir;
using fileTest::thrown;
using fileTest::writeFile;

typedef CoFileIO::Preallocator Preallocator;

namespace {

// The macOS build preallocates only with F_PREALLOCATE on HFS and APFS (no
// fallocate, no XFS reservation); everything else gets the no-op method.
#if defined(VELORIN_PLATFORM_MACOSX) || defined(VELORIN_PLATFORM_MACSTUB)
const bool kMacUnits = true;
#else
// An ordinary constant, not a macro, so that tests pick their expectations at run time and the
// code for both systems is compiled in each build.
const bool kMacUnits = false;
#endif
#ifndef _WIN32
// The method expected for a file system with no preallocation call of its own, and also when its
// type cannot be found.
const Preallocator::Method kGenericMethod = kMacUnits ? Preallocator::METHOD_NONE : Preallocator::METHOD_FALLOCATE;

long long allocatedBytes(const std::string& path)
{
    struct stat st;
    // st_blocks counts units of 512 bytes whatever the block size of the file system. It shows
    // reserved space that st_size need not show. The -1 of a failed stat fails the minimum checks
    // below.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_blocks) * 512 : -1;
}
#endif

TEST(CoFileIO, WholeFileReads)
{
    ScratchDir dir;
    writeFile(dir / "five", "hello");
    CoFileIO file(dir / "five");

    EXPECT_EQ("hello", file.openAndReadRawBuffer());
    std::string text = file.openAndReadASCIIFile();
    // The ASCII form adds a terminating NUL that counts in the size: 5 bytes of text give 6.
    ASSERT_EQ(6u, text.size());
    EXPECT_EQ('\0', text[5]);
    EXPECT_EQ(nullptr, file.filePtr());  // the read's stream is closed again

    // Larger than one piece of the read, with a part-filled last piece.
    std::string big(3 * 1024 * 1024 + 12345, '\0');
    // i * 7 alone repeats every 256 bytes. The term i / 4093 shifts the values at steps that do
    // not fall on page or piece borders, so swapped or repeated pieces would be noticed.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 4093);
    writeFile(dir / "big", big);
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
    EXPECT_TRUE(CoFileIO(dir / "big").openAndReadRawBuffer() == big);

    // Sizes around the steps of the read, the empty file included: exactly
    // the file's bytes, nothing after them.
    for (size_t n : {size_t{0}, size_t{1}, size_t{4095}, size_t{65536}, size_t{1048577}}) {
        const std::string bytes = big.substr(0, n);
        writeFile(dir / "sized", bytes);
        const std::string got = CoFileIO(dir / "sized").openAndReadRawBuffer();
        EXPECT_EQ(n, got.size());
        EXPECT_TRUE(got == bytes) << n;
        EXPECT_EQ(n + 1, CoFileIO(dir / "sized").openAndReadASCIIFile().size());
    }

    CoFileIO missing(dir / "none");
#ifdef _WIN32
    const char* flags = "rb"; // binary: Windows text mode would change the bytes
#else
    const char* flags = "r";
#endif
    // thrown joins the system's text and the added context with a bar. The open flags are part of
    // the context, so they differ between the systems.
    EXPECT_EQ(std::string(std::strerror(ENOENT)) + "|Could not open \"" + (dir / "none") + "\" (flags:" + flags + ")",
              thrown([&] { missing.openAndReadRawBuffer(); }));
    EXPECT_EQ(nullptr, missing.filePtr());
}

#ifndef _WIN32
// Files whose size stat cannot tell are read to their end all the same: a
// file of /proc, and a pipe whose writer sends more than any first guess
// (stat says 0 for both).
TEST(CoFileIO, WholeFileReadsOfFilesWithoutASize)
{
    const std::string status = CoFileIO("/proc/self/status").openAndReadRawBuffer();
    EXPECT_EQ(0u, status.find("Name:\t"));
    // The leading line feed keeps the search from matching the "PPid:" or "TracerPid:" lines.
    // Finding the process's own number shows that the read went beyond the first line.
    EXPECT_NE(std::string::npos, status.find("\nPid:\t" + std::to_string(::getpid()) + "\n"));

    ScratchDir dir;
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    // A Linux pipe holds 65536 bytes by default, so from 70000 on the writer has to wait for the
    // reader to drain it. With 0 the writer opens and closes, and the reader meets the end at
    // once.
    for (size_t n : {size_t{0}, size_t{1}, size_t{70000}, size_t{3 * 1024 * 1024 + 7}}) {
        std::string bytes(n, '\0');
        for (size_t i = 0; i < n; ++i)
            bytes[i] = static_cast<char>(i * 13 + i / 1021);
        // A second thread is needed since each end of a FIFO waits in open for the other. It uses
        // bytes and n by reference, so it must be joined before the loop body ends.
        std::thread writer([&] {
            // Opening for writing waits for the reader.
            FILE* out = std::fopen(fifo.c_str(), "w");
            ASSERT_NE(nullptr, out);
            EXPECT_EQ(n, std::fwrite(bytes.data(), 1, n, out));
            std::fclose(out);
        });
        const std::string got = CoFileIO(fifo).openAndReadRawBuffer();
        writer.join();
        EXPECT_EQ(n, got.size());
        EXPECT_TRUE(got == bytes) << n;
    }
}
#endif

TEST(CoFileIO, StreamWrappersWriteAndReadBack)
{
    ScratchDir dir;
    CoFileIO file(dir.path().c_str(), "data.txt");
    file.openFile("w+");
    // Returns the number of items, not of bytes; with items of size 1 both are 3.
    EXPECT_EQ(3u, file.write("abc", 1, 3));
    EXPECT_EQ(2u, file.write(std::string("de")));
    EXPECT_EQ(3u, file.putStr("fgh"));
    EXPECT_EQ('\n', file.putChar('\n'));
    // Counts the characters printed: "42 xy" and the line feed make 6.
    EXPECT_EQ(6, file.print("%d %s\n", 42, "xy"));
    file.flushFile();

    // C requires a flush or a reposition between writing and reading on one stream; both are done
    // here.
    file.seek(0);
    char head[8] = {};
    EXPECT_EQ(8u, file.read(head, 1, 8));
    EXPECT_EQ("abcdefgh", std::string(head, 8));
    EXPECT_EQ('\n', file.getChar());
    int number = 0;
    char word[8] = {};
    // The width 7 leaves room for the NUL in the 8-byte word. The scan stops before the last line
    // feed, so the end is not reached yet.
    EXPECT_EQ(2, file.scan("%d %7s", &number, word));
    EXPECT_EQ(42, number);
    EXPECT_STREQ("xy", word);
    EXPECT_FALSE(file.isEOF());
    file.getChar();  // the last line feed
    // The end-of-file mark is set by a read that finds nothing, not by reading the last byte,
    // hence the second getChar before isEOF.
    EXPECT_EQ(EOF, file.getChar());
    EXPECT_TRUE(file.isEOF());

    // Repositioning clears the end-of-file mark. Offset 3 is the first byte of the second write.
    file.seek(3);
    EXPECT_EQ('d', file.getChar());
    file.closeFile();
    EXPECT_EQ(nullptr, file.filePtr());
#ifdef _WIN32
    // "w+" is the C run-time's text mode there: line feeds are written as CR LF.
    EXPECT_EQ("abcdefgh\r\n42 xy\r\n", fileTest::readFile(dir / "data.txt"));
#else
    EXPECT_EQ("abcdefgh\n42 xy\n", fileTest::readFile(dir / "data.txt"));
#endif
}

#ifndef _WIN32
// Linux only: /dev/full.
TEST(CoFileIO, WriteErrorsStickAndCloseReportsLostData)
{
    CoFileIO full("/dev/full");
    full.openFile("w");
    // Too big to stay in the buffer, so the device's ENOSPC already shows inside write and not at
    // the close.
    const std::string block(1 << 16, 'x');  // larger than the stream buffer
    const std::string noSpace = std::string(std::strerror(ENOSPC)) + "|";
    EXPECT_EQ(noSpace, thrown([&] { full.write(block); }));
    // The error indicator stays set: a later call throws as well.
    EXPECT_NE("no throw", thrown([&] { full.putChar('x'); }));
    EXPECT_NE("no throw", thrown([&] { full.print("%s", "y"); }));
    // Whether this close throws is left open; what counts is that the object holds no stream
    // afterwards.
    thrown([&] { full.closeFile(); });  // the stream is gone whatever the result
    EXPECT_EQ(nullptr, full.filePtr());

    // Bytes that only the final flush writes: losing them is an error.
    CoFileIO small("/dev/full");
    small.openFile("w");
    // Three bytes fit into the stream buffer, so this call succeeds although nothing has reached
    // the device.
    small.write("abc", 1, 3);
    // Closing flushes the buffer and meets the error. It must be thrown, as this is the last
    // chance to report the lost bytes, and the path is named in the context.
    EXPECT_EQ(noSpace + "Could not close \"/dev/full\"", thrown([&] { small.closeFile(); }));
    EXPECT_EQ(nullptr, small.filePtr());
}

#endif

TEST(CoFileIO, BorrowedStreamIsNeverClosed)
{
    // The stream belongs to the test, which closes it at the end. A close by the object would make
    // the later calls on it invalid.
    FILE* mine = std::tmpfile();
    ASSERT_NE(nullptr, mine);
    {
        CoFileIO file("some/path");
        file.setFilePtr(mine);
        EXPECT_STREQ("", file.path());
        EXPECT_EQ(mine, file.filePtr());
        file.putStr("kept");
        file.setPath("other");  // forgets the stream
        EXPECT_EQ(nullptr, file.filePtr());
        // Lent a second time so that the destructor runs while the object holds a borrowed stream,
        // the other moment at which it could be closed by mistake.
        file.setFilePtr(mine);
    }
    // Still open and usable after the object is gone.
    EXPECT_EQ(0, std::fflush(mine));
    std::rewind(mine);
    char text[5] = {};
    EXPECT_EQ(4u, std::fread(text, 1, 4, mine));
    EXPECT_STREQ("kept", text);
    std::fclose(mine);
}

TEST(CoFileIO, MoveTakesTheStreamAndItsOwnership)
{
    ScratchDir dir;
    CoFileIO source(dir / "moved");
    source.openFile("w");
    FILE* stream = source.filePtr();
    CoFileIO target(std::move(source));
    // The moved-from object must hold no stream, or both objects would close the same one.
    EXPECT_EQ(nullptr, source.filePtr());
    EXPECT_EQ(stream, target.filePtr());
    EXPECT_EQ(dir / "moved", target.getPath());
    target.putStr("moved");
    // The text may still be in the stream buffer; closing through the new owner brings it to the
    // file before it is read back.
    target.closeFile();
    EXPECT_EQ("moved", fileTest::readFile(dir / "moved"));
}

#ifdef _WIN32
// Windows locks belong to a handle: a second handle of this process stands
// for another process.
TEST(CoFileIO, LockExcludesOtherHandlesUntilUnlocked)
{
    ScratchDir dir;
    writeFile(dir / "lock", "");
    CoFileIO file(dir / "lock");
    file.openFile("r");
    file.lock();
    auto tryLock = [&]() {
        // Sharing for reading and writing lets the file be opened a second time, so that a refusal
        // comes from the lock and not from the open.
        HANDLE h = ::CreateFileA((dir / "lock").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return 2;
        OVERLAPPED whole = {};
        // The zeroed structure starts the range at offset 0, and the two MAXDWORD halves stretch
        // it over the whole file. With LOCKFILE_FAIL_IMMEDIATELY a held lock gives a failure at
        // once; without it the call would wait for ever.
        const bool taken = ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                                        MAXDWORD, &whole);
        ::CloseHandle(h); // gives a lock taken here back
        // 0 means the lock was taken and 1 that it was refused; 2 above sets a failed open apart
        // from both.
        return taken ? 0 : 1;
    };
    EXPECT_EQ(1, tryLock());
    file.unlock();
    EXPECT_EQ(0, tryLock());
}
#else
TEST(CoFileIO, LockExcludesOtherProcessesUntilUnlocked)
{
    ScratchDir dir;
    writeFile(dir / "lock", "");
    CoFileIO file(dir / "lock");
    file.openFile("r");
    file.lock();
    auto tryLock = [&]() {
        // flock locks belong to the open file description. The child must open the file anew,
        // because the descriptor it inherits shares the parent's lock and would not be refused.
        int fd = ::open((dir / "lock").c_str(), O_RDONLY);
        // LOCK_NB turns the wait into EWOULDBLOCK, reported as 1. Any other error gives 2, so that
        // it cannot pass for a held lock.
        int rc = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : (errno == EWOULDBLOCK ? 1 : 2);
        ::close(fd);
        return rc;
    };
    EXPECT_EQ(1, fileTest::inChild(tryLock));
    file.unlock();
    EXPECT_EQ(0, fileTest::inChild(tryLock));
}


// Linux only from here: the preallocation methods and file systems (the
// Windows preallocator, NONE only, is fileUtil_windows_tests'), mounts.
TEST(CoFileIOPreallocator, NamesAndLookups)
{
    struct Case {
        const char* text;
        Preallocator::Method method;
    };
    // Case does not matter, but the text must match in full: a trailing space makes it invalid.
    // "Invalid" is the display name of METHOD_INVALID, yet as input it is refused with the same
    // warning.
    const Case methods[] = {
        {"none", Preallocator::METHOD_NONE},
        {"FALLOCATE", Preallocator::METHOD_FALLOCATE},
        {"reserve", Preallocator::METHOD_RESERVE},
        {"f_preallocate", Preallocator::METHOD_F_PREALLOCATE},
        {"none ", Preallocator::METHOD_INVALID},
        {"Invalid", Preallocator::METHOD_INVALID},
    };
    for (const Case& c : methods) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        Preallocator p;
        p.setMethod(c.text);
        EXPECT_EQ(c.method, p.getMethod());
        // Checks both ways: invalid names must be reported and valid ones must not. The log is
        // made anew for each row, so an earlier warning cannot count.
        EXPECT_EQ(c.method == Preallocator::METHOD_INVALID,
                  log.has(LEVEL_WARN, std::string("Invalid media preallocation type string '") + c.text + "'"));
    }

    Preallocator p;
    p.setFileSystem("smb/cifs");
    EXPECT_EQ(Preallocator::FS_SMB, p.getFileSystem());
    EXPECT_STREQ("SMB/CIFS", p.getFileSystemStr());
    p.setFileSystem("hfs/hfs plus");
    EXPECT_EQ(Preallocator::FS_HFS, p.getFileSystem());
    {
        LogCapture log;
        // There is no name for ext4. The HFS value set just before is not kept but replaced by
        // FS_UNKNOWN.
        p.setFileSystem("ext4");
        EXPECT_EQ(Preallocator::FS_UNKNOWN, p.getFileSystem());
        EXPECT_TRUE(log.has(LEVEL_WARN, "Invalid file system type string 'ext4'"));
    }
    EXPECT_STREQ("Unknown", p.getFileSystemStr());
    EXPECT_STREQ("Invalid", Preallocator::getMethodStr(Preallocator::METHOD_INVALID));
    EXPECT_STREQ("F_Preallocate", Preallocator::getMethodStr(Preallocator::METHOD_F_PREALLOCATE));
    EXPECT_STREQ("APFS", Preallocator::getFileSystemStr(Preallocator::FS_APFS));

    // Which pairs have a function on this system.
    struct Pair {
        Preallocator::Method method;
        Preallocator::FileSystem fileSystem;
        bool onLinux;
        bool onMac;
    };
    const Pair pairs[] = {
        {Preallocator::METHOD_NONE, Preallocator::FS_NFS, true, true},
        {Preallocator::METHOD_NONE, Preallocator::FS_UNKNOWN, true, true},
        {Preallocator::METHOD_FALLOCATE, Preallocator::FS_UNKNOWN, true, false},
        {Preallocator::METHOD_FALLOCATE, Preallocator::FS_GENERIC, true, false},
        {Preallocator::METHOD_RESERVE, Preallocator::FS_XFS, true, false},
        {Preallocator::METHOD_RESERVE, Preallocator::FS_HFS, false, false},
        {Preallocator::METHOD_RESERVE, Preallocator::FS_GENERIC, false, false},
        {Preallocator::METHOD_F_PREALLOCATE, Preallocator::FS_APFS, false, true},
        {Preallocator::METHOD_F_PREALLOCATE, Preallocator::FS_HFS, false, true},
        {Preallocator::METHOD_F_PREALLOCATE, Preallocator::FS_GENERIC, false, false},
        {Preallocator::METHOD_F_PREALLOCATE, Preallocator::FS_NFS, false, false},
        {Preallocator::METHOD_INVALID, Preallocator::FS_GENERIC, false, false},
    };
    for (const Pair& pair : pairs) {
        EXPECT_EQ(kMacUnits ? pair.onMac : pair.onLinux, Preallocator::isSupported(pair.method, pair.fileSystem))
            << Preallocator::getMethodStr(pair.method) << " on " << Preallocator::getFileSystemStr(pair.fileSystem);
    }
}

TEST(CoFileIOPreallocator, UnsupportedPairIsRefused)
{
    ScratchDir dir;
    CoFileIO file(dir / "frame");
    // No build supports this pair, since reserving needs XFS. The refusal is thrown with a short
    // text, while the log names the method and the file system.
    Preallocator reserveOnNfs(Preallocator::METHOD_RESERVE, Preallocator::FS_NFS);
    LogCapture log;
    EXPECT_EQ("Unsupported preallocation type|", thrown([&] { file.preallocate(0, 4096, reserveOnNfs); }));
    EXPECT_TRUE(log.has(LEVEL_ERROR, "Unsupported preallocation type 'Reserve' on filesystem type 'NFS'."));
}

TEST(CoFileIOPreallocator, WorkDiskUsesFallocate)
{
    ScratchDir dir;
    // A file still to be made lies on its directory's file system.
    Preallocator chosen(CoFilePath(dir / "new.dpx"));
    // The file does not exist yet, so the choice is made from its directory.
    EXPECT_EQ(kGenericMethod, chosen.getMethod());
    EXPECT_EQ(Preallocator::FS_GENERIC, chosen.getFileSystem());

    CoFileIO file(dir / "new.dpx");
    // The file was not opened before: preallocate sees to that and leaves the stream open, which
    // is why closeFile follows.
    EXPECT_TRUE(file.preallocate(0, 1 << 20, chosen));
    file.closeFile();
    if (!kMacUnits) {
        // At least, not exactly: file systems hand out whole blocks and may add some of their own.
        EXPECT_GE(allocatedBytes(dir / "new.dpx"), 1 << 20);
    }

    // An unknown file system is found from the stream and kept.
    Preallocator unknown(Preallocator::METHOD_NONE, Preallocator::FS_UNKNOWN);
    file.openFile("r+");
    // The object is passed by reference and the type found is stored in it. METHOD_NONE reserves
    // nothing but still reports success.
    EXPECT_TRUE(file.preallocate(0, 10, unknown));
    EXPECT_EQ(Preallocator::FS_GENERIC, unknown.getFileSystem());
}

TEST(CoFileIOPreallocator, MissingDirectoryGivesUnknownFileSystem)
{
    ScratchDir dir;
    LogCapture log;
    const std::string path = dir / "no/such/file";
    // Here the directory is missing as well, so there is nothing to take the type from. This gives
    // a warning and FS_UNKNOWN, not an exception.
    EXPECT_EQ(Preallocator::FS_UNKNOWN, Preallocator::findFileSystem(CoFilePath(path)));
    EXPECT_TRUE(log.has(LEVEL_WARN, "Could not determine file system type for '" + path + "': " +
                                        std::strerror(ENOENT) + "."));
    // Fallocate is still the choice (none on macOS).
    EXPECT_EQ(kGenericMethod, Preallocator(CoFilePath(path)).getMethod());
}

TEST(CoFileIOPreallocator, XfsReservesSpace)
{
    ScratchDir dir;
    ::mkdir((dir / "mnt").c_str(), 0755);
    Mount xfs(dir / "mnt", dir / "xfs.img", 320, "mkfs.xfs -q -f", 512);
    if (!xfs.ok())
        GTEST_SKIP() << xfs.why();
    const std::string path = dir / "mnt/clip.dpx";
    // The braces are needed: CoFilePath(path) in round brackets would make this line declare a
    // function named chosen.
    Preallocator chosen(CoFilePath{path});
    if (kMacUnits) {
        // macOS does not tell XFS apart.
        EXPECT_EQ(Preallocator::METHOD_NONE, chosen.getMethod());
        EXPECT_EQ(Preallocator::FS_GENERIC, chosen.getFileSystem());
        return;
    }
    EXPECT_EQ(Preallocator::METHOD_RESERVE, chosen.getMethod());
    EXPECT_EQ(Preallocator::FS_XFS, chosen.getFileSystem());
    CoFileIO file(path);
    EXPECT_TRUE(file.preallocate(0, 4 << 20, chosen));
    file.closeFile();
    EXPECT_GE(allocatedBytes(path), 4 << 20);
}

TEST(CoFileIOPreallocator, NoSpaceIsReported)
{
    ScratchDir dir;
    ::mkdir((dir / "mnt").c_str(), 0755);
    Mount tmpfs(dir / "mnt", "tmpfs", "size=1m");
    if (!tmpfs.ok())
        GTEST_SKIP() << tmpfs.why();
#if defined(VELORIN_PLATFORM_MACSTUB)
    // The mount passes for APFS, the file system that F_PREALLOCATE serves.
    MacStandin::setFileSystemType(dir / "mnt", MacStandin::FSTYPE_APFS);
    // Its destructor drops the type set above when the test is left, also when a check or an
    // exception ends it early, so later tests do not see it.
    struct ForgetTypes {
        ~ForgetTypes() { MacStandin::clearFileSystemTypes(); }
    } forgetTypes;
#endif
    Preallocator chosen(CoFilePath(dir / "mnt/big"));
    EXPECT_EQ(kMacUnits ? Preallocator::METHOD_F_PREALLOCATE : Preallocator::METHOD_FALLOCATE, chosen.getMethod());
    CoFileIO file(dir / "mnt/big");
    LogCapture log;
    const std::string noSpace = std::strerror(ENOSPC);
    // 8 MiB cannot be reserved on 1 MiB. A lack of space is thrown to the caller, so it cannot be
    // mistaken for a file system that merely offers no preallocation.
    EXPECT_EQ(noSpace + "|", thrown([&] { file.preallocate(0, 8 << 20, chosen); }));
    EXPECT_TRUE(log.has(LEVEL_WARN, "Could not preallocate space: " + noSpace + "."));
}

#if defined(VELORIN_PLATFORM_MACSTUB)
// macOS file-system types and F_PREALLOCATE, through the stand-in's statfs
// and fcntl.
struct MacFileSystemTypes {
    // The types and forced failures are state shared by the whole process. Clearing them here
    // covers each way out of a test that holds this object.
    ~MacFileSystemTypes()
    {
        MacStandin::clearFileSystemTypes();
        MacStandin::clearFailures();
    }
};

TEST(CoFileIOPreallocatorMac, FileSystemTypeTable)
{
    ScratchDir dir;
    MacFileSystemTypes forget;
    struct Case {
        uint32_t type;
        Preallocator::FileSystem fileSystem;
    } const cases[] = {
        {2, Preallocator::FS_NFS},       {17, Preallocator::FS_HFS},     {23, Preallocator::FS_HFS},
        {24, Preallocator::FS_APFS},     {26, Preallocator::FS_GENERIC}, {0, Preallocator::FS_GENERIC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // A directory of its own for each type, as the type is set per path. The one for type 24
        // is used again after the loop.
        const std::string volume = dir / ("volume" + std::to_string(c.type));
        ASSERT_EQ(0, ::mkdir(volume.c_str(), 0755));
        MacStandin::setFileSystemType(volume, c.type);
        EXPECT_EQ(c.fileSystem, Preallocator::findFileSystem(CoFilePath(volume)));
        // A file still to be made takes its directory's type.
        EXPECT_EQ(c.fileSystem, Preallocator::findFileSystem(CoFilePath(volume + "/new.dpx")));
        // So does an open stream.
        CoFileIO file(volume + "/open.dpx");
        file.openFile("w");
        EXPECT_EQ(c.fileSystem, Preallocator::findFileSystem(file.filePtr()));
    }

    LogCapture log;
    // Set after the loop, whose stream lookups depend on this very call.
    MacStandin::failCalls("fstatfs", EIO);
    CoFileIO file(dir / "volume24/open.dpx");
    file.openFile("r");
    // Without a usable answer from the system the stream lookup returns FS_UNKNOWN. It logs an
    // error here, where the lookup by path logs a warning.
    EXPECT_EQ(Preallocator::FS_UNKNOWN, Preallocator::findFileSystem(file.filePtr()));
    EXPECT_TRUE(log.has(LEVEL_ERROR, std::string("Could not determine file system type: ") + std::strerror(EIO) + "."));
}

TEST(CoFileIOPreallocatorMac, RequestReservesContiguouslyFromThePhysicalEnd)
{
    ScratchDir dir;
    MacFileSystemTypes forget;
    MacStandin::setFileSystemType(dir.path(), MacStandin::FSTYPE_APFS);
    Preallocator chosen(CoFilePath(dir / "clip.dpx"));
    EXPECT_EQ(Preallocator::METHOD_F_PREALLOCATE, chosen.getMethod());
    EXPECT_EQ(Preallocator::FS_APFS, chosen.getFileSystem());

    CoFileIO file(dir / "clip.dpx");
    EXPECT_TRUE(file.preallocate(4096, 1 << 20, chosen));
    const fstore_t request = MacStandin::lastPreallocateRequest();
    EXPECT_EQ(6u, request.fst_flags);
    EXPECT_EQ(3, request.fst_posmode);
    // Offset and length must reach the system as given to preallocate, 4096 and 1048576.
    EXPECT_EQ(4096, request.fst_offset);
    EXPECT_EQ(1 << 20, request.fst_length);
    file.closeFile();
    EXPECT_GE(allocatedBytes(dir / "clip.dpx"), 1 << 20);
}

TEST(CoFileIOPreallocatorMac, FailuresCarryTheSystemText)
{
    ScratchDir dir;
    MacFileSystemTypes forget;
    Preallocator apfs(Preallocator::METHOD_F_PREALLOCATE, Preallocator::FS_APFS);

    // A stream whose descriptor is gone.
    FILE* stream = std::fopen((dir / "closed").c_str(), "w");
    ASSERT_NE(nullptr, stream);
    ::close(::fileno(stream));
    {
        LogCapture log;
        // Calls the preallocator with the bare stream, without a CoFileIO, because the descriptor
        // under it has already been closed.
        EXPECT_EQ(std::string(std::strerror(EBADF)) + "|", thrown([&] { apfs.preallocate(stream, 0, 4096); }));
        EXPECT_TRUE(log.has(LEVEL_WARN, std::string("Could not preallocate space: ") + std::strerror(EBADF) + "."));
    }
    // Frees the stream object. Its own close fails as the descriptor is gone, and that result is
    // ignored.
    std::fclose(stream);

    // A refusal of the file system.
    MacStandin::failCalls("fcntl ", ENOSPC);
    CoFileIO file(dir / "full");
    EXPECT_EQ(std::string(std::strerror(ENOSPC)) + "|", thrown([&] { file.preallocate(0, 4096, apfs); }));
}
#endif

TEST(CoFileIO, FullFileSystemFailsTheWrite)
{
    ScratchDir dir;
    ::mkdir((dir / "mnt").c_str(), 0755);
    Mount tmpfs(dir / "mnt", "tmpfs", "size=1m");
    if (!tmpfs.ok())
        GTEST_SKIP() << tmpfs.why();
    CoFileIO file(dir / "mnt/out");
    file.openFile("w");
    const std::string block(256 * 1024, 'f');
    std::string failure = "no throw";
    // Four blocks of 256 KiB fill the 1 MiB, so eight are sure to exceed it. The loop stops at the
    // first failure, as buffering may decide which write meets it, and keeps its text for the
    // check.
    for (int i = 0; i < 8 && failure == "no throw"; ++i)
        failure = thrown([&] { file.write(block); });
    EXPECT_EQ(std::string(std::strerror(ENOSPC)) + "|", failure);
}

#endif

} // namespace
