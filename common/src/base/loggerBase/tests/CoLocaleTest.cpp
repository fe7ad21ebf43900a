/*
 * Tests the locale registry, a process-wide list of tags and texts that Entry objects fill, a
 * resource file overwrites for one language, and a dump writes out. The four entries registered at
 * load are the common data of the cases. Loading changes their texts and populating sorts them,
 * and nothing here puts that back, so expectations that name the original texts or order need a
 * process where no earlier case has changed them. The fixture supplies files in a scratch
 * directory, and MessageCapture collects what the registry logs.
 */
#include "CoLocale.h"

#include "CoException.h"
#include "CoMsg.h"
#include "scratchDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

namespace CoLocale = Velorin::CoLocale;
namespace CoMsg = Velorin::CoMsg;

namespace {

// Registered at load, in this order. All tags start with "localeTest.".
const CoLocale::Entry s_zebra("localeTest.zebra", "Zebra");
// One tag registered twice, with another entry between, shows both which copy a lookup returns and
// whether sorting keeps equal tags in order.
const CoLocale::Entry s_dup("localeTest.dup", "first");
const CoLocale::Entry s_apple("localeTest.apple", "Apple");
const CoLocale::Entry s_dupAgain("localeTest.dup", "second");

// A directory of its own for each test, removed afterwards.
class CoLocaleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch.reset(new VelorinTest::ScratchDir("localeTest"));
        dir = scratch->path();
        // A fatal failure in SetUp keeps the test body from running, so no case writes to paths
        // that start at the file system root.
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { scratch.reset(); }

    // Only composes the name; the file is not created, which suits dumps that must create it
    // themselves.
    std::string path(const std::string& name)
    {
        files.push_back(dir + "/" + name);
        return files.back();
    }
    std::string write(const std::string& name, const std::string& text)
    {
        std::string p = path(name);
        // The temporary stream is destroyed at the end of this statement, so the text is flushed
        // and the file closed before the caller loads it.
        std::ofstream(p) << text;
        return p;
    }
    // A file that cannot be opened reads as an empty string, so a missing dump shows up as a
    // failed comparison.
    static std::string read(const std::string& p)
    {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The lines of a dump that belong to this test's entries.
    static std::vector<std::string> ownLines(const std::string& dump)
    {
        std::vector<std::string> lines;
        std::istringstream in(dump);
        std::string line;
        while (std::getline(in, line)) {
            // 11 is the length of "localeTest."; entries registered elsewhere in the process are
            // skipped, as their number and texts are not fixed by these cases.
            if (line.compare(0, 11, "localeTest.") == 0)
                lines.push_back(line);
        }
        return lines;
    }

    std::unique_ptr<VelorinTest::ScratchDir> scratch;
    std::string dir;
    std::vector<std::string> files;
};

// Collects posted messages while installed.
class MessageCapture : public CoMsg::Router {
public:
    // Installed for the lifetime of the object. The destructor restores the default router, not
    // the one that was set before, so captures must not be nested.
    MessageCapture() { CoMsg::setRouter(this); }
    ~MessageCapture() override { CoMsg::setRouter(nullptr); }
    // Receives only what passes the process-wide filter. The vector is mutable because the
    // overridden method is const.
    void post(const CoMsg::Msg& msg) const override { texts.push_back(msg.getMsg()); }
    mutable std::vector<std::string> texts;
};

TEST_F(CoLocaleTest, LookupFindsTheFirstRegistration)
{
    EXPECT_EQ("Zebra", CoLocale::lookupTag("localeTest.zebra"));
    EXPECT_EQ("first", CoLocale::lookupTag("localeTest.dup"));
    EXPECT_EQ("Unknown", CoLocale::lookupTag("localeTest.none"));
    EXPECT_EQ("Unknown", CoLocale::lookupTag("LOCALETEST.ZEBRA"));

    // Destroying an entry leaves its registered copy.
    { CoLocale::Entry scoped("localeTest.scoped", "Scoped"); }
    EXPECT_EQ("Scoped", CoLocale::lookupTag("localeTest.scoped"));

    // Copies are not registered again.
    size_t count = CoLocale::registry().size();
    CoLocale::Entry copy(s_apple);
    CoLocale::Entry assigned;
    assigned = s_zebra;
    EXPECT_EQ(count, CoLocale::registry().size());
    EXPECT_TRUE(assigned == s_zebra);
    EXPECT_FALSE(copy == s_zebra);
}

TEST_F(CoLocaleTest, LoadingSetsTheTextsOfOneLanguage)
{
    // The literal is split after \xa8 because a hex escape takes in every hex digit that follows,
    // and the b of "bre" is one.
    std::string file = write("strings.cfg",
                             "[fr]\n"
                             "localeTest.dup = deux\n"
                             "localeTest.zebra = Z\xc3\xa8" "bre\n"
                             "[de]\n"
                             "localeTest.apple = Apfel\n");
    MessageCapture capture;
    CoLocale::populateRegistry(file.c_str(), "fr");

    EXPECT_EQ("Z\xc3\xa8" "bre", CoLocale::lookupTag("localeTest.zebra"));
    EXPECT_EQ("deux", CoLocale::lookupTag("localeTest.dup"));
    EXPECT_EQ("Apple", CoLocale::lookupTag("localeTest.apple")) << "other sections are not read";
    int dups = 0;
    // lookupTag() shows only the first copy of a tag, so the registry itself is walked to see that
    // the second one changed too.
    for (const CoLocale::Entry& entry : CoLocale::registry()) {
        if (entry.getTag() == "localeTest.dup") {
            ++dups;
            EXPECT_EQ("deux", entry.getStr());
        }
    }
    EXPECT_EQ(2, dups);
    ASSERT_FALSE(capture.texts.empty());
    EXPECT_EQ("Loading localized 'fr' strings from resource file '" + file + "'.",
              capture.texts.front());

    // A missing language section leaves every text.
    CoLocale::populateRegistry(file.c_str(), "it");
    EXPECT_EQ("deux", CoLocale::lookupTag("localeTest.dup"));
}

TEST_F(CoLocaleTest, SortingKeepsTheOrderOfEqualTagsAndDumpFollowsIt)
{
    std::string before = path("before.txt");
    CoLocale::dumpRegistry(before.c_str());
    EXPECT_EQ((std::vector<std::string>{"localeTest.zebra=Zebra", "localeTest.dup=first",
                                        "localeTest.apple=Apple", "localeTest.dup=second"}),
              ownLines(read(before)))
        << "registration order before the first population";

    // Without a file no text is loaded, yet the registry is sorted: apple, dup, dup, zebra, with
    // "first" still ahead of "second".
    CoLocale::populateRegistry(nullptr, nullptr);
    // Installed after the first dump and the population, so the exact comparison below sees the
    // message of the second dump alone.
    MessageCapture capture;
    std::string after = path("after.txt");
    CoLocale::dumpRegistry(after.c_str());
    EXPECT_EQ((std::vector<std::string>{"localeTest.apple=Apple", "localeTest.dup=first",
                                        "localeTest.dup=second", "localeTest.zebra=Zebra"}),
              ownLines(read(after)));
    EXPECT_EQ(std::vector<std::string>{"Locale registry successfully written to '" + after + "'"},
              capture.texts);

    std::string dump = read(after);
    EXPECT_EQ(std::string::npos, dump.find('[')) << "no section header";
    EXPECT_EQ('\n', dump.back());

    // Null and empty paths must be accepted without an exception.
    CoLocale::dumpRegistry(nullptr);
    CoLocale::dumpRegistry("");
}

TEST_F(CoLocaleTest, DumpLoadsBackOnlyUnderASectionHeader)
{
    CoLocale::populateRegistry("", "");
    std::string dump = path("dump.txt");
    CoLocale::dumpRegistry(dump.c_str());

    for (CoLocale::Entry& entry : CoLocale::registry()) {
        // The changed text is a marker: had the bare dump been loaded, it would be back to
        // "Apple".
        if (entry.getTag() == "localeTest.apple")
            entry.setStr("changed");
    }
    CoLocale::populateRegistry(dump.c_str(), "en");
    EXPECT_EQ("changed", CoLocale::lookupTag("localeTest.apple"))
        << "every line of a bare dump lies outside a section";

    // The same lines under a header do load, which shows that the header alone made the
    // difference.
    std::string withHeader = write("withHeader.txt", "[en]\n" + read(dump));
    CoLocale::populateRegistry(withHeader.c_str(), "en");
    EXPECT_EQ("Apple", CoLocale::lookupTag("localeTest.apple"));
    // Both lines of the tag registered twice name one variable, whose last
    // value both copies receive.
    EXPECT_EQ("second", CoLocale::lookupTag("localeTest.dup"));
}

TEST_F(CoLocaleTest, FileErrorsThrow)
{
    std::string missing = dir + "/missing.cfg";
    // Caught by hand because the text of the exception is compared with the system's message for
    // ENOENT, not just its type.
    try {
        CoLocale::populateRegistry(missing.c_str(), "fr");
        FAIL() << "no exception";
    } catch (const Velorin::CoException& e) {
        EXPECT_STREQ(std::strerror(ENOENT), e.what());
    }
    std::string noDir = dir + "/no/such/dir/dump.txt";
    EXPECT_THROW(CoLocale::dumpRegistry(noDir.c_str()), Velorin::CoException);
    // A failed load leaves the texts as they were.
    EXPECT_EQ("Zebra", CoLocale::lookupTag("localeTest.zebra"));
}

TEST(CoLocaleDeathTest, NullTagIsACallerError)
{
    // The statement runs in a child process, and the pattern is matched against what the failed
    // assertion writes to standard error.
    EXPECT_DEATH(CoLocale::lookupTag(nullptr), "tag != 0");
}

} // namespace
