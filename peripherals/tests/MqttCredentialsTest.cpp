#include "peripherals/MqttClient.h"

#include "testsupport/KillDuringSave.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"
#include "foundation/Base64.h"
#include "foundation/Encryption.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace Tarvik {
namespace {

// The clear text of a stored credential text: the 16-byte vector, then the cipher text, in Base64.
std::string Decipher(std::string const& stored, std::string const& key) {
    std::vector<unsigned char> bytes(3 * (stored.size() / 4 + 1));
    int const length = Base64::Decode(stored, bytes.data());
    if (length <= static_cast<int>(Encryption::InitializationVector::size())) {
        return "<short>";
    }
    Encryption::InitializationVector const iv(bytes.data());
    std::vector<uint8_t> const plain = Encryption::Decrypt(
        bytes.data() + iv.size(), length - static_cast<int>(iv.size()), Encryption::Key256(key), iv);
    return std::string(plain.begin(), plain.end());
}

// Enciphered the way credentials were stored before the controller had a key of its own.
std::string EncipherWith(std::string const& plain, std::string const& key) {
    Encryption::InitializationVector const iv;
    std::vector<unsigned char> bytes(iv.size() + plain.size() + 16);
    std::copy(iv.data(), iv.data() + iv.size(), bytes.begin());
    int const length = Encryption::Encrypt(reinterpret_cast<unsigned char const*>(plain.data()),
                                           static_cast<int>(plain.size()), Encryption::Key256(key), iv,
                                           bytes.data() + iv.size());
    return Base64::Encode(bytes.data(), static_cast<unsigned>(iv.size() + static_cast<std::size_t>(length)));
}

std::string ReadFile(std::filesystem::path const& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class MqttCredentials : public ::testing::Test {
protected:
    MqttCredentials() {
        client.keyFile = dir / "keys" / "cloud.key";
        client.deviceIdentity = [] { return std::string("controller-0042"); };
    }
    Tarvik::Test::TempDir dir;
    Cloud::MqttClient client{nullptr};
};

TEST_F(MqttCredentials, StoredUnderTheControllersOwnKeyAndNeverLogged) {
    Tarvik::Test::LogCapture logs;
    ASSERT_TRUE(client.SetCredentials("robot", "s3cret pass"));
    std::string const stored = client.GetEncryptedCredentials();
    EXPECT_TRUE(client.AreCredentialsSet());
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);

    // A random 32-byte key in a file only its owner can read.
    std::string const key = ReadFile(client.keyFile);
    ASSERT_EQ(key.size(), 32u);
    struct stat info {};
    ASSERT_EQ(::stat(client.keyFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(Decipher(stored, key), "robot\ns3cret pass\n");
    // The published device identifier deciphers nothing.
    EXPECT_THROW(Decipher(stored, "controller-0042"), std::runtime_error);

    // A fresh vector for every encryption, the same key.
    ASSERT_TRUE(client.SetCredentials("robot", "s3cret pass"));
    EXPECT_NE(client.GetEncryptedCredentials(), stored);
    EXPECT_EQ(ReadFile(client.keyFile), key);

    std::string user;
    std::string password;
    ASSERT_TRUE(client.GetCredentials(user, password));
    EXPECT_EQ(user, "robot");
    EXPECT_EQ(password, "s3cret pass");
    for (auto const& entry : logs.Fetch()) {
        EXPECT_EQ(entry.message.find("s3cret"), std::string::npos) << entry.message;
    }
}

class CloudKeyKill : public MqttCredentials {};

// The key is made on the first use; a kill at any moment of it leaves either
// no key file (the next use makes one) or a whole key, never a key file that
// holds no key. A whole key is random, so it is compared as a marker. The key
// file is read by its exact name: a "cloud.key_tmp..." left behind is never read.
TEST_F(CloudKeyKill, KilledKeyCreationLeavesNoKeyOrAWholeOne) {
    std::filesystem::create_directories(client.keyFile.parent_path());
    Tarvik::Test::KillDuringSaveSetup setup;
    setup.name = "cloud key";
    setup.folder = client.keyFile.parent_path();
    setup.save = [this] {
        if (!client.SetCredentials("robot", "s3cret pass")) {
            throw std::runtime_error("not stored");
        }
    };
    std::filesystem::path const key = client.keyFile;
    setup.afterKill = [key] {
        std::error_code ec;
        if (std::filesystem::is_regular_file(key) && std::filesystem::file_size(key, ec) == 32) {
            std::ofstream(key, std::ios::binary | std::ios::trunc) << "a whole key";
        }
    };
    setup.leftoverIgnored = [](std::filesystem::path const& relative) {
        return relative.filename().string().rfind("cloud.key_tmp", 0) == 0;
    };
    TARVIK_EXPECT_SAVE_SURVIVES_KILLS(setup);
}

TEST_F(MqttCredentials, OfTwoClientsMakingTheKeyAtOnceBothUseTheOneThatWasStored) {
    Cloud::MqttClient other{nullptr};
    other.keyFile = client.keyFile;
    other.deviceIdentity = client.deviceIdentity;
    std::string first;
    std::string second;
    std::thread a([&] {
        client.SetCredentials("robot", "pass a");
        first = client.GetEncryptedCredentials();
    });
    std::thread b([&] {
        other.SetCredentials("robot", "pass b");
        second = other.GetEncryptedCredentials();
    });
    a.join();
    b.join();
    std::string const key = ReadFile(client.keyFile);
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(Decipher(first, key), "robot\npass a\n");
    EXPECT_EQ(Decipher(second, key), "robot\npass b\n");
    for (auto const& entry : std::filesystem::directory_iterator(client.keyFile.parent_path())) {
        EXPECT_EQ(entry.path(), client.keyFile);
    }
}

TEST_F(MqttCredentials, OldCredentialsAreReadOnceWithTheDeviceIdentifierAndStoredAgain) {
    std::string const old = EncipherWith("robot\nold-pass\n", "controller-0042");
    client.SetEncryptedCredentials(old);
    std::string user;
    std::string password;
    ASSERT_TRUE(client.GetCredentials(user, password));
    EXPECT_EQ(password, "old-pass");
    std::string const again = client.GetEncryptedCredentials();
    EXPECT_NE(again, old);
    EXPECT_EQ(Decipher(again, ReadFile(client.keyFile)), "robot\nold-pass\n");
}

TEST_F(MqttCredentials, ForeignOrDamagedCredentialsCannotBeRead) {
    Tarvik::Test::LogCapture logs;
    std::string user = "unchanged";
    std::string password;
    for (std::string const& stored :
         {EncipherWith("robot\npw\n", "another-controller"), std::string("c2hvcnQ="), std::string("!!!")}) {
        SCOPED_TRACE(stored);
        client.SetEncryptedCredentials(stored);
        EXPECT_FALSE(client.GetCredentials(user, password));
        EXPECT_EQ(user, "unchanged");
    }
    // Readable, but without two line feeds.
    client.SetEncryptedCredentials(EncipherWith("robot-only", "controller-0042"));
    EXPECT_FALSE(client.GetCredentials(user, password));
    EXPECT_TRUE(logs.Contains(Logging::LogLevel::INFO, "MQTT Client: Could not parse credentials"));
}

TEST_F(MqttCredentials, APasswordIsReadBackUpToItsFirstLineFeed) {
    ASSERT_TRUE(client.SetCredentials("robot", "first\nsecond"));
    std::string user;
    std::string password;
    ASSERT_TRUE(client.GetCredentials(user, password));
    EXPECT_EQ(password, "first");
}

TEST_F(MqttCredentials, RefusedCredentialsForgetTheStoredOnesAndAnnounceIt) {
    Tarvik::Test::LogCapture logs;
    struct Case {
        char const* user;
        char const* password;
        char const* log;
    };
    Case const cases[] = {
        {"ro/bot", "pw", "MQTT Client: Could not set username 'ro/bot', invalid character"},
        {"ro#bot", "pw", "MQTT Client: Could not set username 'ro#bot', invalid character"},
        {"ro+bot", "pw", "MQTT Client: Could not set username 'ro+bot', invalid character"},
        {"robot", "", "MQTT Client: Could not set password, empty std::string"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password);
        ASSERT_TRUE(client.SetCredentials("old", "old-password"));
        int announced = 0;
        client.SetInfoChangedHook([&] { ++announced; });
        EXPECT_FALSE(client.SetCredentials(c.user, c.password));
        EXPECT_FALSE(client.AreCredentialsSet());
        EXPECT_EQ(announced, 1);
        EXPECT_TRUE(logs.Contains(Logging::LogLevel::INFO, c.log));
        client.SetInfoChangedHook(nullptr);
    }
    // A successful SetCredentials announces nothing.
    int announced = 0;
    client.SetInfoChangedHook([&] { ++announced; });
    ASSERT_TRUE(client.SetCredentials("robot", "pw"));
    EXPECT_EQ(announced, 0);
}

} // namespace
} // namespace Tarvik
