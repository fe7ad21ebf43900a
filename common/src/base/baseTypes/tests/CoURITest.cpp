#include "CoURI.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(URI, DecodesPercentEscapes)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"a%20b%2Fc", "a b/c"},
        {"%41%42", "AB"},
        {"%e9%E9", "\xe9\xe9"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%4g", "%4g"},
        {"%%41", "%A"},
        {"a+b", "a+b"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // Exactly the documented room: the input's length plus one.
        std::vector<char> out(c.in.size() + 1, 'X');
        CoURI::decode(c.in, out.data());
        EXPECT_EQ(c.out, std::string(out.data())) << c.in;
    }

    // A decoded NUL ends the text for readers of the result.
    char out[8];
    CoURI::decode("a%00b", out);
    EXPECT_STREQ("a", out);
    EXPECT_EQ('b', out[2]);
}

TEST(URI, NullDestinationWritesNothing)
{
    // Off the development site the check costs nothing and nothing happens.
    CoURI::decode("a%20b", 0);
}
