// Helpers of the network tests: scratch directories, a configuration
// observer, a capturing log router, and test cases that run in a network
// namespace of their own.
#ifndef VELORIN_NET_TEST_UTIL_H
#define VELORIN_NET_TEST_UTIL_H

#include "CoMsg.h"
#include "CoWeakSubjectObserver.h"
#include "scratchDir.h"
#ifndef _WIN32
#include "childProcess.h"
#endif

#include "../../osal/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <sched.h>
#include <unistd.h>
#endif

namespace netTest {

// A scratch directory of this process, removed with its contents.
struct ScratchDir : VelorinTest::ScratchDir {
    ScratchDir() : VelorinTest::ScratchDir("velorin_net") {}
};

using VelorinTest::readFile;
using VelorinTest::writeFile;

// Writes next to path and renames over it, as editors and installers save.
inline void replaceFile(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".new";
    writeFile(temporary, text);
    std::rename(temporary.c_str(), path.c_str());
}

// Polls pred for up to timeout.
inline bool waitUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Counts the notifications of the subjects it observes.
class CountingObserver : public Velorin::CoWeakObserver {
public:
    ~CountingObserver() override { detachFromSubjects(); }

    int count() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _count;
    }
    std::vector<std::thread::id> threads() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _threads;
    }

    // Runs inside each notification.
    std::function<void()> onNotify;

protected:
    void notify(const Velorin::CoWeakSubject&, const Velorin::CoSubjectHint&) override
    {
        if (onNotify)
            onNotify();
        std::lock_guard<std::mutex> lock(_mutex);
        ++_count;
        _threads.push_back(std::this_thread::get_id());
    }

private:
    mutable std::mutex _mutex;
    int _count = 0;
    std::vector<std::thread::id> _threads;
};

// Keeps the messages posted while it is installed and counts them by level,
// by exact text, or both.
class LogCapture : public VelorinTest::LogCapture {
public:
    using VelorinTest::LogCapture::count;

    int count(Velorin::CoMsg::Level level, const std::string& text) const
    {
        int n = 0;
        for (const Record& r : records())
            n += r.level == level && r.text == text;
        return n;
    }
    int count(Velorin::CoMsg::Level level) const
    {
        int n = 0;
        for (const Record& r : records())
            n += r.level == level;
        return n;
    }
    int count(const std::string& text) const
    {
        int n = 0;
        for (const Record& r : records())
            n += r.text == text;
        return n;
    }
};

// Swallows the messages posted while it is installed. The router itself is
// never destroyed: a monitor thread may still be posting when a test ends.
class QuietLog {
public:
    QuietLog() { Velorin::CoMsg::setRouter(&router()); }
    ~QuietLog() { Velorin::CoMsg::setRouter(nullptr); }
    QuietLog(const QuietLog&) = delete;
    QuietLog& operator=(const QuietLog&) = delete;

private:
    struct Drop : Velorin::CoMsg::Router {
        void post(const Velorin::CoMsg::Msg&) const override {}
    };
    static Drop& router()
    {
        static Drop* const instance = new Drop;
        return *instance;
    }
};

#ifndef _WIN32
// Linux only from here: network namespaces and child processes.

// Runs a shell command (ip, in the namespace of the caller).
inline bool sh(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs the child case in a process of its own; the child case moves itself
// into a new network namespace, which disappears with it.
inline void runIsolated(const std::string& childCase)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    VelorinTest::ChildResult r = VelorinTest::runChild(childCase);
    EXPECT_TRUE(r.exitedWith(0)) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("[  PASSED  ] 1 test")) << r.output;
}

// Moves the calling process into a new network namespace with only its
// loopback interface, brought up.
inline void enterNewNetworkNamespace()
{
    ASSERT_EQ(0, ::unshare(CLONE_NEWNET)) << "unshare(CLONE_NEWNET) failed";
    ASSERT_TRUE(sh("ip link set lo up"));
}
#endif

} // namespace netTest

#ifndef _WIN32
// A test case whose body runs in a child process inside a network namespace
// of its own (root only; skipped otherwise).
#define NETNS_TEST(suite, name)                                                     \
    static void suite##_##name##_body();                                            \
    TEST(suite, name) { netTest::runIsolated(#suite "Isolated.DISABLED_" #name); }  \
    TEST(suite##Isolated, DISABLED_##name)                                          \
    {                                                                               \
        netTest::enterNewNetworkNamespace();                                        \
        if (::testing::Test::HasFatalFailure())                                     \
            return;                                                                 \
        suite##_##name##_body();                                                    \
    }                                                                               \
    static void suite##_##name##_body()
#endif

#endif
