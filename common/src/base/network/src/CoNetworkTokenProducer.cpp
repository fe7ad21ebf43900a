/*
 * Offers this computer's network display name as a path token: produce() hands over a newly
 * allocated token, which asks CoNetworkLocal again at each resolve() and ignores the hint, so no
 * name is stored here.
 */
#include "CoNetworkTokenProducer.h"

#include "CoNetworkLocal.h"

CoNetworkTokenProducer::ComputerNameToken::ComputerNameToken()
    : CoToken("<workstation>", "Workstation", NO_PROPERTIES)
{
}

CoNetworkTokenProducer::ComputerNameToken::~ComputerNameToken() = default;

std::string CoNetworkTokenProducer::ComputerNameToken::resolve(const std::string&)
{
    std::string name;
    Velorin::CoNetworkLocal::getDisplayName(name);
    return name;
}

CoNetworkTokenProducer::CoNetworkTokenProducer() = default;

CoNetworkTokenProducer::~CoNetworkTokenProducer() = default;

void CoNetworkTokenProducer::produce(Velorin::CoToken::PtrList& tokens) const
{
    tokens.push_back(new ComputerNameToken());
}
