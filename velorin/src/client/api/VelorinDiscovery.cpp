/*
 * Hands out the discovery in use: an atomic pointer, null at start, selects the installed object
 * or else a fallback that forwards to the multicast client.
 */
#include "VelorinDiscovery.h"

#include <atomic>

namespace {

// The discovery client of the process.
class MulticastDiscovery : public VelorinDiscovery {
public:
    bool resolve(const VelorinServerId& id, VelorinDaemonInfo& info) override
    {
        return VelorinMulticastClient::getInstance()->resolve(id, info);
    }
    void connectedTo(const VelorinServerId& id) override { VelorinMulticastClient::getInstance()->connectedTo(id); }
    void remove(const VelorinServerId& id) override { VelorinMulticastClient::getInstance()->remove(id); }
    void find(const char* storageId) override { VelorinMulticastClient::getInstance()->find(storageId); }
    void addObserver(Observer* observer) override { VelorinMulticastClient::addObserver(observer); }
    void removeObserver(Observer* observer) override { VelorinMulticastClient::removeObserver(observer); }
};

MulticastDiscovery s_multicast;
std::atomic<VelorinDiscovery*> s_installed{nullptr};

} // namespace

VelorinDiscovery& VelorinDiscovery::get()
{
    VelorinDiscovery* d = s_installed.load();
    // A reference kept by a caller still names the old discovery after a later install().
    return d ? *d : s_multicast;
}

VelorinDiscovery* VelorinDiscovery::install(VelorinDiscovery* discovery)
{
    // Swapped in one atomic step: the first install(&a) returns null, and install(nullptr) then
    // returns &a and brings the fallback back.
    return s_installed.exchange(discovery);
}
