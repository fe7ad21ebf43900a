/*
 * Holds a token's name, label and properties, and links the two resolve() forms by having each
 * base version forward to the other.
 */
#include "CoToken.h"

#include <unordered_set>

namespace Velorin {

CoToken::CoToken(const std::string& name, const std::string& displayName, Properties properties)
    : _name(name), _displayName(displayName), _properties(properties)
{
}

CoToken::~CoToken() = default;

const std::string& CoToken::getDefaultName() const
{
    return _name;
}

bool CoToken::isEnabled() const
{
    return true;
}

std::string CoToken::resolve(const std::string& hint, unsigned int, unsigned int)
{
    return resolve(hint);
}

// A token kind that calls this version must override the three-argument form too, or the two would
// call each other without end.
std::string CoToken::resolve(const std::string& hint)
{
    return resolve(hint, 0, 0);
}

void CoToken::appendNewTokens(PtrList& dst, const PtrList& src)
{
    std::unordered_set<std::string> present;
    for (const Ptr& token : dst)
        present.insert(token->getName());
    for (const Ptr& token : src) {
        if (present.find(token->getName()) == present.end())
            dst.push_back(token);
    }
}

} // namespace Velorin
