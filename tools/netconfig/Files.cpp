#include "Files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <stdexcept>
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

std::string FolderOf(std::string const& path) {
    std::string::size_type const slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

[[noreturn]] void Fail(std::string const& text) { throw std::runtime_error(text + ": " + std::strerror(errno)); }

} // namespace

void InjectWriteFault(WriteFault fault) { injectedFault = fault; }

void WriteAtomic(std::string const& path, std::string const& content, mode_t newMode, bool forceMode) {
    struct stat old {};
    bool const exists = ::stat(path.c_str(), &old) == 0;
    mode_t const mode = (exists && !forceMode) ? (old.st_mode & 07777) : newMode;
    std::string const temporary = path + "_tmp";

    ::unlink(temporary.c_str()); // a leftover of an earlier run
    int const fd = injectedFault == WriteFault::Create
                       ? (errno = EACCES, -1)
                       : ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        Fail("Could not open " + path + " for writing");
    }
    auto abandon = [&](std::string const& text) {
        int const saved = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        errno = saved;
        Fail(text);
    };
    std::size_t done = 0;
    while (done < content.size()) {
        if (injectedFault == WriteFault::Write) {
            errno = ENOSPC;
            abandon("Could not write " + path);
        }
        ssize_t const n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            abandon("Could not write " + path);
        }
        done += static_cast<std::size_t>(n);
    }
    if (exists && ::fchown(fd, old.st_uid, old.st_gid) != 0 && ::geteuid() == 0) {
        abandon("Could not keep the owner of " + path);
    }
    if (::fchmod(fd, mode) != 0) {
        abandon("Could not set the mode of " + path);
    }
    if (injectedFault == WriteFault::Sync) {
        errno = EIO;
        abandon("Could not write " + path);
    }
    if (::fsync(fd) != 0) {
        abandon("Could not write " + path);
    }
    if (::close(fd) != 0) {
        int const saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        Fail("Could not write " + path);
    }
    if (injectedFault == WriteFault::Rename || ::rename(temporary.c_str(), path.c_str()) != 0) {
        if (injectedFault == WriteFault::Rename) {
            errno = EXDEV;
        }
        int const saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        Fail("Could not replace " + path);
    }
    // The rename itself is made durable by syncing the folder.
    int const folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

} // namespace Oskenet::Files
