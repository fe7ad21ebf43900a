// velorin_remove_server: announces the removal of one server, given by its
// address and database, as servers do when they shut down. A server that is
// still alive announces itself again.
#include "VelorinDaemonInfo.h"
#include "VelorinGetopt.h"
#include "VelorinMulticastProtocol.h"

#include "CoMulticast.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

// The return value of 1 lets main print the help and end with a failing status in one statement.
// -h takes this way too, through the default case of the switch.
int usage(const char* program)
{
    printf("Broadcast a remove server multicast message alike what servers do\n");
    printf("when shutting down. This can be used to remove lingering dead servers.\n");
    printf("\nIf the server is still alive, it will broadcast notification to\n");
    printf("add itself back on lists.\n");
    printf("\nUsage: %s\n", program);
    printf("  -i <IP address>\n");
    printf("  -d <database/server type>\n");
    printf("  -h this message\n");
    printf("\n");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const char* program = argc > 0 && argv[0] ? argv[0] : "velorin_remove_server";
    // Empty strings instead of null let the check after the loop read the first character even
    // when an option was not given, so -i "" counts as missing too.
    const char* address = "";
    const char* database = "";
    int c;
    while ((c = VelorinTools::getopt(argc, argv, "hi:d:")) != -1) {
        switch (c) {
        case 'i':
            address = VelorinTools::optarg;
            break;
        case 'd':
            database = VelorinTools::optarg;
            break;
        default:
            return usage(program);
        }
    }
    if (!*address || !*database)
        return usage(program);

    try {
        VelorinDaemonInfo description;
        description.setMetadataIP(0, address);
        description.setDatabase(database);
        // The datagram is complete before the socket is opened, so an exception while building it
        // means that nothing was sent.
        const std::string datagram = VelorinMulticastProtocol::create(VelorinMulticastProtocol::REQUEST_REMOVE_SERVER,
                                                                      description.toAttrStream());
        Velorin::CoMulticast socket(7555, "224.0.0.1", nullptr);
        socket.send(datagram.data(), datagram.size());
    } catch (const std::exception& e) {
        printf("Could not multicast shutdown: %s\n", e.what());
        return 1;
    }
    // Success means only that sending did not throw; no answer is awaited.
    return 0;
}
