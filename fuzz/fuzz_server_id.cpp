// Server identities as users and peers type them ("host", "host:QUARN",
// "host:7549", "[::1]:7549"). Parsing splits at the last ':'; the parts,
// built into a text again, parse to the same parts.

#include "CoMsg.h"
#include "VelorinTypes.h"
#include "fuzzCheck.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Velorin::CoMsg::setFilterLevel(Velorin::CoMsg::LEVEL_UNKNOWN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* c = text.c_str();
    const VelorinServerId id(c);
    if (!*c) {
        check(!id.isValid());
        return 0;
    }
    const char* colon = strrchr(c, ':');
    if (colon) {
        check(std::string(id.getId()) == c);
        check(std::string(id.getIPAddr()) == std::string(c, colon));
        check(id.getPort() == 0 || *id.getDB() == '\0');
    } else {
        check(std::string(id.getId()) == std::string(c) + ":QUARN");
        check(std::string(id.getDB()) == "QUARN" && id.getPort() == 0);
    }

    // Rebuilt from its parts (when they make a text of their own).
    const VelorinServerId built(id.getDB(), id.getIPAddr(), id.getPort());
    const std::string rebuilt = built.getId();
    if ((*id.getDB() || id.getPort() != 0) && rebuilt.size() < 1023) {
        const VelorinServerId again(rebuilt.c_str());
        check(again == id);
    }
    return 0;
}
