// Feeds arbitrary bytes through the network tool's file editors and
// readers and through its checks of df and wpa_passphrase output. The files
// lie in a temporary root; a fake runner answers every program, so nothing
// runs for real.
#include "tools/netconfig/Files.h"
#include "tools/netconfig/IP.h"
#include "tools/netconfig/System.h"
#include "tools/netconfig/Validation.h"
#include "tools/netconfig/WiFi.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Answers every program with the fuzz input, exit status 0.
class EchoRunner : public Oskenet::System::Runner {
public:
    std::string answer;
    Oskenet::System::Outcome Run(std::string const&, std::vector<std::string> const&, std::string const*) override {
        return {answer, 0, false};
    }
};

EchoRunner runner;
fs::path root;

void RemoveRoot() {
    std::error_code ec;
    fs::remove_all(root, ec);
}

std::vector<std::string> Lines(std::string const& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

void Write(std::string const& relative, std::string const& text) {
    std::ofstream(root / relative, std::ios::binary | std::ios::trunc) << text;
}

std::string Read(std::string const& relative) {
    std::ifstream in(root / relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

template <typename Call>
void Quietly(Call call) {
    try {
        call();
    } catch (std::exception const&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (fs::temp_directory_path() / "oskenet-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    root = pattern;
    for (char const* folder : {"etc/wpa_supplicant", "etc/hostapd", "lib/systemd/system", "boot", "tmp", "var/log"}) {
        fs::create_directories(root / folder);
    }
    std::atexit(RemoveRoot);
    setenv("OSKENET_ROOT", root.c_str(), 1);
    Oskenet::Files::FileDefinitions::Instance().ResetDefaults();
    Oskenet::System::SetRunner(&runner);
    std::cout.setstate(std::ios::badbit); // the status line and progress lines
    std::cerr.setstate(std::ios::badbit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::string const input(reinterpret_cast<char const*>(data), size);
    runner.answer = input;

    // Readers of program output.
    int const use = Oskenet::WiFi::DiskUse(input);
    Check(use >= -1 && use <= 999);
    Quietly([&] {
        std::string const block = Oskenet::WiFi::NetworkBlock(input);
        Check(block.compare(0, 9, "network={") == 0 && block.size() >= 11);
        Check(block.find("\n#") == std::string::npos);
    });
    Quietly([&] { Oskenet::WiFi::DhcpRange(input); });

    // Checks of arguments: what passes holds no control character.
    Quietly([&] {
        Oskenet::Validation::CheckNetwork("x", input, input);
        Check(!Oskenet::Validation::HasControlCharacter(input));
    });
    Quietly([&] { Oskenet::Validation::CheckAddressWithPrefix(input); });
    // An address that reads is written back as the same text, and an SSID as
    // the supplicant reads it: quoted, or in hex.
    std::uint32_t address = 0;
    if (Oskenet::Validation::ParseIPAddress(input, address)) {
        Check(input == std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
                           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255));
    }
    std::string const ssid = Oskenet::WiFi::SupplicantSsid(input);
    Check(ssid.find_first_of("#\n") == std::string::npos &&
          (ssid.find('"') == std::string::npos || (ssid.size() == input.size() + 2 && ssid.front() == '"' &&
                                                   ssid.back() == '"' && input.find('"') == std::string::npos)));
    Quietly([&] {
        auto const lines = Oskenet::IP::CreateIPConfiguration(input, 24, input);
        Check(lines.size() == 2 && lines[0].find('\n') == std::string::npos);
    });

    // Editors in memory: the device's lines stand directly below its header.
    std::vector<std::string> const lines = Lines(input);
    std::vector<std::string> const edited = Oskenet::IP::EditDhcpcdLines(lines, "wlan0", {"     metric 200"});
    bool below = false;
    for (std::size_t i = 0; i + 1 < edited.size(); ++i) {
        std::string device;
        below = below || (Oskenet::IP::IsSectionHeader(edited[i], &device) && device == "wlan0" &&
                          edited[i + 1] == "     metric 200");
    }
    Check(below);
    std::vector<std::string> const global = Oskenet::WiFi::GlobalLines(lines);
    Check(Oskenet::WiFi::GlobalLines(global) == global);

    // Editors and readers on files.
    for (char const* file :
         {"etc/dhcpcd.conf", "etc/wpa_supplicant/wpa_supplicant.conf", "etc/hostapd/hostapd.conf", "boot/config.txt"}) {
        Write(file, input);
    }
    Quietly([] { Oskenet::WiFi::PrintConfiguration(); });
    Quietly([] { Oskenet::WiFi::IsHardwareEnabled(); });
    Quietly([] { Oskenet::IP::EditDhcpcd("eth0", {"static ip_address=10.0.0.2/8", "static routers=10.0.0.1"}); });
    Check(Oskenet::Files::JoinLines(Oskenet::IP::EditDhcpcdLines(
              lines, "eth0", {"static ip_address=10.0.0.2/8", "static routers=10.0.0.1"})) == Read("etc/dhcpcd.conf"));
    Quietly([] { Oskenet::WiFi::EditWPASupplicant({}); });
    Check(Oskenet::Files::JoinLines(global) == Read("etc/wpa_supplicant/wpa_supplicant.conf"));
    Quietly([] { Oskenet::WiFi::PrintConfiguration(); });
    return 0;
}
