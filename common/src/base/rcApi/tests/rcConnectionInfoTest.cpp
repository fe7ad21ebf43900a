/*
 * Checks the record that a client sends at login: it is filled from the running process, written
 * as attribute text, parsed again and tested against its integrity value. Most cases go through
 * fillInfo(), toAttrStream() and the parsing constructor in that order, some altering the text in
 * between. The helpers give networking a known configuration file and supply a real loopback
 * connection where the peer's address matters. CoNetwork is brought up before a record is filled,
 * because the host UUID comes from its configuration.
 */
#include "CoIoTcpDescriptor.h"
#include "CoNetwork.h"
#include "CoUmask.h"
#include "rcAttrStream.h"
#include "rcConnectionInfo.h"
#include "../../osal/tests/LogCapture.h"
#include "../../osal/tests/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

using namespace Velorin;
using VelorinTest::LogCapture;

namespace {

// The major number sits in the top 16 bits, so the value is 0x07e40001000000c9.
const uint64_t VERSION_2020_1_0_201 = (2020ull << 48) | (1ull << 32) | (0ull << 16) | 201ull;
const char* const HOST_UUID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Networking up with a configuration file of the test's own (with or
// without a host UUID) for the life of the object.
class NetworkWithConfig {
public:
    explicit NetworkWithConfig(bool withUuid)
    {
        const std::string path =
            withUuid ? dir_.write("network.cfg", std::string("[Local]\nUUID=") + HOST_UUID + "\n")
                     : dir_.path() + "/missing.cfg";
        // Set before init() so that networking starts with this file. setenv() copies the text, so
        // the local path may go away.
        setenv("KZ_NETWORK_CFG_FILE", path.c_str(), 1);
        CoNetwork::init();
    }
    // The body of a destructor runs before its members are destroyed, so networking is down before
    // the directory goes.
    ~NetworkWithConfig() { CoNetwork::uninit(); }

private:
    VelorinTest::TempDir dir_;
};

// The text of a record with one attribute replaced.
std::string withAttribute(const std::string& text, const char* name, const char* value)
{
    rcAttrStream stream(text);
    stream.addStringValue(name, value);
    return stream.getStreamStr();
}

// A connected loopback pair: the client end and the accepted end.
struct LoopbackPair {
    LoopbackPair()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(listener, reinterpret_cast<sockaddr*>(&a), len);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        // The system completes a connection to a listening socket before accept() is called, so
        // one thread can open both ends in turn.
        client.reset(new CoIoTcpDescriptor("127.0.0.1", ntohs(a.sin_port), 0, 0, 5));
        accepted.reset(new CoIoTcpDescriptor(accept(listener, nullptr, nullptr)));
    }
    ~LoopbackPair() { close(listener); }

    int listener;
    std::unique_ptr<CoIoTcpDescriptor> client;
    std::unique_ptr<CoIoTcpDescriptor> accepted;
};

} // namespace

TEST(rcConnectionInfo, FilledRecordSurvivesTheTrip)
{
    NetworkWithConfig network(true);
    // Fixes the mask so that the test knows what to expect, whatever the environment has. 022 is
    // octal, 18 in decimal.
    CoUmask::Guard umask(022);
    rcConnectionInfo sent(VERSION_2020_1_0_201);
    // A new record has defaults but no identity yet, so it is not valid until filled.
    EXPECT_FALSE(sent.isValid());
    sent.fillInfo(nullptr);
    EXPECT_TRUE(sent.isValid());
    const std::string text = sent.toAttrStream();

    const rcConnectionInfo got(text.c_str(), nullptr);
    EXPECT_TRUE(got.isValid());
    EXPECT_EQ(sent.getUserName(), got.getUserName());
    EXPECT_NE("undefined", got.getUserName());
    EXPECT_EQ(sent.getGroupName(), got.getGroupName());
    EXPECT_EQ(022, got.getUmask());
    EXPECT_EQ(HOST_UUID, got.getHostUUID());
    EXPECT_EQ(sent.getHostName(), got.getHostName());
    EXPECT_EQ(static_cast<int>(getpid()), got.getProcessId());
    EXPECT_EQ(sent.getProcessName(), got.getProcessName());
    // Neither side was given a connection, so the address keeps its default.
    EXPECT_EQ("0.0.0.0", got.getIpAddr());
    EXPECT_EQ(sent.getSerial(), got.getSerial());
    EXPECT_EQ(0, got.getTimestamp());
    EXPECT_EQ(VERSION_2020_1_0_201, got.getVersion());

    // The password is always written, and always empty.
    std::string password = "x";
    EXPECT_TRUE(rcAttrStream(text).getStringValue("StrPassword", password));
    EXPECT_EQ("", password);
    std::string version;
    EXPECT_TRUE(rcAttrStream(text).getStringValue("ULongVersion", version));
    // Written in hexadecimal without leading zeros: 0x7e4 and not 0x07e4 at the front.
    EXPECT_EQ("0x7e40001000000c9", version);
}

TEST(rcConnectionInfo, UnknownHostUuidIsLeftOut)
{
    NetworkWithConfig network(false);
    rcConnectionInfo sent(0);
    sent.fillInfo(nullptr);
    const std::string text = sent.toAttrStream();
    std::string uuid;
    // The attribute is missing altogether, not present with an empty value, and the record must
    // still be valid without it.
    EXPECT_FALSE(rcAttrStream(text).getStringValue("StrHostUUID", uuid));

    const rcConnectionInfo got(text.c_str(), nullptr);
    EXPECT_TRUE(got.isValid());
    EXPECT_FALSE(got.hasHostUUID());
}

TEST(rcConnectionInfo, IntegrityValueCoversTheIdentityFields)
{
    NetworkWithConfig network(true);
    rcConnectionInfo sent(VERSION_2020_1_0_201);
    sent.fillInfo(nullptr);
    // Not 0, so that the altered "1" below is compared with a timestamp that was really set.
    sent.setTimestamp(1700000000);
    const std::string text = sent.toAttrStream();

    // Each row changes one attribute and keeps the old integrity value. A change to the process
    // name, the process id or the version goes unnoticed, because the value does not cover them.
    // The umask 511 is 0777 in octal.
    struct Case {
        const char* key;
        const char* value;
        bool valid;
    } cases[] = {
        {"StrUserName", "root2", false},
        {"StrGroupName", "wheel2", false},
        {"IntUmask", "511", false},
        {"StrHostUUID", "00000000-0000-0000-0000-000000000000", false},
        {"StrHostName", "elsewhere", false},
        {"StrPassword", "secret", false},
        {"StrIpAddr", "10.0.0.1", false},
        {"IntSerial", "987654", false},
        {"IntTimestamp", "1", false},
        {"IntCRC", "12345", false},
        {"StrProcessName", "other", true},
        {"IntProcessId", "1", true},
        {"ULongVersion", "0x1", true},
    };
    LogCapture log;
    for (const Case& c : cases)
        EXPECT_EQ(c.valid, rcConnectionInfo(withAttribute(text, c.key, c.value).c_str(), nullptr).isValid())
            << c.key;

    // The number in brackets is the altered serial from the IntSerial row: the message quotes the
    // serial as received, even though the check failed.
    const std::string failed = "Unable to establish connection [987654]: checksum failed.";
    EXPECT_TRUE(log.has(CoMsg::LEVEL_ERROR, failed));
}

TEST(rcConnectionInfo, IncompleteOrForeignTextIsRefused)
{
    LogCapture log;
    // Nothing at all, text without the attribute form, and a record that breaks off after one
    // attribute.
    for (const char* text : {"", "garbage without structure", "StrUserName 4 root"}) {
        const rcConnectionInfo got(text, nullptr);
        EXPECT_FALSE(got.isValid()) << text;
    }
    EXPECT_TRUE(log.has(CoMsg::LEVEL_DEBUG,
                        "Syntax error while parsing connection information, output values won't be accurate"));
    // A null text gives an invalid record, like an empty one.
    EXPECT_FALSE(rcConnectionInfo(nullptr, nullptr).isValid());
}

TEST(rcConnectionInfo, ReceiverRecordsThePeerAddress)
{
    NetworkWithConfig network(false);
    LoopbackPair pair;
    ASSERT_TRUE(pair.client->lastError().empty()) << pair.client->lastError();

    rcConnectionInfo sent(1);
    // With a connection at hand, the client records its own end's address.
    sent.fillInfo(pair.client.get());
    EXPECT_EQ("127.0.0.1", sent.getIpAddr());

    // A record that claims another address is still valid; the address
    // recorded is the one the receiver sees.
    rcConnectionInfo unplaced(1);
    // Filled without a connection, so the text claims 0.0.0.0.
    unplaced.fillInfo(nullptr);
    const std::string text = unplaced.toAttrStream();
    // The address is taken from the accepted socket after parsing. It differs from the one the
    // integrity value covers, yet the record stays valid.
    const rcConnectionInfo got(text.c_str(), pair.accepted.get());
    EXPECT_TRUE(got.isValid());
    EXPECT_EQ("127.0.0.1", got.getIpAddr());

    // Taking a client over keeps the receiver's serial and timestamp.
    rcConnectionInfo server(0);
    server.setTimestamp(42);
    // Copies the identity but not the whole record: the 42 set above and the receiver's own serial
    // remain.
    server.setClientInfo(got, pair.accepted.get());
    EXPECT_TRUE(server.isValid());
    EXPECT_EQ(got.getUserName(), server.getUserName());
    EXPECT_EQ(42, server.getTimestamp());
    EXPECT_NE(got.getSerial(), server.getSerial());
    // Written out again, the record must carry an integrity value that fits its new mix of fields,
    // or parsing it would fail.
    const std::string again = server.toAttrStream();
    EXPECT_TRUE(rcConnectionInfo(again.c_str(), nullptr).isValid());
}

TEST(rcConnectionInfo, SerialsAndConnectionLine)
{
    rcConnectionInfo a(VERSION_2020_1_0_201);
    rcConnectionInfo b(0);
    // Serials count up by one per new record. This holds because no other record is made between
    // the two.
    EXPECT_EQ(a.getSerial() + 1, b.getSerial());

    a.setSerial(5);
    EXPECT_EQ("Connection [5] [undefined/undefined/0] [undefined/0.0.0.0] [undefined/0] [2020.1.0.201]",
              a.getConnectionStr());
    b.setSerial(6);
    // Version 0 leaves out the last bracket, but the space before it remains.
    EXPECT_EQ("Connection [6] [undefined/undefined/0] [undefined/0.0.0.0] [undefined/0] ", b.getConnectionStr());

    LogCapture log;
    a.logConnection();
    EXPECT_TRUE(log.has(CoMsg::LEVEL_NOTICE, a.getConnectionStr()));
}
