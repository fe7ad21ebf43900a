// The node service client: its request texts and reply readers on their own,
// then every method against the loopback test service and its node tree,
// with the request lines checked byte for byte from the service's log.
#include "VelorinNodeClientAPI.h"

#include "VelorinClientConnection.h"

#include "VelorinTestNodeTree.h"
#include "VelorinTestService.h"
#include "clientTestSupport.h"
#include "connectionTestSupport.h"

#include "CoException.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <clocale>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace VelorinNodeWire;
using VelorinTest::NodeTree;
using VelorinTest::TestService;

namespace {

::testing::Environment* const s_discoveryEnv =
    ::testing::AddGlobalTestEnvironment(new clientTest::DiscoveryEnvironment);

// The constructor of this type takes the display name first and the id second. Info("first", "0")
// is therefore shown as "0=first" by names() below, which puts the id in front.
typedef VelorinNodeInterface::NodeInfo Info;

// One attribute as the format defines it: name, blank, length, blank, bytes.
std::string attr(const std::string& name, const std::string& value)
{
    // The length counts the bytes of the value, and nothing follows the value. Attributes are
    // joined by plain concatenation: attr("w", "1920") + attr("h", "1080") gives "w 4 1920h 4
    // 1080", where the length alone tells a reader that "h" starts a new name.
    return name + " " + std::to_string(value.size()) + " " + value;
}

// A request line as the remote-call protocol writes it: LF, TAB and
// backslash of the value escaped.
std::string lineOf(const std::string& method, const std::string& value)
{
    std::string escaped;
    // The loop looks at the source characters one by one, so a backslash added by an escape is not
    // escaped again. A quote passes unchanged. A value that already holds \" from quoting
    // therefore leaves here as \\", which is why expected lines with quoted text show two
    // backslashes.
    for (char c : value) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\t')
            escaped += "\\t";
        else
            escaped += c;
    }
    // The blank after the method stays even when the value is empty, so a method without
    // parameters reads "sync 0 GetRootNode " and then the line end.
    return "sync 0 " + method + " " + escaped + "\n";
}

// 1920 x 1080, 24 bits in 3 channels, 1920 * 1080 * 3 bytes, ratio 1, 25
// frames per second, "rgb", progressive, empty metadata tag and metadata.
VelorinClipFormat hd()
{
    // The constructor takes the frame rate before the pixel ratio, while both wire forms write the
    // ratio first. That is why 25.0f, 1.0f here becomes "1 25" in HD_TEXT. The ull suffix makes
    // the size product 64 bits wide; it comes to 6220800.
    return VelorinClipFormat(1920, 1080, 24, 3, 1920ull * 1080 * 3, 25.0f, 1.0f,
                             VelorinClipFormat::SCAN_FORMAT_PROGRESSIVE, "rgb", "", "");
}
// The two blanks after the scan format 4 enclose the empty metadata tag, which is written as
// nothing. The empty metadata behind it is written as a pair of quotes.
const char* const HD_TEXT = "1920 1080 24 3 6220800 1 25 rgb 4  \"\"";
// The same format as attributes. An empty value still needs its length and the blank after it, so
// the text ends in "cs 0 " with a trailing blank that belongs to the format.
const char* const HD_STREAM =
    "w 4 1920h 4 1080bpp 2 24nch 1 3sz 7 6220800asp 1 1rate 2 25fmt 3 rgbscan 1 4metag 0 meta 0 cs 0 ";

// Flattens children to "id=name" strings, so that one vector comparison checks ids, names, order
// and count together and a failure prints readable text.
std::vector<std::string> names(const std::vector<Info>& children)
{
    std::vector<std::string> out;
    for (const Info& c : children)
        out.push_back(std::string(c.id()) + "=" + c.displayName());
    return out;
}

std::vector<std::string> ids(const std::vector<VelorinFrameId>& frames)
{
    std::vector<std::string> out;
    for (const VelorinFrameId& f : frames)
        out.push_back(f.id());
    return out;
}

// Runs the call and returns the text of the CoException it throws. A call that throws nothing
// gives "(accepted)", which matches no expected message. An exception of another type is not
// caught here and fails the test through the test framework.
std::string refusal(const std::function<void()>& build)
{
    try {
        build();
    } catch (const Velorin::CoException& e) {
        return e.what();
    }
    return "(accepted)";
}

// --- request texts ---------------------------------------------------------------

TEST(NodeWire, IdFormAndCommaCheck)
{
    // A blank in the id is what triggers the quotes, and only then are quotes and backslashes
    // inside it escaped: a"b \c becomes "a\"b \\c", while a"b without a blank stays bare.
    EXPECT_EQ("plain", idForm(VelorinNodeId("plain")));
    EXPECT_EQ("\"a b\"", idForm(VelorinNodeId("a b")));
    EXPECT_EQ("\"a\\\"b \\\\c\"", idForm(VelorinNodeId("a\"b \\c")));
    // Without a blank the id goes as it is, quotes and all.
    EXPECT_EQ("a\"b", idForm(VelorinNodeId("a\"b")));

    // A valid id has no result to compare. The check is that this call returns, because an
    // exception would fail the test.
    checkNoCommas(VelorinNodeId("a b"));
    EXPECT_EQ("Invalid node id: 'a,b'.", refusal([] { checkNoCommas(VelorinNodeId("a,b")); }));
    // The message is cut at 127 characters.
    const std::string longId = "," + std::string(200, 'x');
    const std::string text = refusal([&] { checkNoCommas(VelorinNodeId(longId.c_str())); });
    // Uncut, the message would have 221 characters: 18 up to and including the opening quote, 201
    // of the id, and 2 for the closing quote and full stop.
    EXPECT_EQ(127u, text.size());
    EXPECT_EQ(0u, text.find("Invalid node id: ',xxx"));
}

// Compares the two spellings of one format. The positional text relies on order, quotes and
// escapes, the stream on names and lengths, so the same metadata looks different in each.
TEST(NodeWire, ClipFormatForms)
{
    EXPECT_EQ(HD_TEXT, clipFormatText(hd()));
    EXPECT_EQ(HD_STREAM, clipFormatStream(hd()));

    VelorinClipFormat f = hd();
    // This size is above 2147483647, the largest that "sz" carries. The stream then switches to
    // the name "szu" and hexadecimal digits, 0xb2d05e00, with length 10 for the prefix and digits
    // together. The positional text keeps plain decimal.
    f.setFrameBufferSize(3000000000ull);
    f.setFrameRate(29.97f);
    f.setPixelRatio(0.9f);
    f.setMetaDataTag("xml");
    f.setMetaData("say \"hi\" \\o/");
    // The colour space has a place in the stream but none in the positional text: "rec709" is
    // absent from the first expected string and closes the second.
    f.setColourSpace("rec709");
    EXPECT_EQ("1920 1080 24 3 3000000000 0.9 29.97 rgb 4 xml \"say \\\"hi\\\" \\\\o/\"", clipFormatText(f));
    // The metadata goes into the stream raw, since its length of 12 already marks its end. In the
    // positional text the same 12 characters are quoted, and their quotes and backslash escaped.
    EXPECT_EQ("w 4 1920h 4 1080bpp 2 24nch 1 3szu 10 0xb2d05e00asp 3 0.9rate 5 29.97fmt 3 rgbscan 1 4"
              "metag 3 xmlmeta 12 say \"hi\" \\o/cs 6 rec709",
              clipFormatStream(f));
    // The largest size that "sz" carries.
    f.setFrameBufferSize(2147483647ull);
    // The blank after "sz" in the searched text matters: it makes sure that the signed decimal
    // form was chosen, as "szu 10 ..." would not match.
    EXPECT_NE(std::string::npos, clipFormatStream(f).find("sz 10 2147483647asp"));

    // The first number is the count of items, then comes length, blank and bytes for an item, with
    // nothing between items. "2 2 /a3 /bc" reads as two items, 2 bytes "/a", then 3 bytes "/bc".
    EXPECT_EQ("2 2 /a3 /bc", attrListText({"/a", "/bc"}));
    // The blank after the count belongs to the form. The reader accepts "0 " as an empty list and
    // refuses a bare "0".
    EXPECT_EQ("0 ", attrListText({}));
}

// These forms identify a parameter by its place alone, so an empty parameter must still leave its
// blank behind. The expected strings therefore contain doubled and tripled blanks that must not be
// tidied up.
TEST(NodeWire, PositionalParameters)
{
    const VelorinNodeId node("clip");
    EXPECT_EQ("\"a b\" \"New \\\"One\\\"\" 1 CLIP " + std::string(HD_TEXT),
              createNodeParams(VelorinNodeId("a b"), "New \"One\"", VelorinNodeInterface::TYPE_CLIP, "CLIP", hd()));
    // A null display name is empty, without quotes.
    EXPECT_EQ("lib  0 FOLDER " + std::string(HD_TEXT),
              createNodeParams(VelorinNodeId("lib"), nullptr, VelorinNodeInterface::TYPE_NODE, "FOLDER", hd()));

    EXPECT_EQ("clip XML \"<a b=\\\"1\\\"/>\"", setMetaDataParams(node, "XML", "<a b=\"1\"/>"));
    // A null stream name and a null filter both become empty places: "clip", blank, nothing,
    // blank, nothing, blank, "3". The three blanks keep the depth in the fourth place.
    EXPECT_EQ("clip   3", getMetaDataParams(node, nullptr, nullptr, 3));
    EXPECT_EQ("clip XML name 0", getMetaDataParams(node, "XML", "name", 0));
    // The filter is quoted whenever it holds a blank, a quote or a backslash.
    EXPECT_EQ("clip XML \"a b\" 2", getMetaDataParams(node, "XML", "a b", 2));
    EXPECT_EQ("clip XML \"a\\\"b\" 2", getMetaDataParams(node, "XML", "a\"b", 2));
    EXPECT_EQ("clip XML \"a\\\\b\" 2", getMetaDataParams(node, "XML", "a\\b", 2));

    // Name, operating-system type and version of the host, given by hand so that the expected
    // texts do not depend on the machine that runs the test.
    const HostDescription host{"hosta", 2, "3.10"};
    // The version is quoted in the request that reads the paths and bare in the one that sets
    // them, as the next lines show. The two builders cannot share this part of the text.
    EXPECT_EQ("clip hosta 2 \"3.10\"", getFramePathsParams(node, host));
    EXPECT_EQ("clip /a,/b hosta 2 3.10 " + std::string(HD_TEXT), setFramePathsParams(node, {"/a", "/b"}, host, hd()));
    // No paths: two blanks before the host name.
    EXPECT_EQ("clip  hosta 2 3.10 " + std::string(HD_TEXT), setFramePathsParams(node, {}, host, hd()));
    EXPECT_EQ("clip 5 " + std::string(HD_TEXT), allocateFramesParams(node, 5, hd()));
    // The Ex form nests one format in another: the path list "2 2 /a3 /bc" is itself the value of
    // the attribute "Paths", with a length of 11. Since lengths mark the bounds, the paths need no
    // commas.
    EXPECT_EQ(attr("Parent", "clip") + attr("Paths", "2 2 /a3 /bc") + attr("HostName", "hosta") +
                  attr("OSType", "2") + attr("OSVersion", "3.10") + attr("Fmt", HD_STREAM),
              setFramePathsExParams(node, {"/a", "/bc"}, host, hd()));
}

// Values that a positional text cannot carry must be refused while the request is built. A blank,
// quote or backslash in the unquoted stream name, for example, would shift or alter the parameters
// after it.
TEST(NodeWire, RefusedParameters)
{
    const VelorinNodeId node("clip");
    const HostDescription host{"hosta", 2, "unknown"};
    struct Case {
        // Runs one builder with bad input. The lambdas capture node and host by reference, which
        // holds because they are called in the loop below, while both still exist.
        std::function<void()> build;
        const char* start;
    } cases[] = {
        {[&] { setMetaDataParams(node, nullptr, "x"); }, "Invalid metadata stream name: null text"},
        {[&] { setMetaDataParams(node, "XML", nullptr); }, "Invalid metadata: null text"},
        {[&] { setMetaDataParams(node, "X ML", "x"); }, "Invalid metadata stream name: 'X ML'"},
        {[&] { setMetaDataParams(node, "X\"ML", "x"); }, "Invalid metadata stream name: 'X\"ML'"},
        {[&] { setMetaDataParams(node, "X\\ML", "x"); }, "Invalid metadata stream name: 'X\\ML'"},
        {[&] { getMetaDataParams(node, "X ML", nullptr, 0); }, "Invalid metadata stream name: 'X ML'"},
        {[&] { setFramePathsParams(node, {"/a", "/b,c"}, host, hd()); }, "Invalid frame path for this server: '/b,c'"},
        {[&] { setFramePathsParams(node, {"/\"q\""}, host, hd()); }, "Invalid frame path for this server: '/\"q\"'"},
        {[&] { setFramePathsParams(node, {"/a b"}, host, hd()); }, "Invalid frame path for this server: '/a b'"},
        {[&] { setFramePathsParams(node, {std::string("/a\0b", 4)}, host, hd()); }, "Invalid frame path: it holds"},
        {[&] { setFramePathsExParams(node, {std::string("/a\0b", 4)}, host, hd()); }, "Invalid frame path: it holds"},
    };
    // A message passes when it starts with the expected text, so its ending may change freely. The
    // paths with a zero byte are built with an explicit length of 4, as a plain literal would end
    // at that byte. Both forms refuse them, though the Ex form accepts the commas and quotes tried
    // afterwards.
    for (const Case& c : cases)
        EXPECT_EQ(0u, refusal(c.build).find(c.start)) << c.start << " / " << refusal(c.build);
    // The Ex form carries commas and quotes.
    EXPECT_NO_THROW(setFramePathsExParams(node, {"/b,c", "/\"q\""}, host, hd()));
}

// --- reply readers -----------------------------------------------------------------

TEST(NodeWire, AttributeLists)
{
    struct Case {
        std::string reply;
        bool ok;
        // Expected items of an accepted reply; for a refused one the field is not used. Lengths
        // decide where an item ends, so "1 3 a b" is the single item "a b", and a reply must be
        // used up exactly: one byte too few or too many refuses the whole list.
        std::vector<std::string> items;
    } cases[] = {
        {"2 2 /a3 /bc", true, {"/a", "/bc"}},
        {"0 ", true, {}},
        {"1 0 ", true, {""}},
        {"1 3 a b", true, {"a b"}},
        {"", false, {}},
        {"0", false, {}},
        {"2", false, {}},
        {"3 2 /a3 /bc", false, {}},      // announces more than it holds
        {"1 2 /a3 /bc", false, {}},      // holds more than it announces
        {"2 2 /a9 /bc", false, {}},      // an item runs past the end
        {"2 2 /a3 /bcx", false, {}},     // a stray byte after the last item
        {"-1 ", false, {}},              // a negative count
        {"-1 2 /a", false, {}},
        {"1 -2 /a", false, {}},          // a negative length
        {"1 +2 /a", false, {}},
        {"1 2/a", false, {}},
        {"x 1 a", false, {}},
        {"0 1 a", false, {}},
        {"99999999999999999999 ", false, {}},
        {"999999999 1 a", false, {}},
    };
    for (const Case& c : cases) {
        // The old entry makes both rules visible. An accepted list replaces it, even when the new
        // list is empty, and a refused list leaves it alone, so a caller does not see half a
        // reply.
        std::vector<std::string> items{"kept"};
        EXPECT_EQ(c.ok, readAttrList(c.reply, items)) << c.reply;
        EXPECT_EQ(c.ok ? c.items : std::vector<std::string>{"kept"}, items) << c.reply;
    }
}

// The plain replies have neither quotes nor lengths, so a comma is a separator wherever it stands.
// Child lists are read in pairs of id and name, other lists item by item.
TEST(NodeWire, CommaLists)
{
    struct Case {
        std::string reply;
        // Expected children as "id=name". An id left over at the end without a name is dropped
        // without an error: "alpha,Clip A,beta" gives alpha alone. A lone comma is a full pair of
        // two empty texts, hence "=".
        std::vector<std::string> children;
    } children[] = {
        {"alpha,Clip A,beta,Clip B", {"alpha=Clip A", "beta=Clip B"}},
        {"alpha,Clip A,beta", {"alpha=Clip A"}},
        {"", {}},
        {"alpha,,beta,Clip B", {"alpha=", "beta=Clip B"}},
        {",", {"="}},
    };
    for (const Case& c : children) {
        // readChildren appends, so the entry put in beforehand must still be first afterwards.
        // This differs from readAttrList, which replaces what the vector held.
        std::vector<Info> out{Info("first", "0")};
        readChildren(c.reply, out);
        std::vector<std::string> expected{"0=first"};
        expected.insert(expected.end(), c.children.begin(), c.children.end());
        EXPECT_EQ(expected, names(out)) << c.reply;
    }

    struct Split {
        std::string reply;
        // A comma separates two items even when both are empty, so "," gives two empty items and
        // "a,,b" gives three. The empty reply is the exception: it means no items, not one empty
        // item.
        std::vector<std::string> items;
    } splits[] = {
        {"a,,b", {"a", "", "b"}},
        {",", {"", ""}},
        {"", {}},
        {"f1", {"f1"}},
    };
    for (const Split& s : splits) {
        std::vector<std::string> out;
        readCommaList(s.reply, out);
        EXPECT_EQ(s.items, out) << s.reply;
    }
}

// A children stream is an attribute list whose values are attribute lists again. The first child
// here reads "Child0 24 Id 5 alphaDispl 6 Clip A", where 24 covers both inner attributes.
TEST(NodeWire, ChildrenStreams)
{
    const std::string a = attr("Child0", attr("Id", "alpha") + attr("Displ", "Clip A"));
    const std::string b = attr("Child1", attr("Id", "beta") + attr("Displ", "Clip B"));
    // A child needs both its id and its display name. This one and the next lack one of the two,
    // and both end the reading with an error.
    const std::string noDispl = attr("Child1", attr("Id", "beta"));
    const std::string noId = attr("Child1", attr("Displ", "Clip B"));
    struct Case {
        std::string reply;
        bool ok;
        std::vector<std::string> children;
    } cases[] = {
        {a + b, true, {"alpha=Clip A", "beta=Clip B"}},
        {"", true, {}},
        {a + noDispl, false, {"alpha=Clip A"}},
        {a + noId, false, {"alpha=Clip A"}},
        {"garbage", false, {}},
        {a + "Child1 -4 x", false, {"alpha=Clip A"}},
        {a + "Child1", false, {"alpha=Clip A"}},
    };
    // On a broken reply the children read before the fault stay in the vector, so callers must
    // look at the result before they use it. The error text is filled in on failure and stays
    // empty on success.
    for (const Case& c : cases) {
        std::vector<Info> out;
        std::string error;
        EXPECT_EQ(c.ok, readChildrenEx(c.reply, out, error)) << c.reply;
        EXPECT_EQ(c.children, names(out)) << c.reply;
        EXPECT_EQ(c.ok ? "" : "Invalid children list", error) << c.reply;
    }
}

// These readers differ in how they treat a bad reply. The node type falls back to a default, the
// version reports failure, and the other two turn unreadable text into false or 0.
TEST(NodeWire, NodeTypesVersionsAndCounts)
{
    struct Case {
        std::string reply;
        VelorinNodeInterface::NodeType type;
        int ext;
    } types[] = {
        {"1 7", VelorinNodeInterface::TYPE_CLIP, 7},
        {"0 12", VelorinNodeInterface::TYPE_NODE, 12},
        {"1", VelorinNodeInterface::TYPE_CLIP, -5},
        {"", VelorinNodeInterface::TYPE_NODE, -5},
        {"x 3", VelorinNodeInterface::TYPE_NODE, -5},
        {"9 2", VelorinNodeInterface::TYPE_NODE, 2},
        {"-1 2", VelorinNodeInterface::TYPE_NODE, 2},
        {"1 99999999999", VelorinNodeInterface::TYPE_CLIP, -5},
    };
    for (const Case& c : types) {
        // The start values are picked to show what the reader writes. TYPE_CLIP must turn into
        // TYPE_NODE when the type is unreadable or unknown, and -5 must survive when no extended
        // type could be read. "9 2" gives TYPE_NODE with 2, while "x 3" stops at the first word
        // and keeps -5.
        VelorinNodeInterface::NodeType type = VelorinNodeInterface::TYPE_CLIP;
        int ext = -5;
        readNodeType(c.reply, type, ext);
        EXPECT_EQ(c.type, type) << c.reply;
        EXPECT_EQ(c.ext, ext) << c.reply;
    }

    // The whole reply must be the word "true" in whatever case. A trailing blank already makes it
    // false.
    EXPECT_TRUE(readCanCreate("TRUE"));
    EXPECT_TRUE(readCanCreate("true"));
    EXPECT_TRUE(readCanCreate("True"));
    EXPECT_FALSE(readCanCreate("1"));
    EXPECT_FALSE(readCanCreate("yes"));
    EXPECT_FALSE(readCanCreate("TRUE "));
    EXPECT_FALSE(readCanCreate(""));

    int major = -1, minor = -1;
    EXPECT_TRUE(readVersion("3 7", major, minor));
    EXPECT_EQ(3, major);
    EXPECT_EQ(7, minor);
    // A lone major number is a failure and must not be half stored: after "4" the major version is
    // still 3, as checked below.
    EXPECT_FALSE(readVersion("4", major, minor));
    EXPECT_FALSE(readVersion("", major, minor));
    EXPECT_FALSE(readVersion("a b", major, minor));
    EXPECT_EQ(3, major);
    EXPECT_EQ(7, minor);

    // A leading number counts and the text behind it is ignored, so "12 more" gives 12. Without a
    // number the answer is 0, which is not reported as an error.
    EXPECT_EQ(4, readReadAheads("4"));
    EXPECT_EQ(0, readReadAheads(""));
    EXPECT_EQ(0, readReadAheads("none"));
    EXPECT_EQ(12, readReadAheads("12 more"));
}

// Turns a format into one line for comparison. The brackets round the text fields make empty
// values and trailing blanks visible in a failure message. The ratio comes before the rate, as on
// the wire.
std::string describe(const VelorinClipFormat& f)
{
    // Text past 511 characters is cut by snprintf. The 300-character format tag used below still
    // fits, but the very long metadata does not, so that test compares the metadata directly.
    char text[512];
    snprintf(text, sizeof text, "%d %d %d %d %llu %g %g [%s] %d [%s] [%s] [%s]", f.width(), f.height(),
             f.bitsPerPixel(), f.numChannels(), static_cast<unsigned long long>(f.frameBufferSize()),
             static_cast<double>(f.pixelRatio()), static_cast<double>(f.frameRate()), f.formatTag(),
             static_cast<int>(f.scanFormat()), f.metaDataTag(), f.metaData(), f.colourSpace());
    return text;
}

// A format whose values appear in none of the replies below. If describe() still gives these
// values after a refused reply, the reader did not touch the caller's object.
VelorinClipFormat sentinel()
{
    VelorinClipFormat f(7, 7, 7, 7, 7, 7.0f, 7.0f, VelorinClipFormat::SCAN_FORMAT_FIELD_1_EVEN, "old", "old", "old");
    // Set apart because the constructor call above ends with the metadata. The positional reader
    // leaves this field alone, so "[cs]" has to turn up in each accepted positional case.
    f.setColourSpace("cs");
    return f;
}

// The positional reply needs its first nine values, up to the scan format; the tag and the
// metadata may be missing and are then empty. The metadata is the rest of the line: blanks in
// front of it are skipped, but those inside and at its end are kept, as in "spaced  text ".
TEST(NodeWire, PositionalClipFormats)
{
    const std::string longMeta(5000, 'm');
    const std::string longTag(300, 't');
    struct Case {
        std::string reply;
        // The scan format is accepted from -1 to 4 and refused at -2 and 5. Numbers that are
        // negative where a size is expected, or too large for their field, refuse the reply as
        // well.
        std::string format;  // empty: refused, the format untouched
    } cases[] = {
        {"1920 1080 24 3 6220800 1 25 rgb 4 xml <a b=\"1\"/>",
         "1920 1080 24 3 6220800 1 25 [rgb] 4 [xml] [<a b=\"1\"/>] [cs]"},
        // Metadata is taken as it comes, quotes and all.
        {"720 576 32 4 1658880 1.0926 25 rgba 0  \"\"", "720 576 32 4 1658880 1.0926 25 [rgba] 0 [\"\"] [] [cs]"},
        {"1 1 8 1 1 1 30 mono 4", "1 1 8 1 1 1 30 [mono] 4 [] [] [cs]"},
        {"1 1 8 1 1 1 30 mono 4 tag", "1 1 8 1 1 1 30 [mono] 4 [tag] [] [cs]"},
        {"1 1 8 1 3000000000 1 30 mono -1 tag   spaced  text ",
         "1 1 8 1 3000000000 1 30 [mono] -1 [tag] [spaced  text ] [cs]"},
        {"1 1 8 1 1 1 30 " + longTag + " 4", "1 1 8 1 1 1 30 [" + longTag + "] 4 [] [] [cs]"},
        {"", ""},
        {"1920 1080", ""},
        {"1920 1080 24 3 6220800 1 25 rgb", ""},
        {"1920 1080 24 3 6220800 1 25 rgb x", ""},
        {"1920 1080 24 3 6220800 1 25 rgb 5", ""},
        {"1920 1080 24 3 6220800 1 25 rgb -2", ""},
        {"1920 1080 24 3 -1 1 25 rgb 4", ""},
        {"99999999999 1080 24 3 1 1 25 rgb 4", ""},
        {"1920 1080 24 3 99999999999999999999999 1 25 rgb 4", ""},
    };
    for (const Case& c : cases) {
        VelorinClipFormat f = sentinel();
        std::string error;
        const bool ok = readClipFormat(c.reply, f, error);
        EXPECT_EQ(!c.format.empty(), ok) << c.reply;
        // A refused reply must leave all the described fields as they were, including those that
        // stood before the faulty value and could already have been read.
        EXPECT_EQ(c.format.empty() ? describe(sentinel()) : c.format, describe(f)) << c.reply;
        EXPECT_EQ(ok ? "" : "Invalid GetClipFormat reply", error);
    }
    // Metadata past 4095 characters is cut.
    VelorinClipFormat f;
    std::string error;
    ASSERT_TRUE(readClipFormat("1 1 8 1 1 1 30 mono 4 tag " + longMeta, f, error));
    EXPECT_EQ(std::string(4095, 'm'), f.metaData());
}

// The stream is read by name, so the order of the attributes is free, but each one has to be
// present. Missing ones are reported by name, and even "garbage" is reported as a missing "w"
// rather than as bad syntax.
TEST(NodeWire, ClipFormatStreams)
{
    // The reply is split round the frame size so that the cases can put "sz", "szu", both or
    // neither between the two halves.
    const std::string head = attr("w", "1920") + attr("h", "1080") + attr("bpp", "24") + attr("nch", "3");
    const std::string tail = attr("asp", "1") + attr("rate", "25") + attr("fmt", "rgb") + attr("scan", "4") +
                             attr("metag", "xml") + attr("meta", "<m/>") + attr("cs", "rec709");
    // The same tail without the colour space, to show that "cs" is required in this form although
    // the positional one does not have it.
    const std::string tailNoCs = attr("asp", "1") + attr("rate", "25") + attr("fmt", "rgb") + attr("scan", "4") +
                                 attr("metag", "xml") + attr("meta", "<m/>");
    // Builds a complete reply that differs in the scan format alone. Here -1 is refused, unlike in
    // the positional form. With scan 0 the empty "cs" also overwrites the old colour space, so the
    // result ends in "[]" and not in "[cs]".
    auto withScan = [&](const char* scan) {
        return head + attr("sz", "1000") + attr("asp", "1") + attr("rate", "25") + attr("fmt", "rgb") +
               attr("scan", scan) + attr("metag", "") + attr("meta", "") + attr("cs", "");
    };
    struct Case {
        std::string reply;
        // Holds the description of an accepted format or, for a refused reply, the error text. The
        // loop picks which of the two to compare from the reader's result.
        std::string format;  // or the error
    } cases[] = {
        {head + attr("sz", "6220800") + tail, "1920 1080 24 3 6220800 1 25 [rgb] 4 [xml] [<m/>] [rec709]"},
        {head + attr("szu", "0xb2d05e00") + tail, "1920 1080 24 3 3000000000 1 25 [rgb] 4 [xml] [<m/>] [rec709]"},
        // "szu" wins, even when zero; "sz" is then not needed.
        {head + attr("szu", "0x0") + attr("sz", "1000") + tail, "1920 1080 24 3 0 1 25 [rgb] 4 [xml] [<m/>] [rec709]"},
        {head + attr("sz", "1000") + tail, "1920 1080 24 3 1000 1 25 [rgb] 4 [xml] [<m/>] [rec709]"},
        // Order does not matter.
        {tail + attr("sz", "1000") + head, "1920 1080 24 3 1000 1 25 [rgb] 4 [xml] [<m/>] [rec709]"},
        {head + attr("sz", "6220800") + tailNoCs, "Missing GetClipFormatEx parameter: cs"},
        {head + tail, "Missing GetClipFormatEx parameter: sz"},
        {attr("h", "1080") + attr("sz", "1") + tail, "Missing GetClipFormatEx parameter: w"},
        {"", "Missing GetClipFormatEx parameter: w"},
        {"garbage", "Missing GetClipFormatEx parameter: w"},
        {withScan("-1"), "GetClipFormatEx: Invalid scan format"},
        {withScan("5"), "GetClipFormatEx: Invalid scan format"},
        {withScan("0"), "1920 1080 24 3 1000 1 25 [rgb] 0 [] [] []"},
        {head + attr("sz", "-1") + tail, "GetClipFormatEx: Invalid frame buffer size"},
    };
    for (const Case& c : cases) {
        VelorinClipFormat f = sentinel();
        std::string error;
        const bool ok = readClipFormatEx(c.reply, f, error);
        EXPECT_EQ(c.format, ok ? describe(f) : error) << c.reply;
        // Errors such as a bad scan format concern one value among many good ones, so the reader
        // must not store anything before all checks have passed.
        if (!ok) {
            EXPECT_EQ(describe(sentinel()), describe(f)) << c.reply;
        }
    }
}

// --- against the test service ------------------------------------------------------------

class NodeClient : public ::testing::Test {
protected:
    // The connection gets its server id from the running test service, so the client talks to this
    // instance and its log holds the lines of this test.
    NodeClient() : tree(service), conn(VelorinServerId(service.idText().c_str())), client(conn) {}

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test waits on a service
        // that did not start.
        ASSERT_TRUE(service.valid());
        host = VelorinOS::getHostName().c_str();
        // Arguments are parent id, display name, type, extended type and id. The result is lib
        // under the root with the children clip and "a b", next to two more nodes. The ids with a
        // blank, a quote and a comma are the ones that the plain request and reply forms treat
        // differently.
        tree.addNode(NodeTree::rootId(), "Library", 0, "LIBRARY", "lib");
        tree.addNode("lib", "Clip A", 1, "CLIP", "clip");
        tree.addNode("lib", "Spaced", 0, "FOLDER", "a b");
        tree.addNode(NodeTree::rootId(), "Odd", 0, "FOLDER", "q\"x y");
        tree.addNode(NodeTree::rootId(), "Comma", 0, "FOLDER", "c,d");
    }

    // The last line the service logged for the method.
    std::string last(const char* method) const
    {
        // The log is kept per method, so requests of other methods in between do not disturb the
        // check. "(none)" makes a request that was not sent readable in the failure message.
        const std::vector<std::string> l = service.lines(method);
        return l.empty() ? std::string("(none)") : l.back();
    }

    // The order of these members matters. They are constructed from top to bottom and destroyed
    // from bottom to top: the service must exist before the tree and the connection that use it,
    // and the client and its connection go away before the service does.
    clientTest::NetworkScope network;
    TestService service;
    NodeTree tree;
    VelorinClientConnection conn;
    VelorinNodeClientAPI client;
    std::string host;
};

// The methods fall into two groups. Some send positional text, where an id with a blank is quoted;
// others send attributes or the bare id as the whole value, where it is not. Each expected line
// pins the group, since the server reads the two differently.
TEST_F(NodeClient, RequestLinesOfTheTreeMethods)
{
    VelorinNodeId node;
    ASSERT_TRUE(client.getRootNode(node));
    EXPECT_STREQ("root", node.id());
    EXPECT_EQ("sync 0 GetRootNode \n", last("GetRootNode"));

    VelorinNodeId parent;
    // An attribute carries the blank in the id without quotes, because the length 3 covers "a b"
    // completely.
    ASSERT_TRUE(client.getParentNode(VelorinNodeId("a b"), parent));
    EXPECT_STREQ("lib", parent.id());
    EXPECT_EQ("sync 0 GetParentNode Node 3 a b\n", last("GetParentNode"));

    bool can = false;
    ASSERT_TRUE(client.canCreateNode(VelorinNodeId("lib"), "CLIP", can));
    EXPECT_TRUE(can);
    EXPECT_EQ("sync 0 CanCreateNode Node 3 libExtendedType 4 CLIP\n", last("CanCreateNode"));
    // The returned bool says whether the call worked, the output whether the node may be created.
    // Here the call succeeds and the answer is no.
    ASSERT_TRUE(client.canCreateNode(VelorinNodeId("clip"), "CLIP", can));
    EXPECT_FALSE(can);

    // The id is passed as a variable because renaming writes the server's answer back into it.
    VelorinNodeId renamed("lib");
    ASSERT_TRUE(client.renameNode(renamed, "Library 2"));
    EXPECT_EQ("sync 0 RenameNode Node 3 libDispl 9 Library 2\n", last("RenameNode"));

    VelorinNodeId copy;
    ASSERT_TRUE(client.duplicateNode(VelorinNodeId("root"), VelorinNodeId("clip"), "Copy", copy));
    EXPECT_EQ("sync 0 DuplicateNode ParentNodeId 4 rootDupeNodeId 4 clipDisplayName 4 Copy\n", last("DuplicateNode"));

    std::vector<Info> children;
    ASSERT_TRUE(client.getChildren(VelorinNodeId("lib"), children));
    EXPECT_EQ("sync 0 GetChildren lib\n", last("GetChildren"));
    ASSERT_TRUE(client.getChildren(VelorinNodeId("a b"), children));
    EXPECT_EQ("sync 0 GetChildren \"a b\"\n", last("GetChildren"));
    // The bare id is the entire value of this request, so it needs no quotes, unlike the line sent
    // by getChildren just before.
    ASSERT_TRUE(client.getChildrenEx(VelorinNodeId("a b"), children));
    EXPECT_EQ("sync 0 GetChildrenEx a b\n", last("GetChildrenEx"));

    VelorinNodeInterface::NodeType type = VelorinNodeInterface::TYPE_NODE;
    int ext = 0;
    ASSERT_TRUE(client.getNodeType(VelorinNodeId("a b"), type, ext));
    EXPECT_EQ("sync 0 GetNodeType \"a b\"\n", last("GetNodeType"));
    std::string text;
    ASSERT_TRUE(client.getNodeTypeStr(VelorinNodeId("clip"), text));
    EXPECT_EQ("CLIP", text);
    EXPECT_EQ("sync 0 GetNodeTypeStr clip\n", last("GetNodeTypeStr"));
    ASSERT_TRUE(client.getDisplayName(VelorinNodeId("a b"), text));
    EXPECT_EQ("sync 0 GetDisplayName \"a b\"\n", last("GetDisplayName"));
    ASSERT_TRUE(client.getDisplayNameEx(VelorinNodeId("a b"), text));
    EXPECT_EQ("sync 0 GetDisplayNameEx a b\n", last("GetDisplayNameEx"));

    ASSERT_TRUE(client.getStorageId(text));
    EXPECT_EQ(service.storageId(), text);
    EXPECT_EQ("sync 0 GetStorageId \n", last("GetStorageId"));
    ASSERT_TRUE(client.queryNodePlugInVendor(text));
    EXPECT_EQ("Quenvale", text);
    EXPECT_EQ("sync 0 QueryNodePlugInVendor \n", last("QueryNodePlugInVendor"));
    ASSERT_TRUE(client.queryNodePlugInProduct(text));
    EXPECT_EQ("Velorin Test Node Service", text);
    EXPECT_EQ("sync 0 QueryNodePlugInProduct \n", last("QueryNodePlugInProduct"));
    int major = 0, minor = 0;
    ASSERT_TRUE(client.queryNodePlugInVersion(major, minor));
    EXPECT_EQ(3, major);
    EXPECT_EQ(7, minor);
    EXPECT_EQ("sync 0 QueryNodePlugInVersion \n", last("QueryNodePlugInVersion"));

    // An id holding a quote and a blank: quoted, the quote escaped (and the
    // backslash escaped once more by the protocol).
    ASSERT_TRUE(client.destroyNode(VelorinNodeId("q\"x y")));
    // The id q"x y is first quoted to "q\"x y" and then has its backslash doubled by the protocol,
    // which gives "q\\"x y" on the wire. That the node is gone from the tree shows that the server
    // undid both steps in the right order.
    EXPECT_EQ("sync 0 DestroyNode \"q\\\\\"x y\"\n", last("DestroyNode"));
    EXPECT_FALSE(tree.has("q\"x y"));
    ASSERT_TRUE(client.destroyNode(VelorinNodeId("a b")));
    EXPECT_EQ("sync 0 DestroyNode \"a b\"\n", last("DestroyNode"));
    EXPECT_FALSE(tree.has("a b"));
}

// lineOf() builds the expected line where the text is quoted, so that the protocol's own escaping
// does not have to be written by hand. The literal lines check the same rules independently of
// that helper.
TEST_F(NodeClient, RequestLinesOfFormatsCreationAndMetadata)
{
    VelorinClipFormat f;
    ASSERT_TRUE(client.getClipFormat(VelorinNodeId("clip"), f));
    EXPECT_EQ("sync 0 GetClipFormat clip\n", last("GetClipFormat"));
    ASSERT_TRUE(client.getClipFormatEx(VelorinNodeId("clip"), f));
    EXPECT_EQ("sync 0 GetClipFormatEx clip\n", last("GetClipFormatEx"));

    VelorinNodeId made;
    ASSERT_TRUE(client.createNode(VelorinNodeId("lib"), "New \"Clip\"", VelorinNodeInterface::TYPE_CLIP, "CLIP",
                                  hd(), made));
    EXPECT_EQ(lineOf("CreateNode", "lib \"New \\\"Clip\\\"\" 1 CLIP " + std::string(HD_TEXT)), last("CreateNode"));

    // The metadata is quoted and escaped here even though it sits in an attribute with a length,
    // so "Meta" has the length 12 for the 8 characters of say "hi". The display name in the same
    // request goes in raw.
    ASSERT_TRUE(client.createNodeEx(VelorinNodeId("lib"), "New", VelorinNodeInterface::TYPE_CLIP, "CLIP", "XML",
                                    "say \"hi\"", hd(), made));
    EXPECT_EQ(lineOf("CreateNodeEx", attr("Parent", "lib") + attr("Displ", "New") + attr("Type", "1") +
                                         attr("ExType", "CLIP") + attr("Fmt", HD_STREAM) + attr("Stream", "XML") +
                                         attr("Meta", "\"say \\\"hi\\\"\"")),
              last("CreateNodeEx"));
    // Without extended type, stream and metadata: exactly four attributes.
    ASSERT_TRUE(client.createNodeEx(VelorinNodeId("lib"), "Bare", VelorinNodeInterface::TYPE_NODE, "", nullptr, "",
                                    hd(), made));
    EXPECT_EQ(lineOf("CreateNodeEx", attr("Parent", "lib") + attr("Displ", "Bare") + attr("Type", "0") +
                                         attr("Fmt", HD_STREAM)),
              last("CreateNodeEx"));

    ASSERT_TRUE(client.setMetaData(VelorinNodeId("a b"), "XML", "<a b=\"1\"/>"));
    EXPECT_EQ("sync 0 SetMetaData \"a b\" XML \"<a b=\\\\\"1\\\\\"/>\"\n", last("SetMetaData"));
    std::string meta;
    ASSERT_TRUE(client.getMetaData(VelorinNodeId("a b"), "XML", "a b", 2, meta));
    EXPECT_EQ("sync 0 GetMetaData \"a b\" XML \"a b\" 2\n", last("GetMetaData"));
    // The text went through quoting and protocol escaping on the way out and must come back
    // exactly as it was given.
    EXPECT_EQ("<a b=\"1\"/>", meta);
    // The tree records what the server parsed from the request, here the filter without its quotes
    // and the depth as text.
    EXPECT_EQ("a b", tree.lastFilter());
    EXPECT_EQ("2", tree.lastDepth());
    // The call fails but the request was still sent: a null stream name and a null filter are
    // valid to the client and leave two empty places in the line.
    EXPECT_FALSE(client.getMetaData(VelorinNodeId("clip"), nullptr, nullptr, 3, meta));
    EXPECT_EQ("sync 0 GetMetaData clip   3\n", last("GetMetaData"));

    std::vector<std::string> streams;
    ASSERT_TRUE(client.queryMetaDataSupport(VelorinNodeId("clip"), streams));
    EXPECT_EQ("sync 0 QueryMetaDataSupport clip\n", last("QueryMetaDataSupport"));
    VelorinStr streamId;
    ASSERT_TRUE(client.getStreamId(VelorinNodeId("clip"), streamId));
    EXPECT_STREQ("stream-clip", streamId.c_str());
    EXPECT_EQ("sync 0 GetStreamId clip\n", last("GetStreamId"));
}

// The frame methods name the node "Node" in their attributes, while the path methods call it
// "Parent". The path requests also carry the local host name, operating-system type and version,
// which the client adds itself, so the expected lines take the host from the machine.
TEST_F(NodeClient, RequestLinesOfFramesAndPaths)
{
    std::vector<VelorinFrameId> frames;
    ASSERT_TRUE(client.allocateFrames(VelorinNodeId("clip"), 2, hd(), frames));
    EXPECT_EQ("sync 0 AllocateFrames clip 2 " + std::string(HD_TEXT) + "\n", last("AllocateFrames"));
    ASSERT_TRUE(client.allocateFramesEx(VelorinNodeId("clip"), 2, hd(), frames));
    EXPECT_EQ(lineOf("AllocateFramesEx", attr("Node", "clip") + attr("NumFrames", "2") + attr("Fmt", HD_STREAM)),
              last("AllocateFramesEx"));
    ASSERT_TRUE(client.getFrames(VelorinNodeId("a b"), frames));
    EXPECT_EQ("sync 0 GetFrames \"a b\"\n", last("GetFrames"));
    ASSERT_TRUE(client.getFramesEx(VelorinNodeId("clip"), frames));
    EXPECT_EQ(lineOf("GetFramesEx", attr("Node", "clip")), last("GetFramesEx"));

    // The local operating-system type: 2 (Linux), 3 in the Windows build.
#ifdef _WIN32
    const std::string os = "3";
#else
    const std::string os = "2";
#endif
    std::vector<std::string> paths;
    ASSERT_TRUE(client.getFramePaths(VelorinNodeId("clip"), paths));
    // The version is quoted here and bare in SetFramePaths below, which matches the two parameter
    // builders.
    EXPECT_EQ("sync 0 GetFramePaths clip " + host + " " + os + " \"unknown\"\n", last("GetFramePaths"));
    ASSERT_TRUE(client.getFramePathsEx(VelorinNodeId("a b"), paths));
    EXPECT_EQ(lineOf("GetFramePathsEx", attr("Parent", "a b") + attr("HostName", host) + attr("OSType", os) +
                                            attr("OSVersion", "unknown")),
              last("GetFramePathsEx"));
    ASSERT_TRUE(client.setFramePaths(VelorinNodeId("clip"), {"/a/1.dpx", "/a/2.dpx"}, hd()));
    EXPECT_EQ("sync 0 SetFramePaths clip /a/1.dpx,/a/2.dpx " + host + " " + os + " unknown " + HD_TEXT + "\n",
              last("SetFramePaths"));
    ASSERT_TRUE(client.setFramePaths(VelorinNodeId("clip"), {}, hd()));
    EXPECT_EQ("sync 0 SetFramePaths clip  " + host + " " + os + " unknown " + HD_TEXT + "\n", last("SetFramePaths"));
    ASSERT_TRUE(client.setFramePathsEx(VelorinNodeId("clip"), {"/a", "/bc"}, hd()));
    EXPECT_EQ(lineOf("SetFramePathsEx", attr("Parent", "clip") + attr("Paths", "2 2 /a3 /bc") +
                                            attr("HostName", host) + attr("OSType", os) +
                                            attr("OSVersion", "unknown") + attr("Fmt", HD_STREAM)),
              last("SetFramePathsEx"));

    int count = 0;
    ASSERT_TRUE(client.getNbReadAheads(VelorinNodeId("clip"), count));
    EXPECT_EQ(4, count);
    EXPECT_EQ("sync 0 GetNbReadAheads clip\n", last("GetNbReadAheads"));
}

// The node "c,d" does exist in the tree, so a failure here comes from the client's own check and
// not from a server that does not know the id.
TEST_F(NodeClient, CommaIdsAreRefusedBeforeSending)
{
    const VelorinNodeId comma("c,d");
    std::vector<Info> children;
    std::string name;
    std::vector<VelorinFrameId> frames;
    std::vector<std::string> paths;
    VelorinNodeId made;
    // Pairs the name under which the service would log the request with the call that must not
    // send it.
    const std::vector<std::pair<const char*, std::function<bool()>>> refused = {
        {"GetChildren", [&] { return client.getChildren(comma, children); }},
        {"GetDisplayName", [&] { return client.getDisplayName(comma, name); }},
        {"CreateNode", [&] { return client.createNode(comma, "x", VelorinNodeInterface::TYPE_NODE, "", hd(), made); }},
        {"AllocateFrames", [&] { return client.allocateFrames(comma, 1, hd(), frames); }},
        {"GetFrames", [&] { return client.getFrames(comma, frames); }},
        {"GetFramePaths", [&] { return client.getFramePaths(comma, paths); }},
        {"SetFramePaths", [&] { return client.setFramePaths(comma, {"/a"}, hd()); }},
    };
    for (const auto& r : refused) {
        // The last error survives later calls. Without this reset the message of the previous
        // round would satisfy the check even if the current call had set none.
        client.setLastError("");
        EXPECT_FALSE(r.second()) << r.first;
        EXPECT_EQ("Invalid node id: 'c,d'.", client.lastError()) << r.first;
        EXPECT_TRUE(service.lines(r.first).empty()) << r.first;
    }
    // The Ex forms and the other methods send it.
    ASSERT_TRUE(client.getChildrenEx(comma, children));
    EXPECT_EQ("sync 0 GetChildrenEx c,d\n", last("GetChildrenEx"));
    ASSERT_TRUE(client.getDisplayNameEx(comma, name));
    EXPECT_EQ("Comma", name);
    // This method has no Ex twin and no comma check, and its positional text needs no quotes for a
    // comma, so the id goes out bare.
    ASSERT_TRUE(client.destroyNode(comma));
    EXPECT_EQ("sync 0 DestroyNode c,d\n", last("DestroyNode"));
}

TEST_F(NodeClient, TreeWalkAndEditRoundTrip)
{
    // Walk from the root with both forms.
    VelorinNodeId root;
    ASSERT_TRUE(client.getRootNode(root));
    std::vector<Info> plain;
    std::vector<Info> ex;
    ASSERT_TRUE(client.getChildren(root, plain));
    ASSERT_TRUE(client.getChildrenEx(root, ex));
    const std::vector<std::string> top{"lib=Library", "q\"x y=Odd", "c,d=Comma"};
    EXPECT_EQ(top, names(ex));
    // The plain list cannot carry an id with a comma: it splits there.
    EXPECT_EQ((std::vector<std::string>{"lib=Library", "q\"x y=Odd", "c=d"}), names(plain));
    ASSERT_TRUE(client.getChildrenEx(VelorinNodeId("lib"), ex));
    EXPECT_EQ((std::vector<std::string>{"clip=Clip A", "a b=Spaced"}), names(ex));
    VelorinNodeInterface::NodeType type = VelorinNodeInterface::TYPE_NODE;
    int ext = -1;
    ASSERT_TRUE(client.getNodeType(VelorinNodeId("clip"), type, ext));
    EXPECT_EQ(VelorinNodeInterface::TYPE_CLIP, type);
    // The node's extended type is the word "CLIP", for which the service answers 0. The node made
    // below with the extended type "8" answers 8.
    EXPECT_EQ(0, ext);

    // Create with both forms, rename, duplicate, destroy.
    VelorinNodeId a;
    VelorinNodeId b;
    ASSERT_TRUE(client.createNodeEx(VelorinNodeId("lib"), "Shot 1", VelorinNodeInterface::TYPE_CLIP, "7", "XML",
                                    "<shot/>", hd(), a));
    ASSERT_TRUE(client.createNode(VelorinNodeId("lib"), "Shot 2", VelorinNodeInterface::TYPE_CLIP, "8", hd(), b));
    // These checks are fatal because the following lines look the nodes up in the tree by the ids
    // that the server returned.
    ASSERT_TRUE(tree.has(a.id()));
    ASSERT_TRUE(tree.has(b.id()));
    EXPECT_EQ("Shot 1", tree.node(a.id()).name);
    EXPECT_EQ("<shot/>", tree.node(a.id()).metadata["XML"]);
    EXPECT_EQ("Shot 2", tree.node(b.id()).name);
    ASSERT_TRUE(client.getNodeType(b, type, ext));
    EXPECT_EQ(8, ext);
    VelorinClipFormat f;
    ASSERT_TRUE(client.getClipFormatEx(a, f));
    EXPECT_EQ(describe(hd()), describe(f));
    ASSERT_TRUE(client.getClipFormat(b, f));
    EXPECT_EQ(describe(hd()), describe(f));

    // Renaming may change the id it is given, so a copy is passed and the original is kept to
    // compare with.
    VelorinNodeId renamed = a;
    ASSERT_TRUE(client.renameNode(renamed, "Shot 1b"));
    EXPECT_STREQ(a.id(), renamed.id());
    std::string name;
    ASSERT_TRUE(client.getDisplayNameEx(a, name));
    EXPECT_EQ("Shot 1b", name);

    VelorinNodeId copy;
    ASSERT_TRUE(client.duplicateNode(VelorinNodeId("root"), VelorinNodeId("lib"), "Library copy", copy));
    ASSERT_TRUE(client.getChildrenEx(copy, ex));
    // Duplicating copies the subtree: clip, "a b" and the two shots created above make four
    // children.
    EXPECT_EQ(4u, ex.size());
    VelorinNodeId parent;
    ASSERT_TRUE(client.getParentNode(copy, parent));
    EXPECT_STREQ("root", parent.id());

    ASSERT_TRUE(client.destroyNode(VelorinNodeId("lib")));
    ASSERT_TRUE(client.getChildrenEx(root, ex));
    // Destroying lib removes its children too, but the copy is independent of it and stays, listed
    // last under the root because it was added last.
    EXPECT_EQ((std::vector<std::string>{"q\"x y=Odd", "c,d=Comma", std::string(copy.id()) + "=Library copy"}),
              names(ex));
    EXPECT_FALSE(tree.has(a.id()));

    // A node the server does not know: false, the server's text, the
    // caller's vector as it was.
    ex = {Info("kept", "k")};
    EXPECT_FALSE(client.getChildrenEx(VelorinNodeId("lib"), ex));
    EXPECT_EQ("No such node: 'lib'", client.lastError());
    EXPECT_EQ(std::vector<std::string>{"k=kept"}, names(ex));
    // A success does not clear the last error.
    ASSERT_TRUE(client.getRootNode(root));
    EXPECT_EQ("No such node: 'lib'", client.lastError());
    // The server's answer replaces the caller's id on renaming.
    service.setReply("RenameNode", "renamed-id");
    // The tree has no node with this id. The call succeeds all the same because the prepared reply
    // stands in for the service's own answer.
    VelorinNodeId other("clip-x");
    ASSERT_TRUE(client.renameNode(other, "x"));
    EXPECT_STREQ("renamed-id", other.id());
}

// Prepared replies and faults replace what the service would answer, so each reader is tested
// through its client method, along with the error text and the state of the caller's variables.
TEST_F(NodeClient, RepliesReceivedInPlaceAndMalformedReplies)
{
    // The count of 1 limits the fault to one request, so the same call made again right after gets
    // the real display name.
    service.setFault("GetDisplayName", TestService::FAULT_ERROR_REPLY, 1, "display failed");
    std::string name = "before";
    EXPECT_FALSE(client.getDisplayName(VelorinNodeId("clip"), name));
    EXPECT_EQ("display failed", client.lastError());
    ASSERT_TRUE(client.getDisplayName(VelorinNodeId("clip"), name));
    EXPECT_EQ("Clip A", name);

    service.setReply("QueryNodePlugInVersion", "3");
    int major = 1, minor = 2;
    EXPECT_FALSE(client.queryNodePlugInVersion(major, minor));
    EXPECT_EQ("Invalid plug-in version reply: '3'", client.lastError());
    EXPECT_EQ(1, major);
    EXPECT_EQ(2, minor);

    service.setReply("GetClipFormat", "1920 1080 24");
    VelorinClipFormat f = sentinel();
    EXPECT_FALSE(client.getClipFormat(VelorinNodeId("clip"), f));
    EXPECT_EQ("Invalid GetClipFormat reply", client.lastError());
    EXPECT_EQ(describe(sentinel()), describe(f));
    // The reply holds "w" and nothing else. The attributes are looked up in a fixed order, so the
    // next one, "h", is the one reported.
    service.setReply("GetClipFormatEx", attr("w", "1"));
    EXPECT_FALSE(client.getClipFormatEx(VelorinNodeId("clip"), f));
    EXPECT_EQ("Missing GetClipFormatEx parameter: h", client.lastError());

    service.setReply("CanCreateNode", "yes");
    // Starting from true shows that the answer was written. "yes" is not an error for this method:
    // the call succeeds and the answer is false.
    bool can = true;
    ASSERT_TRUE(client.canCreateNode(VelorinNodeId("lib"), "CLIP", can));
    EXPECT_FALSE(can);
    EXPECT_FALSE(client.canCreateNode(VelorinNodeId("lib"), nullptr, can));
    // The count is still 1 from the call before, so the null extended type was refused without a
    // request.
    EXPECT_EQ(1u, service.lines("CanCreateNode").size());

    service.setReply("GetNbReadAheads", "");
    int count = 9;
    ASSERT_TRUE(client.getNbReadAheads(VelorinNodeId("clip"), count));
    // An empty reply counts as success with 0, and the earlier value 9 is overwritten.
    EXPECT_EQ(0, count);
}

// Metadata is stored per node and stream name. The three texts cover what needs care on the way:
// quotes, plain words with blanks, and the line end, tab and backslash that the protocol escapes.
TEST_F(NodeClient, MetadataPerStream)
{
    const VelorinNodeId clip("clip");
    ASSERT_TRUE(client.setMetaData(clip, "XML", "<clip name=\"A\"/>"));
    ASSERT_TRUE(client.setMetaData(clip, "BLOB", "FORMAT 3 XML"));
    ASSERT_TRUE(client.setMetaData(clip, "notes", "line one\nline\ttwo \\ end"));
    std::string text;
    ASSERT_TRUE(client.getMetaData(clip, "XML", nullptr, 0, text));
    EXPECT_EQ("<clip name=\"A\"/>", text);
    // An empty filter works like the null one in the calls around it.
    ASSERT_TRUE(client.getMetaData(clip, "BLOB", "", 1, text));
    EXPECT_EQ("FORMAT 3 XML", text);
    ASSERT_TRUE(client.getMetaData(clip, "notes", nullptr, 0, text));
    EXPECT_EQ("line one\nline\ttwo \\ end", text);
    const std::map<std::string, std::string> stored = tree.node("clip").metadata;
    EXPECT_EQ(3u, stored.size());

    std::vector<std::string> streams{"old"};
    ASSERT_TRUE(client.queryMetaDataSupport(clip, streams));
    // The names come back in byte order, not in the order they were set, so capitals sort before
    // small letters. The old content of the vector is replaced.
    EXPECT_EQ((std::vector<std::string>{"BLOB", "XML", "notes"}), streams);

    // Refused before sending: a stream name that would shift the parameters,
    // a null name or text.
    const size_t sent = service.lines("SetMetaData").size();
    EXPECT_FALSE(client.setMetaData(clip, "XML other", "x"));
    EXPECT_EQ(0u, client.lastError().find("Invalid metadata stream name: 'XML other'"));
    EXPECT_FALSE(client.setMetaData(clip, nullptr, "x"));
    EXPECT_FALSE(client.setMetaData(clip, "XML", nullptr));
    // An unchanged count of logged lines shows that all three calls stopped in the client.
    EXPECT_EQ(sent, service.lines("SetMetaData").size());
    EXPECT_FALSE(client.getMetaData(clip, "X\"ML", nullptr, 0, text));
    EXPECT_TRUE(tree.node("clip").metadata.count("XML other") == 0);

    // An unknown stream is the server's failure.
    EXPECT_FALSE(client.getMetaData(clip, "missing", nullptr, 0, text));
    EXPECT_EQ("No metadata stream 'missing'", client.lastError());
}

// Allocation and listing treat the caller's vector differently: allocating adds the new frames at
// the end, while getFrames and getFramesEx replace the content.
TEST_F(NodeClient, FramesAndFramePaths)
{
    const VelorinNodeId clip("clip");
    std::vector<VelorinFrameId> frames{VelorinFrameId("mine")};
    ASSERT_TRUE(client.allocateFrames(clip, 2, hd(), frames));
    ASSERT_TRUE(client.allocateFramesEx(clip, 3, hd(), frames));
    // Allocation appends after what the vector held.
    EXPECT_EQ((std::vector<std::string>{"mine", "f1", "f2", "f3", "f4", "f5"}), ids(frames));
    ASSERT_TRUE(client.getFrames(clip, frames));
    // The listing holds the frames of both allocations, numbered on without a gap, and "mine" is
    // gone because the server does not know it.
    EXPECT_EQ((std::vector<std::string>{"f1", "f2", "f3", "f4", "f5"}), ids(frames));
    frames = {VelorinFrameId("mine")};
    ASSERT_TRUE(client.getFramesEx(clip, frames));
    EXPECT_EQ((std::vector<std::string>{"f1", "f2", "f3", "f4", "f5"}), ids(frames));

    // A clip without frames: the Ex list of count 0 is an empty list.
    ASSERT_TRUE(client.getFramesEx(VelorinNodeId("a b"), frames));
    EXPECT_TRUE(frames.empty());
    ASSERT_TRUE(client.getFrames(VelorinNodeId("a b"), frames));
    EXPECT_TRUE(frames.empty());

    // Paths are kept per host and OS type; both forms reach the same list.
    ASSERT_TRUE(client.setFramePaths(clip, {"/mnt/1.dpx", "/mnt/2.dpx"}, hd()));
    // The tree keys the paths by host name, slash and operating-system type. The key is built from
    // the local values because the client sends those.
    EXPECT_EQ((std::vector<std::string>{"/mnt/1.dpx", "/mnt/2.dpx"}), tree.node("clip").framePaths[host + "/" + std::to_string(VelorinOS::getOSType())]);
    std::vector<std::string> paths{"old"};
    ASSERT_TRUE(client.getFramePathsEx(clip, paths));
    EXPECT_EQ((std::vector<std::string>{"/mnt/1.dpx", "/mnt/2.dpx"}), paths);
    // The Ex form carries any bytes.
    ASSERT_TRUE(client.setFramePathsEx(clip, {"/x,1.dpx", "/\"q\" b.dpx", ""}, hd()));
    ASSERT_TRUE(client.getFramePathsEx(clip, paths));
    // A comma, quotes, a blank and even an empty path survive, since the lengths in the list mark
    // where each one ends.
    EXPECT_EQ((std::vector<std::string>{"/x,1.dpx", "/\"q\" b.dpx", ""}), paths);
    ASSERT_TRUE(client.setFramePathsEx(clip, {"/p/1", "/p/2"}, hd()));
    ASSERT_TRUE(client.getFramePaths(clip, paths));
    EXPECT_EQ((std::vector<std::string>{"/p/1", "/p/2"}), paths);
    // Several calls in both forms have written paths by now, yet there is one entry: setting paths
    // replaces the list for the same host and system.
    EXPECT_EQ(1u, tree.node("clip").framePaths.size());
    // Another node holds no paths for this host: both forms give none.
    ASSERT_TRUE(client.getFramePathsEx(VelorinNodeId("lib"), paths));
    EXPECT_TRUE(paths.empty());
    ASSERT_TRUE(client.getFramePaths(VelorinNodeId("lib"), paths));
    EXPECT_TRUE(paths.empty());

    // The plain form refuses what its comma list cannot carry.
    const size_t sent = service.lines("SetFramePaths").size();
    EXPECT_FALSE(client.setFramePaths(clip, {"/x,1.dpx"}, hd()));
    EXPECT_EQ(0u, client.lastError().find("Invalid frame path for this server: '/x,1.dpx'"));
    EXPECT_FALSE(client.setFramePaths(clip, {"/\"q\".dpx"}, hd()));
    EXPECT_FALSE(client.setFramePaths(clip, {"/a b.dpx"}, hd()));
    EXPECT_EQ(sent, service.lines("SetFramePaths").size());

    // A value other than the default 4 shows that the count comes from the node and is not fixed
    // in the client.
    tree.setReadAheads("clip", 6);
    int count = 0;
    ASSERT_TRUE(client.getNbReadAheads(clip, count));
    EXPECT_EQ(6, count);
}

// The service answers with damaged lists on request. The client must report them as failures and
// not pass on the part that could be read, with the children list as the exception.
TEST_F(NodeClient, MalformedListsAreFailures)
{
    const VelorinNodeId clip("clip");
    std::vector<VelorinFrameId> frames;
    ASSERT_TRUE(client.allocateFramesEx(clip, 3, hd(), frames));
    ASSERT_TRUE(client.setFramePathsEx(clip, {"/a", "/bc"}, hd()));
    const NodeTree::ListFault faults[] = {NodeTree::LIST_SHORT, NodeTree::LIST_LONG_ITEM,
                                          NodeTree::LIST_NEGATIVE_COUNT, NodeTree::LIST_NO_BLANK,
                                          NodeTree::LIST_TRAILING};
    for (NodeTree::ListFault fault : faults) {
        tree.setListFault(fault);
        frames = {VelorinFrameId("kept")};
        EXPECT_FALSE(client.getFramesEx(clip, frames)) << fault;
        EXPECT_EQ("Invalid frame list", client.lastError()) << fault;
        EXPECT_EQ(std::vector<std::string>{"kept"}, ids(frames)) << fault;

        // The damage is in the reply alone, so the server does allocate this frame although the
        // client reports a failure. A caller that repeats such a call gets further frames.
        EXPECT_FALSE(client.allocateFramesEx(clip, 1, hd(), frames)) << fault;
        EXPECT_EQ("Invalid frame list", client.lastError()) << fault;
        EXPECT_EQ(std::vector<std::string>{"kept"}, ids(frames)) << fault;

        std::vector<std::string> paths{"kept"};
        // Clears the frame list message, so that the text checked next must come from the path
        // call.
        client.setLastError("");
        EXPECT_FALSE(client.getFramePathsEx(clip, paths)) << fault;
        EXPECT_EQ("Invalid file list", client.lastError()) << fault;
        EXPECT_EQ(std::vector<std::string>{"kept"}, paths) << fault;
    }

    tree.setListFault(NodeTree::CHILD_NO_DISPL);
    std::vector<Info> children;
    EXPECT_FALSE(client.getChildrenEx(VelorinNodeId("lib"), children));
    EXPECT_EQ("Invalid children list", client.lastError());
    // As in the reader's own test, the child read before the damaged one stays in the vector
    // although the call fails.
    EXPECT_EQ(std::vector<std::string>{"clip=Clip A"}, names(children));
    tree.setListFault(NodeTree::LIST_OK);
    ASSERT_TRUE(client.getFramesEx(clip, frames));
    // Three frames were allocated at the start and one more in each of the five rounds that ended
    // in a failure, which makes eight.
    EXPECT_EQ(8u, frames.size());
}

// Linux only: the locales are made with localedef and chosen with LOCPATH.
#ifndef _WIN32
// --- display names between the locale and UTF-8 -----------------------------------------------

// Switches LC_CTYPE for the test's length (LOCPATH names where to look).
class LocaleScope {
public:
    LocaleScope(const char* name, const std::string& locpath)
    {
        // A null name asks for the current locale without changing it. The result is copied into a
        // string because later setlocale calls may overwrite the text it points to.
        saved_ = setlocale(LC_CTYPE, nullptr);
        if (!locpath.empty())
            ::setenv("LOCPATH", locpath.c_str(), 1);
        // LOCPATH has to be set by now, as it is consulted while the locale is being loaded. A
        // null result means that the locale was not available and the old one is still in force.
        ok_ = setlocale(LC_CTYPE, name) != nullptr;
    }
    ~LocaleScope()
    {
        // Puts back the previous locale when the test ends, also when it ends early through a
        // fatal check or a skip.
        setlocale(LC_CTYPE, saved_.c_str());
        ::unsetenv("LOCPATH");
    }
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_ = false;
};

// Methods differ in whether they convert display names. Those that convert turn the locale's bytes
// into UTF-8 for the server and back for the caller; the others pass the bytes through, so their
// callers see or send whatever encoding is stored.
TEST_F(NodeClient, DisplayNamesInAnEightBitLocale)
{
    VelorinTest::ScratchDir dir("velorin_node_locale");
    const std::string target = dir / "en_US.ISO-8859-1";
    const std::string command = "localedef -c -i en_US -f ISO-8859-1 " + target + " >/dev/null 2>&1";
    struct stat st;
    // Success is judged by whether the locale exists on disk, not by the exit status, since
    // localedef can report warnings and still write it. The value -1 means that the command could
    // not be started at all.
    if (std::system(command.c_str()) == -1 || ::stat(target.c_str(), &st) != 0)
        GTEST_SKIP() << "localedef could not make an ISO-8859-1 locale";
    // Declared after the directory, so the old locale is restored while the directory still
    // exists.
    LocaleScope locale("en_US.ISO-8859-1", dir.path());
    if (!locale.ok())
        GTEST_SKIP() << "the ISO-8859-1 locale could not be used";

    // The last letter is the single byte e9 in ISO-8859-1 and the two bytes c3 a9 in UTF-8, so a
    // missing or doubled conversion shows up in the comparison.
    const std::string latin = "Caf\xe9";
    const std::string utf8 = "Caf\xc3\xa9";
    // Sent converted: rename, duplicate, createNodeEx.
    VelorinNodeId clip("clip");
    ASSERT_TRUE(client.renameNode(clip, latin.c_str()));
    EXPECT_EQ(utf8, tree.node("clip").name);
    VelorinNodeId made;
    ASSERT_TRUE(client.duplicateNode(VelorinNodeId("lib"), clip, (latin + " 2").c_str(), made));
    EXPECT_EQ(utf8 + " 2", tree.node(made.id()).name);
    ASSERT_TRUE(client.createNodeEx(VelorinNodeId("lib"), latin.c_str(), VelorinNodeInterface::TYPE_NODE, "", nullptr,
                                    nullptr, hd(), made));
    EXPECT_EQ(utf8, tree.node(made.id()).name);
    // Sent unchanged: createNode.
    ASSERT_TRUE(client.createNode(VelorinNodeId("lib"), latin.c_str(), VelorinNodeInterface::TYPE_NODE, "", hd(),
                                  made));
    // The tree now holds a name that is not UTF-8, because the plain form sent the byte e9 as it
    // was.
    EXPECT_EQ(latin, tree.node(made.id()).name);

    // Received converted: getDisplayNameEx, getChildrenEx; unchanged:
    // getDisplayName, getChildren.
    std::string name;
    ASSERT_TRUE(client.getDisplayNameEx(clip, name));
    EXPECT_EQ(latin, name);
    ASSERT_TRUE(client.getDisplayName(clip, name));
    EXPECT_EQ(utf8, name);
    std::vector<Info> ex;
    std::vector<Info> plain;
    ASSERT_TRUE(client.getChildrenEx(VelorinNodeId("lib"), ex));
    ASSERT_TRUE(client.getChildren(VelorinNodeId("lib"), plain));
    // Equal sizes are required before the first entries are compared. That entry is clip, the
    // first child of lib, which was renamed above.
    ASSERT_EQ(ex.size(), plain.size());
    EXPECT_EQ(latin, ex[0].displayName());
    EXPECT_EQ(utf8, plain[0].displayName());
}

// Here the locale and the wire use the same encoding, so conversion must change nothing in either
// direction. The name includes the euro sign, three bytes in UTF-8 and absent from ISO-8859-1.
TEST_F(NodeClient, DisplayNamesInAUTF8Locale)
{
    // The empty path leaves LOCPATH unset by the scope, so the system's own locales are searched.
    LocaleScope locale("C.UTF-8", "");
    if (!locale.ok())
        GTEST_SKIP() << "C.UTF-8 is not available";
    const std::string utf8 = "Caf\xc3\xa9 \xe2\x82\xac";
    VelorinNodeId clip("clip");
    ASSERT_TRUE(client.renameNode(clip, utf8.c_str()));
    EXPECT_EQ(utf8, tree.node("clip").name);
    std::string name;
    ASSERT_TRUE(client.getDisplayNameEx(clip, name));
    EXPECT_EQ(utf8, name);
    std::vector<Info> ex;
    ASSERT_TRUE(client.getChildrenEx(VelorinNodeId("lib"), ex));
    EXPECT_EQ(utf8, ex[0].displayName());
}

#endif

} // namespace
