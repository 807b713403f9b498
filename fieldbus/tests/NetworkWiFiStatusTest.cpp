#include "fieldbus/NetworkInfo.h"

#include <gtest/gtest.h>

namespace Tarvik::Network::Info {
namespace {

TEST(NetworkWiFiStatus, IwconfigTextGivesModeLinkAndRate) {
    struct Case {
        char const* name;
        char const* text;
        bool read;
        WiFiModeIwconfig mode;
        bool connected;
        double quality;
        double bitRate;
        char const* essid;
    };
    Case const cases[] = {
        {"associated client",
         "wlan0     IEEE 802.11  ESSID:\"Cell 3\"  \n"
         "          Mode:Managed  Frequency:2.437 GHz  Access Point: 3C:A6:2F:11:22:33   \n"
         "          Bit Rate=72.2 Mb/s   Tx-Power=31 dBm   \n"
         "          Link Quality=56/70  Signal level=-54 dBm  \n",
         true, WiFiModeIwconfig::Managed, true, 0.8, 72.2e6, "Cell 3"},
        {"not associated",
         "wlan0     IEEE 802.11  ESSID:off/any  \n"
         "          Mode:Managed  Access Point: Not-Associated   Tx-Power=31 dBm   \n",
         true, WiFiModeIwconfig::Managed, false, 0.0, 0.0, ""},
        {"access point", "wlan0     IEEE 802.11  Mode:Master  Tx-Power=31 dBm\n", true, WiFiModeIwconfig::Master, false,
         0.0, 0.0, ""},
        {"other mode", "wlan0     IEEE 802.11  Mode:Ad-Hoc  Bit Rate:54 Mb/s\n", true, WiFiModeIwconfig::Other, false,
         0.0, 54e6, ""},
        {"no wireless", "wlan0     no wireless extensions.\n", false, WiFiModeIwconfig::Disabled, false, 0.0, 0.0, ""},
        {"nothing", "", false, WiFiModeIwconfig::Disabled, false, 0.0, 0.0, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiModeIwconfig mode = WiFiModeIwconfig::Other;
        bool connected = true;
        double quality = -1.0;
        double bitRate = -1.0;
        std::string essid = "stale";
        EXPECT_EQ(ParseIwconfig(c.text, mode, connected, quality, bitRate, essid), c.read);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(connected, c.connected);
        EXPECT_DOUBLE_EQ(quality, c.quality);
        EXPECT_DOUBLE_EQ(bitRate, c.bitRate);
        EXPECT_EQ(essid, c.essid);
    }
}

} // namespace
} // namespace Tarvik::Network::Info
