// Runs the built Tarvik program: the options that end it at once, and whole
// runs on a copy of the sample data in simulation, ended by the console's
// "exit" or by SIGTERM.

#include "app/tests/ProgramProcess.h"
#include "foundation/Version.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Tarvik::Test::Program;
using Tarvik::Test::ReadText;

class TarvikProgramTest : public ::testing::Test {
protected:
    // A working folder with the repository's sample data and start-up file.
    void CopySampleData() {
        fs::path const source = TARVIK_SOURCE_DIR;
        fs::copy(source / "Data", folder / "Data", fs::copy_options::recursive);
        fs::copy_file(source / "StartUp.xml", folder / "StartUp.xml");
    }

    fs::path ProjectFile() const { return folder / "Data" / "Projects" / "Grendle.prj"; }

    Tarvik::Test::TempDir temp;
    fs::path const folder{temp.Path()};
};

std::string const Banner = "Brisendal - Tarvik";
std::string const VersionLine = std::string("Version ") + Tarvik::Version::GetVersionSemVer();

TEST_F(TarvikProgramTest, HelpPrintsTheOptionsAndEndsBeforeTheRobotIsBuilt) {
    Program program(folder, {"--help"});
    EXPECT_EQ(program.WaitForExit(), 0);
    std::string const out = program.Out();
    EXPECT_NE(out.find(Banner), std::string::npos) << out;
    EXPECT_NE(out.find(VersionLine), std::string::npos);
    EXPECT_NE(out.find("Commandline parameters:"), std::string::npos);
    EXPECT_NE(
        out.find("  -w --write\t\t\tCreate a new StartUp.xml configuration from the given commandline parameters"),
        std::string::npos);
    EXPECT_EQ(out.find("Configured for 24V"), std::string::npos); // no robot master
    EXPECT_EQ(out.find("Binary path"), std::string::npos);
}

TEST_F(TarvikProgramTest, VersionPrintsTheVersionAndEnds) {
    Program program(folder, {"-v"});
    EXPECT_EQ(program.WaitForExit(), 0);
    std::string const out = program.Out();
    EXPECT_NE(out.find(VersionLine + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Commandline parameters:"), std::string::npos);
}

TEST_F(TarvikProgramTest, WriteCreatesTheStartupFileFromTheOptionsAndEnds) {
    Program program(folder, {"-s", "-p", "sample", "-w"});
    EXPECT_EQ(program.WaitForExit(), 0);
    std::string const file = ReadText(folder / "StartUp.xml");
    EXPECT_NE(file.find("File=\"sample.prj\""), std::string::npos) << file;
    EXPECT_NE(file.find("<Simulation Enabled=\"true\""), std::string::npos) << file;
    EXPECT_FALSE(fs::exists(folder / "variableStorage.xml"));
}

TEST_F(TarvikProgramTest, ABadOptionIsReportedWithTheHelpAndEnds) {
    Program program(folder, {"--bogus"});
    EXPECT_EQ(program.WaitForExit(), 0);
    std::string const all = program.All();
    EXPECT_NE(all.find("Invalid parameter '--bogus'"), std::string::npos) << all;
    EXPECT_NE(all.find("Commandline parameters:"), std::string::npos);
}

TEST_F(TarvikProgramTest, RunsTheSampleProjectAndShutsDownOnExit) {
    CopySampleData();
    std::string const project = ReadText(ProjectFile());

    // Port 0: the listener takes a free port, so parallel runs never collide.
    Program program(folder, {"-s", "--port", "0"});
    ASSERT_TRUE(program.WaitForOutput("Connecting CAN bus...")) << program.Out();
    std::string const out = program.Out();
    EXPECT_NE(out.find(Banner), std::string::npos);
    EXPECT_NE(out.find(VersionLine), std::string::npos);
    EXPECT_NE(out.find("Robot name: Grendle"), std::string::npos) << out; // the project was read
    EXPECT_NE(out.find("PERSISTENT VARIABLES"), std::string::npos) << out;
    EXPECT_EQ(program.All().find("FATAL"), std::string::npos) << program.All();

    program.Type("exit");
    EXPECT_EQ(program.WaitForExit(), 0) << program.All();
    EXPECT_NE(program.Out().find("Shutdown complete"), std::string::npos);
    EXPECT_TRUE(fs::exists(folder / "variableStorage.xml"));
    EXPECT_EQ(ReadText(ProjectFile()), project);
}

TEST_F(TarvikProgramTest, RunsThePlatformProjectWithItsDriveAndMission) {
    CopySampleData();
    Program program(folder, {"-s", "-p", "Platform.prj", "--port", "0"});
    ASSERT_TRUE(program.WaitForOutput("Connecting CAN bus...")) << program.Out();
    std::string const out = program.Out();
    EXPECT_NE(out.find("Robot name: Rover"), std::string::npos) << out;
    EXPECT_NE(out.find("PlatformKinematic: CANID1 112, CANID2 113"), std::string::npos) << out;
    EXPECT_NE(out.find("IPOPltf: Program: Demo.xml with 4 points"), std::string::npos) << out;
    EXPECT_EQ(program.All().find("FATAL"), std::string::npos) << program.All();
    program.Type("exit");
    EXPECT_EQ(program.WaitForExit(), 0) << program.All();
}

TEST_F(TarvikProgramTest, SigintAndSigtermRunTheShutdownAndExitWithZero) {
    CopySampleData();
    std::string const project = ReadText(ProjectFile());

    struct {
        int signal;
        char const* line;
    } const cases[] = {{SIGTERM, "SIGTERM received."}, {SIGINT, "SIGINT received."}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        fs::remove(folder / "variableStorage.xml");
        Program program(folder, {"-s", "--port", "0"});
        ASSERT_TRUE(program.WaitForOutput("Connecting CAN bus...")) << program.All();
        program.Signal(c.signal);
        EXPECT_EQ(program.WaitForExit(), 0) << program.All();
        std::string const out = program.Out();
        std::size_t const signalLine = out.find(c.line);
        std::size_t const exitLine = out.find("Tarvik: Exiting...");
        ASSERT_NE(signalLine, std::string::npos) << out;
        ASSERT_NE(exitLine, std::string::npos);
        EXPECT_LT(signalLine, exitLine);
        EXPECT_NE(out.find("Shutdown complete"), std::string::npos);
        EXPECT_TRUE(fs::exists(folder / "variableStorage.xml"));
        EXPECT_EQ(ReadText(ProjectFile()), project);
    }
}

TEST_F(TarvikProgramTest, AMissingProjectKeepsTheProgramUpInSeriousFailure) {
    CopySampleData();
    Program program(folder, {"-s", "-p", "Missing", "--port", "0"});
    // The main loop repeats the reason every 2 s.
    ASSERT_TRUE(program.WaitForOutput("FATAL:\t4 project file not found")) << program.All();
    std::string const out = program.All();
    EXPECT_EQ(out.find("PERSISTENT VARIABLES"), std::string::npos); // nothing after the failed read
    EXPECT_EQ(out.find("APPS"), std::string::npos);

    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 0) << program.All();
    EXPECT_NE(program.Out().find("SIGTERM received."), std::string::npos);
}

} // namespace
