/*
 * Checks the XML writer by its exact output: the tests build a writer on a string stream, drive it
 * and compare the whole text, so one stray tab or newline fails them. The escaping tests go
 * through a helper that calls writeEscaped() with no element open. Where the result depends on the
 * character classification locale, a scope object switches it and puts the old one back. The last
 * test expects the process to die when the writer is misused.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <sstream>
#include <string>

#include "../../osal/tests/LogCapture.h"
#include "CoXmlWriter.h"

using Velorin::CoXmlWriter;

namespace {

// Sets the character classification locale for one test.
class CtypeLocale {
public:
    // The name is copied into a string because a later setlocale() call may overwrite the buffer
    // behind the returned pointer. It has to be taken before the body changes the locale.
    explicit CtypeLocale(const char* name) : saved_(std::setlocale(LC_CTYPE, nullptr))
    {
        // setlocale() returns null and leaves the locale as it was when the system lacks the named
        // one; tests check ok() so that they do not run in the wrong locale.
        ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    // Runs on an early return from a failed ASSERT too, so later tests see the original locale.
    ~CtypeLocale() { std::setlocale(LC_CTYPE, saved_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_;
};

// Returns what writeEscaped() alone produces; the declaration is switched off so that it does not
// precede the text.
std::string escaped(int writerEncoding, const char* text, int valueEncoding)
{
    std::ostringstream out;
    CoXmlWriter xml(out, writerEncoding, 0, CoXmlWriter::FLAG_NO_DECLARATION, "\t");
    xml.writeEscaped(text, valueEncoding);
    return out.str();
}

} // namespace

// The flags are bits, so 3 means compact and without a declaration. The four rows cover every
// combination.
TEST(CoXmlWriter, NestedElementsForEachFlagSet)
{
    // The declaration ends without a line break. In the row for flags 0 the break before <A> comes
    // with the first start tag, which is why the compact row has none.
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    struct Case { int flags; std::string expected; };
    const Case cases[] = {
        {0, decl + "\n<A>\n\t<B>x</B>\n</A>\n"},
        {1, decl + "<A><B>x</B></A>"},
        {2, "<A>\n\t<B>x</B>\n</A>\n"},
        {3, "<A><B>x</B></A>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        std::ostringstream out;
        CoXmlWriter xml(out, CoXmlWriter::UTF8, 0, c.flags, "\t");
        xml.startElement("A");
        xml.startElement("B");
        EXPECT_EQ(xml.currentElement(), "B");
        // Text keeps </B> on the line of its start tag, while </A> follows a child element and
        // gets its own line.
        xml.addText("x", false, CoXmlWriter::ASCII);
        xml.endElement();
        EXPECT_EQ(xml.currentElement(), "A");
        xml.endElement();
        EXPECT_EQ(xml.currentElement(), "");
        EXPECT_EQ(xml.level(), 0);
        EXPECT_EQ(out.str(), c.expected);
    }
}

// An ASCII document names no encoding: XML then defaults to UTF-8, of which ASCII is a subset.
TEST(CoXmlWriter, DeclarationOfEachEncoding)
{
    struct Case { int encoding; const char* expected; };
    for (const Case& c : {Case{CoXmlWriter::ASCII, "<?xml version=\"1.0\"?>"},
                          {CoXmlWriter::ISO_8859_1, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"},
                          {CoXmlWriter::UTF8, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"}}) {
        std::ostringstream out;
        CoXmlWriter xml(out, c.encoding, 0, 0, "\t");
        EXPECT_EQ(out.str(), c.expected);
    }
    // A level other than 0 writes no declaration.
    std::ostringstream out;
    CoXmlWriter xml(out, CoXmlWriter::UTF8, 2, 0, "\t");
    EXPECT_EQ(out.str(), "");
}

TEST(CoXmlWriter, LocaleOutputFollowsTheCodeset)
{
    {
        CtypeLocale locale("C.UTF-8");
        ASSERT_TRUE(locale.ok());
        std::ostringstream out;
        CoXmlWriter xml(out, CoXmlWriter::LOCALE, 0, 0, "\t");
        EXPECT_EQ(xml.encoding(), CoXmlWriter::UTF8);
    }
    {
        // The "C" locale exists on every system, so ok() is not checked here. The block above has
        // ended by now and restored its locale.
        CtypeLocale locale("C");
        std::ostringstream out;
        CoXmlWriter xml(out, CoXmlWriter::LOCALE, 0, 0, "\t");
        EXPECT_EQ(xml.encoding(), CoXmlWriter::ASCII);
        EXPECT_EQ(out.str(), "<?xml version=\"1.0\"?>");
    }
}

// Starting at level 1 suppresses the declaration although flags is 0, and indents A by one unit of
// two spaces and its children by two units.
TEST(CoXmlWriter, IndentationAndEmptyElements)
{
    std::ostringstream out;
    CoXmlWriter xml(out, CoXmlWriter::UTF8, 1, 0, "  ");
    xml.startElement("A");
    xml.startElement("Empty");
    xml.addText("", true, CoXmlWriter::ASCII);  // start and end tag
    xml.endElement();
    xml.startElement("None");                    // one empty-element tag
    xml.endElement();
    xml.startElement("Null");
    // Null text behaves like the empty string: it still closes the start tag, giving <Null></Null>
    // and not <Null/>.
    xml.addText(nullptr, true, CoXmlWriter::ASCII);
    xml.endElement();
    xml.endElement();
    EXPECT_EQ(out.str(), "  <A>\n    <Empty></Empty>\n    <None/>\n    <Null></Null>\n  </A>\n");
}

TEST(CoXmlWriter, AttributesOnlyWhileTheStartTagIsOpen)
{
    std::ostringstream out;
    CoXmlWriter xml(out, CoXmlWriter::ASCII, 0, 3, "\t");
    // No element has been started, so the call is refused, and the expected output holds no trace
    // of "early". The same goes for "late", which comes after text has closed the start tag.
    EXPECT_FALSE(xml.addAttribute("early", "1", false, CoXmlWriter::ASCII));
    xml.startElement("E");
    EXPECT_TRUE(xml.addAttribute("a", "x<y", true, CoXmlWriter::ASCII));
    EXPECT_TRUE(xml.addAttribute("raw", "x<y", false, CoXmlWriter::ASCII));
    EXPECT_TRUE(xml.addAttribute("none", nullptr, true, CoXmlWriter::ASCII));
    xml.addText("t", true, CoXmlWriter::ASCII);
    EXPECT_FALSE(xml.addAttribute("late", "2", true, CoXmlWriter::ASCII));
    xml.endElement();
    EXPECT_EQ(out.str(), "<E a=\"x&lt;y\" raw=\"x<y\" none=\"\">t</E>");
}

// Runs each text through an ASCII, an ISO 8859-1 and a UTF-8 writer. Byte 0xE9 is 233, so ASCII
// output needs &#233;, ISO output keeps the byte and UTF-8 output takes two bytes. U+07FF, which
// is 2047, is the last two-byte UTF-8 character; from 2048 on even the UTF-8 writer emits a
// reference.
TEST(CoXmlWriter, EscapingByWriterAndValueEncoding)
{
    CtypeLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.ok());
    const int A = CoXmlWriter::ASCII, I = CoXmlWriter::ISO_8859_1, U = CoXmlWriter::UTF8;
    const int L = CoXmlWriter::LOCALE;
    struct Case { const char* name; const char* text; int valueEncoding; const char* ascii; const char* iso; const char* utf8; };
    // The literal "ab\xFF" "cd" is split because a hex escape takes in every hex digit that
    // follows, and c and d are hex digits.
    const Case cases[] = {
        {"markup", "a<b>&\"c' d", A, "a&lt;b&gt;&amp;&quot;c&apos; d", "a&lt;b&gt;&amp;&quot;c&apos; d",
         "a&lt;b&gt;&amp;&quot;c&apos; d"},
        {"byte 0xE9", "\xE9", A, "&#233;", "\xE9", "\xC3\xA9"},
        {"byte 0xE9 as ISO value", "\xE9", I, "&#233;", "\xE9", "\xC3\xA9"},
        {"U+00E9 in the locale", "\xC3\xA9", L, "&#233;", "\xE9", "\xC3\xA9"},
        {"U+07FF in the locale", "\xDF\xBF", L, "&#2047;", "&#2047;", "\xDF\xBF"},
        {"U+0800 in the locale", "\xE0\xA0\x80", L, "&#2048;", "&#2048;", "&#2048;"},
        {"U+20AC in the locale", "\xE2\x82\xAC", L, "&#8364;", "&#8364;", "&#8364;"},
        {"U+1F600 in the locale", "x\xF0\x9F\x98\x80y", L, "x&#128512;y", "x&#128512;y", "x&#128512;y"},
        {"decoding error ends the text", "ab\xFF" "cd", L, "ab", "ab", "ab"},
        {"cut character ends the text", "ab\xE2\x82", L, "ab", "ab", "ab"},
        {"tab, line feed and return pass", "a\tb\nc\rd", A, "a\tb\nc\rd", "a\tb\nc\rd", "a\tb\nc\rd"},
        {"DEL passes", "\x7F", A, "\x7F", "\x7F", "\x7F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escaped(A, c.text, c.valueEncoding), c.ascii);
        EXPECT_EQ(escaped(I, c.text, c.valueEncoding), c.iso);
        EXPECT_EQ(escaped(U, c.text, c.valueEncoding), c.utf8);
    }
}

TEST(CoXmlWriter, ControlCharactersAreDroppedWithAWarning)
{
    VelorinTest::LogCapture log;
    // Of the four control characters only the tab survives. The breaks in the literal stop the
    // escapes from swallowing the letters b and d.
    EXPECT_EQ(escaped(CoXmlWriter::UTF8, "a\x07" "b\tc\x0B\x1F" "d", CoXmlWriter::ASCII), "ab\tcd");
    EXPECT_TRUE(log.has(Velorin::CoMsg::LEVEL_WARN, "Filtered out ctrl-character 0x07 from XML"));
    EXPECT_TRUE(log.has(Velorin::CoMsg::LEVEL_WARN, "Filtered out ctrl-character 0x0b from XML"));
    EXPECT_TRUE(log.has(Velorin::CoMsg::LEVEL_WARN, "Filtered out ctrl-character 0x1f from XML"));
    // One warning for each dropped character, and nothing logged for the tab.
    EXPECT_EQ(log.count(), 3u);
}

// Each statement runs in a child process, whose error output must match the pattern. At level 0
// endElement() takes the level to -1 and trips the level check; starting at level 2 passes that
// check, so the empty element stack is what stops it.
TEST(CoXmlWriterDeathTest, MisuseAborts)
{
    EXPECT_DEATH(
        {
            std::ostringstream out;
            CoXmlWriter xml(out, CoXmlWriter::UTF8, 0, 0, "\t");
            xml.endElement();
        },
        "level_ >= 0");
    EXPECT_DEATH(
        {
            std::ostringstream out;
            CoXmlWriter xml(out, CoXmlWriter::UTF8, 2, 0, "\t");
            xml.endElement();
        },
        "elements_.empty");
    // UTF8 is accepted as an output encoding only, not as the encoding of a value.
    EXPECT_DEATH(escaped(CoXmlWriter::UTF8, "x", CoXmlWriter::UTF8), "valEncoding != UTF8");
    EXPECT_DEATH(
        {
            std::ostringstream out;
            CoXmlWriter xml(out, 7, 0, 0, "\t");
        },
        "encoding_ == ASCII");
}
