/*
 * Answers questions about the local host from three sources: the network configuration, the
 * operating system's host name and the exports file. The display name falls back from the first
 * source to the second. The two path functions edit their argument in place and leave it untouched
 * when they return false. The exports file is read again on each call, so an edit to it takes
 * effect without a restart.
 */
#include "CoNetworkLocal.h"

#include "CoMsg.h"
#include "CoNetwork.h"
#include "CoNetworkConfig.h"
#include "CoNetworkUtil.h"
#include "macros.h"

#include <climits>
#include <fstream>
#include "CoSocketCompat.h"
#include <vector>

namespace Velorin {

namespace {

const char* const HOSTS_PREFIX = "/hosts/";
const char* const EXPORTS_FILE = "/etc/exports";

#ifndef HOST_NAME_MAX
#define HOST_NAME_MAX 255
#endif

std::string getComputerName()
{
    KZ_ASSERT(CoNetwork::isInitialized());
    char name[128];
    if (::gethostname(name, sizeof(name)) != 0) {
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)(
            "Could not retrieve host name: %s", CoNetworkUtil::strerror(CoNetworkUtil::ERROR_LAST).c_str());
        // This fallback is why the callers can return true without checking anything.
        return "localhost";
    }
    // A name that fills the buffer may come back without a terminator.
    name[sizeof(name) - 1] = '\0';
    return name;
}

// The directories listed in the exports file: in each line that is not a
// comment, the text from the first '/' up to the next tab or space.
std::vector<std::string> exportedDirectories()
{
    std::vector<std::string> directories;
    std::ifstream exports(EXPORTS_FILE);
    std::string line;
    while (std::getline(exports, line)) {
        // Leading blanks are skipped first, so an indented '#' still marks a comment.
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        const size_t slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const size_t end = line.find_first_of(" \t", slash);
        if (end == std::string::npos)
            continue;
        // The line "/srv/data *(rw)" gives "/srv/data".
        directories.push_back(line.substr(slash, end - slash));
    }
    return directories;
}

} // namespace

bool CoNetworkLocal::getUUID(std::string& uuid)
{
    CoNetworkConfig& config = CoNetworkConfig::getInstance();
    if (!config.getUUID(uuid)) {
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)("%s", config.lastError().c_str());
        return false;
    }
    return true;
}

bool CoNetworkLocal::getDisplayName(std::string& displayName)
{
    std::string configured;
    // An empty configured name counts as none.
    if (CoNetworkConfig::getInstance().getDisplayName(configured) && !configured.empty()) {
        displayName = configured;
        return true;
    }
    displayName = getComputerName();
    return true;
}

bool CoNetworkLocal::getHostName(std::string& hostName)
{
    hostName = getComputerName();
    return true;
}

bool CoNetworkLocal::removeHostPath(std::string& path)
{
    // With "/hosts/alpha/srv" the prefix is 7 characters long, the search starts at index 8 and
    // finds the slash at 12, and "/srv" remains. A bare "/hosts/alpha" has no such slash and is
    // refused.
    const std::string prefix(HOSTS_PREFIX);
    if (path.compare(0, prefix.size(), prefix) != 0)
        return false;
    // The host name has at least one character.
    const size_t slash = path.find('/', prefix.size() + 1);
    if (slash == std::string::npos)
        return false;
    path.erase(0, slash);
    return true;
}

bool CoNetworkLocal::pathPrependHostForExportedDirectory(std::string& path)
{
    const std::vector<std::string> directories = exportedDirectories();
    if (directories.empty())
        return false;
    // Tries each leading part that ends before a slash, shortest first: "/srv/data/a" gives
    // "/srv", then "/srv/data". Comparing whole parts keeps "/srv/data2/a" from matching an
    // exported "/srv/data".
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        for (const std::string& directory : directories) {
            if (prefix != directory)
                continue;
            char host[HOST_NAME_MAX + 1];
            if (::gethostname(host, sizeof(host)) != 0) {
                CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)(
                    "Could not retrieve host name: %s",
                    CoNetworkUtil::strerror(CoNetworkUtil::ERROR_LAST).c_str());
                // No "localhost" fallback here: the result is meant for other hosts, where that
                // name would point to themselves.
                return false;
            }
            host[sizeof(host) - 1] = '\0';
            path.insert(0, std::string(HOSTS_PREFIX) + host);
            return true;
        }
    }
    return false;
}

} // namespace Velorin
