// Token kinds and producers made for the tests.
#pragma once

#include "CoTokenProducer.h"

#include <functional>
#include <string>
#include <vector>

namespace tokenTest {

// The arguments of the last resolution of a token.
struct Call {
    int count = 0;
    std::string hint;
    unsigned int startIndex = 0;
    unsigned int increment = 0;
};

// A token whose value comes from a function; it records how it is called.
class ValueToken : public Velorin::CoToken {
public:
    typedef std::function<std::string(const std::string& hint)> ValueFn;

    ValueToken(const std::string& name, ValueFn value, Properties properties = NO_PROPERTIES,
               bool enabled = true, Call* calls = nullptr)
        : CoToken(name, name + " label", properties), _value(value), _enabled(enabled),
          _calls(calls)
    {
    }

    bool isEnabled() const override { return _enabled; }
    std::string resolve(const std::string& hint, unsigned int startIndex,
                        unsigned int increment) override
    {
        if (_calls) {
            ++_calls->count;
            _calls->hint = hint;
            _calls->startIndex = startIndex;
            _calls->increment = increment;
        }
        return _value(hint);
    }
    std::string resolve(const std::string& hint) override { return resolve(hint, 0, 0); }

private:
    ValueFn _value;
    bool _enabled;
    Call* _calls;
};

// What one produced token is made of.
struct TokenSpec {
    std::string name;
    std::string value;
    Velorin::CoToken::Properties properties;
    bool enabled;
};

inline TokenSpec plain(const std::string& name, const std::string& value)
{
    return TokenSpec{name, value, Velorin::CoToken::NO_PROPERTIES, true};
}

// Produces tokens from a list that tests change, and notifies on demand.
class ListProducer : public Velorin::CoTokenProducer {
public:
    explicit ListProducer(std::vector<TokenSpec> specs = {}) : specs(std::move(specs)) {}

    void produce(Velorin::CoToken::PtrList& tokens) const override
    {
        ++produced;
        for (const TokenSpec& spec : specs) {
            std::string value = spec.value;
            tokens.push_back(new ValueToken(
                spec.name, [value](const std::string&) { return value; }, spec.properties,
                spec.enabled));
        }
    }

    void valuesChanged() const { dispatchNotification(ResolveHint()); }
    void tokensChanged() const { dispatchNotification(Velorin::CoContentChangedHint()); }

    std::vector<TokenSpec> specs;
    mutable int produced = 0;
};

} // namespace tokenTest
