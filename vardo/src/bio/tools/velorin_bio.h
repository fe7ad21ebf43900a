// The copy job builder of velorin_bg_io_tool.
#ifndef VARDO_BIO_TOOLS_VELORIN_BIO_H
#define VARDO_BIO_TOOLS_VELORIN_BIO_H

#include <cstdint>

// A frame id as the servers write it: the text read as hexadecimal (an
// optional "0x" prefix is accepted) or, when that gives 0, as decimal.
// Reading stops at the first character that does not belong to the number;
// a number too large for 64 bits gives the largest value. No sign or leading
// white space is read. A null text gives 0.
uint64_t parseFrameId(const char* text);

#endif
