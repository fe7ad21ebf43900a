/*
 * Decodes in one pass, where an escape shrinks three characters to one byte, so the write index
 * never overtakes the read index.
 */
#include "CoURI.h"

#include "macros.h"
#include "stringUtil.h"

void CoURI::decode(const std::string& uri, char* out)
{
    if (!out) {
        KZ_DEV_ASSERT(!"Could not decode URI: invalid destination buffer");
        return;
    }
    const size_t n = uri.size();
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        // The bound keeps both digits inside the text: "%41" passes with 2 < 3 and gives 4 * 16 +
        // 1 = 65.
        if (uri[i] == '%' && i + 2 < n) {
            int hi = Velorin::hexDigitValue(uri[i + 1]);
            int lo = Velorin::hexDigitValue(uri[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out[o++] = static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out[o++] = uri[i];
    }
    out[o] = '\0';
}
