// The file monitor: tells registered notifiers when a watched file or
// directory changes.
//
// One process-wide object, reached through the static facade CoFileMonitor.
// The library's initialisation starts it and its final uninitialisation stops
// it. A watched file reports that it was modified; a watched directory also
// reports the children added to it or removed from it, where a new file
// counts as added once its writer has closed it.
//
// Notifiers are called on the monitor's thread. A notifier may add or remove
// watches from inside notify(). Once removePath() has returned, the notifier
// it named is not called for that path any more (a delivery in progress on
// the monitor thread is waited for), so its owner may destroy it.
#ifndef VELORIN_CO_FILE_MONITOR_H
#define VELORIN_CO_FILE_MONITOR_H

#include <string>

namespace Velorin {

class CoFileMonitor {
public:
    enum EventType {
        EVENT_TYPE_MODIFIED = 0,
        EVENT_TYPE_CHILD_ADDED = 1,
        EVENT_TYPE_CHILD_REMOVED = 2
    };

    struct Event {
        Event(EventType type, const std::string& path);

        EventType type;
        // The child's name, relative to the watched directory, for the child
        // events; empty for EVENT_TYPE_MODIFIED.
        std::string path;
    };

    // Owned by its user, never by the monitor.
    class Notifier {
    public:
        virtual ~Notifier();
        virtual void notify(const Event& event) = 0;
    };

    // Builds the process-wide instance.
    static void init();
    static void start();
    static void stop();
    // False when the monitor is not running or the path cannot be watched.
    static bool addPath(const std::string& path, Notifier* notifier);
    static void removePath(const std::string& path, Notifier* notifier);

private:
    CoFileMonitor() = delete;
};

// The platform's implementation behind the facade.
class CoFileMonitorImp {
public:
    virtual ~CoFileMonitorImp();
    virtual void stop() = 0;
    virtual void start() = 0;
    virtual bool addPath(const std::string& path, CoFileMonitor::Notifier* notifier) = 0;
    virtual void removePath(const std::string& path, CoFileMonitor::Notifier* notifier) = 0;

    // The process-wide instance, built on first use and destroyed at exit.
    static CoFileMonitorImp& get();
};

} // namespace Velorin

#endif
