/*
 * Runs node operations on a remote server: each client method turns its arguments into request
 * text, sends it under a method name over the connection, and reads the reply text into the
 * caller's variables. Requests are either positional, with parameters parted by blanks, or
 * attribute streams, the usual form for the methods ending in Ex. The VelorinNodeWire functions
 * build and read these texts without touching the connection. Client methods run inside guarded,
 * which turns a thrown std::exception into a false result plus the last error. Arguments are
 * checked while the request is being prepared, so a refused one sends nothing.
 */
#include "VelorinNodeClientAPI.h"

#include "VelorinBaseInterface.h"
#include "VelorinClientConnection.h"

#include "CoException.h"
#include "rcAttrStream.h"
#include "rcParamText.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <strings.h>

using Velorin::CoException;
using Velorin::rcAttrStream;

namespace {

// 100000000 ms is 100000 seconds, nearly 28 hours. Every request gets this limit through call, so
// a slow server operation is not cut short.
const unsigned LONG_TIME_OUT_MS = 100000000;
// The largest value a 32-bit signed int holds. clipFormatStream tests against it before casting a
// frame buffer size to int.
const uint64_t LARGEST_SIGNED_SIZE = 2147483647;
// Bound, in bytes, on the metadata that readClipFormat keeps from a positional reply. A longer
// text is cut there without an error.
const size_t METADATA_LIMIT = 4095;

std::string decimal(long long v)
{
    return std::to_string(v);
}

std::string quoted(const char* text)
{
    return Velorin::rcParamStringToEscapedString(text).getEscapedString();
}

// Callers rely on this not returning: nonNull would otherwise hand back the null pointer it has
// just refused. The line number recorded is the one in here, not the caller's, so the text itself
// has to say what was wrong.
[[noreturn]] void refuse(const std::string& text)
{
    CoException(__LINE__, __FILE__).fire(text.c_str(), nullptr);
}

// Whether the text would end or shift a positional parameter.
bool needsQuoting(const char* text)
{
    // A blank would split the parameter in two, and quotes and backslashes belong to the quoting
    // itself. An empty text needs no quoting by this test.
    return strpbrk(text, " \"\\") != nullptr;
}

// The attribute stream refuses a null value: a missing text is refused here.
const char* nonNull(const char* text, const char* what)
{
    // Tested before the message is built from what, and before callers hand the text to strpbrk,
    // which must not get a null pointer.
    if (!text)
        refuse(std::string("Invalid ") + what + ": null text");
    return text;
}

// A frame path that the request would not carry as it is: a NUL byte ends
// the request line.
void checkPathBytes(const std::string& path)
{
    if (path.find('\0') != std::string::npos)
        refuse("Invalid frame path: it holds a NUL byte");
}

// --- scanning of positional replies, as "%d", "%zu", "%g" and "%s" read ---

struct Scanner {
    // The text is not copied: p points into it. The string must stay alive and unchanged while the
    // scanner is in use, and scanning ends at its first NUL byte.
    explicit Scanner(const char* text) : p(text) {}

    void skipBlanks()
    {
        while (isspace(static_cast<unsigned char>(*p)))
            ++p;
    }
    // Reads the longest decimal prefix: "12abc" gives 12 and leaves p at "abc". On failure v is
    // unchanged and p has moved past blanks only.
    bool readInt(int& v)
    {
        skipBlanks();
        char* end = nullptr;
        errno = 0;
        const long l = strtol(p, &end, 10);
        // end == p means no digits were found. The INT_MIN and INT_MAX tests matter where long is
        // wider than int: 3000000000 fits a 64-bit long but would be changed by the cast.
        if (end == p || errno == ERANGE || l < INT_MIN || l > INT_MAX)
            return false;
        v = static_cast<int>(l);
        p = end;
        return true;
    }
    bool readSize(uint64_t& v)
    {
        skipBlanks();
        // strtoull accepts a minus sign and wraps the value, so "-1" would come out as the largest
        // 64-bit number. The blanks must be skipped first, or " -1" would slip past this test.
        if (*p == '-')
            return false;
        char* end = nullptr;
        errno = 0;
        const unsigned long long l = strtoull(p, &end, 10);
        if (end == p || errno == ERANGE)
            return false;
        v = l;
        p = end;
        return true;
    }
    bool readFloat(float& v)
    {
        skipBlanks();
        char* end = nullptr;
        // Unlike the integer readers, this has no range test: a number too large for a float is
        // accepted as infinity. Only a text with no number at its start fails.
        const float f = strtof(p, &end);
        if (end == p)
            return false;
        v = f;
        p = end;
        return true;
    }
    bool readWord(std::string& v)
    {
        skipBlanks();
        const char* start = p;
        while (*p && !isspace(static_cast<unsigned char>(*p)))
            ++p;
        // Only the end of the text gives an empty word, because blanks were skipped before start
        // was taken. An empty field between two blanks is therefore not seen: the next word is
        // read in its place.
        if (p == start)
            return false;
        v.assign(start, static_cast<size_t>(p - start));
        return true;
    }

    const char* p;
};

// Digits only, at most 18 of them (no overflow).
bool parseCount(const std::string& text, size_t from, size_t to, uint64_t& value)
{
    // An empty range is refused, so a missing number is never taken for 0. The largest accepted
    // value, eighteen nines, is below the 64-bit limit, so the loop needs no overflow test.
    if (to <= from || to - from > 18)
        return false;
    uint64_t v = 0;
    for (size_t i = from; i < to; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        // For "305" v goes 3, 30, 305. Signs and blanks were refused above, which makes this
        // stricter than strtoull.
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    value = v;
    return true;
}

// An attribute-stream walker that can tell a text read to its end from one
// whose reading stopped at a malformed record.
class StreamWalker : public rcAttrStream::ConstIterator {
public:
    explicit StreamWalker(const rcAttrStream& stream) : ConstIterator(stream) {}
    // Ask this only after next() has returned false. Before that, a position short of the end just
    // means that records are still to come.
    bool atEnd() const { return pos_ >= str_.size(); }
};

} // namespace

// --- request texts -----------------------------------------------------------

namespace VelorinNodeWire {

HostDescription localHost()
{
    HostDescription host;
    host.hostName = VelorinOS::getHostName().c_str();
    host.osType = VelorinOS::getOSType();
    host.osVersion = VelorinOS::getOSVersion().c_str();
    return host;
}

// Form of an id inside a positional request. An id without a blank goes out as it is; one with a
// blank is escaped so that the server still sees a single parameter. Attribute-stream requests
// pass node.id() directly instead.
std::string idForm(const VelorinNodeId& node)
{
    const char* id = node.id();
    if (strchr(id, ' '))
        return quoted(id);
    return id;
}

// Guards the positional calls that deal in comma-separated lists or names, such as getChildren,
// getFrames and setFramePaths. The Ex counterparts of its callers do not use it, so they accept
// ids with commas.
void checkNoCommas(const VelorinNodeId& node)
{
    if (!strchr(node.id(), ','))
        return;
    char text[128];
    // snprintf keeps the message within the 128 bytes and always terminates it, so a very long id
    // appears cut in the error text.
    snprintf(text, sizeof text, "Invalid node id: '%s'.", node.id());
    CoException(42, "velorin/src/client/api/VelorinNodeClientAPI").fire(text, nullptr);
}

std::string clipFormatText(const VelorinClipFormat& f)
{
    char numbers[256];
    std::string text;
    // Four ints, a 64-bit size and two %g numbers take fewer than 100 characters, well within the
    // buffer. %g keeps six significant digits, so a rate of 23.976024 is sent as 23.976. The order
    // of the fields is the format: readClipFormat reads them back in the same order.
    snprintf(numbers, sizeof numbers, "%d %d %d %d %llu %g %g ", f.width(), f.height(), f.bitsPerPixel(),
             f.numChannels(), static_cast<unsigned long long>(f.frameBufferSize()),
             static_cast<double>(f.pixelRatio()), static_cast<double>(f.frameRate()));
    text += numbers;
    text += f.formatTag();
    text += ' ';
    text += decimal(f.scanFormat());
    text += ' ';
    text += f.metaDataTag();
    text += ' ';
    // The metadata is free text and may hold blanks, so it is escaped and comes last. The two tags
    // go out bare, since the reader takes each of them as one word.
    text += quoted(f.metaData());
    return text;
}

std::string clipFormatStream(const VelorinClipFormat& f)
{
    rcAttrStream s;
    s.addIntValue("w", f.width());
    s.addIntValue("h", f.height());
    s.addIntValue("bpp", f.bitsPerPixel());
    s.addIntValue("nch", f.numChannels());
    // Exactly one of "sz" and "szu" is written. 2147483647 still goes out as the int "sz";
    // 2147483648 would turn negative in an int and goes out as "szu". readClipFormatEx accepts
    // either.
    if (f.frameBufferSize() <= LARGEST_SIGNED_SIZE)
        s.addIntValue("sz", static_cast<int>(f.frameBufferSize()));
    else
        s.addUInt64Value("szu", f.frameBufferSize());
    s.addFloatValue("asp", f.pixelRatio());
    s.addFloatValue("rate", f.frameRate());
    s.addStringValue("fmt", f.formatTag());
    s.addIntValue("scan", f.scanFormat());
    s.addStringValue("metag", f.metaDataTag());
    s.addStringValue("meta", f.metaData());
    // The colour space travels only in this form; the positional text has no field for it.
    s.addStringValue("cs", f.colourSpace());
    return s.getStreamStr();
}

// Count, then each item as its length, a blank and its bytes, with nothing between items: {"a b",
// "c"} becomes "2 3 a b1 c", and an empty list "0 ". As the lengths tell where items end, they may
// hold blanks, commas or digits. readAttrList is the inverse.
std::string attrListText(const std::vector<std::string>& items)
{
    std::string text = decimal(static_cast<long long>(items.size()));
    text += ' ';
    for (const std::string& item : items) {
        text += decimal(static_cast<long long>(item.size()));
        text += ' ';
        text += item;
    }
    return text;
}

std::string createNodeParams(const VelorinNodeId& parent, const char* displayName, NodeType type,
                             const char* extendedType, const VelorinClipFormat& format)
{
    std::string text = idForm(parent);
    text += ' ';
    text += quoted(displayName);
    text += ' ';
    text += decimal(type);
    text += ' ';
    // A null extended type becomes an empty field, which leaves two blanks in a row. Both blanks
    // must stay, because the parameters are told apart by position.
    text += extendedType ? extendedType : "";
    text += ' ';
    text += clipFormatText(format);
    return text;
}

// Expects the display name already in UTF-8; createNodeEx converts it. The extended type, stream
// and metadata are left out when null or empty, which a stream of named values allows and the
// positional form does not.
std::string createNodeExParams(const VelorinNodeId& parent, const std::string& displayNameUTF8, NodeType type,
                               const char* extendedType, const char* stream, const char* metaData,
                               const VelorinClipFormat& format)
{
    rcAttrStream s;
    s.addStringValue("Parent", parent.id());
    s.addStringValue("Displ", displayNameUTF8.c_str());
    s.addIntValue("Type", type);
    if (extendedType && *extendedType)
        s.addStringValue("ExType", extendedType);
    // The format is a complete attribute stream of its own, nested as the text of one value.
    s.addStringValue("Fmt", clipFormatStream(format).c_str());
    if (stream && *stream)
        s.addStringValue("Stream", stream);
    if (metaData && *metaData)
        s.addStringValue("Meta", quoted(metaData).c_str());
    return s.getStreamStr();
}

// The stream name is sent bare as a positional parameter, so a character that would need quoting
// is refused rather than escaped. An empty name passes.
static void checkStreamName(const char* streamName)
{
    if (needsQuoting(streamName))
        refuse(std::string("Invalid metadata stream name: '") + streamName +
               "' (a blank, a double quote or a backslash is not allowed)");
}

std::string setMetaDataParams(const VelorinNodeId& node, const char* streamName, const char* metaData)
{
    // The null tests must come first: checkStreamName runs strpbrk on the name.
    nonNull(streamName, "metadata stream name");
    nonNull(metaData, "metadata");
    checkStreamName(streamName);
    std::string text = idForm(node);
    text += ' ';
    text += streamName;
    text += ' ';
    text += quoted(metaData);
    return text;
}

// Null is allowed for the stream name and the filter, and gives an empty field. For node "n1",
// both null and depth 0, the text is "n1", three blanks and "0": the blanks still mark the places
// of the missing fields.
std::string getMetaDataParams(const VelorinNodeId& node, const char* streamName, const char* filter, int depth)
{
    const char* stream = streamName ? streamName : "";
    checkStreamName(stream);
    std::string text = idForm(node);
    text += ' ';
    text += stream;
    text += ' ';
    // The filter, unlike the stream name, may hold any text: it is escaped when it has a blank,
    // quote or backslash, and goes out bare otherwise.
    if (filter)
        text += needsQuoting(filter) ? quoted(filter) : std::string(filter);
    text += ' ';
    text += decimal(depth);
    return text;
}

std::string allocateFramesParams(const VelorinNodeId& node, int numFrames, const VelorinClipFormat& format)
{
    std::string text = idForm(node);
    text += ' ';
    text += decimal(numFrames);
    text += ' ';
    text += clipFormatText(format);
    return text;
}

std::string allocateFramesExParams(const VelorinNodeId& node, int numFrames, const VelorinClipFormat& format)
{
    rcAttrStream s;
    s.addStringValue("Node", node.id());
    s.addIntValue("NumFrames", numFrames);
    s.addStringValue("Fmt", clipFormatStream(format).c_str());
    return s.getStreamStr();
}

std::string getFramePathsParams(const VelorinNodeId& node, const HostDescription& host)
{
    std::string text = idForm(node);
    text += ' ';
    text += host.hostName;
    text += ' ';
    text += decimal(host.osType);
    text += " \"";
    text += host.osVersion;
    text += '"';
    return text;
}

std::string getFramePathsExParams(const VelorinNodeId& node, const HostDescription& host)
{
    rcAttrStream s;
    s.addStringValue("Parent", node.id());
    s.addStringValue("HostName", host.hostName.c_str());
    s.addIntValue("OSType", host.osType);
    s.addStringValue("OSVersion", host.osVersion.c_str());
    return s.getStreamStr();
}

std::string setFramePathsParams(const VelorinNodeId& node, const std::vector<std::string>& paths,
                                const HostDescription& host, const VelorinClipFormat& format)
{
    std::string text = idForm(node);
    text += ' ';
    for (size_t i = 0; i < paths.size(); ++i) {
        checkPathBytes(paths[i]);
        // Commas part the paths and blanks part the parameters, and paths are written without
        // quoting, so a path with any of these characters has no valid form here. setFramePathsEx
        // carries such paths.
        if (paths[i].find_first_of(",\" ") != std::string::npos)
            refuse("Invalid frame path for this server: '" + paths[i] +
                   "' (a comma, a double quote or a blank is not allowed)");
        if (i)
            text += ',';
        text += paths[i];
    }
    text += ' ';
    text += host.hostName;
    text += ' ';
    text += decimal(host.osType);
    text += ' ';
    text += host.osVersion;
    text += ' ';
    text += clipFormatText(format);
    return text;
}

std::string setFramePathsExParams(const VelorinNodeId& node, const std::vector<std::string>& paths,
                                  const HostDescription& host, const VelorinClipFormat& format)
{
    // This has to run before the stream is built. The list is passed on through c_str(), so a NUL
    // byte in a path would cut it short and its count and lengths would no longer match the bytes
    // that follow.
    for (const std::string& path : paths)
        checkPathBytes(path);
    rcAttrStream s;
    s.addStringValue("Parent", node.id());
    s.addStringValue("Paths", attrListText(paths).c_str());
    s.addStringValue("HostName", host.hostName.c_str());
    s.addIntValue("OSType", host.osType);
    s.addStringValue("OSVersion", host.osVersion.c_str());
    s.addStringValue("Fmt", clipFormatStream(format).c_str());
    return s.getStreamStr();
}

// --- reply readers -------------------------------------------------------------

void readChildren(const std::string& reply, std::vector<NodeInfo>& children)
{
    std::string id;
    bool haveId = false;
    size_t start = 0;
    // Runs one step past the last character so that the end of the reply closes the last piece,
    // just as a comma would.
    for (size_t i = 0; i <= reply.size(); ++i) {
        if (i < reply.size() && reply[i] != ',')
            continue;
        std::string piece = reply.substr(start, i - start);
        start = i + 1;
        // Pieces alternate between id and name: "n1,Clips,n2,Reels" gives Clips with id n1 and
        // Reels with id n2. An id left without a name is dropped, so an empty reply, read as one
        // empty id, adds no child.
        if (!haveId) {
            id.swap(piece);
            haveId = true;
        } else {
            children.emplace_back(piece, id);
            haveId = false;
        }
    }
}

// The reply is an attribute stream with one record per child; each value is itself a stream
// holding "Id" and "Displ". Children are appended as they are read, so after a false result the
// list still holds those that came before the bad entry.
bool readChildrenEx(const std::string& reply, std::vector<NodeInfo>& children, std::string& error)
{
    // An empty reply means a node without children, not an error.
    if (reply.empty())
        return true;
    const rcAttrStream stream(reply);
    StreamWalker walker(stream);
    uint64_t nameStart, nameLen, valueStart, valueLen;
    while (walker.next(nameStart, nameLen, valueStart, valueLen)) {
        const rcAttrStream entry(walker.getData().substr(valueStart, valueLen));
        std::string id;
        std::string name;
        if (!entry.getStringValue("Id", id) || !entry.getStringValue("Displ", name)) {
            error = "Invalid children list";
            return false;
        }
        // Names arrive in UTF-8, while the caller works in the locale's encoding. The id is kept
        // byte for byte, since it is sent back in later requests.
        VelorinBaseInterface::utf8ToLocale(name);
        children.emplace_back(name, id);
    }
    // next() also returns false at a malformed record. Without this test a damaged reply would
    // pass for a shorter but complete list.
    if (!walker.atEnd()) {
        error = "Invalid children list";
        return false;
    }
    return true;
}

void readNodeType(const std::string& reply, NodeType& type, int& extendedType)
{
    Scanner scan(reply.c_str());
    int t = 0;
    if (!scan.readInt(t)) {
        // With no number in the reply, the node counts as a plain TYPE_NODE and extendedType keeps
        // the caller's value.
        type = VelorinNodeInterface::TYPE_NODE;
        return;
    }
    // Numbers outside the enum fall back to TYPE_NODE instead of being cast. The extended type is
    // still read after that: "-1 3" gives TYPE_NODE and 3.
    type = t >= 0 && t < VelorinNodeInterface::NUM_TYPES ? static_cast<NodeType>(t) : VelorinNodeInterface::TYPE_NODE;
    int ext = 0;
    if (scan.readInt(ext))
        extendedType = ext;
}

// Reads everything into locals first, so a false result leaves format untouched. On success the
// colour space of format also keeps its old value, because this reply has none.
bool readClipFormat(const std::string& reply, VelorinClipFormat& format, std::string& error)
{
    Scanner scan(reply.c_str());
    int width = 0, height = 0, bpp = 0, channels = 0, scanFormat = 0;
    uint64_t size = 0;
    float ratio = 0, rate = 0;
    std::string formatTag, metaDataTag, metaData;
    if (!scan.readInt(width) || !scan.readInt(height) || !scan.readInt(bpp) || !scan.readInt(channels) ||
        !scan.readSize(size) || !scan.readFloat(ratio) || !scan.readFloat(rate) || !scan.readWord(formatTag) ||
        !scan.readInt(scanFormat) || scanFormat < VelorinClipFormat::SCAN_FORMAT_UNKNOWN ||
        scanFormat > VelorinClipFormat::SCAN_FORMAT_PROGRESSIVE) {
        error = "Invalid GetClipFormat reply";
        return false;
    }
    // The tag and the metadata are optional: a reply that ends after the scan format is valid and
    // sets both to empty texts.
    if (scan.readWord(metaDataTag)) {
        scan.skipBlanks();
        // Metadata may contain blanks, so it is the whole rest of the reply and not one word. It
        // is stored as received, without undoing any escaping.
        metaData.assign(scan.p, strnlen(scan.p, METADATA_LIMIT));
    }
    format.setWidth(width);
    format.setHeight(height);
    format.setBitsPerPixel(bpp);
    format.setNumChannels(channels);
    format.setFrameBufferSize(size);
    format.setPixelRatio(ratio);
    format.setFrameRate(rate);
    format.setFormatTag(formatTag.c_str());
    format.setScanFormat(static_cast<VelorinClipFormat::ScanFormat>(scanFormat));
    format.setMetaDataTag(metaDataTag.c_str());
    format.setMetaData(metaData.c_str());
    return true;
}

// Every named value is required except that either "szu" or "sz" will do, and the first one
// missing is named in the error. As in readClipFormat, format is written only after all checks
// have passed.
bool readClipFormatEx(const std::string& reply, VelorinClipFormat& format, std::string& error)
{
    const rcAttrStream s(reply);
    const char* missing = nullptr;
    int width = 0, height = 0, bpp = 0, channels = 0, scanFormat = 0, size = 0;
    uint64_t sizeU = 0;
    float ratio = 0, rate = 0;
    std::string formatTag, metaDataTag, metaData, colourSpace;
    // Looked up first because it decides whether "sz" is needed at all. When both are present,
    // "szu" wins and "sz" is not read.
    const bool haveSizeU = s.getUInt64Value("szu", sizeU);
    if (!s.getIntValue("w", width))
        missing = "w";
    else if (!s.getIntValue("h", height))
        missing = "h";
    else if (!s.getIntValue("bpp", bpp))
        missing = "bpp";
    else if (!s.getIntValue("nch", channels))
        missing = "nch";
    else if (!haveSizeU && !s.getIntValue("sz", size))
        missing = "sz";
    else if (!s.getFloatValue("asp", ratio))
        missing = "asp";
    else if (!s.getFloatValue("rate", rate))
        missing = "rate";
    else if (!s.getStringValue("fmt", formatTag))
        missing = "fmt";
    else if (!s.getIntValue("scan", scanFormat))
        missing = "scan";
    else if (!s.getStringValue("metag", metaDataTag))
        missing = "metag";
    else if (!s.getStringValue("meta", metaData))
        missing = "meta";
    else if (!s.getStringValue("cs", colourSpace))
        missing = "cs";
    if (missing) {
        error = std::string("Missing GetClipFormatEx parameter: ") + missing;
        return false;
    }
    // The cast turns a negative number into a very large one, so a single comparison refuses
    // values both below and above the enum's range.
    if (static_cast<unsigned>(scanFormat) > VelorinClipFormat::SCAN_FORMAT_PROGRESSIVE) {
        error = "GetClipFormatEx: Invalid scan format";
        return false;
    }
    if (!haveSizeU && size < 0) {
        error = "GetClipFormatEx: Invalid frame buffer size";
        return false;
    }
    format.setWidth(width);
    format.setHeight(height);
    format.setBitsPerPixel(bpp);
    format.setNumChannels(channels);
    format.setFrameBufferSize(haveSizeU ? sizeU : static_cast<uint64_t>(size));
    format.setPixelRatio(ratio);
    format.setFrameRate(rate);
    format.setFormatTag(formatTag.c_str());
    format.setScanFormat(static_cast<VelorinClipFormat::ScanFormat>(scanFormat));
    format.setMetaDataTag(metaDataTag.c_str());
    format.setMetaData(metaData.c_str());
    format.setColourSpace(colourSpace.c_str());
    return true;
}

// Inverse of attrListText. For "2 3 a b1 c" the count is 2; length 3 takes "a b", then length 1
// takes "c", and the position ends exactly at the end of the text. An empty reply is an error
// here: an empty list is "0 ".
bool readAttrList(const std::string& reply, std::vector<std::string>& items)
{
    const size_t blank = reply.find(' ');
    uint64_t count = 0;
    if (blank == std::string::npos || !parseCount(reply, 0, blank, count))
        return false;
    size_t pos = blank + 1;
    // Every item takes at least two bytes ("0 "): a larger count lies.
    if (count > (reply.size() - pos) / 2)
        return false;
    std::vector<std::string> out;
    // Reserving is reasonable only because the count was just checked against the reply's size;
    // otherwise a short reply could ask for a huge allocation.
    out.reserve(static_cast<size_t>(count));
    while (out.size() < count) {
        const size_t lengthEnd = reply.find(' ', pos);
        uint64_t length = 0;
        if (lengthEnd == std::string::npos || !parseCount(reply, pos, lengthEnd, length))
            return false;
        const size_t start = lengthEnd + 1;
        // Written as a subtraction so that a huge length cannot overflow a sum. start is never
        // beyond the end, because lengthEnd is the position of a blank inside the reply.
        if (length > reply.size() - start)
            return false;
        out.emplace_back(reply, start, static_cast<size_t>(length));
        pos = start + static_cast<size_t>(length);
    }
    // Bytes after the last item mean that the count or a length was wrong, so the whole reply is
    // refused. items is replaced only once everything has matched.
    if (pos != reply.size())
        return false;
    items.swap(out);
    return true;
}

// Appends to items and does not clear it; callers that want a fresh list clear it or pass an empty
// one. Returning early on an empty reply leaves the list as it was.
void readCommaList(const std::string& reply, std::vector<std::string>& items)
{
    if (reply.empty())
        return;
    VelorinTokenizer tokens(reply.c_str(), ',');
    while (const char* token = tokens.getNext())
        items.emplace_back(token);
}

bool readCanCreate(const std::string& reply)
{
    // The case of the letters does not matter, but the whole reply must match: an empty reply or
    // "TRUE " with a trailing blank counts as no.
    return strcasecmp(reply.c_str(), "TRUE") == 0;
}

// Expects two integers parted by blanks. "3 1" gives 3 and 1, while "3.1" fails, since the second
// read starts at the point. Both outputs are set together or not at all.
bool readVersion(const std::string& reply, int& major, int& minor)
{
    Scanner scan(reply.c_str());
    int a = 0, b = 0;
    if (!scan.readInt(a) || !scan.readInt(b))
        return false;
    major = a;
    minor = b;
    return true;
}

// Cannot report an error: a reply without a leading number gives 0. Values beyond int are held at
// its limits, which matters where long is wider.
int readReadAheads(const std::string& reply)
{
    errno = 0;
    const long v = strtol(reply.c_str(), nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

} // namespace VelorinNodeWire

// --- the client ------------------------------------------------------------------

using namespace VelorinNodeWire;

VelorinNodeClientAPI::VelorinNodeClientAPI(VelorinClientConnection& conn) : conn_(conn) {}

VelorinNodeClientAPI::~VelorinNodeClientAPI() {}

// Wrapper for the client methods. The body's own false passes through unchanged, so a body that
// returns false has to set the last error itself. Exceptions not derived from std::exception are
// not caught.
template <class Body>
static bool guarded(VelorinNodeInterface& client, Body body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        client.setLastError(e.what());
        return false;
    }
}

// Its result is true whenever callMethod returns, so callers may ignore it; a failure has to leave
// as an exception. For that reason it belongs inside a guarded body. A NUL byte in params would
// end the request text early.
bool VelorinNodeClientAPI::call(const char* method, const std::string& params, std::string& reply)
{
    conn_.callMethod(method, params.c_str(), true, reply, LONG_TIME_OUT_MS);
    return true;
}

// The whole reply becomes the node's id, without any check of its form. If the call throws, node
// keeps its previous id.
bool VelorinNodeClientAPI::callForId(const char* method, const std::string& params, VelorinNodeId& node)
{
    std::string reply;
    call(method, params, reply);
    node.setId(reply.c_str());
    return true;
}

// A reply read by read; what read objects to is the call's last error.
template <class Value>
static bool readReply(VelorinNodeInterface& client, bool (*read)(const std::string&, Value&, std::string&),
                      const std::string& reply, Value& value)
{
    std::string error;
    if (!read(reply, value, error)) {
        client.setLastError(error);
        return false;
    }
    return true;
}

// items is changed only when the entire reply is well formed. invalidText becomes the last error
// when it is not.
bool VelorinNodeClientAPI::callForList(const char* method, const std::string& params,
                                       std::vector<std::string>& items, const char* invalidText)
{
    std::string reply;
    call(method, params, reply);
    if (!readAttrList(reply, items)) {
        setLastError(invalidText);
        return false;
    }
    return true;
}

bool VelorinNodeClientAPI::getRootNode(VelorinNodeId& node)
{
    return guarded(*this, [&] { return callForId("GetRootNode", std::string(), node); });
}

bool VelorinNodeClientAPI::getParentNode(const VelorinNodeId& node, VelorinNodeId& parent)
{
    return guarded(*this, [&] {
        rcAttrStream s;
        s.addStringValue("Node", node.id());
        return callForId("GetParentNode", s.getStreamStr(), parent);
    });
}

bool VelorinNodeClientAPI::canCreateNode(const VelorinNodeId& parentNode, const char* extendedType, bool& canCreate)
{
    return guarded(*this, [&] {
        rcAttrStream s;
        s.addStringValue("Node", parentNode.id());
        // A null extended type is refused while the request is being built, so nothing is sent and
        // canCreate stays as it was.
        s.addStringValue("ExtendedType", nonNull(extendedType, "extended type"));
        std::string reply;
        call("CanCreateNode", s.getStreamStr(), reply);
        canCreate = readCanCreate(reply);
        return true;
    });
}

// node is both input and output: its old id is written into the request before callForId replaces
// it with the id in the reply. Copies of the old id held elsewhere are not updated.
bool VelorinNodeClientAPI::renameNode(VelorinNodeId& node, const char* displayName)
{
    return guarded(*this, [&] {
        rcAttrStream s;
        s.addStringValue("Node", node.id());
        s.addStringValue("Displ", VelorinBaseInterface::localeToUTF8(displayName).c_str());
        return callForId("RenameNode", s.getStreamStr(), node);
    });
}

bool VelorinNodeClientAPI::duplicateNode(const VelorinNodeId& parentNode, const VelorinNodeId& dupeNode,
                                         const char* displayName, VelorinNodeId& newChild)
{
    return guarded(*this, [&] {
        rcAttrStream s;
        s.addStringValue("ParentNodeId", parentNode.id());
        s.addStringValue("DupeNodeId", dupeNode.id());
        s.addStringValue("DisplayName", VelorinBaseInterface::localeToUTF8(displayName).c_str());
        return callForId("DuplicateNode", s.getStreamStr(), newChild);
    });
}

bool VelorinNodeClientAPI::destroyNode(const VelorinNodeId& node)
{
    return guarded(*this, [&] {
        std::string reply;
        return call("DestroyNode", idForm(node), reply);
    });
}

bool VelorinNodeClientAPI::getChildren(const VelorinNodeId& node, std::vector<NodeInfo>& children)
{
    return guarded(*this, [&] {
        // The id is checked before the request, and children is cleared only after the reply is
        // in, so a failed call leaves the caller's list intact.
        checkNoCommas(node);
        std::string reply;
        call("GetChildren", idForm(node), reply);
        children.clear();
        readChildren(reply, children);
        return true;
    });
}

bool VelorinNodeClientAPI::getChildrenEx(const VelorinNodeId& node, std::vector<NodeInfo>& children)
{
    return guarded(*this, [&] {
        std::string reply;
        // The id is the entire parameter text here, so it is sent as it is, without the escaping
        // that idForm applies to ids with blanks.
        call("GetChildrenEx", node.id(), reply);
        children.clear();
        // The list has already been cleared, so on a malformed reply the caller is left with the
        // children read up to that point, not with the old ones.
        return readReply(*this, readChildrenEx, reply, children);
    });
}

bool VelorinNodeClientAPI::getNodeType(const VelorinNodeId& node, NodeType& type, int& extendedType)
{
    return guarded(*this, [&] {
        std::string reply;
        call("GetNodeType", idForm(node), reply);
        readNodeType(reply, type, extendedType);
        return true;
    });
}

bool VelorinNodeClientAPI::getNodeTypeStr(const VelorinNodeId& node, std::string& type)
{
    return guarded(*this, [&] { return call("GetNodeTypeStr", idForm(node), type); });
}

bool VelorinNodeClientAPI::getDisplayName(const VelorinNodeId& node, std::string& name)
{
    return guarded(*this, [&] {
        checkNoCommas(node);
        return call("GetDisplayName", idForm(node), name);
    });
}

bool VelorinNodeClientAPI::getDisplayNameEx(const VelorinNodeId& node, std::string& name)
{
    return guarded(*this, [&] {
        call("GetDisplayNameEx", node.id(), name);
        VelorinBaseInterface::utf8ToLocale(name);
        return true;
    });
}

bool VelorinNodeClientAPI::getStorageId(std::string& id)
{
    return guarded(*this, [&] { return call("GetStorageId", std::string(), id); });
}

bool VelorinNodeClientAPI::queryNodePlugInVendor(std::string& vendor)
{
    return guarded(*this, [&] { return call("QueryNodePlugInVendor", std::string(), vendor); });
}

bool VelorinNodeClientAPI::queryNodePlugInProduct(std::string& product)
{
    return guarded(*this, [&] { return call("QueryNodePlugInProduct", std::string(), product); });
}

// A reply that is not two numbers is quoted in the last error, and major and minor stay unchanged.
bool VelorinNodeClientAPI::queryNodePlugInVersion(int& major, int& minor)
{
    return guarded(*this, [&] {
        std::string reply;
        call("QueryNodePlugInVersion", std::string(), reply);
        if (!readVersion(reply, major, minor)) {
            setLastError("Invalid plug-in version reply: '" + reply + "'");
            return false;
        }
        return true;
    });
}

// --- clip formats, node creation, metadata ---------------------------------------

bool VelorinNodeClientAPI::getClipFormat(const VelorinNodeId& node, VelorinClipFormat& format)
{
    return guarded(*this, [&] {
        std::string reply;
        call("GetClipFormat", idForm(node), reply);
        return readReply(*this, readClipFormat, reply, format);
    });
}

bool VelorinNodeClientAPI::getClipFormatEx(const VelorinNodeId& node, VelorinClipFormat& format)
{
    return guarded(*this, [&] {
        std::string reply;
        call("GetClipFormatEx", idForm(node), reply);
        return readReply(*this, readClipFormatEx, reply, format);
    });
}

bool VelorinNodeClientAPI::createNode(const VelorinNodeId& parentNode, const char* displayName, NodeType type,
                                      const char* extendedType, const VelorinClipFormat& format,
                                      VelorinNodeId& newChild)
{
    return guarded(*this, [&] {
        // Building the text comes before the comma check, but both precede the call, so a refused
        // id still creates nothing. The display name is sent without conversion; createNodeEx is
        // the one that turns it into UTF-8.
        const std::string params = createNodeParams(parentNode, displayName, type, extendedType, format);
        checkNoCommas(parentNode);
        return callForId("CreateNode", params, newChild);
    });
}

bool VelorinNodeClientAPI::createNodeEx(const VelorinNodeId& parentNode, const char* displayName, NodeType type,
                                        const char* extendedType, const char* stream, const char* metaData,
                                        const VelorinClipFormat& format, VelorinNodeId& newChild)
{
    return guarded(*this, [&] {
        const std::string params =
            createNodeExParams(parentNode, VelorinBaseInterface::localeToUTF8(displayName), type, extendedType,
                               stream, metaData, format);
        return callForId("CreateNodeEx", params, newChild);
    });
}

bool VelorinNodeClientAPI::setMetaData(const VelorinNodeId& node, const char* streamName, const char* metaData)
{
    return guarded(*this, [&] {
        std::string reply;
        return call("SetMetaData", setMetaDataParams(node, streamName, metaData), reply);
    });
}

bool VelorinNodeClientAPI::getMetaData(const VelorinNodeId& node, const char* streamName, const char* filter,
                                       int depth, std::string& metaData)
{
    return guarded(*this, [&] {
        return call("GetMetaData", getMetaDataParams(node, streamName, filter, depth), metaData);
    });
}

bool VelorinNodeClientAPI::queryMetaDataSupport(const VelorinNodeId& node, std::vector<std::string>& availStreams)
{
    return guarded(*this, [&] {
        std::string reply;
        call("QueryMetaDataSupport", idForm(node), reply);
        // readCommaList only appends, so the old entries must go first. An empty reply then means
        // that no stream is available.
        availStreams.clear();
        readCommaList(reply, availStreams);
        return true;
    });
}

bool VelorinNodeClientAPI::getStreamId(const VelorinNodeId& node, VelorinStr& streamId)
{
    return guarded(*this, [&] {
        std::string reply;
        call("GetStreamId", idForm(node), reply);
        streamId = reply.c_str();
        return true;
    });
}

// --- frames and frame paths ----------------------------------------------------------

static void appendFrameIds(const std::vector<std::string>& ids, std::vector<VelorinFrameId>& frames)
{
    // Adds to the end of frames. The allocate methods use this to extend the caller's list, while
    // the get methods clear the list first and so replace it.
    frames.reserve(frames.size() + ids.size());
    for (const std::string& id : ids)
        frames.emplace_back(id.c_str());
}

bool VelorinNodeClientAPI::allocateFrames(const VelorinNodeId& node, int numFrames, const VelorinClipFormat& format,
                                          std::vector<VelorinFrameId>& frames)
{
    return guarded(*this, [&] {
        const std::string params = allocateFramesParams(node, numFrames, format);
        checkNoCommas(node);
        std::string reply;
        call("AllocateFrames", params, reply);
        // The ids go through a local list because the reply gives texts and the caller wants
        // VelorinFrameId objects. Frames already in the caller's list are kept.
        std::vector<std::string> ids;
        readCommaList(reply, ids);
        appendFrameIds(ids, frames);
        return true;
    });
}

bool VelorinNodeClientAPI::allocateFramesEx(const VelorinNodeId& node, int numFrames,
                                            const VelorinClipFormat& format, std::vector<VelorinFrameId>& frames)
{
    return guarded(*this, [&] {
        std::vector<std::string> ids;
        // callForList has already set the last error when it returns false, so the body only
        // passes the result on. The caller's list is then untouched.
        if (!callForList("AllocateFramesEx", allocateFramesExParams(node, numFrames, format), ids,
                         "Invalid frame list"))
            return false;
        appendFrameIds(ids, frames);
        return true;
    });
}

bool VelorinNodeClientAPI::getFrames(const VelorinNodeId& node, std::vector<VelorinFrameId>& frameIdList)
{
    return guarded(*this, [&] {
        checkNoCommas(node);
        std::string reply;
        call("GetFrames", idForm(node), reply);
        std::vector<std::string> ids;
        readCommaList(reply, ids);
        frameIdList.clear();
        appendFrameIds(ids, frameIdList);
        return true;
    });
}

bool VelorinNodeClientAPI::getFramesEx(const VelorinNodeId& node, std::vector<VelorinFrameId>& frameIdList)
{
    return guarded(*this, [&] {
        rcAttrStream s;
        s.addStringValue("Node", node.id());
        std::vector<std::string> ids;
        if (!callForList("GetFramesEx", s.getStreamStr(), ids, "Invalid frame list"))
            return false;
        // Cleared only after the reply has been read in full, so an invalid one leaves the
        // previous frames in place.
        frameIdList.clear();
        appendFrameIds(ids, frameIdList);
        return true;
    });
}

bool VelorinNodeClientAPI::getFramePaths(const VelorinNodeId& node, std::vector<std::string>& paths)
{
    return guarded(*this, [&] {
        // The request describes this machine as well as the node: host name, OS type and OS
        // version go along with the id.
        const std::string params = getFramePathsParams(node, localHost());
        checkNoCommas(node);
        std::string reply;
        call("GetFramePaths", params, reply);
        paths.clear();
        readCommaList(reply, paths);
        return true;
    });
}

bool VelorinNodeClientAPI::getFramePathsEx(const VelorinNodeId& node, std::vector<std::string>& paths)
{
    return guarded(*this, [&] {
        std::vector<std::string> list;
        if (!callForList("GetFramePathsEx", getFramePathsExParams(node, localHost()), list, "Invalid file list"))
            return false;
        // A separate list receives the reply, and the swap replaces the caller's paths only on
        // success. An empty list from the server therefore clears them, while an error does not.
        paths.swap(list);
        return true;
    });
}

bool VelorinNodeClientAPI::setFramePaths(const VelorinNodeId& node, const std::vector<std::string>& paths,
                                         const VelorinClipFormat& format)
{
    return guarded(*this, [&] {
        // Path checks run while this text is built, ahead of the id check. With both a bad path
        // and a comma in the id, the last error names the path.
        const std::string params = setFramePathsParams(node, paths, localHost(), format);
        checkNoCommas(node);
        std::string reply;
        return call("SetFramePaths", params, reply);
    });
}

bool VelorinNodeClientAPI::setFramePathsEx(const VelorinNodeId& node, const std::vector<std::string>& paths,
                                           const VelorinClipFormat& format)
{
    return guarded(*this, [&] {
        std::string reply;
        // Paths with commas, blanks or quotes are accepted here, as each travels with its length;
        // only a NUL byte is refused. The reply is not examined.
        return call("SetFramePathsEx", setFramePathsExParams(node, paths, localHost(), format), reply);
    });
}

bool VelorinNodeClientAPI::getNbReadAheads(const VelorinNodeId& node, int& nbReadAhead)
{
    return guarded(*this, [&] {
        std::string reply;
        call("GetNbReadAheads", idForm(node), reply);
        // A reply that is not a number gives 0 and still counts as success; only a failed call
        // returns false.
        nbReadAhead = readReadAheads(reply);
        return true;
    });
}
