/*
 * Checks the text forms of the image settings against literal expectations: frame resolutions,
 * depth tags, converter settings, file type names and classes, and booleans. The larger tests walk
 * a table of cases, and the parser tables compare both the return value and the text printed back,
 * so a rejected input is also checked for what it left in the object. The two text overloads
 * supply that printed form. The default resolution is read from the environment once per process,
 * so its test runs a disabled test in a child for each value and passes the expected text in a
 * second variable.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "childProcess.h"
#include "qoConverter.h"
#include "qoTypes.h"

namespace {

typedef FrameResolution R;

std::string text(const R& r)
{
    std::string t;
    frameResolutionToString(r, t);
    return t;
}

std::string text(const ConverterSettings& s)
{
    std::string t;
    converterSettingsToString(s, t);
    return t;
}

// The ratio given here is that of a pixel, not of the frame: 1.0 with 1920 by 1080 prints as a
// frame ratio of 1.777778 in the cases below.
const R HD_24(1920, 1080, 1.0, PF_24_3x8, VIDEO_SCAN_PROGRESSIVE);

}  // namespace

TEST(FrameResolutionText, ParseAndPrint)
{
    // A parse starts from an existing resolution, and fields absent from the input come from it:
    // "1280" on HD_24 keeps height 1080 and yields 1280/1080 = 1.185185. The printed text is
    // compared even where ok is false, because a failed parse can leave the fields it had already
    // read.
    struct Case {
        const R* start;
        const char* input;
        bool ok;
        const char* printed;
    } cases[] = {
        {&R::INVALID_RES, "PAL,24,1.333,0", true, "720,576,24,1.333333,0"},
        {&R::INVALID_RES, "hdtv", true, "1920,1080,30,1.777778,0"},
        {&R::INVALID_RES, "BLOCK", true, "512,1,24,512.000000,2"},
        {&R::INVALID_RES, "FILM4K,48fpLE", true, "4096,3112,48fpLE,1.316195,2"},
        {&R::INVALID_RES, "1920,1080,30,1.7778,2", true, "1920,1080,30,1.777778,2"},
        {&R::INVALID_RES, "1920,,1080,30,,1.7778,2,", true, "1920,1080,30,1.777778,2"},
        {&R::INVALID_RES, "1920,1080,PF_#999,1.7778,2", true, "1920,1080,PF_#999,1.777778,2"},
        {&R::INVALID_RES, "720,486,24,1.333,0,9", false, "720,486,24,1.333333,0"},
        {&R::INVALID_RES, "HD", false, "0,0,PF_UNKNOWN,1.000000,-1"},
        {&R::INVALID_RES, "PAL,24,1.333,0,2", false, "720,576,24,1.333333,0"},
        {&R::INVALID_RES, "2048,1556", false, "2048,1556,PF_UNKNOWN,1.316195,-1"},
        {&HD_24, "2048,1556", true, "2048,1556,24,1.316195,2"},
        {&HD_24, "1280", true, "1280,1080,24,1.185185,2"},
        {&HD_24, "", true, "1920,1080,24,1.777778,2"},
        {&HD_24, "1920,1080,48le", false, "1920,1080,PF_UNKNOWN,1.777778,2"},
        // A ratio too large for the bounds leaves them invalid: printed as 1.
        {&HD_24, "1920,1080,24,1e39,2", false, "1920,1080,24,1.000000,2"},
        {&HD_24, "1920,1080,24,nan,2", true, "1920,1080,24,1.777778,2"},
        {&HD_24, "-1,-1,24,-5,-9", true, "-1,-1,24,1.000000,-9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // Parsing changes its argument in place, so each case works on a copy and the shared start
        // values stay intact for the next one.
        R r = *c.start;
        EXPECT_EQ(c.ok, parseFrameResolution(r, c.input));
        EXPECT_EQ(c.printed, text(r));
    }

    R pal = R::INVALID_RES;
    ASSERT_TRUE(parseFrameResolution(pal, "PAL,24,1.333,0"));
    // Compared as exact doubles: the printed form has six decimals and could not tell 4/3 from a
    // close neighbour.
    EXPECT_EQ(4.0 / 3.0, pal.frameRatio());  // the bounds snap 1.333 to 4/3
    EXPECT_EQ(PF_24_3x8, pal.pixelFormat());
    EXPECT_EQ(VIDEO_SCAN_FIELD_1_FIRST, pal.scanFormat());

    // Only a width: the height stays; a 1-pixel-high block needs no format.
    R block = R::INVALID_RES;
    setFrameSize(block, 10, 1);
    EXPECT_TRUE(parseFrameResolution(block, "512"));
    EXPECT_EQ(512u, block.width());
    EXPECT_FALSE(parseFrameResolution(block, nullptr));
}

TEST(FrameResolutionText, ToFrameResolution)
{
    // Unlike parseFrameResolution, which may leave partly filled fields, this call answers
    // INVALID_RES for null and for text it cannot use.
    EXPECT_TRUE(toFrameResolution(nullptr) == R::INVALID_RES);
    EXPECT_TRUE(toFrameResolution("HD") == R::INVALID_RES);
    // Starts from the default resolution (1920,1080,24,1,2 when the variable
    // is unset: pixel ratio 0.5625): the size changes, the pixel ratio stays.
    const R film = toFrameResolution("2048,1556");
    EXPECT_EQ("2048,1556,24,0.740360,2", text(film));
}

TEST(FrameResolutionText, AccessorsFallBackForInvalidBounds)
{
    EXPECT_EQ(1.0f, getFrameRatio(R::INVALID_RES));
    EXPECT_EQ(1.0f, getPixelRatio(R::INVALID_RES));
    R r = HD_24;
    // Changing the frame ratio keeps the size and moves the pixel ratio: (4/3) / (1920/1080) =
    // 0.75. Changing the size afterwards keeps that 0.75.
    setFrameRatio(r, 4.0f / 3.0f);
    EXPECT_EQ(1920u, r.width());
    EXPECT_FLOAT_EQ(4.0f / 3.0f, getFrameRatio(r));
    EXPECT_FLOAT_EQ(0.75f, getPixelRatio(r));
    setFrameSize(r, 960, 540);
    EXPECT_FLOAT_EQ(0.75f, getPixelRatio(r));
    setScanFormat(r, 1);
    EXPECT_EQ(VIDEO_SCAN_FIELD_2_FIRST, r.scanFormat());
    EXPECT_FALSE(isValidResolution(R::INVALID_RES));
}

// Children: QO_DEFAULT_FRAME_FORMAT is read once.
TEST(FrameResolutionTextChild, DISABLED_Default)
{
    // Set by the parent test below. The DISABLED_ prefix keeps this test out of ordinary runs,
    // where the variable would be absent.
    const char* expected = std::getenv("EXPECTED_DEFAULT");
    // Must stop here on null, since the comparison below would otherwise build on a null string.
    ASSERT_NE(nullptr, expected);
    EXPECT_EQ(expected, text(defaultFrameResolution()));
}

// A value cached at first use cannot be changed within one process, hence one child per case.
TEST(FrameResolutionText, DefaultFromTheEnvironment)
{
    const char* var = "QO_DEFAULT_FRAME_FORMAT";
    struct Case {
        const char* value;  // null: unset
        const char* expected;
    } cases[] = {
        {nullptr, "1920,1080,24,1.000000,2"},
        {"PAL,24,1.333,0", "720,576,24,1.333333,0"},
        {"HD", "0,0,PF_UNKNOWN,1.000000,-1"},
        // Parsed from INVALID_RES: a size alone is not a usable default.
        {"2048,1556", "0,0,PF_UNKNOWN,1.000000,-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        VelorinTest::ChildEnv env = {{"EXPECTED_DEFAULT", c.expected}};
        // The variable is added only for a real value; an empty string would be a different case
        // from an unset variable.
        if (c.value)
            env.push_back({var, c.value});
        VelorinTest::ChildResult r = VelorinTest::runChild("FrameResolutionTextChild.DISABLED_Default", env, {var});
        EXPECT_TRUE(r.exitedWith(0)) << r.output;
        // An exit code of 0 is not enough: googletest also exits with 0 when a filter matches no
        // test. The summary line proves that one ran.
        EXPECT_NE(std::string::npos, r.output.find("[  PASSED  ] 1 test")) << r.output;
    }
}

TEST(DepthTags, BothDirections)
{
    struct Case {
        const char* tag;
        int format;
    } cases[] = {
        {"24", PF_24_3x8}, {"30", PF_32_1010102_BE}, {"32", PF_32_4x8}, {"36", PF_36_3x12_KZ},
        {"48", PF_48_3x12_BE}, {"48LE", PF_48_3x12_LE}, {"48fp", PF_48_3x16_FP_BE},
        {"48fpLE", PF_48_3x16_FP_LE}, {"96fpLE", PF_96_3x32_FP_LE}, {"PF_#164", 164},
        {"PF_#-1", -1}, {"PF_UNKNOWN", 0},
    };
    // The same table serves both directions, so a tag listed here must be the exact one printed
    // for its format.
    for (const Case& c : cases) {
        EXPECT_EQ(c.format, pxlFormatFromTag(c.tag)) << c.tag;
        EXPECT_EQ(c.tag, pxlFormatToTag(static_cast<PxlFormat>(c.format)));
    }
    // Tags are matched with case and trailing blanks significant; what is not recognised gives 0,
    // the value of PF_UNKNOWN.
    for (const char* other : {"48le", "24 ", "PF_", "", "pf_#3"})
        EXPECT_EQ(0, pxlFormatFromTag(other)) << other;
    EXPECT_EQ(0, pxlFormatFromTag(nullptr));
    // The numeric form reads the leading digits and ignores what follows them.
    EXPECT_EQ(12, pxlFormatFromTag("PF_#12abc"));

    // Formats without a short tag travel as PF_# and their number, so the round trip must hold for
    // values with and without a format behind them.
    for (int f = -1; f <= 255; ++f)
        EXPECT_EQ(f, pxlFormatFromTag(pxlFormatToTag(static_cast<PxlFormat>(f)).c_str())) << f;
    // The ends of the int range show that the number is neither clipped nor wrapped on the way.
    for (int f : {INT_MIN, INT_MIN + 1, INT_MAX - 1, INT_MAX})
        EXPECT_EQ(f, pxlFormatFromTag(pxlFormatToTag(static_cast<PxlFormat>(f)).c_str())) << f;
}

TEST(ConverterSettingsText, ParseAndPrint)
{
    const ConverterSettings defaults;
    EXPECT_EQ("3,2,1,0,0,1,-1,-1", text(defaults));

    // Missing values keep their defaults and empty fields are skipped, so "1,,2,,,3" sets the
    // first three. The sixth value collapses to 0 or 1, and the last two wrap to signed 16 bits:
    // 65535 becomes -1 and 70000 becomes 70000 - 65536 = 4464. A ninth value fails the parse, yet
    // the first eight are stored.
    struct Case {
        const char* input;
        bool ok;
        const char* printed;
    } cases[] = {
        {"3,2,1", true, "3,2,1,0,0,1,-1,-1"},
        {"7,8,9", true, "7,8,9,0,0,1,-1,-1"},
        {"1,2,3,4,5,0,6,7", true, "1,2,3,4,5,0,6,7"},
        {"1,,2,,,3", true, "1,2,3,0,0,1,-1,-1"},
        {"1,2,3,4,5,9,65535,70000", true, "1,2,3,4,5,1,-1,4464"},
        {"1,2,3,4,5,6,7,8,9", false, "1,2,3,4,5,1,7,8"},
        {"", true, "3,2,1,0,0,1,-1,-1"},
        {"x,y", true, "0,0,1,0,0,1,-1,-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        ConverterSettings s;
        EXPECT_EQ(c.ok, parseConverterSettings(s, c.input));
        EXPECT_EQ(c.printed, text(s));
    }
    ConverterSettings a, b;
    EXPECT_TRUE(a == b);
    // The default is -1, so 0 is a real change; it also shows that equality reaches the last
    // field.
    b.param8 = 0;
    EXPECT_TRUE(a != b);
}

TEST(FileTypes, NamesAndClasses)
{
    // Indexed by type + 1, because the first entry belongs to type -1. A new type needs its name
    // at the matching place.
    const char* names[] = {"none", "ferrow", "cineon", "raw", "dpx", "jpg", "pict", "pixar", "sgi",
                           "pic", "targa", "tdi", "tiff", "wavefront", "photoshop", "kzAudio",
                           "kzWaveform", "wav", "aiff", "aifc", "exr", "quicktime", "mxf", "mpeg-4",
                           "mio", "kzComprRaw"};
    for (int t = -1; t <= 24; ++t) {
        EXPECT_STREQ(names[t + 1], fileTypeName(static_cast<QO_FILE_TYPE>(t)));
        EXPECT_EQ(t, parseFileType(names[t + 1]));
    }
    // 25 and -2 lie just outside the named range on either side.
    EXPECT_STREQ("unknown", fileTypeName(static_cast<QO_FILE_TYPE>(25)));
    EXPECT_STREQ("unknown", fileTypeName(static_cast<QO_FILE_TYPE>(-2)));
    EXPECT_EQ(QO_FILE_TIFF, parseFileType("TIFF"));
    EXPECT_EQ(QO_FILE_MPEG4, parseFileType("MPEG-4"));
    EXPECT_EQ(QO_FILE_NONE, parseFileType("none"));
    EXPECT_EQ(QO_FILE_NONE, parseFileType("bmp"));
    EXPECT_EQ(QO_FILE_NONE, parseFileType(""));
    EXPECT_EQ(QO_FILE_NONE, parseFileType(nullptr));

    // Classes of -1 to 25: audio, standard image, image, image or movie, movie.
    const char* classes[] = {
        "00000",                                                                  // -1
        "01110", "01110", "00110", "01110", "01110", "01110", "01110", "01110",   // 0-7
        "01110", "01110", "01110", "01110", "01110", "01110",                    // 8-13
        "10000", "10000", "10000", "10000", "10000",                             // 14-18
        "01110",                                                                  // 19
        "10011", "10011", "10011",                                                // 20-22
        "00000", "00110", "00000",                                                // 23-25
    };
    for (int t = -1; t <= 25; ++t) {
        const QO_FILE_TYPE type = static_cast<QO_FILE_TYPE>(t);
        // Builds one digit per predicate, in the order audio, standard image, image, image or
        // movie, movie; "10011" therefore means audio, image or movie, and movie.
        const std::string got = std::string(isAudioFileType(type) ? "1" : "0") +
                                (isStandardImageFileType(type) ? "1" : "0") + (isImageFileType(type) ? "1" : "0") +
                                (isImageOrMovieFileType(type) ? "1" : "0") + (isMovieFileType(type) ? "1" : "0");
        EXPECT_EQ(classes[t + 1], got) << t;
    }
}

TEST(BoolText, BothDirections)
{
    // False is recognised in three spellings only; other text, even "no" or the empty string,
    // counts as true.
    struct Case {
        const char* text;
        bool value;
    } cases[] = {{"false", false}, {"FALSE", false}, {"0", false}, {"False", true},
                 {"", true},       {"no", true},     {"00", true}, {"true", true}};
    for (const Case& c : cases) {
        // Starts from the opposite value, so a call that wrote nothing would fail the check.
        bool v = !c.value;
        stringToBool(v, c.text);
        EXPECT_EQ(c.value, v) << c.text;
    }
    bool unchanged = true;
    stringToBool(unchanged, nullptr);
    EXPECT_TRUE(unchanged);

    // Indexed by size - 1. The size includes the terminator: size 4 leaves room for "tru", and
    // "false" needs 6.
    const char* cutTrue[] = {"", "t", "tr", "tru", "true", "true"};
    const char* cutFalse[] = {"", "f", "fa", "fal", "fals", "false"};
    for (size_t size = 1; size <= 6; ++size) {
        // Two bytes more than the largest size tried, so that buffer[size] is still inside the
        // array.
        char buffer[8];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_STREQ(cutTrue[size - 1], boolToString(true, buffer, size)) << size;
        EXPECT_EQ('x', buffer[size]) << size;  // nothing written past the size
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_STREQ(cutFalse[size - 1], boolToString(false, buffer, size)) << size;
        EXPECT_EQ('x', buffer[size]) << size;
    }
}
