// Direct access to the process environment.
#ifndef VELORIN_OSAL_OSENV_H
#define VELORIN_OSAL_OSENV_H

namespace Velorin {

class OsEnv {
public:
    // The value of name, or null when it is not set.
    static const char* getVariable(const char* name);
    // Hands "name=value" to the environment. The text is not copied and must
    // stay alive while it is set. Returns true when the environment failed.
    static bool putVariable(const char* assignment);
};

} // namespace Velorin

#endif
