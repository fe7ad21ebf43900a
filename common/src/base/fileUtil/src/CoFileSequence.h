// Frame-file sequences: one file per frame, the frame number written in the
// file name (shot.0001.dpx, shot.0002.dpx, ...).
//
// These are pure text functions; no file is opened. The frame number of a
// name is its last run of decimal digits in the last path component (after
// the last '/'); it is read in base 10 and kept as a signed 32-bit value.
// The format of a name is a printf format that rebuilds the name for any
// frame number given as a long: the text around the number with every '%'
// doubled, and the number as "%0<digits>ld" when the run begins with '0' and
// has more than one digit, "%ld" otherwise.
//
// Text buffers are the caller's, given with their size in bytes (the
// terminating NUL included); a null output pointer means that output is not
// wanted. A format never comes out cut short: when it does not fit its
// buffer the buffer receives the empty text and the call returns false.
#ifndef VELORIN_CO_FILE_SEQUENCE_H
#define VELORIN_CO_FILE_SEQUENCE_H

#include <cstddef>
#include <string>
#include <vector>

namespace Velorin {
namespace CoFileSequence {

// True when filename has a frame number. filePrefix (see extractFilePrefix)
// is written whenever it is given and the name is not empty; the other
// outputs only on success: the frame, the format of the whole name, the
// number conversion alone (partialFormat) and the indexes of the first and
// last digit of the number in filename. False, with the formats set to the
// empty text, when a format asked for does not fit its buffer.
bool isSequence(const char* filename, long* seqFrame, char* seqFormat, size_t seqFormatLen,
                long* firstDigitPtr, long* lastDigitPtr, char* filePrefix, size_t filePrefixLen,
                char* partialFormat, size_t partialFormatLen);

// True when both names are frames of one sequence: the numbers start at the
// same index, the texts before and after them are equal (the numbers may
// differ in length: f9 and f10 belong together). With sequential the frames
// must also differ by at most one. The frames go to retFrame1 and retFrame2.
bool isSameSequence(const char* name1, const char* name2, bool sequential, long* retFrame1,
                    long* retFrame2);

// True when the two names are neighbouring frames of one sequence; format is
// the format of name1, seqBegin the frame of name1 and seqEnd that of name2.
bool isSequence(const std::string& name1, const std::string& name2, std::string& format,
                long& seqBegin, long& seqEnd);

// True when the list (at least two names) steps from name to name by one
// frame up or down, or repeats a frame; format is the format of the last
// name, seqBegin the frame of the first and seqEnd the frame of the last.
bool isSequence(const std::vector<std::string>& f, std::string& format, long& seqBegin,
                long& seqEnd);

// The part of the last path component before the frame number: cut at the
// last '.', then drop the digits ending what remains and a '.' before them
// (shot.0001.dpx and shot.dpx give shot, shot_0001.dpx gives shot_,
// 0001.dpx gives the empty text). A name without '.' is its own prefix. At
// most filePrefixLen - 1 characters are kept. A null or empty filename
// leaves filePrefix unchanged.
void extractFilePrefix(const char* filename, char* filePrefix, size_t filePrefixLen);

} // namespace CoFileSequence
} // namespace Velorin

#endif
