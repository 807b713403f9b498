#include "foundation/Filesystem.h"

#include "foundation/StringUtils.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <system_error>
#include <utility>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Tarvik::Filesystem {

namespace {

// Same bound as the kernel's limit on nested symbolic links.
constexpr int MaxLinkHops = 40;

// "/a/b/" -> "/a/b"; the root stays as it is.
fs::path WithoutTrailingSeparator(fs::path path) {
    if (!path.has_filename() && path.has_relative_path()) {
        path = path.parent_path();
    }
    return path;
}

// The absolute path with every symbolic link resolved, also where the path
// does not exist yet. weakly_canonical resolves the links of the existing
// leading part, but appends the first missing element as it stands, and that
// element may be a dangling link: writing through it would create its target.
// Such a link is followed by hand and the result resolved again.
fs::path ResolveLinks(fs::path const& path) {
    fs::path current = fs::absolute(path);
    for (int hop = 0; hop <= MaxLinkHops; ++hop) {
        fs::path const resolved = fs::weakly_canonical(current);
        fs::path existing;
        fs::path rest;
        bool missing = false;
        for (auto const& element : resolved) {
            if (missing) {
                rest /= element;
                continue;
            }
            existing /= element;
            std::error_code ec;
            missing = !fs::exists(fs::status(existing, ec));
        }
        std::error_code ec;
        if (!missing || !fs::is_symlink(fs::symlink_status(existing, ec))) {
            return resolved;
        }
        fs::path const target = fs::read_symlink(existing);
        current = target.is_absolute() ? target : existing.parent_path() / target;
        if (!rest.empty()) {
            current /= rest;
        }
    }
    throw std::system_error(ELOOP, std::generic_category(),
                            "too many levels of symbolic links in '" + path.string() + "'");
}

std::system_error WriteError(int error, std::string const& what, fs::path const& path) {
    return std::system_error(error != 0 ? error : EIO, std::generic_category(), what + " '" + path.string() + "'");
}

// Makes a finished rename durable; failing here changes nothing about the
// file itself, so errors are ignored.
void SyncFolder(fs::path const& folder) {
    int const fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

fs::path CleanupPath(fs::path const& path) {
    fs::path normal = path.lexically_normal();
    if (!normal.empty() && *normal.begin() == "..") {
        throw std::invalid_argument("first path segment is '..'");
    }
    return normal;
}

std::string TrimTopFolder(std::string const& text) {
    auto const pos = text.find_first_of("/\\");
    if (pos == std::string::npos) {
        return text;
    }
    return text.substr(pos + 1);
}

bool IsParentPath(fs::path const& parent, fs::path const& child) {
    try {
        std::string parentText = parent.string();
        if (parentText.empty()) {
            return false;
        }
        if (parentText.size() > 1 && (parentText.back() == '/' || parentText.back() == '\\')) {
            parentText.pop_back();
        }
        fs::path const parentPath = WithoutTrailingSeparator(fs::absolute(parentText).lexically_normal());
        fs::path const childPath = WithoutTrailingSeparator(fs::absolute(child).lexically_normal());
        auto childElement = childPath.begin();
        for (auto const& parentElement : parentPath) {
            if (childElement == childPath.end() || *childElement != parentElement) {
                return false;
            }
            ++childElement;
        }
        return true;
    } catch (...) {
        return false;
    }
}

std::string ReadFile(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        throw std::ios_base::failure("file does not exist");
    }
    std::string content;
    char block[4096];
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        content.append(block, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        // For example a folder: it opens, but cannot be read.
        throw std::ios_base::failure("file could not be read");
    }
    return content;
}

PathOutsideFolderException::PathOutsideFolderException(fs::path const& folder, std::string const& name,
                                                       std::string const& reason)
    : std::runtime_error("name '" + StringUtils::Excerpt(name) + "' is not allowed below '" +
                         StringUtils::Excerpt(folder.string()) + "': " + reason),
      m_Folder(folder), m_Name(name) {}

fs::path ResolveBelow(fs::path const& folder, std::string const& name) {
    if (name.empty()) {
        throw PathOutsideFolderException(folder, name, "the name is empty");
    }
    // A line feed or another control character in a name would let it
    // forge lines wherever it is quoted; no file of the system has one.
    if (StringUtils::HasControlCharacter(name)) {
        throw PathOutsideFolderException(folder, name, "the name contains a control character");
    }
    fs::path const relative(name);
    if (relative.has_root_name() || relative.has_root_directory()) {
        throw PathOutsideFolderException(folder, name, "the name is absolute");
    }
    for (auto const& element : relative) {
        if (element == "..") {
            throw PathOutsideFolderException(folder, name, "the name contains a '..' element");
        }
    }
    fs::path const cleaned = CleanupPath(relative);
    if (cleaned.empty() || cleaned == ".") {
        throw PathOutsideFolderException(folder, name, "the name refers to the folder itself");
    }
    fs::path const candidate = folder / cleaned;

    fs::path realFolder;
    fs::path realCandidate;
    try {
        realFolder = WithoutTrailingSeparator(ResolveLinks(folder.empty() ? fs::path(".") : folder));
        realCandidate = WithoutTrailingSeparator(ResolveLinks(candidate));
    } catch (std::exception const& e) {
        throw PathOutsideFolderException(folder, name, std::string("the name could not be resolved: ") + e.what());
    }
    if (realCandidate == realFolder) {
        throw PathOutsideFolderException(folder, name, "the name refers to the folder itself");
    }
    if (!IsParentPath(realFolder, realCandidate)) {
        throw PathOutsideFolderException(folder, name, "a symbolic link leads outside the folder");
    }
    return candidate;
}

bool IsBelow(fs::path const& folder, std::string const& name) noexcept {
    try {
        ResolveBelow(folder, name);
        return true;
    } catch (...) {
        return false;
    }
}

void WriteFileAtomic(fs::path const& target, std::string const& content) {
    WriteFileAtomic(target, [&content](std::FILE* file) {
        return std::fwrite(content.data(), 1, content.size(), file) == content.size();
    });
}

void WriteFileAtomic(fs::path const& target, std::function<bool(std::FILE*)> const& writer) {
    AtomicFile file(target);
    bool written = false;
    errno = 0;
    written = writer(file.File());
    if (!written || std::ferror(file.File()) != 0) {
        int const error = errno;
        file.Discard();
        throw WriteError(error, "could not write", target);
    }
    file.Commit();
}

fs::path AtomicTemporaryOf(fs::path const& target) {
    fs::path temporary = target;
    temporary += AtomicTemporarySuffix;
    return temporary;
}

bool IsAtomicTemporary(fs::path const& path) {
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename()) {
        normal = normal.parent_path(); // "x.xml.tarvik_tmp/"
    }
    std::string const name = normal.filename().string();
    std::size_t const suffix = std::char_traits<char>::length(AtomicTemporarySuffix);
    return name.size() > suffix && name.compare(name.size() - suffix, suffix, AtomicTemporarySuffix) == 0;
}

AtomicFile::AtomicFile(fs::path target) : m_Target(std::move(target)) {
    m_Temporary = AtomicTemporaryOf(m_Target);
    // A leftover of an interrupted write is removed first; creating the file
    // exclusively then never follows a link planted under that name.
    ::unlink(m_Temporary.c_str());
    int const fd = ::open(m_Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        throw WriteError(errno, "could not create", m_Temporary);
    }
    // The old file's permissions before any content is written: the new
    // content of a file only its owner may read is never readable by others.
    struct stat oldStat {};
    if (::stat(m_Target.c_str(), &oldStat) == 0 && S_ISREG(oldStat.st_mode)) {
        ::fchmod(fd, oldStat.st_mode & 07777);
    }
    struct stat created {};
    ::fstat(fd, &created);
    m_Device = created.st_dev;
    m_Inode = created.st_ino;
    m_File = ::fdopen(fd, "wb");
    if (m_File == nullptr) {
        int const error = errno;
        ::close(fd);
        ::unlink(m_Temporary.c_str());
        throw WriteError(error, "could not open", m_Temporary);
    }
}

bool AtomicFile::TemporaryIsOurs() const {
    struct stat now {};
    return ::lstat(m_Temporary.c_str(), &now) == 0 && now.st_dev == m_Device && now.st_ino == m_Inode;
}

void AtomicFile::RemoveTemporary() noexcept {
    // A second writer of the same target may have replaced the temporary
    // file meanwhile; its file is left alone.
    if (TemporaryIsOurs()) {
        ::unlink(m_Temporary.c_str());
    }
}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Write(void const* data, std::size_t size) {
    return m_File != nullptr && (size == 0 || std::fwrite(data, 1, size, m_File) == size);
}

void AtomicFile::Discard() noexcept {
    if (m_File != nullptr) {
        RemoveTemporary();
        std::fclose(m_File);
        m_File = nullptr;
    }
}

void AtomicFile::Commit() {
    if (m_File == nullptr) {
        throw WriteError(EBADF, "could not write", m_Target);
    }
    auto fail = [this](int error, std::string const& what) {
        Discard();
        return WriteError(error, what, m_Target);
    };
    if (std::ferror(m_File) != 0 || std::fflush(m_File) != 0 || ::fsync(::fileno(m_File)) != 0) {
        throw fail(errno, "could not write");
    }
    int const closed = std::fclose(m_File);
    m_File = nullptr;
    if (closed != 0) {
        int const error = errno;
        RemoveTemporary();
        throw WriteError(error, "could not write", m_Target);
    }
    // A second writer of the same target that started meanwhile has removed
    // this file and put its own, maybe half-written one under the name:
    // renaming that over the target would put a torn file in place.
    if (!TemporaryIsOurs()) {
        throw WriteError(EBUSY, "could not replace (written at the same time elsewhere)", m_Target);
    }
    if (::rename(m_Temporary.c_str(), m_Target.c_str()) != 0) {
        int const error = errno;
        RemoveTemporary();
        throw WriteError(error, "could not replace", m_Target);
    }
    SyncFolder(m_Target.parent_path());
}

fs::path KeepDamagedFile(fs::path const& path, KeepDamaged how, std::chrono::system_clock::time_point now,
                         std::string& error) {
    std::time_t const seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    std::string const base = path.filename().string() + ".damaged-" + stamp;
    for (int attempt = 1; attempt < 100; ++attempt) {
        fs::path const kept = path.parent_path() / (attempt == 1 ? base : base + "-" + std::to_string(attempt));
        std::error_code ec;
        if (fs::symlink_status(kept, ec).type() != fs::file_type::not_found) {
            continue;
        }
        ec.clear();
        if (how == KeepDamaged::Move) {
            fs::rename(path, kept, ec);
        } else {
            // Copied through the atomic writer: a crash leaves no half copy
            // under the kept name.
            try {
                WriteFileAtomic(kept, ReadFile(path));
            } catch (std::exception const& e) {
                error = e.what();
                return {};
            }
        }
        if (ec) {
            error = ec.message();
            return {};
        }
        return kept;
    }
    error = "no free name to keep it under";
    return {};
}

bool IsKeptDamagedFile(fs::path const& path) { return path.filename().string().find(".damaged-") != std::string::npos; }

fs::path CreateTemporaryFolder(fs::path const& parent, std::string const& prefix) {
    if (prefix.find('/') != std::string::npos || prefix.find('\0') != std::string::npos) {
        throw std::invalid_argument("temporary folder prefix must be a plain name");
    }
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(),
                                "could not create a temporary folder in '" + parent.string() + "'");
    }
    return pattern;
}

} // namespace Tarvik::Filesystem
