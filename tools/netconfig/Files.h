#pragma once
// The system files the tool edits, how it reads them line by line, and the
// one writer that replaces a file atomically.

#include <functional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <utility>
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
    // The journal of a change under way, and the lock file of a run.
    std::string m_journal;
    std::string m_lock;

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

// A failure of the writer: the text names the file and ends with the
// system's reason, which Reason() gives alone.
class WriteError : public std::runtime_error {
public:
    WriteError(std::string const& text, std::string reason)
        : std::runtime_error(text + ": " + reason), m_reason(std::move(reason)) {}
    std::string const& Reason() const { return m_reason; }

private:
    std::string m_reason;
};

// The new content of one file, written beside it and put in its place by
// Commit. The temporary file is this run's own ("<name>_tmp.<pid>.<n>", so
// runs at the same time never share one); it is written and synced when the
// object is made, so that a full or read-only disk shows before anything
// changes. An existing file keeps its owner and mode; a new one gets
// `newMode`; with `forceMode` the file gets `newMode` in either case. A
// temporary that is not committed is removed. Failures throw WriteError and
// leave the old file whole.
class PendingWrite {
public:
    PendingWrite(std::string path, std::string const& content, mode_t newMode = 0644, bool forceMode = false);
    ~PendingWrite();
    PendingWrite(PendingWrite const&) = delete;
    PendingWrite& operator=(PendingWrite const&) = delete;

    void Commit();
    // The file that is replaced (a symbolic link's target).
    std::string const& Path() const { return m_path; }

private:
    std::string m_path;
    std::string m_temporary;
    bool m_committed = false;
};

// Replaces `path` by `content` at once (a PendingWrite committed).
void WriteAtomic(std::string const& path, std::string const& content, mode_t newMode = 0644, bool forceMode = false);

// The file that `path` names: symbolic links are followed to their target
// (which need not exist yet), so that a rewrite replaces the target and
// keeps the link.
std::string Resolve(std::string const& path);

// Reads the whole file; false when it cannot be opened or read.
bool ReadContent(std::string const& path, std::string& content);

// Throws WriteError ("Could not replace <path>: the file is immutable",
// "... append-only", "... a mount point") when an existing file cannot be
// replaced by a rename, which a written temporary does not show.
void CheckReplaceable(std::string const& path);

// Removes a file and makes the removal durable; false when it fails (a file
// that does not exist counts as removed).
bool RemoveDurably(std::string const& path);

// A failure a test can inject into the writer.
enum class WriteFault { None, Create, Write, Sync, Rename };
void InjectWriteFault(WriteFault fault);
// Makes the rename of every path for which `fails` answers true fail with
// EPERM (an empty function: none).
void InjectRenameFault(std::function<bool(std::string const& path)> fails);

} // namespace Oskenet::Files
