// velorin_test_service: the loopback test service as a program, for scripts
// and tests that want it in a process of its own.
//
//   velorin_test_service [--port N] [--database NAME] [--storage-id ID]
//                        [--frame-port N] [--version A.B.C.D] [--lifetime SECONDS]
//                        [--product-version A.B.C] [--display-name NAME]
//                        [--translate FROM=TO]...
//                        [--frames] [--discovery] [--log FILE]
//
// --frames serves frames on TCP (the frame port printed); --discovery
// answers discovery finds on 127.0.0.1 with this service's description;
// --log appends every request as it arrives to FILE: "node " and the node
// service's request line, or "frame " and the frame method, one a line.
//
// It serves a node tree holding the nodes the server tools use ("/braskfs",
// "/jobs", "/tintara"); --translate adds a prefix to the translation table.
//
// It prints one line once it listens and then serves until SIGTERM or
// SIGINT, or until the lifetime (default 600 s) has passed:
//   velorin_test_service node_port=N frame_port=N database=NAME storage_id=ID
#include "DiscoveryResponder.h"
#include "VelorinTestNodeTree.h"
#include "VelorinTestService.h"
#include "VelorinTestToolNodes.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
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

int usage()
{
    fprintf(stderr,
            "usage: velorin_test_service [--port N] [--database NAME] [--storage-id ID]\n"
            "                            [--frame-port N] [--version A.B.C.D] [--lifetime SECONDS]\n"
            "                            [--product-version A.B.C] [--display-name NAME]\n"
            "                            [--translate FROM=TO]...\n"
            "                            [--frames] [--discovery] [--log FILE]\n");
    return 2;
}

bool toInt(const char* text, int& out)
{
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    if (!*text || *end || v < -1 || v > 65535 * 100000L)
        return false;
    out = static_cast<int>(v);
    return true;
}

// Appends the requests logged since the last call to the file.
class RequestLog
{
public:
    RequestLog(VelorinTest::TestService& service, FILE* file) : service_(service), file_(file) {}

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
    VelorinTest::TestService::Config config;
    int version[4] = {-1, -1, -1, -1};
    int lifetime = 600;
    int productVersion[3] = {-1, -1, -1};
    std::string displayName;
    std::vector<std::pair<std::string, std::string>> translations;
    bool discovery = false;
    std::string logPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--frames") {
            config.frames = true;
            continue;
        }
        if (arg == "--discovery") {
            discovery = true;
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
        } else if (arg == "--log") {
            logPath = value;
        } else if (arg == "--lifetime") {
            if (!toInt(value, lifetime) || lifetime <= 0)
                return usage();
        } else {
            return usage();
        }
    }

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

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

    std::unique_ptr<VelorinTest::DiscoveryResponder> responder;
    if (discovery) {
        VelorinTest::DiscoveryDescription d;
        d.metadataIPs = {"127.0.0.1"};
        d.dataIPs = {"127.0.0.1"};
        d.hostName = "localhost";
        d.displayName = service.description().displayName;
        d.database = service.database();
        d.nodePort = service.port();
        d.framePort = service.framePort();
        d.storageId = service.storageId();
        VelorinTest::DiscoveryResponder::Options options;
        options.interfaceAddress = "127.0.0.1";
        responder.reset(new VelorinTest::DiscoveryResponder(d, options));
        if (!responder->ok()) {
            fprintf(stderr, "velorin_test_service: no discovery: %s\n", responder->error().c_str());
            return 1;
        }
    }
    FILE* logFile = nullptr;
    if (!logPath.empty() && !(logFile = fopen(logPath.c_str(), "a"))) {
        fprintf(stderr, "velorin_test_service: cannot open %s\n", logPath.c_str());
        return 1;
    }
    std::unique_ptr<RequestLog> log(logFile ? new RequestLog(service, logFile) : nullptr);

    printf("velorin_test_service node_port=%d frame_port=%d database=%s storage_id=%s\n", service.port(),
           service.framePort(), service.database().c_str(), service.storageId().c_str());
    fflush(stdout);

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
    while (!s_stop && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (log)
            log->flush();
    }
    if (logFile)
        fclose(logFile);
    return 0;
}
