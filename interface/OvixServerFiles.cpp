// File transfer of one Ovix connection: listing, deletion, upload and
// download of files below the data directory. Every name a client sends is
// resolved below the data directory and refused when it leads outside it.
// The temporary files of the atomic writer (files being written, an upload
// in progress among them) are left out of listings and refused, so nobody
// reads or removes a half-written file; those a kill left are removed at the
// next start. The files the running controller rewrites are not uploaded
// over, and an uploaded project or robot ini file that does not read is
// refused with the old file kept.
// Uploads are written next to their target and put in its place only when
// they finish cleanly; downloads run on a thread of their own and queue
// their chunks on the low-priority queue.

#include "interface/OvixServer.h"

#include "interface/OvixFrameReader.h"

#include "project/ProjectManager.h"
#include "state/PlatformFilePath.h"
#include "state/StateSingleton.h"
#include "state/UserFramesSingleton.h"
#include "foundation/Base64.h"
#include "foundation/Filesystem.h"
#include "foundation/StringUtils.h"
#include "motion/RobotMaster.h"
#include "peripherals/SoundSingleton.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Tarvik {

namespace fs = std::filesystem;

namespace {

using Logging::LogLevel;

constexpr char const* PassiveReason = "client is passive";
constexpr char const* EndMarker = " OVIXEND";

fs::path DataDirectory() { return StateSingleton::m_Instance.rootPath / "Data"; }

bool SameFile(fs::path const& a, fs::path const& b) {
    std::error_code ec;
    fs::path const first = fs::weakly_canonical(a, ec);
    fs::path const second = ec ? fs::path() : fs::weakly_canonical(b, ec);
    return !ec && !second.empty() && first == second;
}

// The element an uploaded file of this kind must have at its root, or
// nullptr for a file that is not checked: project files, and robot ini
// files ("Robots/<name>/<name>.xml").
char const* RootElementOf(fs::path const& data, fs::path const& target) {
    fs::path const relative = target.lexically_relative(data);
    auto const first = relative.begin();
    if (first == relative.end()) {
        return nullptr;
    }
    if (*first == "Projects" && target.extension() == ".prj") {
        return "ProjectFile";
    }
    if (*first == "Robots" && target.extension() == ".xml" && target.stem() == target.parent_path().filename()) {
        return "Robot";
    }
    return nullptr;
}

// The text between `begin` and the blank before the end token; empty when
// the frame holds nothing there.
std::string TextBeforeEnd(std::string const& frame, std::size_t begin) {
    std::size_t const end = frame.rfind(EndMarker);
    if (end == std::string::npos || begin >= end) {
        return {};
    }
    return frame.substr(begin, end - begin);
}

// A name as a listing shows it: in double quotes when it holds a blank
// (listed names never hold a double quote), so that the entries of a
// listing, separated by blanks, are told apart.
std::string Listed(std::string const& name) {
    return name.find(' ') == std::string::npos ? name : "\"" + name + "\"";
}

// True when a listing can show the name exactly: no control character, no
// double quote (the quoting above), no frame word (the reply would not be sent).
bool Listable(std::string const& name) {
    return !StringUtils::HasControlCharacter(name) && name.find('"') == std::string::npos &&
           name.find(OvixFrameReader::StartToken) == std::string::npos &&
           name.find(OvixFrameReader::EndToken) == std::string::npos;
}

// The blank-separated words of `text`; runs of blanks separate like one.
std::vector<std::string> Words(std::string const& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t const begin = text.find_first_not_of(' ', at);
        if (begin == std::string::npos) {
            break;
        }
        std::size_t const end = std::min(text.find(' ', begin), text.size());
        words.push_back(text.substr(begin, end - begin));
        at = end;
    }
    return words;
}

// A decimal integer, sign allowed, and nothing else.
bool IsInteger(std::string const& word) {
    std::size_t const digits = word.empty() || (word[0] != '-' && word[0] != '+') ? 0 : 1;
    return word.size() > digits &&
           std::all_of(word.begin() + static_cast<std::ptrdiff_t>(digits), word.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// `word` as a count from 0 to `limit`: decimal digits only.
std::optional<unsigned long long> Count(std::string const& word, unsigned long long limit) {
    if (word.empty() || word.size() > 20 ||
        !std::all_of(word.begin(), word.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return std::nullopt;
    }
    errno = 0;
    unsigned long long const value = std::strtoull(word.c_str(), nullptr, 10);
    if (errno == ERANGE || value > limit) {
        return std::nullopt;
    }
    return value;
}

// Why a write of the atomic writer failed, in the words of a reply (no
// folder of the controller in it).
std::string WriteFailure(std::system_error const& e) {
    if (e.code().value() == EBUSY) {
        return "the file was written at the same time by another upload";
    }
    return e.code().message();
}

} // namespace

// --- names from the client ---

std::string OvixServer::CommandArguments(char const* frame, std::string& reason) {
    reason.clear();
    std::string const text(frame);
    std::size_t const endLength = std::strlen(OvixFrameReader::EndToken);
    // A frame always ends with its end word; a C string that does not was cut by a NUL.
    if (text.size() < endLength || text.compare(text.size() - endLength, endLength, OvixFrameReader::EndToken) != 0) {
        reason = "file name holds a control character";
        return {};
    }
    // Past the start word, the id, the group and the command word.
    std::size_t at = std::strlen(OvixFrameReader::StartToken);
    for (int word = 0; word < 3; ++word) {
        at = text.find_first_not_of(' ', at);
        at = at == std::string::npos ? text.size() : std::min(text.find(' ', at), text.size());
    }
    std::size_t const end = text.size() - endLength;
    if (at >= end) {
        return {};
    }
    std::string arguments = text.substr(at + 1, end - at - 1);
    if (arguments.empty()) {
        return {};
    }
    if (arguments.back() != ' ') {
        // The end word runs on from the name: the name held it.
        reason = "file name holds a frame word";
        return {};
    }
    arguments.pop_back();
    return arguments;
}

std::string OvixServer::FileNameRefusal(std::string const& name, bool blanks) {
    if (name.empty()) {
        return "no file name";
    }
    if (name.size() > MaxFileNameBytes) {
        return "file name too long (" + std::to_string(name.size()) + " bytes, at most " +
               std::to_string(MaxFileNameBytes) + ")";
    }
    if (StringUtils::HasControlCharacter(name)) {
        return "file name holds a control character";
    }
    if (name.find(OvixFrameReader::StartToken) != std::string::npos ||
        name.find(OvixFrameReader::EndToken) != std::string::npos) {
        return "file name holds a frame word";
    }
    if (name.front() == ' ' || name.back() == ' ') {
        return "file name begins or ends with a blank";
    }
    // The file system takes no longer name of a folder or file.
    for (std::size_t begin = 0; begin <= name.size();) {
        std::size_t const end = std::min(name.find('/', begin), name.size());
        if (end - begin > MaxNameSegmentBytes) {
            return "file name segment too long (" + std::to_string(end - begin) + " bytes, at most " +
                   std::to_string(MaxNameSegmentBytes) + ")";
        }
        begin = end + 1;
    }
    if (!blanks && name.find(' ') != std::string::npos) {
        return "file name holds a blank";
    }
    return {};
}

// --- upload state ---

// --- dispatch ---

bool OvixServer::HandleFileCommand(std::string const& command, char const* frame, int id) {
    using Handler = void (OvixServer::*)(char const*, int);
    struct Entry {
        char const* word;
        bool gated;
        Handler handler;
    };
    static Entry const Commands[] = {
        {"ListFiles", false, &OvixServer::CmdListFiles},
        {"DeleteFile", true, &OvixServer::CmdDeleteFile},
        {"UploadFileInit", true, &OvixServer::CmdUploadFileInit},
        {"UploadFileLine", true, &OvixServer::CmdUploadFileLine},
        {"UploadFileChunk", true, &OvixServer::CmdUploadFileChunk},
        {"UploadFileFinish", true, nullptr},
        {"DownloadFile", false, &OvixServer::CmdDownloadFile},
    };
    for (Entry const& entry : Commands) {
        if (command != entry.word) {
            continue;
        }
        if (entry.gated && m_Passive.load()) {
            SendCmdError(id, PassiveReason);
        } else if (entry.handler == nullptr) {
            CmdUploadFileFinish(id);
        } else {
            (this->*entry.handler)(frame, id);
        }
        return true;
    }
    return false;
}

// --- listing and deletion ---

void OvixServer::CmdListFiles(char const* frame, int id) {
    // The folder is the rest of the frame, blanks included.
    std::string refusal;
    std::string const directory = CommandArguments(frame, refusal);
    if (refusal.empty() && directory.empty()) {
        SendCmdError(id, "invalid format");
        return;
    }
    if (refusal.empty()) {
        refusal = FileNameRefusal(directory);
    }
    if (!refusal.empty()) {
        LogOvixError("Could not list files: %s", refusal);
        SendCmdError(id, "invalid format: " + refusal);
        return;
    }
    fs::path const data = DataDirectory();
    fs::path target;
    try {
        fs::path const cleaned = Filesystem::CleanupPath(directory);
        target = cleaned.empty() || cleaned == "." ? data : Filesystem::ResolveBelow(data, cleaned.generic_string());
    } catch (std::exception const&) {
        // A leading "..", an absolute name, a link that leads out.
        SendCmdError(id, "path is not in Data");
        return;
    }
    try {
        std::string const dataText = data.generic_string() + "/";
        std::string reply = Listed(directory);
        int leftOut = 0;
        for (fs::directory_entry const& entry : fs::directory_iterator(target)) {
            if (Filesystem::IsAtomicTemporary(entry.path())) {
                continue;
            }
            std::string text = entry.path().generic_string();
            std::size_t const at = text.find(dataText);
            if (at != std::string::npos) {
                text = text.substr(at + dataText.size());
            }
            if (!Listable(text)) {
                ++leftOut;
                continue;
            }
            reply += " " + Listed(text);
        }
        if (leftOut > 0) {
            LogOvixWarn("Listing of '%s' leaves out %d entries whose names hold a control character, "
                        "a double quote or a frame word",
                        StringUtils::Excerpt(directory), leftOut);
        }
        SendToClient(id, "INFO FileList " + reply);
    } catch (std::exception const&) {
        SendCmdError(id, "path does not exist");
    }
}

void OvixServer::CmdDeleteFile(char const* frame, int id) {
    // The name is the rest of the frame, blanks included; one that cannot
    // be taken whole deletes nothing.
    std::string reason;
    std::string const name = CommandArguments(frame, reason);
    if (reason.empty()) {
        reason = FileNameRefusal(name);
    }
    fs::path const data = DataDirectory();
    Log::instance()->addInternal(LogLevel::INFO, "Ovix-Server: Deleting file '%s'...",
                                 (data / StringUtils::Excerpt(name)).string());
    try {
        if (!reason.empty()) {
            throw std::invalid_argument(reason);
        }
        // A leading ".." is reported as such; anything else outside the
        // data directory (absolute names, links leading out) as not in Data.
        fs::path const cleaned = Filesystem::CleanupPath(name);
        fs::path target;
        try {
            target = Filesystem::ResolveBelow(data, cleaned.generic_string());
        } catch (Filesystem::PathOutsideFolderException const&) {
            throw std::runtime_error("path is not in Data");
        }
        if (Filesystem::IsAtomicTemporary(target)) {
            throw std::runtime_error("temporary file of a write in progress");
        }
        fs::file_status const status = fs::status(target);
        if (fs::is_regular_file(status)) {
            fs::remove(target);
            SendCmdAck(id);
            return;
        }
        reason = fs::exists(status) ? "not a file" : "file does not exist";
    } catch (fs::filesystem_error const& e) {
        reason = e.code().message();
    } catch (std::exception const& e) {
        reason = e.what();
    }
    Log::instance()->addInternal(LogLevel::ERROR, "Ovix-Server: Could not delete file '%s': %s",
                                 StringUtils::Excerpt(name), reason);
    SendCmdError(id, "could not delete file: " + reason);
}

// --- upload ---

void OvixServer::CmdUploadFileInit(char const* frame, int id) {
    m_Upload.Discard();
    m_Upload = {};
    // "<name> <count> [<mode>]": the name is one word, since a name with
    // blanks could not be told from the fields after it.
    std::string refusal;
    std::string const arguments = CommandArguments(frame, refusal);
    std::vector<std::string> const words = Words(arguments);
    if (refusal.empty() && StringUtils::HasControlCharacter(arguments)) {
        refusal = "file name holds a control character";
    }
    if (refusal.empty() && words.size() < 2) {
        Log::addError("Ovix-Server: Received incomplete UploadFileInit message");
        SendCmdError(id, "incomplete message");
        return;
    }
    std::optional<unsigned long long> count;
    int mode = 0;
    if (refusal.empty()) {
        std::size_t const n = words.size();
        if (n > 3) {
            refusal = IsInteger(words[n - 1]) && IsInteger(words[n - 2]) ? "file name holds a blank"
                                                                        : "unexpected text after the mode";
        } else if (!IsInteger(words[1])) {
            refusal = n == 3 && IsInteger(words[2]) ? "file name holds a blank" : "invalid count";
        } else if (count = Count(words[1], static_cast<unsigned long long>(INT_MAX)); !count) {
            refusal = "invalid count";
        } else if (n == 3 && words[2] != "0" && words[2] != "1") {
            refusal = "invalid mode (0 text, 1 Base64)";
        } else {
            mode = n == 3 && words[2] == "1" ? 1 : 0;
            refusal = FileNameRefusal(words[0], false);
            // The upload is written under the file's name with the atomic
            // writer's suffix, which must fit as well.
            std::size_t const slash = words[0].rfind('/');
            std::size_t const last = words[0].size() - (slash == std::string::npos ? 0 : slash + 1);
            std::size_t const room = MaxNameSegmentBytes - std::strlen(Filesystem::AtomicTemporarySuffix);
            if (refusal.empty() && last > room) {
                refusal = "file name segment too long (" + std::to_string(last) + " bytes, at most " +
                          std::to_string(room) + " for an upload)";
            }
        }
    }
    if (!refusal.empty()) {
        Log::instance()->addInternal(LogLevel::ERROR, "Ovix-Server: Upload refused, %s: %s", refusal,
                                     StringUtils::Excerpt(arguments));
        SendCmdError(id, refusal);
        return;
    }
    Upload& upload = m_Upload;
    upload.fileName = words[0];
    upload.base64 = mode == 1;
    upload.announced = static_cast<int>(*count);
    int const announced = upload.announced;
    Log::instance()->addInternal(LogLevel::INFO, "Ovix-Server: Starting file upload: %s, %d, %s",
                                 StringUtils::Excerpt(upload.fileName), announced,
                                 std::string(upload.base64 ? "base64" : "text"));

    fs::path const data = DataDirectory();
    fs::path const named = data / StringUtils::Excerpt(upload.fileName); // as the log lines quote it
    auto refuse = [&](std::string const& text, LogLevel level) {
        Log::instance()->addInternal(level, "%s", text);
        StateSingleton::ServerSetMessage(text);
        SendCmdError(id, "invalid path");
    };
    if (upload.fileName.find("..") != std::string::npos) {
        refuse("Ovix-Server: Invalid path: " + named.string() + ", must not be relative!", LogLevel::INFO);
        return;
    }
    if (upload.fileName.find("//") != std::string::npos || !Filesystem::IsBelow(data, upload.fileName) ||
        Filesystem::IsAtomicTemporary(upload.fileName)) {
        refuse("Ovix-Server: Invalid path: " + named.string(), LogLevel::ERROR);
        return;
    }
    fs::path const target = Filesystem::ResolveBelow(data, upload.fileName);

    // Create the missing folders on the way to the target.
    fs::path prefix = data;
    fs::path const relative = target.lexically_relative(data);
    for (auto it = relative.begin(); it != relative.end(); ++it) {
        if (std::next(it) == relative.end()) {
            break;
        }
        prefix /= *it;
        std::error_code error;
        fs::file_status const status = fs::status(prefix, error);
        if (!fs::exists(status)) {
            fs::create_directories(prefix, error);
            if (error) {
                refuse("Ovix-Server: Could not create path '" + prefix.string() + "': " + error.message(),
                       LogLevel::ERROR);
                return;
            }
        } else if (!fs::is_directory(status)) {
            refuse("Ovix-Server: Could not create path '" + prefix.string() + "': exists but is no directory",
                   LogLevel::ERROR);
            return;
        }
    }
    if (fs::is_directory(target)) {
        refuse("Ovix-Server: Invalid path: " + target.string() + " is a directory", LogLevel::ERROR);
        return;
    }
    // The running controller rewrites these files from what it runs with: an
    // upload would be mixed with its next save. Refused; a client changes
    // them through the controller's commands, or uploads them while another
    // project runs.
    if (IsWrittenByTheController(target)) {
        std::string const text = "Ovix-Server: " + StringUtils::Excerpt(upload.fileName) +
                                 " is in use by the running controller, which writes it: upload refused, the file "
                                 "is kept";
        Log::addError(text);
        StateSingleton::ServerSetMessage(text);
        SendCmdError(id, "file in use by the running controller");
        return;
    }

    try {
        upload.file = std::make_unique<Filesystem::AtomicFile>(target);
    } catch (std::system_error const& e) {
        Log::instance()->addInternal(LogLevel::ERROR, "Ovix-Server: Could not open '%s' for the upload: %s",
                                     Filesystem::AtomicTemporaryOf(target).string(),
                                     std::string(std::strerror(e.code().value())));
        SendCmdError(id, "could not open file: " + e.code().message());
        return;
    }
    Log::instance()->addInternal(LogLevel::INFO, "   Full path: %s", target.string());
    SendCmdAck(id);
}

void OvixServer::CmdUploadFileLine(char const* frame, int id) {
    if (!m_Upload.IsOpen()) {
        SendCmdError(id, "file is not open");
        return;
    }
    // The line starts right after "OVIXSTART <id> CMD UploadFileLine ",
    // the id as the client wrote it.
    std::string const text(frame);
    std::size_t const idStart = std::strlen("OVIXSTART ");
    std::size_t const idEnd = text.find(' ', idStart);
    std::string line;
    if (idEnd != std::string::npos) {
        line = TextBeforeEnd(text, idEnd + std::strlen(" CMD UploadFileLine "));
    }
    Log::instance()->addInternal(LogLevel::INFO, "   File upload line %d: %s", static_cast<int>(m_Upload.received),
                                 StringUtils::Excerpt(line));
    line += '\n';
    errno = 0;
    if (!m_Upload.file->Write(line.data(), line.size())) {
        std::string const reason = std::strerror(errno != 0 ? errno : EIO);
        LogOvixError("File upload: could not write to '%s', upload abandoned: %s",
                     m_Upload.file->Temporary().string(), reason);
        m_Upload.Discard();
        SendCmdError(id, "could not write file: " + reason);
        return;
    }
    ++m_Upload.received;
    SendCmdAck(id);
}

void OvixServer::CmdUploadFileChunk(char const* frame, int id) {
    if (!m_Upload.IsOpen()) {
        SendCmdError(id, "file is not open");
        return;
    }
    ResetWatchdog(); // a long upload without ALIVEJOG frames must not time out
    std::string const text(frame);
    std::size_t const keyword = text.find("UploadFileChunk");
    std::size_t const indexStart = keyword == std::string::npos ? keyword : keyword + std::strlen("UploadFileChunk ");
    std::size_t const blank = indexStart == std::string::npos ? indexStart : text.find(' ', indexStart);
    if (blank == std::string::npos) {
        Log::addError("File upload: could not parse message");
        SendCmdError(id, "invalid message");
        return;
    }
    // An index that is no count (or one past what an unsigned holds) is
    // refused, not read as another index.
    std::optional<unsigned long long> const parsed =
        Count(text.substr(indexStart, blank - indexStart), std::numeric_limits<unsigned>::max());
    if (!parsed) {
        Log::addError("File upload: invalid chunk index");
        SendCmdError(id, "invalid message: chunk index");
        return;
    }
    unsigned const index = static_cast<unsigned>(*parsed);
    std::string const data = TextBeforeEnd(text, blank + 1);
    Upload& upload = m_Upload;
    if (index != upload.received) {
        Log::addWarn("File upload: Incorrect chunk index, data may be corrupted!");
        upload.corrupted = true;
    }
    bool written = false;
    errno = 0;
    if (upload.base64) {
        // A chunk that does not decode whole would store other bytes than
        // were sent: the upload ends there and the old file stays.
        std::vector<uint8_t> bytes;
        if (std::string const reason = Base64::DecodeWhole(data, bytes); !reason.empty()) {
            LogOvixError("File upload: chunk %d of '%s' is not Base64 (%s), upload abandoned, the old file is kept",
                         static_cast<int>(upload.received), StringUtils::Excerpt(upload.fileName), reason);
            upload.Discard();
            SendCmdError(id, "invalid Base64: " + reason);
            return;
        }
        Log::instance()->addInternal(LogLevel::INFO, "   File upload chunk %d, %d bytes",
                                     static_cast<int>(upload.received), static_cast<int>(bytes.size()));
        written = upload.file->Write(bytes.data(), bytes.size());
        upload.writtenBytes += static_cast<unsigned>(bytes.size());
    } else {
        Log::instance()->addInternal(LogLevel::INFO, "   File upload line %d: %s", static_cast<int>(upload.received),
                                     StringUtils::Excerpt(data));
        std::string const line = data + '\n';
        written = upload.file->Write(line.data(), line.size());
        upload.writtenBytes += static_cast<unsigned>(line.size());
    }
    if (!written) {
        std::string const reason = std::strerror(errno != 0 ? errno : EIO);
        LogOvixError("File upload: could not write to '%s', upload abandoned: %s", upload.file->Temporary().string(),
                     reason);
        upload.Discard();
        SendCmdError(id, "could not write file: " + reason);
        return;
    }
    ++upload.received;
    SendCmdAck(id);
}

void OvixServer::CmdUploadFileFinish(int id) {
    Upload& upload = m_Upload;
    if (!upload.IsOpen()) {
        SendCmdError(id, "file is not open");
        return;
    }
    std::string failure;
    if (upload.corrupted || upload.received < static_cast<unsigned>(upload.announced)) {
        failure = "missing chunk, file may be corrupted";
        upload.Discard();
    } else if (upload.received > static_cast<unsigned>(upload.announced)) {
        failure = "more chunks than announced, file may be corrupted";
        upload.Discard();
    } else if (std::string const reason = UnreadableUpload(); !reason.empty()) {
        failure = "file does not read: " + reason;
        upload.Discard();
    } else {
        // Flushed, synced, given the old file's permissions and renamed over
        // it; on failure the temporary file is gone and the old file kept.
        try {
            upload.file->Commit();
        } catch (std::system_error const& e) {
            LogOvixError("File upload: could not replace '%s': %s", upload.file->Target().string(),
                         std::string(e.what()));
            failure = "could not write file: " + WriteFailure(e);
        }
        upload.Discard();
    }

    std::string report;
    if (failure.empty()) {
        report = StringUtils::Excerpt(upload.fileName) + " uploaded, " +
                 (upload.base64 ? std::to_string(upload.writtenBytes) + " bytes"
                                : std::to_string(upload.announced) + " lines");
        SendCmdAck(id);
    } else {
        report = StringUtils::Excerpt(upload.fileName) + " not uploaded, " + std::to_string(upload.received) + " of " +
                 std::to_string(upload.announced) + (upload.base64 ? " chunks" : " lines") + " received (" + failure +
                 "), the old file is kept";
        SendCmdError(id, failure);
    }
    Log::addInfo(report);
    StateSingleton::DisplayAndServerSetMessage(report);
}

bool OvixServer::IsWrittenByTheController(fs::path const& target) const {
    std::vector<fs::path> files{UserFramesSingleton::Instance().FilePath(),
                                PkgSound::SoundSingleton::GetRootPath() / "audio.xml"};
    if (m_RobotMaster && !m_RobotMaster->robotIniPath.empty()) {
        files.emplace_back(m_RobotMaster->robotIniPath);
    }
    if (auto const project = m_Project.lock()) {
        std::string const projectFile = project->GetProjectFileName();
        files.emplace_back(projectFile);
        if (m_RobotMaster && m_RobotMaster->GetPlatformKinematic() != nullptr) {
            std::string platform = project->GetMobilePltfConfigName();
            std::replace(platform.begin(), platform.end(), '\\', '/');
            try {
                if (!platform.empty()) {
                    files.push_back(PlatformFilePath(platform));
                }
            } catch (std::exception const&) {
                // A platform file outside its folder is never written.
            }
        }
    }
    return std::any_of(files.begin(), files.end(), [&](fs::path const& file) { return SameFile(file, target); });
}

std::string OvixServer::UnreadableUpload() {
    Upload& upload = m_Upload;
    char const* root = RootElementOf(DataDirectory(), upload.file->Target());
    if (root == nullptr) {
        return {};
    }
    if (std::fflush(upload.file->File()) != 0) {
        return "could not be read back";
    }
    tinyxml2::XMLDocument document;
    tinyxml2::XMLError const error = document.LoadFile(upload.file->Temporary().c_str());
    if (error != tinyxml2::XML_SUCCESS) {
        return std::string(tinyxml2::XMLDocument::ErrorIDToName(error)) + " in line " +
               std::to_string(document.ErrorLineNum());
    }
    if (document.FirstChildElement(root) == nullptr) {
        return std::string("no ") + root + " element";
    }
    return {};
}

// --- download ---
//
// Every download message goes through the low-priority queue, Init
// included: that queue is sent in order, so a download's Init never
// overtakes the end of the client's previous download.

void OvixServer::CmdDownloadFile(char const* frame, int id) {
    // "<mode> <name>": the name is everything after the mode up to the end
    // word, so it may hold blanks.
    std::string refusal;
    std::string const arguments = CommandArguments(frame, refusal);
    std::size_t const blank = arguments.find(' ');
    std::string const modeText = arguments.substr(0, blank);
    char* end = nullptr;
    errno = 0;
    long const mode = std::strtol(modeText.c_str(), &end, 0);
    if (refusal.empty() && (modeText.empty() || end == nullptr || *end != '\0' || errno == ERANGE)) {
        Log::addError("OvixServer: Download failed, could not parse request");
        SendCmdError(id, "Could not parse request");
        return;
    }
    if (refusal.empty() && mode != 0 && mode != 1) {
        refusal = "invalid mode (0 text, 1 Base64)";
    }
    std::string const name = blank == std::string::npos ? std::string() : arguments.substr(blank + 1);
    if (refusal.empty() && name.empty()) {
        Log::addError("OvixServer: Download failed, could not parse file name in request");
        SendCmdError(id, "Invalid file name");
        return;
    }
    if (refusal.empty()) {
        refusal = FileNameRefusal(name);
    }
    if (!refusal.empty()) {
        Log::instance()->addInternal(LogLevel::ERROR, "OvixServer: Download refused, %s: %s", refusal,
                                     StringUtils::Excerpt(name));
        SendCmdError(id, "Invalid file name: " + refusal);
        return;
    }
    HandleDownload(id, static_cast<int>(mode), name);
}

void OvixServer::HandleDownload(int id, int mode, std::string const& fileName) {
    fs::path const data = DataDirectory();
    // A name that leads out of Data (an absolute name, a leading "..", a
    // link inside Data that leads out) is refused for that reason; the line
    // names the client's own text, not the controller's folders.
    fs::path cleaned;
    bool outside = false;
    try {
        cleaned = Filesystem::CleanupPath(fileName);
        outside = cleaned.is_absolute();
    } catch (std::invalid_argument const&) {
        outside = true;
    }
    fs::path path;
    if (!outside && !cleaned.empty() && cleaned != ".") {
        try {
            path = Filesystem::ResolveBelow(data, cleaned.generic_string());
        } catch (Filesystem::PathOutsideFolderException const&) {
            outside = true;
        }
    }
    if (outside) {
        Log::instance()->addInternal(LogLevel::WARN, "Ovix-Server: Download of '%s' refused: outside Data",
                                     StringUtils::Excerpt(fileName));
        SendCmdError(id, "File \"" + StringUtils::Excerpt(fileName) + "\" is outside Data.");
        return;
    }
    std::error_code error;
    bool const found = !path.empty() && !Filesystem::IsAtomicTemporary(path) && fs::exists(path, error);
    if (!found) {
        Log::addWarn("Ovix-Server: Download failed: could not find " +
                     (data / StringUtils::Excerpt(fileName)).string());
        SendCmdError(id, "File \"" + StringUtils::Excerpt(fileName) + "\" not found.");
        return;
    }
    // A text download is answered once its lines are known to go whole.
    if (mode != 0) {
        SendCmdAck(id);
    }
    std::thread([weak = weak_from_this(), id, mode, path] {
        std::shared_ptr<OvixServer> const self = weak.lock();
        if (self == nullptr) {
            return; // the connection is gone
        }
        if (mode == 0) {
            self->DownloadText(id, path);
        } else {
            std::lock_guard lock(self->m_DownloadMutex);
            self->DownloadBase64(path);
        }
    }).detach();
}

bool OvixServer::WaitForLowPrioRoom() {
    while (m_Connected && !m_StopRequest) {
        {
            std::lock_guard lock(m_LowPrioQueueMutex);
            if (m_LowPrioQueue.size() < maxQueuedMessages / 2 && m_LowPrioQueuedBytes < maxQueuedBytes / 2) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void OvixServer::DownloadBase64(fs::path const& path) {
    std::ifstream file(path, std::ios::binary);
    SendToClientLowPrio(-1, "CMD DownloadFileInit 1");
    std::vector<char> buffer(DownloadChunkBytes);
    int index = 0;
    long long total = 0;
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        std::streamsize const count = file.gcount();
        if (count <= 0) {
            break;
        }
        total += count;
        if (!WaitForLowPrioRoom()) {
            Log::addError("Ovix-Server: Lost connection during file download");
            return;
        }
        SendToClientLowPrio(-1, "CMD DownloadFileChunk " + std::to_string(index) + " " +
                                    Base64::Encode(buffer.data(), static_cast<unsigned>(count)));
        ++index;
        if (!m_Connected) {
            Log::addError("Ovix-Server: Lost connection during file download");
            return;
        }
        if (!file) {
            break; // this read reached the end of the file
        }
        std::this_thread::sleep_for(DownloadChunkPause);
    }
    SendToClientLowPrio(-1, "CMD DownloadFileFinished " + std::to_string(index));
    Log::instance()->addInternal(LogLevel::INFO, "Ovix-Server: Finished download of %s in %d chunks (%d bytes)",
                                 path.string(), index, static_cast<int>(total));
}

void OvixServer::DownloadText(int id, fs::path const& path) {
    // A line that holds a frame word cannot be sent (the writer refuses
    // it), so a file with one is refused whole rather than sent with a hole;
    // Base64 sends any file. The file is read twice through one open
    // stream: a save that replaces it in between does not change what is sent.
    std::ifstream file(path);
    auto unsendable = [](std::string const& line) {
        return line.find(OvixFrameReader::StartToken) != std::string::npos ||
               line.find(OvixFrameReader::EndToken) != std::string::npos;
    };
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        if (unsendable(line)) {
            Log::instance()->addInternal(LogLevel::WARN,
                                         "Ovix-Server: Text download of %s refused: line %d holds a frame word",
                                         path.string(), number);
            SendCmdError(id, "line " + std::to_string(number) +
                                 " holds a frame word, the file downloads in Base64 mode only");
            return;
        }
    }
    file.clear();
    file.seekg(0);
    SendCmdAck(id);
    std::lock_guard lock(m_DownloadMutex);
    SendToClientLowPrio(-1, "CMD DownloadFileInit 0");
    int index = 0;
    while (std::getline(file, line)) {
        if (unsendable(line)) {
            // Changed in place since it was read.
            LogOvixError("Text download of %s ended: line %d holds a frame word", path.string(),
                         index + 1);
            SendCmdError(id, "line " + std::to_string(index + 1) + " holds a frame word, the download is incomplete");
            return;
        }
        // Lines are queued as fast as the client takes them, never faster
        // than the queue holds.
        if (!WaitForLowPrioRoom()) {
            Log::addError("Ovix-Server: Lost connection during file download");
            return;
        }
        SendToClientLowPrio(-1, "CMD DownloadFileChunk " + std::to_string(index) + " " + line);
        ++index;
    }
    SendToClientLowPrio(-1, "CMD DownloadFileFinished " + std::to_string(index));
}

} // namespace Tarvik
