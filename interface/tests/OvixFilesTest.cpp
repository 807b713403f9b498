// File transfer over a real loopback connection, in a temporary data
// directory: listing, deletion, uploads in both modes with their refusals,
// and downloads that reproduce the file byte for byte.

#include "interface/tests/OvixTestSupport.h"

#include "foundation/Base64.h"
#include "foundation/StringUtils.h"
#include "testsupport/KillDuringSave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace Tarvik {
namespace {

namespace fs = std::filesystem;
using Logging::LogLevel;
using Tarvik::Test::TempDir;
using Test::OvixSystem;
using Test::OvixTestClient;
using Test::WaitUntil;

// The acknowledge or error reply of the request with this id.
std::string ReplyTo(OvixTestClient& client, int id) {
    std::string const ack = "CMDACK " + std::to_string(id);
    std::string const error = "CMDERROR " + std::to_string(id) + " ";
    auto const reply = client.WaitFor([&](std::string const& t) { return t == ack || t.rfind(error, 0) == 0; });
    return reply ? reply->text : std::string("<none>");
}

std::string ReadBytes(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteBytes(fs::path const& path, std::string const& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// What one download delivered: the Init mode, the chunk texts by index and
// the count of the Finished message.
struct Download {
    int mode{-1};
    std::vector<std::string> chunks;
    int finished{-1};
};

Download ReceiveDownload(OvixTestClient& client) {
    Download result;
    auto const init = client.WaitForPrefix("CMD DownloadFileInit ");
    if (!init) {
        return result;
    }
    result.mode = std::stoi(init->text.substr(std::strlen("CMD DownloadFileInit ")));
    while (true) {
        auto const next = client.WaitFor([](std::string const& t) {
            return t.rfind("CMD DownloadFileChunk ", 0) == 0 || t.rfind("CMD DownloadFileFinished ", 0) == 0;
        });
        if (!next) {
            return result;
        }
        if (next->text.rfind("CMD DownloadFileFinished ", 0) == 0) {
            result.finished = std::stoi(next->text.substr(std::strlen("CMD DownloadFileFinished ")));
            return result;
        }
        std::string const rest = next->text.substr(std::strlen("CMD DownloadFileChunk "));
        std::size_t const blank = rest.find(' ');
        EXPECT_EQ(std::stoi(rest.substr(0, blank)), static_cast<int>(result.chunks.size()));
        result.chunks.push_back(blank == std::string::npos ? "" : rest.substr(blank + 1));
    }
}

class OvixFiles : public ::testing::Test {
protected:
    OvixFiles() : client(system.Connect()) {}

    fs::path Data() const { return system.dir / "Data"; }
    std::string Request(int id, std::string const& body) {
        client->Send(id, body);
        return ReplyTo(*client, id);
    }
    // Sends a whole Base64 upload in chunks of `chunkSize` bytes; the reply to Finish.
    std::string UploadBase64(std::string const& name, std::string const& bytes, std::size_t chunkSize) {
        std::size_t const chunks = (bytes.size() + chunkSize - 1) / chunkSize;
        EXPECT_EQ(Request(1, "CMD UploadFileInit " + name + " " + std::to_string(chunks) + " 1"), "CMDACK 1");
        for (std::size_t i = 0; i < chunks; ++i) {
            std::string const piece = bytes.substr(i * chunkSize, chunkSize);
            std::string const text = Base64::Encode(reinterpret_cast<unsigned char const*>(piece.data()),
                                                    static_cast<unsigned>(piece.size()));
            EXPECT_EQ(Request(2, "CMD UploadFileChunk " + std::to_string(i) + " " + text), "CMDACK 2");
        }
        return Request(3, "CMD UploadFileFinish");
    }

    Tarvik::Test::LogCapture logs;
    OvixSystem system;
    std::unique_ptr<OvixTestClient> client;
};

// Every regular file below `folder`, by its path relative to it, with its bytes.
std::map<std::string, std::string> FilesBelow(fs::path const& folder) {
    std::map<std::string, std::string> files;
    for (auto const& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[entry.path().lexically_relative(folder).generic_string()] = ReadBytes(entry.path());
        }
    }
    return files;
}

// The entries of an "INFO FileList" reply as a client reads them: separated
// by blanks, an entry in double quotes taken whole. The folder comes first.
std::vector<std::string> ListedEntries(std::string const& reply) {
    std::vector<std::string> entries;
    std::string const text = reply.substr(std::strlen("INFO FileList "));
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = 0;
        if (text[at] == '"') {
            end = text.find('"', at + 1);
            entries.push_back(text.substr(at + 1, end - at - 1));
            end = end == std::string::npos ? text.size() : end + 1;
        } else {
            end = std::min(text.find(' ', at), text.size());
            entries.push_back(text.substr(at, end - at));
        }
        at = end + 1;
    }
    return entries;
}

// Names with blanks, control characters, a frame word or beyond the length
// limit, through every file command. A command that takes the name as the
// rest of the frame acts on the whole name; every other reading is refused
// with its reason before anything changes; no command ever acts on a part of
// the name, though a file of that part is there.
TEST_F(OvixFiles, EveryFileCommandActsOnTheWholeNameOrRefusesIt) {
    // A name of 1123 bytes whose first 1023 bytes name a file.
    std::string const deep = "Programs/" + std::string(200, 'a') + "/" + std::string(200, 'a') + "/" +
                             std::string(200, 'a') + "/" + std::string(200, 'a') + "/";
    std::string const cut = deep + std::string(1023 - deep.size(), 'b');
    std::string const tooLong = cut + std::string(100, 'c');
    std::string const longReason = "file name too long (1123 bytes, at most 1023)";
    std::string const control = "file name holds a control character";
    std::string const blank = "file name holds a blank";
    struct Row {
        std::string name;  // relative to Data, below Programs
        std::string part;  // the file a reading of a part of the name finds
        std::string whole; // the name's own file where it can be made
        std::string reason; // why the name is refused; empty: taken whole
        std::string uploadReason;
    };
    Row const rows[] = {
        {"Programs/Demo.xml (2)", "Programs/Demo.xml", "Programs/Demo.xml (2)", "", blank},
        {"Programs/Pick and place.xml", "Programs/Pick", "Programs/Pick and place.xml", "", blank},
        {"Programs/Weld 1.xml", "Programs/Weld", "Programs/Weld 1.xml", "", blank},
        {"Programs/Tab\tname.xml", "Programs/Tab", "Programs/Tab\tname.xml", control, control},
        {"Programs/Line\nname.xml", "Programs/Line", "Programs/Line\nname.xml", control, control},
        {"Programs/x OVIXSTART 7 CMD y.xml", "Programs/x", "Programs/x OVIXSTART 7 CMD y.xml",
         "file name holds a frame word", blank},
        {tooLong, cut, "", longReason, longReason},
    };
    fs::path const programs = Data() / "Programs";
    int id = 100;
    for (Row const& row : rows) {
        SCOPED_TRACE(StringUtils::Excerpt(row.name, 60));
        std::string const program = row.name.substr(std::strlen("Programs/"));
        auto prepare = [&] {
            fs::remove_all(programs);
            for (std::string const& file : {row.part, row.whole}) {
                if (!file.empty()) {
                    WriteBytes(Data() / file, "content of " + file + "\n");
                }
            }
            return FilesBelow(Data());
        };
        std::map<std::string, std::string> const before = prepare();
        std::map<std::string, std::string> withoutWhole = before;
        withoutWhole.erase(row.whole);

        // Deletion: the whole name's file only.
        for (bool const inPrograms : {false, true}) {
            SCOPED_TRACE(inPrograms ? "DeleteProgramFromFileSystem" : "DeleteFile");
            prepare();
            std::string const request = inPrograms ? "CMD DeleteProgramFromFileSystem " + program
                                                   : "CMD DeleteFile " + row.name;
            std::string const refused = inPrograms ? "Could not delete program: " : "could not delete file: ";
            std::string const reason = inPrograms && row.reason == longReason
                                           ? "file name too long (" + std::to_string(program.size()) +
                                                 " bytes, at most 1023)"
                                           : row.reason;
            ++id;
            EXPECT_EQ(Request(id, request), row.reason.empty()
                                                ? "CMDACK " + std::to_string(id)
                                                : "CMDERROR " + std::to_string(id) + " " + refused + reason);
            EXPECT_EQ(FilesBelow(Data()), row.reason.empty() ? withoutWhole : before);
        }

        // Uploads take one-word names only: refused, nothing written.
        for (char const* mode : {"0", "1"}) {
            SCOPED_TRACE(std::string("upload mode ") + mode);
            prepare();
            ++id;
            EXPECT_EQ(Request(id, "CMD UploadFileInit " + row.name + " 1 " + mode),
                      "CMDERROR " + std::to_string(id) + " " + row.uploadReason);
            ++id;
            EXPECT_EQ(Request(id, std::string(mode) == "1" ? "CMD UploadFileChunk 0 SEVMTE8K" : "CMD UploadFileLine HELLO"),
                      "CMDERROR " + std::to_string(id) + " file is not open");
            ++id;
            EXPECT_EQ(Request(id, "CMD UploadFileFinish"), "CMDERROR " + std::to_string(id) + " file is not open");
            EXPECT_EQ(FilesBelow(Data()), before);
        }

        // Downloads: the whole name's file, or a refusal.
        for (int const mode : {0, 1}) {
            SCOPED_TRACE("download mode " + std::to_string(mode));
            ++id;
            std::string const reply = Request(id, "CMD DownloadFile " + std::to_string(mode) + " " + row.name);
            if (!row.reason.empty()) {
                EXPECT_EQ(reply, "CMDERROR " + std::to_string(id) + " Invalid file name: " + row.reason);
                continue;
            }
            ASSERT_EQ(reply, "CMDACK " + std::to_string(id));
            Download const download = ReceiveDownload(*client);
            ASSERT_EQ(download.chunks.size(), 1u);
            std::string const expected = "content of " + row.whole;
            if (mode == 0) {
                EXPECT_EQ(download.chunks[0], expected);
            } else {
                std::vector<uint8_t> const bytes = Base64::Decode(download.chunks[0]);
                EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected + "\n");
            }
        }
        EXPECT_EQ(FilesBelow(Data()), before);

        // The listing shows every name it can exactly, one entry each, and
        // leaves out those it cannot.
        client->Send(++id, "CMD ListFiles Programs");
        auto const list = client->WaitForPrefix("INFO FileList ");
        ASSERT_TRUE(list);
        EXPECT_EQ(list->id, id);
        std::vector<std::string> entries = ListedEntries(list->text);
        std::vector<std::string> expected = {"Programs"};
        for (std::string const& file : {row.part, row.whole}) {
            std::string const top = file.substr(0, file.find('/', std::strlen("Programs/")));
            if (!file.empty() && (row.reason.empty() || file == row.part || row.reason == longReason)) {
                expected.push_back(top);
            }
        }
        std::sort(entries.begin() + 1, entries.end());
        std::sort(expected.begin() + 1, expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        EXPECT_EQ(entries, expected);
        // A folder of the name is listed by the whole name or refused.
        ++id;
        std::string const listed = Request(id, "CMD ListFiles " + row.name);
        EXPECT_EQ(listed, row.reason.empty() ? "CMDERROR " + std::to_string(id) + " path does not exist"
                                             : "CMDERROR " + std::to_string(id) + " invalid format: " + row.reason);
        EXPECT_EQ(FilesBelow(Data()), before);
    }

    // A folder whose name holds a blank is listed by that name, its entries quoted.
    WriteBytes(Data() / "My Programs" / "a b.xml", "x");
    WriteBytes(Data() / "My" / "other.xml", "y");
    client->Send(++id, "CMD ListFiles My Programs");
    auto const spaced = client->WaitForPrefix("INFO FileList ");
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->text, "INFO FileList \"My Programs\" \"My Programs/a b.xml\"");
}

// A folder or file name longer than the file system takes is refused as
// such by every command that takes a name, before anything is touched.
TEST_F(OvixFiles, ANameSegmentTooLongForTheFileSystemIsRefusedAsSuch) {
    WriteBytes(Data() / "Programs" / "keep.xml", "keep\n");
    std::map<std::string, std::string> const before = FilesBelow(Data());
    std::string const segment(300, 's');
    std::string const reason = "file name segment too long (300 bytes, at most 255)";
    struct Case {
        std::string request;
        std::string reply; // after "CMDERROR <id> "
    };
    Case const cases[] = {
        {"CMD ListFiles Programs/" + segment, "invalid format: " + reason},
        {"CMD ListFiles " + segment + "/Programs", "invalid format: " + reason},
        {"CMD DeleteFile Programs/" + segment, "could not delete file: " + reason},
        {"CMD DeleteProgramFromFileSystem " + segment + "/keep.xml", "Could not delete program: " + reason},
        {"CMD UploadFileInit Programs/" + segment + " 1 1", reason},
        {"CMD DownloadFile 0 Programs/" + segment, "Invalid file name: " + reason},
        {"CMD LoadProgram " + segment, "could not load program: " + reason},
        // An upload's file has a temporary name beside it, 11 bytes longer.
        {"CMD UploadFileInit Programs/" + std::string(241, 'u') + ".txt 1",
         "file name segment too long (245 bytes, at most 244 for an upload)"},
    };
    int id = 10;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 40));
        ++id;
        EXPECT_EQ(Request(id, c.request), "CMDERROR " + std::to_string(id) + " " + c.reply);
        EXPECT_EQ(FilesBelow(Data()), before);
    }
    // 255 bytes are taken as a folder, 244 as the file uploaded.
    std::string const longest = "Programs/" + std::string(255, 'f') + "/" + std::string(240, 'k') + ".txt";
    EXPECT_EQ(Request(1, "CMD UploadFileInit " + longest + " 1"), "CMDACK 1");
    EXPECT_EQ(Request(2, "CMD UploadFileLine x"), "CMDACK 2");
    EXPECT_EQ(Request(3, "CMD UploadFileFinish"), "CMDACK 3");
    EXPECT_EQ(ReadBytes(Data() / longest), "x\n");
}

TEST_F(OvixFiles, ListFilesNamesTheEntriesRelativeToTheDataDirectory) {
    WriteBytes(Data() / "Programs" / "a.xml", "a");
    WriteBytes(Data() / "Programs" / "b.xml", "b");
    fs::create_directories(Data() / "Empty");
    // Entries come in the order the directory gives them.
    std::string expected = "INFO FileList Programs";
    for (auto const& entry : fs::directory_iterator(Data() / "Programs")) {
        expected += " Programs/" + entry.path().filename().string();
    }
    client->Send(7, "CMD ListFiles Programs");
    auto const list = client->WaitForPrefix("INFO FileList ");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->id, 7);
    EXPECT_EQ(list->text, expected);

    client->Send(8, "CMD ListFiles Empty");
    auto const empty = client->WaitForPrefix("INFO FileList ");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text, "INFO FileList Empty");

    // A missing folder, and every way out of the data directory, each say so.
    TempDir outside;
    EXPECT_EQ(Request(9, "CMD ListFiles Missing"), "CMDERROR 9 path does not exist");
    for (std::string const& directory : {std::string("../"), outside.Path().string()}) {
        SCOPED_TRACE(directory);
        EXPECT_EQ(Request(9, "CMD ListFiles " + directory), "CMDERROR 9 path is not in Data");
    }
    EXPECT_EQ(Request(10, "CMD ListFiles"), "CMDERROR 10 invalid format");
}

// A link inside Data that leads out is refused by every file command as
// leading out of Data, and nothing outside is touched.
TEST_F(OvixFiles, ALinkThatLeadsOutOfDataIsRefusedAsSuchByEveryCommand) {
    TempDir outside;
    WriteBytes(outside / "keep.xml", "precious");
    fs::create_directories(Data() / "Programs");
    fs::create_symlink(outside.Path(), Data() / "Escape");
    fs::create_symlink(outside.Path(), Data() / "Programs" / "Escape");
    EXPECT_EQ(Request(1, "CMD DeleteFile Escape/keep.xml"), "CMDERROR 1 could not delete file: path is not in Data");
    EXPECT_EQ(Request(2, "CMD DeleteProgramFromFileSystem Escape/keep.xml"),
              "CMDERROR 2 Could not delete program: path is not in Programs");
    EXPECT_EQ(Request(3, "CMD ListFiles Escape"), "CMDERROR 3 path is not in Data");
    EXPECT_EQ(Request(4, "CMD DownloadFile 1 Escape/keep.xml"), "CMDERROR 4 File \"Escape/keep.xml\" is outside Data.");
    EXPECT_EQ(Request(5, "CMD UploadFileInit Escape/keep.xml 1 0"), "CMDERROR 5 invalid path");
    EXPECT_EQ(ReadBytes(outside / "keep.xml"), "precious");
    EXPECT_EQ(FilesBelow(outside.Path()).size(), 1u);
}

// A line that holds a frame word cannot be sent as text: the text download
// is refused with the reason and nothing of it is sent; Base64 sends it whole.
TEST_F(OvixFiles, ATextDownloadOfALineHoldingAFrameWordIsRefusedWhole) {
    std::string const content = "<Program>\n<Comment Text=\"OVIXEND OVIXSTART 78 MESSAGE hello\"/>\n</Program>\n";
    WriteBytes(Data() / "Programs" / "tokens.xml", content);
    EXPECT_EQ(Request(1, "CMD DownloadFile 0 Programs/tokens.xml"),
              "CMDERROR 1 line 2 holds a frame word, the file downloads in Base64 mode only");
    client->Send(2, "CMD GetVersion");
    ASSERT_TRUE(client->WaitForPrefix("INFO Version "));
    for (auto const& frame : client->Received()) {
        EXPECT_EQ(frame.text.find("CMD DownloadFile"), std::string::npos) << frame.text;
    }

    EXPECT_EQ(Request(3, "CMD DownloadFile 1 Programs/tokens.xml"), "CMDACK 3");
    Download const download = ReceiveDownload(*client);
    ASSERT_EQ(download.finished, 1);
    std::vector<uint8_t> const bytes = Base64::Decode(download.chunks.at(0));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
}

// Counts, modes and chunk indices that are no such thing are refused with
// the reason, not read as something else; nothing is written.
TEST_F(OvixFiles, UploadCountsModesAndIndicesAreChecked) {
    WriteBytes(Data() / "Programs" / "Weld", "weld");
    struct Case {
        std::string arguments;
        std::string reply;
    };
    Case const cases[] = {
        {"Programs/w.xml 4294967297 1", "CMDERROR 1 invalid count"},
        {"Programs/w.xml -1 0", "CMDERROR 1 invalid count"},
        {"Programs/w.xml many", "CMDERROR 1 invalid count"},
        {"Programs/w.xml 1 2", "CMDERROR 1 invalid mode (0 text, 1 Base64)"},
        {"Programs/w.xml 1 .xml", "CMDERROR 1 invalid mode (0 text, 1 Base64)"},
        {"Programs/Weld 1.xml 1 1", "CMDERROR 1 file name holds a blank"},
        {"Programs/my prog.xml 3", "CMDERROR 1 file name holds a blank"},
        {"Programs/w.xml 1 1 extra", "CMDERROR 1 unexpected text after the mode"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(Request(1, "CMD UploadFileInit " + c.arguments), c.reply);
        EXPECT_EQ(Request(2, "CMD UploadFileLine x"), "CMDERROR 2 file is not open");
    }
    EXPECT_EQ(FilesBelow(Data() / "Programs"), (std::map<std::string, std::string>{{"Weld", "weld"}}));

    // A chunk index past what the count can hold is refused, not wrapped to another index.
    EXPECT_EQ(Request(1, "CMD UploadFileInit Programs/w.xml 2 1"), "CMDACK 1");
    EXPECT_EQ(Request(2, "CMD UploadFileChunk 0 SEVMTE8K"), "CMDACK 2");
    EXPECT_EQ(Request(3, "CMD UploadFileChunk 4294967297 SEVMTE8K"), "CMDERROR 3 invalid message: chunk index");
    EXPECT_EQ(Request(4, "CMD UploadFileFinish"), "CMDERROR 4 missing chunk, file may be corrupted");
    // More chunks than announced.
    EXPECT_EQ(Request(1, "CMD UploadFileInit Programs/w.xml 1 1"), "CMDACK 1");
    EXPECT_EQ(Request(2, "CMD UploadFileChunk 0 SEVMTE8K"), "CMDACK 2");
    EXPECT_EQ(Request(3, "CMD UploadFileChunk 1 SEVMTE8K"), "CMDACK 3");
    EXPECT_EQ(Request(4, "CMD UploadFileFinish"), "CMDERROR 4 more chunks than announced, file may be corrupted");
    EXPECT_EQ(FilesBelow(Data() / "Programs"), (std::map<std::string, std::string>{{"Weld", "weld"}}));
    // The mode may be left out, and a one-word name is served as ever.
    EXPECT_EQ(Request(1, "CMD UploadFileInit Programs/w.xml 1"), "CMDACK 1");
    EXPECT_EQ(Request(2, "CMD UploadFileLine HELLO"), "CMDACK 2");
    EXPECT_EQ(Request(3, "CMD UploadFileFinish"), "CMDACK 3");
    EXPECT_EQ(ReadBytes(Data() / "Programs" / "w.xml"), "HELLO\n");
}

// Of two clients uploading one file at once, the one whose upload was
// overtaken is told why its upload was not stored.
TEST_F(OvixFiles, TheOvertakenOfTwoUploadsOfOneFileIsToldWhy) {
    WriteBytes(Data() / "Programs" / "p.xml", "old\n");
    EXPECT_EQ(Request(1, "CMD UploadFileInit Programs/p.xml 1 0"), "CMDACK 1");
    EXPECT_EQ(Request(2, "CMD UploadFileLine first"), "CMDACK 2");
    // A second client takes the active role and uploads the same file.
    auto other = system.Connect();
    auto activate = [](OvixTestClient& c, int id) {
        c.Send(id, "CMD SetActive true");
        return c.WaitForText("CMD Active true").has_value();
    };
    ASSERT_TRUE(activate(*other, 1));
    other->Send(2, "CMD UploadFileInit Programs/p.xml 1 0");
    EXPECT_EQ(ReplyTo(*other, 2), "CMDACK 2");
    other->Send(3, "CMD UploadFileLine second");
    EXPECT_EQ(ReplyTo(*other, 3), "CMDACK 3");

    ASSERT_TRUE(activate(*client, 3));
    EXPECT_EQ(Request(4, "CMD UploadFileFinish"),
              "CMDERROR 4 could not write file: the file was written at the same time by another upload");
    EXPECT_EQ(ReadBytes(Data() / "Programs" / "p.xml"), "old\n");

    ASSERT_TRUE(activate(*other, 4));
    other->Send(5, "CMD UploadFileFinish");
    EXPECT_EQ(ReplyTo(*other, 5), "CMDACK 5");
    EXPECT_EQ(ReadBytes(Data() / "Programs" / "p.xml"), "second\n");
}

TEST_F(OvixFiles, DeleteFileRemovesOnlyRegularFilesInsideTheDataDirectory) {
    TempDir outside;
    WriteBytes(outside / "keep.txt", "precious");
    WriteBytes(Data() / "Programs" / "old.xml", "old");
    fs::create_directories(Data() / "Folder");
    fs::create_symlink(outside.Path(), Data() / "Escape");

    struct Case {
        std::string name;
        std::string reply;
    };
    Case const cases[] = {
        {"Programs/old.xml", "CMDACK 4"},
        {"Programs/old.xml", "CMDERROR 4 could not delete file: file does not exist"},
        {"Folder", "CMDERROR 4 could not delete file: not a file"},
        {"../keep.txt", "CMDERROR 4 could not delete file: first path segment is '..'"},
        {(outside / "keep.txt").string(), "CMDERROR 4 could not delete file: path is not in Data"},
        {"Escape/keep.txt", "CMDERROR 4 could not delete file: path is not in Data"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Request(4, "CMD DeleteFile " + c.name), c.reply);
    }
    EXPECT_FALSE(fs::exists(Data() / "Programs" / "old.xml"));
    EXPECT_TRUE(fs::is_directory(Data() / "Folder"));
    EXPECT_EQ(ReadBytes(outside / "keep.txt"), "precious");

    // A passive client is refused and deletes nothing.
    WriteBytes(Data() / "Programs" / "other.xml", "other");
    auto passive = system.Connect();
    passive->Send(5, "CMD DeleteFile Programs/other.xml");
    EXPECT_EQ(ReplyTo(*passive, 5), "CMDERROR 5 client is passive");
    EXPECT_TRUE(fs::exists(Data() / "Programs" / "other.xml"));
}

TEST_F(OvixFiles, TextUploadCreatesFoldersAndDownloadsIdentically) {
    EXPECT_EQ(Request(1, "CMD UploadFileInit Programs/New/p.xml 3"), "CMDACK 1");
    EXPECT_TRUE(fs::is_directory(Data() / "Programs" / "New"));
    EXPECT_EQ(Request(2, "CMD UploadFileLine <Program Name=\"p\">"), "CMDACK 2");
    EXPECT_EQ(Request(3, "CMD UploadFileLine   indented line with  blanks"), "CMDACK 3");
    EXPECT_EQ(Request(4, "CMD UploadFileLine </Program>"), "CMDACK 4");
    EXPECT_FALSE(fs::exists(Data() / "Programs" / "New" / "p.xml")); // not in place before the finish
    EXPECT_EQ(Request(5, "CMD UploadFileFinish"), "CMDACK 5");
    std::string const expected = "<Program Name=\"p\">\n  indented line with  blanks\n</Program>\n";
    EXPECT_EQ(ReadBytes(Data() / "Programs" / "New" / "p.xml"), expected);
    EXPECT_FALSE(fs::exists(Data() / "Programs" / "New" / "p.xml.tarvik_tmp"));
    // Logged after the acknowledgement is sent.
    EXPECT_TRUE(WaitUntil([&] { return logs.Contains(LogLevel::INFO, "Programs/New/p.xml uploaded, 3 lines"); }));

    EXPECT_EQ(Request(6, "CMD DownloadFile 0 Programs/New/p.xml"), "CMDACK 6");
    Download const text = ReceiveDownload(*client);
    EXPECT_EQ(text.mode, 0);
    EXPECT_EQ(text.finished, 3);
    std::string joined;
    for (std::string const& line : text.chunks) {
        joined += line + "\n";
    }
    EXPECT_EQ(joined, expected);
}

TEST_F(OvixFiles, Base64UploadAndDownloadAreByteIdentical) {
    std::mt19937 random(20240501);
    std::string bytes(25000, '\0');
    for (char& b : bytes) {
        b = static_cast<char>(random() & 0xFF);
    }
    EXPECT_EQ(UploadBase64("Backup/blob.bin", bytes, 7000), "CMDACK 3");
    EXPECT_EQ(ReadBytes(Data() / "Backup" / "blob.bin"), bytes);
    // Logged after the acknowledgement is sent.
    EXPECT_TRUE(WaitUntil([&] { return logs.Contains(LogLevel::INFO, "Backup/blob.bin uploaded, 25000 bytes"); }));

    EXPECT_EQ(Request(4, "CMD DownloadFile 1 Backup/blob.bin"), "CMDACK 4");
    Download const download = ReceiveDownload(*client);
    EXPECT_EQ(download.mode, 1);
    ASSERT_EQ(download.finished, 3);
    ASSERT_EQ(download.chunks.size(), 3u);
    std::string received;
    std::vector<std::size_t> sizes;
    for (std::string const& chunk : download.chunks) {
        std::vector<uint8_t> const decoded = Base64::Decode(chunk);
        sizes.push_back(decoded.size());
        received.append(decoded.begin(), decoded.end());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{10240, 10240, 4520}));
    EXPECT_EQ(received, bytes);
    std::string const finished =
        "Ovix-Server: Finished download of " + (Data() / "Backup" / "blob.bin").string() + " in 3 chunks (25000 bytes)";
    EXPECT_TRUE(WaitUntil([&] { return logs.Contains(LogLevel::INFO, finished); }));

    // A file of exactly one chunk is one chunk.
    WriteBytes(Data() / "one.bin", std::string(OvixServer::DownloadChunkBytes, 'x'));
    EXPECT_EQ(Request(5, "CMD DownloadFile 1 one.bin"), "CMDACK 5");
    Download const one = ReceiveDownload(*client);
    EXPECT_EQ(one.finished, 1);
    EXPECT_EQ(one.chunks.size(), 1u);
}

// Whatever goes wrong during an upload, the file that was there stays as it
// was and no temporary file is left behind.
TEST_F(OvixFiles, AFaultyUploadKeepsTheOldFile) {
    fs::path const target = Data() / "Projects" / "Grendle.prj";
    WriteBytes(target, "<ProjectFile/>\n");
    struct Case {
        char const* what;
        std::vector<std::string> frames; // after the UploadFileInit
        std::string finishReply;
    };
    Case const cases[] = {
        {"fewer lines than announced", {"CMD UploadFileLine <a/>"}, "CMDERROR 9 missing chunk, file may be corrupted"},
        {"a chunk index skipped",
         {"CMD UploadFileChunk 0 one", "CMD UploadFileChunk 1 two", "CMD UploadFileChunk 3 four"},
         "CMDERROR 9 missing chunk, file may be corrupted"},
        {"restarted by a new init", {"CMD UploadFileLine <a/>", "CMD UploadFileInit Other.txt 1"}, "CMDACK 9"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        logs.Clear();
        EXPECT_EQ(Request(1, "CMD UploadFileInit Projects/Grendle.prj 3"), "CMDACK 1");
        for (std::string const& frame : c.frames) {
            EXPECT_EQ(Request(2, frame), "CMDACK 2");
        }
        if (c.finishReply == "CMDACK 9") {
            EXPECT_EQ(Request(3, "CMD UploadFileLine only"), "CMDACK 3");
        }
        EXPECT_EQ(Request(9, "CMD UploadFileFinish"), c.finishReply);
        EXPECT_EQ(ReadBytes(target), "<ProjectFile/>\n");
        EXPECT_FALSE(fs::exists(Data() / "Projects" / "Grendle.prj.tarvik_tmp"));
    }
    EXPECT_EQ(ReadBytes(Data() / "Other.txt"), "only\n");

    // The skipped index is warned about once.
    logs.Clear();
    EXPECT_EQ(Request(1, "CMD UploadFileInit Projects/Grendle.prj 3"), "CMDACK 1");
    for (std::string const index : {"0", "1", "3"}) {
        EXPECT_EQ(Request(2, "CMD UploadFileChunk " + index + " x"), "CMDACK 2");
    }
    EXPECT_EQ(Request(9, "CMD UploadFileFinish"), "CMDERROR 9 missing chunk, file may be corrupted");
    int warnings = 0;
    for (auto const& entry : logs.Fetch()) {
        warnings += entry.message == "File upload: Incorrect chunk index, data may be corrupted!" ? 1 : 0;
    }
    EXPECT_EQ(warnings, 1);

    // A client that goes away during an upload leaves the old file too.
    EXPECT_EQ(Request(1, "CMD UploadFileInit Projects/Grendle.prj 2"), "CMDACK 1");
    EXPECT_EQ(Request(2, "CMD UploadFileLine <half"), "CMDACK 2");
    EXPECT_TRUE(fs::exists(Data() / "Projects" / "Grendle.prj.tarvik_tmp"));
    client->Close();
    ASSERT_TRUE(WaitUntil([&] { return system.Registered() == 0; }));
    EXPECT_EQ(ReadBytes(target), "<ProjectFile/>\n");
    EXPECT_FALSE(fs::exists(Data() / "Projects" / "Grendle.prj.tarvik_tmp"));
}

// A Base64 chunk that does not decode whole is refused with its reason: the
// upload ends there, every file stays as it was, and a chunk or a finish
// after it is answered that no upload is open.
TEST_F(OvixFiles, ABase64ChunkThatDoesNotDecodeWholeIsRefusedAndTheOldFileStays) {
    WriteBytes(Data() / "Programs" / "b64.txt", "OLD\n");
    std::map<std::string, std::string> const before = FilesBelow(Data());
    struct Case {
        std::vector<std::string> chunks; // the last one is refused
        std::string reply;
    };
    Case const cases[] = {
        {{"!!!"}, "CMDERROR 3 invalid Base64: character '!' at 0 is not Base64"},
        {{"QUFB!!!QkJC"}, "CMDERROR 3 invalid Base64: character '!' at 4 is not Base64"},
        {{"QUFBQQ==BCQk"}, "CMDERROR 3 invalid Base64: data after the '=' fill at 8"},
        {{"QUFB", "QkJ"}, "CMDERROR 3 invalid Base64: bits left over after the last byte"},
        {{"QUFB", "QkJCQ"}, "CMDERROR 3 invalid Base64: a last group of one character"},
        {{"QUFB", "QUFB QkJC"}, "CMDERROR 3 invalid Base64: character ' ' at 4 is not Base64"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.chunks.back());
        logs.Clear();
        EXPECT_EQ(Request(1, "CMD UploadFileInit Programs/b64.txt " + std::to_string(c.chunks.size()) + " 1"),
                  "CMDACK 1");
        for (std::size_t i = 0; i + 1 < c.chunks.size(); ++i) {
            EXPECT_EQ(Request(2, "CMD UploadFileChunk " + std::to_string(i) + " " + c.chunks[i]), "CMDACK 2");
        }
        EXPECT_EQ(Request(3, "CMD UploadFileChunk " + std::to_string(c.chunks.size() - 1) + " " + c.chunks.back()),
                  c.reply);
        EXPECT_EQ(Request(4, "CMD UploadFileChunk " + std::to_string(c.chunks.size()) + " QUFB"),
                  "CMDERROR 4 file is not open");
        EXPECT_EQ(Request(5, "CMD UploadFileFinish"), "CMDERROR 5 file is not open");
        EXPECT_EQ(FilesBelow(Data()), before);
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Ovix-Server 1: File upload: chunk " +
                                                       std::to_string(c.chunks.size() - 1) +
                                                       " of 'Programs/b64.txt' is not Base64 (" +
                                                       c.reply.substr(std::strlen("CMDERROR 3 invalid Base64: ")) +
                                                       "), upload abandoned, the old file is kept"));
    }
    // Chunks that decode whole, unpadded and across line breaks, are stored.
    EXPECT_EQ(Request(1, "CMD UploadFileInit Programs/b64.txt 2 1"), "CMDACK 1");
    EXPECT_EQ(Request(2, "CMD UploadFileChunk 0 QUFBQkJC"), "CMDACK 2");
    EXPECT_EQ(Request(3, "CMD UploadFileChunk 1 Q0M"), "CMDACK 3");
    EXPECT_EQ(Request(4, "CMD UploadFileFinish"), "CMDACK 4");
    EXPECT_EQ(ReadBytes(Data() / "Programs" / "b64.txt"), "AAABBBCC");
}

// The files the running controller rewrites are not uploaded over: the
// upload is refused at its start with the reason, and the file stays.
TEST_F(OvixFiles, AnUploadOverAFileTheRunningControllerWritesIsRefused) {
    fs::path const ini = Data() / "Robots" / "Sim6Axis.xml";
    std::string const before = ReadBytes(ini);
    for (std::string const name : {"Robots/Sim6Axis.xml", "Robots/./Sim6Axis.xml"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Request(1, "CMD UploadFileInit " + name + " 1"),
                  "CMDERROR 1 file in use by the running controller");
        EXPECT_EQ(Request(2, "CMD UploadFileLine <Robot/>"), "CMDERROR 2 file is not open");
        EXPECT_EQ(ReadBytes(ini), before);
        EXPECT_FALSE(fs::exists(Filesystem::AtomicTemporaryOf(ini)));
    }
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Ovix-Server: Robots/Sim6Axis.xml is in use by the running controller, "
                                               "which writes it: upload refused, the file is kept"));
}

// A project or robot ini file that does not read is not uploaded: the reply
// gives the reason and the old file stays; other files are not judged.
TEST_F(OvixFiles, AProjectOrRobotIniUploadThatDoesNotReadIsRefusedWithTheOldFileKept) {
    WriteBytes(Data() / "Projects" / "Other.prj", "<ProjectFile/>\n");
    WriteBytes(Data() / "Robots" / "Arm" / "Arm.xml", "<Robot/>\n");
    struct Case {
        char const* name;
        char const* content;
        char const* reply; // nullptr: taken
    };
    Case const cases[] = {
        {"Projects/Other.prj", "<ProjectFile><Info Name=\"half",
         "CMDERROR 3 file does not read: XML_ERROR_PARSING_ATTRIBUTE in line 1"},
        {"Projects/Other.prj", "", "CMDERROR 3 file does not read: XML_ERROR_EMPTY_DOCUMENT in line 0"},
        {"Projects/Other.prj", "<Program/>", "CMDERROR 3 file does not read: no ProjectFile element"},
        {"Robots/Arm/Arm.xml", "<Robot", "CMDERROR 3 file does not read: XML_ERROR_PARSING_ELEMENT in line 1"},
        {"Robots/Arm/Arm.xml", "<ProjectFile/>", "CMDERROR 3 file does not read: no Robot element"},
        {"Projects/Other.prj", "<ProjectFile Version=\"4\"/>", nullptr},
        {"Programs/half.xml", "<Program", nullptr},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.content);
        fs::path const target = Data() / c.name;
        std::string const old = fs::exists(target) ? ReadBytes(target) : "";
        std::string const reply = UploadBase64(c.name, c.content, 1000);
        if (c.reply == nullptr) {
            EXPECT_EQ(reply, "CMDACK 3");
            EXPECT_EQ(ReadBytes(target), c.content);
        } else {
            EXPECT_EQ(reply, c.reply);
            EXPECT_EQ(ReadBytes(target), old);
        }
        EXPECT_FALSE(fs::exists(Filesystem::AtomicTemporaryOf(target)));
    }
}

TEST_F(OvixFiles, ALinkPlantedAsTheTemporaryFileIsNotWrittenThrough) {
    TempDir outside;
    WriteBytes(outside / "victim.txt", "untouched");
    WriteBytes(Data() / "Programs" / "p.xml", "<Program/>\n");
    fs::create_symlink(outside / "victim.txt", Data() / "Programs" / "p.xml.tarvik_tmp");

    EXPECT_EQ(Request(1, "CMD UploadFileInit Programs/p.xml 1"), "CMDACK 1");
    EXPECT_EQ(Request(2, "CMD UploadFileLine <Program Name=\"new\"/>"), "CMDACK 2");
    EXPECT_EQ(Request(3, "CMD UploadFileFinish"), "CMDACK 3");
    EXPECT_EQ(ReadBytes(outside / "victim.txt"), "untouched");
    EXPECT_FALSE(fs::is_symlink(Data() / "Programs" / "p.xml"));
    EXPECT_EQ(ReadBytes(Data() / "Programs" / "p.xml"), "<Program Name=\"new\"/>\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(Data() / "Programs" / "p.xml.tarvik_tmp")));
}

TEST_F(OvixFiles, AnUploadKeepsThePermissionsOfTheFileItReplaces) {
    WriteBytes(Data() / "Projects" / "Grendle.prj", "<ProjectFile/>\n");
    fs::permissions(Data() / "Projects" / "Grendle.prj", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(UploadBase64("Projects/Grendle.prj", "<ProjectFile Name=\"new\"/>\n", 10), "CMDACK 3");
    EXPECT_EQ(ReadBytes(Data() / "Projects" / "Grendle.prj"), "<ProjectFile Name=\"new\"/>\n");
    EXPECT_EQ(fs::status(Data() / "Projects" / "Grendle.prj").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// An upload killed at moments spread over its whole run, from the first
// frame to the reply to UploadFileFinish, leaves the file byte for byte old
// or new. The child runs its own server and client on the data folder of the
// test. Programs and missions are loaded by the name a client or the PLC
// gives, so a "<name>.tarvik_tmp" left behind is never loaded (a listing shows it
// until the next upload of that name removes it).
TEST(UploadKill, KilledUploadLeavesTheOldOrTheNewFile) {
    struct Case {
        char const* name;
        bool base64;
    };
    Case const cases[] = {{"Programs/Weld.xml", false}, {"Missions/Route.xml", true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        WriteBytes(root / "Data" / c.name, "<Old/>\n");
        std::vector<std::string> lines;
        for (int i = 0; i < 50; ++i) {
            lines.push_back("<Line Number=\"" + std::to_string(i) + "\" Text=\"the quick brown fox\"/>");
        }

        std::unique_ptr<OvixSystem> system;
        std::unique_ptr<OvixTestClient> client;
        Tarvik::Test::KillDuringSaveSetup setup;
        setup.name = std::string("Ovix upload ") + c.name;
        setup.folder = (root / "Data" / c.name).parent_path();
        setup.prepare = [&] {
            fs::path const data = root.Path();
            system = std::make_unique<OvixSystem>([data](OvixServerManager&) {
                // The child's own folder has served the robot ini; the
                // server works on the test's data folder.
                std::error_code ignored;
                fs::remove_all(StateSingleton::m_Instance.rootPath, ignored);
                StateSingleton::m_Instance.rootPath = data;
            });
            client = system->Connect();
        };
        setup.save = [&] {
            auto request = [&](int id, std::string const& body) {
                client->Send(id, body);
                if (ReplyTo(*client, id) != "CMDACK " + std::to_string(id)) {
                    throw std::runtime_error("refused: " + body);
                }
            };
            request(1, std::string("CMD UploadFileInit ") + c.name + " " + std::to_string(lines.size()) +
                           (c.base64 ? " 1" : " 0"));
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (c.base64) {
                    std::string const piece = lines[i] + "\n";
                    request(2, "CMD UploadFileChunk " + std::to_string(i) + " " +
                                   Base64::Encode(reinterpret_cast<unsigned char const*>(piece.data()),
                                                  static_cast<unsigned>(piece.size())));
                } else {
                    request(2, "CMD UploadFileLine " + lines[i]);
                }
            }
            request(3, "CMD UploadFileFinish");
        };
        fs::path const file = fs::path(c.name).filename();
        setup.leftoverIgnored = [file](fs::path const& relative) {
            return Tarvik::Test::IsTemporaryOf(relative, file);
        };
        TARVIK_EXPECT_SAVE_SURVIVES_KILLS(setup);
    }
}

TEST_F(OvixFiles, UploadsOutsideTheDataDirectoryWriteNothing) {
    TempDir outside;
    fs::create_symlink(outside.Path(), Data() / "Escape");
    WriteBytes(Data() / "Plain", "a file, not a folder");
    std::string const names[] = {
        "../evil.txt",     "Programs/../../evil.txt", (outside / "evil.txt").string(),
        "Escape/evil.txt", "Programs//evil.txt",      "Plain/evil.txt",
    };
    for (std::string const& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Request(1, "CMD UploadFileInit " + name + " 1"), "CMDERROR 1 invalid path");
        EXPECT_EQ(Request(2, "CMD UploadFileLine boom"), "CMDERROR 2 file is not open");
        EXPECT_EQ(Request(3, "CMD UploadFileFinish"), "CMDERROR 3 file is not open");
    }
    EXPECT_TRUE(fs::is_empty(outside.Path()));
    EXPECT_FALSE(fs::exists(system.dir / "evil.txt"));
    EXPECT_FALSE(fs::exists(Data() / "Programs" / "evil.txt"));
    EXPECT_EQ(ReadBytes(Data() / "Plain"), "a file, not a folder");

    EXPECT_EQ(Request(4, "CMD UploadFileInit onlyname"), "CMDERROR 4 incomplete message");
    // A chunk without an open upload is answered as a line is.
    EXPECT_EQ(Request(5, "CMD UploadFileChunk 0 eA=="), "CMDERROR 5 file is not open");
}

TEST_F(OvixFiles, DownloadFindsOnlyExistingFilesInsideTheDataDirectory) {
    TempDir outside;
    WriteBytes(outside / "secret.txt", "secret");
    WriteBytes(Data() / "My Programs" / "with blanks.xml", "line one\nline two\n");
    EXPECT_EQ(Request(1, "CMD DownloadFile 0 My Programs/with blanks.xml"), "CMDACK 1");
    Download const spaced = ReceiveDownload(*client);
    EXPECT_EQ(spaced.chunks, (std::vector<std::string>{"line one", "line two"}));
    EXPECT_EQ(spaced.finished, 2);

    struct Case {
        std::string request;
        std::string reply;
    };
    Case const cases[] = {
        {"CMD DownloadFile 0 nope.txt", "CMDERROR 2 File \"nope.txt\" not found."},
        // Outside Data: refused for that reason.
        {"CMD DownloadFile 0 ../secret.txt", "CMDERROR 2 File \"../secret.txt\" is outside Data."},
        {"CMD DownloadFile 1 " + (outside / "secret.txt").string(),
         "CMDERROR 2 File \"" + (outside / "secret.txt").string() + "\" is outside Data."},
        {"CMD DownloadFile 0 ../../etc/hostname", "CMDERROR 2 File \"../../etc/hostname\" is outside Data."},
        {"CMD DownloadFile 0", "CMDERROR 2 Invalid file name"},
        {"CMD DownloadFile x name", "CMDERROR 2 Could not parse request"},
    };
    Tarvik::Test::LogCapture log;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(Request(2, c.request), c.reply);
    }
    EXPECT_TRUE(log.Contains(LogLevel::WARN, "Ovix-Server: Download of '../secret.txt' refused: outside Data"));
    // No line tells the clients where the controller's folders lie.
    for (auto const& e : log.Fetch()) {
        if (e.message.find("secret") != std::string::npos || e.message.find("hostname") != std::string::npos) {
            EXPECT_EQ(e.message.find(Data().parent_path().string()), std::string::npos) << e.message;
        }
    }
}

// A file the atomic writer is still writing ("<name>.tarvik_tmp", an upload in
// progress among them) is neither listed nor downloaded, deleted or written
// through; the file beside it is.
TEST_F(OvixFiles, TheAtomicWritersTemporaryFileIsNeitherListedNorTransferred) {
    WriteBytes(Data() / "Programs" / "p.xml", "<Program/>\n");
    WriteBytes(Data() / "Programs" / "p.xml.tarvik_tmp", "<Program Na");

    client->Send(1, "CMD ListFiles Programs");
    auto const list = client->WaitForPrefix("INFO FileList ");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->text, "INFO FileList Programs Programs/p.xml");

    for (std::string const name :
         {"Programs/p.xml.tarvik_tmp", "Programs/./p.xml.tarvik_tmp", "Programs/../Programs/p.xml.tarvik_tmp"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Request(2, "CMD DownloadFile 0 " + name), "CMDERROR 2 File \"" + name + "\" not found.");
        EXPECT_EQ(Request(3, "CMD DeleteFile " + name),
                  "CMDERROR 3 could not delete file: temporary file of a write in progress");
        EXPECT_EQ(Request(4, "CMD UploadFileInit " + name + " 1"), "CMDERROR 4 invalid path");
        EXPECT_EQ(Request(5, "CMD UploadFileLine <Other/>"), "CMDERROR 5 file is not open");
    }
    EXPECT_EQ(ReadBytes(Data() / "Programs" / "p.xml.tarvik_tmp"), "<Program Na");
    EXPECT_FALSE(fs::exists(Data() / "Programs" / "p.xml.tarvik_tmp.tarvik_tmp"));

    // The file beside it is listed above and downloads, uploads and deletes as ever.
    EXPECT_EQ(Request(6, "CMD DownloadFile 0 Programs/p.xml"), "CMDACK 6");
    EXPECT_EQ(ReceiveDownload(*client).chunks, (std::vector<std::string>{"<Program/>"}));
    EXPECT_EQ(Request(7, "CMD UploadFileInit Programs/p.xml 1"), "CMDACK 7");
    // The upload now in progress is not listed either.
    client->Send(8, "CMD ListFiles Programs");
    auto const during = client->WaitForPrefix("INFO FileList ");
    ASSERT_TRUE(during);
    EXPECT_EQ(during->id, 8);
    EXPECT_EQ(during->text, "INFO FileList Programs Programs/p.xml");
    EXPECT_EQ(Request(9, "CMD UploadFileLine <Program Name=\"new\"/>"), "CMDACK 9");
    EXPECT_EQ(Request(10, "CMD UploadFileFinish"), "CMDACK 10");
    EXPECT_EQ(ReadBytes(Data() / "Programs" / "p.xml"), "<Program Name=\"new\"/>\n");
    EXPECT_EQ(Request(11, "CMD DeleteFile Programs/p.xml"), "CMDACK 11");
    EXPECT_FALSE(fs::exists(Data() / "Programs" / "p.xml"));
}

// A log line, and the reply that echoes the name, quote at most the first
// 200 characters of what a client sent, with its length, however long the
// name in the request.
TEST_F(OvixFiles, LogLinesQuoteAtMostTheStartOfALongName) {
    std::string const name = std::string(150000, 'n');
    std::string const excerpt = std::string(200, 'n') + "... (150000 bytes)";
    EXPECT_EQ(Request(1, "CMD DownloadFile 0 " + name),
              "CMDERROR 1 Invalid file name: file name too long (150000 bytes, at most 1023)");
    std::string const refusal =
        "OvixServer: Download refused, file name too long (150000 bytes, at most 1023): " + excerpt;
    EXPECT_TRUE(WaitUntil([&] { return logs.Contains(LogLevel::ERROR, refusal); }));

    // A frame of an unknown group is quoted the same way.
    client->Send(2, "FOO " + name);
    client->Send(3, "CMD GetVersion");
    ASSERT_TRUE(client->WaitForPrefix("INFO Version "));
    std::string const frame = "OVIXSTART 2 FOO " + name + " OVIXEND";
    std::string const unknown = "Ovix-Server 1: Ovix message read but not parsed: FOO: " + frame.substr(0, 200) +
                                "... (" + std::to_string(frame.size()) + " bytes)";
    EXPECT_TRUE(WaitUntil([&] { return logs.Contains(LogLevel::WARN, unknown); }));
    for (auto const& entry : logs.Fetch()) {
        EXPECT_LT(entry.message.size(), 1000u) << entry.message.substr(0, 300);
    }
}

// A text download longer than the connection's queue holds is paced by the
// client's reading instead of overrunning the queue.
TEST_F(OvixFiles, ALongTextDownloadArrivesWhole) {
    std::string content;
    int const lines = static_cast<int>(OvixServer::MaxQueuedMessages) * 2;
    for (int i = 0; i < lines; ++i) {
        content += "line " + std::to_string(i) + "\n";
    }
    WriteBytes(Data() / "long.txt", content);
    EXPECT_EQ(Request(1, "CMD DownloadFile 0 long.txt"), "CMDACK 1");
    Download const download = ReceiveDownload(*client);
    EXPECT_EQ(download.finished, lines);
    ASSERT_EQ(download.chunks.size(), static_cast<std::size_t>(lines));
    EXPECT_EQ(download.chunks.back(), "line " + std::to_string(lines - 1));
}

// A download of many chunks waits for room in the queue by its bytes too,
// so it never trips the bound that drops a client that does not read.
TEST_F(OvixFiles, ADownloadLongerThanTheQueuedByteBoundArrivesWhole) {
    ASSERT_TRUE(WaitUntil([&] { return system.Registered() == 1; }));
    system.manager->GetInstances().front()->maxQueuedBytes = 64 * 1024;
    std::string bytes(40 * OvixServer::DownloadChunkBytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 7919) & 0xFF);
    }
    WriteBytes(Data() / "big.bin", bytes);
    EXPECT_EQ(Request(1, "CMD DownloadFile 1 big.bin"), "CMDACK 1");
    Download const download = ReceiveDownload(*client);
    ASSERT_EQ(download.finished, 40);
    std::string received;
    for (std::string const& chunk : download.chunks) {
        std::vector<uint8_t> const decoded = Base64::Decode(chunk);
        received.append(decoded.begin(), decoded.end());
    }
    EXPECT_EQ(received, bytes);
    EXPECT_FALSE(client->Closed());
}

// Downloads of two clients run side by side on their own threads while a
// third client uploads; each client gets exactly its own file.
TEST(OvixFileConcurrency, ParallelDownloadsAndAnUploadStayApart) {
    OvixSystem system;
    auto uploader = system.Connect();
    auto a = system.Connect();
    auto b = system.Connect();
    fs::path const data = system.dir / "Data";
    std::string const first(30000, 'a');
    std::string second(21000, '\0');
    for (std::size_t i = 0; i < second.size(); ++i) {
        second[i] = static_cast<char>(i * 7);
    }
    WriteBytes(data / "a.bin", first);
    WriteBytes(data / "b.bin", second);

    a->Send(1, "CMD DownloadFile 1 a.bin");
    b->Send(1, "CMD DownloadFile 1 b.bin");
    b->Send(2, "CMD DownloadFile 1 b.bin"); // queued behind the first one of this client
    uploader->Send(1, "CMD UploadFileInit up.txt 2");
    uploader->Send(2, "CMD UploadFileLine one");
    uploader->Send(3, "CMD UploadFileLine two");
    uploader->Send(4, "CMD UploadFileFinish");
    EXPECT_EQ(ReplyTo(*uploader, 4), "CMDACK 4");

    auto decode = [](Download const& download) {
        std::string bytes;
        for (std::string const& chunk : download.chunks) {
            std::vector<uint8_t> const decoded = Base64::Decode(chunk);
            bytes.append(decoded.begin(), decoded.end());
        }
        return bytes;
    };
    EXPECT_EQ(decode(ReceiveDownload(*a)), first);
    EXPECT_EQ(decode(ReceiveDownload(*b)), second);
    EXPECT_EQ(decode(ReceiveDownload(*b)), second);
    EXPECT_EQ(ReadBytes(data / "up.txt"), "one\ntwo\n");
}

} // namespace
} // namespace Tarvik
