/*
 * Checks that the <workstation> token resolves to the DisplayName entry of the network
 * configuration, and to the host name when that entry is empty or missing. The fixture points
 * KZ_NETWORK_CFG_FILE at a scratch file before networking starts; its tests then rewrite the file,
 * reset the configuration singleton and resolve text through the producer. The last test drives
 * the producer alone, without networking or a file.
 */
#include "CoNetworkTokenProducer.h"

#include "CoNetwork.h"
#include "CoNetworkConfig.h"
#include "CoSocketCompat.h"
#include "CoTokenResolver.h"
#include "scratchDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

using Velorin::CoNetworkConfig;
using Velorin::CoToken;
using Velorin::CoTokenResolver;

namespace {

// Networking up, with a network configuration file of the test's own.
class WorkstationTokenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.reset(new VelorinTest::ScratchDir("workstationToken"));
        ASSERT_FALSE(dir->path().empty());
        path = *dir / "network.cfg";
        VelorinTest::setEnv("KZ_NETWORK_CFG_FILE", path.c_str());
        Velorin::CoNetwork::init();
    }
    void TearDown() override
    {
        CoNetworkConfig::getInstance().reset(false);
        Velorin::CoNetwork::uninit();
        VelorinTest::unsetEnv("KZ_NETWORK_CFG_FILE");
        dir.reset();
    }

    void configure(const std::string& text)
    {
        // The temporary stream is closed at the end of this statement, so the whole text is in the
        // file before the reset.
        std::ofstream(path) << text;
        CoNetworkConfig::getInstance().reset(false);
    }

    static std::string hostName()
    {
        char name[128] = {0};
        // The zeroed last byte is not offered to the call, so the name stays terminated even if it
        // fills the rest.
        gethostname(name, sizeof(name) - 1);
        return name;
    }

    std::unique_ptr<VelorinTest::ScratchDir> dir;
    std::string path;
    CoTokenResolver::Ptr resolver{new CoTokenResolver({new CoNetworkTokenProducer}, '<', '>', '#', '@', '^')};
};

TEST_F(WorkstationTokenTest, DisplayNameElseHostName)
{
    configure("[Local]\nDisplayName = Edit Bay 3\n");
    EXPECT_EQ("/jobs/Edit Bay 3/take", resolver->resolve("/jobs/<workstation>/take"));

    // The value is looked up at every resolution.
    configure("[Local]\nDisplayName =\n");
    const std::string host = hostName();
    ASSERT_FALSE(host.empty());
    EXPECT_EQ("/jobs/" + host + "/take", resolver->resolve("/jobs/<workstation>/take"));
    // A host name of digits only would be padded like a number, as the next test shows for 42.
    if (host.find_first_not_of("0123456789") != std::string::npos) {
        EXPECT_EQ(host, resolver->resolve("<workstation######>")) << "no padding for names";
    }

    configure("");
    EXPECT_EQ(host, resolver->resolve("<workstation@4^2>"));
}

TEST_F(WorkstationTokenTest, NumericDisplayNameIsPadded)
{
    configure("[Local]\nDisplayName = 42\n");
    EXPECT_EQ("0042", resolver->resolve("<workstation####>"));
    EXPECT_EQ("42", resolver->resolve("<workstation#>"));
}

TEST(CoNetworkTokenProducerTest, ProducesOneNewTokenPerCall)
{
    CoNetworkTokenProducer producer;
    CoToken::PtrList tokens;
    producer.produce(tokens);
    producer.produce(tokens);
    ASSERT_EQ(2u, tokens.size());
    // Compares pointers: the second call must append an object of its own.
    EXPECT_NE(tokens[0], tokens[1]);
    for (const CoToken::Ptr& token : tokens) {
        EXPECT_EQ("<workstation>", token->getName());
        EXPECT_EQ("Workstation", token->getDisplayName());
        EXPECT_FALSE(token->getProperties().any());
    }
}

} // namespace
