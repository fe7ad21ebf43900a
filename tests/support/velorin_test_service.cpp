// velorin_test_service: the loopback test service as a program, for scripts
// and tests that want it in a process of its own.
//
//   velorin_test_service [--port N] [--database NAME] [--storage-id ID]
//                        [--frame-port N] [--version A.B.C.D] [--lifetime SECONDS]
//                        [--name DISPLAY-NAME] [--discovery ADDRESS]
//
// --discovery answers discovery finds on the group (joined on 127.0.0.1) and
// on ADDRESS (a loopback address of its own, so that finds sent there by
// unicast reach it); the description it announces is the one it serves.
//
// It prints one line once it listens and then serves until SIGTERM or
// SIGINT, or until the lifetime (default 600 s) has passed:
//   velorin_test_service node_port=N frame_port=N database=NAME storage_id=ID
#include "DiscoveryResponder.h"
#include "VelorinTestService.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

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
            "                            [--name DISPLAY-NAME] [--discovery ADDRESS]\n");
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

// The discovery side's copy of a served description.
VelorinTest::DiscoveryDescription announced(const VelorinTest::ServiceDescription& own)
{
    VelorinTest::DiscoveryDescription d;
    d.metadataIPs = own.metadataIPs;
    d.dataIPs = own.dataIPs;
    d.hostName = own.hostName;
    d.displayName = own.displayName;
    d.osType = own.osType;
    d.database = own.database;
    d.nodePort = own.nodePort;
    d.framePort = own.framePort;
    d.versionMajor = own.version[0];
    d.versionMinor = own.version[1];
    d.versionMaint = own.version[2];
    d.versionBuild = own.version[3];
    d.product = own.product;
    d.vendor = own.vendor;
    d.productMajor = own.productVersion[0];
    d.productMinor = own.productVersion[1];
    d.productMaint = own.productVersion[2];
    d.productBuild = own.productBuild;
    d.productVersionStr = own.productVersionStr;
    d.storageId = own.storageId;
    d.hostUUID = own.hostUUID;
    return d;
}

} // namespace

int main(int argc, char** argv)
{
    VelorinTest::TestService::Config config;
    int version[4] = {-1, -1, -1, -1};
    int lifetime = 600;
    std::string name;
    std::string discovery;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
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
        } else if (arg == "--name") {
            name = value;
        } else if (arg == "--discovery") {
            discovery = value;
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

    VelorinTest::TestService service(config);
    if (!service.valid()) {
        fprintf(stderr, "velorin_test_service: cannot listen on port %d\n", config.port);
        return 1;
    }
    if (version[0] >= 0)
        service.setVersion(version[0], version[1], version[2], version[3]);
    if (!name.empty()) {
        VelorinTest::ServiceDescription own = service.description();
        own.displayName = name;
        service.setDescription(own);
    }
    std::unique_ptr<VelorinTest::DiscoveryResponder> responder;
    if (!discovery.empty()) {
        VelorinTest::DiscoveryResponder::Options options;
        options.interfaceAddress = "127.0.0.1";
        options.unicastAddress = discovery;
        responder.reset(new VelorinTest::DiscoveryResponder(announced(service.description()), options));
        if (!responder->ok()) {
            fprintf(stderr, "velorin_test_service: no discovery on %s: %s\n", discovery.c_str(),
                    responder->error().c_str());
            return 1;
        }
    }
    printf("velorin_test_service node_port=%d frame_port=%d database=%s storage_id=%s\n", service.port(),
           service.framePort(), service.database().c_str(), service.storageId().c_str());
    fflush(stdout);

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
    while (!s_stop && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
}
