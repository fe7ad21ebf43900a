#ifndef VELORIN_COPROCESS_H
#define VELORIN_COPROCESS_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace Velorin {

// A set of Linux capabilities to raise, built from named groups. The list
// keeps insertion order; adjacent repeats are dropped when it is read.
class CoCapability {
public:
    class CapabilitySet {
    public:
        operator const std::vector<int>&() const { return caps_; }
        operator std::vector<int>&() { return caps_; }

    private:
        friend class CoCapability;
        std::vector<int> caps_;
    };

    CoCapability();
    CoCapability(const CoCapability& other);
    CoCapability& operator=(const CoCapability& other);
    ~CoCapability();

    CoCapability& addTapeDevice();      // CAP_DAC_OVERRIDE, CAP_SYS_RAWIO
    CoCapability& addRealTimeThread();  // CAP_SYS_NICE
    CoCapability& addSetGroupId();      // CAP_SETGID
    CoCapability& addRawSocket();       // CAP_NET_RAW

    const CapabilitySet& getCapabilities() const;

private:
    CoCapability& append(int cap);

    CapabilitySet* capabilities_;
};

// A process named by its id (0: the current process), with the capability
// services of the calling thread.
class CoProcess {
public:
    CoProcess();
    explicit CoProcess(pid_t id);
    ~CoProcess();

    bool getId(pid_t& id) const;
    // The program name: the first word of the command line after its last '/'.
    bool getName(std::string& name) const;

    // Raise or lower caps in the calling thread's effective set (they must
    // already be permitted).
    static bool setCaps(const CoCapability& caps);
    static bool clearCaps(const CoCapability& caps);

    // For a program installed set-user-id root: gives up root for good,
    // keeping caps permitted (none effective). Ends the process with status 1
    // when the kernel refuses to drop root. A process started by root keeps
    // running as root.
    static void dropRootAllowCaps(const CoCapability& caps);

    // The id given at construction, or the current process's when none was.
    pid_t getProcessId() const;
    static pid_t getCurrentProcessId();

private:
    pid_t _processId;
};

// Raises a capability set for the life of a scope, on the thread that
// holds it.
class CoCapabilityGuard {
public:
    CoCapabilityGuard();
    explicit CoCapabilityGuard(const CoCapability& caps);
    ~CoCapabilityGuard();

    // Raises caps; allowed once per guard.
    void setCapability(const CoCapability& caps);

private:
    CoCapabilityGuard(const CoCapabilityGuard&) = delete;
    CoCapabilityGuard& operator=(const CoCapabilityGuard&) = delete;

    CoCapability capability_;
};

} // namespace Velorin

#endif
