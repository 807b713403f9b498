#include "WiFi.h"

#include "Files.h"
#include "IP.h"
#include "System.h"
#include "Validation.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace Oskenet::WiFi {

namespace {

Files::FileDefinitions& Paths() { return Files::FileDefinitions::Instance(); }

void Out(std::string const& line) { std::cout << line << '\n' << std::flush; }
void Err(std::string const& line) { std::cerr << line << '\n' << std::flush; }

bool StartsWith(std::string const& text, std::string const& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool Contains(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

// Runs one step whose failure is only reported.
template <typename Step>
void Guarded(std::string const& failure, Step step) {
    try {
        step();
    } catch (std::exception const& e) {
        Err(failure + e.what());
    }
}

void StopAndDisableHostapd() {
    Guarded("Stopping hostapd failed: ", [] { System::Exec(0, "service", {"service", "hostapd", "stop"}); });
    Guarded("Disabling hostapd failed: ", [] { System::Exec(0, "systemctl", {"systemctl", "disable", "hostapd"}); });
}

void RemountBoot() { System::Exec(0, "mount", {"mount", "-o", "remount,rw", "/dev/mmcblk0p1", "/boot"}); }

// Whether grep counted at least one line.
bool Counted(std::string const& pattern) {
    std::string const output = System::Exec(1, "grep", {"grep", pattern, "-c", "-i", Paths().m_bootConfig});
    if (output.empty()) {
        throw std::runtime_error("Unexpected result of grep");
    }
    return output[0] != '0';
}

char const* const kDisableWifi = "dtoverlay=disable-wifi";

// The last section header of the boot configuration ("[pi4]", "[all]",
// ...), without blanks around it and in lower case; empty without one.
std::string LastSection(std::string const& text) {
    std::string section;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::string::size_type const first = line.find_first_not_of(" \t");
        std::string::size_type const last = line.find_last_not_of(" \t\r");
        if (first != std::string::npos && line[first] == '[') {
            section = line.substr(first, last + 1 - first);
            for (char& c : section) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
    }
    return section;
}

// Adds the line at the end of the boot configuration. The file is replaced
// as a whole: an append cut short by a power loss would leave a torn line in
// the file the boot loader reads.
void AppendDisableLine() {
    std::string const& path = Paths().m_bootConfig;
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        throw std::runtime_error("Could not open " + path);
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        throw std::runtime_error("Could not open " + path);
    }
    // After a conditional section ("[pi4]", "[cm4]", ...) the line would hold
    // for that model only: "[all]" ends the section first.
    std::string const text = content.str();
    std::string const section = LastSection(text);
    bool const conditional = !section.empty() && section != "[all]";
    try {
        Files::WriteAtomic(path, text + "\n" + (conditional ? "[all]\n" : "") + kDisableWifi + "\n");
    } catch (std::exception const&) {
        throw std::runtime_error("Could not write " + path);
    }
}

// What the status summary reads from dhcpcd.conf's wlan0 section.
struct WlanSection {
    bool hasAddress = false;
    std::string address;
    bool hasRouter = false;
    std::string router;
    bool hasMetric = false;
};

WlanSection ReadWlanSection(std::vector<std::string> const& lines) {
    WlanSection section;
    bool inWlan = false;
    for (std::string const& line : lines) {
        if (StartsWith(line, "interface")) {
            inWlan = StartsWith(line, "interface wlan0");
            continue;
        }
        if (!inWlan) {
            continue;
        }
        if (Contains(line, "static ip_address=")) {
            section.hasAddress = true;
            section.address = line.substr(line.find('=') + 1);
        } else if (Contains(line, "static routers=")) {
            section.hasRouter = true;
            section.router = line.substr(line.find('=') + 1);
        } else if (Contains(line, "metric")) {
            section.hasMetric = true;
        }
    }
    return section;
}

// The SSID of a line "ssid=<hex>" (after leading blanks), or empty.
std::string HexSsid(std::string const& line) {
    std::string::size_type const first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line.compare(first, 5, "ssid=") != 0) {
        return {};
    }
    std::string const hex = line.substr(first + 5);
    if (hex.empty() || hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return {};
    }
    std::string ssid;
    for (std::string::size_type i = 0; i < hex.size(); i += 2) {
        ssid += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return ssid;
}

// The start line of the supplicant's unit: the key ExecStart alone, never
// ExecStartPre or ExecStartPost (blanks around the "=" as systemd allows).
char const* const kExecStartLine = "^[[:blank:]]*ExecStart[[:blank:]]*=.*";

} // namespace

// ---- status, radio and hardware ----

void Unblock() {
    Out("Unblocking WiFi interface...");
    System::Exec(0, "rfkill", {"rfkill", "unblock", "wlan"});
}

void Block() {
    Out("Blocking WiFi interface...");
    System::Exec(0, "rfkill", {"rfkill", "block", "wlan"});
}

bool IsHardwareEnabled() {
    std::string const& path = Paths().m_bootConfig;
    std::vector<std::string> lines;
    if (!Files::ReadLines(path, lines)) {
        Out("error: could not open " + path);
        return false;
    }
    for (std::string const& line : lines) {
        if (StartsWith(line, kDisableWifi)) {
            return false;
        }
    }
    return true;
}

void EnableHardware(bool on) {
    Out(on ? "Enabling WiFi hardware..." : "Disabling WiFi hardware...");
    bool const switchedOff = Counted(std::string("^") + kDisableWifi);
    bool const commented = Counted(std::string("^#") + kDisableWifi);
    std::string const& path = Paths().m_bootConfig;
    if (!on) {
        if (commented) {
            RemountBoot();
            System::Sed(path, std::string("^#") + kDisableWifi, kDisableWifi, true);
            Out("WiFi hardware disabled: reboot required!");
        } else if (!switchedOff) {
            RemountBoot();
            AppendDisableLine();
            Out("WiFi hardware disabled: reboot required!");
        }
        return;
    }
    if (switchedOff) {
        RemountBoot();
        System::Sed(path, std::string("^") + kDisableWifi, std::string("#") + kDisableWifi, true);
        Out("WiFi hardware enabled: reboot required!");
    }
}

bool IsHostapdEnabled() {
    try {
        return Contains(System::Exec(100, "service", {"service", "hostapd", "status"}), "; enabled");
    } catch (std::exception const& e) {
        Err(std::string("Checking status of hostapd failed: ") + e.what());
        return false;
    }
}

bool HasHostapdBug() { return IsHostapdEnabled() && !IsHardwareEnabled(); }

void ReloadServices() {
    struct Step {
        char const* progress;
        std::vector<std::string> command;
        char const* failure;
    };
    Step const steps[] = {
        {"Reloading daemon configuration...", {"systemctl", "daemon-reload"}, "Reloading daemon config failed: "},
        {"Reloading dhcpcd...", {"service", "dhcpcd", "reload"}, "Reloading dhcpd failed: "},
        {"Restarting dnsmasq...", {"service", "dnsmasq", "restart"}, "Restarting dnsmasq failed: "},
        {"Restarting wpa_supplicant...",
         {"service", "wpa_supplicant", "restart"},
         "Restarting wpa_supplicant failed: "},
    };
    for (Step const& step : steps) {
        Guarded(step.failure, [&step] {
            Out(step.progress);
            System::Exec(0, step.command[0], step.command);
        });
    }
}

void PrintConfiguration() {
    if (!IsHardwareEnabled()) {
        Out(IsHostapdEnabled() ? "Disabled, Bug1" : "Disabled");
        return;
    }
    bool moduleLoaded = false;
    try {
        moduleLoaded = Contains(System::Exec(0, "iwconfig", {"iwconfig", "wlan0"}), "wlan0");
    } catch (std::exception const&) {
        moduleLoaded = false;
    }
    bool const blocked = Contains(System::Exec(0, "rfkill", {"rfkill", "list", "wlan"}), "blocked: yes");

    std::vector<std::string> wpa;
    if (!Files::ReadLines(Paths().m_wpaSupplicantConfig, wpa)) {
        Out("error: could not open " + Paths().m_wpaSupplicantConfig);
        return;
    }
    std::vector<std::string> dhcpcd;
    if (!Files::ReadLines(Paths().m_dhcpcdConfig, dhcpcd)) {
        Out("error: could not open " + Paths().m_dhcpcdConfig);
        return;
    }
    bool clientMode = false;
    std::string clientSsid;
    for (std::string const& line : wpa) {
        if (!clientMode) {
            clientMode = Contains(line, "network={");
            continue;
        }
        if (Contains(line, "ssid=\"")) {
            std::string::size_type const start = line.find('=') + 2;
            std::string::size_type const end = line.size() - 1;
            clientSsid = start < end ? line.substr(start, end - start) : std::string();
        } else if (std::string const hex = HexSsid(line); !hex.empty()) {
            clientSsid = hex; // the form an SSID with a quote, "#" or other bytes is written in
        }
    }
    WlanSection const wlan = ReadWlanSection(dhcpcd);

    std::string summary;
    if (clientMode) {
        summary = "Infrastructure, SSID=" + clientSsid;
        if (wlan.hasAddress) {
            summary += ", IP=" + wlan.address;
        }
        if (wlan.hasRouter) {
            summary += ", router=" + wlan.router;
        }
        if (!moduleLoaded) {
            summary += ", ModuleNotLoaded";
        }
        if (blocked) {
            summary += ", blocked";
        }
        if (!wlan.hasMetric) {
            summary += ", error: inconsistent configuration";
        }
    } else {
        std::vector<std::string> hostapd;
        if (!Files::ReadLines(Paths().m_hostapdConfig, hostapd)) {
            Out("error: could not open " + Paths().m_hostapdConfig);
            return;
        }
        std::string apSsid;
        for (std::string const& line : hostapd) {
            if (StartsWith(line, "ssid=")) {
                apSsid = line.substr(5);
                break;
            }
        }
        summary = "AccessPoint, SSID=" + apSsid + ", IP=" + wlan.address;
        if (!moduleLoaded) {
            summary += ", ModuleNotLoaded";
        }
        if (blocked) {
            summary += ", blocked";
        }
        if (!wlan.hasAddress || wlan.hasMetric) {
            summary += ", error: inconsistent configuration";
        }
    }
    Out(summary);
}

// ---- client mode ----

std::vector<std::string> GlobalLines(std::vector<std::string> const& file) {
    std::vector<std::string> kept;
    bool inBlock = false;
    for (std::string const& line : file) {
        // The supplicant reads both lines after leading blanks.
        std::string::size_type const first = line.find_first_not_of(" \t");
        std::string const bare = first == std::string::npos ? std::string() : line.substr(first);
        if (StartsWith(bare, "network={")) {
            inBlock = true;
        } else if (StartsWith(bare, "}")) {
            inBlock = false;
        } else if (!inBlock && !line.empty()) {
            kept.push_back(line);
        }
    }
    return kept;
}

namespace {

std::string WpaSupplicantContent(std::vector<std::string> const& blocks) {
    std::string const& path = Paths().m_wpaSupplicantConfig;
    std::vector<std::string> file;
    if (!Files::ReadLines(path, file)) {
        throw std::runtime_error("Could not open " + path + " for reading");
    }
    std::string content = Files::JoinLines(GlobalLines(file));
    for (std::string const& block : blocks) {
        content += block;
        content += '\n';
    }
    return content;
}

// The file holds the keys of the networks: readable by its owner only.
mode_t const kKeyFileMode = 0600;

} // namespace

void EditWPASupplicant(std::vector<std::string> const& blocks) {
    Files::WriteAtomic(Paths().m_wpaSupplicantConfig, WpaSupplicantContent(blocks), kKeyFileMode, true);
}

void CleanupWPASupplicant() {
    Out("Restoring wpa_supplicant.conf");
    EditWPASupplicant({});
}

void CleanupWPASupplicantService() {
    Out("Patching wpa_supplicant.service...");
    System::Sed(Paths().m_wpaSupplicantService, kExecStartLine,
                "ExecStart=\\/sbin\\/wpa_supplicant -u -s -O \\/run\\/wpa_supplicant", true);
}

void CleanupDhcpcd() {
    Out("Restoring dhcpcd.conf...");
    IP::EditDhcpcd("wlan0", {});
}

std::string NetworkBlock(std::string const& output) {
    std::string block;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        std::string::size_type const first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '#') {
            continue; // the comment lines repeat the passphrase
        }
        block += line;
        if (!in.eof()) {
            block += '\n';
        }
    }
    bool const valid =
        StartsWith(block, "network={") && block.size() >= 2 && block.compare(block.size() - 2, 2, "}\n") == 0;
    if (!valid) {
        throw std::runtime_error("Unexpected result of wpa_passphrase");
    }
    return block;
}

std::string SupplicantSsid(std::string const& ssid) {
    bool plain = true;
    for (char const c : ssid) {
        auto const byte = static_cast<unsigned char>(c);
        plain = plain && byte >= 0x20 && byte <= 0x7e && c != '"' && c != '#';
    }
    if (plain) {
        return "\"" + ssid + "\"";
    }
    static char const digits[] = "0123456789abcdef";
    std::string hex;
    for (char const c : ssid) {
        auto const byte = static_cast<unsigned char>(c);
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

std::string WithSsid(std::string const& block, std::string const& ssid) {
    std::istringstream in(block);
    std::string result;
    std::string line;
    bool replaced = false;
    while (std::getline(in, line)) {
        std::string::size_type const first = line.find_first_not_of(" \t");
        if (!replaced && first != std::string::npos && line.compare(first, 5, "ssid=") == 0) {
            line = line.substr(0, first) + "ssid=" + SupplicantSsid(ssid);
            replaced = true;
        }
        result += line + "\n";
    }
    if (!replaced) {
        throw std::runtime_error("Unexpected result of wpa_passphrase");
    }
    return result;
}

void ConfigureInfrastructure(std::string const& ssid, std::string const& password, std::string const& staticAddress,
                             std::string const& staticRouter) {
    Validation::CheckNetwork("Could not connect to WiFi", ssid, password);
    if (!staticAddress.empty()) {
        auto const [address, prefixLength] = Validation::CheckAddressWithPrefix(staticAddress);
        if (!staticRouter.empty()) {
            Validation::CheckRouter(address, prefixLength, staticRouter);
        }
    } else if (!staticRouter.empty() &&
               (Validation::HasControlCharacter(staticRouter) || !Validation::IsHostAddressText(staticRouter))) {
        throw std::runtime_error("invalid router IPv4 address");
    }

    // Everything that can still fail comes before the first change and long
    // before the access point is stopped: the key, and writing the files.
    // Only the SSID is an argument; the passphrase goes on standard input.
    std::string const output = System::ExecWithInput(0, "wpa_passphrase", {"wpa_passphrase", ssid}, password + "\n");
    std::string const block = WithSsid(NetworkBlock(output), ssid);
    std::vector<std::string> lines = {"     metric 200"};
    if (!staticAddress.empty()) {
        lines.push_back("     static ip_address=" + staticAddress);
    }
    if (!staticRouter.empty()) {
        lines.push_back("     static routers=" + staticRouter);
    }
    Files::PendingWrite wpa(Paths().m_wpaSupplicantConfig, WpaSupplicantContent({block}), kKeyFileMode, true);
    Files::PendingWrite dhcpcd(Paths().m_dhcpcdConfig, IP::EditedDhcpcd("wlan0", lines));
    Files::CheckReplaceable(Paths().m_wpaSupplicantService);

    EnableHardware(true);
    wpa.Commit();
    dhcpcd.Commit();
    Out("Patching wpa_supplicant.service...");
    System::Sed(Paths().m_wpaSupplicantService, kExecStartLine,
                "ExecStart=\\/sbin\\/wpa_supplicant -u -s -i wlan0 -c "
                "\\/etc\\/wpa_supplicant\\/wpa_supplicant.conf",
                true);
    StopAndDisableHostapd();
    Unblock();
    ReloadServices();
    Out("WiFi successfully configured for infrastructure mode, please reboot system!");
}

// ---- access point ----

std::pair<std::string, std::string> DhcpRange(std::string const& address) {
    std::string const bare = address.substr(0, address.find('/'));
    std::string::size_type const point = bare.rfind('.');
    if (point == std::string::npos) {
        throw std::runtime_error("Invalid IP address format");
    }
    std::string const network = bare.substr(0, point + 1);
    std::istringstream host(bare.substr(point + 1));
    int number = 0;
    if (!(host >> number)) {
        throw std::runtime_error("Failed to parse IP address");
    }
    if (number < 1 || number > 255) {
        throw std::runtime_error("Invalid IP address");
    }
    if (number <= 127) {
        return {network + "150", network + "250"};
    }
    return {network + "10", network + "100"};
}

namespace {

std::string DnsmasqContent(std::string const& address) {
    auto const range = DhcpRange(address);
    return "interface=wlan0\ndhcp-range=" + range.first + "," + range.second + ",24h\n";
}

// Writes dnsmasq.conf's temporary; "Could not open <path>" when it fails.
std::unique_ptr<Files::PendingWrite> PendingDnsmasq(std::string const& address) {
    std::string const content = DnsmasqContent(address);
    std::string const& path = Paths().m_dnsmasqConfig;
    try {
        return std::make_unique<Files::PendingWrite>(path, content);
    } catch (std::exception const&) {
        throw std::runtime_error("Could not open " + path);
    }
}

} // namespace

void EditDnsmasqConf(std::string const& address) {
    Out("Editing dnsmasq.conf");
    std::unique_ptr<Files::PendingWrite> const dnsmasq = PendingDnsmasq(address);
    try {
        dnsmasq->Commit();
    } catch (std::exception const&) {
        throw std::runtime_error("Could not open " + Paths().m_dnsmasqConfig);
    }
}

void ConfigureAccessPoint(std::string const& ssid, std::string const& password, std::string const& address) {
    std::string const failure = "Could not configure access point";
    Validation::CheckNetwork(failure, ssid, password);
    if (address.empty()) {
        throw std::runtime_error(failure + ", IP address is empty");
    }
    if (Validation::HasControlCharacter(address)) {
        throw std::runtime_error(failure + ", IP address holds a control character");
    }
    DhcpRange(address);
    // The address whole; the DHCP range (in the last number) lies in the
    // access point's network only up to a prefix length of 24.
    Validation::CheckAddressWithPrefix(address, 24);

    std::string const config = "interface=wlan0\n"
                               "driver=nl80211\n"
                               "ssid=" +
                               ssid +
                               "\n"
                               "hw_mode=g\n"
                               "channel=7\n"
                               "wmm_enabled=0\n"
                               "macaddr_acl=0\n"
                               "auth_algs=1\n"
                               "ignore_broadcast_ssid=0\n"
                               "wpa=2\n"
                               "wpa_passphrase=" +
                               password +
                               "\n"
                               "wpa_key_mgmt=WPA-PSK\n"
                               "wpa_pairwise=TKIP\n"
                               "rsn_pairwise=CCMP\n";
    // Every file is written beside its old one before the first change, so
    // that one that cannot be written leaves the board as it was.
    std::string const line =
        "     static ip_address=" + address + (address.find('/') == std::string::npos ? "/24" : "");
    Files::PendingWrite dhcpcd(Paths().m_dhcpcdConfig, IP::EditedDhcpcd("wlan0", {line}));
    std::unique_ptr<Files::PendingWrite> const dnsmasq = PendingDnsmasq(address);
    Files::PendingWrite wpa(Paths().m_wpaSupplicantConfig, WpaSupplicantContent({}), kKeyFileMode, true);
    std::unique_ptr<Files::PendingWrite> hostapd;
    try {
        // The file holds the passphrase: readable by its owner only.
        hostapd = std::make_unique<Files::PendingWrite>(Paths().m_hostapdConfig, config, kKeyFileMode, true);
    } catch (Files::WriteError const& e) {
        throw std::runtime_error(failure + ", unable to open hostapd.conf for writing: " + e.Reason());
    }
    Files::CheckReplaceable(Paths().m_wpaSupplicantService);

    EnableHardware(true);
    dhcpcd.Commit();
    Out("Editing dnsmasq.conf");
    dnsmasq->Commit();
    Out("Restoring wpa_supplicant.conf");
    wpa.Commit();
    CleanupWPASupplicantService();
    hostapd->Commit();
    Guarded("Enabling hostapd failed: ", [] {
        try {
            System::Exec(0, "systemctl", {"systemctl", "unmask", "hostapd"});
            System::Exec(0, "systemctl", {"systemctl", "enable", "hostapd"});
        } catch (std::exception const& e) {
            throw std::runtime_error(std::string(e.what()) + " - this is okay, please do a restart");
        }
    });
    Unblock();
    Guarded("Starting hostapd failed: ", [] {
        Out("Starting hostapd...");
        System::Exec(0, "systemctl", {"systemctl", "restart", "hostapd"});
    });
    ReloadServices();
    Out("WiFi successfully configured for access point mode, please reboot system!");
}

// ---- disabling and repair ----

void Disable() {
    CleanupWPASupplicant();
    CleanupDhcpcd();
    CleanupWPASupplicantService();
    EnableHardware(false);
    StopAndDisableHostapd();
    ReloadServices();
    Out("WiFi successfully disabled, please reboot system!");
}

int DiskUse(std::string const& output) {
    std::string::size_type const percent = output.rfind('%');
    if (percent == std::string::npos || percent < 5) {
        return -1;
    }
    std::string::size_type start = percent;
    bool found = false;
    for (std::string::size_type i = 1; i <= 4; ++i) {
        char const c = output[percent - i];
        if (c < '0' || c > '9') {
            start = percent - i + 1;
            found = true;
            break;
        }
    }
    if (!found) {
        return -1;
    }
    return static_cast<int>(std::strtol(output.substr(start, percent - start).c_str(), nullptr, 10));
}

namespace {

// Writes the clean-up script anew; false (reported) when it cannot be made.
bool CreateCleanupScript(std::string const& path, std::string const& logs) {
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        Err("Could not create " + path + ": " + std::strerror(errno));
        return false;
    }
    std::string const script = "#!/bin/bash\n"
                               "rm " +
                               logs +
                               "/daemon.log.*.gz\n"
                               "rm " +
                               logs +
                               "/syslog.*.gz\n"
                               "truncate -s 0 " +
                               logs +
                               "/daemon.log*\n"
                               "truncate -s 0 " +
                               logs + "/syslog*\n";
    bool const written = ::write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
    bool const closed = ::close(fd) == 0;
    if (!written || !closed) {
        Err("Could not write " + path);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

} // namespace

void SolveBug1() {
    int const use = DiskUse(System::Exec(0, "df", {"df", "/"}));
    if (use > 84) {
        Out(std::to_string(use) + "% of memory used - clearing log files");
        std::string const& script = Paths().m_bugfixScript;
        if (CreateCleanupScript(script, Paths().m_logFolder)) {
            Guarded("chmod failed: ", [&] { System::Exec(0, "chmod", {"chmod", "+x", script}); });
            Guarded("Executing script failed: ", [&] { System::Exec(0, script, {script}); });
            Guarded("rm failed: ", [&] { System::Exec(0, "rm", {"rm", script}); });
        }
    }
    Out("Disabling wifi");
    Disable();
    if (IsHostapdEnabled() && !IsHardwareEnabled()) {
        Err("Bugfix failed, hostapd not disabled");
    }
}

} // namespace Oskenet::WiFi
