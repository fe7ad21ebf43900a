/*
 * Pins down the text, binary and editing behaviour of frame lists, which hold ids, file names, a
 * piece of a movie file or a run of one colour. A list is built from values or parsed from text,
 * then written with toText or toBinary and compared with exact characters or bytes. The helpers
 * textOf, idsOf and namesOf turn a list into plain values that can be compared, while Block keeps
 * a binary copy together with the view that reads it. Further tests cut lists with subList, join
 * them with append and copy them with clone. Lists that refer to arrays or strings rely on those
 * local variables staying alive and unchanged for the whole test.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CoException.h"
#include "qoFrameList.h"

namespace {

// Takes ownership of the raw pointers that clone, subList and the view argument of toBinary hand
// out.
typedef std::unique_ptr<QOFrameList> ListPtr;

std::string textOf(const QOFrameList& list)
{
    // The string starts non-empty so that a toText which appended to its argument instead of
    // replacing the content would fail the comparisons.
    std::string text = "stale";
    list.toText(text);
    return text;
}

// Binary block in an 8-byte aligned buffer pre-filled with 0xAA, so that
// unwritten padding shows.
struct Block {
    // The element type gives the alignment. The length is the byte size divided by 8 plus two
    // words, so a 24-byte list gets 5 words, or 40 bytes, and there is always slack behind the
    // block.
    std::vector<uint64_t> storage;
    size_t size = 0;
    // Declared after storage, so it is destroyed first: a view can point into the buffer and must
    // not outlive it.
    ListPtr view;

    explicit Block(const QOFrameList& list, bool withView = true)
        : storage(list.binarySize() / 8 + 2, 0xAAAAAAAAAAAAAAAAull)
    {
        // Stays null when no view is requested or when toBinary sets none, which lets a test
        // assert that a view was really made.
        QOFrameList* v = nullptr;
        size = list.toBinary(storage.data(), withView ? &v : nullptr);
        view.reset(v);
    }
    const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(storage.data()); }
    std::vector<unsigned char> vec() const { return std::vector<unsigned char>(bytes(), bytes() + size); }
};

std::vector<uint64_t> idsOf(const QOFrameIdList& list)
{
    return std::vector<uint64_t>(list.data(), list.data() + list.size());
}

std::vector<std::string> namesOf(const QOFrameFileList& list)
{
    std::vector<std::string> names;
    for (int i = 0; i < list.size(); ++i)
        names.push_back(list.getName(i));
    return names;
}

// One half has an exact float representation, so a colour parsed from the text "0.5" can be
// compared with this array byte by byte.
const float kGrey[3] = {0.5f, 0.5f, 0.5f};

} // namespace

// Digits are taken as hexadecimal up to the first character that does not fit, so "1f 22" gives 31
// and "012" gives 0x12, which is 18. Input that does not start with a digit, including a leading
// space, a minus sign or a null pointer, gives 0 rather than an error. A 17-digit value saturates
// instead of wrapping round.
TEST(ParseFrameId, HexadecimalFirstThenDecimal)
{
    struct Case { const char* text; uint64_t id; };
    const Case cases[] = {
        {"1f", 31},
        {"0", 0},
        {"0x10", 16},
        {"0X1F", 31},
        {"012", 18},  // read as hexadecimal first
        {"1f 22", 31},
        {"ab,cd", 0xab},
        {"fedcba9876543210", 0xfedcba9876543210ull},
        {"ffffffffffffffff", UINT64_MAX},
        {"10000000000000000", UINT64_MAX},  // too large: the largest value
        {"0x", 0},
        {"0xg", 0},
        {"g1", 0},
        {"", 0},
        {" 12", 0},
        {"-5", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(parseFrameId(c.text), c.id);
    }
}

TEST(QOFrameList, IdListText)
{
    const uint64_t two[] = {1, 0xff};
    const std::string text = textOf(QOFrameIdListRef(two, 2));
    // After the two characters "i " every id takes 19: one separator, "0x" and 16 digits. Two ids
    // therefore make 2 + 2 * 19 = 40 characters.
    EXPECT_EQ(text, "i \n0x0000000000000001 0x00000000000000ff");
    EXPECT_EQ(text.size(), 40u);
    // With no ids the separator is missing too, so the text ends after the space.
    EXPECT_EQ(textOf(QOFrameIdListVal()), "i ");

    std::vector<uint64_t> ids;
    // One id more than 64, because the separator is a newline before ids 0 and 64 and a space
    // before the others. With 65 ids the second line begins and holds a single id.
    for (uint64_t k = 0; k < 65; ++k)
        ids.push_back(0xfedcba9876543210ull + k);
    const std::string many = textOf(QOFrameIdListRef(ids));
    ASSERT_EQ(many.size(), 2u + 19 * 65);
    for (size_t k = 0; k < 65; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(many[2 + 19 * k], (k == 0 || k == 64) ? '\n' : ' ');
    }
    // The last id is the base plus 64, and 0x3210 + 0x40 = 0x3250 in the low digits.
    EXPECT_EQ(many.substr(2 + 19 * 64), "\n0xfedcba9876543250");
    // And back.
    EXPECT_EQ(idsOf(QOFrameIdListVal(many.c_str(), 0, 65, true)), ids);
}

TEST(QOFrameList, OtherTextForms)
{
    const char* names[] = {"a", "bc"};
    // A newline precedes each name rather than following it, so there is none after "bc".
    EXPECT_EQ(textOf(QOFrameFileListRefCRef(names, 2)), "f \na\nbc");
    EXPECT_EQ(textOf(QOFrameFileListValStd(names, 2)), "f \na\nbc");
    EXPECT_EQ(textOf(QOFrameFileListValStd()), "f ");
    // The numbers are the movie parameter, the start frame and the frame count. The name comes
    // last, which is why it may contain spaces.
    EXPECT_EQ(textOf(QOMovieFileSegment("my clip.mov", 2, 100, 50)), "s 2 100 50 my clip.mov");
    const float colour[3] = {0.5f, 0.1f, -2.0f};
    // 0.1f has no exact representation and is printed with nine significant digits, enough to read
    // the same float back. 0.5 and -2 are exact and stay short.
    EXPECT_EQ(textOf(QOColouredSegment(10, colour)), "c 10 0.5 0.100000001 -2");
}

// A block starts with the kind letter and three zero bytes, followed by the frame count at offset
// 4, low byte first. The total is rounded up to a multiple of 8: the names "a" and "bc" need 8 + 2
// + 3 = 13 bytes and get 16, while the movie segment needs 16 + 6 = 22 and gets 24.
TEST(QOFrameList, BinaryBlocksOfEachKind)
{
    const uint64_t ids[] = {1, 0xff};
    const char* names[] = {"a", "bc"};
    const float colour[3] = {0.5f, 1.0f, -2.0f};
    const unsigned char P = 0xAA;  // padding, never written
    struct Case {
        const char* name;
        // A factory instead of a finished list lets the table hold different classes; the loop
        // owns what it returns.
        std::function<QOFrameList*()> make;
        std::vector<unsigned char> bytes;
        size_t padding;
    };
    const Case cases[] = {
        {"ids", [&] { return new QOFrameIdListRef(ids, 2); },
         {'i', 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xff, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"no ids", [&] { return new QOFrameIdListVal(); }, {'i', 0, 0, 0, 0, 0, 0, 0}, 0},
        {"files", [&] { return new QOFrameFileListRefCRef(names, 2); },
         {'f', 0, 0, 0, 2, 0, 0, 0, 'a', 0, 'b', 'c', 0, P, P, P}, 3},
        {"movie", [&] { return new QOMovieFileSegment("m.mov", 2, 100, 50); },
         {'s', 0, 0, 0, 50, 0, 0, 0, 100, 0, 0, 0, 2, 0, 0, 0, 'm', '.', 'm', 'o', 'v', 0, P, P}, 2},
        {"coloured", [&] { return new QOColouredSegment(10, colour); },
         {'c', 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0x3f, 0, 0, 0x80, 0x3f, 0, 0, 0, 0xc0, P, P, P, P}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListPtr list(c.make());
        EXPECT_EQ(list->binarySize(), c.bytes.size());
        Block block(*list);
        EXPECT_EQ(block.size, c.bytes.size());
        // The comparison covers the padding as well: those bytes must still hold the fill value,
        // so toBinary may not write or clear them.
        EXPECT_EQ(block.vec(), c.bytes);
        // The view reads the same frames back.
        ASSERT_TRUE(block.view);
        EXPECT_EQ(textOf(*block.view), textOf(*list));
        // Writing the view out again must reproduce the block exactly, so a view can itself be the
        // source of a further copy.
        EXPECT_EQ(Block(*block.view, false).vec(), c.bytes);
    }
}

TEST(QOFrameList, ViewsReferToTheBlock)
{
    const uint64_t ids[] = {7, 8, 9};
    // The source list is a temporary that is gone after this statement, so whatever the view
    // returns below has to come from the block.
    Block idBlock{QOFrameIdListVal(ids, 3)};
    const QOFrameIdListRef* idView = dynamic_cast<const QOFrameIdListRef*>(idBlock.view.get());
    ASSERT_NE(idView, nullptr);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(idView->data()), idBlock.bytes() + 8);
    EXPECT_EQ(idsOf(*idView), std::vector<uint64_t>(ids, ids + 3));

    const std::string names[] = {"one", "", "three"};
    Block fileBlock{QOFrameFileListValStd(names, 3)};
    const QOFrameFileListValCRef* fileView = dynamic_cast<const QOFrameFileListValCRef*>(fileBlock.view.get());
    ASSERT_NE(fileView, nullptr);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(fileView->name(0)), fileBlock.bytes() + 8);
    // Names lie one after another behind the 8-byte header with their terminators. "one" takes 4
    // bytes and the empty name 1, which puts the third at 8 + 4 + 1 = 13.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(fileView->name(2)), fileBlock.bytes() + 13);
    EXPECT_EQ(namesOf(*fileView), std::vector<std::string>(names, names + 3));
}

// The offset skips frames from the front and the count is an upper limit. Asking for more than is
// left is not an error, and an offset exactly at the end gives an empty list.
TEST(QOFrameList, ParsingWithOffsetAndCount)
{
    const char* ids = "i\n0x10 0x11 0x12";
    EXPECT_EQ(idsOf(QOFrameIdListVal(ids, 1, 5, true)), (std::vector<uint64_t>{0x11, 0x12}));
    EXPECT_EQ(idsOf(QOFrameIdListVal(ids, 0, 1, true)), (std::vector<uint64_t>{0x10}));
    EXPECT_EQ(idsOf(QOFrameIdListVal(ids, 3, 5, true)), (std::vector<uint64_t>{}));
    // With false as the last argument the text has no leading "i". Runs of tabs, spaces and
    // newlines count as one separator, and digits without a prefix are still hexadecimal, so "10"
    // becomes 0x10.
    EXPECT_EQ(idsOf(QOFrameIdListVal("\t10\n\n 0x1f  012", 0, 9, false)), (std::vector<uint64_t>{0x10, 0x1f, 0x12}));

    QOColouredSegment coloured("c 10 0.5 0.5 0.5", 4, 100);
    // Ten frames less the offset of 4 leave 6, which is below the requested 100. In the next case
    // the count of 3 is the smaller value and wins.
    EXPECT_EQ(coloured.size(), 6);
    EXPECT_EQ(std::memcmp(coloured.colour(), kGrey, sizeof(kGrey)), 0);
    EXPECT_EQ(QOColouredSegment("c 10 0.5 0.5 0.5", 4, 3).size(), 3);
    EXPECT_EQ(QOColouredSegment("c 10 0.5 0.5 0.5", 10, 3).size(), 0);

    QOMovieFileSegment movie("s 2 100 50 clip.mov", 10, 20);
    // The offset moves the start, 100 + 10 = 110, and 20 of the remaining 40 frames are taken.
    // With an offset of 40 further down, just 10 frames remain.
    EXPECT_EQ(movie.startFrame(), 110);
    EXPECT_EQ(movie.size(), 20);
    EXPECT_EQ(movie.movieParameter(), 2);
    EXPECT_EQ(movie.fileName(), "clip.mov");
    EXPECT_EQ(QOMovieFileSegment("s 2 100 50 clip.mov", 40, 20).size(), 10);
    // A text that stops after the third number is accepted and has an empty file name.
    EXPECT_EQ(QOMovieFileSegment("s 2 100 50", 0, 5).fileName(), "");

    EXPECT_EQ(namesOf(QOFrameFileListValStd("f \na\nbc\nd", 1, 1)), (std::vector<std::string>{"bc"}));
    EXPECT_EQ(namesOf(QOFrameFileListValStd("f \na\nbc\nd", 1, 9)), (std::vector<std::string>{"bc", "d"}));
    // Each newline begins a name, even an empty one, so two newlines give two names. In the next
    // case there is no newline, and the words on the first line are not taken as names.
    EXPECT_EQ(namesOf(QOFrameFileListValStd("f \n\n", 0, 9)), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(namesOf(QOFrameFileListValStd("f no names", 0, 9)), (std::vector<std::string>{}));

    // A count far beyond what the text holds reserves nothing unreasonable.
    EXPECT_EQ(QOFrameIdListVal("i 1 2", 0, INT_MAX, true).size(), 2);
    EXPECT_EQ(QOFrameFileListValStd("f \nlong name\nx", 0, INT_MAX).size(), 2);
}

TEST(QOFrameList, TextToListToTextGivesTheSameText)
{
    // Borderline forms that must survive unchanged: the newline at the end of the file list stands
    // for a last, empty name, and "s -1 0 0 " has a negative parameter, no frames and an empty
    // name behind its final space.
    const char* texts[] = {
        "i \n0x0000000000000010 0x0000000000000011",
        "f \nclip.0001.dpx\nclip.0002.dpx\n",
        "s 2 100 50 my clip.mov",
        "s -1 0 0 ",
        "c 12 0.25 0.100000001 1",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        ListPtr list;
        // The kind letter at the start of the text decides which class parses it.
        switch (text[0]) {
        case 'i': list.reset(new QOFrameIdListVal(text, 0, INT_MAX, true)); break;
        case 'f': list.reset(new QOFrameFileListValStd(text, 0, INT_MAX)); break;
        case 's': list.reset(new QOMovieFileSegment(text, 0, INT_MAX)); break;
        default: list.reset(new QOColouredSegment(text, 0, INT_MAX)); break;
        }
        EXPECT_EQ(textOf(*list), text);
        ListPtr copy(list->clone());
        EXPECT_EQ(textOf(*copy), text);
    }
}

// Besides missing fields and wrong kind letters, these cases cover the limits of the numbers.
// Offset 4 in a segment of 3 frames throws, although an offset equal to the size would not. Start
// frame 2147483647 with offset 1 would leave the int range, and 99999999999 does not fit an int at
// all.
TEST(QOFrameList, MalformedTextThrows)
{
    struct Case { char kind; const char* text; int offset, count; };
    const Case cases[] = {
        {'i', nullptr, 0, 1}, {'i', "", 0, 1}, {'i', "x 0x1", 0, 1}, {'i', "i 1", -1, 1}, {'i', "i 1", 0, -1},
        {'f', nullptr, 0, 1}, {'f', "", 0, 1}, {'f', "x\na", 0, 1}, {'f', "f\na", -1, 1}, {'f', "f\na", 0, -1},
        {'s', nullptr, 0, 1}, {'s', "s", 0, 1}, {'s', "s ", 0, 1}, {'s', "s 1 2", 0, 1}, {'s', "s 1 2 x", 0, 1},
        {'s', "x 1 2 3 n", 0, 1}, {'s', "s 1 2 3 n", 4, 1}, {'s', "s 1 2 -1 n", 0, 1},
        {'s', "s 1 2 3 n", -1, 1}, {'s', "s 1 2 3 n", 0, -1}, {'s', "s 1 2147483647 5 n", 1, 1},
        {'s', "s 99999999999 1 1 n", 0, 1}, {'s', "S 1 2 3 n", 0, 1},
        {'c', nullptr, 0, 1}, {'c', "c", 0, 1}, {'c', "c 5 0.5 0.5", 0, 1}, {'c', "c 5 0.5 x 0.5", 0, 1},
        {'c', "q 5 1 1 1", 0, 1}, {'c', "c 5 1 1 1", 6, 1}, {'c', "c 5 1 1 1", 0, -1}, {'c', "c -5 1 1 1", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " '" << (c.text ? c.text : "(null)") << "' " << c.offset
                                        << " " << c.count);
        try {
            switch (c.kind) {
            case 'i': QOFrameIdListVal(c.text, c.offset, c.count, true); break;
            case 'f': QOFrameFileListValStd(c.text, c.offset, c.count); break;
            case 's': QOMovieFileSegment(c.text, c.offset, c.count); break;
            default: QOColouredSegment(c.text, c.offset, c.count); break;
            }
            // Reached only when the constructor returned normally. An exception of another type is
            // not caught here and fails the test by itself.
            ADD_FAILURE() << "no exception";
        } catch (const Velorin::CoException& e) {
            EXPECT_STREQ(e.what(), "Invalid frame list text");
        }
    }
}

// Unlike the parsing constructors, subList does not throw for odd ranges: an offset past the end
// or a negative count gives an empty list, and {8, 5} on ten frames gives the last two.
TEST(QOFrameList, SubListsAreClamped)
{
    std::vector<uint64_t> ids(10);
    for (size_t k = 0; k < ids.size(); ++k)
        ids[k] = 100 + k;
    std::vector<std::string> names;
    for (int k = 0; k < 10; ++k)
        names.push_back("n" + std::to_string(k));
    // These pointers lead into the strings of names, so names must not be changed from here on.
    std::vector<const char*> cnames;
    for (const std::string& n : names)
        cnames.push_back(n.c_str());
    // The argument adds no frames: after the append the list holds ten names, not twenty.
    QOFrameFileListValCRef valCRef(10);
    valCRef.append(QOFrameFileListRefCRef(cnames.data(), 10));

    std::vector<ListPtr> lists;
    lists.emplace_back(new QOFrameIdListRef(ids));
    lists.emplace_back(new QOFrameIdListVal(ids.data(), 10));
    lists.emplace_back(new QOFrameFileListRefCRef(cnames.data(), 10));
    lists.emplace_back(new QOFrameFileListRefStd(names.data(), 10));
    // The position matters, because this entry is fetched again as lists[4] at the end of the
    // test.
    lists.emplace_back(valCRef.clone());  // a ValStd
    lists.emplace_back(new QOFrameFileListValCRef(valCRef));
    lists.emplace_back(new QOMovieFileSegment("m", 1, 100, 10));
    lists.emplace_back(new QOColouredSegment(10, kGrey));

    struct Case { int offset, count, size; };
    for (const ListPtr& list : lists) {
        SCOPED_TRACE(textOf(*list).substr(0, 8));
        for (const Case& c : {Case{8, 5, 2}, {12, 5, 0}, {0, 100, 10}, {3, 0, 0}, {3, -4, 0}, {10, 1, 0}}) {
            SCOPED_TRACE(testing::Message() << c.offset << "," << c.count);
            ListPtr sub(list->subList(c.offset, c.count));
            // Stops the test on a wrong size, so that sameFrame is not asked about a frame that
            // does not exist.
            ASSERT_EQ(sub->size(), c.size);
            if (c.size) {
                EXPECT_TRUE(sub->sameFrame(0, 0));
            }
        }
        ListPtr sub(list->subList(8, 5));
        if (const QOFrameIdList* idSub = dynamic_cast<const QOFrameIdList*>(sub.get())) {
            // Lists made as Val also return a Ref type here.
            EXPECT_NE(dynamic_cast<const QOFrameIdListRef*>(sub.get()), nullptr);
            EXPECT_EQ(idsOf(*idSub), (std::vector<uint64_t>{108, 109}));
        }
        if (const QOFrameFileList* fileSub = dynamic_cast<const QOFrameFileList*>(sub.get())) {
            EXPECT_NE(dynamic_cast<const QOFrameFileListRef*>(sub.get()), nullptr);
            EXPECT_EQ(namesOf(*fileSub), (std::vector<std::string>{"n8", "n9"}));
        }
        if (const QOMovieFileSegment* movieSub = dynamic_cast<const QOMovieFileSegment*>(sub.get())) {
            // A movie sub-list moves its start frame: 100 + 8 = 108.
            EXPECT_EQ(movieSub->startFrame(), 108);
        }
    }
    // Sub-lists keep the kind of name storage.
    ListPtr fromCRef(valCRef.subList(1, 2));
    EXPECT_NE(dynamic_cast<QOFrameFileListRefCRef*>(fromCRef.get()), nullptr);
    ListPtr fromStd(lists[4]->subList(1, 2));
    EXPECT_NE(dynamic_cast<QOFrameFileListRefStd*>(fromStd.get()), nullptr);
}

// Runs every target against every other list. The Ref lists and the movie segment refuse even an
// empty list, whereas the Val lists and the coloured segment accept an empty list of a foreign
// kind and keep their size.
TEST(QOFrameList, AppendAcrossKinds)
{
    const uint64_t ids[] = {1, 2};
    const char* cnames[] = {"a", "b"};
    const std::string names[] = {"a", "b"};
    const float red[3] = {1.0f, 0.0f, 0.0f};
    // Compares equal to red as numbers but differs in its sign bit. The table expects a refusal,
    // so colours have to match bit for bit.
    const float redNegZero[3] = {1.0f, -0.0f, 0.0f};

    // Targets, made fresh for each case.
    const std::vector<std::pair<const char*, std::function<QOFrameList*()>>> targets = {
        {"id ref", [&] { return new QOFrameIdListRef(ids, 2); }},
        {"id val", [&] { return new QOFrameIdListVal(ids, 2); }},
        {"file ref cref", [&] { return new QOFrameFileListRefCRef(cnames, 2); }},
        {"file ref std", [&] { return new QOFrameFileListRefStd(names, 2); }},
        {"file val cref", [&] {
             QOFrameFileListValCRef* l = new QOFrameFileListValCRef(2);
             l->append(QOFrameFileListRefCRef(cnames, 2));
             return l;
         }},
        {"file val std", [&] { return new QOFrameFileListValStd(names, 2); }},
        {"movie", [&] { return new QOMovieFileSegment("m", 0, 0, 2); }},
        {"red", [&] { return new QOColouredSegment(2, red); }},
    };
    const std::vector<std::pair<const char*, std::function<QOFrameList*()>>> others = {
        {"empty ids", [&] { return new QOFrameIdListVal(); }},
        {"empty segment", [&] { return new QOColouredSegment(0, kGrey); }},
        {"ids", [&] { return new QOFrameIdListRef(ids, 2); }},
        {"files", [&] { return new QOFrameFileListValStd(names, 2); }},
        {"movie", [&] { return new QOMovieFileSegment("m", 0, 0, 3); }},
        {"red", [&] { return new QOColouredSegment(3, red); }},
        {"grey", [&] { return new QOColouredSegment(3, kGrey); }},
        {"red with -0", [&] { return new QOColouredSegment(3, redNegZero); }},
    };
    // Expected result per target (rows) and other (columns): the size after
    // append, or -1 when it is refused (and canAppend is false).
    const int expected[8][8] = {
        // empty ids, empty seg, ids, files, movie, red, grey, red -0
        {-1, -1, -1, -1, -1, -1, -1, -1},  // id ref
        {2, 2, 4, -1, -1, -1, -1, -1},     // id val
        {-1, -1, -1, -1, -1, -1, -1, -1},  // file ref cref
        {-1, -1, -1, -1, -1, -1, -1, -1},  // file ref std
        {2, 2, -1, 4, -1, -1, -1, -1},     // file val cref
        {2, 2, -1, 4, -1, -1, -1, -1},     // file val std
        {-1, -1, -1, -1, -1, -1, -1, -1},  // movie
        {2, 2, -1, -1, -1, 5, -1, -1},     // red
    };
    for (size_t t = 0; t < targets.size(); ++t) {
        for (size_t o = 0; o < others.size(); ++o) {
            SCOPED_TRACE(std::string(targets[t].first) + " <- " + others[o].first);
            // Both lists are built anew for each pair, since a successful append changes the
            // target.
            ListPtr target(targets[t].second());
            ListPtr other(others[o].second());
            const std::string before = textOf(*target);
            EXPECT_EQ(target->canAppend(*other), expected[t][o] >= 0);
            EXPECT_EQ(target->append(*other), expected[t][o] >= 0);
            if (expected[t][o] >= 0) {
                EXPECT_EQ(target->size(), expected[t][o]);
            } else {
                // A refused append must leave the target untouched, not partly extended.
                EXPECT_EQ(textOf(*target), before);
            }
        }
    }

    // Appending a list to itself doubles it.
    QOFrameIdListVal self(ids, 2);
    // Source and target are the same object, so append must cope with its own storage growing
    // while it reads from it.
    EXPECT_TRUE(self.append(self));
    EXPECT_EQ(idsOf(self), (std::vector<uint64_t>{1, 2, 1, 2}));
    QOFrameFileListValStd selfNames(names, 2);
    EXPECT_TRUE(selfNames.append(selfNames));
    EXPECT_EQ(namesOf(selfNames), (std::vector<std::string>{"a", "b", "a", "b"}));
    // A ValCRef keeps pointers to the other list's names.
    QOFrameFileListValCRef pointers(0);
    pointers.append(QOFrameFileListRefCRef(cnames, 2));
    // Compares addresses, not characters: the names must outlive such a list.
    EXPECT_EQ(pointers.name(1), cnames[1]);
    // A coloured segment does not grow past the int range.
    QOColouredSegment big(INT_MAX, red);
    // The colour matches, so it is the total of INT_MAX + 1 frames alone that causes the refusal.
    EXPECT_FALSE(big.append(QOColouredSegment(1, red)));
    EXPECT_EQ(big.size(), INT_MAX);
}

// Ids and names are compared by value, so equal entries at different positions are the same frame.
// Two positions in a movie differ, while any two in a coloured segment are alike.
TEST(QOFrameList, SameFrameAndClone)
{
    const uint64_t ids[] = {5, 6, 5};
    const char* cnames[] = {"x", "y", "x"};
    const std::string names[] = {"x", "y", "x"};
    std::vector<ListPtr> lists;
    lists.emplace_back(new QOFrameIdListRef(ids, 3));
    lists.emplace_back(new QOFrameFileListRefCRef(cnames, 3));
    lists.emplace_back(new QOFrameFileListRefStd(names, 3));
    for (const ListPtr& list : lists) {
        EXPECT_TRUE(list->sameFrame(0, 2));
        EXPECT_FALSE(list->sameFrame(0, 1));
        EXPECT_TRUE(list->isWritable());
    }
    QOMovieFileSegment movie("m", 0, 0, 3);
    EXPECT_TRUE(movie.sameFrame(1, 1));
    EXPECT_FALSE(movie.sameFrame(0, 1));
    EXPECT_FALSE(movie.isWritable());
    QOColouredSegment grey(3, kGrey);
    EXPECT_TRUE(grey.sameFrame(0, 1));
    EXPECT_FALSE(grey.isWritable());

    ListPtr idClone(lists[0]->clone());
    // Cloning a Ref list gives a Val list.
    EXPECT_NE(dynamic_cast<QOFrameIdListVal*>(idClone.get()), nullptr);
    ListPtr fileClone(lists[1]->clone());
    EXPECT_NE(dynamic_cast<QOFrameFileListValStd*>(fileClone.get()), nullptr);
    EXPECT_EQ(textOf(*fileClone), textOf(*lists[1]));
    EXPECT_TRUE(QOFrameIdListVal().isEmpty());
}
