// velorin_ip_resolver: resolves one server identity through discovery, lists
// the server's addresses, tries a connection to each one the resolver
// offers and checks the local frame socket; with -l it repeats every second
// until interrupted. Every line goes through the logging facility.
#include "VelorinClientAPI.h"
#include "VelorinDaemonInfo.h"
#include "VelorinGetopt.h"
#include "VelorinMulticastClient.h"
#include "VelorinResolver.h"
#include "VelorinToolText.h"
#include "VelorinTypes.h"

#include "CoFilePath.h"
#include "CoIoMsgQDescriptor.h"
#include "CoIoTcpDescriptor.h"
#include "CoMsg.h"
#include "CoSignalHandler.h"
#include "CoTime.h"

#include <signal.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

const char* const s_module = "velorin/src/client/tools\\velorin_ip_resolver";

#define TOOL_USER Velorin::CoMsgBuilder<false>(s_module, __LINE__, Velorin::CoMsg::postUser)
#define TOOL_ERROR Velorin::CoMsgBuilder<false>(s_module, __LINE__, Velorin::CoMsg::postError)
#define TOOL_DEBUG Velorin::CoMsgBuilder<false>(s_module, __LINE__, Velorin::CoMsg::postDebug)

volatile sig_atomic_t s_stop = 0;

void onSignal(int)
{
    s_stop = 1;
}

int usage(const char* program)
{
    TOOL_USER("Usage: %s\n", program);
    TOOL_USER("  -H <IP address>\n");
    TOOL_USER("  -S <Storage ID>\n");
    TOOL_USER("  -l <loop>\n");
    TOOL_USER("  -h this message\n");
    TOOL_USER("\n");
    return 1;
}

// Clears the terminal before a pass of loop mode; output that is not a
// terminal gets nothing. On Windows the console is cleared through the
// console interface (its whole buffer blanked, the cursor home), never by
// starting a command.
void clearScreen()
{
#ifdef _WIN32
    if (!_isatty(_fileno(stdout)))
        return;
    fflush(stdout);
    HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(console, &info))
        return;
    const COORD home = {0, 0};
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    DWORD done = 0;
    FillConsoleOutputCharacterA(console, ' ', cells, home, &done);
    FillConsoleOutputAttribute(console, info.wAttributes, cells, home, &done);
    SetConsoleCursorPosition(console, home);
#else
    if (!isatty(STDOUT_FILENO))
        return;
    static const char clear[] = "\033[H\033[2J";
    fflush(stdout);
    ssize_t written = write(STDOUT_FILENO, clear, sizeof clear - 1);
    (void)written;
#endif
}

std::string shown(const char* text)
{
    return VelorinTools::printable(text);
}

// Tries a connection to every address of the type that the resolver offers.
void tryAddresses(VelorinMulticastClient* discovery, const VelorinDaemonInfo& description,
                  const VelorinResolver& resolver, VelorinResolver::Type type, int port)
{
    for (unsigned d = 0;; ++d) {
        const char* address = resolver.getIP(type, d);
        if (!address || !*address)
            break;
        const std::string ip = shown(address);
        TOOL_DEBUG("Connecting to %s:%d", ip.c_str(), port);
        Velorin::CoIoTcpDescriptor descriptor(address, port, 0, 0, 10);
        if (descriptor.lastError().empty()) {
            TOOL_USER(" %d: %s", static_cast<int>(d), ip.c_str());
            discovery->connectedTo(description.getServerId());
        } else {
            TOOL_DEBUG("%s", descriptor.lastError().c_str());
            VelorinResolver::flagInaccesibleIP(address);
        }
        descriptor.close();
    }
}

void listAddresses(const VelorinDaemonInfo& description, bool data)
{
    for (unsigned i = 0; i < VelorinDaemonInfo::MAX_IPS; ++i) {
        const char* address = data ? description.getDataIP(i) : description.getMetadataIP(i);
        if (!address || !*address)
            break;
        TOOL_USER(" %d: %s", static_cast<int>(i), shown(address).c_str());
    }
}

// One check; false when the server could not be resolved.
bool onePass(VelorinMulticastClient* discovery, const VelorinServerId& id, const char* host, const char* storageId,
             bool loop)
{
    if (loop)
        clearScreen();

    VelorinDaemonInfo description;
    if (!discovery->resolve(id, description)) {
        TOOL_ERROR("Could not resolve server info %s%c%s.", host, '/', storageId);
        return false;
    }
    TOOL_USER("Name: %s [%s]", shown(description.getDisplayName()).c_str(), shown(description.getDatabase()).c_str());
    TOOL_USER("Host: %s [%s]", shown(description.getHostName()).c_str(), shown(description.getHostUUID()).c_str());

    VelorinResolver resolver(description);
    TOOL_USER("Server Metadata IPs:");
    listAddresses(description, false);
    TOOL_USER("Client available Metadata IPs:");
    tryAddresses(discovery, description, resolver, VelorinResolver::METADATA, description.getNodePort());

    TOOL_USER("Server Data IPs:");
    listAddresses(description, true);
    TOOL_USER("Client available Data IPs:");
    const int dataPort = description.getFramePort() ? description.getFramePort() : 7550;
    tryAddresses(discovery, description, resolver, VelorinResolver::DATA, dataPort);

    try {
        const std::string path = description.getFrameMsgQ().c_str();
        if (description.isLocal() && Velorin::CoFilePath(path).exists()) {
            TOOL_DEBUG("Connecting to server '%s' / '%s' using '%s'", shown(description.getDisplayName()).c_str(),
                       shown(description.getStorageId()).c_str(), shown(path.c_str()).c_str());
            Velorin::CoIoMsgQDescriptor socket;
            if (socket.open(path))
                TOOL_USER("Client/server message queue: %s", shown(path.c_str()).c_str());
            socket.close();
        }
    } catch (const std::exception& e) {
        TOOL_ERROR("%s", e.what());
    }

    if (loop) {
        TOOL_USER("Last check at %s", Velorin::CoTime::getCurrentTimeStr().c_str());
        TOOL_USER("Press ctrl-C to abort");
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    setlocale(LC_CTYPE, "");

    const char* program = argc > 0 && argv[0] ? argv[0] : "velorin_ip_resolver";
    const char* host = "";
    const char* storageId = "";
    bool loop = false;
    int c;
    while ((c = VelorinTools::getopt(argc, argv, "H:S:lh")) != -1) {
        switch (c) {
        case 'H':
            host = VelorinTools::optarg;
            break;
        case 'S':
            storageId = VelorinTools::optarg;
            break;
        case 'l':
            loop = true;
            break;
        default:
            return usage(program);
        }
    }
    if (!*host && !*storageId)
        return usage(program);

    Velorin::CoSignalHandler onInterrupt(SIGINT, onSignal);
    Velorin::CoSignalHandler onTerminate(SIGTERM, onSignal);

    VelorinClient client;
    if (!client.init()) {
        TOOL_ERROR("Unable to initialize Velorin client API.");
        return 1;
    }

    VelorinServerId id(host);
    id.setStorageId(storageId);
    VelorinMulticastClient* discovery = VelorinMulticastClient::getInstance();

    do {
        onePass(discovery, id, host, storageId, loop);
        // Every pass of loop mode is followed by the pause, also one that
        // could not resolve the server, so that it never spins.
        if (loop && !s_stop)
            Velorin::CoTime::sleepMs(1000);
    } while (loop && !s_stop);
    return 0;
}
