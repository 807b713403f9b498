// The app service's file methods: an app lists, removes, uploads and
// downloads files below the data folder, its own app folder included and the
// other apps' folders excluded. The atomic writer's temporary files (files
// being written) are left out of listings and refused like paths outside Data.

#include "apps/AppManager.h"

#include "foundation/Filesystem.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace Tarvik::Apps {

namespace fs = std::filesystem;
using Logging::LogLevel;

namespace {

Log* Logger() { return Log::instance(); }

constexpr std::size_t DownloadChunk = 51200;

constexpr char const* EmptyPath = "empty path";
constexpr char const* OutsideData = "access outside Data directory prohibited";
constexpr char const* OutsideDataRemove = "access outside Data prohibited";
constexpr char const* OtherApp = "access to Apps directory prohibited";

} // namespace

AppManager::ConfinedPath AppManager::Confine(std::string const& text, App const& app) const {
    ConfinedPath result;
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
    if (result.p.has_root_directory() || text.front() == '/' || text.front() == '\\') {
        result.check = PathCheck::Outside;
        return result;
    }
    result.f = m_dataDir / result.p;
    fs::path const own = fs::absolute(app.m_folder);
    auto inOtherApp = [](fs::path const& full, fs::path const& appsDir, fs::path const& ownDir) {
        return Filesystem::IsParentPath(appsDir, full) && !Filesystem::IsParentPath(ownDir, full);
    };
    if (inOtherApp(result.f, m_appsDir, own)) {
        result.check = PathCheck::OtherApp;
        return result;
    }
    if (result.p == ".") {
        return result;
    }
    // Symbolic links inside Data: where the path really leads is checked too.
    if (!Filesystem::IsBelow(m_dataDir, result.p.string())) {
        result.check = PathCheck::Outside;
        return result;
    }
    std::error_code error;
    fs::path const resolved = fs::weakly_canonical(result.f, error);
    fs::path const appsDir = fs::weakly_canonical(m_appsDir, error);
    fs::path const ownDir = fs::weakly_canonical(own, error);
    if (error || inOtherApp(resolved, appsDir, ownDir)) {
        result.check = PathCheck::OtherApp;
    }
    return result;
}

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
    response->set_success(true);
    try {
        ConfinedPath const path = Confine(request->path(), *app);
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
    response->set_success(true);
    try {
        for (std::string const& file : request->files()) {
            Logger()->addInternal(LogLevel::INFO, "AppManager: App '%s': Deleting file '%s'", name,
                                  StringUtils::Excerpt(file));
            auto& result = *response->add_results();
            auto refuse = [&](char const* error) {
                response->set_success(false);
                result.set_success(false);
                result.set_error(error);
            };
            ConfinedPath const path = ConfineTarget(file, *app);
            if (path.check == PathCheck::Invalid) {
                Logger()->addInternal(LogLevel::ERROR, "AppManager: App '%s' tried to remove files from invalid path: %s",
                                      name, path.error);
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
            if (fs::is_regular_file(status) || fs::is_directory(status)) {
                try {
                    fs::remove_all(path.f);
                    result.set_success(true);
                } catch (fs::filesystem_error const& e) {
                    Logger()->addInternal(LogLevel::ERROR,
                                          "AppManager: App '%s' failed to remove file or directory '%s': %s", name,
                                          StringUtils::Excerpt(path.f.string()), StringUtils::Excerpt(e.what()));
                    refuse(e.what());
                }
            } else if (fs::exists(status)) {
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

grpc::Status AppManager::UploadFile(grpc::ServerContext* context, grpc::ServerReader<tarvikapp::UploadFileRequest>* reader,
                                    tarvikapp::UploadFileResponse* response) {
    tarvikapp::UploadFileRequest message;
    bool first = true;
    std::string filename;
    std::string lastFilename;
    fs::path target;
    // "<target>_tmp" beside the target, put in its place by the atomic writer.
    std::unique_ptr<Filesystem::AtomicFile> out;
    bool writeFailed = false;
    auto refuse = [response](std::string const& error) {
        response->set_success(false);
        response->set_error(error);
        return grpc::Status::OK;
    };
    while (reader->Read(&message)) {
        std::shared_ptr<App> const app = IsAppRequestValid(message.app_name());
        if (app == nullptr) {
            return STATUS_CANCELLED_APP_NOT_ENABLED;
        }
        std::string const& name = message.app_name();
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
                if (fs::exists(target) && !fs::is_regular_file(target)) {
                    Logger()->addInternal(LogLevel::WARN,
                                          "AppManager: App '%s' failed to upload file '%s': exists but is no file",
                                          name, StringUtils::Excerpt(target.string()));
                    return refuse("exists but is no file");
                }
                fs::path const parent = target.parent_path();
                if (fs::exists(parent) && !fs::is_directory(parent)) {
                    return refuse("path is no directory");
                }
                if (!fs::exists(parent)) {
                    // One missing folder level is made; a deeper one fails as
                    // the move into place would.
                    std::error_code error;
                    fs::create_directory(parent, error);
                    if (error) {
                        Logger()->addInternal(
                            LogLevel::ERROR, "AppManager: Failed to create the folder '%s' of upload '%s': %s",
                            StringUtils::Excerpt(parent.string()), StringUtils::Excerpt(filename), error.message());
                        return refuse("could not move temporary file");
                    }
                }
                try {
                    out = std::make_unique<Filesystem::AtomicFile>(target);
                } catch (std::system_error const& e) {
                    Logger()->addInternal(LogLevel::ERROR, "AppManager: App '%s' failed to upload file '%s': %s", name,
                                          StringUtils::Excerpt(filename), StringUtils::Excerpt(e.what()));
                    return refuse("could not open file");
                }
            }
            if (!out->Write(message.data().data(), message.data().size())) {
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
    if (context != nullptr && context->IsCancelled()) {
        // A cancelled upload stores nothing; the old file stays.
        out->Discard();
        Logger()->addInternal(LogLevel::WARN, "AppManager: Upload of file '%s' was cancelled, nothing stored",
                              StringUtils::Excerpt(filename));
        return grpc::Status::CANCELLED;
    }
    if (writeFailed) {
        Logger()->addInternal(LogLevel::ERROR, "AppManager: Failed to write temporary file '%s' of upload '%s'",
                              StringUtils::Excerpt(out->Temporary().string()), StringUtils::Excerpt(filename));
        out->Discard();
        return CreateStatusCancelled("exception while opening file for upload", "could not write temporary file");
    }
    try {
        // Flushed, synced and renamed over the target, which keeps its
        // permissions; on failure the temporary file is removed.
        out->Commit();
    } catch (std::system_error const& e) {
        Logger()->addInternal(LogLevel::ERROR, "AppManager: Failed to move temporary file '%s' to '%s': %s",
                              StringUtils::Excerpt(out->Temporary().string()), StringUtils::Excerpt(target.string()),
                              StringUtils::Excerpt(e.what()));
        return refuse("could not move temporary file");
    }
    ::sync();
    response->set_success(true);
    Logger()->addInternal(LogLevel::INFO, "AppManager: File '%s' successfully uploaded",
                          StringUtils::Excerpt(lastFilename));
    return grpc::Status::OK;
}

grpc::Status AppManager::DownloadFile(grpc::ServerContext*, tarvikapp::DownloadFileRequest const* request,
                                      grpc::ServerWriter<tarvikapp::DownloadFileResponse>* writer) {
    std::shared_ptr<App> const app = IsAppRequestValid(request->app_name());
    if (app == nullptr) {
        return STATUS_CANCELLED_APP_NOT_ENABLED;
    }
    std::string const& name = request->app_name();
    std::string const& filename = request->filename();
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
        while (in.good()) {
            std::fill(buffer.begin(), buffer.end(), '\0');
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            tarvikapp::DownloadFileResponse response;
            response.set_success(true);
            response.set_data(buffer.data(), static_cast<std::size_t>(in.gcount()));
            writer->Write(response);
        }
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
