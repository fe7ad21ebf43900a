// The value types of the client API: strings, string lists, the identities
// of nodes, frames and servers, operating-system helpers and the public view
// of a server description. They carry no connection state; each copy owns
// its own memory, and none of them locks.
#ifndef VELORIN_TYPES_H
#define VELORIN_TYPES_H

#include "VelorinExport.h"

#include <string>
#include <vector>

class VelorinDaemonInfo;

// A self-contained, NUL-terminated character string. An empty string owns no
// memory: it points at one shared empty buffer. An allocation failure leaves
// the string empty instead of throwing.
class VELORIN_API VelorinStr
{
public:
    VelorinStr();
    // A null pointer or an empty text gives the empty string.
    VelorinStr(const char* text);
    // Copies the first n characters of text (fewer when text ends before).
    VelorinStr(const char* text, unsigned n);
    VelorinStr(const VelorinStr& other);
    virtual ~VelorinStr();

    VelorinStr& operator=(const VelorinStr& other);
    VelorinStr& operator=(const char* text);

    VelorinStr& operator+=(const VelorinStr& other);
    VelorinStr& operator+=(const char* text);
    // Appending the NUL character appends nothing.
    VelorinStr& operator+=(char c);

    // Never null.
    const char* c_str() const { return buff_; }
    operator const char*() const { return buff_; }
    unsigned length() const { return len_; }
    bool isEmpty() const { return len_ == 0; }
    // Unchecked.
    char operator[](unsigned index) const { return buff_[index]; }

    // At most len characters from pos, never past the end.
    VelorinStr substr(unsigned pos, unsigned len) const;

    bool operator==(const VelorinStr& other) const;
    bool operator!=(const VelorinStr& other) const { return !(*this == other); }
    // False for a null pointer.
    bool operator==(const char* text) const;
    bool operator!=(const char* text) const { return !(*this == text); }
    bool operator<(const VelorinStr& other) const;

    void clear();
    void reset();

private:
    bool allocNewBuff(unsigned n);
    bool reallocBuff(unsigned n);
    void freeBuff();
    void assign(const char* text, unsigned n);
    void append(const char* text, unsigned n);

    static char defaultBuff_[1];

    char* buff_;
    unsigned len_;
};

// A list of strings.
class VELORIN_API VelorinStrList
{
public:
    VelorinStrList();
    VelorinStrList(const VelorinStrList& other);
    VelorinStrList& operator=(const VelorinStrList& other);
    virtual ~VelorinStrList();

    bool operator==(const VelorinStrList& other) const;

    // A null pointer appends an empty string.
    void push_back(const char* text);
    unsigned size() const;
    // A negative count throws std::length_error.
    void reserve(int count);
    void resize(int count);

    // index must be below size(): the process aborts otherwise.
    const char* getStr(unsigned index) const;
    const char* operator[](unsigned index) const { return getStr(index); }

private:
    std::vector<std::string>* list_;
};

// A server's opaque node identifier.
class VELORIN_API VelorinNodeId
{
public:
    VelorinNodeId(const char* id = nullptr);
    VelorinNodeId(const VelorinStr& id);
    VelorinNodeId(const VelorinNodeId& other);
    virtual ~VelorinNodeId();
    VelorinNodeId& operator=(const VelorinNodeId& other);

    void setId(const char* id) { id_ = id; }
    const char* id() const { return id_.c_str(); }

    bool operator==(const VelorinNodeId& other) const;
    bool operator<(const VelorinNodeId& other) const;

private:
    VelorinStr id_;
};

// A server's opaque frame identifier.
class VELORIN_API VelorinFrameId
{
public:
    VelorinFrameId(const char* id = nullptr);
    VelorinFrameId(const VelorinStr& id);
    VelorinFrameId(const VelorinFrameId& other);
    virtual ~VelorinFrameId();
    VelorinFrameId& operator=(const VelorinFrameId& other);

    void setId(const char* id) { id_ = id; }
    const char* id() const { return id_.c_str(); }

private:
    VelorinStr id_;
};

// The identity of a server: an address and either a database name (such as
// "QUARN") or a node-service port, and optionally the server's storage id.
// Its text form is "<address>:<database>" or "<address>:<port>", split at
// the last ':'; a bare address names the database "QUARN".
class VELORIN_API VelorinServerId
{
public:
    VelorinServerId();
    explicit VelorinServerId(const char* id);
    // A null pointer counts as the empty text. With port 0 and no database
    // the id text is the address itself.
    VelorinServerId(const char* db, const char* address, int port);
    VelorinServerId(int port, const char* address);
    VelorinServerId(const VelorinServerId& other);
    virtual ~VelorinServerId();
    VelorinServerId& operator=(const VelorinServerId& other);

    void setId(const char* id);
    // The id text; rebuilt from the parts when a setter emptied it.
    const char* getId() const;

    const char* getIPAddr() const { return address_.c_str(); }
    void setIPAddr(const char* address);
    const char* getDB() const { return db_.c_str(); }
    void setDB(const char* db);
    int getPort() const { return port_; }
    void setPort(int port);
    const char* getStorageId() const { return storageId_.c_str(); }
    // Keeps the id text.
    void setStorageId(const char* storageId) { storageId_ = storageId; }

    bool isValid() const;
    // Port, address, storage id and database; the id text is not compared.
    bool operator==(const VelorinServerId& other) const;
    bool operator!=(const VelorinServerId& other) const { return !(*this == other); }

private:
    static const char separator;

    mutable VelorinStr id_;
    VelorinStr address_;
    VelorinStr db_;
    VelorinStr storageId_;
    int port_;
};

// Operating-system helpers.
class VELORIN_API VelorinOS
{
public:
    enum OsType { OS_UNKNOWN = 0, OS_IRIX = 1, OS_LINUX = 2, OS_WINNT = 3, OS_MACOSX = 4 };

    static const char* OS_TYPE_UNKNOWN_STR() { return "Unknown"; }
    static const char* OS_TYPE_IRIX_STR() { return "Irix"; }
    static const char* OS_TYPE_LINUX_STR() { return "Linux"; }
    static const char* OS_TYPE_WINNT_STR() { return "WindowsNT"; }
    static const char* OS_TYPE_MACOSX_STR() { return "MacOSX"; }

    // The system this library was built for.
    static OsType getOSType();
    static VelorinStr getOSVersion();

    // The text given to setUserId, else the effective user's name, else
    // "unknown". setUserId is meant to be called before other threads run.
    static VelorinStr getUserId();
    static void setUserId(const char* userId);
    // The current group's name, or "unknown".
    static VelorinStr getGroupId();
    // The local host name; the library must be initialised.
    static VelorinStr getHostName();

    static OsType strToOsType(const char* text);
    static const char* OsTypeStr(OsType type);

    static bool isLoopBackIP(const char* ip);
    // A loopback address, this host's name, or the address of a local
    // interface. Needs the library initialised (the host name query).
    static bool isLocalIP(const char* ip);

    virtual ~VelorinOS();
};

// The public view of one server description: an owned copy of it.
class VELORIN_API VelorinServerInfo
{
public:
    VelorinServerInfo();
    VelorinServerInfo(const VelorinDaemonInfo& info);
    VelorinServerInfo(const VelorinServerInfo& other);
    virtual ~VelorinServerInfo();
    VelorinServerInfo& operator=(const VelorinServerInfo& other);
    VelorinServerInfo& operator=(const VelorinDaemonInfo& info);

    const char* getHostname() const;
    const char* getHostUUID() const;
    const char* getDisplayName() const;
    int getVersionMajor() const;
    int getVersionMinor() const;
    int getVersionMaint() const;
    const char* getProduct() const;
    const char* getVendor() const;
    int getProductVersionMajor() const;
    int getProductVersionMinor() const;
    int getProductVersionMaint() const;
    int getProductBuild() const;
    const char* getProductVersionStr() const;
    const char* getStorageId() const;
    const char* getDatabase() const;
    const VelorinDaemonInfo& getDaemonInfo() const { return *info_; }

    void setProduct(const char* product);
    void setVendor(const char* vendor);
    void setProductVersionMajor(int value);
    void setProductVersionMinor(int value);
    void setProductVersionMaint(int value);
    void setProductBuild(int value);
    void setProductVersionStr(const char* text);
    void setStorageId(const char* storageId);
    void setDatabase(const char* database);

    // (database, first metadata address, node port) with the storage id.
    VelorinServerId getId() const;

    bool isLocal() const;
    bool isSameServer(const VelorinServerId& id) const;
    bool isSameServer(const VelorinServerInfo& other) const;
    bool operator==(const VelorinServerInfo& other) const;

private:
    VelorinDaemonInfo* info_;
};

#endif
