#include "macStandin/hooks.h"
#include "standinInternal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace MacStandin {

namespace {

const size_t LOG_LIMIT = 4096;

struct Hooks {
    std::mutex mutex;
    std::deque<std::string> log;
    std::vector<std::pair<std::string, int>> failures;
};

Hooks& hooks()
{
    static Hooks* instance = new Hooks; // used by threads that may outlive exit
    return *instance;
}

} // namespace

namespace detail {

int recordCall(const std::string& line)
{
    Hooks& h = hooks();
    std::lock_guard<std::mutex> guard(h.mutex);
    h.log.push_back(line);
    // Once the log is over its limit the oldest line goes, so callLog gives the latest 4096 calls.
    if (h.log.size() > LOG_LIMIT)
        h.log.pop_front();
    for (const auto& failure : h.failures) {
        // The first registered prefix that fits wins. "sysctl 6 24" also fits a longer line such
        // as "sysctl 6 240", and an empty prefix fits every line.
        if (line.compare(0, failure.first.size(), failure.first) == 0)
            return failure.second;
    }
    return 0;
}

bool readProcFile(const std::string& path, std::string& text)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    text.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file. A negative count is a read error, and text then keeps what
        // was read before it.
        if (n <= 0) {
            const bool ok = n == 0;
            ::close(fd);
            return ok;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
}

bool meminfoBytes(const std::string& text, const char* key, uint64_t& bytes)
{
    const std::string prefix = std::string(key) + ":";
    size_t pos = 0;
    while (pos < text.size()) {
        // Matching only at a line start, colon included, keeps "Active" off "Active(anon):" and
        // "Cached" off "SwapCached:".
        if (text.compare(pos, prefix.size(), prefix) == 0) {
            unsigned long long kb = 0;
            if (std::sscanf(text.c_str() + pos + prefix.size(), "%llu", &kb) != 1)
                return false;
            bytes = static_cast<uint64_t>(kb) * 1024u;
            return true;
        }
        pos = text.find('\n', pos);
        if (pos == std::string::npos)
            break;
        ++pos;
    }
    return false;
}

} // namespace detail

std::vector<std::string> callLog()
{
    Hooks& h = hooks();
    std::lock_guard<std::mutex> guard(h.mutex);
    return std::vector<std::string>(h.log.begin(), h.log.end());
}

void clearCallLog()
{
    Hooks& h = hooks();
    std::lock_guard<std::mutex> guard(h.mutex);
    h.log.clear();
}

void failCalls(const std::string& prefix, int error)
{
    Hooks& h = hooks();
    std::lock_guard<std::mutex> guard(h.mutex);
    h.failures.emplace_back(prefix, error);
}

void clearFailures()
{
    Hooks& h = hooks();
    std::lock_guard<std::mutex> guard(h.mutex);
    h.failures.clear();
}

} // namespace MacStandin
