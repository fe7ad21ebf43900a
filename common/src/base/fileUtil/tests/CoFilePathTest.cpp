// Text operations of CoFilePath: joining, splitting, cleaning, expansion.
#include "CoFilePath.h"

#include "CoException.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#ifndef _WIN32
#include <pwd.h>
#endif

using Velorin::CoException;
using Velorin::CoFilePath;

namespace {

// Runs CoFilePath's text operations against expected results and pins down its constructors,
// comparison, extension cache and expansion. Most checks are table rows: op picks the call, input
// and arg feed it, and apply() evens out the separators of what applyNative() returns. The other
// tests work on paths directly, often reading extension() before a change so that a stale cache
// would show. Expansion reads the environment and the user database, so that test sets its
// variables first and removes HOME only after the rows that need it.
struct PathCase {
    const char* op;
    const char* input;
    const char* arg;
    const char* expected;
};

// Windows joins with its own separator, '\\': results are compared with
// '/' in its place, so that one table holds for both.
std::string slashes(std::string path)
{
#ifdef _WIN32
    for (char& c : path)
        if (c == '\\')
            c = '/';
#endif
    return path;
}

// Declared ahead of its definition because apply() comes first and calls it.
std::string applyNative(const PathCase& c);

std::string apply(const PathCase& c)
{
    return slashes(applyNative(c));
}

std::string applyNative(const PathCase& c)
{
    CoFilePath p(c.input);
    const std::string op = c.op;
    // Joining goes through the two-part constructor, so the path p built above plays no part in
    // these rows.
    if (op == "join")
        return CoFilePath(c.input, c.arg).getPath();
    if (op == "extension")
        return p.extension();
    // Operations that change the path return "path|extension", so one row checks the new text and
    // the extension read from it. Pruning "clip.dpx" gives "clip|", with nothing after the bar.
    if (op == "pruneExtension") {
        p.pruneExtension();
        return p.getPath() + "|" + p.extension();
    }
    if (op == "appendExtension") {
        p.appendExtension(c.arg);
        return p.getPath() + "|" + p.extension();
    }
    if (op == "appendToBase") {
        // The text goes in before the whole extension, double ones included: "c.dpx.pxz" with "_2"
        // becomes "c_2.dpx.pxz".
        p.appendToBase(c.arg);
        return p.getPath() + "|" + p.extension();
    }
    if (op == "baseName")
        return p.baseName();
    if (op == "name")
        return p.name();
    if (op == "directoryName")
        return p.directoryName();
    if (op == "clean")
        return p.clean().getPath();
    // A misspelt op returns text that matches no expected value, so its row fails instead of being
    // skipped.
    return "unknown op " + op;
}

} // namespace

TEST(FilePath, TextOperations)
{
    // An arg of 0 marks operations that do not read it. Before "pxz" a second part counts as
    // extension when it has two or more characters: "a.bc.pxz" gives "bc.pxz", but "a.b.pxz" gives
    // "pxz". One trailing slash is ignored by baseName(), so "a/b/" gives "b" while "a//" gives
    // "". clean() keeps "..", a leading "./" and a final "/.".
    const PathCase cases[] = {
        {"join", "/a/", "/b", "/a/b"},
        {"join", "/a", "b", "/a/b"},
        {"join", "a/", "//b", "a//b"},
        {"join", "", "z", "z"},
        {"join", "a", "", "a"},
        {"extension", "dir/.profile", 0, ""},
        {"extension", "clip.", 0, ""},
        {"extension", "a/b.c/d", 0, ""},
        {"extension", "clip.dpx", 0, "dpx"},
        {"extension", "clip.DPX.PXZ", 0, "DPX.PXZ"},
        {"extension", "clip.dpx.pxz", 0, "dpx.pxz"},
        {"extension", "a.bc.pxz", 0, "bc.pxz"},
        {"extension", "a.b.pxz", 0, "pxz"},
        {"extension", "clip.d.pxz", 0, "pxz"},
        {"extension", "x/.pxz", 0, ""},
        {"extension", "a.pxz.tif", 0, "tif"},
        {"pruneExtension", "clip.dpx", 0, "clip|"},
        {"pruneExtension", "dir/clip.dpx.pxz", 0, "dir/clip|"},
        {"pruneExtension", "dir.d/clip", 0, "dir.d/clip|"},
        {"appendExtension", "a", ".tif", "a.tif|tif"},
        {"appendExtension", "a", "tif", "a.tif|tif"},
        {"appendToBase", "dir/clip.dpx", "_1", "dir/clip_1.dpx|dpx"},
        {"appendToBase", "dir.d/clip", "_v2", "dir.d/clip_v2|"},
        {"appendToBase", "c.dpx.pxz", "_2", "c_2.dpx.pxz|dpx.pxz"},
        {"name", "/x/clip.dpx.pxz", 0, "clip"},
        {"name", "/x/.hidden", 0, ".hidden"},
        {"name", "clip.dpx", 0, "clip"},
        {"baseName", "/", 0, ""},
        {"baseName", "a", 0, "a"},
        {"baseName", "/x/clip.dpx", 0, "clip.dpx"},
        {"baseName", "a/b/", 0, "b"},
        {"baseName", "b/", 0, "b"},
        {"baseName", "a//", 0, ""},
        {"directoryName", "", 0, "."},
        {"directoryName", "/", 0, "/"},
        {"directoryName", ".", 0, "."},
        {"directoryName", "..", 0, "."},
        {"directoryName", "file", 0, "."},
        {"directoryName", "/a", 0, "/"},
        {"directoryName", "a/b", 0, "a"},
        {"directoryName", "a//b", 0, "a/"},
        {"directoryName", "a/b/", 0, "a"},
        {"directoryName", "/a/", 0, "/"},
        {"directoryName", "a/", 0, "."},
        {"clean", "a//b", 0, "a/b"},
        {"clean", "a/./b", 0, "a/b"},
        {"clean", "a/.//./b", 0, "a/b"},
        {"clean", "a/./.b", 0, "a/.b"},
        {"clean", "a/.", 0, "a/."},
        {"clean", "a/./.", 0, "a/."},
        {"clean", "a//", 0, "a/"},
        {"clean", "//a", 0, "/a"},
        {"clean", "/./", 0, "/"},
        {"clean", "./a", 0, "./a"},
        {"clean", "a/../b", 0, "a/../b"},
        {"clean", "a///b/./c//", 0, "a/b/c/"},
        {"clean", "", 0, ""},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(c.expected, apply(c)) << c.op << "('" << c.input << "', '" << (c.arg ? c.arg : "") << "')";
}

TEST(FilePath, ConstructionAndComparison)
{
    EXPECT_EQ("", CoFilePath().getPath());
    // A null first part is left out and brings no leading separator; empty parts behave the same
    // in the next check.
    EXPECT_EQ("x/y", slashes(CoFilePath(0, "x", "y").getPath()));
    EXPECT_EQ("z", CoFilePath("", "", "z").getPath());
    EXPECT_EQ("a/b/c", slashes(CoFilePath("a", "b/", "c").getPath()));

    CoFilePath p("a");
    p += ".b";
    EXPECT_EQ("a.b", p.getPath());
    // Reading the extension here fills the cache with "b". concatenate() then adds "c" as a new
    // component, and the last component has no dot, so a leftover "b" would be noticed.
    EXPECT_STREQ("b", p.extension());
    p.concatenate("c");
    EXPECT_STREQ("", p.extension()); // the cache follows the text

    // Byte-wise order: bytes above 127 sort after ASCII.
    EXPECT_LT(CoFilePath("a/b"), CoFilePath("a/c"));
    // 0xe9 is negative where char is signed. A comparison of plain chars would put it before "a"
    // there.
    EXPECT_LT(CoFilePath("a"), CoFilePath("\xe9"));
    EXPECT_EQ(CoFilePath("a/b"), CoFilePath(std::string("a/b")));
    // Comparison looks at the text alone, so a trailing slash makes two paths differ.
    EXPECT_NE(CoFilePath("a/b"), CoFilePath("a/b/"));

    EXPECT_TRUE(CoFilePath("/x").isAbsolute());
    EXPECT_FALSE(CoFilePath("x/").isAbsolute());
    EXPECT_FALSE(CoFilePath().isAbsolute());
    EXPECT_TRUE(CoFilePath("a?b").pathContainsInvalidChars());
    EXPECT_FALSE(CoFilePath("a/b.c").pathContainsInvalidChars());

    std::string out;
    EXPECT_STREQ("c:/a/b", CoFilePath("c:\\a\\b").genericPath(out));
    CoFilePath generic;
    generic.setGenericPath(CoFilePath("a\\b/c"));
    EXPECT_EQ("a/b/c", slashes(generic.getPath()));
}

TEST(FilePath, ExtensionCacheNeverOutlivesItsText)
{
    // Copies and moves must not take the cached extension of the source,
    // which points into the source's text.
    std::unique_ptr<CoFilePath> src(new CoFilePath("/some/long/directory/name/clip.dpx"));
    // The source's cache has to be filled first, otherwise the copies below would have nothing
    // stale to take over.
    ASSERT_STREQ("dpx", src->extension());
    CoFilePath copy(*src);
    CoFilePath assigned;
    assigned = *src;
    CoFilePath moved(std::move(*src));
    // Destroying the source before the reads means that "dpx" can only come from text the three
    // paths hold themselves.
    src.reset();
    EXPECT_STREQ("dpx", copy.extension());
    EXPECT_STREQ("dpx", assigned.extension());
    EXPECT_STREQ("dpx", moved.extension());

    CoFilePath target("short.tif");
    // Fills the target's own cache too: the move has to drop "tif" as well as not adopt the
    // pointer of tmp, which is gone after the block.
    ASSERT_STREQ("tif", target.extension());
    {
        CoFilePath tmp("/another/rather/long/path/to/a/frame.exr");
        ASSERT_STREQ("exr", tmp.extension());
        target = std::move(tmp);
    }
    EXPECT_STREQ("exr", target.extension());
}

TEST(FilePath, LongPathsAreNeverTruncated)
{
    // Far beyond MAX_PATH_LENGTH.
    std::string dir = "/";
    // The components add up to 3790 characters without the last slash, and "/clip.dpx" brings the
    // full path to 3799.
    for (int i = 0; i < 300; ++i)
        dir += "component" + std::to_string(i) + "/";
    // Without the trailing slash, dir is exactly what directoryName() has to return.
    dir.pop_back();
    const std::string full = dir + "/clip.dpx";
    // Stops the test if a larger limit would leave the path too short to prove anything.
    ASSERT_GT(full.size(), 3u * CoFilePath::MAX_PATH_LENGTH);

    CoFilePath p(full);
    EXPECT_EQ("clip.dpx", p.baseName());
    EXPECT_EQ("clip", p.name());
    EXPECT_EQ(dir, p.directoryName());
    EXPECT_STREQ("dpx", p.extension());

    CoFilePath generic;
    generic.setGenericPath(CoFilePath(full));
    EXPECT_EQ(full, slashes(generic.getPath())); // native separators on Windows
}

#ifndef _WIN32
// Linux only: home directories and users (Windows expansion is
// fileUtil_windows_tests').
TEST(FilePath, ExpandHomeUsersAndVariables)
{
    // The last argument replaces a value that is already set. The doubled slash and the "/./"
    // below show that expand() cleans its result.
    ASSERT_EQ(0, ::setenv("HOME", "/home//tester/", 1));
    ASSERT_EQ(0, ::setenv("VELORIN_TEST_DIR", "/data/./media", 1));
    struct passwd* root = ::getpwnam("root");
    ASSERT_NE(nullptr, root);
    // Copied at once, because getpwnam() may reuse its storage on a later look-up.
    const std::string rootHome = root->pw_dir;

    // Expansion also works in the middle of a path: in "/mnt/~/a" the "~" becomes
    // "/home//tester/", and cleaning leaves "/mnt/home/tester/a".
    struct Case {
        const char* input;
        std::string expected;
    } cases[] = {
        {"~/x", "/home/tester/x"},
        {"~", "/home/tester/"},
        {"~root/x", CoFilePath(rootHome.c_str(), "x").clean().getPath()},
        {"$VELORIN_TEST_DIR/clip", "/data/media/clip"},
        {"/mnt/~/a", "/mnt/home/tester/a"},
        {"/mnt/$VELORIN_TEST_DIR", "/mnt/data/media"},
        {"plain//path", "plain/path"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, CoFilePath(c.input).expand().getPath()) << c.input;

    // homeDir() hands out the variable as it is, doubled slash included; the cleaning belongs to
    // expand().
    EXPECT_EQ("/home//tester/", CoFilePath::homeDir());
    ASSERT_EQ(0, ::unsetenv("HOME"));
    // Without HOME the home directory falls back to the temporary one, which the next check pins
    // to "/var/tmp".
    EXPECT_EQ(CoFilePath::tempDir(), CoFilePath::homeDir());
    EXPECT_EQ("/var/tmp/x", CoFilePath("~/x").expand().getPath());

    // Unknown users, unset variables and empty variable names throw and
    // leave the path as it was.
    ASSERT_EQ(0, ::unsetenv("VELORIN_TEST_UNSET"));
    // The two empty names end differently, one at a slash and one at the end of the text.
    for (const char* bad : {"~no_such_user_velorin/x", "$VELORIN_TEST_UNSET/x", "a/$/b", "a/$"}) {
        CoFilePath p(bad);
        EXPECT_THROW(p.expand(), CoException) << bad;
        EXPECT_EQ(bad, p.getPath());
    }
}
#endif
