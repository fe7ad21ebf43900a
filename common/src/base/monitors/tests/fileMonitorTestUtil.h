// Helpers of the file monitor tests: a scratch directory and a notifier that
// records what it hears.
#ifndef VELORIN_FILE_MONITOR_TEST_UTIL_H
#define VELORIN_FILE_MONITOR_TEST_UTIL_H

#include "CoFileMonitor.h"
#include "scratchDir.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace monitorTest {

// A scratch directory of this process, removed with its contents.
struct ScratchDir : VelorinTest::ScratchDir {
    ScratchDir() : VelorinTest::ScratchDir("velorin_monitor") {}
};

using VelorinTest::writeFile;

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

    // Waits up to timeout until at least n events of that type and path
    // have come.
    bool waitForCount(Velorin::CoFileMonitor::EventType type, const std::string& path, size_t n,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, timeout, [&] {
            size_t found = 0;
            for (const Event& e : _events)
                if (e.type == type && e.path == path)
                    ++found;
            return found >= n;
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
