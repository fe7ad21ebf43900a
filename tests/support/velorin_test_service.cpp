// velorin_test_service: the loopback test service as a program, for scripts
// and tests that want it in a process of its own.
//
//   velorin_test_service [--port N] [--database NAME] [--storage-id ID]
//                        [--frame-port N] [--version A.B.C.D] [--lifetime SECONDS]
//                        [--product-version A.B.C] [--display-name NAME]
//                        [--translate FROM=TO]... [--frames] [--announce]
//                        [--notify-changes] [--log FILE] [--stop-on-eof]
//                        [--clip NAME]...
//
// --frames serves frames (TCP and the local socket); --announce answers
// discovery finds on 127.0.0.1 (the loopback link must carry multicast: run
// it in a network namespace) and announces the service once, and then
// lists in its "GetDaemonList" answer the servers it hears announce
// themselves (announcing itself again to each new one); with
// --notify-changes a "RenameNode" of a node sends a
// "NodeChanged" event to the node's subscribers. --log appends every
// request to FILE as it arrives: "node " and the node service's request
// line, or "frame " and the frame method, one a line. With --stop-on-eof it
// also ends when its standard input ends (the way a Windows parent stops
// it, having no SIGTERM to send).
//
// On Windows the frame service has no local socket and --announce needs
// the loopback to carry multicast as well.
//
// It serves a node tree holding the nodes the server tools use ("/braskfs",
// "/jobs", "/tintara"); --translate adds a prefix to the translation table;
// --clip adds a clip NAME under "/braskfs" (node id "/braskfs/NAME"): 64 x 48
// pixels, 24 bits RGB, three frames of the counter pattern (byte p is
// p % 251), served by the frame service.
//
// It serves frames on TCP at the frame port (a free one unless --frame-port
// names it), streams of the counter pattern among them. It prints one line
// once it listens and then serves until SIGTERM or SIGINT (or the end of its
// input, see above), or until the lifetime (default 600 s) has passed:
//   velorin_test_service node_port=N frame_port=N database=NAME storage_id=ID
#include "CoMsg.h"
#include "CoNetwork.h"
#include "DiscoveryResponder.h"
#include "VelorinFrameService.h"
#include "VelorinTestNodeTree.h"
#include "VelorinTestService.h"
#include "VelorinTestToolNodes.h"

#include <signal.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

volatile sig_atomic_t s_stop = 0;

void onSignal(int)
{
    s_stop = 1;
}

// Whether standard input has ended (polled, never blocks). What comes
// before the end is read and dropped.
bool inputEnded()
{
#ifdef _WIN32
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD available = 0;
    if (!::PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr))
        return ::GetLastError() == ERROR_BROKEN_PIPE;
    char buffer[256];
    DWORD got = 0;
    while (available > 0 && ::ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0)
        available = got < available ? available - got : 0;
    return false;
#else
    pollfd p{0, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
        if (!(p.revents & (POLLIN | POLLHUP)))
            return (p.revents & POLLNVAL) == 0;
        char buffer[256];
        if (::read(0, buffer, sizeof buffer) <= 0)
            return true;
    }
    return false;
#endif
}

int usage()
{
    fprintf(stderr,
            "usage: velorin_test_service [--port N] [--database NAME] [--storage-id ID]\n"
            "                            [--frame-port N] [--version A.B.C.D] [--lifetime SECONDS]\n"
            "                            [--product-version A.B.C] [--display-name NAME]\n"
            "                            [--translate FROM=TO]... [--frames] [--announce]\n"
            "                            [--notify-changes] [--log FILE] [--stop-on-eof]\n"
            "                            [--clip NAME]...\n");
    return 2;
}

bool toInt(const char* text, int& out)
{
    char* end = nullptr;
    const long long v = strtoll(text, &end, 10);
    if (!*text || *end || v < -1 || v > INT_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

// Appends the requests logged since the last call to the file.
class RequestLog
{
public:
    RequestLog(VelorinTest::TestService& service, FILE* file) : service_(service), file_(file) {}
    ~RequestLog() { fclose(file_); }

    void flush()
    {
        const std::vector<VelorinTest::TestService::Request> node = service_.requests();
        for (; node_ < node.size(); ++node_)
            fprintf(file_, "node %s", node[node_].line.c_str());
        if (service_.frames()) {
            const std::vector<VelorinTest::FrameService::Request> frame = service_.frames()->requests();
            for (; frame_ < frame.size(); ++frame_)
                fprintf(file_, "frame %s\n", frame[frame_].method.c_str());
        }
        fflush(file_);
    }

private:
    VelorinTest::TestService& service_;
    FILE* file_;
    size_t node_ = 0;
    size_t frame_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    // Standard output starts with the line of ports that scripts and tests
    // read: notices of the library's threads (such as the network monitor's
    // start) stay out of it unless KZ_MSG_LEVEL asks for them.
    Velorin::CoMsg::setDefaultFilterLevel(Velorin::CoMsg::LEVEL_WARN);
    VelorinTest::TestService::Config config;
    config.frames = true;
    int version[4] = {-1, -1, -1, -1};
    int lifetime = 600;
    int productVersion[3] = {-1, -1, -1};
    std::string displayName;
    std::vector<std::pair<std::string, std::string>> translations;
    std::vector<std::string> clips;
    bool announce = false;
    bool notifyChanges = false;
    bool stopOnEof = false;
    std::string logPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--frames") {
            config.frames = true;
            config.frameSocket = true;
            continue;
        }
        if (arg == "--announce") {
            announce = true;
            continue;
        }
        if (arg == "--notify-changes") {
            notifyChanges = true;
            continue;
        }
        if (arg == "--stop-on-eof") {
            stopOnEof = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage();
        const char* value = argv[++i];
        if (arg == "--port") {
            if (!toInt(value, config.port))
                return usage();
        } else if (arg == "--database") {
            config.database = value;
        } else if (arg == "--storage-id") {
            config.storageId = value;
        } else if (arg == "--frame-port") {
            if (!toInt(value, config.framePort))
                return usage();
        } else if (arg == "--version") {
            if (sscanf(value, "%d.%d.%d.%d", &version[0], &version[1], &version[2], &version[3]) != 4)
                return usage();
        } else if (arg == "--product-version") {
            if (sscanf(value, "%d.%d.%d", &productVersion[0], &productVersion[1], &productVersion[2]) != 3)
                return usage();
        } else if (arg == "--display-name") {
            displayName = value;
        } else if (arg == "--translate") {
            const char* equals = strchr(value, '=');
            if (!equals || equals == value)
                return usage();
            translations.emplace_back(std::string(value, equals), std::string(equals + 1));
        } else if (arg == "--clip") {
            if (!*value || strchr(value, '/'))
                return usage();
            clips.push_back(value);
        } else if (arg == "--log") {
            logPath = value;
        } else if (arg == "--lifetime") {
            if (!toInt(value, lifetime) || lifetime <= 0)
                return usage();
        } else {
            return usage();
        }
    }

#ifdef _WIN32
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);
#else
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
#endif

    // Calling back event monitors logs in, which names this host.
    Velorin::CoNetwork::Guard network;
    // The node tree outlives the service, whose thread calls it.
    std::unique_ptr<VelorinTest::NodeTree> tree;
    std::unique_ptr<VelorinTest::ToolNodes> toolNodes;
    VelorinTest::TestService service(config);
    if (!service.valid()) {
        fprintf(stderr, "velorin_test_service: cannot listen on port %d\n", config.port);
        return 1;
    }
    if (version[0] >= 0)
        service.setVersion(version[0], version[1], version[2], version[3]);
    if (productVersion[0] >= 0)
        service.setProductVersion(productVersion[0], productVersion[1], productVersion[2]);
    if (!displayName.empty())
        service.setDisplayName(displayName);
    service.setTranslations(translations);
    tree.reset(new VelorinTest::NodeTree(service));
    toolNodes.reset(new VelorinTest::ToolNodes(service, *tree));
    // Every frame of every clip: 64 x 48 pixels of 3 bytes, the counter
    // pattern.
    std::string frameBytes(64 * 48 * 3, '\0');
    for (size_t p = 0; p < frameBytes.size(); ++p)
        frameBytes[p] = VelorinTest::FrameService::streamByte(p);
    for (const std::string& name : clips) {
        VelorinTest::NodeTree::Format format;
        format.width = "64";
        format.height = "48";
        format.size = std::to_string(frameBytes.size());
        const std::string volume = VelorinTest::ToolNodes::volume();
        for (const std::string& frame : tree->addClip(volume, name, volume + "/" + name, format, 3)) {
            if (service.frames())
                service.frames()->putFrame(frame, frameBytes);
        }
    }
    printf("velorin_test_service node_port=%d frame_port=%d database=%s storage_id=%s\n", service.port(),
           service.framePort(), service.database().c_str(), service.storageId().c_str());
    fflush(stdout);

    // Used by the responder's thread, which ends before these go.
    std::unique_ptr<VelorinTest::HeardServers> heard;
    std::unique_ptr<VelorinTest::DiscoveryResponder> responder;
    if (announce) {
        const VelorinTest::ServiceDescription d = service.description();
        VelorinTest::DiscoveryDescription dd;
        dd.metadataIPs = d.metadataIPs;
        dd.dataIPs = d.dataIPs;
        dd.hostName = d.hostName;
        dd.displayName = d.displayName.empty() ? "Velorin Test Service" : d.displayName;
        dd.osType = d.osType;
        dd.database = service.database();
        dd.nodePort = service.port();
        dd.framePort = service.framePort();
        dd.versionMajor = d.version[0];
        dd.versionMinor = d.version[1];
        dd.versionMaint = d.version[2];
        dd.versionBuild = d.version[3];
        dd.storageId = service.storageId();
        dd.product = d.product;
        dd.vendor = d.vendor;
        dd.productMajor = d.productVersion[0];
        dd.productMinor = d.productVersion[1];
        dd.productMaint = d.productVersion[2];
        dd.productVersionStr = d.productVersionStr;
        dd.productBuild = d.productBuild;
        VelorinTest::DiscoveryResponder::Options o;
        o.interfaceAddress = "127.0.0.1";
        // As a server does, it lists the servers it has heard announce
        // themselves; a new one hears this one announce itself again.
        heard.reset(new VelorinTest::HeardServers(dd.text()));
        o.onDatagram = [&service, &heard](VelorinTest::DiscoveryResponder& r,
                                          const VelorinTest::DiscoveryDatagram& d) {
            const VelorinTest::HeardServers::Change change = heard->hear(d);
            if (change != VelorinTest::HeardServers::UNCHANGED)
                service.setListedServers(heard->descriptions());
            if (change == VelorinTest::HeardServers::ADDED)
                r.announce(VelorinTest::DISCOVER_SERVERS);
        };
        responder.reset(new VelorinTest::DiscoveryResponder(dd, o));
        if (!responder->ok()) {
            fprintf(stderr, "velorin_test_service: discovery: %s\n", responder->error().c_str());
            return 1;
        }
        responder->announce(VelorinTest::DISCOVER_SERVERS);
    }

    std::unique_ptr<RequestLog> log;
    if (!logPath.empty()) {
        FILE* f = fopen(logPath.c_str(), "a");
        if (!f) {
            fprintf(stderr, "velorin_test_service: cannot open %s\n", logPath.c_str());
            return 1;
        }
        log.reset(new RequestLog(service, f));
    }

    // Renames already turned into events.
    size_t handled[1] = {0};
    const char* const changes[1] = {"RenameNode"};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
    while (!s_stop && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(log ? 20 : 50));
        if (log)
            log->flush();
        if (stopOnEof && inputEnded())
            break;
        if (!notifyChanges)
            continue;
        for (int m = 0; m < 1; ++m) {
            const std::vector<std::string> lines = service.lines(changes[m]);
            for (; handled[m] < lines.size(); ++handled[m]) {
                // "sync 0 <method> Node <length> <id>...": the node id.
                const std::string& line = lines[handled[m]];
                const size_t at = line.find(" Node ");
                if (at == std::string::npos)
                    continue;
                char* rest = nullptr;
                const unsigned long length = strtoul(line.c_str() + at + 6, &rest, 10);
                if (!rest || *rest != ' ')
                    continue;
                const std::string id = line.substr(static_cast<size_t>(rest + 1 - line.c_str()), length);
                service.notifySubscribers(id, "NodeChanged", "");
            }
        }
    }
    return 0;
}
