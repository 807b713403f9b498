/*
 * Replaces a file by writing a complete temporary beside it and renaming that over it, so that a
 * reader finds either the old or the new content. The constructor of PendingWrite does the part
 * that can run out of space, Commit does the rename, and WriteAtomic does both at once; a caller
 * with several files can build its PendingWrite objects first and commit them afterwards. Paths to
 * be written pass through Resolve, so a symbolic link stays and its target is replaced.
 */
#include "Files.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Oskenet::Files {

FileDefinitions* FileDefinitions::m_instance = nullptr;

FileDefinitions& FileDefinitions::Instance() {
    if (m_instance == nullptr) {
        // Stored only once its paths are set: a test build without its
        // root prefix throws here and keeps no half-made instance.
        std::unique_ptr<FileDefinitions> instance(new FileDefinitions());
        instance->ResetDefaults();
        m_instance = instance.release();
    }
    return *m_instance;
}

void FileDefinitions::ResetDefaults() {
    std::string const root = RootPrefix();
    m_dhcpcdConfig = root + "/etc/dhcpcd.conf";
    m_wpaSupplicantConfig = root + "/etc/wpa_supplicant/wpa_supplicant.conf";
    m_wpaSupplicantService = root + "/lib/systemd/system/wpa_supplicant.service";
    m_dnsmasqConfig = root + "/etc/dnsmasq.conf";
    m_hostapdConfig = root + "/etc/hostapd/hostapd.conf";
    m_bootConfig = root + "/boot/config.txt";
    m_bugfixScript = root + "/tmp/Oskenet_bugfix1.sh";
    m_logFolder = root + "/var/log";
    m_journal = root + "/etc/oskenet.journal";
    m_lock = root + "/run/oskenet.lock";
}

bool ReadLines(std::string const& path, std::vector<std::string>& lines) {
    lines.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return true;
}

// The result ends in a newline even if the file read did not: "a\nb" and "a\nb\n" both give two
// lines in ReadLines and come back as "a\nb\n".
std::string JoinLines(std::vector<std::string> const& lines) {
    std::string text;
    for (std::string const& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

namespace {

WriteFault injectedFault = WriteFault::None;
std::function<bool(std::string const&)> renameFault;
unsigned temporaryCount = 0;

std::string FolderOf(std::string const& path) {
    std::string::size_type const slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(std::string const& path) {
    std::string::size_type const slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Takes the reason from errno, so a caller that cleans up first has to save errno and set it
// again.
[[noreturn]] void Fail(std::string const& text) { throw WriteError(text, std::strerror(errno)); }

// The process id in a temporary's name "<name>_tmp.<pid>[.<n>]", or 0.
pid_t OwnerOf(std::string const& entry, std::string const& prefix) {
    // With the prefix "a.conf_tmp." the entry "a.conf_tmp.1234.0" gives 1234, while
    // "a.conf_tmp.bak" and "a.conf_tmp.1234." give 0 and are thus left alone by RemoveLeftovers.
    if (entry.compare(0, prefix.size(), prefix) != 0) {
        return 0;
    }
    std::string const rest = entry.substr(prefix.size());
    std::string::size_type const point = rest.find('.');
    std::string const pid = rest.substr(0, point);
    if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    if (point != std::string::npos &&
        (point + 1 == rest.size() || rest.find_first_not_of("0123456789", point + 1) != std::string::npos)) {
        return 0;
    }
    return static_cast<pid_t>(std::stol(pid));
}

// Removes the temporaries of the file that runs which ended before they
// could rename them left behind (and the single "<name>_tmp" of earlier
// versions of the tool). A running tool's temporaries stay.
void RemoveLeftovers(std::string const& path) {
    std::string const name = NameOf(path);
    std::string const prefix = name + "_tmp.";
    DIR* folder = ::opendir(FolderOf(path).c_str());
    if (folder == nullptr) {
        return;
    }
    std::vector<std::string> gone;
    while (dirent const* entry = ::readdir(folder)) {
        std::string const entryName = entry->d_name;
        pid_t const owner = OwnerOf(entryName, prefix);
        // Signal 0 sends nothing and only asks whether the process exists. ESRCH means that it has
        // ended; EPERM means that it runs under another user, so its file stays.
        bool const ended = owner > 0 && owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH;
        if (ended || entryName == name + "_tmp") {
            gone.push_back(FolderOf(path) + "/" + entryName);
        }
    }
    ::closedir(folder);
    for (std::string const& leftover : gone) {
        ::unlink(leftover.c_str());
    }
}

} // namespace

void InjectWriteFault(WriteFault fault) { injectedFault = fault; }

void InjectRenameFault(std::function<bool(std::string const& path)> fails) { renameFault = std::move(fails); }

// Follows links at the end of the path only, since a rename over a link would replace the link
// itself. A path that does not exist is returned as it stands, and the limit of sixteen steps ends
// a loop of links.
std::string Resolve(std::string const& path) {
    std::string current = path;
    for (int depth = 0; depth < 16; ++depth) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return current;
        }
        std::string target(4096, '\0');
        ssize_t const n = ::readlink(current.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
            return current;
        }
        target.resize(static_cast<std::size_t>(n));
        // A relative target counts from the link's folder: "/etc/a" pointing to "b/c" becomes
        // "/etc/b/c".
        current = target[0] == '/' ? target : FolderOf(current) + "/" + target;
    }
    return current;
}

bool ReadContent(std::string const& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return false;
    }
    content = text.str();
    return true;
}

bool RemoveDurably(std::string const& path) {
    // A missing file counts as removed. On false, errno is still that of unlink, and callers build
    // their message from it.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return false;
    }
    int const folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

// The destructor does not run when this constructor throws, so each failure after the open removes
// the temporary here.
PendingWrite::PendingWrite(std::string path, std::string const& content, mode_t newMode, bool forceMode)
    : m_path(Resolve(path)) {
    struct stat old {};
    bool const exists = ::stat(m_path.c_str(), &old) == 0;
    mode_t const mode = (exists && !forceMode) ? (old.st_mode & 07777) : newMode;
    RemoveLeftovers(m_path);
    // Same folder as the target, because rename works only within one file system. The count keeps
    // several pending writes of one process apart.
    std::string const temporary =
        m_path + "_tmp." + std::to_string(::getpid()) + "." + std::to_string(temporaryCount++);

    ::unlink(temporary.c_str()); // a leftover of an earlier run of the same id
    // Created with 0600, so other users cannot open the content before the owner and mode are set.
    int const fd = injectedFault == WriteFault::Create
                       ? (errno = EACCES, -1)
                       : ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        Fail("Could not open " + m_path + " for writing");
    }
    auto abandon = [&](std::string const& text) {
        int const saved = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        errno = saved;
        Fail(text);
    };
    std::size_t done = 0;
    // write may take fewer bytes than asked: of 10 bytes with 4 written, the next call sends the 6
    // from offset 4.
    while (done < content.size()) {
        if (injectedFault == WriteFault::Write) {
            errno = ENOSPC;
            abandon("Could not write " + m_path);
        }
        ssize_t const n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            abandon("Could not write " + m_path);
        }
        done += static_cast<std::size_t>(n);
    }
    // An ordinary user cannot give a file to another owner, so only for root does a refusal count.
    // The mode is set afterwards because a change of owner can clear the set-id bits.
    if (exists && ::fchown(fd, old.st_uid, old.st_gid) != 0 && ::geteuid() == 0) {
        abandon("Could not keep the owner of " + m_path);
    }
    if (::fchmod(fd, mode) != 0) {
        abandon("Could not set the mode of " + m_path);
    }
    if (injectedFault == WriteFault::Sync) {
        errno = EIO;
        abandon("Could not write " + m_path);
    }
    // The data must reach the disk before the rename; otherwise a power cut could leave the new
    // name with missing content.
    if (::fsync(fd) != 0) {
        abandon("Could not write " + m_path);
    }
    if (::close(fd) != 0) {
        int const saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        Fail("Could not write " + m_path);
    }
    m_temporary = temporary;
}

PendingWrite::~PendingWrite() {
    if (!m_committed) {
        ::unlink(m_temporary.c_str());
    }
}

void PendingWrite::Commit() {
    bool const injected = injectedFault == WriteFault::Rename || (renameFault && renameFault(m_path));
    if (injected || ::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
        if (injected) {
            errno = injectedFault == WriteFault::Rename ? EXDEV : EPERM;
        }
        int const saved = errno;
        ::unlink(m_temporary.c_str());
        m_committed = true; // nothing left to remove
        errno = saved;
        Fail("Could not replace " + m_path);
    }
    m_committed = true;
    // The rename itself is made durable by syncing the folder.
    int const folder = ::open(FolderOf(m_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place, so failing to open the folder is no error; an exception
    // here would make Run count the file as not replaced.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

void WriteAtomic(std::string const& path, std::string const& content, mode_t newMode, bool forceMode) {
    PendingWrite write(path, content, newMode, forceMode);
    write.Commit();
}

void CheckReplaceable(std::string const& path) {
    std::string const file = Resolve(path);
    int const fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return; // a file that does not exist yet is created
    }
    int flags = 0;
    bool const known = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    // Rename would fail on such a file, but only at Commit; asking here stops Run before it writes
    // anything. A file system without these flags makes the ioctl fail, and the file passes.
    if (known && (flags & FS_IMMUTABLE_FL) != 0) {
        throw WriteError("Could not replace " + file, "the file is immutable");
    }
    if (known && (flags & FS_APPEND_FL) != 0) {
        throw WriteError("Could not replace " + file, "the file is append-only");
    }
#ifdef STATX_ATTR_MOUNT_ROOT
    struct statx info {};
    // A kernel that does not know the attribute leaves its mask bit clear, and then the attribute
    // bit says nothing.
    if (::statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &info) == 0 &&
        (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
        throw WriteError("Could not replace " + file, "the file is a mount point");
    }
#endif
}

} // namespace Oskenet::Files
