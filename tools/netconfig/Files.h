#pragma once
// The system files the tool edits, how it reads them line by line, and the
// one writer that replaces a file atomically.

#include <string>
#include <sys/types.h>
#include <vector>

namespace Oskenet::Files {

// The paths of the system files, fixed for the whole run.
class FileDefinitions {
public:
    static FileDefinitions& Instance();
    // Sets the paths: the fixed system paths, below the root prefix of a
    // test build (an empty prefix in the shipped tool).
    void ResetDefaults();

    std::string m_dhcpcdConfig;
    std::string m_wpaSupplicantConfig;
    std::string m_wpaSupplicantService;
    std::string m_dnsmasqConfig;
    std::string m_hostapdConfig;
    std::string m_bootConfig;
    // The clean-up script of the hostapd repair and the folder of the
    // system logs it empties.
    std::string m_bugfixScript;
    std::string m_logFolder;

private:
    FileDefinitions() = default;
    static FileDefinitions* m_instance;
};

// The prefix put in front of every system path: empty in the shipped tool;
// a test build reads it from the environment (OSKENET_ROOT). Defined in
// RootFixed.cpp or RootFromEnvironment.cpp.
std::string RootPrefix();

// Reads every line of `path` into `lines` (without their newlines; a last
// line without a newline counts). Lines are read whole, whatever their
// length. Returns false when the file cannot be opened.
bool ReadLines(std::string const& path, std::vector<std::string>& lines);

// The lines joined, each followed by a newline.
std::string JoinLines(std::vector<std::string> const& lines);

// Replaces `path` by `content`: a temporary file in the same folder (the
// name with "_tmp" appended) is written, synced and renamed over the old
// file. An existing file keeps its owner and mode; a new one gets
// `newMode`. With `forceMode` the file gets `newMode` in either case.
// Any failure leaves the old file whole and throws a standard runtime error.
void WriteAtomic(std::string const& path, std::string const& content, mode_t newMode = 0644, bool forceMode = false);

// A failure a test can inject into the writer.
enum class WriteFault { None, Create, Write, Sync, Rename };
void InjectWriteFault(WriteFault fault);

} // namespace Oskenet::Files
