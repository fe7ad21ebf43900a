// Who this computer is on the network: its UUID and display name from the
// network configuration, its host name from the operating system, and the
// name other hosts give a directory that it exports over NFS ("/hosts/"
// followed by the host name and the local path). Nothing here throws.
#ifndef VELORIN_CO_NETWORK_LOCAL_H
#define VELORIN_CO_NETWORK_LOCAL_H

#include <string>

namespace Velorin {

class CoNetworkLocal {
public:
    // The configured host UUID; false (after an error message) when the
    // configuration cannot give one.
    static bool getUUID(std::string& uuid);
    // The configured display name, or the host name when none is
    // configured. Always true.
    static bool getDisplayName(std::string& displayName);
    // The host name. Always true.
    static bool getHostName(std::string& hostName);
    // Removes a leading "/hosts/<host>"; false when there is none.
    static bool removeHostPath(std::string& path);
    // Puts "/hosts/<this host>" in front of a path that lies inside a
    // directory listed in /etc/exports; false when it lies in none.
    static bool pathPrependHostForExportedDirectory(std::string& path);

private:
    CoNetworkLocal() = delete;
};

} // namespace Velorin

#endif
