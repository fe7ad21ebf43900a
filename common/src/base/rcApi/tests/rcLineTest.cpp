// Request and reply lines: the byte-wise parsers, the writers, value escaping,
// the growable buffer behind them and the text of parameter lists.

#include "CoStringBuilder.h"
#include "rcCommand.h"
#include "rcParamText.h"
#include "rcResult.h"
#include "rcValue.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Velorin;

namespace {

// The strings are copies, so a collected line stays intact when the parser it came from is reset
// and reused for the next line. The type is kept as text, which makes a failed comparison
// readable.
struct Fields
{
    std::string type, object, method, value;
};

Fields fieldsOf(const rcCommand& c)
{
    return {rcCommand::typeToStr(c.type()), c.object(), c.method(), c.value()};
}

// Feeds a stream to the request parser in the given chunk sizes, the way a
// connection hands over what each read returned, and collects every line:
// byte by byte (appendChar), or each chunk at once (appendChars).
std::vector<Fields> parseCommands(const std::string& stream, const std::vector<size_t>& chunks,
                                  bool wholeChunks = false)
{
    // Only finished lines are collected: bytes after the last LF stay in the parser and are
    // dropped with it, so a stream must end in LF for its last line to count.
    std::vector<Fields> lines;
    rcCommand parser;
    size_t pos = 0, chunk = 0;
    while (pos < stream.size()) {
        // The sizes are used in turn and start over when the list runs out: {3, 5} cuts 3, 5, 3, 5
        // and so on. An empty list hands over the whole stream as one chunk. A size must not be 0,
        // since a list of zeros would never move pos.
        size_t n = chunks.empty() ? stream.size() : chunks[chunk++ % chunks.size()];
        size_t end = std::min(stream.size(), pos + n);
        while (pos < end) {
            bool complete;
            if (wholeChunks) {
                // appendChars stops after the first LF, so one chunk can take several calls. It
                // returns how many bytes it used, and the rest of the chunk is offered again after
                // the reset below. At least one byte has to be used each time, or this loop would
                // not advance.
                const size_t used = parser.appendChars(stream.data() + pos, end - pos, complete);
                EXPECT_TRUE(used > 0 && used <= end - pos);
                EXPECT_EQ(complete, stream[pos + used - 1] == '\n');
                pos += used;
            } else {
                complete = parser.appendChar(stream[pos++]);
            }
            // The fields are copied out before reset() empties the parser, and the reset comes
            // before the next byte, which already belongs to the following line.
            if (complete) {
                lines.push_back(fieldsOf(parser));
                parser.reset();
            }
        }
    }
    return lines;
}

std::vector<size_t> randomChunks(std::mt19937& rng, size_t count)
{
    // The lower end is 1 because parseCommands needs chunks that make progress. The caller's
    // generator moves on, so repeated calls give different lists while a fixed seed keeps a run
    // repeatable.
    std::uniform_int_distribution<size_t> size(1, 17);
    std::vector<size_t> chunks(count);
    for (size_t& c : chunks)
        c = size(rng);
    return chunks;
}

std::string escapedOf(const char* raw)
{
    rcValue v;
    v.setValue(raw);
    return v.escapedValue();
}

std::string unescape(const std::string& escaped)
{
    // One rcValue takes the whole text because an escape spans two bytes: the backslash has to be
    // remembered until the byte after it arrives.
    rcValue v;
    for (char c : escaped)
        v.appendEscapedChar(c);
    return v.value();
}

} // namespace

TEST(rcApiStringBuilder, GrowsByTheDocumentedFactorsAndNeverShrinks)
{
    // Each step starts from the capacity the previous one left, so the order of the calls matters.
    // With 2 bytes, 'a' and the NUL just fit; 'b' would need 3, and the buffer doubles to 4.
    CoStringBuilder b(2);
    b += 'a';
    EXPECT_EQ(2u, b.capacity()); // one byte always stays free for the NUL
    b += 'b';
    EXPECT_EQ(4u, b.capacity());

    // The division is an integer one: 15 / 4 gives 3, plus 1 makes 4, and 4 * 4 = 16. The sum
    // takes the old capacity, not the 2 bytes in use.
    b.append("0123456789", 10); // factor ((4 + 10 + 1) / 4) + 1 = 4
    EXPECT_EQ(16u, b.capacity());
    EXPECT_STREQ("ab0123456789", b.c_str());
    EXPECT_EQ(12u, b.length());

    b += std::string(10, 'x'); // factor ((16 + 10 + 1) / 16) + 1 = 2
    EXPECT_EQ(32u, b.capacity());
    EXPECT_EQ(22u, b.length());

    b.clear();
    EXPECT_EQ(32u, b.capacity());
    EXPECT_STREQ("", b.c_str());

    CoStringBuilder s(4);
    // setValue replaces the text, so only the new length and its NUL count: 11 / 4 gives 2, plus 1
    // makes 3, and 4 * 3 = 12.
    s.setValue("0123456789"); // 4 * (((10 + 1) / 4) + 1) = 12
    EXPECT_EQ(12u, s.capacity());
    EXPECT_STREQ("0123456789", static_cast<const char*>(s));
    s = "ab";
    EXPECT_EQ(12u, s.capacity());
    EXPECT_STREQ("ab", s.c_str());
    s.setValue(std::string("x\0y", 3)); // the string form keeps every byte
    EXPECT_EQ(3u, s.length());
    // The cast picks the const char* form over the std::string one. A null pointer leaves an empty
    // text.
    s.setValue(static_cast<const char*>(nullptr));
    EXPECT_EQ(0u, s.length());
}

TEST(rcApiStringBuilder, ZeroCapacityIsRefused)
{
    // Growth multiplies the current capacity and divides by it, so a buffer of 0 bytes has no
    // valid next size. The constructor runs in a child process, whose error output must contain
    // the asserted condition.
    EXPECT_DEATH(CoStringBuilder b(0), "_size > 0");
}

TEST(rcApiValue, EscapesOnlyLineFeedTabAndBackslashAndReadsThemBack)
{
    // The case of two backslashes before an n guards the order of unescaping: it is written as
    // four backslashes and an n, and reading that back must not pair the last backslash with the n
    // into a line feed. A carriage return and quotes pass unchanged.
    struct Case
    {
        const char* raw;
        const char* escaped;
    } cases[] = {
        {"a\nb\t\\", "a\\nb\\t\\\\"},
        {"", ""},
        {"plain text", "plain text"},
        {"cr\r \"quoted\" 'single'", "cr\r \"quoted\" 'single'"},
        {"\\\\n", "\\\\\\\\n"},
        {"\n\n", "\\n\\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.escaped, escapedOf(c.raw)) << c.raw;
        EXPECT_EQ(c.raw, unescape(c.escaped)) << c.escaped;
    }
    // Any other escaped byte stands for itself.
    EXPECT_EQ("q\\r", unescape("\\q\\\\r"));
}

TEST(rcApiValue, AValueEndsAtItsFirstNul)
{
    rcValue v;
    // The explicit length 5 keeps the NUL and the bytes after it in the std::string; built from
    // the literal alone, it would end at "ab" and the test would prove nothing.
    for (char c : std::string("ab\0cd", 5))
        v.appendEscapedChar(c);
    EXPECT_STREQ("ab", v.value());
    EXPECT_EQ("ab", v.escapedValue());

    rcResult r;
    for (char c : std::string("ok x\0y\n", 7))
        r.appendChar(c);
    EXPECT_EQ("x", r.value());
}

TEST(rcApiCommand, ParsesRequestLines)
{
    // The first three blanks separate the fields and everything after them is the value, further
    // blanks included. Two blanks in a row therefore give an empty object, not a skipped
    // separator. Only the exact word "sync" gives TYPE_SYNC; other words, and an empty line, give
    // TYPE_ASYNC. The object need not be a number, and a CR before the LF stays in the value.
    struct Case
    {
        std::string line;
        rcCommand::Type type;
        const char* object;
        const char* method;
        const char* value;
    } cases[] = {
        {"sync 12 GetChildren a b\\nc\\td\\\\\n", rcCommand::TYPE_SYNC, "12", "GetChildren", "a b\nc\td\\"},
        {"async 0 NodeEvent x\n", rcCommand::TYPE_ASYNC, "0", "NodeEvent", "x"},
        {"\n", rcCommand::TYPE_ASYNC, "", "", ""},
        {"sync 0 _ping\n", rcCommand::TYPE_SYNC, "0", "_ping", ""},
        {"sync  m rest of it\n", rcCommand::TYPE_SYNC, "", "m", "rest of it"},
        {"SYNC 1 m v\n", rcCommand::TYPE_ASYNC, "1", "m", "v"},
        {"sync 1 m v\r\n", rcCommand::TYPE_SYNC, "1", "m", "v\r"},
        {"syncx 1\n", rcCommand::TYPE_ASYNC, "1", "", ""},
        {"sync abc m  two  spaces \n", rcCommand::TYPE_SYNC, "abc", "m", " two  spaces "},
    };
    for (const Case& c : cases) {
        rcCommand cmd;
        bool done = false;
        for (size_t i = 0; i < c.line.size(); ++i) {
            // Checked at every byte, since a line reported complete too early would be cut short
            // by a caller that resets the parser at that point.
            done = cmd.appendChar(c.line[i]);
            ASSERT_EQ(i + 1 == c.line.size(), done) << c.line;
        }
        EXPECT_EQ(c.type, cmd.type()) << c.line;
        EXPECT_STREQ(c.object, cmd.object()) << c.line;
        EXPECT_STREQ(c.method, cmd.method()) << c.line;
        EXPECT_STREQ(c.value, cmd.value()) << c.line;
    }
}

TEST(rcApiCommand, AnySplitOfAStreamGivesTheSameLines)
{
    // The lines put escapes, an empty line, a missing value and a value of over 600 bytes where a
    // cut can fall, including between a backslash and the byte it escapes.
    const std::string stream = "sync 1 GetX \"a b\" \\\\ \\n end\n"
                               "async 0 NodeEvent Node 3 abcType 4 x\\ty\n"
                               "\n"
                               "sync 0 _ping \n"
                               "sync 42 Method " +
                               std::string(600, 'v') + "\\n\n" +
                               "sync 3 m ends in an escape\\\n" + "sync 4 m \\\\\\t\n";
    const std::vector<Fields> whole = parseCommands(stream, {});
    ASSERT_EQ(7u, whole.size());
    // This line has a lone backslash right before its LF. The LF still ends the line, the
    // backslash vanishes, and the next line is read from a fresh start.
    EXPECT_EQ("ends in an escape", whole[5].value);
    EXPECT_EQ("\\\t", whole[6].value);
    EXPECT_EQ("\"a b\" \\ \n end", whole[0].value);
    EXPECT_EQ(std::string(600, 'v') + "\n", whole[4].value);

    auto same = [&](const std::vector<Fields>& got) {
        // A fatal check leaves only this lambda, which is enough to keep the loop below from
        // indexing past a shorter result.
        ASSERT_EQ(whole.size(), got.size());
        for (size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(whole[i].type, got[i].type);
            EXPECT_EQ(whole[i].object, got[i].object);
            EXPECT_EQ(whole[i].method, got[i].method);
            EXPECT_EQ(whole[i].value, got[i].value);
        }
    };
    same(parseCommands(stream, {1}));
    // The whole stream at once makes appendChars find each LF by itself; the one-byte chunks after
    // it make it carry its state, such as a pending escape, from call to call.
    same(parseCommands(stream, {}, true));
    same(parseCommands(stream, {1}, true));
    std::mt19937 rng(20240611);
    for (int round = 0; round < 50; ++round) {
        const std::vector<size_t> chunks = randomChunks(rng, 64);
        same(parseCommands(stream, chunks));
        same(parseCommands(stream, chunks, true));
    }
}

TEST(rcApiCommand, WritesAllSeparatorsAndRoundTrips)
{
    rcCommand ping;
    ping.setType(rcCommand::TYPE_SYNC);
    ping.setObject("0");
    ping.setMethod("_ping");
    EXPECT_EQ("sync 0 _ping \n", ping.escapedCommand());

    // The three separators are written even when all fields are empty, so the position of each
    // field stays fixed for the reader.
    rcCommand empty;
    EXPECT_EQ("   \n", empty.escapedCommand());

    EXPECT_STREQ("sync", rcCommand::typeToStr(rcCommand::TYPE_SYNC));
    EXPECT_STREQ("async", rcCommand::typeToStr(rcCommand::TYPE_ASYNC));
    EXPECT_STREQ("unknown", rcCommand::typeToStr(static_cast<rcCommand::Type>(7)));

    // The last value holds a backslash and an n, not a line feed, and must come back as those two
    // bytes.
    const char* values[] = {"", "a\nb\tc\\d", "  lead and trail  ", "\\", "\"q\" \r\n\n", "x\\ny"};
    for (const char* v : values) {
        rcCommand out;
        out.setType(rcCommand::TYPE_ASYNC);
        out.setObject("7");
        out.setMethod("SetMetaData");
        out.setValue(v);
        const std::string line = out.escapedCommand();
        // find returns the first LF, so a match with the last index rules out an earlier one. A
        // raw LF inside the value would make the receiver see two requests.
        EXPECT_EQ(line.size() - 1, line.find('\n')) << "only the last byte may be a LF";
        std::vector<Fields> back = parseCommands(line, {});
        ASSERT_EQ(1u, back.size());
        EXPECT_EQ("async", back[0].type);
        EXPECT_EQ("7", back[0].object);
        EXPECT_EQ("SetMetaData", back[0].method);
        EXPECT_EQ(v, back[0].value);
    }
}

TEST(rcApiCommand, ResetDropsAPendingEscapeOfAMalformedLine)
{
    rcCommand cmd;
    for (char c : std::string("sync 1 m abc\\"))
        cmd.appendChar(c);
    EXPECT_TRUE(cmd.appendChar('\n'));
    EXPECT_STREQ("abc", cmd.value());
    cmd.reset();
    // The value is a single "n" on purpose: an escape left over from the line before would turn it
    // into a line feed.
    for (char c : std::string("sync 1 m n"))
        cmd.appendChar(c);
    EXPECT_STREQ("n", cmd.value());
}

TEST(rcApiResult, ParsesAndWritesReplyLines)
{
    // Only the exact word "ok" gives CODE_OK, with or without a blank after it. Another word
    // counts as an error, and the text behind it is still kept as the value.
    struct Case
    {
        std::string line;
        rcResult::Code code;
        const char* value;
    } cases[] = {
        {"ok\n", rcResult::CODE_OK, ""},
        {"ok 1 2 3\n", rcResult::CODE_OK, "1 2 3"},
        {"OK fine\n", rcResult::CODE_ERROR, "fine"},
        {"error Unknown method: Foo\n", rcResult::CODE_ERROR, "Unknown method: Foo"},
        {"weird multi\\nline\\\\\n", rcResult::CODE_ERROR, "multi\nline\\"},
        {"\n", rcResult::CODE_ERROR, ""},
    };
    for (const Case& c : cases) {
        rcResult r;
        bool done = false;
        for (char ch : c.line)
            done = r.appendChar(ch);
        EXPECT_TRUE(done);
        EXPECT_EQ(c.code, r.code()) << c.line;
        EXPECT_EQ(c.value, r.value()) << c.line;
    }

    rcResult out;
    out.setCode(rcResult::CODE_OK);
    EXPECT_EQ("ok \n", out.escapedCommand());
    out.setCode(rcResult::CODE_ERROR);
    out.setValue("bad\tthing\n\\");
    EXPECT_EQ("error bad\\tthing\\n\\\\\n", out.escapedCommand());
    EXPECT_STREQ("unknown", rcResult::codeToStr(static_cast<rcResult::Code>(-1)));

    // Any split of the written line parses back to the same reply.
    const std::string line = out.escapedCommand();
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        rcResult in;
        std::vector<size_t> chunks = randomChunks(rng, 8);
        size_t pos = 0, k = 0;
        bool done = false;
        // The loop stops at the first reported end of line, so an end reported too early would
        // show up below as a shortened value.
        while (!done && pos < line.size()) {
            size_t end = std::min(line.size(), pos + chunks[k++ % chunks.size()]);
            while (!done && pos < end)
                done = in.appendChar(line[pos++]);
        }
        EXPECT_TRUE(done);
        EXPECT_EQ(rcResult::CODE_ERROR, in.code());
        EXPECT_EQ("bad\tthing\n\\", in.value());
    }
}

TEST(rcApiParamText, QuotesAndUnquotesTexts)
{
    // Quotes and backslashes inside the text get a backslash in front. Without that, the text
    // ending in a backslash would escape its own closing quote.
    struct Case
    {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"a\"b", "\"a\\\"b\""},
        {"\\", "\"\\\\\""},
        {"", "\"\""},
        {"with space", "\"with space\""},
        {"end\\", "\"end\\\\\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.quoted, rcParamStringToEscapedString(c.text).getEscapedString());
        EXPECT_EQ(c.text, rcParamEscapedStringToString(c.quoted).getString());
    }
    // A null text gives nothing at all, unlike the empty text above, which gives a pair of quotes.
    EXPECT_EQ("", rcParamStringToEscapedString(nullptr).getEscapedString());
    EXPECT_EQ("", rcParamEscapedStringToString(nullptr).getString());
    // Unquoted text, a quote inside, a lone backslash at the end.
    EXPECT_EQ("ab\"c", rcParamEscapedStringToString("ab\"c").getString());
    EXPECT_EQ("ab", rcParamEscapedStringToString("ab\\").getString());
    EXPECT_EQ("", rcParamEscapedStringToString("\"").getString());
}

TEST(rcApiParamText, TokenizesParameterLists)
{
    // Tokens lose their outer quotes but keep their escapes, so a caller still has to unescape
    // them. Each blank outside quotes separates, which gives empty tokens for a double or trailing
    // blank, and an empty list is one empty token. A quote closes its token unless it is itself
    // escaped: after two backslashes it does close. Tokens beyond max are dropped, not joined to
    // the last one.
    struct Case
    {
        std::string value;
        size_t max;
        std::vector<std::string> tokens;
    } cases[] = {
        {"\"a b\" \"c\\\\\"", 2, {"a b", "c\\\\"}},
        {"one two three", 2, {"one", "two"}},
        {"one", 2, {"one"}},
        {"\"say \\\"hi\\\" now\" x", 2, {"say \\\"hi\\\" now", "x"}},
        {"\"a\\\\\" b", 2, {"a\\\\", "b"}},
        {"a  b", 3, {"a", "", "b"}},
        {"", 2, {""}},
        {"tail ", 2, {"tail", ""}},
        {"\"unclosed quote and rest", 2, {"unclosed quote and rest"}},
        {"ends with\\", 3, {"ends", "with\\"}},
        {"x", 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.tokens, rcParamTokenize(c.value, c.max)) << c.value;
}
