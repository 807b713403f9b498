/*
 * Turns a mode change into a plan, carries it out and finishes one that an earlier run left half
 * done. Plan::Add records old and new content side by side, so the plan alone is enough to apply a
 * change or to undo it. Run writes the temporaries, then the journal, then commits the files in
 * plan order and runs the hostapd step; Undo handles a failure in the last two.
 * CompleteInterrupted rebuilds a plan from the journal and uses the same Run. BeginRun comes
 * first, as it takes the lock and settles an older journal.
 */
#include "Change.h"

#include "Files.h"
#include "System.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Oskenet::Change {

namespace {

Files::FileDefinitions& Paths() { return Files::FileDefinitions::Instance(); }

void Out(std::string const& line) { std::cout << line << '\n' << std::flush; }
void Err(std::string const& line) { std::cerr << line << '\n' << std::flush; }

void RemountBoot() { System::Exec(0, "mount", {"mount", "-o", "remount,rw", "/dev/mmcblk0p1", "/boot"}); }

// ---- the journal: fields "<key> <length>\n<bytes>\n" ----

void Field(std::string& text, std::string const& key, std::string const& value) {
    // The length counts bytes and ends the value, so content may hold newlines or even text that
    // looks like another field. Key "old" with the value "a\nb" becomes "old 3\na\nb\n".
    text += key + " " + std::to_string(value.size()) + "\n" + value + "\n";
}

class Reader {
public:
    explicit Reader(std::string text) : m_text(std::move(text)) {}
    std::string Field(std::string const& key) {
        std::string::size_type const end = m_text.find('\n', m_at);
        // The space after the key is compared too, so asking for "old" does not accept a field
        // "old-mode".
        if (end == std::string::npos || m_text.compare(m_at, key.size() + 1, key + " ") != 0) {
            throw Bad();
        }
        std::string const length = m_text.substr(m_at + key.size() + 1, end - m_at - key.size() - 1);
        // std::stoul would accept a sign or leading spaces, hence the digits-only test. Nine
        // digits at most keep the number in range and the sums below from overflowing.
        if (length.empty() || length.size() > 9 || length.find_first_not_of("0123456789") != std::string::npos) {
            throw Bad();
        }
        std::size_t const size = std::stoul(length);
        if (end + 1 + size + 1 > m_text.size() || m_text[end + 1 + size] != '\n') {
            throw Bad();
        }
        m_at = end + 1 + size + 1;
        return m_text.substr(end + 1, size);
    }
    bool AtEnd() const { return m_at == m_text.size(); }
    std::runtime_error Bad() const {
        return std::runtime_error("Could not read the interrupted change in " + Paths().m_journal +
                                  " (remove it to go on)");
    }

private:
    std::string m_text;
    std::string::size_type m_at = 0;
};

char const* HostapdWord(Hostapd hostapd) {
    return hostapd == Hostapd::Enable ? "enable" : hostapd == Hostapd::Disable ? "disable" : "keep";
}

// Parse reads the same fields in the same order, so the two must change together. The progress,
// done and failure texts are not stored; a plan read back has them empty.
std::string Serialise(Plan const& plan) {
    std::string text;
    Field(text, "oskenet-journal", "1");
    Field(text, "old-mode", plan.oldMode);
    Field(text, "new-mode", plan.newMode);
    Field(text, "remount-boot", plan.remountBoot ? "1" : "0");
    Field(text, "hostapd", HostapdWord(plan.hostapd));
    for (Step const& step : plan.steps) {
        if (!step.hasFile) {
            continue;
        }
        File const& file = step.file;
        Field(text, "path", file.path);
        Field(text, "existed", file.existed ? "1" : "0");
        // Written in decimal, so 0644 appears as 420. The key is the same as that of the plan's
        // mode text above; only the position tells the two apart.
        Field(text, "old-mode", std::to_string(file.oldMode));
        Field(text, "old", file.oldContent);
        Field(text, "mode", std::to_string(file.mode));
        Field(text, "new", file.content);
    }
    return text;
}

// Turns the decimal text back into permission bits: "420" gives 0644. The mask is needed because
// five digits can exceed 07777 (4095).
mode_t ModeField(Reader& reader, std::string const& key) {
    std::string const value = reader.Field(key);
    if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos) {
        throw reader.Bad();
    }
    return static_cast<mode_t>(std::stoul(value) & 07777);
}

// The result can go to Run as it is: hasFile is true in each step, since Serialise left the others
// out.
Plan Parse(std::string const& text) {
    Reader reader(text);
    if (reader.Field("oskenet-journal") != "1") {
        throw reader.Bad();
    }
    Plan plan;
    plan.oldMode = reader.Field("old-mode");
    plan.newMode = reader.Field("new-mode");
    plan.remountBoot = reader.Field("remount-boot") == "1";
    std::string const hostapd = reader.Field("hostapd");
    plan.hostapd = hostapd == "enable" ? Hostapd::Enable : hostapd == "disable" ? Hostapd::Disable : Hostapd::Keep;
    while (!reader.AtEnd()) {
        Step step;
        step.hasFile = true;
        step.file.path = reader.Field("path");
        step.file.existed = reader.Field("existed") == "1";
        step.file.oldMode = ModeField(reader, "old-mode");
        step.file.oldContent = reader.Field("old");
        step.file.mode = ModeField(reader, "mode");
        step.file.content = reader.Field("new");
        plan.steps.push_back(std::move(step));
    }
    return plan;
}

// ---- putting back ----

// Puts the replaced files back, the last first; returns the paths that still
// hold the change, with the first reason.
std::vector<std::string> PutBack(std::vector<File const*> const& replaced, std::string& reason) {
    std::vector<std::string> changed;
    for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
        File const& file = **it;
        try {
            if (file.existed) {
                // The mode is forced because the path now holds the new file, whose mode need not
                // be the old one.
                Files::WriteAtomic(file.path, file.oldContent, file.oldMode, true);
            } else if (!Files::RemoveDurably(file.path)) {
                throw std::runtime_error("Could not remove " + file.path + ": " + std::strerror(errno));
            }
        } catch (std::exception const& e) {
            if (reason.empty()) {
                reason = e.what();
            }
            changed.insert(changed.begin(), file.path);
        }
    }
    return changed;
}

[[noreturn]] void Undo(Plan const& plan, std::vector<File const*> const& replaced, std::string const& failure) {
    std::string reason;
    std::vector<std::string> const changed = PutBack(replaced, reason);
    if (changed.empty()) {
        // With the old files back the journal has to go, or the next changing run would make the
        // change after all. If none was written this still succeeds, as RemoveDurably accepts a
        // missing file.
        Files::RemoveDurably(Paths().m_journal);
        throw std::runtime_error(failure + (replaced.empty() ? ". Nothing was changed" : ". Every file was put back") +
                                 ": the board boots into " + plan.oldMode + " as before");
    }
    std::string list;
    for (std::string const& path : changed) {
        list += (list.empty() ? "" : ", ") + path;
    }
    // The journal stays: the next run completes the change.
    throw std::runtime_error(failure + ". Putting the files back failed too (" + reason + "): " + list +
                             (changed.size() == 1 ? " holds" : " hold") + " the change to " + plan.newMode +
                             ", every other file is as before; the next run of Oskenet completes the change");
}

// Runs the hostapd step; a failing command counts only when hostapd is not
// in the state asked for afterwards (disabling a hostapd that is not
// installed is no failure).
void RunHostapdStep(Hostapd hostapd) {
    if (hostapd == Hostapd::Keep) {
        return;
    }
    bool const enable = hostapd == Hostapd::Enable;
    try {
        if (enable) {
            // systemd refuses to enable a masked unit, so the mask comes off first.
            System::Exec(0, "systemctl", {"systemctl", "unmask", "hostapd"});
            System::Exec(0, "systemctl", {"systemctl", "enable", "hostapd"});
        } else {
            System::Exec(0, "systemctl", {"systemctl", "disable", "hostapd"});
        }
    } catch (std::exception const& e) {
        std::string const failure = std::string(enable ? "Enabling" : "Disabling") + " hostapd failed: " + e.what();
        if (HostapdEnabled() != enable) {
            throw std::runtime_error(failure);
        }
        Err(failure);
    }
}

// Until the first Commit the targets are untouched, and an exception drops the temporaries through
// the destructors in pending. The pointers in files and replaced lead into plan.steps, so the plan
// must stay alive and unchanged throughout.
void Run(Plan const& plan, bool quiet) {
    std::vector<File const*> files;
    for (Step const& step : plan.steps) {
        if (step.hasFile) {
            Files::CheckReplaceable(step.file.path);
            files.push_back(&step.file);
        }
    }
    // The temporaries: the boot configuration's last, after /boot was made
    // writable, so that a full or read-only root is found before the mount.
    std::string const boot = Files::Resolve(Paths().m_bootConfig);
    std::vector<std::unique_ptr<Files::PendingWrite>> pending(plan.steps.size());
    for (bool const bootPass : {false, true}) {
        if (bootPass && plan.remountBoot) {
            RemountBoot();
        }
        for (std::size_t i = 0; i < plan.steps.size(); ++i) {
            Step const& step = plan.steps[i];
            // Add stored resolved paths, so the comparison also holds when the boot configuration
            // is a symbolic link. For steps on the boot file, a root file and a text, the first
            // pass fills slot 1, the second slot 0, and slot 2 stays null.
            if (!step.hasFile || (step.file.path == boot) != bootPass) {
                continue;
            }
            try {
                pending[i] =
                    std::make_unique<Files::PendingWrite>(step.file.path, step.file.content, step.file.mode, true);
            } catch (Files::WriteError const& e) {
                if (step.failure.empty()) {
                    throw;
                }
                throw std::runtime_error(step.failure + ": " + e.Reason());
            }
        }
    }
    // A change of more than one thing is journalled before its first part.
    bool const journalled = files.size() + (plan.hostapd == Hostapd::Keep ? 0 : 1) > 1;
    if (journalled) {
        // Mode 0600 is forced because the journal copies the old and new contents of the files in
        // full.
        Files::WriteAtomic(Paths().m_journal, Serialise(plan), 0600, true);
    }
    std::vector<File const*> replaced;
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
        Step const& step = plan.steps[i];
        if (!quiet) {
            for (std::string const& line : step.progress) {
                Out(line);
            }
        }
        if (step.hasFile) {
            try {
                pending[i]->Commit();
            } catch (std::exception const& e) {
                if (replaced.empty() && !journalled) {
                    throw;
                }
                Undo(plan, replaced, e.what());
            }
            // Recorded only after Commit returned, so Undo never puts back a file whose
            // replacement failed.
            replaced.push_back(&step.file);
        }
        if (!quiet) {
            for (std::string const& line : step.done) {
                Out(line);
            }
        }
    }
    try {
        RunHostapdStep(plan.hostapd);
    } catch (std::exception const& e) {
        Undo(plan, replaced, e.what());
    }
    if (journalled && !Files::RemoveDurably(Paths().m_journal)) {
        Err("Could not remove " + Paths().m_journal + ": " + std::strerror(errno));
    }
}

} // namespace

// Takes the old content and mode at planning time; Undo and the journal rely on this copy. The
// step is added even when the file is already as wanted, so its progress lines still appear.
void Plan::Add(std::vector<std::string> progress, std::string const& path, std::string const& content, mode_t newMode,
               bool forceMode, std::string const& unreadable, std::vector<std::string> done, std::string failure) {
    Step step;
    step.progress = std::move(progress);
    step.done = std::move(done);
    step.failure = std::move(failure);
    File& file = step.file;
    file.path = Files::Resolve(path);
    struct stat info {};
    file.existed = ::stat(file.path.c_str(), &info) == 0;
    if (file.existed && !Files::ReadContent(file.path, file.oldContent)) {
        throw std::runtime_error(unreadable);
    }
    file.oldMode = file.existed ? (info.st_mode & 07777) : newMode;
    file.content = content;
    // An existing 0600 file with newMode 0644 keeps 0600, or gets 0644 when forceMode is set. In
    // the second case the modes differ, so the file is replaced below even if its content is the
    // same.
    file.mode = (file.existed && !forceMode) ? file.oldMode : newMode;
    step.hasFile = !file.existed || file.oldContent != content || file.oldMode != file.mode;
    steps.push_back(std::move(step));
}

void Plan::Say(std::vector<std::string> progress) {
    Step step;
    step.progress = std::move(progress);
    steps.push_back(std::move(step));
}

bool Plan::Changes(std::string const& path) const {
    std::string const file = Files::Resolve(path);
    for (Step const& step : steps) {
        if (step.hasFile && step.file.path == file) {
            return true;
        }
    }
    return false;
}

void Apply(Plan const& plan) { Run(plan, false); }

std::string Interrupted() {
    std::string text;
    if (!Files::ReadContent(Paths().m_journal, text)) {
        return {};
    }
    try {
        return Parse(text).newMode;
    } catch (std::exception const&) {
        return "an unknown mode";
    }
}

void CompleteInterrupted() {
    std::string text;
    struct stat info {};
    // Tested apart from reading, so that a journal which exists but cannot be read stops the run
    // instead of passing for no journal.
    if (::stat(Paths().m_journal.c_str(), &info) != 0) {
        return;
    }
    if (!Files::ReadContent(Paths().m_journal, text)) {
        throw std::runtime_error("Could not open " + Paths().m_journal + " for reading");
    }
    Plan const plan = Parse(text);
    // A file edited since the run was cut off holds neither what the change
    // found nor what it writes: completing would overwrite the edit. The
    // user decides; nothing is touched.
    std::string edited;
    for (Step const& step : plan.steps) {
        File const& file = step.file;
        struct stat now {};
        bool const exists = ::stat(file.path.c_str(), &now) == 0;
        std::string content;
        bool const readable = exists && Files::ReadContent(file.path, content);
        // With old content "a" and new content "b", a file holding "a" was not reached yet and one
        // holding "b" was already replaced; "c" is an edit. A file that exists but cannot be read
        // counts as edited.
        bool const asLeft = exists ? (readable && ((file.existed && content == file.oldContent) ||
                                                   content == file.content))
                                   : !file.existed;
        if (!asLeft) {
            edited += (edited.empty() ? "" : ", ") + file.path;
        }
    }
    if (!edited.empty()) {
        throw std::runtime_error("Could not complete the interrupted change to " + plan.newMode + ": " + edited +
                                 " changed since the change was cut off (neither its old nor its new content). "
                                 "Nothing was changed: check the file, remove " +
                                 Paths().m_journal + " and run the command of the mode wanted again");
    }
    Out("Completing the interrupted change to " + plan.newMode + "...");
    try {
        // Starts the whole plan over: files already replaced are written once more with the same
        // content, so the journal need not record where the earlier run stopped.
        Run(plan, true);
    } catch (std::exception const& e) {
        throw std::runtime_error("Completing the interrupted change to " + plan.newMode + " failed: " + e.what());
    }
    Out("The change to " + plan.newMode + " is complete, please reboot system!");
}

bool HostapdEnabled() {
    try {
        // systemd's status line reads like "loaded (...; disabled; vendor preset: enabled)". The
        // leading semicolon picks the unit's own state and passes over the preset.
        return System::Exec(100, "service", {"service", "hostapd", "status"}).find("; enabled") != std::string::npos;
    } catch (std::exception const& e) {
        Err(std::string("Checking status of hostapd failed: ") + e.what());
        return false;
    }
}

namespace {
std::unique_ptr<RunLock> runLock;
bool runLockExclusive = false;
bool interruptedCompleted = false;
} // namespace

void BeginRun(bool changes) {
    if (runLock == nullptr || (changes && !runLockExclusive)) {
        // The old lock must go first: flock ties a lock to the open file, so a second open in the
        // same process would wait for its own shared lock for ever.
        runLock.reset();
        runLock = std::make_unique<RunLock>(changes);
        runLockExclusive = changes;
    }
    if (changes && !interruptedCompleted) {
        interruptedCompleted = true;
        CompleteInterrupted();
    }
}

void EndRun() {
    runLock.reset();
    runLockExclusive = false;
    interruptedCompleted = false;
}

RunLock::RunLock(bool exclusive) {
    std::string const& path = Paths().m_lock;
    std::string const folder = path.substr(0, path.rfind('/'));
    ::mkdir(folder.c_str(), 0755); // /run exists on the board; a test root may lack it
    // O_CLOEXEC keeps the descriptor out of the commands a run starts; an inherited copy would
    // hold the lock for as long as such a command lives.
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        if (!exclusive) {
            return; // the status reads without the lock when it cannot open it
        }
        throw std::runtime_error("Could not open " + path + ": " + std::strerror(errno));
    }
    int const kind = exclusive ? LOCK_EX : LOCK_SH;
    if (::flock(m_fd, kind | LOCK_NB) == 0) {
        return;
    }
    Err("Waiting for another run of Oskenet to end...");
    while (::flock(m_fd, kind) != 0) {
        if (errno != EINTR) {
            // The destructor does not run when a constructor throws, so the descriptor is closed
            // here; close may change errno, hence the copy.
            int const saved = errno;
            ::close(m_fd);
            m_fd = -1;
            throw std::runtime_error("Could not lock " + path + ": " + std::strerror(saved));
        }
    }
}

RunLock::~RunLock() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

} // namespace Oskenet::Change
