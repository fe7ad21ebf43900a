/*
 * Throws and catches exceptions to check the message, the expert data, the file name and the line
 * they carry. A helper fires a prepared site object and returns a copy of what it caught, which
 * each case then compares. Message and expert data share 1600 bytes, terminators included, so
 * several cases sit right at that edge. Verbose mode belongs to the whole process, so cases that
 * depend on it set it through a scoped object first. The last case starts child processes, because
 * the initial mode is taken from the environment at load.
 */
#include <gtest/gtest.h>

#include <string>

#include "CoException.h"
#ifndef _WIN32
#include "childProcess.h"
#endif

using Velorin::CoException;

namespace {

// Switches verbose mode for one test and restores it afterwards.
class VerboseMode {
public:
    // The old mode is saved in the initialiser, before the body overwrites it.
    explicit VerboseMode(bool on) : _saved(CoException::verboseExceptions())
    {
        CoException::enableVerboseExceptions(on);
    }
    ~VerboseMode() { CoException::enableVerboseExceptions(_saved); }

private:
    bool _saved;
};

// Takes the site by value and returns the caught exception by value, so the result outlives the
// handler.
CoException fireAndCatch(CoException site, const char* msg, const char* expert, const char* arg)
{
    try {
        // With a format, this call throws and the one below is not reached; a null format goes
        // straight to the call without an argument.
        if (expert)
            site.fire(msg, expert, arg);
        site.fire(msg, nullptr);
    } catch (const CoException& e) {
        return e;
    }
    // Reached only if fire did not throw: the failure is recorded, and the unfired site is
    // returned to give the caller a value.
    ADD_FAILURE() << "fire returned";
    return site;
}

}  // namespace

TEST(CoException, FireComposesMessageAndExpertData)
{
    VerboseMode quiet(false);
    CoException e = fireAndCatch(CoException(42, "src/file.cpp"), "No space left on device",
                                 "Could not flush \"%s\"", "/tmp/x");
    EXPECT_STREQ("No space left on device", e.what());
    EXPECT_STREQ("Could not flush \"/tmp/x\"", e.expertData());
    EXPECT_STREQ("src/file.cpp", e.fileName());
    EXPECT_EQ(42, e.lineNumber());
}

TEST(CoException, VerboseModeAppendsSiteAndExpertDataToWhat)
{
    VerboseMode verbose(true);
    CoException e = fireAndCatch(CoException(42, "src/file.cpp"), "No space left on device",
                                 "Could not flush \"%s\"", "/tmp/x");
    EXPECT_STREQ("No space left on device f:src/file.cpp l:42 Could not flush \"/tmp/x\"", e.what());
    EXPECT_STREQ("Could not flush \"/tmp/x\"", e.expertData());

    // Without expert data the suffix alone, also for the message-less form.
    EXPECT_STREQ(" f:a.cpp l:7", CoException(7, "a.cpp").what());
    EXPECT_STREQ("m f:a.cpp l:7", CoException("m", 7, "a.cpp").what());
    EXPECT_STREQ("", CoException("m", 7, "a.cpp").expertData());
}

// The terminator of the message counts against the room: 1597 + 1 leaves 2 bytes, enough for "X"
// and its own terminator out of "XYZ".
TEST(CoException, ExpertDataNeedsMoreThanTwoBytesOfRoom)
{
    VerboseMode quiet(false);
    struct Case {
        size_t messageLength;
        const char* expectedExpert;
    } cases[] = {
        {1597, "X"},  // 3 bytes left: terminator, one character, terminator
        {1598, ""},   // 2 bytes left: no expert data
        {1599, ""},
        {1600, ""},   // message cut
        {5000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messageLength);
        std::string message(c.messageLength, 'm');
        CoException e = fireAndCatch(CoException(1, "f"), message.c_str(), "%s", "XYZ");
        // The message keeps at most 1599 characters, so substr leaves the shorter ones whole and
        // cuts those of 1600 and 5000.
        EXPECT_EQ(message.substr(0, 1599), e.what());
        EXPECT_STREQ(c.expectedExpert, e.expertData());
    }
}

TEST(CoException, ExpertDataIsCutAtTheEndOfTheBuffer)
{
    VerboseMode quiet(false);
    std::string expert(3000, 'e');
    CoException e = fireAndCatch(CoException(1, "f"), "msg", "%s", expert.c_str());
    EXPECT_STREQ("msg", e.what());
    // "msg" and its terminator take 4 bytes and the last byte is the second terminator, which
    // leaves 1595 of the 3000 characters.
    EXPECT_EQ(std::string(1600 - 4 - 1, 'e'), e.expertData());
}

TEST(CoException, VerboseSuffixThatDoesNotFitLeavesNoExpertData)
{
    VerboseMode verbose(true);
    std::string message(1590, 'm');
    CoException e = fireAndCatch(CoException(123456, "some/long/file.cpp"), message.c_str(), "%s", "X");
    // The site suffix needs 30 characters but 1590 of the message leave room for 9, so what()
    // fills up to 1599 and nothing remains for expert data.
    EXPECT_EQ(1599u, std::string(e.what()).size());
    EXPECT_EQ(0, std::string(e.what()).compare(0, message.size(), message));
    EXPECT_STREQ("", e.expertData());
}

TEST(CoException, NullExpertFormatMeansNoExpertData)
{
    VerboseMode quiet(false);
    CoException e = fireAndCatch(CoException(1, "f"), "message", nullptr, nullptr);
    EXPECT_STREQ("message", e.what());
    EXPECT_STREQ("", e.expertData());
}

TEST(CoException, FileNameKeepsFirst127Characters)
{
    std::string file(200, 'f');
    // Index 126 is the 127th character and the last one kept; index 127 is the first one dropped.
    file[126] = 'A';
    file[127] = 'B';
    CoException e(1, file.c_str());
    EXPECT_EQ(file.substr(0, 127), e.fileName());
}

TEST(CoException, ExpertTextIsNotAFormat)
{
    VerboseMode quiet(false);
    // A message full of conversions is copied as text.
    CoException e = fireAndCatch(CoException(1, "f"), "%s%n%d", "%s", "%x%n");
    EXPECT_STREQ("%s%n%d", e.what());
    EXPECT_STREQ("%x%n", e.expertData());
}

#ifndef _WIN32
// Linux only, with the next case: the switch is a variable's presence, and
// Windows cannot hold an empty variable.
TEST(CoException, DISABLED_ChildReportsVerboseMode)
{
    std::printf("verbose=%d\n", CoException::verboseExceptions() ? 1 : 0);
}

TEST(CoException, VerboseModeIsSwitchedOnAtLoadByPresence)
{
    // An empty value must switch the mode on, and removing an inherited variable must leave it
    // off.
    const char* child = "CoException.DISABLED_ChildReportsVerboseMode";
    EXPECT_NE(std::string::npos,
              VelorinTest::runChild(child, {{"KZ_VERBOSE_EXCEPTIONS", ""}}).output.find("verbose=1"));
    EXPECT_NE(std::string::npos,
              VelorinTest::runChild(child, {}, {"KZ_VERBOSE_EXCEPTIONS"}).output.find("verbose=0"));
}
#endif
