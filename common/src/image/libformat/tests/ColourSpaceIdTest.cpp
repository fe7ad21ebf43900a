/*
 * Checks how ColourSpaceId turns names into ids and ids back into names, and how its comparisons
 * and predicates behave. The built-in names hold ids 0 to 61, and a name not met before is
 * registered under a new id that stays valid for the rest of the process. Tests in one process
 * share that registry, so those that expect exact new ids run in a child process, and the others
 * compare names or count distinct ids. Further tests cover registration from several threads and
 * use of the constants during load.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ColourSpaceId.h"
#include "childProcess.h"

namespace {

// The named colour spaces as documented: constant, name, id.
struct Named {
    // Points at the constant itself, so the test reads that object and not a copy made while the
    // table is built.
    const ColourSpaceId* constant;
    const char* constantName;
    const char* name;
    unsigned id;
};

// The # operator turns the constant's identifier into text, which labels a failure through
// SCOPED_TRACE.
#define CS_ROW(constant, name, id) {&constant, #constant, name, id}

}  // namespace

TEST(ColourSpaceId, NamedConstantsHaveTheirTableIds)
{
    struct Row {
        const char* constantName;
        const char* name;
        unsigned id;
    };
    // The lookup uses name alone; constantName serves as the failure label, so this table does not
    // prove that the constant of that name has the id. ConstantsMatchTheirNames does that for a
    // selection.
    static const Row rows[] = {
        {"CS_UNKNOWN", "Unknown", 0},
        {"CS_RAW", "Raw", 2},
        {"CS_ACES_2065_1", "ACES2065-1", 1},
        {"CS_ARRI_LOGC", "ARRI LogC", 3},
        {"CS_ARRI_LOGC_FILM", "LogC (v3-EI800) / Film", 12},
        {"CS_ARRI_SCENE_LINEAR_ALEXA_WIDE_GAMUT", "scene-linear Alexa WideGamut", 13},
        {"CS_PANASONIC_VLOG", "Panasonic V-Log/V-Gamut", 14},
        {"CS_RED_LOG3G10_RED_WIDE_GAMUT", "Log3G10 / REDWideGamutRGB", 15},
        {"CS_RED_SCENE_LINEAR_RED_WIDE_GAMUT", "Scene-linear / REDWideGamutRGB", 16},
        {"CS_RED_LOG_FILM_RED_COLOR", "REDlogFilm / REDcolor", 17},
        {"CS_RED_SCENE_LINEAR_RED_COLOR", "Scene-linear / REDcolor", 18},
        {"CS_RED_LOG_FILM_RED_COLOR2", "REDlogFilm / REDcolor2", 19},
        {"CS_RED_SCENE_LINEAR_RED_COLOR2", "Scene-linear / REDcolor2", 20},
        {"CS_RED_LOG_FILM_RED_COLOR3", "REDlogFilm / REDcolor3", 21},
        {"CS_RED_SCENE_LINEAR_RED_COLOR3", "Scene-linear / REDcolor3", 22},
        {"CS_RED_LOG_FILM_RED_COLOR4", "REDlogFilm / REDcolor4", 23},
        {"CS_RED_SCENE_LINEAR_RED_COLOR4", "Scene-linear / REDcolor4", 24},
        {"CS_RED_LOG_FILM_RED_DRAGON_COLOR", "REDlogFilm DRAGONcolor", 25},
        {"CS_RED_SCENE_LINEAR_RED_DRAGON_COLOR", "Scene-linear / DRAGONcolor", 26},
        {"CS_RED_LOG_FILM_RED_DRAGON_COLOR2", "REDlogFilm / DRAGONcolor2", 27},
        {"CS_RED_SCENE_LINEAR_RED_DRAGON_COLOR2", "Scene-linear / DRAGONcolor2", 28},
        {"CS_SONY_SLOG3_SGAMUT3_CINE", "SLog3 / SGamut3.Cine", 29},
        {"CS_SONY_SLOG3_SGAMUT3", "Sony SLog3", 30},
        {"CS_SONY_RAW_SGAMUT3", "Raw (safeBlack) / SGamut3", 31},
        {"CS_SONY_SLOG2_SGAMUT", "SLog2 (safeBlack) / SGamut (daylight)", 32},
        {"CS_SONY_RAW_SGAMUT", "Raw / SGamut (daylight)", 33},
        {"CS_SCENE_LINEAR_CIE_XYZ", "scene-linear CIE XYZ", 4},
        {"CS_SCENE_LINEAR_REC709", "scene-linear Rec 709/sRGB", 5},
        {"CS_SRGB", "sRGB", 34},
        {"CS_MATTE", "Matte_201605", 35},
        {"CS_3D_MOTION", "3D-Motion_201605", 36},
        {"CS_AO", "AO_201605", 37},
        {"CS_MOTION", "Motion_201605", 38},
        {"CS_NORMALS", "Normals_201605", 39},
        {"CS_POSITION", "Position_201605", 40},
        {"CS_ROUGHNESS", "Roughness_201605", 41},
        {"CS_SHADOWS", "Shadows_201605", 42},
        {"CS_UV", "UV_201605", 43},
        {"CS_Z_DEPTH", "Z-Depth_201605", 44},
        {"CS_OBJECTID", "ObjectID", 45},
        {"CS_FROM_SOURCE", "From Source", 6},
        {"CS_FROM_FILE_OR_RULES", "From File or Rules", 7},
        {"CS_CURRENT_GRAPHICS_MONITOR", "Current Graphics Monitor", 8},
        {"CS_CURRENT_BROADCAST_MONITOR", "Current Broadcast Monitor", 9},
        {"CS_FROM_PROJECT", "From Project", 10},
        {"CS_FROM_RULES", "From Rules", 11},
        {"CS_VIDEO_REC709", "Rec.709 video", 46},
        {"CS_VIDEO_REC601", "Rec.601 video", 47},
        {"CS_VIDEO_REC601_PAL", "Rec.601 video (PAL)", 48},
        {"CS_VIDEO_REC2020", "Rec.2020 video", 49},
        {"CS_DCDM_XYZ", "DCDM X'Y'Z' (DCI white)", 50},
        {"CS_DCDM_XYZ_D60", "DCDM X'Y'Z' (D60 white)", 51},
        {"CS_DCDM_XYZ_D65", "DCDM X'Y'Z' (D65 white)", 52},
        {"CS_P3_DCI", "DCI-P3 (DCI white)", 53},
        {"CS_P3_D60", "DCI-P3 (D60 white)", 54},
        {"CS_P3_D65", "DCI-P3 (D65 white)", 55},
        {"CS_SRGB_DISPLAY", "sRGB display", 56},
        {"CS_ST_2084_REC709", "ST-2084 (PQ), Rec.709 primaries", 57},
        {"CS_ST_2084_REC2020", "ST-2084 (PQ), Rec.2020 primaries", 58},
        {"CS_ST_2084_P3_DCI", "ST-2084 (PQ), DCI-P3 (DCI white)", 59},
        {"CS_ST_2084_P3_D65", "ST-2084 (PQ), DCI-P3 (D65 white)", 60},
        {"CS_HLG_REC2100", "Rec.2100 HLG (Lw=1000 nits, Lb=0)", 61},
    };
    // The ids cover 0 to 61 without a gap, which is why the first new name in
    // NewNamesFollowTheTable gets 62. A new built-in colour space changes this count, the one
    // below and the ids expected there.
    ASSERT_EQ(62u, sizeof(rows) / sizeof(rows[0]));
    std::set<unsigned> ids;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.constantName);
        const ColourSpaceId byName(r.name);
        EXPECT_EQ(r.id, byName.getId());
        EXPECT_STREQ(r.name, byName.getName());
        ids.insert(r.id);
    }
    // Fewer than 62 distinct ids would mean that two rows share one.
    EXPECT_EQ(62u, ids.size());
}

TEST(ColourSpaceId, ConstantsMatchTheirNames)
{
    const Named named[] = {
        CS_ROW(CS_UNKNOWN, "Unknown", 0), CS_ROW(CS_RAW, "Raw", 2),
        CS_ROW(CS_ACES_2065_1, "ACES2065-1", 1), CS_ROW(CS_ARRI_LOGC, "ARRI LogC", 3),
        CS_ROW(CS_ARRI_LOGC_FILM, "LogC (v3-EI800) / Film", 12),
        CS_ROW(CS_RED_LOG_FILM_RED_DRAGON_COLOR, "REDlogFilm DRAGONcolor", 25),
        CS_ROW(CS_SONY_RAW_SGAMUT, "Raw / SGamut (daylight)", 33),
        CS_ROW(CS_SCENE_LINEAR_CIE_XYZ, "scene-linear CIE XYZ", 4), CS_ROW(CS_SRGB, "sRGB", 34),
        CS_ROW(CS_OBJECTID, "ObjectID", 45), CS_ROW(CS_FROM_RULES, "From Rules", 11),
        CS_ROW(CS_VIDEO_REC709, "Rec.709 video", 46), CS_ROW(CS_DCDM_XYZ, "DCDM X'Y'Z' (DCI white)", 50),
        CS_ROW(CS_HLG_REC2100, "Rec.2100 HLG (Lw=1000 nits, Lb=0)", 61),
    };
    for (const Named& n : named) {
        SCOPED_TRACE(n.constantName);
        EXPECT_EQ(n.id, n.constant->getId());
        EXPECT_STREQ(n.name, n.constant->getName());
        // Building from the name has to reach the same identity as the constant, so equality must
        // hold between a looked-up value and a static one.
        EXPECT_TRUE(ColourSpaceId(n.name) == *n.constant);
    }
}

TEST(ColourSpaceId, UnknownNamesAndLookups)
{
    // A null name is accepted and gives the unknown space instead of registering something new.
    EXPECT_TRUE(ColourSpaceId(nullptr) == CS_UNKNOWN);
    EXPECT_TRUE(ColourSpaceId("") == CS_UNKNOWN);
    EXPECT_TRUE(ColourSpaceId("Unknown").isUnknown());
    EXPECT_TRUE(ColourSpaceId().isUnknown());
    EXPECT_FALSE(CS_RAW.isUnknown());
    EXPECT_EQ(1u, ColourSpaceId("ACES2065-1").getId());
    EXPECT_TRUE(ColourSpaceId("ACES2065-1") == CS_ACES_2065_1);
    // BuiltIn wraps a number without looking up a name, so an id nobody registered can be held and
    // reads as "undefined". The number must stay above the ids in use: ConcurrentRegistrations
    // adds 900 names to the 62 built in, which still ends below 1000.
    EXPECT_STREQ("undefined", ColourSpaceId(ColourSpaceId::BuiltIn{1000}).getName());
    // Raw has id 2 and ARRI LogC id 3, so this agrees with an order by id.
    EXPECT_TRUE(CS_RAW < CS_ARRI_LOGC);
    EXPECT_TRUE(CS_RAW != CS_ARRI_LOGC);

    EXPECT_TRUE(CS_Z_DEPTH.isData());
    EXPECT_TRUE(CS_MATTE.isData());
    EXPECT_FALSE(CS_SRGB.isData());
    // "From File or Rules" counts as from source, while "From Rules" alone does not.
    EXPECT_TRUE(CS_FROM_FILE_OR_RULES.isFromSource());
    EXPECT_TRUE(CS_FROM_SOURCE.isFromSource());
    EXPECT_FALSE(CS_FROM_RULES.isFromSource());
}

// In a fresh process: ids after the table, whatever is touched first.
TEST(ColourSpaceId, NewNamesFollowTheTable)
{
    // Names registered by other tests would already have taken 62 and upwards here, so exact
    // numbers can be expected only in a process of its own.
    VelorinTest::expectChildSucceeds([] {
        const ColourSpaceId first("Studio Log");  // the registry's first use
        CHILD_CHECK(first.getId() == 62);
        CHILD_CHECK(ColourSpaceId("Studio Log 2").getId() == 63);
        // A repeated name finds its first registration; had it been added again, it would have got
        // 64.
        CHILD_CHECK(ColourSpaceId("Studio Log").getId() == 62);
        CHILD_CHECK(ColourSpaceId("sRGB") == CS_SRGB);
        CHILD_CHECK(CS_SRGB.getId() == 34);
        // Lookup is case-sensitive: "srgb" is a new name beside "sRGB" and takes 64, since 62 and
        // 63 are in use.
        const ColourSpaceId lower("srgb");
        CHILD_CHECK(lower != CS_SRGB);
        CHILD_CHECK(lower.getId() == 64);
        // An id handed out at run time can be wrapped in BuiltIn too and leads back to its
        // registered name.
        CHILD_CHECK(std::string(ColourSpaceId(ColourSpaceId::BuiltIn{63}).getName()) == "Studio Log 2");
        return 0;
    });
    // The second child starts with a constant's name instead of a new registration. The first new
    // name must still get 62, so the numbering does not depend on which path sets up the registry.
    VelorinTest::expectChildSucceeds([] {
        CHILD_CHECK(std::string(CS_HLG_REC2100.getName()) == "Rec.2100 HLG (Lw=1000 nits, Lb=0)");
        CHILD_CHECK(ColourSpaceId("Another").getId() == 62);
        return 0;
    });
}

TEST(ColourSpaceId, ConcurrentRegistrations)
{
    const int threads = 8, names = 200;
    // The full size is set before the threads start, and each thread writes just its own row, so
    // the results need no lock and no vector reallocates under a writer.
    std::vector<std::vector<unsigned>> ids(threads, std::vector<unsigned>(names));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // workers run; ids is captured by reference and outlives them through the joins below.
        workers.emplace_back([t, &ids] {
            // For odd i the eight threads compete to register the same name; for even i the name
            // is the thread's own. Thread 2 makes "concurrent 2004" from i = 4, but shares
            // "concurrent 5" with the others. Thread 0's own numbers are even and the shared ones
            // odd, so the two groups do not meet.
            for (int i = 0; i < names; ++i) {
                // Half the names are shared between threads.
                const std::string name = "concurrent " + std::to_string(i % 2 ? i : t * 1000 + i);
                ids[t][i] = ColourSpaceId(name.c_str()).getId();
                // Reads a name back while other threads may be adding theirs, so lookups by id
                // overlap with growth of the registry.
                ColourSpaceId(ColourSpaceId::BuiltIn{ids[t][i]}).getName();
            }
        });
    }
    // The rows may be read only after the joins, which make the workers' writes visible here.
    for (std::thread& w : workers)
        w.join();
    std::set<unsigned> distinct;
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < names; ++i) {
            const std::string name = "concurrent " + std::to_string(i % 2 ? i : t * 1000 + i);
            // Checks both directions once the threads are done: the id still leads to its name,
            // and asking for the name again gives the same id.
            EXPECT_EQ(name, ColourSpaceId(ColourSpaceId::BuiltIn{ids[t][i]}).getName());
            EXPECT_EQ(ids[t][i], ColourSpaceId(name.c_str()).getId());
            distinct.insert(ids[t][i]);
        }
    }
    // 8 * 200 / 2 = 800 private names plus 200 / 2 = 100 shared ones give 900. A larger count
    // would mean that a shared name was registered twice, a smaller one that two names got the
    // same id.
    EXPECT_EQ(size_t(threads * names / 2 + names / 2), distinct.size());
}

// Values read by another unit's load-time code: the constants need no
// initialisation of their own, so they are ready whatever order units start in.
namespace {

const unsigned s_srgbAtLoad = CS_SRGB.getId();
const unsigned s_hlgAtLoad = CS_HLG_REC2100.getId();

}  // namespace

TEST(ColourSpaceId, ConstantsAreReadyAtLoad)
{
    // Both expected ids differ from 0, the id of CS_UNKNOWN, so a value read as zero at load would
    // show.
    EXPECT_EQ(34u, s_srgbAtLoad);
    EXPECT_EQ(61u, s_hlgAtLoad);
}
