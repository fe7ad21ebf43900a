#include "VelorinServerList.h"

#include "VelorinDaemonInfo.h"
#include "VelorinMulticastClient.h"

#include "stringUtil.h"

#include <exception>
#include <string>

struct VelorinServerList::Impl {
    Impl(const char* database, const char* gatewayIpAddr, int gatewayPort)
        : database_(database ? database : ""),
          gatewayIpAddr_(gatewayIpAddr ? gatewayIpAddr : ""),
          gatewayPort_(gatewayPort) {}

    std::string lastError_;
    std::string database_;
    std::string gatewayIpAddr_;
    int gatewayPort_;
    VelorinDaemonInfoList list_;
};

VelorinServerList::VelorinServerList(const char* database, const char* gatewayIpAddr, int gatewayPort)
    : impl_(new Impl(database, gatewayIpAddr, gatewayPort))
{
}

VelorinServerList::VelorinServerList(const VelorinServerList& other)
    : impl_(new Impl(other.impl_->database_.c_str(), other.impl_->gatewayIpAddr_.c_str(), other.impl_->gatewayPort_))
{
}

VelorinServerList& VelorinServerList::operator=(const VelorinServerList& other)
{
    if (this != &other) {
        Impl* fresh =
            new Impl(other.impl_->database_.c_str(), other.impl_->gatewayIpAddr_.c_str(), other.impl_->gatewayPort_);
        delete impl_;
        impl_ = fresh;
    }
    return *this;
}

VelorinServerList::~VelorinServerList()
{
    delete impl_;
}

bool VelorinServerList::getNumNodes(int& count)
{
    count = 0;
    try {
        VelorinMulticastClient* client = VelorinMulticastClient::getInstance();
        const int found = client->getServers(&impl_->list_, impl_->database_.empty() ? nullptr : impl_->database_.c_str(),
                                             impl_->gatewayIpAddr_.empty() ? nullptr : impl_->gatewayIpAddr_.c_str(),
                                             static_cast<unsigned>(impl_->gatewayPort_));
        impl_->list_.sort([](const VelorinDaemonInfo& a, const VelorinDaemonInfo& b) { return a < b; });
        count = found;
        return true;
    } catch (const std::exception& e) {
        impl_->lastError_ = e.what();
        return false;
    }
}

bool VelorinServerList::getNode(int index, VelorinServerInfo& info)
{
    const int n = static_cast<int>(impl_->list_.size());
    if (index < 0 || index >= n) {
        Velorin::StringUtil::sprintf(impl_->lastError_, "Index %d is out of the bounds 0,%d.", index, n);
        return false;
    }
    auto it = impl_->list_.begin();
    for (int i = 0; i < index; ++i)
        ++it;
    info = *it;
    return true;
}

bool VelorinServerList::resolve(const VelorinServerId& id, VelorinServerInfo& info)
{
    try {
        VelorinDaemonInfo found;
        if (!VelorinMulticastClient::getInstance()->resolve(id, found)) {
            impl_->lastError_ = std::string("Server not found: ") + id.getId();
            return false;
        }
        info = found;
        return true;
    } catch (const std::exception& e) {
        impl_->lastError_ = e.what();
        return false;
    }
}

bool VelorinServerList::resolveStorageId(const char* storageId, VelorinServerId& id)
{
    VelorinServerId wanted;
    wanted.setStorageId(storageId);
    VelorinServerInfo info;
    if (!resolve(wanted, info))
        return false;
    id = info.getId();
    return true;
}

bool VelorinServerList::refresh()
{
    try {
        VelorinMulticastClient::getInstance()->refresh(nullptr);
        return true;
    } catch (const std::exception& e) {
        impl_->lastError_ = e.what();
        return false;
    }
}

const char* VelorinServerList::lastError() const
{
    return impl_->lastError_.c_str();
}

const char* VelorinServerList::getGatewayIpAddr() const
{
    return impl_->gatewayIpAddr_.c_str();
}

int VelorinServerList::getGatewayPort() const
{
    return impl_->gatewayPort_;
}
