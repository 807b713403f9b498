// The built test program's WiFi status on boards as they are found: files
// edited by hand (comments, trailing comments, blank SSIDs), a fresh board,
// a broken supplicant file and a client network beside an enabled hostapd.
// The line names the mode the board boots into and what is wrong with it.
#include "NetconfigTestSupport.h"

namespace Oskenet::Test {
namespace {

char const* const kEnabled = "* hostapd.service - Access point and authentication server\n"
                             "     Loaded: loaded (/lib/systemd/system/hostapd.service; enabled; preset: enabled)\n";
char const* const kDisabled = "* hostapd.service - Access point and authentication server\n"
                              "     Loaded: loaded (/lib/systemd/system/hostapd.service; disabled; preset: enabled)\n";

char const* const kClientDhcpcd = "hostname\ninterface wlan0\n     metric 200\n";
char const* const kAccessPointDhcpcd = "hostname\ninterface wlan0\n     static ip_address=192.168.4.1/24\n";

TEST(OskenetProcessStatus, NamesTheModeTheBoardBootsIntoAndWhatIsWrong) {
    struct Case {
        char const* name;
        char const* wpa;
        char const* dhcpcd;
        char const* hostapd; // nullptr: no hostapd.conf
        bool hostapdEnabled;
        char const* status;
    };
    Case const cases[] = {
        // Commented-out lines are no configuration.
        {"a commented-out network", "ctrl_interface=x\n#network={\n#\tssid=\"Gone\"\n#}\n",
         "interface wlan0\n#     static ip_address=192.168.4.1/24\n", nullptr, false,
         "Infrastructure, no network\n"},
        {"a commented-out address of a client", "network={\n\tssid=\"Home\"\n}\n",
         "interface wlan0\n     metric 200\n#     static ip_address=192.168.4.1/24\n    # static routers=10.0.0.1\n",
         nullptr, false, "Infrastructure, SSID=Home\n"},
        {"a commented-out metric", "network={\n\tssid=\"Home\"\n}\n", "interface wlan0\n#     metric 200\n", nullptr,
         false,
         "Infrastructure, SSID=Home, error: inconsistent configuration: the wlan0 section of @ROOT@/etc/dhcpcd.conf "
         "has no metric line\n"},
        {"an old network commented out beside the live one",
         "network={\n\tssid=\"Home\"\n}\n#network={\n#\tssid=\"Gone\"\n#}\n", kClientDhcpcd, nullptr, false,
         "Infrastructure, SSID=Home\n"},
        {"a trailing comment", "network={\n\tssid=\"Home\" # my net\n\tpsk=00 # key\n}\n", kClientDhcpcd, nullptr,
         false, "Infrastructure, SSID=Home\n"},
        {"a # inside the quotes", "network={\n\tssid=\"Hall #4\"\n}\n", kClientDhcpcd, nullptr, false,
         "Infrastructure, SSID=Hall #4\n"},
        {"a blank client SSID", "network={\n\tssid=\" \"\n}\n", kClientDhcpcd, nullptr, false,
         "Infrastructure, SSID= \n"},
        {"a blank access point SSID", "ctrl_interface=x\n", kAccessPointDhcpcd, "interface=wlan0\nssid=  \n", true,
         "AccessPoint, SSID=  , IP=192.168.4.1/24\n"},
        {"a commented-out access point SSID", "", kAccessPointDhcpcd, "#ssid=Old\nssid=Robot AP\n", true,
         "AccessPoint, SSID=Robot AP, IP=192.168.4.1/24\n"},
        // A fresh board: the client mode without a network, no hostapd.conf.
        {"a fresh board", "ctrl_interface=DIR=/var/run/wpa_supplicant GROUP=netdev\ncountry=DE\n", "hostname\n",
         nullptr, false, "Infrastructure, no network\n"},
        // A broken supplicant file is blamed on itself.
        {"a network block not closed", "ctrl_interface=x\nnetwork={\n\tssid=\"Home\"\n", kClientDhcpcd, nullptr,
         false,
         "Infrastructure, SSID=Home, error: @ROOT@/etc/wpa_supplicant/wpa_supplicant.conf line 2: the network block "
         "is not closed\n"},
        {"a network block without an SSID", "network={\n\tpsk=00\n}\n", kClientDhcpcd, nullptr, false,
         "Infrastructure, SSID=, error: @ROOT@/etc/wpa_supplicant/wpa_supplicant.conf line 1: the network block has "
         "no ssid\n"},
        {"a network line typed wrongly", "network = {\n\tssid=\"Home\"\n}\n", kClientDhcpcd, nullptr, false,
         "Infrastructure, no network, error: @ROOT@/etc/wpa_supplicant/wpa_supplicant.conf line 1: \"network = {\" "
         "opens no network block (\"network={\" does)\n"},
        // The conflict the tool exists to avoid.
        {"a client network with hostapd enabled", "network={\n\tssid=\"Home\"\n}\n", kClientDhcpcd,
         "ssid=Robot AP\n", true,
         "Infrastructure, SSID=Home, error: conflicting modes: hostapd is enabled beside the client network of "
         "@ROOT@/etc/wpa_supplicant/wpa_supplicant.conf\n"},
        {"an access point whose hostapd is disabled", "", kAccessPointDhcpcd, "ssid=Robot AP\n", false,
         "AccessPoint, SSID=Robot AP, IP=192.168.4.1/24, error: hostapd is not enabled: the access point does not "
         "start\n"},
        {"hostapd enabled without its file", "", kAccessPointDhcpcd, nullptr, true,
         "AccessPoint, error: could not open @ROOT@/etc/hostapd/hostapd.conf\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        StubbedRoot stubs;
        WriteFile(stubs.Root() / "boot/config.txt", "dtparam=audio=on\n");
        WriteFile(stubs.Root() / "etc/wpa_supplicant/wpa_supplicant.conf", c.wpa);
        WriteFile(stubs.Root() / "etc/dhcpcd.conf", c.dhcpcd);
        if (c.hostapd != nullptr) {
            WriteFile(stubs.Root() / "etc/hostapd/hostapd.conf", c.hostapd);
        }
        stubs.Can("iwconfig wlan0", "wlan0     IEEE 802.11  ESSID:off/any\n");
        stubs.Can("rfkill list wlan", "0: phy0: Wireless LAN\n\tSoft blocked: no\n\tHard blocked: no\n");
        stubs.Can("service hostapd status", c.hostapdEnabled ? kEnabled : kDisabled, c.hostapdEnabled ? 0 : 3);
        ToolResult const result = stubs.Run(Tool::TestRoot, {"wifi", "status"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, c.status);
        EXPECT_EQ(result.err, "");
    }
}

} // namespace
} // namespace Oskenet::Test
