// Expands arbitrary templates with a resolver that knows plain, required,
// header and trailer tokens. The first byte chooses the delimiters.
#include "CoTokenResolver.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

class FixedToken : public Velorin::CoToken {
public:
    // The name is passed twice to the base, and resolve() returns the value whatever its argument.
    FixedToken(const char* name, const char* value, Properties properties)
        : CoToken(name, name, properties), _value(value)
    {
    }
    using CoToken::resolve;
    std::string resolve(const std::string&) override { return _value; }

private:
    std::string _value;
};

class FixedProducer : public Velorin::CoTokenProducer {
public:
    void produce(Velorin::CoToken::PtrList& tokens) const override
    {
        tokens.push_back(new FixedToken("<a>", "7", Velorin::CoToken::NO_PROPERTIES));
        // The value is itself the name of another token, so an expansion can yield text that looks
        // like a token.
        tokens.push_back(new FixedToken("<b>", "<a>", Velorin::CoToken::NO_PROPERTIES));
        tokens.push_back(new FixedToken("<R>", "r", Velorin::CoToken::REQUIRED_TOKEN));
        tokens.push_back(new FixedToken("<T>", "t", Velorin::CoToken::TRAILER_TOKEN));
        tokens.push_back(new FixedToken("<H>", "h", Velorin::CoToken::HEADER_TOKEN));
        // This name is the start delimiter alone, which makes it a prefix of the other names.
        tokens.push_back(new FixedToken("<", "x", Velorin::CoToken::NO_PROPERTIES));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // Every set starts with '<', and only the second has a zero third entry. The final check
    // relies on both: it looks for '<' in the text and tests d[2].
    static const char delimiterSets[][5] = {
        {'<', '>', '#', '@', '^'},
        {'<', '>', 0, 0, 0},
        {'<', '<', '<', '<', '<'},
        {'<', '>', '>', '<', '#'},
    };
    const char* d = delimiterSets[data[0] % 4];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    Velorin::CoTokenResolver::Ptr resolver(
        new Velorin::CoTokenResolver({new FixedProducer}, d[0], d[1], d[2], d[3], d[4]));
    std::string added;
    // The text added here and the answer of the next call are dropped; the expansion below starts
    // from the original text.
    resolver->appendRequired(text, added);
    resolver->needsResolving(text.c_str());
    // For first byte 1 and text "ab" the result must be "habrt": header, text, required token,
    // then trailer.
    std::string result = resolver->resolve(text);
    // Without any start delimiter only the required tokens are added.
    if (d[2] == 0 && text.find('<') == std::string::npos && result != "h" + text + "rt")
        __builtin_trap();
    return 0;
}
