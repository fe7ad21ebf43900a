/*
 * Answers questions about known servers from two sources: the shared discovery client or, when a
 * gateway host was given, that gateway's own list. getNumNodes() fills and sorts the snapshot held
 * in Impl, and getNode() reads nothing but that snapshot, so getNumNodes() has to run first and an
 * index holds until its next call. resolve(), resolveStorageId() and refresh() go straight to
 * discovery even when a gateway is set, and leave the snapshot alone. Standard exceptions from
 * either source are caught here and become a false result with their text as the last error.
 */
#include "VelorinServerList.h"

#include "VelorinClientConnection.h"
#include "VelorinDaemonInfo.h"
#include "VelorinMulticastClient.h"
#include "VelorinMulticastProtocol.h"

#include "stringUtil.h"

#include <cstdlib>
#include <exception>
#include <string>

namespace {

// The node-service port of a gateway given without one.
const int s_defaultGatewayPort = 7549;

// Unset and empty both select 5000. Otherwise the leading decimal digits count, so "250" and
// "250ms" both give 250. The variable is read again at each gateway request.
unsigned daemonListTimeoutMs()
{
    const char* text = std::getenv("VELORIN_GETDAEMONINFO_TIMEOUT");
    if (!text || !*text)
        return 5000;
    return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
}

// The servers that a gateway knows, asked over a private connection, only
// those of database when it is not empty.
void fetchFromGateway(const std::string& host, int port, const std::string& database, VelorinDaemonInfoList& list)
{
    // Zero and negative ports both fall back to the default port.
    VelorinServerId id(port > 0 ? port : s_defaultGatewayPort, host.c_str());
    VelorinClientConnection connection(id);
    std::string reply;
    connection.callMethod("GetDaemonList", "", true, reply, daemonListTimeoutMs());
    // Decoding and fixing up work on a local list that is swapped in at the end, so an exception
    // on the way leaves the caller's list as it was.
    VelorinDaemonInfoList servers;
    VelorinMulticastProtocol::decode(reply, servers, database.empty() ? nullptr : database.c_str());
    for (VelorinDaemonInfo& server : servers)
        VelorinMulticastClient::fixVelorinDaemonInfo(server, nullptr);
    list.swap(servers);
}

} // namespace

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
        // The new Impl is built before the old one is deleted: if the allocation throws, this list
        // is still intact. As with the copy constructor, the snapshot and last error are not
        // carried over.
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
    if (!impl_->gatewayIpAddr_.empty()) {
        // A gateway's own list, kept in this list's snapshot; discovery's
        // list is left as it is.
        impl_->list_.clear();
        try {
            fetchFromGateway(impl_->gatewayIpAddr_, impl_->gatewayPort_, impl_->database_, impl_->list_);
        } catch (const std::exception& e) {
            // After a failed gateway request the snapshot is empty and count is 0, so getNode()
            // refuses every index instead of serving servers from an earlier call.
            impl_->list_.clear();
            impl_->lastError_ = e.what();
            return false;
        }
        impl_->list_.sort([](const VelorinDaemonInfo& a, const VelorinDaemonInfo& b) { return a < b; });
        count = static_cast<int>(impl_->list_.size());
        return true;
    }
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
    // The upper bound n is exclusive: with 3 servers, indices 0 to 2 are served and 3 fails with
    // "0,3" in the text. Before the first getNumNodes() n is 0 and every index fails.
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
            // An unknown server and a failing discovery both return false; only the last error
            // tells them apart. info is written on success alone.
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
    // The search id carries nothing but the storage id. The caller's id is replaced only after
    // resolve() succeeds, which has already set the last error otherwise.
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
    // The pointer refers to this list's own text, so a later failure, an assignment to the list or
    // its destruction can invalidate it. Success does not clear the text; read it only after a
    // false result.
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
