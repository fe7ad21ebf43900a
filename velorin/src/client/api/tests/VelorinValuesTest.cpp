// Clip and audio formats, metadata blobs, dictionaries and node events.
#include "VelorinTypes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the client API's value classes purely in memory: what goes in through a constructor or
// setter must come back through the getters. Blobs and dictionaries share one text encoding, so
// the tests build the expected streams with kv() and compare them with what the classes produce,
// or feed such streams in and read the values out. The edge cases are null and empty texts,
// missing keys, copies that must not share state, and equality that ignores the order of entries.
// Each test makes its own objects, so the tests can run in any order.
typedef VelorinClipFormat F;

// Builds one entry as name, space, byte count, space, value, with nothing after the value:
// kv("FORMAT", "XML") gives "FORMAT 3 XML". The count tells a reader where the value ends, so
// values may hold spaces and entries can be joined without a separator.
std::string kv(const std::string& name, const std::string& value)
{
    return name + " " + std::to_string(value.size()) + " " + value;
}

TEST(VelorinClipFormatTest, Defaults)
{
    F f;
    EXPECT_EQ(1, f.width());
    EXPECT_EQ(1, f.height());
    // A default format has a buffer size of 1, while the constructors that take no size leave it
    // at 0, as the next test shows.
    EXPECT_EQ(1u, f.frameBufferSize());
    EXPECT_FLOAT_EQ(1.0f, f.pixelRatio());
    // The default is the enumerator with value 0, a real scan format and not the unknown one.
    EXPECT_EQ(F::SCAN_FORMAT_FIELD_1_ODD, f.scanFormat());
    EXPECT_FLOAT_EQ(30.0f, f.frameRate());
    EXPECT_EQ(24, f.bitsPerPixel());
    EXPECT_EQ(3, f.numChannels());
    // Derived from the two values above and not stored on its own: 24 bits over 3 channels is 8.
    EXPECT_EQ(8, f.bitsPerChannel());
    EXPECT_STREQ("", f.formatTag());
    EXPECT_STREQ("", f.metaDataTag());
    EXPECT_STREQ("", f.metaData());
    EXPECT_STREQ("", f.colourSpace());
    // With no channels the result must be 0, not a division by zero.
    f.setNumChannels(0);
    EXPECT_EQ(0, f.bitsPerChannel());
    f.setNumChannels(4);
    // The division drops the remainder: 30 bits over 4 channels is 7.
    f.setBitsPerPixel(30);
    EXPECT_EQ(7, f.bitsPerChannel());
}

TEST(VelorinClipFormatTest, Constructors)
{
    // The fifth argument selects the constructor: a 64-bit integer is the buffer size, a float is
    // already the frame rate, and a text is the colour space. The size 6ull << 30 is 6442450944;
    // cut to 32 bits it would come back as 2147483648.
    const F sized(1920, 1080, 30, 3, uint64_t(6ull << 30), 25.0f, 1.5f, F::SCAN_FORMAT_PROGRESSIVE, "dpx", "tag",
                  "meta");
    EXPECT_EQ(1920, sized.width());
    EXPECT_EQ(1080, sized.height());
    EXPECT_EQ(30, sized.bitsPerPixel());
    EXPECT_EQ(3, sized.numChannels());
    EXPECT_EQ(6ull << 30, sized.frameBufferSize()); // past 32 bits
    EXPECT_FLOAT_EQ(25.0f, sized.frameRate());
    EXPECT_FLOAT_EQ(1.5f, sized.pixelRatio());
    EXPECT_EQ(F::SCAN_FORMAT_PROGRESSIVE, sized.scanFormat());
    EXPECT_STREQ("dpx", sized.formatTag());
    EXPECT_STREQ("tag", sized.metaDataTag());
    EXPECT_STREQ("meta", sized.metaData());
    // This constructor takes no colour space, so it must read as an empty text and not as null.
    EXPECT_STREQ("", sized.colourSpace());

    // Null texts are accepted, but not all alike: the format tag and the metadata become empty,
    // while the metadata tag becomes "none".
    const F unsized(720, 486, 24, 3, 29.97f, 0.9f, F::SCAN_FORMAT_FIELD_2_EVEN, nullptr, nullptr, nullptr);
    EXPECT_EQ(0u, unsized.frameBufferSize());
    EXPECT_STREQ("", unsized.formatTag());
    EXPECT_STREQ("none", unsized.metaDataTag());
    EXPECT_STREQ("", unsized.metaData());

    const char* space = "ACES";
    const F coloured(64, 32, 48, 4, space, 24.0f, 1.0f, F::SCAN_FORMAT_PROGRESSIVE, "exr", nullptr, "m");
    EXPECT_STREQ("ACES", coloured.colourSpace());
    EXPECT_EQ(0u, coloured.frameBufferSize());
    EXPECT_STREQ("none", coloured.metaDataTag());

    // The copy constructor and then assignment over a filled object, so colour space, tags and the
    // 64-bit size must all be carried across.
    F copy(coloured);
    EXPECT_STREQ("ACES", copy.colourSpace());
    copy = sized;
    EXPECT_STREQ("dpx", copy.formatTag());
    EXPECT_EQ(6ull << 30, copy.frameBufferSize());
    copy.setFormatTag(nullptr);
    copy.setColourSpace(nullptr);
    copy.setMetaData("x");
    // The setter turns null into an empty text, unlike the constructors, which turn a null
    // metadata tag into "none".
    copy.setMetaDataTag(nullptr);
    EXPECT_STREQ("", copy.formatTag());
    EXPECT_STREQ("", copy.colourSpace());
    EXPECT_STREQ("x", copy.metaData());
    EXPECT_STREQ("", copy.metaDataTag());
    // Clearing the tag of the copy must leave the object it was assigned from unchanged.
    EXPECT_STREQ("dpx", sized.formatTag());
}

TEST(VelorinClipFormatTest, ScanFormatTexts)
{
    // Letter case is ignored, but the text must otherwise match in full: "progressive " with its
    // trailing space is unknown. Null and empty texts also give -1.
    struct Case {
        const char* text;
        int value;
    } cases[] = {{"field1_odd", 0},  {"FIELD1_EVEN", 1}, {"field2_odd", 2},   {"Field2_Even", 3},
                 {"PROGRESSIVE", 4}, {"", -1},           {"unknown", -1},     {"progressive ", -1},
                 {nullptr, -1}};
    // The message replaces a null text, which must not be streamed as a C string.
    for (const Case& c : cases)
        EXPECT_EQ(c.value, F::strToScanFormat(c.text)) << (c.text ? c.text : "(null)");

    const char* names[] = {"field1_odd", "field1_even", "field2_odd", "field2_even", "progressive"};
    // The names stand in enumerator order, so index 0 must give "field1_odd" and index 4
    // "progressive". Reordering the enumeration breaks this loop.
    for (int i = 0; i < 5; ++i)
        EXPECT_STREQ(names[i], F::scanFormatStr(static_cast<F::ScanFormat>(i)));
    // The count enumerator is not a format, so it gets the same text as the unknown value.
    EXPECT_STREQ("unknown", F::scanFormatStr(F::NUM_SCAN_FORMATS));
    EXPECT_STREQ("unknown", F::scanFormatStr(F::SCAN_FORMAT_UNKNOWN));
    EXPECT_STREQ("unknown", F::SCAN_FORMAT_UNKNOWN_STR());
}

TEST(VelorinClipFormatTest, FormatTags)
{
    // Pairs each tag function with its literal text, so a changed spelling fails here. The texts
    // are not unique: "iff" appears twice, so a tag cannot always be traced back to one function.
    struct Case {
        const char* tag;
        const char* text;
    } cases[] = {
        {F::FORMAT_MONO(), "mono"},
        {F::FORMAT_RGB(), "rgb"},
        {F::FORMAT_HLS(), "hls"},
        {F::FORMAT_YUV(), "yuv"},
        {F::FORMAT_RGBA(), "rgba"},
        {F::FORMAT_HLSA(), "hlsa"},
        {F::FORMAT_YUVA(), "yuva"},
        {F::FORMAT_UYVY(), "uyvy"},
        {F::FORMAT_MONO_LE(), "mono_le"},
        {F::FORMAT_RGB_LE(), "rgb_le"},
        {F::FORMAT_HLS_LE(), "hls_le"},
        {F::FORMAT_YUV_LE(), "yuv_le"},
        {F::FORMAT_RGBA_LE(), "rgba_le"},
        {F::FORMAT_HLSA_LE(), "hlsa_le"},
        {F::FORMAT_YUVA_LE(), "yuva_le"},
        {F::FORMAT_UYVY_LE(), "uyvu_le"},
        {F::FORMAT_RGB_FLOAT(), "rgb_float"},
        {F::FORMAT_RGB_FLOAT_LE(), "rgb_float_le"},
        {F::FORMAT_RGBA_FLOAT(), "rgba_float"},
        {F::FORMAT_RGBA_FLOAT_LE(), "rgba_float_le"},
        {F::FORMAT_MONO_FLOAT(), "mono_float"},
        {F::FORMAT_MONO_FLOAT_LE(), "mono_float_le"},
        {F::FORMAT_FERROW(), "frw"},
        {F::FORMAT_DPX(), "dpx"},
        {F::FORMAT_JPEG(), "jpg"},
        {F::FORMAT_PICT(), "pict"},
        {F::FORMAT_PIXAR(), "picio"},
        {F::FORMAT_SGI(), "sgi"},
        {F::FORMAT_LORENDANE(), "pic"},
        {F::FORMAT_TARGA(), "tga"},
        {F::FORMAT_TOLU(), "iff"},
        {F::FORMAT_TIFF(), "tif"},
        {F::FORMAT_WAVEFRONT(), "rla"},
        {F::FORMAT_PHOTOSHOP(), "psd"},
        {F::FORMAT_CINEON(), "cin"},
        {F::FORMAT_TDI(), "iff"},
        {F::FORMAT_OPENEXR(), "exr"},
        {F::FORMAT_MIXED(), "mixed"},
        {F::FORMAT_KZ_AUDIO(), "kzaudio"},
        {F::FORMAT_KZ_AUDIO_MIXED(), "kzaudio_mixed"},
        {F::FORMAT_KZ_AUDIO_FLOAT(), "kzaudio_float"},
        {F::FORMAT_KZ_AUDIO_FLOAT_LE(), "kzaudio_float_le"},
        {F::FORMAT_KZ_AUDIO_INT8(), "kzaudio_int8"},
        {F::FORMAT_KZ_AUDIO_INT8_UNSIGNED(), "kzaudio_int8_unsigned"},
        {F::FORMAT_KZ_AUDIO_INT16(), "kzaudio_int16"},
        {F::FORMAT_KZ_AUDIO_INT16_LE(), "kzaudio_int16_le"},
        {F::FORMAT_KZ_AUDIO_INT24(), "kzaudio_int24"},
        {F::FORMAT_KZ_AUDIO_INT24_LE(), "kzaudio_int24_le"},
        {F::FORMAT_KZ_AUDIO_INT24_MSB32_LE(), "kzaudio_int24_msb32_le"},
        {F::FORMAT_WAV(), "wav"},
        {F::FORMAT_AIFF(), "aiff"},
        {F::FORMAT_AIFC(), "aifc"},
    };
    // Compares characters, not pointers, so it doesn't matter where a tag function keeps its text.
    for (const Case& c : cases)
        EXPECT_STREQ(c.text, c.tag);
}

TEST(VelorinAudioFormatTest, SamplesLiveInTheClipFields)
{
    // The sample count goes into the width with a height of 1, bits per sample into bits per
    // pixel, and the sample rate into the frame rate. What the constructor doesn't take reads as
    // pixel ratio 1, the first scan format and buffer size 0.
    VelorinAudioFormat a(48000, 24, 2, 48000.0f, VelorinClipFormat::FORMAT_KZ_AUDIO_INT24_LE(), nullptr, nullptr);
    EXPECT_EQ(48000, a.numSamples());
    EXPECT_EQ(48000, a.width());
    EXPECT_EQ(1, a.height());
    EXPECT_EQ(24, a.bitsPerSample());
    EXPECT_EQ(2, a.numChannels());
    EXPECT_FLOAT_EQ(48000.0f, a.sampleRate());
    EXPECT_FLOAT_EQ(1.0f, a.pixelRatio());
    EXPECT_EQ(F::SCAN_FORMAT_FIELD_1_ODD, a.scanFormat());
    EXPECT_EQ(0u, a.frameBufferSize());
    EXPECT_STREQ("none", a.metaDataTag());

    // Written through the audio names and read through the clip names, which shows that both reach
    // the same fields.
    a.setNumSamples(10);
    a.setBitsPerSample(16);
    a.setSampleRate(44100.0f);
    EXPECT_EQ(10, a.width());
    EXPECT_EQ(16, a.bitsPerPixel());
    EXPECT_FLOAT_EQ(44100.0f, a.frameRate());

    // A default audio format keeps the clip defaults, so its sample rate is 30, the default frame
    // rate.
    VelorinAudioFormat d;
    EXPECT_EQ(24, d.bitsPerSample());
    EXPECT_FLOAT_EQ(30.0f, d.sampleRate());
}

TEST(VelorinMetaDataTest, StreamNames)
{
    EXPECT_STREQ("BLOB", VelorinMetaData::STREAM_BLOB());
    EXPECT_STREQ("XML", VelorinMetaData::STREAM_XML());
}

TEST(VelorinBlobTest, BuildsTheStreamAndReadsItBack)
{
    VelorinMetaData::Blob blob("<clip/>", "XML", 1, 2);
    // The order of the entries is part of the expected text: format, major, minor, data. The whole
    // stream reads "FORMAT 3 XMLVERSION_MAJOR 1 1VERSION_MINOR 1 2DATA 7 <clip/>".
    EXPECT_EQ(kv("FORMAT", "XML") + kv("VERSION_MAJOR", "1") + kv("VERSION_MINOR", "2") + kv("DATA", "<clip/>"),
              blob.getRawData());
    EXPECT_STREQ("<clip/>", blob.getData());
    EXPECT_STREQ("XML", blob.getFormat());
    int major = 0, minor = 0;
    EXPECT_TRUE(blob.getVersion(major, minor));
    EXPECT_EQ(1, major);
    EXPECT_EQ(2, minor);

    // From a server's raw text.
    VelorinMetaData::Blob raw(blob.getRawData());
    EXPECT_STREQ("<clip/>", raw.getData());
    EXPECT_STREQ(blob.getRawData(), raw.getRawData());
}

TEST(VelorinBlobTest, NullTextsAreEmpty)
{
    // Built from parts, the blob has its entries even when the texts are null, so the getters
    // return empty texts.
    VelorinMetaData::Blob blob(nullptr, nullptr, 0, 0);
    ASSERT_NE(nullptr, blob.getData());
    EXPECT_STREQ("", blob.getData());
    EXPECT_STREQ("", blob.getFormat());

    // Built from a null stream, the blob has no entries at all. The getters then return null,
    // which lets a caller tell a missing key from an empty value.
    VelorinMetaData::Blob raw(nullptr);
    EXPECT_STREQ("", raw.getRawData());
    EXPECT_EQ(nullptr, raw.getData());
    EXPECT_EQ(nullptr, raw.getFormat());
}

TEST(VelorinBlobTest, MissingKeys)
{
    // This stream has a major version but neither a minor version nor data.
    VelorinMetaData::Blob noData((kv("FORMAT", "XML") + kv("VERSION_MAJOR", "3")).c_str());
    EXPECT_EQ(nullptr, noData.getData());
    EXPECT_STREQ("XML", noData.getFormat());
    int major = -1, minor = -1;
    // One missing half fails the whole call. Both outputs must keep their -1, so the major version
    // 3 that was found must not be written either.
    EXPECT_FALSE(noData.getVersion(major, minor));
    EXPECT_EQ(-1, major);
    EXPECT_EQ(-1, minor);
}

TEST(VelorinBlobTest, CopiesAreDeep)
{
    VelorinMetaData::Blob a("one", "F1", 1, 0);
    // Held across the copies below, to show that copying from a blob doesn't disturb the text it
    // has handed out.
    const char* data = a.getData();
    VelorinMetaData::Blob b(a);
    EXPECT_STREQ("one", b.getData());
    VelorinMetaData::Blob c("two", "F2", 2, 0);
    c = a;
    EXPECT_STREQ("one", c.getData());
    EXPECT_STREQ("F1", c.getFormat());
    // Self-assignment must keep the text; an assignment that released its own storage before
    // copying would lose it.
    c = c;
    EXPECT_STREQ("one", c.getData());
    EXPECT_STREQ("one", data); // a's text is still valid
    // Compares the pointers, not the characters: equal blobs must have separate buffers.
    EXPECT_NE(a.getRawData(), c.getRawData());
}

TEST(VelorinDictionaryTest, SetAndGetValues)
{
    VelorinDictionary d;
    EXPECT_STREQ("", d.getStream());
    d.setString("name", "shot 12");
    d.setInteger("frames", 240);
    d.setInteger("negative", -3);
    // A null value is stored as an empty one, so the name exists afterwards.
    d.setString("empty", nullptr);
    // Null and empty names add nothing and are no error; the stream below has just four entries.
    d.setString(nullptr, "ignored");
    d.setString("", "ignored");
    d.setInteger(nullptr, 1);

    // Entries appear in the order they were set, and integers are stored as decimal text: -3
    // becomes "negative 2 -3".
    EXPECT_EQ(kv("name", "shot 12") + kv("frames", "240") + kv("negative", "-3") + kv("empty", ""),
              d.getStream());
    // The length leaves out the terminating zero.
    EXPECT_EQ(std::string(d.getStream()).size(), d.getStreamLen());

    VelorinStr text("untouched");
    int value = 7;
    EXPECT_TRUE(d.getString("name", text));
    EXPECT_STREQ("shot 12", text.c_str());
    EXPECT_TRUE(d.getInteger("frames", value));
    EXPECT_EQ(240, value);
    EXPECT_TRUE(d.getInteger("negative", value));
    EXPECT_EQ(-3, value);
    EXPECT_TRUE(d.getString("empty", text));
    EXPECT_STREQ("", text.c_str());

    // Both variables get fresh marker values, so a failed lookup that wrote to its output would
    // show.
    text = "untouched";
    value = 7;
    EXPECT_FALSE(d.getString("missing", text));
    EXPECT_FALSE(d.getString(nullptr, text));
    EXPECT_FALSE(d.getInteger("missing", value));
    EXPECT_STREQ("untouched", text.c_str());
    EXPECT_EQ(7, value);

    // A second value of a name replaces the first.
    d.setString("name", "shot 13");
    // Just the value is checked here, not where the replaced entry stands in the stream.
    EXPECT_TRUE(d.getString("name", text));
    EXPECT_STREQ("shot 13", text.c_str());
}

TEST(VelorinDictionaryTest, CopiesAndEquality)
{
    const std::string text = kv("a", "1") + kv("b", "two");
    VelorinDictionary d(text.c_str());
    // The same entries in the other order: equality compares names and values, not the stream
    // text.
    VelorinDictionary reordered((kv("b", "two") + kv("a", "1")).c_str());
    EXPECT_TRUE(d == reordered);
    VelorinDictionary other((kv("a", "1") + kv("b", "three")).c_str());
    EXPECT_FALSE(d == other);
    // A null stream counts as an empty dictionary.
    EXPECT_TRUE(VelorinDictionary(nullptr) == VelorinDictionary(""));

    VelorinDictionary copy(d);
    // Adding an entry to the copy must change neither the stream of the original nor its order.
    copy.setString("c", "3");
    EXPECT_FALSE(copy == d);
    EXPECT_EQ(text, d.getStream());
    copy = d;
    EXPECT_TRUE(copy == d);
    // Self-assignment must not empty the dictionary.
    copy = copy;
    EXPECT_EQ(text, copy.getStream());
}

TEST(VelorinNodeEventTest, Values)
{
    VelorinDictionary details((kv("a", "1") + kv("b", "2")).c_str());
    VelorinNodeEvent e(VelorinNodeId("n1"), "renamed", details);
    EXPECT_STREQ("n1", e.getNodeId().id());
    EXPECT_STREQ("renamed", e.getType().c_str());
    // One side is made a std::string so that the characters are compared and not two pointers.
    EXPECT_EQ(details.getStream(), std::string(e.getDetails().getStream()));

    // Each unequal case differs from the event in one part: the node id, the type, or the details,
    // where "b" is missing. The equal case has the same details in another order.
    struct Case {
        VelorinNodeEvent other;
        bool equal;
    } cases[] = {
        {VelorinNodeEvent(VelorinNodeId("n1"), "renamed", VelorinDictionary((kv("b", "2") + kv("a", "1")).c_str())),
         true},
        {VelorinNodeEvent(VelorinNodeId("n2"), "renamed", details), false},
        {VelorinNodeEvent(VelorinNodeId("n1"), "deleted", details), false},
        {VelorinNodeEvent(VelorinNodeId("n1"), "renamed", VelorinDictionary(kv("a", "1").c_str())), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.equal, e == c.other);
}

} // namespace
