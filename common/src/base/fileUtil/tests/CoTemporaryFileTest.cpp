// Temporary files and directories, and recursive delete.
#include "CoTemporaryFile.h"

#include "CoException.h"
#include "fileTestUtil.h"
#include "mountTestUtil.h"

#include "../../osal/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using Velorin::CoException;
using Velorin::CoFilePath;
using Velorin::CoRecursiveDelete;
using Velorin::CoTemporaryDir;
using Velorin::CoTemporaryFile;
using Velorin::CoMsg::LEVEL_ERROR;
using VelorinTest::LogCapture;
using fileTest::Mount;
using fileTest::ScratchDir;
using fileTest::thrown;
using fileTest::readFile;
using fileTest::writeFile;

namespace {

// Uses lstat(), which looks at a link itself: a dangling link counts as present, where stat()
// would report it as missing.
bool present(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Masks off the file type and keeps the permission, set-id and sticky bits. A path that can't be
// examined gives 0.
mode_t modeOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(CoTemporaryFile, TakenNamesGetANumberBeforeTheExtension)
{
    ScratchDir dir;
    {
        CoTemporaryFile first(CoFilePath(dir.path()), "a.log");
        CoTemporaryFile second(CoFilePath(dir.path()), "a.log");
        // Takes number 1 without going through CoTemporaryFile. The third file finds a.log, a0.log
        // and a1.log in use and settles on a2.log.
        writeFile(dir / "a1.log", "someone else's");
        CoTemporaryFile third(CoFilePath(dir.path()), "a.log");
        EXPECT_EQ(dir / "a.log", first.getPath());
        EXPECT_EQ(dir / "a0.log", second.getPath());
        EXPECT_EQ(dir / "a2.log", third.getPath());
        EXPECT_TRUE(present(dir / "a0.log"));

        // Open for reading and writing.
        second.putStr("temporary");
        // Goes back to the start, since the position is behind the nine bytes just written. The
        // zeroed tenth element of text ends the string for the comparison.
        second.seek(0);
        char text[10] = {};
        EXPECT_EQ(9u, second.read(text, 1, 9));
        EXPECT_STREQ("temporary", text);
    }
    EXPECT_FALSE(present(dir / "a.log"));
    EXPECT_FALSE(present(dir / "a0.log"));
    EXPECT_FALSE(present(dir / "a2.log"));
    // The foreign file lies between the temporary names and must outlive them: each object removes
    // just the file it created.
    EXPECT_EQ("someone else's", readFile(dir / "a1.log"));
}

TEST(CoTemporaryFile, FileRemovedByOthersDestroysQuietly)
{
    ScratchDir dir;
    // Made before the inner block so that it is still capturing when the file's destructor finds
    // its name already gone.
    LogCapture log;
    {
        CoTemporaryFile file(CoFilePath(dir.path()), "gone.tmp");
        ::unlink((dir / "gone.tmp").c_str());
    }
    EXPECT_EQ(0u, log.count());
}

TEST(CoTemporaryFile, BaseNamesMustBePlainNames)
{
    ScratchDir dir;
    ::mkdir((dir / "inner").c_str(), 0755);
    // The files go one level below the scratch directory. Had "../escape.log" been accepted, it
    // would have landed in dir, where the check after the loop looks for it.
    const CoFilePath inner(dir / "inner");
    struct Case {
        const char* name;
        // Written as thrown() returns it, message and expert data joined by a bar. Nothing follows
        // the bar when there is no expert data.
        std::string error;
    };
    const Case cases[] = {
        {nullptr, "Empty base name|"},
        {"", "Empty base name|"},
        {"../escape.log", "Invalid base name|Base name '../escape.log' is not a plain file name"},
        {"sub/x.log", "Invalid base name|Base name 'sub/x.log' is not a plain file name"},
        {"..", "Invalid base name|Base name '..' is not a plain file name"},
        {".", "Invalid base name|Base name '.' is not a plain file name"},
    };
    for (const Case& c : cases) {
        // A null name can't be turned into trace text, so a placeholder stands in for it.
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(c.error, thrown([&] { CoTemporaryFile f(inner, c.name); }));
    }
    EXPECT_FALSE(present(dir / "escape.log"));

    const std::string missing = dir / "missing";
    EXPECT_EQ("Directory does not exists|Directory '" + missing + "' does not exists",
              thrown([&] { CoTemporaryFile f(CoFilePath(missing), "x"); }));

    // Text that looks like a home directory or a variable is just a name.
    setenv("VELORIN_TEST_TMP_NAME", "../escape", 1);
    // The variable is set to a path that leaves inner. If the name were expanded, the file would
    // be placed elsewhere or refused; the expected path keeps the dollar sign and the tilde.
    CoTemporaryFile literal(inner, "$VELORIN_TEST_TMP_NAME~1.log");
    EXPECT_EQ(dir / "inner/$VELORIN_TEST_TMP_NAME~1.log", literal.getPath());
}

TEST(CoTemporaryFile, ExistingLinkIsNeverFollowed)
{
    ScratchDir dir;
    writeFile(dir / "target", "precious");
    ASSERT_EQ(0, ::symlink((dir / "target").c_str(), (dir / "out.log").c_str()));
    // A check that follows links would take out0.log for free, and opening it would create
    // "nowhere" through the link. Both links must count as taken, which makes out1.log the first
    // usable name.
    ASSERT_EQ(0, ::symlink((dir / "nowhere").c_str(), (dir / "out0.log").c_str()));  // dangling
    {
        CoTemporaryFile file(CoFilePath(dir.path()), "out.log");
        EXPECT_EQ(dir / "out1.log", file.getPath());
        file.putStr("mine");
    }
    EXPECT_EQ("precious", readFile(dir / "target"));
    EXPECT_FALSE(present(dir / "nowhere"));
}

TEST(CoTemporaryDir, MadeWithItsPermissionsAndRemovedWithItsContents)
{
    ScratchDir dir;
    std::string made;
    {
        CoTemporaryDir tmp(CoFilePath(dir.path()), "job", CoFilePath::Permissions(7, 0, 0), true);
        made = tmp.getPath();
        const std::string base = tmp.baseName();
        // Four characters for "job_" and six more that complete the name.
        ASSERT_EQ(10u, base.size());
        EXPECT_EQ("job_", base.substr(0, 4));
        EXPECT_EQ(dir.path(), tmp.directoryName());
        // The three digits of Permissions are owner, group and others, so (7, 0, 0) becomes 0700.
        EXPECT_EQ(0700u, modeOf(made));
        ::mkdir((made + "/sub").c_str(), 0755);
        writeFile(made + "/sub/frame.dpx", "x");
        writeFile(made + "/list.txt", "y");
    }
    EXPECT_FALSE(present(made));

    {
        // With false as the last argument the directory outlives its object; the enclosing scratch
        // directory clears it away later.
        CoTemporaryDir kept(CoFilePath(dir.path()), "keep", CoFilePath::Permissions(7, 5, 5), false);
        made = kept.getPath();
        EXPECT_EQ(0755u, modeOf(made));
    }
    EXPECT_TRUE(present(made));

    EXPECT_EQ("Parent directory does not exists|",
              thrown([&] { CoTemporaryDir t(CoFilePath(dir / "missing"), "x", CoFilePath::Permissions(), true); }));
}

TEST(CoRecursiveDelete, RemovesTreesAndNeverFollowsLinks)
{
    ScratchDir dir;
    // Outside the tree: a directory and a file that links point to.
    ::mkdir((dir / "outside").c_str(), 0755);
    writeFile(dir / "outside/keep.txt", "keep");
    writeFile(dir / "outside.txt", "keep");

    const std::string tree = dir / "tree";
    // Parents come before their children, because mkdir() makes one level at a time.
    for (const char* d : {"tree", "tree/a", "tree/a/b", "tree/.hidden"})
        ::mkdir((dir / d).c_str(), 0755);
    for (const char* f : {"tree/x", "tree/a/y", "tree/a/b/z", "tree/.hidden/.dot"})
        writeFile(dir / f, f);
    ::symlink((dir / "outside").c_str(), (dir / "tree/a/dirlink").c_str());
    ::symlink((dir / "outside.txt").c_str(), (dir / "tree/filelink").c_str());
    ::symlink((dir / "nowhere").c_str(), (dir / "tree/dangling").c_str());

    LogCapture log;
    CoRecursiveDelete(CoFilePath(tree), true);
    EXPECT_FALSE(present(tree));
    EXPECT_EQ("keep", readFile(dir / "outside/keep.txt"));
    EXPECT_EQ("keep", readFile(dir / "outside.txt"));
    EXPECT_EQ(0u, log.count());

    // A link given as the path is removed itself.
    ::symlink((dir / "outside").c_str(), (dir / "toplink").c_str());
    CoRecursiveDelete(CoFilePath(dir / "toplink"), true);
    EXPECT_FALSE(present(dir / "toplink"));
    EXPECT_EQ("keep", readFile(dir / "outside/keep.txt"));
    // Also when it is named with trailing separators.
    ::symlink((dir / "outside").c_str(), (dir / "toplink").c_str());
    // The link is made anew because the call before removed it. With a trailing slash the system
    // resolves a link to its directory, so the separators must be dropped before the path is
    // examined, or the contents of "outside" would be at risk.
    CoRecursiveDelete(CoFilePath(dir / "toplink//"), true);
    EXPECT_FALSE(present(dir / "toplink"));
    EXPECT_EQ("keep", readFile(dir / "outside/keep.txt"));

    // Nothing to do for a missing path.
    CoRecursiveDelete(CoFilePath(dir / "missing"), true);
    EXPECT_EQ(0u, log.count());
}

TEST(CoRecursiveDelete, UndeletableEntriesAreLoggedOrThrown)
{
    ScratchDir dir;
    const std::string tree = dir / "tree";
    ::mkdir(tree.c_str(), 0755);
    ::mkdir((tree + "/ro").c_str(), 0755);
    writeFile(tree + "/a.txt", "a");
    // The test runs as root, which permission bits don't stop, so a read-only file system supplies
    // the entry that can't be deleted. Declared after dir, the mount is undone before the scratch
    // directory is removed.
    Mount tmpfs(tree + "/ro", "tmpfs", "size=1m");
    if (!tmpfs.ok())
        GTEST_SKIP() << tmpfs.why();
    // Must be written before the remount, after which the file system takes no more changes.
    writeFile(tree + "/ro/f1", "1");
    ASSERT_EQ(0, ::mount(nullptr, (tree + "/ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr));

    {
        LogCapture log;
        CoRecursiveDelete(CoFilePath(tree), false);
        // The rest of the tree is gone; each failure is posted.
        EXPECT_FALSE(present(tree + "/a.txt"));
        EXPECT_TRUE(present(tree + "/ro/f1"));
        EXPECT_TRUE(log.has(LEVEL_ERROR, "Could not erase '" + tree + "/ro/f1': " + std::strerror(EROFS)));
        // The failure works its way up: f1 stays because of the read-only mount, so tree still has
        // content and its own removal ends in ENOTEMPTY.
        EXPECT_TRUE(log.has(LEVEL_ERROR, "Could not erase '" + tree + "': " + std::strerror(ENOTEMPTY)));
    }
    writeFile(tree + "/b.txt", "b");
    // The same obstacle with true as the second argument ends in an exception instead of log
    // messages.
    EXPECT_THROW(CoRecursiveDelete(CoFilePath(tree), true), std::exception);
    EXPECT_TRUE(present(tree + "/ro/f1"));
}

} // namespace
