/*
 * Tests the filter, the line formats, the routers, the builders, the environment variables behind
 * them and the last-error logger. Cases either log through a builder into a Recorder, which keeps
 * the records for inspection, or build a Msg by hand and let StreamWriter show the exact bytes the
 * base router writes. Since filter, router, verbose flag, families and id callback are
 * process-wide, the CoMsgTest fixture opens the filter before each case and resets all five
 * afterwards. What is read at load can only be seen in a fresh process, so those cases start
 * children with chosen variables.
 */
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include "childProcess.h"
#endif
#include "CoLastErrLogger.h"
#include "CoMsg.h"
#include "CoStderrLogger.h"
#include "envVar.h"

using namespace Velorin;
using CoMsg::Msg;

namespace {

// Keeps every record it is handed.
class Recorder : public CoMsg::Router {
public:
    // Mutable because post() is const. A Msg owns its strings, so the copies stay valid after the
    // post function's text buffer is gone.
    mutable std::vector<Msg> msgs;
    void post(const Msg& msg) const override { msgs.push_back(msg); }
};

// Shows what the base router writes to a stream.
class StreamWriter : public CoMsg::Router {
public:
#ifdef _WIN32
    // No memory streams in the Windows C run-time: a temporary file.
    std::string write(const Msg& msg) const {
        // tmpfile opens in binary mode, so newlines come back as they were written.
        FILE* stream = std::tmpfile();
        if (!stream)
            return "(no temporary file)";
        Router::post(msg, stream);
        // A stream must be flushed and repositioned between writing to it and reading from it.
        std::fflush(stream);
        std::rewind(stream);
        std::string text;
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, stream)) > 0)
            text.append(chunk, n);
        std::fclose(stream);
        return text;
    }
#else
    std::string write(const Msg& msg) const {
        char* data = nullptr;
        size_t size = 0;
        FILE* stream = open_memstream(&data, &size);
        // Calls the protected overload that takes a stream, which only a class derived from Router
        // can reach.
        Router::post(msg, stream);
        // Closing flushes the stream and settles data and size, so they are read only after it.
        // The buffer then belongs to the caller and is freed below.
        std::fclose(stream);
        std::string text(data, size);
        std::free(data);
        return text;
    }
#endif
};

#ifdef _WIN32
// The POSIX calls of these cases on the Windows C run-time (where an empty
// value removes a variable).
int setenv(const char* name, const char* value, int) {
    // The overwrite argument is ignored, as _putenv_s replaces an existing value in any case.
    return ::_putenv_s(name, value);
}
int unsetenv(const char* name) {
    return ::_putenv_s(name, "");
}
#endif

int pid4242() {
    return 4242;
}
// Puts the default id back in TearDown; passing null would not do, since setCurrentPIDCallback()
// ignores it and keeps the installed callback.
int pidZero() {
    return 0;
}

// The text goes through "%s", so a percent sign in it would not be taken as a conversion.
void logAt(CoMsg::PostFn fn, const char* text) {
    CoMsgBuilder<false>("/src/loggerBase/unit.cpp", 7, fn)("%s", text);
}

// One letter per level that passes the filter: U, E, W, N, D ("-" for none).
std::string passingLevels() {
    Recorder recorder;
    CoMsg::setRouter(&recorder);
    logAt(CoMsg::postUser, "U");
    logAt(CoMsg::postError, "E");
    logAt(CoMsg::postWarning, "W");
    logAt(CoMsg::postNotice, "N");
    logAt(CoMsg::postDebug, "D");
    // Detached before the local recorder goes out of scope.
    CoMsg::setRouter(nullptr);
    std::string letters;
    for (const Msg& m : recorder.msgs)
        letters += m.getMsg();
    return letters.empty() ? "-" : letters;
}

class CoMsgTest : public ::testing::Test {
protected:
    // With the debug level as filter all five levels pass, so a case that does not set the filter
    // sees all its messages.
    void SetUp() override { CoMsg::setFilterLevel(CoMsg::LEVEL_DEBUG); }
    void TearDown() override {
        // The recorder is a member of the fixture and is destroyed after TearDown, so it must stop
        // being the router here.
        CoMsg::setRouter(nullptr);
        CoMsg::setVerboseFlag(false);
        CoMsg::enableFamily(false);
        CoMsg::setCurrentPIDCallback(&pidZero);
        CoMsg::setFilterLevel(CoMsg::LEVEL_NOTICE);
    }
    Recorder recorder;
    StreamWriter writer;
};

#ifndef _WIN32
// Linux only, with the next case: children with two chosen variables.

// Runs only inside the children of the next test: reports what the
// environment set at load made of the filter and the verbose flag.
TEST(CoMsgLoad, DISABLED_ChildReportsFilter) {
    // Taken before anything sets the filter, so it shows what the load made of KZ_MSG_LEVEL. The
    // DISABLED_ prefix keeps the case out of ordinary runs.
    const std::string before = passingLevels();
    // Takes effect only while the variable is at its default, so the second group of letters tells
    // whether the variable was set.
    CoMsg::setDefaultFilterLevel(CoMsg::LEVEL_USER);
    const std::string after = passingLevels();
    std::printf("FILTER %s %s VERBOSE %d\n", before.c_str(), after.c_str(), CoMsg::verboseFlag() ? 1 : 0);
}

TEST(CoMsgLoad, FilterAndVerboseFlagComeFromTheEnvironmentAtLoad) {
    // A report holds the letters that pass at load, those that pass after
    // setDefaultFilterLevel(LEVEL_USER), and the flag. An empty level counts as the default, so it
    // starts at UEWN and then drops to U, while "warn" stays at UEW. For the flag, an empty value
    // and "no" both mean on; "false", "FALSE" and "0" mean off.
    const struct {
        const char* level;    // null: unset
        const char* verbose;  // null: unset
        const char* report;
    } cases[] = {
        {nullptr, nullptr, "FILTER UEWN U VERBOSE 0"},
        {"", "1", "FILTER UEWN U VERBOSE 1"},
        {"debug", "", "FILTER UEWND UEWND VERBOSE 1"},
        {"warn", "false", "FILTER UEW UEW VERBOSE 0"},
        {"user", "0", "FILTER U U VERBOSE 0"},
        // Unknown names, other letter cases included, let nothing through.
        {"Debug", "FALSE", "FILTER - - VERBOSE 0"},
        {"verbose", "no", "FILTER - - VERBOSE 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.level ? c.level : "(unset)") + " / " + (c.verbose ? c.verbose : "(unset)"));
        VelorinTest::ChildEnv env;
        if (c.level)
            env.push_back({"KZ_MSG_LEVEL", c.level});
        if (c.verbose)
            env.push_back({"KZ_MSG_VERBOSE", c.verbose});
        VelorinTest::ChildResult r =
            VelorinTest::runChild("CoMsgLoad.DISABLED_ChildReportsFilter", env, {"KZ_MSG_LEVEL", "KZ_MSG_VERBOSE"});
        EXPECT_TRUE(r.exitedWith(0)) << r.output;
        // The child's output also carries the test framework's own lines, hence a search. The
        // newline in the pattern pins the end of the report.
        EXPECT_NE(std::string::npos, r.output.find(std::string(c.report) + "\n")) << r.output;
    }
}
#endif

TEST_F(CoMsgTest, LevelVariableChangedThroughTheRegistryRecomputesTheFilter) {
    // A separate object with the same name and default as the one in CoMsg. Setting it reaches the
    // registered variable, whose callback then recomputes the filter.
    EnvVar<std::string> level = makeEnvVar<std::string>("KZ_MSG_LEVEL", "");
    level.setValue("debug");
    EXPECT_EQ(CoMsg::LEVEL_DEBUG, CoMsg::filterLevel());
    level.setValue("Warn");
    EXPECT_EQ(CoMsg::LEVEL_UNKNOWN, CoMsg::filterLevel());
    EXPECT_EQ("-", passingLevels());
    // A program's default no longer applies once the variable is set...
    CoMsg::setDefaultFilterLevel(CoMsg::LEVEL_USER);
    EXPECT_EQ(CoMsg::LEVEL_UNKNOWN, CoMsg::filterLevel());
    // ...and back at its default the filter is the notice level again.
    level.setValue("");
    EXPECT_EQ(CoMsg::LEVEL_NOTICE, CoMsg::filterLevel());
    CoMsg::setDefaultFilterLevel(CoMsg::LEVEL_USER);
    EXPECT_EQ(CoMsg::LEVEL_USER, CoMsg::filterLevel());
}

TEST_F(CoMsgTest, VerboseVariableIsFoundBySearch) {
    EnvVarRegistryImp& registry = EnvVarRegistryImp::getInstance();
    // The lambda is called on the spot and returns the names found. The whole list is compared, so
    // a further match would fail the case.
    EXPECT_EQ(std::vector<std::string>{"KZ_MSG_VERBOSE"}, [&] {
        std::vector<std::string> found;
        for (int i : registry.search("verbose", BaseEnvVar::EV_NAME, false))
            found.push_back(registry.getEnvVar(i)->getName());
        return found;
    }());
    // The last argument asks for matching letter case, and the registered name is in capitals.
    EXPECT_TRUE(registry.search("verbose", BaseEnvVar::EV_NAME, true).empty());
}

TEST_F(CoMsgTest, SetVerboseFlagSetsEveryWritableRegistration) {
    // The third argument makes this registration read-only. Setting the flag must change CoMsg's
    // own variable and pass over this one.
    EnvVar<bool> locked = makeEnvVar<bool>("KZ_MSG_VERBOSE", false, true);
    RegEnvVar<bool> regLocked("other.cpp", locked);
    CoMsg::setVerboseFlag(true);
    EXPECT_TRUE(CoMsg::verboseFlag());
    EXPECT_FALSE(locked.getValue());
    CoMsg::setVerboseFlag(false);
    EXPECT_FALSE(CoMsg::verboseFlag());
}

TEST_F(CoMsgTest, PlainLineIsTheTextWithOneNewline) {
    // White space is trimmed only at the end, so the inner newline stays and a single one closes
    // the record. A null text is stored as an empty string and gives the newline alone.
    EXPECT_EQ("two lines\nhere\n", writer.write(Msg("two lines\nhere\n\n  ", "/src/unit.cpp", 12, CoMsg::LEVEL_NOTICE, "-")));
    EXPECT_EQ("\n", writer.write(Msg(nullptr, "/src/unit.cpp", 12, CoMsg::LEVEL_NOTICE, "-")));
    // Verbose, but without a line: still the plain format.
    CoMsg::setVerboseFlag(true);
    EXPECT_EQ("no line\n", writer.write(Msg("no line \t\n", "/src/unit.cpp", 0, CoMsg::LEVEL_ERROR, "-")));
}

// The verbose line, built independently of the unit's own formatting.
std::string expectedVerbose(const Msg& msg, const std::string& levelAndFamily, const std::string& pid,
                            const std::string& text) {
    // The time comes from the record, not from the clock, so a second that ticks over between
    // posting and checking does no harm.
    const time_t seconds = msg.getTime().tv_sec;
    tm local;
    localtime_r(&seconds, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%m/%d/%y:%H:%M:%S", &local);
    char ms[24];
    // 7000000 ns gives 7 and prints as "007", matching the %.3d of the verbose line.
    std::snprintf(ms, sizeof ms, "%03ld", msg.getTime().tv_nsec / 1000000);
    return levelAndFamily + " " + pid + " unit.cpp:120 " + stamp + "." + ms + " " + text + "\n";
}

TEST_F(CoMsgTest, VerboseLineCarriesLevelIdModuleLineAndTime) {
    CoMsg::setVerboseFlag(true);
    // Given a family although families are off: "io" must not appear in the line.
    const Msg notice("disk full \n\n", "/src/fileUtil/unit.cpp", 120, CoMsg::LEVEL_NOTICE, "io");
    const std::string line = writer.write(notice);
    EXPECT_EQ(expectedVerbose(notice, "[notice]", "0", "disk full"), line);
    // Checks the shape of the date and time literally, which the helper cannot do because it
    // formats them much as the unit does.
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[notice\] 0 unit\.cpp:120 \d\d/\d\d/\d\d:\d\d:\d\d:\d\d\.\d{3} disk full\n)")))
        << line;

    CoMsg::enableFamily(true);
    // Must come before the record is built, since the id is taken in the constructor of Msg and
    // not when the line is formatted.
    CoMsg::setCurrentPIDCallback(&pid4242);
    const Msg warning("x", "unit.cpp", 120, CoMsg::LEVEL_WARN, "io");
    EXPECT_EQ(4242, warning.getPid());
    EXPECT_EQ(expectedVerbose(warning, "[warn] [io]", "4242", "x"), writer.write(warning));
}

TEST_F(CoMsgTest, TextsAreCutAt2047BytesAndVerboseLinesAt2174) {
    CoMsg::setRouter(&recorder);
    // Above the 2047 bytes a text may have, so the post function has to cut it.
    const std::string longText(3000, 'a');
    CoMsgBuilder<false>("/src/unit.cpp", 120, CoMsg::postNotice)("%s", longText.c_str());
    ASSERT_EQ(1u, recorder.msgs.size());
    EXPECT_EQ(2047, recorder.msgs[0].getMsgLen());
    EXPECT_EQ(longText.substr(0, 2047), recorder.msgs[0].getMsg());
    // The plain format adds no limit of its own: the whole stored text is written.
    EXPECT_EQ(longText.substr(0, 2047) + "\n", writer.write(recorder.msgs[0]));

    // A long family pushes the verbose line past its limit: it is cut, and
    // still ends with a newline so that the next record starts a line.
    CoMsg::setVerboseFlag(true);
    CoMsg::enableFamily(true);
    // Without a family the line would take 2094 bytes and fit. The 300 letters, two brackets and a
    // space bring it to 2397, past the limit of 2174.
    const std::string family(300, 'f');
    const Msg msg(recorder.msgs[0].getMsg(), "/src/unit.cpp", 120, CoMsg::LEVEL_NOTICE, family.c_str());
    const std::string line = writer.write(msg);
    // 2174 characters from format() and the newline that the router appends to a cut line.
    ASSERT_EQ(2175u, line.size());
    EXPECT_EQ('\n', line.back());
    // Compared only up to the cut, because the last byte is the added newline and not part of the
    // full line.
    EXPECT_EQ(expectedVerbose(msg, "[notice] [" + family + "]", "0", msg.getMsg()).substr(0, 2174),
              line.substr(0, 2174));
}

TEST_F(CoMsgTest, ModuleIsTheBaseNameOfTheSourcePath) {
    // Trailing slashes are dropped before the last name is taken, so a directory path gives its
    // own name. Slashes alone give one slash, and an empty or null path gives an empty module.
    const struct {
        const char* path;
        const char* module;
    } cases[] = {
        {"/src/base/unit.cpp", "unit.cpp"}, {"/src/base/dir/", "dir"}, {"a//b//", "b"},
        {"///", "/"},                       {"/", "/"},                {"unit.cpp", "unit.cpp"},
        {"", ""},                           {nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        // The temporary Msg lives until the comparison is done, so the pointer from getModule() is
        // still valid.
        EXPECT_STREQ(c.module, Msg("t", c.path, 1, CoMsg::LEVEL_USER, "-").getModule());
    }
}

TEST_F(CoMsgTest, LevelNamesConvertBothWays) {
    const struct {
        CoMsg::Level level;
        const char* name;
    } cases[] = {
        {CoMsg::LEVEL_USER, "user"},     {CoMsg::LEVEL_ERROR, "error"}, {CoMsg::LEVEL_WARN, "warn"},
        {CoMsg::LEVEL_NOTICE, "notice"}, {CoMsg::LEVEL_DEBUG, "debug"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.name, CoMsg::levelToString(c.level));
        EXPECT_EQ(c.level, CoMsg::stringToLevel(c.name));
    }
    EXPECT_STREQ("unknown", CoMsg::levelToString(CoMsg::LEVEL_UNKNOWN));
    // NUM_LEVELS is a count and no level, so it falls to the default branch.
    EXPECT_STREQ("unknown", CoMsg::levelToString(CoMsg::NUM_LEVELS));
    // Near misses: another letter case, a longer word, a trailing space. "unknown" is no match
    // either, because only the five real levels are tried, yet the result is the same.
    for (const char* name : {"USER", "warning", "", "unknown", "debug "})
        EXPECT_EQ(CoMsg::LEVEL_UNKNOWN, CoMsg::stringToLevel(name)) << name;
    EXPECT_EQ(CoMsg::LEVEL_UNKNOWN, CoMsg::stringToLevel(nullptr));
}

TEST_F(CoMsgTest, BuildersHandModuleLineAndFamilyToThePostFunction) {
    CoMsg::setRouter(&recorder);
    CoMsgBuilder<false>("/src/dsoMgr/dso.cpp", 31, CoMsg::postWarning)("found=%d", 1);
    // With a family the builder takes it as the first argument, ahead of the format; without one
    // it passes "-", as the first record shows.
    CoMsgBuilder<true>("/src/dsoMgr/dso.cpp", 32, CoMsg::postError)("dso", "%s=%d", "count", 2);
    ASSERT_EQ(2u, recorder.msgs.size());
    EXPECT_STREQ("found=1", recorder.msgs[0].getMsg());
    EXPECT_STREQ("dso.cpp", recorder.msgs[0].getModule());
    EXPECT_EQ(31, recorder.msgs[0].getLine());
    EXPECT_STREQ("-", recorder.msgs[0].getFamily());
    EXPECT_EQ(CoMsg::LEVEL_WARN, recorder.msgs[0].getLevel());
    EXPECT_STREQ("count=2", recorder.msgs[1].getMsg());
    EXPECT_STREQ("dso", recorder.msgs[1].getFamily());
    EXPECT_EQ(CoMsg::LEVEL_ERROR, recorder.msgs[1].getLevel());
}

TEST_F(CoMsgTest, RouterDefaultsAndReplacement) {
    EXPECT_EQ(&CoMsg::defaultRouter(), &CoMsg::router());
    EXPECT_EQ(nullptr, CoMsg::router().logPath());
    CoMsg::setRouter(&recorder);
    EXPECT_EQ(&recorder, &CoMsg::router());
    CoMsg::setRouter(nullptr);
    EXPECT_EQ(&CoMsg::defaultRouter(), &CoMsg::router());

    testing::internal::CaptureStdout();
    // The default router trims the newline of the text and adds its own, so one newline comes out
    // and not two.
    logAt(CoMsg::postNotice, "to standard output\n");
    EXPECT_EQ("to standard output\n", testing::internal::GetCapturedStdout());
}

TEST_F(CoMsgTest, ConsoleAndShellPrintStraightToStandardOutput) {
    // A filter that stops every level and a recorder as the router: output that still reaches
    // standard output, with no record kept, shows that both are bypassed.
    CoMsg::setFilterLevel(CoMsg::LEVEL_UNKNOWN);
    CoMsg::setRouter(&recorder);
    for (CoMsg::PostFn fn : {CoMsg::postConsole, CoMsg::postShell}) {
        testing::internal::CaptureStdout();
        // Families are off for the first line and on for the second, so only the second starts
        // with "fam". The format has no newline, so those in the expected text come from the print
        // function.
        CoMsgBuilder<true>("unit.cpp", 1, fn)("fam", "%d items", 3);
        CoMsg::enableFamily(true);
        CoMsgBuilder<true>("unit.cpp", 1, fn)("fam", "%d items", 4);
        CoMsg::enableFamily(false);
        EXPECT_EQ("3 items\nfam 4 items\n", testing::internal::GetCapturedStdout());
    }
    EXPECT_TRUE(recorder.msgs.empty());
}

TEST_F(CoMsgTest, PidCallbackIsCalledOnInstall) {
    static int calls = 0;
    // Set again on entry, because the static keeps its value when the case is repeated in one
    // process.
    calls = 0;
    // The unary plus turns the lambda into a plain function pointer. Such a lambda cannot capture,
    // which is why the counter is static.
    CoMsg::setCurrentPIDCallback(+[] { return ++calls; });
    EXPECT_EQ(1, calls);
    CoMsg::setCurrentPIDCallback(nullptr);  // keeps the installed one
    EXPECT_EQ(2, calls);
    // The third call: one from each of the two installs and this one.
    EXPECT_EQ(3, CoMsg::callCurrentPIDCallback());
}

using CoMsgDeathTest = CoMsgTest;

TEST_F(CoMsgDeathTest, NullFormatStopsTheProcess) {
    const char* none = nullptr;
    // The fixture has set the filter to debug, so the message passes it and reaches the assertion
    // on the format.
    EXPECT_DEATH(CoMsgBuilder<false>("unit.cpp", 1, CoMsg::postDebug)(none), "fmt != 0");
    // A filtered message is dropped before the format is looked at.
    CoMsg::setFilterLevel(CoMsg::LEVEL_ERROR);
    // Runs in the test process itself, so simply returning is the check.
    CoMsgBuilder<false>("unit.cpp", 1, CoMsg::postDebug)(none);
}

class CoLastErrLoggerTest : public CoMsgTest {
protected:
    void SetUp() override {
        // The base version runs first to open the filter. The inherited TearDown detaches the
        // recorder again.
        CoMsgTest::SetUp();
        CoMsg::setRouter(&recorder);
    }
};

TEST_F(CoLastErrLoggerTest, PostErrorKeepsTheTextAndPostsWhateverTheFilter) {
    // The recorder still gets both errors, which post() would have dropped at this level; the
    // logger must therefore hand its records to the router without that test.
    CoMsg::setFilterLevel(CoMsg::LEVEL_UNKNOWN);
    CoLastErrLogger logger;
    EXPECT_FALSE(logger.hasError());
    EXPECT_EQ("", logger.lastError());
    logger.postError("no module %d", 1);
    logger.setModule("/src/tcp/CoIoTcp.cpp", 88).postError("connect to %s failed", "host");
    EXPECT_TRUE(logger.hasError());
    // Only the latest text is kept, though both were posted.
    EXPECT_EQ("connect to host failed", logger.lastError());

    ASSERT_EQ(2u, recorder.msgs.size());
    EXPECT_STREQ("no module 1", recorder.msgs[0].getMsg());
    EXPECT_STREQ("", recorder.msgs[0].getModule());
    EXPECT_EQ(0, recorder.msgs[0].getLine());
    EXPECT_STREQ("CoIoTcp.cpp", recorder.msgs[1].getModule());
    EXPECT_EQ(88, recorder.msgs[1].getLine());
    EXPECT_EQ(CoMsg::LEVEL_ERROR, recorder.msgs[1].getLevel());
    EXPECT_STREQ("", recorder.msgs[1].getFamily());

    logger.clearLastError();
    EXPECT_FALSE(logger.hasError());
    logger.postError("again");
    EXPECT_EQ(88, recorder.msgs.back().getLine());  // module and line kept
}

TEST_F(CoLastErrLoggerTest, SilentLoggerKeepsTheErrorButPostsNothing) {
    CoLastErrLogger logger(true);
    EXPECT_TRUE(logger.getSilentMode());
    logger.postError("quiet %s", "failure");
    EXPECT_EQ("quiet failure", logger.lastError());
    EXPECT_TRUE(recorder.msgs.empty());

    CoLastErrLogger loud;
    loud.setSilentMode(false);  // no record: nothing changes
    EXPECT_FALSE(loud.getSilentMode());
    loud.setSilentMode(true);
    loud.setSilentMode(false);
    loud.postError("heard");
    // Switched to silent and back, the logger posts again. The count of one also confirms that the
    // silent logger above left nothing.
    EXPECT_EQ(1u, recorder.msgs.size());
}

TEST_F(CoLastErrLoggerTest, CopiesAssignmentsAndMoves) {
    CoLastErrLogger source(true);
    source.setModule("/src/a.cpp", 5).postError("broken");

    CoLastErrLogger copy(source);  // deep copy
    // Cleared right after the copy is made, so a copy that shared its record with the source would
    // lose its text here.
    source.clearLastError();
    EXPECT_EQ("broken", copy.lastError());
    EXPECT_TRUE(copy.getSilentMode());

    // assignError takes module, line and text but not the silence.
    source.postError("broken again");
    CoLastErrLogger other;
    other.assignError(source);
    EXPECT_EQ("broken again", other.lastError());
    EXPECT_FALSE(other.getSilentMode());
    other.postError("seen");
    // One record in all: the silent source posted neither of its errors, and the assigned logger,
    // not being silent, posted its own with the module and line it took over.
    ASSERT_EQ(1u, recorder.msgs.size());
    EXPECT_STREQ("a.cpp", recorder.msgs[0].getModule());
    EXPECT_EQ(5, recorder.msgs[0].getLine());
    // A logger without an error clears the text of the target.
    other.assignError(CoLastErrLogger());
    EXPECT_EQ("", other.lastError());

    // Copy assignment takes all four fields; from a logger without a record
    // it clears the text and the silence.
    CoLastErrLogger assigned;
    assigned = source;
    EXPECT_EQ("broken again", assigned.lastError());
    EXPECT_TRUE(assigned.getSilentMode());
    assigned = CoLastErrLogger();
    EXPECT_EQ("", assigned.lastError());
    EXPECT_FALSE(assigned.getSilentMode());

    CoLastErrLogger moved(std::move(copy));
    EXPECT_EQ("broken", moved.lastError());
    // Reads the moved-from logger on purpose: a move must leave the source without an error.
    EXPECT_FALSE(copy.hasError());
    assigned = std::move(moved);
    EXPECT_EQ("broken", assigned.lastError());
    EXPECT_TRUE(assigned.getSilentMode());
}

using CoLastErrLoggerDeathTest = CoLastErrLoggerTest;

TEST_F(CoLastErrLoggerDeathTest, NullFormatFlushesAndAborts) {
    CoLastErrLogger logger;
    const char* none = nullptr;
    // The pattern is a regular expression, so the parentheses and bars of the assertion text are
    // escaped.
    EXPECT_DEATH(logger.postError(none), "\\(fmt\\) \\|\\| kzAssertLogFlush\\(\\)");
}

TEST_F(CoMsgTest, StderrLoggerFiltersByTheRawLevelVariable) {
    // Lines are in the plain format, one letter each. An unset variable means the error level
    // here, not notice as at load, and an empty one stops everything instead of counting as the
    // default.
    const struct {
        const char* level;  // null: unset
        const char* written;
    } cases[] = {
        {nullptr, "U\nE\n"},
        {"debug", "U\nE\nW\nN\nD\n"},
        {"warn", "U\nE\nW\n"},
        {"", ""},
        {"Error", ""},
    };
    for (const auto& c : cases) {
#ifdef _WIN32
        if (c.level && !*c.level)
            continue; // an empty value cannot be set on Windows
#endif
        SCOPED_TRACE(c.level ? c.level : "(unset)");
        if (c.level)
            setenv("KZ_MSG_LEVEL", c.level, 1);
        else
            unsetenv("KZ_MSG_LEVEL");
        testing::internal::CaptureStderr();
        {
            // The inner scope ends the logger before the output is compared; its destructor makes
            // the default router current, which the last check of the loop confirms.
            CoStderrLogger logger;
            EXPECT_EQ(&logger, &CoMsg::router());
            logAt(CoMsg::postUser, "U");
            logAt(CoMsg::postError, "E");
            logAt(CoMsg::postWarning, "W");
            logAt(CoMsg::postNotice, "N");
            logAt(CoMsg::postDebug, "D");
        }
        EXPECT_EQ(c.written, testing::internal::GetCapturedStderr());
        EXPECT_EQ(&CoMsg::defaultRouter(), &CoMsg::router());
    }
    // Leaves no value from the last case behind for code that reads the environment later in this
    // process.
    unsetenv("KZ_MSG_LEVEL");
}

TEST_F(CoMsgTest, StderrLoggerSetsTheFilterWhenMade) {
    unsetenv("KZ_MSG_LEVEL");
    CoStderrLogger first;
    EXPECT_EQ(CoMsg::LEVEL_ERROR, CoMsg::filterLevel());
    // An error logged through a last-error logger bypasses the filter, but
    // the standard-error logger still checks the level.
    setenv("KZ_MSG_LEVEL", "user", 1);
    testing::internal::CaptureStderr();
    {
        CoMsg::setRouter(nullptr);
        // The constructor reads the environment again, so the filter moves from error to user
        // although the first logger still exists.
        CoStderrLogger second;
        EXPECT_EQ(CoMsg::LEVEL_USER, CoMsg::filterLevel());
        CoLastErrLogger logger;
        // Error is level 1 and the filter is at user, 0. The last-error logger passes the record
        // on regardless, and CoStderrLogger::post() drops it by its own comparison.
        logger.postError("dropped");
    }
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    unsetenv("KZ_MSG_LEVEL");
}

} // namespace
