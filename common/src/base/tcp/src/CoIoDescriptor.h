#ifndef VELORIN_CO_IO_DESCRIPTOR_H
#define VELORIN_CO_IO_DESCRIPTOR_H

#include "CoExport.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Velorin {

// Base of every stream endpoint: owns one file descriptor number, keeps the
// text of its last error and a stop flag. Each direction offers one system
// call without waiting, a transfer that waits until the whole buffer has
// moved, and one bounded wait (milliseconds) followed by one system call.
// Waits also watch a process-wide cancel pipe, so stop() from another thread
// wakes a thread waiting on a descriptor. Nothing here throws: failures give
// -1 (or false) and leave the reason in lastError().
class VELORIN_API CoIoDescriptor {
public:
#ifdef _WIN32
    // Windows has no IOE_NOENT nor IOE_BADF; each code stands for one
    // Winsock error (IOE_SYSTEM: the current one).
    enum IoError : int {
        IOE_NONE = 0,
        IOE_SYSTEM = 1,
        IOE_INTERRUPTED = 2,
        IOE_WOULDBLOCK = 3,
        IOE_NOTCONN = 4,
        IOE_CONNABORTED = 5,
        IOE_CONNRESET = 6,
        IOE_TIMEDOUT = 7,
        IOE_CONNREFUSED = 8,
        IOE_NOSUCHADDRESS = 9
    };
#else
    enum IoError : int {
        IOE_NONE = 0,
        IOE_SYSTEM = 1,
        IOE_NOENT = 2,
        IOE_BADF = 3,
        IOE_INTERRUPTED = 4,
        IOE_WOULDBLOCK = 5,
        IOE_NOTCONN = 6,
        IOE_CONNABORTED = 7,
        IOE_CONNRESET = 8,
        IOE_TIMEDOUT = 9,
        IOE_CONNREFUSED = 10,
        IOE_NOSUCHADDRESS = 11
    };
#endif

    static const int INVALID_ID = -1;

    virtual ~CoIoDescriptor();

    CoIoDescriptor(CoIoDescriptor&& other) noexcept;
    // Takes over the other's number; a number held before is not closed.
    CoIoDescriptor& operator=(CoIoDescriptor&& other) noexcept;

    // One system call: the bytes moved, 0 when nothing can move now, -1 on
    // failure. nonBlockingRead on an invalid descriptor gives 0.
    virtual int nonBlockingWrite(const void* buf, unsigned int nbyte);
    // Returns nbyte once everything has moved, -1 on failure or stop().
    virtual int blockingWrite(const void* buf, unsigned int nbyte);
    virtual int nonBlockingRead(void* buf, unsigned int nbyte);
    virtual int blockingRead(void* buf, unsigned int nbyte);
    // One wait of at most timeoutMs, then at most one system call.
    virtual int nonBlockingReadSelect(void* buf, unsigned int nbyte, unsigned int timeoutMs);
    virtual int nonBlockingWriteSelect(const void* buf, unsigned int nbyte, unsigned int timeoutMs);
    // Whether the connection is still alive.
    virtual bool isActive();
    // Local and peer addresses as text; the base class has none to give.
    virtual void getSocketIP(std::string& ipAddr) const;
    virtual void getPeerIP(std::string& ipAddr) const;

    int id() const { return id_; }
    bool isValid() const { return id_ != INVALID_ID; }
    bool close();

    const std::string& lastError() const { return lastError_; }
    void setLastError(const std::string& error) { lastError_ = error; }

    // Reads one line (the newline is not stored); stores at most maxLen - 1
    // characters and a terminator. 0 when the read fails.
    int readLine(char* buff, int maxLen);
    // Writes the whole string; true when every byte was written.
    bool writeStr(const char* str);

    // Asks the waits on this descriptor to end (callable from any thread).
    void stop();
    bool ioStopped() const { return stopIO_.load(); }

    // The code of the current errno (Windows: of the current Winsock error).
    static IoError getIoError();
    // The text of a code, cut to size - 1 characters and terminated.
    static void getIoError(IoError error, char* buff, int size);

protected:
    CoIoDescriptor();

    // Sets the number without closing a previous one.
    void setId(int id) { id_ = id; }
    // Sets the last error to the text of `error` and returns it.
    const char* setLastError(IoError error);

    void setSendBufferSizeSocketOption(int size);
    void setReceiveBufferSizeSocketOption(int size);

private:
    CoIoDescriptor(const CoIoDescriptor&);
    CoIoDescriptor& operator=(const CoIoDescriptor&);
    bool operator==(const CoIoDescriptor&) const;

    void setSocketOption(int option, int value);

    int id_;
    std::string lastError_;
    std::atomic<bool> stopIO_;
};

// A count that grows whenever a descriptor gives up its number (close, or a
// move out of it): an I/O loop that saw the same count before and after
// running a handler knows that no descriptor was closed meanwhile.
uint64_t coDescriptorNumbersGivenUp();

} // namespace Velorin

#endif
