// velorin_test_service: the loopback test service as a program, for scripts
// and tests that want it in a process of its own.
//
//   velorin_test_service [--port N] [--database NAME] [--storage-id ID]
//                        [--frame-port N] [--version A.B.C.D] [--lifetime SECONDS]
//                        [--product-version A.B.C] [--display-name NAME]
//                        [--translate FROM=TO]...
//
// It serves a node tree holding the nodes the server tools use ("/braskfs",
// "/jobs", "/tintara"); --translate adds a prefix to the translation table.
//
// It prints one line once it listens and then serves until SIGTERM or
// SIGINT, or until the lifetime (default 600 s) has passed:
//   velorin_test_service node_port=N frame_port=N database=NAME storage_id=ID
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
            "                            [--translate FROM=TO]...\n");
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

} // namespace

int main(int argc, char** argv)
{
    VelorinTest::TestService::Config config;
    int version[4] = {-1, -1, -1, -1};
    int lifetime = 600;
    int productVersion[3] = {-1, -1, -1};
    std::string displayName;
    std::vector<std::pair<std::string, std::string>> translations;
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
    printf("velorin_test_service node_port=%d frame_port=%d database=%s storage_id=%s\n", service.port(),
           service.framePort(), service.database().c_str(), service.storageId().c_str());
    fflush(stdout);

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
    while (!s_stop && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
}
