// The line editors, the checks of addresses and arguments and the readers
// of program output of the network tool.
#include "NetconfigTestSupport.h"

#include "tools/netconfig/IP.h"
#include "tools/netconfig/Validation.h"
#include "tools/netconfig/WiFi.h"

#include <stdexcept>

namespace Oskenet::Test {
namespace {

// Feeds text and numbers straight to the tool's editors, checks and readers and compares what
// comes back, without a tree or a runner. Lines cuts a text at its line breaks for the editors
// that work on lists of lines, and Files::JoinLines makes one text of the result. Refusals arrive
// as std::runtime_error, which ErrorOf turns into a string, so accepted and refused inputs can
// share a table.
std::vector<std::string> Lines(std::string const& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// Returns the message of a std::runtime_error thrown by call, or "no error" when it returns
// normally; a value that call returns is dropped. An exception of another type passes through and
// fails the test.
template <typename Call>
std::string ErrorOf(Call call) {
    try {
        call();
    } catch (std::runtime_error const& e) {
        return e.what();
    }
    return "no error";
}

TEST(OskenetEditors, DhcpcdSectionsAreEditedBelowTheirHeader) {
    struct Case {
        char const* name;
        char const* device;
        std::vector<std::string> lines;
        char const* before;
        char const* after;
    };
    std::vector<std::string> const eth = {"static ip_address=192.168.0.10/24", "static routers=192.168.0.1"};
    // New lines go directly below the first header of the device. The ip_address, routers and
    // metric lines are managed, also when indented: in the second case three lines go while "#
    // fixed" and "noipv6" stay. A header must match the whole name, so eth0.100 is not eth0, and a
    // commented one does not count. A missing section is added at the end, even for an empty list,
    // as the last case shows.
    Case const cases[] = {
        {"new section after trailing empty lines are removed", "eth0", eth, "hostname\nclientid\n\n\n",
         "hostname\nclientid\ninterface eth0\nstatic ip_address=192.168.0.10/24\nstatic routers=192.168.0.1\n"},
        {"old managed lines go, comments and options stay below the new lines", "eth0", eth,
         "interface eth0\n# fixed\nstatic ip_address=10.0.0.2/8\n     static routers=10.0.0.1\n\tmetric 300\n"
         "noipv6\n",
         "interface eth0\nstatic ip_address=192.168.0.10/24\nstatic routers=192.168.0.1\n# fixed\nnoipv6\n"},
        {"a commented header opens no section", "eth0", eth, "#interface eth0\n#static ip_address=1.2.3.4/8\n",
         "#interface eth0\n#static ip_address=1.2.3.4/8\ninterface eth0\nstatic ip_address=192.168.0.10/24\n"
         "static routers=192.168.0.1\n"},
        {"a longer device name and other sections stay", "eth0", eth,
         "interface eth0.100\nstatic ip_address=10.1.0.2/16\ninterface eth0\nstatic routers=1.1.1.1\n"
         "interface wlan0\nstatic ip_address=192.168.4.1/24\n",
         "interface eth0.100\nstatic ip_address=10.1.0.2/16\ninterface eth0\nstatic ip_address=192.168.0.10/24\n"
         "static routers=192.168.0.1\ninterface wlan0\nstatic ip_address=192.168.4.1/24\n"},
        {"every section of the device loses its managed lines; the first gets the new lines",
         "wlan0",
         {"     metric 200"},
         "interface wlan0\nstatic ip_address=1.1.1.1/24\ninterface eth0\ninterface wlan0\nmetric 100\nnohook x\n",
         "interface wlan0\n     metric 200\ninterface eth0\ninterface wlan0\nnohook x\n"},
        {"an empty list only removes",
         "wlan0",
         {},
         "interface wlan0\n     metric 200\n     static routers=1.2.3.4\n",
         "interface wlan0\n"},
        {"lines before any section stay",
         "wlan0",
         {},
         "static ip_address=9.9.9.9/8\n",
         "static ip_address=9.9.9.9/8\ninterface wlan0\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Files::JoinLines(IP::EditDhcpcdLines(Lines(c.before), c.device, c.lines)), c.after);
    }
}

TEST(OskenetEditors, EthernetAddressDataIsCheckedInOrder) {
    struct Case {
        char const* address;
        int prefix;
        char const* router;
        char const* error; // nullptr: accepted
    };
    Case const cases[] = {
        {"192.168.0.10", 24, "192.168.0.1", nullptr},
        {"192.168.0.10", 8, "192.168.0.1", nullptr},
        {"192.168.0.10", 30, "192.168.0.9", nullptr},
        {"192.168.0.10", 7, "192.168.0.1", "invalid subnet"},
        {"192.168.0.10", 31, "192.168.0.1", "invalid subnet"},
        {"0.0.0.0", 24, "192.168.0.1", "invalid IPv4 address"},
        {"192.168.0.10/24", 24, "192.168.0.1", "invalid IPv4 address"},
        {"192.168.0", 24, "192.168.0.1", "invalid IPv4 address"},
        {"192.168.0.256", 24, "192.168.0.1", "invalid IPv4 address"},
        {"0.0.0.0", 7, "255.255.255.255", "invalid IPv4 address"},
        {"192.168.0.10", 24, "255.255.255.255", "invalid router IPv4 address"},
        {"192.168.0.10", 24, "192.168.0.1/24", "invalid router IPv4 address"},
        {"192.168.0.10\ninterface x", 24, "192.168.0.1", "invalid IPv4 address"},
        {"192.168.0.10", 24, "192.168.0.1\rmetric", "invalid router IPv4 address"},
        {"192.168.0.10", 30, "192.168.0.1", "invalid router IPv4 address: outside the subnet of the address"},
        {"192.168.0.10", 24, "192.168.0.10", "invalid router IPv4 address: the address itself"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.address);
        std::string const error = ErrorOf([&] { IP::CreateIPConfiguration(c.address, c.prefix, c.router); });
        EXPECT_EQ(error, c.error != nullptr ? c.error : "no error");
    }
    // Only four plain numbers: the address is written as typed, so nothing
    // may stand around them that dhcpcd would read otherwise.
    for (char const* address : {" 010.1.2.3x", "010.1.2.3", "10.1.2.3x", " 10.1.2.3", "10.1.2.3 ", "1.2.3.4.5",
                                "-0.0.0.1", "+10.1.2.3", "10.1.2.0003", "10.1..3"}) {
        SCOPED_TRACE(address);
        // Prefix and router are valid here, so the address alone can cause the refusal. A leading
        // zero is refused too, as some programs read 010 as octal 8.
        EXPECT_EQ(ErrorOf([&] { IP::CreateIPConfiguration(address, 16, "10.1.2.1"); }), "invalid IPv4 address");
    }
    EXPECT_EQ(IP::CreateIPConfiguration("10.1.2.3", 16, "10.1.2.1"),
              (std::vector<std::string>{"static ip_address=10.1.2.3/16", "static routers=10.1.2.1"}));
}

TEST(OskenetEditors, HostAddressRules) {
    EXPECT_FALSE(Validation::IsIPHostAddressValid(0, 0, 0, 0));
    EXPECT_FALSE(Validation::IsIPHostAddressValid(255, 255, 255, 255));
    EXPECT_TRUE(Validation::IsIPHostAddressValid(10, 0, 0, 0));
    EXPECT_TRUE(Validation::IsIPHostAddressValid(0, 0, 0, 1));
    EXPECT_FALSE(Validation::IsIPHostAddressValid(1, 256, 0, 1));
    EXPECT_FALSE(Validation::IsIPAddressValid(1, 2, 3, 256));
    EXPECT_FALSE(Validation::IsIPAddressValid(-1, 2, 3, 4));
    EXPECT_TRUE(Validation::IsIPAddressValid(0, 0, 0, 0));
}

TEST(OskenetEditors, ArgumentChecks) {
    struct Case {
        char const* ssid;
        std::string password;
        char const* error;
    };
    // The rows stand on both sides of each limit: passwords of 7 and 8 and of 63 and 64
    // characters, SSIDs of 32 and 33. Byte 0x7f counts as a control character although it lies
    // above the printable ones.
    Case const cases[] = {
        {"", "password1", "X, SSID is empty"},
        {"Net", "seven77", "X, password is too short"},
        {"Net", "eight888", "no error"},
        {"abcdefghijklmnopqrstuvwxyz012345", std::string(63, 'p'), "no error"},
        {"abcdefghijklmnopqrstuvwxyz0123456", "password1", "X, SSID is too long"},
        {"Net", std::string(64, 'p'), "X, password is too long"},
        {"Net\nnetwork={", "password1", "X, SSID holds a control character"},
        {"Net", "pass\nword1", "X, password holds a control character"},
        {"Net", "pass\x7fword1", "X, password holds a control character"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.ssid);
        EXPECT_EQ(ErrorOf([&] { Validation::CheckNetwork("X", c.ssid, c.password); }), c.error);
    }
    EXPECT_EQ(ErrorOf([] { Validation::CheckDeviceName(""); }), "no device name given");
    // Besides letters and digits a name may hold dot, colon, underscore and hyphen, as VLAN and
    // alias names do.
    EXPECT_EQ(ErrorOf([] { Validation::CheckDeviceName("eth0.100:1_a-b"); }), "no error");
    // These are 16 letters: Linux keeps an interface name in 16 bytes with its closing zero, which
    // leaves 15.
    EXPECT_EQ(ErrorOf([] { Validation::CheckDeviceName("abcdefghijklmnop"); }), "invalid device name");
    EXPECT_EQ(ErrorOf([] { Validation::CheckDeviceName("eth0 x"); }), "invalid device name");
    EXPECT_EQ(ErrorOf([] { Validation::CheckDeviceName("eth0\n"); }), "invalid device name");
    // The prefix may be absent, but a slash must be followed by a number and nothing else, so "/"
    // alone and "/24x" are refused like the 31 that is out of range.
    EXPECT_EQ(ErrorOf([] { Validation::CheckAddressWithPrefix("192.168.1.5"); }), "no error");
    EXPECT_EQ(ErrorOf([] { Validation::CheckAddressWithPrefix("192.168.1.5/30"); }), "no error");
    EXPECT_EQ(ErrorOf([] { Validation::CheckAddressWithPrefix("192.168.1.5/31"); }), "invalid subnet");
    EXPECT_EQ(ErrorOf([] { Validation::CheckAddressWithPrefix("192.168.1.5/24x"); }), "invalid subnet");
    EXPECT_EQ(ErrorOf([] { Validation::CheckAddressWithPrefix("192.168.1.5/"); }), "invalid subnet");
    EXPECT_EQ(ErrorOf([] { Validation::CheckAddressWithPrefix("N/A"); }), "invalid IPv4 address");
}

TEST(OskenetEditors, DhcpRangeOfTheAccessPoint) {
    struct Case {
        char const* address;
        char const* first; // or the error
        char const* last;
    };
    // The range keeps clear of the access point's own address: a last part up to 127 gets 150 to
    // 250, one from 128 on gets 10 to 100. A /16 does not widen it. Reading the last part is
    // lenient, so " 7x" counts as 7, but 0 and 256 are refused. In "1/2.3" the only dot stands
    // behind the slash, and the error is the same as for "-".
    Case const cases[] = {
        {"192.168.4.1", "192.168.4.150", "192.168.4.250"},     {"192.168.4.127", "192.168.4.150", "192.168.4.250"},
        {"192.168.4.128", "192.168.4.10", "192.168.4.100"},    {"192.168.4.200", "192.168.4.10", "192.168.4.100"},
        {"10.0.0.1/16", "10.0.0.150", "10.0.0.250"},           {"192.168.4. 7x", "192.168.4.150", "192.168.4.250"},
        {"192.168.4.0", "Invalid IP address", nullptr},        {"192.168.4.256", "Invalid IP address", nullptr},
        {"192.168.4.", "Failed to parse IP address", nullptr}, {"192.168.4.x", "Failed to parse IP address", nullptr},
        {"-", "Invalid IP address format", nullptr},           {"1/2.3", "Invalid IP address format", nullptr},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.address);
        if (c.last == nullptr) {
            EXPECT_EQ(ErrorOf([&] { WiFi::DhcpRange(c.address); }), c.first);
        } else {
            EXPECT_EQ(WiFi::DhcpRange(c.address), std::make_pair(std::string(c.first), std::string(c.last)));
        }
    }
}

TEST(OskenetEditors, DiskUseFromDfOutput) {
    std::string const header = "Filesystem     1K-blocks    Used Available Use% Mounted on\n";
    struct Case {
        std::string output;
        int use;
    };
    // The digits directly before the percent sign give the use. Fewer than five characters before
    // the sign give -1, as for "9%" and "abcd%"; with five, as in "abcde%", missing digits count
    // as 0. 1000% is refused, being more than a disk can have in use.
    Case const cases[] = {
        {header + "/dev/root       30358348 25000000   4000000  84% /\n", 84},
        {header + "/dev/root       30358348 25500000   3500000  85% /\n", 85},
        {header + "/dev/root       30358348 30358348         0 100% /\n", 100},
        {header + "/dev/root 1 1 1 1000% /\n", -1},
        {header, 0}, // "Use%" alone: no digits before the "%"
        {"", -1},
        {"9%", -1},
        {"abc 50%", 50},
        {"abcde%", 0},
        {"abcd%", -1},
        {"no percent here", -1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(WiFi::DiskUse(c.output), c.use);
    }
}

TEST(OskenetEditors, NetworkBlockWithoutTheCommentLines) {
    std::string const block = "network={\n\tssid=\"My Net\"\n\tpsk=17b2833887334581ad\n}\n";
    // Two lines must go: the notice in front of the block and the indented "#psk=" line, which
    // holds the passphrase in clear text.
    EXPECT_EQ(WiFi::NetworkBlock("# reading passphrase from stdin\nnetwork={\n\tssid=\"My Net\"\n"
                                 "\t#psk=\"secretpass\"\n\tpsk=17b2833887334581ad\n}\n"),
              block);
    // The text must end with exactly one line break after the closing brace and, apart from
    // comment lines, start with "network={". An error message, a missing or second final line
    // break and a blank in front are therefore refused before they can reach wpa_supplicant.conf.
    for (char const* bad : {"", "Passphrase must be 8..63 characters\n", "network={\n\tssid=\"x\"\n}",
                            "network={\n}\n\n", " network={\n}\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ErrorOf([&] { WiFi::NetworkBlock(bad); }), "Unexpected result of wpa_passphrase");
    }
}

TEST(OskenetEditors, WpaSupplicantKeepsOnlyItsGlobalLines) {
    // Everything from "network={" to its closing brace goes, and so do empty lines. Settings are
    // kept wherever they stand: update_config between the two blocks and country behind them stay
    // in their order.
    EXPECT_EQ(Files::JoinLines(WiFi::GlobalLines(Lines("ctrl_interface=DIR=/var/run/wpa_supplicant GROUP=netdev\n\n"
                                                       "network={\n\tssid=\"a\"\n}\nupdate_config=1\n"
                                                       "network={\n\tssid=\"b\"\n\tpsk=1\n}\n\ncountry=DE\n"))),
              "ctrl_interface=DIR=/var/run/wpa_supplicant GROUP=netdev\nupdate_config=1\ncountry=DE\n");
}

} // namespace
} // namespace Oskenet::Test
