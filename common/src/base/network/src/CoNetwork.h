// The reference-counted switch of the networking layer. The first init()
// starts the network change monitor; the last uninit() drops the parsed
// network configuration (without notification) and stops the monitor.
#ifndef VELORIN_CO_NETWORK_H
#define VELORIN_CO_NETWORK_H

namespace Velorin {

class CoNetwork {
public:
    // Always true.
    static bool init();
    // True; false (with an error message) for a call that matches no init,
    // which leaves the count at zero.
    static bool uninit();
    static bool isInitialized();

    // init() for the life of a scope, uninit() at its end.
    class Guard {
    public:
        Guard() { CoNetwork::init(); }
        ~Guard() { CoNetwork::uninit(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
    };

private:
    CoNetwork() = delete;
};

} // namespace Velorin

#endif
