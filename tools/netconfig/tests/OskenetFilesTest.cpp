// The atomic writer and the line reader of the network tool.
#include "NetconfigTestSupport.h"

#include "tools/netconfig/Files.h"
#include "tools/netconfig/IP.h"

#include <stdexcept>

namespace Oskenet::Test {
namespace {

// Resets the injected fault whatever the test does.
struct FaultGuard {
    // The fault is set through a static call and so outlives the test body. The destructor also
    // runs when an assertion returns early or an exception leaves the test, so later tests in the
    // process start without a fault.
    explicit FaultGuard(Files::WriteFault fault) { Files::InjectWriteFault(fault); }
    ~FaultGuard() { Files::InjectWriteFault(Files::WriteFault::None); }
};

// Three writes cover the three sources of a mode: no mode given keeps the 0640 of the existing
// file, a mode for a new file is applied to it, and the last argument set to true makes the given
// mode win over the existing one.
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
    // All three writes are over by now, so no temporary may be left next to the two files.
    EXPECT_EQ(Temporaries(dir.Path()), std::vector<std::string>{});
}

TEST(OskenetFiles, AFailedWriteOrRenameKeepsTheOldFileWhole) {
    // Each round stops the write at another stage. The outcome must be the same for all four: an
    // exception, the old text, the old mode 0600 and no temporary.
    for (Files::WriteFault const fault :
         {Files::WriteFault::Create, Files::WriteFault::Write, Files::WriteFault::Sync, Files::WriteFault::Rename}) {
        SCOPED_TRACE(static_cast<int>(fault));
        Tarvik::Test::TempDir dir;
        std::string const path = (dir / "wpa_supplicant.conf").string();
        WriteFile(path, "ctrl_interface=DIR=/var/run/wpa_supplicant GROUP=netdev\n");
        ::chmod(path.c_str(), 0600);
        // Declared inside the loop and after the old file is in place, so the fault covers the
        // write under test and is cleared before the next round.
        FaultGuard const guard(fault);
        EXPECT_THROW(Files::WriteAtomic(path, "replaced\n"), std::runtime_error);
        EXPECT_EQ(ReadFile(path), "ctrl_interface=DIR=/var/run/wpa_supplicant GROUP=netdev\n");
        EXPECT_EQ(ModeOf(path), 0600u);
        EXPECT_EQ(Temporaries(dir.Path()), std::vector<std::string>{});
    }
}

// Each run writes a temporary of its own; one that a run ended by a kill left
// behind goes with the next write of the file, a running tool's stays.
TEST(OskenetFiles, TheTemporariesOfEndedRunsGoAndThoseOfARunningOneStay) {
    Tarvik::Test::TempDir dir;
    std::string const path = (dir / "dhcpcd.conf").string();
    WriteFile(path, "old\n");
    // A child that exits at once supplies a process id that belonged to a real process and is now
    // free. It leaves through _exit so that it runs none of the test program's exit handlers.
    pid_t const ended = ::fork();
    if (ended == 0) {
        ::_exit(0);
    }
    ASSERT_GT(ended, 0);
    // The child has to be reaped first: until then it remains as a zombie and its id still counts
    // as existing.
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    std::string const endedRun = "dhcpcd.conf_tmp." + std::to_string(ended) + ".0";
    // The parent of the test process is alive, so its id stands for a tool that is still running.
    std::string const running = "dhcpcd.conf_tmp." + std::to_string(::getppid()) + ".3";
    std::string const earlierVersion = "dhcpcd.conf_tmp";
    // This one carries the ended id too, but belongs to another target. It must stay, because a
    // write clears only the leftovers of its own file.
    std::string const otherFile = "dnsmasq.conf_tmp." + std::to_string(ended) + ".0";
    for (std::string const& name : {endedRun, running, earlierVersion, otherFile}) {
        WriteFile(dir / name, "half\n");
    }
    // Constructing the pending write already clears old leftovers and creates its own temporary;
    // the target keeps its old text until Commit. That gap lets the test look at the folder in
    // between.
    Files::PendingWrite pending(path, "new\n");
    std::vector<std::string> during = Temporaries(dir.Path());
    std::string const own = "dhcpcd.conf_tmp." + std::to_string(::getpid()) + ".";
    auto const mine =
        std::find_if(during.begin(), during.end(), [&own](std::string const& name) { return name.rfind(own, 0) == 0; });
    // This has to be fatal, since erasing the end iterator below would be undefined.
    ASSERT_NE(mine, during.end());
    during.erase(mine);
    std::vector<std::string> kept = {running, otherFile};
    // The vectors are compared element by element, so the order matters as well as the names.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(during, kept);
    pending.Commit();
    EXPECT_EQ(ReadFile(path), "new\n");
    EXPECT_EQ(Temporaries(dir.Path()), kept);
}

TEST(OskenetFiles, AFailedWriteOfTheEditorKeepsDhcpcdConfWhole) {
    SystemTree tree;
    std::string const before = "hostname\ninterface eth0\nstatic ip_address=10.0.0.2/8\n";
    tree.Write("etc/dhcpcd.conf", before);
    // With the rename failing, the edited text is never moved over dhcpcd.conf, so the editor has
    // to pass the exception on and leave the old settings.
    FaultGuard const guard(Files::WriteFault::Rename);
    EXPECT_THROW(IP::SetIPAddress("eth0", "192.168.0.10", 24, "192.168.0.1"), std::runtime_error);
    EXPECT_EQ(tree.Read("etc/dhcpcd.conf"), before);
}

TEST(OskenetFiles, LongLinesAndALastLineWithoutNewlineAreKept) {
    SystemTree tree;
    // A line of 3002 characters shows that the reader does not cut or split long lines. It appears
    // before and after the edited block.
    std::string const longLine = "# " + std::string(3000, 'x');
    tree.Write("etc/dhcpcd.conf",
               longLine + "\ninterface eth0\nstatic ip_address=10.0.0.2/8\n" + longLine + "\noption ntp_servers");
    IP::SetIPAddress("eth0", "192.168.0.10", 24, "192.168.0.1");
    // The address is replaced in place, the router line follows it directly, and the last line
    // gains the newline it lacked.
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
    // The refused roots are an empty one, a relative one, one with a space and one with a
    // semicolon.
    for (char const* root : {"", "relative/root", "/tmp/a b", "/tmp/x;rm"}) {
        SCOPED_TRACE(root);
        ::setenv("OSKENET_ROOT", root, 1);
        // Instance() stands inside the expectation, so an exception from building the singleton
        // counts as well as one from ResetDefaults.
        EXPECT_THROW(Files::FileDefinitions::Instance().ResetDefaults(), std::runtime_error);
    }
    ::unsetenv("OSKENET_ROOT");
    // The variable stays unset when this test ends, so a later test in the same process has to set
    // its own root.
    EXPECT_THROW(Files::FileDefinitions::Instance().ResetDefaults(), std::runtime_error);
}

} // namespace
} // namespace Oskenet::Test
