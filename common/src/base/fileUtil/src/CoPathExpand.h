// The '$' scanning of path expansion, shared by the platform units: each
// '$' starts a variable name that runs up to the next separator or the end;
// the variable's value replaces the '$' and the name.
#ifndef VELORIN_CO_PATH_EXPAND_H
#define VELORIN_CO_PATH_EXPAND_H

#include <cstddef>
#include <functional>
#include <string>

namespace Velorin {

struct PathExpandResult {
    enum Status { OK = 0, UNSET_VARIABLE = 1, NAME_TOO_LONG = 2 };
    Status status = OK;
    std::string variable; // the name at fault (cut to maxNameLength for NAME_TOO_LONG)
};

// Expands every "$NAME" of in into out. isSeparator ends a name; lookup
// gives a variable's value or null when it is unset. A name longer than
// maxNameLength characters is refused whole (never cut). On failure out is
// unspecified.
PathExpandResult expandPathVariables(const std::string& in, std::string& out,
                                     const std::function<bool(char)>& isSeparator,
                                     const std::function<const char*(const std::string&)>& lookup,
                                     size_t maxNameLength);

} // namespace Velorin

#endif
