// The built programs on the command line: the version, the help, the exit
// codes, the lower-casing of the command words and the "-"/"n/a" forms.
// Stub programs stand first on PATH; the test build works below a
// temporary root.
#include "NetconfigTestSupport.h"

namespace Oskenet::Test {
namespace {

// The tests compare this text byte for byte. It is printed with status 0 when no argument is given
// and with status 2 after a command that is unknown or lacks arguments. The version in it also
// stands in the version cases below, so both change together.
std::string const kHelp =
    "Brisendal - Grendle Configuration Tool\n"
    "Version 1.6.0\n"
    "\n"
    "Parameters:\n"
    "-v --version version - Print version number\n"
    "\n"
    "ethernet setip <device> <IPv4 address> <subnetmask> <router IPv4 address> - Set IPv4 address of <device>, "
    "<subnetmask> must be in bit-length format\n"
    "\n"
    "wifi status - Prints configuration summary\n"
    "wifi disable - Disables WiFi\n"
    "wifi setinfra <ssid> <passwd> [<static ip address>] [<static router ip>] - Enables WiFi and connects to an "
    "existing network\n"
    "wifi setap <ssid> <passwd> <ipaddress> - Enables WiFi and creates an access point\n"
    "wifi unblock - unblocks the wireless interfaces\n"
    "wifi block - blocks the wireless interfaces\n"
    "\n"
    "fix bug1 - Disables hostapd when it is enabled with the WiFi hardware switched off (clears the system logs "
    "first when the disk is more than 84 % full)\n"
    "\n"
    "Notes:\n"
    "WiFi is only available on Raspberry Pi - based systems.\n"
    "The system must be restarted after enabling or disabling WiFi.\n"
    "After enabling the WiFi hardware and rebooting the interface must be unblocked.\n"
    "If static router IP is given without static device IP the latter must be '-' or 'n/a'\n";

// Lays out a board in client mode: WiFi is not switched off in config.txt, a network is configured
// and wlan0 has a metric, which the status reports as "Infrastructure, SSID=Home". The five spaces
// before the metric matter, because the expected lines added to that block carry the same indent.
void WriteController(fs::path const& root) {
    WriteFile(root / "etc/dhcpcd.conf", "hostname\ninterface wlan0\n     metric 200\n");
    WriteFile(root / "etc/wpa_supplicant/wpa_supplicant.conf",
              "ctrl_interface=DIR=/var/run/wpa_supplicant GROUP=netdev\nnetwork={\n\tssid=\"Home\"\n\tpsk=00\n}\n");
    WriteFile(root / "lib/systemd/system/wpa_supplicant.service",
              "[Service]\nExecStart=/sbin/wpa_supplicant -u -s -O /run/wpa_supplicant\n");
    WriteFile(root / "etc/dnsmasq.conf", "");
    WriteFile(root / "boot/config.txt", "gpu_mem=64\n");
}

TEST(OskenetProcessCommandLine, CaseTable) {
    // A row needs the first five fields; the last three default to null, and a null skips its
    // check. The texts for the file are searched for anywhere in it, not compared with the whole.
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;   // the whole standard output, unless `inOut` is set
        char const* inOut; // a text the standard output must contain
        std::string err;
        char const* file = nullptr;      // a file below the root ...
        char const* fileHolds = nullptr; // ... that must hold this text
        char const* fileLacks = nullptr; // ... and must not hold this one
    };
    // A successful setinfra prints more than this line may show, so its rows look for the line
    // inside the output.
    char const* const configured = "WiFi successfully configured for infrastructure mode, please reboot system!\n";
    std::vector<Case> const cases = {
        {{}, 0, kHelp, nullptr, ""},
        {{"-v"}, 0, "Version 1.6.0\n", nullptr, ""},
        {{"--version"}, 0, "Version 1.6.0\n", nullptr, ""},
        {{"version"}, 0, "Version 1.6.0\n", nullptr, ""},
        {{"-V"}, 0, "Version 1.6.0\n", nullptr, ""},
        {{"VERSION"}, 0, "Version 1.6.0\n", nullptr, ""},
        {{"-v", "wifi", "disable"}, 0, "Version 1.6.0\n", nullptr, ""},
        {{"bogus"}, 2, kHelp, nullptr, ""},
        {{"wifi"}, 2, kHelp, nullptr, ""},
        {{"fix"}, 2, kHelp, nullptr, ""},
        {{"fix", "bug2"}, 2, kHelp, nullptr, ""},
        {{"wifi", "bogus"}, 2, kHelp, nullptr, ""},
        {{"ethernet"}, 2, kHelp, nullptr, ""},
        {{"ethernet", "setip", "eth0", "192.168.0.10", "24"}, 2, kHelp, nullptr, ""},
        {{"wifi", "setinfra", "Home"}, 2, kHelp, nullptr, ""},
        {{"wifi", "setap", "AP", "password1"}, 2, kHelp, nullptr, ""},
        {{"ethernet", "setip", "eth0", "192.168.0.10", "abc", "192.168.0.1"},
         255,
         "",
         nullptr,
         "Error: invalid subnet\n",
         "etc/dhcpcd.conf",
         nullptr,
         "eth0"},
        {{"ETHERNET", "SetIP", "eth0", "192.168.0.10", "24", "192.168.0.1"},
         0,
         "",
         nullptr,
         "",
         "etc/dhcpcd.conf",
         "interface eth0\nstatic ip_address=192.168.0.10/24\nstatic routers=192.168.0.1\n"},
        {{"ethernet", "setip", "eth0", "192.168.0.10", "24abc", "192.168.0.1"},
         255,
         "",
         nullptr,
         "Error: invalid subnet\n",
         "etc/dhcpcd.conf",
         nullptr,
         "eth0"},
        {{"ethernet", "setip", "ETH0", "192.168.0.10", "24", "192.168.0.1"},
         0,
         "",
         nullptr,
         "",
         "etc/dhcpcd.conf",
         "interface ETH0\n"},
        {{"WiFi", "Status"}, 0, "Infrastructure, SSID=Home\n", nullptr, ""},
        {{"wifi", "setinfra", "Home", "password1"},
         0,
         "",
         configured,
         "# reading passphrase from stdin\n",
         "etc/dhcpcd.conf",
         "interface wlan0\n     metric 200\n",
         "static"},
        {{"wifi", "setinfra", "Home", "password1", "-", "192.168.1.1"},
         0,
         "",
         configured,
         "# reading passphrase from stdin\n",
         "etc/dhcpcd.conf",
         "interface wlan0\n     metric 200\n     static routers=192.168.1.1\n",
         "ip_address"},
        {{"wifi", "setinfra", "Home", "password1", "n/a", "n/a"},
         0,
         "",
         configured,
         "# reading passphrase from stdin\n",
         "etc/dhcpcd.conf",
         "interface wlan0\n     metric 200\n",
         "static"},
        {{"wifi", "setinfra", "Home", "password1", "192.168.1.50/24", "192.168.1.1"},
         0,
         "",
         configured,
         "# reading passphrase from stdin\n",
         "etc/dhcpcd.conf",
         "interface wlan0\n     metric 200\n     static ip_address=192.168.1.50/24\n     static routers=192.168.1.1\n"},
        {{"wifi", "setinfra", "Home", "password1", "N/A"},
         255,
         "",
         nullptr,
         "Error: invalid IPv4 address\n",
         "etc/dhcpcd.conf",
         nullptr,
         "N/A"},
        {{"WIFI", "SETINFRA", "MyNet", "PassWord1"},
         0,
         "",
         configured,
         "# reading passphrase from stdin\n",
         "etc/wpa_supplicant/wpa_supplicant.conf",
         "\tssid=\"MyNet\"\n",
         "PassWord1"},
        {{"wifi", "setap", "AP", "password1", "-"},
         255,
         "",
         nullptr,
         "Error: Invalid IP address format\n",
         "etc/dhcpcd.conf",
         nullptr,
         "ip_address"},
        {{"wifi", "setinfra", "Home", "short"},
         255,
         "",
         nullptr,
         "Error: Could not connect to WiFi, password is too short\n"},
        {{"wifi", "block"}, 0, "Blocking WiFi interface...\n", nullptr, ""},
        {{"wifi", "unblock"}, 0, "Unblocking WiFi interface...\n", nullptr, ""},
    };
    // Each row gets a fresh root and fresh stubs, so a row cannot pass or fail because of files an
    // earlier one changed.
    for (Case const& c : cases) {
        std::string trace;
        // Brackets keep the arguments apart in a failure message, for example
        // [wifi][setinfra][Home].
        for (std::string const& a : c.arguments) {
            trace += "[" + a + "]";
        }
        SCOPED_TRACE(trace);
        StubbedRoot stubs;
        WriteController(stubs.Root());
        // The canned answers are keyed by the full command line. They describe a wlan0 that exists
        // and is neither soft nor hard blocked.
        stubs.Can("iwconfig wlan0", "wlan0     IEEE 802.11  ESSID:off/any\n");
        stubs.Can("rfkill list wlan", "0: phy0: Wireless LAN\n\tSoft blocked: no\n\tHard blocked: no\n");
        ToolResult const result = stubs.Run(Tool::TestRoot, c.arguments);
        EXPECT_EQ(result.status, c.status);
        if (c.inOut != nullptr) {
            EXPECT_NE(result.out.find(c.inOut), std::string::npos) << result.out;
        } else {
            EXPECT_EQ(result.out, c.out);
        }
        // Standard error is compared whole in every row, so a new warning fails the test. The
        // passphrase note in the setinfra rows comes from wpa_passphrase and shows that the
        // passphrase reaches it through standard input, not as an argument.
        EXPECT_EQ(result.err, c.err);
        if (c.file != nullptr) {
            // Read after the run, so it shows what the command left behind. The file is also
            // checked after a refused command: with a bad subnet, dhcpcd.conf may not mention eth0
            // at all.
            std::string const content = ReadFile(stubs.Root() / c.file);
            if (c.fileHolds != nullptr) {
                EXPECT_NE(content.find(c.fileHolds), std::string::npos) << content;
            }
            // A forbidden text catches what a match alone would miss, such as a "static" line when
            // no address was given, or the plain passphrase in wpa_supplicant.conf.
            if (c.fileLacks != nullptr) {
                EXPECT_EQ(content.find(c.fileLacks), std::string::npos) << content;
            }
        }
    }
}

// A word more than a command takes is refused before anything runs: no
// file changes and no system program is called.
TEST(OskenetProcessCommandLine, AnExtraArgumentIsRefusedAndNothingChanges) {
    struct Case {
        std::vector<std::string> arguments;
        // The first word beyond what the command takes, which is the one the error names. For
        // "wifi unblock wlan0 again" that is wlan0, not again.
        char const* extra;
    };
    Case const cases[] = {
        {{"ethernet", "setip", "eth0", "10.0.0.5", "24", "10.0.0.1", "8.8.8.8"}, "8.8.8.8"},
        {{"wifi", "disable", "now"}, "now"},
        {{"fix", "bug1", "x"}, "x"},
        {{"wifi", "setinfra", "Net", "password1", "10.0.0.5/24", "10.0.0.1", "extra"}, "extra"},
        {{"wifi", "setap", "Robot AP", "password1", "192.168.4.1", "24"}, "24"},
        {{"wifi", "status", "all"}, "all"},
        {{"WiFi", "Block", "wlan1"}, "wlan1"},
        {{"wifi", "unblock", "wlan0", "again"}, "wlan0"},
    };
    for (Case const& c : cases) {
        // The trace and the expected error both read the first two arguments, so a row needs at
        // least two.
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1] + " ... " + c.extra);
        StubbedRoot stubs;
        WriteController(stubs.Root());
        // Taken after the board is laid out and before the tool starts, so any difference later
        // comes from the tool.
        auto const before = Snapshot(stubs.Root());
        ToolResult const result = stubs.Run(Tool::TestRoot, c.arguments);
        EXPECT_EQ(result.status, 2);
        // The error repeats the command words as they were typed: "WiFi Block" keeps its capitals
        // although the tool matches it in lower case.
        EXPECT_EQ(result.err, "Error: unexpected argument \"" + std::string(c.extra) + "\" after \"" +
                                  c.arguments[0] + " " + c.arguments[1] + "\", nothing was changed\n");
        EXPECT_EQ(result.out, kHelp);
        EXPECT_EQ(Snapshot(stubs.Root()), before);
        // The stubs write each call to this log, so an empty log shows that the refusal came
        // before the first system program.
        EXPECT_EQ(stubs.Log(), "");
    }
}

// Both programs get the same root and the same stubs. Only the test program may answer from the
// tree below that root.
TEST(OskenetProcessCommandLine, TheShippedProgramIgnoresTheRootPrefix) {
    StubbedRoot stubs;
    // WiFi switched off in config.txt while hostapd is enabled is the combination that the status
    // reports as "Disabled, Bug1".
    WriteFile(stubs.Root() / "boot/config.txt", "dtoverlay=disable-wifi\n");
    stubs.Can("service hostapd status", "hostapd.service - loaded (/lib/systemd/system/hostapd.service; enabled)\n");
    ToolResult const test = stubs.Run(Tool::TestRoot, {"wifi", "status"});
    EXPECT_EQ(test.out, "Disabled, Bug1\n");

    // The shipped program reads the real /boot/config.txt (a read only), which
    // this machine does not have; it never looks below the root.
    ToolResult const shipped = stubs.Run(Tool::Shipped, {"wifi", "status"});
    EXPECT_EQ(shipped.status, 0);
    // The harness writes the temporary root as @ROOT@ in the output, so finding it here would mean
    // that the shipped program named a path below that root.
    EXPECT_EQ(shipped.out.find("@ROOT@"), std::string::npos) << shipped.out;
    // The output can be foretold only where the real file is missing. On a machine that has one,
    // the answer depends on its content.
    if (!fs::exists("/boot/config.txt")) {
        EXPECT_EQ(shipped.out, "error: could not open /boot/config.txt\nDisabled, Bug1\n");
    }
    // The shipped program holds no trace of the variable (the executables
    // themselves, not the emulator's launchers of a cross build).
    EXPECT_EQ(ReadFile(OSKENET_PROGRAM_FILE).find("OSKENET_ROOT"), std::string::npos);
    // The counterpart to the search above: the same search does find the name in the test program,
    // so not finding it in the other one means something.
    EXPECT_NE(ReadFile(OSKENET_TEST_ROOT_PROGRAM_FILE).find("OSKENET_ROOT"), std::string::npos);
    EXPECT_EQ(stubs.Run(Tool::Shipped, {"-v"}).out, "Version 1.6.0\n");
}

// Guards the machine that runs the tests. A command that changes the system must be turned down by
// the harness itself when the program would work on the real paths.
TEST(OskenetProcessCommandLine, TheHarnessRefusesAConfiguringCommandWithoutARoot) {
    StubbedRoot stubs;
    WriteController(stubs.Root());
    auto const before = Snapshot(stubs.Root());
    for (std::vector<std::string> const& arguments :
         std::vector<std::vector<std::string>>{{"wifi", "disable"},
                                               {"ethernet", "setip", "eth0", "10.0.0.2", "8", "10.0.0.1"},
                                               {"fix", "bug1"},
                                               {"wifi", "setap", "a", "password1", "10.0.0.1"},
                                               {"wifi", "block"}}) {
        // Attempt reports a refusal through `ran`. The shipped program is refused even with a
        // root, since it does not heed one; the test program is refused when the last argument
        // withholds the root.
        EXPECT_FALSE(stubs.Attempt(Tool::Shipped, arguments).ran);
        EXPECT_FALSE(stubs.Attempt(Tool::TestRoot, arguments, false).ran);
    }
    EXPECT_EQ(stubs.Log(), "");
    EXPECT_EQ(Snapshot(stubs.Root()), before);
    // The test build itself refuses to run without its root.
    ToolResult const status = stubs.Run(Tool::TestRoot, {"wifi", "status"}, false);
    EXPECT_EQ(status.status, 255);
    EXPECT_EQ(status.err, "Error: this test build of Oskenet needs OSKENET_ROOT\n");
}

} // namespace
} // namespace Oskenet::Test
