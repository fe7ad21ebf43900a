// The record that describes one remote-call connection: who calls (user,
// group, umask), from which process and host, over which address, and with
// which client version. The client builds it from the running process and
// sends it as the value of "_login"; the server parses it, checks its
// integrity value and keeps a copy per connection, stamped with its own
// serial and the login time. It travels as an attribute stream.
//
// The integrity value only tells a record altered on the way, or not made by
// this class, from a good one: anybody can compute it, so it proves nothing
// about who sent the record.
#ifndef VELORIN_RC_CONNECTION_INFO_H
#define VELORIN_RC_CONNECTION_INFO_H

#include "rcAttrStream.h"

#include <cstdint>
#include <string>

namespace Velorin {

class CoIoDescriptor;

class rcConnectionInfo {
public:
    // A record for a new outgoing connection, with a fresh serial from the
    // process-wide counter. Fill it with fillInfo().
    explicit rcConnectionInfo(uint64_t version);
    // Parses a received record; with a descriptor the address becomes the
    // peer's, whatever the text said.
    rcConnectionInfo(const char* text, const CoIoDescriptor* descriptor);
    rcConnectionInfo(const rcConnectionInfo& other) = default;
    rcConnectionInfo& operator=(const rcConnectionInfo& other) = default;
    virtual ~rcConnectionInfo();

    // Describes the running process (and, with a descriptor, the local
    // address of that connection).
    void fillInfo(const CoIoDescriptor* descriptor);

    // The transmitted text, valid until the next call or the record's end.
    const char* toAttrStream();

    void setSerial(unsigned serial);
    void setTimestamp(unsigned timestamp);
    // Takes over a client's description, keeping this record's serial and
    // timestamp; with a descriptor the address becomes the peer's.
    void setClientInfo(const rcConnectionInfo& client, const CoIoDescriptor* descriptor);

    bool isValid() const { return isValid_; }
    // Marks the record refused (or accepted) without touching its fields.
    void setValid(bool valid) { isValid_ = valid; }
    int getSerial() const { return serial_; }
    int getTimestamp() const { return timestamp_; }
    const std::string& getIpAddr() const { return ipAddr_; }
    const std::string& getUserName() const { return userName_; }
    // "undefined" when unknown.
    std::string getGroupName() const;
    // 0 when unknown.
    int getUmask() const { return hasUmask_ ? umask_ : 0; }
    const std::string& getProcessName() const { return processName_; }
    int getProcessId() const { return processId_; }
    const std::string& getHostName() const { return hostName_; }
    const std::string& getHostUUID() const { return hostUUID_; }
    bool hasHostUUID() const { return hasHostUUID_; }
    uint64_t getVersion() const { return version_; }

    // "Connection [serial] [user/group/umask] [host/address] [process/pid]
    // [a.b.c.d]" (the version part empty when the version is 0).
    std::string getConnectionStr() const;
    // Posts getConnectionStr() at notice level.
    void logConnection() const;

private:
    int32_t generateCRC() const;
    void updateCRC();
    bool validateCRC();

    rcAttrStream attrStrm_;
    bool isValid_;
    std::string userName_;
    std::string groupName_;
    bool hasGroup_;
    int32_t umask_;
    bool hasUmask_;
    std::string password_;
    std::string processName_;
    int32_t processId_;
    std::string hostName_;
    std::string hostUUID_;
    bool hasHostUUID_;
    std::string ipAddr_;
    int32_t serial_;
    int32_t crc_;
    int32_t timestamp_;
    uint64_t version_;
};

} // namespace Velorin

#endif
