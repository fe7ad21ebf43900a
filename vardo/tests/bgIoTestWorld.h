// A render-queue manager and clip servers for runs of velorin_bg_io_tool:
// the loopback test service inside a network namespace of the test's own,
// with its node tree, a "/jobs" node taking "JOB" children, clip nodes with
// chosen formats, names and frame-id texts, a discovery responder that
// answers for it on the namespace's loopback, and faults per metadata
// stream. The tool runs as a child process inside the namespace.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../../common/src/base/tcp/tests/netNamespace.h"
#include "DiscoveryResponder.h"
#include "VelorinTestNodeTree.h"
#include "VelorinTestService.h"
#include "rcAttrStream.h"
#include "rcParamText.h"

namespace BgIoTest {

// The defaults stand for a run that never started: when the pipe cannot be made, run() returns
// them unchanged. After a timeout the exit code stays -1, but the output read up to then is kept.
struct ToolRun {
    int exitCode = -1;   // -1: did not exit normally (or was killed)
    std::string output;  // standard output and error
};

// The build directory, where the tool sits beside the test programs.
inline std::string buildDir()
{
    // readlink() writes no terminator, so the length it returns builds the string. On failure the
    // string stays empty, rfind() gives npos and the result is empty, which makes toolPath()
    // "/velorin_bg_io_tool".
    char exe[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    return dir.substr(0, dir.rfind('/'));
}

inline std::string toolPath()
{
    return buildDir() + "/velorin_bg_io_tool";
}

// The method of a logged request line ("sync 0 <method> ...").
inline std::string methodOf(const std::string& line)
{
    // For "sync 0 SetMetaData x" the two spaces are at 4 and 6 and the next one at 18, so the 11
    // characters from 7 on are returned. A line without a second space gives an empty string.
    const size_t a = line.find(' ');
    const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b == std::string::npos)
        return std::string();
    const size_t c = line.find_first_of(" \n", b + 1);
    return line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
}

// Check ok() before anything else: service(), tree() and the methods built on them dereference
// pointers that stay null when the setup stopped early. The test's thread and the service's thread
// both reach this object, and mutex_ guards what they share.
class World {
public:
    struct MetaWrite {
        std::string node, stream, text;
    };

    // database: the service's database (empty: a unique one).
    explicit World(const std::string& database = std::string())
    {
        if (!ns_.ok() || !ns_.ip("link set lo multicast on") || !ns_.ip("route add 224.0.0.0/4 dev lo"))
            return;
        // A socket belongs to the network namespace it is created in, so the service and the
        // responder are both constructed inside this call.
        ns_.run([&] {
            VelorinTest::TestService::Config config;
            config.database = database;
            service_.reset(new VelorinTest::TestService(config));
            // This leaves the lambda and not the constructor; the ok_ assignment below still runs
            // and finds the invalid service.
            if (!service_->valid())
                return;
            // Served here, ahead of the node tree's own.
            service_->addMethod("SetMetaData", [this](const std::string& v, std::string& reply, std::string& error) {
                return setMetaData(v, reply, error);
            });
            service_->addMethod("GetFramesEx", [this](const std::string& v, std::string& reply, std::string& error) {
                return getFramesEx(v, reply, error);
            });
            tree_.reset(new VelorinTest::NodeTree(*service_));
            tree_->addNode(VelorinTest::NodeTree::rootId(), "jobs", 0, "FOLDER", "/jobs");

            // The responder announces the ports, database and storage id of the running service,
            // so it can be described only once the service is valid.
            VelorinTest::DiscoveryDescription d;
            d.metadataIPs = {"127.0.0.1"};
            d.dataIPs = {"127.0.0.1"};
            d.hostName = "localhost";
            d.database = service_->database();
            d.nodePort = service_->port();
            d.framePort = service_->framePort();
            d.storageId = service_->storageId();
            VelorinTest::DiscoveryResponder::Options o;
            o.interfaceAddress = "127.0.0.1";
            responder_.reset(new VelorinTest::DiscoveryResponder(d, o));
        });
        ok_ = service_ && service_->valid() && responder_ && responder_->ok();
    }

    ~World()
    {
        // The service first: its thread serves the tree and this object's
        // own methods until it is joined.
        service_.reset();
        tree_.reset();
        responder_.reset();
    }

    bool ok() const { return ok_; }
    VelorinTest::TestService& service() { return *service_; }
    VelorinTest::NodeTree& tree() { return *tree_; }
    std::string id() const { return service_->idText(); }

    // A clip node under the root; its frames are the given id texts.
    std::string addClip(const std::string& name, const VelorinTest::NodeTree::Format& format,
                        const std::vector<std::string>& frames)
    {
        // The id returned by addNode() is the key under which getFramesEx() later finds the
        // frames. The lock is taken after the tree calls and covers just the map.
        const std::string node = tree_->addNode(VelorinTest::NodeTree::rootId(), name, 1, "CLIP");
        tree_->setFormat(node, format);
        std::lock_guard<std::mutex> lock(mutex_);
        frames_[node] = frames;
        return node;
    }

    // "SetMetaData" of that stream answers an error.
    void failStream(const std::string& stream, const std::string& text)
    {
        // The fault lasts until clearStreamFaults(); a second call for the same stream replaces
        // the text.
        std::lock_guard<std::mutex> lock(mutex_);
        streamFaults_[stream] = text;
    }

    void clearStreamFaults()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        streamFaults_.clear();
    }

    std::vector<MetaWrite> writes() const
    {
        // The copy is made under the lock, so the caller can walk it while the service's thread
        // appends further writes.
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }

    // The methods of the logged requests, in order.
    std::vector<std::string> methods() const
    {
        std::vector<std::string> out;
        for (const VelorinTest::TestService::Request& r : service_->requests())
            out.push_back(methodOf(r.line));
        return out;
    }

    std::vector<std::string> jobs() const { return tree_->node("/jobs").children; }

    // Runs the tool in the namespace with these arguments and extra
    // environment ("NAME=value"); killed after timeoutSec.
    ToolRun run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                int timeoutSec = 60) const
    {
        ToolRun result;
        const std::string tool = toolPath();
        // argvText owns the characters and argv merely points into them, so argvText must not grow
        // or change once the pointers are taken. The same holds for envText and envp.
        std::vector<std::string> argvText{tool};
        argvText.insert(argvText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argvText)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            // The 13 characters compared are the whole of "KZ_MSG_LEVEL=". The caller's own
            // message level therefore does not reach the tool, while a test can still pass one
            // through env.
            if (entry.compare(0, 13, "KZ_MSG_LEVEL=") != 0)
                envText.push_back(entry);
        }
        envText.insert(envText.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (std::string& e : envText)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
        const std::string nsPath = "/var/run/netns/" + ns_.name();

        int out[2];
        // Close-on-exec shuts both original descriptors in the tool. The copies dup2() makes on 1
        // and 2 do not inherit the flag and stay open.
        if (::pipe2(out, O_CLOEXEC) != 0)
            return result;
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The child moves itself into the namespace and leaves the parent where it is. Exit
            // code 126 means that the namespace could not be entered, 127 that the tool could not
            // be executed; _exit() skips the parent's exit handlers and stream buffers.
            const int fd = ::open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0)
                ::_exit(126);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::execve(tool.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
        char buffer[4096];
        for (;;) {
            // The time left is worked out anew in each round, so output that keeps coming does not
            // extend the deadline.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                ::kill(pid, SIGKILL);
                break;
            }
            pollfd p{out[0], POLLIN, 0};
            // One wait lasts a second at most, which also keeps the value within int: with 60000
            // ms left it waits 1000, with 250 left it waits 250.
            const int r = ::poll(&p, 1, static_cast<int>(left < 1000 ? left : 1000));
            // An interrupted poll() falls through to the next test and goes round again, where the
            // deadline is checked.
            if (r < 0 && errno != EINTR)
                break;
            if (r <= 0)
                continue;
            // Zero is the end of the output, reached once all write ends are closed; the parent
            // closed its own right after the fork for this reason.
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            result.output.append(buffer, static_cast<size_t>(n));
        }
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A process ended by a signal, such as the SIGKILL above, has no exit code, so -1 remains.
        if (WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
        return result;
    }

private:
    // Drops a backslash and keeps the character after it, so an escaped space becomes a space and
    // a doubled backslash a single one. A lone backslash at the end is kept.
    static std::string unescape(const std::string& token)
    {
        std::string out;
        for (size_t i = 0; i < token.size(); ++i) {
            if (token[i] == '\\' && i + 1 < token.size())
                ++i;
            out += token[i];
        }
        return out;
    }

    bool setMetaData(const std::string& v, std::string& reply, std::string& error)
    {
        std::vector<std::string> p = Velorin::rcParamTokenize(v, 3);
        // Missing parameters become empty strings, so the three indexes below exist for a short
        // request too.
        p.resize(3);
        for (std::string& t : p)
            t = unescape(t);
        // The handler is registered before the tree is made, hence the null check. An unknown node
        // is reported ahead of a stream fault.
        if (!tree_ || !tree_->has(p[0])) {
            error = "No such node: " + p[0];
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        auto fault = streamFaults_.find(p[1]);
        if (fault != streamFaults_.end()) {
            error = fault->second;
            return false;
        }
        // Only accepted writes are recorded; a request refused above leaves no entry.
        writes_.push_back({p[0], p[1], p[2]});
        reply.clear();
        return true;
    }

    bool getFramesEx(const std::string& v, std::string& reply, std::string& error)
    {
        std::string node;
        Velorin::rcAttrStream(v).getStringValue("Node", node);
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = frames_.find(node);
        if (it == frames_.end()) {
            error = "No frames on node " + node;
            return false;
        }
        // The reply is the count, then each text behind its length: frames "ab" and "cde" give "2
        // 2 ab3 cde". The length marks where a text ends, so no separator follows it, and an empty
        // list gives "0 ".
        reply = std::to_string(it->second.size()) + " ";
        for (const std::string& f : it->second)
            reply += std::to_string(f.size()) + " " + f;
        return true;
    }

    // Declared first, so it is built before the members that live inside the namespace and
    // destroyed after them.
    VelorinTest::NetNamespace ns_;
    bool ok_ = false;
    std::unique_ptr<VelorinTest::TestService> service_;
    std::unique_ptr<VelorinTest::NodeTree> tree_;
    std::unique_ptr<VelorinTest::DiscoveryResponder> responder_;
    // Guards the three containers below; mutable so that the const writes() can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> frames_;
    std::map<std::string, std::string> streamFaults_;
    std::vector<MetaWrite> writes_;
};

} // namespace BgIoTest

// Both macros return from the enclosing function, so this belongs directly in a test body or
// another void function. The root check comes first because a world made without root fails its
// setup and should skip, not fail.
#define BGIO_WORLD_OR_SKIP(world)                                            \
    do {                                                                     \
        if (::geteuid() != 0)                                                \
            GTEST_SKIP() << "needs root to make network namespaces";         \
        ASSERT_TRUE((world).ok()) << "the test service could not start";     \
    } while (0)
