// ColourSpaceId: a colour space (or a kind of data that is not colour, such
// as depth or normals) named through a process-wide registry of names and
// ids. The 62 named constants below have the ids of their table; the
// registry enters all their names, in that order, at its first use, and
// gives any other name the next free id. Ids are never reused.
//
// Lookups and registrations are safe from several threads.
#ifndef VELORIN_IMAGE_COLOURSPACEID_H
#define VELORIN_IMAGE_COLOURSPACEID_H

class ColourSpaceId {
public:
    static constexpr unsigned COLOUR_SPACE_ID_INTERNAL_MAX_VALUE = 1024;

    // The id of one of the named constants (they need no registry).
    struct BuiltIn {
        unsigned id;
    };

    // CS_UNKNOWN.
    constexpr ColourSpaceId() : _id(0) {}
    // The id of a name (exact, case-sensitive); an unknown name is
    // registered. A null or empty name stands for "Unknown".
    explicit ColourSpaceId(const char* name);
    explicit constexpr ColourSpaceId(BuiltIn builtIn) : _id(builtIn.id) {}

    unsigned getId() const { return _id; }
    // The registered name; "undefined" for an id never given. The text lives
    // as long as the process.
    const char* getName() const;

    bool operator==(const ColourSpaceId& other) const { return _id == other._id; }
    bool operator!=(const ColourSpaceId& other) const { return _id != other._id; }
    bool operator<(const ColourSpaceId& other) const { return _id < other._id; }

    bool isUnknown() const;
    // CS_FROM_SOURCE or CS_FROM_FILE_OR_RULES.
    bool isFromSource() const;
    // One of the data kinds (matte, motion, normals, depth, ...).
    bool isData() const;

private:
    unsigned _id;
};

extern const ColourSpaceId CS_UNKNOWN;
extern const ColourSpaceId CS_RAW;
extern const ColourSpaceId CS_ACES_2065_1;
extern const ColourSpaceId CS_ARRI_LOGC;
extern const ColourSpaceId CS_ARRI_LOGC_FILM;
extern const ColourSpaceId CS_ARRI_SCENE_LINEAR_ALEXA_WIDE_GAMUT;
extern const ColourSpaceId CS_PANASONIC_VLOG;
extern const ColourSpaceId CS_RED_LOG3G10_RED_WIDE_GAMUT;
extern const ColourSpaceId CS_RED_SCENE_LINEAR_RED_WIDE_GAMUT;
extern const ColourSpaceId CS_RED_LOG_FILM_RED_COLOR;
extern const ColourSpaceId CS_RED_SCENE_LINEAR_RED_COLOR;
extern const ColourSpaceId CS_RED_LOG_FILM_RED_COLOR2;
extern const ColourSpaceId CS_RED_SCENE_LINEAR_RED_COLOR2;
extern const ColourSpaceId CS_RED_LOG_FILM_RED_COLOR3;
extern const ColourSpaceId CS_RED_SCENE_LINEAR_RED_COLOR3;
extern const ColourSpaceId CS_RED_LOG_FILM_RED_COLOR4;
extern const ColourSpaceId CS_RED_SCENE_LINEAR_RED_COLOR4;
extern const ColourSpaceId CS_RED_LOG_FILM_RED_DRAGON_COLOR;
extern const ColourSpaceId CS_RED_SCENE_LINEAR_RED_DRAGON_COLOR;
extern const ColourSpaceId CS_RED_LOG_FILM_RED_DRAGON_COLOR2;
extern const ColourSpaceId CS_RED_SCENE_LINEAR_RED_DRAGON_COLOR2;
extern const ColourSpaceId CS_SONY_SLOG3_SGAMUT3_CINE;
extern const ColourSpaceId CS_SONY_SLOG3_SGAMUT3;
extern const ColourSpaceId CS_SONY_RAW_SGAMUT3;
extern const ColourSpaceId CS_SONY_SLOG2_SGAMUT;
extern const ColourSpaceId CS_SONY_RAW_SGAMUT;
extern const ColourSpaceId CS_SCENE_LINEAR_CIE_XYZ;
extern const ColourSpaceId CS_SCENE_LINEAR_REC709;
extern const ColourSpaceId CS_SRGB;
extern const ColourSpaceId CS_MATTE;
extern const ColourSpaceId CS_3D_MOTION;
extern const ColourSpaceId CS_AO;
extern const ColourSpaceId CS_MOTION;
extern const ColourSpaceId CS_NORMALS;
extern const ColourSpaceId CS_POSITION;
extern const ColourSpaceId CS_ROUGHNESS;
extern const ColourSpaceId CS_SHADOWS;
extern const ColourSpaceId CS_UV;
extern const ColourSpaceId CS_Z_DEPTH;
extern const ColourSpaceId CS_OBJECTID;
extern const ColourSpaceId CS_FROM_SOURCE;
extern const ColourSpaceId CS_FROM_FILE_OR_RULES;
extern const ColourSpaceId CS_CURRENT_GRAPHICS_MONITOR;
extern const ColourSpaceId CS_CURRENT_BROADCAST_MONITOR;
extern const ColourSpaceId CS_FROM_PROJECT;
extern const ColourSpaceId CS_FROM_RULES;
extern const ColourSpaceId CS_VIDEO_REC709;
extern const ColourSpaceId CS_VIDEO_REC601;
extern const ColourSpaceId CS_VIDEO_REC601_PAL;
extern const ColourSpaceId CS_VIDEO_REC2020;
extern const ColourSpaceId CS_DCDM_XYZ;
extern const ColourSpaceId CS_DCDM_XYZ_D60;
extern const ColourSpaceId CS_DCDM_XYZ_D65;
extern const ColourSpaceId CS_P3_DCI;
extern const ColourSpaceId CS_P3_D60;
extern const ColourSpaceId CS_P3_D65;
extern const ColourSpaceId CS_SRGB_DISPLAY;
extern const ColourSpaceId CS_ST_2084_REC709;
extern const ColourSpaceId CS_ST_2084_REC2020;
extern const ColourSpaceId CS_ST_2084_P3_DCI;
extern const ColourSpaceId CS_ST_2084_P3_D65;
extern const ColourSpaceId CS_HLG_REC2100;

#endif
