/*
 * Stores and converts lists of frames: ids, file names, a section of a movie file, or a number of
 * frames in one colour. Each kind can be written as text behind a kind letter, or as a binary
 * block that starts with the kind and the frame count, and constructors read the text form back.
 * For ids and names there are owning lists and views that only point at someone else's data.
 * subList on those two kinds returns a view, so the source must outlive it, while clone returns an
 * independent copy for ids, names and segments alike. Bad text throws, whereas an impossible
 * append returns false.
 */
#include "qoFrameList.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "CoException.h"
#include "macros.h"
#include "stringUtil.h"

namespace {

const char kInvalidText[] = "Invalid frame list text";

// Does not return, and the parsers below depend on that: they go on without a return after calling
// it.
[[noreturn]] void invalidText(const char* why)
{
    Velorin::CoException(__LINE__, __FILE__).fire(kInvalidText, "%s", why);
}

// Adding 7 and clearing the low three bits moves up to the next multiple of 8: 13 becomes 16, and
// 16 stays 16.
size_t roundUp8(size_t n)
{
    return (n + 7) & ~static_cast<size_t>(7);
}

// Little-endian stores, whatever the host.
void putLE32(unsigned char* p, uint32_t v)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    // memcpy works for any address, so p need not be aligned.
    std::memcpy(p, &v, 4);
}

void putLE64(unsigned char* p, uint64_t v)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    std::memcpy(p, &v, 8);
}

void putInt(unsigned char* p, int v)
{
    putLE32(p, static_cast<uint32_t>(v));
}

void putFloat(unsigned char* p, float v)
{
    uint32_t bits;
    // Takes over the bit pattern of the float; a cast would convert its value to an integer.
    std::memcpy(&bits, &v, 4);
    putLE32(p, bits);
}

// Frames left after offset, at most count. offset must not be negative.
int clampCount(int size, int offset, int count)
{
    KZ_ASSERT(offset >= 0);
    // With size 10, offset 8 and count 5 two frames are left, so the result is 2. An offset of 10
    // or more gives 0, and so does a negative count.
    const int64_t left = static_cast<int64_t>(size) - offset;
    if (left <= 0 || count <= 0)
        return 0;
    return left < count ? static_cast<int>(left) : count;
}

// Adds in 64 bits and stops at the limits of int, because overflow of a signed int is undefined.
// INT_MAX - 1 plus 5 gives INT_MAX.
int saturatedSum(int a, int b)
{
    const int64_t sum = static_cast<int64_t>(a) + b;
    return sum > INT_MAX ? INT_MAX : (sum < INT_MIN ? INT_MIN : static_cast<int>(sum));
}

// One decimal number as "%d" reads it (leading white space, a sign, digits);
// false when there is none or it does not fit an int.
bool readInt(const char*& p, int& value)
{
    // Works on a copy, so that p and value are unchanged when no number is found.
    const char* q = p;
    while (*q == ' ' || (*q >= '\t' && *q <= '\r'))
        ++q;
    bool negative = false;
    if (*q == '+' || *q == '-')
        negative = *q++ == '-';
    if (*q < '0' || *q > '9')
        return false;
    int64_t v = 0;
    for (; *q >= '0' && *q <= '9'; ++q) {
        v = v * 10 + (*q - '0');
        // One more than INT_MAX is let through because -2147483648 needs it; the test after the
        // sign is applied rejects a positive 2147483648. Leaving the loop here also keeps v far
        // from overflowing with long digit strings.
        if (v > static_cast<int64_t>(INT_MAX) + 1)
            return false;
    }
    v = negative ? -v : v;
    if (v > INT_MAX || v < INT_MIN)
        return false;
    value = static_cast<int>(v);
    p = q;
    return true;
}

bool readFloat(const char*& p, float& value)
{
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(p, &end);
    // strtof leaves end at the start when it finds no number. It skips leading white space itself
    // and takes the decimal point from the current C locale.
    if (end == p)
        return false;
    value = v;
    p = end;
    return true;
}

// The text of a segment: kind letter first, numbers from the third
// character on (which must exist).
const char* segmentNumbers(const char* text, char kind, int offset, int count)
{
    // The order of the tests matters: text[1] may be read only once text[0] is known not to be the
    // terminator.
    if (!text || text[0] != kind)
        invalidText("wrong kind letter");
    if (text[1] == '\0')
        invalidText("missing numbers");
    if (offset < 0 || count < 0)
        invalidText("negative offset or count");
    // At least two characters exist here, so this points at the terminator in the shortest case,
    // and the number readers then report a missing number.
    return text + 2;
}

const char kHex[] = "0123456789abcdef";

} // namespace

// Digits are read as hexadecimal with or without a prefix: "0x1F" gives 31 and "10" gives 16.
// Reading stops at the first other character, so text may point into the middle of a longer list.
// Null gives 0, and a number above 64 bits gives UINT64_MAX.
uint64_t parseFrameId(const char* text)
{
    if (!text)
        return 0;
    const char* p = text;
    // The prefix is skipped only if a digit follows it; otherwise the leading 0 is read as the
    // number.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && Velorin::hexDigitValue(p[2]) >= 0)
        p += 2;
    uint64_t value = 0;
    bool overflow = false;
    for (int d; (d = Velorin::hexDigitValue(*p)) >= 0; ++p) {
        // Tested before the shift, which would push a used top digit out. Sixteen digits fit, and
        // leading zeros do not count towards overflow.
        overflow = overflow || value > (UINT64_MAX >> 4);
        value = (value << 4) | static_cast<unsigned>(d);
    }
    if (overflow)
        return UINT64_MAX;
    if (value != 0)
        return value;

    for (p = text; *p >= '0' && *p <= '9'; ++p) {
        const unsigned d = static_cast<unsigned>(*p - '0');
        if (value > (UINT64_MAX - d) / 10)
            return UINT64_MAX;
        value = value * 10 + d;
    }
    return value;
}

QOFrameList::~QOFrameList() {}

// ---------------------------------------------------------------- ids

bool QOFrameIdList::sameFrame(int i, int j) const
{
    return data()[i] == data()[j];
}

// The copy owns its ids and stays valid after this list is gone, unlike the result of subList.
QOFrameList* QOFrameIdList::clone() const
{
    return new QOFrameIdListVal(data(), size());
}

QOFrameList* QOFrameIdList::subList(int offset, int count) const
{
    // An offset past the end gives an empty list and not an error. The new list points into this
    // one's ids, so anything that moves them, such as an append to an owning list, makes it
    // invalid.
    const int n = clampCount(size(), offset, count);
    return new QOFrameIdListRef(n ? data() + offset : nullptr, n);
}

void QOFrameIdList::toText(std::string& text) const
{
    const int n = size();
    const uint64_t* ids = data();
    // The kind letter and a blank take 2 characters, and each id takes 19: a separator, 0x and 16
    // digits. Two ids make 40.
    const size_t total = 2 + 19 * static_cast<size_t>(n);
    // The string gets its final length first and is then filled through a raw pointer, so the
    // total must match what the loop writes. The assertion at the end checks this.
    text.resize(total);
    char* const buf = &text[0];
    char* ptr = buf;
    *ptr++ = static_cast<char>(LIST_IDS);
    *ptr++ = ' ';
    for (int k = 0; k < n; ++k) {
        // A line break before every 64th id, a blank before the others.
        *ptr++ = (k % 64 == 0) ? '\n' : ' ';
        *ptr++ = '0';
        *ptr++ = 'x';
        uint64_t id = ids[k];
        // Digits are placed from right to left, lowest first, which pads short ids with zeros.
        for (int d = 15; d >= 0; --d) {
            ptr[d] = kHex[id & 0xf];
            id >>= 4;
        }
        ptr += 16;
    }
    KZ_ASSERT(ptr - buf == static_cast<ptrdiff_t>(total));
}

size_t QOFrameIdList::binarySize() const
{
    // The header holds two 4-byte integers. The sum is a multiple of 8 without any rounding.
    return 8 + 8 * static_cast<size_t>(size());
}

// The buffer must offer binarySize() bytes. If view is given, it receives a new list for the
// caller to delete, and that list reads from the buffer, which has to outlive it.
size_t QOFrameIdList::toBinary(void* buffer, QOFrameList** view) const
{
    unsigned char* const out = static_cast<unsigned char*>(buffer);
    const int n = size();
    const uint64_t* ids = data();
    putInt(out, LIST_IDS);
    putInt(out + 4, n);
    for (int k = 0; k < n; ++k)
        putLE64(out + 8 + 8 * static_cast<size_t>(k), ids[k]);
    if (view) {
        // The view reads the ids in place.
        KZ_ASSERT(reinterpret_cast<uintptr_t>(buffer) % 8 == 0);
        *view = new QOFrameIdListRef(n ? reinterpret_cast<const uint64_t*>(out + 8) : nullptr, n);
    }
    return binarySize();
}

QOFrameIdListRef::QOFrameIdListRef(const uint64_t* ids, int count) : count_(count), ids_(ids) {}

// Keeps a pointer to the vector's storage, so the vector must outlive this list and must not grow
// meanwhile.
QOFrameIdListRef::QOFrameIdListRef(const std::vector<uint64_t>& ids)
    : count_(static_cast<int>(ids.size())), ids_(ids.empty() ? nullptr : ids.data())
{
}

QOFrameIdListVal::QOFrameIdListVal(const uint64_t* ids, int count)
    : ids_(ids, ids + (count > 0 ? count : 0))
{
}

// Skips offset ids and reads at most count. With offset 2 and count 3, a list of six ids yields
// the third to the fifth. Text that ends early gives a shorter list and no error.
QOFrameIdListVal::QOFrameIdListVal(const char* text, int offset, int count, bool hasKind)
{
    if (!text)
        invalidText("no text");
    const char* p = text;
    if (hasKind) {
        if (*p != LIST_IDS)
            invalidText("wrong kind letter");
        ++p;
    }
    if (offset < 0 || count < 0)
        invalidText("negative offset or count");
    // Each id takes at least one character and one separator.
    const size_t fits = (std::strlen(p) + 1) / 2;
    // count may be far larger than the text can satisfy, so the reservation is limited by what
    // fits: "a b" has 3 characters and room for 2 ids.
    ids_.reserve(static_cast<size_t>(count) < fits ? static_cast<size_t>(count) : fits);
    int skipped = 0;
    while (static_cast<int>(ids_.size()) < count) {
        while (*p == ' ' || *p == '\n' || *p == '\t')
            ++p;
        if (!*p)
            break;
        // The token is not copied or terminated, because parseFrameId stops at the separator by
        // itself.
        const char* token = p;
        while (*p && *p != ' ' && *p != '\n' && *p != '\t')
            ++p;
        if (skipped < offset)
            ++skipped;
        else
            ids_.push_back(parseFrameId(token));
    }
}

bool QOFrameIdListVal::canAppend(const QOFrameList& other) const
{
    // An empty list of any kind can be appended, since it adds nothing; append follows the same
    // rule.
    return other.isEmpty() || dynamic_cast<const QOFrameIdList*>(&other) != nullptr;
}

bool QOFrameIdListVal::append(const QOFrameList& other)
{
    if (other.isEmpty())
        return true;
    const QOFrameIdList* ids = dynamic_cast<const QOFrameIdList*>(&other);
    if (!ids)
        return false;
    // Copied first: other may be this list or a view of it.
    const std::vector<uint64_t> added(ids->data(), ids->data() + ids->size());
    ids_.insert(ids_.end(), added.begin(), added.end());
    return true;
}

// ---------------------------------------------------------------- files

std::string QOFrameFileList::getName(int i) const
{
    return std::string(name(i), nameLength(i));
}

void QOFrameFileList::appendName(std::string& text, int i) const
{
    text.append(name(i), nameLength(i));
}

QOFrameList* QOFrameFileList::clone() const
{
    // The copy is a list of std::string whatever kind of file list this is, so it does not depend
    // on foreign name storage. The append cannot be refused, as the argument is a file list.
    QOFrameFileListValStd* copy = new QOFrameFileListValStd();
    copy->append(*this);
    return copy;
}

// Each name follows a line break, so "a" and "bc" take 2 + 2 + 3 = 7 characters. Names are not
// escaped and must not contain line breaks if they are to be read back.
void QOFrameFileList::toText(std::string& text) const
{
    const int n = size();
    size_t total = 2;
    for (int i = 0; i < n; ++i)
        total += 1 + nameLength(i);
    text.clear();
    text.reserve(total);
    text += static_cast<char>(LIST_FILES);
    text += ' ';
    for (int i = 0; i < n; ++i) {
        text += '\n';
        appendName(text, i);
    }
}

size_t QOFrameFileList::binarySize() const
{
    size_t total = 8;
    // Names are stored with their terminators, and the whole is padded to a multiple of 8: "a" and
    // "bc" need 8 + 2 + 3 = 13 bytes and occupy 16.
    for (int i = 0, n = size(); i < n; ++i)
        total += nameLength(i) + 1;
    return roundUp8(total);
}

size_t QOFrameFileList::toBinary(void* buffer, QOFrameList** view) const
{
    unsigned char* const out = static_cast<unsigned char*>(buffer);
    const int n = size();
    putInt(out, LIST_FILES);
    putInt(out + 4, n);
    std::vector<const char*> names;
    if (view)
        names.reserve(static_cast<size_t>(n));
    size_t pos = 8;
    for (int i = 0; i < n; ++i) {
        const size_t length = nameLength(i);
        std::memcpy(out + pos, name(i), length);
        out[pos + length] = '\0';
        if (view)
            names.push_back(reinterpret_cast<const char*>(out + pos));
        pos += length + 1;
    }
    if (view) {
        // The new list takes over the pointers themselves, so the local array may go away on
        // return. The names stay in the buffer, which must outlive the view.
        QOFrameFileListValCRef* list = new QOFrameFileListValCRef(n);
        list->append(QOFrameFileListRefCRef(names.data(), n));
        *view = list;
    }
    // pos has added up the same lengths as binarySize(), so both give the same size.
    return roundUp8(pos);
}

// Keeps only the pointer; neither the array nor the names are copied, and both must outlive the
// list.
QOFrameFileListRefCRef::QOFrameFileListRefCRef(const char* const* filenames, int nbFrames)
    : QOFrameFileListRef(nbFrames), filenames_(filenames)
{
    KZ_ASSERT(filenames || !nbFrames);
}

size_t QOFrameFileListRefCRef::nameLength(int i) const
{
    return std::strlen(filenames_[i]);
}

bool QOFrameFileListRefCRef::sameFrame(int i, int j) const
{
    return std::strcmp(filenames_[i], filenames_[j]) == 0;
}

QOFrameList* QOFrameFileListRefCRef::subList(int offset, int count) const
{
    const int n = clampCount(size(), offset, count);
    return new QOFrameFileListRefCRef(n ? filenames_ + offset : nullptr, n);
}

QOFrameFileListRefStd::QOFrameFileListRefStd(const std::string* filenames, int nbFrames)
    : QOFrameFileListRef(nbFrames), filenames_(filenames)
{
    KZ_ASSERT(filenames || !nbFrames);
}

QOFrameList* QOFrameFileListRefStd::subList(int offset, int count) const
{
    const int n = clampCount(size(), offset, count);
    return new QOFrameFileListRefStd(n ? filenames_ + offset : nullptr, n);
}

bool QOFrameFileListVal::canAppend(const QOFrameList& other) const
{
    return other.isEmpty() || dynamic_cast<const QOFrameFileList*>(&other) != nullptr;
}

// The capacity only reserves space; the list starts empty.
QOFrameFileListValCRef::QOFrameFileListValCRef(int capacity)
{
    if (capacity > 0)
        names_.reserve(static_cast<size_t>(capacity));
}

size_t QOFrameFileListValCRef::nameLength(int i) const
{
    return std::strlen(names_[i]);
}

bool QOFrameFileListValCRef::sameFrame(int i, int j) const
{
    return std::strcmp(names_[i], names_[j]) == 0;
}

bool QOFrameFileListValCRef::append(const QOFrameList& other)
{
    if (other.isEmpty())
        return true;
    const QOFrameFileList* files = dynamic_cast<const QOFrameFileList*>(&other);
    if (!files)
        return false;
    // Read before the loop, so that appending the list to itself adds the present names once and
    // then ends.
    const int n = files->size();
    names_.reserve(names_.size() + static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        names_.push_back(files->name(i));
    return true;
}

// The result points into names_ of this list, so a later append here may move the array away from
// under it.
QOFrameList* QOFrameFileListValCRef::subList(int offset, int count) const
{
    const int n = clampCount(size(), offset, count);
    return new QOFrameFileListRefCRef(n ? names_.data() + offset : nullptr, n);
}

// Copies the characters, so the caller's array is free afterwards. The entries themselves must not
// be null.
QOFrameFileListValStd::QOFrameFileListValStd(const char* const* filenames, int nbFrames)
{
    KZ_ASSERT(filenames || nbFrames <= 0);
    for (int i = 0; i < nbFrames; ++i)
        names_.emplace_back(filenames[i]);
}

QOFrameFileListValStd::QOFrameFileListValStd(const std::string* filenames, int nbFrames)
{
    KZ_ASSERT(filenames || nbFrames <= 0);
    if (nbFrames > 0)
        names_.assign(filenames, filenames + nbFrames);
}

// Whatever stands between the kind letter and the first line break is ignored. Then offset names
// are skipped and at most count are taken: offset 1 and count 1 on "a", "b", "c" give "b".
QOFrameFileListValStd::QOFrameFileListValStd(const char* text, int offset, int count)
{
    if (!text || text[0] != LIST_FILES)
        invalidText("wrong kind letter");
    if (offset < 0 || count < 0)
        invalidText("negative offset or count");
    // Text without a line break is a list without names, which is how toText writes an empty one.
    const char* p = std::strchr(text, '\n');
    if (!p)
        return;
    ++p;
    const size_t firstLength = std::strcspn(p, "\n");
    // The first name serves to estimate how many there are: 1000 characters with a first name of
    // 20 suggest 50. For very short first names the estimate is left out. It affects memory only,
    // as the vector grows when needed.
    if (firstLength > 4) {
        const size_t fits = std::strlen(text) / firstLength;
        names_.reserve(static_cast<size_t>(count) < fits ? static_cast<size_t>(count) : fits);
    }
    int index = 0;
    while (static_cast<int>(names_.size()) < count) {
        const char* end = std::strchr(p, '\n');
        const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (index >= offset)
            names_.emplace_back(p, length);
        ++index;
        // The last name needs no line break after it. If there is one, an empty name follows as a
        // further entry.
        if (!end)
            break;
        p = end + 1;
    }
}

bool QOFrameFileListValStd::append(const QOFrameList& other)
{
    if (other.isEmpty())
        return true;
    const QOFrameFileList* files = dynamic_cast<const QOFrameFileList*>(&other);
    if (!files)
        return false;
    // Copied first: other may be this list or a view of it.
    std::vector<std::string> added;
    const int n = files->size();
    added.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        added.push_back(files->getName(i));
    // The strings in added are temporary, so they are moved and not copied a second time.
    names_.insert(names_.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    return true;
}

QOFrameList* QOFrameFileListValStd::subList(int offset, int count) const
{
    const int n = clampCount(size(), offset, count);
    return new QOFrameFileListRefStd(n ? names_.data() + offset : nullptr, n);
}

// ---------------------------------------------------------------- movie segment

QOMovieFileSegment::QOMovieFileSegment(const std::string& fileName, int movieParameter, int startFrame,
                                       int frameCount)
    : fileName_(fileName), movieParameter_(movieParameter), startFrame_(startFrame), frameCount_(frameCount)
{
}

// The numbers are parameter, start frame and frame count. From 7, 100 and 50, offset 10 and count
// 20 make a segment that starts at frame 110 and has 20 frames.
QOMovieFileSegment::QOMovieFileSegment(const char* text, int offset, int count)
{
    const char* p = segmentNumbers(text, MOVIE_SEGMENT, offset, count);
    int frameCount = 0;
    if (!readInt(p, movieParameter_) || !readInt(p, startFrame_) || !readInt(p, frameCount))
        invalidText("missing or out-of-range number");
    // As offset is not negative, this also rejects a negative frame count. An offset equal to the
    // count is allowed and leaves no frames.
    if (frameCount < offset)
        invalidText("fewer frames than the offset");
    // Computed in 64 bits, so the range can be tested before the value goes back into an int. Only
    // the upper limit needs a test, because offset cannot lower the start.
    const int64_t start = static_cast<int64_t>(startFrame_) + offset;
    if (start > INT_MAX)
        invalidText("start frame out of range");
    startFrame_ = static_cast<int>(start);
    frameCount_ = frameCount - offset < count ? frameCount - offset : count;
    // The file name follows the frame count and its blank.
    if (*p == ' ')
        ++p;
    fileName_ = p;
}

QOFrameList* QOMovieFileSegment::clone() const
{
    return new QOMovieFileSegment(*this);
}

QOFrameList* QOMovieFileSegment::subList(int offset, int count) const
{
    // Unlike the text constructor, an offset past the end gives an empty segment here and no
    // exception. The start frame is then still moved, and saturated if necessary.
    const int n = clampCount(frameCount_, offset, count);
    return new QOMovieFileSegment(fileName_, movieParameter_, saturatedSum(startFrame_, offset), n);
}

void QOMovieFileSegment::toText(std::string& text) const
{
    // The letter, three numbers of up to 11 characters and four blanks need 38 characters, so the
    // name, whose length is open, is added separately.
    char head[64];
    std::snprintf(head, sizeof(head), "%c %d %d %d ", MOVIE_SEGMENT, movieParameter_, startFrame_, frameCount_);
    text = head;
    text += fileName_;
}

size_t QOMovieFileSegment::binarySize() const
{
    // Four integers, the name and its terminator are rounded up: a name of 10 characters needs 27
    // bytes and takes 32.
    return roundUp8(16 + fileName_.size() + 1);
}

size_t QOMovieFileSegment::toBinary(void* buffer, QOFrameList** view) const
{
    unsigned char* const out = static_cast<unsigned char*>(buffer);
    putInt(out, MOVIE_SEGMENT);
    // The count comes directly after the kind, as in the other binary forms, so the order differs
    // from that of the text.
    putInt(out + 4, frameCount_);
    putInt(out + 8, startFrame_);
    putInt(out + 12, movieParameter_);
    std::memcpy(out + 16, fileName_.data(), fileName_.size());
    out[16 + fileName_.size()] = '\0';
    // The view is a full copy with its own file name and does not depend on the buffer.
    if (view)
        *view = clone();
    return binarySize();
}

// ---------------------------------------------------------------- coloured segment

QOColouredSegment::QOColouredSegment(int frameCount, const float colour[3]) : frameCount_(frameCount)
{
    std::memcpy(colour_, colour, sizeof(colour_));
}

QOColouredSegment::QOColouredSegment(const char* text, int offset, int count)
{
    const char* p = segmentNumbers(text, COLOR_SEGMENT, offset, count);
    int frameCount = 0;
    // The count comes first, then the three colour values. Evaluation stops at the first one
    // missing, and the exception then ends the construction.
    if (!readInt(p, frameCount) || !readFloat(p, colour_[0]) || !readFloat(p, colour_[1]) ||
        !readFloat(p, colour_[2]))
        invalidText("missing or out-of-range number");
    if (frameCount < offset)
        invalidText("fewer frames than the offset");
    frameCount_ = frameCount - offset < count ? frameCount - offset : count;
}

bool QOColouredSegment::canAppend(const QOFrameList& other) const
{
    if (other.isEmpty())
        return true;
    const QOColouredSegment* segment = dynamic_cast<const QOColouredSegment*>(&other);
    // Colours are compared bit by bit, so 0.0 and -0.0 count as different.
    return segment && std::memcmp(segment->colour_, colour_, sizeof(colour_)) == 0;
}

bool QOColouredSegment::append(const QOFrameList& other)
{
    if (other.isEmpty())
        return true;
    // A segment of another colour would change the colour of its frames.
    if (!canAppend(other))
        return false;
    // Added in 64 bits to detect a sum that no longer fits. The segment is then unchanged and the
    // result false, although canAppend allows the colour.
    const int64_t total = static_cast<int64_t>(frameCount_) + other.size();
    if (total > INT_MAX)
        return false;
    frameCount_ = static_cast<int>(total);
    return true;
}

QOFrameList* QOColouredSegment::clone() const
{
    return new QOColouredSegment(*this);
}

QOFrameList* QOColouredSegment::subList(int offset, int count) const
{
    // All frames look alike, so the offset only influences how many are left.
    return new QOColouredSegment(clampCount(frameCount_, offset, count), colour_);
}

void QOColouredSegment::toText(std::string& text) const
{
    char buf[160];
    // Nine significant digits are enough to read a float back with exactly the same value.
    std::snprintf(buf, sizeof(buf), "%c %d %.9g %.9g %.9g", COLOR_SEGMENT, frameCount_,
                  static_cast<double>(colour_[0]), static_cast<double>(colour_[1]),
                  static_cast<double>(colour_[2]));
    text = buf;
}

size_t QOColouredSegment::toBinary(void* buffer, QOFrameList** view) const
{
    unsigned char* const out = static_cast<unsigned char*>(buffer);
    // Kind, count and three floats fill 20 bytes. The view is again an independent copy.
    putInt(out, COLOR_SEGMENT);
    putInt(out + 4, frameCount_);
    putFloat(out + 8, colour_[0]);
    putFloat(out + 12, colour_[1]);
    putFloat(out + 16, colour_[2]);
    if (view)
        *view = clone();
    return binarySize();
}
