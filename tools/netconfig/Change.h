#pragma once
// A change of the board's WiFi mode as one unit: every file it replaces and
// the one service step (hostapd enabled or disabled) that the mode needs.
// Everything that can fail is tried before the first file is replaced; the
// change is written to a journal before it, so that a run cut off in the
// middle is completed by the next run; and a step that fails puts back the
// files already replaced.

#include <string>
#include <sys/types.h>
#include <vector>

namespace Oskenet::Change {

// What the mode needs of hostapd after the files.
enum class Hostapd { Keep, Enable, Disable };

struct File {
    std::string path; // the file replaced (a symbolic link's target)
    bool existed = false;
    std::string oldContent;
    mode_t oldMode = 0644;
    std::string content;
    mode_t mode = 0644;
};

// One step of the change: progress lines, then its file replaced (when it
// changes one).
struct Step {
    std::vector<std::string> progress;
    std::vector<std::string> done; // written once the file is replaced
    bool hasFile = false;
    File file;
    // The text of a failure to write the file's temporary ("" for the
    // writer's own); the writer's reason follows after ": ".
    std::string failure;
};

struct Plan {
    std::string oldMode; // e.g. "infrastructure mode"
    std::string newMode;
    std::vector<Step> steps;
    bool remountBoot = false; // /boot is made writable before the first write
    Hostapd hostapd = Hostapd::Keep;

    // Adds the progress lines and the file, when `content` differs from
    // what the file holds; a file that cannot be read is an error with the
    // text `unreadable`.
    void Add(std::vector<std::string> progress, std::string const& path, std::string const& content, mode_t newMode,
             bool forceMode, std::string const& unreadable, std::vector<std::string> done = {},
             std::string failure = {});
    void Say(std::vector<std::string> progress);
    bool Changes(std::string const& path) const;
};

// Applies the plan. Before the first change: every file must be replaceable
// and its temporary written. Then the journal, the files in order, the
// hostapd step, the journal removed. A failure after the first change puts
// the replaced files back and throws a text that says which mode the board
// boots into (or, when that fails too, names every file still changed).
void Apply(Plan const& plan);

// When a journal of an interrupted change exists: its mode ("access point
// mode", ...); otherwise empty.
std::string Interrupted();

// Completes the change of a journal left by an interrupted run, if any.
void CompleteInterrupted();

// Whether hostapd is enabled now (the goal of the hostapd step).
bool HostapdEnabled();

// Begins a run that reads (false) or changes (true) the system: takes the
// run lock (held until the run ends) and, for a change, completes the
// change of an interrupted run first. Later calls do nothing.
void BeginRun(bool changes);
// Ends the run: the lock is released.
void EndRun();

// Holds the tool's lock file for the whole run: a second run waits for the
// first. A shared lock (the status) is taken only when the file can be
// opened.
class RunLock {
public:
    explicit RunLock(bool exclusive);
    ~RunLock();
    RunLock(RunLock const&) = delete;
    RunLock& operator=(RunLock const&) = delete;

private:
    int m_fd = -1;
};

} // namespace Oskenet::Change
