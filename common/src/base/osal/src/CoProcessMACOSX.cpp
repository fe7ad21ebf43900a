// The macOS process services: the process name from the kernel's process
// record, and the switch from a set-user-id root start to the real user.
// macOS has no capability sets, so the capability classes carry nothing.
#include "CoProcess.h"

#include "CoMsg.h"
#include "macros.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/sysctl.h>
#include <unistd.h>

#define CO_PROCESS_POST(fn) ::Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, ::Velorin::CoMsg::fn)

namespace Velorin {

// ---------------------------------------------------------------------------
// CoCapability

CoCapability::CoCapability()
    : capabilities_(nullptr)
{
}

// The default constructor leaves the pointer null, and copies of a null set stay null without
// allocating.
CoCapability::CoCapability(const CoCapability& other)
    : capabilities_(other.capabilities_ ? new CapabilitySet(*other.capabilities_) : nullptr)
{
}

CoCapability& CoCapability::operator=(const CoCapability& other)
{
    if (this != &other) {
        // The copy is made before the old set is deleted, so a failed allocation leaves this
        // object unchanged.
        CapabilitySet* copy = other.capabilities_ ? new CapabilitySet(*other.capabilities_) : nullptr;
        delete capabilities_;
        capabilities_ = copy;
    }
    return *this;
}

CoCapability::~CoCapability()
{
    delete capabilities_;
}

// The capability number is dropped; returning the object keeps chained add calls compiling and
// working as on Linux.
CoCapability& CoCapability::append(int)
{
    return *this;
}

CoCapability& CoCapability::addTapeDevice()
{
    return *this;
}

CoCapability& CoCapability::addRealTimeThread()
{
    return *this;
}

CoCapability& CoCapability::addSetGroupId()
{
    return *this;
}

CoCapability& CoCapability::addRawSocket()
{
    return *this;
}

const CoCapability::CapabilitySet& CoCapability::getCapabilities() const
{
    // The negated string literal is always false, so the assertion fails whenever it is evaluated
    // and carries its text along. Where it lets execution continue, callers get one shared empty
    // set.
    KZ_DEV_ASSERT(!"Unexpected call to CoCapability::getCapabilities");
    static const CapabilitySet empty;
    return empty;
}

// ---------------------------------------------------------------------------
// CoProcess

bool CoProcess::getName(std::string& name) const
{
    pid_t id = 0;
    getId(id);
    // This path through the kernel's tables selects the record of a single process id.
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(id)};
    struct kinfo_proc info;
    std::memset(&info, 0, sizeof(info));
    size_t size = sizeof(info);
    if (::sysctl(mib, 4, &info, &size, nullptr, 0) != 0) {
        const int err = errno;
        CO_PROCESS_POST(postError)("Could not retrieve process info for '%d': %s.", static_cast<int>(id),
                                   std::strerror(err));
        return false;
    }
    // sysctl can succeed without filling a record when no such process exists. The zeroed
    // structure then still holds id 0, which differs from the id asked for.
    if (info.kp_proc.p_pid != id) {
        CO_PROCESS_POST(postError)("Could not retrieve process info for '%d'.", static_cast<int>(id));
        return false;
    }
    // The kernel keeps a shortened command name here, so a long program name comes back cut.
    // strnlen keeps the read inside the array even without a terminator.
    name.assign(info.kp_proc.p_comm, strnlen(info.kp_proc.p_comm, sizeof(info.kp_proc.p_comm)));
    return true;
}

// Success without any action lets shared code raise capabilities with no platform check.
bool CoProcess::setCaps(const CoCapability&)
{
    return true;
}

bool CoProcess::clearCaps(const CoCapability&)
{
    return true;
}

void CoProcess::dropRootAllowCaps(const CoCapability&)
{
    const uid_t realUid = ::getuid();
    // Only a set-user-id root start goes on, for example real id 501 with effective id 0. A
    // process started by root, or one that is not root, is left as it is.
    if (::geteuid() != 0 || realUid == 0)
        return;
    // Passing the real id twice also replaces the saved id, which closes the way back to root.
    if (::setreuid(realUid, realUid) != 0) {
        const int err = errno;
        CO_PROCESS_POST(postError)("Cannot drop root user: %s", std::strerror(err));
        std::exit(1);
    }
}

// ---------------------------------------------------------------------------
// CoCapabilityGuard

CoCapabilityGuard::CoCapabilityGuard()
{
}

CoCapabilityGuard::CoCapabilityGuard(const CoCapability& caps)
    : capability_(caps)
{
}

CoCapabilityGuard::~CoCapabilityGuard()
{
}

// Nothing is raised here, so a repeated call simply replaces the stored set.
void CoCapabilityGuard::setCapability(const CoCapability& caps)
{
    capability_ = caps;
}

} // namespace Velorin
