// The frame protocol: a small binary request/reply protocol over one stream
// connection to a server's frame service, either a local socket (server on
// this host) or TCP on the server's frame port (7550 when not given).
//
// Message elements (every integer travels as decimal text):
// - string field: the text's bytes and one NUL;
// - size field: decimal digits and one NUL (at most 63 bytes are read);
// - status: a string field of at most 1023 bytes; empty means success;
// - raw block: exactly the announced number of bytes, no terminator.
//
// VelorinRawDataClientConnection carries the messages: it connects on the
// first transfer (the local socket first, then TCP on each data address),
// moves frame bytes straight between the caller's buffer and the socket, and
// closes itself after any failed transfer, so that the next operation starts
// on a fresh connection and never reads stale bytes. Nothing retries a
// transfer.
#ifndef VELORIN_FRAME_INTERFACE_H
#define VELORIN_FRAME_INTERFACE_H


#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class VelorinDaemonInfo;

// Provides the description of the server a frame connection talks to.
class VelorinDaemonInfoMgr {
public:
    virtual ~VelorinDaemonInfoMgr();
    // Forget a cached description (called when a frame connection drops).
    virtual void clearDaemonInfo() = 0;
    // The description, or null (the reason is lastError()).
    virtual const VelorinDaemonInfo* getDaemonInfo() = 0;
    virtual const char* lastError() = 0;
};

class VelorinFrameInterface {
public:
    enum Method {
        METHOD_READ_FRAME = 0,
        METHOD_WRITE_FRAME = 1,
        METHOD_READ_AHEAD = 2,
        METHOD_NO_OP = 3,
        METHOD_PULL_FILE = 4,
        METHOD_PUSH_FILE = 5,
        METHOD_READ_STREAM = 6,
        METHOD_READ_FRAME_NO_ACK = 7,
        METHOD_READ_FRAME_PARAMS = 8,
        METHOD_READ_AHEAD_PARAMS = 9,
        METHOD_READ_FRAME_PARAMS_NO_ACK = 10,
        METHOD_READ_AHEAD_REDIRECT = 11,
        METHOD_INVALIDATE_CACHE = 12,
        NUM_METHODS = 13
    };

    enum {
        MAX_ID_LENGTH = 1024,    // bytes of a frame or stream id
        MAX_ERROR_LENGTH = 4096  // bytes of an error a server puts in a frame buffer
    };

    // The most bytes, NUL included, a reader takes for a status and for a
    // size field; a field that has not ended by then is refused.
    enum { MAX_STATUS_LENGTH = 1023, MAX_SIZE_FIELD_LENGTH = 63 };

    virtual ~VelorinFrameInterface();

    // What a server writes at the start of a frame buffer, followed by a
    // NUL-terminated error text, when a fast-acknowledged read fails.
    static const char* FAST_ACK_ERROR_PREFIX();

    // The name of a method (values 0 to 12; null otherwise).
    static const char* methodToStr(Method method);
    // Exact, case-sensitive match of a name; NUM_METHODS for anything else.
    static Method strToMethod(const char* name);

    // Encoders of the message elements, appending to a request.
    static void appendString(std::string& out, const char* text);
    static void appendSize(std::string& out, uint64_t size);
    // Decodes the digits of a size field (without its NUL): false for an
    // empty text, anything but decimal digits, or a value above INT64_MAX.
    static bool parseSize(const char* digits, size_t length, uint64_t& value);
};

class VelorinRawDataClientConnection {
public:
    // One piece of a request; the pieces of one write go out as one block.
    struct Piece {
        const void* data;
        size_t size;
    };

    // The byte stream under a connection (a socket, or a stand-in in tests).
    class Link {
    public:
        virtual ~Link();
        // Sends every piece in order; the bytes sent before a failure, or the
        // total. error() tells why it stopped short.
        virtual size_t send(const Piece* pieces, size_t count) = 0;
        // Receives up to len bytes: with waitAll exactly len unless the
        // stream ends, fails or is interrupted; otherwise at least one.
        // 0 at the end of the stream, -1 on failure.
        virtual long receive(char* data, size_t len, bool waitAll) = 0;
        enum Probe { IDLE, PENDING, CLOSED };
        // Whether the stream is open, and whether unread bytes wait on it.
        virtual Probe probe() = 0;
        // From another thread: makes a blocked send or receive return.
        virtual void interrupt() = 0;
        virtual bool interrupted() const = 0;
        virtual const std::string& error() const = 0;
    };

    explicit VelorinRawDataClientConnection(VelorinDaemonInfoMgr& provider);
    virtual ~VelorinRawDataClientConnection();

    // Connects (replacing any stream held); throws Velorin::CoException with
    // the last failure's text, "No data interface found" when there was
    // nothing to try.
    void connect();
    // Called at the start of each request: drops a stream that the peer has
    // closed or that holds bytes nobody asked for, then connects when not
    // connected.
    void beginRequest();

    // Exact transfers; connect first when not connected. On failure the
    // connection is closed and Velorin::CoException thrown.
    void write(const char* data, size_t len);
    void write(const Piece* pieces, size_t count);
    void read(char* data, size_t len);
    // Reads one NUL-terminated field of at most maxBytes bytes, its NUL
    // included. Returns false, with the bytes read, when no NUL came within
    // them (the field's rest is left unread: the caller must disconnect).
    bool readField(std::string& out, size_t maxBytes);

    bool isConnected();
    // Makes the provider forget its description, then closes the stream.
    void disconnect();
    // From another thread: a transfer blocked on this connection returns and
    // fails with "Operation aborted.".
    void stop();

    VelorinDaemonInfoMgr& provider() { return provider_; }

    // KZ_VELORIN_NETIO_BUF_SIZE as used: the most bytes one system call moves.
    static size_t ioChunkSize();

protected:
    // Opens the stream to the provider's server (the local socket first,
    // then TCP); throws on failure. Tests replace it.
    virtual std::unique_ptr<Link> openLink(const VelorinDaemonInfo& info, std::string& error);

private:
    VelorinRawDataClientConnection(const VelorinRawDataClientConnection&) = delete;
    VelorinRawDataClientConnection& operator=(const VelorinRawDataClientConnection&) = delete;

    void ensureConnected();
    void setLink(std::unique_ptr<Link> link);
    // Moves len bytes into data from the field buffer, then the stream.
    void receiveExact(char* data, size_t len);
    // Refills the field buffer with at least one byte.
    void fillBuffer();
    [[noreturn]] void failRead(long result, size_t got, size_t asked);

    VelorinDaemonInfoMgr& provider_;
    std::unique_ptr<Link> link_;
    // Guards link_ against stop() from another thread; the owning thread
    // takes it only to replace or drop the link.
    std::mutex linkLock_;
    // Bytes received ahead while reading fields.
    std::unique_ptr<char[]> buffer_;
    size_t bufferStart_;
    size_t bufferEnd_;
};

#endif
