/*
 * Sorts the machine's network interfaces into four lists (all, metadata, data and multicast) by
 * the names in the network configuration, and tells observers what came and went. A refresh reads
 * the configuration, enumerates into fresh lists, swaps them in under _lock, signals the
 * differences and then sorts. Readers trigger the first refresh themselves and receive copies;
 * with FLAG_UPDATE_ON_NETWORK_EVENTS a Monitor forces further ones when the network or the
 * configuration changes. Only the list of all interfaces deletes the interface objects, so it must
 * outlive the use of the other three.
 */
#include "CoNetworkDispatcher.h"

#include "CoMsg.h"
#include "CoNetwork.h"
#include "CoNetworkConfig.h"
#include "CoSubjectHint.h"
#include "macros.h"

#include <algorithm>
#include <cstring>

#define ND_LOG(level) ::Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, ::Velorin::CoMsg::level)

namespace Velorin {

namespace {

// The dispatcher refreshing on this thread: the configuration's load
// notification that its own refresh causes does not come back to it.
thread_local const CoNetworkDispatcher* t_refreshing = nullptr;

// Restores the previous mark instead of null, so a refresh of another dispatcher nested on this
// thread does not erase the outer one. As a scope object it also covers the early returns of
// refresh.
class RefreshingMark {
public:
    explicit RefreshingMark(const CoNetworkDispatcher* dispatcher) : _previous(t_refreshing)
    {
        t_refreshing = dispatcher;
    }
    ~RefreshingMark() { t_refreshing = _previous; }

private:
    const CoNetworkDispatcher* _previous;
};

bool isLoopback(const CoNetworkInterface& i)
{
    return (i.getAttributes() & CoNetworkInterface::ATTRIBUTES_LOOPBACK) != 0;
}

bool holdsDefaultRoute(const CoNetworkInterface& i)
{
    return (i.getAttributes() & CoNetworkInterface::ATTRIBUTES_GATEWAY) != 0;
}

// The steps shared by both orders; throughputFirst tells which throughput
// comes first when that decides.
bool compareEntries(const CoNetworkDispatcher::Entry& lhs, const CoNetworkDispatcher::Entry& rhs,
                    bool higherThroughputFirst)
{
    // Weight, the position earned from the configured list, outranks every other property; the
    // lower one comes first.
    if (lhs.getWeight() != rhs.getWeight())
        return lhs.getWeight() < rhs.getWeight();
    const CoNetworkInterface& l = *lhs.getInterface();
    const CoNetworkInterface& r = *rhs.getInterface();
    if (isLoopback(l) != isLoopback(r))
        return isLoopback(l);
    if (l.getThroughput() != r.getThroughput())
        return higherThroughputFirst ? l.getThroughput() > r.getThroughput()
                                     : l.getThroughput() < r.getThroughput();
    if (holdsDefaultRoute(l) != holdsDefaultRoute(r))
        return holdsDefaultRoute(l);
    // The name settles what is still equal, so the order does not depend on the enumeration.
    return std::strcmp(l.getName(), r.getName()) < 0;
}

} // namespace

// --- Entries ------------------------------------------------------------------

bool CoNetworkDispatcher::Entry::create(Entry& entry, CoNetworkInterface* interface, const Names* list)
{
    KZ_HARD_ASSERT(interface);
    // The entry is overwritten even when the result is false, so callers must go by the return
    // value.
    entry = Entry(interface, 0);
    // Loopback interfaces belong to every list with weight 0, ahead of all others, whether or not
    // the configuration names them.
    if (isLoopback(*interface))
        return true;
    const bool gateway = holdsDefaultRoute(*interface);
    // No configured names means that any interface will do, with the holder of the default route
    // preferred.
    if (!list || list->empty()) {
        entry._weight = gateway ? 1 : 2;
        return true;
    }
    // The first match decides. With "eth1,*", eth1 gets weight 1, the default route holder 2 and
    // the rest 3. With "*,eth1" the star matches first, so eth1 gets 1 or 2 and its own name is
    // never reached.
    for (size_t index = 0; index < list->size(); ++index) {
        const std::string& name = (*list)[index];
        if (name == interface->getName()) {
            entry._weight = static_cast<unsigned int>(index + 1);
            return true;
        }
        if (name == "*") {
            entry._weight = static_cast<unsigned int>(gateway ? index + 1 : index + 2);
            return true;
        }
    }
    // Names are configured and none fits: the interface does not belong in this list.
    return false;
}

CoNetworkDispatcher::OwnedEntries& CoNetworkDispatcher::OwnedEntries::operator=(OwnedEntries&& other) noexcept
{
    // Without this check, assigning a list to itself would delete its own interfaces.
    if (this != &other) {
        release();
        Entries::operator=(std::move(other));
        // Exactly one list may own the pointers. Whatever the base class's move leaves behind is
        // dropped here, or both destructors would delete the same interfaces.
        other.clear();
    }
    return *this;
}

CoNetworkDispatcher::OwnedEntries::~OwnedEntries()
{
    release();
}

void CoNetworkDispatcher::OwnedEntries::release()
{
    for (Entry& entry : *this)
        delete entry.getInterface();
    // The entries now hold dangling pointers; clearing them also makes a second release harmless.
    clear();
}

// --- Monitor ------------------------------------------------------------------

CoNetworkDispatcher::Monitor::Monitor(CoNetworkDispatcher* dispatcher) : _dispatcher(dispatcher)
{
    KZ_DEV_ASSERT(_dispatcher);
    // Notifications may arrive from here on, and _dispatcher is already set by then.
    startObservingConfig();
}

CoNetworkDispatcher::Monitor::~Monitor()
{
    // Both sources may call this object from other threads: leave them
    // before anything is destroyed (each waits for a call in progress).
    detachFromMonitor();
    stopObservingConfig();
    detachFromSubjects();
}

void CoNetworkDispatcher::Monitor::callback()
{
    // Forced, because the lists count as initialized although they may be out of date. A failure
    // leaves them as they are.
    _dispatcher->refresh(true);
}

void CoNetworkDispatcher::Monitor::notify(const CoWeakSubject& subject, const CoSubjectHint& hint)
{
    KZ_DEV_ASSERT(&subject == &CoNetworkConfig::getInstance());
    KZ_DEV_ASSERT(dynamic_cast<const CoContentChangedHint*>(&hint));
    (void)subject;
    (void)hint;
    // Reading the configuration inside refresh can load the file, which is announced on the same
    // thread. That refresh is about to use the loaded values, so a second one would only recurse.
    // A change delivered on another thread finds a different mark and does refresh.
    if (t_refreshing == _dispatcher)
        return;
    callback();
}

void CoNetworkDispatcher::Monitor::startObservingConfig()
{
    CoNetworkConfig::getInstance().addObserver(*this);
}

void CoNetworkDispatcher::Monitor::stopObservingConfig()
{
    CoNetworkConfig::getInstance().removeObserver(*this);
}

// --- CoNetworkDispatcher --------------------------------------------------------

CoNetworkDispatcher::CoNetworkDispatcher(unsigned int flags) : _initialized(false), _lock(false)
{
    // Created in the body, when every member including _lock exists, since a notification may call
    // refresh right away.
    if (flags & FLAG_UPDATE_ON_NETWORK_EVENTS)
        _monitor.reset(new Monitor(this));
}

CoNetworkDispatcher::~CoNetworkDispatcher()
{
    // Goes first, so that no notification reaches the lists or the lock while they are being
    // destroyed.
    _monitor.reset();
}

bool CoNetworkDispatcher::refresh(bool force)
{
    if (_initialized && !force)
        return true;

    RefreshingMark mark(this);

    // The configuration is read before the lock is taken: reading may load
    // it and notify its observers, and a change of the file may at the same
    // moment be delivered to this dispatcher on another thread, which then
    // waits for this lock.
    CoNetworkConfig& config = CoNetworkConfig::getInstance();
    Names metadataNames, dataNames, multicastNames;
    const bool configRead = config.getMetadataInterfaces(metadataNames) && config.getDataInterfaces(dataNames) &&
                            config.getMulticastInterfaces(multicastNames);

    CoMutexGuard guard(_lock);
    // Another thread may have finished the first refresh while this one read the configuration or
    // waited for the lock.
    if (_initialized && !force)
        return true;
    if (!configRead) {
        assignError(config);
        return false;
    }

    KZ_DEV_ASSERT(CoNetwork::isInitialized());

    // A failed enumeration keeps the current lists.
    Lists lists;
    if (!updateInterfaces(metadataNames, dataNames, multicastNames, lists))
        return false;

    // The replaced interfaces stay alive until this function returns, because the old lists point
    // to them and observers are handed references to dropped ones.
    OwnedEntries oldInterfaces(std::move(_interfaces));
    Entries oldMetadata, oldData, oldMulticast;
    oldMetadata.swap(_metadata);
    oldData.swap(_data);
    oldMulticast.swap(_multicast);
    // The member was emptied by the move above, so this assignment deletes no interface that is
    // still needed.
    _interfaces = std::move(lists.interfaces);
    _metadata.swap(lists.metadata);
    _data.swap(lists.data);
    _multicast.swap(lists.multicast);

    // Needs the new lists in place, as signalObservers compares the old ones with the members.
    // Observers run with _lock held and before the lists are sorted.
    signalObservers(TYPE_ALL, oldInterfaces);
    signalObservers(TYPE_METADATA, oldMetadata);
    signalObservers(TYPE_DATA, oldData);
    signalObservers(TYPE_MULTICAST, oldMulticast);

    std::sort(_metadata.begin(), _metadata.end(), &CoNetworkDispatcher::metadataSort);
    std::sort(_multicast.begin(), _multicast.end(), &CoNetworkDispatcher::metadataSort);
    std::sort(_data.begin(), _data.end(), &CoNetworkDispatcher::dataSort);

    printInvalidInterfaces(_metadata, metadataNames, "Metadata");
    printInvalidInterfaces(_data, dataNames, "Data");
    printInvalidInterfaces(_multicast, multicastNames, "Multicast");

    // Set only after full success, so a failed first refresh is tried again by the next reader.
    _initialized = true;
    return true;
}

// Hands out the live list, not a copy, so it may be used only while _lock is held; the next
// refresh replaces the content.
const CoNetworkDispatcher::Entries* CoNetworkDispatcher::getInterfaces(Type type)
{
    switch (type) {
    case TYPE_ALL: return &_interfaces;
    case TYPE_METADATA: return &_metadata;
    case TYPE_DATA: return &_data;
    case TYPE_MULTICAST: return &_multicast;
    }
    setModule(__FILE__, __LINE__).postError("Internal error");
    return nullptr;
}

// Returns copies, which stay valid after a later refresh has deleted the originals. A null
// filterCB accepts every interface.
bool CoNetworkDispatcher::getInterfaces(std::vector<CoNetworkInterface>& ifaces, Type type, FilterCB filterCB)
{
    // Called before the lock is taken, because refresh locks _lock itself.
    if (!refresh(false))
        return false;
    CoMutexGuard guard(_lock);
    const Entries* entries = getInterfaces(type);
    if (!entries)
        return false;
    std::vector<CoNetworkInterface> result;
    for (const Entry& entry : *entries) {
        if (!filterCB || filterCB(*entry.getInterface()))
            result.push_back(*entry.getInterface());
    }
    // The result replaces the caller's content instead of adding to it, and ifaces is untouched on
    // failure.
    ifaces.swap(result);
    return true;
}

void CoNetworkDispatcher::addObserver(Type type, Observer* observer)
{
    CoMutexGuard guard(_lock);
    // Interfaces already listed are not reported to a new observer; it hears of changes from the
    // next refresh on. One that registers before the first refresh gets each interface as an
    // addition.
    _observers[type].insert(observer);
}

void CoNetworkDispatcher::removeObserver(Type type, Observer* observer)
{
    // refresh signals with this lock held, so once removal returns, no other thread is still
    // inside a callback to the observer.
    CoMutexGuard guard(_lock);
    ObserverSet& observers = _observers[type];
    auto it = observers.find(observer);
    KZ_DEV_ASSERT(it != observers.end());
    if (it != observers.end())
        observers.erase(it);
}

bool CoNetworkDispatcher::IPv4Filter(const CoNetworkInterface& interface)
{
    return (interface.getAttributes() & CoNetworkInterface::ATTRIBUTES_IPV4) != 0;
}

std::string CoNetworkDispatcher::getTypeStr(Type type)
{
    switch (type) {
    case TYPE_ALL: return "all";
    case TYPE_METADATA: return "metadata";
    case TYPE_DATA: return "data";
    case TYPE_MULTICAST: return "multicast";
    }
    KZ_DEV_ASSERT(!"Unknown dispatcher type");
    return std::string();
}

// The reverse of getTypeStr, case-sensitive. Unknown text trips the development assertion and
// otherwise counts as "all".
CoNetworkDispatcher::Type CoNetworkDispatcher::getTypeFromStr(const char* type)
{
    KZ_HARD_ASSERT(type);
    if (!type)
        return TYPE_ALL;
    if (std::strcmp(type, "metadata") == 0)
        return TYPE_METADATA;
    if (std::strcmp(type, "data") == 0)
        return TYPE_DATA;
    if (std::strcmp(type, "multicast") == 0)
        return TYPE_MULTICAST;
    KZ_DEV_ASSERT(std::strcmp(type, "all") == 0);
    return TYPE_ALL;
}

// At equal weight the slower interface comes first: throughput 1000 before 10000. dataSort
// reverses just this step, leaving fast interfaces to data.
bool CoNetworkDispatcher::metadataSort(const Entry& lhs, const Entry& rhs)
{
    return compareEntries(lhs, rhs, false);
}

bool CoNetworkDispatcher::dataSort(const Entry& lhs, const Entry& rhs)
{
    return compareEntries(lhs, rhs, true);
}

void CoNetworkDispatcher::printInvalidInterfaces(const Entries& entries, const Names& names, const char* type)
{
    for (const std::string& name : names) {
        bool matched = false;
        for (const Entry& entry : entries) {
            // A star is satisfied by any entry at all, so it is reported only when the list is
            // empty.
            if (name == "*" || name == entry.getInterface()->getName()) {
                matched = true;
                break;
            }
        }
        if (!matched)
            ND_LOG(postWarning)("%s interface '%s' is invalid or down", type, name.c_str());
    }
}

void CoNetworkDispatcher::signalObservers(Type type, const Entries& oldInterfaces)
{
    // Uses find because the subscript operator would create an empty set for a type that nobody
    // observes.
    auto registered = _observers.find(type);
    if (registered == _observers.end() || registered->second.empty())
        return;
    const ObserverSet& observers = registered->second;
    const Entries* current = getInterfaces(type);
    if (!current)
        return;

    // Drops are reported before additions. Going from eth0 and eth1 to eth1 and eth2 reports eth0
    // as dropped, then eth2 as added, and nothing for eth1 if SameInterface matches it.
    for (const Entry& old : oldInterfaces) {
        if (std::none_of(current->begin(), current->end(), Entry::SameInterface(*old.getInterface())))
            for (Observer* observer : observers)
                observer->callback(EVENT_DROP_INTERFACE, *old.getInterface());
    }
    // At the first refresh the old list is empty, so every interface is reported as added.
    for (const Entry& added : *current) {
        if (std::none_of(oldInterfaces.begin(), oldInterfaces.end(), Entry::SameInterface(*added.getInterface())))
            for (Observer* observer : observers)
                observer->callback(EVENT_ADD_INTERFACE, *added.getInterface());
    }
}

} // namespace Velorin
