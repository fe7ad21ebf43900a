// The network change monitor: calls its observers, on the thread
// "CoNetworkMonitor (Velorin)", when a network interface changes state or
// gets an IPv4 address.
//
// CoNetworkMonitor is the process-wide registry of observers with the start
// and stop switch (driven by CoNetwork); CoNetworkMonitorImpl is the
// platform-neutral owner of the thread.
#ifndef VELORIN_CO_NETWORK_MONITOR_H
#define VELORIN_CO_NETWORK_MONITOR_H

namespace Velorin {

class CoThread;

class CoNetworkMonitor {
public:
    // Registers itself on construction and leaves on destruction. callback()
    // runs on the monitor thread with the registry's lock held: it must not
    // create or destroy observers.
    class Observer {
    public:
        Observer();
        virtual ~Observer();
        virtual void callback() = 0;

    protected:
        // Leaves the registry, waiting for a callback in progress. A derived
        // class whose callback may run on the monitor thread calls it first
        // in its destructor, so that callback() never reaches a half
        // destroyed object.
        void detachFromMonitor();

    private:
        Observer(const Observer&) = delete;
        Observer& operator=(const Observer&) = delete;
    };

    // Starts the monitor; it must not be running.
    static void init();
    // Stops the monitor and waits for its thread; nothing when stopped.
    static void uninit();

private:
    CoNetworkMonitor() = delete;
};

class CoNetworkMonitorImpl {
public:
    typedef void (*Callback)();

    explicit CoNetworkMonitorImpl(Callback callback);
    // Deletes the thread object.
    virtual ~CoNetworkMonitorImpl();

    // Creates and starts the monitor thread.
    virtual void start();
    // Returns once the thread has ended.
    virtual void stop() = 0;
    // The thread's loop.
    virtual void execute() = 0;

    // The platform's monitor, not started.
    static CoNetworkMonitorImpl* create(Callback callback);
    // Entry function of the thread.
    static void execute(void* impl);

protected:
    Callback _callback;
    CoThread* _thread;

private:
    CoNetworkMonitorImpl(const CoNetworkMonitorImpl&) = delete;
    CoNetworkMonitorImpl& operator=(const CoNetworkMonitorImpl&) = delete;
};

} // namespace Velorin

#endif
