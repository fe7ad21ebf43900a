// The Windows file-system operations of paths, the scanner, temporary files
// and the file monitor.
#include "CoDirectIO.h"
#include "CoException.h"
#include "CoFileIO.h"
#include "CoFileMonitor.h"
#include "CoFilePath.h"
#include "CoFileScanner.h"
#include "CoTemporaryFile.h"
#include "bufferAllocator.h"
#include "osEnv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>

using namespace Velorin;

namespace {

// Sets (or, with null, unsets) a variable for the life of the object.
class EnvGuard {
public:
    // Takes over the variable until the destructor runs. Guards on the same name may be nested:
    // they are destroyed in reverse order, so the outermost one puts the first value back.
    EnvGuard(const char* name, const char* value) : _name(name)
    {
        // The value is copied into _old before set() runs, because the text getenv() points to may
        // be changed by a later _putenv().
        const char* old = std::getenv(name);
        _had = old != nullptr;
        if (old)
            _old = old;
        set(value);
    }
    // A variable that did not exist before is removed again rather than left behind with an empty
    // value.
    ~EnvGuard() { set(_had ? _old.c_str() : nullptr); }

private:
    void set(const char* value)
    {
        // On Windows, _putenv() with nothing after the equals sign removes the variable. A null
        // value is therefore passed as "NAME=", and an empty string has the same effect.
        std::string assignment = _name + "=" + (value ? value : "");
        ::_putenv(assignment.c_str());
    }
    std::string _name, _old;
    bool _had = false;
};

// Runs f and hands back the message of its CoException for comparison. If f returns normally, the
// test is marked as failed and "" comes back; an exception of another type passes through to the
// caller.
std::string expectThrow(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CoException& e) {
        return e.what();
    }
    ADD_FAILURE() << "no exception";
    return "";
}

// A new directory under tempDir(), removed with its contents when the object dies. TMP or TEMP
// must lead to an existing directory when one is made, so no EnvGuard on them should be active
// then.
class Scratch {
public:
    Scratch() : _dir(CoFilePath(CoFilePath::tempDir()), "i31", CoFilePath::Permissions(), true) {}
    const CoFilePath& dir() const { return _dir; }
    CoFilePath at(const char* name) const { return CoFilePath(_dir.path(), name); }

private:
    CoTemporaryDir _dir;
};

// Returns void because ASSERT_NE leaves the function with a plain return. A failed open ends this
// helper but not the calling test. Mode "wb" replaces old content and keeps LF from becoming CR
// LF.
void writeFile(const CoFilePath& path, const char* text)
{
    FILE* f = std::fopen(path.path(), "wb");
    ASSERT_NE(nullptr, f) << path.path();
    std::fputs(text, f);
    std::fclose(f);
}

// Records what the scanner reports, as relative paths with forward slashes. Using a set makes the
// comparison independent of the order in which the directory lists its entries.
class Collector : public CoFileScanner {
public:
    std::set<std::string> seen;

protected:
    void scanFile(const CoFilePath&, const CoFilePath&, const CoFilePath& rel) override
    {
        std::string generic;
        seen.insert(rel.genericPath(generic));
    }
};

// Gives the exact bytes of a file. A file that can't be opened yields "(missing)", which keeps it
// apart from an empty one; "rb" prevents CR LF translation and a stop at a Ctrl-Z byte.
std::string readAll(const CoFilePath& path)
{
    std::string bytes;
    FILE* f = std::fopen(path.path(), "rb");
    if (!f)
        return "(missing)";
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
        bytes.append(chunk, n);
    std::fclose(f);
    return bytes;
}

} // namespace

TEST(FileWindows, BothSeparators)
{
    EXPECT_TRUE(CoFilePath::isPathSeparator('\\'));
    EXPECT_TRUE(CoFilePath::isPathSeparator('/'));
    // Joining puts in a backslash, while taking a path apart leaves the separators it already has:
    // "C:/a/b.txt" gives "C:/a", not "C:\a".
    EXPECT_EQ("C:\\a\\b", CoFilePath("C:\\a", "b").getPath());
    EXPECT_EQ("C:/a", CoFilePath("C:/a/b.txt").directoryName());
    EXPECT_EQ("b.txt", CoFilePath("C:\\a\\b.txt").baseName());
}

TEST(FileWindows, AccessReadableAndMissing)
{
    Scratch s;
    const CoFilePath file = s.at("f.txt");
    writeFile(file, "x");
    // Asking for EXECUTE as well does not turn down a plain text file that can be read.
    EXPECT_TRUE(file.access(CoFilePath::READ | CoFilePath::EXECUTE));
    EXPECT_TRUE(file.isFile());
    EXPECT_TRUE(s.dir().isDirectory());
    EXPECT_FALSE(s.at("missing").access(CoFilePath::READ));
    EXPECT_FALSE(s.at("missing").exists());
}

TEST(FileWindows, CreateDirOnAnExistingDirectory)
{
    Scratch s;
    const CoFilePath dir = s.at("d");
    dir.createDir(CoFilePath::Permissions(), CoFilePath::CREATE_DIR_NO_OPTION);
    EXPECT_TRUE(dir.isDirectory());
    // The directory exists by now, and the second option makes that acceptable. The first constant
    // is wrapped in CreateDirOptions so that | combines options of that type.
    dir.createDir(CoFilePath::Permissions(),
                  CoFilePath::CreateDirOptions(CoFilePath::CREATE_DIR_AND_PARENTS)
                      | CoFilePath::CREATE_DIR_NO_ALREADY_EXISTS_ERROR);
    // EXPECT_THROW can't look inside the exception, so it is caught by hand to check that the
    // expert data names the failing call. The flag catches the case where nothing is thrown and
    // the handler is skipped.
    bool thrown = false;
    try {
        dir.createDir(CoFilePath::Permissions(), CoFilePath::CREATE_DIR_NO_OPTION);
    } catch (const CoException& e) {
        thrown = true;
        EXPECT_NE(std::string::npos, std::string(e.expertData()).find("_mkdir ")) << e.expertData();
    }
    EXPECT_TRUE(thrown);

    // Neither p nor q exists yet, and the two kinds of separator are mixed, so the path must be
    // split at both to make the parents.
    const CoFilePath deep = s.at("p\\q/r");
    deep.createDir(CoFilePath::Permissions(), CoFilePath::CREATE_DIR_AND_PARENTS);
    EXPECT_TRUE(deep.isDirectory());
}

TEST(FileWindows, RemoveFileAndUnsupportedOperations)
{
    Scratch s;
    const CoFilePath missing = s.at("missing");
    // The option turns a missing file into a quiet success; the same call without it throws.
    missing.removeFile(CoFilePath::REMOVE_FILE_NO_NO_SUCH_FILE_ERROR);
    EXPECT_THROW(missing.removeFile(CoFilePath::REMOVE_FILE_NO_OPTION), CoException);

    const CoFilePath file = s.at("f");
    // With true as the second argument the file must be new, so repeating the call fails.
    file.createFile(CoFilePath::Permissions(), true);
    EXPECT_THROW(file.createFile(CoFilePath::Permissions(), true), CoException);
    EXPECT_EQ("Unimplemented on this system.", expectThrow([&] { file.chown(0, 0); }));
    EXPECT_EQ("Unimplemented on this system.", expectThrow([&] { file.getPermissions(); }));
    EXPECT_EQ("Links not supported on this filesystem.", expectThrow([&] { file.createLink(s.at("g"), true); }));
    // Unlike the calls above, this question has an answer without link support: it returns false
    // and does not throw.
    EXPECT_FALSE(file.isSymLink());
    file.removeFile(CoFilePath::REMOVE_FILE_NO_OPTION);
    EXPECT_FALSE(file.exists());
}

TEST(FileWindows, ExpandAndTempDir)
{
    {
        EnvGuard temp("TEMP", "D:\\work");
        CoFilePath p("$TEMP\\x");
        p.expand();
        EXPECT_EQ("D:\\work\\x", p.getPath());
    }
    {
        EnvGuard unset("I31_UNSET_VARIABLE", nullptr);
        CoFilePath p("$I31_UNSET_VARIABLE\\x");
        EXPECT_THROW(p.expand(), CoException);
        // A failed expand() leaves the path as it was, with no part of it replaced.
        EXPECT_EQ("$I31_UNSET_VARIABLE\\x", p.getPath());
    }
    {
        // A name past 1023 characters is refused, never cut.
        const std::string name(1024, 'A');
        CoFilePath p("$" + name + "\\x");
        EXPECT_THROW(p.expand(), CoException);
    }
    {
        // The guards are stacked to show the order of preference: with neither variable the result
        // is "", TEMP counts while TMP is unset, and TMP wins once both are set. The results
        // change between calls, so the environment has to be read anew.
        EnvGuard tmp("TMP", nullptr);
        EnvGuard temp("TEMP", nullptr);
        EXPECT_STREQ("", CoFilePath::tempDir());
        EnvGuard temp2("TEMP", "C:\\t2");
        EXPECT_STREQ("C:\\t2", CoFilePath::tempDir());
        EnvGuard tmp2("TMP", "C:\\t1");
        EXPECT_STREQ("C:\\t1", CoFilePath::tempDir());
    }
}

TEST(FileWindows, ScanAtDepthZeroAndOne)
{
    Scratch s;
    writeFile(s.at("a.txt"), "a");
    writeFile(s.at(".hidden"), "h");
    s.at("sub").createDir(CoFilePath::Permissions(), CoFilePath::CREATE_DIR_NO_OPTION);
    writeFile(s.at("sub\\b.txt"), "b");
    s.at("sub\\deeper").createDir(CoFilePath::Permissions(), CoFilePath::CREATE_DIR_NO_OPTION);
    writeFile(s.at("sub\\deeper\\c.txt"), "c");

    // Depth 0 reports a directory as an entry and does not enter it, so "sub" is in the result
    // while its contents are not. The dot file is left out.
    CoAbstractFileScanner::Options options{true, 0, false, false};
    Collector flat;
    flat.scan(s.dir(), options);
    EXPECT_EQ((std::set<std::string>{"a.txt", "sub"}), flat.seen);

    // One level down, "sub" is entered and no longer reported itself. "sub/deeper" now lies at the
    // limit and is reported in its place, and c.txt stays out of reach.
    options.recurseDepth = 1;
    Collector one;
    one.scan(s.dir(), options);
    EXPECT_EQ((std::set<std::string>{"a.txt", "sub/b.txt", "sub/deeper"}), one.seen);

    options.ignoreDotFiles = false;
    Collector dots;
    dots.scan(s.dir(), options);
    EXPECT_EQ(1u, dots.seen.count(".hidden"));

    Collector none;
    EXPECT_THROW(none.scan(s.at("missing"), options), CoException);
}

TEST(FileWindows, TemporaryFilesAndRecursiveDelete)
{
    Scratch s;
    std::string firstPath;
    {
        CoTemporaryFile first(s.dir(), "tmp.txt");
        // The first file still exists, so the name is taken and a number goes before the
        // extension: tmp.txt becomes tmp0.txt.
        CoTemporaryFile second(s.dir(), "tmp.txt");
        firstPath = first.getPath();
        EXPECT_EQ(s.at("tmp.txt").getPath(), firstPath);
        EXPECT_EQ(s.at("tmp0.txt").getPath(), second.getPath());
        EXPECT_THROW(CoTemporaryFile(s.dir(), "a\\b"), CoException);
    }
    EXPECT_FALSE(CoFilePath(firstPath).exists());

    const CoFilePath tree = s.at("tree");
    // This also makes tree itself, as it is a missing parent of x\y.
    CoFilePath(tree.path(), "x\\y").createDir(CoFilePath::Permissions(), CoFilePath::CREATE_DIR_AND_PARENTS);
    writeFile(CoFilePath(tree.path(), "x\\y\\f"), "f");
    CoFilePath readOnly(tree.path(), "ro");
    writeFile(readOnly, "r");
    // Windows refuses to delete a file marked read-only, so the recursive delete has to deal with
    // the mark before it can remove "ro" and then tree.
    readOnly.chmod(CoFilePath::Permissions(CoFilePath::READ, 0, 0));
    CoRecursiveDelete(tree, true);
    EXPECT_FALSE(tree.exists());
    CoRecursiveDelete(tree, true); // a missing path is no failure
}

TEST(FileWindows, PreallocatorOffersNoneOnlyAndMonitorWatchesNothing)
{
    using P = CoFileIO::Preallocator;
    for (P::FileSystem fs : {P::FS_GENERIC, P::FS_XFS, P::FS_UNKNOWN}) {
        EXPECT_TRUE(P::isSupported(P::METHOD_NONE, fs));
        EXPECT_FALSE(P::isSupported(P::METHOD_FALLOCATE, fs));
        EXPECT_FALSE(P::isSupported(P::METHOD_RESERVE, fs));
    }
    EXPECT_EQ(CoFileIO::Preallocator::FS_UNKNOWN, CoFileIO::Preallocator::findFileSystem(CoFilePath("C:\\")));

    CoFileMonitor::start();
    // The call is made between start() and stop(), so the false result can't be put down to a
    // monitor that is not running.
    EXPECT_FALSE(CoFileMonitorImp::get().addPath("C:\\", nullptr));
    CoFileMonitor::stop();
}

// Direct I/O is buffered C run-time I/O on Windows, with the front end's
// contract: figures, rounding of whole-file reads, overlays and errors.
TEST(FileWindows, DirectIOKeepsItsContract)
{
    EXPECT_EQ(512, CoDirectIO::getDirectIORequiredUserBufferAlignment());
    EXPECT_EQ(512, CoDirectIO::getDirectIORequiredTransferSizeMultiple());
    EXPECT_EQ(512, CoDirectIO::getDirectIORequiredFileOffsetMultiple());

    Scratch scratch;
    const CoFilePath file = scratch.at("frame");
    // The length is deliberately no multiple of 512. The pattern gives 10 (LF) at i = 1 and 7 * 38
    // + 3 = 269, stored as 13 (CR), at i = 38, so a text-mode transfer would change the data.
    std::string bytes(1000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + 3);  // binary, with CR and LF bytes
    CoBuffer aligned(1024, 512);
    std::memcpy(aligned.data(), bytes.data(), bytes.size());
    // The file does not exist yet, and the answer is still true. The next three calls break one
    // condition at a time: the buffer's alignment, the transfer size, and the file offset.
    EXPECT_TRUE(CoDirectIO::canDoDirectIO(file, aligned.data(), 1024, 512));
    EXPECT_FALSE(CoDirectIO::canDoDirectIO(file, aligned.data() + 1, 1024, 0));
    EXPECT_FALSE(CoDirectIO::canDoDirectIO(file, aligned.data(), 1000, 0));
    EXPECT_FALSE(CoDirectIO::canDoDirectIO(file, aligned.data(), 1024, 100));

    // A size of 1000 is accepted although it is no multiple of 512, and the file ends up with
    // exactly those bytes, without padding.
    ASSERT_EQ(0, CoDirectIO::write(file.path(), aligned.data(), bytes.size(), true, CoDirectIO::AUTO, true, 0));
    EXPECT_EQ(bytes, readAll(file));

    // Whole-file reads: rounded up to 512 bytes, aligned, the true count.
    const struct {
        long offset;
        // room is the expected buffer size and actual the expected byte count. From offset 512,
        // 1000 - 512 = 488 bytes remain, which round up to 512. Offset -1 reads from the start, as
        // 0 does.
        size_t room, actual;
    } reads[] = {{0, 1024, 1000}, {-1, 1024, 1000}, {512, 512, 488}};
    for (const auto& r : reads) {
        SCOPED_TRACE(r.offset);
        // Starts empty and unaligned, so read() must provide both the size and the alignment
        // checked below.
        CoBuffer buffer(0, 0);
        size_t actual = 0;
        EXPECT_EQ(0, CoDirectIO::read(file.path(), buffer, actual, r.offset));
        EXPECT_EQ(r.room, buffer.size());
        EXPECT_EQ(r.actual, actual);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(buffer.data()) % 512);
        EXPECT_EQ(bytes.substr(r.offset < 0 ? 0 : r.offset), std::string(buffer.data(), actual));
    }
    CoBuffer buffer(0, 0);
    // Set to a value other than 0 to prove that the failing read clears the count itself.
    size_t actual = 7;
    EXPECT_EQ(ENOENT, CoDirectIO::read(file.path(), buffer, actual, 1024));  // nothing left
    EXPECT_EQ(0u, actual);

    // A region read stops at the end of the file.
    char region[16];
    // Only 10 bytes follow offset 990, so the 16-byte request succeeds with actual at 10. Neither
    // the offset nor the size is a multiple of 512.
    EXPECT_EQ(0, CoDirectIO::read(file.path(), region, sizeof(region), actual, 990));
    EXPECT_EQ(bytes.substr(990), std::string(region, actual));

    // Overlays keep the rest; a new file replaces it.
    const struct {
        const char* data;
        bool newFile;
        long offset;
        const char* result;
    } writes[] = {{"ab", false, 0, "ab23456789"}, {"ab", false, 4, "0123ab6789"}, {"ab", true, 0, "ab"}};
    for (const auto& w : writes) {
        SCOPED_TRACE(w.result);
        // Restores the same ten digits before each case. "ab" at offset 4 then replaces "45" and
        // leaves the other eight.
        writeFile(file, "0123456789");
        EXPECT_EQ(0, CoDirectIO::write(file.path(), w.data, std::strlen(w.data), w.newFile, CoDirectIO::AUTO,
                                       false, w.offset));
        EXPECT_EQ(w.result, readAll(file));
    }

    const CoFilePath missing = scratch.at("no\\such\\file");
    // Failures come back as errno values, not exceptions. The parent directories are missing too,
    // so the write can't create the file.
    EXPECT_EQ(ENOENT, CoDirectIO::read(missing.path(), buffer, actual, 0));
    EXPECT_EQ(ENOENT, CoDirectIO::write(missing.path(), "x", 1, false, CoDirectIO::AUTO, true, 0));
}
