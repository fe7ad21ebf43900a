/*
 * Replaces '$' names in one left-to-right pass, appending each value without scanning it again, so
 * a '$' inside a value stays literal text.
 */
#include "CoPathExpand.h"

namespace Velorin {

PathExpandResult expandPathVariables(const std::string& in, std::string& out,
                                     const std::function<bool(char)>& isSeparator,
                                     const std::function<const char*(const std::string&)>& lookup,
                                     size_t maxNameLength)
{
    PathExpandResult result;
    // Clearing before the read means in and out must be different strings.
    out.clear();
    out.reserve(in.size());
    const size_t n = in.size();
    size_t i = 0;
    while (i < n) {
        const char c = in[i];
        if (c != '$') {
            out += c;
            ++i;
            continue;
        }
        size_t end = i + 1;
        // With '/' as separator, "$HOME/a" gives end 5 and length 4; the '/' is copied by the next
        // round.
        while (end < n && !isSeparator(in[end]))
            ++end;
        const size_t length = end - i - 1;
        if (length > maxNameLength) {
            result.status = PathExpandResult::NAME_TOO_LONG;
            result.variable = in.substr(i + 1, maxNameLength);
            return result;
        }
        const std::string name = in.substr(i + 1, length);
        // A '$' directly before a separator or the end counts as unset, without asking lookup.
        const char* value = name.empty() ? nullptr : lookup(name);
        if (!value) {
            result.status = PathExpandResult::UNSET_VARIABLE;
            result.variable = name;
            return result;
        }
        out += value;
        i = end;
    }
    return result;
}

} // namespace Velorin
