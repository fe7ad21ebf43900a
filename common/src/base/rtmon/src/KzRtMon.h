#ifndef VELORIN_KZRTMON_H
#define VELORIN_KZRTMON_H

#include <cstdint>

// The interface of a real-time monitor. A monitoring plug-in is a shared
// library "libKZrtmon.so" exporting
//     extern "C" KzRtMonAbstract* createKzRtMon();
// which returns a new monitor (or null); the hook owns and deletes it.
class KzRtMonAbstract {
public:
    typedef uint64_t uint64;

    virtual ~KzRtMonAbstract() {}
    virtual bool init() = 0;
    virtual void logUserTS(unsigned int id, uint64 a, uint64 b, uint64 c, uint64 d) = 0;
    virtual void logUserTSTaskname(int taskId, const char* name) = 0;
    virtual void dumpTaskNames() = 0;
};

// The monitor that does nothing.
class KzRtMonNull : public KzRtMonAbstract {
public:
    bool init() override { return false; }
    void logUserTS(unsigned int, uint64, uint64, uint64, uint64) override {}
    void logUserTSTaskname(int, const char*) override {}
    void dumpTaskNames() override {}
};

typedef KzRtMonAbstract* (*KzRtMonFactory)();

namespace Velorin {

// The process-wide hook through which code reports to the monitor. Until
// init chooses a monitor, reports go nowhere.
class KzRtMonAPI : public KzRtMonAbstract {
public:
    static KzRtMonAPI* Instance();
    static void Destroy();

    // Loads the plug-in when KZ_RTMON is set (any value), else the monitor
    // that does nothing; returns the chosen monitor's init().
    bool init() override;
    void logUserTS(unsigned int id, uint64 a, uint64 b, uint64 c, uint64 d) override;
    void logUserTSTaskname(int taskId, const char* name) override;
    void dumpTaskNames() override;

private:
    KzRtMonAPI();
    ~KzRtMonAPI() override;
    KzRtMonAPI(const KzRtMonAPI&) = delete;
    KzRtMonAPI& operator=(const KzRtMonAPI&) = delete;

    KzRtMonAbstract* _impl;
    bool _enabled;

    static KzRtMonAPI* _instance;
};

} // namespace Velorin

#endif
