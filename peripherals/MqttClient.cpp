/*
 * Keeps one MQTT connection to a broker over TLS and publishes robot status, statistics and camera
 * pictures on it. Connecting builds the topic prefix from the stored credentials and the client
 * ID. The updater thread then sends telemetry and retries lost connections, while a dispatcher
 * thread does the work that the library's callbacks only flag. m_Mutex guards the handle, names,
 * credentials and topic prefix and must be recursive, since locked methods call others that lock
 * it again. Callbacks must not take it, because Disconnect holds it while it waits for one of
 * them.
 */
#include "peripherals/MqttClient.h"

#include "state/StateSingleton.h"
#include "foundation/Base64.h"
#include "foundation/Encryption.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "foundation/Version.h"

#include <MQTTAsync.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace Tarvik::Cloud {

using Logging::LogLevel;

// The library's callbacks, each handing over to the client it was registered with.
void onConnect(void* context, MQTTAsync_successData*) { static_cast<MqttClient*>(context)->OnConnect(); }
// The library may pass no failure data. MQTTASYNC_FAILURE is negative, so ConnectFailureReason
// does not mistake it for a return code of the broker, which is positive.
void onConnectFailure(void* context, MQTTAsync_failureData* response) {
    static_cast<MqttClient*>(context)->OnConnectFailure(response != nullptr ? response->code : MQTTASYNC_FAILURE,
                                                        response != nullptr ? response->message : nullptr);
}
// The text is built from pointer and length, so no terminating zero is needed.
int onTlsError(char const* text, size_t length, void* context) {
    static_cast<MqttClient*>(context)->OnTlsError(std::string(text, length));
    return 0;
}
void onConnectionLost(void* context, char* cause) {
    static_cast<MqttClient*>(context)->OnConnectionLost();
    MQTTAsync_free(cause);
}
void onDisconnect(void* context, MQTTAsync_successData*) { static_cast<MqttClient*>(context)->OnDisconnect(); }
void onDisconnectFailure(void* context, MQTTAsync_failureData*) {
    static_cast<MqttClient*>(context)->OnDisconnectFailure();
}
void onSend(void* context, MQTTAsync_successData*) { static_cast<MqttClient*>(context)->OnSend(); }
void onSendFailure(void* context, MQTTAsync_failureData*) { static_cast<MqttClient*>(context)->OnSendFailure(); }
int onMessageReceived(void*, char* topicName, int, MQTTAsync_message* message) {
    // Nothing is subscribed: a message is released unread.
    MQTTAsync_freeMessage(&message);
    // The library hands over both the message and the topic name, so each has to be released here
    // by its own call.
    MQTTAsync_free(topicName);
    // A nonzero result tells the library that the message is dealt with; zero would make it
    // deliver the message again, although it has been freed above.
    return 1;
}
void onMessageDelivered(void* context, MQTTAsync_token token) {
    static_cast<MqttClient*>(context)->OnMessageDelivered(token);
}

namespace {

// A missing or unreadable file yields an empty string and no error. SetClientId and ReadUntagged
// both handle an empty identifier.
std::string ReadMachineId() {
    std::ifstream file("/etc/machine-id");
    std::string line;
    std::getline(file, line);
    return line;
}

// Whole seconds of the wall clock. The publication periods and the reconnect back-off are counted
// in this unit, and a change of the system time shifts them.
int64_t SystemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The 32 key bytes of the file, made from the secure random source when the
// file does not exist yet. Only the owner may read or write the file.
std::string LoadOrMakeKey(std::filesystem::path const& file) {
    if (file.empty()) {
        throw std::runtime_error("no key file configured");
    }
    std::string key;
    // Opened without O_CREAT so that a missing file can be told from an unreadable one. Only
    // ENOENT leads to a new key; with any other error, such as a denied permission, the existing
    // key stays and the function throws below. A replacement key would make everything stored
    // under the old one unreadable.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        std::error_code error;
        // The error is not looked at here: if the folder is still missing afterwards, creating the
        // temporary file in it fails and throws.
        std::filesystem::create_directories(file.parent_path(), error);
        // A default-constructed vector holds 16 fresh random bytes, so two of them joined give the
        // 32 bytes of a key.
        Encryption::InitializationVector const first;
        Encryption::InitializationVector const second;
        key.assign(reinterpret_cast<char const*>(first.data()), first.size());
        key.append(reinterpret_cast<char const*>(second.data()), second.size());
        // Written under a name of its own and linked to the key's name only
        // when whole: a creation cut short never leaves a key file without a
        // key, and of two threads making it at once the first link wins.
        std::string temporary = file.string() + "_tmpXXXXXX";
        // The temporary file lies in the same folder as the key file because a hard link cannot
        // cross file systems.
        int const out = ::mkostemp(temporary.data(), O_CLOEXEC); // mode 0600
        if (out < 0) {
            throw std::runtime_error("could not create the key file");
        }
        // The content is synced before the name is linked, so the key's name cannot turn up after
        // a power cut with its bytes still unwritten. A short write counts as a failure.
        bool const written =
            ::write(out, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(out) == 0;
        ::close(out);
        if (!written) {
            ::unlink(temporary.c_str());
            throw std::runtime_error("could not write the key file");
        }
        // link fails with EEXIST when the name is taken, whereas rename would replace the other
        // thread's key, which may already be in use.
        int const linked = ::link(temporary.c_str(), file.c_str());
        // Kept at once, since the unlink that follows may overwrite errno.
        int const linkError = errno;
        ::unlink(temporary.c_str());
        if (linked == 0) {
            // Syncing the folder makes the new directory entry itself durable. It is done as far
            // as possible: a folder that cannot be opened does not make the key fail.
            int const folder = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(),
                                      O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder >= 0) {
                ::fsync(folder);
                ::close(folder);
            }
            return key;
        }
        if (linkError != EEXIST) {
            throw std::runtime_error("could not create the key file");
        }
        // This thread's own key lost the race and is dropped; the winner's key is read below, so
        // both threads go on with the same one.
        key.clear();
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); // made by another thread meanwhile
    }
    if (fd < 0) {
        throw std::runtime_error("could not open the key file");
    }
    // One byte more than a key is asked for, so that a file that is too long is noticed: 33 bytes
    // read are refused just like 31.
    char bytes[Encryption::Key256::Size + 1];
    ssize_t const n = ::read(fd, bytes, sizeof(bytes));
    ::close(fd);
    if (n != static_cast<ssize_t>(Encryption::Key256::Size)) {
        throw std::runtime_error("the key file does not hold a key");
    }
    return std::string(bytes, Encryption::Key256::Size);
}

// Credentials are stored as this prefix and the Base64 text of the 16-byte
// vector, the AES-256-CBC cipher text of "user\npassword\n" under the
// controller's key and an HMAC-SHA256 tag of vector and cipher text under a
// key derived from it. CBC alone cannot tell a wrong key: about one decipher
// in 256 under a wrong key passes the padding check. The tag does. Earlier
// versions stored the Base64 text of vector and cipher text alone, under the
// controller's key or, before it had one, under the device identifier.
constexpr char TaggedPrefix[] = "v2:";
// Without the terminating zero, thus 3. The colon is no character of the Base64 alphabet, so an
// untagged text cannot start with this prefix.
constexpr std::size_t TaggedPrefixLength = sizeof(TaggedPrefix) - 1;
constexpr std::size_t BlockSize = 16;

bool IsTagged(std::string const& stored) { return stored.compare(0, TaggedPrefixLength, TaggedPrefix) == 0; }

// The tag of `length` bytes: the tag key is the HMAC of a fixed label under
// the controller's key, so that no key serves both the cipher and the tag.
Encryption::Tag256 Tag(Encryption::Key256 const& key, unsigned char const* bytes, std::size_t length) {
    static constexpr char label[] = "Tarvik cloud credentials tag";
    Encryption::Tag256 const tagKey = Encryption::Authenticate(
        key.data(), key.size(), reinterpret_cast<unsigned char const*>(label), sizeof(label) - 1);
    return Encryption::Authenticate(tagKey.data(), tagKey.size(), bytes, length);
}

// The clear text of a text with a tag. Throws when the text was not made
// under the key or was changed since.
std::string OpenTagged(std::string const& stored, Encryption::Key256 const& key) {
    std::vector<uint8_t> bytes;
    // DecodeWhole answers with a text that is empty on success; any other answer means the input
    // was refused.
    if (!Base64::DecodeWhole(stored.substr(TaggedPrefixLength), bytes).empty()) {
        throw std::runtime_error("stored credentials are not Base64");
    }
    std::size_t const ivSize = Encryption::InitializationVector::size();
    std::size_t const tagSize = std::tuple_size_v<Encryption::Tag256>;
    // The shortest valid content is 16 bytes of vector, one cipher block of 16 and a tag of 32,
    // thus 64 bytes. CBC yields whole blocks, so what remains between vector and tag has to be a
    // multiple of 16. The size is tested first because the subtraction is unsigned and would wrap.
    if (bytes.size() < ivSize + BlockSize + tagSize || (bytes.size() - ivSize - tagSize) % BlockSize != 0) {
        throw std::runtime_error("stored credentials have a wrong length");
    }
    std::size_t const tagged = bytes.size() - tagSize;
    // The tag covers vector and cipher text and is checked before anything is deciphered, so a
    // wrong key or a changed text ends here and not at the padding.
    if (!Encryption::IsTag(Tag(key, bytes.data(), tagged), bytes.data() + tagged)) {
        throw std::runtime_error("stored credentials fail their check");
    }
    Encryption::InitializationVector const iv(bytes.data());
    std::vector<uint8_t> const plain =
        Encryption::Decrypt(bytes.data() + ivSize, static_cast<int>(tagged - ivSize), key, iv);
    return std::string(plain.begin(), plain.end());
}

// The clear text of a text without a tag under the given key.
std::string DecipherUntagged(std::string const& stored, Encryption::Key256 const& key) {
    // Four characters decode to at most three bytes; the size is rounded up with some room to
    // spare. A text of 44 characters gets 3 * 12 + 3 = 39 bytes for at most 33 decoded ones.
    std::vector<unsigned char> bytes(3 * (stored.size() / 4 + 1) + 3);
    int const length = Base64::Decode(stored, bytes.data());
    // The vector is read from the first 16 bytes, so a shorter result has to be refused before it
    // is used. A negative length is refused by the same test.
    if (length < static_cast<int>(Encryption::InitializationVector::size())) {
        throw std::runtime_error("stored credentials too short");
    }
    Encryption::InitializationVector const iv(bytes.data());
    std::vector<uint8_t> const plain =
        Encryption::Decrypt(bytes.data() + iv.size(), length - static_cast<int>(iv.size()), key, iv);
    return std::string(plain.begin(), plain.end());
}

// Whether a clear text deciphered without a tag is credentials the way
// every version has stored them: user, line feed, password, line feed, the
// user without '/', '#' and '+'. Of the deciphers under a wrong key that pass
// the padding check, this refuses all but a few in ten thousand.
bool LooksLikeCredentials(std::string const& plain) {
    std::size_t const first = plain.find('\n');
    // "bob\nsecret\n" passes: the first line feed is at 3, more follows, and the last character is
    // a line feed. "a/b\nx\n" fails, as its '/' at 1 comes before the line feed at 3. In the
    // password these characters are allowed, and npos, meaning none found, is greater than any
    // position.
    return first != std::string::npos && first + 1 < plain.size() && plain.back() == '\n' &&
           plain.find_first_of("/#+") >= first;
}

} // namespace

// Identity and clock are replaceable functions, preset here to the machine ID and the system time.
// The clock has to be set before it is called for the first full publication time.
MqttClient::MqttClient(std::shared_ptr<TelemetrySource> source)
    : deviceIdentity(ReadMachineId), clock(SystemSeconds), m_Source(std::move(source)) {
    m_LastFullPublication = clock();
    SetClientId("");
}

// Ends the users of the object in turn. The updater goes first, as it could connect anew; then the
// library's client, whose callbacks point to this object; last the dispatcher that those callbacks
// wake.
MqttClient::~MqttClient() {
    ++m_Generation;
    m_Enabled = false;
    JoinUpdater();
    void* handle = nullptr;
    {
        std::lock_guard lock(m_Mutex);
        handle = m_Handle;
        // Cleared under the lock, so that a dispatcher still publishing finds no handle in
        // PublishMessage and does not use the destroyed client.
        m_Handle = nullptr;
    }
    if (handle != nullptr) {
        MQTTAsync client = handle;
        MQTTAsync_destroy(&client);
    }
    {
        std::lock_guard lock(m_DueMutex);
        m_DispatcherStop = true;
    }
    m_DueChanged.notify_all();
    if (m_Dispatcher.joinable()) {
        m_Dispatcher.join();
    }
}

// May be called before every connect: a dispatcher that already runs is kept and serves all later
// connections.
void MqttClient::StartDispatcher() {
    std::lock_guard lock(m_DueMutex);
    if (!m_Dispatcher.joinable()) {
        m_Dispatcher = std::thread([this] { Dispatcher(); });
    }
}

// Called from the library's callbacks, so it only sets flags and returns. Flags are added to those
// still waiting, never cleared, so several events before the dispatcher wakes end in one round of
// work.
void MqttClient::Due(bool basicData, bool infoChanged) {
    {
        std::lock_guard lock(m_DueMutex);
        m_BasicDataDue = m_BasicDataDue || basicData;
        m_InfoDue = m_InfoDue || infoChanged;
    }
    m_DueChanged.notify_all();
}

void MqttClient::Dispatcher() {
    std::unique_lock lock(m_DueMutex);
    for (;;) {
        // The flags are part of the wait condition, so work flagged before the thread gets here is
        // not missed.
        m_DueChanged.wait(lock, [this] { return m_DispatcherStop || m_BasicDataDue || m_InfoDue; });
        // Stopping takes precedence: work that is still flagged is dropped.
        if (m_DispatcherStop) {
            return;
        }
        bool const basicData = std::exchange(m_BasicDataDue, false);
        bool const info = std::exchange(m_InfoDue, false);
        // The work runs unlocked. It may wait long for m_Mutex, and a callback calling Due
        // meanwhile would otherwise be held up with it. Flags set during the work are seen in the
        // next round.
        lock.unlock();
        if (basicData) {
            SendBasicData();
            // Cleared only after the basic data have been handed over; until then the updater
            // holds its telemetry back.
            m_BasicDataPending = false;
        }
        if (info) {
            NotifyInfoChanged();
        }
        lock.lock();
    }
}

std::string MqttClient::DeviceId() { return deviceIdentity ? deviceIdentity() : std::string(); }

// The getters return copies made under the lock, since other threads may change the strings at any
// time.
std::string MqttClient::GetClientId() const {
    std::lock_guard lock(m_Mutex);
    return m_ClientId;
}

std::string MqttClient::GetRobotName() const {
    std::lock_guard lock(m_Mutex);
    return m_RobotName;
}

std::string MqttClient::GetRobotOwner() const {
    std::lock_guard lock(m_Mutex);
    return m_RobotOwner;
}

std::string MqttClient::GetCameraEnvironment() const {
    std::lock_guard lock(m_Mutex);
    return m_Environment.GetCameraName();
}

std::string MqttClient::GetCameraWorkarea() const {
    std::lock_guard lock(m_Mutex);
    return m_Workarea.GetCameraName();
}

std::string MqttClient::GetEncryptedCredentials() const {
    std::lock_guard lock(m_Mutex);
    return m_EncryptedCredentials;
}

// Tells only that a text is stored, not that it can be deciphered; that shows in GetCredentials.
bool MqttClient::AreCredentialsSet() const {
    std::lock_guard lock(m_Mutex);
    return !m_EncryptedCredentials.empty();
}

void MqttClient::SetCameraEnvironment(std::string const& camera) {
    std::lock_guard lock(m_Mutex);
    m_Environment.SetCameraName(camera);
}

void MqttClient::SetCameraWorkarea(std::string const& camera) {
    std::lock_guard lock(m_Mutex);
    m_Workarea.SetCameraName(camera);
}

void MqttClient::SetInfoChangedHook(std::function<void()> hook) {
    std::lock_guard lock(m_HookMutex);
    m_InfoChangedHook = std::move(hook);
}

// The hook is copied and then called without the lock, so it may itself set another hook or take
// its time without blocking SetInfoChangedHook.
void MqttClient::NotifyInfoChanged() {
    std::function<void()> hook;
    {
        std::lock_guard lock(m_HookMutex);
        hook = m_InfoChangedHook;
    }
    if (hook) {
        hook();
    }
}

// Takes the text in its stored form and does not check it; a text that cannot be read is noticed
// by GetCredentials. The hook is called after m_Mutex is released.
void MqttClient::SetEncryptedCredentials(std::string const& credentials) {
    {
        std::lock_guard lock(m_Mutex);
        m_EncryptedCredentials = credentials;
    }
    NotifyInfoChanged();
}

// Builds vector, cipher text and tag in one buffer and returns it as Base64 behind the prefix.
// Each call draws a new vector, so the same credentials give a different text each time. Throws
// when the key file can be neither read nor made.
std::string MqttClient::Encipher(std::string const& plain) {
    Encryption::Key256 const key(LoadOrMakeKey(keyFile));
    Encryption::InitializationVector const iv;
    std::size_t const ivSize = iv.size();
    std::size_t const tagSize = std::tuple_size_v<Encryption::Tag256>;
    // Padding adds 1 to 16 bytes, so one block more than the clear text always suffices.
    // "bob\nsecret\n" has 11 bytes: 75 are reserved, the cipher text takes 16, and 16 + 16 + 32 =
    // 64 are used.
    std::vector<unsigned char> bytes(ivSize + plain.size() + BlockSize + tagSize);
    std::copy(iv.data(), iv.data() + ivSize, bytes.begin());
    int const length = Encryption::Encrypt(reinterpret_cast<unsigned char const*>(plain.data()),
                                           static_cast<int>(plain.size()), key, iv, bytes.data() + ivSize);
    std::size_t const tagged = ivSize + static_cast<std::size_t>(length);
    Encryption::Tag256 const tag = Tag(key, bytes.data(), tagged);
    std::copy(tag.begin(), tag.end(), bytes.begin() + static_cast<std::ptrdiff_t>(tagged));
    return TaggedPrefix + Base64::Encode(bytes.data(), static_cast<unsigned>(tagged + tagSize));
}

// Any failure, be it a refused name, an empty password or a key file that cannot be used, also
// removes the credentials stored before and switches an enabled client off.
bool MqttClient::SetCredentials(std::string const& user, std::string const& password) {
    bool refused = false;
    // These characters have a meaning of their own in MQTT topics, and the user name becomes one
    // level of the topic prefix: a '/' would add a level, and '+' and '#' are wildcards.
    if (user.find_first_of("/#+") != std::string::npos) {
        Log::instance()->addInternal(LogLevel::INFO, "MQTT Client: Could not set username '%s', invalid character",
                                     user);
        refused = true;
    } else if (password.empty()) {
        Log::addInfo("MQTT Client: Could not set password, empty std::string");
        refused = true;
    }
    if (refused) {
        ClearCredentials();
        return false;
    }
    try {
        std::string const stored = Encipher(user + "\n" + password + "\n");
        std::lock_guard lock(m_Mutex);
        m_EncryptedCredentials = stored;
        // Connect gives up early while this flag is set, so new credentials have to clear it.
        m_CredentialsUnusable = false;
    } catch (std::exception const& e) {
        ClearCredentials();
        Log::instance()->addInternal(LogLevel::INFO, "MQTT Client: Could not encrypt credentials: %s",
                                     std::string(e.what()));
        return false;
    }
    return true;
}

// An enabled client is shut down before its credentials are emptied. The flag and the generation
// change before the join, as the updater would otherwise never end; the join comes before
// Disconnect, so that the updater cannot connect again behind it.
void MqttClient::ClearCredentials() {
    if (m_Enabled) {
        m_Enabled = false;
        ++m_Generation;
        JoinUpdater();
        Disconnect();
    }
    SetEncryptedCredentials("");
}

// Leaves both arguments untouched unless it returns true. Reading a text without a tag can also
// replace the stored text by a tagged one, so this is not a mere read.
bool MqttClient::GetCredentials(std::string& user, std::string& password) {
    std::string const stored = GetEncryptedCredentials();
    if (stored.empty()) {
        return false;
    }
    std::optional<std::string> plain;
    try {
        if (IsTagged(stored)) {
            plain = OpenTagged(stored, Encryption::Key256(LoadOrMakeKey(keyFile)));
        } else {
            plain = ReadUntagged(stored);
        }
    } catch (std::exception const& e) {
        Log::instance()->addInternal(LogLevel::INFO, "MQTT Client: Could not decrypt credentials: %s",
                                     std::string(e.what()));
        return false;
    }
    // Two line feeds are needed. In "bob\nsecret\n" they are at 3 and 10, which gives the user as
    // characters 0 to 2 and the password as the 10 - 3 - 1 = 6 characters from 4. With no clear
    // text or no first line feed, the second position becomes npos as well.
    std::size_t const first = plain ? plain->find('\n') : std::string::npos;
    std::size_t const second = first == std::string::npos ? first : plain->find('\n', first + 1);
    if (second == std::string::npos) {
        Log::addInfo("MQTT Client: Could not parse credentials");
        return false;
    }
    user = plain->substr(0, first);
    password = plain->substr(first + 1, second - first - 1);
    return true;
}

std::optional<std::string> MqttClient::ReadUntagged(std::string const& stored) {
    // Stored by an earlier version: under the controller's key or, before it
    // had one, under the device identifier. Without a tag a wrong key is told
    // only by what it deciphers to, so each key's text counts only when it
    // looks like credentials; those found are stored again with a tag.
    std::string failure;
    bool deciphered = false;
    // The controller's own key is tried first, the device identifier second. An exception under
    // one key is noted and the loop goes on to the next.
    for (bool const ownKey : {true, false}) {
        std::string plain;
        try {
            std::string const keyText = ownKey ? LoadOrMakeKey(keyFile) : DeviceId();
            // Only the device identifier can be empty, as LoadOrMakeKey returns a whole key or
            // throws. There is then no second key to try.
            if (keyText.empty()) {
                break;
            }
            plain = DecipherUntagged(stored, Encryption::Key256(keyText));
        } catch (std::exception const& e) {
            failure = e.what();
            continue;
        }
        deciphered = true;
        if (LooksLikeCredentials(plain)) {
            std::string const again = Encipher(plain);
            std::lock_guard lock(m_Mutex);
            // The stored text is replaced only if it is still the one that was read; credentials
            // set by another thread meanwhile are kept.
            if (m_EncryptedCredentials == stored) {
                m_EncryptedCredentials = again;
            }
            return plain;
        }
    }
    // No key got through the cipher, so the last error is passed on and GetCredentials logs it. If
    // a key did decipher but the result was no credentials, the caller gets an empty optional
    // instead.
    if (!deciphered) {
        throw std::runtime_error(failure);
    }
    return std::nullopt; // readable, but not credentials
}

// The ID becomes a level of the topic prefix, hence the refused characters. The prefix itself is
// built in Connect, so a changed ID takes effect with the next connection.
void MqttClient::SetClientId(std::string const& clientId) {
    std::lock_guard lock(m_Mutex);
    if (clientId == m_ClientId) {
        return;
    }
    if (clientId.find_first_of("/#+") != std::string::npos) {
        Log::instance()->addInternal(LogLevel::INFO, "MQTT Client: Could not set client ID '%s', invalid character",
                                     clientId);
        m_ClientId.clear();
    } else if (clientId.size() <= MaxClientIdLength) {
        m_ClientId = clientId;
    } else {
        Log::instance()->addInternal(LogLevel::INFO,
                                     "MQTT Client: Could not set client ID '%s', too long, will be truncated",
                                     clientId);
        m_ClientId = clientId.substr(0, MaxClientIdLength);
    }
    if (m_ClientId.empty()) {
        std::string const identity = DeviceId();
        // Only an identifier of more than 8 characters is used, cut to its first 8. With a shorter
        // one the ID stays empty, and Connect then refuses to connect.
        if (identity.size() > 8) {
            m_ClientId = identity.substr(0, 8);
        }
    }
}

// A changed name is published at once. Without a connection PublishMessage does nothing, and
// SendBasicData sends the stored name after the next connect.
void MqttClient::SetRobotName(std::string const& name) {
    std::lock_guard lock(m_Mutex);
    if (name == m_RobotName) {
        return;
    }
    m_RobotName = name;
    PublishMessage(m_TopicBase + MqttTopics::BasicsRobotName, m_RobotName, 1, true);
}

void MqttClient::SetRobotOwner(std::string const& owner) {
    std::lock_guard lock(m_Mutex);
    if (owner == m_RobotOwner) {
        return;
    }
    m_RobotOwner = owner;
    PublishMessage(m_TopicBase + MqttTopics::BasicsRobotOwner, m_RobotOwner, 1, true);
}

// The caller must have cleared m_Enabled or raised m_Generation before, or the join never returns.
// It must not hold m_Mutex either, because the updater may need that lock to reach its next check.
// A call from the updater itself skips the join, as a thread cannot wait for its own end.
void MqttClient::JoinUpdater() {
    std::lock_guard lock(m_ThreadMutex);
    if (m_Updater.joinable() && m_Updater.get_id() != std::this_thread::get_id()) {
        m_Updater.join();
    }
}

void MqttClient::SetEnabled(bool enable) {
    if (enable == m_Enabled) {
        return;
    }
    // Set before Connect, which returns without connecting while the client is not enabled.
    m_Enabled = enable;
    if (enable) {
        Connect();
        // Connect can switch the client off again through UpdateTopicBase, so the flag is read
        // anew before a thread is started.
        if (m_Enabled) {
            Start();
        }
    } else {
        ++m_Generation;
        JoinUpdater();
        Disconnect();
    }
}

// Needs m_Enabled to be set. Called from the updater itself it leaves the running thread as it is.
void MqttClient::Start() {
    if (!m_Enabled) {
        return;
    }
    std::lock_guard lock(m_ThreadMutex);
    if (m_Updater.joinable()) {
        if (m_Updater.get_id() == std::this_thread::get_id()) {
            return;
        }
        m_Updater.join(); // an earlier updater that has ended (or ends at its next check)
    }
    m_Updater = std::thread([this] { Updater(); });
}

// Ends the updater alone: the connection stays up and m_Enabled keeps its value.
void MqttClient::Stop() {
    ++m_Generation;
    JoinUpdater();
}

void* MqttClient::Updater2(void* client) {
    static_cast<MqttClient*>(client)->Updater();
    return nullptr;
}

// Looks at the connection every half second and either sends data or retries with growing pauses.
// Taking a new generation number makes an updater with an older number leave its loop.
void MqttClient::Updater() {
    int const own = ++m_Generation;
    if (!m_Enabled) {
        return;
    }
    // Starts as true, so that a client not yet connected first enters the waiting branch. The
    // connect begun by SetEnabled thus gets its time before this loop tries another.
    bool wasConnected = true;
    int64_t lastAttempt = 0;
    int64_t backOff = 0;
    do {
        if (m_Connected) {
            wasConnected = true;
            if (!m_BasicDataPending) { // the basic data go out first
                SendData();
            }
        } else if (wasConnected) {
            wasConnected = false;
            lastAttempt = clock();
            backOff = 15;
        } else if (clock() - lastAttempt > backOff) {
            // The pause doubles up to a limit: the first retry comes after more than 15 seconds,
            // the next after more than 30, and the following ones after more than 60. A connection
            // in between starts the count at 15 again.
            if (backOff < 60) {
                backOff = std::min<int64_t>(backOff * 2, 60);
            }
            lastAttempt = clock();
            Connect();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } while (m_Enabled && m_Generation == own);
}

std::filesystem::path MqttClient::CaPath() const {
    std::filesystem::path const directory =
        programDirectory.empty() ? StateSingleton::m_Instance.programDirectory : programDirectory;
    return directory / caFileName;
}

// Builds the prefix of all topics, for example "user/bob/robot/ab12cd34". If a part of it is
// missing, the client is switched off, as there is no topic to publish under.
void MqttClient::UpdateTopicBase() {
    std::string user;
    std::string password;
    bool const readable = GetCredentials(user, password);
    std::lock_guard lock(m_Mutex);
    if (readable && !user.empty() && !m_ClientId.empty()) {
        m_TopicBase = "user/" + user + "/robot/" + m_ClientId;
        return;
    }
    if (m_Enabled) {
        // Switched off with the credentials kept; the updater ends at its next check.
        m_Enabled = false;
        // The updater is only told to end and not joined: this runs with m_Mutex held and possibly
        // on the updater's own thread.
        ++m_Generation;
        Disconnect();
    }
}

// Retires an earlier client, checks what a connection needs and starts a new attempt. Returning
// does not mean being connected: the outcome arrives later in OnConnect or OnConnectFailure. Each
// early return leaves the client unconnected, and an updater that still runs tries again later.
void MqttClient::Connect() {
    void* retired = nullptr;
    {
        std::lock_guard lock(m_Mutex);
        if (m_ClientStarted) {
            Disconnect();
        }
        // The handle is taken away under the lock, so no other thread can publish through the
        // client while it is being released.
        retired = m_Handle;
        m_Handle = nullptr;
    }
    if (retired != nullptr) {
        // The earlier client is released once its disconnection has completed.
        for (int i = 0; i < 120 && !m_DisconnectDone; ++i) {
            // Waits without the lock, so the getters keep working meanwhile. The limit is 120 * 50
            // ms = 6 seconds, a little more than the 5 seconds given to the library in Disconnect.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        MQTTAsync client = retired;
        MQTTAsync_destroy(&client);
    }

    std::lock_guard lock(m_Mutex);
    // Checked only now, since the client may have been switched off during the wait.
    if (!m_Enabled || m_CredentialsUnusable) {
        return;
    }
    std::filesystem::path const caPath = CaPath();
    std::error_code error;
    if (!std::filesystem::is_regular_file(caPath, error)) {
        Log::instance()->addInternal(LogLevel::ERROR, "MQTT Client: Tried to connect but CA file '%s' does not exist",
                                     caPath.string());
        return;
    }
    if (m_EncryptedCredentials.empty()) {
        Log::addError("MQTT Client: Tried to connect but credentials are not set");
        return;
    }
    std::string user;
    std::string password;
    if (!GetCredentials(user, password)) {
        Log::addError("MQTT Client: Tried to connect but could not get credentials");
        // Remembered so that the updater's retries do not decipher and log the same failure over
        // and over.
        m_CredentialsUnusable = true;
        return;
    }
    if (user.empty() || password.empty()) {
        Log::addError("MQTT Client: Tried to connect but username or password is empty");
        return;
    }
    Log::instance()->addInternal(
        LogLevel::INFO, "MQTT Client: Connecting, username=%s, client ID=\"%s\", robot name=\"%s\" robot owner=\"%s\"",
        user, m_ClientId, m_RobotName, m_RobotOwner);
    if (m_ClientId.empty()) {
        Log::addError("MQTT Client: Could not connect, client ID not defined!");
        return;
    }
    MQTTAsync handle = nullptr;
    int rc = MQTTAsync_create(&handle, brokerUri.c_str(), m_ClientId.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr);
    if (rc != MQTTASYNC_SUCCESS) {
        Log::instance()->addInternal(LogLevel::ERROR, "MQTT Client: Could not connect, failed to create client: %s",
                                     std::string(MQTTAsync_strerror(rc)));
        return;
    }
    // Kept before the callbacks are set, so that the client is still released by the next Connect
    // or the destructor if a later step fails.
    m_Handle = handle;
    rc = MQTTAsync_setCallbacks(handle, this, onConnectionLost, onMessageReceived, onMessageDelivered);
    if (rc != MQTTASYNC_SUCCESS) {
        Log::instance()->addInternal(LogLevel::ERROR, "MQTT Client: Could not connect, failed to set callbacks: %s",
                                     std::string(MQTTAsync_strerror(rc)));
        return;
    }
    UpdateTopicBase();
    // UpdateTopicBase may just have switched the client off; without a prefix there is nothing to
    // connect for.
    if (!m_Enabled) {
        return;
    }
    m_WillTopic = m_TopicBase + MqttTopics::BasicsConnectionStatus;

    MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
    // The will is handed to the broker with the connect. The broker publishes it itself when the
    // connection ends without a proper disconnect, which this client could no longer report.
    will.topicName = m_WillTopic.c_str();
    will.message = "LostConnection";
    will.qos = 1;
    will.retained = 1;

    std::string const trustStore = caPath.string();
    MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
    // Only certificates that lead to the configured CA file are accepted; the system's own store
    // is switched off below.
    ssl.trustStore = trustStore.c_str();
    ssl.enableServerCertAuth = 1;
    ssl.verify = 1;
    ssl.sslVersion = MQTT_SSL_VERSION_DEFAULT;
    ssl.disableDefaultTrustStore = 1;
    ssl.ssl_error_cb = onTlsError;
    ssl.ssl_error_context = this;
    {
        // A text left over from an earlier attempt would otherwise be given as the reason when
        // this one fails.
        std::lock_guard tlsLock(m_TlsErrorMutex);
        m_TlsError.clear();
    }

    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    options.keepAliveInterval = 30;
    options.cleansession = 1;
    options.connectTimeout = 5;
    options.username = user.c_str();
    options.password = password.c_str();
    // The library does not reconnect on its own; the updater does, with its own pauses and with
    // freshly read credentials.
    options.automaticReconnect = 0;
    options.onSuccess = onConnect;
    options.onFailure = onConnectFailure;
    options.context = this;
    options.will = &will;
    options.ssl = &ssl;
    // Has to run before the connect, since OnConnect leaves the basic data to it and the updater
    // sends no telemetry until they are out.
    StartDispatcher();
    rc = MQTTAsync_connect(handle, &options);
    if (rc != MQTTASYNC_SUCCESS) {
        Log::instance()->addInternal(LogLevel::ERROR, "MQTT Client: Failed to connect: %s",
                                     std::string(MQTTAsync_strerror(rc)));
        return;
    }
    // Means that an attempt was begun, not that it succeeded. Disconnect relies on it to know
    // whether there is something to end.
    m_ClientStarted = true;
}

// Announces the end on the status topic, waits up to a second for the confirmation and then starts
// the disconnection. It does not wait for that to complete; m_DisconnectDone tells Connect when
// the client may be released. Without a started attempt it does nothing.
void MqttClient::Disconnect() {
    std::lock_guard lock(m_Mutex);
    if (!m_ClientStarted) {
        return;
    }
    if (m_Connected) {
        static char const status[] = "Disconnected";
        // Has to come before m_Connected is cleared, as PublishMessage sends nothing without a
        // connection. The length leaves out the terminating zero.
        int const token =
            PublishMessage(m_TopicBase + MqttTopics::BasicsConnectionStatus, status, sizeof(status) - 1, 1, true);
        m_PendingToken = token;
        // The confirmation can arrive before the token is stored. For token 7, OnMessageDelivered
        // then finds nothing pending but has already noted 7 in m_LastDelivered, which is found
        // here. If it arrives later, it clears m_PendingToken itself.
        if (m_LastDelivered == token) {
            m_PendingToken = -1; // confirmed before the token was kept
        }
        int i = 0;
        // At most 20 * 50 ms = 1 second. m_Mutex stays locked meanwhile, which works because
        // OnMessageDelivered uses only atomic exchange and no lock.
        while (m_PendingToken != -1 && i++ < 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (m_PendingToken != -1) {
            m_PendingToken = -1;
            Log::addWarn("MQTT Client: Disconnect message not confirmed");
        }
    }
    m_ClientStarted = false;
    m_Connected = false;
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
    options.timeout = 5000;
    options.onSuccess = onDisconnect;
    options.onFailure = onDisconnectFailure;
    options.context = this;
    int const rc = MQTTAsync_disconnect(static_cast<MQTTAsync>(m_Handle), &options);
    if (rc == MQTTASYNC_DISCONNECTED) {
        // It never connected, or lost the connection: nothing to end.
        m_DisconnectDone = true;
    } else if (rc != MQTTASYNC_SUCCESS) {
        Log::instance()->addInternal(LogLevel::ERROR, "MQTT Client: Failed to disconnect: %s",
                                     std::string(MQTTAsync_strerror(rc)));
        m_DisconnectDone = true;
    } else {
        m_DisconnectDone = false;
    }
}

// Hands a message to the library and returns its token without waiting for delivery. The result is
// -1 without a connection, which Disconnect reads as nothing to wait for, and 0 when the library
// refuses the message.
int MqttClient::PublishMessage(std::string const& topic, void const* payload, unsigned length, int qos, bool retain) {
    std::lock_guard lock(m_Mutex);
    if (!m_Connected || m_Handle == nullptr) {
        return -1;
    }
    static char empty = 0;
    MQTTAsync_message message = MQTTAsync_message_initializer;
    // An empty message still gets a valid address, so callers may pass a null pointer with length
    // 0.
    message.payload = length > 0 ? const_cast<void*>(payload) : &empty;
    message.payloadlen = static_cast<int>(length);
    message.qos = qos;
    message.retained = retain ? 1 : 0;
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    options.onSuccess = onSend;
    options.onFailure = onSendFailure;
    options.context = this;
    int const rc = MQTTAsync_sendMessage(static_cast<MQTTAsync>(m_Handle), topic.c_str(), &message, &options);
    if (rc != MQTTASYNC_SUCCESS) {
        Log::instance()->addInternal(LogLevel::ERROR, "MQTT Client: Failed to publish message: %s",
                                     std::string(MQTTAsync_strerror(rc)));
        return 0;
    }
    return options.token;
}

int MqttClient::PublishMessage(std::string const& topic, std::string const& payload, int qos, bool retain) {
    return PublishMessage(topic, payload.data(), static_cast<unsigned>(payload.size()), qos, retain);
}

// Runs on the dispatcher thread after each connect. The source and the device identifier are asked
// before m_Mutex is taken, so a slow answer does not block other threads.
void MqttClient::SendBasicData() {
    if (!m_Connected) {
        return;
    }
    std::string type;
    ModuleCounts counts;
    if (m_Source != nullptr) {
        type = ShortRobotType(m_Source->RobotType());
        counts = m_Source->GetModuleCounts();
    }
    // Gives a text such as "R=6 E=1 G=1 P=0 IO=2". Without a source the counts keep their default
    // values.
    std::string const moduleCount = "R=" + std::to_string(counts.robotAxes) + " E=" +
                                    std::to_string(counts.externalAxes) + " G=" + std::to_string(counts.toolAxes) +
                                    " P=" + std::to_string(counts.platformAxes) + " IO=" +
                                    std::to_string(counts.ioModules);
    std::string const device = DeviceId();
    {
        // One lock around all messages keeps the prefix and the names from changing between them.
        std::lock_guard lock(m_Mutex);
        std::string const& base = m_TopicBase;
        PublishMessage(base + MqttTopics::BasicsRobotName, m_RobotName, 1, false);
        PublishMessage(base + MqttTopics::BasicsRobotOwner, m_RobotOwner, 1, false);
        PublishMessage(base + MqttTopics::BasicsConnectionStatus, std::string("Connected"), 1, false);
        PublishMessage(base + MqttTopics::BasicsSWVersion, "Tarvik " + Version::GetVersionSemVer(), 1, false);
        PublishMessage(base + MqttTopics::BasicsSWDeviceID, device, 1, false);
        PublishMessage(base + MqttTopics::BasicsSWType, type, 1, false);
        PublishMessage(base + MqttTopics::BasicsModuleCount, moduleCount, 1, false);
    }
    Log::addInfo("MQTT Client: Basic data published");
}

// Called by the updater at each pass while connected. Telemetry goes out as a whole when something
// in it has changed or the full period has passed; each camera follows its own picture period.
void MqttClient::SendData() {
    TelemetryData record;
    record.CollectData(m_Source.get());
    int64_t const now = clock();
    std::string base;
    {
        std::lock_guard lock(m_Mutex);
        base = m_TopicBase;
    }
    if (m_LastFullPublication + m_FullPeriod < now || record != m_Telemetry) {
        // Also set when only a change caused the sending, so the full period counts from the last
        // publication of either kind.
        m_LastFullPublication = now;
        m_Telemetry.swap(record);
        static std::string const* const topics[TelemetryData::Count] = {
            &MqttTopics::StatusCurrentCommandTopic,     &MqttTopics::StatusErrorCodesTopic,
            &MqttTopics::StatusErrorStringTopic,        &MqttTopics::StatusLastMessageTopic,
            &MqttTopics::StatusProgramRunningTopic,     &MqttTopics::StatusSubProgramsTopic,
            &MqttTopics::StatusTemperaturesPCBTopic,    &MqttTopics::StatisticsProgramStartsTopic,
            &MqttTopics::StatisticsUpTimeCompleteTopic, &MqttTopics::StatisticsUpTimeEnabledTopic,
            &MqttTopics::StatisticsUpTimeLastTopic,     &MqttTopics::StatisticsUpTimeMotionTopic};
        // Gives for each topic the position of its text in the record: the first topic, the
        // current command, takes text 6, and the fourth, the last message, takes text 0. Each
        // position from 0 to 11 occurs once. A new topic needs its entry in both tables at the
        // same place.
        static int const index[TelemetryData::Count] = {6, 2, 1, 0, 4, 5, 3, 11, 7, 9, 8, 10};
        for (std::size_t i = 0; i < TelemetryData::Count; ++i) {
            PublishMessage(base + *topics[i], m_Telemetry.texts[static_cast<std::size_t>(index[i])], 0, false);
        }
    }
    for (auto slot : {std::make_pair(&m_Environment, &MqttTopics::ImageEnvironmentTopic),
                      std::make_pair(&m_Workarea, &MqttTopics::ImageWorkareaTopic)}) {
        CameraData& camera = *slot.first;
        std::lock_guard lock(m_Mutex); // the camera names are changed under it
        // The time is tested first, so no picture is collected before the period is over. When
        // collecting fails, the publication time stays as it is and the next pass tries again.
        if (camera.lastPublicationTime + m_PicturePeriod < now && camera.CollectData(m_Source.get())) {
            camera.lastPublicationTime = now;
            if (camera.hasPicture) {
                PublishMessage(base + *slot.second, camera.pictureBytes.data(),
                               static_cast<unsigned>(camera.pictureBytes.size()), 0, false);
            } else {
                // Without a picture an empty message goes out.
                PublishMessage(base + *slot.second, nullptr, 0, 0, false);
            }
        }
    }
}

void MqttClient::OnConnect() {
    Log::addInfo("MQTT-Client: Connected");
    // Set before m_Connected: in the other order the updater could see the connection and send
    // telemetry ahead of the basic data.
    m_BasicDataPending = true;
    m_Connected = true;
    Due(true, true);
}

// Only records the failure. The updater finds m_Connected false and makes the next attempt when
// its pause is over.
void MqttClient::OnConnectFailure(int code, char const* message) {
    std::string tlsError;
    {
        std::lock_guard lock(m_TlsErrorMutex);
        // Takes the text and leaves an empty one, so a TLS error explains one failure only.
        tlsError.swap(m_TlsError);
    }
    Log::instance()->addInternal(LogLevel::INFO, "MQTT-Client: Connect failed: %s",
                                 ConnectFailureReason(code, message, tlsError));
    m_Connected = false;
}

void MqttClient::OnTlsError(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    std::lock_guard lock(m_TlsErrorMutex);
    m_TlsError = std::move(text);
}

// Tests the most telling source first: a noted TLS error, then the broker's return code, then the
// wording of the library. Code 5 without a TLS error gives "refused by the broker, not authorised
// (return code 5)"; code -1 without a message gives "the library's words (code -1)".
std::string MqttClient::ConnectFailureReason(int code, char const* message, std::string const& tlsError) {
    std::string const text = message != nullptr ? message : "";
    std::string const words = " (" + (text.empty() ? std::string("code ") + std::to_string(code) : text) + ")";
    if (!tlsError.empty()) {
        bool const certificate = tlsError.find("certificate") != std::string::npos;
        return std::string(certificate ? "the broker's certificate was refused: " : "the TLS handshake failed: ") +
               StringUtils::Excerpt(tlsError);
    }
    if (code > 0) {
        // The broker's answer to the connect (MQTT 3.1.1 return codes).
        static char const* const refusals[] = {"",
                                               "unacceptable protocol version",
                                               "client identifier rejected",
                                               "server unavailable",
                                               "bad user name or password",
                                               "not authorised"};
        // The table ends at 5, so higher codes get a general text. Its empty first entry only
        // makes the index equal to the code, as code 0 does not get here.
        char const* const why = code < 6 ? refusals[code] : "unknown return code";
        return "refused by the broker, " + std::string(why) + " (return code " + std::to_string(code) + ")";
    }
    if (text.find("timeout") != std::string::npos) {
        return "timed out, the broker did not answer in time" + words;
    }
    // The library ends a connect whose answer is no MQTT (or that the broker
    // cuts) in one of two words, by when it reads what the broker sent.
    if (text.find("completion") != std::string::npos || text.find("socket error") != std::string::npos) {
        return "protocol error, the broker closed the connection or answered with no MQTT" + words;
    }
    return "the library's words" + words;
}

// Does not reconnect itself: the updater sees the cleared flag at its next pass and starts its
// pause of 15 seconds.
void MqttClient::OnConnectionLost() {
    Log::addInfo("MQTT-Client: Connection lost");
    m_Connected = false;
    Due(false, true);
}

void MqttClient::OnDisconnect() {
    Log::addInfo("MQTT-Client: Disconnected");
    // Connect waits for this flag before it destroys the earlier client. A failed disconnection
    // sets it too, as waiting longer would bring nothing.
    m_DisconnectDone = true;
    Due(false, true);
}

void MqttClient::OnDisconnectFailure() {
    Log::addInfo("MQTT-Client: Disconnect failed");
    m_DisconnectDone = true;
    Due(false, true);
}

void MqttClient::OnSend() {}

void MqttClient::OnSendFailure() { Log::addInfo("MQTT-Client: Send failed"); }

void MqttClient::OnMessageDelivered(int token) {
    // Noted before m_PendingToken is compared. Disconnect writes and reads the two in the opposite
    // order, so whichever thread comes second notices the confirmation.
    m_LastDelivered = token;
    int expected = token;
    // Clears the wait only if it is for this token; confirmations of other messages leave it
    // alone.
    m_PendingToken.compare_exchange_strong(expected, -1);
}

} // namespace Tarvik::Cloud
