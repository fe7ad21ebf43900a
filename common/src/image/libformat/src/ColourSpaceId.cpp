/*
 * Translates colour space names into small integer ids and back. The named constants carry their
 * id as a plain number, while a table lists their names so that the row index equals the id. A
 * registry loads that table at first use and then hands out further ids to new names under a
 * mutex. Constructing from a name and reading a name go through the registry; the tests for kinds
 * of colour space only compare ids.
 */
#include "ColourSpaceId.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "macros.h"

// The constexpr constructor makes these constants ready before any dynamic initialisation, so
// static objects elsewhere can use them. Each number must equal the row of its name in
// s_builtInNames; if the two drift apart, getName() returns the text of another constant.
const ColourSpaceId CS_UNKNOWN{ColourSpaceId::BuiltIn{0}};
// The ids do not follow the order of declaration: this one is 2 and the next is 1. Inserting or
// moving a constant must not renumber the others.
const ColourSpaceId CS_RAW{ColourSpaceId::BuiltIn{2}};
const ColourSpaceId CS_ACES_2065_1{ColourSpaceId::BuiltIn{1}};
const ColourSpaceId CS_ARRI_LOGC{ColourSpaceId::BuiltIn{3}};
// A separate id from CS_ARRI_LOGC, 12 against 3, so the two never compare equal.
const ColourSpaceId CS_ARRI_LOGC_FILM{ColourSpaceId::BuiltIn{12}};
const ColourSpaceId CS_ARRI_SCENE_LINEAR_ALEXA_WIDE_GAMUT{ColourSpaceId::BuiltIn{13}};
const ColourSpaceId CS_PANASONIC_VLOG{ColourSpaceId::BuiltIn{14}};
const ColourSpaceId CS_RED_LOG3G10_RED_WIDE_GAMUT{ColourSpaceId::BuiltIn{15}};
const ColourSpaceId CS_RED_SCENE_LINEAR_RED_WIDE_GAMUT{ColourSpaceId::BuiltIn{16}};
const ColourSpaceId CS_RED_LOG_FILM_RED_COLOR{ColourSpaceId::BuiltIn{17}};
const ColourSpaceId CS_RED_SCENE_LINEAR_RED_COLOR{ColourSpaceId::BuiltIn{18}};
const ColourSpaceId CS_RED_LOG_FILM_RED_COLOR2{ColourSpaceId::BuiltIn{19}};
const ColourSpaceId CS_RED_SCENE_LINEAR_RED_COLOR2{ColourSpaceId::BuiltIn{20}};
const ColourSpaceId CS_RED_LOG_FILM_RED_COLOR3{ColourSpaceId::BuiltIn{21}};
const ColourSpaceId CS_RED_SCENE_LINEAR_RED_COLOR3{ColourSpaceId::BuiltIn{22}};
const ColourSpaceId CS_RED_LOG_FILM_RED_COLOR4{ColourSpaceId::BuiltIn{23}};
const ColourSpaceId CS_RED_SCENE_LINEAR_RED_COLOR4{ColourSpaceId::BuiltIn{24}};
const ColourSpaceId CS_RED_LOG_FILM_RED_DRAGON_COLOR{ColourSpaceId::BuiltIn{25}};
const ColourSpaceId CS_RED_SCENE_LINEAR_RED_DRAGON_COLOR{ColourSpaceId::BuiltIn{26}};
const ColourSpaceId CS_RED_LOG_FILM_RED_DRAGON_COLOR2{ColourSpaceId::BuiltIn{27}};
const ColourSpaceId CS_RED_SCENE_LINEAR_RED_DRAGON_COLOR2{ColourSpaceId::BuiltIn{28}};
const ColourSpaceId CS_SONY_SLOG3_SGAMUT3_CINE{ColourSpaceId::BuiltIn{29}};
const ColourSpaceId CS_SONY_SLOG3_SGAMUT3{ColourSpaceId::BuiltIn{30}};
const ColourSpaceId CS_SONY_RAW_SGAMUT3{ColourSpaceId::BuiltIn{31}};
const ColourSpaceId CS_SONY_SLOG2_SGAMUT{ColourSpaceId::BuiltIn{32}};
const ColourSpaceId CS_SONY_RAW_SGAMUT{ColourSpaceId::BuiltIn{33}};
// This and the next constant use rows 4 and 5 among the first twelve; the numbering that stopped
// at 33 goes on with CS_SRGB at 34.
const ColourSpaceId CS_SCENE_LINEAR_CIE_XYZ{ColourSpaceId::BuiltIn{4}};
const ColourSpaceId CS_SCENE_LINEAR_REC709{ColourSpaceId::BuiltIn{5}};
const ColourSpaceId CS_SRGB{ColourSpaceId::BuiltIn{34}};
// Ids 35 to 45, from here to CS_OBJECTID, are the eleven that isData() accepts.
const ColourSpaceId CS_MATTE{ColourSpaceId::BuiltIn{35}};
const ColourSpaceId CS_3D_MOTION{ColourSpaceId::BuiltIn{36}};
const ColourSpaceId CS_AO{ColourSpaceId::BuiltIn{37}};
const ColourSpaceId CS_MOTION{ColourSpaceId::BuiltIn{38}};
const ColourSpaceId CS_NORMALS{ColourSpaceId::BuiltIn{39}};
const ColourSpaceId CS_POSITION{ColourSpaceId::BuiltIn{40}};
const ColourSpaceId CS_ROUGHNESS{ColourSpaceId::BuiltIn{41}};
const ColourSpaceId CS_SHADOWS{ColourSpaceId::BuiltIn{42}};
const ColourSpaceId CS_UV{ColourSpaceId::BuiltIn{43}};
const ColourSpaceId CS_Z_DEPTH{ColourSpaceId::BuiltIn{44}};
const ColourSpaceId CS_OBJECTID{ColourSpaceId::BuiltIn{45}};
// Ids 6 to 11 from here to CS_FROM_RULES lie among the first twelve rows. Only the first two of
// these six satisfy isFromSource().
const ColourSpaceId CS_FROM_SOURCE{ColourSpaceId::BuiltIn{6}};
const ColourSpaceId CS_FROM_FILE_OR_RULES{ColourSpaceId::BuiltIn{7}};
const ColourSpaceId CS_CURRENT_GRAPHICS_MONITOR{ColourSpaceId::BuiltIn{8}};
const ColourSpaceId CS_CURRENT_BROADCAST_MONITOR{ColourSpaceId::BuiltIn{9}};
const ColourSpaceId CS_FROM_PROJECT{ColourSpaceId::BuiltIn{10}};
const ColourSpaceId CS_FROM_RULES{ColourSpaceId::BuiltIn{11}};
const ColourSpaceId CS_VIDEO_REC709{ColourSpaceId::BuiltIn{46}};
const ColourSpaceId CS_VIDEO_REC601{ColourSpaceId::BuiltIn{47}};
const ColourSpaceId CS_VIDEO_REC601_PAL{ColourSpaceId::BuiltIn{48}};
const ColourSpaceId CS_VIDEO_REC2020{ColourSpaceId::BuiltIn{49}};
const ColourSpaceId CS_DCDM_XYZ{ColourSpaceId::BuiltIn{50}};
const ColourSpaceId CS_DCDM_XYZ_D60{ColourSpaceId::BuiltIn{51}};
const ColourSpaceId CS_DCDM_XYZ_D65{ColourSpaceId::BuiltIn{52}};
const ColourSpaceId CS_P3_DCI{ColourSpaceId::BuiltIn{53}};
const ColourSpaceId CS_P3_D60{ColourSpaceId::BuiltIn{54}};
const ColourSpaceId CS_P3_D65{ColourSpaceId::BuiltIn{55}};
const ColourSpaceId CS_SRGB_DISPLAY{ColourSpaceId::BuiltIn{56}};
const ColourSpaceId CS_ST_2084_REC709{ColourSpaceId::BuiltIn{57}};
const ColourSpaceId CS_ST_2084_REC2020{ColourSpaceId::BuiltIn{58}};
const ColourSpaceId CS_ST_2084_P3_DCI{ColourSpaceId::BuiltIn{59}};
const ColourSpaceId CS_ST_2084_P3_D65{ColourSpaceId::BuiltIn{60}};
const ColourSpaceId CS_HLG_REC2100{ColourSpaceId::BuiltIn{61}};

namespace {

// Every name of the constants, in the order that gives them their ids: the
// twelve first names, then the others in the order of the constants.
const char* const s_builtInNames[] = {
    "Unknown",  // 0
    "ACES2065-1",  // 1
    "Raw",  // 2
    "ARRI LogC",  // 3
    "scene-linear CIE XYZ",  // 4
    "scene-linear Rec 709/sRGB",  // 5
    "From Source",  // 6
    "From File or Rules",  // 7
    "Current Graphics Monitor",  // 8
    "Current Broadcast Monitor",  // 9
    "From Project",  // 10
    "From Rules",  // 11
    "LogC (v3-EI800) / Film",  // 12
    "scene-linear Alexa WideGamut",  // 13
    "Panasonic V-Log/V-Gamut",  // 14
    "Log3G10 / REDWideGamutRGB",  // 15
    "Scene-linear / REDWideGamutRGB",  // 16
    "REDlogFilm / REDcolor",  // 17
    "Scene-linear / REDcolor",  // 18
    "REDlogFilm / REDcolor2",  // 19
    "Scene-linear / REDcolor2",  // 20
    "REDlogFilm / REDcolor3",  // 21
    "Scene-linear / REDcolor3",  // 22
    "REDlogFilm / REDcolor4",  // 23
    "Scene-linear / REDcolor4",  // 24
    "REDlogFilm DRAGONcolor",  // 25
    "Scene-linear / DRAGONcolor",  // 26
    "REDlogFilm / DRAGONcolor2",  // 27
    "Scene-linear / DRAGONcolor2",  // 28
    "SLog3 / SGamut3.Cine",  // 29
    "Sony SLog3",  // 30
    "Raw (safeBlack) / SGamut3",  // 31
    "SLog2 (safeBlack) / SGamut (daylight)",  // 32
    "Raw / SGamut (daylight)",  // 33
    "sRGB",  // 34
    "Matte_201605",  // 35
    "3D-Motion_201605",  // 36
    "AO_201605",  // 37
    "Motion_201605",  // 38
    "Normals_201605",  // 39
    "Position_201605",  // 40
    "Roughness_201605",  // 41
    "Shadows_201605",  // 42
    "UV_201605",  // 43
    "Z-Depth_201605",  // 44
    "ObjectID",  // 45
    "Rec.709 video",  // 46
    "Rec.601 video",  // 47
    "Rec.601 video (PAL)",  // 48
    "Rec.2020 video",  // 49
    "DCDM X'Y'Z' (DCI white)",  // 50
    "DCDM X'Y'Z' (D60 white)",  // 51
    "DCDM X'Y'Z' (D65 white)",  // 52
    "DCI-P3 (DCI white)",  // 53
    "DCI-P3 (D60 white)",  // 54
    "DCI-P3 (D65 white)",  // 55
    "sRGB display",  // 56
    "ST-2084 (PQ), Rec.709 primaries",  // 57
    "ST-2084 (PQ), Rec.2020 primaries",  // 58
    "ST-2084 (PQ), DCI-P3 (DCI white)",  // 59
    "ST-2084 (PQ), DCI-P3 (D65 white)",  // 60
    "Rec.2100 HLG (Lw=1000 nits, Lb=0)",  // 61
};
// Taken from the array itself, so the constructor of the registry loads every row.
constexpr unsigned BUILT_IN_COUNT = sizeof(s_builtInNames) / sizeof(s_builtInNames[0]);
// Stops the build when a row is added or lost. It checks the count only; a swapped pair of rows
// would pass.
static_assert(BUILT_IN_COUNT == 62, "62 named colour spaces");

// Keeps two maps that mirror each other, name to id and id to name. Entries are added but never
// removed or changed, and both lookup() and name() rely on that.
class Registry {
public:
    // Needs no lock, since no other thread can reach the object before registry() has finished
    // building it. _next starts at 0, so row i receives id i.
    Registry()
    {
        for (unsigned i = 0; i < BUILT_IN_COUNT; ++i)
            add(s_builtInNames[i]);
    }

    // Searching and adding happen under one lock, so two threads that ask for the same new name
    // get the same id. The first name outside the table gets 62, and asking for it again returns
    // 62.
    unsigned lookup(const char* name)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The key is turned into a std::string here, so name must not be null; the ColourSpaceId
        // constructor replaces null beforehand.
        auto it = _byName.find(name);
        if (it != _byName.end())
            return it->second;
        return add(name);
    }

    // The pointer is used after the lock is released, which holds because entries are never erased
    // or altered. An id that was never handed out yields "undefined" and is not entered.
    const char* name(unsigned id)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _byId.find(id);
        return it == _byId.end() ? "undefined" : it->second.c_str();
    }

private:
    // Called with the mutex held (or from the constructor).
    unsigned add(const char* name)
    {
        const unsigned id = _next++;
        // Ids must stay below 1024, which leaves room for 962 names beyond the 62 of the table.
        KZ_DEV_ASSERT(id < ColourSpaceId::COLOUR_SPACE_ID_INTERNAL_MAX_VALUE);
        _byName.emplace(name, id);
        _byId.emplace(id, name);  // nodes stay put: the texts live as long as the map
        return id;
    }

    // Guards the two maps and the counter below. It is not recursive, so add() must not lock it
    // again.
    std::mutex _mutex;
    std::unordered_map<std::string, unsigned> _byName;
    std::unordered_map<unsigned, std::string> _byId;
    // The next free id, equal to the number of ids given out so far.
    unsigned _next = 0;
};

// Built on the first call, so a static object in another file can construct a ColourSpaceId from a
// name whatever the order of initialisation. Threads arriving meanwhile wait in call_once. The
// instance is never deleted, so names stay readable while static objects are being destroyed.
Registry& registry()
{
    static std::once_flag once;
    static Registry* instance = nullptr;  // lives for the whole process
    std::call_once(once, [] { instance = new Registry; });
    return *instance;
}

}  // namespace

// The pointer is tested before it is read. Null and "" both become "Unknown", which is row 0, so
// the result equals CS_UNKNOWN.
ColourSpaceId::ColourSpaceId(const char* name)
    : _id(registry().lookup(name && *name ? name : "Unknown"))
{
}

// Takes the mutex on every call. A constant made from its number alone gets its text here, because
// the first call fills the registry: CS_RAW has id 2 and row 2 is "Raw".
const char* ColourSpaceId::getName() const
{
    return registry().name(_id);
}

// True for a null, empty or "Unknown" name. A name that is merely missing from the table gets its
// own id and is not unknown in this sense.
bool ColourSpaceId::isUnknown() const
{
    return *this == CS_UNKNOWN;
}

bool ColourSpaceId::isFromSource() const
{
    return *this == CS_FROM_SOURCE || *this == CS_FROM_FILE_OR_RULES;
}

// The constants are listed one by one, so a new data constant has to be added here as well. Names
// registered at run time have ids from 62 up and are not data, whatever they say.
bool ColourSpaceId::isData() const
{
    return *this == CS_MATTE || *this == CS_3D_MOTION || *this == CS_AO || *this == CS_MOTION ||
           *this == CS_NORMALS || *this == CS_POSITION || *this == CS_ROUGHNESS ||
           *this == CS_SHADOWS || *this == CS_UV || *this == CS_Z_DEPTH || *this == CS_OBJECTID;
}
