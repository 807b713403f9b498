// The app service's file methods with the Python app over 127.0.0.1, on a
// temporary data folder with files outside it, another app's folder and
// symbolic links that lead out of Data and into the other app's folder.

#include "apps/tests/AppServiceTestSupport.h"
#include "testsupport/KillDuringSave.h"

#include "foundation/Filesystem.h"

#include <cstdlib>
#include <sys/stat.h>
#include <set>

namespace Tarvik::Apps {
namespace {

namespace fs = std::filesystem;
using Test::AppSystem;
using Test::PythonCall;
using Test::PythonResult;

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text also
// notices a missing file.
std::string Read(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file below the folder with its content.
std::map<std::string, std::string> Tree(fs::path const& folder) {
    // The keys are paths relative to the folder, so a result can be compared with a literal map
    // although the test folder's name changes from run to run.
    std::map<std::string, std::string> files;
    for (auto const& entry : fs::recursive_directory_iterator(folder)) {
        // The regular-file check follows links, so links need a check of their own. The iterator
        // does not descend into linked folders either, which keeps the result to what really lies
        // below the folder.
        if (entry.is_regular_file() && !entry.is_symlink()) {
            files[fs::relative(entry.path(), folder).string()] = Read(entry.path());
        }
    }
    return files;
}

// The system's temporary folder of a test: a fresh folder below the present
// one, named by TMPDIR from before the server's threads start until they
// have ended, so that the upload files a test looks for are its own and not
// those of runs beside it.
class PrivateTmpdir {
public:
    // An unset TMPDIR is remembered as an empty string; the destructor then unsets the variable
    // instead of setting it to nothing.
    PrivateTmpdir() : m_Old(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "") {
        // The present temporary folder must be looked up before TMPDIR is changed below, since
        // temp_directory_path reads that variable.
        std::string pattern = (fs::temp_directory_path() / "tarvik-uploads-XXXXXX").string();
        // The call writes the final name over the X characters in place, so the pattern has to be
        // a writable string, and afterwards it holds the path of the new folder.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("no temporary folder");
        }
        m_Folder = pattern;
        ::setenv("TMPDIR", m_Folder.c_str(), 1);
    }
    ~PrivateTmpdir() {
        if (m_Old.empty()) {
            ::unsetenv("TMPDIR");
        } else {
            ::setenv("TMPDIR", m_Old.c_str(), 1);
        }
        // The overload with an error code is used because a destructor must not throw; a folder
        // that cannot be removed does not fail the test.
        std::error_code error;
        fs::remove_all(m_Folder, error);
    }
    // A copy would restore the variable and remove the folder a second time, while the first
    // object still needs both.
    PrivateTmpdir(PrivateTmpdir const&) = delete;
    PrivateTmpdir& operator=(PrivateTmpdir const&) = delete;

private:
    std::string m_Old;
    fs::path m_Folder;
};

// The upload files in the system's temporary folder.
std::vector<std::string> UploadFiles() {
    std::vector<std::string> found;
    for (auto const& entry : fs::directory_iterator(fs::temp_directory_path())) {
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        if (entry.path().filename().string().rfind("TarvikUpload_", 0) == 0) {
            found.push_back(entry.path().filename().string());
        }
    }
    return found;
}

// The order of the bases matters. PrivateTmpdir comes first, so TMPDIR is set before the member
// system starts its server, and it is destroyed last, after the server has ended. As a member
// declared after system it would come too late.
class AppFilesThread : private PrivateTmpdir, public ::testing::Test {
public:
    AppFilesThread() {
        // The tree holds one example of each kind of place: a file directly in Data, a program,
        // the app's own folder, another app's folder and the staging folder Apps/Temp. The tests
        // act as the app "calc", so "idle" is foreign to it.
        Write(data / "file.txt", "data file");
        Write(data / "Programs" / "a.xml", "a");
        Write(data / "Apps" / "calc" / "own.txt", "own");
        Write(data / "Apps" / "idle" / "secret.txt", "other app");
        Write(data / "Apps" / "Temp" / "x" / "staged.txt", "staged");
        Write(outside / "secret.txt", "outside");
        // The three links cover a folder outside Data, a folder inside Data that belongs to
        // another app, and a single file outside. Each has a harmless-looking path, so only
        // resolving the link shows where it leads.
        fs::create_directory_symlink(outside, data / "linkout");
        fs::create_directory_symlink(data / "Apps" / "idle", data / "linkapp");
        fs::create_symlink(outside / "secret.txt", data / "Programs" / "linkfile.xml");
    }
    // Missing parent folders are created, so tests can name deep paths directly. It is static so
    // that tests without this fixture, such as AppUploadKill, can use it too.
    static void Write(fs::path const& path, std::string const& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    static tarvikapp::UploadFileRequest Piece(std::string const& name, std::string const& data, bool first = true) {
        tarvikapp::UploadFileRequest request;
        request.set_app_name("calc");
        // Only the first message of an upload carries the file name and mode; the later ones have
        // just the app name and the data.
        if (first) {
            request.set_filename(name);
            request.set_binary_mode(true);
        }
        request.set_data(data);
        return request;
    }
    static PythonCall List(std::string const& path) {
        tarvikapp::ListFilesRequest request;
        request.set_app_name("calc");
        request.set_path(path);
        return PythonCall::Of("ListFiles", request);
    }
    static PythonCall Remove(std::vector<std::string> const& files) {
        tarvikapp::RemoveFilesRequest request;
        request.set_app_name("calc");
        for (std::string const& file : files) {
            request.add_files(file);
        }
        return PythonCall::Of("RemoveFiles", request);
    }
    // The file in pieces of `piece` bytes.
    static PythonCall Upload(std::string const& name, std::string const& content, std::size_t piece = 0) {
        PythonCall call;
        call.method = "UploadFile";
        // Empty content has to take this branch too: the loop below would run zero times and send
        // no message, which the service answers as a failed call and not as an empty file.
        if (piece == 0 || content.empty()) {
            call.requests.push_back(Piece(name, content).SerializeAsString());
            return call;
        }
        // The last piece may be shorter, since substr stops at the end: 51199 bytes in pieces of
        // 20000 give 20000, 20000 and 11199.
        for (std::size_t at = 0; at < content.size(); at += piece) {
            call.requests.push_back(Piece(name, content.substr(at, piece), at == 0).SerializeAsString());
        }
        return call;
    }
    static PythonCall Download(std::string const& name) {
        tarvikapp::DownloadFileRequest request;
        request.set_app_name("calc");
        request.set_filename(name);
        return PythonCall::Of("DownloadFile", request);
    }
    // The outcome of an answer: "" for success, else its error.
    template <typename Response>
    static std::string Outcome(PythonResult const& result) {
        // A call that failed as a whole is reported by its status code and details, so it can be
        // mistaken neither for success nor for an error in the answer.
        if (result.code != "OK") {
            return result.code + " " + result.details;
        }
        // The last message is the one judged. For a call with one answer that is the only one, and
        // for a download in pieces it is the piece that ends it.
        Response const response = result.Response<Response>(result.responses.size() - 1);
        return response.success() ? "" : response.error();
    }

    // Members are initialised in the order of their declaration, and data and outside are computed
    // from system, so system has to stay first.
    AppSystem system;
    fs::path const data{system.root.RobotsFolder().parent_path()};
    fs::path const outside{system.scratch.Path() / "outside"};
};

// Each row gives one path and the text expected from each of the four methods, in the form that
// Outcome returns.
struct PathCase {
    char const* path;
    char const* list; // "" success, "-" not asked
    char const* remove;
    char const* upload;
    char const* download;
};

constexpr char const* Invalid = "first path segment is '..'";
constexpr char const* Outside = "access outside Data directory prohibited";
// Removal words this refusal differently from the other three methods, so it needs a constant of
// its own.
constexpr char const* OutsideRemove = "access outside Data prohibited";
constexpr char const* OtherApp = "access to Apps directory prohibited";

TEST_F(AppFilesThread, EveryPathIsConfinedToDataAndTheAppsOwnFolder) {
    // Paths are judged after their dots are resolved. "Programs/.." becomes Data itself and is
    // treated like ".", while "a/../../x" becomes "../x" and is refused for its first segment. A
    // leading backslash counts as a slash, so "\etc" gets the same answers as "/etc".
    PathCase const cases[] = {
        {"", "", "empty path", "empty path", "empty path"},
        {".", "", "empty path", "exists but is no file", "item is no regular file"},
        {"Programs/..", "", "empty path", "exists but is no file", "item is no regular file"},
        {"..", Invalid, Invalid, Invalid, Invalid},
        {"a/../../x", Invalid, Invalid, Invalid, Invalid},
        {"/etc", Outside, OutsideRemove, Outside, Outside},
        {"/etc/passwd", "-", OutsideRemove, Outside, Outside},
        {"\\etc", Outside, OutsideRemove, Outside, Outside},
        {"Apps", OtherApp, OtherApp, OtherApp, OtherApp},
        {"Apps/Temp", OtherApp, OtherApp, OtherApp, OtherApp},
        {"Apps/idle", OtherApp, OtherApp, OtherApp, OtherApp},
        {"Apps/idle/secret.txt", "-", OtherApp, OtherApp, OtherApp},
        {"Apps/calc", "", "-", "exists but is no file", "item is no regular file"},
        {"Apps/calc/own.txt", "item is no directory", "", "", ""},
        {"Apps/calc/new.txt", "item does not exist", "", "", "file does not exist"},
        {"linkout", Outside, OutsideRemove, Outside, Outside},
        {"linkout/secret.txt", Outside, OutsideRemove, Outside, Outside},
        {"Programs/linkfile.xml", "-", OutsideRemove, Outside, Outside},
        {"linkapp/secret.txt", OtherApp, OtherApp, OtherApp, OtherApp},
        {"file.txt", "item is no directory", "-", "", ""},
        {"file.txt/x", "item does not exist", "item does not exist", "path is no directory", "file does not exist"},
        {"Programs", "", "-", "exists but is no file", "item is no regular file"},
        {"Programs/./a.xml", "item is no directory", "", "", ""},
        {"New/one.txt", "item does not exist", "-", "", "file does not exist"},
        {"A/B/file.txt", "-", "-", "could not move temporary file: no such file or directory", "-"},
    };
    // Lists first, then downloads of the untouched tree, then uploads, then removals.
    for (int phase = 0; phase < 4; ++phase) {
        std::vector<PythonCall> calls;
        // Rows marked "-" are skipped, so the position of a result is not its row in the table.
        // This list runs parallel to the calls and leads from a result back to its row.
        std::vector<PathCase const*> asked;
        for (PathCase const& c : cases) {
            char const* expected = phase == 0 ? c.list : phase == 1 ? c.download : phase == 2 ? c.upload : c.remove;
            if (std::string(expected) == "-") {
                continue;
            }
            // The phases build on each other. Apps/calc/new.txt does not exist when it is listed
            // and downloaded, is created by the upload phase, and can therefore be removed
            // successfully in the last one.
            calls.push_back(phase == 0   ? List(c.path)
                            : phase == 1 ? Download(c.path)
                            : phase == 2 ? Upload(c.path, "uploaded")
                                         : Remove({c.path}));
            asked.push_back(&c);
        }
        std::vector<PythonResult> const results = system.Python(calls);
        // The loop below uses the index of a result to look into asked, so a differing count has
        // to end the test here.
        ASSERT_EQ(results.size(), calls.size());
        for (std::size_t i = 0; i < results.size(); ++i) {
            PathCase const& c = *asked[i];
            SCOPED_TRACE(std::string("phase ") + std::to_string(phase) + " path '" + c.path + "'");
            switch (phase) {
            case 0:
                EXPECT_EQ(Outcome<tarvikapp::ListFilesResponse>(results[i]), c.list);
                break;
            case 1:
                EXPECT_EQ(Outcome<tarvikapp::DownloadFileResponse>(results[i]), c.download);
                break;
            case 2:
                EXPECT_EQ(Outcome<tarvikapp::UploadFileResponse>(results[i]), c.upload);
                break;
            default: {
                auto const response = results[i].Response<tarvikapp::RemoveFilesResponse>();
                ASSERT_EQ(response.results_size(), 1);
                EXPECT_EQ(response.results(0).success() ? "" : response.results(0).error(), c.remove);
                // One path is removed per call, so the success of the whole answer must equal the
                // success of its single entry.
                EXPECT_EQ(response.success(), std::string(c.remove).empty());
                break;
            }
            }
        }
    }
    // Nothing outside the allowed places was read into the answers, written or removed.
    EXPECT_EQ(Tree(outside), (std::map<std::string, std::string>{{"secret.txt", "outside"}}));
    // Every method tried this path, both directly and through linkapp, so unchanged content shows
    // that neither way reached the file.
    EXPECT_EQ(Read(data / "Apps" / "idle" / "secret.txt"), "other app");
    EXPECT_EQ(Read(data / "Apps" / "Temp" / "x" / "staged.txt"), "staged");
    // Removing the path linkout was refused, and the link itself must be untouched as well, not
    // just the folder it points to.
    EXPECT_TRUE(fs::is_symlink(data / "linkout"));
    // An upload creates one missing folder, as New/one.txt shows, but not two: A/B/file.txt fails
    // and must not leave the first folder behind.
    EXPECT_FALSE(fs::exists(data / "A"));
    // What was allowed happened.
    EXPECT_EQ(Read(data / "file.txt"), "uploaded");
    EXPECT_EQ(Read(data / "New" / "one.txt"), "uploaded");
    // The upload phase replaced this file before the removal phase deleted it, so its absence is
    // the work of the last phase.
    EXPECT_FALSE(fs::exists(data / "Apps" / "calc" / "own.txt"));
    EXPECT_FALSE(fs::exists(data / "Programs" / "a.xml"));
    // Removing the files inside it leaves the app's own folder in place, even when it is empty.
    EXPECT_TRUE(fs::exists(data / "Apps" / "calc"));
    // No upload left a temporary file behind.
    EXPECT_TRUE(UploadFiles().empty());
}

TEST_F(AppFilesThread, ListingsNameEachEntryWithItsType) {
    std::vector<PythonResult> const results = system.Python({List(""), List("Apps/calc"), List("Programs/../Programs")});
    using Entry = tarvikapp::ListFilesResponse::DirectoryEntry;
    // Collecting into a map makes the comparisons independent of the order in which the directory
    // is read.
    auto entries = [](PythonResult const& result) {
        std::map<std::string, int> found;
        auto const response = result.Response<tarvikapp::ListFilesResponse>();
        EXPECT_TRUE(response.success()) << response.error();
        for (auto const& entry : response.entries()) {
            found[entry.name()] = entry.type();
        }
        return found;
    };
    std::map<std::string, int> const top = entries(results[0]);
    EXPECT_EQ(top.at("file.txt"), Entry::File);
    EXPECT_EQ(top.at("Programs"), Entry::Directory);
    EXPECT_EQ(top.at("Apps"), Entry::Directory);
    EXPECT_EQ(top.at("linkout"), Entry::Directory); // followed
    EXPECT_EQ(top.count("."), 0u);
    // The whole map is compared, so an extra entry such as "." or ".." would fail here too.
    EXPECT_EQ(entries(results[1]), (std::map<std::string, int>{{"own.txt", Entry::File}}));
    // The path is resolved before it is listed. The link linkfile.xml appears as a file because
    // its type is that of its target, although its content cannot be downloaded.
    EXPECT_EQ(entries(results[2]),
              (std::map<std::string, int>{{"a.xml", Entry::File}, {"linkfile.xml", Entry::File}}));
}

// A file the atomic writer is still writing ("<name>.tarvik_tmp") is neither
// listed nor downloaded, removed or written through; the file beside it is.
TEST_F(AppFilesThread, TheAtomicWritersTemporaryFileIsNeitherListedNorTransferred) {
    // The name comes from the writer's own function, so this test follows if the naming changes.
    // The content is cut off in the middle, as it would be during a write.
    Write(Filesystem::AtomicTemporaryOf(data / "Programs" / "a.xml"), "<Prog");
    // All three spellings mean the same file, so a check on the text as sent, before the dots are
    // resolved, could miss some of them.
    char const* const names[] = {"Programs/a.xml.tarvik_tmp", "Programs/./a.xml.tarvik_tmp",
                                 "Programs/../Programs/a.xml.tarvik_tmp"};
    // The listing takes index 0 and each name then adds three calls. For name i the download is at
    // 1 + 3 * i, the upload at 2 + 3 * i and the removal at 3 + 3 * i; the last name uses 7 to 9
    // and the final download is at 10.
    std::vector<PythonCall> calls{List("Programs")};
    for (char const* name : names) {
        calls.push_back(Download(name));
        calls.push_back(Upload(name, "other"));
        calls.push_back(Remove({name}));
    }
    calls.push_back(Download("Programs/a.xml"));
    std::vector<PythonResult> const results = system.Python(calls);
    ASSERT_EQ(results.size(), calls.size());

    auto const list = results[0].Response<tarvikapp::ListFilesResponse>();
    EXPECT_TRUE(list.success()) << list.error();
    std::set<std::string> listed;
    for (auto const& entry : list.entries()) {
        listed.insert(entry.name());
    }
    EXPECT_EQ(listed, (std::set<std::string>{"a.xml", "linkfile.xml"}));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(Outcome<tarvikapp::DownloadFileResponse>(results[1 + 3 * i]), Outside);
        EXPECT_EQ(Outcome<tarvikapp::UploadFileResponse>(results[2 + 3 * i]), Outside);
        auto const removal = results[3 + 3 * i].Response<tarvikapp::RemoveFilesResponse>();
        ASSERT_EQ(removal.results_size(), 1);
        EXPECT_EQ(removal.results(0).error(), OutsideRemove);
        EXPECT_FALSE(removal.success());
    }
    // The unfinished content is still there, so the refused upload did not overwrite it and the
    // refused removal did not delete it.
    EXPECT_EQ(Read(Filesystem::AtomicTemporaryOf(data / "Programs" / "a.xml")), "<Prog");

    // The file beside it downloads, uploads and is removed as ever.
    auto const download = results.back().Response<tarvikapp::DownloadFileResponse>();
    EXPECT_TRUE(download.success()) << download.error();
    EXPECT_EQ(download.data(), "a");
    // Upload and removal run as separate batches so that the file on disk can be read in between.
    std::vector<PythonResult> const upload = system.Python({Upload("Programs/a.xml", "<Program/>")});
    EXPECT_EQ(Outcome<tarvikapp::UploadFileResponse>(upload[0]), "");
    EXPECT_EQ(Read(data / "Programs" / "a.xml"), "<Program/>");
    std::vector<PythonResult> const removal = system.Python({Remove({"Programs/a.xml"})});
    EXPECT_TRUE(removal[0].Response<tarvikapp::RemoveFilesResponse>().success());
    EXPECT_FALSE(fs::exists(data / "Programs" / "a.xml"));
}

// An app's own files whose names end in "_tmp" are files like any other:
// listed, downloaded, replaced and removed.
TEST_F(AppFilesThread, FilesNamedWithTmpAreListedAndTransferredLikeAnyOther) {
    Write(data / "Programs" / "notes_tmp", "notes");
    Write(data / "x_tmp", "x");
    std::vector<PythonResult> const results = system.Python({
        List("Programs"),
        List(""),
        Download("Programs/notes_tmp"),
        Download("x_tmp"),
        Upload("Programs/notes_tmp", "new notes"),
        Upload("Programs/fresh.xml_tmp", "fresh"),
    });
    std::set<std::string> listed;
    // The names from both listings go into one set; notes_tmp exists only in Programs and x_tmp
    // only in Data, so each still proves its own listing.
    for (std::size_t i : {0u, 1u}) {
        auto const list = results[i].Response<tarvikapp::ListFilesResponse>();
        EXPECT_TRUE(list.success()) << list.error();
        for (auto const& entry : list.entries()) {
            listed.insert(entry.name());
        }
    }
    EXPECT_EQ(listed.count("notes_tmp"), 1u);
    EXPECT_EQ(listed.count("x_tmp"), 1u);
    auto const notes = results[2].Response<tarvikapp::DownloadFileResponse>();
    EXPECT_TRUE(notes.success()) << notes.error();
    EXPECT_EQ(notes.data(), "notes");
    EXPECT_EQ(results[3].Response<tarvikapp::DownloadFileResponse>().data(), "x");
    EXPECT_EQ(Outcome<tarvikapp::UploadFileResponse>(results[4]), "");
    EXPECT_EQ(Outcome<tarvikapp::UploadFileResponse>(results[5]), "");
    EXPECT_EQ(Read(data / "Programs" / "notes_tmp"), "new notes");
    EXPECT_EQ(Read(data / "Programs" / "fresh.xml_tmp"), "fresh");

    // The removal waits for a batch of its own, because the uploaded contents are read from disk
    // first.
    std::vector<PythonResult> const removal =
        system.Python({Remove({"Programs/notes_tmp", "x_tmp", "Programs/fresh.xml_tmp"})});
    auto const removed = removal[0].Response<tarvikapp::RemoveFilesResponse>();
    EXPECT_TRUE(removed.success());
    ASSERT_EQ(removed.results_size(), 3);
    for (auto const& result : removed.results()) {
        EXPECT_TRUE(result.success()) << result.name() << ": " << result.error();
    }
    EXPECT_FALSE(fs::exists(data / "Programs" / "notes_tmp"));
    EXPECT_FALSE(fs::exists(data / "x_tmp"));
    EXPECT_FALSE(fs::exists(data / "Programs" / "fresh.xml_tmp"));
}

// A log line quotes at most the first 200 characters of a name an app sent,
// with its length.
TEST_F(AppFilesThread, LogLinesQuoteAtMostTheStartOfALongName) {
    // Fifteen segments of a slash and 200 letters make 15 * 201 = 3015 bytes. That stays below the
    // limits of 4095 for a path and 255 for a segment, so the answer is the refusal for an
    // absolute path and not the one for length.
    std::string name;
    for (int i = 0; i < 15; ++i) {
        name += "/" + std::string(200, 'n');
    }
    // The excerpt is the slash and the first 199 letters, followed by the length of the whole
    // name.
    std::string const excerpt = name.substr(0, 200) + "... (3015 bytes)";
    // Messages from the start of the system are dropped, so the check at the end covers what this
    // download logged.
    system.logs.Clear();
    std::vector<PythonResult> const results = system.Python({Download(name)});
    EXPECT_EQ(Outcome<tarvikapp::DownloadFileResponse>(results[0]), Outside);
    using Logging::LogLevel;
    EXPECT_TRUE(Apps::Test::WaitUntil([&] {
        return system.logs.Contains(LogLevel::WARN, "AppManager: App 'calc' tried to download file '" + excerpt +
                                                        "' outside Data directory");
    }));
    EXPECT_TRUE(
        system.logs.Contains(LogLevel::INFO, "AppManager: App 'calc': Starting download of file '" + excerpt + "'"));
    // Any line that quoted the whole name would have more than 3000 characters, so the bound of
    // 1000 also catches lines not named above.
    for (auto const& entry : system.logs.Fetch()) {
        EXPECT_LT(entry.message.size(), 1000u) << entry.message.substr(0, 300);
    }
}

// The resident memory of this process, which runs the service, in kB.
long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // The six characters of "VmRSS:" are skipped; stol passes over the blanks before the
            // number and stops at the unit after it.
            return std::stol(line.substr(6));
        }
    }
    // Returned when the file cannot be read or has no such line.
    return -1;
}

// The reason of a removal of one file, empty when it was removed.
std::string RemovalOutcome(PythonResult const& result) {
    if (result.code != "OK") {
        return result.code + " " + result.details;
    }
    auto const response = result.Response<tarvikapp::RemoveFilesResponse>();
    // Without exactly one entry there is no single reason to report; the count is returned as
    // text, which then shows up in the failed comparison.
    if (response.results_size() != 1) {
        return "<" + std::to_string(response.results_size()) + " results>";
    }
    return response.results(0).success() ? "" : response.results(0).error();
}

// A path longer than the file system takes, or with a name in it that is,
// is refused for its length by every file method before anything is made of
// it: the answer says so, and four requests with a 1 MB path cost the
// service no more than their messages.
TEST_F(AppFilesThread, AnOverlongPathIsRefusedForItsLengthAndCostsLittle) {
    // The length is 9 + 1048576 = 1048585 bytes, the number quoted in the expected reason.
    std::string const huge = "Programs/" + std::string(1 << 20, 'a');
    // The whole path has only 9 + 300 + 6 = 315 bytes, so it passes the limit for paths and is
    // refused for its middle segment alone.
    std::string const longName = "Programs/" + std::string(300, 'b') + "/a.xml";
    std::string const hugeReason = "path too long (1048585 bytes, at most 4095)";
    std::string const nameReason = "path segment too long (300 bytes, at most 255)";
    auto const filesBefore = [&] {
        std::vector<std::string> files;
        for (auto const& entry : fs::recursive_directory_iterator(data)) {
            files.push_back(entry.path().string());
        }
        return files;
    };
    std::vector<std::string> const before = filesBefore();
    // A first call lets the service make the allocations that any first request needs, so they are
    // not counted as growth.
    std::vector<PythonResult> const warm = system.Python({List("Programs")});
    ASSERT_EQ(Outcome<tarvikapp::ListFilesResponse>(warm[0]), "");
    long const rssBefore = ResidentKb();
    std::vector<PythonResult> const results = system.Python(
        {List(huge), List(huge), List(huge), List(huge), Remove({huge}), Upload(huge, "x"), Download(huge),
         List(longName), Remove({longName}), Upload(longName, "x"), Download(longName)});
    ASSERT_EQ(results.size(), 11u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Outcome<tarvikapp::ListFilesResponse>(results[i]), hugeReason);
    }
    EXPECT_EQ(RemovalOutcome(results[4]), hugeReason);
    EXPECT_EQ(Outcome<tarvikapp::UploadFileResponse>(results[5]), hugeReason);
    EXPECT_EQ(Outcome<tarvikapp::DownloadFileResponse>(results[6]), hugeReason);
    EXPECT_EQ(Outcome<tarvikapp::ListFilesResponse>(results[7]), nameReason);
    EXPECT_EQ(RemovalOutcome(results[8]), nameReason);
    EXPECT_EQ(Outcome<tarvikapp::UploadFileResponse>(results[9]), nameReason);
    EXPECT_EQ(Outcome<tarvikapp::DownloadFileResponse>(results[10]), nameReason);
    long const growth = ResidentKb() - rssBefore;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers keep freed memory resident (AddressSanitizer's
    // quarantine holds up to 256 MB of it) and add shadow memory to every
    // allocation: only a gross cost shows there.
    constexpr long MarginKb = 384 * 1024;
#else
    // The value is in kB, so this is 48 MB. Seven of the calls carry the 1 MB path, which leaves
    // ample room for the messages themselves but not for a cost of many times the path's length.
    constexpr long MarginKb = 48 * 1024;
#endif
    EXPECT_LT(growth, MarginKb) << growth << " kB";
    // An upload can create a missing folder, so the tree is compared to show that no part of the
    // long paths was created.
    EXPECT_EQ(filesBefore(), before);
    EXPECT_TRUE(UploadFiles().empty());
}

// A removal works through its list in order. An empty path or a path in the apps folder ends it,
// while a path outside Data or one starting with ".." is only reported and the next one is tried.
TEST_F(AppFilesThread, AMixedRemovalReportsAndStopsWhereItMust) {
    Write(data / "Programs" / "b.xml", "b");
    Write(data / "Programs" / "c.xml", "c");
    Write(data / "Programs" / "old" / "deep" / "d.xml", "d");
    std::vector<PythonResult> const results = system.Python({
        Remove({"Programs/a.xml", "", "Programs/b.xml"}),
        Remove({(outside / "secret.txt").string(), "..", "Programs/c.xml", "Programs/./old/", "Apps/idle",
                "Programs/b.xml"}),
    });
    // Each answer becomes one line per entry plus a final line for the whole, so the number and
    // order of the entries are compared as well.
    auto summary = [](PythonResult const& result) {
        auto const response = result.Response<tarvikapp::RemoveFilesResponse>();
        std::vector<std::string> lines;
        for (auto const& entry : response.results()) {
            lines.push_back(entry.name() + "|" + (entry.success() ? "ok" : entry.error()));
        }
        lines.push_back(response.success() ? "success" : "failed");
        return lines;
    };
    // The list had three paths but the answer has two entries: nothing is reported for b.xml,
    // which came after the stop.
    EXPECT_EQ(summary(results[0]), (std::vector<std::string>{"Programs/a.xml|ok", "|empty path", "failed"}));
    // The entry for "Programs/./old/" comes back as "Programs/old", the resolved form. The final
    // "Programs/b.xml" has no entry, because "Apps/idle" ended the list.
    EXPECT_EQ(summary(results[1]),
              (std::vector<std::string>{(outside / "secret.txt").string() + "|" + OutsideRemove, "..|" + std::string(Invalid),
                                        "Programs/c.xml|ok", "Programs/old|ok", "Apps/idle|" + std::string(OtherApp),
                                        "failed"}));
    EXPECT_TRUE(fs::exists(data / "Programs" / "b.xml")); // after the stop: untouched
    EXPECT_FALSE(fs::exists(data / "Programs" / "c.xml"));
    // A folder is removed with everything in it, here deep/d.xml.
    EXPECT_FALSE(fs::exists(data / "Programs" / "old"));
    EXPECT_TRUE(fs::exists(outside / "secret.txt"));
    EXPECT_TRUE(fs::exists(data / "Apps" / "idle" / "secret.txt"));
}

// Content of the given length that no shift of it repeats.
std::string Content(std::size_t size) {
    std::string text(size, '\0');
    // The size is the seed, so the same size always yields the same bytes. Callers can build the
    // expected content again instead of keeping it, and files of different sizes do not merely
    // extend each other.
    uint32_t state = static_cast<uint32_t>(size) * 2654435761u + 1u;
    for (char& c : text) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        c = static_cast<char>(state >> 24);
    }
    return text;
}

// Uploads of sizes around the piece size, then their downloads, byte by byte.
void Transfers(AppFilesThread& test);

// The body is shared with the test on the other file system below, so both run exactly the same
// transfers.
TEST_F(AppFilesThread, TransfersAroundThePieceSizeAreByteIdentical) { Transfers(*this); }

// TMPDIR on the shared-memory mount, set before the server's threads start:
// the upload's temporary file lies on another file system than its target.
class TmpdirOnShm {
protected:
    // As in PrivateTmpdir, an unset variable is remembered as an empty string.
    TmpdirOnShm() : m_Old(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "") {
        ::setenv("TMPDIR", "/dev/shm", 1);
    }
    ~TmpdirOnShm() {
        if (m_Old.empty()) {
            ::unsetenv("TMPDIR");
        } else {
            ::setenv("TMPDIR", m_Old.c_str(), 1);
        }
    }

private:
    std::string m_Old;
};

// The first base points TMPDIR at the mount, and the PrivateTmpdir inside AppFilesThread then
// creates its folder there. Destruction runs backwards: the inner one restores the mount's path,
// and this one restores the value from before the test.
class AppFilesTmpfsThread : private TmpdirOnShm, public AppFilesThread {};

TEST_F(AppFilesTmpfsThread, TransfersAcrossFileSystemsAreByteIdentical) {
    if (!fs::is_directory("/dev/shm")) {
        GTEST_SKIP() << "no shared-memory mount";
    }
    // This confirms the order of the bases: the private folder has to lie directly on the mount,
    // or the test would not cross file systems.
    ASSERT_EQ(fs::temp_directory_path().parent_path(), fs::path("/dev/shm"));
    Transfers(*this);
}

void Transfers(AppFilesThread& test) {
    // Downloads come in pieces of 51200 bytes, so the sizes lie just below, at and just above one
    // piece, at exactly two, and at an uneven length. Zero covers the empty file.
    std::size_t const sizes[] = {0, 1, 51199, 51200, 51201, 102400, 150001};
    std::vector<PythonCall> uploads;
    for (std::size_t size : sizes) {
        // Upload pieces of 20000 bytes do not divide 51200, so the boundaries on the way in differ
        // from those on the way out.
        uploads.push_back(AppFilesThread::Upload("Programs/t" + std::to_string(size) + ".bin", Content(size), 20000));
    }
    std::vector<PythonResult> const up = test.system.Python(uploads);
    std::vector<PythonCall> downloads;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(sizes[i]);
        EXPECT_EQ(AppFilesThread::Outcome<tarvikapp::UploadFileResponse>(up[i]), "");
        // The stored file is checked before the download, so a failure tells which direction
        // damaged the bytes.
        EXPECT_EQ(Read(test.data / "Programs" / ("t" + std::to_string(sizes[i]) + ".bin")), Content(sizes[i]));
        downloads.push_back(AppFilesThread::Download("Programs/t" + std::to_string(sizes[i]) + ".bin"));
    }
    std::vector<PythonResult> const down = test.system.Python(downloads);
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(sizes[i]);
        ASSERT_EQ(down[i].code, "OK");
        // Full pieces, then one shorter (or empty) last piece.
        std::size_t const messages = sizes[i] / 51200 + 1;
        // A size that is a multiple of the piece length ends with an empty message: 51200 bytes
        // give two messages, 102400 give three and 0 gives one. For 150001 bytes there are three,
        // the last with 47601.
        ASSERT_EQ(down[i].responses.size(), messages);
        std::string joined;
        for (std::size_t m = 0; m < messages; ++m) {
            auto const piece = down[i].Response<tarvikapp::DownloadFileResponse>(m);
            EXPECT_TRUE(piece.success());
            EXPECT_EQ(piece.data().size(), m + 1 < messages ? 51200u : sizes[i] % 51200);
            joined += piece.data();
        }
        EXPECT_EQ(joined, Content(sizes[i]));
    }
    // No temporary file stays, neither in the temporary folder nor beside the targets.
    for (fs::path const folder : {fs::temp_directory_path(), test.data / "Programs"}) {
        for (auto const& entry : fs::directory_iterator(folder)) {
            EXPECT_EQ(entry.path().filename().string().rfind("TarvikUpload_", 0), std::string::npos) << entry.path();
        }
    }
}

// An upload that would leave less than the margin free on the Data file
// system is refused as soon as it would, before it writes further; the old
// file stays and no temporary file is left. One that fits is stored.
TEST_F(AppFilesThread, AnUploadThatWouldEatIntoTheFreeSpaceMarginIsRefused) {
    // The service is told that 4000 bytes more than the margin are free, whatever the path. The
    // upload of 10000 bytes in pieces of 1000 therefore fails on its way, while the four bytes of
    // the second one fit.
    system.manager.SetFreeSpace([](fs::path const&) { return AppManager::UploadSpaceMargin + 4000; });
    std::vector<PythonResult> const results =
        system.Python({Upload("file.txt", std::string(10000, 'x'), 1000), Upload("Programs/b.xml", "fits", 1)});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(Outcome<tarvikapp::UploadFileResponse>(results[0]), "not enough free space on the Data file system");
    // The new content must not have touched the target before the upload was complete.
    EXPECT_EQ(Read(data / "file.txt"), "data file");
    EXPECT_TRUE(system.logs.Contains(Logging::LogLevel::WARN,
                                     "AppManager: App 'calc': upload of file 'file.txt' refused, it would leave less "
                                     "than 64 MB free on the Data file system"));
    EXPECT_EQ(Outcome<tarvikapp::UploadFileResponse>(results[1]), "");
    EXPECT_EQ(Read(data / "Programs" / "b.xml"), "fits");
    EXPECT_TRUE(UploadFiles().empty());
    system.manager.SetFreeSpace(nullptr);
}

TEST_F(AppFilesThread, AnEmptyOrCancelledUploadStoresNothing) {
    auto stub = system.Stub();
    {
        // No message at all.
        grpc::ClientContext context;
        tarvikapp::UploadFileResponse response;
        auto writer = stub->UploadFile(&context, &response);
        // The stream is closed without a single message, so the service never learns an app or
        // file name.
        writer->WritesDone();
        grpc::Status const status = writer->Finish();
        // The client did not cancel here; the service itself chooses this status, as its own
        // message shows.
        EXPECT_EQ(status.error_code(), grpc::StatusCode::CANCELLED);
        EXPECT_EQ(status.error_message(), "no chunks received");
        EXPECT_TRUE(system.logs.Contains(Logging::LogLevel::ERROR,
                                         "AppManager: App failed to upload file: no chunks received!"));
    }
    {
        // Cancelled after the first piece: the old file stays, no temporary file is left.
        grpc::ClientContext context;
        tarvikapp::UploadFileResponse response;
        auto writer = stub->UploadFile(&context, &response);
        ASSERT_TRUE(writer->Write(Piece("file.txt", "partial")));
        // Cancelling right after the write could end the call before the service has seen the
        // piece. The log line proves that the upload has begun.
        ASSERT_TRUE(Apps::Test::WaitUntil([&] {
            return system.logs.Contains(Logging::LogLevel::INFO,
                                        "AppManager: App 'calc': Starting upload of file 'file.txt'");
        }));
        context.TryCancel();
        writer->Finish();
        // The client's call ends at once, while the service notices the cancellation in its own
        // time, so its log line is waited for before the files are checked.
        EXPECT_TRUE(Apps::Test::WaitUntil([&] {
            return system.logs.Contains(Logging::LogLevel::WARN,
                                        "AppManager: Upload of file 'file.txt' was cancelled, nothing stored");
        }));
        EXPECT_EQ(Read(data / "file.txt"), "data file");
        EXPECT_TRUE(UploadFiles().empty());
    }
    // Pieces "ab", "" and "c" make "abc".
    std::vector<PythonResult> const results = system.Python({[&] {
        // The call is put together by hand because Upload cuts its content into equal pieces and
        // cannot place an empty one in the middle.
        PythonCall call;
        call.method = "UploadFile";
        // An empty piece must not be taken for the end of the file, or the "c" would be lost.
        call.requests = {Piece("Programs/new.xml", "ab").SerializeAsString(),
                         Piece("", "", false).SerializeAsString(), Piece("", "c", false).SerializeAsString()};
        return call;
    }()});
    EXPECT_EQ(Outcome<tarvikapp::UploadFileResponse>(results[0]), "");
    EXPECT_EQ(Read(data / "Programs" / "new.xml"), "abc");
    EXPECT_TRUE(system.logs.Contains(Logging::LogLevel::INFO, "AppManager: File '' successfully uploaded"));
}

// Uploads of one file at once each write a temporary file of their own in the
// system's temporary folder; each one that ends puts its whole file in place,
// so the last to end wins and no file is ever torn.
TEST_F(AppFilesThread, OfUploadsOfOneFileAtOnceTheLastToEndWins) {
    auto stub = system.Stub();
    // The writer uses the context and the response, so it is declared last and destroyed first.
    struct Upload {
        grpc::ClientContext context;
        tarvikapp::UploadFileResponse response;
        std::unique_ptr<grpc::ClientWriter<tarvikapp::UploadFileRequest>> writer;
    };
    char const* const names[] = {"First", "Second", "Third"};
    Upload uploads[3];
    for (int i = 0; i < 3; ++i) {
        uploads[i].writer = stub->UploadFile(&uploads[i].context, &uploads[i].response);
        ASSERT_TRUE(uploads[i].writer->Write(Piece("Programs/a.xml", std::string("<") + names[i] + ">")));
        // Waiting for one more temporary file after each start shows that every upload has its
        // own. The count is exact because the temporary folder belongs to this test alone.
        ASSERT_TRUE(Apps::Test::WaitUntil([&] { return UploadFiles().size() == static_cast<std::size_t>(i + 1); }));
    }
    // All three uploads are open and have sent data, yet the target still holds its old content.
    EXPECT_EQ(Read(data / "Programs" / "a.xml"), "a");
    // The uploads end in another order than they started: the first one started ends last, and its
    // content must remain. Had the order of starting decided, the third would win.
    for (int i : {1, 2, 0}) {
        SCOPED_TRACE(names[i]);
        ASSERT_TRUE(uploads[i].writer->Write(Piece("", std::string("</") + names[i] + ">", false)));
        uploads[i].writer->WritesDone();
        ASSERT_TRUE(uploads[i].writer->Finish().ok());
        EXPECT_TRUE(uploads[i].response.success()) << uploads[i].response.error();
        // The content is checked after each end, so a mixture of two uploads would show even if a
        // later one replaced it.
        EXPECT_EQ(Read(data / "Programs" / "a.xml"), std::string("<") + names[i] + "></" + names[i] + ">");
    }
    EXPECT_TRUE(UploadFiles().empty());
    EXPECT_FALSE(fs::exists(Filesystem::AtomicTemporaryOf(data / "Programs" / "a.xml")));
}

// A download the app cancels stops reading the file, ends with CANCELLED and
// is logged as cancelled, not as downloaded.
TEST_F(AppFilesThread, ACancelledDownloadStopsReadingAndIsLoggedAsCancelled) {
    // The file needs 820 messages of 51200 bytes, far more than can wait unread on the connection,
    // so the service is still sending when the client cancels after the first.
    Write(data / "Programs" / "big.bin", std::string(std::size_t{40} * 1024 * 1024, 'b'));
    auto stub = system.Stub();
    grpc::ClientContext context;
    tarvikapp::DownloadFileRequest request;
    request.set_app_name("calc");
    request.set_filename("Programs/big.bin");
    auto reader = stub->DownloadFile(&context, request);
    tarvikapp::DownloadFileResponse piece;
    ASSERT_TRUE(reader->Read(&piece));
    EXPECT_TRUE(piece.success());
    EXPECT_EQ(piece.data().size(), 51200u);
    // One piece has been read by now, so the cancellation falls into a running transfer and not
    // before its start.
    context.TryCancel();
    EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::CANCELLED);
    EXPECT_TRUE(Apps::Test::WaitUntil([&] {
        return system.logs.Contains(Logging::LogLevel::WARN,
                                    "AppManager: Download of file 'Programs/big.bin' was cancelled");
    }));
    EXPECT_FALSE(
        system.logs.Contains(Logging::LogLevel::INFO, "AppManager: File 'Programs/big.bin' successfully downloaded"));
}

TEST_F(AppFilesThread, AnUploadKeepsThePermissionsOfTheFileItReplaces) {
    // Reading and writing for the owner alone differs from what a newly created file usually gets,
    // so permissions that are not carried over would show.
    fs::permissions(data / "file.txt", fs::perms::owner_read | fs::perms::owner_write);
    std::vector<PythonResult> const results = system.Python({Upload("file.txt", "replaced")});
    EXPECT_EQ(Outcome<tarvikapp::UploadFileResponse>(results[0]), "");
    EXPECT_EQ(Read(data / "file.txt"), "replaced");
    // The mask keeps the nine read, write and execute bits and leaves out special bits, which are
    // not part of this test.
    EXPECT_EQ(fs::status(data / "file.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// An upload killed at moments spread over its whole run, from the first
// piece to the answer, leaves the file byte for byte old or new. The child
// runs the test again and so has an app service of its own on the test's
// data folder, set before the service's threads start; its client connects
// before the save. An upload's temporary file lies in the system's
// temporary folder, never beside the program.
TEST(AppUploadKill, KilledUploadLeavesTheOldOrTheNewFile) {
    // This has to stand before the AppSystem, for the same reason as the first base of
    // AppFilesThread: the variable is set before the server's threads start and restored after
    // they end.
    PrivateTmpdir temporaryFolder; // the killed uploads' files go there
    AppSystem system;
    fs::path const programs = system.ProgramsFolder();
    AppFilesThread::Write(programs / "Cell.xml", "<Old/>\n");
    std::string content;
    // The loop stops with the line that reaches 300000 bytes, so the save below sends about
    // sixteen pieces and offers many moments for a kill.
    for (int i = 0; content.size() < 300000; ++i) {
        content += "<Line Number=\"" + std::to_string(i) + "\" Text=\"the quick brown fox\"/>\n";
    }

    std::unique_ptr<tarvikapp::TarvikApp::Stub> stub;
    Tarvik::Test::KillDuringSaveSetup setup;
    setup.name = "app service upload";
    setup.folder = programs;
    setup.prepare = [&] { stub = system.Stub(); };
    setup.save = [&] {
        grpc::ClientContext context;
        tarvikapp::UploadFileResponse response;
        auto writer = stub->UploadFile(&context, &response);
        for (std::size_t at = 0; at < content.size(); at += 20000) {
            writer->Write(AppFilesThread::Piece("Programs/Cell.xml", content.substr(at, 20000), at == 0));
        }
        writer->WritesDone();
        // An upload that was not killed must succeed; otherwise the old file would remain and the
        // test could pass without any new content ever being stored.
        if (!writer->Finish().ok() || !response.success()) {
            throw std::runtime_error("upload failed");
        }
    };
    // Only leftovers that belong to Cell.xml are overlooked in the folder; any other additional
    // file is not excused.
    setup.leftoverIgnored = [](fs::path const& relative) {
        return Tarvik::Test::IsTemporaryOf(relative, "Cell.xml");
    };
    TARVIK_EXPECT_SAVE_SURVIVES_KILLS(setup);
}

} // namespace
} // namespace Tarvik::Apps
