#include "peripherals/MqttClient.h"

#include "testsupport/LogCapture.h"
#include "foundation/Base64.h"
#include "foundation/Encryption.h"

#include <gtest/gtest.h>

#include <vector>

namespace Tarvik {
namespace {

// The clear text of a stored credential text: the 16-byte vector, then the cipher text, in Base64.
std::string Decipher(std::string const& stored, std::string const& identity) {
    std::vector<unsigned char> bytes(3 * (stored.size() / 4 + 1));
    int const length = Base64::Decode(stored, bytes.data());
    if (length <= static_cast<int>(Encryption::InitializationVector::size())) {
        return "<short>";
    }
    Encryption::InitializationVector const iv(bytes.data());
    std::vector<uint8_t> const plain = Encryption::Decrypt(
        bytes.data() + iv.size(), length - static_cast<int>(iv.size()), Encryption::Key256(identity), iv);
    return std::string(plain.begin(), plain.end());
}

TEST(MqttCredentials, StoredEncipheredWithTheDeviceIdentifierAndNeverLogged) {
    Tarvik::Test::LogCapture logs;
    Cloud::MqttClient client(nullptr);
    client.deviceIdentity = [] { return std::string("controller-0042"); };
    ASSERT_TRUE(client.SetCredentials("robot", "s3cret pass"));
    std::string const stored = client.GetEncryptedCredentials();
    EXPECT_TRUE(client.AreCredentialsSet());
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    EXPECT_EQ(Decipher(stored, "controller-0042"), "robot\ns3cret pass\n");
    EXPECT_THROW(Decipher(stored, "another-controller"), std::runtime_error);
    // A fresh vector for every encryption.
    ASSERT_TRUE(client.SetCredentials("robot", "s3cret pass"));
    EXPECT_NE(client.GetEncryptedCredentials(), stored);
    for (auto const& entry : logs.Fetch()) {
        EXPECT_EQ(entry.message.find("s3cret"), std::string::npos) << entry.message;
    }
    client.ClearCredentials();
    EXPECT_FALSE(client.AreCredentialsSet());
}

TEST(MqttCredentials, RefusedCredentialsKeepTheStoredOnes) {
    struct Case {
        char const* user;
        char const* password;
        char const* identity;
    };
    Case const cases[] = {
        {"ro/bot", "pw", "id"}, {"ro#bot", "pw", "id"}, {"ro+bot", "pw", "id"},
        {"robot", "", "id"},    {"robot", "pw", ""}, // no device identifier: nothing to encipher with
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password + "/" + c.identity);
        Cloud::MqttClient client(nullptr);
        client.deviceIdentity = [] { return std::string("id"); };
        ASSERT_TRUE(client.SetCredentials("old", "old-password"));
        std::string const stored = client.GetEncryptedCredentials();
        std::string const identity = c.identity;
        client.deviceIdentity = [identity] { return identity; };
        EXPECT_FALSE(client.SetCredentials(c.user, c.password));
        EXPECT_EQ(client.GetEncryptedCredentials(), stored);
    }
}

} // namespace
} // namespace Tarvik
