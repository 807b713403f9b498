/*
 * Checks how network state is read from the text of iwconfig, ip and the Oskenet tool, and from a
 * dhcpcd.conf file. The parsers are fed literal text, while the functions that start a program get
 * a replacement Runner that returns text, throws, or records its arguments. The two
 * NetworkInfoProcess tests use the real programs instead, so they depend on the replacement having
 * been removed. Outputs are mostly filled with stale values first, which shows what a call
 * overwrites, clears or leaves alone.
 */
#include "fieldbus/NetworkInfo.h"

#include "foundation/Subprocess.h"
#include "foundation/SystemExec.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvik::Network::Info {
namespace {

// Canned program outputs (or failures) in place of the real programs.
class ScopedRunner {
public:
    explicit ScopedRunner(Runner runner) { SetRunner(std::move(runner)); }
    // Setting an empty Runner removes the replacement even when an assertion leaves the test
    // early. It does not bring back a previous replacement, so two of these must not be nested.
    ~ScopedRunner() { SetRunner({}); }
    // A copy would clear the Runner when destroyed, while the first object still counts on it.
    ScopedRunner(ScopedRunner const&) = delete;
    ScopedRunner& operator=(ScopedRunner const&) = delete;
};

TEST(NetworkWiFiStatus, IwconfigTextGivesModeLinkAndRate) {
    struct Case {
        char const* name;
        char const* text;
        WiFiModeIwconfig mode;
        bool enabled;
        double quality;
        double bitRate;
        char const* essid;
    };
    // Quality is the quotient of the two link numbers, 35/70 = 0.5, and a total of 0 gives 0
    // instead of a division by zero. Rates are scaled to bits per second, so 72.2 Mb/s is 72.2e6.
    // Rate and ESSID are taken in managed mode only: the access point case contains both, yet
    // expects a rate of 0 and the old ESSID. Ad-Hoc counts as Unknown and not enabled.
    Case const cases[] = {
        {"managed",
         "wlan0     IEEE 802.11  ESSID:\"Lab\"  \n"
         "          Mode:Managed  Frequency:2.437 GHz  Access Point: 3C:A6:2F:11:22:33   \n"
         "          Bit Rate=54 Mb/s   Tx-Power=31 dBm   \n"
         "          Link Quality=35/70  Signal level=-54 dBm  \n",
         WiFiModeIwconfig::Managed, true, 0.5, 54e6, "Lab"},
        {"rate with a fraction",
         "wlan0     IEEE 802.11  ESSID:\"Cell 3\"\n          Mode:Managed\n          Bit Rate=72.2 Mb/s\n",
         WiFiModeIwconfig::Managed, true, 0.0, 72.2e6, "Cell 3"},
        {"kb/s and Gb/s", "Mode:Managed Bit Rate=11 kb/s", WiFiModeIwconfig::Managed, true, 0.0, 11e3, "stale"},
        {"Gb/s", "Mode:Managed Bit Rate=2 Gb/s", WiFiModeIwconfig::Managed, true, 0.0, 2e9, "stale"},
        {"off/any",
         "wlan0     IEEE 802.11  ESSID:off/any  \n"
         "          Mode:Managed  Access Point: Not-Associated   Tx-Power=31 dBm   \n",
         WiFiModeIwconfig::Managed, true, 0.0, 0.0, "stale"},
        {"access point", "wlan0  IEEE 802.11  Mode:Master  ESSID:\"AP\" Bit Rate=54 Mb/s\n", WiFiModeIwconfig::Master,
         true, 0.0, 0.0, "stale"},
        {"no device", "wlan0     No such device\n", WiFiModeIwconfig::Disabled, false, 0.0, 0.0, "stale"},
        {"other mode", "wlan0     IEEE 802.11  Mode:Ad-Hoc  Bit Rate=54 Mb/s\n", WiFiModeIwconfig::Unknown, false, 0.0,
         0.0, "stale"},
        {"zero total", "Mode:Managed Link Quality=5/0", WiFiModeIwconfig::Managed, true, 0.0, 0.0, "stale"},
        {"nothing", "", WiFiModeIwconfig::Unknown, false, 0.0, 0.0, "stale"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiModeIwconfig mode = WiFiModeIwconfig::Disabled;
        // Starting from the opposite of the expected flag, and from -1 for the numbers, makes an
        // output the parser forgot to set fail. The ESSID differs: it keeps its old value when no
        // quoted name is taken.
        bool enabled = !c.enabled;
        double quality = -1.0;
        double bitRate = -1.0;
        std::string essid = "stale";
        ParseIwconfig(c.text, mode, enabled, quality, bitRate, essid);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(enabled, c.enabled);
        EXPECT_DOUBLE_EQ(quality, c.quality);
        EXPECT_DOUBLE_EQ(bitRate, c.bitRate);
        EXPECT_EQ(essid, c.essid);
    }
}

TEST(NetworkWiFiStatus, ProgramFailuresAreReportedAsFalse) {
    Tarvik::Test::LogCapture log;
    WiFiModeIwconfig mode = WiFiModeIwconfig::Master;
    bool enabled = true;
    double quality = 1.0;
    double bitRate = 1.0;
    std::string essid;
    {
        std::vector<std::string> seen;
        // The Runner gets the program and a full argument list whose first entry is the program
        // name again. Putting the program in front therefore makes "iwconfig" appear twice in the
        // expected list.
        ScopedRunner runner([&](std::string const& program, std::vector<std::string> const& arguments) -> std::string {
            seen = arguments;
            seen.insert(seen.begin(), program);
            throw System::ReturnCodeException(program, 237);
        });
        EXPECT_FALSE(GetWiFiStatus(mode, enabled, quality, bitRate, essid));
        EXPECT_EQ(seen, (std::vector<std::string>{"iwconfig", "iwconfig", "wlan0"}));
        // A failed call also resets mode and enabled, so a caller that ignores the result does not
        // keep the earlier Master and true.
        EXPECT_EQ(mode, WiFiModeIwconfig::Unknown);
        EXPECT_FALSE(enabled);
        // Status 237 is how iwconfig ends when the device is absent, an ordinary condition that is
        // not logged as an error. This count has to be taken before the next block, which logs one
        // into the same capture.
        EXPECT_EQ(log.Count(Logging::LogLevel::ERROR), 0);
    }
    {
        ScopedRunner runner([](std::string const& program, std::vector<std::string> const&) -> std::string {
            // Any other status, such as 127, gives the same false result but is logged with the
            // program and the status.
            throw System::ReturnCodeException(program, 127);
        });
        EXPECT_FALSE(GetWiFiStatus(mode, enabled, quality, bitRate, essid));
        EXPECT_TRUE(log.Contains(Logging::LogLevel::ERROR,
                                 "Could not get WiFi status: iwconfig child process failed with status 127"));
    }
    {
        ScopedRunner runner([](std::string const&, std::vector<std::string> const&) -> std::string {
            return "wlan0  IEEE 802.11  Mode:Master\n";
        });
        EXPECT_TRUE(GetWiFiStatus(mode, enabled, quality, bitRate, essid));
        EXPECT_EQ(mode, WiFiModeIwconfig::Master);
    }
}

TEST(NetworkInfoProcess, RealIwconfigWithoutTheDevice) {
    // Only the two sbin folders added to PATH below are looked at, so an iwconfig installed
    // elsewhere also leads to a skip.
    if (::access("/sbin/iwconfig", X_OK) != 0 && ::access("/usr/sbin/iwconfig", X_OK) != 0) {
        GTEST_SKIP() << "iwconfig is not installed (package wireless-tools, see scripts/install-deps.sh)";
    }
    // The test's own PATH may lack the sbin folders.
    std::string const old = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (old + ":/usr/sbin:/sbin").c_str(), 1);
    struct Restore {
        std::string path;
        // The destructor puts PATH back on every way out of the test, so later tests do not see
        // the longer one. If PATH was not set before, it ends up set but empty.
        ~Restore() { setenv("PATH", path.c_str(), 1); }
    } restore{old};
    // Program lookups are cached, so a result found under the old PATH could otherwise still be
    // used.
    subprocess::find_program_clear_cache();
    WiFiModeIwconfig mode = WiFiModeIwconfig::Master;
    bool enabled = true;
    double quality = 1.0;
    double bitRate = 1.0;
    std::string essid;
    // No wlan0 here: iwconfig either says so (Disabled) or ends with 237 (false).
    bool const read = GetWiFiStatus(mode, enabled, quality, bitRate, essid);
    if (read) {
        EXPECT_EQ(mode, WiFiModeIwconfig::Disabled);
    } else {
        EXPECT_EQ(mode, WiFiModeIwconfig::Unknown);
    }
    EXPECT_FALSE(enabled);
}

TEST(NetworkAddresses, IpOutputGivesAddressesPerInterface) {
    std::string const text =
        "1: lo    inet 127.0.0.1/8 scope host lo\\       valid_lft forever preferred_lft forever\n"
        "1: lo    inet6 ::1/128 scope host \\       valid_lft forever preferred_lft forever\n"
        "2: eth0    inet 192.168.0.10/24 brd 192.168.0.255 scope global eth0\\       valid_lft forever\n"
        "2: eth0    inet6 fe80::ba27:ebff:fe12:3456/64 scope link \\       valid_lft forever\n"
        "3: wlan0    inet 10.0.0.2/24 brd 10.0.0.255 scope global wlan0\\       valid_lft forever\n";
    NetworkInfo info;
    // The parser has to replace the map and not add to it. With this entry dropped and lo left
    // out, only eth0 and wlan0 remain, hence the size of 2.
    info["stale"];
    ParseIpAddresses(text, info);
    // The size is asserted before the lookups because operator[] inserts a missing interface and
    // would change the count.
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info["eth0"].ipv4Addresses, (std::set<std::string>{"192.168.0.10"}));
    EXPECT_EQ(info["eth0"].ipv6Addresses, (std::set<std::string>{"fe80::ba27:ebff:fe12:3456"}));
    EXPECT_EQ(info["wlan0"].ipv4Addresses, (std::set<std::string>{"10.0.0.2"}));
    EXPECT_TRUE(info["wlan0"].ipv6Addresses.empty());

    Tarvik::Test::LogCapture log;
    {
        ScopedRunner runner([&](std::string const&, std::vector<std::string> const& arguments) -> std::string {
            EXPECT_EQ(arguments, (std::vector<std::string>{"ip", "-o", "address"}));
            return text;
        });
        LogNetworkAddressesActive();
        // An interface gets one line, with its IPv4 addresses before the IPv6 ones.
        EXPECT_TRUE(log.Contains(Logging::LogLevel::INFO,
                                 "Active network addresses of interface eth0: 192.168.0.10, fe80::ba27:ebff:fe12:3456"));
    }
    {
        ScopedRunner runner([](std::string const&, std::vector<std::string> const&) -> std::string {
            // An exception other than ReturnCodeException must be caught as well and turned into
            // false, with its text in the log.
            throw std::runtime_error("ip wait timed out");
        });
        EXPECT_FALSE(GetNetworkAddresses(info));
        EXPECT_TRUE(log.Contains(Logging::LogLevel::ERROR, "Could not get IP addresses: ip wait timed out"));
    }
}

TEST(NetworkInfoProcess, LiveIpRuns) {
    // Only lo exists in a bare container, and it is left out; the call itself succeeds.
    NetworkInfo info;
    EXPECT_TRUE(GetNetworkAddresses(info));
    EXPECT_EQ(info.count("lo"), 0u);
}

TEST(NetworkDhcpcd, StaticAddressesAndRouters) {
    Tarvik::Test::TempDir dir;
    std::string const file = (dir / "dhcpcd.conf").string();
    // The + operators bind tighter than <<, so the whole text is built first and then written. The
    // temporary stream closes at the end of the statement, so the content is on disk before it is
    // read. Addresses before the first interface line and under usb0 must be ignored, as must the
    // commented one. The 400-character host name, the CRLF endings and the last line without a
    // newline must not disturb the parsing.
    std::ofstream(file) << "static ip_address=1.1.1.1/8\n"
                           "# a comment\n"
                           "interface eth0\n"
                           "  static ip_address=192.168.0.10/24\n"
                           "\t#static ip_address=192.168.0.99/24\n"
                           "  static routers=192.168.0.1\n"
                           "  static ip6_address=fd00::10/64\n"
                           "hostname " + std::string(400, 'h') + "\n"
                           "interface wlan0\r\n"
                           "\tstatic ip_address=10.0.0.2/24\r\n"
                           "interface usb0\n"
                           "static ip_address=172.16.0.1/16\n"
                           "static routers=172.16.0.254";
    ::chmod(file.c_str(), 0444); // read-only is enough
    std::set<std::string> eth, ethRouters, wifi, wifiRouters;
    wifiRouters.insert("stale");
    ASSERT_TRUE(GetDhcpcdConfig(file, eth, ethRouters, wifi, wifiRouters));
    // IPv4 and IPv6 addresses share one set, and unlike the addresses read from ip they keep their
    // prefix length.
    EXPECT_EQ(eth, (std::set<std::string>{"192.168.0.10/24", "fd00::10/64"}));
    EXPECT_EQ(ethRouters, (std::set<std::string>{"192.168.0.1"}));
    EXPECT_EQ(wifi, (std::set<std::string>{"10.0.0.2/24"}));
    EXPECT_TRUE(wifiRouters.empty());

    Tarvik::Test::LogCapture log;
    EXPECT_FALSE(GetDhcpcdConfig((dir / "missing").string(), eth, ethRouters, wifi, wifiRouters));
    // The sets are cleared even when the file cannot be opened; eth still held two addresses from
    // the call before.
    EXPECT_TRUE(eth.empty());
    EXPECT_TRUE(log.Contains(Logging::LogLevel::ERROR, "Could not open " + (dir / "missing").string()));
}

TEST(NetworkOskenet, VersionRulesAndCache) {
    struct Case {
        char const* output; // nullptr: the tool fails
        bool found;
        bool supported;
        char const* reason;
    };
    // Version 1.5 is the lowest supported, and the major number decides first: 2.0 passes despite
    // its smaller minor number, and 0.9 fails despite its larger one. A version that is too old
    // and one that cannot be read give different reasons.
    Case const cases[] = {
        {"Oskenet Version 1.5", true, true, "untouched"},
        {"Version 2.0\n", true, true, "untouched"},
        {"Version 1.4", true, false, "configurator not supported, please update"},
        {"Version 0.9", true, false, "configurator not supported, please update"},
        {"no version", false, false, "could not get configurator version"},
        {nullptr, false, false, "could not get configurator version"},
    };
    Tarvik::Test::TempDir dir;
    // The tool is looked for and started relative to the working directory, so the test moves into
    // its own folder.
    Tarvik::Test::ScopedCwd cwd(dir.Path());
    // The file only has to exist, since the replacement Runner answers in its place.
    std::ofstream("Oskenet") << "stand-in\n";
    for (Case const& c : cases) {
        SCOPED_TRACE(c.output ? c.output : "failure");
        // The version is kept beyond one pass of the loop, so without this the second case would
        // still see 1.5.
        ForgetOskenetVersion();
        int runs = 0;
        ScopedRunner runner([&](std::string const& program, std::vector<std::string> const& arguments) -> std::string {
            ++runs;
            EXPECT_EQ(program, "./Oskenet");
            EXPECT_EQ(arguments, (std::vector<std::string>{"./Oskenet", "-v"}));
            if (c.output == nullptr) {
                throw System::ReturnCodeException(program, 1);
            }
            return c.output;
        });
        std::string reason = "untouched";
        EXPECT_EQ(IsWiFiConfigSupported(reason), c.supported);
        // The reason is written only when the configuration is not supported; otherwise the
        // caller's text stays.
        EXPECT_EQ(reason, c.reason);
        reason = "untouched";
        EXPECT_EQ(IsEthernetConfigSupported(reason), c.supported);
        EXPECT_EQ(reason, c.reason);
        // A found version is kept; a failure tries again.
        EXPECT_EQ(runs, c.found ? 1 : 2);
    }
    ForgetOskenetVersion();
    // Without the tool file the tool is not run and nothing is logged.
    std::filesystem::remove("Oskenet");
    Tarvik::Test::LogCapture log;
    int runs = 0;
    ScopedRunner runner([&](std::string const&, std::vector<std::string> const&) -> std::string {
        ++runs;
        return "Version 9.9";
    });
    // The 7s show that a failed query leaves the outputs alone, and the Runner's 9.9 would show up
    // if the tool were started after all.
    int major = 7;
    int minor = 7;
    EXPECT_FALSE(GetOskenetVersion(major, minor));
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(major, 7);
    EXPECT_EQ(log.Count(Logging::LogLevel::ERROR), 0);
}

} // namespace
} // namespace Tarvik::Network::Info
