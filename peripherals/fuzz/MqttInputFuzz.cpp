// Feeds arbitrary text to what the telemetry client takes from outside: a
// stored credentials text (from a project file), a client ID (from a PC
// client) and a hardware state text. Reading must fail cleanly, the client
// ID must keep its limits and the translation must not crash.

#include "peripherals/MqttClient.h"
#include "peripherals/MqttTelemetry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::string const text(reinterpret_cast<char const*>(data), size);
    // The credentials key made for the run, removed when the run ends.
    static struct KeyFile {
        std::string path = "/tmp/tarvik-fuzz-" + std::to_string(::getpid()) + ".key";
        ~KeyFile() { ::unlink(path.c_str()); }
    } const key;
    std::string const& keyFile = key.path;
    Tarvik::Cloud::MqttClient client(nullptr);
    client.keyFile = keyFile;
    client.deviceIdentity = [] { return std::string("fuzz-device-identity"); };

    client.SetEncryptedCredentials(text);
    std::string user;
    std::string password;
    if (client.GetCredentials(user, password) && user.find('\n') != std::string::npos) {
        std::abort();
    }

    client.SetClientId(text);
    std::string const id = client.GetClientId();
    if (id.size() > Tarvik::Cloud::MqttClient::MaxClientIdLength || id.find_first_of("/#+") != std::string::npos) {
        std::abort();
    }

    (void)Tarvik::Cloud::TranslateHwError(text);
    (void)Tarvik::Cloud::ShortRobotType(text);
    return 0;
}
