#include "foundation/Compression.h"
#include "foundation/tests/ProcessTestSupport.h"
#include "testsupport/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace Compression {
namespace {

namespace fs = std::filesystem;
using Tarvik::Test::ReadText;
using Tarvik::Test::ScopedPath;
using Tarvik::Test::TempDir;
using Tarvik::Test::WriteScript;
using ::testing::StartsWith;

void WriteFile(fs::path const& path, std::string const& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string ZipMessage(std::function<void()> const& call) {
    try {
        call();
    } catch (std::runtime_error const& e) {
        return e.what();
    }
    return "";
}

// Runs with the real tools by default; `UseFakeTools` puts stand-ins first
// on PATH that record their arguments and answer with a chosen exit code.
class ZipTest : public ::testing::Test {
protected:
    void SetUp() override { subprocess::find_program_clear_cache(); }
    void TearDown() override {
        m_Path.reset();
        subprocess::find_program_clear_cache();
    }

    void UseFakeTools() { m_Path.emplace(m_Bin.Path().string() + ":/usr/bin:/bin"); }
    void FakeTool(std::string const& name, std::string const& body) {
        std::string const call = (m_Bin / "call").string();
        WriteScript(m_Bin / name, "pwd -P > '" + call + "'\nprintf '%s\\n' \"$@\" >> '" + call + "'\n" + body);
    }
    // The tool's working directory, then one argument a line.
    std::vector<std::string> LastCall() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadText(m_Bin / "call"));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    TempDir m_Dir;
    TempDir m_Bin;
    std::optional<ScopedPath> m_Path;
};

TEST_F(ZipTest, FolderInsideWorkingDirectoryComesBackUnderItsName) {
    fs::path const apps = m_Dir / "apps";
    WriteFile(apps / "myapp" / "main.py", "print('hello')\n");
    WriteFile(apps / "myapp" / "data" / "config.xml", "<Config Value=\"1\"/>\n");
    std::string binary(3000, '\0');
    for (std::size_t i = 0; i < binary.size(); ++i) {
        binary[i] = static_cast<char>(i * 7);
    }
    WriteFile(apps / "myapp" / "data" / "blob.bin", binary);
    fs::create_directories(m_Dir / "backup");
    fs::path const archive = m_Dir / "backup" / "myapp.zip";

    Zip(apps, apps / "myapp", archive);
    ASSERT_TRUE(fs::exists(archive));

    // As a package is installed: the archive named relative to the working directory.
    fs::path const destination = m_Dir / "unpacked";
    Unzip(apps, "../backup/myapp.zip", destination);
    EXPECT_EQ(ReadText(destination / "myapp" / "main.py"), "print('hello')\n");
    EXPECT_EQ(ReadText(destination / "myapp" / "data" / "config.xml"), "<Config Value=\"1\"/>\n");
    EXPECT_EQ(ReadText(destination / "myapp" / "data" / "blob.bin"), binary);
    EXPECT_FALSE(fs::exists(destination / "apps"));
}

TEST_F(ZipTest, WorkingDirectoryItselfAndDashNames) {
    fs::path const work = m_Dir / "work";
    WriteFile(work / "-app" / "run.sh", "echo run\n");
    fs::create_directories(m_Dir / "out");

    // The working directory with a trailing separator is packed as ".".
    Zip(work, work.string() + "/", m_Dir / "out" / "all.zip");
    Unzip(m_Dir.Path(), m_Dir / "out" / "all.zip", m_Dir / "all");
    EXPECT_EQ(ReadText(m_Dir / "all" / "-app" / "run.sh"), "echo run\n");

    // Names that begin with a dash are paths, not options.
    Zip(work, "-app", "-app.zip");
    ASSERT_TRUE(fs::exists(work / "-app.zip"));
    Unzip(work, "-app.zip", "-out");
    EXPECT_EQ(ReadText(work / "-out" / "-app" / "run.sh"), "echo run\n");
}

TEST_F(ZipTest, BrokenArchiveIsReported) {
    WriteFile(m_Dir / "broken.zip", "PK\x03\x04 this is not really an archive");
    std::string const message = ZipMessage([&] { Unzip(m_Dir.Path(), "broken.zip", m_Dir / "dest"); });
    EXPECT_THAT(message, StartsWith("Failed to unzip file 'broken.zip' to '" + (m_Dir / "dest").string() + "': "));
}

TEST_F(ZipTest, ZipDirectoryArgument) {
    fs::path const work = m_Dir / "apps";
    fs::create_directories(work);
    std::string const w = work.string();
    struct Case {
        std::string workingDirectory;
        std::string directory;
        std::string archive;
        std::string expectedDirectory;
        std::string expectedArchive;
    };
    Case const cases[] = {
        {w, w + "/myapp", "/tmp/x.zip", "myapp", "/tmp/x.zip"},
        {w, w + "/myapp/sub", "x.zip", "myapp/sub", "x.zip"},
        {w, w + "/", "x.zip", ".", "x.zip"},
        {w, w, "x.zip", w, "x.zip"},
        {w, "/elsewhere/app", "x.zip", "/elsewhere/app", "x.zip"},
        // A sibling whose name only begins like the working directory is not inside it.
        {w, w + "2/app", "x.zip", w + "2/app", "x.zip"},
        {w + "/", w + "/myapp", "x.zip", "myapp", "x.zip"},
        {w, "-app", "-x.zip", "./-app", "./-x.zip"},
    };
    UseFakeTools();
    FakeTool("zip", "exit 0");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.workingDirectory + " | " + c.directory);
        Zip(c.workingDirectory, c.directory, c.archive);
        EXPECT_EQ(LastCall(), (std::vector<std::string>{fs::canonical(work).string(), "-r", c.expectedArchive,
                                                        c.expectedDirectory}));
    }
}

TEST_F(ZipTest, UnzipArguments) {
    UseFakeTools();
    FakeTool("unzip", "exit 0");
    Unzip(m_Dir.Path(), "../pkg.zip", "/tmp/dest");
    EXPECT_EQ(LastCall(),
              (std::vector<std::string>{fs::canonical(m_Dir.Path()).string(), "../pkg.zip", "-d", "/tmp/dest"}));
    Unzip(m_Dir.Path(), "-pkg.zip", "-dest");
    EXPECT_EQ(LastCall(),
              (std::vector<std::string>{fs::canonical(m_Dir.Path()).string(), "./-pkg.zip", "-d", "./-dest"}));
}

TEST_F(ZipTest, ZipExitCodes) {
    UseFakeTools();
    struct Case {
        int code;
        char const* reason; // empty: success or only a warning
    };
    Case const cases[] = {
        {0, ""},
        {3, ""},
        {1, "unknown error 1"},
        {2, "unexpected end of zip file"},
        {4, "unable to allocate memory"},
        {5, "severe error in zipfile format"},
        {6, "entry too large to be processed"},
        {7, "invalid comment format"},
        {8, "out of memory"},
        {9, "aborted by user"},
        {10, "encountered an error while using a temp file"},
        {11, "file read or seek error"},
        {12, "zip has nothing to do"},
        {13, "missing or empty zip file"},
        {14, "error writing to a file"},
        {15, "unable to create a file to write to"},
        {16, "bad command line parameters"},
        {17, "unknown error 17"},
        {255, "unknown error 255"},
    };
    std::string const directory = (m_Dir / "app").string();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.code);
        FakeTool("zip", "exit " + std::to_string(c.code));
        std::string const message = ZipMessage([&] { Zip(m_Dir.Path(), directory, "a.zip"); });
        if (*c.reason == '\0') {
            EXPECT_EQ(message, "");
        } else {
            EXPECT_EQ(message, "Failed to zip directory '" + directory + "': " + c.reason);
        }
    }

    // A tool ended by a signal reports minus the signal number.
    FakeTool("zip", "kill -KILL $$");
    EXPECT_EQ(ZipMessage([&] { Zip(m_Dir.Path(), directory, "a.zip"); }),
              "Failed to zip directory '" + directory + "': unknown error -9");
}

TEST_F(ZipTest, UnzipExitCodes) {
    UseFakeTools();
    struct Case {
        int code;
        char const* reason; // empty: success or only a warning
    };
    Case const cases[] = {
        {0, ""},
        {1, ""},
        {2, ""},
        {3, "severe error in zipfile format"},
        {4, "unable to allocate memory"},
        {5, "unable to allocate memory"},
        {6, "unable to allocate memory"},
        {7, "unable to allocate memory"},
        {8, "unknown error 8"},
        {9, "file not found"},
        {10, "invalid options"},
        {11, "no matching files were found"},
        {12, "unknown error 12"},
        {50, "out of disk space"},
        {51, "the end of the ZIP archive was encountered prematurely"},
        {80, "aborted by user"},
        {81, "unsupported compression or decryption method"},
        {82, "no files found due to bad decryption password"},
        {83, "unknown error 83"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.code);
        FakeTool("unzip", "exit " + std::to_string(c.code));
        std::string const message = ZipMessage([&] { Unzip(m_Dir.Path(), "pkg.zip", "dest"); });
        if (*c.reason == '\0') {
            EXPECT_EQ(message, "");
        } else {
            EXPECT_EQ(message, std::string("Failed to unzip file 'pkg.zip' to 'dest': ") + c.reason);
        }
    }
}

TEST_F(ZipTest, MissingToolsAreReported) {
    TempDir empty;
    ScopedPath path(empty.Path().string());
    EXPECT_EQ(ZipMessage([&] { Zip(m_Dir.Path(), "/some/app", "a.zip"); }),
              "Failed to zip directory '/some/app': command not found zip");
    EXPECT_EQ(ZipMessage([&] { Unzip(m_Dir.Path(), "a.zip", "dest"); }),
              "Failed to unzip file 'a.zip' to 'dest': command not found unzip");
}

TEST_F(ZipTest, SlowUnzipIsEndedAtItsTimeLimit) {
    UseFakeTools();
    EXPECT_DOUBLE_EQ(kUnzipTimeLimit, 60.0);
    FakeTool("unzip", "exec sleep 30");
    std::string const message = ZipMessage([&] { Unzip(m_Dir.Path(), "pkg.zip", "dest", 0.2); });
    EXPECT_EQ(message, "Failed to unzip file 'pkg.zip' to 'dest': subprocess::run timeout reached");
}

} // namespace
} // namespace Compression
