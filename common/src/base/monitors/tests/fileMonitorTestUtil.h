// Helpers of the file monitor tests: a scratch directory and a notifier that
// records what it hears.
#ifndef VELORIN_FILE_MONITOR_TEST_UTIL_H
#define VELORIN_FILE_MONITOR_TEST_UTIL_H

#include "CoFileMonitor.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <ftw.h>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace monitorTest {

inline int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

// A scratch directory of this process, removed with its contents.
class ScratchDir {
public:
    ScratchDir()
    {
        char templ[64];
        std::snprintf(templ, sizeof(templ), "/tmp/velorin_monitor_%d_XXXXXX", static_cast<int>(::getpid()));
        const char* made = ::mkdtemp(templ);
        _path = made ? made : "";
    }
    ~ScratchDir()
    {
        if (!_path.empty())
            ::nftw(_path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    const std::string& path() const { return _path; }
    std::string operator/(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

inline void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path.c_str(), std::ios::binary | std::ios::trunc) << text;
}

// Records the events it is told of; tests wait for them.
class Recorder : public Velorin::CoFileMonitor::Notifier {
public:
    typedef Velorin::CoFileMonitor::Event Event;

    void notify(const Event& event) override
    {
        if (onEvent)
            onEvent(event);
        std::lock_guard<std::mutex> lock(_mutex);
        _events.push_back(event);
        _changed.notify_all();
    }

    std::vector<Event> events() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _events;
    }

    size_t count(Velorin::CoFileMonitor::EventType type, const std::string& path = std::string()) const
    {
        size_t n = 0;
        for (const Event& e : events())
            if (e.type == type && e.path == path)
                ++n;
        return n;
    }

    // Waits up to timeout for an event of that type and path.
    bool waitFor(Velorin::CoFileMonitor::EventType type, const std::string& path = std::string(),
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, timeout, [&] {
            for (const Event& e : _events)
                if (e.type == type && e.path == path)
                    return true;
            return false;
        });
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _events.clear();
    }

    // Runs on the monitor thread before the event is recorded.
    std::function<void(const Event&)> onEvent;

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<Event> _events;
};

} // namespace monitorTest

#endif
