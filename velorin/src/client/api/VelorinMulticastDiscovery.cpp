// The multicast discovery client behind the interface through which
// connections and the unreachable-address cache reach discovery.
#include "VelorinDiscovery.h"
#include "VelorinMulticastClient.h"

#include <map>
#include <memory>
#include <mutex>

namespace {

// Passes the discovery client's notices on to one observer.
class Forwarder : public VelorinMulticastClient::Observer {
public:
    explicit Forwarder(VelorinDiscovery::Observer* target) : target_(target) {}
    void notify(Event event, const VelorinDaemonInfo& info) override
    {
        target_->notify(static_cast<VelorinDiscoveryEvents::Event>(event), info);
    }

private:
    VelorinDiscovery::Observer* target_;
};

static_assert(static_cast<int>(VelorinMulticastClient::Observer::UPDATED) == VelorinDiscoveryEvents::UPDATED &&
                  static_cast<int>(VelorinMulticastClient::Observer::ADDED) == VelorinDiscoveryEvents::ADDED &&
                  static_cast<int>(VelorinMulticastClient::Observer::REMOVED) == VelorinDiscoveryEvents::REMOVED,
              "discovery events are numbered alike");

class MulticastDiscovery : public VelorinDiscovery {
public:
    bool resolve(const VelorinServerId& id, VelorinDaemonInfo& info) override
    {
        return VelorinMulticastClient::getInstance()->resolve(id, info);
    }
    void connectedTo(const VelorinServerId& id) override { VelorinMulticastClient::getInstance()->connectedTo(id); }
    void remove(const VelorinServerId& id) override { VelorinMulticastClient::getInstance()->remove(id); }
    void find(const char* storageId) override { VelorinMulticastClient::getInstance()->find(storageId); }

    // The forwarders' table has a lock of its own, never held while the
    // discovery client is called (its first use runs the start-up query).
    void addObserver(Observer* observer) override
    {
        Forwarder* forwarder = new Forwarder(observer);
        {
            std::lock_guard<std::mutex> guard(lock_);
            forwarders_.emplace(observer, std::unique_ptr<Forwarder>(forwarder));
        }
        VelorinMulticastClient::addObserver(forwarder);
    }
    void removeObserver(Observer* observer) override
    {
        std::unique_ptr<Forwarder> forwarder;
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto it = forwarders_.find(observer);
            if (it == forwarders_.end())
                return;
            forwarder = std::move(it->second);
            forwarders_.erase(it);
        }
        // Once removed it is not called again (notices run under the
        // client's observer lock, which removal takes).
        VelorinMulticastClient::removeObserver(forwarder.get());
    }

private:
    std::mutex lock_;
    std::multimap<Observer*, std::unique_ptr<Forwarder>> forwarders_;
};

} // namespace

VelorinDiscovery& VelorinDiscovery::multicast()
{
    // Never destroyed: observers may be removed by exit handlers.
    static MulticastDiscovery* const discovery = new MulticastDiscovery;
    return *discovery;
}
