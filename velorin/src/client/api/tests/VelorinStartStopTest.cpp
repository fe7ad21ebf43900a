// The library started and stopped twenty times in one process, each time
// with the discovery client and an event subscription: each stop wakes the
// discovery and event-monitor threads and waits for them, so every thread
// the library started is gone afterwards (from the thread manager and from
// the process), nothing aborts and nothing is posted as an error.
#include "VelorinBaseClientAPI.h"
#include "VelorinClientAPI.h"
#include "VelorinClientConnection.h"
#include "VelorinEventMonitor.h"
#include "VelorinMulticastClient.h"

#include "VelorinTestService.h"

#include "../../../../../common/src/base/osal/tests/LogCapture.h"

#include "CoFilePath.h"
#include "CoTemporaryFile.h"
#include "CoThread.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using VelorinTest::TestService;

namespace {

const char* const LIBRARY_THREADS[] = {"CoNetworkMonitor (Velorin)", "Velorin Event Monitor",
                                       "CoFileMonitor (Velorin)", "Velorin Multicast"};

// The threads of this process, as the system counts them.
int osThreads()
{
    int n = 0;
#ifdef _WIN32
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    const DWORD self = ::GetCurrentProcessId();
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        n += entry.th32OwnerProcessID == self;
    ::CloseHandle(snapshot);
#else
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
#endif
    return n;
}

void setVariable(const char* name, const char* value)
{
#ifdef _WIN32
    ::_putenv_s(name, value ? value : "");
#else
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
#endif
}

// The library threads still registered with the thread manager.
std::string libraryThreadsLeft()
{
    std::string left;
    for (const char* name : LIBRARY_THREADS)
        if (Velorin::CoThreadMgr::getInstance().find(name))
            left += std::string(" '") + name + "'";
    if (VelorinEventMonitor::getInstance().isRunning())
        left += " (event monitor running)";
    return left;
}

struct Handler : VelorinNodeEvent::Handler {
    int calls = 0;
    void operator()(const VelorinNodeEvent&) override { ++calls; }
};

TEST(LibraryStartStop, TwentyTimesWithDiscoveryAndAnEventSubscription)
{
    // Discovery multicasts: only inside the test stage's own network
    // namespace.
    if (!std::getenv("VELORIN_PRIVATE_NETWORK"))
        GTEST_SKIP() << "VELORIN_PRIVATE_NETWORK is not set (no network namespace of the tests' own)";
    TestService service;
    ASSERT_TRUE(service.valid());
    Velorin::CoTemporaryDir dir(Velorin::CoFilePath(Velorin::CoFilePath::tempDir()), "velorin_startstop",
                                Velorin::CoFilePath::Permissions(), true);
    const std::string config = Velorin::CoFilePath(dir.path(), "network.cfg").path();
    if (FILE* f = std::fopen(config.c_str(), "wb")) {
        std::fputs("[Local]\nUUID=0f8fad5b-d9cb-469f-a165-70867728950e\n", f);
        std::fclose(f);
    }
    setVariable("KZ_NETWORK_CFG_FILE", config.c_str());
    const VelorinServerId serviceId(service.idText().c_str());

    VelorinTest::LogCapture log;
    int before = -1;
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(VelorinClientInit());
        // The discovery client starts with its first user, the event
        // monitor with the library.
        ASSERT_NE(nullptr, VelorinMulticastClient::getInstance());
        ASSERT_NE(nullptr, Velorin::CoThreadMgr::getInstance().find("Velorin Multicast"));
        ASSERT_TRUE(VelorinEventMonitor::getInstance().isRunning());
        {
            VelorinClientConnection::Shared shared(serviceId);
            VelorinBaseClientAPI base(*shared.get());
            VelorinEventMonitor::Connection events(base);
            Handler handler;
            ASSERT_TRUE(events.registerEventHandler("/n", &handler, nullptr, nullptr));
            std::vector<TestService::EventReply> replies;
            ASSERT_TRUE(TestService::sendNodeEvents(
                static_cast<unsigned>(VelorinEventMonitor::getInstance().getPort()), events.getId(),
                {TestService::nodeEventStream("/n", "modified", "")}, replies));
            ASSERT_EQ(1u, replies.size());
            EXPECT_TRUE(replies[0].ok) << replies[0].value;
            EXPECT_EQ(1, handler.calls);
        }
        ASSERT_TRUE(VelorinClientUninit());
        EXPECT_EQ("", libraryThreadsLeft());
        // The first round may leave threads of the system's own (the
        // socket layer's); from then on the count stays.
        if (i == 0)
            before = osThreads();
        else
            EXPECT_EQ(before, osThreads());
    }
    for (const VelorinTest::LogCapture::Record& r : log.records())
        EXPECT_NE(Velorin::CoMsg::LEVEL_ERROR, r.level) << r.text;
    setVariable("KZ_NETWORK_CFG_FILE", nullptr);
}

} // namespace
