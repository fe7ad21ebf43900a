// The workstation path token "<workstation>": the name under which this
// computer is shown on the network (the configured display name, else the
// host name). The value is looked up at every resolution, so a changed
// configuration or host name shows in the next one; the producer never
// notifies. With no display name configured, networking must have been
// initialised (CoNetwork::init) before the token is resolved.
#ifndef VELORIN_CO_NETWORK_TOKEN_PRODUCER_H
#define VELORIN_CO_NETWORK_TOKEN_PRODUCER_H

#include "CoTokenProducer.h"

class CoNetworkTokenProducer : public Velorin::CoTokenProducer {
public:
    class ComputerNameToken : public Velorin::CoToken {
    public:
        ComputerNameToken();
        ~ComputerNameToken() override;

        using CoToken::resolve;
        std::string resolve(const std::string& hint) override;
    };

    CoNetworkTokenProducer();
    ~CoNetworkTokenProducer() override;

    // Appends one new ComputerNameToken.
    void produce(Velorin::CoToken::PtrList& tokens) const override;
};

#endif
