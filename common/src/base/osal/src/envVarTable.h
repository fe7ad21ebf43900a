// The environment variables of the base layer, files and networking: those
// entered in the registry and those read straight from the environment, with
// their types and defaults. A unit that declares or reads one of them takes
// its name and default from here, and the registry's entries are checked
// against this table by the tests.
#ifndef VELORIN_OSAL_ENVVARTABLE_H
#define VELORIN_OSAL_ENVVARTABLE_H

#include <vector>

#include "envVar.h"

namespace Velorin {

struct EnvVarTableEntry {
    enum Reading {
        AT_LOAD,       // once, when the owning unit is loaded
        AT_FIRST_USE,  // once, at the first use
        AT_EACH_USE    // afresh at every use
    };

    const char* name;
    // An entry of the registry (typed, read once) or read directly.
    bool registered;
    // Registered: the variable's type. Read directly: EV_NONE when only its
    // presence counts (any value, even empty), EV_INT for a decimal number,
    // EV_STRING for a text.
    BaseEnvVar::EnvVarType type;
    // Registered: the default as the registry writes it. Read directly: the
    // value used when the variable is absent, null when that is just
    // "absent".
    const char* defaultText;
    Reading reading;
    // The component directory whose units read it.
    const char* owner;
};

class EnvVarTable {
public:
    static const std::vector<EnvVarTableEntry>& entries();
    // The row of name of the given kind, or null.
    static const EnvVarTableEntry* find(const char* name, bool registered);
};

} // namespace Velorin

#endif
