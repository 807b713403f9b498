#include "Oskenet.h"

#include "Change.h"
#include "Files.h"
#include "IP.h"
#include "Validation.h"
#include "WiFi.h"

#include <cctype>
#include <csignal>
#include <exception>
#include <iostream>
#include <string>

namespace Oskenet {

namespace {

std::string const versionText = std::to_string(1) + "." + std::to_string(6) + "." + std::to_string(0);

std::string Lower(char const* text) {
    std::string word(text);
    for (char& c : word) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return word;
}

// "-" and "n/a" stand for a value that is not given.
std::string Optional(int argc, char const* const* argv, int index) {
    if (argc <= index) {
        return {};
    }
    std::string const value(argv[index]);
    return (value == "-" || value == "n/a") ? std::string() : value;
}

// An unknown or incomplete command runs nothing: the help, and the status
// of a bad command line, so that a script sees that nothing was done.
int Misused() {
    PrintParameterHelp();
    return 2;
}

// The most arguments a command takes (after the program name); the version,
// which callers ask for with anything after it, is not limited.
int MostArguments(std::string const& command, std::string const& action) {
    if (command == "ethernet" && action == "setip") {
        return 6;
    }
    if (command == "wifi" && action == "setinfra") {
        return 6;
    }
    if (command == "wifi" && action == "setap") {
        return 5;
    }
    bool const known = (command == "wifi" && (action == "status" || action == "disable" || action == "unblock" ||
                                              action == "block")) ||
                       (command == "fix" && action == "bug1");
    return known ? 2 : -1; // -1: an unknown command, which prints the help anyway
}

int Dispatch(int argc, char const* const* argv) {
    int const count = argc - 1; // arguments after the program name
    if (count < 1) {
        PrintParameterHelp();
        return 0;
    }
    std::string const command = Lower(argv[1]);
    if (command == "version" || command == "--version" || command == "-v") {
        PrintVersion();
        return 0;
    }
    if (count == 1) {
        return Misused();
    }
    std::string const action = Lower(argv[2]);
    // A word more than the command takes would be dropped without a word
    // (a DNS server after the router): the command is refused instead.
    if (int const most = MostArguments(command, action); most > 0 && count > most) {
        std::cout << std::flush;
        std::cerr << "Error: unexpected argument \"" << argv[most + 1] << "\" after \"" << argv[1] << ' '
                  << argv[2] << "\", nothing was changed\n"
                  << std::flush;
        return Misused();
    }
    // A test build refuses every command when its root prefix is missing,
    // before it runs any program.
    Files::RootPrefix();
    if (command == "ethernet") {
        if (action == "setip" && count >= 6) {
            // Only a plain number counts: "24abc" or "4294967320" is no prefix length.
            IP::SetIPAddress(argv[3], argv[4], Validation::PrefixLength(argv[5]), argv[6]);
        } else {
            return Misused();
        }
    } else if (command == "wifi") {
        if (action == "status") {
            WiFi::PrintConfiguration();
        } else if (action == "disable") {
            WiFi::Disable();
        } else if (action == "setinfra" && count >= 4) {
            WiFi::ConfigureInfrastructure(argv[3], argv[4], Optional(argc, argv, 5), Optional(argc, argv, 6));
        } else if (action == "setap" && count >= 5) {
            WiFi::ConfigureAccessPoint(argv[3], argv[4], argv[5]);
        } else if (action == "unblock") {
            WiFi::Unblock();
        } else if (action == "block") {
            WiFi::Block();
        } else {
            return Misused();
        }
    } else if (command == "fix") {
        if (action == "bug1") {
            WiFi::SolveBug1();
        } else {
            return Misused();
        }
    } else {
        return Misused();
    }
    return 0;
}

} // namespace

char const* const VERSION = versionText.c_str();

void PrintVersion() { std::cout << "Version " << VERSION << '\n' << std::flush; }

void PrintParameterHelp() {
    std::cout << "Brisendal - Grendle Configuration Tool\n"
              << "Version " << VERSION << "\n"
              << "\n"
              << "Parameters:\n"
              << "-v --version version - Print version number\n"
              << "\n"
              << "ethernet setip <device> <IPv4 address> <subnetmask> <router IPv4 address> - Set IPv4 address of "
                 "<device>, <subnetmask> must be in bit-length format\n"
              << "\n"
              << "wifi status - Prints configuration summary\n"
              << "wifi disable - Disables WiFi\n"
              << "wifi setinfra <ssid> <passwd> [<static ip address>] [<static router ip>] - Enables WiFi and "
                 "connects to an existing network\n"
              << "wifi setap <ssid> <passwd> <ipaddress> - Enables WiFi and creates an access point\n"
              << "wifi unblock - unblocks the wireless interfaces\n"
              << "wifi block - blocks the wireless interfaces\n"
              << "\n"
              << "fix bug1 - Disables hostapd when it is enabled with the WiFi hardware switched off (clears the "
                 "system logs first when the disk is more than 84 % full)\n"
              << "\n"
              << "Notes:\n"
              << "WiFi is only available on Raspberry Pi - based systems.\n"
              << "The system must be restarted after enabling or disabling WiFi.\n"
              << "After enabling the WiFi hardware and rebooting the interface must be unblocked.\n"
              << "If static router IP is given without static device IP the latter must be '-' or 'n/a'\n"
              << std::flush;
}

int Main(int argc, char const* const* argv) {
    // A closed output (a pipe whose reader ended, "| head -1") or a terminal
    // that hangs up must not end the tool between the steps of a change: its
    // writes then fail and it finishes what it started.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    struct EndOfRun {
        ~EndOfRun() { Change::EndRun(); }
    } const endOfRun;
    try {
        return Dispatch(argc, argv);
    } catch (std::exception const& e) {
        std::cout << std::flush;
        std::cerr << "Error: " << e.what() << '\n' << std::flush;
        return -1;
    }
}

} // namespace Oskenet
