#pragma once
// Path helpers, and the two rules every file access of the system follows:
// a file name that comes from outside (a client, a project file, a program)
// is resolved below its folder with ResolveBelow, and every file that is
// rewritten goes through WriteFileAtomic so a crash or a full disk never
// leaves a half-written file behind.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace Tarvik::Filesystem {

// The lexically normal form ("." removed, "x/.." folded away). Throws
// std::invalid_argument "first path segment is '..'" when the result starts
// with "..". An absolute path stays absolute ("/.." folds into "/").
std::filesystem::path CleanupPath(std::filesystem::path const& path);

// The text after the first slash or backslash; the text itself when it has none.
std::string TrimTopFolder(std::string const& text);

// True when `child` is `parent` or lies below it, both made absolute against
// the current directory and lexically normal, compared element by element
// (/a/b contains /a/b/c but not /a/bc). False for an empty parent and on any error.
bool IsParentPath(std::filesystem::path const& parent, std::filesystem::path const& child);

// The whole file. Throws std::ios_base::failure "file does not exist" when
// it cannot be opened and "file could not be read" when reading fails.
std::string ReadFile(std::filesystem::path const& path);

// A name that would resolve outside the folder it is meant for.
class PathOutsideFolderException : public std::runtime_error {
public:
    PathOutsideFolderException(std::filesystem::path const& folder, std::string const& name, std::string const& reason);

    std::filesystem::path const& Folder() const { return m_Folder; }
    std::string const& Name() const { return m_Name; }

private:
    std::filesystem::path m_Folder;
    std::string m_Name;
};

// Resolves a name from outside below `folder`: returns folder / name (with
// "." elements removed). Throws PathOutsideFolderException for an empty or
// absolute name, a ".." element, a control character (NUL, line feed, tab,
// any byte below 32 or DEL), or a name that
// resolves to the folder itself or, through symbolic links (dangling ones
// included), to a place outside the folder. The folder need not exist yet.
std::filesystem::path ResolveBelow(std::filesystem::path const& folder, std::string const& name);

// ResolveBelow without the exception: true when the name resolves below the folder.
bool IsBelow(std::filesystem::path const& folder, std::string const& name) noexcept;

// What the atomic writer appends to a target's name to name its temporary
// file ("x.xml" is written as "x.xml.tarvik_tmp" and renamed over "x.xml"):
// a name no file of a user has, so that hiding these files hides nothing
// else (a user's "notes_tmp" is an ordinary file).
inline constexpr char const* AtomicTemporarySuffix = ".tarvik_tmp";

// The temporary file the atomic writer uses for `target`.
std::filesystem::path AtomicTemporaryOf(std::filesystem::path const& target);

// True when the last element of `path` has the form of the atomic writer's
// temporary file: a name followed by AtomicTemporarySuffix
// ("x.xml.tarvik_tmp"). Such a file may be half written: listings leave it
// out and file transfer refuses it as a target.
bool IsAtomicTemporary(std::filesystem::path const& path);

// Replaces `target` with `content`: writes AtomicTemporaryOf(target), flushes and
// fsyncs it and renames it over the target, so readers see either the old
// or the new file. The permissions of an existing target are kept. On
// failure the temporary file is removed, the old file is left as it was and
// std::system_error is thrown.
void WriteFileAtomic(std::filesystem::path const& target, std::string const& content);

// As above, with the content written by `writer` into the open temporary
// file (for example tinyxml2's XMLDocument::SaveFile(FILE*)). The writer
// returns false, or throws, to abandon the write; the old file is then kept.
void WriteFileAtomic(std::filesystem::path const& target, std::function<bool(std::FILE*)> const& writer);

// The same replacement for content that arrives piece by piece (an upload
// spread over many messages): the constructor creates AtomicTemporaryOf(target) (a
// leftover of that name is removed first, the new file is created
// exclusively, with the permissions of the existing target), the content
// goes into File(), and Commit() flushes and fsyncs it, renames it over the
// target and fsyncs the folder. Until Commit() succeeds the target
// is untouched; Discard(), a failing Commit() and the destructor remove the
// temporary file. Errors are thrown as std::system_error. Of two writers of
// the same target at once, the one whose temporary file was replaced by the
// other's fails its Commit() instead of renaming the other's file.
class AtomicFile {
public:
    explicit AtomicFile(std::filesystem::path target);
    ~AtomicFile();
    AtomicFile(AtomicFile const&) = delete;
    AtomicFile& operator=(AtomicFile const&) = delete;

    // The open temporary file; nullptr after Commit() or Discard().
    std::FILE* File() const { return m_File; }
    bool IsOpen() const { return m_File != nullptr; }
    // Writes all `size` bytes; false when the write came up short.
    bool Write(void const* data, std::size_t size);

    std::filesystem::path const& Target() const { return m_Target; }
    std::filesystem::path const& Temporary() const { return m_Temporary; }

    void Commit();
    void Discard() noexcept;

private:
    bool TemporaryIsOurs() const;
    void RemoveTemporary() noexcept;

    std::filesystem::path m_Target;
    std::filesystem::path m_Temporary;
    std::FILE* m_File{nullptr};
    // The temporary file as created, to tell it from one another writer of
    // the same target has put under the name since.
    unsigned long long m_Device{0};
    unsigned long long m_Inode{0};
};

// How KeepDamagedFile keeps a damaged file: moved away from its name (the
// next start no longer finds it) or copied (it stays where it is until a
// write replaces it).
enum class KeepDamaged { Move, Copy };

// Keeps a file that was found damaged beside it as
// "<name>.damaged-YYYYMMDD-HHMMSS" (UTC at `now`; "-2", "-3", ... appended
// when that name is taken, so no kept file is ever replaced). Returns the
// kept file's path; empty when it could not be kept, `error` then says why
// and the file is left as it was.
std::filesystem::path KeepDamagedFile(std::filesystem::path const& path, KeepDamaged how,
                                      std::chrono::system_clock::time_point now, std::string& error);

// True when the last element of `path` is a kept damaged file's name.
bool IsKeptDamagedFile(std::filesystem::path const& path);

// Makes a new, empty folder with a unique name "<prefix>XXXXXX" below
// `parent` (mkdtemp, mode 0700) and returns its path. Throws std::system_error.
std::filesystem::path CreateTemporaryFolder(std::filesystem::path const& parent, std::string const& prefix);

} // namespace Tarvik::Filesystem

// Code outside the Tarvik namespace names these helpers without the prefix.
namespace Filesystem = Tarvik::Filesystem;
