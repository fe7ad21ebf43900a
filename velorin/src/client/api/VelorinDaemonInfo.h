// The description of one Velorin server: addresses, names, system, database,
// ports, versions, storage id and host UUID, and when it was last refreshed.
// It travels as an attribute stream (discovery datagrams, server lists, the
// reply of "GetDaemonInfo") and decides whether two descriptions, or a
// description and a server identity, name the same server. No lock: callers
// that share a record guard it.
#ifndef VELORIN_DAEMON_INFO_H
#define VELORIN_DAEMON_INFO_H

#include "VelorinExport.h"
#include "VelorinTypes.h"

#include "rcAttrStream.h"

#include <cstdint>
#include <list>

class VELORIN_API VelorinDaemonInfo
{
public:
    enum { MAX_IPS = 64 };

    // Attribute-stream keys. "Hostname" carries the first metadata address,
    // "HostName" the host name.
    static const char* const StreamMetadataIP;
    static const char* const StreamDataIP;
    static const char* const StreamLegacyHouseIP;
    static const char* const StreamHostname;
    static const char* const StreamDisplayName;
    static const char* const StreamOSType;
    static const char* const StreamDatabase;
    static const char* const StreamNodePort;
    static const char* const StreamFramePort;
    static const char* const StreamMajorVersion;
    static const char* const StreamMinorVersion;
    static const char* const StreamMaintVersion;
    static const char* const StreamBuildVersion;
    static const char* const StreamProduct;
    static const char* const StreamVendor;
    static const char* const StreamProductMajorVersion;
    static const char* const StreamProductMinorVersion;
    static const char* const StreamProductMaintVersion;
    static const char* const StreamProductVersionStr;
    static const char* const StreamProductBuild;
    static const char* const StreamStorageId;
    static const char* const StreamHostUUID;

    // Every text empty, ports 0, version 2020.1.0.201, refreshed now.
    VelorinDaemonInfo();
    // Reads a description; never fails (absent keys take their defaults).
    explicit VelorinDaemonInfo(const Velorin::rcAttrStream& stream);
    VelorinDaemonInfo(const VelorinDaemonInfo& other) = default;
    VelorinDaemonInfo& operator=(const VelorinDaemonInfo& other) = default;
    ~VelorinDaemonInfo();

    // Addresses: the used slots are a prefix ended by the first empty one.
    // An index of MAX_IPS or more is ignored (with a warning) by the setters
    // and gives the empty text from the getters.
    void setMetadataIP(unsigned index, const char* ip);
    const char* getMetadataIP(unsigned index) const;
    void setDataIP(unsigned index, const char* ip);
    const char* getDataIP(unsigned index) const;
    void resetIPs();

    // A null text stores the empty text.
    const char* getHostName() const { return hostName_.c_str(); }
    void setHostName(const char* text) { hostName_ = text; }
    const char* getDisplayName() const { return displayName_.c_str(); }
    void setDisplayName(const char* text) { displayName_ = text; }
    VelorinOS::OsType getOsType() const { return osType_; }
    void setOsType(VelorinOS::OsType type) { osType_ = type; }
    const char* getDatabase() const { return database_.c_str(); }
    void setDatabase(const char* text) { database_ = text; }
    int getNodePort() const { return nodePort_; }
    void setNodePort(int port) { nodePort_ = port; }
    int getFramePort() const { return framePort_; }
    void setFramePort(int port) { framePort_ = port; }
    int getMaxNodePort() const { return maxNodePort_; }
    void setMaxNodePort(int port) { maxNodePort_ = port; }
    int getMaxFramePort() const { return maxFramePort_; }
    void setMaxFramePort(int port) { maxFramePort_ = port; }
    int getVersionMajorNumber() const { return versionMajor_; }
    void setVersionMajorNumber(int value) { versionMajor_ = value; }
    int getVersionMinorNumber() const { return versionMinor_; }
    void setVersionMinorNumber(int value) { versionMinor_ = value; }
    int getVersionMaintNumber() const { return versionMaint_; }
    void setVersionMaintNumber(int value) { versionMaint_ = value; }
    int getVersionBuildNumber() const { return versionBuild_; }
    void setVersionBuildNumber(int value) { versionBuild_ = value; }
    const char* getProduct() const { return product_.c_str(); }
    void setProduct(const char* text) { product_ = text; }
    const char* getVendor() const { return vendor_.c_str(); }
    void setVendor(const char* text) { vendor_ = text; }
    int getProductVersionMajorNumber() const { return productVersionMajor_; }
    void setProductVersionMajorNumber(int value) { productVersionMajor_ = value; }
    int getProductVersionMinorNumber() const { return productVersionMinor_; }
    void setProductVersionMinorNumber(int value) { productVersionMinor_ = value; }
    int getProductVersionMaintNumber() const { return productVersionMaint_; }
    void setProductVersionMaintNumber(int value) { productVersionMaint_ = value; }
    int getProductBuildNumber() const { return productBuild_; }
    void setProductBuildNumber(int value) { productBuild_ = value; }
    const char* getProductVersionString() const { return productVersionStr_.c_str(); }
    void setProductVersionString(const char* text) { productVersionStr_ = text; }
    const char* getStorageId() const { return storageId_.c_str(); }
    void setStorageId(const char* text) { storageId_ = text; }
    const char* getHostUUID() const { return hostUUID_.c_str(); }
    void setHostUUID(const char* text) { hostUUID_ = text; }

    // Microseconds since the epoch.
    uint64_t getLastUpdate() const { return update_; }
    void update();

    // (database, first metadata address, node port) with the storage id.
    VelorinServerId getServerId() const;

    // Path of the server's local frame socket:
    // <temporary directory>/quen/msgq.vn.<database>.<frame port>.
    VelorinStr getFrameMsgQ() const;
    // Whether that socket may be used: the socket directory is a real
    // directory owned by root or by this user, sticky when anybody may write
    // in it (checked, or made sticky and open to all, once per process) and
    // the database name is a plain file name part ([A-Za-z0-9_.-]+, without
    // ".."). Otherwise only TCP is used.
    bool canUseFrameMsgQ() const;

    // Identity rules; they may resolve host names and read the network
    // configuration.
    bool isLocal() const;
    bool isSameServer(const VelorinDaemonInfo& other) const;
    bool isSameServer(const VelorinServerId& id) const;
    bool isSameHost(const char* host) const;

    // Every field but the refresh time.
    bool operator==(const VelorinDaemonInfo& other) const;
    bool operator!=(const VelorinDaemonInfo& other) const { return !(*this == other); }

    Velorin::rcAttrStream toAttrStream() const;

private:
    VelorinStr metadataIPs_[MAX_IPS];
    VelorinStr dataIPs_[MAX_IPS];
    VelorinStr hostName_;
    VelorinStr displayName_;
    VelorinOS::OsType osType_;
    VelorinStr database_;
    int nodePort_;
    int framePort_;
    int versionMajor_;
    int versionMinor_;
    int versionMaint_;
    int versionBuild_;
    VelorinStr product_;
    VelorinStr vendor_;
    int productVersionMajor_;
    int productVersionMinor_;
    int productVersionMaint_;
    int productBuild_;
    VelorinStr productVersionStr_;
    VelorinStr storageId_;
    VelorinStr hostUUID_;
    uint64_t update_;
    int maxFramePort_;
    int maxNodePort_;
};

// Display names byte by byte, then databases: the order of server lists.
VELORIN_API bool operator<(const VelorinDaemonInfo& a, const VelorinDaemonInfo& b);

typedef std::list<VelorinDaemonInfo> VelorinDaemonInfoList;

#endif
