// velorin_server_dump: one line per server that discovery (or a gateway
// server) reports, under a fixed header.
#include "VelorinClientAPI.h"
#include "VelorinGetopt.h"
#include "VelorinServerList.h"
#include "VelorinToolText.h"
#include "VelorinTypes.h"

#include "CoSignalHandler.h"
#include "CoTime.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int usage(const char* program)
{
    printf("Usage: %s \n"
           "  [-v] display protocol version\n"
           "  [-p] display Ports\n"
           "  [-U] display host UUIDs\n"
           "  [-t <time in sec> Time to wait for replies (default = 0s)\n"
           "  |-g <server IP>[:<port>]] Use specific server\n"
           "  [-d <database filter>] default = none\n",
           program);
    return 1;
}

// Sleeps the given seconds in slices that fit a millisecond count.
void waitSeconds(int seconds)
{
    // The product is formed in 64 bits because a large number of seconds times 1000 would overflow
    // an int. A wait of 5000 s is 5,000,000 ms and is slept as 3,600,000 and then 1,400,000. Zero
    // seconds skips the loop.
    long long remainingMs = static_cast<long long>(seconds) * 1000;
    const long long slice = 3600LL * 1000;
    while (remainingMs > 0) {
        const long long now = remainingMs < slice ? remainingMs : slice;
        Velorin::CoTime::sleepMs(static_cast<int>(now));
        remainingMs -= now;
    }
}

} // namespace

int main(int argc, char** argv)
{
    Velorin::CoSignalHandler_SIGPIPE ignorePipe(nullptr);

    const char* program = argc > 0 && argv[0] ? argv[0] : "velorin_server_dump";
    bool showVersion = false, showPort = false, showUUID = false;
    int waitTime = 0;
    const char* gateway = nullptr;
    const char* database = "";
    int c;
    while ((c = VelorinTools::getopt(argc, argv, "vt:g:d:pU")) != -1) {
        switch (c) {
        case 'v':
            showVersion = true;
            break;
        case 'p':
            showPort = true;
            break;
        case 'U':
            showUUID = true;
            break;
        case 't':
            // A negative time is refused here, so waitSeconds gets zero or more.
            waitTime = VelorinTools::toInt(VelorinTools::optarg);
            if (waitTime < 0)
                return usage(program);
            break;
        case 'g':
            gateway = VelorinTools::optarg;
            break;
        case 'd':
            database = VelorinTools::optarg;
            break;
        default:
            return usage(program);
        }
    }

    VelorinClient client;
    if (!client.init()) {
        printf("Unable to initialize Velorin client API.\n");
        return 1;
    }

    std::string gatewayHost;
    int gatewayPort = 0;
    VelorinTools::splitGateway(gateway, gatewayHost, gatewayPort);
    VelorinServerList list(database, gatewayHost.c_str(), gatewayPort);
    // The wait follows the construction of the list and precedes the first count, which gives
    // servers time to answer. With a gateway host there is no wait, and -t has no effect.
    if (gatewayHost.empty())
        waitSeconds(waitTime);

    int count = 0;
    if (!list.getNumNodes(count)) {
        printf("Unable to acquire the server list: %s\n", VelorinTools::printable(list.lastError()).c_str());
        return 1;
    }

    // Each width is that of its heading or one more than its content: a UUID in the usual
    // 36-character form gets one leading blank, and " Prot" is padded to 12. A hidden column has
    // width 0 and an empty string, so printf emits nothing for it.
    const int uuidWidth = showUUID ? 37 : 0;
    const int versionWidth = showVersion ? 12 : 0;
    printf("Velorin Servers                %s%-*s%s %-48s Plug-In\n", showPort ? "Port   " : "", uuidWidth,
           showUUID ? " Host UUID" : "", showVersion ? " Prot       " : "", "Storage ID");
    printf("%s\n", std::string(86, '-').c_str());

    for (int i = 0; i < count; ++i) {
        VelorinServerInfo info;
        // The first entry that cannot be read ends the dump with status 1; rows printed before it
        // stay on the screen.
        if (!list.getNode(i, info)) {
            printf("Error processing node %d: %s.", i, VelorinTools::printable(list.lastError()).c_str());
            return 1;
        }
        char version[16] = "";
        if (showVersion)
            snprintf(version, sizeof version, " v%d.%d.%d", info.getVersionMajor(), info.getVersionMinor(),
                     info.getVersionMaint());
        // The buffer stays empty unless -p was given. Port 7001 becomes "( 7001)", seven
        // characters like the "Port   " heading.
        char port[16] = "";
        if (showPort)
            snprintf(port, sizeof port, "(%5d)", info.getId().getPort());
        const std::string uuid = showUUID ? VelorinTools::printable(info.getHostUUID()) : std::string();
        // The printable form is kept because its length sets the padding below; measuring the raw
        // name could misalign the row.
        const std::string name = VelorinTools::printable(info.getDisplayName());
        std::string host;
        // The host name is shown only where it differs from the display name, so the same text
        // does not appear twice in a row.
        if (std::strcmp(info.getHostname(), info.getDisplayName()) != 0)
            host = VelorinTools::printable(info.getHostname());
        // Name, blank and right-aligned host share 31 columns: a name of 10 characters leaves a
        // field of 20 for the host. A name of 35 gives -5, which printf takes as left-aligned in 5
        // columns, so the rest of the row moves right. The temporary strings live until the call
        // ends, which keeps their c_str() pointers valid.
        printf("%s %*s%s%*s%-*s %-48s %s %s %s\n", name.c_str(), 30 - static_cast<int>(name.size()), host.c_str(),
               port, uuidWidth, uuid.c_str(), versionWidth, version,
               VelorinTools::printable(info.getStorageId()).c_str(), VelorinTools::printable(info.getVendor()).c_str(),
               VelorinTools::printable(info.getProduct()).c_str(),
               VelorinTools::printable(info.getProductVersionStr()).c_str());
    }
    return 0;
}
