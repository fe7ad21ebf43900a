/*
 * Checks what the token and producer base classes promise to the code built on them: the defaults
 * a minimal token kind inherits, property flags, the merging of token lists by name, and the
 * relation between the two change hints. Object identity and reference counts are compared along
 * with names, because token lists share their objects.
 */
#include "CoToken.h"
#include "CoTokenProducer.h"

#include "tokenTestSupport.h"

#include <gtest/gtest.h>

using Velorin::CoContentChangedHint;
using Velorin::CoToken;
using Velorin::CoTokenProducer;

namespace {

// A token kind that defines only the one-argument form.
class EchoToken : public CoToken {
public:
    explicit EchoToken(const std::string& name) : CoToken(name, "Echo", NO_PROPERTIES) {}
    // The form with start index and increment is not overridden, so such a call has to arrive here
    // through the base class.
    std::string resolve(const std::string& hint) override { return "[" + hint + "]"; }
};

// Keeps order and duplicates, so one comparison covers both.
std::vector<std::string> namesOf(const CoToken::PtrList& tokens)
{
    std::vector<std::string> names;
    for (const CoToken::Ptr& t : tokens)
        names.push_back(t->getName());
    return names;
}

TEST(CoTokenTest, NumbersReachAKindThatIgnoresThem)
{
    CoToken::Ptr token(new EchoToken("<e>"));
    EXPECT_EQ("[x]", token->resolve("x", 5, 2));
    EXPECT_EQ(token->resolve("x"), token->resolve("x", 5, 2));
    EXPECT_EQ("<e>", token->getDefaultName());
    EXPECT_EQ("Echo", token->getDisplayName());
    EXPECT_TRUE(token->isEnabled());
    EXPECT_FALSE(token->getProperties().any());
}

TEST(CoTokenTest, PropertiesCombine)
{
    EchoToken token("<e>");
    // No shared pointer refers to this local object, so its count is still zero.
    EXPECT_EQ(0, token.refCount());
    tokenTest::ValueToken both("<b>", [](const std::string&) { return ""; },
                               CoToken::Properties(CoToken::REQUIRED_TOKEN | CoToken::TRAILER_TOKEN));
    EXPECT_TRUE(both.getProperties().isSet(CoToken::REQUIRED_TOKEN));
    EXPECT_TRUE(both.getProperties().isSet(CoToken::TRAILER_TOKEN));
    EXPECT_FALSE(both.getProperties().isSet(CoToken::HEADER_TOKEN));
}

TEST(CoTokenTest, AppendNewTokensSkipsNamesAlreadyPresent)
{
    CoToken::PtrList src{new EchoToken("<workstation>"), new EchoToken("<a>"),
                         new EchoToken("<workstation>"), new EchoToken("<a>")};

    CoToken::PtrList empty;
    CoToken::appendNewTokens(empty, src);
    EXPECT_EQ(src, empty) << "an empty list takes everything, duplicates included";

    CoToken::PtrList dst{new EchoToken("<workstation>")};
    // Names are compared with the list as it was before the call. <workstation> is there and both
    // copies are skipped; <a> is not, so both copies of it are appended.
    CoToken::appendNewTokens(dst, src);
    EXPECT_EQ((std::vector<std::string>{"<workstation>", "<a>", "<a>"}), namesOf(dst));
    EXPECT_EQ(src[1], dst[1]) << "the same objects are shared";
    EXPECT_EQ(3, src[1]->refCount()) << "held by src, the first copy and dst";
}

TEST(CoTokenTest, ProducerAppendsNewObjectsAndKeepsDisabledTokens)
{
    CoTokenProducer::Ptr producer(new tokenTest::ListProducer(
        {tokenTest::plain("<a>", "1"), {"<off>", "2", CoToken::NO_PROPERTIES, false}}));
    CoToken::PtrList tokens{new EchoToken("<first>")};
    producer->produce(tokens);
    // The second call appends again without clearing or looking for duplicates.
    producer->produce(tokens);
    EXPECT_EQ((std::vector<std::string>{"<first>", "<a>", "<off>", "<a>", "<off>"}),
              namesOf(tokens));
    // Same name, but each call made its own object.
    EXPECT_NE(tokens[1], tokens[3]);
    // Producers hand out disabled tokens too; leaving them out is up to the user of the list.
    EXPECT_FALSE(tokens[2]->isEnabled());
}

TEST(CoTokenTest, ResolveHintIsAContentChange)
{
    CoTokenProducer::ResolveHint hint;
    // The cast goes through the base type, so it tests the run-time class as an observer would.
    const Velorin::CoSubjectHint& base = hint;
    EXPECT_NE(nullptr, dynamic_cast<const CoContentChangedHint*>(&base));
    EXPECT_TRUE(hint.isA(CoTokenProducer::ResolveHint::class_id));
    EXPECT_NE(CoContentChangedHint::class_id, CoTokenProducer::ResolveHint::class_id);
    // The relation holds one way only: a plain content change must not pass for a ResolveHint.
    EXPECT_FALSE(CoContentChangedHint().isA(CoTokenProducer::ResolveHint::class_id));
}

} // namespace
