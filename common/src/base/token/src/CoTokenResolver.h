// Expands path and file-name templates that hold tokens.
//
// The resolver gathers the tokens of its producers, finds token occurrences
// in a text and replaces each occurrence of a known, enabled token by the
// token's value; it also adds the tokens that every resolved text must carry
// (required, header and trailer tokens).
//
// How a token is written is set by five delimiter characters. An occurrence
// reads, left to right: the start delimiter, the name's characters, an
// optional run of pad characters (zero-pad a numeric value to that many
// digits), an optional start-index delimiter followed by a number, an
// optional increment delimiter followed by a number, the end delimiter. The
// numbers are handed to the token; the token's name is the occurrence
// without pad characters and numbers. A pad, start-index or increment
// delimiter of 0 switches that part off.
//
// Unknown occurrences stay as written. A token whose value needs the token
// itself gets the empty text for the inner occurrence. The resolver passes
// its producers' change notifications on to its own observers.
//
// A resolver, its tokens and its producers are single-thread objects; the
// list of tokens under evaluation is kept per thread.
#ifndef VELORIN_CO_TOKEN_RESOLVER_H
#define VELORIN_CO_TOKEN_RESOLVER_H

#include "CoTokenProducer.h"
#include "CoWeakSubjectObserver.h"

#include <string>

namespace Velorin {

class CoTokenResolver : public CoRefCountedST, public CoWeakSubject, public CoWeakObserver {
public:
    typedef CoSharedPtr<CoTokenResolver> Ptr;

    CoTokenResolver(const CoTokenProducer::PtrList& producers, char startDelimiter,
                    char endDelimiter, char padDelimiter, char startIndexDelimiter,
                    char incrementDelimiter);
    ~CoTokenResolver() override;

    // Appends producers (the resolver keeps a reference to each and observes
    // it) and their tokens.
    void add(const CoTokenProducer::PtrList& producers);
    const CoTokenProducer::PtrList& getProducers() const { return _producers; }

    // Appends tokens to the token list (duplicates are kept).
    virtual void addTokens(const CoToken::PtrList& tokens) const;
    // Refills an empty token list from the producers, in producer order.
    virtual void init() const;
    // The first enabled token of that exact name, or an empty pointer.
    virtual CoToken::Ptr findToken(const std::string& tokenName) const;
    // The same, without refilling the token list first.
    CoToken::Ptr findTokenPostInit(const std::string& tokenName) const;
    // Appends every enabled token to tokens (not cleared first).
    void getAvailable(CoToken::PtrList& tokens) const;

    // The text with the missing required and trailer tokens added at its end
    // (before a trailer that ends it already) and a missing header token at
    // its front. The names added at the end are appended to addedText.
    std::string appendRequired(const std::string& text, std::string& addedText) const;
    // True when resolving would change the text: it holds a known token, or
    // lacks a required, header or trailer token. False for a null text.
    bool needsResolving(const char* text) const;
    // The expanded text. An exception thrown by a token reaches the caller.
    std::string resolve(const std::string& text) const;

protected:
    void notify(const CoWeakSubject& subject, const CoSubjectHint& hint) override;

private:
    CoTokenResolver(const CoTokenResolver&) = delete;
    CoTokenResolver& operator=(const CoTokenResolver&) = delete;

    // Registers this resolver with a producer and collects its tokens.
    void attach(const CoTokenProducer& producer) const;

    mutable CoToken::PtrList _tokenCache;
    CoTokenProducer::PtrList _producers;
    const char _startDelimiter;
    const char _endDelimiter;
    const char _padDelimiter;
    const char _startIndexDelimiter;
    const char _incrementDelimiter;
};

} // namespace Velorin

#endif
