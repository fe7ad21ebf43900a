// Typed parameters, parameter tables and the binding of a handler to a
// served method.

#include "CoException.h"
#include "rcMethod.h"
#include "rcParam.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

using namespace Velorin;

namespace {

// A method needs the server it belongs to, but nothing here reads it: the
// reference only has to be bound to some storage.
alignas(64) unsigned char serverStorage[256];
rcServerContext& server()
{
    return *reinterpret_cast<rcServerContext*>(serverStorage);
}

// The entry with a null type ends a table, so no length travels with it: kTwoInts holds three
// entries and yields an array of two parameters.
const rcParam::Info kOneString[] = {{&rcParamString::getType(), "text"}, {nullptr, nullptr}};
const rcParam::Info kTwoInts[] = {{&rcParamInt::getType(), "a"}, {&rcParamInt::getType(), "b"}, {nullptr, nullptr}};
const rcParam::Info kTwoStrings[] = {
    {&rcParamString::getType(), "first"}, {&rcParamString::getType(), "second"}, {nullptr, nullptr}};
const rcParam::Info kMixed[] = {{&rcParamLong::getType(), "l"},
                                {&rcParamFloat::getType(), "f"},
                                {&rcParamBool::getType(), "b"},
                                {&rcParamString::getType(), "s"},
                                {nullptr, nullptr}};

// The lambdas below capture locals, and a capturing lambda doesn't convert to a plain function
// pointer. handler() is therefore what gets bound to a method, and it forwards here. Assign this
// before each callMethod(), since calling an empty std::function throws std::bad_function_call.
std::function<bool(void*, const rcMethod&, rcParam::Array&, rcParam&)> currentHandler;

bool handler(void* object, const rcMethod& method, rcParam::Array& params, rcParam& result)
{
    return currentHandler(object, method, params, result);
}

// Reads the values back through stringValue(), so a comparison sees the converted parameter and
// not the raw input: 1.5 in a float slot comes back as "1.500000".
std::vector<std::string> texts(const rcParam::Array& a)
{
    std::vector<std::string> out;
    for (int i = 0; i < a.size(); ++i)
        out.push_back(a[i].stringValue());
    return out;
}

// Has no base class and no text, so it matches neither a std::exception handler nor one for
// strings or numbers.
struct NotAnException
{
};

} // namespace

// A table with one parameter takes the whole value, with its spaces and quotes. With two or more,
// spaces separate the values and quotes hold a value together. Missing values become the type's
// default and surplus ones are dropped: for two ints, "7" gives 7 and 0, while "1 2 3" gives 1 and
// 2. A null value acts like a missing one.
TEST(rcApiParam, ArraysSplitValuesOnlyForSeveralParameters)
{
    struct Case
    {
        const rcParam::Info* table;
        const char* value;
        std::vector<std::string> expected;
    } cases[] = {
        {kOneString, "\"quoted word\"", {"\"quoted word\""}},
        {kOneString, "a b c", {"a b c"}},
        {kTwoInts, "1 2", {"1", "2"}},
        {kTwoInts, "7", {"7", "0"}},
        {kTwoInts, "1 2 3", {"1", "2"}},
        {kTwoInts, nullptr, {"0", "0"}},
        {kTwoStrings, "\"a b\" \"c\\\\\"", {"a b", "c\\\\"}},
        {kMixed, "-9000000000 1.5 yes \"x y\"", {"-9000000000", "1.500000", "true", "x y"}},
        {rcMethod::getDudParamList(), "ignored value", {}},
    };
    for (const Case& c : cases) {
        rcParam::Array a(c.table, c.value);
        // The null row needs a substitute text because a null const char* must not be streamed.
        EXPECT_EQ(c.expected, texts(a)) << (c.value ? c.value : "(null)");
    }
}

// Conversion doesn't report bad input, it falls back: "42abc" keeps its leading 42, "none" becomes
// 0, 1e300 overflows a float to inf, and "2" is not a true bool. The -9000000000 row needs a long
// wider than 32 bits.
TEST(rcApiParam, TypesConvertTheirTexts)
{
    struct Case
    {
        const rcParam::Type& type;
        const char* name;
        const char* in;
        const char* out;
    } cases[] = {
        {rcParamInt::getType(), "int", "42abc", "42"},
        {rcParamInt::getType(), "int", "none", "0"},
        {rcParamLong::getType(), "long", "-9000000000", "-9000000000"},
        {rcParamFloat::getType(), "float", "1.5", "1.500000"},
        {rcParamFloat::getType(), "float", "1e300", "inf"},
        {rcParamBool::getType(), "bool", "ON", "true"},
        {rcParamBool::getType(), "bool", "2", "false"},
        {rcParamString::getType(), "const char *", "any text", "any text"},
        {rcParamVoid::getType(), "void", "ignored", ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.name, c.type.name());
        // alloc() hands over a new parameter that the caller has to delete.
        std::unique_ptr<rcParam> p(c.type.alloc());
        p->setStringValue(std::string(c.in));
        EXPECT_EQ(c.out, p->stringValue()) << c.name << " " << c.in;
    }
    // A type is identified by its address, so getType() has to return the same object on each
    // call; the return type check on rcMethod relies on this too.
    EXPECT_EQ(&rcParamInt::getType(), &rcParamInt::getType());

    rcParamInt i;
    i.setIntValue(-3);
    rcParamLong l;
    l.setLongValue(LONG_MIN);
    rcParamFloat f;
    f.setFloatValue(0.25f);
    rcParamBool b;
    b.setBoolValue(true);
    EXPECT_EQ(-3, i.intValue());
    EXPECT_EQ(LONG_MIN, l.longValue());
    EXPECT_FLOAT_EQ(0.25f, f.floatValue());
    EXPECT_TRUE(b.boolValue());
    // A parameter ignores the operations of the other types.
    rcParamVoid v;
    v.setIntValue(5);
    v.setBoolValue(true);
    EXPECT_EQ(0, v.intValue());
    EXPECT_EQ(0L, v.longValue());
    EXPECT_EQ(0.0f, v.floatValue());
    EXPECT_FALSE(v.boolValue());
    // b holds true, yet its int value is 0: there is no conversion between the typed accessors.
    EXPECT_EQ(0, b.intValue());
}

TEST(rcApiMethod, CallsTheHandlerWithObjectParametersAndResult)
{
    int object = 0;
    rcMethod m(server(), "Add", handler, rcParamInt::getType(), kTwoInts, rcMethod::TYPE_DIRECT_RETURN);
    EXPECT_STREQ("Add", m.getName());
    EXPECT_EQ(&rcParamInt::getType(), &m.getReturnType());
    EXPECT_EQ(kTwoInts, m.getParamList());
    EXPECT_EQ(rcMethod::TYPE_DIRECT_RETURN, m.getMethodType());
    EXPECT_EQ(&server(), &m.getServerContext());

    currentHandler = [&](void* obj, const rcMethod& method, rcParam::Array& p, rcParam& result) {
        EXPECT_EQ(&object, obj);
        EXPECT_EQ(&m, &method);
        // The array is already split and converted here, so "40 2" arrives as 40 and 2, and the
        // sum reaches the caller as the text "42".
        result.setIntValue(p[0].intValue() + p[1].intValue());
        return true;
    };
    std::string out;
    EXPECT_TRUE(m.callMethod(&object, "40 2", out));
    EXPECT_EQ("42", out);

    // A failing handler's last error becomes the text, and it stays set.
    currentHandler = [](void*, const rcMethod& method, rcParam::Array&, rcParam&) {
        method.setLastError("No such node");
        return false;
    };
    EXPECT_FALSE(m.callMethod(nullptr, "", out));
    EXPECT_EQ("No such node", out);
    // This handler sets no error of its own, so the text expected next is the one left by the
    // previous call on m. The order of the two calls matters.
    currentHandler = [](void*, const rcMethod&, rcParam::Array&, rcParam&) { return false; };
    EXPECT_FALSE(m.callMethod(nullptr, "", out));
    EXPECT_EQ("No such node", out);

    rcMethod ping(server(), "_ping", handler, rcParamVoid::getType(), rcMethod::getDudParamList(),
                  rcMethod::TYPE_DELAYED_RETURN);
    // A void result drops the string it is given. The parameter count is checked through the
    // return value, so a non-empty array would make the call fail.
    currentHandler = [](void*, const rcMethod&, rcParam::Array& p, rcParam& result) {
        result.setStringValue("not kept");
        return p.size() == 0;
    };
    // Filled beforehand to show that a successful call overwrites the text even when the result is
    // empty.
    out = "stale";
    EXPECT_TRUE(ping.callMethod(nullptr, "whatever", out));
    EXPECT_EQ("", out);

    rcMethod copy = ping; // methods are copied into the server's table
    EXPECT_STREQ("_ping", copy.getName());
    EXPECT_EQ(rcMethod::TYPE_DELAYED_RETURN, copy.getMethodType());
}

// callMethod() lets none of these exceptions escape: it returns false and puts a text in the
// output. Character types are reported as numbers, so a char of -3 gives "-3". A null string or a
// type without a known text gives "Unknown error".
TEST(rcApiMethod, WhatAHandlerThrowsBecomesTheErrorText)
{
    struct Case
    {
        // Each row throws from its own function because a catch clause matches the thrown type
        // without integral conversions; a shared value type would lose the difference between
        // short, int and long.
        std::function<void()> raise;
        const char* text;
    } cases[] = {
        {[] { CoException(__LINE__, __FILE__).fire("Node is locked", "expert %d", 1); }, "Node is locked"},
        {[] { throw std::runtime_error("runtime failure"); }, "runtime failure"},
        {[] { throw "plain text"; }, "plain text"},
        {[] { throw static_cast<const char*>(nullptr); }, "Unknown error"},
        {[] { throw 5; }, "5"},
        {[] { throw 4000000000u; }, "4000000000"},
        {[] { throw static_cast<char>(-3); }, "-3"},
        {[] { throw static_cast<unsigned char>(200); }, "200"},
        {[] { throw static_cast<short>(-300); }, "-300"},
        {[] { throw static_cast<unsigned short>(65000); }, "65000"},
        {[] { throw -7000000000L; }, "-7000000000"},
        {[] { throw 18000000000000000000UL; }, "18000000000000000000"},
        {[] { throw -9000000000000000000LL; }, "-9000000000000000000"},
        {[] { throw 18446744073709551615ULL; }, "18446744073709551615"},
        {[] { throw NotAnException(); }, "Unknown error"},
        {[] { throw 1.5; }, "Unknown error"},
    };
    rcMethod m(server(), "Fail", handler, rcParamString::getType(), kOneString, rcMethod::TYPE_DIRECT_RETURN);
    for (const Case& c : cases) {
        currentHandler = [&](void*, const rcMethod&, rcParam::Array&, rcParam&) -> bool {
            c.raise();
            // Reached only if raise() returns normally; the call would then succeed and the
            // EXPECT_FALSE below would report it.
            return true;
        };
        std::string out;
        EXPECT_FALSE(m.callMethod(nullptr, "x", out));
        // For the CoException row only the first text is expected, without the formatted "expert
        // 1" detail.
        EXPECT_EQ(c.text, out);
    }
}
