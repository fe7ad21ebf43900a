// The option parser against tables of argument vectors, and the shared
// gateway split and text filter.
#include "VelorinGetopt.h"
#include "VelorinToolText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One step of a parse: what getopt returned, optarg (nullptr: null) and
// optind after the call.
struct Step {
    int result;
    const char* arg;
    int index;
};

struct Case {
    const char* name;
    std::vector<std::string> args;  // without the program name
    const char* options;
    std::vector<Step> steps;
};

std::string show(const char* p)
{
    return p ? std::string("\"") + p + "\"" : std::string("null");
}

void runCase(const Case& c)
{
    std::vector<std::string> storage;
    storage.push_back("prog");
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& s : storage)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());

    VelorinTools::resetGetopt();
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& want = c.steps[i];
        const int got = VelorinTools::getopt(argc, argv.data(), c.options);
        SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(i));
        EXPECT_EQ(want.result, got);
        EXPECT_EQ(show(want.arg), show(VelorinTools::optarg));
        EXPECT_EQ(want.index, VelorinTools::optind);
        // optarg always points into the vector, never at a copy.
        if (VelorinTools::optarg) {
            bool inside = false;
            for (int a = 0; a < argc; ++a) {
                const char* b = argv[a];
                if (VelorinTools::optarg >= b && VelorinTools::optarg <= b + storage[a].size())
                    inside = true;
            }
            EXPECT_TRUE(inside);
        }
    }
}

TEST(Getopt, TableOfVectors)
{
    const Case cases[] = {
        {"no arguments", {}, "ab", {{-1, nullptr, 1}, {-1, nullptr, 1}}},
        {"group of two", {"-ab"}, "ab", {{'a', nullptr, 2}, {'b', nullptr, 2}, {-1, nullptr, 2}}},
        {"separate options", {"-a", "-b"}, "ab", {{'a', nullptr, 2}, {'b', nullptr, 3}, {-1, nullptr, 3}}},
        {"colon as option", {"-:"}, "a:", {{'?', nullptr, 2}, {-1, nullptr, 2}}},
        {"attached value", {"-cABC"}, "c:", {{'c', "ABC", 2}, {-1, "ABC", 2}}},
        {"detached value", {"-c", "ABC"}, "c:", {{'c', "ABC", 3}, {-1, "ABC", 3}}},
        {"slash form", {"/c", "ABC", "/a"}, "ac:", {{'c', "ABC", 3}, {'a', nullptr, 4}, {-1, nullptr, 4}}},
        {"slash attached", {"/cX"}, "c:", {{'c', "X", 2}}},
        {"double dash consumed", {"-a", "--", "-b"}, "ab", {{'a', nullptr, 2}, {-1, nullptr, 3}, {'b', nullptr, 4}}},
        {"single dash consumed", {"-", "x"}, "a", {{-1, nullptr, 2}, {-1, nullptr, 2}}},
        {"operand not consumed", {"file", "-a"}, "a", {{-1, nullptr, 1}, {-1, nullptr, 1}}},
        {"operand after options", {"-a", "file"}, "a", {{'a', nullptr, 2}, {-1, nullptr, 2}}},
        {"value missing at end", {"-c"}, "c:", {{'?', nullptr, 2}, {-1, nullptr, 2}}},
        {"value missing after group", {"-ac"}, "ac:", {{'a', nullptr, 2}, {'?', nullptr, 2}}},
        {"unknown option", {"-x", "-a"}, "a", {{'?', nullptr, 2}, {'a', nullptr, 3}}},
        {"unknown closes group", {"-xa"}, "a", {{'?', nullptr, 2}, {-1, nullptr, 2}}},
        {"slash alone", {"/"}, "a", {{'?', nullptr, 2}, {-1, nullptr, 2}}},
        {"value starting with dash", {"-c", "-a"}, "ac:", {{'c', "-a", 3}, {-1, "-a", 3}}},
        {"group then value", {"-vg", "host:7"}, "vg:", {{'v', nullptr, 2}, {'g', "host:7", 3}, {-1, "host:7", 3}}},
        {"empty value", {"-c", ""}, "c:", {{'c', "", 3}, {-1, "", 3}}},
        {"empty argument ends", {"", "-a"}, "a", {{-1, nullptr, 1}}},
        {"colon in group after option", {"-a:"}, "a", {{'a', nullptr, 2}, {'?', nullptr, 2}, {-1, nullptr, 2}}},
        {"option string empty", {"-a"}, "", {{'?', nullptr, 2}}},
        {"repeated option", {"-aa", "-a"}, "a", {{'a', nullptr, 2}, {'a', nullptr, 2}, {'a', nullptr, 3}}},
    };
    for (const Case& c : cases)
        runCase(c);
}

TEST(Getopt, ColonKeepsTheLastValue)
{
    // A ':' found as an option leaves optarg as it was.
    runCase({"value then colon", {"-cV", "-:"}, "c:", {{'c', "V", 2}, {'?', "V", 3}}});
}

TEST(Getopt, ResetStartsAgain)
{
    std::string a0 = "prog", a1 = "-ab";
    char* argv[] = {&a0[0], &a1[0], nullptr};
    VelorinTools::resetGetopt();
    EXPECT_EQ('a', VelorinTools::getopt(2, argv, "ab"));
    VelorinTools::resetGetopt();
    EXPECT_EQ(1, VelorinTools::optind);
    EXPECT_EQ(nullptr, VelorinTools::optarg);
    EXPECT_EQ('a', VelorinTools::getopt(2, argv, "ab"));
    EXPECT_EQ('b', VelorinTools::getopt(2, argv, "ab"));
    EXPECT_EQ(-1, VelorinTools::getopt(2, argv, "ab"));
}

TEST(ToolText, GatewaySplit)
{
    struct {
        const char* text;
        const char* host;
        int port;
    } const cases[] = {
        {"10.0.0.5", "10.0.0.5", 0},
        {"10.0.0.5:7555", "10.0.0.5", 7555},
        {"host:x", "host", 0},
        {"host:", "host", 0},
        {":42", "", 42},
        {"a:b:12", "a:b", 12},
        {"h: 12z", "h", 12},
        {"h:-3", "h", -3},
        {"h:99999999999999999999", "h", 2147483647},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        std::string host = "old";
        int port = -1;
        VelorinTools::splitGateway(c.text, host, port);
        EXPECT_EQ(c.host, host) << c.text;
        EXPECT_EQ(c.port, port) << c.text;
    }
    std::string host = "old";
    int port = 5;
    VelorinTools::splitGateway(nullptr, host, port);
    EXPECT_EQ("", host);
    EXPECT_EQ(0, port);
}

TEST(ToolText, ControlBytesPrintAsQuestionMarks)
{
    EXPECT_EQ("a?[2Jb?c?", VelorinTools::printable("a\x1b[2Jb\x7f" "c\n"));
    EXPECT_EQ("\xc3\xa9t\xc3\xa9", VelorinTools::printable("\xc3\xa9t\xc3\xa9"));
    EXPECT_EQ("", VelorinTools::printable(nullptr));
    EXPECT_EQ(" ~", VelorinTools::printable(" ~"));
}

} // namespace
