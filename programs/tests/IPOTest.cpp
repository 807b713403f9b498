#include "programs/IPO.h"

#include "app/StateSingleton.h"
#include "app/tests/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace Tarvik::Programs {
namespace {

using Logging::LogLevel;

// A data root whose program folder holds "pick.xml", a program of one command.
struct PickProgramRoot {
    PickProgramRoot() : oldRoot(StateSingleton::m_Instance.rootPath) {
        StateSingleton::m_Instance.rootPath = dir.Path();
        std::filesystem::create_directories(dir / "Data/Programs");
        std::ofstream(dir / "Data/Programs/pick.xml") << "<Program><Comment Descr=\"pick\"/></Program>";
    }
    ~PickProgramRoot() { StateSingleton::m_Instance.rootPath = oldRoot; }
    Tarvik::Test::TempDir dir;
    std::filesystem::path oldRoot;
};

TEST(IPO, LoadRequestsWithBlanksOrOutsideTheProgramDirectoryAreRefused) {
    PickProgramRoot root;
    IPO ipo(IPO::Main);
    EXPECT_EQ(ipo.LoadProgramAsync("pick.xml", false), IPO::LoadAccepted);
    EXPECT_TRUE(ipo.IsProgramLoaded());
    EXPECT_EQ(ipo.GetMainProgramFile(), "pick.xml");

    EXPECT_EQ(ipo.LoadProgramAsync("my pick.xml", false), IPO::LoadWhitespace);
    EXPECT_EQ(ipo.LoadProgramAsync("../secret.xml", false), IPO::LoadOutsideDirectory);
    EXPECT_EQ(ipo.LoadProgramAsync("sub/../../x.xml", false), IPO::LoadOutsideDirectory);
    EXPECT_EQ(ipo.LoadProgramAsync("/etc/passwd", false), IPO::LoadOutsideDirectory);
    // A refused request leaves the loaded program alone.
    EXPECT_EQ(ipo.GetMainProgramFile(), "pick.xml");

    EXPECT_EQ(ipo.LoadProgramAsync("n/a", false), IPO::LoadAccepted);
    EXPECT_FALSE(ipo.IsProgramLoaded());
}

TEST(IPO, AProgramWithoutCommandsDoesNotStart) {
    Tarvik::Test::LogCapture logs;
    IPO ipo(IPO::Logic);
    EXPECT_EQ(ipo.GetRunState(), IPO::STOPPED);
    EXPECT_FALSE(ipo.Start());
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "LogicIPO: Cannot start, no program loaded"));
    ipo.LoadProgramAsync("logic.xml", false);
    EXPECT_FALSE(ipo.Start());
    EXPECT_EQ(ipo.GetRunState(), IPO::STOPPED);
}

TEST(IPO, BuildingCallsCreateTheProgramNewXmlAndLogTheirCommand) {
    PickProgramRoot root;
    Tarvik::Test::LogCapture logs;
    IPO ipo(IPO::Main);
    ipo.AddCommandWait(7, 1000);
    EXPECT_EQ(ipo.GetMainProgramFile(), "new.xml");
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "IPO:     Added CommandWait 1000 ms"));
    ipo.AddCommandLinear(1, 1, 2, 3, 4, 5, 6, 0, 0, 0, -20, "#base", 150, -5);
    EXPECT_TRUE(
        logs.Contains(LogLevel::INFO, "IPO:     Added Command Linear: 1.0 2.0 3.0 --  4.0 5.0 6.0  with 0.0 mm/s"));
    ipo.AddCommandDIO(9, 0, true);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "IPO:     Added CommandDIO ch: 0 state: 1"));
    ipo.LoadProgramAsync("pick.xml", false);
    ipo.AddCommandGripper(8, 1, 2, 3);
    EXPECT_EQ(ipo.programs.size(), 1u);
    EXPECT_EQ(ipo.GetMainProgramFile(), "pick.xml");
}

TEST(IPO, ClampKeepsTheBounds) {
    EXPECT_FLOAT_EQ(Clamp(5, 0, 10), 5);
    EXPECT_FLOAT_EQ(Clamp(-1, 0, 10), 0);
    EXPECT_FLOAT_EQ(Clamp(10, 0, 10), 10);
}

// The program browser lists <root>/Data/Programs.
class ProgramBrowser : public ::testing::Test {
protected:
    ProgramBrowser() : m_OldRoot(StateSingleton::m_Instance.rootPath) {
        StateSingleton::m_Instance.rootPath = dir.Path();
        std::filesystem::create_directories(dir / "Data/Programs/A/inner");
        std::filesystem::create_directories(dir / "Data/Programs/c");
        std::ofstream(dir / "Data/Programs/b.xml") << "<Program/>";
        std::ofstream(dir / "Data/Programs/.hidden") << "";
        std::ofstream(dir / "Data/Programs/A/x.xml") << "<Program><Comment Descr=\"x\"/></Program>";
    }
    ~ProgramBrowser() override { StateSingleton::m_Instance.rootPath = m_OldRoot; }

    std::string Shown() {
        std::string name;
        StateSingleton::m_Instance.DisplayGetFilename(&name);
        return name;
    }

    Tarvik::Test::TempDir dir;
    IPO ipo{IPO::Main};

private:
    std::filesystem::path m_OldRoot;
};

TEST_F(ProgramBrowser, FoldersComeFirstAndHiddenEntriesAreSkipped) {
    std::string entry;
    EXPECT_EQ(ipo.GetFilename(0, entry), 3);
    EXPECT_EQ(entry, "A/");
    ipo.GetFilename(1, entry);
    EXPECT_EQ(entry, "c/");
    ipo.GetFilename(2, entry);
    EXPECT_EQ(entry, "b.xml");
    ipo.GetFilename(3, entry);
    EXPECT_EQ(entry, "n/a");
}

TEST_F(ProgramBrowser, CursorStaysInsideTheListAndTheDisplayGetsTheLastName) {
    ipo.SendCurrentProgShowName();
    EXPECT_EQ(Shown(), "A/");
    ipo.ProgShowCntDecrease();
    ipo.ProgShowCntIncrease();
    ipo.ProgShowCntIncrease();
    ipo.ProgShowCntIncrease();
    ipo.SendCurrentProgShowName();
    EXPECT_EQ(Shown(), "b.xml");
}

TEST_F(ProgramBrowser, EnteringAFolderAndLeavingItRestoresTheSelection) {
    ipo.SendCurrentProgShowName();
    EXPECT_EQ(ipo.LoadCurrentDirectoryOrProgram(), -1); // enters A/
    std::string entry;
    EXPECT_EQ(ipo.GetFilename(0, entry), 3);
    EXPECT_EQ(entry, "../");
    ipo.GetFilename(1, entry);
    EXPECT_EQ(entry, "A/inner/");
    EXPECT_EQ(Shown(), "../");

    ipo.ProgShowCntIncrease();
    ipo.ProgShowCntIncrease();
    ipo.SendCurrentProgShowName();
    EXPECT_EQ(Shown(), "x.xml");
    EXPECT_EQ(ipo.LoadCurrentDirectoryOrProgram(), IPO::LoadAccepted);
    EXPECT_EQ(ipo.GetMainProgramFile(), "A/x.xml");

    ipo.SetProgPath("../");
    EXPECT_EQ(ipo.GetCurrentProgShowName(), "A/");
    ipo.SetProgPath("../x");
    EXPECT_EQ(ipo.GetCurrentProgShowName(), "A/");
}

TEST_F(ProgramBrowser, AMissingProgramDirectoryShowsTheDefaultName) {
    std::filesystem::remove_all(dir / "Data/Programs");
    ipo.SendCurrentProgShowName();
    EXPECT_EQ(Shown(), "storage01.xml");
}

} // namespace
} // namespace Tarvik::Programs
