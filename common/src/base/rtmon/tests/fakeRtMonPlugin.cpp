// A stand-in monitoring plug-in: it remembers what it was told, and the
// tests read that back through the exported functions.
#include "KzRtMon.h"

#include <string>

namespace {

int g_tasksLogged = 0;
int g_destroyed = 0;
std::string g_lastTask;

class FakeRtMon : public KzRtMonAbstract {
public:
    ~FakeRtMon() override { ++g_destroyed; }
    bool init() override { return true; }
    void logUserTS(unsigned int, uint64, uint64, uint64, uint64) override {}
    void logUserTSTaskname(int taskId, const char* name) override
    {
        ++g_tasksLogged;
        g_lastTask = std::to_string(taskId) + ":" + name;
    }
    void dumpTaskNames() override {}
};

} // namespace

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT KzRtMonAbstract* createKzRtMon()
{
    return new FakeRtMon;
}

FAKE_EXPORT int fakeRtMonTasksLogged()
{
    return g_tasksLogged;
}

FAKE_EXPORT int fakeRtMonDestroyed()
{
    return g_destroyed;
}

FAKE_EXPORT const char* fakeRtMonLastTask()
{
    return g_lastTask.c_str();
}
