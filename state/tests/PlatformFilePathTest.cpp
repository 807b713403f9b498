#include "state/PlatformFilePath.h"

#include "state/PlatformFileLoad.h"
#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace Tarvik {
namespace {

namespace fs = std::filesystem;

class PlatformFilePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_OldRoot = StateSingleton::m_Instance.rootPath;
        StateSingleton::m_Instance.rootPath = m_Dir.Path();
        fs::create_directories(Platforms() / "Rover");
        fs::create_directories(Platforms() / "Crate");
        std::ofstream(Platforms() / "Rover" / "Rover.xml") << "<MobilePlatform/>";
        std::ofstream(Platforms() / "Flat.xml") << "<MobilePlatform/>";
        // A folder and a file of the same name: the file named by the name wins.
        std::ofstream(Platforms() / "Crate.xml") << "<MobilePlatform/>";
        std::ofstream(Platforms() / "Crate" / "Crate.xml") << "<MobilePlatform/>";
    }
    void TearDown() override { StateSingleton::m_Instance.rootPath = m_OldRoot; }
    fs::path Platforms() const { return m_Dir.Path() / "Data" / "MobilePlatforms"; }

    Tarvik::Test::TempDir m_Dir;
    fs::path m_OldRoot;
};

TEST_F(PlatformFilePathTest, TheNameFindsTheOneFileInEitherLayout) {
    struct Case {
        char const* name;
        char const* expected; // below Data/MobilePlatforms
    };
    Case const cases[] = {
        {"Rover", "Rover/Rover.xml"},     // the platform's own folder
        {"Rover/Rover", "Rover/Rover.xml"}, // the file named with its folder
        {"Flat", "Flat.xml"},             // a file beside the others
        {"Crate", "Crate.xml"},
        {"Missing", "Missing.xml"},         // neither exists: the name names the file
        {"Sub/Missing", "Sub/Missing.xml"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(PlatformFilePath(c.name), fs::weakly_canonical(Platforms() / c.expected)) << c.name;
    }
}

TEST_F(PlatformFilePathTest, ANameLeavingThePlatformsFolderIsRefused) {
    fs::create_directories(m_Dir.Path() / "Outside");
    std::ofstream(m_Dir.Path() / "Outside" / "Outside.xml") << "<MobilePlatform/>";
    for (std::string const name : {"../Outside/Outside", "../../etc/passwd", "/etc/passwd"}) {
        EXPECT_THROW(PlatformFilePath(name), Filesystem::PathOutsideFolderException) << name;
    }
}

// The loader reads the file the name finds and hands over its root.
TEST_F(PlatformFilePathTest, TheLoaderReadsTheFoundFileWithItsPlatformElement) {
    std::ofstream(Platforms() / "Rover" / "Rover.xml") << "<MobilePlatform><SLAM/></MobilePlatform>";
    StateSingleton::m_Instance.opMode = NORMAL;
    tinyxml2::XMLDocument document;
    LoadedPlatformFile const loaded = LoadPlatformFile("Rover", "Reader", document);
    EXPECT_EQ(loaded.result, PlatformFileLoaded);
    ASSERT_NE(loaded.platform, nullptr);
    EXPECT_EQ(loaded.platform, document.FirstChildElement("MobilePlatform"));
    EXPECT_NE(loaded.platform->FirstChildElement("SLAM"), nullptr);
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), NORMAL);
}

// Each failure of the loader is a serious failure, logged with the reader's name.
TEST_F(PlatformFilePathTest, EachLoaderFailureIsASeriousFailureLoggedWithTheReadersName) {
    std::ofstream(Platforms() / "Broken.xml") << "<MobilePlatform><SLAM>";
    std::ofstream(Platforms() / "Robot.xml") << "<Robot/>";
    fs::create_directories(Platforms() / "Sim" / "Sim.xml");
    fs::create_directories(m_Dir.Path() / "Outside");
    std::ofstream(m_Dir.Path() / "Outside" / "Outside.xml") << "<MobilePlatform/>";
    std::string const folder = Platforms().string();
    struct Case {
        char const* name;
        char const* reader;
        PlatformFileLoadResult result;
        std::string line;
        char const* reason;
    };
    Case const cases[] = {
        // A missing file is reported by the platform's own folder.
        {"Missing", "SensorMaster", PlatformFileNotFound,
         "SensorMaster: could not find platform ini file: " + folder + "/Missing/Missing.xml",
         "101 Platform Ini file not found"},
        // A name leaving the platforms folder finds no file, even one that exists.
        {"../../Outside/Outside", "NavigationMaster", PlatformFileNotFound,
         "NavigationMaster: could not find platform ini file: " + folder + "/../../Outside/Outside/Outside.xml",
         "101 Platform Ini file not found"},
        // A folder in the file's place is named as it lies, the path not doubled.
        {"Sim/Sim", "SensorMaster", PlatformFileNotFound,
         "SensorMaster: could not find platform ini file: " + folder + "/Sim/Sim.xml is no file",
         "101 Platform Ini file not found"},
        {"Broken", "NavigationMaster", PlatformFileNotValid,
         "NavigationMaster: could not read platform ini file XML code correctly: " +
             fs::weakly_canonical(Platforms() / "Broken.xml").string(),
         "102 Platform Ini file not valid"},
        {"Robot", "SensorMaster", PlatformFileNoPlatform,
         "SensorMaster: line MobilePlatform not found in platform file!", "103 Platform Ini file not complete"},
    };
    for (Case const& c : cases) {
        StateSingleton::m_Instance.opMode = NORMAL;
        StateSingleton::SetSeriousFailReason("");
        Tarvik::Test::LogCapture log;
        tinyxml2::XMLDocument document;
        LoadedPlatformFile const loaded = LoadPlatformFile(c.name, c.reader, document);
        EXPECT_EQ(loaded.result, c.result) << c.name;
        EXPECT_EQ(loaded.platform, nullptr) << c.name;
        EXPECT_TRUE(log.Contains(Logging::LogLevel::FATAL, c.line)) << c.name << ": " << c.line;
        EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), c.reason) << c.name;
        EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), SERIOUS_FAIL) << c.name;
    }
    StateSingleton::m_Instance.opMode = NORMAL;
    StateSingleton::SetSeriousFailReason("");
}

} // namespace
} // namespace Tarvik
