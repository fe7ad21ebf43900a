// Directory walks, filters and sorters.
#include "CoFileScanner.h"

#include "CoException.h"
#include "fileTestUtil.h"
#ifndef _WIN32
#include "childProcess.h"
#endif

#include "../../osal/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#ifdef _WIN32
#include <direct.h>
#else
#include <unistd.h>
#endif

using Velorin::CoAbstractFileScanner;
using Velorin::CoException;
using Velorin::CoFilePath;
using Velorin::CoFileScanner;
using Velorin::CoMsg::LEVEL_DEBUG;
using Velorin::CoMsg::LEVEL_ERROR;
using Velorin::CoMsg::LEVEL_USER;
using VelorinTest::LogCapture;
using fileTest::ScratchDir;
using fileTest::writeFile;

// Builds a small directory tree for each fixture test and checks which paths a scanner collects
// from it, in what order and of what kind. Tests set up a scanner with flags and filters, run it
// through the fixture's scan() or directly, and sort the result where the order of the listing is
// not the point. Two derived scanners end a walk early, by an abort or by an exception. Cases that
// need another user or an environment variable run in a child process, so the test process itself
// stays as it was.
typedef CoAbstractFileScanner::Options Options;
typedef CoAbstractFileScanner::ExtensionFilter ExtensionFilter;
typedef CoAbstractFileScanner::TypeFilter TypeFilter;
typedef CoAbstractFileScanner::FileNameFilter FileNameFilter;
typedef std::vector<std::string> Names;

namespace {

// Windows paths use '\\' as well: compared with '/' in its place.
std::string slashes(std::string path)
{
#ifdef _WIN32
    for (char& c : path)
        if (c == '\\')
            c = '/';
#endif
    return path;
}

void makeDir(const std::string& path)
{
#ifdef _WIN32
    ::_mkdir(path.c_str());
#else
    ::mkdir(path.c_str(), 0755);
#endif
}

// root: a.DPX b.dpx c.tif .hidden.dpx sub/{f10.dpx f2.dpx deeper/name.dpx}
class ScanTree : public testing::Test {
protected:
    // Runs before each test of the fixture on a new object, so tests may add files freely. "sub"
    // has to come before "sub/deeper", since mkdir creates one level at a time.
    void SetUp() override
    {
        for (const char* d : {"sub", "sub/deeper"})
            makeDir(dir / d);
        for (const char* f : {"a.DPX", "b.dpx", "c.tif", ".hidden.dpx", "sub/f10.dpx", "sub/f2.dpx",
                              "sub/deeper/name.dpx"})
            writeFile(dir / f, f);
    }

    // The relative results of a scan, in the order found.
    Names scan(CoFileScanner& scanner, const Options& options)
    {
        // Names come out relative only if the scanner was built with kRelative; the fixture does
        // not set that itself.
        scanner.scan(CoFilePath(dir.path()), options);
        Names names;
        for (const CoFilePath& p : scanner.getPaths())
            names.push_back(slashes(p.getPath()));
        return names;
    }

    // Works on its own copy, so callers keep the order found. Directory listings have no promised
    // order, hence expected lists are in byte order, with "f10.dpx" before "f2.dpx".
    static Names sorted(Names names)
    {
        std::sort(names.begin(), names.end());
        return names;
    }

    ScratchDir dir;
};

// Reported paths leave off the scanned directory, which itself appears as "".
const EnumBits<CoFileScanner::Flags> kRelative(CoFileScanner::FLAG_RELATIVE_PATHS);

TEST_F(ScanTree, FiltersDepthAndDirectoryReports)
{
    struct Case {
        const char* what;
        Options options;
        Names expected;
    };
    // The options are, in order: leave out dot files, levels to descend, skip unreadable
    // directories, report entered directories. At depth 0 "sub" is not entered and shows up as an
    // entry. At depth 1 its contents take its place and "sub/deeper" becomes the entry. With
    // directory reports, "sub" and the root "" are listed as well.
    const Case cases[] = {
        // Directories pass extension filters and, not walked, are entries.
        {"depth 0", {true, 0, false, false}, {"a.DPX", "b.dpx", "sub"}},
        {"depth 1", {true, 1, false, false}, {"a.DPX", "b.dpx", "sub/deeper", "sub/f10.dpx", "sub/f2.dpx"}},
        {"depth 1 with directories",
         {true, 1, false, true},
         {"", "a.DPX", "b.dpx", "sub", "sub/deeper", "sub/f10.dpx", "sub/f2.dpx"}},
        {"all levels", {true, Options::MAX_RECURSE_DEPTH, false, false},
         {"a.DPX", "b.dpx", "sub/deeper/name.dpx", "sub/f10.dpx", "sub/f2.dpx"}},
        {"dot files", {false, 0, false, false}, {".hidden.dpx", "a.DPX", "b.dpx", "sub"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoFileScanner scanner(kRelative);
        // The lower-case "dpx" also keeps "a.DPX": extensions are compared without regard to case.
        scanner.addFilter(ExtensionFilter("dpx", ExtensionFilter::INCLUDE));
        // Kept in the order found, because the checks on directory order below would mean nothing
        // on a sorted list.
        Names found = scan(scanner, c.options);
        EXPECT_EQ(c.expected, sorted(found));
        if (c.options.includeDirectories) {
            // The scanned directory first, each directory before its entries.
            ASSERT_FALSE(found.empty());
            EXPECT_EQ("", found.front());
            // Gives the index of a name, or the size of the list if it is missing. A missing "sub"
            // therefore fails the comparisons instead of passing them.
            auto at = [&](const std::string& n) { return std::find(found.begin(), found.end(), n) - found.begin(); };
            EXPECT_LT(at("sub"), at("sub/f2.dpx"));
            EXPECT_LT(at("sub"), at("sub/deeper"));
        }
    }
}

TEST_F(ScanTree, FiltersCombine)
{
    struct Case {
        const char* what;
        // Held as pointers to the base class so that one row can mix filter kinds. The filters are
        // declared before the table and outlive it.
        std::vector<const CoAbstractFileScanner::Filter*> filters;
        Names expected;
    };
    const ExtensionFilter dpx("dpx", ExtensionFilter::INCLUDE);
    const ExtensionFilter notDpx("DPX", ExtensionFilter::EXCLUDE);
    const char* both[] = {"tif", "TIFF"};
    const ExtensionFilter tifs(both, 2, ExtensionFilter::INCLUDE);
    const TypeFilter filesOnly(CoFilePath::REGULAR_FILE, TypeFilter::INCLUDE);
    const TypeFilter noDirs(CoFilePath::DIRECTORY, TypeFilter::EXCLUDE);
    // Filters add up: an entry has to pass each one. "b.dpx" passes the extension but has no "f1"
    // in its name, "f10.dpx" passes both, and "sub/deeper" stays because directories pass both
    // kinds.
    const FileNameFilter f1("f1");
    const Case cases[] = {
        {"excluded extension", {&notDpx}, {"c.tif", "sub/deeper"}},
        {"list of extensions", {&tifs}, {"c.tif", "sub/deeper"}},
        // Rejecting directories also stops the walk from entering them.
        {"files only", {&filesOnly}, {"a.DPX", "b.dpx", "c.tif"}},
        {"no directories", {&noDirs}, {"a.DPX", "b.dpx", "c.tif"}},
        {"extension then name", {&dpx, &f1}, {"sub/deeper", "sub/f10.dpx"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoFileScanner scanner(kRelative);
        for (const auto* f : c.filters)
            scanner.addFilter(*f);
        EXPECT_EQ(c.expected, sorted(scan(scanner, {true, 1, false, false})));
    }
}

TEST_F(ScanTree, ResultsCarryTheirKindAndStartEmpty)
{
    CoFileScanner absolute;
    // A depth of 5 is more than the two levels below the root, so the whole tree is walked.
    absolute.scan(CoFilePath(dir.path()), {true, 5, false, false});
    Names full;
    for (const CoFilePath& p : absolute.getPaths())
        full.push_back(slashes(p.getPath()));
    EXPECT_NE(full.end(), std::find(full.begin(), full.end(), slashes(dir / "sub/deeper/name.dpx")));
    // Three files in the root, two in "sub" and one in "sub/deeper". The dot file is left out, and
    // entered directories are not reported.
    EXPECT_EQ(6u, full.size());

    CoFileScanner relative(kRelative);
    relative.scan(CoFilePath(dir.path()), {true, 0, false, false});
#ifndef _WIN32
    // The kinds come from the listing: no look-up relative to the current
    // directory, which is elsewhere. (The Windows walk marks only the
    // directories it enters.)
    for (const CoFilePath& p : relative.getPaths())
        EXPECT_EQ(p.getPath() == "sub", p.isDirectory()) << p.getPath();
#endif

    // A second scan starts from an empty list.
    relative.scan(CoFilePath((dir / "sub/deeper")), {true, 0, false, false});
    // The first scan left four entries, so a list carried over would hold five here. The check has
    // to stop the test, since the next line reads the first entry.
    ASSERT_EQ(1u, relative.getPaths().size());
    EXPECT_EQ("name.dpx", relative.getPaths()[0].getPath());
    relative.clear();
    EXPECT_TRUE(relative.getPaths().empty());
}

TEST_F(ScanTree, FileNameFilterMatchesNamesAndExtensions)
{
    for (const char* f : {"SHOT_01.dpx", "x.shot", "other.tif", "SHOT_01.DPX2", "SHOT_01.tif"})
        writeFile(dir / f, "");
    struct Case {
        const char* text;
        const char* file;
        bool kept;
    };
    // The text is looked for in the base name, extension included and case ignored: "x.shot"
    // passes by its extension alone.
    const Case cases[] = {
        {"shot", "SHOT_01.dpx", true},
        {"shot", "x.shot", true},
        {"shot", "other.tif", false},
        {"01.dpx", "SHOT_01.dpx", true},
        {"01.dpx", "SHOT_01.DPX2", true},  // a substring of the base name
        {"01.dpx", "SHOT_01.tif", false},
        {"shot", "sub", true},             // directories always pass
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.file);
        // The filter is called directly on a path made from text. No listing has told it the kind,
        // so recognising "sub" as a directory takes the real tree.
        EXPECT_EQ(c.kept, FileNameFilter(c.text).filter(CoFilePath(dir / c.file)));
    }
}

TEST(CoFileScanner, Sorters)
{
    struct Case {
        CoFileScanner::Sorter sorter;
        const char* lhs;
        const char* rhs;
        bool before;
    };
    // The natural order compares runs of digits as numbers, so 2 comes before 10. The alphabetical
    // one compares bytes: '1' sorts before '2', which puts "f10" first, and 'B' (66) before 'a'
    // (97). The base name sorters look at the directory only when the names are equal.
    const Case cases[] = {
        {CoFileScanner::naturalSorter, "/d/f2.dpx", "/d/f10.dpx", true},
        {CoFileScanner::naturalSorter, "/d/f10.dpx", "/d/f2.dpx", false},
        {CoFileScanner::naturalSorter, "/d/F2.dpx", "/d/f10.dpx", true},  // case is ignored
        {CoFileScanner::alphabeticalSorter, "/d/f10.dpx", "/d/f2.dpx", true},
        {CoFileScanner::alphabeticalSorter, "/d/B", "/d/a", true},        // byte-wise
        {CoFileScanner::alphabeticalSorter, "/a/z", "/b/a", true},        // directory first
        {CoFileScanner::naturalSorter, "/a/z", "/b/a", true},
        {CoFileScanner::alphabeticalBaseNameSorter, "/b/a", "/a/z", true},  // base name first
        {CoFileScanner::naturalBaseNameSorter, "/z/f2", "/a/f10", true},
        {CoFileScanner::naturalBaseNameSorter, "/a/f2", "/b/f2", true},
        {CoFileScanner::alphabeticalSorter, "/d/x", "/d/x", false},        // strict
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lhs) + " < " + c.rhs);
        // Equal paths have to give false: std::sort needs a strict order, and its behaviour is
        // undefined without one.
        EXPECT_EQ(c.before, c.sorter(CoFilePath(c.lhs), CoFilePath(c.rhs)));
    }
    EXPECT_TRUE(CoFileScanner::naturalSorterStr("f2.dpx", "f10.dpx"));
    EXPECT_TRUE(CoFileScanner::alphabeticalSorterStr("f10.dpx", "f2.dpx"));
}

TEST_F(ScanTree, SortOrdersTheResults)
{
    // Together with "f2", "f10" and "deeper" from the fixture this makes eight entries. Sorted
    // byte-wise, "f10.dpx" and "f100.dpx" would come right after "f1.dpx".
    for (int i : {1, 3, 20, 100, 7})
        writeFile(dir / ("sub/f" + std::to_string(i) + ".dpx"), "");
    CoFileScanner scanner(kRelative);
    scanner.scan(CoFilePath(dir / "sub"), {true, 0, false, false});
    scanner.sort(CoFileScanner::naturalSorter);
    Names names;
    for (const CoFilePath& p : scanner.getPaths())
        names.push_back(slashes(p.getPath()));
    EXPECT_EQ((Names{"deeper", "f1.dpx", "f2.dpx", "f3.dpx", "f7.dpx", "f10.dpx", "f20.dpx", "f100.dpx"}), names);
}

// Stops after a given number of entries.
class AbortingScanner : public CoFileScanner {
public:
    explicit AbortingScanner(size_t limit) : limit_(limit) {}

protected:
    // Looks at the results collected so far and keeps no count of its own. With a limit of 3 it
    // turns true once the third path is in the list.
    bool checkAbort() override { return getPaths().size() >= limit_; }

private:
    size_t limit_;
};

// Throws for one entry.
class FailingScanner : public CoAbstractFileScanner {
protected:
    // Throws a plain std::runtime_error, not a CoException, so the test also shows that a foreign
    // exception type passes through the walk unchanged.
    void scanFile(const CoFilePath& absPath, const CoFilePath&, const CoFilePath&) override
    {
        if (absPath.baseName() == "name.dpx")
            throw std::runtime_error("refused");
    }
};

TEST_F(ScanTree, AbortAndFailuresEndTheWalk)
{
    AbortingScanner aborting(3);
    // With dot files the tree holds seven files, so the limit of 3 falls inside the walk. An abort
    // ends the scan without an exception and keeps what was found.
    aborting.scan(CoFilePath(dir.path()), {false, 5, false, false});
    EXPECT_EQ(3u, aborting.getPaths().size());

    // Has to exist before the scan, or the lines logged during it would be missed.
    LogCapture log;
    FailingScanner failing;
    try {
        failing.scan(CoFilePath(dir.path()), {true, 5, false, false});
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("refused", e.what());
    }
#ifndef _WIN32
    // Each level on the way logs its own line (the Windows walk only throws
    // it on).
    for (const char* level : {"sub/deeper", "sub", ""}) {
        // The exception starts in "sub/deeper" and passes "sub" and the root, here the empty
        // level, on its way out. The three lines differ only in the directory they name.
        std::string d = *level ? dir / level : dir.path();
        EXPECT_TRUE(log.has(LEVEL_ERROR, "Could not scan '" + d + "': refused")) << d;
    }
#endif

    CoFileScanner scanner;
    try {
        // A missing directory is an error, not an empty result.
        scanner.scan(CoFilePath(dir / "missing"), {true, 0, false, false});
        ADD_FAILURE() << "no throw";
    } catch (const CoException& e) {
#ifdef _WIN32
        EXPECT_STREQ("Invalid path", e.what()); // the Windows walk's own text
#else
        EXPECT_STREQ(std::strerror(ENOENT), e.what());
#endif
    }
}

#ifndef _WIN32
// Linux only: directory modes and a user switch in a forked child.
TEST_F(ScanTree, UnreadableDirectoriesFailOrAreSkipped)
{
    ::mkdir((dir / "sub/locked").c_str(), 0000);
    // One more file beside the locked directory: skipping that one must not cost the other entries
    // of "sub".
    writeFile(dir / "sub/z.dpx", "");
    // A user switch cannot be taken back, so it happens in a child. Assertions failing there would
    // not count in this process, hence the distinct return codes.
    int rc = fileTest::inChild([&]() {
        // Root can list a directory whatever its mode. Without the switch the locked directory
        // would simply be read and the checks would fail.
        if (::geteuid() == 0 && ::setuid(65534) != 0)
            return 10;
        LogCapture log;
        CoFileScanner skipping(kRelative);
        skipping.scan(CoFilePath(dir.path()), {true, 5, true, false});
        const Names& expectNames = {"a.DPX", "b.dpx", "c.tif", "sub/deeper/name.dpx", "sub/f10.dpx",
                                    "sub/f2.dpx", "sub/z.dpx"};
        Names got;
        for (const CoFilePath& p : skipping.getPaths())
            got.push_back(p.getPath());
        std::sort(got.begin(), got.end());
        if (got != expectNames)
            return 11;
        // The skip leaves a debug line with the system's error text. "/" binds tighter than "+",
        // so the path is joined before the message is put together.
        if (!log.has(LEVEL_DEBUG, "Skipping '" + dir / "sub/locked" + "': " + std::strerror(EACCES)))
            return 12;
        CoFileScanner failing;
        try {
            // The same walk with skipping turned off has to throw, although the locked directory
            // lies two levels down.
            failing.scan(CoFilePath(dir.path()), {true, 5, false, false});
            return 13;
        } catch (const CoException& e) {
            return std::string(e.what()) == std::strerror(EACCES) ? 0 : 14;
        }
    });
    ::chmod((dir / "sub/locked").c_str(), 0755);
    // The mode was put back before this check, so the directory can be listed again whatever the
    // result. A value from 10 to 14 tells which step failed.
    EXPECT_EQ(0, rc);
}
#endif

#ifndef _WIN32
// Linux only: on Windows the file system itself ignores case, so the path
// is found as given.
TEST_F(ScanTree, CaseInsensitiveExistence)
{
    CoFilePath match;
    EXPECT_TRUE(CoFilePath(dir / "SUB/Deeper/NAME.dpx").exists(match));
    // The match is corrected component by component to the spelling on disk: "SUB", "Deeper" and
    // "NAME" each change.
    EXPECT_EQ(dir / "sub/deeper/name.dpx", match.getPath());
    EXPECT_TRUE(CoFilePath(dir / "a.dpx").exists(match));
    EXPECT_EQ(dir / "a.DPX", match.getPath());
    EXPECT_TRUE(CoFilePath(dir / "c.tif").exists(match));
    // A path that exists as given is reported back in match too.
    EXPECT_EQ(dir / "c.tif", match.getPath());
    EXPECT_FALSE(CoFilePath(dir / "SUB/nothing").exists(match));
    EXPECT_FALSE(CoFilePath(dir / "none/name.dpx").exists(match));
    EXPECT_FALSE(CoFilePath(dir / ".HIDDEN.dpx").exists(match));  // dot files are not searched
}
#endif

#ifndef _WIN32
// Linux only, with the next case: the variable is set for a forked child.
TEST_F(ScanTree, DISABLED_DebugMessages)
{
    // Meant to run in the child started by the next test, where the debug variable is set. The
    // DISABLED_ prefix keeps it out of ordinary runs, which lack the variable and its messages.
    LogCapture log;
    CoFileScanner scanner;
    scanner.addFilter(ExtensionFilter("tif", ExtensionFilter::INCLUDE));
    scanner.scan(CoFilePath(dir.path()), {true, 0, false, false});
    EXPECT_TRUE(log.has(LEVEL_USER, "Scanning for files in '" + dir.path() + "'"));
    EXPECT_TRUE(log.has(LEVEL_USER, "Checking '" + dir / "c.tif" + "'"));
    // The message gives the filter's class name and the full path, although the extension alone
    // decided.
    EXPECT_TRUE(log.has(LEVEL_USER, "Filter 'ExtensionFilter' rejected '" + dir / "b.dpx" + "'"));
}

TEST(CoFileScanner, DebugVariableTracesTheWalk)
{
    // Names the test by text, so renaming the disabled test means changing this string as well.
    VelorinTest::ChildResult r = VelorinTest::runChild("ScanTree.DISABLED_DebugMessages",
                                                       {{"KZ_CO_FILE_SCANNER_DEBUG", "true"}});
    EXPECT_TRUE(r.exitedWith(0)) << r.output;
    // The exit code is not enough: a run whose filter matches no test also ends with 0. This line
    // proves that one test really ran.
    EXPECT_NE(std::string::npos, r.output.find("[  PASSED  ] 1 test")) << r.output;
}
#endif

TEST(CoFileScanner, NullExtensionsStopTheProcess)
{
    // The null stands second, so checking just the first entry would not be enough.
    const char* withNull[] = {"dpx", nullptr};
    EXPECT_DEATH(ExtensionFilter(static_cast<const char*>(nullptr), ExtensionFilter::INCLUDE), "extension");
    // The expected text is a regular expression matched against the error output, so the brackets
    // are escaped.
    EXPECT_DEATH(ExtensionFilter(withNull, 2, ExtensionFilter::INCLUDE), "extensions\\[ i \\]");
}

} // namespace
