/*
 * Keeps named values in one string and finds, adds, removes and compares them by reading that
 * string. A record is the name, a blank, the value's length in decimal, a blank and that many
 * bytes, with nothing before the next record. Iterators hold their own copy of the text and a
 * cursor; the stream looks values up through its member it_, which must be reset after each change
 * to stream_. A search runs from the cursor and wraps round, so reading values in their written
 * order stays cheap. A miss from the cursor onwards in a longer text builds a sorted index, which
 * serves later searches until the next reset.
 */
#include "rcAttrStream.h"

#include "CoMsg.h"
#include "macros.h"
#include "rcTextNumbers.h"
#include "stringUtil.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

namespace Velorin {

// The readable records of a text, sorted by the hash of their name, then by
// name, then by position: the records of one name lie side by side in text
// order. Names that share a hash are told apart by their bytes, so a text
// crafted for collisions costs comparisons, never more than O(n log n).
// An entry holds only the hash and where the record starts (the rest is
// read again from the text): a record takes 4 bytes at least, so the index
// of a text never takes more than twice the text, whatever a peer sends.
struct rcAttrIndex {
    struct Entry {
        uint32_t hash;
        // Offset into the text the index was built from; with any other text it is meaningless.
        uint32_t nameStart;
    };
    std::vector<Entry> entries;
};
static_assert(sizeof(rcAttrIndex::Entry) == 8, "an index entry takes twice the smallest record");

namespace {

// Texts shorter than this are searched record by record: their index would
// cost more than the searches it saves.
const uint64_t kIndexMinBytes = 1024;
// Entries hold 32-bit positions: longer texts (far beyond any reply line)
// are searched record by record.
const uint64_t kIndexMaxBytes = UINT32_MAX;

// The outermost open scope of this thread, or null when none is open.
thread_local rcAttrParseErrorScope* t_errorScope = nullptr;

// Cutting the hash to 32 bits only makes collisions likelier; compareName settles those by the
// name bytes.
uint32_t nameHash(const char* name, uint64_t len)
{
    return static_cast<uint32_t>(std::hash<std::string_view>()(std::string_view(name, static_cast<size_t>(len))));
}

// END also covers a remainder without any blank, which is not reported as an error.
enum class Read { RECORD, END, MALFORMED };

// Reads the record at pos (skipping removed records) and moves pos past it;
// at the end or at a malformed record pos stays where that record starts.
Read readRecord(const std::string& text, uint64_t& pos, uint64_t& nameStart, uint64_t& nameLen,
                uint64_t& valueStart, uint64_t& valueLen)
{
    // With "size 3 big" and pos 0, the name is bytes 0 to 3, the length text is at 5, the value
    // starts at 7 and pos becomes 10.
    const char* base = text.data();
    const uint64_t size = text.size();
    for (;;) {
        const uint64_t recordStart = pos;
        if (recordStart >= size)
            return Read::END;
        const char* sp = static_cast<const char*>(memchr(base + recordStart, ' ', size - recordStart));
        if (sp == nullptr)
            return Read::END;
        const uint64_t nameEnd = static_cast<uint64_t>(sp - base);
        uint64_t digits = nameEnd + 1;
        // A removed record has blanks in place of its name, so several can precede the length.
        // Without this skip its length text would look empty.
        while (digits < size && base[digits] == ' ')
            ++digits;
        const char* lenEnd =
            digits < size ? static_cast<const char*>(memchr(base + digits, ' ', size - digits)) : nullptr;
        // A length with no blank after it is treated like one that does not parse.
        const int64_t len = lenEnd ? rcText::parseDecimal(base + digits, lenEnd) : -1;
        if (len < 0)
            return Read::MALFORMED;
        const uint64_t vStart = static_cast<uint64_t>(lenEnd - base) + 1;
        // A length running past the end is cut to the bytes left. lenEnd lies inside the text, so
        // vStart is at most size and the subtraction cannot wrap.
        const uint64_t vLen = std::min(static_cast<uint64_t>(len), size - vStart);
        pos = vStart + vLen;
        // pos is already past the removed record's value here, so the loop goes on with the record
        // behind it.
        if (nameEnd == recordStart)
            continue; // a removed record
        nameStart = recordStart;
        nameLen = nameEnd - recordStart;
        valueStart = vStart;
        valueLen = vLen;
        return Read::RECORD;
    }
}

// The length of an indexed record's name: it ends at the record's first
// blank.
uint64_t entryNameLen(const std::string& text, const rcAttrIndex::Entry& e)
{
    const char* name = text.data() + e.nameStart;
    // memchr finds a blank here because readRecord needed one to accept the record.
    return static_cast<uint64_t>(static_cast<const char*>(memchr(name, ' ', text.size() - e.nameStart)) - name);
}

// Orders index entries, and a looked-up name against them, by hash, then
// name bytes, then (for entries) position.
int compareName(const std::string& text, const rcAttrIndex::Entry& e, uint32_t hash, const char* name,
                uint64_t len)
{
    if (e.hash != hash)
        return e.hash < hash ? -1 : 1;
    const uint64_t entryLen = entryNameLen(text, e);
    // Only the common length is compared; if that part is equal the shorter name comes first, so
    // "ab" sorts before "abc".
    const int c = memcmp(text.data() + e.nameStart, name, static_cast<size_t>(std::min(entryLen, len)));
    if (c != 0)
        return c;
    if (entryLen != len)
        return entryLen < len ? -1 : 1;
    return 0;
}

std::shared_ptr<const rcAttrIndex> makeIndex(const std::string& text)
{
    auto index = std::make_shared<rcAttrIndex>();
    uint64_t pos = 0, count = 0;
    // Both passes stop at the same place, the end or the first malformed record, so the count
    // matches. They call readRecord rather than next(), so a malformed record is not reported
    // again.
    uint64_t ns, nl, vs, vl;
    // Counted first, so that the index holds exactly its records.
    while (readRecord(text, pos, ns, nl, vs, vl) == Read::RECORD)
        ++count;
    index->entries.reserve(static_cast<size_t>(count));
    pos = 0;
    // The narrowing to 32 bits loses nothing as long as the text is no longer than kIndexMaxBytes,
    // which find() checks before calling.
    while (readRecord(text, pos, ns, nl, vs, vl) == Read::RECORD)
        index->entries.push_back({nameHash(text.data() + ns, nl), static_cast<uint32_t>(ns)});
    std::sort(index->entries.begin(), index->entries.end(),
              [&text](const rcAttrIndex::Entry& a, const rcAttrIndex::Entry& b) {
                  const int c = compareName(text, a, b.hash, text.data() + b.nameStart, entryNameLen(text, b));
                  // Equal names are ordered by position, which the search from a cursor relies on.
                  return c != 0 ? c < 0 : a.nameStart < b.nameStart;
              });
    return index;
}

// The circular search through the index: the first record of that name at
// or after the cursor, else the first of that name in the text.
bool findIndexed(const rcAttrIndex& index, const std::string& text, const char* name, uint64_t nameLen,
                 uint64_t& pos, uint64_t& valueStart, uint64_t& valueLen)
{
    const uint32_t hash = nameHash(name, nameLen);
    const auto& entries = index.entries;
    // The first entry not before (name, from).
    const auto search = [&](uint64_t from) {
        // The key is the pair of name and position. With records of one name at 0, 40 and 90, a
        // cursor at 50 leads to 90, while a cursor at 91 finds none and the second search, from 0,
        // leads to 0.
        return std::lower_bound(entries.begin(), entries.end(), from,
                                [&](const rcAttrIndex::Entry& e, uint64_t p) {
                                    const int c = compareName(text, e, hash, name, nameLen);
                                    return c != 0 ? c < 0 : e.nameStart < p;
                                });
    };
    auto hit = search(pos);
    // lower_bound may stop at the first entry of a different name, so the name must be compared
    // again before the hit counts.
    if (hit == entries.end() || compareName(text, *hit, hash, name, nameLen) != 0) {
        hit = search(0);
        if (hit == entries.end() || compareName(text, *hit, hash, name, nameLen) != 0)
            return false;
    }
    uint64_t at = hit->nameStart, ns, nl;
    // The entry does not store where the value lies, so the record is read again. This also gives
    // the position behind it, from which the next search for the same name reaches the next
    // duplicate.
    readRecord(text, at, ns, nl, valueStart, valueLen);
    pos = at;
    return true;
}

// Longest piece of a record that one log message shows; messages are cut
// at 2047 bytes anyway.
const uint64_t kLogPieceMax = 2047;

// The precision of "%.*s" is an int, so a 64-bit length is capped before the cast.
int logLen(uint64_t n)
{
    return static_cast<int>(std::min(n, kLogPieceMax));
}

// Restores an iterator's cursor when a scope ends, also on an exception.
class CursorKeeper
{
public:
    // Holds a reference to the cursor, so the iterator must outlive the keeper.
    CursorKeeper(uint64_t& pos) : pos_(pos), saved_(pos) {}
    ~CursorKeeper() { pos_ = saved_; }

private:
    uint64_t& pos_;
    uint64_t saved_;
};

} // namespace

// ---------------------------------------------------------------------------
// ConstIterator

rcAttrStream::ConstIterator::ConstIterator() : pos_(0) {}

// Copies the text: later changes to the stream stay unseen until reset().
rcAttrStream::ConstIterator::ConstIterator(const rcAttrStream& stream) : str_(stream.stream_), pos_(0) {}

rcAttrStream::ConstIterator::~ConstIterator() {}

void rcAttrStream::ConstIterator::reset(const rcAttrStream& stream)
{
    str_ = stream.stream_;
    pos_ = 0;
    // The index holds offsets into the old text and would point at wrong bytes in the new one.
    index_.reset();
}

// Counts the readable records of the whole text wherever the cursor stands. Removed records do not
// count, and a malformed one ends the count.
uint64_t rcAttrStream::ConstIterator::getSize()
{
    if (index_)
        return index_->entries.size();
    CursorKeeper keep(pos_);
    pos_ = 0;
    uint64_t count = 0;
    uint64_t ns, nl, vs, vl;
    while (next(ns, nl, vs, vl))
        ++count;
    return count;
}

bool rcAttrStream::ConstIterator::next(uint64_t& nameStart, uint64_t& nameLen, uint64_t& valueStart,
                                       uint64_t& valueLen)
{
    // The four outputs are set only when a record is read; otherwise they keep their old values.
    switch (readRecord(str_, pos_, nameStart, nameLen, valueStart, valueLen)) {
    case Read::RECORD:
        return true;
    case Read::END:
        return false;
    case Read::MALFORMED:
        // The cursor stays on the malformed record, so calling again fails at the same place.
        break;
    }
    if (rcAttrParseErrorScope::report())
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)("Error parsing attribute stream.");
    return false;
}

bool rcAttrStream::ConstIterator::find(const char* name, uint64_t& valueStart, uint64_t& valueLen)
{
    if (name == nullptr)
        return false;
    return find(name, strlen(name), valueStart, valueLen);
}

bool rcAttrStream::ConstIterator::find(const char* name, uint64_t nameLen, uint64_t& valueStart,
                                       uint64_t& valueLen)
{
    // Once built, the index answers each search, hit or miss, until reset() drops it.
    if (index_)
        return findIndexed(*index_, str_, name, nameLen, pos_, valueStart, valueLen);
    const uint64_t start = pos_;
    uint64_t ns, nl, vs, vl;
    while (next(ns, nl, vs, vl)) {
        // The length check keeps "ab" from matching a record named "abc", and memcmp from reading
        // beyond the shorter name.
        if (nl == nameLen && memcmp(str_.data() + ns, name, nameLen) == 0) {
            valueStart = vs;
            valueLen = vl;
            return true;
        }
    }
    // A miss with the cursor at 0 builds the index as well, though the whole text has just been
    // read; the next searches gain from it.
    if (str_.size() >= kIndexMinBytes && str_.size() <= kIndexMaxBytes) {
        // Nothing from the cursor on: rather than reading the text from the
        // start for this and every later search, sort its names once.
        index_ = makeIndex(str_);
        // The scan has moved the cursor to the end. It goes back first, so the indexed search
        // starts where the caller stood and a miss leaves the cursor there.
        pos_ = start;
        return findIndexed(*index_, str_, name, nameLen, pos_, valueStart, valueLen);
    }
    pos_ = 0;
    // Only records before the old cursor are still unsearched. The test on ns is needed besides
    // the one on pos_: next() may skip removed records before start and return one at or behind
    // it.
    while (pos_ < start && next(ns, nl, vs, vl) && ns < start) {
        if (nl == nameLen && memcmp(str_.data() + ns, name, nameLen) == 0) {
            valueStart = vs;
            valueLen = vl;
            return true;
        }
    }
    pos_ = start;
    return false;
}

// ---------------------------------------------------------------------------
// Iterator

rcAttrStream::Iterator::Iterator(rcAttrStream& stream) : ConstIterator(stream), stream_(&stream) {}

rcAttrStream::Iterator::~Iterator() {}

// Only the text being read changes: stream_ stays, so remove() still works on the stream given
// earlier.
void rcAttrStream::Iterator::reset(const rcAttrStream& stream)
{
    ConstIterator::reset(stream);
}

void rcAttrStream::Iterator::reset(rcAttrStream& stream)
{
    ConstIterator::reset(stream);
    stream_ = &stream;
}

// Removes the first record of that name only. A name that is not found leaves the stream as it
// was.
void rcAttrStream::Iterator::remove(const char* name)
{
    if (name == nullptr)
        return;
    // Starts over on the stream's present text, because the offsets found below are applied to
    // stream_ itself.
    reset(*stream_);
    const uint64_t len = strlen(name);
    uint64_t ns, nl, vs, vl;
    while (next(ns, nl, vs, vl)) {
        if (nl == len && memcmp(str_.data() + ns, name, len) == 0) {
            // Overwrites the name with as many blanks, so no byte moves: "size 3 big" becomes five
            // blanks and "3 big". The text does not shrink; readers step over the record by its
            // length.
            stream_->stream_.replace(ns, nl, nl, ' ');
            reset(*stream_);
            // The stream's own iterator has a copy too; without this reset the getters would still
            // find the removed record.
            stream_->it_.reset(*stream_);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// rcAttrStream

rcAttrStream::rcAttrStream(const char* text) : stream_((KZ_ASSERT(text != nullptr), text)), it_(*this) {}

// it_ copies stream_, so the class must declare stream_ before it_.
rcAttrStream::rcAttrStream(const std::string& text) : stream_(text), it_(*this) {}

// The copy's cursor starts at 0 without an index, whereas assignment takes over both.
rcAttrStream::rcAttrStream(const rcAttrStream& other) : stream_(other.stream_), it_(*this) {}

rcAttrStream& rcAttrStream::operator=(const rcAttrStream& other)
{
    if (this != &other) {
        stream_ = other.stream_;
        it_.str_ = other.it_.str_;
        it_.pos_ = other.it_.pos_;
        // Both streams can use one index, since it is not modified once built and its offsets fit
        // the text copied along with it.
        it_.index_ = other.it_.index_;
    }
    return *this;
}

rcAttrStream::~rcAttrStream() {}

void rcAttrStream::setStream(const std::string& text)
{
    stream_ = text;
    it_.reset(*this);
}

// True also when each record has been removed, or when the first one that is not removed is
// malformed. The cursor is put back, so asking does not disturb later searches.
bool rcAttrStream::isEmpty() const
{
    CursorKeeper keep(it_.pos_);
    it_.pos_ = 0;
    uint64_t ns, nl, vs, vl;
    return !it_.next(ns, nl, vs, vl);
}

void rcAttrStream::addStringValue(const char* attr, const char* v)
{
    KZ_ASSERT(attr != 0);
    KZ_ASSERT(v != 0);
    // A blank would end the name early: "a b" would read back as the name "a" with "b" where the
    // length belongs.
    if (const char* bad = strchr(attr, ' ')) {
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)("Illegal character: '%c' in attribute '%s'.",
                                                                   *bad, attr);
        KZ_ASSERT(!"Illegal character in attribute name");
    }
    // Replaces rather than duplicates: the first record of that name goes, and the new one is
    // appended at the end, so setting a value again changes its place in the order.
    Iterator(*this).remove(attr);
    const size_t len = strlen(v);
    char lenText[32];
    // The length is written in full 64-bit width, so huge values cannot
    // produce a negative or wrapped length.
    snprintf(lenText, sizeof lenText, " %llu ", static_cast<unsigned long long>(len));
    // For the name "size" and the value "42" this appends "size 2 42".
    stream_ += attr;
    stream_ += lenText;
    stream_.append(v, len);
    // Copies the text into it_ again, sets the cursor to 0 and drops the index, so each added
    // value costs time in proportion to the whole text.
    it_.reset(*this);
}

void rcAttrStream::addIntValue(const char* name, int value)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%d", value);
    addStringValue(name, buf);
}

// Six significant digits are kept, so a value with more digits does not read back exactly.
void rcAttrStream::addFloatValue(const char* name, float value)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%g", static_cast<double>(value));
    addStringValue(name, buf);
}

void rcAttrStream::addBoolValue(const char* name, bool value)
{
    addStringValue(name, value ? "1" : "0");
}

// Written in hexadecimal for getUInt32Value; getIntValue would stop at the x of "0x1f" and give 0.
void rcAttrStream::addUInt32Value(const char* name, uint32_t value)
{
    char buf[16];
    snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(value));
    addStringValue(name, buf);
}

void rcAttrStream::addUInt64Value(const char* name, uint64_t value)
{
    char buf[32];
    snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
    addStringValue(name, buf);
}

// Although const, this moves the cursor of it_ and may build its index, so two threads reading the
// same stream need a lock. The offsets returned apply to it_.str_.
bool rcAttrStream::findValue(const char* name, uint64_t& valueStart, uint64_t& valueLen) const
{
    if (name == nullptr)
        return false;
    return it_.find(name, valueStart, valueLen);
}

bool rcAttrStream::getStringValue(const char* name, std::string& value) const
{
    uint64_t vs, vl;
    if (!findValue(name, vs, vl))
        return false;
    value.assign(it_.str_, vs, vl);
    return true;
}

// A value that does not fit is cut and still returns true: "abcdef" in a buffer of 4 gives "abc".
// A null buffer or size 0 only tests whether the name exists.
bool rcAttrStream::getStringValue(const char* name, char* buffer, size_t size) const
{
    uint64_t vs, vl;
    if (!findValue(name, vs, vl))
        return false;
    if (buffer != nullptr && size > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(vl, size - 1));
        memcpy(buffer, it_.str_.data() + vs, n);
        buffer[n] = '\0';
    }
    return true;
}

// Copies at most 63 bytes and ends them with a zero byte. In the text itself the next record
// follows directly, and its digits would be read as part of the number.
bool rcAttrStream::getNumberText(const char* name, char (&buffer)[64]) const
{
    uint64_t vs, vl;
    if (!findValue(name, vs, vl))
        return false;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(vl, sizeof buffer - 1));
    memcpy(buffer, it_.str_.data() + vs, n);
    buffer[n] = '\0';
    return true;
}

// True means only that the name was found: a value without a leading number gives 0. When the name
// is absent, value is left alone.
bool rcAttrStream::getIntValue(const char* name, int& value) const
{
    char buf[64];
    if (!getNumberText(name, buf))
        return false;
    value = static_cast<int>(strtol(buf, nullptr, 10));
    return true;
}

// Reads decimal, unlike getUInt32Value, and accepts a sign: "-1" becomes the largest unsigned
// value.
bool rcAttrStream::getUIntValue(const char* name, unsigned& value) const
{
    char buf[64];
    if (!getNumberText(name, buf))
        return false;
    value = static_cast<unsigned>(strtol(buf, nullptr, 10));
    return true;
}

bool rcAttrStream::getUCharValue(const char* name, unsigned char& value) const
{
    char buf[64];
    if (!getNumberText(name, buf))
        return false;
    // Only the low eight bits are kept, so "300" gives 44.
    value = static_cast<unsigned char>(strtol(buf, nullptr, 10) & 0xff);
    return true;
}

bool rcAttrStream::getUInt32Value(const char* name, uint32_t& value) const
{
    char buf[64];
    if (!getNumberText(name, buf))
        return false;
    // Base 16 applies without the 0x prefix too: "10" gives 16.
    value = static_cast<uint32_t>(strtoul(buf, nullptr, 16));
    return true;
}

bool rcAttrStream::getUInt64Value(const char* name, uint64_t& value) const
{
    char buf[64];
    if (!getNumberText(name, buf))
        return false;
    // strtoull is needed because unsigned long has only 32 bits on Windows.
    value = static_cast<uint64_t>(strtoull(buf, nullptr, 16));
    return true;
}

bool rcAttrStream::getFloatValue(const char* name, float& value) const
{
    char buf[64];
    if (!getNumberText(name, buf))
        return false;
    value = rcText::toFloat(strtod(buf, nullptr));
    return true;
}

bool rcAttrStream::getBoolValue(const char* name, bool& value) const
{
    char buf[64];
    if (!getNumberText(name, buf))
        return false;
    value = StringUtil::strToBool(buf);
    return true;
}

// Compares by name and value, not by order: "a 1 1b 1 2" equals "b 1 2a 1 1".
bool rcAttrStream::operator==(const rcAttrStream& other) const
{
    if (stream_ == other.stream_)
        return true;
    // With equal counts, only the records of this stream have to be looked up in the other one.
    if (it_.getSize() != other.it_.getSize())
        return false;
    // A separate iterator leaves this stream's cursor alone, but the lookups below move the
    // other's. When both hold the same order, each lookup goes on right behind the last hit.
    ConstIterator mine(*this);
    const std::string& text = mine.str_;
    uint64_t ns, nl, vs, vl;
    while (mine.next(ns, nl, vs, vl)) {
        uint64_t ovs, ovl;
        if (!other.it_.find(text.data() + ns, nl, ovs, ovl))
            return false;
        if (ovl != vl || memcmp(text.data() + vs, other.it_.str_.data() + ovs, vl) != 0)
            return false;
    }
    return true;
}

std::string rcAttrStream::toPrettyString(int width) const
{
    const uint64_t w = static_cast<uint64_t>(width < 3 ? 3 : width);
    std::string out;
    ConstIterator it(*this);
    const std::string& text = it.str_;
    uint64_t ns, nl, vs, vl;
    while (it.next(ns, nl, vs, vl))
        rcText::appendPrettyEntry(out, std::string(text, ns, nl) + "=", text.data() + vs, static_cast<size_t>(vl),
                                  static_cast<size_t>(w));
    return out;
}

// Names and values are not zero-terminated inside the text, so each is printed with an explicit
// length.
void rcAttrStream::dump() const
{
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postUser)("Attribute Stream Dump");
    ConstIterator it(*this);
    const char* text = it.str_.data();
    uint64_t ns, nl, vs, vl;
    while (it.next(ns, nl, vs, vl))
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postUser)("'%.*s': '%.*s'", logLen(nl), text + ns,
                                                                  logLen(vl), text + vs);
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postUser)("Attribute Stream Dump Done");
}

rcAttrParseErrorScope::rcAttrParseErrorScope() : outer_(t_errorScope), errors_(0)
{
    // Only the outermost scope registers itself; nested ones stay idle and their errors count
    // towards it. Scopes must therefore end on the thread that opened them, inner before outer.
    if (outer_ == nullptr)
        t_errorScope = this;
}

rcAttrParseErrorScope::~rcAttrParseErrorScope()
{
    if (outer_ != nullptr)
        return;
    t_errorScope = nullptr;
    // The first error was logged when it occurred, so only the rest is summed up: five errors give
    // one message at once and "4 more" here.
    if (errors_ > 1)
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)(
            "Error parsing attribute stream: %llu more malformed streams not shown.",
            static_cast<unsigned long long>(errors_ - 1));
}

// Tells the caller whether to log this error. Without a scope each one is logged; within a scope
// only the first, as the counter is compared before it is raised.
bool rcAttrParseErrorScope::report()
{
    rcAttrParseErrorScope* scope = t_errorScope;
    return scope == nullptr || scope->errors_++ == 0;
}

void rcAttrStream::prettyDump(int width) const
{
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postUser)("Attribute Stream Pretty Dump");
    // The whole text goes into one message, so a long stream is cut at the message limit; dump()
    // posts one message per record instead.
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postUser)("%s", toPrettyString(width).c_str());
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postUser)("Attribute Stream Pretty Dump Done");
}

} // namespace Velorin
