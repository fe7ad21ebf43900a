/*
 * Turns a server's description into an attribute stream and back, derives the path of its local
 * frame socket, and decides whether two descriptions, or a description and an identity, mean the
 * same server. Reading and writing share one set of keys, so both directions must change together.
 * The identity tests go from strong evidence to weak: storage id, then database and host UUID or
 * port, then addresses, with a last resort for addresses of this machine. The only state shared
 * between records is the verdict on the socket directory, worked out on first use and kept for the
 * life of the process.
 */
#include "VelorinDaemonInfo.h"

#include "CoFilePath.h"
#include "CoIoTcpDescriptor.h"
#include "CoMsg.h"
#include "CoNetworkLocal.h"
#include "CoTime.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

using Velorin::CoMsg::postWarning;
using Velorin::CoMsgBuilder;
using Velorin::rcAttrStream;

// The two address keys are only stems, which indexedKey() completes with the slot number; the keys
// below are used as they stand. The texts are what peers look up in the stream, so changing one
// makes its value read as absent by a program built with the old text.
const char* const VelorinDaemonInfo::StreamMetadataIP = "IP";
const char* const VelorinDaemonInfo::StreamDataIP = "FrameIP";
const char* const VelorinDaemonInfo::StreamLegacyHouseIP = "Hostname";
const char* const VelorinDaemonInfo::StreamHostname = "HostName";
const char* const VelorinDaemonInfo::StreamDisplayName = "DisplayName";
const char* const VelorinDaemonInfo::StreamOSType = "OSType";
const char* const VelorinDaemonInfo::StreamDatabase = "Database";
const char* const VelorinDaemonInfo::StreamNodePort = "NodePort";
const char* const VelorinDaemonInfo::StreamFramePort = "FramePort";
const char* const VelorinDaemonInfo::StreamMajorVersion = "VersionMajor";
const char* const VelorinDaemonInfo::StreamMinorVersion = "VersionMinor";
const char* const VelorinDaemonInfo::StreamMaintVersion = "VersionMaint";
const char* const VelorinDaemonInfo::StreamBuildVersion = "VersionBuild";
const char* const VelorinDaemonInfo::StreamProduct = "Product";
const char* const VelorinDaemonInfo::StreamVendor = "Vendor";
const char* const VelorinDaemonInfo::StreamProductMajorVersion = "ProductVersionMajor";
const char* const VelorinDaemonInfo::StreamProductMinorVersion = "ProductVersionMinor";
const char* const VelorinDaemonInfo::StreamProductMaintVersion = "ProductVersionMaint";
const char* const VelorinDaemonInfo::StreamProductVersionStr = "ProductVersionStr";
const char* const VelorinDaemonInfo::StreamProductBuild = "ProductBuild";
const char* const VelorinDaemonInfo::StreamStorageId = "StorageId";
const char* const VelorinDaemonInfo::StreamHostUUID = "HostUUID";

namespace {

// Stands in for product and vendor only when the key is absent; a key that is present with an
// empty value leaves the field empty.
const char* const UNKNOWN_TEXT = "unknown";

// Appends the slot number without padding: "FrameIP" and 12 give "FrameIP12".
std::string indexedKey(const char* key, unsigned index)
{
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%s%u", key, index);
    return buffer;
}

// A leading "::ffff:" removed.
const char* bareIP(const char* ip)
{
    return Velorin::CoIoTcpDescriptor::skipIPv4InIPv6Prefix(ip);
}

// The directory of local frame sockets, checked once per process. It is
// used only when it is a real directory owned by root or by this user and,
// when anybody may write in it, sticky; one that this process makes is
// sticky and open to all, so that no user can replace another user's
// socket. An existing directory is never changed.
struct SocketDirectory {
    std::string path;
    // Stays false unless the checks succeed. The path is filled in either way, so a socket path
    // can be named even when it may not be used.
    bool usable = false;
};

#ifdef _WIN32
// Windows has no local frame sockets: the path is named, never made or used.
SocketDirectory prepareSocketDirectory()
{
    SocketDirectory dir;
    dir.path = Velorin::CoFilePath(Velorin::CoFilePath::tempDir(), "quen").path();
    return dir;
}
#else
void refuseDirectory(const std::string& path, const char* why)
{
    CoMsgBuilder<false>(__FILE__, __LINE__, postWarning)(
        "Not using the local frame socket directory %s: %s", path.c_str(), why);
}

// Expects the result of lstat, not stat: stat would describe the target of a symbolic link, and
// the first test could then never fire. Each refusal posts its own reason.
bool checkExisting(const std::string& path, const struct stat& st)
{
    if (S_ISLNK(st.st_mode)) {
        refuseDirectory(path, "it is a symbolic link");
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        refuseDirectory(path, "it is not a directory");
        return false;
    }
    // The effective user counts, since that is the identity under which this process creates
    // files.
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        refuseDirectory(path, "it belongs to another user");
        return false;
    }
    // Open to all without the sticky bit: anybody could replace a server's
    // socket file with one of their own.
    if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX)) {
        refuseDirectory(path, "anybody may replace its files (world-writable, not sticky)");
        return false;
    }
    return true;
}

SocketDirectory prepareSocketDirectory()
{
    SocketDirectory dir;
    dir.path = Velorin::CoFilePath(Velorin::CoFilePath::tempDir(), "quen").path();
    const char* path = dir.path.c_str();

    struct stat st;
    // Anything already under this name is only judged, never altered, and the function ends here
    // whatever the verdict.
    if (::lstat(path, &st) == 0) {
        dir.usable = checkExisting(dir.path, st);
        return dir;
    }
    // Only a missing entry leads on to creation. Any other error, such as a parent that may not be
    // searched, leaves the directory unusable.
    if (errno != ENOENT) {
        refuseDirectory(dir.path, strerror(errno));
        return dir;
    }
    // Starts with access for the owner alone, so that no other user can put files in before the
    // sticky bit is set further down.
    if (::mkdir(path, 0700) != 0) {
        // Saved at once because the lstat in the next condition may overwrite errno, and the
        // warning should give the reason mkdir failed.
        const int err = errno;
        // Made by someone else meanwhile: judge it like any existing one.
        if (err == EEXIST && ::lstat(path, &st) == 0)
            dir.usable = checkExisting(dir.path, st);
        else
            refuseDirectory(dir.path, strerror(err));
        return dir;
    }
    // Ours: open it without following links and widen it to sticky rwx for
    // all, whatever the umask.
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        refuseDirectory(dir.path, strerror(errno));
        return dir;
    }
    // Owner check and mode change both go through the descriptor, so they act on the directory
    // that was opened even if the name has come to mean something else since mkdir.
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::fchmod(fd, 01777) == 0)
        dir.usable = true;
    else
        refuseDirectory(dir.path, strerror(errno));
    ::close(fd);
    return dir;
}
#endif

const SocketDirectory& socketDirectory()
{
    // A function-local static is initialised once even when several threads arrive together, so
    // the directory is made and any warning posted a single time. A directory repaired or removed
    // later is not noticed until the process restarts.
    static const SocketDirectory dir = prepareSocketDirectory();
    return dir;
}

// A database name that can be part of a file name: [A-Za-z0-9_.-]+ without
// "..".
bool isPlainName(const char* name)
{
    // Two dots in a row are refused anywhere, so "a..b" fails while "a.b" passes. A path separator
    // fails the character test below.
    if (!name || !*name || strstr(name, ".."))
        return false;
    for (const char* p = name; *p; ++p) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '.' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

// These version numbers apply to a record built in this process; the stream constructor starts
// from 0 instead, so a description that names no version reads as version 0.
VelorinDaemonInfo::VelorinDaemonInfo()
    : osType_(VelorinOS::OS_UNKNOWN), nodePort_(0), framePort_(0), versionMajor_(2020), versionMinor_(1),
      versionMaint_(0), versionBuild_(201), productVersionMajor_(0), productVersionMinor_(0),
      productVersionMaint_(0), productBuild_(0), update_(Velorin::CoTime::getTime()), maxFramePort_(0),
      maxNodePort_(0)
{
}

// Each default is put in place before its key is read, which relies on the stream's getters
// leaving the variable alone when the key is absent. The order of reading matters: several
// defaults come from values read earlier.
VelorinDaemonInfo::VelorinDaemonInfo(const rcAttrStream& stream)
    : osType_(VelorinOS::OS_UNKNOWN), nodePort_(0), framePort_(0), versionMajor_(0), versionMinor_(0),
      versionMaint_(0), versionBuild_(0), productVersionMajor_(0), productVersionMinor_(0),
      productVersionMaint_(0), productBuild_(0), update_(Velorin::CoTime::getTime()), maxFramePort_(0),
      maxNodePort_(0)
{
    std::string value;

    bool anyMetadata = false;
    // The first missing key ends the list: with IP0, IP1 and IP3 present, only two addresses are
    // read.
    for (unsigned i = 0; i < MAX_IPS; ++i) {
        if (!stream.getStringValue(indexedKey(StreamMetadataIP, i).c_str(), value))
            break;
        metadataIPs_[i] = value.c_str();
        anyMetadata = anyMetadata || !metadataIPs_[i].isEmpty();
    }

    // One variable serves both keys in turn: it first holds the legacy address, then the host
    // name. Without a "HostName" key the address therefore remains and becomes the host name, and
    // further down the display name too.
    std::string host;
    stream.getStringValue(StreamLegacyHouseIP, host);
    if (!anyMetadata)
        metadataIPs_[0] = host.c_str();
    stream.getStringValue(StreamHostname, host);
    hostName_ = host.c_str();

    bool anyData = false;
    for (unsigned i = 0; i < MAX_IPS; ++i) {
        if (!stream.getStringValue(indexedKey(StreamDataIP, i).c_str(), value))
            break;
        dataIPs_[i] = value.c_str();
        anyData = anyData || !dataIPs_[i].isEmpty();
    }
    // Must follow the metadata fallback above, so that a stream with only the legacy key fills
    // slot 0 of both lists.
    if (!anyData)
        dataIPs_[0] = metadataIPs_[0];

    // A server that sends no display name is shown under its host name.
    value = host;
    stream.getStringValue(StreamDisplayName, value);
    displayName_ = value.c_str();

    value = VelorinOS::OS_TYPE_UNKNOWN_STR();
    stream.getStringValue(StreamOSType, value);
    osType_ = VelorinOS::strToOsType(value.c_str());

    if (stream.getStringValue(StreamDatabase, value))
        database_ = value.c_str();

    stream.getIntValue(StreamNodePort, nodePort_);
    stream.getIntValue(StreamFramePort, framePort_);
    stream.getIntValue(StreamMajorVersion, versionMajor_);
    stream.getIntValue(StreamMinorVersion, versionMinor_);
    stream.getIntValue(StreamMaintVersion, versionMaint_);
    stream.getIntValue(StreamBuildVersion, versionBuild_);

    value = UNKNOWN_TEXT;
    stream.getStringValue(StreamProduct, value);
    product_ = value.c_str();
    value = UNKNOWN_TEXT;
    stream.getStringValue(StreamVendor, value);
    vendor_ = value.c_str();

    stream.getIntValue(StreamProductMajorVersion, productVersionMajor_);
    stream.getIntValue(StreamProductMinorVersion, productVersionMinor_);
    stream.getIntValue(StreamProductMaintVersion, productVersionMaint_);
    stream.getIntValue(StreamProductBuild, productBuild_);

    // The text is built from the three numbers when the server sends none, for example 4, 2 and 7
    // give "4.2.7". The numbers must therefore have been read before this point.
    if (stream.getStringValue(StreamProductVersionStr, value)) {
        productVersionStr_ = value.c_str();
    } else {
        char buffer[128];
        snprintf(buffer, sizeof buffer, "%d.%d.%d", productVersionMajor_, productVersionMinor_,
                 productVersionMaint_);
        productVersionStr_ = buffer;
    }

    // Needs the major version read above. For version 2 or lower, or when no version was sent, the
    // storage id stays empty and isSameServer() falls back to database, UUID and addresses.
    if (versionMajor_ > 2 && stream.getStringValue(StreamStorageId, value))
        storageId_ = value.c_str();
    if (stream.getStringValue(StreamHostUUID, value))
        hostUUID_ = value.c_str();
}

VelorinDaemonInfo::~VelorinDaemonInfo() {}

// Slots must be filled from 0 without gaps: with slot 1 empty, an address in slot 2 is stored but
// the matching loops and toAttrStream() stop before reaching it.
void VelorinDaemonInfo::setMetadataIP(unsigned index, const char* ip)
{
    if (index >= MAX_IPS) {
        CoMsgBuilder<false>(__FILE__, __LINE__, postWarning)(
            "Exceeding maximum number of IPs allowed, ignoring %s", ip ? ip : "");
        return;
    }
    metadataIPs_[index] = ip;
}

const char* VelorinDaemonInfo::getMetadataIP(unsigned index) const
{
    return index < MAX_IPS ? metadataIPs_[index].c_str() : "";
}

void VelorinDaemonInfo::setDataIP(unsigned index, const char* ip)
{
    if (index >= MAX_IPS) {
        CoMsgBuilder<false>(__FILE__, __LINE__, postWarning)(
            "Exceeding maximum number of IPs allowed, ignoring %s", ip ? ip : "");
        return;
    }
    dataIPs_[index] = ip;
}

const char* VelorinDaemonInfo::getDataIP(unsigned index) const
{
    return index < MAX_IPS ? dataIPs_[index].c_str() : "";
}

void VelorinDaemonInfo::resetIPs()
{
    // Clears every slot, not just the first: otherwise setting slot 0 again would bring the old
    // addresses behind it back into use.
    for (unsigned i = 0; i < MAX_IPS; ++i) {
        metadataIPs_[i].clear();
        dataIPs_[i].clear();
    }
}

void VelorinDaemonInfo::update()
{
    update_ = Velorin::CoTime::getTime();
}

// Without a metadata address the identity carries an empty one, and isSameServer() can then
// recognise it only by storage id.
VelorinServerId VelorinDaemonInfo::getServerId() const
{
    VelorinServerId id(database_.c_str(), getMetadataIP(0), nodePort_);
    id.setStorageId(storageId_.c_str());
    return id;
}

// Database "QUARN" with frame port 5000 gives the file name "msgq.vn.QUARN.5000". The name is put
// in unchecked and a path is returned even when the directory was refused, so ask
// canUseFrameMsgQ() before using it.
VelorinStr VelorinDaemonInfo::getFrameMsgQ() const
{
    char name[64];
    snprintf(name, sizeof name, ".%d", framePort_);
    VelorinStr file("msgq.vn.");
    file += database_;
    file += name;
    return Velorin::CoFilePath(socketDirectory().path.c_str(), file.c_str()).path();
}

bool VelorinDaemonInfo::canUseFrameMsgQ() const
{
    // The name is tested first, so a database name that cannot be used does not cause the
    // directory to be looked up or created. On Windows the result is always false.
    return isPlainName(database_.c_str()) && socketDirectory().usable;
}

// When the record has a host UUID and this machine's can be read, that comparison alone decides.
// Otherwise one foreign metadata address is enough for false, and a record without any metadata
// address counts as local.
bool VelorinDaemonInfo::isLocal() const
{
    if (!hostUUID_.isEmpty()) {
        std::string uuid;
        if (Velorin::CoNetworkLocal::getUUID(uuid))
            return hostUUID_ == uuid.c_str();
    }
    for (unsigned i = 0; i < MAX_IPS && !metadataIPs_[i].isEmpty(); ++i) {
        if (!VelorinOS::isLocalIP(metadataIPs_[i].c_str()))
            return false;
    }
    return true;
}

// The first kind of evidence that either side has settles the matter, so a storage id on one side
// only means different servers, even if all addresses agree. Ports are not compared.
bool VelorinDaemonInfo::isSameServer(const VelorinDaemonInfo& other) const
{
    if (!storageId_.isEmpty() || !other.storageId_.isEmpty())
        return storageId_ == other.storageId_;
    if (database_ != other.database_)
        return false;
    // Reached only with equal databases and no storage ids. As above, a UUID on one side only
    // means different servers.
    if (!hostUUID_.isEmpty() || !other.hostUUID_.isEmpty())
        return hostUUID_ == other.hostUUID_;
    // One common address is enough. The other record's metadata and data addresses are each tried
    // against both lists of this one, since isSameHost() searches both.
    for (unsigned i = 0; i < MAX_IPS && !other.metadataIPs_[i].isEmpty(); ++i) {
        if (isSameHost(other.metadataIPs_[i].c_str()))
            return true;
    }
    for (unsigned i = 0; i < MAX_IPS && !other.dataIPs_[i].isEmpty(); ++i) {
        if (isSameHost(other.dataIPs_[i].c_str()))
            return true;
    }
    return false;
}

// Port 0 and an empty database in the id act as wildcards, while a storage id in it decides alone:
// a record without one then does not match, whatever its address.
bool VelorinDaemonInfo::isSameServer(const VelorinServerId& id) const
{
    if (*id.getStorageId())
        return storageId_ == id.getStorageId();
    if (id.getPort() != 0 && id.getPort() != nodePort_)
        return false;
    if (*id.getDB() && database_ != id.getDB())
        return false;

    std::string host = id.getIPAddr();
    switch (Velorin::CoIoTcpDescriptor::getAddrType(host.c_str())) {
    case Velorin::CoIoTcpDescriptor::AT_IPV4:
        break;
    case Velorin::CoIoTcpDescriptor::AT_IPV6:
        host = bareIP(host.c_str());
        break;
    case Velorin::CoIoTcpDescriptor::AT_HOSTNAME: {
        // A name that cannot be resolved is kept as it is and compared as text with the stored
        // addresses.
        std::string ip;
        if (Velorin::CoIoTcpDescriptor::getIpAddrFromHostName(host.c_str(), ip))
            host = ip;
        break;
    }
    default:
        return false;
    }

    for (unsigned i = 0; i < MAX_IPS && !metadataIPs_[i].isEmpty(); ++i) {
        if (metadataIPs_[i] == host.c_str())
            return true;
    }
    for (unsigned i = 0; i < MAX_IPS && !dataIPs_[i].isEmpty(); ++i) {
        if (dataIPs_[i] == host.c_str())
            return true;
    }
    if (VelorinOS::isLoopBackIP(host.c_str()))
        return isLocal();
    return false;
}

// A text that starts with a letter is looked up as a host name and kept unchanged if the lookup
// fails; any other text is taken as an address. Null matches nothing.
bool VelorinDaemonInfo::isSameHost(const char* host) const
{
    if (!host)
        return false;
    std::string text = host;
    const unsigned char first = static_cast<unsigned char>(text.empty() ? '\0' : text[0]);
    if ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) {
        std::string ip;
        if (Velorin::CoIoTcpDescriptor::getIpAddrFromHostName(text.c_str(), ip))
            text = ip;
    } else {
        text = bareIP(text.c_str());
    }

    for (unsigned i = 0; i < MAX_IPS && !metadataIPs_[i].isEmpty(); ++i) {
        if (text == bareIP(metadataIPs_[i].c_str()))
            return true;
    }
    for (unsigned i = 0; i < MAX_IPS && !dataIPs_[i].isEmpty(); ++i) {
        if (text == bareIP(dataIPs_[i].c_str()))
            return true;
    }
    // Two different addresses of this machine still mean the same host, so an address of this
    // machine that is not listed matches when the record is local too.
    if (VelorinOS::isLocalIP(text.c_str()))
        return isLocal();
    return false;
}

// The maximum ports take part although toAttrStream() does not write them, so a record with such a
// port set differs from its own copy read back from a stream.
bool VelorinDaemonInfo::operator==(const VelorinDaemonInfo& other) const
{
    for (unsigned i = 0; i < MAX_IPS; ++i) {
        if (metadataIPs_[i] != other.metadataIPs_[i] || dataIPs_[i] != other.dataIPs_[i])
            return false;
    }
    return hostName_ == other.hostName_ && displayName_ == other.displayName_ && osType_ == other.osType_ &&
           database_ == other.database_ && nodePort_ == other.nodePort_ && framePort_ == other.framePort_ &&
           versionMajor_ == other.versionMajor_ && versionMinor_ == other.versionMinor_ &&
           versionMaint_ == other.versionMaint_ && versionBuild_ == other.versionBuild_ &&
           product_ == other.product_ && vendor_ == other.vendor_ &&
           productVersionMajor_ == other.productVersionMajor_ &&
           productVersionMinor_ == other.productVersionMinor_ &&
           productVersionMaint_ == other.productVersionMaint_ && productBuild_ == other.productBuild_ &&
           productVersionStr_ == other.productVersionStr_ && storageId_ == other.storageId_ &&
           hostUUID_ == other.hostUUID_ && maxFramePort_ == other.maxFramePort_ &&
           maxNodePort_ == other.maxNodePort_;
}

// Address lists are written up to the first empty slot, which is also where the reading
// constructor stops for want of a key. The refresh time is not sent: the receiver's record counts
// as refreshed when it is read.
rcAttrStream VelorinDaemonInfo::toAttrStream() const
{
    rcAttrStream stream;
    for (unsigned i = 0; i < MAX_IPS && !metadataIPs_[i].isEmpty(); ++i)
        stream.addStringValue(indexedKey(StreamMetadataIP, i).c_str(), metadataIPs_[i].c_str());
    for (unsigned i = 0; i < MAX_IPS && !dataIPs_[i].isEmpty(); ++i)
        stream.addStringValue(indexedKey(StreamDataIP, i).c_str(), dataIPs_[i].c_str());
    stream.addStringValue(StreamLegacyHouseIP, metadataIPs_[0].c_str());
    stream.addStringValue(StreamHostname, hostName_.c_str());
    stream.addStringValue(StreamDisplayName, displayName_.c_str());
    stream.addStringValue(StreamOSType, VelorinOS::OsTypeStr(osType_));
    stream.addStringValue(StreamDatabase, database_.c_str());
    stream.addIntValue(StreamNodePort, nodePort_);
    stream.addIntValue(StreamFramePort, framePort_);
    stream.addIntValue(StreamMajorVersion, versionMajor_);
    stream.addIntValue(StreamMinorVersion, versionMinor_);
    stream.addIntValue(StreamMaintVersion, versionMaint_);
    stream.addIntValue(StreamBuildVersion, versionBuild_);
    stream.addStringValue(StreamProduct, product_.c_str());
    stream.addStringValue(StreamVendor, vendor_.c_str());
    stream.addIntValue(StreamProductMajorVersion, productVersionMajor_);
    stream.addIntValue(StreamProductMinorVersion, productVersionMinor_);
    stream.addIntValue(StreamProductMaintVersion, productVersionMaint_);
    stream.addStringValue(StreamProductVersionStr, productVersionStr_.c_str());
    stream.addIntValue(StreamProductBuild, productBuild_);
    stream.addStringValue(StreamStorageId, storageId_.c_str());
    stream.addStringValue(StreamHostUUID, hostUUID_.c_str());
    return stream;
}

// Records with equal display name and database are equivalent in this order even when operator==
// tells them apart, so a container keyed by it would keep only one of them.
bool operator<(const VelorinDaemonInfo& a, const VelorinDaemonInfo& b)
{
    const int byName = strcmp(a.getDisplayName(), b.getDisplayName());
    if (byName != 0)
        return byName < 0;
    return strcmp(a.getDatabase(), b.getDatabase()) < 0;
}
