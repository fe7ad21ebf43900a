// A discovery stand-in that knows no server and asks nobody: connections go
// straight to the address of their id, and nothing is multicast. For the
// programs that talk to the loopback test service (benchmarks, fuzz targets).
#pragma once

#include "VelorinDiscovery.h"

namespace VelorinTest {

class NoDiscovery : public VelorinDiscovery {
public:
    bool resolve(const VelorinServerId&, VelorinDaemonInfo&) override { return false; }
    void connectedTo(const VelorinServerId&) override {}
    void remove(const VelorinServerId&) override {}
    void find(const char*) override {}
    void addObserver(Observer*) override {}
    void removeObserver(Observer*) override {}
};

} // namespace VelorinTest
