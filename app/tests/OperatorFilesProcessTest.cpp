// The built program on a copy of the sample data, started with files the
// operator has that cannot be read: the project goes on naming the program,
// mission and app it could not load, through the start's own rewrite, a
// client's save and the shutdown; the damaged side files are kept beside
// the new ones their first write makes; the running project is not uploaded
// over; and what killed writes and uploads left behind is gone at start.

#include "app/tests/OvixScriptClient.h"
#include "app/tests/ProgramProcess.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Tarvik::Test::Program;
using Tarvik::Test::FilesStartingWith;
using Tarvik::Test::ReadText;
using Tarvik::Test::Script::ScriptClient;

// Creates the parent folders first, so a test can plant a file anywhere below its copy. Binary
// mode keeps the bytes as given, which the later comparisons with ReadText need. The stream is a
// temporary, so it is closed by the end of the statement and another process can read the whole
// text afterwards.
void WriteText(fs::path const& path, std::string const& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Gives each test its own copy of the sample data, so damaging files or saving projects in one
// test can't affect another.
class OperatorFilesProcess : public ::testing::Test {
protected:
    void SetUp() override {
        Tarvik::Test::CopySampleData(folder);
        // TMPDIR names this folder when the program starts, so it has to exist by then.
        fs::create_directories(temporary);
    }

    fs::path Data() const { return folder / "Data"; }

    // The program on the sample data (or the project given), its temporary
    // folder the test's own.
    std::unique_ptr<Program> Start(std::string const& project = "Grendle.prj") {
        // With port 0 there is no fixed number to connect to, so the tests ask OvixPortOf for the
        // real port. TMPDIR points into the test's folder, which lets a test plant upload
        // leftovers where the program looks for them.
        return std::make_unique<Program>(
            folder, std::vector<std::string>{"-s", "-p", project, "--port", "0"}, TARVIK_PROGRAM_PATH,
            std::vector<Program::Variable>{{"TMPDIR", temporary.string()}});
    }

    // Waits until the program has rewritten the project file (`count` times in all).
    static bool AwaitProjectWrite(Program& program, fs::path const& project, std::size_t count) {
        // Has to match the program's message exactly, including the path as the program prints it.
        std::string const line = "ProjectManager: Project file " + project.string() + " updated";
        return Tarvik::Test::WaitUntil(
            [&] {
                // Fetched again at each poll because the output grows while the program runs.
                std::string const all = program.All();
                std::size_t found = 0;
                for (std::size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) {
                    ++found;
                }
                // Also ends the wait when the program has stopped, so a failed start doesn't use
                // up the 60 seconds. The result is true in that case as well, so a caller that
                // needs a living program has to check Running() itself.
                return found >= count || !program.Running();
            },
            std::chrono::seconds(60));
    }

    Tarvik::Test::TempDir temp;
    // Built from temp, and temporary from folder, so the three members have to stay in this order.
    fs::path const folder{temp.Path()};
    fs::path const temporary{folder / "tmp"};
};

// --- the project names what it could not load ---

struct DamagedStart {
    // Becomes the last part of the test's name, so it has to be unique and made of letters and
    // digits.
    char const* name;
    char const* project;  // the project started
    char const* file;     // below Data: the file made unreadable
    char const* kind;     // "empty", "cut", "garbage", "other", "directory", "missing", "robot"
    // Searched as plain text. The space at the end of "<Program " keeps longer element names with
    // the same beginning from matching.
    char const* element;  // the project element that names it
    char const* expected; // what that element must keep in the file
};

void PrintTo(DamagedStart const& c, std::ostream* os) { *os << c.name; }

// Adds two helpers to the fixture: one that damages a file by kind and one that picks an element
// out of the project file to see whether it still names that file.
class OperatorFilesDamagedStart : public OperatorFilesProcess, public ::testing::WithParamInterface<DamagedStart> {
protected:
    // Makes the file unreadable in the way the case names; what it then holds.
    std::string Damage(fs::path const& path, std::string const& kind) {
        // Read before the file is removed below, since the "cut" kind keeps its first half: of
        // 1000 bytes, 500 stay.
        std::string const original = ReadText(path);
        std::string damaged;
        if (kind == "empty") {
            damaged = "";
        } else if (kind == "cut") {
            damaged = original.substr(0, original.size() / 2);
        } else if (kind == "garbage") {
            // The literal is split after \x7f because a hex escape takes in every hex digit that
            // follows, and the E of ELF is one.
            damaged = "\x7f" "ELF\x02\x01\x01 <<<>>> &&& \xff\xfe";
        } else if (kind == "other") {
            // Well-formed XML with the wrong root element, so parsing succeeds and the file has to
            // be turned down for its content.
            damaged = "<?xml version=\"1.0\"?>\n<ProjectFile><Info Name=\"not a program\"/></ProjectFile>\n";
        } else if (kind == "robot") {
            damaged = Tarvik::Test::ProgramFile({"<Joint Type=\"Abs\" A1=\"0\"/>"}, "ScaraLRRR");
        }
        // The old file has to go first, or no directory could be created under its name. For
        // "missing" this step is the whole damage.
        fs::remove(path);
        if (kind == "directory") {
            fs::create_directories(path);
        } else if (kind != "missing") {
            WriteText(path, damaged);
        }
        // Empty for "directory" and "missing", where no file was written; the test checks what
        // lies at the path for these two instead of comparing text.
        return damaged;
    }

    // The element's text in the project file.
    static std::string ElementOf(fs::path const& project, std::string const& element) {
        // Reads the file anew at each call, so it shows the latest save. If the element is gone
        // the result is empty, and a search for the expected attribute in it fails, as the checks
        // want.
        std::string const text = ReadText(project);
        std::size_t const at = text.find(element);
        return at == std::string::npos ? std::string() : text.substr(at, text.find('>', at) - at + 1);
    }
};

// Checks the same element after each of the three occasions on which the program writes the
// project: its start, a client's save and the shutdown. An entry dropped because its file could
// not be loaded would be lost for good with the first of these writes.
TEST_P(OperatorFilesDamagedStart, TheProjectKeepsNamingTheFileThroughTheStartASaveAndTheShutdown) {
    DamagedStart const& c = GetParam();
    fs::path const project = Data() / "Projects" / c.project;
    fs::path const damagedPath = Data() / c.file;
    // The sample project has to name the file to begin with, otherwise the later checks would
    // prove nothing.
    ASSERT_NE(ElementOf(project, c.element).find(c.expected), std::string::npos) << ElementOf(project, c.element);
    std::string const damaged = Damage(damagedPath, c.kind);

    auto program = Start(c.project);
    // Until this rewrite the project is still the untouched copy, and the check of the element
    // would pass without testing anything.
    ASSERT_TRUE(AwaitProjectWrite(*program, project, 1)) << program->All();
    ASSERT_TRUE(program->Running()) << program->All();
    EXPECT_NE(ElementOf(project, c.element).find(c.expected), std::string::npos)
        << "after the start's rewrite: " << ElementOf(project, c.element);
    EXPECT_NE(program->All().find("named in the project"), std::string::npos)
        << "the start says which file could not be loaded";

    int const port = Tarvik::Test::OvixPortOf(*program);
    ASSERT_GT(port, 0) << program->All();
    {
        ScriptClient client(port, "client");
        ASSERT_EQ(client.AwaitRole(), std::optional<bool>(true));
        // A changed override marks the save: finding 33 in the file shows that it was really
        // written again before the element is checked.
        EXPECT_EQ(client.Command("CMD Override 33"), "CMDACK");
        EXPECT_EQ(client.Command("CMD SaveConfig"), "CMDACK");
        EXPECT_NE(ReadText(project).find("Override=\"33\""), std::string::npos) << ReadText(project);
        EXPECT_NE(ElementOf(project, c.element).find(c.expected), std::string::npos)
            << "after a client's save: " << ElementOf(project, c.element);
        client.Close();
    }
    // The client is closed by now, and the program is ended through its own console command, so
    // the shutdown takes its regular path and may save the project once more.
    program->Type("exit");
    EXPECT_EQ(program->WaitForExit(), 0) << program->All();
    EXPECT_NE(ElementOf(project, c.element).find(c.expected), std::string::npos)
        << "after the shutdown: " << ElementOf(project, c.element);
    EXPECT_EQ(program->All().find("Serious Failure"), std::string::npos) << program->All();

    // The damaged file itself is as the operator left it.
    std::string const kind = c.kind;
    if (kind == "directory") {
        EXPECT_TRUE(fs::is_directory(damagedPath));
    } else if (kind == "missing") {
        EXPECT_FALSE(fs::exists(damagedPath));
    } else {
        EXPECT_EQ(ReadText(damagedPath), damaged);
    }
}

// The program rows differ in the kind of damage and expect the file name to stay. In the app rows
// the search text already names the app, so they check that it stays enabled. The mission rows
// start Platform.prj, whose MobilePlatform element names the mission.
INSTANTIATE_TEST_SUITE_P(
    Files, OperatorFilesDamagedStart,
    ::testing::Values(
        DamagedStart{"ProgramEmpty", "Grendle.prj", "Programs/Demo.xml", "empty", "<Program ", "File=\"Demo.xml\""},
        DamagedStart{"ProgramCut", "Grendle.prj", "Programs/Demo.xml", "cut", "<Program ", "File=\"Demo.xml\""},
        DamagedStart{"ProgramGarbage", "Grendle.prj", "Programs/Demo.xml", "garbage", "<Program ",
                     "File=\"Demo.xml\""},
        DamagedStart{"ProgramOfAnotherKind", "Grendle.prj", "Programs/Demo.xml", "other", "<Program ",
                     "File=\"Demo.xml\""},
        DamagedStart{"ProgramADirectory", "Grendle.prj", "Programs/Demo.xml", "directory", "<Program ",
                     "File=\"Demo.xml\""},
        DamagedStart{"ProgramMissing", "Grendle.prj", "Programs/Demo.xml", "missing", "<Program ",
                     "File=\"Demo.xml\""},
        DamagedStart{"ProgramForAnotherRobot", "Grendle.prj", "Programs/Demo.xml", "robot", "<Program ",
                     "File=\"Demo.xml\""},
        DamagedStart{"AppCut", "Grendle.prj", "Apps/Demo/tkapp.xml", "cut", "<App Name=\"Demo\"",
                     "Enabled=\"true\""},
        DamagedStart{"AppMissing", "Grendle.prj", "Apps/Demo/tkapp.xml", "missing", "<App Name=\"Demo\"",
                     "Enabled=\"true\""},
        DamagedStart{"MissionCut", "Platform.prj", "Missions/Demo.xml", "cut", "<MobilePlatform ",
                     "Mission=\"Demo.xml\""},
        DamagedStart{"MissionMissing", "Platform.prj", "Missions/Demo.xml", "missing", "<MobilePlatform ",
                     "Mission=\"Demo.xml\""}),
    [](::testing::TestParamInfo<DamagedStart> const& info) { return std::string(info.param.name); });

// --- damaged side files are kept beside their first write ---

TEST_F(OperatorFilesProcess, DamagedUserFramesAndAudioFilesAreKeptBesideTheFirstWrite) {
    // Cut short in the middle of a frame.
    std::string const frames = "<?xml version=\"1.0\"?>\n<UserFrames>\n  <UserFrame Name=\"table\">"
                               "<PointA X=\"0\" Y=\"0\" Z=\"0\"/><PointB X=\"1\"";
    // One stray "<" at the end breaks a file that is otherwise complete, so a copy that lost
    // anything would show in the comparison at the end.
    std::string const audio = ReadText(Data() / "audio.xml") + "<";
    ASSERT_NE(audio.find("WaveFile"), std::string::npos);
    WriteText(Data() / "userFrames.xml", frames);
    WriteText(Data() / "audio.xml", audio);

    auto program = Start();
    ASSERT_TRUE(program->WaitForOutput("Connecting CAN bus...")) << program->All();
    EXPECT_EQ(ReadText(Data() / "userFrames.xml"), frames) << "the start leaves the file as it is";
    EXPECT_EQ(ReadText(Data() / "audio.xml"), audio);
    // Reading a damaged file makes no copy yet; that happens only when the program is about to
    // replace it.
    EXPECT_TRUE(FilesStartingWith(Data(), "userFrames.xml.damaged-").empty());
    EXPECT_TRUE(FilesStartingWith(Data(), "audio.xml.damaged-").empty());
    int const port = Tarvik::Test::OvixPortOf(*program);
    ASSERT_GT(port, 0) << program->All();
    {
        ScriptClient client(port, "client");
        ASSERT_EQ(client.AwaitRole(), std::optional<bool>(true));
        // The three points don't lie on one line: from a, b is 100 away along X and c is 50 away
        // along Y. They therefore span a plane for the frame defined next.
        EXPECT_EQ(client.Command("VAR SetVariablePosCart #userframe-a 100 0 0 0 0 0 0 0 0"), "CMDACK");
        EXPECT_EQ(client.Command("VAR SetVariablePosCart #userframe-b 200 0 0 0 0 0 0 0 0"), "CMDACK");
        EXPECT_EQ(client.Command("VAR SetVariablePosCart #userframe-c 100 50 0 0 0 0 0 0 0"), "CMDACK");
        EXPECT_EQ(client.Command("CMD DefineUserFrame fresh"), "CMDACK");
        // Posted without checking a reply, so the loop below watches the files to see when both
        // writes have happened.
        client.Post("AUDIO SetMute 1");
        bool written = false;
        // At most 300 rounds of 100 ms, about 30 seconds, and it ends as soon as both files show
        // their new content.
        for (int wait = 0; wait < 300 && !written; ++wait) {
            client.Idle(std::chrono::milliseconds(100)); // keeps the connection alive
            written = ReadText(Data() / "userFrames.xml").find("fresh") != std::string::npos &&
                      ReadText(Data() / "audio.xml").find("Mute=\"true\"") != std::string::npos;
        }
        EXPECT_TRUE(written) << program->All();
        client.Close();
    }
    program->Type("exit");
    EXPECT_EQ(program->WaitForExit(), 0) << program->All();
    for (auto const& [prefix, content] :
         {std::pair{std::string("userFrames.xml.damaged-"), frames}, std::pair{std::string("audio.xml.damaged-"), audio}}) {
        SCOPED_TRACE(prefix);
        std::vector<fs::path> const kept = FilesStartingWith(Data(), prefix);
        // Exactly one copy: none would mean the damaged text was lost, two that a later write had
        // made another. It is an assertion because front() below needs an entry.
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(ReadText(kept.front()), content);
    }
}

// --- uploads over the running project ---

TEST_F(OperatorFilesProcess, UploadsOverTheRunningProjectAreRefusedAndTheControllerRunsOn) {
    fs::path const project = Data() / "Projects" / "Grendle.prj";
    auto program = Start();
    // The start rewrites the project once. Reading it before that would make the comparisons with
    // running fail for a reason that has nothing to do with uploads.
    ASSERT_TRUE(AwaitProjectWrite(*program, project, 1)) << program->All();
    std::string const running = ReadText(project);
    int const port = Tarvik::Test::OvixPortOf(*program);
    ASSERT_GT(port, 0) << program->All();
    ScriptClient client(port, "client");
    ASSERT_EQ(client.AwaitRole(), std::optional<bool>(true));

    std::string edited = running;
    std::size_t const at = edited.find("<Info Name=\"");
    ASSERT_NE(at, std::string::npos);
    // Inserted right after the opening quote, so the name only gains a prefix and the file stays
    // well-formed.
    edited.insert(at + std::string("<Info Name=\"").size(), "Edited ");
    // One readable and one broken content, to show that the refusal depends on the target and not
    // on what is sent.
    for (std::string const& content : {edited, std::string("<ProjectFile><Info Name=\"half")}) {
        SCOPED_TRACE(content.substr(0, 40));
        EXPECT_EQ(client.Command("CMD UploadFileInit Projects/Grendle.prj 1"),
                  "CMDERROR file in use by the running controller");
        // Since the first step was refused, no upload is open, and the following steps have to say
        // so instead of writing anywhere. Only the first line is sent, as a command is one line.
        EXPECT_EQ(client.Command("CMD UploadFileLine " + content.substr(0, content.find('\n'))),
                  "CMDERROR file is not open");
        EXPECT_EQ(client.Command("CMD UploadFileFinish"), "CMDERROR file is not open");
        EXPECT_EQ(ReadText(project), running);
    }
    // A broken upload of a project that does not run is refused with its reason.
    fs::path const other = Data() / "Projects" / "DeltaRot.prj";
    std::string const otherBefore = ReadText(other);
    // This project isn't running, so opening and filling the upload are accepted. The content is
    // judged at the finish, and the existing file has to survive the refusal.
    EXPECT_EQ(client.Command("CMD UploadFileInit Projects/DeltaRot.prj 1"), "CMDACK");
    EXPECT_EQ(client.Command("CMD UploadFileLine <ProjectFile><Info Name=\"half"), "CMDACK");
    EXPECT_EQ(client.Command("CMD UploadFileFinish"),
              "CMDERROR file does not read: XML_ERROR_PARSING_ATTRIBUTE in line 1");
    EXPECT_EQ(ReadText(other), otherBefore);

    // The controller's next save is its own, and it runs on.
    EXPECT_EQ(client.Command("CMD Override 44"), "CMDACK");
    EXPECT_EQ(client.Command("CMD SaveConfig"), "CMDACK");
    EXPECT_NE(ReadText(project).find("Override=\"44\""), std::string::npos);
    // The save has to come from the controller's own data, with nothing of the refused upload in
    // it.
    EXPECT_EQ(ReadText(project).find("Edited "), std::string::npos);
    // Gives a failure that shows up with a delay three seconds to appear before the output is
    // searched.
    client.Idle(std::chrono::seconds(3));
    EXPECT_TRUE(program->Running());
    EXPECT_EQ(program->All().find("Serious Failure"), std::string::npos) << program->All();
    EXPECT_EQ(program->All().find("FATAL"), std::string::npos) << program->All();
    client.Close();
    program->Type("exit");
    EXPECT_EQ(program->WaitForExit(), 0) << program->All();
}

// --- leftovers of killed writes and uploads ---

TEST_F(OperatorFilesProcess, LeftoversOfKilledWritesAndUploadsAreRemovedAtStart) {
    // A process that has ended, and one that runs (this test).
    pid_t const ended = fork();
    // The child leaves with _exit, so it neither runs the test program's exit handlers nor flushes
    // its copied output buffers a second time.
    if (ended == 0) {
        _exit(0);
    }
    int status = 0;
    // Collects the child. Until then it would remain as a zombie whose process id still exists,
    // and its upload would not look abandoned.
    waitpid(ended, &status, 0);
    fs::path const program = Data() / "Programs" / "Cell.xml.tarvik_tmp";
    fs::path const deep = Data() / "Robots" / "Sim6Axis" / "Sim6Axis.xml.tarvik_tmp";
    // Ends in "_tmp" but lacks the program's full ".tarvik_tmp" ending, so a cleanup that matched
    // too loosely would delete it.
    fs::path const userFile = Data() / "Programs" / "notes_tmp";
    // These names carry a process id, and whether that process still runs decides what happens:
    // the ended child's file goes, while the one with this test's id stays.
    fs::path const deadUpload = temporary / ("TarvikUpload_" + std::to_string(ended) + "-0b1e");
    fs::path const liveUpload = temporary / ("TarvikUpload_" + std::to_string(getpid()) + "-77aa");
    fs::path const oldUpload = temporary / "TarvikUpload_3f2a9c1e-old";
    fs::path const freshUpload = temporary / "TarvikUpload_3f2a9c1e-fresh";
    for (fs::path const& path : {program, deep, userFile, deadUpload, liveUpload, oldUpload, freshUpload}) {
        WriteText(path, std::string(4096, 'x'));
    }
    // The two uploads without a process id can only be told apart by age. This one is set back two
    // hours, while the other keeps the time it was written a moment ago.
    fs::last_write_time(oldUpload, fs::file_time_type::clock::now() - std::chrono::hours(2));

    auto running = Start();
    ASSERT_TRUE(running->WaitForOutput("Connecting CAN bus...")) << running->All();
    EXPECT_FALSE(fs::exists(program));
    EXPECT_FALSE(fs::exists(deep));
    EXPECT_FALSE(fs::exists(deadUpload));
    EXPECT_FALSE(fs::exists(oldUpload));
    EXPECT_TRUE(fs::exists(userFile)) << "a file of the operator's is no leftover";
    EXPECT_TRUE(fs::exists(liveUpload)) << "an upload of a running process is no leftover";
    EXPECT_TRUE(fs::exists(freshUpload)) << "an upload of the older form written lately may still run";
    EXPECT_NE(running->All().find("Removed the unfinished write " + program.string()), std::string::npos);

    // A temporary file of a write in progress is refused with that reason.
    WriteText(program, "<Program");
    int const port = Tarvik::Test::OvixPortOf(*running);
    ASSERT_GT(port, 0) << running->All();
    ScriptClient client(port, "client");
    ASSERT_EQ(client.AwaitRole(), std::optional<bool>(true));
    EXPECT_EQ(client.Command("CMD DeleteFile Programs/Cell.xml.tarvik_tmp"),
              "CMDERROR could not delete file: temporary file of a write in progress");
    client.Close();
    running->Type("exit");
    EXPECT_EQ(running->WaitForExit(), 0) << running->All();
}

} // namespace
