// Clip file types, their names and classes, and text forms of booleans.
#ifndef VELORIN_IMAGE_QOTYPES_H
#define VELORIN_IMAGE_QOTYPES_H

#include <cstddef>

// Any int is a valid value; only -1 to 24 have names.
enum QO_FILE_TYPE : int {
    QO_FILE_NONE = -1,
    QO_FILE_FERROW = 0,
    QO_FILE_CINEON = 1,
    QO_FILE_RAW = 2,
    QO_FILE_DPX = 3,
    QO_FILE_JPG = 4,
    QO_FILE_PICT = 5,
    QO_FILE_PIXAR = 6,
    QO_FILE_SGI = 7,
    QO_FILE_PIC = 8,
    QO_FILE_TARGA = 9,
    QO_FILE_TDI = 10,
    QO_FILE_TIFF = 11,
    QO_FILE_WAVEFRONT = 12,
    QO_FILE_PHOTOSHOP = 13,
    QO_FILE_KZ_AUDIO = 14,
    QO_FILE_KZ_WAVEFORM = 15,
    QO_FILE_WAV = 16,
    QO_FILE_AIFF = 17,
    QO_FILE_AIFC = 18,
    QO_FILE_EXR = 19,
    QO_FILE_QUICKTIME = 20,
    QO_FILE_MXF = 21,
    QO_FILE_MPEG4 = 22,
    QO_FILE_MIO = 23,
    QO_FILE_KZ_COMPR_RAW = 24,
    QO_FILE_NB = 25
};

// The type's name, "unknown" for a value without one.
const char* fileTypeName(QO_FILE_TYPE type);
// The type whose name equals name ignoring case; QO_FILE_NONE when none does.
QO_FILE_TYPE parseFileType(const char* name);

bool isAudioFileType(QO_FILE_TYPE type);
bool isStandardImageFileType(QO_FILE_TYPE type);
bool isImageFileType(QO_FILE_TYPE type);
bool isImageOrMovieFileType(QO_FILE_TYPE type);
bool isMovieFileType(QO_FILE_TYPE type);

// False for exactly "false", "FALSE" or "0", true for any other text; a
// null text leaves value unchanged.
void stringToBool(bool& value, const char* text);
// "true" or "false", cut to size (always terminated when size > 0).
char* boolToString(bool value, char* buffer, size_t size);

#endif
