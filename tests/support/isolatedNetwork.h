// Test cases that run in a child process inside a network namespace of their
// own, so that multicast and fixed addresses never reach the machine's network.
#pragma once

#include "../../common/src/base/compile/tests/childProcess.h"
#include "../../common/src/base/tcp/tests/netNamespace.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <string>

namespace VelorinTest {

// Moves this process into a new network namespace with its loopback up;
// multicast on the loopback and a multicast route through it when asked.
inline void enterOwnNetwork(bool loopbackMulticast = true, bool multicastRoute = true)
{
    ASSERT_EQ(0, ::unshare(CLONE_NEWNET));
    ASSERT_TRUE(sh("ip link set lo up"));
    if (loopbackMulticast) {
        ASSERT_TRUE(sh("ip link set lo multicast on"));
    }
    if (multicastRoute) {
        ASSERT_TRUE(sh("ip route add 224.0.0.0/4 dev lo"));
    }
}

// Runs one (disabled) case in a child process; skipped without root.
inline void runIsolatedCase(const std::string& childCase)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    const ChildResult r = runChild(childCase);
    EXPECT_TRUE(r.exitedWith(0)) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("[  PASSED  ] 1 test")) << r.output;
}

} // namespace VelorinTest
