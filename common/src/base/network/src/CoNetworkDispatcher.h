// Which local network interfaces, in which order of preference, may carry
// metadata traffic, data traffic and multicast discovery.
//
// The dispatcher enumerates the active IPv4 and IPv6 addresses of the host,
// marks the interface of the default route, admits each address into three
// lists according to the "[Interfaces]" names of the network configuration,
// orders each list and tells its observers which interfaces appeared in or
// vanished from a list. Made with FLAG_UPDATE_ON_NETWORK_EVENTS it refreshes
// itself whenever the network change monitor reports a change or the
// configuration changes.
//
// Observers are called with the dispatcher's lock held, on the refreshing
// thread: a callback must not call back into the same dispatcher. The
// interface a callback receives lives until the end of the refresh that
// reports it: an observer copies what it keeps.
#ifndef VELORIN_CO_NETWORK_DISPATCHER_H
#define VELORIN_CO_NETWORK_DISPATCHER_H

#include "CoLastErrLogger.h"
#include "CoMutex.h"
#include "CoNetworkInterface.h"
#include "CoNetworkMonitor.h"
#include "CoWeakSubjectObserver.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace Velorin {

class CoNetworkDispatcher : public CoLastErrLogger {
public:
    enum Flags { FLAG_NONE = 0, FLAG_UPDATE_ON_NETWORK_EVENTS = 1 };
    enum Type { TYPE_ALL = 0, TYPE_METADATA = 1, TYPE_DATA = 2, TYPE_MULTICAST = 3 };
    enum EventType { EVENT_ADD_INTERFACE = 0, EVENT_DROP_INTERFACE = 1 };

    typedef std::vector<std::string> Names;

    // An interface admitted into a list, with its weight (lower is
    // preferred). The interface is not owned.
    class Entry {
    public:
        Entry(CoNetworkInterface* interface = nullptr, unsigned int weight = 0)
            : _interface(interface), _weight(weight) {}

        CoNetworkInterface* getInterface() const { return _interface; }
        unsigned int getWeight() const { return _weight; }

        // Fills entry and tells whether the interface is admitted by the
        // names (a null or empty list admits everything). The loopback is
        // always admitted, with weight 0; otherwise a name at index i admits
        // with weight i + 1, a "*" with weight i + 1 for the interface of the
        // default route and i + 2 for the others, and an empty list with 1
        // and 2.
        static bool create(Entry& entry, CoNetworkInterface* interface, const Names* list);

        // Whether an entry's interface equals a given one.
        class SameInterface {
        public:
            explicit SameInterface(const CoNetworkInterface& interface) : _interface(interface) {}
            bool operator()(const Entry& entry) const { return *entry.getInterface() == _interface; }

        private:
            const CoNetworkInterface& _interface;
        };

    private:
        CoNetworkInterface* _interface;
        unsigned int _weight;
    };

    typedef std::vector<Entry> Entries;

    // Entries that own their interfaces.
    class OwnedEntries : public Entries {
    public:
        OwnedEntries() {}
        // Takes over the interfaces that the entries point at.
        explicit OwnedEntries(const Entries& entries) : Entries(entries) {}
        OwnedEntries(OwnedEntries&& other) noexcept : Entries(std::move(other)) { other.clear(); }
        OwnedEntries& operator=(OwnedEntries&& other) noexcept;
        ~OwnedEntries();

    private:
        OwnedEntries(const OwnedEntries&) = delete;
        OwnedEntries& operator=(const OwnedEntries&) = delete;
        void release();
    };

    typedef std::function<bool(const CoNetworkInterface&)> FilterCB;

    class Observer {
    public:
        virtual ~Observer() {}
        virtual void callback(EventType event, const CoNetworkInterface& interface) = 0;
    };

    // flags: a set of Flags. Nothing is enumerated yet.
    explicit CoNetworkDispatcher(unsigned int flags);
    ~CoNetworkDispatcher() override;

    // Enumerates and rebuilds the lists when never done or when force is
    // true. A refresh that fails keeps the previous lists and returns false.
    bool refresh(bool force);
    // Copies of the interfaces of one list, in list order, those for which
    // filterCB is true (all when it is empty). False, ifaces untouched, when
    // the first refresh failed or the type is out of range.
    bool getInterfaces(std::vector<CoNetworkInterface>& ifaces, Type type, FilterCB filterCB = FilterCB());

    void addObserver(Type type, Observer* observer);
    void removeObserver(Type type, Observer* observer);

    static bool IPv4Filter(const CoNetworkInterface& interface);
    static std::string getTypeStr(Type type);
    static Type getTypeFromStr(const char* text);

private:
    typedef std::unordered_set<Observer*> ObserverSet;
    typedef std::map<Type, ObserverSet> Observers;

    // Refreshes on network and configuration changes.
    class Monitor : public CoNetworkMonitor::Observer, public CoWeakObserver {
    public:
        explicit Monitor(CoNetworkDispatcher* dispatcher);
        ~Monitor() override;

        void callback() override;

    protected:
        void notify(const CoWeakSubject& subject, const CoSubjectHint& hint) override;

    private:
        void startObservingConfig();
        void stopObservingConfig();

        CoNetworkDispatcher* _dispatcher;
    };

    struct Lists {
        OwnedEntries interfaces;
        Entries metadata;
        Entries data;
        Entries multicast;
    };

    CoNetworkDispatcher(const CoNetworkDispatcher&) = delete;
    CoNetworkDispatcher& operator=(const CoNetworkDispatcher&) = delete;

    // The list of a type; null (with the last error "Internal error") for a
    // type out of range. The caller holds _lock.
    const Entries* getInterfaces(Type type);
    // Enumerates the system's addresses into lists.
    bool updateInterfaces(const Names& metadata, const Names& data, const Names& multicast, Lists& lists);
    // The name of the interface that holds the IPv4 default route, or "".
    static std::string getDefaultGateway();
    static bool metadataSort(const Entry& lhs, const Entry& rhs);
    static bool dataSort(const Entry& lhs, const Entry& rhs);
    static void printInvalidInterfaces(const Entries& entries, const Names& names, const char* type);
    void signalObservers(Type type, const Entries& oldInterfaces);

    std::atomic<bool> _initialized;
    CoMutex _lock;
    OwnedEntries _interfaces;
    Entries _metadata;
    Entries _data;
    Entries _multicast;
    Observers _observers;
    std::unique_ptr<Monitor> _monitor;
};

} // namespace Velorin

#endif
