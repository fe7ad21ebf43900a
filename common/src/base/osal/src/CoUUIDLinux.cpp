#include "CoUUID.h"

#include <uuid/uuid.h>

namespace Velorin {
namespace CoUUID {

bool generate(std::string& uuid, std::string& /*errorText*/)
{
    uuid_t raw;
    uuid_generate(raw);
    char text[37];
    uuid_unparse(raw, text);
    uuid.assign(text);
    return true;
}

bool validate(const std::string& text)
{
    // The parser works on a terminated text; a string holding a NUL byte
    // must not pass as its shorter prefix.
    if (text.size() != 36)
        return false;
    uuid_t raw;
    return uuid_parse(text.c_str(), raw) == 0;
}

} // namespace CoUUID
} // namespace Velorin
