/*
 * Builds capability lists, applies them to the calling thread through libcap, reads process names
 * from /proc and gives up set-user-id root. dropRootAllowCaps comes first in a set-user-id
 * program: it leaves the listed capabilities permitted but not effective. setCaps and clearCaps
 * then raise and lower them in the effective set, and CoCapabilityGuard ties that pair to a scope.
 * Failures are posted as messages, and a refused drop of root also ends the process.
 */
#include "CoProcess.h"

#include "CoMsg.h"
#include "macros.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

// A macro, so that __FILE__ and __LINE__ name the place that posts the message.
#define CO_PROCESS_POST(fn) ::Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, ::Velorin::CoMsg::fn)

namespace Velorin {

// ---------------------------------------------------------------------------
// CoCapability

CoCapability::CoCapability()
    : capabilities_(new CapabilitySet)
{
}

// Each object owns its own set, so a copy duplicates the list and both destructors can delete.
CoCapability::CoCapability(const CoCapability& other)
    : capabilities_(new CapabilitySet(*other.capabilities_))
{
}

CoCapability& CoCapability::operator=(const CoCapability& other)
{
    if (this != &other)
        capabilities_->caps_ = other.capabilities_->caps_;
    return *this;
}

CoCapability::~CoCapability()
{
    delete capabilities_;
}

CoCapability& CoCapability::append(int cap)
{
    capabilities_->caps_.push_back(cap);
    return *this;
}

CoCapability& CoCapability::addTapeDevice()
{
    return append(CAP_DAC_OVERRIDE).append(CAP_SYS_RAWIO);
}

CoCapability& CoCapability::addRealTimeThread()
{
    return append(CAP_SYS_NICE);
}

CoCapability& CoCapability::addSetGroupId()
{
    return append(CAP_SETGID);
}

CoCapability& CoCapability::addRawSocket()
{
    return append(CAP_NET_RAW);
}

const CoCapability::CapabilitySet& CoCapability::getCapabilities() const
{
    // The const method may edit the list because constness stops at the pointer. std::unique drops
    // neighbours only: A, A, B becomes A, B, while A, B, A keeps three entries.
    std::vector<int>& caps = capabilities_->caps_;
    caps.erase(std::unique(caps.begin(), caps.end()), caps.end());
    return *capabilities_;
}

// ---------------------------------------------------------------------------
// CoProcess: name

bool CoProcess::getName(std::string& name) const
{
    pid_t id = 0;
    getId(id);
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/cmdline", static_cast<int>(id));

    FILE* file = fopen(path, "re");
    if (!file) {
        const int err = errno;
        CO_PROCESS_POST(postError)("Could not open '%s': %s.", path, strerror(err));
        return false;
    }

    char* field = nullptr;
    size_t capacity = 0;
    // End of file does not set errno, so clearing it keeps an older error out of the message when
    // the command line is empty.
    errno = 0;
    // The arguments in cmdline are separated by NUL bytes, so this reads just the first one:
    // "/usr/sbin/tool", NUL, "-v" yields "tool" below. getdelim allocates the buffer, which has to
    // be freed even when it fails.
    const ssize_t n = getdelim(&field, &capacity, '\0', file);
    const bool ok = n > 0;
    if (!ok) {
        const int err = errno;
        CO_PROCESS_POST(postError)("Could not read '%s': %s.", path, strerror(err));
    } else {
        const char* program = field;
        const char* slash = strrchr(program, '/');
        name.assign(slash ? slash + 1 : program);
    }
    free(field);

    if (fclose(file) != 0) {
        const int err = errno;
        CO_PROCESS_POST(postWarning)("Could not close '%s': %s.", path, strerror(err));
    }
    return ok;
}

// ---------------------------------------------------------------------------
// CoProcess: capabilities

namespace {

std::vector<cap_value_t> toCapValues(const std::vector<int>& list)
{
    return std::vector<cap_value_t>(list.begin(), list.end());
}

bool raiseFlag(cap_t state, cap_flag_t flag, const std::vector<cap_value_t>& values,
               cap_flag_value_t value)
{
    // This edits the state in memory; the thread changes only when the caller passes it to
    // cap_set_proc.
    return cap_set_flag(state, flag, static_cast<int>(values.size()), values.data(), value) == 0;
}

// Raises (CAP_SET) or lowers (CAP_CLEAR) caps in the calling thread's
// effective set.
bool changeEffective(const CoCapability& caps, cap_flag_value_t value)
{
    const bool raise = value == CAP_SET;
    if (geteuid() == 0) {
        if (raise)
            CO_PROCESS_POST(postDebug)("Running as root so no need to set caps");
        else
            CO_PROCESS_POST(postDebug)("Running as root so no need to clear caps");
        return true;
    }

    const std::vector<int>& list = caps.getCapabilities();
    // An empty list counts as success. Only raising warns, because a guard that was never given a
    // set clears an empty list when it ends.
    if (list.empty()) {
        if (raise)
            CO_PROCESS_POST(postWarning)("No capabilities to set");
        return true;
    }

    // Starting from the thread's current state keeps its permitted and inheritable sets, and
    // effective capabilities outside the list, as they were.
    cap_t state = cap_get_proc();
    if (!state) {
        const int err = errno;
        CO_PROCESS_POST(postError)("Cannot get caps %s", strerror(err));
        return false;
    }

    const bool ok = raiseFlag(state, CAP_EFFECTIVE, toCapValues(list), value) &&
                    cap_set_proc(state) == 0;
    if (!ok) {
        const int err = errno;
        if (raise)
            CO_PROCESS_POST(postError)("Cannot set capabilities: %s", strerror(err));
        else
            CO_PROCESS_POST(postError)("Cannot clear capabilities: %s", strerror(err));
        KZ_DEV_ASSERT(false);
    }
    cap_free(state);
    return ok;
}

// Leaves only `work` (with the two capabilities needed to change user ids)
// effective and permitted, and asks the kernel to keep the permitted set
// across the coming change of user ids.
void prepareToKeepCaps(std::vector<cap_value_t> work)
{
    cap_t state = cap_get_proc();
    int err = errno;
    if (!state)
        CO_PROCESS_POST(postError)("Cannot get capabilities: %s", strerror(err));

    // work is a copy, so the caller's list does not gain these two. They leave the permitted set
    // when dropRootKeepingPermitted writes the final list, unless that list names them.
    work.push_back(CAP_SETUID);
    work.push_back(CAP_SETPCAP);

    bool ok = state && cap_clear(state) == 0 &&
              raiseFlag(state, CAP_EFFECTIVE, work, CAP_SET) &&
              raiseFlag(state, CAP_PERMITTED, work, CAP_SET);
    if (!ok) {
        if (state)
            err = errno;
        CO_PROCESS_POST(postError)("Failed configuring capabilities: %s\n", strerror(err));
    } else if (cap_set_proc(state) != 0) {
        err = errno;
        CO_PROCESS_POST(postError)("Failed setting capabilities: %s\n", strerror(err));
    } else if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) {
        err = errno;
        CO_PROCESS_POST(postError)("Cannot keep capabilities: %s", strerror(err));
    }
    if (state)
        cap_free(state);
}

// Becomes the real user for good, then leaves `list` permitted only.
void dropRootKeepingPermitted(uid_t realUid, const std::vector<int>& list)
{
    // Setting both ids also replaces the saved user id, so the process cannot switch back to root
    // later. If this fails the process must not go on with root's rights.
    if (setreuid(realUid, realUid) != 0) {
        const int err = errno;
        CO_PROCESS_POST(postError)("Cannot drop root privileges: %s", strerror(err));
        exit(1);
    }
    if (list.empty())
        return;

    cap_t state = cap_get_proc();
    int err = errno;
    if (!state)
        CO_PROCESS_POST(postError)("Cannot get capabilities: %s", strerror(err));
    // Only the permitted flag is raised after the clear, so nothing is effective until setCaps is
    // called.
    const bool ok = state && cap_clear(state) == 0 &&
                    raiseFlag(state, CAP_PERMITTED, toCapValues(list), CAP_SET) &&
                    cap_set_proc(state) == 0;
    if (!ok) {
        if (state)
            err = errno;
        CO_PROCESS_POST(postError)("Failed enabling capabilities: %s\n", strerror(err));
    }
    if (state)
        cap_free(state);
}

} // namespace

bool CoProcess::setCaps(const CoCapability& caps)
{
    return changeEffective(caps, CAP_SET);
}

bool CoProcess::clearCaps(const CoCapability& caps)
{
    return changeEffective(caps, CAP_CLEAR);
}

void CoProcess::dropRootAllowCaps(const CoCapability& caps)
{
    const uid_t realUid = getuid();
    if (realUid == 0 && geteuid() == 0) {
        CO_PROCESS_POST(postDebug)("Started as root user so no need to drop root and allow capabilities");
        return;
    }

    const std::vector<int> list = caps.getCapabilities();
    try {
        if (!list.empty())
            prepareToKeepCaps(toCapValues(list));
    } catch (...) {
        dropRootKeepingPermitted(realUid, list);
        throw;
    }
    dropRootKeepingPermitted(realUid, list);
}

// ---------------------------------------------------------------------------
// CoCapabilityGuard

CoCapabilityGuard::CoCapabilityGuard()
{
}

CoCapabilityGuard::CoCapabilityGuard(const CoCapability& caps)
{
    setCapability(caps);
}

CoCapabilityGuard::~CoCapabilityGuard()
{
    // Capabilities belong to a thread, so the guard has to end on the thread that raised them.
    // They are lowered outright, not put back to an earlier state.
    CoProcess::clearCaps(capability_);
}

void CoCapabilityGuard::setCapability(const CoCapability& caps)
{
    // A non-empty set marks the guard as used; a second call changes nothing and the first set
    // stays in force.
    const std::vector<int>& held = capability_.getCapabilities();
    if (!held.empty()) {
        CO_PROCESS_POST(postError)("Setting capabilities is only allowed once per capability guard");
        KZ_DEV_ASSERT(false);
        return;
    }
    // Stored before raising, so that the destructor lowers the same list.
    capability_ = caps;
    CoProcess::setCaps(capability_);
}

} // namespace Velorin
