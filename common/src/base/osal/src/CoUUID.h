#ifndef VELORIN_COUUID_H
#define VELORIN_COUUID_H

#include <string>

namespace Velorin {

// Universally unique identifiers, handled as their standard 36-character
// text (five groups of 8, 4, 4, 4 and 12 hexadecimal digits).
namespace CoUUID {

// Makes a new UUID. errorText is for a reason of failure; on Linux
// generation cannot fail and errorText is left alone.
bool generate(std::string& uuid, std::string& errorText);

// Whether text is a UUID in standard form.
bool validate(const std::string& text);

// Case-insensitive comparison; a null pointer counts as the empty text.
int compare(const char* a, const char* b);

} // namespace CoUUID
} // namespace Velorin

#endif
