/*
 * Gathers the identity of a process and its host, turns it into attribute-stream text for a peer,
 * and rebuilds and checks it from such text. The sending side constructs with a version, calls
 * fillInfo, then toAttrStream; the receiving side constructs from the text, which parses the
 * fields and compares the checksum in one step. Fields that the checksum covers are changed
 * through methods that recompute it, so a later toAttrStream sends a matching value. The flags for
 * group, umask and host UUID decide both what is written and what enters the checksum, which keeps
 * the two ends in agreement.
 */
#include "rcConnectionInfo.h"

#include "CoIoDescriptor.h"
#include "CoMsg.h"
#include "CoNetworkLocal.h"
#include "CoProcess.h"
#include "CoUmask.h"
#include "CoUser.h"

#include <boost/crc.hpp>

#include <atomic>
#include <cstdio>
#include <ctime>

namespace Velorin {

namespace {

// A macro, so that __FILE__ and __LINE__ name the place that logs.
#define LOG_DEBUG CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)
#define LOG_ERROR CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)
#define LOG_NOTICE CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postNotice)

const char* const UNDEFINED = "undefined";

// Both the text constructor and toAttrStream use these names, so changing one breaks the exchange
// with peers that still use the old one. None may hold a space, since a space ends the name in a
// record.
const char* const KEY_USER = "StrUserName";
const char* const KEY_GROUP = "StrGroupName";
const char* const KEY_UMASK = "IntUmask";
const char* const KEY_HOST_UUID = "StrHostUUID";
const char* const KEY_PASSWORD = "StrPassword";
const char* const KEY_PROCESS_NAME = "StrProcessName";
const char* const KEY_PROCESS_ID = "IntProcessId";
const char* const KEY_HOST_NAME = "StrHostName";
const char* const KEY_IP_ADDR = "StrIpAddr";
const char* const KEY_SERIAL = "IntSerial";
const char* const KEY_TIMESTAMP = "IntTimestamp";
const char* const KEY_CRC = "IntCRC";
const char* const KEY_VERSION = "ULongVersion";

// Atomic, so that objects constructed on different threads get different serials.
std::atomic<int32_t> s_nextSerial{0};

// The description of this process, made once.
const CoProcess& currentProcess()
{
    // Built on the first call; C++ guarantees a single initialization even when threads race here.
    static const CoProcess process;
    return process;
}

void addText(boost::crc_32_type& crc, const std::string& text)
{
    // The terminating NUL keeps "ab"+"c" apart from "a"+"bc".
    crc.process_bytes(text.c_str(), text.size() + 1);
}

void addInt(boost::crc_32_type& crc, int32_t value)
{
    // Unsigned, so that shifting a negative number is well defined: -1 enters as four 0xFF bytes.
    const uint32_t v = static_cast<uint32_t>(value);
    // Fixed byte order, so hosts of different endianness get the same sum: 0x01020304 enters as 04
    // 03 02 01.
    const unsigned char bytes[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    crc.process_bytes(bytes, sizeof bytes);
}

} // namespace

// The first object made this way in a process gets serial 1. The checksum stays 0 and the object
// invalid until fillInfo runs.
rcConnectionInfo::rcConnectionInfo(uint64_t version)
    : isValid_(false), userName_(UNDEFINED), groupName_(UNDEFINED), hasGroup_(false), umask_(0), hasUmask_(false),
      processName_(UNDEFINED), processId_(0), hostName_(UNDEFINED), hostUUID_(UNDEFINED), hasHostUUID_(false),
      ipAddr_("0.0.0.0"), serial_(++s_nextSerial), crc_(0), timestamp_(0), version_(version)
{
}

rcConnectionInfo::rcConnectionInfo(const char* text, const CoIoDescriptor* descriptor)
    : attrStrm_(), isValid_(true), hasGroup_(false), umask_(0), hasUmask_(false), processId_(0),
      hasHostUUID_(false), serial_(0), crc_(0), timestamp_(0), version_(0)
{
    const rcAttrStream stream(text ? text : "");

    // These three are optional: absence clears the flag, which leaves the field out of the
    // checksum, and does not count as incomplete.
    hasGroup_ = stream.getStringValue(KEY_GROUP, groupName_);
    int umask = 0;
    hasUmask_ = stream.getIntValue(KEY_UMASK, umask);
    umask_ = umask;
    hasHostUUID_ = stream.getStringValue(KEY_HOST_UUID, hostUUID_);

    int processId = 0, serial = 0, timestamp = 0, crc = 0;
    // In the lines below the getter stands before "&& complete", because the other order would
    // skip all remaining reads after the first missing field.
    bool complete = stream.getStringValue(KEY_USER, userName_);
    // A missing password is not counted as incomplete; it stays empty and adds just its NUL to the
    // checksum.
    stream.getStringValue(KEY_PASSWORD, password_);
    complete = stream.getStringValue(KEY_PROCESS_NAME, processName_) && complete;
    complete = stream.getIntValue(KEY_PROCESS_ID, processId) && complete;
    complete = stream.getStringValue(KEY_HOST_NAME, hostName_) && complete;
    complete = stream.getStringValue(KEY_IP_ADDR, ipAddr_) && complete;
    complete = stream.getIntValue(KEY_SERIAL, serial) && complete;
    complete = stream.getIntValue(KEY_TIMESTAMP, timestamp) && complete;
    complete = stream.getIntValue(KEY_CRC, crc) && complete;
    complete = stream.getUInt64Value(KEY_VERSION, version_) && complete;
    processId_ = processId;
    serial_ = serial;
    timestamp_ = timestamp;
    crc_ = crc;
    if (!complete)
        LOG_DEBUG("Syntax error while parsing connection information, output values won't be accurate");

    // Must come before the address is replaced below: the sender's checksum covers the address in
    // the text, not the one seen on the socket.
    validateCRC();

    // The address the server records is the one it sees.
    if (descriptor)
        descriptor->getPeerIP(ipAddr_);
}

rcConnectionInfo::~rcConnectionInfo() {}

void rcConnectionInfo::fillInfo(const CoIoDescriptor* descriptor)
{
    isValid_ = true;
    CoUser::getEffectiveUser(userName_);

    bool complete = CoNetworkLocal::getHostName(hostName_);
    hasGroup_ = CoUser::getGroup(groupName_);
    complete = hasGroup_ && complete;
    hasHostUUID_ = CoNetworkLocal::getUUID(hostUUID_);
    complete = hasHostUUID_ && complete;
    umask_ = static_cast<int32_t>(CoUmask::getCurrent());
    hasUmask_ = true;

    complete = currentProcess().getName(processName_) && complete;
    pid_t pid = 0;
    if (currentProcess().getId(pid))
        processId_ = static_cast<int32_t>(pid);
    else
        complete = false;

    if (descriptor)
        descriptor->getSocketIP(ipAddr_);

    if (!complete)
        LOG_DEBUG("User process information couldn't be adequately retrieved");
    // Last, because the checksum covers the user, group, umask, host and address set above.
    updateCRC();
}

// The returned pointer belongs to attrStrm_, so it lasts only until the next call or the end of
// this object.
const char* rcConnectionInfo::toAttrStream()
{
    rcAttrStream s;
    s.addStringValue(KEY_USER, userName_.c_str());
    if (hasGroup_)
        s.addStringValue(KEY_GROUP, groupName_.c_str());
    if (hasUmask_)
        s.addIntValue(KEY_UMASK, umask_);
    if (hasHostUUID_)
        s.addStringValue(KEY_HOST_UUID, hostUUID_.c_str());
    s.addStringValue(KEY_PASSWORD, password_.c_str());
    s.addStringValue(KEY_PROCESS_NAME, processName_.c_str());
    s.addIntValue(KEY_PROCESS_ID, processId_);
    s.addStringValue(KEY_HOST_NAME, hostName_.c_str());
    s.addStringValue(KEY_IP_ADDR, ipAddr_.c_str());
    s.addIntValue(KEY_SERIAL, serial_);
    s.addIntValue(KEY_TIMESTAMP, timestamp_);
    s.addIntValue(KEY_CRC, crc_);
    s.addUInt64Value(KEY_VERSION, version_);
    attrStrm_ = s;
    return attrStrm_.getStream();
}

void rcConnectionInfo::setSerial(unsigned serial)
{
    serial_ = static_cast<int32_t>(serial);
    updateCRC();
}

void rcConnectionInfo::setTimestamp(unsigned timestamp)
{
    timestamp_ = static_cast<int32_t>(timestamp);
    updateCRC();
}

// Takes over the client's identity but keeps this object's own serial and timestamp, so the
// client's checksum cannot be copied and is computed anew. Validity is copied as it stands;
// updateCRC does not touch it.
void rcConnectionInfo::setClientInfo(const rcConnectionInfo& client, const CoIoDescriptor* descriptor)
{
    isValid_ = client.isValid_;
    userName_ = client.userName_;
    groupName_ = client.groupName_;
    hasGroup_ = client.hasGroup_;
    umask_ = client.umask_;
    hasUmask_ = client.hasUmask_;
    password_ = client.password_;
    processName_ = client.processName_;
    processId_ = client.processId_;
    hostName_ = client.hostName_;
    hostUUID_ = client.hostUUID_;
    hasHostUUID_ = client.hasHostUUID_;
    ipAddr_ = client.ipAddr_;
    version_ = client.version_;
    if (descriptor)
        descriptor->getPeerIP(ipAddr_);
    updateCRC();
}

std::string rcConnectionInfo::getGroupName() const
{
    // Tests the flag, not the text: after parsing a stream without a group, groupName_ is empty.
    return hasGroup_ ? groupName_ : std::string(UNDEFINED);
}

// The integrity value: CRC-32 (IEEE polynomial, boost::crc_32_type) over, in
// this order, the user name, the group name (when known), the umask (when
// known), the host UUID (when known), the host name, the password, the IP
// address, the timestamp and the serial. Each text enters as its bytes and a
// terminating NUL, each number as four bytes, least significant first. The
// process name and id and the version are not covered.
int32_t rcConnectionInfo::generateCRC() const
{
    boost::crc_32_type crc;
    addText(crc, userName_);
    if (hasGroup_)
        addText(crc, groupName_);
    if (hasUmask_)
        addInt(crc, umask_);
    if (hasHostUUID_)
        addText(crc, hostUUID_);
    addText(crc, hostName_);
    addText(crc, password_);
    addText(crc, ipAddr_);
    addInt(crc, timestamp_);
    addInt(crc, serial_);
    // Signed because the value travels as an int attribute; a sum of 0xFFFFFFFF becomes -1, and
    // both ends compare the converted form.
    return static_cast<int32_t>(crc.checksum());
}

void rcConnectionInfo::updateCRC()
{
    crc_ = generateCRC();
}

bool rcConnectionInfo::validateCRC()
{
    isValid_ = generateCRC() == crc_;
    if (!isValid_) {
        LOG_ERROR("Unable to establish connection [%d]: checksum failed.", serial_);
        // 64 bits, so that the subtraction below cannot overflow with a negative timestamp from
        // the text.
        const int64_t now = static_cast<int64_t>(time(nullptr));
        LOG_DEBUG("Connection [%d] Timestamp: %d Age: %d Checksum 0x%X", serial_, timestamp_,
                  static_cast<int>(now - timestamp_), static_cast<unsigned>(crc_));
    }
    return isValid_;
}

std::string rcConnectionInfo::getConnectionStr() const
{
    char version[64] = "";
    if (version_ != 0)
        snprintf(version, sizeof version, "[%u.%u.%u.%u]", static_cast<unsigned>((version_ >> 48) & 0xffff),
                 static_cast<unsigned>((version_ >> 32) & 0xffff), static_cast<unsigned>((version_ >> 16) & 0xffff),
                 static_cast<unsigned>(version_ & 0xffff));
    const std::string group = getGroupName();
    // The first pass only measures, so long names are not cut. Its format and arguments must match
    // those of the second call. The umask prints in octal: 18 shows as 22.
    const int size = snprintf(nullptr, 0, "Connection [%d] [%s/%s/%o] [%s/%s] [%s/%d] %s", serial_,
                              userName_.c_str(), group.c_str(), static_cast<unsigned>(getUmask()),
                              hostName_.c_str(), ipAddr_.c_str(), processName_.c_str(), processId_, version);
    // One byte more for the NUL that snprintf writes; a failed measurement (negative size) ends as
    // an empty string.
    std::string text(static_cast<size_t>(size > 0 ? size : 0) + 1, '\0');
    snprintf(&text[0], text.size(), "Connection [%d] [%s/%s/%o] [%s/%s] [%s/%d] %s", serial_, userName_.c_str(),
             group.c_str(), static_cast<unsigned>(getUmask()), hostName_.c_str(), ipAddr_.c_str(),
             processName_.c_str(), processId_, version);
    text.resize(text.size() - 1);
    return text;
}

void rcConnectionInfo::logConnection() const
{
    // Passed through "%s" because the names may come from a peer, and a percent sign in them must
    // not be read as a format.
    LOG_NOTICE("%s", getConnectionStr().c_str());
}

} // namespace Velorin
