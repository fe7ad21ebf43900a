// Programs end in every way real ones do: returning from main without
// stopping the library, stopping it before the last handle is released,
// using a handle after the stop, a VelorinClient holder that ends before a
// handle, an exception caught in main, exit() with live handles on the
// stack, an uncaught exception. velorin_exit_program plays one row per run,
// with discovery started and an event subscription made (one more row forks
// a child that ends with exit() while the library is started); each run must exit
// with the status the row chose, never by a signal, with no report of a
// sanitizer, of an unwinding swallowed or of a library thread left behind.
// The rows run in a network namespace of their own, against the loopback
// test service, which answers discovery there.
#include "TestServiceProcess.h"
#include "isolatedNetwork.h"

#include "../../tools/tests/toolRunner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Row {
    const char* name;
    int status;
    const char* says;  // a line the program must print (empty: none)
};

const Row ROWS[] = {
    {"return-without-uninit", 7, ""},
    {"uninit-then-release", 0, ""},
    {"uninit-then-use", 0, ""},
    {"holder-with-live-handle", 0, ""},
    {"exception-caught-in-main", 3, "caught: thrown with the library started"},
    {"exit-with-handles-on-the-stack", 5, ""},
    {"uncaught-exception", 4, "terminate: uncaught exception"},
    {"forked-child-exits", 0, ""},
};

// What no run may print.
const char* const FORBIDDEN[] = {
    "Sanitizer",                  // AddressSanitizer, ThreadSanitizer, LeakSanitizer
    "runtime error",              // UndefinedBehaviorSanitizer
    "exception not rethrown",     // a cancelled thread's unwinding swallowed
    "was not deleted by its owner",  // a library thread left running at exit
    "velorin_exit_program:",      // a check of the program failed
};

} // namespace

TEST(ExitChild, DISABLED_EveryRow)
{
    VelorinTest::enterOwnNetwork();
    VelorinTest::ServiceProcess service({"--announce"});
    ASSERT_TRUE(service.started()) << service.error();
    for (const Row& row : ROWS) {
        SCOPED_TRACE(row.name);
        const VelorinTest::ToolResult run = VelorinTest::runTool("velorin_exit_program", {row.name, service.idText()});
        EXPECT_FALSE(run.timedOut) << run.describe();
        EXPECT_TRUE(WIFEXITED(run.status)) << run.describe();
        EXPECT_TRUE(run.exitedWith(row.status)) << run.describe();
        const std::string output = run.out + run.err;
        for (const char* text : FORBIDDEN)
            EXPECT_EQ(std::string::npos, output.find(text)) << text << "\n" << run.describe();
        if (*row.says) {
            EXPECT_NE(std::string::npos, output.find(row.says)) << run.describe();
        }
    }
}

TEST(Exit, EveryRowExitsWithTheStatusItChose)
{
    VelorinTest::runIsolatedCase("ExitChild.DISABLED_EveryRow");
}
