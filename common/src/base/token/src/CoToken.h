// A path token: a named placeholder, written inside a path or file-name
// template, that the token resolver replaces by a value. The name is the
// whole text by which the token is written, delimiters included
// ("<workstation>"); the display name is the label shown to users. Names are
// matched exactly (byte for byte, case-sensitive).
//
// Tokens are immutable and shared through CoToken::Ptr; their reference
// counts are plain integers, so a token belongs to one thread at a time.
#ifndef VELORIN_CO_TOKEN_H
#define VELORIN_CO_TOKEN_H

#include "CoRefCounted.h"
#include "CoSharedPtr.h"
#include "EnumBits.h"

#include <string>
#include <vector>

namespace Velorin {

class CoToken : public CoRefCountedST {
public:
    typedef CoSharedPtr<CoToken> Ptr;
    typedef std::vector<Ptr> PtrList;

    // What the resolver does with a token besides replacing it.
    enum Property {
        NO_PROPERTIES = 0,
        REQUIRED_TOKEN = 1,  // added at the end (before a trailer) when missing
        TRAILER_TOKEN = 2,   // added at the end unless the text ends with it
        HEADER_TOKEN = 4     // added at the front unless the text begins with it
    };
    typedef EnumBits<Property> Properties;

    CoToken(const std::string& name, const std::string& displayName, Properties properties);
    ~CoToken() override;

    // The name, unless a token kind says otherwise.
    virtual const std::string& getDefaultName() const;
    // A disabled token is invisible to the resolver.
    virtual bool isEnabled() const;
    // The value of the token at one place of a template: hint is the part of
    // the template before the token, already resolved; startIndex and
    // increment are the numbers written with the token (0 when absent). The
    // base version returns resolve(hint).
    virtual std::string resolve(const std::string& hint, unsigned int startIndex,
                                unsigned int increment);
    // Every token kind defines this one; a kind that uses the numbers
    // overrides the form above as well. (The base definition returns
    // resolve(hint, 0, 0) and is reached only by an explicit call.)
    virtual std::string resolve(const std::string& hint) = 0;

    const std::string& getName() const { return _name; }
    const std::string& getDisplayName() const { return _displayName; }
    Properties getProperties() const { return _properties; }

    // Appends to dst each token of src whose name is not yet in dst (two
    // tokens of one new name in src are both appended).
    static void appendNewTokens(PtrList& dst, const PtrList& src);

private:
    CoToken(const CoToken&) = delete;
    CoToken& operator=(const CoToken&) = delete;

    const std::string _name;
    const std::string _displayName;
    const Properties _properties;
};

} // namespace Velorin

#endif
