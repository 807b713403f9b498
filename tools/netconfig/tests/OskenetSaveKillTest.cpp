// The network tool's rewrites of system files, each killed at moments spread
// over its whole run, in a temporary system tree: every file is byte for byte
// its old or its new version. The services and the boot loader read these
// files by their exact names, so a "<name>_tmp.<pid>.<n>" left behind is
// never read (the next rewrite removes it).

#include "NetconfigTestSupport.h"

#include "testsupport/KillDuringSave.h"
#include "tools/netconfig/IP.h"
#include "tools/netconfig/WiFi.h"

#include <functional>

namespace Oskenet::Test {
namespace {

// Lines enough that a rewrite takes a while.
std::string Filler(char const* comment, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += std::string("# ") + comment + " " + std::to_string(i) + " kept as the administrator wrote it\n";
    }
    return text;
}

TEST(OskenetSaveKill, KilledRewritesLeaveTheOldOrTheNewSystemFile) {
    struct Case {
        char const* name;
        char const* file; // below the root
        std::string old;
        std::function<void()> save;
    };
    Case const cases[] = {
        {"dhcpcd.conf", "etc/dhcpcd.conf", Filler("dhcpcd", 400) + "interface eth0\nstatic ip_address=10.0.0.2/8\n",
         [] {
             IP::EditDhcpcd("eth0", {"static ip_address=192.168.0.10/24", "static routers=192.168.0.1"});
         }},
        {"wpa_supplicant.conf", "etc/wpa_supplicant/wpa_supplicant.conf",
         "ctrl_interface=DIR=/var/run/wpa_supplicant GROUP=netdev\n" + Filler("wpa", 400),
         [] { WiFi::EditWPASupplicant({"network={\n\tssid=\"Hall 4\"\n\tpsk=0123456789abcdef\n}"}); }},
        {"dnsmasq.conf", "etc/dnsmasq.conf", Filler("dnsmasq", 400), [] { WiFi::EditDnsmasqConf("192.168.4.1"); }},
        {"boot config", "boot/config.txt", Filler("boot", 400) + "dtparam=audio=on\n",
         [] { WiFi::EnableHardware(false); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        SystemTree tree;
        FakeRunner runner(tree.Root());
        tree.Write(c.file, c.old);
        fs::path const file = tree / c.file;

        Tarvik::Test::KillDuringSaveSetup setup;
        setup.name = std::string("Oskenet ") + c.name;
        setup.folder = file.parent_path();
        setup.save = c.save;
        fs::path const name = file.filename();
        setup.leftoverIgnored = [name](fs::path const& relative) { return IsTemporaryOf(relative, name); };
        TARVIK_EXPECT_SAVE_SURVIVES_KILLS(setup);
    }
}

TEST(OskenetSaveKill, SwitchingTheWiFiHardwareOffAddsOneWholeLineAndKeepsTheMode) {
    SystemTree tree;
    FakeRunner runner(tree.Root());
    for (char const* old : {"arm_freq=1500\n", "arm_freq=1500", ""}) {
        SCOPED_TRACE(old);
        tree.Write("boot/config.txt", old);
        ::chmod((tree / "boot/config.txt").c_str(), 0755);
        WiFi::EnableHardware(false);
        EXPECT_EQ(tree.Read("boot/config.txt"), std::string(old) + "\ndtoverlay=disable-wifi\n");
        EXPECT_EQ(ModeOf(tree / "boot/config.txt"), 0755u);
        EXPECT_EQ(Temporaries(tree / "boot"), std::vector<std::string>{});
    }
}

} // namespace
} // namespace Oskenet::Test
