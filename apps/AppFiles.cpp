// The app service's file methods: an app lists, removes, uploads and
// downloads files below the data folder, its own app folder included and the
// other apps' folders excluded. The atomic writer's temporary files (files
// being written) are left out of listings and refused like paths outside Data.
// An upload goes to a temporary file of its own in the system's temporary
// folder and is renamed over its target at its end, so that of two uploads
// of one file the last to end wins.

#include "apps/AppManager.h"

#include "foundation/Filesystem.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "foundation/Uuid.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace Tarvik::Apps {

namespace fs = std::filesystem;
using Logging::LogLevel;

namespace {

Log* Logger() { return Log::instance(); }

// The size of one download message's data: a file of 120000 bytes goes out as 51200, 51200 and
// 17600 bytes.
constexpr std::size_t DownloadChunk = 51200;

// These texts go word for word into the `error` field that the app reads, so changing one changes
// what clients see. Removing has its own wording for a path outside Data.
constexpr char const* EmptyPath = "empty path";
constexpr char const* OutsideData = "access outside Data directory prohibited";
constexpr char const* OutsideDataRemove = "access outside Data prohibited";
constexpr char const* OtherApp = "access to Apps directory prohibited";
constexpr char const* NoRoom = "not enough free space on the Data file system";

// The process's file-creation mask, read without changing it.
mode_t CurrentUmask() {
    // The umask() call can only tell the mask by setting a new one, which would for a moment
    // change the files that other threads create. Reading the kernel's status text has no such
    // side effect.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            // The value is octal: a line ending in 0022 gives 022, that is 18 in decimal.
            // std::stoul skips the blank space after the colon.
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        }
    }
    // The common default, used when the status file cannot be read or has no such line.
    return 022;
}

// The constructor below builds names with this prefix and RemoveUploadLeftovers finds them by it,
// so both have to keep the same layout: prefix, process id, dash, UUID.
constexpr char const* UploadPrefix = "TarvikUpload_";

// An upload's own temporary file: the system's temporary folder /
// ("TarvikUpload_", the process id, "-" and a new UUID), created exclusively
// and readable by its owner only until it is put in place. Removed unless it
// was moved; the process id lets a later start remove one a kill left.
class UploadTemporary {
public:
    // Once this returns, the file exists and m_File is open for writing. On failure it throws
    // std::system_error and leaves no file of its own behind.
    UploadTemporary()
        : m_Path(fs::temp_directory_path() /
                 (UploadPrefix + std::to_string(::getpid()) + "-" + uuid::generate_uuid_v4())) {
        // O_EXCL makes the call fail when the name already exists, a symbolic link included, so an
        // upload never writes into something that was there before. O_CLOEXEC keeps the descriptor
        // out of programs the process starts.
        int const fd = ::open(m_Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            throw std::system_error(errno, std::generic_category(), "could not create '" + m_Path.string() + "'");
        }
        m_File = ::fdopen(fd, "wb");
        if (m_File == nullptr) {
            // errno is saved first because close and unlink may overwrite it. Both are done here
            // by hand, as the destructor does not run for an object whose constructor throws.
            int const error = errno;
            ::close(fd);
            ::unlink(m_Path.c_str());
            throw std::system_error(error, std::generic_category(), "could not open '" + m_Path.string() + "'");
        }
    }
    // This is what cleans up after an upload that is refused, cancelled or failed: UploadFile just
    // returns and its unique_ptr ends here. After the copy across file systems m_Moved is still
    // false, so the temporary file is removed then too.
    ~UploadTemporary() {
        Close();
        if (!m_Moved) {
            ::unlink(m_Path.c_str());
        }
    }
    // A copy would close the same stream and unlink the same path a second time.
    UploadTemporary(UploadTemporary const&) = delete;
    UploadTemporary& operator=(UploadTemporary const&) = delete;

    fs::path const& Path() const { return m_Path; }
    bool Write(std::string const& data) {
        // An empty chunk counts as written. After Close there is no stream any more and the answer
        // is false.
        bool const written =
            m_File != nullptr && (data.empty() || std::fwrite(data.data(), 1, data.size(), m_File) == data.size());
        // Only the first failure is kept, since a later one may merely follow from it.
        if (!written && m_Error == 0) {
            m_Error = errno;
        }
        return written;
    }
    // Flushes and syncs the content. False when it could not be written whole.
    bool Finish() {
        // The order matters: fflush hands the C library's buffer to the kernel, and only then can
        // fsync bring the whole content to the disk. ferror catches a write that failed earlier
        // even if the flush succeeds.
        bool const finished = m_File != nullptr && std::ferror(m_File) == 0 && std::fflush(m_File) == 0 &&
                              ::fsync(::fileno(m_File)) == 0;
        if (!finished && m_Error == 0) {
            m_Error = errno;
        }
        return finished;
    }
    // Why the first write or the finish failed; 0 when it is not known.
    int Error() const { return m_Error; }
    // Renames the file over the target and gives it the permissions of the
    // file it replaces (else those of a new file); up to then only its owner
    // may read it. Across file systems the content is copied in through the
    // atomic writer instead. Throws std::system_error.
    void MoveTo(fs::path const& target) {
        // Call this only after Finish has returned true. The old file's mode has to be read before
        // the rename, which makes that file unreachable under its name. A replaced file of mode
        // 0600 stays 0600; a new file under the mask 022 gets 0666 & ~022 = 0644.
        struct stat old {};
        mode_t const mode = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777)
                                                                                      : (0666 & ~CurrentUmask());
        // Within one file system a rename is atomic: whoever opens the target gets either the
        // whole old file or the whole new one.
        if (::rename(m_Path.c_str(), target.c_str()) == 0) {
            // From here on the temporary name is gone, and the destructor must not unlink it.
            m_Moved = true;
            // The mode is set through the open descriptor, which still means this very file even
            // if another upload has meanwhile been renamed over the target.
            if (m_File != nullptr) {
                ::fchmod(::fileno(m_File), mode);
            }
            Close();
            return;
        }
        // EXDEV says that source and target lie on different file systems, the one case the copy
        // below can solve. Any other reason, such as a missing permission, goes to the caller.
        if (errno != EXDEV) {
            throw std::system_error(errno, std::generic_category(), "could not rename to '" + target.string() + "'");
        }
        Close();
        std::ifstream in(m_Path, std::ios::binary);
        Filesystem::WriteFileAtomic(target, [&in](std::FILE* out) {
            char buffer[65536];
            while (in) {
                in.read(buffer, sizeof buffer);
                // The last block is usually short, and that read also sets the stream's fail
                // state, so the bytes it did get are written before the loop tests the stream
                // again. A file of 70000 bytes is copied as 65536 and 4464.
                auto const got = static_cast<std::size_t>(in.gcount());
                if (got > 0 && std::fwrite(buffer, 1, got, out) != got) {
                    return false;
                }
            }
            // True only if the loop ended at the end of the file. A read error, or a temporary
            // file that could not be opened, gives false just like a short write.
            return in.eof();
        });
    }

private:
    // May be called repeatedly: MoveTo closes the stream early and the destructor calls this
    // again, which then does nothing.
    bool Close() {
        if (m_File == nullptr) {
            return true;
        }
        bool const closed = std::fclose(m_File) == 0;
        // fclose gives up the stream even when it reports an error, so the pointer is cleared in
        // both cases and never closed twice.
        m_File = nullptr;
        return closed;
    }

    fs::path m_Path;
    std::FILE* m_File{nullptr};
    // Set only by a successful rename; while false, the destructor removes the file at m_Path.
    bool m_Moved{false};
    int m_Error{0};
};

// The reason of a failed file operation as a client reads it ("no space left on device").
std::string LowerReason(std::string reason) {
    // The cast is needed because std::tolower is undefined for negative values, which a plain char
    // holding a non-ASCII byte can have. An empty text is returned as it is.
    if (!reason.empty()) {
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    }
    return reason;
}

} // namespace

// Meant for the start, before this process takes an upload: files bearing its own process id are
// removed as well, and that would hit an upload in progress. Without a temporary folder nothing is
// done.
void RemoveUploadLeftovers() {
    std::error_code ec;
    fs::path const folder = fs::temp_directory_path(ec);
    if (ec) {
        return;
    }
    std::string const prefix = UploadPrefix;
    auto const now = fs::file_time_type::clock::now();
    // Paths are collected first and removed after the walk, so that the folder does not change
    // under the iterator.
    std::vector<fs::path> leftovers;
    // An error while walking ends the loop without throwing; what was found up to then is still
    // removed.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string const name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0 || !it->is_regular_file()) {
            continue;
        }
        std::string const rest = name.substr(prefix.size());
        // The UUID may contain dashes too, so the first dash is the one that ends the process id.
        // For a rest of "4711-" and a UUID, the dash is at 4 and the digits are "4711". Without a
        // dash the digits stay empty and the age decides.
        std::size_t const dash = rest.find('-');
        std::string const digits = dash == std::string::npos ? std::string() : rest.substr(0, dash);
        // At most nine digits are taken, so the largest number is 999999999: std::stol cannot
        // overflow and the value fits a 32-bit pid_t.
        bool const hasProcess =
            !digits.empty() && digits.size() < 10 && digits.find_first_not_of("0123456789") == std::string::npos;
        bool leftover = false;
        if (hasProcess) {
            pid_t const pid = static_cast<pid_t>(std::stol(digits));
            // A file with this process's own id stems from an earlier process that had the same
            // number. For other ids, signal 0 sends nothing and only asks whether the process
            // exists. Only ESRCH means that it has ended; a refusal for lack of permission means
            // that it lives, and its file stays.
            leftover = pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH);
        } else {
            std::error_code timeError;
            auto const written = it->last_write_time(timeError);
            // A name without a process id tells nothing about its owner, so only a file not
            // written to for more than an hour goes. If its time cannot be read, or lies in the
            // future, it stays.
            leftover = !timeError && now - written > std::chrono::hours(1);
        }
        if (leftover) {
            leftovers.push_back(it->path());
        }
    }
    for (fs::path const& path : leftovers) {
        std::error_code removed;
        // False when the file has already vanished or may not be removed; neither is logged, and
        // the loop goes on.
        if (fs::remove(path, removed)) {
            Log::addInfo("AppManager: Removed the upload left by an ended process: " + path.string());
        }
    }
}


// Turns an app's text into a path below the data folder, or says why it may not be used. The
// checks run from cheap to costly: lengths, cleaned form, absolute paths, the path as written, and
// last where links lead. `p` is the cleaned relative path; `f`, the full one, is filled only once
// the path is known to be relative, so callers must look at `check` before using it.
AppManager::ConfinedPath AppManager::Confine(std::string const& text, App const& app) const {
    ConfinedPath result;
    // The length first: nothing is made of a path the file system would not take.
    if (text.size() > MaxPathBytes) {
        result.check = PathCheck::Invalid;
        result.error = "path too long (" + std::to_string(text.size()) + " bytes, at most " +
                       std::to_string(MaxPathBytes) + ")";
        return result;
    }
    // Both kinds of slash separate segments. For "a/bc" the segments run from 0 to 1 and from 2 to
    // 4, then begin is 5 and the loop ends. std::min turns "no further slash" into the end of the
    // text, so the last segment is measured too.
    for (std::size_t begin = 0; begin <= text.size();) {
        std::size_t const end = std::min(text.find_first_of("/\\", begin), text.size());
        if (end - begin > MaxPathSegmentBytes) {
            result.check = PathCheck::Invalid;
            result.error = "path segment too long (" + std::to_string(end - begin) + " bytes, at most " +
                           std::to_string(MaxPathSegmentBytes) + ")";
            return result;
        }
        begin = end + 1;
    }
    try {
        result.p = Filesystem::CleanupPath(text);
    } catch (std::invalid_argument const& e) {
        result.check = PathCheck::Invalid;
        result.error = e.what();
        return result;
    }
    if (result.p.empty()) {
        result.check = PathCheck::Empty;
        return result;
    }
    // "Programs/old/" names the folder "Programs/old".
    if (!result.p.has_filename() && result.p.has_relative_path()) {
        result.p = result.p.parent_path();
    }
    // This has to come before the join below: appending an absolute path with the / operator would
    // drop m_dataDir altogether. The raw text is looked at as well, so a leading slash of either
    // kind is refused whatever the cleaned path looks like.
    if (result.p.has_root_directory() || text.front() == '/' || text.front() == '\\') {
        result.check = PathCheck::Outside;
        return result;
    }
    result.f = m_dataDir / result.p;
    fs::path const own = fs::absolute(app.m_folder);
    // A path belongs to another app if it lies below the apps folder but not below the asking
    // app's own one. The lambda is used twice: on the path as written and on the path with its
    // links resolved.
    auto inOtherApp = [](fs::path const& full, fs::path const& appsDir, fs::path const& ownDir) {
        return Filesystem::IsParentPath(appsDir, full) && !Filesystem::IsParentPath(ownDir, full);
    };
    if (inOtherApp(result.f, m_appsDir, own)) {
        result.check = PathCheck::OtherApp;
        return result;
    }
    // The data folder itself, which needs no look at links. Listing accepts it, while RemoveFiles
    // refuses it.
    if (result.p == ".") {
        return result;
    }
    // Symbolic links inside Data: where the path really leads is checked too.
    if (!Filesystem::IsBelow(m_dataDir, result.p.string())) {
        result.check = PathCheck::Outside;
        return result;
    }
    std::error_code error;
    // weakly_canonical resolves the part of the path that exists and keeps the rest, so it also
    // works for a file yet to be uploaded. The two folders are resolved too, as otherwise a link
    // above them would spoil the comparison. A link in "Programs" that leads into another app's
    // folder passes the first check and is caught here.
    fs::path const resolved = fs::weakly_canonical(result.f, error);
    fs::path const appsDir = fs::weakly_canonical(m_appsDir, error);
    fs::path const ownDir = fs::weakly_canonical(own, error);
    if (error || inOtherApp(resolved, appsDir, ownDir)) {
        result.check = PathCheck::OtherApp;
    }
    return result;
}

// Used for removing, uploading and downloading, where the path names the item to act on. ListFiles
// calls Confine itself and leaves out temporary files entry by entry.
AppManager::ConfinedPath AppManager::ConfineTarget(std::string const& text, App const& app) const {
    ConfinedPath result = Confine(text, app);
    if (result.check == PathCheck::Ok && result.p != "." && Filesystem::IsAtomicTemporary(result.f)) {
        result.check = PathCheck::Outside;
    }
    return result;
}

grpc::Status AppManager::ListFiles(grpc::ServerContext*, tarvikapp::ListFilesRequest const* request,
                                   tarvikapp::ListFilesResponse* response) {
    std::shared_ptr<App> const app = IsAppRequestValid(request->app_name());
    if (app == nullptr) {
        return STATUS_CANCELLED_APP_NOT_ENABLED;
    }
    std::string const& name = request->app_name();
    // Set in advance; each refusal below turns it back to false. A refused path still ends with
    // the status OK and its reason in the response, while a request whose app is not valid or an
    // exception gives a cancelled call.
    response->set_success(true);
    try {
        ConfinedPath const path = Confine(request->path(), *app);
        // For an empty path `f` has not been filled; that case puts the data folder here, so an
        // empty path and "." list the same folder.
        fs::path folder = path.f;
        switch (path.check) {
        case PathCheck::Invalid:
            Logger()->addInternal(LogLevel::WARN, "AppManager: App '%s' tried to list files from invalid directory: %s",
                                  name, path.error);
            response->set_success(false);
            response->set_error(path.error);
            return grpc::Status::OK;
        case PathCheck::Empty:
            folder = m_dataDir;
            break;
        case PathCheck::Outside:
            Logger()->addInternal(LogLevel::WARN, "AppManager: App '%s' tried to list files outside Data directory",
                                  name);
            response->set_success(false);
            response->set_error(OutsideData);
            return grpc::Status::OK;
        case PathCheck::OtherApp:
            Logger()->addInternal(LogLevel::WARN,
                                  "AppManager: App '%s' tried to list files in directory of another app '%s'", name,
                                  StringUtils::Excerpt(path.f.string()));
            response->set_success(false);
            response->set_error(OtherApp);
            return grpc::Status::OK;
        case PathCheck::Ok:
            break;
        }
        if (!fs::exists(folder)) {
            Logger()->addInternal(LogLevel::WARN, "AppManager: Failed to list files for app '%s': '%s' does not exist",
                                  name, StringUtils::Excerpt(folder.string()));
            response->set_success(false);
            response->set_error("item does not exist");
            return grpc::Status::OK;
        }
        if (!fs::is_directory(folder)) {
            Logger()->addInternal(LogLevel::WARN, "AppManager: Failed to list files for app '%s': '%s' is no directory",
                                  name, StringUtils::Excerpt(folder.string()));
            response->set_success(false);
            response->set_error("item is no directory");
            return grpc::Status::OK;
        }
        using Entry = tarvikapp::ListFilesResponse::DirectoryEntry;
        for (fs::directory_entry const& entry : fs::directory_iterator(folder)) {
            if (Filesystem::IsAtomicTemporary(entry.path())) {
                continue;
            }
            Entry& listed = *response->add_entries();
            listed.set_name(entry.path().filename().string());
            std::error_code error;
            // With the error code, an entry that vanished or a link that leads nowhere is listed
            // as Other instead of ending the whole listing. Links are followed: one to a folder is
            // listed as a Directory.
            fs::file_status const status = fs::status(entry.path(), error);
            listed.set_type(fs::is_regular_file(status) ? Entry::File
                            : fs::is_directory(status)  ? Entry::Directory
                                                        : Entry::Other);
        }
        return grpc::Status::OK;
    } catch (std::exception const& e) {
        Logger()->addInternal(LogLevel::ERROR, "AppManager: Failed to list files in directory '%s' for app '%s': %s",
                              StringUtils::Excerpt(request->path()), name, StringUtils::Excerpt(e.what()));
        return grpc::Status(grpc::StatusCode::CANCELLED, e.what());
    }
}

grpc::Status AppManager::RemoveFiles(grpc::ServerContext*, tarvikapp::RemoveFilesRequest const* request,
                                     tarvikapp::RemoveFilesResponse* response) {
    std::shared_ptr<App> const app = IsAppRequestValid(request->app_name());
    if (app == nullptr) {
        return STATUS_CANCELLED_APP_NOT_ENABLED;
    }
    std::string const& name = request->app_name();
    // Stands for the request as a whole: a single refused file makes it false, while the results
    // of the others keep their own value.
    response->set_success(true);
    try {
        // Results come in the order of the request. An invalid or outside path and a failed
        // deletion only concern their own file, but an empty path or another app's folder ends the
        // request. If the second of three files comes out empty, there are two results and the
        // third file is not touched.
        for (std::string const& file : request->files()) {
            Logger()->addInternal(LogLevel::INFO, "AppManager: App '%s': Deleting file '%s'", name,
                                  StringUtils::Excerpt(file));
            auto& result = *response->add_results();
            // Only records the refusal; the caller decides whether to go on with the next file or
            // to return.
            auto refuse = [&](char const* error) {
                response->set_success(false);
                result.set_success(false);
                result.set_error(error);
            };
            ConfinedPath const path = ConfineTarget(file, *app);
            if (path.check == PathCheck::Invalid) {
                Logger()->addInternal(LogLevel::ERROR, "AppManager: App '%s' tried to remove files from invalid path: %s",
                                      name, path.error);
                // An invalid path has no cleaned form, so the app gets its own text back as the
                // name. The other results carry the cleaned path.
                result.set_name(file);
                refuse(path.error.c_str());
                continue;
            }
            result.set_name(path.p.string());
            if (path.check == PathCheck::Empty || path.p == ".") {
                Logger()->addInternal(LogLevel::ERROR, "AppManager: App '%s' tried to remove files from empty path",
                                      name);
                refuse(EmptyPath);
                return grpc::Status::OK;
            }
            if (path.check == PathCheck::Outside) {
                Logger()->addInternal(LogLevel::ERROR, "AppManager: App '%s' tried to remove files outside Data directory",
                                      name);
                refuse(OutsideDataRemove);
                continue;
            }
            if (path.check == PathCheck::OtherApp) {
                Logger()->addInternal(LogLevel::WARN,
                                      "AppManager: App '%s' tried to remove files in directory of another app '%s'",
                                      name, StringUtils::Excerpt(path.f.string()));
                refuse(OtherApp);
                return grpc::Status::OK;
            }
            std::error_code error;
            fs::file_status const status = fs::status(path.f, error);
            // A status that cannot be read is neither of these and does not count as existing
            // either, so it ends in "item does not exist".
            if (fs::is_regular_file(status) || fs::is_directory(status)) {
                // Caught here, a failed deletion spoils one result only; in the outer handler it
                // would cancel the call and the remaining files would be left.
                try {
                    // A folder goes with all its content. For a symbolic link only the link is
                    // removed, not what it leads to.
                    fs::remove_all(path.f);
                    result.set_success(true);
                } catch (fs::filesystem_error const& e) {
                    Logger()->addInternal(LogLevel::ERROR,
                                          "AppManager: App '%s' failed to remove file or directory '%s': %s", name,
                                          StringUtils::Excerpt(path.f.string()), StringUtils::Excerpt(e.what()));
                    refuse(e.what());
                }
            } else if (fs::exists(status)) {
                // Reached by sockets, pipes and devices, which are not removed.
                Logger()->addInternal(LogLevel::ERROR,
                                      "AppManager: App '%s' failed to remove files: '%s' is no file or directory", name,
                                      StringUtils::Excerpt(path.f.string()));
                refuse("item is no file or directory");
            } else {
                Logger()->addInternal(LogLevel::ERROR,
                                      "AppManager: App '%s' failed to remove files: '%s' does not exist", name,
                                      StringUtils::Excerpt(path.f.string()));
                refuse("item does not exist");
            }
        }
        return grpc::Status::OK;
    } catch (std::exception const& e) {
        Logger()->addInternal(LogLevel::ERROR, "AppManager: Failed to remove files for app '%s': %s", name,
                              StringUtils::Excerpt(e.what()));
        return CreateStatusCancelled("exception in RemoveFiles", e.what());
    }
}

// The number of bytes an upload may bring while UploadSpaceMargin stays free. It is measured where
// the file ends up, on the data folder's file system, and not in the temporary folder.
std::uintmax_t AppManager::UploadRoom() const {
    std::uintmax_t available = 0;
    std::function<std::uintmax_t(fs::path const&)> freeSpace;
    {
        // The function is copied under the lock and called after it is released, so that a slow
        // one does not hold up others that need the mutex. If one is set, it replaces the question
        // to the file system.
        std::lock_guard lock(m_freeSpaceMutex);
        freeSpace = m_freeSpace;
    }
    if (freeSpace) {
        available = freeSpace(m_dataDir);
    } else {
        std::error_code error;
        fs::space_info const space = fs::space(m_dataDir, error);
        if (error) {
            return std::numeric_limits<std::uintmax_t>::max(); // not known: the write itself tells
        }
        available = space.available;
    }
    // The numbers are unsigned: with 80 free and a margin of 100, a plain subtraction would wrap
    // to a huge room instead of giving 0.
    return available > UploadSpaceMargin ? available - UploadSpaceMargin : 0;
}

grpc::Status AppManager::UploadFile(grpc::ServerContext* context, grpc::ServerReader<tarvikapp::UploadFileRequest>* reader,
                                    tarvikapp::UploadFileResponse* response) {
    StreamSlot const slot(*this, context, "UploadFile");
    // Asked before the first Read, so a refused call takes in no chunk.
    if (!slot.Taken()) {
        return TooManyStreams("UploadFile");
    }
    tarvikapp::UploadFileRequest message;
    // Still true after the loop if not a single message came; then neither `target` nor `out` has
    // been set.
    bool first = true;
    std::string filename;
    std::string lastFilename;
    fs::path target;
    // Created with the first chunk. Every return before the file is in place destroys it and
    // thereby removes the temporary file, so no path needs a cleanup of its own.
    std::unique_ptr<UploadTemporary> out;
    // A failed write does not end the loop: the remaining chunks are still read, and the failure
    // is reported after the last one.
    bool writeFailed = false;
    std::uintmax_t room = 0;    // bytes
    std::uintmax_t written = 0; // bytes
    auto refuse = [response](std::string const& error) {
        response->set_success(false);
        response->set_error(error);
        return grpc::Status::OK;
    };
    while (reader->Read(&message)) {
        // Checked anew for each chunk, so an upload ends as soon as its app's requests are no
        // longer valid, and the old file stays.
        std::shared_ptr<App> const app = IsAppRequestValid(message.app_name());
        if (app == nullptr) {
            return STATUS_CANCELLED_APP_NOT_ENABLED;
        }
        std::string const& name = message.app_name();
        // Only the closing log line uses this name. The target is fixed by the first message, and
        // a different name in a later one does not change it.
        lastFilename = message.filename();
        try {
            if (first) {
                first = false;
                filename = message.filename();
                Logger()->addInternal(LogLevel::INFO, "AppManager: App '%s': Starting upload of file '%s'", name,
                                      StringUtils::Excerpt(filename));
                ConfinedPath const path = ConfineTarget(filename, *app);
                switch (path.check) {
                case PathCheck::Invalid:
                    Logger()->addInternal(LogLevel::WARN,
                                          "AppManager: App '%s' tried to upload file '%s' to invalid directory: %s",
                                          name, StringUtils::Excerpt(filename), path.error);
                    return refuse(path.error);
                case PathCheck::Empty:
                    Logger()->addInternal(LogLevel::WARN, "AppManager: App '%s' tried to upload file with empty path",
                                          name);
                    return refuse(EmptyPath);
                case PathCheck::Outside:
                    Logger()->addInternal(LogLevel::WARN,
                                          "AppManager: App '%s' tried to upload file '%s' outside Data directory", name,
                                          StringUtils::Excerpt(path.p.string()));
                    return refuse(OutsideData);
                case PathCheck::OtherApp:
                    Logger()->addInternal(LogLevel::WARN,
                                          "AppManager: App '%s' tried to upload file '%s' to directory of another app",
                                          name, StringUtils::Excerpt(path.f.string()));
                    return refuse(OtherApp);
                case PathCheck::Ok:
                    break;
                }
                target = path.f;
                // Something like a folder under this name is refused before any data is taken; a
                // regular file will be replaced at the end.
                if (fs::exists(target) && !fs::is_regular_file(target)) {
                    Logger()->addInternal(LogLevel::WARN,
                                          "AppManager: App '%s' failed to upload file '%s': exists but is no file",
                                          name, StringUtils::Excerpt(target.string()));
                    return refuse("exists but is no file");
                }
                room = UploadRoom();
                // Handled apart from the outer handler, so that the app gets a response with a
                // reason and not a cancelled call.
                try {
                    out = std::make_unique<UploadTemporary>();
                } catch (std::system_error const& e) {
                    Logger()->addInternal(LogLevel::ERROR, "AppManager: App '%s' failed to upload file '%s': %s", name,
                                          StringUtils::Excerpt(filename), StringUtils::Excerpt(e.what()));
                    return refuse("could not open file");
                }
            }
            // Counted before writing, so the chunk that goes too far never reaches the disk. With
            // a room of 1000, chunks of 600 and 400 bytes pass and one more byte is refused. An
            // empty file passes even with no room, as 0 is not greater than 0.
            written += message.data().size();
            if (written > room) {
                Logger()->addInternal(LogLevel::WARN,
                                      "AppManager: App '%s': upload of file '%s' refused, it would leave less than %d "
                                      "MB free on the Data file system",
                                      name, StringUtils::Excerpt(filename),
                                      static_cast<int>(UploadSpaceMargin / (1024 * 1024)));
                return refuse(NoRoom);
            }
            if (!out->Write(message.data())) {
                writeFailed = true;
            }
        } catch (std::exception const& e) {
            Logger()->addInternal(LogLevel::ERROR, "AppManager: App '%s' failed to upload file '%s': %s", name,
                                  StringUtils::Excerpt(filename), StringUtils::Excerpt(e.what()));
            return CreateStatusCancelled("exception while opening file for upload", e.what());
        }
    }
    if (first) {
        Log::addError("AppManager: App failed to upload file: no chunks received!");
        return CreateStatusCancelled("no chunks received", "");
    }
    // Read also returns false when the client breaks off, which looks like a normal end of the
    // stream. Without this check the chunks received so far would replace the old file.
    if (context != nullptr && context->IsCancelled()) {
        // A cancelled upload stores nothing; the old file stays.
        Logger()->addInternal(LogLevel::WARN, "AppManager: Upload of file '%s' was cancelled, nothing stored",
                              StringUtils::Excerpt(filename));
        return grpc::Status::CANCELLED;
    }
    // After a failed write Finish is not even called. The file has to be complete and synced
    // before it may take the target's name.
    if (writeFailed || !out->Finish()) {
        Logger()->addInternal(LogLevel::ERROR, "AppManager: Failed to write temporary file '%s' of upload '%s'",
                              StringUtils::Excerpt(out->Path().string()), StringUtils::Excerpt(filename));
        // Gives for example ": no space left on device", or nothing when the cause is not known.
        std::string const reason = out->Error() != 0 ? ": " + LowerReason(std::strerror(out->Error())) : "";
        return CreateStatusCancelled("exception while opening file for upload", "could not write temporary file" + reason);
    }
    fs::path const parent = target.parent_path();
    // A regular file where the folder should be; creating the folder or renaming into it could not
    // succeed.
    if (fs::exists(parent) && !fs::is_directory(parent)) {
        return refuse("path is no directory");
    }
    try {
        if (!fs::exists(parent)) {
            // One missing folder level is made; a deeper one fails.
            fs::create_directory(parent);
        }
        // The last upload of a file to get here wins; the file is never torn.
        out->MoveTo(target);
    } catch (std::system_error const& e) {
        // A folder that could not be made ends up here as well, since fs::filesystem_error derives
        // from std::system_error. The app gets only the reason from the error code; the full paths
        // go to the log.
        Logger()->addInternal(LogLevel::ERROR, "AppManager: Failed to move temporary file '%s' to '%s': %s",
                              StringUtils::Excerpt(out->Path().string()), StringUtils::Excerpt(target.string()),
                              StringUtils::Excerpt(e.what()));
        return refuse("could not move temporary file: " + LowerReason(e.code().message()));
    } catch (std::exception const& e) {
        Logger()->addInternal(LogLevel::ERROR, "AppManager: Failed to move temporary file '%s' to '%s': %s",
                              StringUtils::Excerpt(out->Path().string()), StringUtils::Excerpt(target.string()),
                              StringUtils::Excerpt(e.what()));
        return refuse("could not move temporary file");
    }
    ::sync();
    // Told only after the rename and the sync, so an app that reads success finds the new content
    // under the target name.
    response->set_success(true);
    Logger()->addInternal(LogLevel::INFO, "AppManager: File '%s' successfully uploaded",
                          StringUtils::Excerpt(lastFilename));
    return grpc::Status::OK;
}

grpc::Status AppManager::DownloadFile(grpc::ServerContext* context, tarvikapp::DownloadFileRequest const* request,
                                      grpc::ServerWriter<tarvikapp::DownloadFileResponse>* writer) {
    StreamSlot const slot(*this, context, "DownloadFile");
    if (!slot.Taken()) {
        return TooManyStreams("DownloadFile");
    }
    // Declared after the slot and therefore destroyed before it; it lasts until the method
    // returns.
    StreamStallWatch::Stream watched(m_stalledStreams, context, "DownloadFile");
    std::shared_ptr<App> const app = IsAppRequestValid(request->app_name());
    if (app == nullptr) {
        return STATUS_CANCELLED_APP_NOT_ENABLED;
    }
    std::string const& name = request->app_name();
    std::string const& filename = request->filename();
    // The response type exists only as a stream message here, so a refusal is sent as one with
    // success false, followed by the status OK. A client has to look at `success` in each message,
    // not just at the status.
    auto refuse = [writer](char const* error) {
        tarvikapp::DownloadFileResponse response;
        response.set_success(false);
        response.set_error(error);
        writer->Write(response);
        return grpc::Status::OK;
    };
    try {
        Logger()->addInternal(LogLevel::INFO, "AppManager: App '%s': Starting download of file '%s'", name,
                              StringUtils::Excerpt(filename));
        ConfinedPath const path = ConfineTarget(filename, *app);
        switch (path.check) {
        case PathCheck::Invalid: {
            Logger()->addInternal(LogLevel::WARN,
                                  "AppManager: App '%s' tried to download file '%s' from invalid directory: %s", name,
                                  StringUtils::Excerpt(filename), path.error);
            return refuse(path.error.c_str());
        }
        case PathCheck::Empty:
            Logger()->addInternal(LogLevel::WARN, "AppManager: App '%s' tried to download file '%s' with empty path",
                                  name, StringUtils::Excerpt(filename));
            return refuse(EmptyPath);
        case PathCheck::Outside:
            Logger()->addInternal(LogLevel::WARN,
                                  "AppManager: App '%s' tried to download file '%s' outside Data directory", name,
                                  StringUtils::Excerpt(filename));
            return refuse(OutsideData);
        case PathCheck::OtherApp:
            Logger()->addInternal(LogLevel::WARN,
                                  "AppManager: App '%s' tried to download file '%s' to directory of another app", name,
                                  StringUtils::Excerpt(path.f.string()));
            return refuse(OtherApp);
        case PathCheck::Ok:
            break;
        }
        fs::path const file = path.f;
        if (!fs::exists(file)) {
            Logger()->addInternal(LogLevel::WARN, "AppManager: App '%s' failed to download file '%s': does not exist",
                                  name, StringUtils::Excerpt(file.string()));
            return refuse("file does not exist");
        }
        if (!fs::is_regular_file(file)) {
            Logger()->addInternal(LogLevel::WARN,
                                  "AppManager: App '%s' failed to download file '%s': is no regular file", name,
                                  StringUtils::Excerpt(file.string()));
            return refuse("item is no regular file");
        }
        std::ifstream in(file, std::ios::binary);
        if (!in.is_open()) {
            Logger()->addInternal(LogLevel::WARN, "AppManager: App '%s' failed to open file '%s' for downloading", name,
                                  StringUtils::Excerpt(file.string()));
            return refuse("could not open file");
        }
        std::vector<char> buffer(DownloadChunk);
        // The loop ends after the read that meets the end of the file. An empty file thus still
        // gives one message without data, and one of exactly 51200 bytes gives a full message and
        // then an empty one.
        while (in.good()) {
            // An app that cancelled the call, or whose stream broke, gets
            // nothing more: the rest of the file is not read.
            if (context != nullptr && context->IsCancelled()) {
                Logger()->addInternal(LogLevel::WARN, "AppManager: Download of file '%s' was cancelled",
                                      StringUtils::Excerpt(filename));
                return grpc::Status::CANCELLED;
            }
            std::fill(buffer.begin(), buffer.end(), '\0');
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            tarvikapp::DownloadFileResponse response;
            response.set_success(true);
            // Only the bytes really read are sent; the zeros behind a short last block stay in the
            // buffer.
            response.set_data(buffer.data(), static_cast<std::size_t>(in.gcount()));
            // Write can block while the client does not take its data. Only that call lies between
            // the two marks, and reading the file stays outside.
            watched.BeginWrite();
            bool const written = writer->Write(response);
            watched.EndWrite();
            if (!written) {
                Logger()->addInternal(LogLevel::WARN, "AppManager: Download of file '%s' was cancelled",
                                      StringUtils::Excerpt(filename));
                return grpc::Status::CANCELLED;
            }
        }
        // The stream stopped before the end of the file, so reading failed. Chunks already sent
        // said success, and this last message tells the app that what it has is incomplete.
        if (!in.eof()) {
            return refuse("failed to read");
        }
        Logger()->addInternal(LogLevel::INFO, "AppManager: File '%s' successfully downloaded",
                              StringUtils::Excerpt(filename));
        return grpc::Status::OK;
    } catch (std::exception const& e) {
        Logger()->addInternal(LogLevel::ERROR, "AppManager: App '%s' failed to download files from directory '%s': %s",
                              name, StringUtils::Excerpt(filename), StringUtils::Excerpt(e.what()));
        return CreateStatusCancelled("exception in DownloadFile", e.what());
    }
}

} // namespace Tarvik::Apps
