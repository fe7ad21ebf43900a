// The frame side of the loopback test service: a server's frame service for
// tests, on TCP (127.0.0.1, a port the system picks or a given one) and, when
// asked, on a local socket at a given path. Written with plain sockets, one
// thread per connection, never with the client library, so that tests check
// the client against the protocol rather than against itself.
//
// It holds a frame store and a file store, answers read-aheads with the
// redirections a test sets, serves streams of a counter pattern (byte p of
// every stream is p % 251), and logs the bytes of every request exactly as
// received (the first 64 KiB of each; the total is counted). Frames are
// received straight into their memory, which a session reuses from the
// frame its write replaced, so that repeated writes cost what the socket
// costs.
//
// Fault hooks change the next replies of a method: an error status, a status
// longer than a client takes, a size field longer than a client takes,
// closing in the middle of the data, a size field that lies (then closing),
// bytes nobody asked for after the reply, or silence on an open connection
// (in the middle of the reply, or instead of reading a request's data) as
// from a server that died without a reset.
#ifndef VELORIN_FRAME_SERVICE_H
#define VELORIN_FRAME_SERVICE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace VelorinTest {

class FrameService {
public:
    struct Config {
        std::string address = "127.0.0.1";  // a loopback address
        int port = 0;            // 0: a port the system picks
        std::string socketPath;  // empty: no local socket (unless the next is set)
        // Not empty: the local socket where a server of that database puts
        // it, socketPathFor(database, port()).
        std::string socketDatabase;
    };

    // <temporary directory>/quen/msgq.vn.<database>.<port>
    static std::string socketPathFor(const std::string& database, int port);

    enum FaultKind {
        FAULT_ERROR_STATUS,  // the reply's status (or fast-ack buffer) carries the fault's text
        FAULT_LONG_STATUS,   // a status of 2000 bytes before its NUL
        FAULT_LONG_SIZE,     // the reply's size field has 100 digits
        FAULT_CLOSE_MID,     // half of the reply's data, then the connection closes
        FAULT_LYING_SIZE,    // the size field announces the fault's value; the true bytes follow, then close
        FAULT_EXTRA_BYTES,   // a normal reply followed by 16 bytes nobody asked for
        FAULT_STALL_MID,     // half of the reply's data, then silence on the open connection
        FAULT_STOP_READING,  // "WriteFrame", "PushFile": the request's data is never read, nor answered
    };

    struct Request {
        unsigned connection;  // 1 for the first accepted connection
        bool local;           // came over the local socket
        std::string method;
        std::string bytes;    // as received (the first 64 KiB)
        uint64_t size;        // every byte of the request
    };

    FrameService();
    explicit FrameService(const Config& config);
    ~FrameService();

    bool valid() const { return tcp_ >= 0; }
    int port() const { return port_; }
    const std::string& socketPath() const { return socketPath_; }

    void putFrame(const std::string& id, std::string bytes);
    bool getFrame(const std::string& id, std::string& bytes) const;
    void putFile(const std::string& name, const std::string& bytes);
    bool getFile(const std::string& name, std::string& bytes) const;
    // Streams end after this many items (default: never).
    void setStreamItems(uint64_t items);
    // A read-ahead of the frame ("ReadAheadRedirect") is answered with this
    // description text (empty: no redirection).
    void setRedirect(const std::string& frameId, const std::string& descriptionText);

    void setFault(const std::string& method, FaultKind kind, int count = 1, const std::string& text = "it failed",
                  uint64_t value = 0);
    void clearFaults();

    std::vector<Request> requests() const;
    // The bytes of each logged request of a method (all when empty).
    std::vector<std::string> requestBytes(const std::string& method = std::string()) const;
    void clearLog();
    // Off: nothing is logged (long benchmark runs).
    void setLogging(bool on) { logging_ = on; }
    // Waits (bounded) until at least n requests are logged.
    bool waitForRequests(size_t n, int timeoutMs = 5000) const;
    unsigned connectionsAccepted() const { return accepted_.load(); }
    int invalidations() const { return invalidations_.load(); }
    // Closes every client connection (stalled ones too).
    void dropConnections();

    // The byte at position p of every stream.
    static char streamByte(uint64_t p) { return static_cast<char>(p % 251); }

private:
    struct Fault {
        FaultKind kind;
        int remaining;
        std::string text;
        uint64_t value;
    };
    class Session;
    friend class Session;

    void acceptLoop();
    bool takeFault(const std::string& method, Fault& fault);
    // Stores a frame and hands back the one it replaces (null when none).
    std::shared_ptr<std::string> swapFrame(const std::string& id, std::shared_ptr<std::string> frame);
    // Holds a session silent until the service quits or drops connections.
    void stall();
    void log(Request&& request);

    // Winsock started for the service's sockets (nothing on POSIX).
    struct Sockets {
        Sockets();
        ~Sockets();
    } sockets_;
    int tcp_ = -1;
    int local_ = -1;  // the local socket (never on Windows)
    int port_ = 0;
    std::string socketPath_;
    int wake_[2] = {-1, -1};  // a pipe, or a loopback socket pair on Windows

    mutable std::mutex mutex_;
    mutable std::condition_variable logChanged_;
    std::condition_variable stallEnds_;
    unsigned drops_ = 0;  // dropConnections calls, which end stalls
    // A session that sends a frame holds a reference to it meanwhile, so a
    // write of the same frame replaces it rather than writing into it.
    std::map<std::string, std::shared_ptr<std::string>> frames_;
    std::map<std::string, std::string> files_;
    std::map<std::string, std::string> redirects_;
    std::map<std::string, Fault> faults_;
    std::vector<Request> log_;
    uint64_t streamItems_ = UINT64_MAX;
    std::vector<int> clients_;
    std::vector<std::thread> sessions_;

    std::atomic<bool> logging_{true};
    std::atomic<bool> quit_{false};
    std::atomic<unsigned> accepted_{0};
    std::atomic<int> invalidations_{0};
    std::thread acceptor_;
};

} // namespace VelorinTest

#endif
