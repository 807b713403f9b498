// The tool's commands in process, with the fake runner: service, systemctl,
// rfkill, iwconfig, mount and df never run; sed, grep, chmod, rm and
// wpa_passphrase run for real on the temporary tree (hence "Process").
#include "NetconfigTestSupport.h"

#include "tools/netconfig/Files.h"
#include "tools/netconfig/Oskenet.h"
#include "tools/netconfig/WiFi.h"

#include <functional>

namespace Oskenet::Test {
namespace {

// Runs the tool's commands inside the test process and compares the exit value, the console text,
// the recorded command lines and the files of a temporary tree. Tests fill a Controller first and
// take a Snapshot before the run, so a changed or added file shows afterwards. Failures of writing
// and renaming are injected through settings in Files that outlast a run, so guard objects set and
// clear them. Guards are built after the tree and the snapshot and are undone before them.
char const* const kDhcpcd = "hostname\nclientid\npersistent\n\ninterface eth0\nstatic ip_address=10.0.0.5/8\n";
char const* const kWpa = "ctrl_interface=DIR=/var/run/wpa_supplicant GROUP=netdev\nupdate_config=1\n\n"
                         "network={\n\tssid=\"Old\"\n\tpsk=0123\n}\n";
char const* const kUnit = "[Unit]\nDescription=WPA supplicant\n\n[Service]\nType=dbus\n"
                          "ExecStart=/sbin/wpa_supplicant -u -s -O /run/wpa_supplicant\n";

// A tree with the usual files of a controller with WiFi switched on.
struct Controller {
    Controller() : runner(tree.Root()) {
        tree.Write("etc/dhcpcd.conf", kDhcpcd);
        tree.Write("etc/wpa_supplicant/wpa_supplicant.conf", kWpa);
        tree.Write("lib/systemd/system/wpa_supplicant.service", kUnit);
        tree.Write("etc/dnsmasq.conf", "# dnsmasq\n");
        tree.Write("boot/config.txt", "gpu_mem=64\n#dtoverlay=disable-wifi\n");
    }
    // Puts the program name in front as argv[0], so {"fix", "bug1"} reaches Main with a count of
    // 3. No null pointer follows the last entry, so the count alone marks the end.
    int Run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "Oskenet");
        std::vector<char const*> argv;
        // The reference matters: the pointers lead into the strings of arguments, which live until
        // Run returns. A copy made in the loop would leave them dangling.
        for (std::string const& a : arguments) {
            argv.push_back(a.c_str());
        }
        return Oskenet::Main(static_cast<int>(argv.size()), argv.data());
    }
    // Must stay above runner: members are built in order of declaration, and runner is built from
    // tree.Root().
    SystemTree tree;
    FakeRunner runner;
};

TEST(OskenetCommandProcess, ThePassphraseGoesOnlyToTheStandardInputOfWpaPassphrase) {
    Controller c;
    std::string const passphrase = "correct horse battery";
    CapturedOutput output;
    ASSERT_EQ(c.Run({"wifi", "setinfra", "My Net", passphrase}), 0) << output.Err();
    bool sawWpaPassphrase = false;
    for (FakeRunner::Call const& call : c.runner.Calls()) {
        for (std::string const& argument : call.arguments) {
            EXPECT_EQ(argument.find(passphrase), std::string::npos) << argument;
        }
        if (call.arguments[0] == "wpa_passphrase") {
            sawWpaPassphrase = true;
            EXPECT_EQ(call.arguments, (std::vector<std::string>{"wpa_passphrase", "My Net"}));
            EXPECT_TRUE(call.hasInput);
            EXPECT_EQ(call.input, passphrase + "\n");
        } else {
            EXPECT_FALSE(call.hasInput);
        }
    }
    // Without this check the loop above would also pass if wpa_passphrase had never been called.
    EXPECT_TRUE(sawWpaPassphrase);
    EXPECT_EQ(output.Out().find(passphrase), std::string::npos);
    EXPECT_EQ(output.Err().find(passphrase), std::string::npos);
    // wpa_passphrase repeats the clear passphrase in a "#psk=" line of its output, so copying that
    // output unfiltered into wpa_supplicant.conf would fail here.
    for (auto const& [name, content] : Snapshot(c.tree.Root())) {
        EXPECT_EQ(content.find(passphrase), std::string::npos) << name;
    }
    std::string const wpa = c.tree.Read("etc/wpa_supplicant/wpa_supplicant.conf");
    // ssid and psk on adjoining lines show that the commented line between them is gone.
    EXPECT_NE(wpa.find("\tssid=\"My Net\"\n\tpsk="), std::string::npos) << wpa;
    EXPECT_EQ(wpa.find("Old"), std::string::npos);
}

TEST(OskenetCommandProcess, RefusedInputLeavesEveryFileByteIdenticalAndRunsNothing) {
    struct Case {
        std::vector<std::string> arguments;
        char const* error;
    };
    std::string const longSsid(33, 's');
    Case const cases[] = {
        {{"ethernet", "setip", "eth0", "192.168.0.10/24", "24", "192.168.0.1"}, "invalid IPv4 address"},
        {{"ethernet", "setip", "eth0", "192.168.0.10", "abc", "192.168.0.1"}, "invalid subnet"},
        {{"ethernet", "setip", "eth0", "192.168.0.10", "24", "255.255.255.255"}, "invalid router IPv4 address"},
        {{"ethernet", "setip", "eth0", "192.168.0.10", "24\n", "192.168.0.1"}, "invalid subnet"},
        {{"ethernet", "setip", "", "192.168.0.10", "24", "192.168.0.1"}, "no device name given"},
        {{"ethernet", "setip", "eth0\ninterface wlan0", "192.168.0.10", "24", "192.168.0.1"}, "invalid device name"},
        {{"ethernet", "setip", "eth0", "192.168.0.10\nmetric 1", "24", "192.168.0.1"}, "invalid IPv4 address"},
        {{"wifi", "setinfra", "", "password1"}, "Could not connect to WiFi, SSID is empty"},
        {{"wifi", "setinfra", "Net", "seven77"}, "Could not connect to WiFi, password is too short"},
        {{"wifi", "setinfra", longSsid, "password1"}, "Could not connect to WiFi, SSID is too long"},
        {{"wifi", "setinfra", "Net", std::string(64, 'p')}, "Could not connect to WiFi, password is too long"},
        {{"wifi", "setinfra", "Net\"\n}\nnetwork={", "password1"},
         "Could not connect to WiFi, SSID holds a control character"},
        {{"wifi", "setinfra", "Net", "password1", "N/A"}, "invalid IPv4 address"},
        {{"wifi", "setinfra", "Net", "password1", "192.168.1.5/31"}, "invalid subnet"},
        {{"wifi", "setinfra", "Net", "password1", "-", "192.168.1.1\nmetric 1"}, "invalid router IPv4 address"},
        {{"wifi", "setap", "", "password1", "192.168.4.1"}, "Could not configure access point, SSID is empty"},
        {{"wifi", "setap", "AP", "seven77", "192.168.4.1"}, "Could not configure access point, password is too short"},
        {{"wifi", "setap", "AP", "password1", ""}, "Could not configure access point, IP address is empty"},
        {{"wifi", "setap", "AP", "pass\nword1", "192.168.4.1"},
         "Could not configure access point, password holds a control character"},
        {{"wifi", "setap", "AP", "password1", "192.168.4.1\n"},
         "Could not configure access point, IP address holds a control character"},
        {{"wifi", "setap", "AP", "password1", "192.168.4.0"}, "Invalid IP address"},
        {{"wifi", "setap", "AP", "password1", "192.168.4."}, "Failed to parse IP address"},
        {{"wifi", "setap", "AP", "password1", "-"}, "Invalid IP address format"},
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(k.error);
        Controller c;
        auto const before = Snapshot(c.tree.Root());
        CapturedOutput output;
        EXPECT_EQ(c.Run(k.arguments), -1);
        EXPECT_EQ(output.Err(), std::string("Error: ") + k.error + "\n");
        EXPECT_EQ(output.Out(), "");
        EXPECT_TRUE(c.runner.Calls().empty());
        EXPECT_EQ(Snapshot(c.tree.Root()), before);
    }
}

TEST(OskenetCommandProcess, HostapdConfIsWrittenForItsOwnerOnly) {
    for (bool const exists : {false, true}) {
        SCOPED_TRACE(exists);
        Controller c;
        if (exists) {
            // The old file is made readable for everyone (0644), so a write that kept the mode of
            // the existing file would fail the check for 0600.
            c.tree.Write("etc/hostapd/hostapd.conf", "ssid=Old\n");
            ::chmod((c.tree / "etc/hostapd/hostapd.conf").c_str(), 0644);
        }
        CapturedOutput output;
        ASSERT_EQ(c.Run({"wifi", "setap", "Robot AP", "secret pass", "192.168.4.1"}), 0) << output.Err();
        EXPECT_EQ(ModeOf(c.tree / "etc/hostapd/hostapd.conf"), 0600u);
        std::string const config = c.tree.Read("etc/hostapd/hostapd.conf");
        // The line breaks on both sides pin the whole line, so a longer name would not match. The
        // space in the name needs no quotes.
        EXPECT_NE(config.find("\nssid=Robot AP\n"), std::string::npos);
        EXPECT_NE(config.find("\nwpa_passphrase=secret pass\n"), std::string::npos);
        EXPECT_EQ(output.Out().find("secret pass"), std::string::npos);
    }
}

TEST(OskenetCommandProcess, AnUnwritableHostapdConfChangesNothing) {
    Controller c;
    // fs::remove deletes a folder only when it is empty and throws otherwise, so nothing may be
    // written below etc/hostapd before this line.
    fs::remove(c.tree / "etc/hostapd"); // the folder is missing
    auto const before = Snapshot(c.tree.Root());
    CapturedOutput output;
    EXPECT_EQ(c.Run({"wifi", "setap", "Robot AP", "secret pass", "192.168.4.1"}), -1);
    EXPECT_EQ(output.Err(), "Error: Could not configure access point, unable to open hostapd.conf for writing: No such "
                            "file or directory\n");
    EXPECT_EQ(output.Out(), "");
    EXPECT_TRUE(c.runner.Calls().empty());
    EXPECT_EQ(Snapshot(c.tree.Root()), before);
}

// A file that cannot be written (a full or a read-only disk) ends the
// configuring commands before any service is touched, with every file as it
// was.
TEST(OskenetCommandProcess, AFailedWriteTouchesNoServiceAndNoFile) {
    // The fault stays set in Files until it is changed. Clearing it in the destructor covers an
    // early exit too, so it cannot reach the next round or another test.
    struct FaultGuard {
        explicit FaultGuard(Files::WriteFault fault) { Files::InjectWriteFault(fault); }
        ~FaultGuard() { Files::InjectWriteFault(Files::WriteFault::None); }
    };
    for (std::vector<std::string> const& arguments : std::vector<std::vector<std::string>>{
             {"wifi", "setinfra", "Net", "password1"}, {"wifi", "setap", "Robot AP", "password1", "192.168.4.1"}}) {
        for (Files::WriteFault const fault :
             {Files::WriteFault::Create, Files::WriteFault::Write, Files::WriteFault::Sync}) {
            SCOPED_TRACE(arguments[1] + " " + std::to_string(static_cast<int>(fault)));
            Controller c;
            c.tree.Write("boot/config.txt", "gpu_mem=64\ndtoverlay=disable-wifi\n");
            c.tree.Write("etc/hostapd/hostapd.conf", "ssid=Old\n");
            auto const before = Snapshot(c.tree.Root());
            CapturedOutput output;
            // Set after the tree is filled and the snapshot taken, so that the fault meets the run
            // and not its preparation.
            FaultGuard const guard(fault);
            EXPECT_EQ(c.Run(arguments), -1);
            // wpa_passphrase may run, since setinfra needs its result before there is anything to
            // write, and it changes no service. rfind with position 0 can match only at the start
            // of the line.
            for (std::string const& line : c.runner.CommandLines()) {
                EXPECT_EQ(line.rfind("wpa_passphrase ", 0), 0u) << line;
            }
            EXPECT_EQ(Snapshot(c.tree.Root()), before);
            EXPECT_EQ(output.Err().rfind("Error: ", 0), 0u) << output.Err();
        }
    }
}

TEST(OskenetCommandProcess, HardwareSwitchInTheBootConfiguration) {
    // remounted tells whether the run has to make /boot writable. It is true just where the file
    // changes, and there out also ends with the reboot notice.
    struct Case {
        char const* name;
        bool on;
        char const* before;
        char const* after;
        char const* out;
        bool remounted;
    };
    // Lines are matched without regard to capitals but written in small letters, so
    // "DTOVERLAY=DISABLE-WIFI" is rewritten even when WiFi is to be off anyway. Switching off
    // reuses a line that is there; a file without one gets an empty line and the overlay line at
    // its end. Switching on comments out every active line, since one left over would keep WiFi
    // off. The last case has no final line break and gets none.
    Case const cases[] = {
        {"off appends after an empty line", false, "gpu_mem=64\n", "gpu_mem=64\n\ndtoverlay=disable-wifi\n",
         "Disabling WiFi hardware...\nWiFi hardware disabled: reboot required!\n", true},
        {"off twice changes nothing", false, "dtoverlay=disable-wifi\n", "dtoverlay=disable-wifi\n",
         "Disabling WiFi hardware...\n", false},
        {"off uncomments", false, "#dtoverlay=disable-wifi\n", "dtoverlay=disable-wifi\n",
         "Disabling WiFi hardware...\nWiFi hardware disabled: reboot required!\n", true},
        {"on comments out every active line", true, "dtoverlay=disable-wifi\nx=1\ndtoverlay=disable-wifi\n",
         "#dtoverlay=disable-wifi\nx=1\n#dtoverlay=disable-wifi\n",
         "Enabling WiFi hardware...\nWiFi hardware enabled: reboot required!\n", true},
        {"on without any line", true, "gpu_mem=64\n", "gpu_mem=64\n", "Enabling WiFi hardware...\n", false},
        {"capital letters are counted and switched on", true, "DTOVERLAY=DISABLE-WIFI\n", "#dtoverlay=disable-wifi\n",
         "Enabling WiFi hardware...\nWiFi hardware enabled: reboot required!\n", true},
        {"a commented line in capital letters is switched off", false, "x=1\n#DTOverlay=Disable-WiFi\n",
         "x=1\ndtoverlay=disable-wifi\n", "Disabling WiFi hardware...\nWiFi hardware disabled: reboot required!\n",
         true},
        {"an active line in capital letters is written in the tool's form", false, "DTOVERLAY=DISABLE-WIFI",
         "dtoverlay=disable-wifi", "Disabling WiFi hardware...\nWiFi hardware disabled: reboot required!\n", true},
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(k.name);
        Controller c;
        c.tree.Write("boot/config.txt", k.before);
        CapturedOutput output;
        WiFi::EnableHardware(k.on);
        EXPECT_EQ(c.tree.Read("boot/config.txt"), k.after);
        EXPECT_EQ(output.Out(), k.out);
        bool remounted = false;
        for (std::string const& line : c.runner.CommandLines()) {
            remounted = remounted || line == "mount -o remount,rw /dev/mmcblk0p1 /boot";
        }
        EXPECT_EQ(remounted, k.remounted);
    }
    // Reading has to agree with writing: an overlay line in capitals also counts as WiFi off.
    Controller c;
    c.tree.Write("boot/config.txt", "DTOVERLAY=DISABLE-WIFI\n");
    EXPECT_FALSE(WiFi::IsHardwareEnabled());
}

TEST(OskenetCommandProcess, AnExistingFileAtTheScriptPathIsNeitherWrittenNorRunNorRemoved) {
    Controller c;
    // A canned answer for df: 90% in use is high enough for bug1 to turn to the log files.
    c.runner.Can("df /", "Filesystem 1K-blocks Used Available Use% Mounted on\n/dev/root 10 9 1 90% /\n");
    c.tree.Write("var/log/syslog", "log line\n");
    c.tree.Write("victim", "keep\n");
    // Opening the script path for writing in the usual way would follow this link and overwrite
    // victim, which the check of its content would show.
    fs::create_symlink(c.tree / "victim", c.tree / "tmp/Oskenet_bugfix1.sh");
    CapturedOutput output;
    // The command goes on and ends with 0 although the script could not be created; the failure is
    // reported in the error output.
    EXPECT_EQ(c.Run({"fix", "bug1"}), 0);
    EXPECT_EQ(c.tree.Read("victim"), "keep\n");
    EXPECT_TRUE(fs::is_symlink(c.tree / "tmp/Oskenet_bugfix1.sh"));
    EXPECT_EQ(c.tree.Read("var/log/syslog"), "log line\n");
    for (std::string const& line : c.runner.CommandLines()) {
        EXPECT_EQ(line.find("Oskenet_bugfix1.sh"), std::string::npos) << line;
    }
    EXPECT_NE(output.Err().find("Could not create " + (c.tree / "tmp/Oskenet_bugfix1.sh").string()), std::string::npos)
        << output.Err();
    EXPECT_NE(output.Out().find("90% of memory used - clearing log files\nDisabling wifi\n"), std::string::npos);
}

TEST(OskenetCommandProcess, TheTestBuildRunsNothingWithoutItsRoot) {
    for (std::vector<std::string> const& arguments : std::vector<std::vector<std::string>>{
             {"wifi", "block"}, {"wifi", "unblock"}, {"fix", "bug1"}, {"wifi", "status"}, {"wifi", "disable"}}) {
        // Built afresh each round before the variable is removed, so the files are in place and
        // the missing root is what stops the run.
        Controller c;
        ::unsetenv("OSKENET_ROOT");
        CapturedOutput output;
        EXPECT_EQ(c.Run(arguments), -1);
        EXPECT_EQ(output.Err(), "Error: this test build of Oskenet needs OSKENET_ROOT\n");
        EXPECT_EQ(output.Out(), "");
        EXPECT_TRUE(c.runner.Calls().empty());
    }
}

// A file whose rename fails after earlier files were replaced: they are put
// back; when that fails too, the message names each file still changed, and
// the next run completes the change.
TEST(OskenetCommandProcess, AReplaceThatFailsPutsTheReplacedFilesBack) {
    // The function is asked about a path to be renamed, and true makes that rename fail. The
    // destructor hands back an empty function, which must happen while the variables captured by
    // the test's lambda still exist.
    struct RenameFault {
        explicit RenameFault(std::function<bool(std::string const&)> fails) {
            Files::InjectRenameFault(std::move(fails));
        }
        ~RenameFault() { Files::InjectRenameFault({}); }
    };
    std::vector<std::string> const setap = {"wifi", "setap", "Robot AP", "password1", "192.168.4.1"};
    for (bool const putBackFails : {false, true}) {
        SCOPED_TRACE(putBackFails);
        Controller c;
        auto const before = Snapshot(c.tree.Root());
        std::string const dhcpcd = (c.tree / "etc/dhcpcd.conf").string();
        std::string const dnsmasq = (c.tree / "etc/dnsmasq.conf").string();
        // Lives outside the inner block because the lambda counts in it by reference. The end of
        // that block clears the fault before the second run.
        int dhcpcdRenames = 0;
        {
            CapturedOutput output;
            RenameFault const fault([&](std::string const& path) {
                if (path == dhcpcd) {
                    // With putBackFails the first rename of dhcpcd.conf counts to 1 and succeeds;
                    // the second counts to 2 and fails, which leaves the new content in place.
                    // Without it the count is not touched and these renames succeed.
                    return putBackFails && ++dhcpcdRenames > 1; // replaced, then not put back
                }
                return path == dnsmasq;
            });
            EXPECT_EQ(c.Run(setap), -1);
            for (std::string const& line : c.runner.CommandLines()) {
                EXPECT_EQ(line.rfind("systemctl", 0), std::string::npos) << line;
            }
            if (!putBackFails) {
                EXPECT_EQ(output.Err(), "Error: Could not replace " + dnsmasq +
                                            ": Operation not permitted. Every file was put back: the board boots "
                                            "into infrastructure mode as before\n");
                EXPECT_EQ(Snapshot(c.tree.Root()), before);
                // A journal left behind would make the next run complete a change that was just
                // taken back.
                EXPECT_FALSE(fs::exists(c.tree / "etc/oskenet.journal"));
                continue;
            }
            EXPECT_EQ(output.Err(), "Error: Could not replace " + dnsmasq +
                                        ": Operation not permitted. Putting the files back failed too (Could not "
                                        "replace " +
                                        dhcpcd + ": Operation not permitted): " + dhcpcd +
                                        " holds the change to access point mode, every other file is as before; the "
                                        "next run of Oskenet completes the change\n");
        }
        // Two files may differ: dhcpcd.conf has its new content and the journal may have been
        // added. Both are taken out before the rest is compared; before is const, hence the copy
        // in old.
        auto during = Snapshot(c.tree.Root());
        EXPECT_NE(during.at("etc/dhcpcd.conf"), before.at("etc/dhcpcd.conf"));
        during.erase("etc/dhcpcd.conf");
        during.erase("etc/oskenet.journal");
        auto old = before;
        old.erase("etc/dhcpcd.conf");
        EXPECT_EQ(during, old);
        CapturedOutput output;
        // This command has nothing to do with access point mode: the journal makes it finish the
        // interrupted change.
        EXPECT_EQ(c.Run({"wifi", "unblock"}), 0) << output.Err();
        EXPECT_NE(output.Out().find("Completing the interrupted change to access point mode...\n"), std::string::npos);
        EXPECT_FALSE(fs::exists(c.tree / "etc/oskenet.journal"));
        EXPECT_NE(c.tree.Read("etc/dnsmasq.conf").find("dhcp-range=192.168.4.150"), std::string::npos);
        EXPECT_NE(c.tree.Read("etc/hostapd/hostapd.conf").find("ssid=Robot AP"), std::string::npos);
        // In access point mode no known network may remain, or the board could join it as a
        // client.
        EXPECT_EQ(c.tree.Read("etc/wpa_supplicant/wpa_supplicant.conf").find("network={"), std::string::npos);
    }
}

} // namespace
} // namespace Oskenet::Test
