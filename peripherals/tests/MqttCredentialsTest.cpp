/*
 * Checks how an MQTT client enciphers, stores, reads back and refuses a user name and password.
 * The helpers build and open the stored texts on their own, so the client's output is compared
 * with a second construction of the same format. A test hands a stored text to the client with
 * SetEncryptedCredentials, reads it with GetCredentials and then looks at GetEncryptedCredentials.
 * That order matters, because reading an untagged text may replace it with a tagged one. The state
 * behind these steps is the key file and the device identity, which the fixture points at a
 * temporary folder and a fixed name.
 */
#include "peripherals/MqttClient.h"

#include "testsupport/KillDuringSave.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"
#include "foundation/Base64.h"
#include "foundation/Encryption.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace Tarvik {
namespace {

// The colon is no Base64 character, so a text in the older, purely Base64 form cannot begin with
// this prefix and the two forms cannot be confused.
constexpr char TaggedPrefix[] = "v2:";

// The HMAC-SHA256 tag of stored bytes, under a key derived from the controller's key.
Encryption::Tag256 Tag(std::string const& key, unsigned char const* bytes, std::size_t length) {
    // The label must stay byte for byte the same as the client's, or tags made here and there no
    // longer match. The length passed below is sizeof(label) - 1, which leaves out the closing
    // zero.
    static constexpr char label[] = "Tarvik cloud credentials tag";
    Encryption::Key256 const cipherKey(key);
    // The tag is not made with the cipher key itself: the HMAC of the label under that key serves
    // as the key of the second HMAC, so enciphering and tagging work with different keys.
    Encryption::Tag256 const tagKey = Encryption::Authenticate(
        cipherKey.data(), cipherKey.size(), reinterpret_cast<unsigned char const*>(label), sizeof(label) - 1);
    return Encryption::Authenticate(tagKey.data(), tagKey.size(), bytes, length);
}

// The clear text of a stored credential text: "v2:", then in Base64 the
// 16-byte vector, the cipher text and the tag of both. Throws
// std::runtime_error when the tag is not the key's.
std::string Decipher(std::string const& stored, std::string const& key) {
    // Texts without the prefix or too short give a marker instead of an exception, so a failed
    // EXPECT_EQ shows which of the two it was. With position 0, rfind matches only at the very
    // start.
    if (stored.rfind(TaggedPrefix, 0) != 0) {
        return "<untagged>";
    }
    std::vector<uint8_t> const bytes = Base64::Decode(stored.substr(std::strlen(TaggedPrefix)));
    std::size_t const ivSize = Encryption::InitializationVector::size();
    // The least possible length is 64 bytes: 16 for the vector, 16 for one cipher block, as
    // padding fills at least one even for an empty text, and 32 for the tag.
    if (bytes.size() < ivSize + 16 + 32) {
        return "<short>";
    }
    // The tag covers what stands before it, the vector included. Of 80 bytes the first 48 are
    // tagged and the last 32 are the tag.
    std::size_t const tagged = bytes.size() - 32;
    // The tag is compared before anything is deciphered. A wrong key therefore ends in the
    // exception and not in random text that happens to have valid padding.
    if (!Encryption::IsTag(Tag(key, bytes.data(), tagged), bytes.data() + tagged)) {
        throw std::runtime_error("not tagged under this key");
    }
    Encryption::InitializationVector const iv(bytes.data());
    std::vector<uint8_t> const plain = Encryption::Decrypt(bytes.data() + ivSize, static_cast<int>(tagged - ivSize),
                                                           Encryption::Key256(key), iv);
    return std::string(plain.begin(), plain.end());
}

// Builds the part that both stored forms share: the vector, directly followed by the cipher text.
// EncipherWith encodes it as it is, EncipherTagged adds the tag first.
std::vector<unsigned char> Enciphered(std::string const& plain, std::string const& key,
                                      Encryption::InitializationVector const& iv) {
    // Padding adds 1 to 16 bytes, so 16 spare bytes are enough for any text. For 18 plain bytes
    // the buffer has 16 + 18 + 16 = 50 bytes, of which 48 are used.
    std::vector<unsigned char> bytes(iv.size() + plain.size() + 16);
    std::copy(iv.data(), iv.data() + iv.size(), bytes.begin());
    int const length = Encryption::Encrypt(reinterpret_cast<unsigned char const*>(plain.data()),
                                           static_cast<int>(plain.size()), Encryption::Key256(key), iv,
                                           bytes.data() + iv.size());
    // Cuts the buffer to the length Encrypt reports. Spare zero bytes left at the end would be
    // encoded and tagged as if they were cipher text.
    bytes.resize(iv.size() + static_cast<std::size_t>(length));
    return bytes;
}

// Enciphered the way credentials were stored by earlier versions: under the
// controller's key, or under the device identifier before it had one; no tag.
std::string EncipherWith(std::string const& plain, std::string const& key,
                         Encryption::InitializationVector const& iv = Encryption::InitializationVector()) {
    std::vector<unsigned char> const bytes = Enciphered(plain, key, iv);
    return Base64::Encode(bytes.data(), static_cast<unsigned>(bytes.size()));
}

// The tagged form, as the controller stores credentials now.
std::string EncipherTagged(std::string const& plain, std::string const& key,
                           Encryption::InitializationVector const& iv) {
    std::vector<unsigned char> bytes = Enciphered(plain, key, iv);
    // The tag is computed before it is appended, as it cannot cover itself. The prefix is added
    // after that, outside both the tag and the Base64 text.
    Encryption::Tag256 const tag = Tag(key, bytes.data(), bytes.size());
    bytes.insert(bytes.end(), tag.begin(), tag.end());
    return TaggedPrefix + Base64::Encode(bytes.data(), static_cast<unsigned>(bytes.size()));
}

// A file that is missing or cannot be opened gives an empty string, not an error, which is why
// tests check for 32 bytes before they use the result as a key.
std::string ReadFile(std::filesystem::path const& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test a client with its own key file, so no key carries over from one test to the
// next.
class MqttCredentials : public ::testing::Test {
protected:
    MqttCredentials() {
        // The "keys" folder is not created here. Tests that write the key file themselves create
        // it first; the others leave that to the client.
        client.keyFile = dir / "keys" / "cloud.key";
        // The older form was enciphered under this name, so tests that build such texts must use
        // the same string, "controller-0042", or the client cannot read them.
        client.deviceIdentity = [] { return std::string("controller-0042"); };
    }
    // Declared before the client and so destroyed after it: the client is gone before its folder
    // is.
    Tarvik::Test::TempDir dir;
    Cloud::MqttClient client{nullptr};
};

TEST_F(MqttCredentials, StoredUnderTheControllersOwnKeyAndNeverLogged) {
    // Capturing starts before the first call, so the loop at the end sees the messages of storing
    // as well as of reading.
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
    // The mask drops the file type bits of st_mode and keeps the nine permission bits. 0600 means
    // read and write for the owner and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(Decipher(stored, key), "robot\ns3cret pass\n");
    // The published device identifier deciphers nothing.
    EXPECT_THROW(Decipher(stored, "controller-0042"), std::runtime_error);

    // A fresh vector for every encryption, the same key.
    ASSERT_TRUE(client.SetCredentials("robot", "s3cret pass"));
    // User, password and key are the same as before, so only a new vector can make the stored text
    // differ.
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

// Adds nothing to the fixture; it only gives the kill test a suite name of its own.
class CloudKeyKill : public MqttCredentials {};

// The key is made on the first use; a kill at any moment of it leaves either
// no key file (the next use makes one) or a whole key, never a key file that
// holds no key. A whole key is random, so it is compared as a marker. The key
// file is read by its exact name: a "cloud.key_tmp..." left behind is never read.
TEST_F(CloudKeyKill, KilledKeyCreationLeavesNoKeyOrAWholeOne) {
    // Made outside the save step, so that creating the folder is not part of what gets killed.
    std::filesystem::create_directories(client.keyFile.parent_path());
    Tarvik::Test::KillDuringSaveSetup setup;
    setup.name = "cloud key";
    setup.folder = client.keyFile.parent_path();
    // SetCredentials reports failure by its return value. It is turned into an exception here, so
    // that a save that stored nothing does not pass for a finished one.
    setup.save = [this] {
        if (!client.SetCredentials("robot", "s3cret pass")) {
            throw std::runtime_error("not stored");
        }
    };
    std::filesystem::path const key = client.keyFile;
    // Random keys differ from run to run, so a file of exactly 32 bytes is replaced by a fixed
    // text that can be compared. A file of any other length is left as it is and so stays visible
    // as a broken key. On an error file_size returns the largest value, which is not 32 either.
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

// Two clients start without a key file and store at the same moment. Each thread uses only its own
// client and its own result string, so the key file is all they compete for.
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
    // Both threads must have ended before first, second and the key file are read.
    a.join();
    b.join();
    std::string const key = ReadFile(client.keyFile);
    ASSERT_EQ(key.size(), 32u);
    // Decipher checks the tag, so it throws for a client that went on with a key of its own
    // instead of the one in the file. Both lines pass only when the two texts were stored under
    // the same key.
    EXPECT_EQ(Decipher(first, key), "robot\npass a\n");
    EXPECT_EQ(Decipher(second, key), "robot\npass b\n");
    // The key file must be the only entry: the client that came second may not leave a temporary
    // file behind.
    for (auto const& entry : std::filesystem::directory_iterator(client.keyFile.parent_path())) {
        EXPECT_EQ(entry.path(), client.keyFile);
    }
}

TEST_F(MqttCredentials, OldCredentialsAreReadOnceWithTheDeviceIdentifierAndStoredAgain) {
    // No key file exists yet. The client has to read the text under the device identifier and then
    // make a key to store it again.
    std::string const old = EncipherWith("robot\nold-pass\n", "controller-0042");
    client.SetEncryptedCredentials(old);
    std::string user;
    std::string password;
    ASSERT_TRUE(client.GetCredentials(user, password));
    EXPECT_EQ(password, "old-pass");
    // Fetched after GetCredentials, since it is the reading that replaces the stored text.
    // Decipher below accepts the tagged form only, so it proves the new form and the new key
    // together.
    std::string const again = client.GetEncryptedCredentials();
    EXPECT_NE(again, old);
    EXPECT_EQ(Decipher(again, ReadFile(client.keyFile)), "robot\nold-pass\n");
}

TEST_F(MqttCredentials, ForeignOrDamagedCredentialsCannotBeRead) {
    Tarvik::Test::LogCapture logs;
    std::string user = "unchanged";
    std::string password;
    // Three ways to be unreadable: enciphered under another identifier, valid Base64 but only 5
    // bytes, which is less than a vector, and no Base64 at all. The user string must keep its old
    // value each time.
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
    // The text deciphers correctly under the device identifier, so this message shows that it was
    // refused while being split into user and password.
    EXPECT_TRUE(logs.Contains(Logging::LogLevel::INFO, "MQTT Client: Could not parse credentials"));
}

// Bytes from a generator with a fixed seed, so that every run tries the same
// keys, vectors and passwords.
class FixedRandom {
public:
    // Each byte takes one draw from the shared generator. An added or removed draw anywhere shifts
    // the values that follow it, in this test run as in any later one.
    std::string Bytes(std::size_t count) {
        std::string bytes;
        for (std::size_t i = 0; i < count; ++i) {
            bytes += static_cast<char>(m_Generator() & 0xff);
        }
        return bytes;
    }
    // A text like a machine identifier: hexadecimal digits.
    std::string Hex(std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            text += "0123456789abcdef"[m_Generator() & 15];
        }
        return text;
    }
    // Printable characters without a blank.
    std::string Printable(std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            // Gives the codes 33 to 126. A line feed is not among them, which matters because it
            // would end the password early when it is read back.
            text += static_cast<char>('!' + m_Generator() % 94);
        }
        return text;
    }
    Encryption::InitializationVector Vector() {
        // Kept in a named string, so the bytes are still there while the vector is built from the
        // pointer.
        std::string const bytes = Bytes(Encryption::InitializationVector::size());
        return Encryption::InitializationVector(reinterpret_cast<unsigned char const*>(bytes.data()));
    }

private:
    // The C++ standard fixes the sequence of std::mt19937 for a given seed, so the values are the
    // same with each standard library.
    std::mt19937 m_Generator{20240611};
};

// Under a wrong key, a cipher block chain without a check deciphers to a text
// that passes the padding check about once in 256 tries. Over thousands of
// keys, credentials in each stored form are read only under the key they were
// stored under, and found through the device identifier when they were stored
// under it; those stored without a tag are stored again with one.
TEST_F(MqttCredentials, EachStoredFormIsReadOnlyUnderItsOwnKey) {
    enum class Form { Tagged, UntaggedUnderOwnKey, UnderDeviceIdentifier };
    // ownKeyRight tells whether the text's key is the one in the key file, identityRight whether
    // the client's identity is the one drawn for the trial. The latter bears on the text only in
    // the last form, which is enciphered under that identity. The field read is the expected
    // outcome.
    struct Case {
        char const* name;
        Form form;
        bool ownKeyRight;
        bool identityRight;
        bool read;
    };
    Case const cases[] = {
        {"tagged, under the own key", Form::Tagged, true, false, true},
        {"tagged, under another controller's key", Form::Tagged, false, true, false},
        {"untagged, under the own key", Form::UntaggedUnderOwnKey, true, false, true},
        {"untagged, under another controller's key", Form::UntaggedUnderOwnKey, false, false, false},
        {"under the device identifier", Form::UnderDeviceIdentifier, false, true, true},
        {"under another device identifier", Form::UnderDeviceIdentifier, false, false, false},
    };
    // With one chance in 256 of valid padding, 2000 trials under a wrong key give about 8 texts
    // that get past the padding check, so a client relying on padding alone is very likely to be
    // noticed.
    constexpr int Trials = 2000;
    FixedRandom random;
    std::string identity;
    // Returns the variable by reference to the outer string, so each trial changes the client's
    // identity by assigning to it.
    client.deviceIdentity = [&identity] { return identity; };
    std::filesystem::create_directories(client.keyFile.parent_path());
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        int misread = 0;
        int notStoredAgain = 0;
        int firstMisread = -1;
        // The controller keeps its key; the keys the texts were stored under change.
        std::string const ownKey = random.Bytes(32);
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the client reads it. The same client runs through all cases, so it must go by the
        // file's present content and not by a key it met in an earlier case.
        std::ofstream(client.keyFile, std::ios::binary | std::ios::trunc) << ownKey;
        for (int trial = 0; trial < Trials; ++trial) {
            std::string const storedKey = c.ownKeyRight ? ownKey : random.Bytes(32);
            std::string const storedIdentity = random.Hex(32);
            // Passwords of 1 to 40 characters give plain texts of 8 to 47 bytes, so each padding
            // length from 1 to 16 occurs, including the full extra block at 16 and 32 bytes.
            std::string const password = random.Printable(1 + static_cast<std::size_t>(trial % 40));
            std::string const plain = "robot\n" + password + "\n";
            Encryption::InitializationVector const iv = random.Vector();
            std::string const stored =
                c.form == Form::Tagged ? EncipherTagged(plain, storedKey, iv)
                : c.form == Form::UntaggedUnderOwnKey ? EncipherWith(plain, storedKey, iv)
                                                      : EncipherWith(plain, storedIdentity, iv);
            identity = c.identityRight ? storedIdentity : random.Hex(32);
            client.SetEncryptedCredentials(stored);

            std::string user = "none";
            std::string readPassword;
            bool const ok = client.GetCredentials(user, readPassword);
            std::string const after = client.GetEncryptedCredentials();
            // Success needs the right user and password. A refusal must also leave the user string
            // and the stored text untouched, so nothing is replaced by something misread.
            bool const right = c.read ? ok && user == "robot" && readPassword == password
                                      : !ok && user == "none" && after == stored;
            if (!right) {
                ++misread;
                firstMisread = firstMisread < 0 ? trial : firstMisread;
            }
            if (c.read) {
                std::string again;
                // A refused tag would otherwise end the test here. The marker cannot equal the
                // plain text, so the trial is counted and the run goes on.
                try {
                    again = Decipher(after, ownKey);
                } catch (std::runtime_error const&) {
                    again = "<tag refused>";
                }
                notStoredAgain += again == plain ? 0 : 1;
            }
        }
        // Failures are counted and reported once per case, with the first trial's number, instead
        // of up to 2000 times.
        EXPECT_EQ(misread, 0) << "first in trial " << firstMisread;
        EXPECT_EQ(notStoredAgain, 0);
    }
}

// A tagged text changed in any byte, cut or extended is refused, whatever it
// would decipher to, and stays as it was.
TEST_F(MqttCredentials, AChangedTaggedTextIsRefused) {
    Tarvik::Test::LogCapture logs;
    FixedRandom random;
    std::string const key = random.Bytes(32);
    std::filesystem::create_directories(client.keyFile.parent_path());
    std::ofstream(client.keyFile, std::ios::binary | std::ios::trunc) << key;
    std::string const plain = "robot\ns3cret pass\n";
    std::string const good = EncipherTagged(plain, key, random.Vector());
    std::string user;
    std::string password;
    // The unchanged text must be readable first; otherwise the refusals below would prove nothing
    // about the changes.
    client.SetEncryptedCredentials(good);
    ASSERT_TRUE(client.GetCredentials(user, password));
    ASSERT_EQ(password, "s3cret pass");

    std::vector<uint8_t> const bytes = Base64::Decode(good.substr(std::strlen(TaggedPrefix)));
    // The 18 plain bytes are padded to 32, so the parts are 16 bytes of vector, 32 of cipher text
    // and 32 of tag. The cuts below rely on these positions.
    ASSERT_EQ(bytes.size(), 16u + 32u + 32u);
    auto tagged = [](std::vector<uint8_t> const& b) {
        return TaggedPrefix + Base64::Encode(b.data(), static_cast<unsigned>(b.size()));
    };
    struct Case {
        std::string name;
        std::string stored;
        char const* log;
    };
    std::vector<Case> cases;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        std::vector<uint8_t> changed = bytes;
        // Flips a single bit, a different one from byte to byte: bit 0 of byte 0, bit 1 of byte 9.
        // The 80 cases reach the vector, the cipher text and the tag itself.
        changed[at] ^= static_cast<uint8_t>(1u << (at % 8));
        cases.push_back({"byte " + std::to_string(at) + " changed", tagged(changed),
                         "MQTT Client: Could not decrypt credentials: stored credentials fail their check"});
    }
    std::vector<uint8_t> const withoutTag(bytes.begin(), bytes.end() - 32);
    std::vector<uint8_t> withoutBlock(bytes.begin(), bytes.begin() + 32); // vector and the first block, no tag
    withoutBlock.insert(withoutBlock.end(), bytes.end() - 32, bytes.end());
    std::vector<uint8_t> extended = withoutTag;
    // Puts a copy of the first cipher block, bytes 16 to 31, behind the last one and the old tag
    // after it. The 96 bytes have a valid length, so only the tag tells them apart.
    extended.insert(extended.end(), bytes.begin() + 16, bytes.begin() + 32);
    extended.insert(extended.end(), bytes.end() - 32, bytes.end());
    char const* const failsCheck = "MQTT Client: Could not decrypt credentials: stored credentials fail their check";
    char const* const wrongLength = "MQTT Client: Could not decrypt credentials: stored credentials have a wrong length";
    // Which message is expected follows from the length. 79 bytes leave 31 for the cipher text, no
    // whole number of blocks, and 48 leave none. Half a tag cut gives 64 bytes, which still divide
    // into vector, one block and tag, so that text has to fail the check instead.
    cases.push_back({"last byte cut", tagged({bytes.begin(), bytes.end() - 1}), wrongLength});
    cases.push_back({"half the tag cut", tagged({bytes.begin(), bytes.end() - 16}), failsCheck});
    cases.push_back({"tag cut", tagged(withoutTag), wrongLength});
    cases.push_back({"a block cut", tagged(withoutBlock), failsCheck});
    cases.push_back({"a block repeated", tagged(extended), failsCheck});
    cases.push_back({"prefix alone", TaggedPrefix, wrongLength});
    cases.push_back({"not Base64", std::string(TaggedPrefix) + "!!!",
                     "MQTT Client: Could not decrypt credentials: stored credentials are not Base64"});
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, as many cases expect the same message and an earlier one would
        // satisfy the check.
        logs.Clear();
        client.SetEncryptedCredentials(c.stored);
        user = "unchanged";
        EXPECT_FALSE(client.GetCredentials(user, password));
        EXPECT_EQ(user, "unchanged");
        EXPECT_EQ(client.GetEncryptedCredentials(), c.stored);
        EXPECT_TRUE(logs.Contains(Logging::LogLevel::INFO, c.log));
    }
    for (auto const& entry : logs.Fetch()) {
        EXPECT_EQ(entry.message.find("s3cret"), std::string::npos) << entry.message;
    }
}

// User and password are stored with a line feed after each, here "robot\nfirst\nsecond\n". Reading
// takes the password up to the next line feed, so the rest is lost although SetCredentials
// accepted it.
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
    // In MQTT topics '/' separates levels and '+' and '#' are wildcards; a user name with one of
    // them is refused, and so is an empty password.
    Case const cases[] = {
        {"ro/bot", "pw", "MQTT Client: Could not set username 'ro/bot', invalid character"},
        {"ro#bot", "pw", "MQTT Client: Could not set username 'ro#bot', invalid character"},
        {"ro+bot", "pw", "MQTT Client: Could not set username 'ro+bot', invalid character"},
        {"robot", "", "MQTT Client: Could not set password, empty std::string"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password);
        // Stored before the hook is set, so that there is something to forget and the count below
        // belongs to the refusal alone.
        ASSERT_TRUE(client.SetCredentials("old", "old-password"));
        int announced = 0;
        client.SetInfoChangedHook([&] { ++announced; });
        EXPECT_FALSE(client.SetCredentials(c.user, c.password));
        EXPECT_FALSE(client.AreCredentialsSet());
        EXPECT_EQ(announced, 1);
        EXPECT_TRUE(logs.Contains(Logging::LogLevel::INFO, c.log));
        // The hook refers to the local counter, so it is removed before the counter goes out of
        // scope.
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
