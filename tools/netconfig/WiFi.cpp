#include "WiFi.h"

#include "Change.h"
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
#include <sys/stat.h>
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

// The failure of the radio's unblocking after a complete change: the change
// holds, the radio is blocked until it is unblocked.
std::string RadioFailure(std::string const& mode, std::string const& reason) {
    return "Unblocking WiFi interface failed: " + reason + ". The configuration was applied: the board boots into " +
           mode + ", with the radio blocked until \"wifi unblock\" succeeds";
}

// Unblocks the radio and reloads the services after a complete change.
void FinishWithRadio(std::string const& mode) {
    std::string radio;
    try {
        Unblock();
    } catch (std::exception const& e) {
        radio = e.what();
        Err("Unblocking WiFi interface failed: " + radio);
    }
    ReloadServices();
    if (!radio.empty()) {
        throw std::runtime_error(RadioFailure(mode, radio));
    }
}

void StopHostapd() {
    Guarded("Stopping hostapd failed: ", [] { System::Exec(0, "service", {"service", "hostapd", "stop"}); });
}

void RemountBoot() { System::Exec(0, "mount", {"mount", "-o", "remount,rw", "/dev/mmcblk0p1", "/boot"}); }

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

bool StartsWithNoCase(std::string const& text, std::string const& prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// A line that switches the hardware off, in any letter case (the count of
// such lines has always ignored it).
bool IsSwitchOff(std::string const& line) { return StartsWithNoCase(line, kDisableWifi); }
bool IsSwitchOffCommented(std::string const& line) { return StartsWithNoCase(line, std::string("#") + kDisableWifi); }

// The boot configuration with the hardware switched on or off; the same
// text when nothing is to change. Every line the tool touches ends up in its
// own lower-case form. The file is replaced as a whole: an append cut short
// by a power loss would leave a torn line in the file the boot loader reads.
std::string SwitchedHardware(std::string const& text, bool on) {
    std::vector<std::string> lines;
    std::string::size_type at = 0;
    while (at < text.size()) {
        std::string::size_type const end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    bool const endsInNewline = text.empty() || text.back() == '\n';
    std::size_t const length = std::string(kDisableWifi).size();
    bool hasCommented = false;
    bool hasOff = false;
    for (std::string const& line : lines) {
        hasCommented = hasCommented || IsSwitchOffCommented(line);
        hasOff = hasOff || IsSwitchOff(line);
    }
    if (on) {
        for (std::string& line : lines) {
            if (IsSwitchOff(line)) {
                line = std::string("#") + kDisableWifi + line.substr(length);
            }
        }
    } else if (hasCommented || hasOff) {
        for (std::string& line : lines) {
            if (IsSwitchOffCommented(line)) {
                line = kDisableWifi + line.substr(length + 1);
            } else if (IsSwitchOff(line)) {
                line = kDisableWifi + line.substr(length);
            }
        }
    } else {
        // After a conditional section ("[pi4]", "[cm4]", ...) the line would
        // hold for that model only: "[all]" ends the section first.
        std::string const section = LastSection(text);
        bool const conditional = !section.empty() && section != "[all]";
        return text + "\n" + (conditional ? "[all]\n" : "") + kDisableWifi + "\n";
    }
    std::string result;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        result += lines[i];
        if (i + 1 < lines.size() || endsInNewline) {
            result += '\n';
        }
    }
    return result;
}

std::string BootConfigText() {
    std::string const& path = Paths().m_bootConfig;
    std::string text;
    if (!Files::ReadContent(path, text)) {
        throw std::runtime_error("Could not open " + path + " for reading");
    }
    return text;
}

// The hardware switch as a step of a change.
void AddHardwareSwitch(Change::Plan& plan, bool on) {
    std::string const old = BootConfigText();
    std::string const changed = SwitchedHardware(old, on);
    std::vector<std::string> done;
    if (changed != old) {
        done.push_back(on ? "WiFi hardware enabled: reboot required!" : "WiFi hardware disabled: reboot required!");
        plan.remountBoot = true;
    }
    plan.Add({on ? "Enabling WiFi hardware..." : "Disabling WiFi hardware..."}, Paths().m_bootConfig, changed, 0644,
             false, "Could not open " + Paths().m_bootConfig + " for reading", done);
}

// What the status summary reads from dhcpcd.conf's wlan0 section.
struct WlanSection {
    bool hasAddress = false;
    std::string address;
    bool hasRouter = false;
    std::string router;
    bool hasMetric = false;
};

// A line without the CR of a CRLF line end and trailing blanks.
std::string Trimmed(std::string const& line) {
    std::string::size_type const last = line.find_last_not_of(" \t\r");
    return last == std::string::npos ? std::string() : line.substr(0, last + 1);
}

WlanSection ReadWlanSection(std::vector<std::string> const& file) {
    WlanSection section;
    bool inWlan = false;
    for (std::string const& raw : file) {
        std::string const line = Trimmed(raw);
        std::string::size_type const first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '#') {
            continue; // dhcpcd skips a comment line, whatever it holds
        }
        std::string device;
        if (IP::IsSectionHeader(line, &device)) {
            inWlan = device == "wlan0";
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

// A line of wpa_supplicant.conf as the supplicant reads it: without leading
// blanks, a comment ("#" after the last quote of the line) and trailing
// blanks; empty for a comment line or an empty one.
std::string SupplicantLine(std::string const& raw) {
    std::string::size_type const first = raw.find_first_not_of(" \t\r");
    if (first == std::string::npos || raw[first] == '#') {
        return {};
    }
    std::string line = raw.substr(first);
    std::string::size_type const quote = line.find('"');
    std::string::size_type const last = quote == std::string::npos ? std::string::npos : line.rfind('"');
    std::string::size_type const comment = line.find('#', last == std::string::npos || last == quote ? 0 : last);
    if (comment != std::string::npos) {
        line.erase(comment);
    }
    std::string::size_type const end = line.find_last_not_of(" \t\r\n");
    return end == std::string::npos ? std::string() : line.substr(0, end + 1);
}

// What the status needs of wpa_supplicant.conf: whether it holds a network
// block (the supplicant's client mode), the SSID of the last block, and the
// first fault that keeps the supplicant from reading the file.
struct Supplicant {
    bool hasNetwork = false;
    std::string ssid;
    std::string fault;
};

Supplicant ReadSupplicant(std::vector<std::string> const& file) {
    Supplicant supplicant;
    auto const fault = [&supplicant](std::size_t number, std::string const& text) {
        if (supplicant.fault.empty()) {
            supplicant.fault = "line " + std::to_string(number) + ": " + text;
        }
    };
    bool inBlock = false;
    bool blockHasSsid = false;
    std::size_t blockLine = 0;
    for (std::size_t i = 0; i < file.size(); ++i) {
        std::string const line = SupplicantLine(file[i]);
        std::size_t const number = i + 1;
        if (line.empty()) {
            continue;
        }
        if (!inBlock) {
            if (line == "network={") {
                inBlock = true;
                blockHasSsid = false;
                blockLine = number;
                supplicant.hasNetwork = true;
            } else if (StartsWith(line, "network")) {
                fault(number, "\"" + line + "\" opens no network block (\"network={\" does)");
            } else if (line.find('=') == std::string::npos) {
                fault(number, "\"" + line + "\" is no setting");
            }
            continue;
        }
        if (line == "}") {
            inBlock = false;
            if (!blockHasSsid) {
                fault(blockLine, "the network block has no ssid");
            }
            continue;
        }
        if (StartsWith(line, "ssid=")) {
            std::string const value = line.substr(5);
            blockHasSsid = true;
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                supplicant.ssid = value.substr(1, value.size() - 2);
            } else if (std::string const hex = HexSsid(line); !hex.empty()) {
                supplicant.ssid = hex; // the form an SSID with a quote, "#" or other bytes is written in
            } else {
                fault(number, "the ssid cannot be read");
            }
        } else if (line.find('=') == std::string::npos) {
            fault(number, "\"" + line + "\" is no setting");
        }
    }
    if (inBlock) {
        fault(blockLine, "the network block is not closed");
    }
    return supplicant;
}

char const* const kClientStartLine =
    "ExecStart=/sbin/wpa_supplicant -u -s -i wlan0 -c /etc/wpa_supplicant/wpa_supplicant.conf";
char const* const kRestoredStartLine = "ExecStart=/sbin/wpa_supplicant -u -s -O /run/wpa_supplicant";

// Whether a line of a unit sets ExecStart (never ExecStartPre or
// ExecStartPost; blanks around the "=" as systemd allows).
bool IsExecStart(std::string const& line) {
    std::string::size_type at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.compare(at, 9, "ExecStart") != 0) {
        return false;
    }
    at = line.find_first_not_of(" \t", at + 9);
    return at != std::string::npos && line[at] == '=';
}

// The supplicant's unit with its start line replaced by `startLine`. A unit
// that would not end with exactly one start line is refused: none, more than
// one (a reset line "ExecStart=" included), or one continued on the next
// line.
std::string UnitWithStartLine(std::string const& path, std::string const& startLine) {
    std::vector<std::string> lines;
    if (!Files::ReadLines(path, lines)) {
        throw std::runtime_error("Could not open " + path + " for reading");
    }
    int count = 0;
    for (std::string const& line : lines) {
        if (!IsExecStart(line)) {
            continue;
        }
        ++count;
        if (!Trimmed(line).empty() && Trimmed(line).back() == '\\') {
            throw std::runtime_error("Could not patch " + path + ": its ExecStart= line continues on the next line");
        }
    }
    if (count != 1) {
        throw std::runtime_error("Could not patch " + path + ": " +
                                 (count == 0 ? std::string("it holds no ExecStart= line")
                                             : "it holds " + std::to_string(count) +
                                                   " ExecStart= lines (a reset line \"ExecStart=\" counts)") +
                                 ", exactly one is needed");
    }
    for (std::string& line : lines) {
        if (IsExecStart(line)) {
            line = startLine;
        }
    }
    return Files::JoinLines(lines);
}

// The mode the board boots into by its files, as the status tells it.
std::string CurrentMode() {
    std::vector<std::string> boot;
    if (Files::ReadLines(Paths().m_bootConfig, boot)) {
        for (std::string const& line : boot) {
            if (IsSwitchOff(line)) {
                return "WiFi switched off";
            }
        }
    }
    std::vector<std::string> wpa;
    Files::ReadLines(Paths().m_wpaSupplicantConfig, wpa);
    if (ReadSupplicant(wpa).hasNetwork) {
        return "infrastructure mode";
    }
    struct stat info {};
    return ::stat(Files::Resolve(Paths().m_hostapdConfig).c_str(), &info) == 0 ? "access point mode"
                                                                               : "WiFi without a network";
}

} // namespace

// ---- status, radio and hardware ----

void Unblock() {
    Change::BeginRun(true);
    Out("Unblocking WiFi interface...");
    System::Exec(0, "rfkill", {"rfkill", "unblock", "wlan"});
}

void Block() {
    Change::BeginRun(true);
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
        if (IsSwitchOff(line)) {
            return false;
        }
    }
    return true;
}

void EnableHardware(bool on) {
    Out(on ? "Enabling WiFi hardware..." : "Disabling WiFi hardware...");
    std::string const old = BootConfigText();
    std::string const changed = SwitchedHardware(old, on);
    if (changed == old) {
        return;
    }
    RemountBoot();
    Files::WriteAtomic(Paths().m_bootConfig, changed);
    Out(on ? "WiFi hardware enabled: reboot required!" : "WiFi hardware disabled: reboot required!");
}

bool IsHostapdEnabled() { return Change::HostapdEnabled(); }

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
    Change::BeginRun(false);
    std::string const interrupted = Change::Interrupted();
    std::string const suffix = interrupted.empty() ? "" : ", error: interrupted change to " + interrupted;
    if (!IsHardwareEnabled()) {
        Out(std::string(IsHostapdEnabled() ? "Disabled, Bug1" : "Disabled") + suffix);
        return;
    }
    bool moduleLoaded = false;
    try {
        moduleLoaded = Contains(System::Exec(0, "iwconfig", {"iwconfig", "wlan0"}), "wlan0");
    } catch (std::exception const&) {
        moduleLoaded = false;
    }
    bool const blocked = Contains(System::Exec(0, "rfkill", {"rfkill", "list", "wlan"}), "blocked: yes");

    std::string const& wpaPath = Paths().m_wpaSupplicantConfig;
    std::vector<std::string> wpa;
    if (!Files::ReadLines(wpaPath, wpa)) {
        Out("error: could not open " + wpaPath + suffix);
        return;
    }
    std::vector<std::string> dhcpcd;
    if (!Files::ReadLines(Paths().m_dhcpcdConfig, dhcpcd)) {
        Out("error: could not open " + Paths().m_dhcpcdConfig + suffix);
        return;
    }
    Supplicant const supplicant = ReadSupplicant(wpa);
    WlanSection const wlan = ReadWlanSection(dhcpcd);
    bool const hostapdEnabled = IsHostapdEnabled();
    std::string const& hostapdPath = Paths().m_hostapdConfig;
    struct stat info {};
    bool const hasHostapdConfig = ::stat(Files::Resolve(hostapdPath).c_str(), &info) == 0;

    // The mode the board boots into: the supplicant's client mode with a
    // network block, the access point when hostapd is enabled or set up,
    // else the client mode of a fresh board, without a network. Whatever
    // keeps it from working follows as an error naming the file or the
    // conflict.
    std::string summary;
    std::vector<std::string> errors;
    if (!supplicant.fault.empty()) {
        errors.push_back(wpaPath + " " + supplicant.fault);
    }
    std::string const& dhcpcdPath = Paths().m_dhcpcdConfig;
    if (supplicant.hasNetwork) {
        summary = "Infrastructure, SSID=" + supplicant.ssid;
        if (wlan.hasAddress) {
            summary += ", IP=" + wlan.address;
        }
        if (wlan.hasRouter) {
            summary += ", router=" + wlan.router;
        }
        if (!wlan.hasMetric) {
            errors.push_back("inconsistent configuration: the wlan0 section of " + dhcpcdPath +
                             " has no metric line");
        }
        if (hostapdEnabled) {
            errors.push_back("conflicting modes: hostapd is enabled beside the client network of " + wpaPath);
        }
    } else if (hostapdEnabled || hasHostapdConfig) {
        std::vector<std::string> hostapd;
        if (!Files::ReadLines(hostapdPath, hostapd)) {
            Out("AccessPoint, error: could not open " + hostapdPath + suffix);
            return;
        }
        std::string apSsid;
        for (std::string const& raw : hostapd) {
            // hostapd reads the SSID up to the line's end, blanks included.
            if (StartsWith(raw, "ssid=")) {
                apSsid = raw.substr(5);
                if (!apSsid.empty() && apSsid.back() == '\r') {
                    apSsid.pop_back();
                }
                break;
            }
        }
        summary = "AccessPoint, SSID=" + apSsid + ", IP=" + wlan.address;
        if (!wlan.hasAddress) {
            errors.push_back("inconsistent configuration: the wlan0 section of " + dhcpcdPath +
                             " has no static ip_address line");
        }
        if (wlan.hasMetric) {
            errors.push_back("inconsistent configuration: the wlan0 section of " + dhcpcdPath +
                             " has a metric line");
        }
        if (!hostapdEnabled) {
            errors.push_back("hostapd is not enabled: the access point does not start");
        }
    } else {
        summary = "Infrastructure, no network";
        if (wlan.hasAddress) {
            summary += ", IP=" + wlan.address;
        }
        if (wlan.hasRouter) {
            summary += ", router=" + wlan.router;
        }
    }
    if (!moduleLoaded) {
        summary += ", ModuleNotLoaded";
    }
    if (blocked) {
        summary += ", blocked";
    }
    for (std::string const& error : errors) {
        summary += ", error: " + error;
    }
    Out(summary + suffix);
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
    std::string const& path = Paths().m_wpaSupplicantService;
    Files::WriteAtomic(path, UnitWithStartLine(path, kRestoredStartLine));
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
    } else if (!staticRouter.empty()) {
        std::uint32_t router = 0;
        if (Validation::HasControlCharacter(staticRouter) || !Validation::IsHostAddressText(staticRouter) ||
            !Validation::ParseIPAddress(staticRouter, router)) {
            throw std::runtime_error("invalid router IPv4 address");
        }
        if (std::string const fault = Validation::HostAddressFault(router, 0); !fault.empty()) {
            throw std::runtime_error("invalid router IPv4 address: " + fault);
        }
    }

    Change::BeginRun(true);

    // Everything that can still fail comes before the first change: the key,
    // the unit's start line, and writing every file beside its old one.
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
    Change::Plan plan;
    plan.oldMode = CurrentMode();
    plan.newMode = "infrastructure mode";
    AddHardwareSwitch(plan, true);
    std::string const& wpa = Paths().m_wpaSupplicantConfig;
    plan.Add({}, wpa, WpaSupplicantContent({block}), kKeyFileMode, true, "Could not open " + wpa + " for reading");
    std::string const& dhcpcd = Paths().m_dhcpcdConfig;
    plan.Add({}, dhcpcd, IP::EditedDhcpcd("wlan0", lines), 0644, false, "Could not open " + dhcpcd + " for reading");
    std::string const& unit = Paths().m_wpaSupplicantService;
    plan.Add({"Patching wpa_supplicant.service..."}, unit, UnitWithStartLine(unit, kClientStartLine), 0644, false,
             "Could not open " + unit + " for reading");
    // The access point is disabled for the next boot after the client's
    // files are in place, and stopped only once the change is complete.
    plan.hostapd = Change::Hostapd::Disable;
    Change::Apply(plan);
    StopHostapd();
    FinishWithRadio(plan.newMode);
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

} // namespace

void EditDnsmasqConf(std::string const& address) {
    Out("Editing dnsmasq.conf");
    std::string const content = DnsmasqContent(address);
    try {
        Files::WriteAtomic(Paths().m_dnsmasqConfig, content);
    } catch (Files::WriteError const& e) {
        throw std::runtime_error("Could not open " + Paths().m_dnsmasqConfig + ": " + e.Reason());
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
    // access point's network only up to a prefix length of 24, which is the
    // one written when none is given.
    Validation::CheckAddressWithPrefix(address, 24, 24);
    Change::BeginRun(true);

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
    Change::Plan plan;
    plan.oldMode = CurrentMode();
    plan.newMode = "access point mode";
    AddHardwareSwitch(plan, true);
    std::string const& dhcpcd = Paths().m_dhcpcdConfig;
    plan.Add({}, dhcpcd, IP::EditedDhcpcd("wlan0", {line}), 0644, false, "Could not open " + dhcpcd + " for reading");
    std::string const& dnsmasq = Paths().m_dnsmasqConfig;
    plan.Add({"Editing dnsmasq.conf"}, dnsmasq, DnsmasqContent(address), 0644, false, "Could not open " + dnsmasq, {},
             "Could not open " + dnsmasq);
    std::string const& wpa = Paths().m_wpaSupplicantConfig;
    plan.Add({"Restoring wpa_supplicant.conf"}, wpa, WpaSupplicantContent({}), kKeyFileMode, true,
             "Could not open " + wpa + " for reading");
    std::string const& unit = Paths().m_wpaSupplicantService;
    plan.Add({"Patching wpa_supplicant.service..."}, unit, UnitWithStartLine(unit, kRestoredStartLine), 0644, false,
             "Could not open " + unit + " for reading");
    // The file holds the passphrase: readable by its owner only.
    plan.Add({}, Paths().m_hostapdConfig, config, kKeyFileMode, true, failure + ", unable to read hostapd.conf", {},
             failure + ", unable to open hostapd.conf for writing");
    // hostapd is enabled once its files are in place; a hostapd that cannot
    // be enabled (not installed) puts every file back.
    plan.hostapd = Change::Hostapd::Enable;
    Change::Apply(plan);
    std::string radio;
    try {
        Unblock();
    } catch (std::exception const& e) {
        radio = e.what();
        Err("Unblocking WiFi interface failed: " + radio);
    }
    Guarded("Starting hostapd failed: ", [] {
        Out("Starting hostapd...");
        System::Exec(0, "systemctl", {"systemctl", "restart", "hostapd"});
    });
    ReloadServices();
    if (!radio.empty()) {
        throw std::runtime_error(RadioFailure(plan.newMode, radio));
    }
    Out("WiFi successfully configured for access point mode, please reboot system!");
}

// ---- disabling and repair ----

void Disable() {
    Change::BeginRun(true);
    Change::Plan plan;
    plan.oldMode = CurrentMode();
    plan.newMode = "WiFi switched off";
    std::string const& wpa = Paths().m_wpaSupplicantConfig;
    plan.Add({"Restoring wpa_supplicant.conf"}, wpa, WpaSupplicantContent({}), kKeyFileMode, true,
             "Could not open " + wpa + " for reading");
    std::string const& dhcpcd = Paths().m_dhcpcdConfig;
    plan.Add({"Restoring dhcpcd.conf..."}, dhcpcd, IP::EditedDhcpcd("wlan0", {}), 0644, false,
             "Could not open " + dhcpcd + " for reading");
    std::string const& unit = Paths().m_wpaSupplicantService;
    plan.Add({"Patching wpa_supplicant.service..."}, unit, UnitWithStartLine(unit, kRestoredStartLine), 0644, false,
             "Could not open " + unit + " for reading");
    AddHardwareSwitch(plan, false);
    plan.hostapd = Change::Hostapd::Disable;
    Change::Apply(plan);
    StopHostapd();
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
    Change::BeginRun(true);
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
