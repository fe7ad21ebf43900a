/*
 * Checks how typed variables are read from the environment, and how the process-wide registry
 * finds, changes and prints them. An EnvVar holds name, default and value; a RegEnvVar enters it
 * in the registry for as long as it lives and fixes the value at that moment. The cases therefore
 * set the environment first and register afterwards. The registry is shared by all the cases, so
 * they use names of their own and compare counts with a starting value. Reading at load can be
 * seen only in a fresh process, which two of the cases use.
 */
#include <climits>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#ifndef _WIN32
#include "childProcess.h"
#endif
#include "envVar.h"
#include "envVarTable.h"
#include "osEnv.h"

using namespace Velorin;

namespace {

// Registered at load, so its value is fixed before main runs.
EnvVar<int> s_loaded = makeEnvVar<int>("VELORIN_TEST_LOADED", 7);
// This object lives for the whole run, so the registry already holds an entry when a case starts,
// and counts must be compared with an earlier count, not with zero.
RegEnvVar<int> s_regLoaded(__FILE__, s_loaded);

const char* const kParseName = "VELORIN_TEST_PARSE";

#ifdef _WIN32
// The POSIX calls of these cases on the Windows C run-time (where an empty
// value removes a variable).
int setenv(const char* name, const char* value, int) {
    // The third argument is ignored, since _putenv_s overwrites an existing value. The callers
    // here pass 1, which asks for just that.
    return ::_putenv_s(name, value);
}
int unsetenv(const char* name) {
    return ::_putenv_s(name, "");
}
const bool kEmptyValues = false; // an empty value cannot be set
#else
// An empty value and a missing variable are two different things here, so the rows with an empty
// text can run.
const bool kEmptyValues = true;
#endif

// Null removes the variable, while an empty text sets it to empty. The tables below rely on that
// difference.
void setOrUnset(const char* name, const char* text) {
    if (text)
        setenv(name, text, 1);
    else
        unsetenv(name);
}

// Registers a fresh variable while the environment holds `text` (null:
// unset) and returns its value and value text.
template <typename T>
std::pair<T, std::string> readAs(const char* text, typename EnvVarMapper<T>::type def) {
    // Has to come before the registration below, which reads the environment. A later change would
    // go unseen.
    setOrUnset(kParseName, text);
    EnvVar<T> var = makeEnvVar<T>(kParseName, def);
    // Ends with this function, so every call reads the environment anew although the name is the
    // same each time.
    RegEnvVar<T> reg("parse.cpp", var);
    char buffer[BaseEnvVar::MAX_STR_VALUE_LENGTH];
    reg.getValueAsStr(buffer, sizeof buffer);
    // The pair is built before the registration ends, so the value and its text belong to the same
    // reading.
    return {var.getValue(), buffer};
}

TEST(EnvVarParse, BoolIsTrueUnlessOneOfThreeFalseWords) {
    // Only the exact words false, FALSE and 0 count as false, so False, off and 00 are true. Each
    // row with a text has the opposite of the expected result as its default, so falling back on
    // the default cannot pass unnoticed.
    const struct {
        const char* text;
        bool def;
        bool expected;
    } cases[] = {
        {"false", true, false}, {"FALSE", true, false}, {"0", true, false},
        {"", false, true},      {"False", false, true}, {"no", false, true},
        {"off", false, true},   {"00", false, true},    {"1", false, true},
        {nullptr, true, true},  {nullptr, false, false},
    };
    for (const auto& c : cases) {
        if (!kEmptyValues && c.text && !*c.text)
            continue;
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        auto got = readAs<bool>(c.text, c.def);
        EXPECT_EQ(c.expected, got.first);
        // The text comes from the parsed value, not from the environment: off is reported as true.
        EXPECT_EQ(c.expected ? "true" : "false", got.second);
    }
}

TEST(EnvVarParse, NumbersTakeTheLeadingNumberOrZero) {
    // Parsing stops at the first character that does not fit, so 42abc gives 42 and 0x10 gives 0.
    // Text without a number gives 0, not the default, and numbers out of range stop at the limits
    // of int. The default of 100 appears only in the row without a variable.
    const struct {
        const char* text;
        int expected;
    } ints[] = {
        {"42abc", 42}, {"abc", 0}, {"", 0}, {"-7", -7}, {" 12", 12}, {"0x10", 0},
        {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}, {nullptr, 100},
    };
    for (const auto& c : ints) {
        if (!kEmptyValues && c.text && !*c.text)
            continue;
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        auto got = readAs<int>(c.text, 100);
        EXPECT_EQ(c.expected, got.first);
        EXPECT_EQ(std::to_string(c.expected), got.second);
    }

    // The same rule for floats, with the value text always showing three decimals: -2.25 becomes
    // -2.250 and 1e2 becomes 100.000.
    const struct {
        const char* text;
        float expected;
        const char* shown;
    } floats[] = {
        {"1.5x", 1.5f, "1.500"}, {"x", 0.0f, "0.000"}, {"-2.25", -2.25f, "-2.250"},
        {"1e2", 100.0f, "100.000"}, {nullptr, 0.3f, "0.300"},
    };
    for (const auto& c : floats) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        auto got = readAs<float>(c.text, 0.3f);
        // Compares with a small tolerance, as is usual for floats, while the text below must match
        // exactly.
        EXPECT_FLOAT_EQ(c.expected, got.first);
        EXPECT_EQ(c.shown, got.second);
    }
}

TEST(EnvVarParse, StringsAreCopiedAndDefaultWhenUnset) {
    EXPECT_EQ("hello world", readAs<std::string>("hello world", "dflt").first);
    if (kEmptyValues) {
        // An empty text is a value of its own, so the default does not replace it.
        EXPECT_EQ("", readAs<std::string>("", "dflt").first);
    }
    auto unset = readAs<std::string>(nullptr, "dflt");
    EXPECT_EQ("dflt", unset.first);
    EXPECT_EQ("dflt", unset.second);
}

TEST(EnvVarParse, ValueTextIsCutToTheBuffer) {
    setenv(kParseName, "12345", 1);
    EnvVar<int> var = makeEnvVar<int>(kParseName, 0);
    char buffer[4] = "zzz";
    // A size of 3 leaves room for two characters and the ending NUL, so 12345 becomes 12. The
    // variable is not registered; its value is read on use.
    var.getValueAsStr(buffer, 3);
    EXPECT_STREQ("12", buffer);
    EnvVar<bool> flag = makeEnvVar<bool>(kParseName, false);
    // Asks for the default, not the value: 12345 would read as true, but the default false, cut to
    // three characters, gives fal.
    flag.getDefaultValueAsStr(buffer, 4);
    EXPECT_STREQ("fal", buffer);
}

TEST(EnvVarRead, OncePerRegistrationLifetime) {
    setenv(kParseName, "first", 1);
    EnvVar<std::string> var = makeEnvVar<std::string>(kParseName, "dflt");
    {
        RegEnvVar<std::string> reg("once.cpp", var);
        // Comes after the registration and must have no effect while that lasts.
        setenv(kParseName, "second", 1);
        EXPECT_EQ("first", var.getValue());
        EXPECT_FALSE(var.isDefault());
    }
    // Unregistered: the next use reads the environment again.
    EXPECT_EQ("second", var.getValue());
    // The last read took place outside any registration, so the case calls release itself.
    var.release();
}

TEST(EnvVarRead, IsDefaultCountsAMissingStringAsEmpty) {
    unsetenv(kParseName);
    // The variable is missing, yet it counts as having its default because that default is the
    // empty text. The getValue call below returns an empty text, too.
    EnvVar<std::string> empty = makeEnvVar<std::string>(kParseName, "");
    EXPECT_TRUE(empty.isDefault());
    EXPECT_EQ("", empty.getValue());
    empty.release();
    EnvVar<int> number = makeEnvVar<int>(kParseName, 3);
    EXPECT_TRUE(number.isDefault());
    setenv(kParseName, "4", 1);
    // The environment now says 4 and the default is 3, so this new object must not report its
    // default.
    EnvVar<int> other = makeEnvVar<int>(kParseName, 3);
    EXPECT_FALSE(other.isDefault());
}

// Runs only inside the children started by the next test.
#ifndef _WIN32
// Linux only, with the next case: children with a chosen environment.
TEST(EnvVarLoad, DISABLED_ChildSeesValueReadAtLoad) {
    // The parent passes the expected number through the environment, so one child case serves
    // every row of the table below.
    const char* expected = getenv("VELORIN_TEST_EXPECT");
    ASSERT_NE(nullptr, expected);
    setenv("VELORIN_TEST_LOADED", "12345", 1);  // too late: read at load
    EXPECT_EQ(atoi(expected), s_loaded.getValue());
}

TEST(EnvVarLoad, NamespaceLevelVariableIsReadAtLoad) {
    // The texts are parsed like any other int, so 5 apples gives 5. The row without a value
    // expects 7, the default given to s_loaded.
    const struct {
        const char* value;
        const char* expected;
    } cases[] = {{"42", "42"}, {"5 apples", "5"}, {nullptr, "7"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        VelorinTest::ChildEnv env = {{"VELORIN_TEST_EXPECT", c.expected}};
        if (c.value)
            env.push_back({"VELORIN_TEST_LOADED", c.value});
        VelorinTest::ChildResult r =
            VelorinTest::runChild("EnvVarLoad.DISABLED_ChildSeesValueReadAtLoad", env, {"VELORIN_TEST_LOADED"});
        EXPECT_TRUE(r.exitedWith(0)) << r.output;
        // An exit status of 0 is not enough: a filter that matched no test would give it as well.
        // The output must show that one test ran and passed.
        EXPECT_NE(std::string::npos, r.output.find("[  PASSED  ] 1 test")) << r.output;
    }
}
#endif

class EnvVarRegistryTest : public ::testing::Test {
protected:
    EnvVarRegistryImp& registry = EnvVarRegistryImp::getInstance();

    // Search results are positions in the registry, which changes as registrations come and go, so
    // they are turned into names right away.
    std::vector<std::string> names(const std::vector<int>& indices) {
        std::vector<std::string> out;
        for (int i : indices)
            out.push_back(registry.getEnvVar(i)->getName());
        return out;
    }
};

TEST_F(EnvVarRegistryTest, SearchByFieldExactOrInAnyCase) {
    setenv("VELORIN_SEARCH_ALPHA", "Quartz", 1);
    unsetenv("VELORIN_SEARCH_BETA");
    setenv("VELORIN_OTHER", "7", 1);
    EnvVar<std::string> alpha = makeEnvVar<std::string>("VELORIN_SEARCH_ALPHA", "");
    EnvVar<int> beta = makeEnvVar<int>("VELORIN_SEARCH_BETA", 31);
    EnvVar<int> other = makeEnvVar<int>("VELORIN_OTHER", 0);
    // Each registration has its own file name, so that the search by file can tell them apart. The
    // order of these three lines also matters for the order of the results.
    RegEnvVar<std::string> regAlpha("/src/alphaUnit.cpp", alpha);
    RegEnvVar<int> regBeta("/src/betaUnit.cpp", beta);
    RegEnvVar<int> regOther("/src/otherUnit.cpp", other);

    // Without the exact flag, a part of the text in any case is enough: search_ matches two of the
    // three names. The positions come in ascending order.
    const std::vector<int> both = registry.search("search_", BaseEnvVar::EV_NAME, false);
    ASSERT_EQ(2u, both.size());
    EXPECT_LT(both[0], both[1]);
    EXPECT_EQ((std::vector<std::string>{"VELORIN_SEARCH_ALPHA", "VELORIN_SEARCH_BETA"}), names(both));

    // With the exact flag, case counts and the whole text must match. The wrong case fails here,
    // and the bare beginning VELORIN_SEARCH fails below.
    EXPECT_TRUE(registry.search("velorin_search_alpha", BaseEnvVar::EV_NAME, true).empty());
    EXPECT_EQ(std::vector<std::string>{"VELORIN_SEARCH_ALPHA"},
              names(registry.search("VELORIN_SEARCH_ALPHA", BaseEnvVar::EV_NAME, true)));
    EXPECT_TRUE(registry.search("VELORIN_SEARCH", BaseEnvVar::EV_NAME, true).empty());

    EXPECT_EQ(std::vector<std::string>{"VELORIN_SEARCH_ALPHA"},
              names(registry.search("quartz", BaseEnvVar::EV_VALUE, false)));
    // Searches the text of the default: VELORIN_SEARCH_BETA is unset, and its default of 31 is
    // compared as the text 31.
    EXPECT_EQ(std::vector<std::string>{"VELORIN_SEARCH_BETA"},
              names(registry.search("31", BaseEnvVar::EV_DEF_VALUE, true)));
    EXPECT_EQ(std::vector<std::string>{"VELORIN_OTHER"},
              names(registry.search("OTHERUNIT", BaseEnvVar::EV_FILE_NAME, false)));

    // An empty or null pattern finds nothing in either mode, although an empty text is part of
    // every name.
    for (bool exact : {false, true}) {
        EXPECT_TRUE(registry.search("", BaseEnvVar::EV_NAME, exact).empty());
        EXPECT_TRUE(registry.search(nullptr, BaseEnvVar::EV_NAME, exact).empty());
    }
}

TEST_F(EnvVarRegistryTest, FieldTextIsCutTo127Characters) {
    const std::string longValue(200, 'v');
    setenv("VELORIN_LONG", longValue.c_str(), 1);
    EnvVar<std::string> var = makeEnvVar<std::string>("VELORIN_LONG", "");
    RegEnvVar<std::string> reg("long.cpp", var);
    // The variable keeps all 200 characters; only the text handed out by the registry is cut.
    EXPECT_EQ(longValue, var.getValue());

    // at throws on an empty result, so a failed search ends the case here instead of using a bad
    // position.
    const int index = registry.search("VELORIN_LONG", BaseEnvVar::EV_NAME, true).at(0);
    // getFieldValueAsStr is not told the size of the buffer, so a caller has to provide this full
    // length.
    char buffer[BaseEnvVar::MAX_STR_VALUE_LENGTH];
    registry.getFieldValueAsStr(buffer, BaseEnvVar::EV_VALUE, index);
    EXPECT_EQ(longValue.substr(0, 127), buffer);
    registry.getFieldValueAsStr(buffer, BaseEnvVar::EV_FILE_NAME, index);
    EXPECT_STREQ("long.cpp", buffer);
    registry.getFieldValueAsStr(nullptr, BaseEnvVar::EV_NAME, index);  // does nothing
}

TEST_F(EnvVarRegistryTest, RemoveTakesOutThatEntryOnly) {
    EnvVar<bool> var = makeEnvVar<bool>("VELORIN_REMOVED", false);
    // Other registrations may be present, so the case counts from here.
    const int before = registry.getNumElements();
    {
        // One variable registered twice gives two entries. Removal goes by the address of the
        // registration, not by name, so taking out the first leaves the second.
        RegEnvVar<bool> first("a.cpp", var);
        RegEnvVar<bool> second("b.cpp", var);
        EXPECT_EQ(before + 2, registry.getNumElements());
        registry.remove(&first);
        registry.remove(&first);  // not there any more: nothing happens
        const std::vector<int> left = registry.search("VELORIN_REMOVED", BaseEnvVar::EV_NAME, true);
        ASSERT_EQ(1u, left.size());
        EXPECT_EQ(&second, registry.getEnvVar(left[0]));
    }
    // Both registrations ended with the scope, but the first was already out, so the count may
    // fall only by the second.
    EXPECT_EQ(before, registry.getNumElements());
}

TEST_F(EnvVarRegistryTest, DumpsListEveryRegistration) {
    setenv("VELORIN_TWICE", "1", 1);
    EnvVar<bool> first = makeEnvVar<bool>("VELORIN_TWICE", false);
    EnvVar<bool> second = makeEnvVar<bool>("VELORIN_TWICE", false);
    EnvVar<float> ratio = makeEnvVar<float>("VELORIN_RATIO", 2.5f);
    RegEnvVar<bool> regFirst("unitA.cpp", first);
    RegEnvVar<bool> regSecond("unitB.cpp", second);
    // Has to come before the next line, so that the ratio takes its default of 2.5.
    unsetenv("VELORIN_RATIO");
    RegEnvVar<float> regRatio("unitC.cpp", ratio);

    std::ostringstream text;
    registry.dump(text);
    // The plain dump streams the raw values, so a true bool shows as 1 and the ratio as 2.5.
    // Entries follow the order of registration, and the same name appears once for each file.
    EXPECT_NE(std::string::npos, text.str().find("\nfile : unitA.cpp\nname : VELORIN_TWICE\nvalue : 1\n"
                                                  "\nfile : unitB.cpp\nname : VELORIN_TWICE\nvalue : 1\n"
                                                  "\nfile : unitC.cpp\nname : VELORIN_RATIO\nvalue : 2.5\n"))
        << text.str();

    std::ostringstream html;
    registry.dumpHtml(html);
    const std::string page = html.str();
    // The page is compared character by character, so the spelling of the heading and the line
    // breaks have to match the output exactly.
    const std::string head =
        "<html>\n<body>\n<table border=1>\n<tr>\n<th colspan=3>Environnement Variables</th>\n</tr>\n<tr>\n"
        "<td align=center><font size=+1>Name</font></td><td align=center><font size=+1>Value</font></td>"
        "<td align=center><font size=+1>File</font></td>\n</tr>\n";
    const std::string tail = "</table>\n</body>\n</html>";
    // The subtraction below would wrap around on a page shorter than the tail, so the size is
    // checked first.
    ASSERT_GE(page.size(), head.size() + tail.size());
    EXPECT_EQ(head, page.substr(0, head.size()));
    EXPECT_EQ(tail, page.substr(page.size() - tail.size()));
    // The table uses the value texts instead, so the same entries read true and 2.500 here.
    EXPECT_NE(std::string::npos,
              page.find("<tr>\n<td align=left>VELORIN_TWICE</td><td align=center>true</td>"
                        "<td align=left>unitA.cpp</td>\n</tr>\n"
                        "<tr>\n<td align=left>VELORIN_TWICE</td><td align=center>true</td>"
                        "<td align=left>unitB.cpp</td>\n</tr>\n"
                        "<tr>\n<td align=left>VELORIN_RATIO</td><td align=center>2.500</td>"
                        "<td align=left>unitC.cpp</td>\n</tr>\n"))
        << page;
}

struct CallCount {
    int calls = 0;
    // The call-back is a plain function with an untyped pointer, so it is static and gets its
    // counter through that pointer. The counter has to outlive the variable that may call it.
    static void bump(void* self) { ++static_cast<CallCount*>(self)->calls; }
};

TEST_F(EnvVarRegistryTest, SetValueChangesEveryWritableRegistrationAndCallsBack) {
    unsetenv("VELORIN_SHARED");
    EnvVar<int> first = makeEnvVar<int>("VELORIN_SHARED", 1);
    EnvVar<int> second = makeEnvVar<int>("VELORIN_SHARED", 1);
    // The third argument makes this one read-only, though it shares its name with the other two.
    EnvVar<int> locked = makeEnvVar<int>("VELORIN_SHARED", 1, true);
    CallCount firstCalls, secondCalls, lockedCalls;
    first.setChangeValueCallback(&CallCount::bump, &firstCalls);
    second.setChangeValueCallback(&CallCount::bump, &secondCalls);
    locked.setChangeValueCallback(&CallCount::bump, &lockedCalls);
    RegEnvVar<int> regFirst("a.cpp", first);
    RegEnvVar<int> regSecond("b.cpp", second);
    RegEnvVar<int> regLocked("c.cpp", locked);

    // Called on one variable, the change goes to each writable registration of that name: first
    // and second become 5 and are called back once, while the locked one keeps 1 and gets no call.
    first.setValue(5);
    EXPECT_EQ(5, first.getValue());
    EXPECT_EQ(5, second.getValue());
    EXPECT_EQ(1, locked.getValue());
    EXPECT_EQ(1, firstCalls.calls);
    EXPECT_EQ(1, secondCalls.calls);
    EXPECT_EQ(0, lockedCalls.calls);

    // The call-back runs on every change, also when the value stays.
    regSecond.dynSetValue(5);
    EXPECT_EQ(2, secondCalls.calls);
    // A change to a read-only registration is ignored without an error.
    regLocked.dynSetValue(9);
    EXPECT_EQ(1, locked.getValue());
    EXPECT_EQ(0, lockedCalls.calls);
    EXPECT_TRUE(regLocked.isReadOnly());
    EXPECT_FALSE(regFirst.isReadOnly());
}

TEST_F(EnvVarRegistryTest, StringDynSetValueKeepsItsOwnCopy) {
    unsetenv("VELORIN_TEXT");
    EnvVar<std::string> var = makeEnvVar<std::string>("VELORIN_TEXT", "start");
    RegEnvVar<std::string> reg("text.cpp", var);
    {
        std::string temporary = "changed";
        // The string is gone when the value is read below, so a registration that kept only a
        // pointer to it would fail.
        reg.dynSetValue(temporary);
    }
    EXPECT_EQ("changed", var.getValue());
    var.setValue(std::string("again"));
    EXPECT_EQ("again", var.getValue());
    // Changing the value leaves the default as it was.
    EXPECT_EQ("start", var.getDefaultValue());
}

using EnvVarRegistryDeathTest = EnvVarRegistryTest;

// Google Test runs suites whose name ends in DeathTest before the others, which is why the fixture
// has a second name. The expected messages are those of assert, so the case needs a build with
// assertions on.
TEST_F(EnvVarRegistryDeathTest, MisuseStopsTheProcess) {
    unsetenv("VELORIN_FLAG");
    EnvVar<bool> flag = makeEnvVar<bool>("VELORIN_FLAG", false);
    RegEnvVar<bool> regFlag("flag.cpp", flag);
    // A bool registration takes neither an int nor a string through dynSetValue.
    EXPECT_DEATH(regFlag.dynSetValue(1), "Assertion `0' failed");
    EXPECT_DEATH(regFlag.dynSetValue(std::string("true")), "Assertion `0' failed");

    // Same name, different type.
    EnvVar<int> number = makeEnvVar<int>("VELORIN_FLAG", 0);
    // The int variable is not registered itself. Its setValue finds the bool registration of the
    // same name and stops at the type check.
    EXPECT_DEATH(number.setValue(1), "ev->getType\\(\\) == getType\\(\\)");

    // Valid positions run from 0 to one less than this count, so the count itself is the first one
    // too high. A negative position fails the same check.
    const int count = registry.getNumElements();
    EXPECT_DEATH(registry.getEnvVar(count), "index < static_cast<int>");
    EXPECT_DEATH(registry.getEnvVar(-1), "index < static_cast<int>");
    char buffer[BaseEnvVar::MAX_STR_VALUE_LENGTH];
    EXPECT_DEATH(registry.getFieldValueAsStr(buffer, 4, 0), "Assertion `0' failed");
}

TEST(OsEnv, GetAndPutVariable) {
    unsetenv("VELORIN_OSENV");
    EXPECT_EQ(nullptr, OsEnv::getVariable("VELORIN_OSENV"));
    // POSIX putenv keeps the pointer it is given instead of copying, so the text is static and
    // stays valid after the case ends.
    static char assignment[] = "VELORIN_OSENV=on";
    // The result is false on success, so a caller must not read it as a sign that the call worked.
    EXPECT_FALSE(OsEnv::putVariable(assignment));
    EXPECT_STREQ("on", OsEnv::getVariable("VELORIN_OSENV"));
    static char empty[] = "VELORIN_OSENV=";
    EXPECT_FALSE(OsEnv::putVariable(empty));
    if (kEmptyValues) {
        EXPECT_STREQ("", OsEnv::getVariable("VELORIN_OSENV"));
    } else {
        EXPECT_EQ(nullptr, OsEnv::getVariable("VELORIN_OSENV")); // Windows: the assignment removes it
    }
}

TEST(EnvVarTable, RowsAreUniqueAndRegisteredRowsTyped) {
    const std::vector<EnvVarTableEntry>& rows = EnvVarTable::entries();
    for (const EnvVarTableEntry& row : rows) {
        SCOPED_TRACE(row.name);
        // Compares addresses, not contents: if two rows had the same name and the same flag, the
        // search would return one of them for both, and the other would fail.
        EXPECT_EQ(&row, EnvVarTable::find(row.name, row.registered));
        // Only registered rows must have a type, a default text and the reading time at load.
        if (row.registered) {
            EXPECT_NE(BaseEnvVar::EV_NONE, row.type);
            ASSERT_NE(nullptr, row.defaultText);
            EXPECT_EQ(EnvVarTableEntry::AT_LOAD, row.reading);
        }
    }
    // The level variable is both an entry and, for the standard-error
    // logger, read raw.
    ASSERT_NE(nullptr, EnvVarTable::find("KZ_MSG_LEVEL", true));
    ASSERT_NE(nullptr, EnvVarTable::find("KZ_MSG_LEVEL", false));
    EXPECT_STREQ("0.300", EnvVarTable::find("KZ_ASYNC_SLEEP", true)->defaultText);
    // Name and flag together form the key, so a row that exists only as registered is not found
    // without the flag.
    EXPECT_EQ(nullptr, EnvVarTable::find("KZ_ASYNC_SLEEP", false));
    EXPECT_EQ(nullptr, EnvVarTable::find("VELORIN_NOT_A_VARIABLE", true));
}

} // namespace
