// velorin_network_tool: walks every server reachable from the list that
// discovery (or a gateway server) reports, asking each one for its own list.
// A server that cannot be reached, or two reports that disagree about one
// server, are put to the user, who can have the wrong entries removed from
// every list by a multicast removal announcement.
#include "VelorinClientAPI.h"
#include "VelorinDaemonInfo.h"
#include "VelorinGetopt.h"
#include "VelorinMulticastProtocol.h"
#include "VelorinServerList.h"
#include "VelorinToolText.h"
#include "VelorinTypes.h"

#include "CoException.h"
#include "CoMulticast.h"
#include "CoSignalHandler.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <utility>

namespace {

const char* const s_module = "velorin/src/client/tools\\velorin_network_tool";

// Known servers by the text of their identity (byte-wise order).
typedef std::map<std::string, std::pair<VelorinServerId, VelorinServerInfo>> ServerTable;

// Characters of the last progress line, so that a shorter one can blank out
// the rest of it.
int s_progressWidth = 0;

int usage(const char* program)
{
    printf("Use self discovery to identify and contact all Velorin servers\n"
           "on the network. User can forcely remove dead servers from the\n"
           "list\n\n"
           "Usage: %s\n"
           " -g <gateway IP>  : Multicast/Unicast target ( default = broadcast )\n"
           " -h               : Display help\n",
           program);
    return 1;
}

std::string shown(const char* text)
{
    return VelorinTools::printable(text);
}

void blankRest(int printed)
{
    if (printed >= 0 && printed < s_progressWidth)
        printf("%*c", s_progressWidth - printed, ' ');
}

// Reads one answer line: the first 255 characters count, the rest of the
// line is read and dropped. False at the end of input with nothing read.
bool readAnswer(std::string& line)
{
    line.clear();
    int ch;
    bool any = false;
    while ((ch = getchar()) != EOF) {
        any = true;
        if (ch == '\n')
            return true;
        if (line.size() < 255)
            line.push_back(static_cast<char>(ch));
    }
    return any;
}

void broadcastRemoveServer(const VelorinServerId& id, const VelorinServerInfo& info)
{
    const VelorinDaemonInfo description = info.getDaemonInfo();
    printf("Broadcasting remove of %s:%s [%s/%s:%d]\n", shown(info.getDisplayName()).c_str(),
           shown(info.getDatabase()).c_str(), shown(id.getId()).c_str(), shown(id.getIPAddr()).c_str(), id.getPort());
    fflush(stdout);
    const std::string datagram =
        VelorinMulticastProtocol::create(VelorinMulticastProtocol::REQUEST_REMOVE_SERVER, description.toAttrStream());
    Velorin::CoMulticast socket(7555, "224.0.0.1", nullptr);
    socket.send(datagram.data(), datagram.size());
}

// The two reports disagree: the user picks the right one, or neither.
void resolveConflict(ServerTable& table, ServerTable::iterator stored, const VelorinServerId& id,
                     const VelorinServerInfo& info, VelorinServerList& list)
{
    const VelorinServerId& storedId = stored->second.first;
    const VelorinServerInfo& storedInfo = stored->second.second;
    int answer = -1;
    std::string line;
    for (;;) {
        printf("\nConflicting information for %s.\n( Server information receive from '%s:%d' )\n"
               " 1: %s [ %s:%d ]\n 2: %s [ %s:%d ]\n 0: None\nSelect Correct Info [0,1,2] > ",
               shown(id.getId()).c_str(), shown(list.getGatewayIpAddr()).c_str(), list.getGatewayPort(),
               shown(storedInfo.getDisplayName()).c_str(), shown(storedId.getIPAddr()).c_str(), storedId.getPort(),
               shown(info.getDisplayName()).c_str(), shown(id.getIPAddr()).c_str(), id.getPort());
        fflush(stdout);
        if (!readAnswer(line)) {
            // End of input: nothing is announced and the stored entry stays.
            printf("\n");
            return;
        }
        answer = VelorinTools::toInt(line.c_str());
        if (answer >= 0 && answer <= 2)
            break;
    }
    if (answer != 1) {
        broadcastRemoveServer(storedId, storedInfo);
        stored->second = std::make_pair(id, info);
    }
    if (answer != 2)
        broadcastRemoveServer(id, info);
    if (answer == 0)
        table.erase(stored);
}

void walkServerList(ServerTable& table, VelorinServerList& list)
{
    int count = 0;
    if (!list.getNumNodes(count))
        throw Velorin::CoException(list.lastError(), __LINE__, s_module);
    for (int i = 0; i < count; ++i) {
        VelorinServerInfo info;
        if (!list.getNode(i, info))
            throw Velorin::CoException(list.lastError(), __LINE__, s_module);
        const VelorinServerId id = info.getId();
        const std::string key = id.getId();
        ServerTable::iterator stored = table.find(key);
        if (stored == table.end()) {
            table.emplace(key, std::make_pair(id, info));
            const std::string name = shown(info.getDisplayName());
            const std::string database = shown(info.getDatabase());
            const std::string idText = shown(id.getId());
            const std::string ip = shown(id.getIPAddr());
            try {
                const int printed = printf("\rContacting %s:%s [%s/%s:%d]", name.c_str(), database.c_str(),
                                           idText.c_str(), ip.c_str(), id.getPort());
                blankRest(printed);
                s_progressWidth = printed;
                fflush(nullptr);
                VelorinServerList servers(nullptr, id.getIPAddr(), id.getPort());
                walkServerList(table, servers);
            } catch (const std::exception& e) {
                const int printed = printf("\r%s:%s [%s/%s:%d]: %s", name.c_str(), database.c_str(), idText.c_str(),
                                           ip.c_str(), id.getPort(), shown(e.what()).c_str());
                blankRest(printed);
                s_progressWidth = 0;
                printf("\n( Server information received from '%s:%d' )\nRemove from servers list? [Y/N] > ",
                       shown(list.getGatewayIpAddr()).c_str(), list.getGatewayPort());
                fflush(stdout);
                std::string line;
                if (!readAnswer(line))
                    printf("\n");  // end of input: the server is kept
                else if (line[0] == 'y' || line[0] == 'Y')
                    broadcastRemoveServer(id, info);
            }
            continue;
        }
        const VelorinServerId& storedId = stored->second.first;
        const VelorinServerInfo& storedInfo = stored->second.second;
        const bool agree = std::strcmp(storedInfo.getDisplayName(), info.getDisplayName()) == 0 &&
                           std::strcmp(storedId.getIPAddr(), id.getIPAddr()) == 0 && storedId.getPort() == id.getPort();
        if (!agree)
            resolveConflict(table, stored, id, info, list);
    }
}

} // namespace

int main(int argc, char** argv)
{
    Velorin::CoSignalHandler_SIGPIPE ignorePipe(nullptr);

    const char* program = argc > 0 && argv[0] ? argv[0] : "velorin_network_tool";
    const char* gateway = nullptr;
    int c;
    while ((c = VelorinTools::getopt(argc, argv, "g:h")) != -1) {
        if (c == 'g')
            gateway = VelorinTools::optarg;
        else
            return usage(program);
    }

    VelorinClient client;
    if (!client.init()) {
        printf("Unable to initialize Velorin client API.\n");
        return 1;
    }

    int status = 0;
    ServerTable table;
    std::string gatewayHost;
    int gatewayPort = 0;
    VelorinTools::splitGateway(gateway, gatewayHost, gatewayPort);
    VelorinServerList top(nullptr, gatewayHost.c_str(), gatewayPort);
    try {
        walkServerList(table, top);
        int count = 0;
        if (top.getNumNodes(count))
            printf("\n%d server%s on the network.", count, count > 1 ? "s" : "");
        else
            printf("\nCould not retrieve number of servers: %s", shown(top.lastError()).c_str());
    } catch (const std::exception& e) {
        printf("%s\n", shown(e.what()).c_str());
        status = 1;
    }
    printf("\n");
    table.clear();
    return status;
}
