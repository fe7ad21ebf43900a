// End to end through the installed public headers: start the library, find
// the test service by discovery (its database is the argument), build a
// project / library / clip tree, write frames and read them back, receive a
// node event for a rename, tear the tree down and stop the library.
// Exit status 0 when every step worked; each failure is printed.
#include <VelorinClientAPI.h>
#include <VelorinServerList.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Holds CHECK failures alone. A REQUIRE failure travels as a false return instead, so main() has
// to look at both.
int s_failures = 0;

// Counts the failure and goes on, for results that the later steps do not build on. The do/while
// (0) makes the macro a single statement, so it can stand under an if without braces, and #cond
// prints the condition as it was written.
#define CHECK(cond, what)                                                              \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            fprintf(stderr, "FAILED at line %d: %s (%s)\n", __LINE__, what, #cond);     \
            ++s_failures;                                                              \
        }                                                                              \
    } while (0)
// Leaves the enclosing function with false and does not touch s_failures, so it fits only
// functions that can return false, such as findServer() and run(). It is for steps whose result
// the following ones need.
#define REQUIRE(cond, what)                                                            \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            fprintf(stderr, "FAILED at line %d: %s (%s)\n", __LINE__, what, #cond);     \
            return false;                                                              \
        }                                                                              \
    } while (0)

class Events : public VelorinNodeEvent::Handler {
public:
    void operator()(const VelorinNodeEvent& event) override
    {
        // Other event types are not counted, so they cannot end the wait for the rename in run().
        if (event.getType() == "NodeChanged")
            ++changes;
        last = event.getNodeId().id();
    }
    // Atomic because run() polls it while the handler may be adding to it on another thread.
    std::atomic<int> changes{0};
    std::string last;
};

// Gives each frame a pattern that can be recomputed for the comparison, so no copy of the written
// frames is kept. With seed 1, byte 0 is 17, byte 1 is 48 and byte 8 is 265 & 0xff = 9. Seeds 0 to
// 11 start with different bytes, so a frame returned for the wrong index is noticed.
std::string frameBytes(size_t size, int seed)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed) * 17) & 0xff);
    return s;
}

// Polls the list until it has an entry or 20 seconds have passed, and takes entry 0 if there are
// several. The steady clock keeps the limit right when the system time is changed. id is set only
// when true is returned.
bool findServer(const char* database, VelorinServerId& id)
{
    VelorinServerList list(database);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        int count = 0;
        // A failed query and an empty list are treated alike: refresh, pause, try again. Once an
        // entry exists, a failing getNode() ends the search at once.
        if (list.getNumNodes(count) && count > 0) {
            VelorinServerInfo info;
            REQUIRE(list.getNode(0, info), list.lastError());
            id = info.getId();
            printf("found %s (%s) by discovery\n", info.getDisplayName(), id.getId());
            return true;
        }
        list.refresh();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    fprintf(stderr, "FAILED: no server of database %s was discovered\n", database);
    return false;
}

bool run(const char* database)
{
    VelorinServerId id;
    if (!findServer(database, id))
        return false;
    VelorinServerHandle server(id);
    REQUIRE(server.ping(5000), server.lastError());

    VelorinNodeHandle root;
    REQUIRE(server.getRootNode(root), server.lastError());
    VelorinNodeHandle project, library, clip;
    REQUIRE(root.createNode("E2E Project", "PROJECT", project), server.lastError());
    REQUIRE(project.createNode("E2E Library", "LIBRARY", library), server.lastError());
    // 320 * 240 * 3 = 230400 bytes. The clip format, the written frames and the read buffer all
    // take this one value, so they stay in step.
    const size_t frameSize = 320 * 240 * 3;
    const VelorinClipFormat format(320, 240, 24, 3, frameSize, 25.0f, 1.0f,
                                   VelorinClipFormat::SCAN_FORMAT_PROGRESSIVE, VelorinClipFormat::FORMAT_RGB(),
                                   "", "");
    REQUIRE(library.createClipNode("E2E Clip", format, "CLIP", clip), server.lastError());

    // The tree is found again by its display names.
    VelorinNodeHandle found;
    REQUIRE(VelorinResolveDisplayPath(server, "/E2E Project/E2E Library/E2E Clip", found), server.lastError());
    CHECK(strcmp(found.getNodeId().id(), clip.getNodeId().id()) == 0, "display path resolves to the clip");

    // Frames: written, then read forward with read-aheads and compared.
    const int numFrames = 12;
    REQUIRE(clip.setNumFrames(numFrames), server.lastError());
    int n = 0;
    REQUIRE(clip.getNumFrames(n), server.lastError());
    CHECK(n == numFrames, "frame count");
    for (int i = 0; i < numFrames; ++i) {
        const std::string bytes = frameBytes(frameSize, i);
        REQUIRE(clip.writeFrame(i, bytes.data(), bytes.size()), server.lastError());
    }
    std::vector<char> buffer(frameSize);
    for (int i = 0; i < numFrames; ++i) {
        REQUIRE(clip.readFrame(i, buffer.data(), buffer.size(), false), server.lastError());
        CHECK(std::string(buffer.data(), buffer.size()) == frameBytes(frameSize, i), "frame read back");
    }

    // A node event for a change of the clip.
    Events events;
    // Registered before the rename, since an event sent earlier than the registration could be
    // missed.
    REQUIRE(server.registerEventHandler(clip.getNodeId(), &events, nullptr, nullptr), server.lastError());
    REQUIRE(clip.renameNode("E2E Clip renamed"), server.lastError());
    // Waits at most 100 * 50 ms = 5 seconds and stops at the first counted change.
    for (int i = 0; i < 100 && events.changes == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CHECK(events.changes >= 1, "node event for the rename received");
    // The handler was registered by the address of a local object, so it is withdrawn here while
    // that object still exists.
    REQUIRE(server.unregisterEventHandler(clip.getNodeId(), &events), server.lastError());
    VelorinStr name;
    REQUIRE(clip.getDisplayName(name), server.lastError());
    CHECK(name == "E2E Clip renamed", "renamed display name");

    // Tear down.
    REQUIRE(clip.destroyNode(), server.lastError());
    // Children go before their parents, the reverse of the order of creation.
    REQUIRE(library.destroyNode(), server.lastError());
    REQUIRE(project.destroyNode(), server.lastError());
    VelorinNodeHandle gone;
    CHECK(!VelorinFindChild(root, "E2E Project", gone) ||
              !VelorinResolveDisplayPath(server, "/E2E Project", gone),
          "project gone");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: velorin_e2e <database>\n");
        return 2;
    }
    if (!VelorinClientInit()) {
        fprintf(stderr, "Unable to initialize\n");
        return 1;
    }
    const bool ok = run(argv[1]);
    // run() has returned by now, so its handles are already destroyed when the library stops.
    VelorinClientUninit();
    if (!ok || s_failures) {
        fprintf(stderr, "velorin_e2e: FAILED\n");
        return 1;
    }
    printf("velorin_e2e: passed\n");
    return 0;
}
