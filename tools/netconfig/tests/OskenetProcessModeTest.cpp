// The built test program switching a board between its WiFi modes, with
// stubs of systemctl and service that keep whether hostapd is enabled, as
// the real ones do. Whatever fails or cuts a run off, the board is left in
// its old mode or its new one as a whole: every file it boots from and the
// enabled units are the old set or the new set.
#include "NetconfigTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>

namespace Oskenet::Test {
namespace {

// The common tree that each board of this file starts from, before LayBoard writes the files of
// its mode over it.
fs::path const kBase = fs::path(OSKENET_FIXTURES_DIR) / "base";

// The unit of client mode. The part from "-i wlan0 -c" on is what BootModeOf looks for, so the two
// texts have to agree.
char const* const kClientUnit = "[Unit]\nDescription=WPA supplicant\n\n[Service]\nType=dbus\n"
                                "ExecStart=/sbin/wpa_supplicant -u -s -i wlan0 -c "
                                "/etc/wpa_supplicant/wpa_supplicant.conf\n\n[Install]\nWantedBy=multi-user.target\n";
// The unit of access point mode, in which wpa_supplicant is not tied to wlan0. It differs from the
// client unit only in its ExecStart line.
char const* const kRestoredUnit = "[Unit]\nDescription=WPA supplicant\n\n[Service]\nType=dbus\n"
                                  "ExecStart=/sbin/wpa_supplicant -u -s -O /run/wpa_supplicant\n\n[Install]\n"
                                  "WantedBy=multi-user.target\n";

// The files a board boots its WiFi from.
char const* const kModeFiles[] = {"boot/config.txt",
                                  "etc/dhcpcd.conf",
                                  "etc/dnsmasq.conf",
                                  "etc/hostapd/hostapd.conf",
                                  "etc/wpa_supplicant/wpa_supplicant.conf",
                                  "lib/systemd/system/wpa_supplicant.service"};

// Stubs of systemctl and service that keep hostapd's enabled state in the
// canned folder; each call may wait (the file "delay", in seconds) and the
// call whose key the file "fail" holds fails without an effect. rfkill,
// mount and iwconfig fail in the same way.
void InstallStatefulServices(StubbedRoot const& stubs) {
    // The shared start of the stubs. The order matters: a call first waits, then fails if it is
    // the chosen one, and only then prints its canned answer, so a failing call neither answers
    // nor changes the state. $key is set by the head that Stub puts before this body. The shell
    // drops the final newline of the file "fail", so a key written with a newline still matches.
    std::string const common = "dir=$OSKENET_STUB_DIR\n"
                               "if [ -f \"$dir/delay\" ]; then sleep \"$(cat \"$dir/delay\")\"; fi\n"
                               "if [ -f \"$dir/fail\" ] && [ \"$(cat \"$dir/fail\")\" = \"$key\" ]; then exit 1; fi\n"
                               "if [ -f \"$dir/$key\" ]; then cat \"$dir/$key\"; fi\n";
    // The marker file hostapd.enabled is the whole state: enable creates it and disable removes
    // it. Other calls, such as unmask or daemon-reload, succeed without an effect.
    stubs.Stub("systemctl", common + "case \"$1 $2\" in\n"
                                     "  'enable hostapd') : > \"$dir/hostapd.enabled\" ;;\n"
                                     "  'disable hostapd') /bin/rm -f \"$dir/hostapd.enabled\" ;;\n"
                                     "esac\nexit 0\n");
    // The status line is built from the same marker, so the tool sees here what it did through
    // systemctl. A disabled hostapd gives exit status 3 as well as the word "disabled".
    stubs.Stub("service", common + "if [ \"$1 $2\" = 'hostapd status' ]; then\n"
                                   "  state=disabled; [ -f \"$dir/hostapd.enabled\" ] && state=enabled\n"
                                   "  echo '* hostapd.service - Access point and authentication server'\n"
                                   "  echo \"     Loaded: loaded (/lib/systemd/system/hostapd.service; $state; preset: "
                                   "enabled)\"\n"
                                   "  [ $state = enabled ] || exit 3\n"
                                   "fi\nexit 0\n");
    // These keep no state, so they need only the shared part: wait, fail or answer.
    for (char const* name : {"rfkill", "mount", "iwconfig"}) {
        stubs.Stub(name, common + "exit 0\n");
    }
}

// Sets the same marker that the stubs use, so a test can choose the state before the tool runs.
// Removing a marker that is not there is no error, so disabling twice is fine.
void SetHostapdEnabled(StubbedRoot const& stubs, bool enabled) {
    fs::path const state = stubs.CannedFolder() / "hostapd.enabled";
    if (enabled) {
        WriteFile(state, "");
    } else {
        fs::remove(state);
    }
}

// What the board boots from: the mode files (absent ones as "-", the others
// with their mode after the content) and whether hostapd is enabled.
struct Board {
    // Keyed by the path below the root. An absent file differs from an empty one: the first is
    // "-", an empty file of mode 0644 is a newline and "(mode 420)", since the mode is printed in
    // decimal.
    std::map<std::string, std::string> files;
    bool hostapdEnabled = false;
    // Two boards are equal only if content, file modes and the state of hostapd all agree. A right
    // text with a wrong mode therefore counts as another board.
    bool operator==(Board const& other) const { return files == other.files && hostapdEnabled == other.hostapdEnabled; }
};

// Enters each mode file, also the absent ones, so BootModeOf may use at() on the result without a
// check.
Board ReadBoard(StubbedRoot const& stubs) {
    Board board;
    for (char const* file : kModeFiles) {
        fs::path const path = stubs.Root() / file;
        board.files[file] = fs::exists(path) ? ReadFile(path) + "\n(mode " + std::to_string(ModeOf(path)) + ")" : "-";
    }
    board.hostapdEnabled = fs::exists(stubs.CannedFolder() / "hostapd.enabled");
    return board;
}

bool Has(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

// Standard error without the note the real wpa_passphrase writes.
std::string ErrorsOf(ToolResult const& result) {
    // Dropping the note lets the tests compare the rest of standard error as a whole, whether or
    // not the command called wpa_passphrase.
    std::string text = result.err;
    ReplaceAll(text, "# reading passphrase from stdin\n", "");
    return text;
}

// The mode a board boots into, read from its files and units as the boot
// would: one of the tool's three modes, or what makes it none of them.
std::string BootModeOf(Board const& board) {
    std::string const& boot = board.files.at("boot/config.txt");
    std::string const& wpa = board.files.at("etc/wpa_supplicant/wpa_supplicant.conf");
    std::string const& unit = board.files.at("lib/systemd/system/wpa_supplicant.service");
    std::string const& dhcpcd = board.files.at("etc/dhcpcd.conf");
    std::string const& hostapd = board.files.at("etc/hostapd/hostapd.conf");
    // The text from the first "interface wlan0" to the end of the file, so anything after that
    // block is included. Without the block it is empty and the searches in it fail; the check is
    // needed because substr throws when given npos.
    std::string const wlan = dhcpcd.find("interface wlan0") == std::string::npos
                                 ? std::string()
                                 : dhcpcd.substr(dhcpcd.find("interface wlan0"));
    // The overlay counts only at the start of a line. The line "#dtoverlay=disable-wifi", which
    // LayBoard writes, therefore leaves WiFi on.
    bool const off = boot.rfind("dtoverlay=disable-wifi", 0) == 0 || Has(boot, "\ndtoverlay=disable-wifi");
    bool const network = Has(wpa, "network={");
    bool const clientUnit = Has(unit, "-i wlan0 -c /etc/wpa_supplicant/wpa_supplicant.conf");
    // Decided first, because with WiFi off the other files do not matter. An enabled hostapd still
    // makes the board broken.
    if (off) {
        return board.hostapdEnabled ? "broken: off with hostapd enabled" : "off";
    }
    // Client mode needs all four parts together: the network, the client unit, hostapd disabled
    // and the metric of wlan0.
    if (network && clientUnit && !board.hostapdEnabled && Has(wlan, "metric 200")) {
        return "client";
    }
    // Access point mode requires the opposite of each client part, and in addition a hostapd.conf,
    // a fixed address and a DHCP range. A half-switched board thus fits neither test.
    if (!network && !clientUnit && board.hostapdEnabled && hostapd != "-" && Has(wlan, "static ip_address=") &&
        !Has(wlan, "metric") && Has(board.files.at("etc/dnsmasq.conf"), "dhcp-range=")) {
        return "access point";
    }
    // Names the parts found, so that a failure shows where the switch stopped. A network with the
    // restored unit and hostapd enabled gives "broken: network restored-unit hostapd", followed by
    // what wlan0 holds.
    return std::string("broken:") + (network ? " network" : "") + (clientUnit ? " client-unit" : " restored-unit") +
           (board.hostapdEnabled ? " hostapd" : "") + (Has(wlan, "metric") ? " metric" : "") +
           (Has(wlan, "static ip_address=") ? " address" : "");
}

// A board in client mode (hostapd installed, disabled, no hostapd.conf yet)
// or in access point mode.
enum class Start { Client, AccessPoint };

// Builds a complete board in the given mode: the base tree first, then the stubs, then the files
// that differ. What it writes must satisfy BootModeOf for that mode, which RunWhole checks through
// oldMode.
void LayBoard(StubbedRoot const& stubs, Start start) {
    fs::copy(kBase, stubs.Root(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    InstallStatefulServices(stubs);
    stubs.Can("iwconfig wlan0", "wlan0     IEEE 802.11  ESSID:off/any\n");
    // WiFi is on in both start modes, as the overlay is commented out.
    WriteFile(stubs.Root() / "boot/config.txt", "dtparam=audio=on\n#dtoverlay=disable-wifi\n");
    // Read from the base tree, so the wlan0 block of the chosen mode is appended to the common
    // text and is the last one in the file.
    std::string const dhcpcd = ReadFile(kBase / "etc/dhcpcd.conf");
    if (start == Start::Client) {
        WriteFile(stubs.Root() / "etc/wpa_supplicant/wpa_supplicant.conf",
                  "ctrl_interface=DIR=/var/run/wpa_supplicant GROUP=netdev\nnetwork={\n\tssid=\"Home\"\n"
                  "\tpsk=00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n}\n");
        WriteFile(stubs.Root() / "etc/dhcpcd.conf", dhcpcd + "interface wlan0\n     metric 200\n");
        WriteFile(stubs.Root() / "lib/systemd/system/wpa_supplicant.service", kClientUnit);
        // Client mode needs hostapd disabled; the base tree supplies whatever is not written in
        // this branch.
        SetHostapdEnabled(stubs, false);
    } else {
        WriteFile(stubs.Root() / "etc/dhcpcd.conf", dhcpcd + "interface wlan0\n     static ip_address=10.3.0.1/24\n");
        WriteFile(stubs.Root() / "etc/dnsmasq.conf", "interface=wlan0\ndhcp-range=10.3.0.150,10.3.0.250,24h\n");
        // The mode is set to 0600 right after the write, because the file mode is part of the
        // board that the tests compare.
        WriteFile(stubs.Root() / "etc/hostapd/hostapd.conf",
                  "interface=wlan0\nssid=Old AP\nwpa_passphrase=oldsecret\n");
        ::chmod((stubs.Root() / "etc/hostapd/hostapd.conf").c_str(), 0600);
        WriteFile(stubs.Root() / "lib/systemd/system/wpa_supplicant.service", kRestoredUnit);
        SetHostapdEnabled(stubs, true);
    }
}

// One change of mode as the tests run it. The mode fields hold strings that BootModeOf returns,
// the text fields hold the words the tool uses for the same modes in its messages; the two sets
// must not be mixed.
struct Switch {
    char const* name;
    Start start;
    std::vector<std::string> arguments;
    char const* oldMode; // as ModeOf reads it
    char const* newMode;
    char const* oldText; // as the tool names it
    char const* newText;
};

// The list is built at the first call and lives to the end of the program, so the references that
// the tests take into it stay valid.
std::vector<Switch> const& Switches() {
    static std::vector<Switch> const switches = {
        {"setap from a client",
         Start::Client,
         {"wifi", "setap", "Robot AP", "password1", "192.168.4.1"},
         "client",
         "access point",
         "infrastructure mode",
         "access point mode"},
        {"setinfra from an access point",
         Start::AccessPoint,
         {"wifi", "setinfra", "Hall 4", "password1"},
         "access point",
         "client",
         "access point mode",
         "infrastructure mode"},
        {"disable from an access point",
         Start::AccessPoint,
         {"wifi", "disable"},
         "access point",
         "off",
         "access point mode",
         "WiFi switched off"},
    };
    return switches;
}

// The board after the switch ran to its end, and the keys of the stub calls
// it made ("systemctl enable hostapd").
struct Reference {
    // The only two boards that a failed, killed or disturbed run may leave behind.
    Board before;
    Board after;
    // In the order of the calls. Written to the file "fail", a key makes the matching stub call
    // fail.
    std::vector<std::string> keys;
};

// Runs the switch undisturbed and records both boards. They are later compared with boards of
// other temporary roots, which works only while the mode files hold neither the root's path nor
// anything random. The key that wpa_passphrase derives fits this, since it depends only on the
// SSID and the passphrase.
Reference RunWhole(Switch const& s) {
    StubbedRoot stubs;
    LayBoard(stubs, s.start);
    Reference reference;
    reference.before = ReadBoard(stubs);
    ToolResult const result = stubs.Run(Tool::TestRoot, s.arguments);
    // Expectations are used instead of assertions because a fatal assertion cannot return from a
    // function that returns a value.
    EXPECT_EQ(result.status, 0) << result.err;
    reference.after = ReadBoard(stubs);
    EXPECT_EQ(BootModeOf(reference.before), s.oldMode);
    EXPECT_EQ(BootModeOf(reference.after), s.newMode);
    std::istringstream log(stubs.Log());
    std::string line;
    // Turns each log line into the key the stubs compare: brackets go and a slash becomes an
    // underscore. "service [hostapd] [stop]" becomes "service hostapd stop", and /boot becomes
    // _boot, because a key is also the name of a canned file.
    while (std::getline(log, line)) {
        std::string key;
        for (char const c : line) {
            if (c != '[' && c != ']') {
                key += c == '/' ? '_' : c;
            }
        }
        reference.keys.push_back(key);
    }
    return reference;
}

// Old or new as one set.
void ExpectOldOrNew(Board const& board, Reference const& reference, bool mustBeNew, bool mustBeOld) {
    bool const isOld = board == reference.before;
    bool const isNew = board == reference.after;
    EXPECT_TRUE(isOld || isNew) << "the board boots into: " << BootModeOf(board);
    if (mustBeNew) {
        EXPECT_TRUE(isNew) << "the board boots into: " << BootModeOf(board);
    }
    if (mustBeOld) {
        EXPECT_TRUE(isOld) << "the board boots into: " << BootModeOf(board);
    }
}

// The undisturbed run supplies the list of system calls, and each of them then fails in a run of
// its own. What is expected depends on the step: a failure before the change is settled must leave
// the old board, a later one must leave the new board.
TEST(OskenetProcessMode, EachSystemStepFailingInTurnLeavesTheOldOrTheNewModeAndSaysWhich) {
    for (Switch const& s : Switches()) {
        SCOPED_TRACE(s.name);
        Reference const reference = RunWhole(s);
        // A key that occurs more than once in the log fails at each of its calls, since the stubs
        // compare only the text.
        for (std::string const& key : reference.keys) {
            SCOPED_TRACE(key);
            StubbedRoot stubs;
            LayBoard(stubs, s.start);
            // Written after the board is laid out and before the run, so only the tool's own calls
            // meet the fault.
            WriteFile(stubs.CannedFolder() / "fail", key + "\n");
            ToolResult const result = stubs.Run(Tool::TestRoot, s.arguments);
            Board const board = ReadBoard(stubs);
            std::string const kept =
                std::string(". Every file was put back: the board boots into ") + s.oldText + " as before\n";
            // Whether hostapd starts at boot is part of the mode. If it cannot be enabled, the
            // files already replaced have to go back, and the message has to say so.
            if (key == "systemctl unmask hostapd" || key == "systemctl enable hostapd") {
                EXPECT_EQ(result.status, 255);
                EXPECT_EQ(ErrorsOf(result),
                          "Error: Enabling hostapd failed: systemctl child process failed with status 1" + kept);
                ExpectOldOrNew(board, reference, false, true);
            } else if (key == "systemctl disable hostapd") {
                // The same rule in the other direction: a hostapd that stays enabled does not fit
                // the new files, so the old ones return.
                EXPECT_EQ(result.status, 255);
                EXPECT_EQ(ErrorsOf(result),
                          "Error: Disabling hostapd failed: systemctl child process failed with status 1" + kept);
                ExpectOldOrNew(board, reference, false, true);
            } else if (key == "mount -o remount,rw _dev_mmcblk0p1 _boot") {
                // Here the error says nothing of files put back; the board must simply still be
                // the old one.
                EXPECT_EQ(result.status, 255);
                EXPECT_EQ(ErrorsOf(result), "Error: mount child process failed with status 1\n");
                ExpectOldOrNew(board, reference, false, true);
            } else if (key == "rfkill unblock wlan") {
                // The new mode is complete on disk when the radio cannot be unblocked, so nothing
                // is undone. The command still ends with 255 and tells the user which command
                // remains to be run.
                EXPECT_EQ(result.status, 255);
                EXPECT_TRUE(Has(result.err, std::string("Error: Unblocking WiFi interface failed: rfkill child process "
                                                        "failed with status 1. The configuration was applied: the "
                                                        "board boots into ") +
                                                s.newText +
                                                ", with the radio blocked until \"wifi unblock\" succeeds\n"))
                    << result.err;
                ExpectOldOrNew(board, reference, true, false);
            } else if (key == "service hostapd stop" || key == "systemctl restart hostapd" ||
                       key == "systemctl daemon-reload" || key == "service dhcpcd reload" ||
                       key == "service dnsmasq restart" || key == "service wpa_supplicant restart") {
                // Only the running services: the mode the board boots into is complete.
                EXPECT_EQ(result.status, 0) << result.err;
                EXPECT_TRUE(Has(result.err, "failed: ")) << result.err;
                ExpectOldOrNew(board, reference, true, false);
            } else if (key.rfind("wpa_passphrase ", 0) == 0) {
                // It does not read the file "fail", so the run above went without a fault and
                // there is nothing to expect.
                continue; // the real program, not a stub
            } else {
                // Reached when the tool calls a system program that no branch above covers. The
                // test then fails until someone decides which board that step has to leave.
                ADD_FAILURE() << "a step without an expectation";
            }
        }
    }
}

// chattr +i where the sandbox allows it (root with CAP_LINUX_IMMUTABLE).
class Immutable {
public:
    // The exit status of chattr tells whether the flag was set; its messages are discarded because
    // a refusal is a normal result here. The path is put in single quotes for the shell, so it
    // must not contain one.
    explicit Immutable(fs::path path) : m_path(std::move(path)) {
        m_set = std::system(("chattr +i '" + m_path.string() + "' 2>/dev/null").c_str()) == 0;
    }
    // An immutable file cannot be deleted, so the flag has to go before the temporary folder does.
    // An object of this class is therefore declared after the folder it works in, as locals are
    // destroyed in reverse order.
    ~Immutable() {
        if (m_set) {
            std::system(("chattr -i '" + m_path.string() + "'").c_str());
        }
    }
    // A copy would clear the flag when the first of the two objects ends, while the other still
    // relies on it.
    Immutable(Immutable const&) = delete;
    Immutable& operator=(Immutable const&) = delete;
    bool Set() const { return m_set; }

private:
    fs::path m_path;
    bool m_set = false;
};

TEST(OskenetProcessMode, EachFileMadeUnreplaceableInTurnIsFoundBeforeAnyChange) {
    {
        // Tries the flag on a scratch file first. Where it is not permitted the whole test is
        // skipped, since it could not tell a checked file from an ordinary one.
        Tarvik::Test::TempDir probe;
        WriteFile(probe / "f", "x");
        Immutable const immutable(probe / "f");
        if (!immutable.Set()) {
            GTEST_SKIP() << "chattr +i is not permitted here (needs root with CAP_LINUX_IMMUTABLE)";
        }
    }
    for (Switch const& s : Switches()) {
        SCOPED_TRACE(s.name);
        Reference const reference = RunWhole(s);
        for (char const* file : kModeFiles) {
            // The map holds "-" for a file that is absent before the switch, such as hostapd.conf
            // on a client board.
            if (reference.before.files.at(file) == "-") {
                continue; // a file that does not exist yet cannot be made immutable
            }
            SCOPED_TRACE(file);
            StubbedRoot stubs;
            LayBoard(stubs, s.start);
            // Set only after LayBoard, which has to write these files itself.
            Immutable const immutable(stubs.Root() / file);
            ASSERT_TRUE(immutable.Set());
            ToolResult const result = stubs.Run(Tool::TestRoot, s.arguments);
            Board const board = ReadBoard(stubs);
            // If the undisturbed run leaves this file as it was, the flag must not get in the way:
            // the tool may not refuse a switch because of a file it does not have to replace.
            if (reference.before.files.at(file) == reference.after.files.at(file)) {
                EXPECT_EQ(result.status, 0) << result.err; // the switch does not replace it
                ExpectOldOrNew(board, reference, true, false);
                continue;
            }
            EXPECT_EQ(result.status, 255);
            // The error names the one file in the way. Compared whole, it also shows that no
            // message about files being put back follows, as none was replaced.
            EXPECT_EQ(ErrorsOf(result),
                      "Error: Could not replace @ROOT@/" + std::string(file) + ": the file is immutable\n");
            EXPECT_EQ(result.out, "");
            ExpectOldOrNew(board, reference, false, true);
            // The check has to come before the services are touched as well, so neither program
            // may appear in the log.
            for (std::string const& line : {std::string("systemctl"), std::string("service")}) {
                EXPECT_FALSE(Has(stubs.Log(), line)) << stubs.Log();
            }
        }
    }
}

// A cut-off change: the status reports it, the next run completes it.
void ExpectReportedAndCompleted(StubbedRoot const& stubs, Switch const& s, Reference const& reference) {
    // Takes away what slowed or broke the first run, so the following runs meet ordinary stubs.
    // Removing a file that is not there is no error.
    fs::remove(stubs.CannedFolder() / "delay");
    fs::remove(stubs.CannedFolder() / "fail");
    ToolResult const status = stubs.Run(Tool::TestRoot, {"wifi", "status"});
    EXPECT_TRUE(Has(status.out, std::string(", error: interrupted change to ") + s.newText + "\n")) << status.out;
    // This command is chosen because the board afterwards must equal the new board of the switch.
    // A command such as "wifi disable" would add changes of its own.
    ToolResult const next = stubs.Run(Tool::TestRoot, {"wifi", "unblock"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(Has(next.out, std::string("Completing the interrupted change to ") + s.newText + "...\n")) << next.out;
    // The journal must go once the change is complete, or each later run would take it for an open
    // one.
    EXPECT_FALSE(fs::exists(stubs.Root() / "etc/oskenet.journal"));
    ExpectOldOrNew(ReadBoard(stubs), reference, true, false);
    EXPECT_FALSE(Has(stubs.Run(Tool::TestRoot, {"wifi", "status"}).out, "interrupted"));
}

// A kill at a fixed point: the journal is written, but hostapd has not been switched. The random
// kills further down cover the other moments.
TEST(OskenetProcessMode, ARunKilledWhileHostapdIsSwitchedIsReportedAndCompletedByTheNextRun) {
    for (Switch const& s : Switches()) {
        SCOPED_TRACE(s.name);
        Reference const reference = RunWhole(s);
        StubbedRoot stubs;
        LayBoard(stubs, s.start);
        // The hostapd step kills the tool, as a power cut would.
        stubs.Stub("systemctl", "case \"$1\" in enable|disable) kill -9 $PPID; sleep 1; exit 0 ;; esac\nexit 0\n");
        // The stub above changes no state: the marker of hostapd stays as it was, and the next run
        // has to do that step itself. Its sleep keeps it from returning before the kill has taken
        // effect.
        ToolResult started;
        pid_t const child = stubs.Start(Tool::TestRoot, s.arguments, started);
        ASSERT_GT(child, 0) << started.refusal;
        int signal = 0;
        stubs.Finish(child, "", &signal);
        // Proves that the tool was ended by the kill and did not fail in some other way before it.
        EXPECT_EQ(signal, SIGKILL);
        ASSERT_TRUE(fs::exists(stubs.Root() / "etc/oskenet.journal"));
        // The killing stub has to be replaced before the next run, or it would kill that run too.
        // The marker in the canned folder survives this, so the state of hostapd carries over.
        InstallStatefulServices(stubs);
        ExpectReportedAndCompleted(stubs, s, reference);
    }
}

// A file edited by hand after the run was cut off holds neither what the
// change found nor what it writes: the next run names it and changes
// nothing, until the user has removed the journal.
TEST(OskenetProcessMode, AnInterruptedChangeMeetingAHandEditIsRefusedAndNothingChanges) {
    struct Case {
        char const* name;
        std::vector<char const*> edited; // appended to by hand
        // The files as the error lists them, separated by commas when there are several.
        char const* named;
    };
    Case const cases[] = {
        {"dhcpcd.conf", {"etc/dhcpcd.conf"}, "@ROOT@/etc/dhcpcd.conf"},
        {"dhcpcd.conf and wpa_supplicant.conf",
         {"etc/dhcpcd.conf", "etc/wpa_supplicant/wpa_supplicant.conf"},
         "@ROOT@/etc/dhcpcd.conf, @ROOT@/etc/wpa_supplicant/wpa_supplicant.conf"},
        {"the new hostapd.conf", {"etc/hostapd/hostapd.conf"}, "@ROOT@/etc/hostapd/hostapd.conf"},
    };
    std::map<char const*, char const*> const edits = {
        {"etc/dhcpcd.conf", "interface eth0\nstatic ip_address=192.168.7.77/24\n"},
        {"etc/wpa_supplicant/wpa_supplicant.conf", "network={\n\tssid=\"Lab\"\n\tpsk=0011\n}\n"},
        {"etc/hostapd/hostapd.conf", "channel=11\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        StubbedRoot stubs;
        LayBoard(stubs, Start::Client);
        // The hostapd step kills the tool, as a power cut would.
        stubs.Stub("systemctl", "case \"$1\" in enable|disable) kill -9 $PPID; sleep 1; exit 0 ;; esac\nexit 0\n");
        // Kept in a variable because the same command is used three times: for the run that is
        // killed, among the refused ones, and again after the journal is gone.
        std::vector<std::string> const setap = {"wifi", "setap", "NewAP", "password1", "192.168.4.1"};
        ToolResult started;
        pid_t const child = stubs.Start(Tool::TestRoot, setap, started);
        ASSERT_GT(child, 0) << started.refusal;
        int signal = 0;
        stubs.Finish(child, "", &signal);
        ASSERT_EQ(signal, SIGKILL);
        ASSERT_TRUE(fs::exists(stubs.Root() / "etc/oskenet.journal"));
        InstallStatefulServices(stubs);
        // The edit is appended to whatever the cut-off run left, so the file matches neither the
        // old nor the new content that the tool can recognise.
        for (char const* file : c.edited) {
            WriteFile(stubs.Root() / file, ReadFile(stubs.Root() / file) + edits.at(file));
        }
        // Taken after the edits and with the journal in place. The later comparison therefore also
        // shows that a refused run keeps the journal.
        auto const edited = Snapshot(stubs.Root());
        bool const hostapdEnabled = fs::exists(stubs.CannedFolder() / "hostapd.enabled");
        std::string const log = stubs.Log();
        // The refusal must not depend on the command: one that sets no mode, one that asks for
        // another mode, and a repeat of the one cut off.
        for (std::vector<std::string> const& next :
             {std::vector<std::string>{"wifi", "unblock"}, std::vector<std::string>{"wifi", "disable"}, setap}) {
            SCOPED_TRACE(next[1]);
            ToolResult const result = stubs.Run(Tool::TestRoot, next);
            EXPECT_EQ(result.status, 255);
            EXPECT_EQ(ErrorsOf(result), std::string("Error: Could not complete the interrupted change to access point "
                                                    "mode: ") +
                                            c.named +
                                            " changed since the change was cut off (neither its old nor its new "
                                            "content). Nothing was changed: check the file, remove "
                                            "@ROOT@/etc/oskenet.journal and run the command of the mode wanted "
                                            "again\n");
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(Snapshot(stubs.Root()), edited);
            EXPECT_EQ(fs::exists(stubs.CannedFolder() / "hostapd.enabled"), hostapdEnabled);
            // Nothing but the status of hostapd was asked.
            std::string const calls = stubs.Log().substr(log.size());
            EXPECT_FALSE(Has(calls, "rfkill") || Has(calls, "systemctl") || Has(calls, "mount")) << calls;
        }
        // Once the user has removed the journal, the command runs on the
        // files as they are and keeps the edits outside what it manages.
        fs::remove(stubs.Root() / "etc/oskenet.journal");
        ToolResult const again = stubs.Run(Tool::TestRoot, setap);
        EXPECT_EQ(again.status, 0) << again.err;
        // Only the mode is checked here. The edited files differ from those of an undisturbed run,
        // so a comparison of whole boards would fail.
        EXPECT_EQ(BootModeOf(ReadBoard(stubs)), "access point");
        // The std::string makes the search compare text; two plain pointers would be compared by
        // address.
        if (std::find(c.edited.begin(), c.edited.end(), std::string("etc/dhcpcd.conf")) != c.edited.end()) {
            EXPECT_TRUE(Has(ReadFile(stubs.Root() / "etc/dhcpcd.conf"), "static ip_address=192.168.7.77/24"));
        }
    }
}

TEST(OskenetProcessMode, KilledAtRandomMomentsTheBoardHasItsOldOrItsNewModeAfterTheNextRun) {
    // The number of kills for each switch, 12 unless the variable says otherwise. A text that is
    // not a number counts as 0, which leaves the loop without a round.
    char const* kills = std::getenv("TARVIK_KILLS");
    char const* seedText = std::getenv("TARVIK_KILL_SEED");
    int const count = kills != nullptr ? std::atoi(kills) : 12;
    // The seed is shown with each failure, so the same draws can be repeated. The exact moments
    // still vary, because they are scaled by the measured time of the run.
    std::uint32_t const seed =
        seedText != nullptr ? static_cast<std::uint32_t>(std::strtoul(seedText, nullptr, 10)) : std::random_device{}();
    SCOPED_TRACE("TARVIK_KILL_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    for (Switch const& s : Switches()) {
        SCOPED_TRACE(s.name);
        Reference const reference = RunWhole(s);
        // The system programs take a while, as on a board.
        double seconds = 0;
        {
            // A run with the same delays as the later ones measures how long the switch takes. Its
            // root is gone again before the kills start.
            StubbedRoot stubs;
            LayBoard(stubs, s.start);
            // Each stub call waits 20 ms, which spreads the steps out so that a random kill can
            // land between them or inside one.
            WriteFile(stubs.CannedFolder() / "delay", "0.02\n");
            auto const begin = std::chrono::steady_clock::now();
            ASSERT_EQ(stubs.Run(Tool::TestRoot, s.arguments).status, 0);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        }
        int journalled = 0;
        for (int i = 0; i < count; ++i) {
            StubbedRoot stubs;
            LayBoard(stubs, s.start);
            WriteFile(stubs.CannedFolder() / "delay", "0.02\n");
            // The range goes a tenth beyond the measured time. A run of 0.5 s is killed between 0
            // and 0.55 s, so some kills may come after the work is done.
            std::uniform_real_distribution<double> moment(0.0, 1.1 * seconds);
            double const after = moment(random);
            SCOPED_TRACE("killed after " + std::to_string(after) + " s of " + std::to_string(seconds));
            ToolResult started;
            pid_t const child = stubs.Start(Tool::TestRoot, s.arguments, started);
            ASSERT_GT(child, 0) << started.refusal;
            std::this_thread::sleep_for(std::chrono::duration<double>(after));
            ::kill(-child, SIGKILL); // the tool and the program it runs, as a power cut
            // Finish waits for the child, so the tool has really ended before the test looks for
            // the journal.
            stubs.Finish(child);
            bool const journal = fs::exists(stubs.Root() / "etc/oskenet.journal");
            // A journal means that the kill fell inside the change, so the next run has to
            // complete it. Without one the change had not begun or was already over, and either
            // whole board is right.
            if (journal) {
                ++journalled;
                ExpectReportedAndCompleted(stubs, s, reference);
            } else {
                ExpectOldOrNew(ReadBoard(stubs), reference, false, false);
            }
        }
        // Tells a reader how many kills hit the change itself. If that number stays at 0, the
        // rounds exercised only the easy moments.
        std::cout << s.name << ": " << count << " kills over " << seconds << " s, " << journalled
                  << " in the middle of the change\n";
    }
}

// Writing to a closed pipe raises SIGPIPE and a hang-up raises SIGHUP, and both end a process by
// default. The tool has to outlast them, or a lost terminal would cut off a switch half way.
TEST(OskenetProcessMode, AClosedOutputOrAHangUpDoesNotEndTheRun) {
    struct Case {
        char const* name;
        bool closedOutput;
        bool hangUp; // the terminal hangs up while hostapd is switched
    };
    Case const cases[] = {{"output closed", true, false}, {"hang-up", false, true}, {"both", true, true}};
    for (Switch const& s : Switches()) {
        SCOPED_TRACE(s.name);
        Reference const reference = RunWhole(s);
        for (Case const& c : cases) {
            SCOPED_TRACE(c.name);
            StubbedRoot stubs;
            LayBoard(stubs, s.start);
            if (c.hangUp) {
                for (char const* name : {"systemctl", "service"}) {
                    // Reuses the installed stub and puts the signal in front of its body.
                    // Everything before "dir=" is dropped, because Stub adds its own head again;
                    // kept, the head would run twice.
                    std::string const body = ReadFile(stubs.Bin() / name);
                    stubs.Stub(name, "kill -HUP $PPID\n" + body.substr(body.find("dir=$OSKENET_STUB_DIR")));
                }
            }
            ToolResult result;
            // The arguments after `result` give the run its root, an empty tag and the kind of
            // output, which is either a file or a pipe whose reader is gone.
            pid_t const child =
                stubs.Start(Tool::TestRoot, s.arguments, result, true, "",
                            c.closedOutput ? StubbedRoot::Output::ClosedPipe : StubbedRoot::Output::File);
            ASSERT_GT(child, 0) << result.refusal;
            int signal = 0;
            result = stubs.Finish(child, "", &signal);
            // False when a signal ended the tool, which is why the message names the signal.
            EXPECT_TRUE(result.ran) << "ended by signal " << signal;
            EXPECT_EQ(result.status, 0) << result.err;
            // A run that stopped quietly after the signal would lack this restart, even if its
            // status were 0.
            EXPECT_TRUE(Has(stubs.Log(), "service [wpa_supplicant] [restart]")) << stubs.Log();
            ExpectOldOrNew(ReadBoard(stubs), reference, true, false);
        }
    }
}

// Two runs at once: the second waits for the first, so neither works on
// files the other is about to replace.
TEST(OskenetProcessMode, ASecondRunWaitsForTheFirst) {
    struct Case {
        char const* name;
        std::vector<std::string> first;
        std::vector<std::string> second;
    };
    std::vector<std::string> const setip = {"ethernet", "setip", "eth0", "192.168.0.10", "24", "192.168.0.1"};
    std::vector<std::string> const setinfra = {"wifi", "setinfra", "Hall 4", "password1"};
    std::vector<std::string> const setap = {"wifi", "setap", "Robot AP", "password1", "192.168.4.1"};
    Case const cases[] = {{"setip during setinfra", setinfra, setip},
                          {"setap during setinfra", setinfra, setap},
                          {"setinfra during setap", setap, setinfra}};
    // The second run must start from the result of the first. If it read the files before the
    // first had replaced them, it would write back old text and lose the first run's changes.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The board after both ran one after the other.
        Board sequential;
        {
            // The two commands run one after the other on a board of their own, which gives the
            // result that the overlapping runs have to reach.
            StubbedRoot stubs;
            LayBoard(stubs, Start::Client);
            ASSERT_EQ(stubs.Run(Tool::TestRoot, c.first).status, 0);
            ASSERT_EQ(stubs.Run(Tool::TestRoot, c.second).status, 0);
            sequential = ReadBoard(stubs);
        }
        StubbedRoot stubs;
        LayBoard(stubs, Start::Client);
        // The first run stops in a stub once it has read the files, until the
        // second has started; the grep of earlier versions and systemctl.
        fs::path const reached = stubs.CannedFolder() / "reached";
        for (char const* name : {"systemctl", "grep"}) {
            // Takes the installed stub without its head, which ends with the printf line; Stub
            // adds that head again. The new first step creates the marker and sleeps for two
            // seconds, but only in the call that finds no marker, so the later calls of both runs
            // are not held up.
            std::string const body = ReadFile(stubs.Bin() / name);
            stubs.Stub(name, "if [ ! -f '" + reached.string() + "' ]; then : > '" + reached.string() +
                                 "'; sleep 2; fi\n" + body.substr(body.find('\n', body.find("printf")) + 1));
        }
        ToolResult first;
        // The tags "a" and "b" keep the output of the two runs apart while both are active on the
        // same root.
        pid_t const child = stubs.Start(Tool::TestRoot, c.first, first, true, "a");
        ASSERT_GT(child, 0);
        // Waits until the first run is inside a stub, at most 1000 times 10 ms, that is about 10
        // seconds. Starting the second run earlier could let it go first.
        for (int i = 0; i < 1000 && !fs::exists(reached); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(fs::exists(reached));
        // Attempt returns only when the second run has ended. By then the first is expected to be
        // over as well, and Finish collects its result.
        ToolResult const second = stubs.Attempt(Tool::TestRoot, c.second, true, "b");
        first = stubs.Finish(child, "a");
        EXPECT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(second.status, 0) << second.err;
        // The notice shows that the runs really overlapped. Without it the equal boards below
        // could come from two runs that happened to follow each other.
        EXPECT_EQ(ErrorsOf(second), "Waiting for another run of Oskenet to end...\n");
        EXPECT_TRUE(ReadBoard(stubs) == sequential) << "the board boots into: " << BootModeOf(ReadBoard(stubs));
    }
}

} // namespace
} // namespace Oskenet::Test
