/*
 * Brings the profiling services up and down as one group, with a mutex and a flag making repeated
 * calls do nothing, and defines the two shared sleeper pointers.
 */
#include "sleeper.h"

#include "hwCounter.h"
#include "prProcessTimes.h"

#include <mutex>

Sleeper* Sleeper::_instance = nullptr;
Sleeper* Sleeper::_highResInstance = nullptr;

Sleeper::~Sleeper() {}

bool Sleeper::sleepIfPossible(double seconds)
{
    return sleep(seconds);
}

Sleeper* Sleeper::getInstance()
{
    return _instance;
}

namespace {

std::mutex s_initMutex;
bool s_initialized = false;

} // namespace

void ProfilingInit::performInitialize()
{
    std::lock_guard<std::mutex> guard(s_initMutex);
    if (s_initialized)
        return;
    HwCounter::initialize();
    Sleeper::initialize();
    PrProcessTimes::initialize();
    s_initialized = true;
}

void ProfilingInit::performFinalize()
{
    std::lock_guard<std::mutex> guard(s_initMutex);
    if (!s_initialized)
        return;
    // Taken down in the reverse order of performInitialize(); clearing the flag afterwards lets
    // the services be set up again.
    PrProcessTimes::finalize();
    Sleeper::finalize();
    HwCounter::finalize();
    s_initialized = false;
}
