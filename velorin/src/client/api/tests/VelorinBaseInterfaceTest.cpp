// Locale <-> UTF-8 conversion, the tokenizer and the node-service interface.
#include "VelorinBaseInterface.h"
#include "VelorinNodeInterface.h"

#ifndef _WIN32
#include "childProcess.h"
#include "scratchDir.h"
#endif

#include "../../../../../common/src/base/osal/tests/LogCapture.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Velorin::CoMsg::LEVEL_WARN;

// Linux only: each locale case runs in a forked child, with locales made
// by localedef.
#ifndef _WIN32
std::string hex(const std::string& s)
{
    std::string out;
    // Room for two hex digits, a blank and the terminating zero.
    char b[4];
    // The bytes are taken as unsigned. A signed char holding e9 would be widened to a negative int
    // and print as ffffffe9, cut short by the small buffer.
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02x ", c);
        out += b;
    }
    return out;
}

// Inside a child: fails it when the two texts differ.
#define CHILD_EQ(expected, actual)                                                                   \
    do {                                                                                             \
        const std::string e_ = (expected), a_ = (actual);                                            \
        if (e_ != a_) {                                                                              \
            fprintf(stderr, "%s:%d: expected [%s] got [%s]\n", __FILE__, __LINE__, hex(e_).c_str(), \
                    hex(a_).c_str());                                                                \
            return 1;                                                                                \
        }                                                                                            \
    } while (0)

std::string toLocale(const std::string& utf8)
{
    // The conversion works in place, so it is given a copy. Returning the copy lets the checks use
    // the call as an expression.
    std::string text = utf8;
    VelorinBaseInterface::utf8ToLocale(text);
    return text;
}

// Runs body in a child whose LC_CTYPE is locale (with LOCPATH when given).
void inLocale(const char* locale, const std::function<int()>& body, const std::string& locpath = "")
{
    // The locale and the environment belong to the whole process, so they are changed in a child
    // and the other tests keep theirs. The body's return value comes back as the exit code: 0 for
    // success, 1 when CHILD_EQ finds a difference.
    const int rc = VelorinTest::inChild([&]() -> int {
        // Has to come before setlocale, which looks in LOCPATH while it loads the locale.
        if (!locpath.empty())
            ::setenv("LOCPATH", locpath.c_str(), 1);
        // A skip cannot be reported from inside the child, so the code 77 carries the missing
        // locale to the parent, which skips there.
        if (!setlocale(LC_CTYPE, locale))
            return 77;
        return body();
    });
    // The skip returns from this helper and not from the test that called it. The tests therefore
    // have nothing to run after inLocale.
    if (rc == 77)
        GTEST_SKIP() << "locale " << locale << " is not available";
    EXPECT_EQ(0, rc) << locale;
}

TEST(VelorinLocaleTest, PlainLocaleWithoutCodeset)
{
    inLocale("C", [] {
        CHILD_EQ("plain text", VelorinBaseInterface::localeToUTF8("plain text"));
        CHILD_EQ("", VelorinBaseInterface::localeToUTF8(""));
        CHILD_EQ("", VelorinBaseInterface::localeToUTF8(nullptr));
        {
            // A byte the locale does not know becomes '?' and the rest of
            // the name is kept.
            VelorinTest::LogCapture log;
            // The literal is split because a hex escape takes in every hex digit that follows, and
            // c and d are such digits.
            CHILD_EQ("ab?cd", VelorinBaseInterface::localeToUTF8("ab\xe9" "cd"));
            // The warning dumps four bytes from the bad one onward: e9, then "c" and "d" as 63 and
            // 64, then the zero that ends the text.
            CHILD_CHECK(log.has(LEVEL_WARN, "Invalid character for locale C: e9 63 64 00"));
            CHILD_EQ("?", VelorinBaseInterface::localeToUTF8("\xff"));
        }
        {
            VelorinTest::LogCapture log;
            // The accented letter is two bytes in UTF-8 but yields one question mark, so
            // replacement goes by character and not by byte. The dump of its source is filled up
            // with zeros to four bytes.
            CHILD_EQ("Caf?", toLocale("Caf\xc3\xa9"));
            CHILD_CHECK(log.has(LEVEL_WARN, "Cannot convert Unicode character 0xe9 to locale C"));
            CHILD_CHECK(log.has(LEVEL_WARN, "Source UTF8: c3 a9 00 00"));
        }
        {
            // A three-byte sequence cut off at the end reads the padding.
            VelorinTest::LogCapture log;
            // The byte e2 opens a sequence of three, but the text ends there. The missing two are
            // seen as zeros, and the result is a single question mark with nothing read beyond the
            // padding.
            CHILD_EQ("ab?", toLocale("ab\xe2"));
            CHILD_CHECK(log.has(LEVEL_WARN, "Source UTF8: e2 00 00 00"));
        }
        {
            VelorinTest::LogCapture log;
            // No UTF-8 sequence can start with ff, so that one byte is replaced and reading
            // resumes at "b". The warning differs from the one for a valid character that the
            // locale lacks.
            CHILD_EQ("a?b", toLocale("a\xff" "b"));
            CHILD_CHECK(log.has(LEVEL_WARN, "Invalid UTF8 character in string: ff 62 00 00"));
        }
        CHILD_EQ("plain", toLocale("plain"));
        CHILD_EQ("", toLocale(""));
        return 0;
    });
}

TEST(VelorinLocaleTest, UTF8CodesetLeavesTextsAlone)
{
    inLocale("C.UTF-8", [] {
        VelorinTest::LogCapture log;
        // Not even invalid bytes are looked at.
        CHILD_EQ("ab\xe9" "cd", VelorinBaseInterface::localeToUTF8("ab\xe9" "cd"));
        CHILD_EQ("a\xff" "b", toLocale("a\xff" "b"));
        CHILD_EQ("Caf\xc3\xa9", toLocale("Caf\xc3\xa9"));
        // Both directions handed back invalid bytes without a warning, so with the codeset spelled
        // "UTF-8" the texts are passed through and not checked.
        CHILD_CHECK(log.count() == 0);
        return 0;
    });
}

TEST(VelorinLocaleTest, UTF8CodesetWrittenOtherwiseConverts)
{
    inLocale("C.utf8", [] {
        // Holds characters of two, three and four bytes, so that each multibyte length of UTF-8
        // makes the trip in both directions.
        const std::string valid = "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac";
        CHILD_EQ(valid, VelorinBaseInterface::localeToUTF8(valid.c_str()));
        CHILD_EQ(valid, toLocale(valid));
        VelorinTest::LogCapture log;
        // With this spelling the conversion really runs. The byte e9 would open a three-byte
        // sequence, but "c" cannot continue one, so e9 alone is replaced and "cd" is kept.
        CHILD_EQ("ab?cd", VelorinBaseInterface::localeToUTF8("ab\xe9" "cd"));
        // Cut off by the end of the text.
        CHILD_EQ("ab?", VelorinBaseInterface::localeToUTF8("ab\xc3"));
        // Three bytes of a four-byte character are left at the end, and together they give one
        // question mark, not three.
        CHILD_EQ("ab?", VelorinBaseInterface::localeToUTF8("ab\xf0\x9f\x8e"));
        CHILD_CHECK(log.has(LEVEL_WARN, "Invalid character for locale C.utf8: c3 00 00 00"));
        return 0;
    });
}

class VelorinEightBitLocaleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Made once for the whole suite and held by a static pointer, because the suite's set-up
        // and tear-down have no test object to keep it in.
        dir_ = new VelorinTest::ScratchDir("velorin_locale");
        // The directory bears the name of the locale. With LOCPATH set to its parent, setlocale
        // finds it under that name.
        const std::string target = *dir_ / "en_US.ISO-8859-1";
        const std::string command = "localedef -c -i en_US -f ISO-8859-1 " + target + " >/dev/null 2>&1";
        if (std::system(command.c_str()) == -1) {
            // judged below by the result
        }
        // localedef can return a non-zero status for mere warnings and still write the locale,
        // since -c tells it to carry on. So the test is whether the directory exists, not what the
        // command returned.
        struct stat st;
        built_ = ::stat(target.c_str(), &st) == 0;
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    static VelorinTest::ScratchDir* dir_;
    static bool built_;
};

VelorinTest::ScratchDir* VelorinEightBitLocaleTest::dir_ = nullptr;
bool VelorinEightBitLocaleTest::built_ = false;

TEST_F(VelorinEightBitLocaleTest, Latin1)
{
    if (!built_)
        GTEST_SKIP() << "localedef could not make an ISO-8859-1 locale";
    inLocale(
        "en_US.ISO-8859-1",
        [] {
            CHILD_EQ("Caf\xc3\xa9", VelorinBaseInterface::localeToUTF8("Caf\xe9"));
            CHILD_EQ("Caf\xe9", toLocale("Caf\xc3\xa9"));
            // Every byte of the locale survives the trip.
            std::string all;
            // Starts at 1 because the text is passed as a C string, which a zero byte would end at
            // once.
            for (int c = 1; c < 256; ++c)
                all += static_cast<char>(c);
            const std::string utf8 = VelorinBaseInterface::localeToUTF8(all.c_str());
            // Bytes 1 to 127 stay one byte each, and the 128 bytes from 128 to 255 become two
            // each, so 127 + 256 = 383. A byte replaced by a question mark would make the sum
            // smaller.
            CHILD_CHECK(utf8.size() == 127 + 2 * 128);
            CHILD_EQ(all, toLocale(utf8));
            // Outside the locale.
            VelorinTest::LogCapture log;
            // The euro sign is not in ISO-8859-1. Its three bytes become one question mark and the
            // blanks around it survive.
            CHILD_EQ("1 ? 2", toLocale("1 \xe2\x82\xac 2"));
            CHILD_CHECK(log.has(LEVEL_WARN, "Cannot convert Unicode character 0x20ac to locale en_US.ISO-8859-1"));
            return 0;
        },
        dir_->path());
}

#endif

// ---------------------------------------------------------------------------
// Tokenizer

std::vector<std::string> split(const char* text, char delimiter, size_t limit = 100)
{
    std::vector<std::string> tokens;
    VelorinTokenizer tokenizer(text, delimiter);
    // Only a null pointer ends the loop. An empty token is a valid pointer to an empty string and
    // is collected like the others.
    while (const char* token = tokenizer.getNext()) {
        tokens.push_back(token);
        // Keeps a tokenizer that does not stop from hanging the test: with the default limit the
        // loop is left after 101 tokens.
        if (tokens.size() > limit)
            break;
    }
    // Once the end has been reached, asking again must give null again and not start over.
    EXPECT_EQ(nullptr, tokenizer.getNext());
    return tokens;
}

TEST(VelorinTokenizerTest, Splits)
{
    // A text with n delimiters gives n + 1 tokens, so a delimiter at either end adds an empty one:
    // "a,b," has three. The empty text is the exception and gives none. A zero as delimiter cannot
    // occur inside a C string, so "a,b" stays whole.
    typedef std::vector<std::string> V;
    struct Case {
        const char* text;
        char delimiter;
        V tokens;
    } cases[] = {
        {"a,,b", ',', {"a", "", "b"}},
        {",", ',', {"", ""}},
        {"", ',', {}},
        {"abc", ',', {"abc"}},
        {"a,b,", ',', {"a", "b", ""}},
        {",a", ',', {"", "a"}},
        {"id1|name 1|id2|name 2", '|', {"id1", "name 1", "id2", "name 2"}},
        {"a,b", '\0', {"a,b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.tokens, split(c.text, c.delimiter)) << c.text;
}

TEST(VelorinTokenizerTest, NeverWritesIntoTheCallersText)
{
    // A literal lives in read-only memory: a write would fault.
    static const char* const literal = "x,y,z";
    EXPECT_EQ((std::vector<std::string>{"x", "y", "z"}), split(literal, ','));

    char text[] = "one;two";
    VelorinTokenizer tokenizer(text, ';');
    const char* first = tokenizer.getNext();
    // Checked between the two calls, because a tokenizer that ends tokens in place, as strtok
    // does, would already have put a zero where the semicolon is.
    EXPECT_STREQ("one;two", text);
    const char* second = tokenizer.getNext();
    // The first token is read after the second was fetched, so the two may not share one buffer
    // that is overwritten by each call.
    EXPECT_STREQ("one", first); // tokens stay valid
    EXPECT_STREQ("two", second);
    EXPECT_EQ(nullptr, tokenizer.getNext());
    // The addresses differ, so the token lies in storage other than the caller's array.
    EXPECT_NE(text, first);
}

TEST(VelorinTokenizerDeathTest, NullInputAborts)
{
    // The statement runs in a process of its own, which has to die and mention input_ on its error
    // output. Dying with some other message would fail the test.
    EXPECT_DEATH(VelorinTokenizer(nullptr, ','), "input_");
}

// ---------------------------------------------------------------------------
// Node-service interface

class FakeNodeService : public VelorinNodeInterface {
public:
    // Every override here reports success. A false from this class must therefore come from a
    // default of the interface, which is what the test below relies on.
    bool getRootNode(VelorinNodeId&) override { return true; }
    bool getParentNode(const VelorinNodeId&, VelorinNodeId&) override { return true; }
    bool canCreateNode(const VelorinNodeId&, const char*, bool&) override { return true; }
    bool destroyNode(const VelorinNodeId&) override { return true; }
    bool duplicateNode(const VelorinNodeId&, const VelorinNodeId&, const char*, VelorinNodeId&) override
    {
        return true;
    }
    bool getChildren(const VelorinNodeId&, std::vector<NodeInfo>&) override { return true; }
    bool getNodeType(const VelorinNodeId&, NodeType&, int&) override { return true; }
    bool getNodeTypeStr(const VelorinNodeId&, std::string&) override { return true; }
    bool getDisplayName(const VelorinNodeId&, std::string&) override { return true; }
    bool allocateFrames(const VelorinNodeId&, int, const VelorinClipFormat&, std::vector<VelorinFrameId>&) override
    {
        return true;
    }
    bool getFrames(const VelorinNodeId&, std::vector<VelorinFrameId>&) override { return true; }
    bool getFramePaths(const VelorinNodeId&, std::vector<std::string>&) override { return true; }
    bool setFramePaths(const VelorinNodeId&, const std::vector<std::string>&, const VelorinClipFormat&) override
    {
        return true;
    }
    bool getClipFormat(const VelorinNodeId&, VelorinClipFormat&) override { return true; }
    bool getNbReadAheads(const VelorinNodeId&, int&) override { return true; }
    bool getMetaData(const VelorinNodeId&, const char*, const char*, int, std::string&) override { return true; }
    bool setMetaData(const VelorinNodeId&, const char*, const char*) override { return true; }
    bool queryMetaDataSupport(const VelorinNodeId&, std::vector<std::string>&) override { return true; }
    bool getStreamId(const VelorinNodeId&, VelorinStr&) override { return true; }
};

TEST(VelorinNodeInterfaceTest, DefaultsAndLastError)
{
    FakeNodeService service;
    EXPECT_EQ("", service.lastError());
    service.setLastError("Invalid Object: 7");

    VelorinNodeId child("unchanged");
    VelorinNodeId node("n");
    // createNode and renameNode are not overridden above, so these are the defaults: they refuse,
    // leave the node ids as they were and do not replace the last error that was set before.
    EXPECT_FALSE(service.createNode(VelorinNodeId("p"), "name", VelorinNodeInterface::TYPE_CLIP, 3, "s", "m",
                                    VelorinClipFormat(), child));
    EXPECT_FALSE(service.renameNode(node, "new"));
    EXPECT_EQ("Invalid Object: 7", service.lastError());
    EXPECT_STREQ("unchanged", child.id());
    EXPECT_STREQ("n", node.id());
    // The number of node types is pinned, so adding a type to the interface makes this test fail
    // until it is looked at again.
    EXPECT_EQ(2, VelorinNodeInterface::NUM_TYPES);
}

TEST(VelorinNodeInterfaceTest, NodeInfoCopies)
{
    VelorinNodeInterface::NodeInfo a("Shot 1", "id-1");
    EXPECT_STREQ("Shot 1", a.displayName());
    EXPECT_STREQ("id-1", a.id());
    VelorinNodeInterface::NodeInfo b("Shot 2", "id-2");
    // Assigns over an object that already holds other texts, so both fields have to be replaced.
    // The copy further down is then made from the assigned object and not from the original.
    b = a;
    EXPECT_STREQ("Shot 1", b.displayName());
    EXPECT_STREQ("id-1", b.id());
    VelorinNodeInterface::NodeInfo c(b);
    EXPECT_STREQ("id-1", c.id());
    // Three copies are made and destroyed along with the originals, so copies that shared one
    // owned buffer would release it more than once.
    std::vector<VelorinNodeInterface::NodeInfo> list(3, a);
    EXPECT_STREQ("Shot 1", list[2].displayName());
}

} // namespace
