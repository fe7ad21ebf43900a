/*
 * Checks token expansion through the resolver's public calls: how occurrences are read, which
 * tokens are added to a text, which of several equal names wins, and how recursion, exceptions,
 * change notifications and lifetimes are handled. Most tests build a resolver with resolverOf over
 * a single producer and compare the expanded text with the expected one. A Call record, filled by
 * ValueToken when it is resolved, shows the hint and the numbers that reached the token. Tests
 * that change the token set hold the ListProducer themselves, edit its specs and then trigger the
 * notification by hand.
 */
#include "CoTokenResolver.h"

#include "tokenTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using Velorin::CoContentChangedHint;
using Velorin::CoSubjectHint;
using Velorin::CoToken;
using Velorin::CoTokenProducer;
using Velorin::CoTokenResolver;
using Velorin::CoWeakSubject;
using tokenTest::Call;
using tokenTest::ListProducer;
using tokenTest::plain;
using tokenTest::TokenSpec;
using tokenTest::ValueToken;

namespace {

// Start, end, pad, start-index and increment delimiters of most tests.
const char S = '<', E = '>', P = '#', I = '@', N = '^';

// Hands out a fixed list of tokens.
class FixedProducer : public CoTokenProducer {
public:
    explicit FixedProducer(CoToken::PtrList tokens) : _tokens(std::move(tokens)) {}
    // Appends the same token objects at each call, whereas ListProducer builds new ones.
    void produce(CoToken::PtrList& tokens) const override
    {
        tokens.insert(tokens.end(), _tokens.begin(), _tokens.end());
    }

private:
    CoToken::PtrList _tokens;
};

// The resolver holds the only reference to the new producer, so both go when the returned pointer
// is released.
CoTokenResolver::Ptr resolverOf(const CoToken::PtrList& tokens, char s = S, char e = E,
                                char p = P, char i = I, char n = N)
{
    return new CoTokenResolver({new FixedProducer(tokens)}, s, e, p, i, n);
}

// Takes descriptions instead of token objects; the producer builds the tokens when it is asked for
// them.
CoTokenResolver::Ptr resolverOf(const std::vector<TokenSpec>& specs)
{
    return new CoTokenResolver({new ListProducer(specs)}, S, E, P, I, N);
}

// Records the hints that a resolver passes on.
class HintRecorder : public Velorin::CoWeakObserver {
public:
    // A recorder is declared after the resolver it watches and so dies first. It unregisters here
    // so that the resolver is not left with an observer that is gone.
    ~HintRecorder() override { detachFromSubjects(); }
    void notify(const CoWeakSubject&, const CoSubjectHint& hint) override
    {
        // ResolveHint derives from CoContentChangedHint, so it has to be tested first; in the
        // other order each ResolveHint would be counted as a content change.
        if (dynamic_cast<const CoTokenProducer::ResolveHint*>(&hint))
            ++resolveHints;
        else if (dynamic_cast<const CoContentChangedHint*>(&hint))
            ++contentHints;
    }
    int resolveHints = 0;
    int contentHints = 0;
};

struct GrammarCase {
    const char* text;
    const char* value;  // of the token <a>
    const char* expected;
    int calls;
    // The hint of the last call: the already expanded text to the left of the occurrence. In
    // "<a><a>" the second call therefore sees "V", not "<a>".
    const char* hint;
    // Both numbers are 0 when the occurrence does not carry them.
    unsigned int startIndex;
    unsigned int increment;
};

// In "p/<a##@3>.x" the two pad characters widen "5" to "05", and the token gets start index 3 and
// the hint "p/". Padding sets a minimum width for numeric values only: "12345" and "7b" pass
// through "###" unchanged, while "0007" shrinks to "07" under "##". A start index without digits
// counts as 0, and -1 wraps to the largest 32-bit unsigned value. In "<<a>>" and "<b<a>" the
// occurrence begins at the start delimiter nearest to the end delimiter.
const GrammarCase grammarCases[] = {
    {"x<a>y", "V", "xVy", 1, "x", 0, 0},
    {"<a###>", "7", "007", 1, "", 0, 0},
    {"<a###>", "12345", "12345", 1, "", 0, 0},
    {"<a###>", "7b", "7b", 1, "", 0, 0},
    {"<a##>", "0007", "07", 1, "", 0, 0},
    {"<a#>", "", "", 1, "", 0, 0},
    // Digits beyond 32 bits keep their value.
    {"<a###>", "12345678901", "12345678901", 1, "", 0, 0},
    {"<a@10^2>", "V", "V", 1, "", 10, 2},
    {"p/<a##@3>.x", "5", "p/05.x", 1, "p/", 3, 0},
    {"<a^7>", "V", "V", 1, "", 0, 7},
    // The first increment delimiter ends the name and the start index.
    {"<a^2@5>", "V", "V", 1, "", 0, 2},
    {"<a@x>", "V", "V", 1, "", 0, 0},
    {"<a@-1>", "V", "V", 1, "", 4294967295u, 0},
    {"<b>", "V", "<b>", 0, "", 0, 0},
    {"<a", "V", "<a", 0, "", 0, 0},
    {"a>", "V", "a>", 0, "", 0, 0},
    {"<<a>>", "V", "<V>", 1, "<", 0, 0},
    {"<b<a>", "V", "<bV", 1, "<b", 0, 0},
    {"<a><a>", "V", "VV", 2, "V", 0, 0},
    // A value is never searched for tokens.
    {"<a>!", "<a>", "<a>!", 1, "", 0, 0},
    {"", "V", "", 0, "", 0, 0},
};

TEST(CoTokenResolverTest, Grammar)
{
    for (const GrammarCase& c : grammarCases) {
        SCOPED_TRACE(std::string(c.text) + " with value " + c.value);
        // Declared before the resolver, so it outlives the token that keeps a pointer to it.
        Call call;
        std::string value = c.value;
        CoTokenResolver::Ptr resolver = resolverOf(
            {new ValueToken("<a>", [value](const std::string&) { return value; },
                            CoToken::NO_PROPERTIES, true, &call)});
        EXPECT_EQ(c.expected, resolver->resolve(c.text));
        EXPECT_EQ(c.calls, call.count);
        // Without a call the record holds only its defaults, so there is no hint or number to
        // compare.
        if (c.calls) {
            EXPECT_EQ(c.hint, call.hint);
            EXPECT_EQ(c.startIndex, call.startIndex);
            EXPECT_EQ(c.increment, call.increment);
        }
    }
}

TEST(CoTokenResolverTest, SwitchedOffDelimitersAreName)
{
    // Without pad, start-index and increment delimiters those characters
    // belong to the name.
    CoTokenResolver::Ptr resolver =
        resolverOf({new ValueToken("<a#@1>", [](const std::string&) { return "7"; })}, S, E, 0,
                   0, 0);
    // The whole of "<a#@1>" is the name here, so the value "7" comes back without padding, and the
    // shorter "<a>" below is unknown and stays as written.
    EXPECT_EQ("7", resolver->resolve("<a#@1>"));
    EXPECT_EQ("<a>", resolver->resolve("<a>"));
}

TEST(CoTokenResolverTest, EqualStartAndEndDelimitersOnlyFindSingleCharacters)
{
    CoTokenResolver::Ptr resolver =
        resolverOf({new ValueToken("%a%", [](const std::string&) { return "long"; }),
                    new ValueToken("%", [](const std::string&) { return "pct"; })},
                   '%', '%', 0, 0, 0);
    // Each '%' is an occurrence by itself, as it both starts and ends one. The text is thus read
    // as "%", a plain "a" and "%", and never as "%a%".
    EXPECT_EQ("pctapct", resolver->resolve("%a%"));
    // The longer token is still in the list; lookup by exact name does not depend on how a text is
    // read.
    EXPECT_TRUE(resolver->findToken("%a%"));
}

TEST(CoTokenResolverTest, RequiredHeaderAndTrailerTokens)
{
    std::vector<TokenSpec> specs{
        plain("<a>", "A"),
        {"<R>", "r", CoToken::REQUIRED_TOKEN, true},
        {"<T>", "t", CoToken::TRAILER_TOKEN, true},
        {"<H>", "h", CoToken::HEADER_TOKEN, true},
    };
    CoTokenResolver::Ptr resolver = resolverOf(specs);

    struct Row {
        const char* text;
        const char* withRequired;
        // Only names added at the end are reported. The first row gains <H> at its front too, yet
        // added holds just "<R><T>".
        const char* added;
        const char* resolved;
    };
    // The second row shows the insertion point: "x<T>" already ends in its trailer, so <R> goes
    // between "x" and <T>. The last row shows that a trailer written with pad characters is still
    // recognised as that trailer.
    const Row rows[] = {
        {"x", "<H>x<R><T>", "<R><T>", "hxrt"},
        {"x<T>", "<H>x<R><T>", "<R>", "hxrt"},
        {"<H>x", "<H>x<R><T>", "<R><T>", "hxrt"},
        {"<R>/<a>", "<H><R>/<a><T>", "<T>", "hr/At"},
        {"<H>x<R><T>", "<H>x<R><T>", "", "hxrt"},
        // Only a trailer that ends the text counts as present.
        {"<T>x", "<H><T>x<R><T>", "<R><T>", "htxrt"},
        {"<T##>", "<H><R><T##>", "<R>", "hrt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::string added;
        EXPECT_EQ(row.withRequired, resolver->appendRequired(row.text, added));
        EXPECT_EQ(row.added, added);
        // resolve makes the same additions by itself, so it is given the bare text and not the
        // result of appendRequired.
        EXPECT_EQ(row.resolved, resolver->resolve(row.text));
    }

    std::string added = "kept:";
    resolver->appendRequired("x<T>", added);
    EXPECT_EQ("kept:<R>", added) << "appended to, not cleared";
}

TEST(CoTokenResolverTest, FlagsCountInTrailerHeaderRequiredOrder)
{
    // Two tokens carry REQUIRED_TOKEN together with a trailer or header flag. They are treated as
    // trailer or header alone: <TR> and <HR> lose to the later <T2> and <H2> and are not brought
    // back as missing required tokens.
    CoTokenResolver::Ptr resolver = resolverOf({
        {"<TR>", "1", CoToken::Properties(CoToken::TRAILER_TOKEN | CoToken::REQUIRED_TOKEN), true},
        {"<HR>", "2", CoToken::Properties(CoToken::HEADER_TOKEN | CoToken::REQUIRED_TOKEN), true},
        {"<T2>", "3", CoToken::TRAILER_TOKEN, true},
        {"<H2>", "4", CoToken::HEADER_TOKEN, true},
    });
    std::string added;
    // The later trailer and the later header win; none is also added as
    // required.
    EXPECT_EQ("<H2>x<T2>", resolver->appendRequired("x", added));
    EXPECT_EQ("<T2>", added);
    added.clear();
    // A present trailer keeps its place: what is added goes in front of it.
    EXPECT_EQ("<H2>x<T2><TR>", resolver->appendRequired("x<TR>", added));
}

TEST(CoTokenResolverTest, DisabledTokensAreInvisible)
{
    CoTokenResolver::Ptr resolver = resolverOf({
        plain("<a>", "A"),
        {"<off>", "O", CoToken::NO_PROPERTIES, false},
        {"<req>", "R", CoToken::REQUIRED_TOKEN, false},
        {"<head>", "H", CoToken::HEADER_TOKEN, false},
    });
    // A disabled token is treated like an unknown one, so its occurrence stays in the text.
    EXPECT_EQ("A<off><req>", resolver->resolve("<a><off><req>"));
    // The disabled required and header tokens add nothing to a text that lacks them.
    EXPECT_EQ("x", resolver->resolve("x"));
    EXPECT_FALSE(resolver->findToken("<off>"));
    EXPECT_FALSE(resolver->needsResolving("<off>"));

    // The list starts with a token of its own to show that getAvailable appends behind what is
    // there.
    CoToken::PtrList available{new ValueToken("<mine>", [](const std::string&) { return ""; })};
    resolver->getAvailable(available);
    // The test stops here on a wrong size, since the lines below index the list.
    ASSERT_EQ(2u, available.size());
    EXPECT_EQ("<mine>", available[0]->getName());
    EXPECT_EQ("<a>", available[1]->getName());
}

TEST(CoTokenResolverTest, NeedsResolving)
{
    CoTokenResolver::Ptr plainOnly = resolverOf({plain("<a>", "A")});
    EXPECT_FALSE(plainOnly->needsResolving(nullptr));
    EXPECT_FALSE(plainOnly->needsResolving("plain/text"));
    // One unknown name and one occurrence without its end delimiter: neither counts as a known
    // token.
    EXPECT_FALSE(plainOnly->needsResolving("<b>/<a"));
    EXPECT_TRUE(plainOnly->needsResolving("x/<a##@2>"));

    // Each property alone is enough, because the text lacks the token that the property asks for.
    for (CoToken::Property property :
         {CoToken::REQUIRED_TOKEN, CoToken::TRAILER_TOKEN, CoToken::HEADER_TOKEN}) {
        CoTokenResolver::Ptr resolver = resolverOf({{"<r>", "r", property, true}});
        EXPECT_TRUE(resolver->needsResolving("plain/text")) << property;
    }
}

TEST(CoTokenResolverTest, FirstTokenOfANameWins)
{
    // The name <a> occurs twice within one producer and again in the next, so the order inside a
    // producer and the order of producers both count.
    CoTokenResolver::Ptr resolver =
        new CoTokenResolver({new ListProducer({plain("<a>", "first"), plain("<a>", "second")}),
                             new ListProducer({plain("<a>", "third"), plain("<b>", "B")})},
                            S, E, P, I, N);
    EXPECT_EQ("first B", resolver->resolve("<a> <b>"));
    // The new tokens go behind the existing ones: <c> becomes known, while the second <b> stays
    // hidden by the first.
    resolver->add({new ListProducer({plain("<c>", "C"), plain("<b>", "late")})});
    EXPECT_EQ("first B C", resolver->resolve("<a> <b> <c>"));
    EXPECT_EQ(3u, resolver->getProducers().size());
}

// A token whose value needs itself gets nothing for the inner occurrence.
TEST(CoTokenResolverTest, RecursionGuard)
{
    // The tokens must exist before the resolver they call back, so the lambdas capture this
    // pointer by reference and it is set once the resolver is built.
    CoTokenResolver* self = nullptr;
    Call inner;
    CoTokenResolver::Ptr resolver = resolverOf({
        new ValueToken("<a>", [&self](const std::string&) { return "[" + self->resolve("<a>|<b>") + "]"; }),
        new ValueToken("<b>", [](const std::string&) { return "B"; }, CoToken::NO_PROPERTIES,
                       true, &inner),
        new ValueToken("<c>", [&self](const std::string&) { return "(" + self->resolve("<a>") + ")"; }),
    });
    self = resolver.get();
    // While <a> is being evaluated, its value asks for "<a>|<b>". The inner <a> gives an empty
    // text and <b> gives "B", which makes "[|B]". Only the token under evaluation is suppressed,
    // not the others beside it.
    EXPECT_EQ("x[|B]", resolver->resolve("x<a>"));
    EXPECT_EQ(1, inner.count);
    // <c> needs <a>, which needs itself only.
    EXPECT_EQ("([|B])", resolver->resolve("<c>"));
    EXPECT_EQ("x[|B]", resolver->resolve("x<a>")) << "no name stays on the list";
}

TEST(CoTokenResolverTest, ExceptionFromATokenReachesTheCaller)
{
    // Captured by reference, so the same token can throw first and succeed later.
    bool fail = true;
    CoTokenResolver::Ptr resolver = resolverOf({new ValueToken("<a>", [&fail](const std::string&) {
        if (fail)
            throw std::runtime_error("no value");
        return std::string("A");
    })});
    EXPECT_THROW(resolver->resolve("<a>"), std::runtime_error);
    // If the name had stayed on the list of tokens under evaluation, the next call would take <a>
    // for a recursion and return an empty text.
    fail = false;
    EXPECT_EQ("A", resolver->resolve("<a>")) << "the guard left with the exception";
}

TEST(CoTokenResolverTest, ValueChangesArePassedOnWithTheSameTokens)
{
    CoSharedPtr<ListProducer> producer(new ListProducer({plain("<a>", "1")}));
    CoTokenResolver::Ptr resolver = new CoTokenResolver({producer.get()}, S, E, P, I, N);
    HintRecorder recorder;
    resolver->addObserver(recorder);

    // Kept to compare object identity after the notification, not just the name.
    CoToken::Ptr before = resolver->findToken("<a>");
    ASSERT_TRUE(before);
    EXPECT_EQ(1, producer->produced);

    producer->valuesChanged();
    EXPECT_EQ(1, recorder.resolveHints);
    EXPECT_EQ(0, recorder.contentHints);
    // A ResolveHint says that values changed, not the set of tokens, so the cached objects stay
    // and the producer is not asked again.
    EXPECT_EQ(before, resolver->findToken("<a>"));
    EXPECT_EQ(1, producer->produced);
}

TEST(CoTokenResolverTest, TokenSetChangesRefetchTheTokens)
{
    CoSharedPtr<ListProducer> producer(new ListProducer({plain("<a>", "1")}));
    CoTokenResolver::Ptr resolver = new CoTokenResolver({producer.get()}, S, E, P, I, N);
    HintRecorder recorder;
    resolver->addObserver(recorder);
    CoToken::Ptr before = resolver->findToken("<a>");

    // Editing the specs does nothing by itself; the resolver drops its tokens when the
    // notification arrives.
    producer->specs = {plain("<b>", "2")};
    producer->tokensChanged();
    EXPECT_EQ(0, recorder.resolveHints);
    EXPECT_EQ(1, recorder.contentHints);
    EXPECT_EQ(1, before->refCount()) << "the resolver let its tokens go";

    EXPECT_FALSE(resolver->findToken("<a>"));
    EXPECT_TRUE(resolver->findToken("<b>"));
    // The old name is now unknown and stays as written.
    EXPECT_EQ("<a>2", resolver->resolve("<a><b>"));
    // One initial fill and one refill: the two lookups and the resolve after the change share the
    // same refilled list.
    EXPECT_EQ(2, producer->produced);

    // Still observed after the refill: a second change arrives as well.
    producer->specs = {plain("<c>", "3")};
    producer->tokensChanged();
    EXPECT_EQ("3", resolver->resolve("<c>"));
    EXPECT_EQ(2, recorder.contentHints);
}

TEST(CoTokenResolverTest, LifetimesOfResolverAndProducers)
{
    CoSharedPtr<ListProducer> producer(new ListProducer({plain("<a>", "1")}));
    {
        CoTokenResolver::Ptr resolver = new CoTokenResolver({producer.get()}, S, E, P, I, N);
        // One reference is the test's own, the other the resolver's.
        EXPECT_EQ(2, producer->refCount());
        // Observing a producer adds no reference to the resolver; otherwise the two would keep
        // each other alive.
        EXPECT_EQ(1, resolver->refCount());
    }
    EXPECT_EQ(1, producer->refCount());
    producer->tokensChanged();  // no resolver left to tell
    producer->valuesChanged();

    // A resolver keeps the producers it was given alive.
    CoTokenResolver::Ptr resolver = new CoTokenResolver({new ListProducer({plain("<b>", "2")})},
                                                        S, E, P, I, N);
    // Nobody but the resolver refers to this producer, so the lookup works only because of that
    // reference.
    EXPECT_EQ("2", resolver->resolve("<b>"));
}

} // namespace
