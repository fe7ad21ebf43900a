// velorin_set_tintara_path: writes the shared transform path of the
// colour-management product Tintara into the chosen QUARN servers, as the
// "XML" metadata stream of their node "/tintara". Servers are chosen by a
// name list (-h), all at once (-a) or one by one at a prompt; servers older
// than 2017.1 are skipped.
#include "VelorinClientAPI.h"
#include "VelorinGetopt.h"
#include "VelorinServerList.h"
#include "VelorinToolSplit.h"
#include "VelorinToolText.h"
#include "VelorinTypes.h"

#include "CoSignalHandler.h"
#include "CoTime.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

int usage(const char* program)
{
    printf("Usage: %s \n"
           "  [-p <path> Tintara shared transform path]\n"
           "  [-h \"<hosts>\" list of hosts on which to apply path (comma or space separated)]\n"
           "  [-a <all> apply to all servers (default=false)]\n"
           "  [-t <time in sec> Time to wait for replies (default = 0s)]\n"
           "  |-g <server IP>[:<port>]] Use specific server as network gateway]\n",
           program);
    return 1;
}

// Sleeps the given seconds in slices that fit a millisecond count.
void waitSeconds(int seconds)
{
    long long remainingMs = static_cast<long long>(seconds) * 1000;
    const long long slice = 3600LL * 1000;
    while (remainingMs > 0) {
        const long long now = remainingMs < slice ? remainingMs : slice;
        Velorin::CoTime::sleepMs(static_cast<int>(now));
        remainingMs -= now;
    }
}

// The first character of the reply line; the rest of the line is
// discarded. At the end of input (or on a read error) the error line is
// printed and the reply is empty.
char readReply()
{
    const int first = getchar();
    if (first == EOF) {
        // The end of input has no error number of its own.
        printf("Error parsing input: %s.\n", ferror(stdin) ? strerror(errno) : "end of input");
        return '\0';
    }
    int c = first;
    while (c != '\n' && c != EOF)
        c = getchar();
    return first == '\n' ? '\0' : static_cast<char>(first);
}

} // namespace

int main(int argc, char** argv)
{
    Velorin::CoSignalHandler_SIGPIPE ignorePipe(nullptr);

    const char* program = argc > 0 && argv[0] ? argv[0] : "velorin_set_tintara_path";
    int waitTime = 0;
    const char* gateway = nullptr;
    std::string path;
    bool all = false;
    std::set<std::string> hosts;

    int c;
    while ((c = VelorinTools::getopt(argc, argv, "t:g:p:h:a")) != -1) {
        const char* arg = VelorinTools::optarg;
        switch (c) {
        case 't':
            waitTime = VelorinTools::toInt(arg);
            if (waitTime < 0)
                return usage(program);
            break;
        case 'g':
            gateway = arg;
            break;
        case 'p':
            path = arg;
            break;
        case 'h':
            VelorinTools::addHostNames(arg, hosts);
            break;
        case 'a':
            all = true;
            break;
        default:
            return usage(program);
        }
    }
    if (path.empty()) {
        printf("Please specify a Tintara shared transform path with -p.\n");
        return usage(program);
    }
    if (all)
        hosts.clear();
    const std::string value = "<Tintara><SharedTransformPath>" + path + "</SharedTransformPath></Tintara>";

    VelorinClient client;
    if (!client.init()) {
        printf("Unable to initialize Velorin client API.\n");
        return 1;
    }

    std::string gatewayHost;
    int gatewayPort = 0;
    VelorinTools::splitGateway(gateway, gatewayHost, gatewayPort);
    VelorinServerList list("QUARN", gatewayHost.c_str(), gatewayPort);
    if (gatewayHost.empty())
        waitSeconds(waitTime);

    int count = 0;
    if (!list.getNumNodes(count)) {
        printf("Unable to acquire the server list: %s\n", list.lastError());
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        VelorinServerInfo info;
        if (!list.getNode(i, info)) {
            printf("Error processing node %d: %s.", i, list.lastError());
            return 1;
        }
        const std::string name = info.getDisplayName();
        const std::string shown = VelorinTools::printable(name.c_str());
        if (!hosts.empty() && !hosts.count(name))
            continue;
        const int major = info.getProductVersionMajor();
        const int minor = info.getProductVersionMinor();
        if (major < 2017 || (major == 2017 && minor < 1)) {
            printf("Skipping unsupported legacy server '%s' (version %d.%d)\n", shown.c_str(), major, minor);
            continue;
        }
        bool asked = false;
        if (!all && hosts.empty()) {
            printf("Apply path to server '%s'? (y/n/a) (default=n)\n", shown.c_str());
            fflush(stdout);
            asked = true;
            const char reply = readReply();
            if (reply == 'a' || reply == 'A')
                all = true;
            else if (reply != 'y' && reply != 'Y')
                continue;
        }
        VelorinServerHandle server(info.getId());
        VelorinNodeHandle node(server, "/tintara");
        if (!node.setMetaData("XML", value.c_str()))
            printf("Unable to set Tintara shared transform path on host '%s': %s\n", shown.c_str(),
                   node.lastError());
        else if (!asked)
            printf("Applied path to server '%s'\n", shown.c_str());
        fflush(stdout);
    }
    return 0;
}
