/*
 * Maps clip file types to names and back, and sorts them into audio, image and movie classes. The
 * class tests compare numeric ranges of the enum, so a type's number decides its class as well as
 * its name, and renumbering needs both the name table and the ranges checked.
 */
#include "qoTypes.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "macros.h"

namespace {

// Names of -1 to 24.
const char* const s_names[] = {
    "none", "ferrow", "cineon", "raw", "dpx", "jpg", "pict", "pixar", "sgi",
    "pic", "targa", "tdi", "tiff", "wavefront", "photoshop", "kzAudio", "kzWaveform",
    "wav", "aiff", "aifc", "exr", "quicktime", "mxf", "mpeg-4", "mio", "kzComprRaw",
};
// Guards the one-slot shift: 25 types from 0 to 24 plus -1 need 26 names.
static_assert(sizeof(s_names) / sizeof(s_names[0]) == QO_FILE_NB + 1, "a name from -1 to 24");

bool between(QO_FILE_TYPE type, int first, int last)
{
    return type >= first && type <= last;
}

}  // namespace

const char* fileTypeName(QO_FILE_TYPE type)
{
    if (type < QO_FILE_NONE || type >= QO_FILE_NB)
        return "unknown";
    // Shifted by one because -1 sits in slot 0; 24 reads slot 25, the last.
    return s_names[type + 1];
}

QO_FILE_TYPE parseFileType(const char* name)
{
    if (!name)
        return QO_FILE_NONE;
    for (int t = QO_FILE_NONE; t < QO_FILE_NB; ++t)
        if (strcasecmp(s_names[t + 1], name) == 0)
            return static_cast<QO_FILE_TYPE>(t);
    return QO_FILE_NONE;
}

bool isAudioFileType(QO_FILE_TYPE type)
{
    return between(type, QO_FILE_KZ_AUDIO, QO_FILE_AIFC) || between(type, QO_FILE_QUICKTIME, QO_FILE_MPEG4);
}

bool isStandardImageFileType(QO_FILE_TYPE type)
{
    // RAW (2) lies between CINEON and DPX and is left out here, though isImageFileType accepts it.
    return type == QO_FILE_FERROW || type == QO_FILE_CINEON ||
           between(type, QO_FILE_DPX, QO_FILE_PHOTOSHOP) || type == QO_FILE_EXR;
}

bool isImageFileType(QO_FILE_TYPE type)
{
    // The negated literal is false, so it adds text to the assertion without changing its result.
    KZ_DEV_ASSERT(between(type, QO_FILE_NONE, QO_FILE_NB) || !"Unknown QO_FILE_TYPE");
    return between(type, QO_FILE_FERROW, QO_FILE_PHOTOSHOP) || type == QO_FILE_EXR ||
           type == QO_FILE_KZ_COMPR_RAW;
}

bool isImageOrMovieFileType(QO_FILE_TYPE type)
{
    return isImageFileType(type) || isMovieFileType(type);
}

bool isMovieFileType(QO_FILE_TYPE type)
{
    return between(type, QO_FILE_QUICKTIME, QO_FILE_MPEG4);
}

void stringToBool(bool& value, const char* text)
{
    if (!text)
        return;
    value = !(std::strcmp(text, "false") == 0 || std::strcmp(text, "FALSE") == 0 ||
              std::strcmp(text, "0") == 0);
}

char* boolToString(bool value, char* buffer, size_t size)
{
    if (buffer && size > 0)
        std::snprintf(buffer, size, "%s", value ? "true" : "false");
    // A null buffer comes back as null, with nothing written.
    return buffer;
}
