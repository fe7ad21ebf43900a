// Attribute streams (named values with decimal lengths) and attribute lists.

#include "CoMsg.h"
#include "rcAttrList.h"
#include "rcAttrStream.h"
#include "rcRecordByRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Velorin;
using VelorinTest::RecordByRecord;

namespace {

// Collects what the stream logs while it is alive.
class LogCapture : public CoMsg::Router
{
public:
    // The old level is saved before the body replaces it. The destructor sets the router to null
    // instead of putting back an earlier one, so an outer capture would stop receiving lines once
    // an inner one ends.
    LogCapture() : savedLevel_(CoMsg::filterLevel())
    {
        CoMsg::setFilterLevel(CoMsg::LEVEL_DEBUG);
        CoMsg::setRouter(this);
    }
    ~LogCapture() override
    {
        CoMsg::setRouter(nullptr);
        CoMsg::setFilterLevel(savedLevel_);
    }
    void post(const CoMsg::Msg& msg) const override
    {
        lines.push_back(std::string(CoMsg::levelToString(msg.getLevel())) + ": " + msg.getMsg());
    }
    // Mutable because post() is const and still has to store the line.
    mutable std::vector<std::string> lines;

private:
    CoMsg::Level savedLevel_;
};

// Writes records to standard error, where death tests look for them.
class StderrRouter : public CoMsg::Router
{
public:
    void post(const CoMsg::Msg& msg) const override { CoMsg::Router::post(msg, stderr); }
};

// The text as LogCapture stores it: the level's name, a colon and a space, then the message.
const char* kParseError = "error: Error parsing attribute stream.";

// Lists what an iterator can still read. next() hands out offsets and lengths into getData(),
// first for the name, then for the value, and returns false at the end as well as at a malformed
// record, so this list alone does not tell the two apart.
std::vector<std::pair<std::string, std::string>> records(const rcAttrStream& s)
{
    std::vector<std::pair<std::string, std::string>> out;
    rcAttrStream::ConstIterator it(s);
    uint64_t ns, nl, vs, vl;
    while (it.next(ns, nl, vs, vl))
        out.emplace_back(it.getData().substr(ns, nl), it.getData().substr(vs, vl));
    return out;
}

// Builds one record as it stands in a stream: kv("a", "xy") gives "a 2 xy". Nothing separates a
// record from the next one; the length alone marks where the value ends.
std::string kv(const std::string& name, const std::string& value)
{
    return name + " " + std::to_string(value.size()) + " " + value;
}

} // namespace

TEST(rcApiAttrStream, EmptyStreamHasNothingToRead)
{
    rcAttrStream s;
    EXPECT_TRUE(s.isEmpty());
    rcAttrStream::ConstIterator it(s);
    EXPECT_EQ(0u, it.getSize());
    std::string str = "untouched";
    int i = 9;
    // A failed lookup, even with a null name, returns false and leaves the caller's variable as it
    // was, so callers can preset a default.
    EXPECT_FALSE(s.getStringValue("a", str));
    EXPECT_FALSE(s.getIntValue("a", i));
    EXPECT_FALSE(s.getStringValue(nullptr, str));
    EXPECT_EQ("untouched", str);
    EXPECT_EQ(9, i);
    // A text of removed records only is empty as well.
    EXPECT_TRUE(rcAttrStream("  1 1   3 abc").isEmpty());
    // A removed record keeps its length and value, but its name is overwritten with blanks. Here a
    // one-letter name became one blank, followed by the usual space, "1 1".
    EXPECT_TRUE(rcAttrStream("  1 1") == rcAttrStream(""));
}

TEST(rcApiAttrStream, AddingAgainReplacesAndMovesTheRecordToTheEnd)
{
    rcAttrStream s;
    s.addStringValue("a", "1");
    s.addStringValue("a", "2");
    // The first record is blanked in place and the new one appended, so the text grows while the
    // number of readable records stays at one.
    EXPECT_EQ("  1 1a 1 2", s.getStreamStr());
    EXPECT_EQ(1u, rcAttrStream::ConstIterator(s).getSize());
    std::string v;
    EXPECT_TRUE(s.getStringValue("a", v));
    EXPECT_EQ("2", v);
    rcAttrStream only;
    only.addStringValue("a", "2");
    EXPECT_TRUE(s == only);

    rcAttrStream t;
    t.addStringValue("Node", "n1");
    t.addStringValue("Displ", "Clip one");
    t.addStringValue("Node", "n2");
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"Displ", "Clip one"}, {"Node", "n2"}}), records(t));

    rcAttrStream::Iterator it(t);
    it.remove("absent");
    it.remove("Displ");
    // Five spaces are the four blanks of "Node" and its separator; six are the five of "Displ" and
    // its separator. Removing the absent name changed nothing.
    EXPECT_EQ("     2 n1      8 Clip oneNode 2 n2", t.getStreamStr());
    EXPECT_FALSE(t.getStringValue("Displ", v));
}

TEST(rcApiAttrStream, ValuesAreStoredWholeAndFoundInAnyOrder)
{
    // A value that looks like two records of 8 and 12 bytes. Its stored length of 20 makes a
    // search step over it, which is why "Id" is not found below.
    const std::string nested = "Id 3 abcDispl 4 name";
    rcAttrStream s;
    s.addStringValue("sp", "x y");
    s.addStringValue("lf", "line1\nline2");
    s.addStringValue("nested", nested.c_str());
    s.addStringValue("empty", "");
    s.addStringValue("last", "end");
    EXPECT_EQ("sp 3 x ylf 11 line1\nline2nested 20 Id 3 abcDispl 4 nameempty 0 last 3 end", s.getStreamStr());

    std::string v;
    // The order goes backwards, from the last record to the first, and asks for "last" twice in a
    // row, so a search must also find records that lie at or before the place where the previous
    // one ended.
    const char* order[] = {"last", "sp", "nested", "empty", "lf", "last", "last", "sp"};
    const char* expected[] = {"end", "x y", nested.c_str(), "", "line1\nline2", "end", "end", "x y"};
    for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i) {
        ASSERT_TRUE(s.getStringValue(order[i], v)) << order[i];
        EXPECT_EQ(expected[i], v) << order[i];
    }
    // Names match exactly: a name is never found inside a value or as a prefix.
    EXPECT_FALSE(s.getStringValue("Id", v));
    EXPECT_FALSE(s.getStringValue("las", v));

    char buf[4];
    // The buffer form cuts to the size given, terminator included, and still returns true: four
    // bytes hold "Id " and a NUL, one byte holds just the NUL.
    EXPECT_TRUE(s.getStringValue("nested", buf, sizeof buf));
    EXPECT_STREQ("Id ", buf);
    EXPECT_TRUE(s.getStringValue("sp", buf, 1));
    EXPECT_STREQ("", buf);

    // Copies and assignments carry the text.
    rcAttrStream copy(s);
    rcAttrStream assigned;
    assigned = s;
    EXPECT_EQ(s.getStreamStr(), copy.getStreamStr());
    EXPECT_TRUE(assigned.getStringValue("lf", v));
    EXPECT_EQ("line1\nline2", v);
}

TEST(rcApiAttrStream, EqualityIgnoresOrderAndRemovedRecords)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"a 1 1b 2 22", "b 2 22a 1 1", true},
        {"a 1 1b 2 22", "  1 9b 2 22a 1 1", true},
        {"a 1 1b 2 22", "a 1 1b 2 23", false},
        {"a 1 1b 2 22", "a 1 1b 1 2", false},
        {"a 1 1b 2 22", "a 1 1", false},
        {"a 1 1b 2 22", "a 1 1c 2 22", false},
        {"", "", true},
        {"x 0 ", "", false},
    };
    // Both directions are compared because a one-way check could pass wrongly: each record of "a 1
    // 1" is also in "a 1 1b 2 22". The last row shows that a record with an empty value still
    // counts as a record.
    for (const Case& c : cases) {
        EXPECT_EQ(c.equal, rcAttrStream(c.a) == rcAttrStream(c.b)) << c.a << " | " << c.b;
        EXPECT_EQ(c.equal, rcAttrStream(c.b) == rcAttrStream(c.a)) << c.b << " | " << c.a;
    }
}

TEST(rcApiAttrStream, MalformedTextsEndTheReadingAtTheBadRecord)
{
    struct Case
    {
        std::string text;
        std::vector<std::pair<std::string, std::string>> readable;
        // Whether reading the records posts the parse error. A name with no space after it is a
        // quiet end, while a name and a space with no length behind them, as in "a ", is an error.
        bool logged;
    } cases[] = {
        // Length digits without a following space: earlier records stay readable.
        {"a 1 xb 5", {{"a", "x"}}, true},
        {"a 3 xyzb 12", {{"a", "xyz"}}, true},
        // A length past the end gives the rest of the text and ends the stream.
        {"a 100 xyzb 1 1", {{"a", "xyzb 1 1"}}, false},
        {"a 99999999999999999999999999 tail", {{"a", "tail"}}, false},
        // A negative length is malformed.
        {"a 1 xb -1 yc 1 z", {{"a", "x"}}, true},
        // Several spaces before the length are skipped; a length without
        // digits reads as 0.
        {"a   2 xyb ? c 1 q", {{"a", "xy"}, {"b", ""}, {"c", "q"}}, false},
        // No space at all: simply the end.
        {"noSpaceHere", {}, false},
        {"a 1 xtrailing", {{"a", "x"}}, false},
        {"a ", {}, true},
        {"a     ", {}, true},
    };
    for (const Case& c : cases) {
        LogCapture log;
        rcAttrStream s(c.text);
        EXPECT_EQ(c.readable, records(s)) << c.text;
        // Checked before the lookups below, so that the lines counted come from building the
        // stream and walking it once.
        EXPECT_EQ(c.logged, !log.lines.empty()) << c.text;
        for (const std::string& line : log.lines)
            EXPECT_EQ(kParseError, line);
        std::string v;
        for (const auto& r : c.readable) {
            EXPECT_TRUE(s.getStringValue(r.first.c_str(), v)) << c.text;
            EXPECT_EQ(r.second, v);
        }
        // Several rows contain a "b" that lies at or behind the bad spot or inside another value.
        // The lookup has to agree with the walk: found where "b" is among the readable records,
        // otherwise not.
        bool hasB = false;
        for (const auto& r : c.readable)
            hasB = hasB || r.first == "b";
        EXPECT_EQ(hasB, s.getStringValue("b", v)) << c.text;
    }
}

TEST(rcApiAttrStream, LongTextsAreSearchedLikeShortOnes)
{
    // Texts long enough for a sorted index of their names: names repeated
    // many times, removed records, values that look like records, and, in
    // the second text, a malformed record that ends the reading halfway.
    std::string text;
    // A fixed seed gives the same texts and searches on each run, so a failure can be repeated
    // from the printed index and name. The unsigned arithmetic wraps by definition, and the shift
    // drops the low bits, which vary least in such a generator.
    unsigned seed = 7;
    auto random = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int i = 0; i < 400; ++i) {
        // Of the ten picks, three give "dup", one a removed record with a two-blank name, and six
        // a name from n0 to n59. Pick 5 also gets the value "dup 5 inner", which must never be
        // found as a record.
        const unsigned pick = random(10);
        const std::string name = pick < 3 ? "dup" : pick < 4 ? "  " : "n" + std::to_string(random(60));
        text += kv(name, pick == 5 ? kv("dup", "inner") : "v" + std::to_string(i));
    }
    // The cut is made by bytes and may fall inside a record. No fixed result is expected for it,
    // since the reference reads the same text.
    const std::string broken = text.substr(0, text.size() / 2) + "bad -1 x" + text.substr(text.size() / 2);
    // Guards the premise of the test: a change to the generator that made the text short would
    // otherwise go unnoticed.
    ASSERT_GT(text.size(), 4096u);

    for (const std::string& t : {text, broken}) {
        // Keeps the parse errors of the broken text out of the test's output; the lines are not
        // checked here.
        LogCapture log;
        rcAttrStream s(t);
        // Lives as long as the stream and must get the same searches in the same order. With
        // repeated names, the record found depends on where the previous search ended, so one
        // extra search on either side would put the two out of step.
        RecordByRecord reference(s);
        for (int i = 0; i < 3000; ++i) {
            const unsigned pick = random(10);
            // Numbers go up to 69 but the text has names up to n59, so misses come from n60 to n69
            // as well as from the "absent" names.
            const std::string name =
                pick < 4 ? "dup" : pick < 5 ? "absent" + std::to_string(random(3)) : "n" + std::to_string(random(70));
            // Fresh strings for each search, so after a miss the comparison also shows that
            // nothing was written to the result.
            std::string want, got;
            const bool found = reference.search(name, want);
            ASSERT_EQ(found, s.getStringValue(name.c_str(), got)) << i << " " << name;
            ASSERT_EQ(want, got) << i << " " << name;
        }
        // A copy starts at the start, an assigned stream goes on from the
        // cursor; both read what their text holds.
        rcAttrStream copy(s);
        rcAttrStream assigned;
        assigned = s;
        std::string want, got;
        // The copy is compared with a new reference at the start of the text, the assigned stream
        // with the old one, which has followed all the searches so far.
        EXPECT_EQ(RecordByRecord(s).search("dup", want), copy.getStringValue("dup", got));
        EXPECT_EQ(want, got);
        EXPECT_EQ(reference.search("dup", want), assigned.getStringValue("dup", got));
        EXPECT_EQ(want, got);
        EXPECT_EQ(rcAttrStream::ConstIterator(s).getSize(), RecordByRecord(s).getSize());
        EXPECT_TRUE(s == copy);
    }
}

TEST(rcApiAttrStream, MalformedTextsAreReportedOnce)
{
    // A long text: searches for absent names report its bad record once,
    // not once per search.
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += kv("n" + std::to_string(i), "value");
    text += "bad -1 tail";
    {
        LogCapture log;
        const rcAttrStream s(text);
        std::string v;
        for (int i = 0; i < 100; ++i)
            EXPECT_FALSE(s.getStringValue(("absent" + std::to_string(i)).c_str(), v));
        // The bad record is the last one, so a name in front of it is still found after a hundred
        // misses.
        EXPECT_TRUE(s.getStringValue("n0", v));
        EXPECT_EQ(std::vector<std::string>{kParseError}, log.lines);
    }
    // Many short malformed texts read in one scope: the first is reported,
    // the scope's end gives the number of the others.
    {
        LogCapture log;
        {
            rcAttrParseErrorScope scope;
            for (int i = 0; i < 50; ++i) {
                // A nested scope adds to the outer one: its end posts nothing, which the check
                // after the loop confirms while the outer scope is still open.
                rcAttrParseErrorScope inner;
                std::string v;
                // Each call builds a new stream, so reporting once per stream would still give a
                // hundred lines; it is the scope that holds them back.
                rcAttrStream("a 1 xb 5").getStringValue("b", v);
                rcAttrStream("a 1 xb 5").getStringValue("c", v);
            }
            EXPECT_EQ(std::vector<std::string>{kParseError}, log.lines);
        }
        // 50 rounds with two malformed streams make 100; one was shown, which leaves 99.
        EXPECT_EQ((std::vector<std::string>{kParseError, "error: Error parsing attribute stream: 99 more malformed "
                                                         "streams not shown."}),
                  log.lines);
    }
}

TEST(rcApiAttrStream, TypedValuesAreWrittenAndReadAsText)
{
    rcAttrStream s;
    s.addIntValue("i", -42);
    s.addFloatValue("f", 1234567.0f);
    s.addBoolValue("t", true);
    s.addBoolValue("n", false);
    s.addUInt32Value("u32", 31);
    s.addUInt64Value("u64", 0x1234567890abcdefULL);
    // Floats are written with six significant digits, so 1234567 becomes 1.23457e+06 and reads
    // back as 1234570. The unsigned types of fixed width are written in hexadecimal with a 0x
    // prefix, and the prefix counts in the length: 2 + 16 digits give 18.
    EXPECT_EQ("i 3 -42f 11 1.23457e+06t 1 1n 1 0u32 4 0x1fu64 18 0x1234567890abcdef", s.getStreamStr());

    int i = 0;
    float f = 0;
    bool b = false;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    EXPECT_TRUE(s.getIntValue("i", i));
    EXPECT_EQ(-42, i);
    EXPECT_TRUE(s.getFloatValue("f", f));
    EXPECT_FLOAT_EQ(1234570.0f, f);
    EXPECT_TRUE(s.getBoolValue("t", b));
    EXPECT_TRUE(b);
    // The variable is still true from the lookup before, so false here proves that the getter
    // stored it.
    EXPECT_TRUE(s.getBoolValue("n", b));
    EXPECT_FALSE(b);
    EXPECT_TRUE(s.getUInt32Value("u32", u32));
    EXPECT_EQ(31u, u32);
    EXPECT_TRUE(s.getUInt64Value("u64", u64));
    EXPECT_EQ(0x1234567890abcdefULL, u64);

    // Texts the typed writers would not produce. Reading a number stops at the first byte that
    // does not fit, so "12abcde" gives 12; 300 is cut to its low byte, 44; "YES" is true, while
    // "2" is found but reads as false.
    rcAttrStream text("num 7 12abcdehex 4 0x1fnb 3 300yes 3 YESflt 3 1.5two 1 2");
    unsigned u = 0;
    unsigned char uc = 0;
    EXPECT_TRUE(text.getIntValue("num", i));
    EXPECT_EQ(12, i);
    EXPECT_TRUE(text.getUIntValue("num", u));
    EXPECT_EQ(12u, u);
    EXPECT_TRUE(text.getUInt32Value("hex", u32));
    EXPECT_EQ(31u, u32);
    EXPECT_TRUE(text.getUCharValue("nb", uc));
    EXPECT_EQ(300 & 0xff, uc);
    EXPECT_TRUE(text.getBoolValue("yes", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(text.getBoolValue("two", b));
    EXPECT_FALSE(b);
    EXPECT_TRUE(text.getFloatValue("flt", f));
    EXPECT_EQ(1.5f, f);

    // The numeric getters look at the first 63 bytes of a value only.
    rcAttrStream longNumber;
    // The value has 64 bytes, 63 zeros and a 7. The 7 lies just past the part that is looked at,
    // so the result is 0 and not 7.
    longNumber.addStringValue("n", (std::string(63, '0') + "7").c_str());
    EXPECT_TRUE(longNumber.getIntValue("n", i));
    EXPECT_EQ(0, i);
}

TEST(rcApiAttrStream, PrettyStringCutsLongValuesAndFlattensLines)
{
    // The three dots count towards the width, so width 3 leaves no room for the value itself.
    // Smaller and negative widths act like 3, and a value exactly as long as the width is not cut.
    EXPECT_EQ("k='...'", rcAttrStream("k 6 abcdef").toPrettyString(3));
    EXPECT_EQ("k='...'", rcAttrStream("k 6 abcdef").toPrettyString(-5));
    EXPECT_EQ("k='abcdef'", rcAttrStream("k 6 abcdef").toPrettyString(6));
    EXPECT_EQ("k='ab...' b='x y z'", rcAttrStream("k 6 abcdefb 5 x\ny\tz").toPrettyString(5));
    EXPECT_EQ("", rcAttrStream("").toPrettyString(10));
}

TEST(rcApiAttrStream, DumpsPostEachRecordAtUserLevel)
{
    LogCapture log;
    // The middle record, "  1 x", has a blanked name; neither dump shows it.
    rcAttrStream s("a 1 1  1 xb 3 x y");
    s.dump();
    s.prettyDump(80);
    EXPECT_EQ((std::vector<std::string>{"user: Attribute Stream Dump", "user: 'a': '1'", "user: 'b': 'x y'",
                                        "user: Attribute Stream Dump Done", "user: Attribute Stream Pretty Dump",
                                        "user: a='1' b='x y'", "user: Attribute Stream Pretty Dump Done"}),
              log.lines);
}

TEST(rcApiAttrStream, NamesWithSpacesOrNullArgumentsStopTheProcess)
{
    rcAttrStream s;
    // The router is set inside the statement, which runs in the child process, so the parent never
    // holds a pointer to this local object. The expected text is a regular expression, hence the
    // escaped full stop.
    EXPECT_DEATH(
        {
            StderrRouter toStderr;
            CoMsg::setRouter(&toStderr);
            s.addStringValue("bad name", "v");
        },
        "Illegal character: ' ' in attribute 'bad name'\\.");
    // No router is installed for these two, so their message has to reach standard error without
    // one.
    EXPECT_DEATH(s.addStringValue(nullptr, "v"), "attr != 0");
    EXPECT_DEATH(s.addStringValue("a", nullptr), "v != 0");
}

TEST(rcApiAttrList, ReadsListTexts)
{
    struct Case
    {
        std::string text;
        std::vector<std::string> elements;
        // True when the elements read match the leading count. "1 1 a1 b" yields both elements but
        // fails, as does a count of 0 with nothing behind it. An element length past the end takes
        // the rest of the text and is accepted, as in "1 9 ab".
        bool ok;
    } cases[] = {
        {"2 1 a3 bcd", {"a", "bcd"}, true},
        {"3 1 a", {"a"}, false},
        {"0 ", {}, false},
        {"", {}, false},
        {"2", {}, false},
        {"2 1 a2", {"a"}, false},
        {"2 1 a-1 b", {"a"}, false},
        {"1 9 ab", {"ab"}, true},
        {"1 1 a1 b", {"a", "b"}, false},
        {"-1 1 a", {"a"}, false},
        {"99999999999999999999 0 ", {""}, false},
        {"2 0 5 a b c", {"", "a b c"}, true},
    };
    for (const Case& c : cases) {
        // The old entry must be gone afterwards even when reading fails; what remains then are the
        // elements read before the failure.
        std::vector<std::string> got{"stale"};
        EXPECT_EQ(c.ok, rcAttrList<std::string>(c.text).getList(got)) << c.text;
        EXPECT_EQ(c.elements, got) << c.text;
    }
}

TEST(rcApiAttrList, WritesListsThatReadBack)
{
    // Elements that could upset the format: one with a space, an empty one, one with a line feed,
    // and one that looks like list text itself.
    const std::vector<std::string> texts = {"frame 1", "", "with\nLF", "7 3 x"};
    rcAttrList<std::string> list(texts);
    // The count 4, then for each element its length, a space and its bytes: "7 frame 1", "0 ", "7
    // with\nLF" and "5 7 3 x".
    EXPECT_EQ("4 7 frame 10 7 with\nLF5 7 3 x", list.getStreamStr());
    std::vector<std::string> back;
    EXPECT_TRUE(list.getList(back));
    EXPECT_EQ(texts, back);
    EXPECT_EQ("0 ", rcAttrList<std::string>(std::vector<std::string>()).getStreamStr());

    rcAttrList<int> ints("");
    ints.setList(std::vector<int>{-1, 20});
    // Reads as the count 2, then "2 -1" and "2 20"; the sign counts in the length.
    EXPECT_EQ("2 2 -12 20", ints.getStreamStr());
    std::vector<int> iback;
    EXPECT_TRUE(ints.getList(iback));
    EXPECT_EQ((std::vector<int>{-1, 20}), iback);

    rcAttrList<unsigned int> hex("");
    hex.setList(std::vector<unsigned int>{31});
    EXPECT_EQ("1 4 0x1f", hex.getStreamStr());
    std::vector<unsigned int> hback;
    EXPECT_TRUE(hex.getList(hback));
    // at() throws on an empty vector, so a failed read ends in a test failure instead of undefined
    // behaviour.
    EXPECT_EQ(31u, hback.at(0));

    rcAttrList<bool> flags("");
    flags.setList(std::vector<bool>{true, false});
    EXPECT_EQ("2 1 11 0", flags.getStreamStr());
    EXPECT_EQ("'1' '0'", flags.toPrettyString(10));
    // The pretty form still shows the elements that could be read and adds a mark when the count,
    // here 3, does not match.
    EXPECT_EQ("'a' (malformed)", rcAttrList<std::string>("3 1 a").toPrettyString(10));
}
