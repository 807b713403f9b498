// The atomic writer and the line reader of the network tool.
#include "NetconfigTestSupport.h"

#include "tools/netconfig/Files.h"
#include "tools/netconfig/IP.h"

#include <stdexcept>

namespace Oskenet::Test {
namespace {

// Resets the injected fault whatever the test does.
struct FaultGuard {
    explicit FaultGuard(Files::WriteFault fault) { Files::InjectWriteFault(fault); }
    ~FaultGuard() { Files::InjectWriteFault(Files::WriteFault::None); }
};

TEST(OskenetFiles, AnExistingFileKeepsItsModeAndANewOneGetsTheGivenMode) {
    Tarvik::Test::TempDir dir;
    std::string const path = (dir / "dhcpcd.conf").string();
    WriteFile(path, "old\n");
    ::chmod(path.c_str(), 0640);
    Files::WriteAtomic(path, "new\n");
    EXPECT_EQ(ReadFile(path), "new\n");
    EXPECT_EQ(ModeOf(path), 0640u);

    std::string const fresh = (dir / "dnsmasq.conf").string();
    Files::WriteAtomic(fresh, "a\n", 0644);
    EXPECT_EQ(ModeOf(fresh), 0644u);
    // A forced mode holds for an existing file as well.
    Files::WriteAtomic(path, "secret\n", 0600, true);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_FALSE(fs::exists(path + "_tmp"));
}

TEST(OskenetFiles, AFailedWriteOrRenameKeepsTheOldFileWhole) {
    for (Files::WriteFault const fault :
         {Files::WriteFault::Create, Files::WriteFault::Write, Files::WriteFault::Sync, Files::WriteFault::Rename}) {
        SCOPED_TRACE(static_cast<int>(fault));
        Tarvik::Test::TempDir dir;
        std::string const path = (dir / "wpa_supplicant.conf").string();
        WriteFile(path, "ctrl_interface=DIR=/var/run/wpa_supplicant GROUP=netdev\n");
        ::chmod(path.c_str(), 0600);
        FaultGuard const guard(fault);
        EXPECT_THROW(Files::WriteAtomic(path, "replaced\n"), std::runtime_error);
        EXPECT_EQ(ReadFile(path), "ctrl_interface=DIR=/var/run/wpa_supplicant GROUP=netdev\n");
        EXPECT_EQ(ModeOf(path), 0600u);
        EXPECT_FALSE(fs::exists(path + "_tmp"));
    }
}

TEST(OskenetFiles, AFailedWriteOfTheEditorKeepsDhcpcdConfWhole) {
    SystemTree tree;
    std::string const before = "hostname\ninterface eth0\nstatic ip_address=10.0.0.2/8\n";
    tree.Write("etc/dhcpcd.conf", before);
    FaultGuard const guard(Files::WriteFault::Rename);
    EXPECT_THROW(IP::SetIPAddress("eth0", "192.168.0.10", 24, "192.168.0.1"), std::runtime_error);
    EXPECT_EQ(tree.Read("etc/dhcpcd.conf"), before);
}

TEST(OskenetFiles, LongLinesAndALastLineWithoutNewlineAreKept) {
    SystemTree tree;
    std::string const longLine = "# " + std::string(3000, 'x');
    tree.Write("etc/dhcpcd.conf",
               longLine + "\ninterface eth0\nstatic ip_address=10.0.0.2/8\n" + longLine + "\noption ntp_servers");
    IP::SetIPAddress("eth0", "192.168.0.10", 24, "192.168.0.1");
    EXPECT_EQ(tree.Read("etc/dhcpcd.conf"), longLine +
                                                "\ninterface eth0\nstatic ip_address=192.168.0.10/24\n"
                                                "static routers=192.168.0.1\n" +
                                                longLine + "\noption ntp_servers\n");
}

TEST(OskenetFiles, TheTestBuildPutsEveryPathBelowTheRoot) {
    SystemTree tree;
    Files::FileDefinitions const& paths = Files::FileDefinitions::Instance();
    std::string const root = tree.Root().string();
    EXPECT_EQ(paths.m_dhcpcdConfig, root + "/etc/dhcpcd.conf");
    EXPECT_EQ(paths.m_wpaSupplicantConfig, root + "/etc/wpa_supplicant/wpa_supplicant.conf");
    EXPECT_EQ(paths.m_wpaSupplicantService, root + "/lib/systemd/system/wpa_supplicant.service");
    EXPECT_EQ(paths.m_dnsmasqConfig, root + "/etc/dnsmasq.conf");
    EXPECT_EQ(paths.m_hostapdConfig, root + "/etc/hostapd/hostapd.conf");
    EXPECT_EQ(paths.m_bootConfig, root + "/boot/config.txt");
    EXPECT_EQ(paths.m_bugfixScript, root + "/tmp/Oskenet_bugfix1.sh");
    EXPECT_EQ(paths.m_logFolder, root + "/var/log");
}

TEST(OskenetFiles, TheTestBuildRefusesAMissingOrUnsafeRoot) {
    for (char const* root : {"", "relative/root", "/tmp/a b", "/tmp/x;rm"}) {
        SCOPED_TRACE(root);
        ::setenv("OSKENET_ROOT", root, 1);
        EXPECT_THROW(Files::FileDefinitions::Instance().ResetDefaults(), std::runtime_error);
    }
    ::unsetenv("OSKENET_ROOT");
    EXPECT_THROW(Files::FileDefinitions::Instance().ResetDefaults(), std::runtime_error);
}

} // namespace
} // namespace Oskenet::Test
