#include "VelorinDiscovery.h"

#include "CoMsg.h"

#include <atomic>
#include <list>
#include <mutex>
#include <vector>

using namespace Velorin;

namespace {

// The built-in discovery: a plain list of servers, filled by nobody but
// its owner; it asks the network nothing.
class BuiltInDiscovery : public VelorinDiscovery {
public:
    bool resolve(const VelorinServerId& id, VelorinDaemonInfo& info) override
    {
        std::lock_guard<std::mutex> guard(listLock_);
        for (const VelorinDaemonInfo& entry : list_) {
            if (entry.isSameServer(id)) {
                info = entry;
                return true;
            }
        }
        return false;
    }
    void connectedTo(const VelorinServerId& id) override
    {
        std::lock_guard<std::mutex> guard(listLock_);
        for (VelorinDaemonInfo& entry : list_) {
            if (entry.isSameServer(id)) {
                entry.update();
                return;
            }
        }
    }
    void remove(const VelorinServerId& id) override
    {
        std::lock_guard<std::mutex> guard(listLock_);
        for (auto it = list_.begin(); it != list_.end(); ++it) {
            if (it->isSameServer(id)) {
                const VelorinDaemonInfo gone = *it;
                list_.erase(it);
                notify(VelorinDiscoveryEvents::REMOVED, gone);
                return;
            }
        }
    }
    void find(const char*) override {}
    void addObserver(Observer* observer) override
    {
        std::lock_guard<std::mutex> guard(observersLock_);
        observers_.push_back(observer);
    }
    void removeObserver(Observer* observer) override
    {
        std::lock_guard<std::mutex> guard(observersLock_);
        for (auto it = observers_.begin(); it != observers_.end(); ++it) {
            if (*it == observer) {
                observers_.erase(it);
                return;
            }
        }
    }

private:
    // With the list's lock held.
    void notify(Event event, const VelorinDaemonInfo& info)
    {
        std::lock_guard<std::mutex> guard(observersLock_);
        for (Observer* o : observers_)
            o->notify(event, info);
    }

    std::mutex listLock_;
    std::list<VelorinDaemonInfo> list_;
    std::mutex observersLock_;
    std::vector<Observer*> observers_;
};

BuiltInDiscovery& builtIn()
{
    static BuiltInDiscovery s_builtIn;
    return s_builtIn;
}

std::atomic<VelorinDiscovery*> s_installed{nullptr};

} // namespace

VelorinDiscovery& VelorinDiscovery::get()
{
    VelorinDiscovery* d = s_installed.load();
    return d ? *d : builtIn();
}

VelorinDiscovery* VelorinDiscovery::install(VelorinDiscovery* discovery)
{
    builtIn();
    return s_installed.exchange(discovery);
}
