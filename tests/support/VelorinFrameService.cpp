/*
 * Serves frames, files and stream items from memory over TCP and, outside Windows, over a local
 * socket, so that a client can be tried against replies that fail on demand. The constructor binds
 * the sockets and starts an accept thread, which gives each connection a Session on its own
 * thread. A session loops over reading NUL-terminated fields, logging the request, taking a
 * pending fault for that method and sending the reply in gathered pieces. Frames, files,
 * redirects, faults and the log are shared between the sessions and the test's own calls, and one
 * mutex guards them. Shutdown depends on order: accepting stops first, then sockets are shut down,
 * threads joined and only then descriptors closed.
 */
#include "VelorinFrameService.h"

#include "CoFilePath.h"
#include "CoSocketCompat.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#endif

namespace VelorinTest {

using namespace Velorin;

namespace {

#ifdef _WIN32
// The pieces of a reply, as POSIX gathers them for sendmsg.
struct iovec {
    void* iov_base;
    size_t iov_len;
};
#endif

// Sends a run of pieces at once; what was sent, or -1.
long sendPieces(int fd, iovec* iov, size_t count)
{
#ifdef _WIN32
    std::vector<WSABUF> buffers(count);
    for (size_t i = 0; i < count; ++i) {
        buffers[i].buf = static_cast<CHAR*>(iov[i].iov_base);
        // WSABUF holds a 32-bit length, hence the narrowing. WSASend takes the buffers in order,
        // so the reply leaves as one byte sequence, just as with sendmsg.
        buffers[i].len = static_cast<ULONG>(iov[i].iov_len);
    }
    DWORD sent = 0;
    if (::WSASend(static_cast<CoSocket>(fd), buffers.data(), static_cast<DWORD>(count), &sent, 0, nullptr, nullptr) != 0)
        return -1;
    return static_cast<long>(sent);
#else
    msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    // MSG_NOSIGNAL turns a write to a connection the client has closed into an ordinary error;
    // without it SIGPIPE would end the whole test process.
    return static_cast<long>(::sendmsg(fd, &msg, MSG_NOSIGNAL));
#endif
}

// Reads what is there (blocking until something is), up to n bytes; -1
// once the service quits.
long receive(int fd, char* p, size_t n, bool all, const std::atomic<bool>& quit)
{
#ifdef _WIN32
    // Winsock's MSG_WAITALL is left out: the callers loop until they have all.
    (void)all;
    // Shutting a socket down does not wake a receive blocked on it there:
    // the wait is cut into slices that look at the quit flag.
    for (;;) {
        if (quit)
            return -1;
        pollfd entry = coPollEntry(fd, POLLIN);
        // Zero means the 100 ms slice passed with nothing to read, so the quit flag is looked at
        // again. Any other result leaves the loop, errors included, and recv then reports what
        // happened.
        if (coPoll(&entry, 1, 100) != 0)
            break;
    }
    return ::recv(static_cast<CoSocket>(fd), p, static_cast<int>(std::min<size_t>(n, 1u << 30)), 0);
#else
    (void)quit;
    // Even with MSG_WAITALL the call may return fewer bytes, after a signal or when the peer
    // closes, so readRaw still counts and loops.
    return static_cast<long>(::recv(fd, p, n, all ? MSG_WAITALL : 0));
#endif
}

const size_t LOG_LIMIT = 65536;
const char FAST_ACK_PREFIX[] = "Fetcher la vache! An error occurred while reading a frame from the Velorin server:";
const char ZEROS[65536] = {};

std::string sizeField(uint64_t n)
{
    // The terminator is added as a single character because appending a C string would drop it.
    // 1234 becomes five bytes: four digits and the NUL.
    std::string s = std::to_string(n);
    s += '\0';
    return s;
}

std::string statusField(const std::string& text)
{
    std::string s = text;
    s += '\0';
    return s;
}

bool startsWith(const std::string& s, const char* prefix)
{
    return s.compare(0, strlen(prefix), prefix) == 0;
}

#ifndef _WIN32
// The directory of a socket path, made (sticky, open to all) when missing.
void makeParent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return;
    // Just the last directory level is made. The mode is set by a separate chmod because mkdir's
    // mode is reduced by the umask, and only when this call made the directory, so an existing one
    // keeps its mode.
    const std::string dir = path.substr(0, slash);
    if (::mkdir(dir.c_str(), 0755) == 0)
        ::chmod(dir.c_str(), 01777);
}
#endif

} // namespace

// One client connection, served on a thread of its own.
class FrameService::Session {
public:
    Session(FrameService& service, int fd, unsigned number, bool local)
        : service_(service), fd_(fd), buffer_(4096)
    {
        // Connection number and origin are set once and stay for the session's life; run() resets
        // only the method, the bytes and the size between requests.
        request_.connection = number;
        request_.local = local;
    }

    void run()
    {
        // One turn is one request. It ends when the client closes, a field is refused, handle()
        // returns false or the service quits. The socket is then shut down but not closed: the
        // descriptor stays in clients_ until the service's destructor, so dropConnections() cannot
        // hit a number that has since been given to something else.
        while (!service_.quit_) {
            request_.method.clear();
            request_.bytes.clear();
            request_.size = 0;
            if (!readField(request_.method, 64) || !handle())
                break;
        }
        ::shutdown(static_cast<CoSocket>(fd_), CO_SHUT_RDWR);
    }

private:
    // --- reading (buffered; every byte taken is logged). The buffer is
    // small, as a client's, so that little of a frame's data is copied
    // through it. ---
    bool fill()
    {
        // Call this only when the buffer is used up, since it overwrites what is there. On end or
        // error both indices are 0, which still reads as empty.
        start_ = 0;
        const long n = receive(fd_, buffer_.data(), buffer_.size(), false, service_.quit_);
        end_ = n > 0 ? static_cast<size_t>(n) : 0;
        return n > 0;
    }

    void record(const char* p, size_t n)
    {
        // The size counts every byte taken, while the stored bytes stop at LOG_LIMIT. A request of
        // 70000 bytes is logged with size 70000 and its first 65536 bytes.
        request_.size += n;
        // Unlogged requests (long benchmark runs) are only counted.
        if (request_.bytes.size() < LOG_LIMIT && service_.logging_)
            request_.bytes.append(p, std::min(n, LOG_LIMIT - request_.bytes.size()));
    }

    bool readField(std::string& out, size_t max)
    {
        out.clear();
        for (;;) {
            if (start_ == end_ && !fill())
                return false;
            const char* p = buffer_.data() + start_;
            const size_t avail = end_ - start_;
            const void* nul = memchr(p, '\0', avail);
            // The terminator is consumed and logged but kept out of the result. With "NoOp", a NUL
            // and two bytes of the next request buffered, take is 5, out gets four characters and
            // the two bytes wait for the next call. Without a NUL the whole buffer is taken and
            // the loop refills it, so a field may span several receives.
            const size_t take = nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) + 1 : avail;
            record(p, take);
            start_ += take;
            if (nul) {
                out.append(p, take - 1);
                return true;
            }
            out.append(p, take);
            if (out.size() > max)
                return false;
        }
    }

    bool readSize(uint64_t& n)
    {
        std::string digits;
        if (!readField(digits, 32) || digits.empty())
            return false;
        // An empty field is refused above, because strtoull would turn it into a 0 that looks like
        // a real size.
        n = strtoull(digits.c_str(), nullptr, 10);
        return true;
    }

    // n bytes into out (which is resized to n).
    bool readRaw(std::string& out, uint64_t n)
    {
        out.resize(n);
        return readRaw(&out[0], static_cast<size_t>(n));
    }

    // n bytes into out: what the field reads took ahead, then straight from
    // the socket.
    bool readRaw(char* out, size_t n)
    {
        // With 40 bytes left in the buffer and n at 100, 40 are copied and 60 received directly
        // into out. Bytes beyond n stay buffered, as they belong to the next field or request.
        size_t got = std::min<size_t>(n, end_ - start_);
        if (got > 0)
            memcpy(out, buffer_.data() + start_, got);
        record(buffer_.data() + start_, got);
        start_ += got;
        while (got < n) {
            const long r = receive(fd_, out + got, n - got, true, service_.quit_);
            if (r <= 0)
                return false;
            record(out + got, static_cast<size_t>(r));
            got += static_cast<size_t>(r);
        }
        return true;
    }

    // A frame of n bytes to receive into: the block of a frame this session
    // replaced earlier when nobody else holds it (its bytes are overwritten,
    // not cleared first), else a new one.
    std::shared_ptr<std::string> frameBlock(uint64_t n)
    {
        // Repeated writes of one frame settle into two alternating blocks: the first two writes
        // allocate, and the third gets back the block that the second replaced. The use count
        // matters because another session may still be sending the old block; writing into it then
        // would change a reply under way. Moving out of spare_ first keeps this session's own
        // reference from being counted twice.
        std::shared_ptr<std::string> block = std::move(spare_);
        if (!block || block.use_count() != 1)
            return std::make_shared<std::string>(static_cast<size_t>(n), '\0');
        if (n > block->capacity())
            block->clear();  // nothing of it is kept: no copy on growing
        block->resize(static_cast<size_t>(n));
        return block;
    }

    // --- writing ---
    bool sendAll(std::vector<iovec> iov)
    {
        size_t i = 0;
        while (i < iov.size()) {
            // At most 512 pieces go out per call, since the system limits how many one sendmsg
            // accepts (1024 on Linux). A heavily padded frame can need more, and the outer loop
            // sends the rest.
            const long n = sendPieces(fd_, &iov[i], std::min<size_t>(iov.size() - i, 512));
            if (n < 0 && coLastSocketError() == CO_EINTR)
                continue;
            if (n <= 0)
                return false;
            size_t done = static_cast<size_t>(n);
            // A send may stop anywhere. With pieces of 1 and 100 bytes and 41 sent, the first
            // piece is passed over, and the second moves on by 40 with 60 left.
            while (i < iov.size() && done >= iov[i].iov_len) {
                done -= iov[i].iov_len;
                ++i;
            }
            if (i < iov.size() && done > 0) {
                iov[i].iov_base = static_cast<char*>(iov[i].iov_base) + done;
                iov[i].iov_len -= done;
            }
        }
        return true;
    }

    static void add(std::vector<iovec>& iov, const std::string& s)
    {
        // The piece only points at the string, so the string must outlive the send; that is why
        // callers keep status and size fields in named locals. Empty pieces are left out because a
        // send of nothing returns 0, which sendAll takes for failure.
        if (!s.empty())
            iov.push_back({const_cast<char*>(s.data()), s.size()});
    }

    static void add(std::vector<iovec>& iov, const char* p, uint64_t n)
    {
        if (n > 0)
            iov.push_back({const_cast<char*>(p), static_cast<size_t>(n)});
    }

    // bytes, cut or padded with zeros to length.
    static void addPadded(std::vector<iovec>& iov, const std::string& bytes, uint64_t length)
    {
        // Padding repeats the one shared block of zeros instead of allocating. A 10-byte frame
        // asked for at 70000 bytes becomes pieces of 10, 65536 and 4454. A frame longer than the
        // length is cut, so the client gets exactly the number of bytes it asked for.
        const uint64_t take = std::min<uint64_t>(bytes.size(), length);
        add(iov, bytes.data(), take);
        for (uint64_t left = length - take; left > 0;) {
            const uint64_t n = std::min<uint64_t>(left, sizeof ZEROS);
            add(iov, ZEROS, n);
            left -= n;
        }
    }

    bool sendText(const std::string& s) { return sendAll({{const_cast<char*>(s.data()), s.size()}}); }

    void logRequest()
    {
        if (service_.logging_) {
            Request copy = request_;
            service_.log(std::move(copy));
        }
    }

    // Sends the reply pieces, with the data pieces (from index dataFrom on)
    // cut to half when the fault says so; false closes the connection.
    bool reply(std::vector<iovec> iov, size_t dataFrom, bool haveFault, const Fault& fault)
    {
        // Pieces before dataFrom (status or size) go out whole, then half of the rest, rounded
        // down: of 101 data bytes 50 are sent. A stall keeps the connection open and silent until
        // dropConnections() or shutdown; otherwise it closes at once.
        if (haveFault && (fault.kind == FAULT_CLOSE_MID || fault.kind == FAULT_STALL_MID)) {
            uint64_t total = 0;
            for (size_t i = dataFrom; i < iov.size(); ++i)
                total += iov[i].iov_len;
            uint64_t keep = total / 2;
            std::vector<iovec> cut(iov.begin(), iov.begin() + static_cast<long>(dataFrom));
            for (size_t i = dataFrom; i < iov.size() && keep > 0; ++i) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(keep, iov[i].iov_len));
                cut.push_back({iov[i].iov_base, n});
                keep -= n;
            }
            if (sendAll(cut) && fault.kind == FAULT_STALL_MID)
                service_.stall();
            return false;
        }
        static const std::string extra(16, '\x7f');
        if (haveFault && fault.kind == FAULT_EXTRA_BYTES)
            add(iov, extra);
        if (!sendAll(iov))
            return false;
        // After a false size the client's idea of where the reply ends no longer matches the bytes
        // sent, so the connection cannot carry another request.
        return !(haveFault && fault.kind == FAULT_LYING_SIZE);
    }

    // A status field under the fault, or the empty (success) status.
    static std::string status(bool haveFault, const Fault& fault)
    {
        if (haveFault && fault.kind == FAULT_ERROR_STATUS)
            return statusField(fault.text);
        if (haveFault && fault.kind == FAULT_LONG_STATUS)
            return statusField(std::string(2000, 's'));
        return statusField("");
    }

    static bool statusFails(bool haveFault, const Fault& fault)
    {
        return haveFault && (fault.kind == FAULT_ERROR_STATUS || fault.kind == FAULT_LONG_STATUS);
    }

    // A size field under the fault.
    static std::string size(uint64_t n, bool haveFault, const Fault& fault)
    {
        if (haveFault && fault.kind == FAULT_LONG_SIZE)
            return statusField(std::string(100, '1'));
        if (haveFault && fault.kind == FAULT_LYING_SIZE)
            return sizeField(fault.value);
        return sizeField(n);
    }

    bool handle()
    {
        // True keeps the connection for the next request, false ends it. The fields of a request
        // must be read completely before returning true, or the leftovers would be taken for the
        // next method name.
        const std::string& method = request_.method;
        Fault fault;
        if (method == "NoOp") {
            logRequest();
            return true;
        }
        if (method == "InvalidateCache") {
            logRequest();
            const bool f = service_.takeFault(method, fault);
            ++service_.invalidations_;
            const std::string s = status(f, fault);
            return reply({{const_cast<char*>(s.data()), s.size()}}, 1, f, fault);
        }
        std::string id;
        uint64_t bufferSize = 0;
        if (!readField(id, 4096) || !readSize(bufferSize))
            return false;

        // These variants carry one more size and that many bytes after the buffer size. Over 1 MiB
        // of parameters ends the connection before anything is allocated.
        const bool params = method == "ReadFrameParams" || method == "ReadFrameParamsNoAck" ||
                            method == "ReadAheadParams" || method == "ReadAheadRedirect";
        std::string paramBytes;
        if (params) {
            uint64_t paramSize = 0;
            if (!readSize(paramSize) || paramSize > (1u << 20) || !readRaw(paramBytes, paramSize))
                return false;
        }

        // Read-ahead is a hint without a reply: it is logged and nothing is sent, since any byte
        // would be read as the start of the next reply.
        if (method == "ReadAhead" || method == "ReadAheadParams") {
            logRequest();
            return true;
        }
        if (method == "ReadAheadRedirect") {
            logRequest();
            const bool f = service_.takeFault(method, fault);
            std::string text;
            {
                std::lock_guard<std::mutex> guard(service_.mutex_);
                auto it = service_.redirects_.find(id);
                if (it != service_.redirects_.end())
                    text = it->second;
            }
            // Without a redirect the text is empty and the reply is the size field for 0 alone.
            const std::string n = size(text.size(), f, fault);
            std::vector<iovec> iov;
            add(iov, n);
            add(iov, text);
            return reply(iov, 1, f, fault);
        }
        if (startsWith(method, "ReadFrame")) {
            logRequest();
            const bool f = service_.takeFault(method, fault);
            const bool noAck = method == "ReadFrameNoAck" || method == "ReadFrameParamsNoAck";
            std::shared_ptr<const std::string> frame;
            {
                // Only the pointer is copied under the lock, and the sending happens outside it. A
                // write that arrives meanwhile swaps another block into the map, while this
                // reference keeps the old one alive and unchanged.
                std::lock_guard<std::mutex> guard(service_.mutex_);
                auto it = service_.frames_.find(id);
                if (it != service_.frames_.end())
                    frame = it->second;
            }
            std::string error;
            if (!frame)
                error = "Frame not found: " + id;
            else if (f && fault.kind == FAULT_ERROR_STATUS)
                error = fault.text;
            std::vector<iovec> iov;
            // These replies have no status field, so an error has to travel inside the frame data:
            // prefix, message and NUL, cut or zero-padded to the requested size. The client always
            // receives bufferSize bytes and recognises the failure by the prefix.
            if (noAck) {
                std::string errorBuffer;
                if (!error.empty()) {
                    errorBuffer = std::string(FAST_ACK_PREFIX) + error;
                    errorBuffer += '\0';
                }
                addPadded(iov, error.empty() ? *frame : errorBuffer, bufferSize);
                return reply(iov, 0, f, fault);
            }
            std::string s = error.empty() ? status(f, fault) : statusField(error);
            add(iov, s);
            // After a failing status no frame data follows, and the connection stays usable.
            if (!error.empty() || statusFails(f, fault))
                return sendAll(iov);
            addPadded(iov, *frame, bufferSize);
            return reply(iov, 1, f, fault);
        }
        if (method == "WriteFrame") {
            // The fault is taken before the frame data is read, unlike in the other methods,
            // because a stop-reading fault must leave that data in the socket to make the client's
            // sending block.
            const bool f = service_.takeFault(method, fault);
            if (f && fault.kind == FAULT_STOP_READING) {
                logRequest();
                service_.stall();
                return false;
            }
            std::shared_ptr<std::string> data = frameBlock(bufferSize);
            if (!readRaw(&(*data)[0], data->size()))
                return false;
            logRequest();
            // On a failing status the stored frame stays as it was and the received block becomes
            // the spare. Otherwise the block goes into the map and the one it replaced becomes the
            // spare, or null for a new id.
            spare_ = statusFails(f, fault) ? std::move(data) : service_.swapFrame(id, std::move(data));
            const std::string s = status(f, fault);
            return reply({{const_cast<char*>(s.data()), s.size()}}, 1, f, fault);
        }
        if (method == "ReadStream") {
            uint64_t offset = 0, itemSize = 0, count = 0;
            if (!readSize(offset) || !readSize(itemSize) || !readSize(count))
                return false;
            logRequest();
            const bool f = service_.takeFault(method, fault);
            uint64_t available;
            {
                std::lock_guard<std::mutex> guard(service_.mutex_);
                // The comparison keeps the unsigned subtraction from wrapping when the offset lies
                // past the end. With 12 items, offset 10 and count 5, two items are sent; from
                // offset 12 on, none.
                available = service_.streamItems_ > offset ? service_.streamItems_ - offset : 0;
            }
            const uint64_t m = std::min(count, available);
            std::vector<iovec> iov;
            const std::string s = status(f, fault);
            add(iov, s);
            if (statusFails(f, fault))
                return sendAll(iov);
            const std::string n = size(m, f, fault);
            add(iov, n);
            std::string items(m * itemSize, '\0');
            // Each byte is computed from its absolute position in the stream, not its place in the
            // reply, so reads that overlap agree.
            for (uint64_t k = 0; k < items.size(); ++k)
                items[k] = streamByte(offset * itemSize + k);
            add(iov, items);
            return reply(iov, 2, f, fault);
        }
        if (method == "PushFile") {
            logRequest();
            const bool f = service_.takeFault(method, fault);
            const std::string s = status(f, fault);
            // The exchange has two steps: the client waits for this status before it sends the
            // file, and a second status confirms the receipt. After a failing first status no file
            // bytes come, so the next request can follow.
            if (!sendText(s))
                return false;
            if (statusFails(f, fault))
                return true;
            if (f && fault.kind == FAULT_STOP_READING) {
                service_.stall();
                return false;
            }
            std::string data;
            if (!readRaw(data, bufferSize))
                return false;
            {
                std::lock_guard<std::mutex> guard(service_.mutex_);
                service_.files_[id] = data;
                // The logged request gains the file's bytes.
                for (auto it = service_.log_.rbegin(); it != service_.log_.rend(); ++it) {
                    // The request was logged before its data arrived, so the newest entry of this
                    // connection and method is replaced by the complete one. If the log was
                    // cleared meanwhile, no such entry may be left and nothing is added. The
                    // number of entries stays the same, so waiters are not notified.
                    if (it->connection == request_.connection && it->method == method) {
                        *it = request_;
                        break;
                    }
                }
            }
            return sendText(statusField(""));
        }
        if (method == "PullFile") {
            logRequest();
            const bool f = service_.takeFault(method, fault);
            std::string data;
            const bool found = service_.getFile(id, data);
            std::vector<iovec> iov;
            // The size comes first and the status last. A missing file is therefore sent as size
            // 0, no data and an error status.
            const std::string n = size(found ? data.size() : 0, f, fault);
            add(iov, n);
            add(iov, data);
            const std::string s = found ? status(f, fault) : statusField("File not found: " + id);
            add(iov, s);
            return reply(iov, 1, f, fault);
        }
        logRequest();
        return false;  // unknown method: nothing sensible can follow
    }

    FrameService& service_;
    const int fd_;
    std::vector<char> buffer_;
    // The unread bytes are those from start_ up to, not including, end_; equal indices mean an
    // empty buffer.
    size_t start_ = 0;
    size_t end_ = 0;
    Request request_;
    // The block of the frame that this session's last write replaced.
    std::shared_ptr<std::string> spare_;
};

std::string FrameService::socketPathFor(const std::string& database, int port)
{
    // Database "db" and port 6102 give msgq.vn.db.6102 in the quen directory under the temporary
    // directory.
    return std::string(Velorin::CoFilePath::tempDir()) + "/quen/msgq.vn." + database + "." + std::to_string(port);
}

FrameService::FrameService() : FrameService(Config()) {}

namespace {

bool wakePair(int out[2])
{
#ifdef _WIN32
    // Polling on Windows works on sockets only, so a connected pair stands in for the pipe. Either
    // way the accept thread polls out[0] and the destructor writes to out[1].
    CoSocket pair[2];
    if (!coLoopbackSocketPair(pair))
        return false;
    out[0] = coSocketId(pair[0]);
    out[1] = coSocketId(pair[1]);
    return true;
#else
    return ::pipe(out) == 0;
#endif
}

} // namespace

FrameService::Sockets::Sockets()
{
#ifdef _WIN32
    // Winsock has to be initialised before the first socket call; on other platforms this and the
    // destructor do nothing.
    coSocketsInit();
#endif
}

FrameService::Sockets::~Sockets()
{
#ifdef _WIN32
    coSocketsUninit();
#endif
}

FrameService::FrameService(const Config& config)
{
    if (!wakePair(wake_))
        return;
    const CoSocket listener = ::socket(AF_INET, SOCK_STREAM | CO_SOCK_CLOEXEC, 0);
    if (coIsInvalidSocket(listener))
        return;
    tcp_ = coSocketId(listener);
#ifndef _WIN32
    // (On Windows the option would let the socket take a port in use.)
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(config.port));
    // Only a numeric IPv4 address is accepted, no host name. Every early return in this
    // constructor comes before the accept thread starts, and the destructor copes with the parts
    // that were not set up.
    if (::inet_pton(AF_INET, config.address.c_str(), &address.sin_addr) != 1) {
        coCloseSocket(tcp_);
        tcp_ = -1;
        return;
    }
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        coCloseSocket(tcp_);
        tcp_ = -1;
        return;
    }
    // Read back from the socket, because port 0 lets the system choose one. The local socket's
    // name may contain the port, so it can only be built after this.
    port_ = ntohs(address.sin_port);

#ifndef _WIN32
    // The local socket (Linux and macOS only: a Windows server has none).

    const std::string path =
        config.socketDatabase.empty() ? config.socketPath : socketPathFor(config.socketDatabase, port_);
    if (!path.empty()) {
        sockaddr_un un;
        memset(&un, 0, sizeof un);
        un.sun_family = AF_UNIX;
        // The strict comparison leaves room for the terminating NUL, which the memset has already
        // put there. A longer path, or a failed bind, leaves the service on TCP alone.
        if (path.size() < sizeof un.sun_path) {
            memcpy(un.sun_path, path.data(), path.size());
            makeParent(path);
            ::unlink(un.sun_path);
            local_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::bind(local_, reinterpret_cast<sockaddr*>(&un), sizeof un) == 0 && ::listen(local_, 64) == 0) {
                ::chmod(un.sun_path, 0666);
                socketPath_ = path;
            } else {
                ::close(local_);
                local_ = -1;
            }
        }
    }
#endif
    acceptor_ = std::thread([this] { acceptLoop(); });
}

FrameService::~FrameService()
{
    // Set before the wake byte is written, so that the accept thread finds it true as soon as its
    // poll returns.
    quit_ = true;
#ifdef _WIN32
    if (wake_[1] >= 0)
        ::send(static_cast<CoSocket>(wake_[1]), "q", 1, 0);
#else
    if (wake_[1] >= 0 && ::write(wake_[1], "q", 1) < 0) {
    }
#endif
    // Joining the accept thread first means that no client can be added after dropConnections()
    // has gone through the list.
    if (acceptor_.joinable())
        acceptor_.join();
    dropConnections();
    std::vector<std::thread> sessions;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The threads are moved out and joined without the lock, because a session may need the
        // mutex to finish its request. Descriptors are closed after the joins, so no running
        // session can use a reused number.
        sessions.swap(sessions_);
    }
    for (auto& t : sessions)
        t.join();
    for (int fd : clients_)
        coCloseSocket(fd);
    if (tcp_ >= 0)
        coCloseSocket(tcp_);
#ifndef _WIN32
    if (local_ >= 0) {
        ::close(local_);
        ::unlink(socketPath_.c_str());
    }
#endif
    for (int fd : wake_) {
        if (fd >= 0) {
#ifdef _WIN32
            coCloseSocket(fd);
#else
            ::close(fd);
#endif
        }
    }
}

void FrameService::acceptLoop()
{
    while (!quit_) {
        pollfd fds[3] = {coPollEntry(wake_[0], POLLIN), coPollEntry(tcp_, POLLIN),
                         coPollEntry(local_ >= 0 ? local_ : tcp_, POLLIN)};
        // Without a local socket only two entries are polled; the third then merely repeats the
        // TCP socket to fill the array.
        const CoPollCount count = local_ >= 0 ? 3 : 2;
        const int ready = coPoll(fds, count, 1000);
        // The wake byte is never read: going back to the loop condition is enough, as quit_ is
        // already true by then. The one-second timeout also leads back there.
        if (ready <= 0 || (fds[0].revents & POLLIN))
            continue;
        for (CoPollCount i = 1; i < count; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
#ifdef _WIN32
            const CoSocket accepted = ::accept(fds[i].fd, nullptr, nullptr);
            if (coIsInvalidSocket(accepted))
                continue;
            const int fd = coSocketId(accepted);
#else
            const int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
#endif
            const unsigned number = ++accepted_;
            std::lock_guard<std::mutex> guard(mutex_);
            clients_.push_back(fd);
            const bool local = i == 2;
            sessions_.emplace_back([this, fd, number, local] {
                Session session(*this, fd, number, local);
                session.run();
            });
        }
    }
}

void FrameService::dropConnections()
{
    std::lock_guard<std::mutex> guard(mutex_);
    for (int fd : clients_)
        ::shutdown(static_cast<CoSocket>(fd), CO_SHUT_RDWR);
    // The counter tells stalled sessions that a drop happened, even if they wake late. Sessions
    // blocked in a receive or send are released by the shutdown above instead.
    ++drops_;
    stallEnds_.notify_all();
}

void FrameService::stall()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Only drops after this point end the stall; earlier ones are already in the remembered count.
    // The wait gives up the mutex, so other sessions go on working.
    const unsigned drops = drops_;
    stallEnds_.wait(lock, [&] { return quit_ || drops_ != drops; });
}

void FrameService::putFrame(const std::string& id, std::string bytes)
{
    swapFrame(id, std::make_shared<std::string>(std::move(bytes)));
}

std::shared_ptr<std::string> FrameService::swapFrame(const std::string& id, std::shared_ptr<std::string> frame)
{
    std::lock_guard<std::mutex> guard(mutex_);
    std::shared_ptr<std::string>& stored = frames_[id];
    // The old block is handed back instead of freed here, so a large frame is neither copied nor
    // released under the lock. The result is null when the id is new.
    stored.swap(frame);
    return frame;
}

bool FrameService::getFrame(const std::string& id, std::string& bytes) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = frames_.find(id);
    if (it == frames_.end())
        return false;
    bytes = *it->second;
    return true;
}

void FrameService::putFile(const std::string& name, const std::string& bytes)
{
    std::lock_guard<std::mutex> guard(mutex_);
    files_[name] = bytes;
}

bool FrameService::getFile(const std::string& name, std::string& bytes) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = files_.find(name);
    // On a missing name the output is left untouched; PullFile relies on that to send no data.
    if (it == files_.end())
        return false;
    bytes = it->second;
    return true;
}

void FrameService::setStreamItems(uint64_t items)
{
    std::lock_guard<std::mutex> guard(mutex_);
    streamItems_ = items;
}

void FrameService::setRedirect(const std::string& frameId, const std::string& descriptionText)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (descriptionText.empty())
        redirects_.erase(frameId);
    else
        redirects_[frameId] = descriptionText;
}

void FrameService::setFault(const std::string& method, FaultKind kind, int count, const std::string& text,
                            uint64_t value)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // A method has one fault at a time: a new one replaces the old together with its remaining
    // count.
    faults_[method] = Fault{kind, count, text, value};
}

void FrameService::clearFaults()
{
    std::lock_guard<std::mutex> guard(mutex_);
    faults_.clear();
}

bool FrameService::takeFault(const std::string& method, Fault& fault)
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = faults_.find(method);
    if (it == faults_.end() || it->second.remaining == 0)
        return false;
    fault = it->second;
    // A count of 2 affects two requests and then stays at 0, which counts as no fault. A negative
    // count is never reduced and lasts until it is replaced or cleared.
    if (it->second.remaining > 0)
        --it->second.remaining;
    return true;
}

void FrameService::log(Request&& request)
{
    std::lock_guard<std::mutex> guard(mutex_);
    log_.push_back(std::move(request));
    logChanged_.notify_all();
}

std::vector<FrameService::Request> FrameService::requests() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return log_;
}

std::vector<std::string> FrameService::requestBytes(const std::string& method) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> out;
    for (const Request& r : log_) {
        // An empty method name selects every request.
        if (method.empty() || r.method == method)
            out.push_back(r.bytes);
    }
    return out;
}

void FrameService::clearLog()
{
    std::lock_guard<std::mutex> guard(mutex_);
    log_.clear();
}

bool FrameService::waitForRequests(size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // This counts all entries now in the log, not new arrivals, so clearLog() starts the count
    // again. It returns false on timeout, which is also the outcome when logging is off and too
    // few entries are there.
    return logChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return log_.size() >= n; });
}

} // namespace VelorinTest
