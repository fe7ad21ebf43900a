// velorin_bg_io_tool waits 30 s for a manager that does not answer its
// ping: one slow run, in a test program of its own.
#include <gtest/gtest.h>

#include <chrono>

#include "bgIoTestWorld.h"

TEST(BgIoToolSlow, UnansweredPingEndsAfterThirtySeconds)
{
    BgIoTest::World world;
    BGIO_WORLD_OR_SKIP(world);
    VelorinTest::NodeTree::Format f;
    f.scan = "4";
    const std::string src = world.addClip("Src", f, {"1"});
    const std::string dst = world.addClip("Dst", f, {"2"});
    world.service().setFault("Ping", VelorinTest::TestService::FAULT_NO_REPLY);

    const auto start = std::chrono::steady_clock::now();
    const BgIoTest::ToolRun run =
        world.run({"-c", src, "-C", dst, "-h", world.id(), "-H", world.id(), "-m", world.id()}, {}, 90);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(1, run.exitCode) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Cannot connect to " + world.id() + "\n")) << run.output;
    EXPECT_GE(seconds, 29);
    EXPECT_LT(seconds, 80);
    EXPECT_TRUE(world.service().lines("CreateNodeEx").empty());
    EXPECT_TRUE(world.jobs().empty());
}
