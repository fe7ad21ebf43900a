#ifndef VELORIN_CO_URI_H
#define VELORIN_CO_URI_H

#include <string>

// Percent-decoding of URI texts.
class CoURI {
public:
    // Writes the decoded text of uri, NUL-terminated, into out, which must
    // hold at least uri.size() + 1 bytes. "%XX" with two hexadecimal digits
    // becomes that byte; everything else (also '+' and a '%' without two
    // digits after it) is copied unchanged. A decoded NUL ends the text for
    // readers of the result.
    static void decode(const std::string& uri, char* out);
};

#endif
