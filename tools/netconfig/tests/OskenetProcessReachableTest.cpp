// The built test program on its root, with the stubs of the system programs
// and the real wpa_passphrase: what a board needs to be reached again after
// its next boot. SSIDs are judged by what the installed wpa_supplicant reads
// from the written file, the supplicant's unit by systemd-analyze.
#include "NetconfigTestSupport.h"

#include "tools/netconfig/Files.h"
#include "tools/netconfig/Oskenet.h"
#include "tools/netconfig/System.h"

#include <thread>

namespace Oskenet::Test {
namespace {

// The macro comes from the build and must expand to a string literal. The tests work on copies of
// this folder and do not write into it.
fs::path const kBase = fs::path(OSKENET_FIXTURES_DIR) / "base";

// A root laid out as the common fixture.
void LayBase(StubbedRoot const& stubs) {
    // The copy merges into the root and replaces a file already at the same path. A test must
    // therefore lay the base first and write its own files afterwards, or the fixture would
    // overwrite them.
    fs::copy(kBase, stubs.Root(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// The order of the candidates is the order of preference. The paths are looked up on the host, not
// under a stubbed root, and an empty string says that none of them exists.
std::string FirstExisting(std::vector<char const*> const& candidates) {
    for (char const* path : candidates) {
        if (fs::exists(path)) {
            return path;
        }
    }
    return {};
}

// Lower-case hex, two digits a byte, with no separator and no quotes: "Caf\xc3\xa9" becomes
// 436166c3a9. This is the form the supplicant takes for an ssid value that is not quoted.
std::string Hex(std::string const& bytes) {
    static char const digits[] = "0123456789abcdef";
    std::string text;
    for (char const c : bytes) {
        // A plain char may be signed, so 0xc3 could be negative and index in front of the table.
        // As an unsigned value it gives 0xc3 >> 4 = 12 and 0xc3 & 15 = 3, hence "c3".
        auto const byte = static_cast<unsigned char>(c);
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// What the installed supplicant makes of a configuration file: the SSID of
// each network block, byte for byte, from its debug output. It reads the file
// and then fails on an interface that does not exist, so it ends by itself
// and touches no interface. The control-interface lines are left out of the
// copy it reads, so that it creates no socket.
struct SupplicantReading {
    // False until the output proves otherwise, so the early return for an absent supplicant cannot
    // pass for a good reading.
    bool parsed = false;
    // In the order of the dumps in the output. An old block left in the file shows up as an extra
    // element, so comparing the whole vector also checks the number of blocks.
    std::vector<std::string> ssids;
    std::string output;
};

// Writes a filtered copy of the file into scratch, runs the supplicant on it and picks the SSIDs
// out of the debug text. The callers pass the folder above the stubbed root as scratch, so the
// copy does not land among the files under test.
SupplicantReading ReadBySupplicant(fs::path const& file, fs::path const& scratch) {
    SupplicantReading reading;
    std::string const supplicant = FirstExisting({"/usr/sbin/wpa_supplicant", "/sbin/wpa_supplicant"});
    if (supplicant.empty()) {
        // ADD_FAILURE marks the test as failed but lets the function go on to return a value. The
        // ASSERT macros return without one and would not compile here.
        ADD_FAILURE() << "wpa_supplicant is not installed (package wpasupplicant, scripts/install-deps.sh)";
        return reading;
    }
    std::istringstream in(ReadFile(file));
    std::string copy;
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 is a prefix test. It also drops longer keys such as
        // ctrl_interface_group, but keeps a line where blanks stand in front of the word.
        if (line.rfind("ctrl_interface", 0) != 0) {
            copy += line + "\n";
        }
    }
    fs::path const path = scratch / "read-by-supplicant.conf";
    WriteFile(path, copy);
    // The option -dd is what brings out the hex dumps parsed below. The exit code is left unread
    // because the run is expected to fail on the interface even when the file is good, so the
    // verdict has to come from the text.
    System::Outcome const outcome = System::ProcessRunner().Run(
        supplicant, {supplicant, "-dd", "-D", "wired", "-i", "oskenet-nx0", "-c", path.string()}, nullptr);
    reading.output = outcome.output;
    // The first condition matters as much as the other two: a run that ended before it opened the
    // file would show no parse error either, and must not count as parsed.
    reading.parsed = outcome.output.find("Reading configuration file") != std::string::npos &&
                     outcome.output.find("Failed to read or parse configuration") == std::string::npos &&
                     outcome.output.find("failed to parse") == std::string::npos;
    std::istringstream lines(outcome.output);
    std::string const head = "ssid - hexdump_ascii(len=";
    // A dump is a head line with the length, followed by rows of up to 16 hex bytes, each with a
    // text column behind them. An SSID of 26 bytes takes two rows, 16 bytes and then 10.
    while (std::getline(lines, line)) {
        std::string::size_type const at = line.find(head);
        if (at == std::string::npos) {
            continue;
        }
        // The number starts right behind the head text, and stoul stops at the first character
        // that is no digit: "10):" gives 10.
        std::size_t const length = std::stoul(line.substr(at + head.size()));
        std::string ssid;
        // The length is tested before getline, so no line is consumed once the SSID is complete.
        // If the output ends early, the loop ends too and a short SSID is stored, which then fails
        // the comparison.
        while (ssid.size() < length && std::getline(lines, line)) {
            std::istringstream tokens(line);
            std::string token;
            // Both limits keep the text column from being read as hex. On a full row the count
            // stops at 16; on a short last row the length does, for "Shop Floor" after 10 tokens.
            for (std::size_t i = 0; i < 16 && ssid.size() < length && tokens >> token; ++i) {
                ssid += static_cast<char>(std::stoul(token, nullptr, 16));
            }
        }
        reading.ssids.push_back(ssid);
    }
    return reading;
}

// The key line that wpa_passphrase derives for an SSID and a passphrase.
std::string KeyLine(std::string const& ssid, std::string const& passphrase) {
    std::string const program = FirstExisting({"/usr/bin/wpa_passphrase", "/usr/sbin/wpa_passphrase"});
    // The passphrase goes in on standard input, as wpa_passphrase reads it from there when the
    // SSID is its sole argument.
    std::string const input = passphrase + "\n";
    System::Outcome const outcome = System::ProcessRunner().Run(program, {program, ssid}, &input);
    std::istringstream lines(outcome.output);
    std::string line;
    while (std::getline(lines, line)) {
        // The program also prints the passphrase in clear on a line that starts with a tab and
        // "#psk=". The tab and the "p" directly after it in the prefix pass over that line. The
        // result has no newline at its end, so callers add one.
        if (line.rfind("\tpsk=", 0) == 0) {
            return line;
        }
    }
    ADD_FAILURE() << "no key from wpa_passphrase: " << outcome.output;
    return {};
}

std::string Trace(std::vector<std::string> const& arguments) {
    std::string trace;
    for (std::string const& a : arguments) {
        trace += "[" + a + "]";
    }
    return trace;
}

// Checks one written SSID in three ways: the exact text of the block, what the supplicant reads
// from it, and what the tool's own status command reads back. A fault in the escaping that writer
// and status reader share would still show in the supplicant's reading.
TEST(OskenetProcessReachable, EverySsidReadsBackFromTheSupplicantsFileByteForByte) {
    struct Case {
        std::string ssid;
        // In this table the hex rows hold a double quote or a byte outside ASCII. A backslash, an
        // apostrophe, a dollar sign, a semicolon or braces do not lead to hex. For example,
        // Cafe"#2 is written as 43616665222332.
        bool quoted; // written in quotes; else in the supplicant's hex form
    };
    Case const cases[] = {
        {"Shop Floor", true},
        {"O'Neil \\ Hall $HOME; {x}", true},
        {"Cafe\"#2", false},
        {"a\"b#c\"", false},
        {"\"a\" #b", false},
        {"Caf\xc3\xa9", false},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", true},
        {"\"Hall 4\" #north robots 12345678", false},
        {"\xe6\xa9\x9f\xe6\xa2\xb0 \xe5\xb7\xa5\xe5\xa0\xb4 #7 'a' \\b\xc3\xa9!", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.ssid);
        // Guards the table itself: 802.11 allows an SSID 32 bytes at most, counted in bytes and
        // not in characters. The row with the alphabet and six digits sits exactly on that limit.
        ASSERT_LE(c.ssid.size(), 32u);
        StubbedRoot stubs;
        LayBase(stubs);
        // The radio reports no SSID, so the name that the status command prints further down has
        // to come from the configuration file.
        stubs.Can("iwconfig wlan0", "wlan0     IEEE 802.11  ESSID:off/any\n");
        ToolResult const result = stubs.Run(Tool::TestRoot, {"wifi", "setinfra", c.ssid, "password1"});
        // A fatal check, since the steps after it read the file that this run was to write. It
        // leaves the whole test, so later rows are not tried.
        ASSERT_EQ(result.status, 0) << result.err;
        fs::path const file = stubs.Root() / "etc/wpa_supplicant/wpa_supplicant.conf";
        std::string const content = ReadFile(file);
        std::string const ssidLine = c.quoted ? "\tssid=\"" + c.ssid + "\"\n" : "\tssid=" + Hex(c.ssid) + "\n";
        // The searched text runs from the opening line to the closing brace and the blank-free
        // lines between, so an extra line inside the block or another order of ssid and psk fails
        // as well.
        EXPECT_NE(content.find("network={\n" + ssidLine + KeyLine(c.ssid, "password1") + "\n}\n"), std::string::npos)
            << content;

        SupplicantReading const reading = ReadBySupplicant(file, stubs.Root().parent_path());
        EXPECT_TRUE(reading.parsed) << reading.output;
        EXPECT_EQ(reading.ssids, std::vector<std::string>{c.ssid}) << reading.output;

        ToolResult const status = stubs.Run(Tool::TestRoot, {"wifi", "status"});
        EXPECT_EQ(status.out, "Infrastructure, SSID=" + c.ssid + "\n");
    }
}

TEST(OskenetProcessReachable, EveryOldNetworkBlockGoesAndEveryGlobalLineStays) {
    StubbedRoot stubs;
    LayBase(stubs);
    // The three old blocks open and close with different indentation: blanks, none, and a tab,
    // with " \t}" as the last brace. Global lines stand before, between and after them, so
    // removing too much or too little both change the result.
    WriteFile(stubs.Root() / "etc/wpa_supplicant/wpa_supplicant.conf",
              "ctrl_interface=DIR=/var/run/wpa_supplicant GROUP=netdev\n"
              "  network={\n"
              "    ssid=\"Old\"\n"
              "    psk=\"oldpassword\"\n"
              "  }\n"
              "ap_scan=1\n"
              "network={\n"
              "\tssid=\"Guest\"\n"
              "\tkey_mgmt=NONE\n"
              "\t}\n"
              "country=DE\n"
              "\tnetwork={\n"
              "\tssid=\"Third\"\n"
              "\tpsk=\"thirdpassword\"\n"
              " \t}\n"
              "update_config=1\n");
    ToolResult const result = stubs.Run(Tool::TestRoot, {"wifi", "setinfra", "New", "password1"});
    ASSERT_EQ(result.status, 0) << result.err;
    fs::path const file = stubs.Root() / "etc/wpa_supplicant/wpa_supplicant.conf";
    // Compares the whole file: the global lines keep their order and the new block goes to the
    // end, followed by one empty line.
    EXPECT_EQ(ReadFile(file), "ctrl_interface=DIR=/var/run/wpa_supplicant GROUP=netdev\n"
                              "ap_scan=1\n"
                              "country=DE\n"
                              "update_config=1\n"
                              "network={\n"
                              "\tssid=\"New\"\n" +
                                  KeyLine("New", "password1") +
                                  "\n"
                                  "}\n\n");
    SupplicantReading const reading = ReadBySupplicant(file, stubs.Root().parent_path());
    EXPECT_TRUE(reading.parsed) << reading.output;
    EXPECT_EQ(reading.ssids, std::vector<std::string>{"New"}) << reading.output;
}

// Starts each command from a unit in the opposite state and compares the whole unit afterwards, so
// a changed neighbouring line fails the test just as an unchanged start line does.
TEST(OskenetProcessReachable, OnlyTheExecStartLineOfTheSupplicantsUnitIsReplaced) {
    // ExecStartPre= and ExecStartPost= stand directly around the start line because they share its
    // first letters. A tool that matched on "ExecStart" without the equals sign would change them
    // too.
    std::string const unit = "[Unit]\nDescription=WPA supplicant\nBefore=network.target\n\n"
                             "[Service]\nType=dbus\nBusName=fi.w1.wpa_supplicant1\n"
                             "ExecStartPre=/bin/true\n"
                             "ExecStart=/sbin/wpa_supplicant -u -s -O /run/wpa_supplicant\n"
                             "ExecStartPost=/bin/true\n\n"
                             "[Install]\nWantedBy=multi-user.target\n";
    // In client mode the supplicant is bound to wlan0 and given its configuration file on the
    // command line. The restored form has neither option and names the folder of its control
    // sockets with -O instead.
    std::string const client =
        "ExecStart=/sbin/wpa_supplicant -u -s -i wlan0 -c /etc/wpa_supplicant/wpa_supplicant.conf";
    std::string const restored = "ExecStart=/sbin/wpa_supplicant -u -s -O /run/wpa_supplicant";
    struct Case {
        std::vector<std::string> arguments;
        std::string startLine;
    };
    Case const cases[] = {
        {{"wifi", "setinfra", "Net", "password1"}, client},
        {{"wifi", "setap", "AP", "password1", "192.168.4.1"}, restored},
        {{"wifi", "disable"}, restored},
    };
    // Unlike the supplicant, this program is optional: when neither path exists, the check with it
    // is left out and the text comparison still holds.
    std::string const analyze = FirstExisting({"/usr/bin/systemd-analyze", "/bin/systemd-analyze"});
    for (Case const& c : cases) {
        SCOPED_TRACE(Trace(c.arguments));
        StubbedRoot stubs;
        LayBase(stubs);
        fs::path const file = stubs.Root() / "lib/systemd/system/wpa_supplicant.service";
        // Written in client mode (setinfra) or the restored form (the others).
        std::string before = unit;
        // Sets up the state the command has to change. For setinfra the text is replaced by itself
        // and stays in the restored form; for setap and disable the client line is put in. A
        // command that wrote nothing would therefore fail in all three rows.
        ReplaceAll(before, restored, c.startLine == restored ? client : restored);
        WriteFile(file, before);
        ToolResult const result = stubs.Run(Tool::TestRoot, c.arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        std::string expected = unit;
        ReplaceAll(expected, restored, c.startLine);
        EXPECT_EQ(ReadFile(file), expected);
        if (!analyze.empty()) {
            System::Outcome const verify =
                System::ProcessRunner().Run(analyze, {analyze, "verify", file.string()}, nullptr);
            EXPECT_EQ(verify.exitCode, 0) << "systemd-analyze verify refuses the unit (its reasons are on stderr)";
        }
    }
}

TEST(OskenetProcessReachable, BadAddressesPrefixesAndRoutersAreRefusedBeforeAnyChange) {
    struct Case {
        std::vector<std::string> arguments;
        char const* error;
    };
    auto setip = [](std::string address, std::string prefix, std::string router) {
        return std::vector<std::string>{"ethernet", "setip", "eth0", address, prefix, router};
    };
    auto setinfra = [](std::string address, std::string router) {
        return std::vector<std::string>{"wifi", "setinfra", "net", "password1", address, router};
    };
    auto setap = [](std::string address) {
        return std::vector<std::string>{"wifi", "setap", "AP", "password1", address};
    };
    // The messages are compared in full, so a row that expects the bare text fails if the tool
    // adds a reason behind a colon, and the other way round.
    char const* const address = "invalid IPv4 address";
    char const* const subnet = "invalid subnet";
    char const* const router = "invalid router IPv4 address";
    char const* const outside = "invalid router IPv4 address: outside the subnet of the address";
    char const* const own = "invalid router IPv4 address: the address itself";
    Case const cases[] = {
        {setip("10.0.0.5x", "24", "10.0.0.1"), address},
        {setip("1.2.3.4.5", "24", "1.2.3.1"), address},
        {setip("-0.0.0.1", "24", "10.0.0.1"), address},
        {setip(" 10.0.0.5", "24", "10.0.0.1"), address},
        {setip("10.0.0.5 ", "24", "10.0.0.1"), address},
        {setip("010.0.0.8", "24", "10.0.0.1"), address},
        {setip("10.0.0.+5", "24", "10.0.0.1"), address},
        {setip("10..0.5", "24", "10.0.0.1"), address},
        {setip("10.0.0.5", "4294967320", "10.0.0.1"), subnet},
        {setip("10.0.0.5", "24.9", "10.0.0.1"), subnet},
        {setip("10.0.0.5", "24abc", "10.0.0.1"), subnet},
        {setip("10.0.0.5", " 24", "10.0.0.1"), subnet},
        {setip("10.0.0.5", "-24", "10.0.0.1"), subnet},
        {setip("10.0.0.5", "24", "10.0.0.1 8.8.8.8"), router},
        {setip("10.0.0.5", "24", "10.0.0.01"), router},
        {setip("10.0.0.5", "24", "10.0.1.1"), outside},
        {setip("10.0.0.5", "24", "10.0.0.5"), own},
        {setinfra("10.0.0.5 nohook wpa_supplicant", "-"), address},
        {setinfra("10.0.0.5x/24", "-"), address},
        {setinfra("10.0.0.5/24 ", "-"), subnet},
        {setinfra("-", "10.0.0.1 8.8.8.8"), router},
        {setinfra("-", "1.2.3.4.5"), router},
        {setinfra("10.0.0.5/24", "10.0.1.1"), outside},
        {setinfra("10.0.0.5", "11.0.0.1"), outside},
        {setinfra("192.168.1.5", "192.168.2.1"), outside},
        {setinfra("10.0.0.5/24", "10.0.0.5"), own},
        {setap("foo.1"), address},
        {setap("192.168.4"), address},
        {setap("192.168.4.1x"), address},
        {setap("192.168.4.1/99"), subnet},
        {setap("192.168.4.1/28"), subnet},
        {setap("192.168.4.1/24/8"), subnet},
        // Addresses that name no host, and prefix lengths written with a zero
        // in front (as an address's numbers may not be).
        {setip("10.0.0.255", "24", "10.0.0.1"), "invalid IPv4 address: the broadcast address of its subnet"},
        {setip("10.0.0.0", "24", "10.0.0.1"), "invalid IPv4 address: the network address of its subnet"},
        {setip("10.0.3.255", "22", "10.0.0.1"), "invalid IPv4 address: the broadcast address of its subnet"},
        {setip("10.0.0.5", "24", "10.0.0.255"), "invalid router IPv4 address: the broadcast address of its subnet"},
        {setip("10.0.0.5", "24", "10.0.0.0"), "invalid router IPv4 address: the network address of its subnet"},
        {setip("127.0.0.5", "24", "127.0.0.1"), "invalid IPv4 address: a loopback address"},
        {setip("224.0.0.5", "24", "224.0.0.1"), "invalid IPv4 address: a multicast address"},
        {setip("239.1.2.3", "8", "239.0.0.1"), "invalid IPv4 address: a multicast address"},
        {setip("240.0.0.5", "24", "240.0.0.1"), "invalid IPv4 address: a reserved address (240.0.0.0/4)"},
        {setip("0.0.0.5", "24", "0.0.0.1"), "invalid IPv4 address: in 0.0.0.0/8, which names no host"},
        {setip("10.0.0.5", "08", "10.0.0.1"), subnet},
        {setip("10.0.0.5", "024", "10.0.0.1"), subnet},
        {setinfra("192.168.1.255", "-"), "invalid IPv4 address: the broadcast address of its subnet"},
        {setinfra("10.1.255.255/16", "10.1.0.1"), "invalid IPv4 address: the broadcast address of its subnet"},
        {setinfra("10.1.0.0/16", "10.1.0.1"), "invalid IPv4 address: the network address of its subnet"},
        {setinfra("10.1.0.5/16", "10.1.255.255"), "invalid router IPv4 address: the broadcast address of its subnet"},
        {setinfra("127.0.0.1", "-"), "invalid IPv4 address: a loopback address"},
        {setinfra("-", "127.0.0.1"), "invalid router IPv4 address: a loopback address"},
        {setinfra("-", "224.0.0.1"), "invalid router IPv4 address: a multicast address"},
        {setinfra("-", "0.1.2.3"), "invalid router IPv4 address: in 0.0.0.0/8, which names no host"},
        {setinfra("250.0.0.1/8", "-"), "invalid IPv4 address: a reserved address (240.0.0.0/4)"},
        {setinfra("10.0.0.5/08", "-"), subnet},
        {setap("127.0.0.1"), "invalid IPv4 address: a loopback address"},
        {setap("192.168.4.255"), "invalid IPv4 address: the broadcast address of its subnet"},
        {setap("10.0.4.255"), "invalid IPv4 address: the broadcast address of its subnet"},
        {setap("10.0.255.255/16"), "invalid IPv4 address: the broadcast address of its subnet"},
        {setap("224.0.0.1"), "invalid IPv4 address: a multicast address"},
        {setap("0.0.4.1"), "invalid IPv4 address: in 0.0.0.0/8, which names no host"},
        {setap("192.168.4.1/024"), subnet},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(Trace(c.arguments));
        StubbedRoot stubs;
        LayBase(stubs);
        WriteFile(stubs.Root() / "etc/hostapd/hostapd.conf", "ssid=Old\n");
        // Taken after the last write of the set-up and before the run, so that any difference
        // comes from the tool.
        auto const before = Snapshot(stubs.Root());
        ToolResult const result = stubs.Run(Tool::TestRoot, c.arguments);
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.err, std::string("Error: ") + c.error + "\n");
        EXPECT_EQ(result.out, "");
        // The empty log shows that the check comes before the first call of a stubbed program.
        // With the snapshot below it covers both kinds of side effect, commands and files.
        EXPECT_EQ(stubs.Log(), "");
        EXPECT_EQ(Snapshot(stubs.Root()), before);
    }
}

TEST(OskenetProcessReachable, AddressesThatHoldAreWrittenAsTyped) {
    struct Case {
        std::vector<std::string> arguments;
        char const* section; // the section of dhcpcd.conf after the run
    };
    Case const cases[] = {
        {{"ethernet", "setip", "eth0", "10.0.0.5", "24", "10.0.0.1"},
         "interface eth0\nstatic ip_address=10.0.0.5/24\nstatic routers=10.0.0.1\n"},
        {{"ethernet", "setip", "eth0", "10.1.2.3", "8", "10.255.255.254"},
         "interface eth0\nstatic ip_address=10.1.2.3/8\nstatic routers=10.255.255.254\n"},
        {{"ethernet", "setip", "eth0", "172.16.0.9", "30", "172.16.0.10"},
         "interface eth0\nstatic ip_address=172.16.0.9/30\nstatic routers=172.16.0.10\n"},
        {{"wifi", "setinfra", "net", "password1", "10.0.0.5", "10.20.0.1"},
         "interface wlan0\n     metric 200\n     static ip_address=10.0.0.5\n     static routers=10.20.0.1\n"},
        {{"wifi", "setinfra", "net", "password1", "192.168.1.5/16", "192.168.2.1"},
         "interface wlan0\n     metric 200\n     static ip_address=192.168.1.5/16\n     static routers=192.168.2.1\n"},
        {{"wifi", "setap", "AP", "password1", "10.0.0.1/16"}, "interface wlan0\n     static ip_address=10.0.0.1/16\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(Trace(c.arguments));
        StubbedRoot stubs;
        LayBase(stubs);
        WriteFile(stubs.Root() / "etc/hostapd/hostapd.conf", "ssid=Old\n");
        ToolResult const result = stubs.Run(Tool::TestRoot, c.arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        std::string const dhcpcd = ReadFile(stubs.Root() / "etc/dhcpcd.conf");
        // Takes everything from the first "interface " to the end of the file, so the section must
        // be the last one and nothing may follow it. If the file has no such text, substr throws
        // and the test fails.
        EXPECT_EQ(dhcpcd.substr(dhcpcd.find("interface ")), c.section);
    }
}

TEST(OskenetProcessReachable, SetinfraWhoseKeyStepFailsTouchesNoServiceAndNoFile) {
    StubbedRoot stubs;
    LayBase(stubs);
    // An access point is running and the hardware is switched off for the
    // next boot: the failed command must leave both as they are.
    WriteFile(stubs.Root() / "boot/config.txt", "dtparam=audio=on\ndtoverlay=disable-wifi\n");
    WriteFile(stubs.Root() / "etc/hostapd/hostapd.conf", "interface=wlan0\nssid=Robot AP\n");
    // Takes the place of the real program for this test. The tool has to go by the exit status, as
    // the complaint is ordinary text on standard output.
    stubs.Stub("wpa_passphrase", "echo 'Passphrase must be 8..63 characters'\nexit 1\n");
    auto const before = Snapshot(stubs.Root());
    ToolResult const result = stubs.Run(Tool::TestRoot, {"wifi", "setinfra", "Net", "password1"});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, "Error: wpa_passphrase child process failed with status 1\n");
    EXPECT_EQ(result.out, "");
    // One line in the log means that the key is derived before any service is touched. The
    // passphrase is not among the logged arguments.
    EXPECT_EQ(stubs.Log(), "wpa_passphrase [Net]\n");
    EXPECT_EQ(Snapshot(stubs.Root()), before);
}

TEST(OskenetProcessReachable, SetapWithoutHostapdsFolderChangesNothingAndSaysWhy) {
    StubbedRoot stubs;
    LayBase(stubs);
    // A client set-up: a network, the wlan0 metric, the hardware on.
    WriteFile(stubs.Root() / "etc/wpa_supplicant/wpa_supplicant.conf",
              "ctrl_interface=DIR=/var/run/wpa_supplicant GROUP=netdev\nnetwork={\n\tssid=\"Shop Floor\"\n"
              "\tpsk=00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n}\n");
    WriteFile(stubs.Root() / "etc/dhcpcd.conf", "hostname\ninterface wlan0\n     metric 200\n");
    WriteFile(stubs.Root() / "boot/config.txt", "dtparam=audio=on\n#dtoverlay=disable-wifi\n");
    // Opening a file for writing creates the file but not its folder, so the open fails with the
    // system's "No such file or directory". The tool must find this out before it removes the
    // client's network, its metric or the hardware setting.
    fs::remove_all(stubs.Root() / "etc/hostapd");
    auto const before = Snapshot(stubs.Root());
    ToolResult const result = stubs.Run(Tool::TestRoot, {"wifi", "setap", "Robot AP", "password1", "192.168.4.1"});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, "Error: Could not configure access point, unable to open hostapd.conf for writing: No such "
                          "file or directory\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(stubs.Log(), "");
    EXPECT_EQ(Snapshot(stubs.Root()), before);
    EXPECT_FALSE(fs::exists(stubs.Root() / "etc/hostapd"));
}

TEST(OskenetProcessReachable, TheHardwareSwitchStandsOutsideEveryConditionalSection) {
    struct Case {
        char const* before;
        char const* after;
    };
    // In config.txt a line in brackets limits what follows until the next such line, and [all]
    // lifts the limit. The tool adds [all] only if another section is open at the end; "[all] \r"
    // already counts as one. A single newline goes in front of the addition: it ends an unfinished
    // last line, as after arm_boost=1 in the second row, or else makes an empty line.
    Case const cases[] = {
        {"dtparam=audio=on\n[pi4]\ndtoverlay=vc4-kms-v3d\n",
         "dtparam=audio=on\n[pi4]\ndtoverlay=vc4-kms-v3d\n\n[all]\ndtoverlay=disable-wifi\n"},
        {"[pi4]\narm_boost=1", "[pi4]\narm_boost=1\n[all]\ndtoverlay=disable-wifi\n"},
        {"[cm4]\notg_mode=1\n[none]\n# off\n", "[cm4]\notg_mode=1\n[none]\n# off\n\n[all]\ndtoverlay=disable-wifi\n"},
        {"[pi4]\narm_boost=1\n[all]\ngpu_mem=64\n",
         "[pi4]\narm_boost=1\n[all]\ngpu_mem=64\n\ndtoverlay=disable-wifi\n"},
        {"[pi4]\narm_boost=1\n[all] \r\ngpu_mem=64\r\n",
         "[pi4]\narm_boost=1\n[all] \r\ngpu_mem=64\r\n\ndtoverlay=disable-wifi\n"},
        {"gpu_mem=64\n", "gpu_mem=64\n\ndtoverlay=disable-wifi\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.before);
        StubbedRoot stubs;
        LayBase(stubs);
        WriteFile(stubs.Root() / "boot/config.txt", c.before);
        ToolResult const result = stubs.Run(Tool::TestRoot, {"wifi", "disable"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(ReadFile(stubs.Root() / "boot/config.txt"), c.after);
    }
}

TEST(OskenetProcessReachable, ASectionHeaderWithATrailingBlankOrACarriageReturnIsTheDevicesSection) {
    struct Case {
        std::vector<std::string> arguments;
        char const* before;
        char const* after;
    };
    // The header stays byte for byte as it was, and new lines go directly below it. They end in a
    // plain newline even in a CRLF file. setap drops the client's metric and setinfra drops the
    // static address. The section of eth0.1 belongs to another device, so its routers line stays
    // although the name begins with eth0.
    Case const cases[] = {
        {{"wifi", "setap", "AP", "password1", "192.168.4.1"},
         "hostname\ninterface wlan0 \n     metric 200\n     static ip_address=192.168.1.50/24\nnohook x\n",
         "hostname\ninterface wlan0 \n     static ip_address=192.168.4.1/24\nnohook x\n"},
        {{"ethernet", "setip", "eth0", "192.168.0.10", "24", "192.168.0.1"},
         "hostname\r\ninterface eth0\r\nstatic ip_address=10.0.0.2/8\r\nstatic routers=10.0.0.1\r\n",
         "hostname\r\ninterface eth0\r\nstatic ip_address=192.168.0.10/24\nstatic routers=192.168.0.1\n"},
        {{"ethernet", "setip", "eth0", "192.168.0.10", "24", "192.168.0.1"},
         "interface eth0\t \r\n\tstatic ip_address=10.0.0.2/8\ninterface eth0.1\nstatic routers=10.1.0.1\n",
         "interface eth0\t \r\nstatic ip_address=192.168.0.10/24\nstatic routers=192.168.0.1\ninterface eth0.1\n"
         "static routers=10.1.0.1\n"},
        // Indented and tab-separated headers are headers as dhcpcd reads them.
        {{"wifi", "setap", "AP", "password1", "192.168.4.1"},
         "hostname\n  interface wlan0\n     metric 200\ninterface eth0\nstatic routers=10.0.0.1\n",
         "hostname\n  interface wlan0\n     static ip_address=192.168.4.1/24\ninterface eth0\nstatic "
         "routers=10.0.0.1\n"},
        {{"wifi", "setinfra", "Net", "password1"},
         "hostname\ninterface\twlan0\n     static ip_address=192.168.4.1/24\n",
         "hostname\ninterface\twlan0\n     metric 200\n"},
        // An Ethernet address for wlan0 keeps the client's metric.
        {{"ethernet", "setip", "wlan0", "192.168.1.50", "24", "192.168.1.1"},
         "hostname\ninterface wlan0\n     metric 200\n",
         "hostname\ninterface wlan0\nstatic ip_address=192.168.1.50/24\nstatic routers=192.168.1.1\n     metric 200\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(Trace(c.arguments));
        StubbedRoot stubs;
        LayBase(stubs);
        WriteFile(stubs.Root() / "etc/hostapd/hostapd.conf", "ssid=Old\n");
        WriteFile(stubs.Root() / "etc/dhcpcd.conf", c.before);
        ToolResult const result = stubs.Run(Tool::TestRoot, c.arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(ReadFile(stubs.Root() / "etc/dhcpcd.conf"), c.after);
    }
}

TEST(OskenetProcessReachable, TheFilesWithKeysAreReadableByTheirOwnerOnly) {
    for (std::vector<std::string> const& arguments :
         std::vector<std::vector<std::string>>{{"wifi", "setinfra", "Net", "password1"},
                                               {"wifi", "setap", "AP", "password1", "192.168.4.1"},
                                               {"wifi", "disable"}}) {
        SCOPED_TRACE(Trace(arguments));
        StubbedRoot stubs;
        LayBase(stubs);
        // The file has to exist before its mode can be set. The modes start out wide, so the 0600
        // expected below can only come from the run.
        WriteFile(stubs.Root() / "etc/hostapd/hostapd.conf", "ssid=Old\nwpa_passphrase=oldsecret\n");
        ::chmod((stubs.Root() / "etc/hostapd/hostapd.conf").c_str(), 0644);
        ::chmod((stubs.Root() / "etc/wpa_supplicant/wpa_supplicant.conf").c_str(), 0644);
        ::chmod((stubs.Root() / "etc/dhcpcd.conf").c_str(), 0664);
        ToolResult const result = stubs.Run(Tool::TestRoot, arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        // Expected after all three commands, also after setap and disable, which set up no client
        // network.
        EXPECT_EQ(ModeOf(stubs.Root() / "etc/wpa_supplicant/wpa_supplicant.conf"), 0600u);
        // The file without keys keeps its mode. The group's write bit is the telling part: a new
        // file made under the common umask of 022 would lose it.
        EXPECT_EQ(ModeOf(stubs.Root() / "etc/dhcpcd.conf"), 0664u);
        if (arguments[1] == "setap") {
            EXPECT_EQ(ModeOf(stubs.Root() / "etc/hostapd/hostapd.conf"), 0600u);
        }
    }
}

// Both runs of a pair give the same command on the same root, so the expected result does not
// depend on which one finishes last. Many pairs raise the chance that the two really overlap.
TEST(OskenetProcessReachable, TwoRunsAtOnceBothSucceedAndLeaveWholeFiles) {
    StubbedRoot stubs;
    LayBase(stubs);
    int const pairs = 40;
    int failures = 0;
    std::string firstFailure;
    for (int i = 0; i < pairs; ++i) {
        ToolResult a;
        ToolResult b;
        // The lambda holds references to this iteration's variables, and the two threads write to
        // different results, so neither needs a lock.
        std::thread other([&] {
            b = stubs.Attempt(Tool::TestRoot, {"wifi", "setinfra", "Hall 4", "password1"}, true, "b");
        });
        a = stubs.Attempt(Tool::TestRoot, {"wifi", "setinfra", "Hall 4", "password1"}, true, "a");
        // Must come before the checks: b may not be read while the thread still writes it, and an
        // ASSERT that left the test with the thread unjoined would end the whole program.
        other.join();
        for (ToolResult const* r : {&a, &b}) {
            ASSERT_TRUE(r->ran) << r->refusal;
            if (r->status != 0) {
                // Failures are counted rather than asserted, so all pairs run and the message
                // gives the total together with the first error text.
                ++failures;
                if (firstFailure.empty()) {
                    firstFailure = r->err;
                }
            }
        }
    }
    EXPECT_EQ(failures, 0) << firstFailure;
    std::string const wpa = ReadFile(stubs.Root() / "etc/wpa_supplicant/wpa_supplicant.conf");
    // After 80 runs the file must hold exactly one block, with the fixture's global lines whole
    // and not repeated.
    EXPECT_EQ(wpa, "ctrl_interface=DIR=/var/run/wpa_supplicant GROUP=netdev\nupdate_config=1\ncountry=DE\n"
                   "network={\n\tssid=\"Hall 4\"\n" +
                       KeyLine("Hall 4", "password1") + "\n}\n\n");
    for (auto const& [path, content] : Snapshot(stubs.Root())) {
        EXPECT_EQ(path.find("_tmp"), std::string::npos) << path << " left behind";
    }
}

TEST(OskenetProcessReachable, AUnitTheToolCannotGiveExactlyOneStartLineIsRefusedBeforeAnyChange) {
    std::string const head = "[Unit]\nDescription=WPA supplicant\n\n[Service]\nType=dbus\n";
    std::string const start = "ExecStart=/sbin/wpa_supplicant -u -s -O /run/wpa_supplicant\n";
    std::string const tail = "\n[Install]\nWantedBy=multi-user.target\n";
    struct Case {
        char const* name;
        std::string unit;
        char const* fault;
    };
    // What counts as a start line: an empty "ExecStart=" does, and so does "ExecStart = " with
    // blanks around the sign, but a commented line does not. A backslash at the end of the line is
    // refused too, as replacing that one line would leave its second half behind.
    Case const cases[] = {
        {"empty", "", "it holds no ExecStart= line, exactly one is needed"},
        {"only a commented start line", head + "#" + start + tail,
         "it holds no ExecStart= line, exactly one is needed"},
        {"a reset line before the start line", head + "ExecStart=\n" + start + tail,
         "it holds 2 ExecStart= lines (a reset line \"ExecStart=\" counts), exactly one is needed"},
        {"two start lines", head + start + "ExecStart = /bin/true\n" + tail,
         "it holds 2 ExecStart= lines (a reset line \"ExecStart=\" counts), exactly one is needed"},
        {"a continued start line",
         head + "ExecStart=/sbin/wpa_supplicant -u -s \\\n    -O /run/wpa_supplicant\n" + tail,
         "its ExecStart= line continues on the next line"},
    };
    for (std::vector<std::string> const& arguments :
         std::vector<std::vector<std::string>>{{"wifi", "setinfra", "Net", "password1"},
                                               {"wifi", "setap", "AP", "password1", "192.168.4.1"},
                                               {"wifi", "disable"}}) {
        for (Case const& c : cases) {
            SCOPED_TRACE(Trace(arguments) + " " + c.name);
            StubbedRoot stubs;
            LayBase(stubs);
            WriteFile(stubs.Root() / "boot/config.txt", "dtparam=audio=on\ndtoverlay=disable-wifi\n");
            WriteFile(stubs.Root() / "lib/systemd/system/wpa_supplicant.service", c.unit);
            auto const before = Snapshot(stubs.Root());
            ToolResult const result = stubs.Run(Tool::TestRoot, arguments);
            EXPECT_EQ(result.status, 255);
            std::string err = result.err;
            // With setinfra the key step has already run, and the prompt of wpa_passphrase ends up
            // in the error output. For the other two commands there is nothing to remove.
            ReplaceAll(err, "# reading passphrase from stdin\n", "");
            EXPECT_EQ(err, "Error: Could not patch @ROOT@/lib/systemd/system/wpa_supplicant.service: " +
                               std::string(c.fault) + "\n");
            EXPECT_EQ(result.out, "");
            // setinfra derives its key before it looks at the unit, which changes nothing on disk.
            // setap and disable must fail without having called a program.
            EXPECT_EQ(stubs.Log(), arguments[1] == "setinfra" ? "wpa_passphrase [Net]\n" : "");
            EXPECT_EQ(Snapshot(stubs.Root()), before);
        }
    }
}

TEST(OskenetProcessReachable, AConfigurationFileThatIsASymbolicLinkIsWrittenThroughTheLink) {
    struct Case {
        std::vector<std::string> arguments;
        char const* file;
        char const* expected; // a line of the target after the run
    };
    Case const cases[] = {
        {{"ethernet", "setip", "eth0", "192.168.0.10", "24", "192.168.0.1"},
         "etc/dhcpcd.conf",
         "static ip_address=192.168.0.10/24\n"},
        {{"wifi", "setinfra", "Net", "password1"}, "etc/wpa_supplicant/wpa_supplicant.conf", "\tssid=\"Net\"\n"},
        {{"wifi", "setap", "AP", "password1", "192.168.4.1"}, "etc/hostapd/hostapd.conf", "ssid=AP\n"},
        {{"wifi", "setap", "AP", "password1", "192.168.4.1"}, "etc/dnsmasq.conf", "dhcp-range=192.168.4.150"},
    };
    for (Case const& c : cases) {
        for (bool const relative : {true, false}) {
            SCOPED_TRACE(Trace(c.arguments) + c.file + (relative ? " relative" : " absolute"));
            StubbedRoot stubs;
            LayBase(stubs);
            fs::path const link = stubs.Root() / c.file;
            fs::path const target = stubs.Root() / "data" / fs::path(c.file).filename();
            // The target takes over the present content while the link's path is still a plain
            // file, so this has to come before the removal. The fallback text serves a file that
            // the fixture does not have.
            WriteFile(target, fs::exists(link) ? ReadFile(link) : "ssid=Old\n");
            fs::remove(link);
            // A relative link is resolved from the folder that holds it, hence the second argument
            // of relative: etc/dhcpcd.conf points to ../data/dhcpcd.conf, and a file one folder
            // deeper to ../../data.
            fs::create_symlink(relative ? fs::relative(target, link.parent_path()) : target, link);
            ToolResult const result = stubs.Run(Tool::TestRoot, c.arguments);
            EXPECT_EQ(result.status, 0) << result.err;
            // Renaming a finished temporary file onto the link's own path would replace the link
            // with a plain file and leave the target old. This check and the next one catch the
            // two halves of that.
            EXPECT_TRUE(fs::is_symlink(link));
            EXPECT_NE(ReadFile(target).find(c.expected), std::string::npos) << ReadFile(target);
            // Both folders are searched, as a temporary file could be made beside the link or
            // beside its target.
            EXPECT_EQ(Temporaries(link.parent_path()), std::vector<std::string>{});
            EXPECT_EQ(Temporaries(target.parent_path()), std::vector<std::string>{});
        }
    }
}

TEST(OskenetProcessReachable, TheStatusReadsCrlfFilesAndIndentedSectionHeaders) {
    struct Case {
        char const* name;
        char const* wpa;
        char const* dhcpcd;
        char const* hostapd;
        char const* status;
    };
    // No carriage return may reach the printed line, neither from the SSID nor from the address. A
    // section without a static address leaves out the IP part altogether, as the second row shows.
    Case const cases[] = {
        {"client, CRLF", "ctrl_interface=x\r\nnetwork={\r\n\tssid=\"Home\"\r\n\tpsk=0011\r\n}\r\n",
         "hostname\r\ninterface wlan0\r\n     metric 200\r\n     static ip_address=10.0.0.5/24\r\n", "",
         "Infrastructure, SSID=Home, IP=10.0.0.5/24\n"},
        {"client, tab-separated header", "network={\n\tssid=\"Home\"\n}\n", "  interface\twlan0\n\tmetric 200\n", "",
         "Infrastructure, SSID=Home\n"},
        {"access point, CRLF", "ctrl_interface=x\r\n", "interface wlan0\r\n     static ip_address=192.168.4.1/24\r\n",
         "interface=wlan0\r\nssid=Robot AP\r\n", "AccessPoint, SSID=Robot AP, IP=192.168.4.1/24\n"},
        {"access point, indented header", "", "\tinterface wlan0\n     static ip_address=192.168.4.1/24\n",
         "ssid=Robot AP\n", "AccessPoint, SSID=Robot AP, IP=192.168.4.1/24\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        StubbedRoot stubs;
        LayBase(stubs);
        stubs.Can("iwconfig wlan0", "wlan0     IEEE 802.11  ESSID:off/any\n");
        WriteFile(stubs.Root() / "etc/wpa_supplicant/wpa_supplicant.conf", c.wpa);
        WriteFile(stubs.Root() / "etc/dhcpcd.conf", c.dhcpcd);
        WriteFile(stubs.Root() / "etc/hostapd/hostapd.conf", c.hostapd);
        // The access point rows also need the hostapd service to report itself as enabled. The
        // client rows get no such answer and are told by the network block in their supplicant
        // file.
        if (std::string(c.status).rfind("AccessPoint", 0) == 0) {
            stubs.Can("service hostapd status", "   Loaded: loaded (/lib/systemd/system/hostapd.service; enabled)\n");
        }
        EXPECT_EQ(stubs.Run(Tool::TestRoot, {"wifi", "status"}).out, c.status);
    }
}

} // namespace
} // namespace Oskenet::Test
